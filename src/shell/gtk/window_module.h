// The window shell as a module of its own (corvane-window.so), loaded only when a window is
// shown: GTK, WebKitGTK and what they bring (JavaScriptCore, WebKit's speech libraries) are
// then never mapped into `corvane --headless`. The module and the program are built together,
// so the table holds C++ types.
#pragma once

#include <string>

#include "shell/gtk/gtk_shell.h"

namespace corvane::shell::gtk {

// The program sees the shell only as a `Shell`: GtkShell's type information stays in the
// module.
struct WindowModule {
    void (*prefer_cpu_rendering)();
    void (*settle_session_bus)();
    Shell* (*build)(GtkShell::Options options, std::string* error);
    // `shell` is the one that `build` made.
    void (*show_notice)(Shell& shell, std::string text);
};

// The module's one exported symbol returns its table.
inline constexpr const char* kWindowModuleEntry = "corvane_window_module";
using WindowModuleEntry = const WindowModule* (*)();

// Opens the module beside the program (its build folder) or in the installed lib/corvane/modules/,
// once. Null, with the reason in *error, when neither opens.
const WindowModule* load_window_module(std::string* error);

}  // namespace corvane::shell::gtk
