// Method calls to one D-Bus object, sent one at a time in the order they were queued.
// xdg-desktop-portal handles each incoming call on a thread of its own, so calls sent back
// to back can overtake one another on their way to the compositor (a release before its
// press, which the compositor then drops). Each call is sent once the previous one has
// been answered; the portal forwards a call before it answers it, so the compositor gets
// them in order. Relative motion waiting behind a call in flight is merged, so a slow
// portal delays the pointer without a backlog building up.
#pragma once

#include <systemd/sd-bus.h>

#include <deque>
#include <functional>
#include <mutex>
#include <string>

namespace inputsim::portal {

class OrderedCalls {
public:
    // Calls go out on bus, whose owner thread calls send_pending() after wake() and
    // dispatches the answers.
    OrderedCalls(sd_bus* bus, const char* name, const char* path, const char* interface, std::function<void()> wake);
    OrderedCalls(const OrderedCalls&) = delete;
    OrderedCalls& operator=(const OrderedCalls&) = delete;

    // Any thread: method(session, {}, first, second), where types ("iu", "ui" or "dd") are
    // the D-Bus types of the last two arguments; 32-bit integers are exact in a double.
    void push(const char* method, const std::string& session, const char* types, double first, double second);
    // Any thread: NotifyPointerMotion on session, merged with a motion still waiting last.
    void push_motion(const std::string& session, double dx, double dy);

    // The bus's thread: sends the first call if it is waiting for nothing.
    void send_pending();
    // Any thread: nothing is queued or in flight.
    bool idle();

private:
    struct Call {
        const char* method;
        std::string session;
        const char* types;
        double first = 0, second = 0;
        bool motion = false;
    };
    static int answered(sd_bus_message* reply, void* self, sd_bus_error* error);
    void enqueue(Call call);
    void send_next();

    sd_bus* const bus_;
    const char* const name_;
    const char* const path_;
    const char* const interface_;
    const std::function<void()> wake_;
    std::mutex lock_;
    std::deque<Call> waiting_;
    bool busy_ = false;     // a call is in flight or about to be sent
    bool kicked_ = false;   // the bus's thread is to send the first call
};

}  // namespace inputsim::portal
