#include "seat_keymap.h"

#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include <string_view>

namespace inputsim::wayland {
namespace {

// A keymap larger than this is not a keymap (a full one with several layouts is ~100 KiB).
constexpr std::uint32_t kMaxKeymapBytes = 16u << 20;

}  // namespace

struct SeatKeymap::Listener {
    static void capabilities(void* data, wl_seat* seat, uint32_t caps) {
        auto* self = static_cast<SeatKeymap*>(data);
        const bool has_keyboard = (caps & WL_SEAT_CAPABILITY_KEYBOARD) != 0;
        if (has_keyboard && self->keyboard_ == nullptr) {
            self->keyboard_ = wl_seat_get_keyboard(seat);
            wl_keyboard_add_listener(self->keyboard_, &kKeyboard, self);
        }
        // Without a keyboard the keymap is kept: keys posted by us still go through it.
    }
    static void name(void*, wl_seat*, const char*) {}

    static void keymap(void* data, wl_keyboard*, uint32_t format, int32_t fd, uint32_t size) {
        auto* self = static_cast<SeatKeymap*>(data);
        if (format == WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1 && size > 0 && size <= kMaxKeymapBytes) {
            void* text = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
            if (text != MAP_FAILED) {
                if (auto keys = LayoutKeys::compile(std::string_view(static_cast<const char*>(text), size))) {
                    self->keys_ = std::move(keys);
                }
                munmap(text, size);
            }
        }
        close(fd);
    }
    static void enter(void*, wl_keyboard*, uint32_t, wl_surface*, wl_array*) {}
    static void leave(void*, wl_keyboard*, uint32_t, wl_surface*) {}
    static void key(void*, wl_keyboard*, uint32_t, uint32_t, uint32_t, uint32_t) {}
    static void modifiers(void* data, wl_keyboard*, uint32_t, uint32_t, uint32_t, uint32_t locked, uint32_t group) {
        static_cast<SeatKeymap*>(data)->reported_ = Reported{group, locked};
    }
    static void repeat_info(void*, wl_keyboard*, int32_t, int32_t) {}

    static constexpr wl_seat_listener kSeat = {capabilities, name};
    static constexpr wl_keyboard_listener kKeyboard = {keymap, enter, leave, key, modifiers, repeat_info};
};

std::unique_ptr<SeatKeymap> SeatKeymap::listen(wl_seat* seat) {
    std::unique_ptr<SeatKeymap> self(new SeatKeymap());
    wl_seat_add_listener(seat, &Listener::kSeat, self.get());
    return self;
}

SeatKeymap::~SeatKeymap() {
    if (keyboard_ == nullptr) return;
    if (wl_keyboard_get_version(keyboard_) >= WL_KEYBOARD_RELEASE_SINCE_VERSION)
        wl_keyboard_release(keyboard_);
    else
        wl_keyboard_destroy(keyboard_);
}

}  // namespace inputsim::wayland
