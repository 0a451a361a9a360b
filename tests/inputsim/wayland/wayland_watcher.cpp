#include "wayland_watcher.h"

#include <fmt/format.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <cstring>
#include <utility>

#include "xdg-shell-client-protocol.h"

namespace corvane::test {

struct WaylandWatcher::State {
    wl_display* display = nullptr;
    wl_registry* registry = nullptr;
    wl_compositor* compositor = nullptr;
    wl_shm* shm = nullptr;
    xdg_wm_base* wm_base = nullptr;
    wl_seat* seat = nullptr;
    wl_pointer* pointer = nullptr;
    wl_keyboard* keyboard = nullptr;
    wl_surface* surface = nullptr;
    xdg_surface* xdg = nullptr;
    xdg_toplevel* toplevel = nullptr;
    wl_buffer* buffer = nullptr;
    wl_data_device_manager* data_devices = nullptr;
    wl_data_device* data_device = nullptr;  // once read_pastes() is called
    wl_data_offer* selection = nullptr;
    int width = 0;
    int height = 0;
    bool shown = false;
    bool keyboard_focused = false;
    uint32_t modifiers = 0;
    std::vector<std::string> seen;
    // The keymap the compositor sent, and the modifiers it reported, to read keys with.
    xkb_context* xkb = xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES);
    xkb_keymap* keymap = nullptr;
    xkb_state* key_state = nullptr;
    std::vector<std::string> typed;
    std::vector<std::chrono::system_clock::time_point> seen_at;  // when each was dispatched

    void record(std::string event) {
        seen.push_back(std::move(event));
        // The time is taken when the handler runs. An event that waited in the socket between two
        // watcher calls gets the time of the later call.
        seen_at.push_back(std::chrono::system_clock::now());
    }

    ~State() {
        if (display == nullptr) return;
        if (buffer) wl_buffer_destroy(buffer);
        if (selection) wl_data_offer_destroy(selection);
        if (data_device) wl_data_device_release(data_device);
        if (data_devices) wl_data_device_manager_destroy(data_devices);
        if (toplevel) xdg_toplevel_destroy(toplevel);
        if (xdg) xdg_surface_destroy(xdg);
        if (surface) wl_surface_destroy(surface);
        if (pointer) wl_pointer_release(pointer);
        if (keyboard) wl_keyboard_release(keyboard);
        if (seat) wl_seat_destroy(seat);
        if (wm_base) xdg_wm_base_destroy(wm_base);
        if (shm) wl_shm_destroy(shm);
        if (compositor) wl_compositor_destroy(compositor);
        if (registry) wl_registry_destroy(registry);
        wl_display_disconnect(display);
        if (key_state) xkb_state_unref(key_state);
        if (keymap) xkb_keymap_unref(keymap);
        if (xkb) xkb_context_unref(xkb);
    }
};

