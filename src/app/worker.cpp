#include "app/worker.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "log/log.h"
#include "app/pairing_id.h"
#include "remote_input/records.h"
#include "runtime/async_stop_channel.h"
#include "app/tunables.h"

namespace corvane::app {
namespace {

namespace asio = boost::asio;

[[noreturn]] void fatal(const char* message) {
    std::fprintf(stderr, "corvane: %s\n", message);
    std::fflush(stderr);
    std::abort();
}

// The worker's runtime. Exposes the context's shutdown so that tasks still pending after
// the session has returned are dropped when the worker ends, not when the last channel
// end that keeps the context alive goes away.
class WorkerContext : public asio::io_context {
public:
    void drop_pending_tasks() { shutdown(); }
};

asio::awaitable<void> run_session(WorkerTask session, std::string pairing_id, runtime::StopReceiver stop,
                                  runtime::BlockingSender<bool> finished) {
    log::line(remote_input::desktop_info_debug(remote_input::desktop_info()));
    try {
        // Named before it is awaited (GCC 12 coroutine rule, docs/architecture.md).
        auto running = session(std::move(pairing_id), std::move(stop));
        co_await std::move(running);
    } catch (const std::exception& e) {
        // The report below must still be sent, or the window side would wait for ever.
        log::line("main process session failed: {}", e.what());
    }
    if (!finished.send(true)) log::line("Could not send finished");
}

void worker_body(std::shared_ptr<WorkerContext> context, WorkerTask session, runtime::StopReceiver stop,
                 runtime::BlockingSender<bool> finished, std::promise<void> ended) {
    {
        std::string pairing_id = random_id();
        auto keep_running = asio::make_work_guard(*context);
        auto returned = std::make_shared<std::promise<void>>();
        auto returned_future = returned->get_future();
        auto task = run_session(std::move(session), std::move(pairing_id), std::move(stop), std::move(finished));
        // The session and everything it starts run on one strand (docs/architecture.md, threads):
        // the branches of its awaitable operators, and the cancellation of the losing one, never
        // on two threads at once. The pool's second thread serves the data channels' consumers.
        asio::co_spawn(asio::make_strand(*context), std::move(task),
                       [returned](std::exception_ptr) { returned->set_value(); });

        std::vector<std::thread> pool;
        try {
            for (int i = 0; i < kRuntimeThreads; ++i) pool.emplace_back([context] { context->run(); });
        } catch (const std::system_error&) {
            fatal("failed to spawn thread");
        }
        returned_future.wait();

        keep_running.reset();
        context->stop();
        for (auto& thread : pool) thread.join();
        context->drop_pending_tasks();
    }
    log::line("MAIN PROCESS FINISHED");
    ended.set_value();
}

}  // namespace

Worker::Worker(WorkerTask session) : session_(std::move(session)) {}

Worker::~Worker() {
    std::lock_guard guard(lock_);
    join_ended_threads(std::nullopt);
    for (auto& worker : threads_) worker.thread.detach();
}

// Joins the threads of workers whose body has returned (the thread is joined at exit, so
// that no worker is still in its last steps while the process's statics go away); with a
// limit, waits that long for the others and leaves behind (detached) any still running then.
void Worker::join_ended_threads(std::optional<std::chrono::steady_clock::time_point> until) {
    std::vector<Thread> running;
    for (auto& worker : threads_) {
        const bool ended = until ? worker.ended.wait_until(*until) == std::future_status::ready
                                 : worker.ended.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
        if (ended) {
            worker.thread.join();
        } else if (until) {
            log::line("A worker did not end in time, exiting without it");
            worker.thread.detach();
        } else {
            running.push_back(std::move(worker));
        }
    }
    threads_ = std::move(running);
}

void Worker::start() {
    WorkerTask session = session_;
    if (!session) fatal("starting a worker: no session to run");

    std::shared_ptr<WorkerContext> context;
    try {
        context = std::make_shared<WorkerContext>();
    } catch (const std::exception&) {
        fatal("could not build the worker's runtime");
    }
    auto [finished_sender, finished_receiver] = runtime::make_blocking_channel<bool>();
    auto stop = runtime::make_async_stop_channel(context);

    std::promise<void> ended;
    Thread worker{{}, ended.get_future().share()};
    try {
        worker.thread = std::thread(worker_body, context, std::move(session), std::move(stop.receiver), finished_sender,
                                    std::move(ended));
    } catch (const std::system_error&) {
        fatal("failed to spawn thread");
    }

    std::lock_guard guard(lock_);
    join_ended_threads(std::nullopt);
    threads_.push_back(std::move(worker));
    // emplace, not assignment: the previous worker's ends are released first.
    stop_sender_.emplace(std::move(stop.sender));
    finished_receiver_.emplace(std::move(finished_receiver));
}

void Worker::stop(runtime::StopReason reason) {
    std::lock_guard guard(lock_);
    if (!stop_sender_ || !finished_receiver_) fatal("stopping the worker: no worker was started");

    // Closed when the worker was stopped before, or its session has let go of the stop.
    if (const auto sent = stop_sender_->request(reason); sent != runtime::TrySendResult::sent)
        log::line("Could not send stop 3 {}", runtime::try_send_failure_text(sent));
    log::line("Waiting for main_process to finish");
    // A report or a closed channel: either way this worker will not run the session again.
    finished_receiver_->receive();
    log::line("...Finished");
}

void Worker::restart() {
    stop();
    start();
}

void Worker::on_exit_requested(runtime::StopReason reason) {
    log::line("EXIT REQUESTED");
    stop(reason);
    std::lock_guard guard(lock_);
    join_ended_threads(std::chrono::steady_clock::now() + kWorkerExitLimit);
}

}  // namespace corvane::app
