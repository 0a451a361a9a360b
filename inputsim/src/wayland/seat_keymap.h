// The keymap a Wayland compositor gives its clients' keyboards, read on a connection of our
// own: the seat's keyboard receives it when made and again whenever the layout changes,
// and, where the compositor sends them (to a client holding the focus), the modifiers with
// the active layout and locks.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "layout_keys.h"

struct wl_display;
struct wl_registry;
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

// A connection of our own that only reads the compositor's keymap, for a backend that posts
// by other means (the RemoteDesktop portal, over D-Bus).
class KeymapConnection {
public:
    // Null when the compositor on socket cannot be reached.
    static std::unique_ptr<KeymapConnection> open(const std::string& socket);
    ~KeymapConnection();
    KeymapConnection(const KeymapConnection&) = delete;
    KeymapConnection& operator=(const KeymapConnection&) = delete;

    // The keymap as it is now, after reading what the compositor sent meanwhile; while none
    // has come, waits (at most timeout a round) for the seat's keyboard and its keymap.
    // Null when there is none, or once the connection failed.
    const LayoutKeys* refresh(std::chrono::milliseconds timeout);
    const SeatKeymap& seat() const { return *keymap_; }

    struct Listener;

private:
    KeymapConnection() = default;
    wl_display* display_ = nullptr;
    wl_registry* registry_ = nullptr;
    wl_seat* seat_ = nullptr;
    std::unique_ptr<SeatKeymap> keymap_;
};

}  // namespace inputsim::wayland