namespace {

using State = WaylandWatcher::State;

// wl_fixed_t counts 1/256ths, so a raw 7808 becomes 30.5.
std::string number(wl_fixed_t v) { return fmt::format("{}", wl_fixed_to_double(v)); }

// ---- pointer
void pointer_enter(void*, wl_pointer*, uint32_t, wl_surface*, wl_fixed_t, wl_fixed_t) {}
// Enter and leave are not recorded, but their handlers must exist: libwayland aborts when an event
// arrives for a null listener entry.
void pointer_leave(void*, wl_pointer*, uint32_t, wl_surface*) {}
void pointer_motion(void* data, wl_pointer*, uint32_t, wl_fixed_t x, wl_fixed_t y) {
    static_cast<State*>(data)->record("motion " + number(x) + " " + number(y));
}
void pointer_button(void* data, wl_pointer*, uint32_t, uint32_t, uint32_t button, uint32_t state) {
    static_cast<State*>(data)->record(
        fmt::format("button {} {}", button, state == WL_POINTER_BUTTON_STATE_PRESSED ? "down" : "up"));
}
void pointer_axis(void* data, wl_pointer*, uint32_t, uint32_t axis, wl_fixed_t value) {
    static_cast<State*>(data)->record(fmt::format("axis {} {}", axis, number(value)));
}
// Frames leave no entry, so the grouping of axis events is not kept. One wheel step shows as three
// entries (axis-source, axis-discrete, axis), and callers that wait for a count must count all
// three.
void pointer_frame(void*, wl_pointer*) {}
void pointer_axis_source(void* data, wl_pointer*, uint32_t source) {
    static_cast<State*>(data)->record(fmt::format("axis-source {}", source));
}
void pointer_axis_stop(void*, wl_pointer*, uint32_t, uint32_t) {}
void pointer_axis_discrete(void* data, wl_pointer*, uint32_t axis, int32_t steps) {
    static_cast<State*>(data)->record(fmt::format("axis-discrete {} {}", axis, steps));
}
// Bound at version 5: no high-resolution wheel events come.
void pointer_axis_value120(void*, wl_pointer*, uint32_t, int32_t) {}
// Entries are matched to events by position, in the protocol's order. libwayland keeps the pointer
// to the table, so it has to outlive the proxy.
constexpr wl_pointer_listener kPointerListener = {
    pointer_enter,       pointer_leave,     pointer_motion,        pointer_button,        pointer_axis,
    pointer_frame,       pointer_axis_source, pointer_axis_stop, pointer_axis_discrete, pointer_axis_value120};

// ---- keyboard
// Read as any client does: compiled from the compositor's text, replacing the one before.
void keyboard_keymap(void* data, wl_keyboard*, uint32_t format, int fd, uint32_t size) {
    auto* s = static_cast<State*>(data);
    void* text = format == WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1 && size > 0
                     ? mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0)
                     : MAP_FAILED;
    close(fd);
    if (text == MAP_FAILED || s->xkb == nullptr) {
        s->record("keymap unreadable");
        return;
    }
    xkb_keymap* keymap = xkb_keymap_new_from_buffer(s->xkb, static_cast<const char*>(text), strnlen(static_cast<const char*>(text), size),
                                                    XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS);
    munmap(text, size);
    if (keymap == nullptr) {
        s->record("keymap unreadable");
        return;
    }
    if (s->key_state) xkb_state_unref(s->key_state);
    if (s->keymap) xkb_keymap_unref(s->keymap);
    s->keymap = keymap;
    s->key_state = xkb_state_new(keymap);
}
void keyboard_enter(void* data, wl_keyboard*, uint32_t, wl_surface*, wl_array*) {
    static_cast<State*>(data)->keyboard_focused = true;
}
void keyboard_leave(void* data, wl_keyboard*, uint32_t, wl_surface*) {
    static_cast<State*>(data)->keyboard_focused = false;
}
// Whether the key types v at its first level in some layout of the keymap.
bool types_v_somewhere(xkb_keymap* keymap, xkb_keycode_t code) {
    for (xkb_layout_index_t layout = 0; layout < xkb_keymap_num_layouts_for_key(keymap, code); ++layout) {
        const xkb_keysym_t* syms = nullptr;
        const int n = xkb_keymap_key_get_syms_by_level(keymap, code, layout, 0, &syms);
        for (int i = 0; i < n; ++i)
            if (syms[i] == XKB_KEY_v) return true;
    }
    return false;
}

// The selection's text as a pasting application asks for it: from its owner, through the
// compositor, bounded in time.
std::string read_selection(State& s) {
    if (s.selection == nullptr) return "<no paste>";
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return "<no paste>";
    wl_data_offer_receive(s.selection, "text/plain;charset=utf-8", fds[1]);
    close(fds[1]);
    wl_display_flush(s.display);
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd readable{fds[0], POLLIN, 0};
        if (left.count() <= 0 || poll(&readable, 1, static_cast<int>(left.count())) <= 0) break;
        char chunk[256];
        const ssize_t n = read(fds[0], chunk, sizeof chunk);
        if (n <= 0) break;
        text.append(chunk, static_cast<std::size_t>(n));
    }
    close(fds[0]);
    return text.empty() ? "<no paste>" : text;
}

