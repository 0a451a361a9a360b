// A stand-in for the RemoteDesktop portal on a private bus: just enough of the session flow
// (version, CreateSession, SelectDevices, Start) for the portal backend to start, then every
// notification recorded and answered when the test says. The real portal and mutter run in
// portal_input_test.cpp; here the tests need exact control of when each call is answered,
// which decides which of the backend's threads sends and reads what.
#pragma once

#include <sys/types.h>
#include <systemd/sd-bus.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace corvane::test {

// A dbus-daemon of the test's own, listening in a temporary directory; it activates nothing,
// so no real portal can answer in the stand-in's place.
class PrivateBus {
public:
    // Starts the daemon and waits (bounded) for its address. Null, with the reason in *error.
    static std::unique_ptr<PrivateBus> start(std::string* error);
    ~PrivateBus();  // terminates the daemon, reaps it and removes its directory

    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    const std::string& address() const { return address_; }

private:
    PrivateBus(pid_t pid, std::string dir, std::string address)
        : pid_(pid), dir_(std::move(dir)), address_(std::move(address)) {}
    pid_t pid_;
    std::string dir_;
    std::string address_;
};

class StandinPortal {
public:
    // One notification (or the session's Close) as it arrived.
    struct Call {
        std::string method;          // the RemoteDesktop method, or "Close" for Session.Close
        double first = 0, second = 0;  // its last two arguments; Close has none
        friend bool operator==(const Call&, const Call&) = default;
    };

    // Owns org.freedesktop.portal.Desktop on the bus at address, served on a thread of its
    // own. Null, with the reason in *error. Answers at once until told otherwise.
    static std::unique_ptr<StandinPortal> start(const std::string& address, std::string* error);
    ~StandinPortal();  // drops what it still holds unanswered

    StandinPortal(const StandinPortal&) = delete;
    StandinPortal& operator=(const StandinPortal&) = delete;

    // Notifications arriving from now on are answered after a delay drawn evenly from [low, high].
    void answer_after(std::chrono::microseconds low, std::chrono::microseconds high);
    // Notifications (and Session.Close when close_too) arriving from now on wait unanswered
    // until release(); never released: never answered.
    void hold(bool close_too);
    // Answers what is held at once; later calls are answered as answer_after() says.
    void release();
    // Emits Session.Closed on the session, as a desktop does when it ends remote interaction;
    // later notifications on it are answered with an error.
    void end_session();

    // Every notification and Session.Close, in the order they arrived.
    std::vector<Call> calls() const;
    // Notifications that arrived while an earlier one was still unanswered.
    std::size_t overlaps() const;
    // Calls naming another session than the one the stand-in made (answered with an error).
    std::size_t strays() const;
    // Notifications that arrived once Session.Closed had gone out.
    std::size_t notifications_after_end() const;
    // Waits until pred(calls(), notifications unanswered) holds; false if it still does not
    // after limit.
    bool wait_until(const std::function<bool(const std::vector<Call>&, std::size_t unanswered)>& pred,
                    std::chrono::milliseconds limit) const;

private:
    using Clock = std::chrono::steady_clock;
    struct Pending {
        sd_bus_message* call;  // referenced
        bool notify;           // else Session.Close
        bool held;
        Clock::time_point due;
    };

    StandinPortal(sd_bus* bus, int wakeup);
    void run();
    void wake();
    static int on_message(sd_bus_message* m, void* self, sd_bus_error* error);
    // The rest run on the stand-in's thread with lock_ held.
    int handle(sd_bus_message* m);
    int begin_request(sd_bus_message* m, const std::string& token, std::uint32_t code,
                      const std::function<int(sd_bus_message*)>& results);
    void notify(sd_bus_message* m, const char* member);
    void answer(Pending& pending);
    void answer_due();
    void emit_closed();

    sd_bus* const bus_;
    const int wakeup_;  // eventfd
    std::thread thread_;

    mutable std::mutex lock_;
    mutable std::condition_variable changed_;
    std::vector<Call> calls_;
    std::deque<Pending> pending_;
    std::size_t unanswered_ = 0;  // notifications
    std::size_t overlaps_ = 0;
    std::size_t strays_ = 0;
    std::size_t after_end_ = 0;
    std::chrono::microseconds low_{0}, high_{0};
    bool holding_ = false, holding_close_ = false;
    bool release_asked_ = false, end_asked_ = false, stopping_ = false;
    bool session_ended_ = false;
    std::string session_;  // its object path, once created
    std::string client_;   // the unique name that created it
    std::mt19937 random_{20240611};
};

std::ostream& operator<<(std::ostream& out, const StandinPortal::Call& call);

}  // namespace corvane::test
