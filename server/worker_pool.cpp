#include "server/worker_pool.h"

#include <algorithm>
#include <thread>

namespace corvane::server {

namespace net = boost::asio;

WorkerPool::WorkerPool(unsigned threads) {
    threads = std::max(1u, threads);
    contexts_.reserve(threads);
    guards_.reserve(threads);
    for (unsigned i = 0; i < threads; ++i) {
        // One thread each: Asio then keeps the handlers a thread posts to itself in a queue
        // of that thread's own, without the lock.
        contexts_.push_back(std::make_unique<net::io_context>(1));
        guards_.push_back(net::make_work_guard(*contexts_.back()));
    }
}

WorkerPool::~WorkerPool() { stop(); }

net::any_io_executor WorkerPool::next() {
    const unsigned turn = turn_.fetch_add(1, std::memory_order_relaxed);
    return contexts_[turn % contexts_.size()]->get_executor();
}

void WorkerPool::run() {
    std::vector<std::thread> others;
    others.reserve(contexts_.size() - 1);
    for (std::size_t i = 1; i < contexts_.size(); ++i)
        others.emplace_back([context = contexts_[i].get()] { context->run(); });
    contexts_.front()->run();
    for (auto& thread : others) thread.join();
}

void WorkerPool::stop() {
    for (auto& context : contexts_) context->stop();
}

}  // namespace corvane::server
