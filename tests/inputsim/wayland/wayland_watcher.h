// The test's own Wayland client: a full-screen xdg-shell window on its own connection that
// records, as text, the pointer and keyboard events the compositor delivers to it:
//   "motion X Y"              surface coordinates
//   "button CODE down|up"     evdev button code
//   "axis-source N"           wl_pointer axis source (0 wheel, 2 continuous)
//   "axis-discrete AXIS STEPS" and "axis AXIS VALUE" (AXIS 0 vertical, 1 horizontal)
//   "key CODE down|up"        evdev key code
//   "mods DEPRESSED"          the depressed modifier mask
// and, apart, what each key press types through the keymap the compositor sent and the
// modifiers it reported, as an application reads it: the UTF-8 text, "Ctrl+KEYSYM" with
// Control held, "<KEYSYM>" for a key that types nothing (Shift_L, Return...). Once
// read_pastes() is called, a paste shortcut is followed by the clipboard's text, read then
// as an application pastes it.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace corvane::test {

class WaylandWatcher {
public:
    // Connects to socket, maps the window full screen and waits (bounded) until the
    // compositor has shown it. Null, with the reason in *error, on failure.
    static std::unique_ptr<WaylandWatcher> open(const std::string& socket, std::string* error);
    ~WaylandWatcher();

    // Waits until the seat has given this window a pointer and a focused keyboard (the seat
    // has them only once a device exists, virtual or not).
    bool wait_for_devices(std::chrono::milliseconds timeout);
    // Waits until the window has (focused) or has not (!focused) the keyboard's focus; a
    // dialog that maps takes it.
    bool wait_for_keyboard_focus(bool focused, std::chrono::milliseconds timeout);

    // From now on Ctrl with the key that types v in any of the keymap's layouts (as
    // applications match shortcuts on a layout without Latin letters) reads the clipboard
    // and reports its text after the "Ctrl+KEYSYM" entry; "<no paste>" when it has none.
    void read_pastes();

    // Lets go of the window's pointer, so that what the seat's pointer does meanwhile is
    // not sent here, and takes a new one back.
    void release_pointer();
    void take_pointer();

    // Events seen since the last call, waiting up to timeout for done() to be satisfied.
    std::vector<std::string> collect(const std::function<bool(const std::vector<std::string>&)>& done,
                                     std::chrono::milliseconds timeout);
    std::vector<std::string> collect(std::size_t n, std::chrono::milliseconds timeout);
    // What key presses typed since the last call (see above), waiting up to timeout for n
    // of them; the raw events meanwhile are dropped.
    std::vector<std::string> collect_typed(std::size_t n, std::chrono::milliseconds timeout);
    // Everything that arrives within the period: for checking that nothing came.
    std::vector<std::string> collect_for(std::chrono::milliseconds period);
    // The same, with the wall-clock time each event was read off the connection: for
    // timing what arrives.
    struct Stamped {
        std::string event;
        std::chrono::system_clock::time_point at;
    };
    std::vector<Stamped> collect_stamped_for(std::chrono::milliseconds period);

    struct State;

private:
    explicit WaylandWatcher(std::unique_ptr<State> state);
    bool dispatch_until(const std::function<bool()>& done, std::chrono::steady_clock::time_point deadline);
    std::unique_ptr<State> state_;
};

}  // namespace corvane::test
