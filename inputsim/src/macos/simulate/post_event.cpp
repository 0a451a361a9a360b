#include <limits>
#include <mutex>
#include <variant>

#include "simulate/click_counter.h"
#include "simulate/pressed_buttons.h"
#include "simulate/quartz_objects.h"
#include "simulate/quartz_posting.h"
#include "simulate/virtual_keys.h"

namespace inputsim::macos {
namespace {

bool fits_i32(std::int64_t v) {
    return v >= std::numeric_limits<std::int32_t>::min() && v <= std::numeric_limits<std::int32_t>::max();
}

Event key_event(CGEventSourceRef source, const KeyboardKey& key, bool down) {
    const auto code = virtual_key_code(key);
    if (!code) return nullptr;
    return Event(CGEventCreateKeyboardEvent(source, *code, down));
}

// Button events go where the pointer is now; Quartz has no notion of "here".
Event button_event(CGEventSourceRef source, const PointerButton& button, bool down) {
    const auto at = quartz_pointer_location();
    if (!at) return nullptr;
    const auto* named = std::get_if<Button>(&button);
    if (named == nullptr) return nullptr;
    CGEventType type;
    switch (*named) {
    case Button::Left: type = down ? kCGEventLeftMouseDown : kCGEventLeftMouseUp; break;
    case Button::Right: type = down ? kCGEventRightMouseDown : kCGEventRightMouseUp; break;
    default: return nullptr;  // other-button events are not posted; the caller logs the failure
    }
    const CGPoint where = CGPointMake(at->x, at->y);
    Event created(CGEventCreateMouseEvent(source, type, where, kCGMouseButtonLeft));
    if (!created) return nullptr;
    // Without a click state no application sees a double-click.
    static std::mutex counter_lock;
    static ClickCounter counter;
    std::int64_t clicks;
    {
        std::lock_guard guard(counter_lock);
        const auto number = static_cast<std::uint32_t>(*named);
        clicks = down ? counter.press(number, where, ClickCounter::Clock::now(), double_click_interval_seconds())
                      : counter.release(number);
    }
    CGEventSetIntegerValueField(created.get(), kCGMouseEventClickState, clicks);
    return created;
}

Event wheel_event(CGEventSourceRef source, const Wheel& wheel) {
    if (!fits_i32(wheel.delta_y) || !fits_i32(wheel.delta_x)) return nullptr;
    // The first wheel is the vertical one.
    return Event(CGEventCreateScrollWheelEvent2(source, kCGScrollEventUnitPixel, 2,
                                                static_cast<std::int32_t>(wheel.delta_y),
                                                static_cast<std::int32_t>(wheel.delta_x), 0));
}

template <class... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

Event create_event(CGEventSourceRef source, const SyntheticEvent& event) {
    return std::visit(
        Overloaded{
            [&](const KeyPress& e) { return key_event(source, e.key, true); },
            [&](const KeyRelease& e) { return key_event(source, e.key, false); },
            [&](const ButtonPress& e) { return button_event(source, e.button, true); },
            [&](const ButtonRelease& e) { return button_event(source, e.button, false); },
            [&](const MouseMove& e) {
                return Event(CGEventCreateMouseEvent(source, kCGEventMouseMoved, CGPointMake(e.x, e.y),
                                                     kCGMouseButtonLeft));
            },
            [&](const Wheel& e) { return wheel_event(source, e); },
        },
        event);
}

}  // namespace

bool post_quartz_event(const SyntheticEvent& event) {
    EventSource source = create_hid_source();
    if (!source) return false;
    Event created = create_event(source.get(), event);
    source.reset();
    if (!created) return false;
    post_at_hid_tap(std::move(created));
    return true;
}

}  // namespace inputsim::macos
