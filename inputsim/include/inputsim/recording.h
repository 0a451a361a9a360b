// The recording platform implementation: nothing reaches the operating system, every
// post is kept in order for a test to read. The pointer starts at (0, 0) and follows
// the relative moves.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <variant>
#include <vector>

#include "inputsim/event.h"
#include "inputsim/platform.h"
#include "inputsim/simulate.h"

namespace inputsim::recording {

struct PointerMove {
    std::int32_t dx;
    std::int32_t dy;
    friend bool operator==(const PointerMove&, const PointerMove&) = default;
};
struct ScrollPost {
    std::int32_t h;
    std::int32_t v;
    ScrollUnit unit;
    friend bool operator==(const ScrollPost&, const ScrollPost&) = default;
};
using Recorded = std::variant<SyntheticEvent, PointerMove, ScrollPost>;

// Returns everything recorded since the last call and forgets it.
std::vector<Recorded> take();

void set_pointer_location(std::optional<Point> location);

// Decides whether post_event succeeds. By default it accepts what Quartz can post
// (keys with a virtual key code, Left and Right buttons, wheels within 32 bits).
void set_post_filter(std::function<bool(const SyntheticEvent&)> accepts);
bool quartz_can_post(const SyntheticEvent& event);

// Benchmarks turn keeping off so that the record does not grow; posts still succeed or
// fail as the filter says.
void set_keeping(bool keep);

// Back to an empty record, the pointer at (0, 0) and the default filter.
void reset();

}  // namespace inputsim::recording
