#include "ordered_calls.h"

#include <algorithm>

namespace inputsim::portal {
namespace {

// Larger steps are clamped: the portal takes doubles, but no screen is that wide.
constexpr double kMaxMotion = 65535;

}  // namespace

OrderedCalls::OrderedCalls(GDBusConnection* bus, GMainContext* context, const char* name, const char* path,
                           const char* interface)
    : bus_(bus), context_(context), name_(name), path_(path), interface_(interface) {}

OrderedCalls::~OrderedCalls() {
    for (Call& call : waiting_)
        if (call.parameters) g_variant_unref(call.parameters);
}

void OrderedCalls::push(const char* method, GVariant* parameters) {
    enqueue(Call{method, g_variant_ref_sink(parameters), {}});
}

void OrderedCalls::push_motion(const std::string& session, double dx, double dy) {
    {
        std::lock_guard guard(lock_);
        if (!waiting_.empty() && waiting_.back().parameters == nullptr && waiting_.back().session == session) {
            waiting_.back().dx += dx;
            waiting_.back().dy += dy;
            return;
        }
    }
    enqueue(Call{"NotifyPointerMotion", nullptr, session, dx, dy});
}

void OrderedCalls::enqueue(Call call) {
    bool idle = false;
    {
        std::lock_guard guard(lock_);
        waiting_.push_back(std::move(call));
        idle = !busy_;
        busy_ = true;
    }
    // Sent from the context's thread, where its answer comes back.
    if (idle) g_main_context_invoke(context_, send_next, this);
}

gboolean OrderedCalls::send_next(gpointer data) {
    auto* self = static_cast<OrderedCalls*>(data);
    Call call;
    {
        std::lock_guard guard(self->lock_);
        if (self->waiting_.empty()) {
            self->busy_ = false;
            return G_SOURCE_REMOVE;
        }
        call = std::move(self->waiting_.front());
        self->waiting_.pop_front();
    }
    GVariant* parameters = call.parameters;
    if (parameters == nullptr)
        parameters = g_variant_ref_sink(g_variant_new("(oa{sv}dd)", call.session.c_str(), nullptr,
                                                      std::clamp(call.dx, -kMaxMotion, kMaxMotion),
                                                      std::clamp(call.dy, -kMaxMotion, kMaxMotion)));
    g_dbus_connection_call(self->bus_, self->name_, self->path_, self->interface_, call.method, parameters, nullptr,
                           G_DBUS_CALL_FLAGS_NONE, -1, nullptr, answered, self);
    g_variant_unref(parameters);
    return G_SOURCE_REMOVE;
}

void OrderedCalls::answered(GObject* bus, GAsyncResult* result, gpointer self) {
    // A failed call (a session the desktop ended) is not retried; its Closed signal says so.
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, nullptr);
    if (reply) g_variant_unref(reply);
    send_next(self);
}

bool OrderedCalls::drain(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    bool expired = false;
    GSource* timer = g_timeout_source_new(static_cast<guint>(limit.count()));
    g_source_set_callback(
        timer, +[](gpointer flag) { *static_cast<bool*>(flag) = true; return G_SOURCE_REMOVE; }, &expired, nullptr);
    g_source_attach(timer, context_);
    const auto busy = [this] {
        std::lock_guard guard(lock_);
        return busy_;
    };
    while (busy() && !expired && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(context_, TRUE);
    g_source_destroy(timer);
    g_source_unref(timer);
    return !busy();
}

}  // namespace inputsim::portal
