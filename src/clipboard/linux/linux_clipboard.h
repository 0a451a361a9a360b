// The clipboard of this Linux desktop, chosen at run time: Wayland data control where the
// compositor offers it, otherwise the X11 selection. clipboard.h's functions go to it.
#pragma once

#include <string>

namespace corvane::clipboard {

// Chooses and connects the clipboard, once per process (the first get_text or set_text
// does it too); returns the line that says which one and why, the same line each time.
std::string start_clipboard();

}  // namespace corvane::clipboard
