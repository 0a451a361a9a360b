// The process entry's window path: the desktop application as a person sees it.
#pragma once

#include <string>

#include "app/worker.h"

namespace corvane::app {

// Starts the worker, builds the application (page commands, start-up hook, the window
// with the control page from the compiled-in assets) and runs its event loop until the
// window is closed. When building fails the process ends with a message saying so.
// `trust_page`: where a phone learns to trust the built-in server's CA, offered as a second
// QR code; empty when none.
int run_window(Worker& worker, const std::string& share_site, const std::string& trust_page = "");

}  // namespace corvane::app
