#include "shell/gtk/session_bus.h"

#include <gio/gio.h>

#include <cstdlib>

namespace corvane::shell::gtk {
namespace {

// An address that no D-Bus library can connect to, so each one gives up without launching
// anything.
constexpr const char* kNoBus = "disabled:";

}  // namespace

void settle_session_bus() {
    if (std::getenv("DBUS_SESSION_BUS_ADDRESS")) return;  // the usual case in a desktop session
    GError* error = nullptr;
    // The same search every library makes: the user's bus socket, then one autolaunch.
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    setenv("DBUS_SESSION_BUS_ADDRESS", address ? address : kNoBus, /*overwrite=*/0);
    g_free(address);
    if (error) g_error_free(error);
}

}  // namespace corvane::shell::gtk
