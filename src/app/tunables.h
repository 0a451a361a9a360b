// Every tunable of this module, with its reason.
#pragma once

#include <glib.h>

#include <chrono>

namespace corvane::app {

// Whether the link is kept is the last thing the page asks at start, after its QR codes
// (delivered with it or asked for): once they are drawn the warm-up no longer takes CPU from
// the window's start. A few seconds in at the latest, for a page that never asks.
inline constexpr guint kWarmUpAfterStartUpMs = 300;
inline constexpr guint kWarmUpAtLatestS = 5;

// Threads of each worker's runtime: the session (with its connection task and the peer link's
// callbacks) runs on one strand, and a data channel's consumer, which blocks for paced posts,
// must not hold it up; nothing here is CPU-bound.
inline constexpr int kRuntimeThreads = 2;

// How long exit waits for the last worker's thread after it reported "finished" (its runtime
// still winds down): long enough for handlers to return, short enough that a stuck one
// cannot hold the window open.
inline constexpr std::chrono::seconds kWorkerExitLimit{5};

}  // namespace corvane::app
