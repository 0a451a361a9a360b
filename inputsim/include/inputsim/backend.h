// The Linux posting seam. One backend injects into the desktop this process runs on (X11
// through XTest, a wlroots compositor, KWin...); simulate.h's functions keep the common
// policy (pacing, fractional scroll carries) and hand the backend whole amounts.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "inputsim/event.h"
#include "inputsim/platform.h"
#include "inputsim/simulate.h"

namespace inputsim {

enum class ScrollAxis { Horizontal, Vertical };

// Every call may come from any thread; a backend serialises its own connection.
class Backend {
public:
    virtual ~Backend() = default;

    // One event, posted and flushed. False when this backend cannot express or post it.
    virtual bool post(const SyntheticEvent& event) = 0;

    // Relative motion by whole points, posted and flushed.
    virtual void move_by(std::int32_t dx, std::int32_t dy) = 0;

    // A whole scroll amount on one axis, posted and flushed. Wheel convention: vertical
    // positive = up, horizontal positive = left.
    virtual void scroll(ScrollAxis axis, std::int64_t amount, ScrollUnit unit) = 0;

    // Where the pointer is in global coordinates, when the desktop tells its clients.
    virtual std::optional<Point> pointer_location() = 0;
};

// Every later post goes to backend; null: nothing posts (post_event returns false).
void use_backend(std::shared_ptr<Backend> backend);

}  // namespace inputsim
