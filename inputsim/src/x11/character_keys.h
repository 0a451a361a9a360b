// Typing a character on X11 through the server's own layout: the key and level that give
// it in the active group, pressed with exactly the Shift and AltGr that level needs at
// that moment (Control, Alt and Super that are held stay held, so Ctrl+z is undo on every
// layout), and the held modifiers put back right after. A character the layout has no key
// for goes through a spare keycode bound to its keysym and given back once it has been
// idle for a while. Caps Lock, where the person or the page has locked it, does not
// capitalise again what the page sent: text is typed as a person types under the lock,
// and a character the lock would change all the same is typed with the lock let go for
// that one key press. The keymap and the active group are read again whenever the server
// says they changed.
#pragma once

#include <X11/Xlib.h>

#include <chrono>
#include <optional>
#include <unordered_map>
#include <vector>

#include "xkb_keymap.h"
#include "tunables.h"

namespace inputsim::x11 {

class CharacterKeys {
public:
    using Clock = std::chrono::steady_clock;

    // How long a spare keycode keeps its symbol after its last stroke (tunables.h says why).
    static constexpr auto kSpareKeptFor = tunables::kX11SpareKeycodeKeptFor;

    CharacterKeys() = default;
    CharacterKeys(const CharacterKeys&) = delete;
    CharacterKeys& operator=(const CharacterKeys&) = delete;

    // Presses the key that types c (not flushed). False when the server has no XKB or no
    // key can be found or bound for c.
    bool press(Display* display, char32_t c);
    // A press of a character already held presses its key again (a repeat).
    // Releases the key that press(c) pressed; true (and nothing posted) when none is held.
    bool release(Display* display, char32_t c);

    // A key went out by position: the modifiers or the group may have changed.
    void note_key_by_position() { state_known_ = false; }

    // Gives back the spare keycodes idle for kSpareKeptFor by now; returns when the next
    // one falls due, if any is still bound.
    std::optional<Clock::time_point> restore_idle(Display* display, Clock::time_point now);
    // Gives back every spare keycode not held down (at the end of the backend).
    void restore_all(Display* display);

    // For tests: the spare keycodes bound now.
    std::size_t spares_bound() const;

private:
    struct Spare {
        KeyCode keycode = 0;
        char32_t bound = 0;  // 0: free
        int held = 0;
        Clock::time_point last_used{};
    };

    bool attach(Display* display);
    void read_events(Display* display);
    bool read_state(Display* display);
    void reload(Display* display);
    // Whether a report of a keymap change is of one of our own spare bindings.
    bool own_change(unsigned long serial, int first, int count) const;
    Spare* spare_of(KeyCode keycode);
    std::optional<KeyCode> bind_spare(Display* display, char32_t c);
    void unbind(Display* display, Spare& spare);
    // A spare key's symbols (in our copy of the keymap) to the server, noted as our own.
    bool send_spare(Display* display, KeyCode keycode);
    void post_modifiers(Display* display, const ModifierChange& change, bool undo);
    // The key and modifier change that type c now, and whether Caps Lock must be let go
    // for the stroke; none when no key of the layout can.
    struct Stroke {
        KeyLevel key;
        ModifierChange change;
        bool unlock_caps = false;
    };
    std::optional<Stroke> stroke_for(char32_t c) const;

    Display* display_ = nullptr;  // the connection the cached keymap and state describe
    int xkb_event_ = -1;
    XkbKeymap keymap_;
    bool map_stale_ = true;
    bool state_known_ = false;
    unsigned mods_ = 0;     // effective real modifiers
    unsigned locked_ = 0;   // of those, the locked ones
    int group_ = 0;
    // Requests up to this serial are reflected in mods_ and group_; state reports stamped
    // with it or earlier are older than what we know.
    unsigned long known_serial_ = 0;
    std::vector<Spare> spares_;
    std::unordered_map<char32_t, KeyCode> held_;  // the key each held character pressed
    std::vector<KeyCode> lifted_;  // held keys released for the current stroke
    // The request serials of our spare bindings whose reports may still come.
    std::vector<std::pair<unsigned long, unsigned long>> own_changes_;

};

}  // namespace inputsim::x11
