#include "virtual_keymap.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#include <xkbcommon/xkbcommon-keysyms.h>
#include <xkbcommon/xkbcommon.h>

#include <cstdlib>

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
    return VirtualKeymap(context, keymap, state, std::move(owned));
}

VirtualKeymap::VirtualKeymap(xkb_context* context, xkb_keymap* keymap, xkb_state* state, std::string text)
    : context_(context), keymap_(keymap), state_(state), text_(std::move(text)) {}

VirtualKeymap::VirtualKeymap(VirtualKeymap&& other) noexcept
    : context_(other.context_), keymap_(other.keymap_), state_(other.state_), text_(std::move(other.text_)) {
    other.context_ = nullptr;
    other.keymap_ = nullptr;
    other.state_ = nullptr;
}

VirtualKeymap::~VirtualKeymap() {
    if (state_) xkb_state_unref(state_);
    if (keymap_) xkb_keymap_unref(keymap_);
    if (context_) xkb_context_unref(context_);
}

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
        written += static_cast<std::size_t>(n);
    }
    // The compositor maps the file; sealing keeps it from changing under its reader.
    fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL);
    return fd;
}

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

std::optional<Modifiers> VirtualKeymap::key(std::uint32_t xkb_keycode, bool pressed) {
    const auto changed = xkb_state_update_key(state_, xkb_keycode, pressed ? XKB_KEY_DOWN : XKB_KEY_UP);
    if ((changed & (XKB_STATE_MODS_EFFECTIVE | XKB_STATE_LAYOUT_EFFECTIVE)) == 0) return std::nullopt;
    return current();
}

void VirtualKeymap::release_all() {
    if (xkb_state* fresh = xkb_state_new(keymap_)) {
        xkb_state_unref(state_);
        state_ = fresh;
    }
}

}  // namespace inputsim::wayland
