// Stand-in sessions for the worker: each logs "stand-in started N ID" (N counts workers in
// this process) and behaves like one state of the signaling session.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <string>

#include "app/worker.h"

namespace corvane::testing {

// Like the session between connection attempts: waits for the stop and returns after
// `wind_down`. Logs "stand-in stopped N" just before it returns.
app::WorkerTask waiting_session(std::chrono::milliseconds wind_down = std::chrono::milliseconds(0));

// As waiting_session, registered first: asks for its pairing id's DTLS certificate, as the
// session does once the server has registered it.
app::WorkerTask registered_session(std::chrono::milliseconds wind_down = std::chrono::milliseconds(0));

// Returns at once, as a session that ended on its own. With `keep_receiver` the stop
// receiver stays held after the return, as a connection's task left behind would hold it.
app::WorkerTask ends_at_once(bool keep_receiver);

// The number that the next started stand-in will log.
int next_stand_in_number();

}  // namespace corvane::testing
