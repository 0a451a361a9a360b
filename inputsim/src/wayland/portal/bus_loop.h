// One sd-bus connection served by the thread that owns it: incoming messages dispatched,
// outgoing ones written, and a wake-up that other threads use when they queued work for it.
#pragma once

#include <systemd/sd-bus.h>

#include <chrono>
#include <optional>

namespace inputsim::portal {

class BusLoop {
public:
    // Takes over bus; closes it when destroyed.
    explicit BusLoop(sd_bus* bus);
    ~BusLoop();
    BusLoop(const BusLoop&) = delete;
    BusLoop& operator=(const BusLoop&) = delete;

    sd_bus* bus() const { return bus_; }

    // Any thread: the owner's current or next step() returns soon.
    void wake();

    // Owner thread: dispatches one incoming message if one is ready, else waits until the bus
    // has something, wake() is called or the deadline (none: no limit) passes. False once
    // the deadline has passed. A connection that broke is waited on no more: only wake()
    // and the deadline end the wait.
    bool step(std::optional<std::chrono::steady_clock::time_point> deadline);

private:
    sd_bus* bus_;
    int wakeup_;  // eventfd
    bool broken_ = false;
};

}  // namespace inputsim::portal
