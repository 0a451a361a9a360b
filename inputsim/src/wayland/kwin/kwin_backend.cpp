#include "kwin_backend.h"

#include <wayland-client.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <variant>

#include "active_layout.h"
#include "compositor_backend.h"
#include "evdev_keys.h"
#include "fake-input-client-protocol.h"
#include "flush.h"
#include "held_keys.h"
#include "pointer_codes.h"
#include "seat_keymap.h"
#include "tunables.h"

namespace inputsim::wayland {
namespace {

// Version 4 brings keyboard_key.
constexpr std::uint32_t kVersion = 4;

// wl_pointer's button and key states, which fake input uses too.
constexpr std::uint32_t kReleased = 0;
constexpr std::uint32_t kPressed = 1;

// wl_keyboard.release arrives with version 3.
constexpr std::uint32_t kSeatVersion = 3;

struct Connection {
    wl_display* display = nullptr;
    wl_registry* registry = nullptr;
    org_kde_kwin_fake_input* fake_input = nullptr;
    std::uint32_t version = 0;
    wl_seat* seat = nullptr;
    std::unique_ptr<SeatKeymap> keymap;  // KWin's layouts, as its clients read keys
    std::unique_ptr<ActiveLayout> active_layout;  // which one is active, where Plasma says

    ~Connection() {
        if (display == nullptr) return;
        // The last posts (a release, a final scroll) must not die with the connection.
        settle(display, tunables::kWaylandSettleTimeoutMs);
        keymap.reset();
        if (seat) wl_seat_destroy(seat);
        if (fake_input) org_kde_kwin_fake_input_destroy(fake_input);
        if (registry) wl_registry_destroy(registry);
        wl_display_disconnect(display);
    }
};

void on_global(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t version) {
    auto* c = static_cast<Connection*>(data);
    // The first seat is the one fake input's keys go to.
    if (std::strcmp(interface, wl_seat_interface.name) == 0 && c->seat == nullptr) {
        c->seat = static_cast<wl_seat*>(
            wl_registry_bind(registry, name, &wl_seat_interface, std::min(version, kSeatVersion)));
        c->keymap = SeatKeymap::listen(c->seat);
        return;
    }
    if (std::strcmp(interface, org_kde_kwin_fake_input_interface.name) != 0 || c->fake_input) return;
    c->version = std::min(version, kVersion);
    c->fake_input = static_cast<org_kde_kwin_fake_input*>(
        wl_registry_bind(registry, name, &org_kde_kwin_fake_input_interface, c->version));
}
void on_global_remove(void*, wl_registry*, uint32_t) {}
constexpr wl_registry_listener kRegistryListener = {on_global, on_global_remove};

std::unique_ptr<Connection> open_connection(const std::string& socket, std::string* error) {
    auto c = std::make_unique<Connection>();
    c->display = wl_display_connect(socket.c_str());
    if (c->display == nullptr) {
        *error = "cannot connect to the Wayland compositor on " + socket;
        return nullptr;
    }
    c->registry = wl_display_get_registry(c->display);
    wl_registry_add_listener(c->registry, &kRegistryListener, c.get());
    if (wl_display_roundtrip(c->display) < 0) {
        *error = "the Wayland compositor on " + socket + " closed the connection";
        return nullptr;
    }
    if (c->fake_input == nullptr) {
        *error = "KWin on " + socket +
                 " does not offer fake input to this program (its desktop entry must name org_kde_kwin_fake_input "
                 "in X-KDE-Wayland-Interfaces)";
        return nullptr;
    }
    if (c->version < kVersion) {
        *error = "KWin on " + socket + " offers fake input without keys (version " + std::to_string(c->version) + ")";
        return nullptr;
    }
    org_kde_kwin_fake_input_authenticate(c->fake_input, "corvane", "Lets a phone be this computer's mouse and keyboard");
    // Also brings the seat's keyboard and, with the next, its keymap.
    if (wl_display_roundtrip(c->display) < 0 || wl_display_roundtrip(c->display) < 0) {
        *error = "KWin on " + socket + " refused fake input";
        return nullptr;
    }
    c->active_layout = ActiveLayout::open();
    return c;
}

class KwinBackend final : public CompositorBackend<Connection> {
public:
    using CompositorBackend::CompositorBackend;

private:
    std::unique_ptr<Connection> open(std::string* error) override { return open_connection(socket(), error); }

