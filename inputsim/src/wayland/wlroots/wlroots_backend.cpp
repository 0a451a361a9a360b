#include "wlroots_backend.h"

#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>
#include <mutex>
#include <variant>

#include "evdev_keys.h"
#include "flush.h"
#include "pointer_codes.h"
#include "virtual-keyboard-unstable-v1-client-protocol.h"
#include "virtual_keymap.h"
#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"

namespace inputsim::wayland {
namespace {

using Clock = std::chrono::steady_clock;

// A lost compositor is looked for again at most this often: posts come every few ms.
constexpr auto kRetryInterval = std::chrono::seconds(1);


// One wheel notch is 15 in wl_pointer's axis units, as libinput reports a real wheel.
constexpr double kAxisPerStep = 15.0;
// A hostile amount must not flood the compositor: per call, at most this many steps
// (lines) or pixels, as many as XTest posts at most.
constexpr std::int64_t kMaxStepsPerCall = 100;
constexpr std::int64_t kMaxPixelsPerCall = 4000;
// How long closing waits for the compositor to take our last posts; a hung one is left.
constexpr int kSettleTimeoutMs = 250;
// Relative motion is carried in 24.8 fixed point.
constexpr std::int32_t kMaxMotion = 65535;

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
        settle(display, kSettleTimeoutMs);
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
    const int fd = keymap.open_file();
    if (fd < 0) {
        *error = "cannot hand the keymap to the compositor (memfd_create failed)";
        return nullptr;
    }
    zwp_virtual_keyboard_v1_keymap(d->keyboard, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd,
                                   static_cast<std::uint32_t>(keymap.text().size()));
    close(fd);
    // A compositor that refuses us (an unauthorized client) says so by a protocol error.
    if (wl_display_roundtrip(d->display) < 0) {
        *error = "the Wayland compositor on " + socket + " refused the virtual pointer or keyboard";
        return nullptr;
    }
    return d;
}

class WlrootsBackend final : public Backend {
public:
    WlrootsBackend(std::string socket, VirtualKeymap keymap, std::unique_ptr<Devices> devices)
        : socket_(std::move(socket)), keymap_(std::move(keymap)), devices_(std::move(devices)) {}

    bool post(const SyntheticEvent& event) override {
        std::lock_guard guard(lock_);
        Devices* d = connected();
        if (d == nullptr) return false;
        bool posted = false;
        if (const auto* e = std::get_if<KeyPress>(&event)) posted = post_key(*d, e->key, true);
        else if (const auto* e = std::get_if<KeyRelease>(&event)) posted = post_key(*d, e->key, false);
        else if (const auto* e = std::get_if<ButtonPress>(&event)) posted = post_button(*d, e->button, true);
        else if (const auto* e = std::get_if<ButtonRelease>(&event)) posted = post_button(*d, e->button, false);
        else if (const auto* e = std::get_if<Wheel>(&event)) posted = post_wheel(*d, *e);
        // Absolute MouseMove: a client cannot know the compositor's global layout.
        return posted && flush(*d);
    }

    void move_by(std::int32_t dx, std::int32_t dy) override {
        std::lock_guard guard(lock_);
        Devices* d = connected();
        if (d == nullptr) return;
        zwlr_virtual_pointer_v1_motion(d->pointer, now_ms(), wl_fixed_from_int(std::clamp(dx, -kMaxMotion, kMaxMotion)),
                                       wl_fixed_from_int(std::clamp(dy, -kMaxMotion, kMaxMotion)));
        zwlr_virtual_pointer_v1_frame(d->pointer);
        flush(*d);
    }

    void scroll(ScrollAxis axis, std::int64_t amount, ScrollUnit unit) override {
        std::lock_guard guard(lock_);
        Devices* d = connected();
        if (d == nullptr || amount == 0) return;
        const std::uint32_t time = now_ms();
        if (unit == ScrollUnit::Line) {
            const auto steps = static_cast<std::int32_t>(-std::clamp(amount, -kMaxStepsPerCall, kMaxStepsPerCall));
            // The source after the axis, as in append_pixels.
            zwlr_virtual_pointer_v1_axis_discrete(d->pointer, time, wl_axis(axis),
                                                  wl_fixed_from_double(steps * kAxisPerStep), steps);
            zwlr_virtual_pointer_v1_axis_source(d->pointer, WL_POINTER_AXIS_SOURCE_WHEEL);
        } else {
            append_pixels(*d, time, axis, amount);
        }
        zwlr_virtual_pointer_v1_frame(d->pointer);
        flush(*d);
    }

    // Wayland tells no client where the pointer is on the desktop.
    std::optional<Point> pointer_location() override { return std::nullopt; }

private:
    // The devices, reconnecting at most once per retry interval after the compositor went away.
    Devices* connected() {
        if (devices_) return devices_.get();
        if (Clock::now() < next_attempt_) return nullptr;
        next_attempt_ = Clock::now() + kRetryInterval;
        std::string ignored;
        devices_ = open_devices(socket_, keymap_, &ignored);
        if (devices_) {
            keymap_.release_all();
            modifiers_ = {};
        }
        return devices_.get();
    }

    // False once the connection failed; it is then dropped and looked for again later.
    bool flush(Devices& d) {
        if (flush_and_drain(d.display)) return true;
        devices_.reset();
        next_attempt_ = Clock::now() + kRetryInterval;
        return false;
    }

    bool post_key(Devices& d, const KeyboardKey& key, bool pressed) {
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

    bool post_button(Devices& d, const PointerButton& button, bool pressed) {
        const auto code = evdev_button(button);
        if (!code) return false;
        zwlr_virtual_pointer_v1_button(d.pointer, now_ms(), *code,
                                       pressed ? WL_POINTER_BUTTON_STATE_PRESSED : WL_POINTER_BUTTON_STATE_RELEASED);
        zwlr_virtual_pointer_v1_frame(d.pointer);
        return true;
    }

    bool post_wheel(Devices& d, const Wheel& wheel) {
        constexpr std::int64_t lo = std::numeric_limits<std::int32_t>::min();
        constexpr std::int64_t hi = std::numeric_limits<std::int32_t>::max();
        if (wheel.delta_x < lo || wheel.delta_x > hi || wheel.delta_y < lo || wheel.delta_y > hi) return false;
        if (wheel.delta_x == 0 && wheel.delta_y == 0) return true;
        const std::uint32_t time = now_ms();
        if (wheel.delta_x != 0) append_pixels(d, time, ScrollAxis::Horizontal, wheel.delta_x);
        if (wheel.delta_y != 0) append_pixels(d, time, ScrollAxis::Vertical, wheel.delta_y);
        zwlr_virtual_pointer_v1_frame(d.pointer);
        return true;
    }

    // The source follows each axis request of a frame: wlroots 0.15 applies it to the axis
    // named last, so a source sent first would land on the previous frame's axis.
    static void append_pixels(Devices& d, std::uint32_t time, ScrollAxis axis, std::int64_t amount) {
        const auto pixels = static_cast<std::int32_t>(-std::clamp(amount, -kMaxPixelsPerCall, kMaxPixelsPerCall));
        zwlr_virtual_pointer_v1_axis(d.pointer, time, wl_axis(axis), wl_fixed_from_int(pixels));
        zwlr_virtual_pointer_v1_axis_source(d.pointer, WL_POINTER_AXIS_SOURCE_CONTINUOUS);
    }

    std::mutex lock_;
    const std::string socket_;
    VirtualKeymap keymap_;
    std::unique_ptr<Devices> devices_;
    Modifiers modifiers_;
    Clock::time_point next_attempt_{};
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
