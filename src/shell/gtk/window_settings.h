// How the application's one window looks and behaves when it is created.
#pragma once

#include <string>

namespace corvane::shell::gtk {

struct WindowSettings {
    std::string label;         // the window's name in the program; also its X11 role
    std::string title;
    std::string content_path;  // the page document's path in the asset table
    int width = 800;           // inner size, in logical pixels
    int height = 600;
    bool centred = true;       // placed in the middle of the screen when first shown
    bool resizable = true;
    bool decorated = true;     // frame and title bar
    bool fullscreen = false;
    bool maximized = false;
    bool visible = true;
    bool focused = true;       // takes the focus when shown
    bool always_on_top = false;
};

}  // namespace corvane::shell::gtk
