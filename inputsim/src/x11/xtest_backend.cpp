// The X11 posting layer: every event goes out through XTest on our own connection, and
// keys are addressed by physical position (evdev code + 8), never by keysym, so that the
// user's own layout decides what a key produces.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <variant>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "character_keys.h"
#include "connection.h"
#include "wheel.h"

// X.h names its event types with macros that collide with our event records; nothing
// below needs the X ones.
#undef KeyPress
#undef KeyRelease
#undef ButtonPress
#undef ButtonRelease

#include "event_sink.h"
#include "evdev_keys.h"
#include "xtest_backend.h"

namespace inputsim::x11 {
namespace {

std::optional<unsigned> x_button(const PointerButton& button) {
    if (!std::holds_alternative<Button>(button)) return std::nullopt;
    switch (std::get<Button>(button)) {
    case Button::Left: return 1;
    case Button::Middle: return 2;
    case Button::Right: return 3;
    }
    return std::nullopt;
}

// X coordinates are 16-bit on the wire; anything beyond is clamped by the server anyway,
// and clamping here keeps the conversion to int defined.
std::optional<int> x_coordinate(double v) {
    if (!std::isfinite(v)) return std::nullopt;
    return static_cast<int>(std::lround(std::clamp(v, -65536.0, 65536.0)));
}

// X keycodes are one byte: a key exists only up to 255.
std::optional<unsigned> x_keycode(const KeyboardKey& key) {
    const auto code = linux_keys::xkb_keycode(key);
    if (!code || *code > 255) return std::nullopt;
    return *code;
}

bool post_key(Display* display, CharacterKeys& characters, const KeyboardKey& key, bool press) {
    if (const auto* character = std::get_if<CharacterKey>(&key))
        return press ? characters.press(display, character->character)
                     : characters.release(display, character->character);
    const auto keycode = x_keycode(key);
    if (!keycode) return false;
    XTestFakeKeyEvent(display, *keycode, press ? True : False, CurrentTime);
    characters.note_key_by_position();
    return true;
}

bool post_button(Display* display, const PointerButton& button, bool press) {
    const auto number = x_button(button);
    if (!number) return false;
    XTestFakeButtonEvent(display, *number, press ? True : False, CurrentTime);
    return true;
}

bool post_move(Display* display, double to_x, double to_y) {
    const auto x = x_coordinate(to_x);
    const auto y = x_coordinate(to_y);
    if (!x || !y) return false;
    XTestFakeMotionEvent(display, DefaultScreen(display), *x, *y, CurrentTime);
    return true;
}

bool post_wheel(Display* display, std::int32_t delta_x, std::int32_t delta_y) {
    // Same order and gathering as post_scroll's pixel path.
    post_wheel_clicks(display, WheelAxis::Horizontal, clicks_from_pixels(WheelAxis::Horizontal, delta_x));
    post_wheel_clicks(display, WheelAxis::Vertical, clicks_from_pixels(WheelAxis::Vertical, delta_y));
    return true;
}

// One event on the locked display; the display is flushed once it went out.
struct XTestSink final : EventSink {
    Display* display;
    CharacterKeys& characters;
    XTestSink(Display* d, CharacterKeys& c) : display(d), characters(c) {}

    bool key(const KeyboardKey& key, bool pressed) override { return post_key(display, characters, key, pressed); }
    bool button(const PointerButton& button, bool pressed) override { return post_button(display, button, pressed); }
    bool move_to(double x, double y) override { return post_move(display, x, y); }
    bool wheel(std::int32_t delta_x, std::int32_t delta_y) override { return post_wheel(display, delta_x, delta_y); }
};

std::int64_t clicks_for(WheelAxis axis, std::int64_t wheel_value, ScrollUnit unit) {
    return unit == ScrollUnit::Line ? clicks_from_lines(wheel_value) : clicks_from_pixels(axis, wheel_value);
}

class XTestBackend final : public Backend {
public:
    XTestBackend() : restorer_([this] { restore_spares(); }) {}

    ~XTestBackend() override {
        {
            std::lock_guard guard(restore_lock_);
            stopping_ = true;
        }
        restore_wake_.notify_one();
        restorer_.join();
        LockedDisplay display;
        if (!display) return;
        characters_.restore_all(display.display());
        XFlush(display.display());
    }

    bool post(const SyntheticEvent& event) override {
        LockedDisplay display;
        if (!display) return false;
        XTestSink sink(display.display(), characters_);
        const bool posted = dispatch(sink, event);
        if (posted) XFlush(display.display());
        if (characters_.spares_bound() > 0) restore_later(CharacterKeys::Clock::now() + CharacterKeys::kSpareKeptFor);
        return posted;
    }

    void move_by(std::int32_t dx, std::int32_t dy) override {
        LockedDisplay display;
        if (!display) return;
        XTestFakeRelativeMotionEvent(display.display(), dx, dy, CurrentTime);
        XFlush(display.display());
    }

    void scroll(ScrollAxis axis, std::int64_t amount, ScrollUnit unit) override {
        const auto wheel_axis = axis == ScrollAxis::Vertical ? WheelAxis::Vertical : WheelAxis::Horizontal;
        // Gathered here, after the caller's post slot, so that the carry is consumed in the
        // order of the posts.
        const std::int64_t clicks = clicks_for(wheel_axis, amount, unit);
        if (clicks == 0) return;
        LockedDisplay display;
        if (!display) return;
        post_wheel_clicks(display.display(), wheel_axis, clicks);
        XFlush(display.display());
    }

    std::optional<Point> pointer_location() override {
        LockedDisplay display;
        if (!display) return std::nullopt;
        Display* d = display.display();
        Window root = 0, child = 0;
        int root_x = 0, root_y = 0, win_x = 0, win_y = 0;
        unsigned mask = 0;
        // False only means the pointer is on another screen; its root coordinates still hold.
        XQueryPointer(d, DefaultRootWindow(d), &root, &child, &root_x, &root_y, &win_x, &win_y, &mask);
        if (root == 0) return std::nullopt;  // the query itself failed (connection lost)
        return Point{static_cast<double>(root_x), static_cast<double>(root_y)};
    }

private:
    using Clock = CharacterKeys::Clock;

    void restore_later(Clock::time_point when) {
        {
            std::lock_guard guard(restore_lock_);
            if (restore_due_ && *restore_due_ <= when) return;
            restore_due_ = when;
        }
        restore_wake_.notify_one();
    }

    // The spare keycodes' own thread: gives each back once idle, even when no post comes.
    void restore_spares() {
        std::unique_lock guard(restore_lock_);
        while (!stopping_) {
            if (!restore_due_) {
                restore_wake_.wait(guard);
                continue;
            }
            const auto due = *restore_due_;
            if (restore_wake_.wait_until(guard, due) != std::cv_status::timeout && Clock::now() < due) continue;
            restore_due_.reset();
            guard.unlock();
            std::optional<Clock::time_point> next;
            {
                LockedDisplay display;
                if (display) {
                    next = characters_.restore_idle(display.display(), Clock::now());
                    XFlush(display.display());
                }
            }
            guard.lock();
            if (next && (!restore_due_ || *next < *restore_due_)) restore_due_ = next;
        }
    }

    CharacterKeys characters_;  // touched only under the connection lock
    std::mutex restore_lock_;
    std::condition_variable restore_wake_;
    std::optional<Clock::time_point> restore_due_;
    bool stopping_ = false;
    std::thread restorer_;  // last: starts once the rest is built
};

}  // namespace

std::shared_ptr<Backend> make_xtest_backend() { return std::make_shared<XTestBackend>(); }

}  // namespace inputsim::x11
