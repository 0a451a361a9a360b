#include "wlroots_backend.h"

#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <unordered_map>
#include <variant>

#include "compositor_backend.h"
#include "evdev_keys.h"
#include "flush.h"
#include "pointer_codes.h"
#include "tunables.h"
#include "virtual-keyboard-unstable-v1-client-protocol.h"
#include "virtual_keymap.h"
#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"

namespace inputsim::wayland {
namespace {

using Clock = std::chrono::steady_clock;

std::uint32_t now_ms() {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch());
    return static_cast<std::uint32_t>(ms.count());
}

// Everything that lives on one connection to the compositor.
struct Devices {
    wl_display* display = nullptr;
    wl_registry* registry = nullptr;
    wl_seat* seat = nullptr;
    zwlr_virtual_pointer_manager_v1* pointer_manager = nullptr;
    std::uint32_t pointer_manager_version = 0;
    zwp_virtual_keyboard_manager_v1* keyboard_manager = nullptr;
    zwlr_virtual_pointer_v1* pointer = nullptr;
    zwp_virtual_keyboard_v1* keyboard = nullptr;

    ~Devices() {
        if (display == nullptr) return;
        // The last posts (a release, a final scroll) must not die with the connection.
        settle(display, tunables::kWaylandSettleTimeoutMs);
        if (keyboard) zwp_virtual_keyboard_v1_destroy(keyboard);
        if (pointer) zwlr_virtual_pointer_v1_destroy(pointer);
        if (keyboard_manager) zwp_virtual_keyboard_manager_v1_destroy(keyboard_manager);
        if (pointer_manager) zwlr_virtual_pointer_manager_v1_destroy(pointer_manager);
        if (seat) wl_seat_destroy(seat);
        if (registry) wl_registry_destroy(registry);
        wl_display_flush(display);
        wl_display_disconnect(display);
    }
};

void on_global(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t version) {
    auto* d = static_cast<Devices*>(data);
    // The first seat is the one the compositor's own devices sit on.
    if (std::strcmp(interface, wl_seat_interface.name) == 0 && d->seat == nullptr) {
        d->seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
    } else if (std::strcmp(interface, zwlr_virtual_pointer_manager_v1_interface.name) == 0) {
        d->pointer_manager_version = std::min<std::uint32_t>(version, 2);
        d->pointer_manager = static_cast<zwlr_virtual_pointer_manager_v1*>(
            wl_registry_bind(registry, name, &zwlr_virtual_pointer_manager_v1_interface, d->pointer_manager_version));
    } else if (std::strcmp(interface, zwp_virtual_keyboard_manager_v1_interface.name) == 0) {
        d->keyboard_manager = static_cast<zwp_virtual_keyboard_manager_v1*>(
            wl_registry_bind(registry, name, &zwp_virtual_keyboard_manager_v1_interface, 1));
    }
}
void on_global_remove(void*, wl_registry*, uint32_t) {}
constexpr wl_registry_listener kRegistryListener = {on_global, on_global_remove};

bool hand_over(Devices& d, const VirtualKeymap& keymap) {
    const int fd = keymap.open_file();
    if (fd < 0) return false;
    zwp_virtual_keyboard_v1_keymap(d.keyboard, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd,
                                   static_cast<std::uint32_t>(keymap.text().size()));
    close(fd);
    return true;
}

std::unique_ptr<Devices> open_devices(const std::string& socket, const VirtualKeymap& keymap, std::string* error) {
    auto d = std::make_unique<Devices>();
    d->display = wl_display_connect(socket.c_str());
    if (d->display == nullptr) {
        *error = "cannot connect to the Wayland compositor on " + socket;
        return nullptr;
    }
    d->registry = wl_display_get_registry(d->display);
    wl_registry_add_listener(d->registry, &kRegistryListener, d.get());
    if (wl_display_roundtrip(d->display) < 0) {
        *error = "the Wayland compositor on " + socket + " closed the connection";
        return nullptr;
    }
    if (d->seat == nullptr || d->pointer_manager == nullptr || d->keyboard_manager == nullptr) {
        *error = "the Wayland compositor on " + socket + " offers no seat with a virtual pointer and keyboard";
        return nullptr;
    }
    d->pointer = d->pointer_manager_version >= 2
                     ? zwlr_virtual_pointer_manager_v1_create_virtual_pointer_with_output(d->pointer_manager,
                                                                                         d->seat, nullptr)
                     : zwlr_virtual_pointer_manager_v1_create_virtual_pointer(d->pointer_manager, d->seat);
    d->keyboard = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(d->keyboard_manager, d->seat);
    // The compositor refuses keys from a keyboard without a keymap.
    if (!hand_over(*d, keymap)) {
        *error = "cannot hand the keymap to the compositor (memfd_create failed)";
        return nullptr;
    }
    // A compositor that refuses us (an unauthorized client) says so by a protocol error.
    if (wl_display_roundtrip(d->display) < 0) {
        *error = "the Wayland compositor on " + socket + " refused the virtual pointer or keyboard";
        return nullptr;
    }
    return d;
}

class WlrootsBackend final : public CompositorBackend<Devices> {
public:
    WlrootsBackend(std::string socket, VirtualKeymap keymap, std::unique_ptr<Devices> devices)
        : CompositorBackend(std::move(socket), std::move(devices)), keymap_(std::move(keymap)) {}

private:
    std::unique_ptr<Devices> open(std::string* error) override { return open_devices(socket(), keymap_, error); }

    // A new virtual keyboard holds no key.
    void reconnected() override {
        keymap_.release_all();
        modifiers_ = {};
        typed_.clear();
    }

