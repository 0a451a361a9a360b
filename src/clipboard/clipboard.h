// The system clipboard's plain text. One implementation is linked per program: on Linux
// the one that picks Wayland data control or the X11 selection at run time, or memory for
// tests.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace corvane::clipboard {

// What one read of the clipboard came to: its text, no text (nobody owns it, or the owner
// has none to give), or no answer (the owner did not answer in time, or the clipboard
// cannot be reached).
struct TextRead {
    enum class Outcome { text, no_text, no_answer };
    Outcome outcome = Outcome::no_answer;
    std::string text;  // with Outcome::text only
};

// Reads the clipboard without waiting for it: `done` is called exactly once, with the
// outcome, within the read's time limits; on the clipboard's own thread, or before this
// returns when the answer is known at once. `done` must not block.
void read_text(std::function<void(TextRead)> done);

// The clipboard's text, or nothing when it holds no text or cannot be read in time.
std::optional<std::string> get_text();

// Makes text the clipboard's content; false when that could not be done.
bool set_text(const std::string& text);

}  // namespace corvane::clipboard
