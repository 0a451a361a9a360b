// An unbounded queue between threads with a blocking receive, a receive that never waits,
// and the closing rules of a channel: once every sender is gone a receive ends at once, and
// once the receiver is gone every send fails.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace corvane::runtime {

namespace detail {
template <class T>
struct BlockingState {
    std::mutex lock;
    std::condition_variable changed;
    std::deque<T> items;
    int senders = 0;
    bool receiver_alive = true;
};
}  // namespace detail

template <class T>
class BlockingSender {
public:
    explicit BlockingSender(std::shared_ptr<detail::BlockingState<T>> state) : state_(std::move(state)) {
        std::lock_guard guard(state_->lock);
        ++state_->senders;
    }
    BlockingSender(const BlockingSender& other) : BlockingSender(other.state_) {}
    BlockingSender& operator=(const BlockingSender&) = delete;
    ~BlockingSender() {
        std::lock_guard guard(state_->lock);
        if (--state_->senders == 0) state_->changed.notify_all();
    }

    // False when the receiver is gone.
    bool send(T value) const {
        std::lock_guard guard(state_->lock);
        if (!state_->receiver_alive) return false;
        state_->items.push_back(std::move(value));
        state_->changed.notify_all();
        return true;
    }

private:
    std::shared_ptr<detail::BlockingState<T>> state_;
};

template <class T>
class BlockingReceiver {
public:
    explicit BlockingReceiver(std::shared_ptr<detail::BlockingState<T>> state) : state_(std::move(state)) {}
    BlockingReceiver(BlockingReceiver&&) = default;
    BlockingReceiver& operator=(BlockingReceiver&&) = default;
    ~BlockingReceiver() {
        if (!state_) return;
        std::lock_guard guard(state_->lock);
        state_->receiver_alive = false;
    }

    // The next value without waiting; nothing when none is there.
    std::optional<T> try_receive() {
        std::lock_guard guard(state_->lock);
        return pop();
    }

    // True when a value is waiting, without taking it.
    bool has_value() const {
        std::lock_guard guard(state_->lock);
        return !state_->items.empty();
    }

    // Waits for the next value; nothing once every sender is gone and the queue is empty.
    std::optional<T> receive() {
        std::unique_lock guard(state_->lock);
        state_->changed.wait(guard, [&] { return !state_->items.empty() || state_->senders == 0; });
        return pop();
    }

private:
    std::optional<T> pop() {
        if (state_->items.empty()) return std::nullopt;
        T value = std::move(state_->items.front());
        state_->items.pop_front();
        return value;
    }

    std::shared_ptr<detail::BlockingState<T>> state_;
};

template <class T>
std::pair<BlockingSender<T>, BlockingReceiver<T>> make_blocking_channel() {
    auto state = std::make_shared<detail::BlockingState<T>>();
    return {BlockingSender<T>(state), BlockingReceiver<T>(state)};
}

}  // namespace corvane::runtime
