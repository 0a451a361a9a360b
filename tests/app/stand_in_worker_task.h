// Stand-in sessions for the worker: each logs "stand-in started N ID" (N counts workers in
// this process) and behaves like one state of the signaling session.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <string>

#include "app/worker.h"

namespace corvane::testing {

// Like the session between connection attempts: polls the stop channel and returns on a
// stop after `wind_down`, leaving the async stop message untaken. Logs
// "stand-in stopped N" just before it returns.
app::WorkerTask polling_session(std::chrono::milliseconds wind_down = std::chrono::milliseconds(0));

// Returns at once, as a session that ended on its own. With `keep_receiver` the async stop
// receiver stays held after the return, as the session's shared slot holds it.
app::WorkerTask ends_at_once(bool keep_receiver);

// The number that the next started stand-in will log.
int next_stand_in_number();

}  // namespace corvane::testing