void keyboard_key(void* data, wl_keyboard*, uint32_t, uint32_t, uint32_t key, uint32_t state) {
    auto* s = static_cast<State*>(data);
    s->record(fmt::format("key {} {}", key, state == WL_KEYBOARD_KEY_STATE_PRESSED ? "down" : "up"));
    if (state != WL_KEYBOARD_KEY_STATE_PRESSED || s->key_state == nullptr) return;
    const xkb_keycode_t code = key + 8;
    char name[64] = "";
    xkb_keysym_get_name(xkb_state_key_get_one_sym(s->key_state, code), name, sizeof name);
    if (xkb_state_mod_name_is_active(s->key_state, XKB_MOD_NAME_CTRL, XKB_STATE_MODS_EFFECTIVE) > 0) {
        s->typed.push_back(std::string("Ctrl+") + name);
        if (s->data_device && types_v_somewhere(s->keymap, code)) s->typed.push_back(read_selection(*s));
        return;
    }
    char text[16] = "";
    xkb_state_key_get_utf8(s->key_state, code, text, sizeof text);
    const bool printable = static_cast<unsigned char>(text[0]) >= 0x20 && text[0] != 0x7f;
    s->typed.push_back(printable ? std::string(text) : std::string("<") + name + ">");
}
void keyboard_modifiers(void* data, wl_keyboard*, uint32_t, uint32_t depressed, uint32_t latched, uint32_t locked,
                        uint32_t group) {
    auto* s = static_cast<State*>(data);
    if (s->key_state) xkb_state_update_mask(s->key_state, depressed, latched, locked, 0, 0, group);
    // The compositor repeats the state on focus and keymap changes; only changes count.
    if (depressed == s->modifiers) return;
    s->modifiers = depressed;
    s->record(fmt::format("mods {}", depressed));
}
void keyboard_repeat_info(void*, wl_keyboard*, int32_t, int32_t) {}
constexpr wl_keyboard_listener kKeyboardListener = {keyboard_keymap, keyboard_enter,     keyboard_leave,
                                                    keyboard_key,    keyboard_modifiers, keyboard_repeat_info};

// ---- the clipboard: the selection is offered to the window with the keyboard focus
void data_offer(void*, wl_data_device*, wl_data_offer*) {}
void data_enter(void*, wl_data_device*, uint32_t, wl_surface*, wl_fixed_t, wl_fixed_t, wl_data_offer* offer) {
    if (offer) wl_data_offer_destroy(offer);
}
void data_leave(void*, wl_data_device*) {}
void data_motion(void*, wl_data_device*, uint32_t, wl_fixed_t, wl_fixed_t) {}
void data_drop(void*, wl_data_device*) {}
void data_selection(void* data, wl_data_device*, wl_data_offer* offer) {
    auto* s = static_cast<State*>(data);
    if (s->selection && s->selection != offer) wl_data_offer_destroy(s->selection);
    s->selection = offer;
}
constexpr wl_data_device_listener kDataDeviceListener = {data_offer, data_enter, data_leave,
                                                         data_motion, data_drop, data_selection};

// ---- seat: devices come and go with the compositor's (virtual) devices
void seat_capabilities(void* data, wl_seat* seat, uint32_t caps) {
    auto* s = static_cast<State*>(data);
    // Capabilities are sent again whenever the seat's devices change; the null checks keep a
    // second announcement from creating a second proxy and recording everything twice.
    if ((caps & WL_SEAT_CAPABILITY_POINTER) && s->pointer == nullptr) {
        s->pointer = wl_seat_get_pointer(seat);
        wl_pointer_add_listener(s->pointer, &kPointerListener, s);
    }
    if ((caps & WL_SEAT_CAPABILITY_KEYBOARD) && s->keyboard == nullptr) {
        s->keyboard = wl_seat_get_keyboard(seat);
        wl_keyboard_add_listener(s->keyboard, &kKeyboardListener, s);
    }
}
void seat_name(void*, wl_seat*, const char*) {}
constexpr wl_seat_listener kSeatListener = {seat_capabilities, seat_name};

