// The posting skeleton every backend shares: which kind of event it is, and the range
// checks every platform makes, written once. A backend says how each kind goes out.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>

#include "inputsim/event.h"

namespace inputsim {

class EventSink {
public:
    // False when the platform has no such key or cannot post it now.
    virtual bool key(const KeyboardKey& key, bool pressed) = 0;
    virtual bool button(const PointerButton& button, bool pressed) = 0;
    // Absolute global coordinates: most desktops let no client place the pointer.
    virtual bool move_to(double /*x*/, double /*y*/) { return false; }
    // Pixel amounts in the wheel convention (vertical positive = up, horizontal positive =
    // left), both within 32 bits.
    virtual bool wheel(std::int32_t delta_x, std::int32_t delta_y) = 0;

protected:
    ~EventSink() = default;
};

inline bool fits_i32(std::int64_t v) {
    return v >= std::numeric_limits<std::int32_t>::min() && v <= std::numeric_limits<std::int32_t>::max();
}

// Hands the event to the sink's call for its kind; a Wheel beyond 32 bits is refused here.
bool dispatch(EventSink& sink, const SyntheticEvent& event);

// A whole amount clamped to ±limit, for the per-call caps.
inline std::int32_t clamp_to(std::int64_t amount, std::int64_t limit) {
    return static_cast<std::int32_t>(std::clamp(amount, -limit, limit));
}

}  // namespace inputsim
