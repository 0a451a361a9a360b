#include "bus_loop.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <ctime>

namespace inputsim::portal {
namespace {

// steady_clock is CLOCK_MONOTONIC here, the clock of sd-bus's timeouts.
std::uint64_t monotonic_usec() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000000 + static_cast<std::uint64_t>(now.tv_nsec) / 1000;
}

std::uint64_t usec_of(BusLoop::Clock::time_point at) {
    const auto usec = std::chrono::duration_cast<std::chrono::microseconds>(at.time_since_epoch()).count();
    return usec > 0 ? static_cast<std::uint64_t>(usec) : 0;
}

// Milliseconds until an absolute monotonic time in microseconds, rounded up; -1: never.
int poll_timeout(std::uint64_t until_usec) {
    if (until_usec == UINT64_MAX) return -1;
    const std::uint64_t now = monotonic_usec();
    if (until_usec <= now) return 0;
    // Rounding up avoids spinning through the last fraction of a millisecond: 1500 microseconds
    // give 2 ms. The cap of one minute keeps the value within int.
    return static_cast<int>(std::min<std::uint64_t>((until_usec - now + 999) / 1000, 60000));
}

}  // namespace

BusLoop::BusLoop(sd_bus* bus) : bus_(bus), wakeup_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

BusLoop::~BusLoop() {
    // What is still queued goes out before the connection does.
    sd_bus_flush_close_unref(bus_);
    if (wakeup_ >= 0) close(wakeup_);
}

void BusLoop::wake() {
    const std::uint64_t one = 1;
    // The eventfd keeps a count, so a wake before poll starts is not lost, and several wakes merge
    // into one.
    [[maybe_unused]] const auto written = write(wakeup_, &one, sizeof one);
}

bool BusLoop::step(std::optional<Clock::time_point> deadline, std::optional<Clock::time_point> ignore_bus_until) {
    const std::uint64_t limit = deadline ? usec_of(*deadline) : UINT64_MAX;
    if (deadline && limit <= monotonic_usec()) return false;
    std::uint64_t until = limit;
    pollfd fds[2] = {{wakeup_, POLLIN, 0}, {-1, 0, 0}};
    nfds_t watched = 1;
    if (ignore_bus_until && usec_of(*ignore_bus_until) > monotonic_usec()) {
        until = std::min(until, usec_of(*ignore_bus_until));
    } else {
        std::lock_guard guard(lock_);
        if (!broken_) {
            const int processed = sd_bus_process(bus_, nullptr);
            if (processed > 0) return true;
            if (processed < 0) {
                broken_ = true;
            } else {
                const int fd = sd_bus_get_fd(bus_);
                const int events = sd_bus_get_events(bus_);
                std::uint64_t bus_until = UINT64_MAX;
                if (fd < 0 || events < 0 || sd_bus_get_timeout(bus_, &bus_until) < 0) {
                    broken_ = true;
                } else {
                    fds[1] = {fd, static_cast<short>(events), 0};
                    watched = 2;
                    until = std::min(until, bus_until);
                }
            }
        }
    }
    // The lock is not held here: posting threads use the bus meanwhile and wake() us when
    // they leave something for this thread.
    if (poll(fds, watched, poll_timeout(until)) > 0 && (fds[0].revents & POLLIN)) {
        std::uint64_t count = 0;
        [[maybe_unused]] const auto read_back = read(wakeup_, &count, sizeof count);
    }
    return limit == UINT64_MAX || monotonic_usec() < limit;
}

}  // namespace inputsim::portal
