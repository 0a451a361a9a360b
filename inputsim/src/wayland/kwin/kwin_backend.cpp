/*
 * Turns events, motions and scrolls into fake input requests on one Wayland connection. Opening it
 * takes two round trips, one to find and bind the global and one to authenticate. Each posting
 * call then takes the backend's lock, gets the connection through connected(), queues its requests
 * and flushes them. A failed flush drops the connection, and a later call opens a new one, so
 * callers see lost posts but never have to reconnect themselves.
 */
#include "kwin_backend.h"

#include <wayland-client.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>
#include <mutex>
#include <variant>

#include "evdev_keys.h"
#include "fake-input-client-protocol.h"
#include "flush.h"
#include "pointer_codes.h"

namespace inputsim::wayland {
namespace {

using Clock = std::chrono::steady_clock;

// A lost compositor is looked for again at most this often: posts come every few ms.
constexpr auto kRetryInterval = std::chrono::seconds(1);
// How long closing waits for KWin to take our last posts; a hung one is left.
constexpr int kSettleTimeoutMs = 250;
// Version 4 brings keyboard_key.
constexpr std::uint32_t kVersion = 4;

// wl_pointer's button and key states, which fake input uses too.
constexpr std::uint32_t kReleased = 0;
constexpr std::uint32_t kPressed = 1;

// One wheel notch is 15 in wl_pointer's axis units; fake input has no discrete steps.
constexpr double kAxisPerStep = 15.0;
// Larger amounts are cut, not split over several requests: 250 steps go out as 100, an axis value
// of 1500.
constexpr std::int64_t kMaxStepsPerCall = 100;
constexpr std::int64_t kMaxPixelsPerCall = 4000;
// wl_fixed_from_int multiplies by 256 in 32 bits, so motion has to be bounded first: 65535 becomes
// 16776960, which fits.
constexpr std::int32_t kMaxMotion = 65535;

// Owns the display and what was bound on it. open_connection fills it step by step, so the
// destructor must cope with null members. It has to stay at one address, because the registry
// listener keeps a pointer to it.
struct Connection {
    wl_display* display = nullptr;
    wl_registry* registry = nullptr;
    org_kde_kwin_fake_input* fake_input = nullptr;
    std::uint32_t version = 0;

    ~Connection() {
        if (display == nullptr) return;
        // The last posts (a release, a final scroll) must not die with the connection.
        settle(display, kSettleTimeoutMs);
        // The proxies belong to the display, so they go before it is disconnected.
        if (fake_input) org_kde_kwin_fake_input_destroy(fake_input);
        if (registry) wl_registry_destroy(registry);
        wl_display_disconnect(display);
    }
};

void on_global(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t version) {
    auto* c = static_cast<Connection*>(data);
    // The first matching global wins; binding a second would leak the first proxy.
    if (std::strcmp(interface, org_kde_kwin_fake_input_interface.name) != 0 || c->fake_input) return;
    // A bind may not ask for more than the compositor offers. An offer of 6 is bound as 4; an
    // offer of 3 is bound as 3 and then turned down by open_connection.
    c->version = std::min(version, kVersion);
    c->fake_input = static_cast<org_kde_kwin_fake_input*>(
        wl_registry_bind(registry, name, &org_kde_kwin_fake_input_interface, c->version));
}
void on_global_remove(void*, wl_registry*, uint32_t) {}
constexpr wl_registry_listener kRegistryListener = {on_global, on_global_remove};

// error must not be null; it is written only on failure. Every early return destroys the
// half-built connection through its unique_ptr.
std::unique_ptr<Connection> open_connection(const std::string& socket, std::string* error) {
    auto c = std::make_unique<Connection>();
    c->display = wl_display_connect(socket.c_str());
    if (c->display == nullptr) {
        *error = "cannot connect to the Wayland compositor on " + socket;
        return nullptr;
    }
    c->registry = wl_display_get_registry(c->display);
    wl_registry_add_listener(c->registry, &kRegistryListener, c.get());
    // on_global runs inside this round trip, so fake_input and version are settled once it
    // returns.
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
    // Authenticating has no reply of its own; a compositor that ends the connection over it shows
    // up as a failed round trip.
    if (wl_display_roundtrip(c->display) < 0) {
        *error = "KWin on " + socket + " refused fake input";
        return nullptr;
    }
    return c;
}

// The lock covers both the connection and its replacement, so threads can post concurrently. A
// null connection_ means it was lost. The private helpers expect the lock to be held already.
class KwinBackend final : public Backend {
public:
    KwinBackend(std::string socket, std::unique_ptr<Connection> connection)
        : socket_(std::move(socket)), connection_(std::move(connection)) {}