// ---- the window
void wm_ping(void*, xdg_wm_base* base, uint32_t serial) { xdg_wm_base_pong(base, serial); }
// Pings are answered only while some watcher method is dispatching, as no thread does it in the
// background.
constexpr xdg_wm_base_listener kWmListener = {wm_ping};

// Makes a buffer of the window's current size from an anonymous memory file shared with the
// compositor. At 4 bytes a pixel, 640x480 has a stride of 2560 and takes 1228800 bytes.
wl_buffer* white_buffer(State& s) {
    const int stride = s.width * 4;
    const int size = stride * s.height;
    const int fd = memfd_create("watcher-buffer", MFD_CLOEXEC);
    if (fd < 0 || ftruncate(fd, size) != 0) return nullptr;
    void* pixels = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (pixels != MAP_FAILED) {
        // All bits set is white in XRGB8888, whose X byte is ignored. If the mapping failed, the
        // file's zeros are shown instead, which is black but still maps the window.
        std::memset(pixels, 0xff, size);
        munmap(pixels, size);
    }
    wl_shm_pool* pool = wl_shm_create_pool(s.shm, fd, size);
    wl_buffer* buffer = wl_shm_pool_create_buffer(pool, 0, s.width, s.height, stride, WL_SHM_FORMAT_XRGB8888);
    // The buffer keeps the pool's memory alive, and libwayland duplicated the descriptor when it
    // queued the request, so both can go now.
    wl_shm_pool_destroy(pool);
    close(fd);
    return buffer;
}

// Ends a configure sequence: toplevel_configure has already stored any size, and here the window
// is redrawn to match. Runs again for every later configure.
void xdg_configure(void* data, xdg_surface* xdg, uint32_t serial) {
    auto* s = static_cast<State*>(data);
    // The acknowledgement has to come before the commit that answers it; attaching a buffer to an
    // unconfigured xdg_surface is a protocol error.
    xdg_surface_ack_configure(xdg, serial);
    // The compositor leaves the size to us until it knows better (full screen on an output).
    if (s->width <= 0 || s->height <= 0) {
        s->width = 640;
        s->height = 480;
    }
    if (s->buffer) wl_buffer_destroy(s->buffer);
    s->buffer = white_buffer(*s);
    wl_surface_attach(s->surface, s->buffer, 0, 0);
    wl_surface_damage(s->surface, 0, 0, s->width, s->height);
    wl_surface_commit(s->surface);
    // Means that the first buffer was committed, not yet that the compositor has handled it;
    // open() adds a roundtrip for that.
    s->shown = true;
}
constexpr xdg_surface_listener kXdgSurfaceListener = {xdg_configure};

// Only stores the size, for the xdg_configure that follows. Zero means the client may choose, so
// the earlier size stays.
void toplevel_configure(void* data, xdg_toplevel*, int32_t width, int32_t height, wl_array*) {
    auto* s = static_cast<State*>(data);
    if (width > 0 && height > 0) {
        s->width = width;
        s->height = height;
    }
}
void toplevel_close(void*, xdg_toplevel*) {}
void toplevel_bounds(void*, xdg_toplevel*, int32_t, int32_t) {}
void toplevel_capabilities(void*, xdg_toplevel*, wl_array*) {}
// The window manager global is bound at version 1, so the last two events do not come; the entries
// fill the struct.
constexpr xdg_toplevel_listener kToplevelListener = {toplevel_configure, toplevel_close, toplevel_bounds,
                                                     toplevel_capabilities};

void on_global(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t version) {
    auto* s = static_cast<State*>(data);
    if (std::strcmp(interface, wl_compositor_interface.name) == 0) {
        s->compositor = static_cast<wl_compositor*>(wl_registry_bind(registry, name, &wl_compositor_interface, 4));
    } else if (std::strcmp(interface, wl_shm_interface.name) == 0) {
        s->shm = static_cast<wl_shm*>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
    } else if (std::strcmp(interface, xdg_wm_base_interface.name) == 0) {
        s->wm_base = static_cast<xdg_wm_base*>(wl_registry_bind(registry, name, &xdg_wm_base_interface, 1));
        xdg_wm_base_add_listener(s->wm_base, &kWmListener, s);
    } else if (std::strcmp(interface, wl_data_device_manager_interface.name) == 0) {
        s->data_devices = static_cast<wl_data_device_manager*>(
            wl_registry_bind(registry, name, &wl_data_device_manager_interface, std::min(version, 3u)));
    } else if (std::strcmp(interface, wl_seat_interface.name) == 0 && s->seat == nullptr) {
        // Version 5 brings axis sources, discrete steps and frames.
        s->seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, std::min(version, 5u)));
        wl_seat_add_listener(s->seat, &kSeatListener, s);
    }
}
void on_global_remove(void*, wl_registry*, uint32_t) {}
constexpr wl_registry_listener kRegistryListener = {on_global, on_global_remove};

}  // namespace

