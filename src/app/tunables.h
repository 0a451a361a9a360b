// Every tunable of this module, with its reason.
#pragma once

#include <glib.h>

namespace corvane::app {

// The QR code is the last thing the page asks for at start: once it has been drawn the
// warm-up no longer takes CPU from the window's start. A few seconds in at the latest, for
// a page that never asks.
inline constexpr guint kWarmUpAfterQrMs = 300;
inline constexpr guint kWarmUpAtLatestS = 5;

// Threads of each worker's runtime: the session, its connection task and the peer link's
// callbacks need more than one, and nothing here is CPU-bound.
inline constexpr int kRuntimeThreads = 2;

}  // namespace corvane::app
