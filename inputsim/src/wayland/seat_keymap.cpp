#include "seat_keymap.h"

#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <cstring>
#include <string_view>

#include "flush.h"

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

struct KeymapConnection::Listener {
    static void global(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t version) {
        auto* self = static_cast<KeymapConnection*>(data);
        if (std::strcmp(interface, wl_seat_interface.name) != 0 || self->seat_ != nullptr) return;
        self->seat_ = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, std::min(version, 3u)));
        self->keymap_ = SeatKeymap::listen(self->seat_);
    }
    static void global_remove(void*, wl_registry*, uint32_t) {}
    static constexpr wl_registry_listener kRegistry = {global, global_remove};
};

std::unique_ptr<KeymapConnection> KeymapConnection::open(const std::string& socket) {
    std::unique_ptr<KeymapConnection> self(new KeymapConnection());
    self->display_ = wl_display_connect(socket.c_str());
    if (self->display_ == nullptr) return nullptr;
    self->registry_ = wl_display_get_registry(self->display_);
    wl_registry_add_listener(self->registry_, &Listener::kRegistry, self.get());
    if (wl_display_roundtrip(self->display_) < 0 || self->seat_ == nullptr) return nullptr;
    return self;
}

KeymapConnection::~KeymapConnection() {
    if (display_ == nullptr) return;
    keymap_.reset();
    if (seat_) wl_seat_destroy(seat_);
    if (registry_) wl_registry_destroy(registry_);
    wl_display_disconnect(display_);
}

const LayoutKeys* KeymapConnection::refresh(std::chrono::milliseconds timeout) {
    if (wl_display_get_error(display_) != 0 || !flush_and_drain(display_)) return nullptr;
    // The seat's keyboard comes with one round (its capability), its keymap with the next.
    for (int round = 0; round < 2 && keymap_->keys() == nullptr; ++round)
        settle(display_, static_cast<int>(timeout.count()));
    return keymap_->keys();
}

}  // namespace inputsim::wayland
