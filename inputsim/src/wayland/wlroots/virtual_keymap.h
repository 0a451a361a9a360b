// The keymap a virtual keyboard announces before its first key: ours, the evdev rules'
// pc105 US layout, set explicitly (never from XKB_DEFAULT_* in our environment), since the
// compositor reads our keys through it whatever layout its own keyboard has; and the
// modifier state that follows from the keys we post on it.
//
// A character the layout lacks is bound on demand to a spare key (a keycode no named key
// uses, empty or holding a symbol nothing of ours reaches), so any character is typed as
// a key. The spares are
// few and fixed; once all are bound, the one used least recently and not held is bound
// again. Each new binding changes the text, which the caller then hands over again.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

struct xkb_context;
struct xkb_keymap;
struct xkb_state;

namespace inputsim::wayland {

struct Modifiers {
    std::uint32_t depressed = 0;
    std::uint32_t latched = 0;
    std::uint32_t locked = 0;
    std::uint32_t group = 0;
    bool operator==(const Modifiers&) const = default;
};

class VirtualKeymap {
public:
    // Null when libxkbcommon cannot compile a keymap (no XKB data installed).
    static std::optional<VirtualKeymap> make();
    VirtualKeymap(VirtualKeymap&& other) noexcept;
    VirtualKeymap& operator=(VirtualKeymap&&) = delete;
    ~VirtualKeymap();

    // The keymap in text form, NUL included, and a sealed memory file holding it (the
    // caller owns and closes the descriptor). -1 when the file could not be made.
    const std::string& text() const { return text_; }
    int open_file() const;

    // Whether the keymap has a key at this XKB keycode (evdev + 8).
    bool has_key(std::uint32_t xkb_keycode) const;

    // The key that types c in our keymap, and whether it needs Shift.
    struct Stroke {
        std::uint32_t xkb_keycode;
        bool shift;
    };
    std::optional<Stroke> stroke_for(char32_t c) const;

    // The key that types c: the layout's, or else a spare bound to c's keysym (the text
    // then changes: see take_changed). None for a code point with no keysym, or when every
    // spare is held. A spare key stays c's until it is released and needed for another.
    std::optional<Stroke> press_character(char32_t c);
    void release_character(std::uint32_t xkb_keycode);
    // Whether the text changed since the last call.
    bool take_changed();
    std::size_t spare_count() const { return spares_.size(); }
    // The modifiers as they are now, and the Shift and Caps Lock modifiers' masks.
    Modifiers modifiers() const { return current(); }
    std::uint32_t shift_mask() const;
    std::uint32_t caps_lock_mask() const;

    // Feeds a posted key into the modifier state; the new modifiers when they changed.
    std::optional<Modifiers> key(std::uint32_t xkb_keycode, bool pressed);

    // No key held: a new virtual keyboard starts that way.
    void release_all();

private:
    struct Spare {
        std::uint32_t xkb_keycode;
        std::string name;          // the key's name in the keymap, as <NAME>
        char32_t character = 0;    // bound to, 0 while free
        std::uint64_t last_used = 0;
        bool held = false;
    };

    VirtualKeymap(xkb_context* context, xkb_keymap* keymap, xkb_state* state, std::string text);
    Modifiers current() const;
    void index_strokes() const;
    void find_spares();
    void write_text();

    xkb_context* context_;
    xkb_keymap* keymap_;
    xkb_state* state_;
    std::string text_;
    std::string layout_text_;            // the layout alone, without the NUL
    std::size_t symbols_end_ = 0;        // where spare keys go: the end of xkb_symbols' body
    std::vector<Spare> spares_;
    std::unordered_map<char32_t, std::size_t> bound_;  // character -> spare
    std::uint64_t uses_ = 0;
    bool changed_ = false;
    mutable std::unordered_map<char32_t, Stroke> strokes_;  // filled on first use
};

}  // namespace inputsim::wayland