WaylandWatcher::WaylandWatcher(std::unique_ptr<State> state) : state_(std::move(state)) {}
// Defined here because deleting the State needs its complete type, which the header only declares.
WaylandWatcher::~WaylandWatcher() = default;

// On each early return the unique_ptr destroys whatever was created so far. error must not be
// null, as failures write through it.
std::unique_ptr<WaylandWatcher> WaylandWatcher::open(const std::string& socket, std::string* error) {
    auto s = std::make_unique<State>();
    s->display = wl_display_connect(socket.c_str());
    if (s->display == nullptr) {
        *error = "cannot connect to " + socket;
        return nullptr;
    }
    s->registry = wl_display_get_registry(s->display);
    wl_registry_add_listener(s->registry, &kRegistryListener, s.get());
    // Returns after on_global has seen the announced globals. Replies to the binds made there,
    // such as the seat's capabilities, are handled in later dispatches.
    wl_display_roundtrip(s->display);
    if (!s->compositor || !s->shm || !s->wm_base || !s->seat) {
        *error = "the compositor lacks wl_compositor, wl_shm, xdg_wm_base or wl_seat";
        return nullptr;
    }
    s->surface = wl_compositor_create_surface(s->compositor);
    s->xdg = xdg_wm_base_get_xdg_surface(s->wm_base, s->surface);
    xdg_surface_add_listener(s->xdg, &kXdgSurfaceListener, s.get());
    s->toplevel = xdg_surface_get_toplevel(s->xdg);
    xdg_toplevel_add_listener(s->toplevel, &kToplevelListener, s.get());
    xdg_toplevel_set_title(s->toplevel, "input watcher");
    xdg_toplevel_set_fullscreen(s->toplevel, nullptr);
    // This first commit has no buffer on purpose: it asks for the initial configure, and
    // xdg_configure attaches the pixels.
    wl_surface_commit(s->surface);

    std::unique_ptr<WaylandWatcher> watcher(new WaylandWatcher(std::move(s)));
    State& st = *watcher->state_;
    if (!watcher->dispatch_until([&] { return st.shown; }, std::chrono::steady_clock::now() + std::chrono::seconds(5))) {
        *error = "the window was never configured";
        return nullptr;
    }
    // Once this returns, the compositor has processed the commit made in xdg_configure.
    wl_display_roundtrip(st.display);
    return watcher;
}

// Returns true as soon as done() holds, even if the deadline has passed, and false on timeout or a
// broken connection. done() is tested between batches of events, not after each one, so more may
// have been recorded than it asked for.
bool WaylandWatcher::dispatch_until(const std::function<bool()>& done,
                                    std::chrono::steady_clock::time_point deadline) {
    wl_display* d = state_->display;
    while (!done()) {
        while (wl_display_prepare_read(d) != 0) wl_display_dispatch_pending(d);
        // Sends what the handlers queued, such as pongs and commits, before sleeping; otherwise
        // the compositor could be waiting for us while we wait for it.
        wl_display_flush(d);
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // The cast drops fractions, so less than a millisecond left counts as expired. A prepared
        // read must be either performed or cancelled on every path.
        if (left.count() <= 0) {
            wl_display_cancel_read(d);
            // Asked again because the dispatch before the prepared read may just have satisfied
            // it.
            return done();
        }
        pollfd readable{wl_display_get_fd(d), POLLIN, 0};
        if (poll(&readable, 1, static_cast<int>(left.count())) > 0) {
            if (wl_display_read_events(d) < 0) return false;
        } else {
            // A timeout or an interrupted poll ends up here; the next round checks the deadline.
            wl_display_cancel_read(d);
        }
        if (wl_display_dispatch_pending(d) < 0) return false;
    }
    return true;
}

