// GLib signal handlers that leave webrtcbin's threads at once: the handler only copies the
// arguments and posts them to our strand, where the target runs them if it still exists.
#pragma once

#include "link/webrtc/gobject_ref.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include <memory>
#include <utility>
#include <vector>

namespace corvane::link::webrtc {

using Strand = boost::asio::strand<boost::asio::any_io_executor>;

// The user data of one connected handler. It holds a weak pointer only: whatever thread a
// signal fires on, it never holds the last reference, so no destructor (and no state change
// to NULL) ever runs on a webrtcbin thread.
template <class Target>
class SignalHook {
public:
    SignalHook(std::weak_ptr<Target> target, Strand strand) : target_(std::move(target)), strand_(std::move(strand)) {}

    template <class Work>
    void post(Work work) const {
        boost::asio::post(strand_, [target = target_, work = std::move(work)]() mutable {
            if (auto alive = target.lock()) work(*alive);
        });
    }
    const Strand& strand() const { return strand_; }

private:
    std::weak_ptr<Target> target_;
    Strand strand_;
};

// The handlers one owner connected; all are disconnected when it goes.
class SignalConnections {
public:
    SignalConnections() = default;
    SignalConnections(const SignalConnections&) = delete;
    SignalConnections& operator=(const SignalConnections&) = delete;
    ~SignalConnections() { disconnect_all(); }

    template <class Target>
    void connect(gpointer instance, const char* signal, GCallback callback, std::weak_ptr<Target> target,
                 const Strand& strand) {
        auto* hook = new SignalHook<Target>(std::move(target), strand);
        const gulong id = g_signal_connect_data(
            instance, signal, callback, hook,
            [](gpointer data, GClosure*) { delete static_cast<SignalHook<Target>*>(data); }, GConnectFlags{});
        connections_.emplace_back(ref_object(G_OBJECT(instance)), id);
    }

    void disconnect_all() {
        for (auto& [instance, id] : connections_) {
            if (g_signal_handler_is_connected(instance.get(), id)) g_signal_handler_disconnect(instance.get(), id);
        }
        connections_.clear();
    }

private:
    std::vector<std::pair<ObjectRef<GObject>, gulong>> connections_;
};

template <class Target>
const SignalHook<Target>& hook_of(gpointer data) {
    return *static_cast<const SignalHook<Target>*>(data);
}

}  // namespace corvane::link::webrtc
