#include "ordered_calls.h"

#include <poll.h>

#include <algorithm>
#include <cstdint>
#include <memory>

namespace inputsim::portal {
namespace {

// Larger steps are clamped: the portal takes doubles, but no screen is that wide.
constexpr double kMaxMotion = tunables::kMaxMotionPerCall;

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

OrderedCalls::OrderedCalls(BusLoop& loop, const char* name, const char* path, const char* interface)
    : loop_(loop), name_(name), path_(path), interface_(interface) {}

void OrderedCalls::push(const char* method, const std::string& session, const char* types, double first,
                        double second) {
    std::lock_guard guard(loop_.lock());
    if (ready_for_more()) enqueue(Call{method, session, types, first, second, false});
}

void OrderedCalls::push_motion(const std::string& session, double dx, double dy) {
    std::lock_guard guard(loop_.lock());
    if (!ready_for_more()) return;
    if (!waiting_.empty() && waiting_.back().motion && waiting_.back().session == session) {
        waiting_.back().first += dx;
        waiting_.back().second += dy;
        last_post_ = BusLoop::Clock::now();
        return;
    }
    enqueue(Call{"NotifyPointerMotion", session, "dd", dx, dy, true});
}

void OrderedCalls::enqueue(Call call) {
    const bool was_waiting = !waiting_.empty();
    waiting_.push_back(std::move(call));
    last_post_ = BusLoop::Clock::now();
    if (!in_flight_) {
        send_next();
    } else if (!was_waiting) {
        // Only the bus's thread reads the answer now that something waits for it.
        loop_.wake();
        return;
    }
    // A write the socket could not take at once is finished by the bus's thread.
    const int events = sd_bus_get_events(loop_.bus());
    if (events > 0 && (events & POLLOUT)) loop_.wake();
}

bool OrderedCalls::ready_for_more() {
    // Usually the answer to the call before is already there, or nothing is in flight.
    while (in_flight_ && sd_bus_process(loop_.bus(), nullptr) > 0) {
    }
    return !refusing_;
}

std::optional<BusLoop::Clock::time_point> OrderedCalls::answers_left_to_posts_until() {
    std::lock_guard guard(loop_.lock());
    if (!waiting_.empty() || !last_post_) return std::nullopt;
    const auto until = *last_post_ + kAnswersLeftToPosts;
    if (until <= BusLoop::Clock::now()) return std::nullopt;
    return until;
}

bool OrderedCalls::idle() {
    std::lock_guard guard(loop_.lock());
    return !in_flight_ && waiting_.empty();
}

void OrderedCalls::refuse_more() {
    waiting_.clear();
    refusing_ = true;
}

void OrderedCalls::send_next() {
    in_flight_ = false;
    while (!waiting_.empty()) {
        Call call = std::move(waiting_.front());
        waiting_.pop_front();
        if (call.motion) {
            call.first = std::clamp(call.first, -kMaxMotion, kMaxMotion);
            call.second = std::clamp(call.second, -kMaxMotion, kMaxMotion);
        }
        sd_bus* const bus = loop_.bus();
        sd_bus_message* raw = nullptr;
        int r = sd_bus_message_new_method_call(bus, &raw, name_, path_, interface_, call.method);
        std::unique_ptr<sd_bus_message, MessageUnref> message(raw);
        if (r >= 0) r = sd_bus_message_append(raw, "oa{sv}", call.session.c_str(), 0);
        if (r >= 0) r = append_values(raw, call.types, call.first, call.second);
        // The answer's slot belongs to the bus, which drops it unanswered when it closes.
        if (r >= 0) r = sd_bus_call_async(bus, nullptr, raw, answered, this, 0);
        // A call that could not go out (a connection that broke) waits for no answer.
        if (r >= 0) {
            in_flight_ = true;
            return;
        }
    }
}

int OrderedCalls::answered(sd_bus_message*, void* self, sd_bus_error*) {
    // A failed call (a session the desktop ended) is not retried; its Closed signal says so.
    static_cast<OrderedCalls*>(self)->send_next();
    return 0;
}

}  // namespace inputsim::portal
