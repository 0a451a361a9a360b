#include <limits>
#include <mutex>
#include <variant>

#include "event_sink.h"
#include "simulate/click_counter.h"
#include "simulate/media_keys.h"
#include "simulate/pressed_buttons.h"
#include "simulate/quartz_objects.h"
#include "simulate/quartz_posting.h"
#include "simulate/virtual_keys.h"

namespace inputsim::macos {
namespace {

// A character goes as a keyboard event carrying its text, so any character reaches any
// layout. Its key code is the US position of V for v (the paste shortcut: applications
// match Command shortcuts by key as well as by text), and 0 for the rest.
Event character_event(CGEventSourceRef source, char32_t c, bool down) {
    constexpr CGKeyCode kVirtualKeyV = 9;
    Event created(CGEventCreateKeyboardEvent(source, c == U'v' ? kVirtualKeyV : 0, down));
    if (!created) return created;
    if (c > 0x10ffff || (c >= 0xd800 && c < 0xe000)) return nullptr;  // no such character
    UniChar units[2];
    UniCharCount length = 1;
    if (c < 0x10000) {
        units[0] = static_cast<UniChar>(c);
    } else {
        units[0] = static_cast<UniChar>(0xd800 + ((c - 0x10000) >> 10));
        units[1] = static_cast<UniChar>(0xdc00 + ((c - 0x10000) & 0x3ff));
        length = 2;
    }
    CGEventKeyboardSetUnicodeString(created.get(), length, units);
    return created;
}

Event key_event(CGEventSourceRef source, const KeyboardKey& key, bool down) {
    if (const auto* character = std::get_if<CharacterKey>(&key)) return character_event(source, character->character, down);
    if (const auto media = media_key_event(key, down)) return Event(create_system_defined_event(*media));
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

// The first wheel is the vertical one.
Event wheel_event(CGEventSourceRef source, std::int32_t delta_x, std::int32_t delta_y) {
    return Event(CGEventCreateScrollWheelEvent2(source, kCGScrollEventUnitPixel, 2, delta_y, delta_x, 0));
}

// Creates the event for its kind from one source; the caller posts it once the source is
// released.
struct QuartzSink final : EventSink {
    CGEventSourceRef source;
    Event created;
    explicit QuartzSink(CGEventSourceRef s) : source(s) {}

    bool made(Event event) {
        created = std::move(event);
        return created != nullptr;
    }
    bool key(const KeyboardKey& key, bool pressed) override { return made(key_event(source, key, pressed)); }
    bool button(const PointerButton& button, bool pressed) override {
        return made(button_event(source, button, pressed));
    }
    bool move_to(double x, double y) override {
        return made(Event(CGEventCreateMouseEvent(source, kCGEventMouseMoved, CGPointMake(x, y), kCGMouseButtonLeft)));
    }
    bool wheel(std::int32_t delta_x, std::int32_t delta_y) override {
        return made(wheel_event(source, delta_x, delta_y));
    }
};

}  // namespace

bool post_quartz_event(const SyntheticEvent& event) {
    EventSource source = create_hid_source();
    if (!source) return false;
    QuartzSink sink(source.get());
    const bool made = dispatch(sink, event);
    source.reset();
    if (!made) return false;
    post_at_hid_tap(std::move(sink.created));
    return true;
}

}  // namespace inputsim::macos
