#include "virtual_keymap.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#include <xkbcommon/xkbcommon-keysyms.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <utility>

#include "evdev_keys.h"
#include "tunables.h"

namespace inputsim::wayland {

std::optional<VirtualKeymap> VirtualKeymap::make() {
    xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES);
    if (context == nullptr) return std::nullopt;
    // Keycodes are evdev + 8 under the evdev rules. The layout is ours to choose: the page's
    // codes are US positions and characters are looked up here.
    const xkb_rule_names names{"evdev", "pc105", "us", "", ""};
    xkb_keymap* keymap = xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (keymap == nullptr) {
        xkb_context_unref(context);
        return std::nullopt;
    }
    char* text = xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1);
    xkb_state* state = xkb_state_new(keymap);
    if (text == nullptr || state == nullptr) {
        std::free(text);
        if (state) xkb_state_unref(state);
        xkb_keymap_unref(keymap);
        xkb_context_unref(context);
        return std::nullopt;
    }
    std::string owned(text, std::char_traits<char>::length(text) + 1);  // the reader expects the NUL
    std::free(text);
    VirtualKeymap made(context, keymap, state, std::move(owned));
    made.find_spares();
    return made;
}

VirtualKeymap::VirtualKeymap(xkb_context* context, xkb_keymap* keymap, xkb_state* state, std::string text)
    : context_(context), keymap_(keymap), state_(state), text_(std::move(text)) {
    layout_text_.assign(text_, 0, text_.size() - 1);
}

VirtualKeymap::VirtualKeymap(VirtualKeymap&& other) noexcept
    : context_(other.context_),
      keymap_(other.keymap_),
      state_(other.state_),
      text_(std::move(other.text_)),
      layout_text_(std::move(other.layout_text_)),
      symbols_end_(other.symbols_end_),
      spares_(std::move(other.spares_)),
      bound_(std::move(other.bound_)),
      uses_(other.uses_),
      changed_(other.changed_),
      strokes_(std::move(other.strokes_)) {
    other.context_ = nullptr;
    other.keymap_ = nullptr;
    other.state_ = nullptr;
}

VirtualKeymap::~VirtualKeymap() {
    if (state_) xkb_state_unref(state_);
    if (keymap_) xkb_keymap_unref(keymap_);
    if (context_) xkb_context_unref(context_);
}

// Each call makes a new file, and the caller must close the descriptor; -1 on failure.
int VirtualKeymap::open_file() const {
    const int fd = memfd_create("corvane-keymap", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0) return -1;
    std::size_t written = 0;
    while (written < text_.size()) {
        const ssize_t n = write(fd, text_.data() + written, text_.size() - written);
        if (n <= 0) {
            close(fd);
            return -1;
        }
        // A short write resumes at the first byte not yet taken. Sealing must wait until the loop
        // ends, since F_SEAL_WRITE refuses further writes.
        written += static_cast<std::size_t>(n);
    }
    // The compositor maps the file; sealing keeps it from changing under its reader.
    fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL);
    return fd;
}

// Tests only the keymap's range, so a code inside it may still have no symbols.
bool VirtualKeymap::has_key(std::uint32_t xkb_keycode) const {
    return xkb_keycode >= xkb_keymap_min_keycode(keymap_) && xkb_keycode <= xkb_keymap_max_keycode(keymap_);
}

Modifiers VirtualKeymap::current() const {
    return {xkb_state_serialize_mods(state_, XKB_STATE_MODS_DEPRESSED),
            xkb_state_serialize_mods(state_, XKB_STATE_MODS_LATCHED),
            xkb_state_serialize_mods(state_, XKB_STATE_MODS_LOCKED),
            xkb_state_serialize_layout(state_, XKB_STATE_LAYOUT_EFFECTIVE)};
}

std::uint32_t VirtualKeymap::shift_mask() const {
    const xkb_mod_index_t shift = xkb_keymap_mod_get_index(keymap_, XKB_MOD_NAME_SHIFT);
    return shift == XKB_MOD_INVALID ? 0 : 1u << shift;
}

std::uint32_t VirtualKeymap::caps_lock_mask() const {
    const xkb_mod_index_t lock = xkb_keymap_mod_get_index(keymap_, XKB_MOD_NAME_CAPS);
    return lock == XKB_MOD_INVALID ? 0 : 1u << lock;
}

std::optional<VirtualKeymap::Stroke> VirtualKeymap::stroke_for(char32_t c) const {
    if (strokes_.empty()) index_strokes();
    const auto it = strokes_.find(c);
    if (it == strokes_.end()) return std::nullopt;
    return it->second;
}

void VirtualKeymap::index_strokes() const {
    for (xkb_keycode_t key = xkb_keymap_min_keycode(keymap_); key <= xkb_keymap_max_keycode(keymap_); ++key) {
        for (xkb_level_index_t level = 0; level < 2 && level < xkb_keymap_num_levels_for_key(keymap_, key, 0); ++level) {
            const xkb_keysym_t* syms = nullptr;
            const int n = xkb_keymap_key_get_syms_by_level(keymap_, key, 0, level, &syms);
            // The keypad types digits too; the main keys come first, then the lower level.
            if (n != 1 || (syms[0] >= XKB_KEY_KP_Space && syms[0] <= XKB_KEY_KP_9)) continue;
            const char32_t c = xkb_keysym_to_utf32(syms[0]);
            if (c == 0) continue;
            const auto it = strokes_.find(c);
            if (it == strokes_.end() || (it->second.shift && level == 0)) strokes_[c] = Stroke{key, level == 1};
        }
    }
}