    // A new connection holds no key.
    void reconnected() override { held_.clear(); }

    static const LayoutKeys* layout_keys(const Connection& c) { return c.keymap ? c.keymap->keys() : nullptr; }

    // KWin keeps the keyboard state (modifiers, layout) itself, as for a real keyboard.
    bool key(Connection& c, const KeyboardKey& key, bool pressed) override {
        if (const auto* character = std::get_if<CharacterKey>(&key)) return type(c, character->character, pressed);
        const auto code = linux_keys::xkb_keycode(key);
        if (!code || *code > std::numeric_limits<std::uint16_t>::max()) return false;
        send(c, *code, pressed);
        held_.key(*code, pressed, layout_keys(c));
        return true;
    }

    void send(Connection& c, std::uint32_t xkb_keycode, bool pressed) {
        org_kde_kwin_fake_input_keyboard_key(c.fake_input, xkb_keycode - linux_keys::kEvdevToXkb,
                                             pressed ? kPressed : kReleased);
    }

    // A character through KWin's own keymap, read from the seat's keyboard: its key in the
    // active layout with exactly the level keys it needs around it (see HeldKeys). Refused
    // when the layout has no key for it: fake input has no call for a symbol.
    bool type(Connection& c, char32_t ch, bool pressed) {
        if (!pressed) {
            if (const auto key = held_.release_character(ch)) send(c, *key, false);
            return true;
        }
        // A layout changed while nothing was posted is read before the key is chosen (a
        // lost connection shows at the post's own flush).
        flush_and_drain(c.display);
        const LayoutKeys* keys = layout_keys(c);
        if (keys == nullptr) return false;
        const auto& reported = c.keymap->reported();
        const std::uint32_t layout = reported ? reported->layout : c.active_layout ? c.active_layout->current() : 0;
        const auto changes = held_.press_character(ch, *keys, layout,
                                                   reported ? std::optional(reported->locked) : std::nullopt);
        if (!changes) return false;
        for (const KeyChange& change : *changes) send(c, change.xkb_keycode, change.pressed);
        return true;
    }

    void button(Connection& c, std::uint32_t evdev_button, bool pressed) override {
        org_kde_kwin_fake_input_button(c.fake_input, evdev_button, pressed ? kPressed : kReleased);
    }

    void motion(Connection& c, std::int32_t dx, std::int32_t dy) override {
        org_kde_kwin_fake_input_pointer_motion(c.fake_input, wl_fixed_from_int(dx), wl_fixed_from_int(dy));
    }

    // Fake input has no discrete steps: a step is a notch's worth of axis units.
    void axis_steps(Connection& c, ScrollAxis axis, std::int32_t steps) override {
        org_kde_kwin_fake_input_axis(c.fake_input, wl_axis(axis), wl_fixed_from_double(steps * tunables::kWaylandAxisPerStep));
    }

    void axis_pixels(Connection& c, ScrollAxis axis, std::int32_t pixels) override {
        org_kde_kwin_fake_input_axis(c.fake_input, wl_axis(axis), wl_fixed_from_int(pixels));
    }

    HeldKeys held_;  // what this connection has pressed, touched only under the backend's lock
};

}  // namespace

std::shared_ptr<Backend> connect_kwin(const std::string& socket, std::string* error) {
    // The first connection is opened here so that its failure reaches the caller with a reason;
    // later losses are handled inside the backend.
    auto connection = open_connection(socket, error);
    if (!connection) return nullptr;
    return std::make_shared<KwinBackend>(socket, std::move(connection));
}

}  // namespace inputsim::wayland
