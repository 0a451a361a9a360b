// The module's entry: the window shell's table.
#include "shell/gtk/window_module.h"

#include "shell/gtk/session_bus.h"

namespace corvane::shell::gtk {
namespace {

const WindowModule kModule{
    .prefer_cpu_rendering = [] { GtkShell::prefer_cpu_rendering(); },
    .settle_session_bus = [] { settle_session_bus(); },
    .build = [](GtkShell::Options options, std::string* error) -> Shell* {
        return GtkShell::build(std::move(options), error);
    },
    .show_notice = [](Shell& shell, std::string text) { static_cast<GtkShell&>(shell).show_notice(std::move(text)); },
};

}  // namespace
}  // namespace corvane::shell::gtk

extern "C" __attribute__((visibility("default"))) const corvane::shell::gtk::WindowModule* corvane_window_module() {
    return &corvane::shell::gtk::kModule;
}
