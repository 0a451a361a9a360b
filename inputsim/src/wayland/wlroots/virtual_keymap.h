// The keymap a virtual keyboard announces before its first key: ours, the evdev rules'
// pc105 US layout, set explicitly (never from XKB_DEFAULT_* in our environment), since the
// compositor reads our keys through it whatever layout its own keyboard has; and the
// modifier state that follows from the keys we post on it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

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
    // The modifiers as they are now, and the Shift modifier's mask.
    Modifiers modifiers() const { return current(); }
    std::uint32_t shift_mask() const;

    // Feeds a posted key into the modifier state; the new modifiers when they changed.
    std::optional<Modifiers> key(std::uint32_t xkb_keycode, bool pressed);

    // No key held: a new virtual keyboard starts that way.
    void release_all();

private:
    VirtualKeymap(xkb_context* context, xkb_keymap* keymap, xkb_state* state, std::string text);
    Modifiers current() const;
    void index_strokes() const;

    xkb_context* context_;
    xkb_keymap* keymap_;
    xkb_state* state_;
    std::string text_;
    mutable std::unordered_map<char32_t, Stroke> strokes_;  // filled on first use
};

}  // namespace inputsim::wayland
