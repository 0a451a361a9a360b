// A compositor's keyboard layout as the keymap it gives its clients describes it: which key
// types a character in a layout, and which of Shift, level three and level five must be
// down for it, given the locks that are on. For input that goes in as key positions through
// the compositor's own keymap (KWin's fake input), so that a character arrives as itself
// whatever the layout, and Ctrl+z is undo on a German one.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

struct xkb_context;
struct xkb_keymap;
struct xkb_state;

namespace inputsim::wayland {

class LayoutKeys {
public:
    // Compiles a keymap in text form, as wl_keyboard's keymap event carries it (a trailing
    // NUL allowed). None when it does not compile.
    static std::unique_ptr<LayoutKeys> compile(std::string_view text);
    ~LayoutKeys();
    LayoutKeys(const LayoutKeys&) = delete;
    LayoutKeys& operator=(const LayoutKeys&) = delete;

    std::uint32_t layout_count() const;

    // The key that types c in layout, and the level modifiers (a part of adjustable()) that
    // must be down for it while `locked` are locked, so that Caps Lock never capitalises a
    // character twice. Main keys come before the keypad and keys past Xwayland's 255, lower
    // levels first. None when no key of the layout types c.
    struct Stroke {
        std::uint32_t xkb_keycode;
        std::uint32_t level_mods;
    };
    std::optional<Stroke> stroke_for(char32_t c, std::uint32_t layout, std::uint32_t locked) const;

    // Shift, and the level-three and level-five modifiers where some key sets them.
    std::uint32_t adjustable() const { return adjustable_; }
    // A key whose press sets the modifier (one bit of adjustable()).
    std::optional<std::uint32_t> key_setting(std::uint32_t modifier) const;
    // The modifiers a key sets while it is down (none for an ordinary key).
    std::uint32_t modifiers_of(std::uint32_t xkb_keycode) const;
    // The locks a press and release of the key toggles (Lock for Caps Lock).
    std::uint32_t locks_of(std::uint32_t xkb_keycode) const;

private:
    struct Candidate {
        std::uint32_t xkb_keycode;
        std::uint32_t level;
        std::uint32_t rank;  // main keys, then the keypad, then keys past Xwayland's range
    };
    struct Probe {
        std::uint32_t sets = 0;
        std::uint32_t locks = 0;
    };
    LayoutKeys(xkb_context* context, xkb_keymap* keymap);
    const std::unordered_map<char32_t, std::vector<Candidate>>& index(std::uint32_t layout) const;
    void probe_keys();

    xkb_context* context_;
    xkb_keymap* keymap_;
    xkb_state* scratch_;  // evaluates candidate modifiers; holds no meaning between calls
    std::uint32_t adjustable_ = 0;
    std::vector<std::uint32_t> level_choices_;  // subsets of adjustable_, fewest modifiers first
    std::unordered_map<std::uint32_t, std::uint32_t> modifier_keys_;  // modifier bit -> key
    std::unordered_map<std::uint32_t, Probe> probes_;                 // keys that change modifiers
    mutable std::vector<std::unordered_map<char32_t, std::vector<Candidate>>> indexes_;  // per layout
    mutable std::vector<bool> indexed_;
    // Strokes already worked out, by character, layout and locks.
    struct CacheKey {
        char32_t c;
        std::uint32_t layout;
        std::uint32_t locked;
        bool operator==(const CacheKey&) const = default;
    };
    struct CacheHash {
        std::size_t operator()(const CacheKey& k) const {
            return std::hash<std::uint64_t>{}((std::uint64_t{k.c} << 32) ^ (std::uint64_t{k.layout} << 24) ^ k.locked);
        }
    };
    mutable std::unordered_map<CacheKey, std::optional<Stroke>, CacheHash> strokes_;
};

}  // namespace inputsim::wayland
