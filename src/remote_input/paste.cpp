#include <chrono>
#include <string>
#include <thread>

#include "log/log.h"
#include "clipboard/clipboard.h"
#include "remote_input/input_handlers.h"
#include "remote_input/tunables.h"

namespace corvane::remote_input {
namespace {

// The paste shortcut's modifier: Command on macOS, Control elsewhere.
constexpr inputsim::Key kPasteModifier =
#if defined(__APPLE__)
    inputsim::Key::MetaLeft;
#else
    inputsim::Key::ControlLeft;
#endif

}  // namespace

void handle_paste(std::string_view text) {
    if (!clipboard::set_text(std::string(text))) {
        log::line("Could not set the clipboard, nothing pasted");
        return;
    }
    // Every key pressed here is released again, so no modifier stays held for later input.
    post_or_log(inputsim::KeyPress{kPasteModifier});
    std::this_thread::sleep_for(kChordPause);
    post_or_log(inputsim::KeyPress{inputsim::Key::KeyV});
    post_or_log(inputsim::KeyRelease{inputsim::Key::KeyV});
    std::this_thread::sleep_for(kChordPause);
    post_or_log(inputsim::KeyRelease{kPasteModifier});
    log::line("Pasted {}!", text);
}

}  // namespace corvane::remote_input
