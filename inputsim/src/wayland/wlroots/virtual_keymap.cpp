/*
 * Compiles an XKB keymap from the user's defaults, keeps its text for handing over as a file
 * descriptor, and tracks which modifiers and layout result from the keys reported to it. The text
 * is fixed once made; only the state changes, through key() and release_all(), and current() reads
 * it back. Nothing here locks, so callers on several threads must take turns.
 */
#include "virtual_keymap.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#include <xkbcommon/xkbcommon.h>

#include <cstdlib>

namespace inputsim::wayland {

std::optional<VirtualKeymap> VirtualKeymap::make() {
    xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    if (context == nullptr) return std::nullopt;
    // Keycodes are evdev + 8 under the evdev rules; model, layout, variant and options
    // come from XKB_DEFAULT_* or libxkbcommon's defaults.
    const xkb_rule_names names{"evdev", nullptr, nullptr, nullptr, nullptr};
    xkb_keymap* keymap = xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (keymap == nullptr) {
        xkb_context_unref(context);
        return std::nullopt;
    }
    char* text = xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1);
    xkb_state* state = xkb_state_new(keymap);
    // Either can fail after the other succeeded, so both are released here; free() accepts null.
    if (text == nullptr || state == nullptr) {
        std::free(text);
        if (state) xkb_state_unref(state);
        xkb_keymap_unref(keymap);
        xkb_context_unref(context);
        return std::nullopt;
    }
    // The NUL counts in size(), so open_file() writes it too: 5 characters of text make a 6-byte
    // file.
    std::string owned(text, std::char_traits<char>::length(text) + 1);  // the reader expects the NUL
    std::free(text);
    return VirtualKeymap(context, keymap, state, std::move(owned));
}

VirtualKeymap::VirtualKeymap(xkb_context* context, xkb_keymap* keymap, xkb_state* state, std::string text)
    : context_(context), keymap_(keymap), state_(state), text_(std::move(text)) {}

// The nulled pointers keep the moved-from destructor from dropping references that now belong
// here. The source can then only be destroyed.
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

std::optional<Modifiers> VirtualKeymap::key(std::uint32_t xkb_keycode, bool pressed) {
    const auto changed = xkb_state_update_key(state_, xkb_keycode, pressed ? XKB_KEY_DOWN : XKB_KEY_UP);
    // Nothing is returned when the effective result stays the same, as when a second Shift goes
    // down while the first is held.
    if ((changed & (XKB_STATE_MODS_EFFECTIVE | XKB_STATE_LAYOUT_EFFECTIVE)) == 0) return std::nullopt;
    return current();
}

// A fresh state also forgets latched and locked modifiers, such as Caps Lock, and the layout. If
// it cannot be made, the old state stays.
void VirtualKeymap::release_all() {
    if (xkb_state* fresh = xkb_state_new(keymap_)) {
        xkb_state_unref(state_);
        state_ = fresh;
    }
}

}  // namespace inputsim::wayland