    bool key(Devices& d, const KeyboardKey& key, bool pressed) override {
        if (const auto* character = std::get_if<CharacterKey>(&key)) return type(d, character->character, pressed);
        const auto code = linux_keys::xkb_keycode(key);
        if (!code || !keymap_.has_key(*code)) return false;
        zwp_virtual_keyboard_v1_key(d.keyboard, now_ms(), *code - linux_keys::kEvdevToXkb,
                                    pressed ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
        // A virtual keyboard reports its own modifier state; clients read Shift, Control...
        // from it, not from the keys.
        if (const auto mods = keymap_.key(*code, pressed); mods && !(*mods == modifiers_)) {
            modifiers_ = *mods;
            zwp_virtual_keyboard_v1_modifiers(d.keyboard, mods->depressed, mods->latched, mods->locked, mods->group);
        }
        return true;
    }

    // A character through our own keymap: its key, pressed with Shift set or cleared as its
    // level needs and Caps Lock let go for that event alone (the page sends the character
    // it means: a lock would capitalise it again, é to É), Control and the rest as held,
    // then the modifiers as they were. A character the layout lacks is first bound to a spare key, and the
    // keymap handed over again before the key: the compositor passes it on to the focused
    // client ahead of the key event, in order on this connection.
    bool type(Devices& d, char32_t c, bool pressed) {
        if (!pressed) {
            const auto it = typed_.find(c);
            if (it == typed_.end()) return true;
            zwp_virtual_keyboard_v1_key(d.keyboard, now_ms(), it->second - linux_keys::kEvdevToXkb,
                                        WL_KEYBOARD_KEY_STATE_RELEASED);
            keymap_.release_character(it->second);
            typed_.erase(it);
            return true;
        }
        if (const auto it = typed_.find(c); it != typed_.end()) keymap_.release_character(it->second);  // a repeat
        const auto stroke = keymap_.press_character(c);
        if (!stroke) return false;
        const Modifiers held = keymap_.modifiers();
        if (keymap_.take_changed()) {
            if (!hand_over(d, keymap_)) {
                keymap_.release_character(stroke->xkb_keycode);
                return false;
            }
            // A new keymap starts the compositor's state afresh; ours goes with it.
            zwp_virtual_keyboard_v1_modifiers(d.keyboard, held.depressed, held.latched, held.locked, held.group);
        }
        const std::uint32_t shift = keymap_.shift_mask();
        Modifiers needed = held;
        needed.depressed = stroke->shift ? (held.depressed | shift) : (held.depressed & ~shift);
        needed.latched &= ~keymap_.caps_lock_mask();
        needed.locked &= ~keymap_.caps_lock_mask();
        if (!(needed == held))
            zwp_virtual_keyboard_v1_modifiers(d.keyboard, needed.depressed, needed.latched, needed.locked, needed.group);
        zwp_virtual_keyboard_v1_key(d.keyboard, now_ms(), stroke->xkb_keycode - linux_keys::kEvdevToXkb,
                                    WL_KEYBOARD_KEY_STATE_PRESSED);
        if (!(needed == held))
            zwp_virtual_keyboard_v1_modifiers(d.keyboard, held.depressed, held.latched, held.locked, held.group);
        typed_[c] = stroke->xkb_keycode;
        return true;
    }

    void button(Devices& d, std::uint32_t evdev_button, bool pressed) override {
        zwlr_virtual_pointer_v1_button(d.pointer, now_ms(), evdev_button,
                                       pressed ? WL_POINTER_BUTTON_STATE_PRESSED : WL_POINTER_BUTTON_STATE_RELEASED);
    }

    void motion(Devices& d, std::int32_t dx, std::int32_t dy) override {
        zwlr_virtual_pointer_v1_motion(d.pointer, now_ms(), wl_fixed_from_int(dx), wl_fixed_from_int(dy));
    }

    // The source follows each axis request of a frame: wlroots 0.15 applies it to the axis
    // named last, so a source sent first would land on the previous frame's axis.
    void axis_steps(Devices& d, ScrollAxis axis, std::int32_t steps) override {
        zwlr_virtual_pointer_v1_axis_discrete(d.pointer, now_ms(), wl_axis(axis),
                                              wl_fixed_from_double(steps * tunables::kWaylandAxisPerStep), steps);
        zwlr_virtual_pointer_v1_axis_source(d.pointer, WL_POINTER_AXIS_SOURCE_WHEEL);
    }

    void axis_pixels(Devices& d, ScrollAxis axis, std::int32_t pixels) override {
        zwlr_virtual_pointer_v1_axis(d.pointer, now_ms(), wl_axis(axis), wl_fixed_from_int(pixels));
        zwlr_virtual_pointer_v1_axis_source(d.pointer, WL_POINTER_AXIS_SOURCE_CONTINUOUS);
    }

    void end_frame(Devices& d) override { zwlr_virtual_pointer_v1_frame(d.pointer); }

    VirtualKeymap keymap_;  // touched only under the backend's lock
    Modifiers modifiers_;
    std::unordered_map<char32_t, std::uint32_t> typed_;  // held characters' keys
};

}  // namespace

std::shared_ptr<Backend> connect_wlroots(const std::string& socket, std::string* error) {
    auto keymap = VirtualKeymap::make();
    if (!keymap) {
        *error = "libxkbcommon cannot compile a keymap for the virtual keyboard (is xkb-data installed?)";
        return nullptr;
    }
    auto devices = open_devices(socket, *keymap, error);
    if (!devices) return nullptr;
    return std::make_shared<WlrootsBackend>(socket, std::move(*keymap), std::move(devices));
}

}  // namespace inputsim::wayland