    bool post(const SyntheticEvent& event) override {
        std::lock_guard guard(lock_);
        Connection* c = connected();
        if (c == nullptr) return false;
        // Stays false for an event that no branch takes or a helper refuses; then nothing was
        // queued and no flush is needed. True means the request was written out, not that KWin
        // acted on it.
        bool posted = false;
        if (const auto* e = std::get_if<KeyPress>(&event)) posted = post_key(*c, e->key, true);
        else if (const auto* e = std::get_if<KeyRelease>(&event)) posted = post_key(*c, e->key, false);
        else if (const auto* e = std::get_if<ButtonPress>(&event)) posted = post_button(*c, e->button, true);
        else if (const auto* e = std::get_if<ButtonRelease>(&event)) posted = post_button(*c, e->button, false);
        else if (const auto* e = std::get_if<Wheel>(&event)) posted = post_wheel(*c, *e);
        // Absolute MouseMove: a client cannot know the compositor's global layout.
        return posted && flush(*c);
    }

    void move_by(std::int32_t dx, std::int32_t dy) override {
        std::lock_guard guard(lock_);
        Connection* c = connected();
        if (c == nullptr) return;
        org_kde_kwin_fake_input_pointer_motion(c->fake_input, wl_fixed_from_int(std::clamp(dx, -kMaxMotion, kMaxMotion)),
                                               wl_fixed_from_int(std::clamp(dy, -kMaxMotion, kMaxMotion)));
        flush(*c);
    }

    void scroll(ScrollAxis axis, std::int64_t amount, ScrollUnit unit) override {
        std::lock_guard guard(lock_);
        Connection* c = connected();
        if (c == nullptr || amount == 0) return;
        // Three lines become -45.0 and 250 pixels become -250.0. Clamping before negating also
        // keeps the smallest 64-bit amount from overflowing.
        const double value = unit == ScrollUnit::Line
                                 ? -std::clamp(amount, -kMaxStepsPerCall, kMaxStepsPerCall) * kAxisPerStep
                                 : static_cast<double>(-std::clamp(amount, -kMaxPixelsPerCall, kMaxPixelsPerCall));
        org_kde_kwin_fake_input_axis(c->fake_input, wl_axis(axis), wl_fixed_from_double(value));
        flush(*c);
    }

    // Wayland tells no client where the pointer is on the desktop.
    std::optional<Point> pointer_location() override { return std::nullopt; }

private:
    Connection* connected() {
        if (connection_) return connection_.get();
        if (Clock::now() < next_attempt_) return nullptr;
        // Set before trying, so a failed attempt also counts: after one at 10.0 s, posts return at
        // once until 11.0 s.
        next_attempt_ = Clock::now() + kRetryInterval;
        // The reason is dropped because a post can only report success or failure.
        std::string ignored;
        connection_ = open_connection(socket_, &ignored);
        return connection_.get();
    }

    // False once the connection failed; it is then dropped and looked for again later.
    bool flush(Connection& c) {
        if (flush_and_drain(c.display)) return true;
        // Destroys the object c refers to, so callers must not touch their Connection pointer
        // after a false return.
        connection_.reset();
        next_attempt_ = Clock::now() + kRetryInterval;
        return false;
    }

    // KWin keeps the keyboard state (modifiers, layout) itself, as for a real keyboard.
    static bool post_key(Connection& c, const KeyboardKey& key, bool pressed) {
        const auto code = linux_keys::xkb_keycode(key);
        if (!code || *code > std::numeric_limits<std::uint16_t>::max()) return false;
        // Fake input takes evdev codes, so the offset that xkb keycodes carry is taken off again.
        org_kde_kwin_fake_input_keyboard_key(c.fake_input, *code - linux_keys::kEvdevToXkb, pressed ? kPressed : kReleased);
        return true;
    }

    static bool post_button(Connection& c, const PointerButton& button, bool pressed) {
        const auto code = evdev_button(button);
        if (!code) return false;
        org_kde_kwin_fake_input_button(c.fake_input, *code, pressed ? kPressed : kReleased);
        return true;
    }

    static bool post_wheel(Connection& c, const Wheel& wheel) {
        constexpr std::int64_t lo = std::numeric_limits<std::int32_t>::min();
        constexpr std::int64_t hi = std::numeric_limits<std::int32_t>::max();
        // Both axes are checked before either is sent, so a refused event never leaves half a
        // scroll behind.
        if (wheel.delta_x < lo || wheel.delta_x > hi || wheel.delta_y < lo || wheel.delta_y > hi) return false;
        for (const auto& [axis, amount] : {std::pair{ScrollAxis::Horizontal, wheel.delta_x},
                                           std::pair{ScrollAxis::Vertical, wheel.delta_y}}) {
            // Zero axes send nothing; an event with both at zero still counts as posted.
            if (amount == 0) continue;
            // A delta of 5000 goes out as -4000.
            const auto pixels = -std::clamp(amount, -kMaxPixelsPerCall, kMaxPixelsPerCall);
            org_kde_kwin_fake_input_axis(c.fake_input, wl_axis(axis), wl_fixed_from_int(static_cast<int>(pixels)));
        }
        return true;
    }

    std::mutex lock_;
    const std::string socket_;
    std::unique_ptr<Connection> connection_;
    // Matters only while connection_ is null; the default lies in the past, so it blocks nothing.
    Clock::time_point next_attempt_{};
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
