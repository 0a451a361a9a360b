// Method calls to one D-Bus object, sent one at a time in the order they were queued.
// xdg-desktop-portal handles each incoming call on a thread of its own, so calls sent back
// to back can overtake one another on their way to the compositor (a release before its
// press, which the compositor then drops). Each call is sent once the previous one has
// been answered; the portal forwards a call before it answers it, so the compositor gets
// them in order. Relative motion waiting behind a call in flight is merged, so a slow
// portal delays the pointer without a backlog building up.
//
// A call is sent by the thread that queues it when nothing is in flight, and that thread
// first reads the answer to the call before, so a stream of moves at a phone's pace costs
// one write and one read each and no hand-off between threads. The bus's own thread reads
// the answers when calls wait behind one in flight, and once posting has paused.
#pragma once

#include <systemd/sd-bus.h>

#include <chrono>
#include <deque>
#include <optional>
#include <string>

#include "bus_loop.h"
#include "tunables.h"

namespace inputsim::portal {

class OrderedCalls {
public:
    // How long after a post the bus's thread leaves answers to the next post.
    static constexpr auto kAnswersLeftToPosts = tunables::kPortalAnswersLeftToPosts;

    OrderedCalls(BusLoop& loop, const char* name, const char* path, const char* interface);
    OrderedCalls(const OrderedCalls&) = delete;
    OrderedCalls& operator=(const OrderedCalls&) = delete;

    // Any thread, the bus's lock not held: method(session, {}, first, second), where types
    // ("iu", "ui" or "dd") are the D-Bus types of the last two arguments; 32-bit integers are
    // exact in a double.
    void push(const char* method, const std::string& session, const char* types, double first, double second);
    // Any thread, the bus's lock not held: NotifyPointerMotion on session, merged with a
    // motion still waiting last.
    void push_motion(const std::string& session, double dx, double dy);

    // The bus's thread, the lock not held: until when its step() may leave what arrives on
    // the bus to the posting threads; nothing: it must read the bus now.
    std::optional<BusLoop::Clock::time_point> answers_left_to_posts_until();
    // Any thread, the lock not held: nothing is queued or in flight.
    bool idle();
    // The bus's lock held (a callback of the bus): drops what waits and takes no more calls
    // (the session they are for has ended); the call in flight stays.
    void refuse_more();

private:
    struct Call {
        const char* method;
        std::string session;
        const char* types;
        double first = 0, second = 0;
        bool motion = false;
    };
    static int answered(sd_bus_message* reply, void* self, sd_bus_error* error);
    // The rest run with the bus's lock held.
    // Reads the answers that have come for the call in flight; false once calls are refused.
    bool ready_for_more();
    void enqueue(Call call);
    void send_next();

    BusLoop& loop_;
    const char* const name_;
    const char* const path_;
    const char* const interface_;
    // Under the bus's lock:
    std::deque<Call> waiting_;
    bool in_flight_ = false;
    std::optional<BusLoop::Clock::time_point> last_post_;
    bool refusing_ = false;
};

}  // namespace inputsim::portal
