// Kept apart from the rest of the entry code: Xlib's macros clash with other headers.
#pragma once

namespace corvane::app {

// True when the X display named by DISPLAY accepts a connection.
bool x_display_available();

}  // namespace corvane::app
