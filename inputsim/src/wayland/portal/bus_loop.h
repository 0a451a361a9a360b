// One sd-bus connection shared by the thread that serves it and the threads that post on it:
// every use of the bus holds its lock, and the serving thread waits for the bus, for a wake-up
// that other threads use when they queued work for it, or for a deadline.
#pragma once

#include <systemd/sd-bus.h>

#include <chrono>
#include <mutex>
#include <optional>

namespace inputsim::portal {

class BusLoop {
public:
    using Clock = std::chrono::steady_clock;

    // Takes over bus; closes it when destroyed.
    explicit BusLoop(sd_bus* bus);
    ~BusLoop();
    BusLoop(const BusLoop&) = delete;
    BusLoop& operator=(const BusLoop&) = delete;

    sd_bus* bus() const { return bus_; }
    // Held for every use of bus() and of what its callbacks touch; the callbacks run with it held.
    std::mutex& lock() { return lock_; }

    // Any thread: the owner's current or next step() returns soon.
    void wake();

    // Owner thread, lock not held: dispatches one incoming message if one is ready, else waits
    // until the bus has something, wake() is called or the deadline (none: no limit) passes.
    // Until ignore_bus_until, what arrives on the bus is left for the posting threads to read
    // and only wake() or that time end the wait. False once the deadline has passed. A
    // connection that broke is waited on no more: only wake() and the times end the wait.
    bool step(std::optional<Clock::time_point> deadline, std::optional<Clock::time_point> ignore_bus_until = {});

private:
    sd_bus* bus_;
    int wakeup_;  // eventfd
    std::mutex lock_;
    bool broken_ = false;  // under lock_
};

}  // namespace inputsim::portal
