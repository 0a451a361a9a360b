// The application's one window, as it is created.
#pragma once

#include "shell/gtk/window_settings.h"

namespace corvane::app {

// Label "main", title "corvane", 960 by 540, centred, resizable, decorated, showing
// "/index.html" from the page assets.
shell::gtk::WindowSettings main_window_settings();

}  // namespace corvane::app
