// The process entry's headless path: the desktop application without a window, for servers,
// kiosks and tests.
#pragma once

#include <string>

#include "app/worker.h"

namespace corvane::app {

// The process entry's headless path: prints "share link: https://SHARE_SITE/ID" with its QR
// code below it, starts the worker, builds the headless application and runs until the
// exit request.
// `trust_page`: where a phone learns to trust the built-in server's CA; empty when none.
int run_headless(Worker& worker, const std::string& share_site, const std::string& trust_page = "");

}  // namespace corvane::app
