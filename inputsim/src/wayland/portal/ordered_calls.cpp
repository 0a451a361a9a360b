#include "ordered_calls.h"

#include <algorithm>
#include <cstdint>
#include <memory>

namespace inputsim::portal {
namespace {

// Larger steps are clamped: the portal takes doubles, but no screen is that wide.
constexpr double kMaxMotion = 65535;

struct MessageUnref {
    void operator()(sd_bus_message* m) const { sd_bus_message_unref(m); }
};

int append_values(sd_bus_message* m, const char* types, double first, double second) {
    const std::string kind = types;
    if (kind == "iu")
        return sd_bus_message_append(m, "iu", static_cast<std::int32_t>(first), static_cast<std::uint32_t>(second));
    if (kind == "ui")
        return sd_bus_message_append(m, "ui", static_cast<std::uint32_t>(first), static_cast<std::int32_t>(second));
    return sd_bus_message_append(m, "dd", first, second);
}

}  // namespace

OrderedCalls::OrderedCalls(sd_bus* bus, const char* name, const char* path, const char* interface,
                           std::function<void()> wake)
    : bus_(bus), name_(name), path_(path), interface_(interface), wake_(std::move(wake)) {}

void OrderedCalls::push(const char* method, const std::string& session, const char* types, double first,
                        double second) {
    enqueue(Call{method, session, types, first, second, false});
}

void OrderedCalls::push_motion(const std::string& session, double dx, double dy) {
    {
        std::lock_guard guard(lock_);
        if (!waiting_.empty() && waiting_.back().motion && waiting_.back().session == session) {
            waiting_.back().first += dx;
            waiting_.back().second += dy;
            return;
        }
    }
    enqueue(Call{"NotifyPointerMotion", session, "dd", dx, dy, true});
}

void OrderedCalls::enqueue(Call call) {
    bool idle = false;
    {
        std::lock_guard guard(lock_);
        waiting_.push_back(std::move(call));
        idle = !busy_;
        busy_ = true;
        kicked_ = kicked_ || idle;
    }
    // Sent from the bus's thread, where its answer comes back.
    if (idle) wake_();
}

void OrderedCalls::send_pending() {
    {
        std::lock_guard guard(lock_);
        if (!kicked_) return;
        kicked_ = false;
    }
    send_next();
}

bool OrderedCalls::idle() {
    std::lock_guard guard(lock_);
    return !busy_;
}

void OrderedCalls::send_next() {
    for (;;) {
        Call call;
        {
            std::lock_guard guard(lock_);
            if (waiting_.empty()) {
                busy_ = false;
                return;
            }
            call = std::move(waiting_.front());
            waiting_.pop_front();
        }
        if (call.motion) {
            call.first = std::clamp(call.first, -kMaxMotion, kMaxMotion);
            call.second = std::clamp(call.second, -kMaxMotion, kMaxMotion);
        }
        sd_bus_message* raw = nullptr;
        int r = sd_bus_message_new_method_call(bus_, &raw, name_, path_, interface_, call.method);
        std::unique_ptr<sd_bus_message, MessageUnref> message(raw);
        if (r >= 0) r = sd_bus_message_append(raw, "oa{sv}", call.session.c_str(), 0);
        if (r >= 0) r = append_values(raw, call.types, call.first, call.second);
        // The answer's slot belongs to the bus, which drops it unanswered when it closes.
        if (r >= 0) r = sd_bus_call_async(bus_, nullptr, raw, answered, this, 0);
        // A call that could not go out (a connection that broke) waits for no answer.
        if (r >= 0) return;
    }
}

int OrderedCalls::answered(sd_bus_message*, void* self, sd_bus_error*) {
    // A failed call (a session the desktop ended) is not retried; its Closed signal says so.
    static_cast<OrderedCalls*>(self)->send_next();
    return 0;
}

}  // namespace inputsim::portal
