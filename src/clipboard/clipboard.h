// The system clipboard's plain text. One implementation is linked per program: on Linux
// the one that picks Wayland data control or the X11 selection at run time, or memory for
// tests.
#pragma once

#include <optional>
#include <string>

namespace corvane::clipboard {

// The clipboard's text, or nothing when it holds no text or cannot be read in time.
std::optional<std::string> get_text();

// Makes text the clipboard's content; false when that could not be done.
bool set_text(const std::string& text);

}  // namespace corvane::clipboard
