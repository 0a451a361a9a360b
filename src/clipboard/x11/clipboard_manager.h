// Handing our text to the clipboard manager when the clipboard's thread ends (the ICCCM
// CLIPBOARD_MANAGER / SAVE_TARGETS convention): the manager reads it from us and owns
// CLIPBOARD from then on, so that what the phone pasted outlives the process.
#pragma once

#include <X11/Xlib.h>

#include <functional>

#include "connection.h"

namespace corvane::clipboard::x11 {

// Asks the running manager, if there is one, to save our text targets, and hands every other
// event to `dispatch` (our owner answers the manager's requests) until the manager replies,
// `connected` turns false, or kManagerSaveTimeout has passed. True once the manager says it
// saved them; false at once when no manager runs.
bool save_to_clipboard_manager(const Connection& c, const std::function<void(XEvent&)>& dispatch,
                               const std::function<bool()>& connected);

}  // namespace corvane::clipboard::x11
