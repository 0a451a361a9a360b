// The keymap a Wayland compositor gives its clients' keyboards, read on a connection of our
// own: the seat's keyboard receives it when made and again whenever the layout changes,
// and, where the compositor sends them (to a client holding the focus), the modifiers with
// the active layout and locks.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "layout_keys.h"

struct wl_seat;
struct wl_keyboard;

namespace inputsim::wayland {

class SeatKeymap {
public:
    // Listens on seat (bound by the caller) for its keyboard; the keymap comes with the
    // events of the next round trip.
    static std::unique_ptr<SeatKeymap> listen(wl_seat* seat);
    ~SeatKeymap();
    SeatKeymap(const SeatKeymap&) = delete;
    SeatKeymap& operator=(const SeatKeymap&) = delete;

    // The compositor's current keymap; null until one arrived (or when it did not compile).
    const LayoutKeys* keys() const { return keys_.get(); }
    // The active layout and locks as the compositor last reported them, if it did.
    struct Reported {
        std::uint32_t layout = 0;
        std::uint32_t locked = 0;
    };
    const std::optional<Reported>& reported() const { return reported_; }

    struct Listener;

private:
    SeatKeymap() = default;
    wl_keyboard* keyboard_ = nullptr;
    std::unique_ptr<LayoutKeys> keys_;
    std::optional<Reported> reported_;
};

}  // namespace inputsim::wayland
