// The process entry's window path: the desktop application as a person sees it.
#pragma once

#include <functional>
#include <string>

#include "app/worker.h"

namespace corvane::shell::gtk {
struct WindowModule;
}

namespace corvane::app {

// Loads the window's module (GTK, WebKitGTK) and sets the process's environment for its
// rendering and its session bus. setenv is not safe beside other threads: call this while
// the process's first thread is still its only one. When the module cannot be loaded the
// process ends with a message saying that building the application failed.
const shell::gtk::WindowModule& prepare_window();

// Builds the application (page commands, start-up hook, the window with the control page
// from the compiled-in assets), whose page starts loading at once; then, while WebKit's
// processes start, runs `start_services` (the input backend and the clipboard) and starts
// the worker; then runs the event loop until the window is closed. When building fails
// the process ends with a message saying so. `trust_page`: where a phone learns to trust
// the built-in server's CA, offered as a second QR code; empty when none.
int run_window(const shell::gtk::WindowModule& window, Worker& worker, const std::string& share_site,
               const std::string& trust_page, const std::function<void()>& start_services);

}  // namespace corvane::app
