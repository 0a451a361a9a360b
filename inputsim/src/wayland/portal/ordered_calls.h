// Method calls to one D-Bus object, sent one at a time in the order they were queued.
// xdg-desktop-portal handles each incoming call on a thread of its own, so calls sent back
// to back can overtake one another on their way to the compositor (a release before its
// press, which the compositor then drops). Each call is sent once the previous one has
// been answered; the portal forwards a call before it answers it, so the compositor gets
// them in order. Relative motion waiting behind a call in flight is merged, so a slow
// portal delays the pointer without a backlog building up.
#pragma once

#include <gio/gio.h>

#include <chrono>
#include <deque>
#include <mutex>
#include <string>

namespace inputsim::portal {

class OrderedCalls {
public:
    // Answers are dispatched on context, which the owner's thread iterates.
    OrderedCalls(GDBusConnection* bus, GMainContext* context, const char* name, const char* path,
                 const char* interface);
    ~OrderedCalls();
    OrderedCalls(const OrderedCalls&) = delete;
    OrderedCalls& operator=(const OrderedCalls&) = delete;

    // Any thread. A floating parameters reference is taken over.
    void push(const char* method, GVariant* parameters);
    // Any thread: NotifyPointerMotion on session, merged with a motion still waiting last.
    void push_motion(const std::string& session, double dx, double dy);

    // The context's thread: iterates it until everything queued has been answered, or
    // until limit. False when the limit came first.
    bool drain(std::chrono::milliseconds limit);

private:
    struct Call {
        const char* method;
        GVariant* parameters;  // null for a motion, built when it is sent
        std::string session;
        double dx = 0, dy = 0;
    };
    static gboolean send_next(gpointer self);
    static void answered(GObject* bus, GAsyncResult* result, gpointer self);
    void enqueue(Call call);

    GDBusConnection* const bus_;
    GMainContext* const context_;
    const char* const name_;
    const char* const path_;
    const char* const interface_;
    std::mutex lock_;
    std::deque<Call> waiting_;
    bool busy_ = false;  // a call is in flight or about to be sent
};

}  // namespace inputsim::portal
