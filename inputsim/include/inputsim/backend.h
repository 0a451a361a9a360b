// The posting seam. One backend injects into the desktop this process runs on: XTest on
// X11, a wlroots compositor's virtual devices, KWin's fake input, the RemoteDesktop portal,
// Quartz on macOS, or the recording one that tests read. simulate.h's functions keep the
// common policy (fractional scroll carries, the wheel convention) and hand the backend in
// use whole amounts. Each platform keeps its own key table behind its backend.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "inputsim/event.h"

namespace inputsim {

struct Point {
    double x;
    double y;
    friend bool operator==(const Point&, const Point&) = default;
};

enum class ScrollAxis { Horizontal, Vertical };
enum class ScrollUnit { Pixel, Line };

// Every call may come from any thread; a backend serialises its own connection.
class Backend {
public:
    virtual ~Backend() = default;

    // One event, posted and flushed. False when this backend cannot express or post it
    // (a key its platform has no code for, a button it has not, a lost connection).
    virtual bool post(const SyntheticEvent& event) = 0;

    // Relative motion by whole points, posted and flushed.
    virtual void move_by(std::int32_t dx, std::int32_t dy) = 0;

    // A whole scroll amount on one axis, posted and flushed. Wheel convention: vertical
    // positive = up, horizontal positive = left.
    virtual void scroll(ScrollAxis axis, std::int64_t amount, ScrollUnit unit) = 0;

    // Where the pointer is in global coordinates, when the desktop tells its clients.
    virtual std::optional<Point> pointer_location() = 0;
};

// Every later post goes to backend; null: nothing posts (post_event returns false). The
// backend in use is the one process-wide choice of inputsim: the desktop has one pointer.
void use_backend(std::shared_ptr<Backend> backend);
std::shared_ptr<Backend> backend_in_use();

}  // namespace inputsim
