/*
 * Supplies the main window's fixed settings through designated initialisers, which C++ requires in
 * the order the struct declares its fields, so additions must follow that order.
 */
#include "app/window_config.h"

namespace corvane::app {

shell::gtk::WindowSettings main_window_settings() {
    return shell::gtk::WindowSettings{
        .label = "main",
        .title = "corvane",
        .content_path = "/index.html",
        .width = 960,
        .height = 540,
        .centred = true,
        .resizable = true,
        .decorated = true,
        .fullscreen = false,
        .maximized = false,
        .visible = true,
        .focused = true,
        .always_on_top = false,
    };
}

}  // namespace corvane::app
