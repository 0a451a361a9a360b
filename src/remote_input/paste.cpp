#include <chrono>
#include <string>
#include <thread>

#include "log/log.h"
#include "main_process/clipboard/clipboard.h"
#include "main_process/input_handlers.h"

namespace corvane::main_process {
namespace {

// The paste shortcut's modifier: Command on macOS, Control elsewhere.
constexpr inputsim::Key kPasteModifier =
#if defined(__APPLE__)
    inputsim::Key::MetaLeft;
#else
    inputsim::Key::ControlLeft;
#endif

// Gives the receiving application time to see the modifier before the key, and the new
// clipboard owner before the paste request.
constexpr auto kChordPause = std::chrono::milliseconds(20);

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

}  // namespace corvane::main_process
