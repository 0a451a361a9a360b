// The test-facing side of the Quartz stand-in: what was created, posted and released,
// and the knobs that put the "system" into the states the posting code must handle.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "quartz/quartz.h"

namespace inputsim::quartz {

enum class EventKind { Empty, Mouse, Keyboard, ScrollWheel, SystemDefined };

// The Quartz type of an event made from a system-defined NSEvent.
inline constexpr CGEventType kSystemDefinedEventType = 14;

// One created event as the creating call described it; fields that do not apply to
// its kind stay zero.
struct RecordedEvent {
    EventKind kind = EventKind::Empty;
    CGEventType type = kCGEventNull;
    CGPoint location{0, 0};
    CGMouseButton mouse_button = 0;
    CGKeyCode key_code = 0;
    bool key_down = false;
    CGScrollEventUnit scroll_unit = 0;
    std::uint32_t wheel_count = 0;
    std::array<std::int32_t, 3> wheels{};
    bool from_live_source = false;  // created from a source that had not been released
    std::int64_t click_state = 0;   // as set on the event after its creation
    std::u16string unicode;         // a keyboard event's text, as set after its creation
    // A system-defined event's fields, as AppKit was asked to make it.
    std::uint64_t modifier_flags = 0;
    std::int16_t subtype = 0;
    std::int64_t data1 = 0;
    std::int64_t data2 = 0;
};

struct PostedEvent {
    RecordedEvent event;
    CGEventTapLocation tap;
    std::chrono::steady_clock::time_point posted_at;
};

struct ObjectCounts {
    int sources_created = 0;
    int sources_released = 0;
    int events_created = 0;
    int events_released = 0;
    // Releases of unknown or already released objects, and uses of released ones.
    int misuses = 0;
};

std::vector<RecordedEvent> created_events();
std::vector<PostedEvent> posted_events();
ObjectCounts object_counts();
// The state each event source was created with, in order.
std::vector<CGEventSourceStateID> source_states();

// nullopt: no empty event can be created, so the location cannot be read.
void set_pointer_location(std::optional<CGPoint> location);
// The mask that NSEvent.pressedMouseButtons reports: bit 0 left, bit 1 right.
void set_pressed_mouse_buttons(std::uint64_t mask);
void set_source_creation_fails(bool fails);
// What NSEvent.doubleClickInterval reports, in seconds (0.5 by default).
void set_double_click_interval(double seconds);
// Makes the mouse, keyboard and scroll-wheel constructors return no event.
void set_event_creation_fails(bool fails);

// Forgets every record and count and restores the defaults: pointer at (0, 0), no
// button pressed, every creation succeeds. Objects still alive are freed.
void reset();

}  // namespace inputsim::quartz
