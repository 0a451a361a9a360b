// The Core Graphics / Core Foundation calls of the stand-in: objects are real heap
// objects so that the address sanitizer sees any leak, and every call records what
// the posting code asked for.
#include <utility>

#include "quartz/quartz.h"
#include "quartz/standin_state.h"

using inputsim::quartz::EventKind;
using inputsim::quartz::RecordedEvent;
using inputsim::quartz::StandInState;
using inputsim::quartz::standin_state;

namespace {

// Compares the address only and never dereferences ref, so a stale handle can be passed in. Null
// means the address is unknown or belongs to the other kind of object, such as a source passed as
// an event. The caller must hold s.lock, and keep it while using the result, since CFRelease on
// another thread could free the object.
template <class T>
T* find_live(StandInState& s, const void* ref) {
    const auto it = s.live.find(ref);
    if (it == s.live.end()) return nullptr;
    const auto* owned = std::get_if<std::unique_ptr<T>>(&it->second);
    return owned ? owned->get() : nullptr;
}

// A null source is allowed (the real call accepts it); a released one is a misuse.
bool source_is_live(StandInState& s, CGEventSourceRef source) {
    // Null gives false without counting a misuse, so an event made without a source shows
    // from_live_source as false and nothing else.
    if (source == nullptr) return false;
    if (find_live<QuartzStandInEventSource>(s, source) != nullptr) return true;
    ++s.counts.misuses;
    return false;
}

CGEventRef make_event(StandInState& s, CGEventSourceRef source, RecordedEvent recorded) {
    recorded.from_live_source = source_is_live(s, source);
    return inputsim::quartz::add_event(s, recorded);
}

}  // namespace

// A simulated failure returns before anything is recorded, so source_states and sources_created
// cover only sources that were really made.
CGEventSourceRef CGEventSourceCreate(CGEventSourceStateID state) {
    auto& s = standin_state();
    std::lock_guard guard(s.lock);
    if (s.source_creation_fails) return nullptr;
    auto source = std::make_unique<QuartzStandInEventSource>(QuartzStandInEventSource{state});
    CGEventSourceRef ref = source.get();
    s.live.emplace(ref, std::move(source));
    s.source_states.push_back(state);
    ++s.counts.sources_created;
    return ref;
}

// Fails on a missing pointer location, not on event_creation_fails, so a test can make the
// location unreadable while mouse events still succeed, or the reverse.
CGEventRef CGEventCreate(CGEventSourceRef source) {
    auto& s = standin_state();
    std::lock_guard guard(s.lock);
    if (!s.pointer_location) return nullptr;
    RecordedEvent recorded;
    recorded.kind = EventKind::Empty;
    recorded.location = *s.pointer_location;
    return make_event(s, source, recorded);
}

CGPoint CGEventGetLocation(CGEventRef event) {
    auto& s = standin_state();
    std::lock_guard guard(s.lock);
    const auto* live = find_live<QuartzStandInEvent>(s, event);
    // A misuse returns (0, 0), which is also the default pointer location; only the misuse count
    // tells the two apart.
    if (live == nullptr) {
        ++s.counts.misuses;
        return CGPoint{0, 0};
    }
    return live->recorded.location;
}

// Type and button are stored as given, without checking that they match, so a test sees exactly
// what was asked for.
CGEventRef CGEventCreateMouseEvent(CGEventSourceRef source, CGEventType type, CGPoint location,
                                   CGMouseButton button) {
    auto& s = standin_state();
    std::lock_guard guard(s.lock);
    if (s.event_creation_fails) return nullptr;
    RecordedEvent recorded;
    recorded.kind = EventKind::Mouse;
    recorded.type = type;
    recorded.location = location;
    recorded.mouse_button = button;
    return make_event(s, source, recorded);
}

CGEventRef CGEventCreateKeyboardEvent(CGEventSourceRef source, CGKeyCode key, bool key_down) {
    auto& s = standin_state();
    std::lock_guard guard(s.lock);
    if (s.event_creation_fails) return nullptr;
    RecordedEvent recorded;
    recorded.kind = EventKind::Keyboard;
    // The direction is recorded twice, as the event type and as the key_down flag, and both come
    // from the same argument.
    recorded.type = key_down ? kCGEventKeyDown : kCGEventKeyUp;
    recorded.key_code = key;
    recorded.key_down = key_down;
    return make_event(s, source, recorded);
}

CGEventRef CGEventCreateScrollWheelEvent2(CGEventSourceRef source, CGScrollEventUnit units,
                                          std::uint32_t wheel_count, std::int32_t wheel1,
                                          std::int32_t wheel2, std::int32_t wheel3) {
    auto& s = standin_state();
    std::lock_guard guard(s.lock);
    if (s.event_creation_fails) return nullptr;
    RecordedEvent recorded;
    recorded.kind = EventKind::ScrollWheel;
    recorded.type = kCGEventScrollWheel;
    recorded.scroll_unit = units;
    recorded.wheel_count = wheel_count;
    // All three values are kept whatever wheel_count says; with a count of 2 the third is still
    // recorded.
    recorded.wheels = {wheel1, wheel2, wheel3};
    return make_event(s, source, recorded);
}

void CGEventSetIntegerValueField(CGEventRef event, CGEventField field, std::int64_t value) {
    auto& s = standin_state();
    std::lock_guard guard(s.lock);
    auto* live = find_live<QuartzStandInEvent>(s, event);
    if (live == nullptr) {
        ++s.counts.misuses;
        return;
    }
    // Other fields are ignored without counting a misuse, as the click state is the only one
    // recorded.
    if (field == kCGMouseEventClickState) live->recorded.click_state = value;
}

void CGEventKeyboardSetUnicodeString(CGEventRef event, UniCharCount length, const UniChar* string) {
    auto& s = standin_state();
    std::lock_guard guard(s.lock);
    auto* live = find_live<QuartzStandInEvent>(s, event);
    if (live == nullptr || live->recorded.kind != EventKind::Keyboard || (length > 0 && string == nullptr)) {
        ++s.counts.misuses;
        return;
    }
    live->recorded.unicode.assign(reinterpret_cast<const char16_t*>(string), length);
}

void CGEventPost(CGEventTapLocation tap, CGEventRef event) {
    auto& s = standin_state();
    std::lock_guard guard(s.lock);
    const auto* live = find_live<QuartzStandInEvent>(s, event);
    if (live == nullptr) {
        ++s.counts.misuses;
        return;
    }
    // Copies the event as it is now, so the caller may release it straight after; posting does not
    // take ownership. The time is read under the lock, which keeps the list in time order.
    s.posted.push_back({live->recorded, tap, std::chrono::steady_clock::now()});
}

// Null is never in the map, so releasing it counts as a misuse, like a second release of the same
// object.
void CFRelease(CFTypeRef object) {
    auto& s = standin_state();
    std::lock_guard guard(s.lock);
    const auto it = s.live.find(object);
    if (it == s.live.end()) {
        ++s.counts.misuses;
        return;
    }
    // The kind has to be read before the erase, which frees the object and invalidates the
    // iterator.
    if (std::holds_alternative<std::unique_ptr<QuartzStandInEventSource>>(it->second))
        ++s.counts.sources_released;
    else
        ++s.counts.events_released;
    s.live.erase(it);
}
