// Our own stand-in for the few Core Graphics / Core Foundation declarations that the
// Quartz posting code uses, so that code builds and is tested on machines without
// macOS. Names, types and numeric values match what the posting code relies on; the
// behaviour behind them records instead of posting (see quartz_recorder.h).
#pragma once

#include <cstdint>

// Opaque handles: the posting code only passes them around and releases them.
using CFTypeRef = const void*;
struct QuartzStandInEventSource;
struct QuartzStandInEvent;
using CGEventSourceRef = QuartzStandInEventSource*;
using CGEventRef = QuartzStandInEvent*;

using CGFloat = double;
struct CGPoint {
    CGFloat x;
    CGFloat y;
};
inline CGPoint CGPointMake(CGFloat x, CGFloat y) { return CGPoint{x, y}; }

using CGEventSourceStateID = std::int32_t;
inline constexpr CGEventSourceStateID kCGEventSourceStateHIDSystemState = 1;

using CGEventType = std::uint32_t;
inline constexpr CGEventType kCGEventNull = 0;
inline constexpr CGEventType kCGEventLeftMouseDown = 1;
inline constexpr CGEventType kCGEventLeftMouseUp = 2;
inline constexpr CGEventType kCGEventRightMouseDown = 3;
inline constexpr CGEventType kCGEventRightMouseUp = 4;
inline constexpr CGEventType kCGEventMouseMoved = 5;
inline constexpr CGEventType kCGEventLeftMouseDragged = 6;
inline constexpr CGEventType kCGEventRightMouseDragged = 7;
inline constexpr CGEventType kCGEventKeyDown = 10;
inline constexpr CGEventType kCGEventKeyUp = 11;
inline constexpr CGEventType kCGEventScrollWheel = 22;

using CGMouseButton = std::uint32_t;
inline constexpr CGMouseButton kCGMouseButtonLeft = 0;

using CGEventTapLocation = std::uint32_t;
inline constexpr CGEventTapLocation kCGHIDEventTap = 0;

using CGScrollEventUnit = std::uint32_t;
inline constexpr CGScrollEventUnit kCGScrollEventUnitPixel = 0;
inline constexpr CGScrollEventUnit kCGScrollEventUnitLine = 1;

using CGKeyCode = std::uint16_t;

using CGEventField = std::uint32_t;
using UniChar = std::uint16_t;         // one UTF-16 unit
using UniCharCount = unsigned long;
inline constexpr CGEventField kCGMouseEventClickState = 1;

CGEventSourceRef CGEventSourceCreate(CGEventSourceStateID state);
// An empty event carrying the pointer's current location.
CGEventRef CGEventCreate(CGEventSourceRef source);
CGPoint CGEventGetLocation(CGEventRef event);
CGEventRef CGEventCreateMouseEvent(CGEventSourceRef source, CGEventType type, CGPoint location,
                                   CGMouseButton button);
CGEventRef CGEventCreateKeyboardEvent(CGEventSourceRef source, CGKeyCode key, bool key_down);
CGEventRef CGEventCreateScrollWheelEvent2(CGEventSourceRef source, CGScrollEventUnit units,
                                          std::uint32_t wheel_count, std::int32_t wheel1,
                                          std::int32_t wheel2, std::int32_t wheel3);
void CGEventSetIntegerValueField(CGEventRef event, CGEventField field, std::int64_t value);
// The text a keyboard event types, whatever its key code means in the current layout.
void CGEventKeyboardSetUnicodeString(CGEventRef event, UniCharCount length, const UniChar* string);
void CGEventPost(CGEventTapLocation tap, CGEventRef event);
void CFRelease(CFTypeRef object);
