// A process-wide value behind its own lock, held only for a copy, a store or a short update:
// the one idiom for state that several threads read and replace (settings, the current peer
// link, the clock). Made on first use with its defined initial value.
#pragma once

#include <mutex>
#include <utility>

namespace corvane::runtime {

template <class T>
class Slot {
public:
    Slot() = default;
    explicit Slot(T initial) : value_(std::move(initial)) {}
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;

    T get() const {
        std::lock_guard guard(lock_);
        return value_;
    }

    void set(T value) {
        std::lock_guard guard(lock_);
        value_ = std::move(value);
    }

    // Runs `step(value)` under the lock and returns what it returns: for read-modify-write
    // updates that must not interleave. `step` must not block or take another slot's lock.
    template <class Step>
    auto update(Step&& step) {
        std::lock_guard guard(lock_);
        return std::forward<Step>(step)(value_);
    }

private:
    mutable std::mutex lock_;
    T value_{};
};

}  // namespace corvane::runtime
