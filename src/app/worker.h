// The main-process worker: a thread of its own with its own async runtime, running the
// signaling session until it is told to stop. The window side starts, stops and restarts
// it only through the operations here, and only from its own thread.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <functional>
#include <string>

#include "runtime/async_stop_channel.h"
#include "runtime/blocking_channel.h"

namespace corvane::app {

// The work a worker runs: the signaling session, given the pairing id and the worker's
// stop; it returns when the session ends for good.
using WorkerTask = std::function<boost::asio::awaitable<void>(std::string pairing_id, runtime::StopReceiver stop)>;

// Sets the session that workers started from now on run. The process entry installs the
// signaling session; tests put a stand-in in its place.
void set_worker_task(WorkerTask session);

// Starts a new worker with a fresh stop and finished channel and the pairing id current at
// this moment; the window side keeps the channel ends of this worker only.
void start_worker();

// Asks the current worker to stop (an interrupt: Ctrl-C) and blocks until it has reported
// that it finished (or can no longer report). Never blocks on anything but that report.
void stop_worker(runtime::StopReason reason = runtime::StopReason::stop);

// stop_worker, then start_worker.
void restart_worker();

// The worker's top-level task: logs the desktop record, runs the session, then reports
// on the finished channel.
boost::asio::awaitable<void> run_worker(std::string pairing_id, runtime::StopReceiver stop,
                                        runtime::BlockingSender<bool> finished);

// The shell's exit-requested reaction: logs it, stops the worker (with the shell's reason)
// and waits (a bounded time) for the workers' threads to end, so that the process's statics
// outlive them.
void on_exit_requested(runtime::StopReason reason = runtime::StopReason::stop);

}  // namespace corvane::app
