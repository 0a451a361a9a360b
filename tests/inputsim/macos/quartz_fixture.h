// Common ground for the Quartz posting tests: a clean stand-in, empty scroll carries,
// and the rules every post must obey checked after each test.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <vector>

#include "inputsim/simulate.h"
#include "quartz_backend.h"
#include "quartz/quartz_recorder.h"

namespace inputsim::quartz {

inline bool operator==(const RecordedEvent& a, const RecordedEvent& b) {
    return a.kind == b.kind && a.type == b.type && a.location.x == b.location.x &&
           a.location.y == b.location.y && a.mouse_button == b.mouse_button && a.key_code == b.key_code &&
           a.key_down == b.key_down && a.scroll_unit == b.scroll_unit && a.wheel_count == b.wheel_count &&
           a.wheels == b.wheels && a.from_live_source == b.from_live_source && a.unicode == b.unicode &&
           a.modifier_flags == b.modifier_flags && a.subtype == b.subtype && a.data1 == b.data1 && a.data2 == b.data2;
}

inline void PrintTo(const RecordedEvent& e, std::ostream* os) {
    *os << "{kind " << static_cast<int>(e.kind) << ", type " << e.type << ", at (" << e.location.x << ", "
        << e.location.y << "), button " << e.mouse_button << ", key " << e.key_code << (e.key_down ? " down" : " up")
        << ", unit " << e.scroll_unit << ", wheels " << e.wheel_count << ": " << e.wheels[0] << " " << e.wheels[1]
        << " " << e.wheels[2] << (e.from_live_source ? "" : ", no live source") << ", text of "
        << e.unicode.size() << " units";
    if (e.kind == EventKind::SystemDefined)
        *os << ", flags 0x" << std::hex << e.modifier_flags << ", subtype " << std::dec << e.subtype << ", data1 0x"
            << std::hex << e.data1 << ", data2 " << std::dec << e.data2;
    *os << "}";
}

}  // namespace inputsim::quartz

namespace inputsim::quartz_test {

using quartz::RecordedEvent;

inline RecordedEvent mouse_event(CGEventType type, double x, double y) {
    RecordedEvent e;
    e.kind = quartz::EventKind::Mouse;
    e.type = type;
    e.location = {x, y};
    e.mouse_button = kCGMouseButtonLeft;
    e.from_live_source = true;
    return e;
}

inline RecordedEvent key_event(CGKeyCode code, bool down) {
    RecordedEvent e;
    e.kind = quartz::EventKind::Keyboard;
    e.type = down ? kCGEventKeyDown : kCGEventKeyUp;
    e.key_code = code;
    e.key_down = down;
    e.from_live_source = true;
    return e;
}
// A keyboard event that carries its text.
inline RecordedEvent typing_event(CGKeyCode code, bool down, std::u16string text) {
    RecordedEvent e = key_event(code, down);
    e.unicode = std::move(text);
    return e;
}

inline RecordedEvent wheel_event(CGScrollEventUnit unit, std::uint32_t count, std::int32_t first,
                                 std::int32_t second) {
    RecordedEvent e;
    e.kind = quartz::EventKind::ScrollWheel;
    e.type = kCGEventScrollWheel;
    e.scroll_unit = unit;
    e.wheel_count = count;
    e.wheels = {first, second, 0};
    e.from_live_source = true;
    return e;
}

// The events that reached the HID tap, in order.
inline std::vector<RecordedEvent> posted() {
    std::vector<RecordedEvent> events;
    for (const auto& p : quartz::posted_events()) events.push_back(p.event);
    return events;
}

class QuartzTest : public ::testing::Test {
protected:
    void SetUp() override {
        use_backend(macos::make_quartz_backend());
        empty_scroll_carries();
        quartz::reset();
    }

    void TearDown() override {
        const auto counts = quartz::object_counts();
        EXPECT_EQ(counts.sources_released, counts.sources_created) << "an event source was not released";
        EXPECT_EQ(counts.events_released, counts.events_created) << "an event was not released";
        EXPECT_EQ(counts.misuses, 0) << "a released or unknown object was used";
        for (const auto state : quartz::source_states()) EXPECT_EQ(state, kCGEventSourceStateHIDSystemState);
        for (const auto& p : quartz::posted_events()) EXPECT_EQ(p.tap, kCGHIDEventTap);
        quartz::reset();
        use_backend(nullptr);
    }

    // Carries live for the whole process. An amount of 2^60 swallows any fraction a
    // carry can hold and has none of its own, so both carries end up exactly zero.
    static void empty_scroll_carries() {
        scroll_lines(0x1p60, 0x1p60);
        scroll_pixels(0x1p60, 0x1p60);
    }
};

}  // namespace inputsim::quartz_test
