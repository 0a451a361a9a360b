#include "portal_dialog.h"

#include <algorithm>
#include <optional>

#include "eventually.h"
#include "headless_mutter.h"

namespace corvane::test {
namespace {

// The dialog's "Share" button: pale while it cannot be pressed, then the desktop's accent
// colour (which the switch below it takes too).
constexpr std::uint32_t kShareDisabled = 0x90b7e7;
constexpr std::uint32_t kAccent = 0x3584e4;

struct Box {
    int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;
    bool button_sized() const { return right - left > 30 && bottom - top > 15; }
};

// The box of that colour nearest the top of the screen (a header button's height of rows).
Box topmost_box(const Screen& screen, std::uint32_t colour) {
    Box box;
    int first_row = -1;
    for (int y = 0; y < screen.height && (first_row < 0 || y < first_row + 40); ++y)
        for (int x = 0; x < screen.width; ++x)
            if (screen.at(x, y) == colour) {
                if (first_row < 0) first_row = y;
                box.left = std::min(box.left, x), box.right = std::max(box.right, x);
                box.top = std::min(box.top, y), box.bottom = std::max(box.bottom, y);
            }
    return box;
}

std::optional<Screen> picture(MutterHand& hand) { return hand.picture(HeadlessMutter::kWidth, HeadlessMutter::kHeight); }

}  // namespace

bool allow_in_portal_dialog(MutterHand& hand, std::chrono::milliseconds limit, std::string* error) {
    Box share;
    if (!eventually(
            [&] {
                const auto screen = picture(hand);
                share = screen ? topmost_box(*screen, kShareDisabled) : Box{};
                return share.button_sized();
            },
            limit)) {
        *error = "the dialog was never drawn";
        return false;
    }
    // The switch turns the accent colour too, so the button is watched where it was found.
    const int x = (share.left + share.right) / 2, y = (share.top + share.bottom) / 2;
    if (!hand.tap(kKeySpace)) {
        *error = "mutter refused the space bar";
        return false;
    }
    if (!eventually(
            [&] {
                const auto screen = picture(hand);
                return screen && screen->at(x, y) == kAccent;
            },
            limit)) {
        *error = "\"Share\" never became pressable";
        return false;
    }
    if (!hand.click(x, y)) {
        *error = "mutter refused the click on \"Share\"";
        return false;
    }
    return true;
}

}  // namespace corvane::test
