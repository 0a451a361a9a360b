// What the signaling client is told at start: whom to trust beyond the system's authorities,
// how long a connect may take, and how a quiet connection is kept alive.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "link/signaling/tunables.h"

namespace corvane::link::signaling {

// How a quiet connection is kept alive and a dead one noticed: a ping after half the limit
// without a frame, the server taken to be gone after the whole limit. The tunable's value
// unless a test shortens it.
struct KeepAlive {
    std::chrono::milliseconds idle_limit = kIdleLimit;
};

struct ClientSettings {
    // --ca-file: also trusted, beside the system store.
    std::optional<std::string> extra_ca_file;
    // The connect as a whole: name, TCP, TLS, upgrade and registration together.
    std::chrono::milliseconds connect_limit = kConnectLimit;
    KeepAlive keep_alive;
};

}  // namespace corvane::link::signaling
