#include <chrono>
#include <string>
#include <thread>

#include "log/log.h"
#include "clipboard/clipboard.h"
#include "inputsim/simulate.h"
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

// Characters, not bytes: UTF-8 continuation bytes do not start one.
std::size_t character_count(std::string_view text) {
    std::size_t count = 0;
    for (const char c : text) count += (static_cast<unsigned char>(c) & 0xc0) != 0x80;
    return count;
}

}  // namespace

bool handle_paste(std::string_view text) {
    if (!clipboard::set_text(std::string(text))) {
        log::line("Could not set the clipboard, nothing pasted");
        return false;
    }
    // The modifier plus whichever key types "v" in the desktop's layout (dvorak has it
    // elsewhere, a Cyrillic layout nowhere: a backend that types characters finds or binds
    // one); a backend that cannot type characters presses the US position of V.
    if (!post_or_log(inputsim::KeyPress{kPasteModifier})) {
        log::line("Could not type the paste shortcut, the text is on the clipboard");
        return true;
    }
    std::this_thread::sleep_for(kChordPause);
    inputsim::KeyboardKey v = inputsim::CharacterKey{U'v'};
    if (!inputsim::post_event(inputsim::KeyPress{v})) v = inputsim::Key::KeyV;
    const bool chord = v == inputsim::KeyboardKey{inputsim::Key::KeyV} ? post_or_log(inputsim::KeyPress{v}).has_value() : true;
    if (chord) post_or_log(inputsim::KeyRelease{v});
    std::this_thread::sleep_for(kChordPause);
    // Every key pressed here is released again, so no modifier stays held for later input.
    post_or_log(inputsim::KeyRelease{kPasteModifier});
    if (!chord) {
        log::line("Could not type the paste shortcut, the text is on the clipboard");
        return true;
    }
    // The length only: a pasted text is often a password.
    log::line("Pasted {} characters!", character_count(text));
    return true;
}

}  // namespace corvane::remote_input
