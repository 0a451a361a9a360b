// What the backends on a compositor connection of their own (wlroots' virtual devices,
// KWin's fake input) share: one connection under one lock, looked for again at most once a
// reconnect interval after it was lost, every post flushed, the per-call caps and the
// wheel's signs. A backend only says how each kind of request goes out on its devices.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "event_sink.h"
#include "flush.h"
#include "inputsim/backend.h"
#include "pointer_codes.h"
#include "tunables.h"

namespace inputsim::wayland {

// Devices: what lives on one connection; has a `wl_display* display`, and its destructor
// settles and disconnects.
template <class Devices>
class CompositorBackend : public Backend {
public:
    bool post(const SyntheticEvent& event) final {
        std::lock_guard guard(lock_);
        Devices* d = connected();
        if (d == nullptr) return false;
        Sink sink{*this, *d};
        // Absolute MouseMove is refused: a client cannot know the compositor's global layout.
        return dispatch(sink, event) && flush();
    }

    void move_by(std::int32_t dx, std::int32_t dy) final {
        std::lock_guard guard(lock_);
        Devices* d = connected();
        if (d == nullptr) return;
        motion(*d, clamp_to(dx, tunables::kMaxMotionPerCall), clamp_to(dy, tunables::kMaxMotionPerCall));
        end_frame(*d);
        flush();
    }

    void scroll(ScrollAxis axis, std::int64_t amount, ScrollUnit unit) final {
        std::lock_guard guard(lock_);
        Devices* d = connected();
        if (d == nullptr || amount == 0) return;
        // wl_pointer's axes grow down and right, the opposite of wheel values.
        if (unit == ScrollUnit::Line)
            axis_steps(*d, axis, -clamp_to(amount, tunables::kMaxWheelStepsPerCall));
        else
            axis_pixels(*d, axis, -clamp_to(amount, tunables::kMaxWheelPixelsPerCall));
        end_frame(*d);
        flush();
    }

    // Wayland tells no client where the pointer is on the desktop.
    std::optional<Point> pointer_location() final { return std::nullopt; }

    CompositorBackend(std::string socket, std::unique_ptr<Devices> devices)
        : socket_(std::move(socket)), devices_(std::move(devices)) {}

protected:
    const std::string& socket() const { return socket_; }

    // A new connection, or null (the reason in *error); also used to reconnect.
    virtual std::unique_ptr<Devices> open(std::string* error) = 0;
    // Called under the lock once a reconnection succeeded: the new devices hold nothing.
    virtual void reconnected() {}

    virtual bool key(Devices& d, const KeyboardKey& key, bool pressed) = 0;
    virtual void button(Devices& d, std::uint32_t evdev_button, bool pressed) = 0;
    virtual void motion(Devices& d, std::int32_t dx, std::int32_t dy) = 0;
    // Amounts in wl_pointer's direction (positive = down or right), already capped.
    virtual void axis_steps(Devices& d, ScrollAxis axis, std::int32_t steps) = 0;
    virtual void axis_pixels(Devices& d, ScrollAxis axis, std::int32_t pixels) = 0;
    // Ends the requests of one post (a pointer frame where the protocol has them).
    virtual void end_frame(Devices&) {}

private:
    struct Sink final : EventSink {
        CompositorBackend& backend;
        Devices& devices;
        Sink(CompositorBackend& b, Devices& d) : backend(b), devices(d) {}

        bool key(const KeyboardKey& key, bool pressed) override { return backend.key(devices, key, pressed); }
        bool button(const PointerButton& button, bool pressed) override {
            const auto code = evdev_button(button);
            if (!code) return false;
            backend.button(devices, *code, pressed);
            backend.end_frame(devices);
            return true;
        }
        bool wheel(std::int32_t delta_x, std::int32_t delta_y) override {
            if (delta_x == 0 && delta_y == 0) return true;
            if (delta_x != 0)
                backend.axis_pixels(devices, ScrollAxis::Horizontal, -clamp_to(delta_x, tunables::kMaxWheelPixelsPerCall));
            if (delta_y != 0)
                backend.axis_pixels(devices, ScrollAxis::Vertical, -clamp_to(delta_y, tunables::kMaxWheelPixelsPerCall));
            backend.end_frame(devices);
            return true;
        }
    };

    using Clock = std::chrono::steady_clock;

    // The devices, reconnecting at most once per interval after the compositor went away.
    Devices* connected() {
        if (devices_) return devices_.get();
        if (Clock::now() < next_attempt_) return nullptr;
        next_attempt_ = Clock::now() + tunables::kReconnectInterval;
        std::string ignored;
        devices_ = open(&ignored);
        if (devices_) reconnected();
        return devices_.get();
    }

    // False once the connection failed; it is then dropped and looked for again later.
    bool flush() {
        if (flush_and_drain(devices_->display)) return true;
        devices_.reset();
        next_attempt_ = Clock::now() + tunables::kReconnectInterval;
        return false;
    }

    std::mutex lock_;
    const std::string socket_;
    std::unique_ptr<Devices> devices_;
    Clock::time_point next_attempt_{};
};

}  // namespace inputsim::wayland