// Spares: keycodes below 256 (X clients, Xwayland's, know no others) with an evdev name that
// no named key presses (a key posted by its code must never type a bound character) and
// that change no modifier or group. Keys the layout leaves empty come first, then those it
// gives a symbol nothing of ours can reach (XF86Mail and the like), highest first.
void VirtualKeymap::find_spares() {
    // The compiled text ends its symbols section with a line "};"; spare keys go before it.
    const std::size_t symbols = layout_text_.find("xkb_symbols");
    const std::size_t end = symbols == std::string::npos ? std::string::npos : layout_text_.find("\n};", symbols);
    if (end == std::string::npos) return;
    symbols_end_ = end + 1;
    std::set<std::uint32_t> named;
    for (int k = 0; k < kNamedKeyCount; ++k)
        if (const auto code = linux_keys::xkb_keycode(static_cast<Key>(k))) named.insert(*code);
    xkb_state* probe = xkb_state_new(keymap_);
    if (probe == nullptr) return;
    const xkb_keycode_t highest = std::min<xkb_keycode_t>(xkb_keymap_max_keycode(keymap_), 255);
    for (const bool with_symbols : {false, true}) {
        for (xkb_keycode_t key = highest; key >= xkb_keymap_min_keycode(keymap_); --key) {
            if (spares_.size() == tunables::kWaylandSpareKeys) break;
            const char* name = xkb_keymap_key_get_name(keymap_, key);
            if (name == nullptr || named.count(key) || (xkb_keymap_num_layouts_for_key(keymap_, key) != 0) != with_symbols)
                continue;
            const bool changes_state = xkb_state_update_key(probe, key, XKB_KEY_DOWN) != 0;
            xkb_state_update_key(probe, key, XKB_KEY_UP);
            if (!changes_state) spares_.push_back(Spare{key, std::string("<") + name + ">"});
        }
    }
    xkb_state_unref(probe);
}

std::optional<VirtualKeymap::Stroke> VirtualKeymap::press_character(char32_t c) {
    if (const auto stroke = stroke_for(c)) return stroke;
    if (const auto it = bound_.find(c); it != bound_.end()) {
        Spare& spare = spares_[it->second];
        spare.last_used = ++uses_;
        spare.held = true;
        return Stroke{spare.xkb_keycode, false};
    }
    // Controls, surrogates and what lies past Unicode type nothing (older libxkbcommon
    // still gives surrogates a keysym).
    if (c < 0x20 || (c >= 0x7F && c < 0xA0) || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF ||
        xkb_utf32_to_keysym(c) == XKB_KEY_NoSymbol)
        return std::nullopt;
    // A free spare, else the one unheld spare used longest ago.
    std::size_t chosen = spares_.size();
    for (std::size_t i = 0; i < spares_.size(); ++i) {
        if (spares_[i].held) continue;
        if (chosen == spares_.size() || spares_[i].last_used < spares_[chosen].last_used) chosen = i;
        if (spares_[i].character == 0) break;
    }
    if (chosen == spares_.size()) return std::nullopt;
    Spare& spare = spares_[chosen];
    if (spare.character != 0) bound_.erase(spare.character);
    spare.character = c;
    spare.last_used = ++uses_;
    spare.held = true;
    bound_[c] = chosen;
    write_text();
    return Stroke{spare.xkb_keycode, false};
}

void VirtualKeymap::release_character(std::uint32_t xkb_keycode) {
    for (Spare& spare : spares_)
        if (spare.xkb_keycode == xkb_keycode) spare.held = false;
}

bool VirtualKeymap::take_changed() { return std::exchange(changed_, false); }

// The layout's text with one single-level key per bound spare. Only symbols change: the
// types, the modifiers and every other key stay as they were, so the modifier state
// tracked on the layout alone still holds.
void VirtualKeymap::write_text() {
    std::string keys;
    for (const Spare& spare : spares_) {
        if (spare.character == 0) continue;
        char sym[64];
        if (xkb_keysym_get_name(xkb_utf32_to_keysym(spare.character), sym, sizeof sym) <= 0) continue;
        // "replace" drops whatever the layout gave the key: one level, that symbol alone.
        keys += "\treplace key " + spare.name + " { type= \"ONE_LEVEL\", symbols[Group1]= [ " + sym + " ] };\n";
    }
    text_.assign(layout_text_, 0, symbols_end_);
    text_ += keys;
    text_.append(layout_text_, symbols_end_);
    text_.push_back('\0');
    changed_ = true;
}

std::optional<Modifiers> VirtualKeymap::key(std::uint32_t xkb_keycode, bool pressed) {
    const auto changed = xkb_state_update_key(state_, xkb_keycode, pressed ? XKB_KEY_DOWN : XKB_KEY_UP);
    // Nothing is returned when the effective result stays the same, as when a second Shift goes
    // down while the first is held.
    if ((changed & (XKB_STATE_MODS_EFFECTIVE | XKB_STATE_LAYOUT_EFFECTIVE)) == 0) return std::nullopt;
    return current();
}

void VirtualKeymap::release_all() {
    for (Spare& spare : spares_) spare.held = false;
    if (xkb_state* fresh = xkb_state_new(keymap_)) {
        xkb_state_unref(state_);
        state_ = fresh;
    }
}

}  // namespace inputsim::wayland
