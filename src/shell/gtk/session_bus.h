// Finding the D-Bus session bus once for the whole process.
#pragma once

namespace corvane::shell::gtk {

// Without a session bus in the environment, GLib and libdbus try `dbus-launch --autolaunch`
// for every library that asks for one (GTK's accessibility bridge, its file transfer
// portal, WebKit), and the window's thread waits for each launch, a fork of this large
// process. Asks once instead and writes the answer into the environment for all of them
// and for WebKit's processes: the bus found, or an address that fails at once. setenv is
// not safe beside threads that read the environment: call this before any other thread
// starts.
void settle_session_bus();

}  // namespace corvane::shell::gtk
