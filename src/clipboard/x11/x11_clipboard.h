// The clipboard on an X display (an X11 session, or Xwayland): the CLIPBOARD selection,
// served by a thread of its own. The program's clipboard chooses it at run time.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "clipboard/clipboard.h"

namespace corvane::clipboard::x11 {

// Reads the selection on its thread; `done` gets the outcome once (see clipboard.h).
void read_text(std::function<void(TextRead)> done);

// The selection's text, or nothing when it holds no text, no X server is reachable or the
// owner does not answer in time.
std::optional<std::string> get_text();

// Makes text the selection's content; false when that could not be done.
bool set_text(const std::string& text);

}  // namespace corvane::clipboard::x11
