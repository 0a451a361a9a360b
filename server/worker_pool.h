// The threads that run corvane-signal's connections: an io_context of their own for each
// thread, each with its own queue and its own epoll.
//
// Why not one io_context run by all the threads: every handler then passes through one
// queue under one lock, the threads take turns in one epoll and wake each other for every
// completion, and each connection needs a strand whose executor is copied (with an atomic
// count) at every step. The server's CPU per relayed message grew with every thread added,
// and eight threads relayed less than four. Here a connection stays on the thread it was
// placed on for its whole life, so its handlers need no strand; a message for a peer on
// another thread is the one hand-over (see Mailbox in registry.h).
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <atomic>
#include <memory>
#include <vector>

namespace corvane::server {

class WorkerPool {
public:
    // `threads` at least 1.
    explicit WorkerPool(unsigned threads);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    unsigned size() const { return static_cast<unsigned>(contexts_.size()); }
    // The context that the thread calling run() runs: for the listener, signals, timers.
    boost::asio::io_context& first() { return *contexts_.front(); }
    // Where the next connection lives: the contexts in turn. Any thread.
    boost::asio::any_io_executor next();

    // Runs the first context on the calling thread and every other on a thread of its
    // own, until stop(); then joins them. Idle contexts keep running meanwhile.
    void run();
    // Any thread: every context stops; what is still queued in them is destroyed with the pool.
    void stop();

private:
    using Guard = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;
    std::vector<std::unique_ptr<boost::asio::io_context>> contexts_;
    std::vector<Guard> guards_;
    std::atomic<unsigned> turn_{0};
};

}  // namespace corvane::server
