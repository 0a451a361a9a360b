// The main-process worker: a thread of its own with its own async runtime, running the
// signaling session until it is told to stop. The window side starts, stops and restarts
// it only through the Worker here, and only from its own thread.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "runtime/async_stop_channel.h"
#include "runtime/blocking_channel.h"

namespace corvane::app {

// The work a worker runs: the signaling session, given the pairing id and the worker's
// stop; it returns when the session ends for good.
using WorkerTask = std::function<boost::asio::awaitable<void>(std::string pairing_id, runtime::StopReceiver stop)>;

// The main-process worker and what the window side keeps of it: the session it runs, the
// current worker's stop and finished channel ends, and the threads of workers not yet
// joined. `main` builds one and hands it to the window or headless front end and to the
// page commands; tests build their own with a stand-in session.
class Worker {
public:
    explicit Worker(WorkerTask session);
    // Joins the threads of workers that have ended and leaves any still running behind
    // (detached): the exit request has stopped and joined them in a normal run.
    ~Worker();
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    // Starts a new worker with a fresh stop and finished channel and the pairing id current
    // at this moment; only this worker's channel ends are kept.
    void start();

    // Asks the current worker to stop (an interrupt: Ctrl-C) and blocks until it has
    // reported that it finished (or can no longer report). Never blocks on anything but
    // that report.
    void stop(runtime::StopReason reason = runtime::StopReason::stop);

    // stop, then start.
    void restart();

    // The shell's exit-requested reaction: logs it, stops the worker (with the shell's
    // reason) and waits (a bounded time) for the workers' threads to end, so that the
    // process's statics outlive them.
    void on_exit_requested(runtime::StopReason reason = runtime::StopReason::stop);

private:
    // A worker's thread and the moment its body has returned.
    struct Thread {
        std::thread thread;
        std::shared_future<void> ended;
    };
    void join_ended_threads(std::optional<std::chrono::steady_clock::time_point> until);

    const WorkerTask session_;
    std::mutex lock_;
    std::vector<Thread> threads_;
    std::optional<runtime::BlockingReceiver<bool>> finished_receiver_;
    std::optional<runtime::AsyncStopSender> stop_sender_;
};

}  // namespace corvane::app