bool WaylandWatcher::wait_for_devices(std::chrono::milliseconds timeout) {
    State& s = *state_;
    return dispatch_until([&] { return s.pointer != nullptr && s.keyboard != nullptr && s.keyboard_focused; },
                          std::chrono::steady_clock::now() + timeout);
}

// A keyboard is required in both cases, so a seat without one does not pass for an unfocused
// window.
bool WaylandWatcher::wait_for_keyboard_focus(bool focused, std::chrono::milliseconds timeout) {
    State& s = *state_;
    return dispatch_until([&] { return s.keyboard != nullptr && s.keyboard_focused == focused; },
                          std::chrono::steady_clock::now() + timeout);
}

void WaylandWatcher::read_pastes() {
    State& s = *state_;
    if (s.data_device || s.data_devices == nullptr) return;
    s.data_device = wl_data_device_manager_get_data_device(s.data_devices, s.seat);
    wl_data_device_add_listener(s.data_device, &kDataDeviceListener, &s);
    wl_display_roundtrip(s.display);
}

// The roundtrip makes the compositor handle the release before this returns, so input posted
// afterwards over another connection is not sent to this window. Events already recorded stay.
void WaylandWatcher::release_pointer() {
    State& s = *state_;
    if (s.pointer) wl_pointer_release(s.pointer);
    s.pointer = nullptr;
    wl_display_roundtrip(s.display);
}

// Does nothing if a pointer is held. The roundtrip matters because posts travel on a different
// connection: without it, they could overtake the request for the new pointer.
void WaylandWatcher::take_pointer() {
    State& s = *state_;
    if (s.pointer) return;
    s.pointer = wl_seat_get_pointer(s.seat);
    wl_pointer_add_listener(s.pointer, &kPointerListener, &s);
    wl_display_roundtrip(s.display);
}

// The result of the wait is ignored: on timeout or a lost connection the caller gets what did
// arrive and judges by that. Both lists are left empty for the next call.
std::vector<std::string> WaylandWatcher::collect(const std::function<bool(const std::vector<std::string>&)>& done,
                                                 std::chrono::milliseconds timeout) {
    State& s = *state_;
    dispatch_until([&] { return done(s.seen); }, std::chrono::steady_clock::now() + timeout);
    s.seen_at.clear();
    return std::exchange(s.seen, {});
}

std::vector<WaylandWatcher::Stamped> WaylandWatcher::collect_stamped_for(std::chrono::milliseconds period) {
    State& s = *state_;
    // A condition that never holds makes this last the whole period, unless the connection fails.
    dispatch_until([] { return false; }, std::chrono::steady_clock::now() + period);
    std::vector<Stamped> stamped;
    for (std::size_t i = 0; i < s.seen.size(); ++i) stamped.push_back({std::move(s.seen[i]), s.seen_at[i]});
    s.seen.clear();
    s.seen_at.clear();
    return stamped;
}

// n is a minimum: events of the same batch are returned too. Entries left from before the call
// count towards it.
std::vector<std::string> WaylandWatcher::collect(std::size_t n, std::chrono::milliseconds timeout) {
    return collect([n](const std::vector<std::string>& seen) { return seen.size() >= n; }, timeout);
}

std::vector<std::string> WaylandWatcher::collect_typed(std::size_t n, std::chrono::milliseconds timeout) {
    State& s = *state_;
    dispatch_until([&] { return s.typed.size() >= n; }, std::chrono::steady_clock::now() + timeout);
    s.seen.clear();
    s.seen_at.clear();
    return std::exchange(s.typed, {});
}

std::vector<std::string> WaylandWatcher::collect_for(std::chrono::milliseconds period) {
    return collect([](const std::vector<std::string>&) { return false; }, period);
}

}  // namespace corvane::test
