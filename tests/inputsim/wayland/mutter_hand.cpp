/*
 * Drives a headless mutter through blocking D-Bus calls on a bus connection of its own. Opening
 * creates a remote desktop session, ties a screen cast to it by session id, starts them together
 * and waits for the PipeWire node that carries the picture. From then on keys, motion and buttons
 * are method calls on the session, motion also naming the stream its coordinates belong to, while
 * pictures are read from the node by a GStreamer child process. Destruction stops the session and
 * closes the connection.
 */
#include "mutter_hand.h"

#include <gio/gio.h>

#include <array>
#include <cstdio>
#include <thread>

namespace corvane::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* kRemoteDesktop = "org.gnome.Mutter.RemoteDesktop";
constexpr const char* kSessionInterface = "org.gnome.Mutter.RemoteDesktop.Session";
constexpr const char* kScreenCast = "org.gnome.Mutter.ScreenCast";
constexpr int kCallTimeoutMs = 5000;
constexpr auto kStreamTimeout = 10s;
// mutter makes each virtual device on its first event, and a seat without one gains it only
// then, after the event has gone to no client: a throw-away Shift and a move to a corner.
constexpr std::uint32_t kWarmUpKey = 42;
constexpr double kWarmUpSpot = 1;
// 272 in decimal, as in the "button 272" events the window reports.
constexpr std::int32_t kBtnLeft = 0x110;

// Blocks for at most kCallTimeoutMs and gives the reply, which the caller must unref, or null on
// failure. A freshly built parameters value is floating, so the call consumes it. error may be
// null when the reason is not wanted.
GVariant* call(GDBusConnection* bus, const char* name, const char* path, const char* interface, const char* method,
               GVariant* parameters, std::string* error) {
    GError* failure = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus, name, path, interface, method, parameters, nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &failure);
    if (!reply && error) *error = std::string(method) + ": " + (failure ? failure->message : "no reply");
    g_clear_error(&failure);
    return reply;
}

// The object path a call answered with.
std::optional<std::string> path_reply(GVariant* reply) {
    // A failed call passes straight through, so path_reply(call(...)) can be nested; call has
    // already written the reason.
    if (!reply) return std::nullopt;
    const gchar* path = nullptr;
    // "&o" lends a pointer into the reply, so the path is copied before the unref.
    g_variant_get(reply, "(&o)", &path);
    std::string result = path;
    g_variant_unref(reply);
    return result;
}

}  // namespace

// error must not be null here. Once hand exists, each early return destroys it, which undoes
// whatever was set up so far.
std::unique_ptr<MutterHand> MutterHand::open(const std::string& connector, const std::string& runtime_dir,
                                             std::string* error) {
    GError* failure = nullptr;
    // A connection made from the address is private, unlike the shared one g_bus_get_sync gives,
    // so the destructor can close it without cutting off other users.
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &failure);
    GDBusConnection* bus =
        address ? g_dbus_connection_new_for_address_sync(
                      address,
                      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                      nullptr, nullptr, &failure)
                : nullptr;
    g_free(address);
    if (!bus) {
        *error = std::string("no session bus: ") + (failure ? failure->message : "no address");
        g_clear_error(&failure);
        return nullptr;
    }
    // From here the hand owns the connection.
    std::unique_ptr<MutterHand> hand(new MutterHand(bus));
    hand->runtime_dir_ = runtime_dir;
    const auto session = path_reply(call(bus, kRemoteDesktop, "/org/gnome/Mutter/RemoteDesktop", kRemoteDesktop,
                                         "CreateSession", nullptr, error));
    if (!session) return nullptr;
    // Stored at once, so that a failure further down still sends Stop from the destructor.
    hand->session_ = *session;

    // The screen cast belongs to the remote desktop session and starts with it.
    GVariant* id = call(bus, kRemoteDesktop, session->c_str(), "org.freedesktop.DBus.Properties", "Get",
                        g_variant_new("(ss)", kSessionInterface, "SessionId"), error);
    if (!id) return nullptr;
    GVariant* boxed = nullptr;
    // Properties.Get answers with the value inside a variant. It is taken out of the reply's tuple
    // as that variant's content, because "{sv}" below wraps it again.
    g_variant_get(id, "(v)", &boxed);
    GVariantBuilder properties;
    g_variant_builder_init(&properties, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&properties, "{sv}", "remote-desktop-session-id", boxed);
    g_variant_unref(id);
    const auto cast = path_reply(call(bus, kScreenCast, "/org/gnome/Mutter/ScreenCast", kScreenCast, "CreateSession",
                                      g_variant_new("(a{sv})", &properties), error));
    if (!cast) return nullptr;
    hand->cast_session_ = *cast;
    // The null stands for an empty a{sv}: no properties are asked for.
    const auto stream =
        path_reply(call(bus, kScreenCast, cast->c_str(), "org.gnome.Mutter.ScreenCast.Session", "RecordMonitor",
                        g_variant_new("(sa{sv})", connector.c_str(), nullptr), error));
    if (!stream) return nullptr;
    hand->stream_ = *stream;
    // Writes the node id straight into node_, whose address is the subscription's data. The plus
    // turns the lambda into the plain function pointer GLib takes.
    const auto on_added = +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                              GVariant* parameters, gpointer data) {
        g_variant_get(parameters, "(u)", static_cast<std::uint32_t*>(data));
    };
    // GDBus delivers a signal to the context that was the thread's default when it was subscribed
    // to. The push must therefore come before the subscription, and on_added runs only while the
    // loop below iterates this context, on this thread, so node_ needs no lock.
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    const guint subscription =
        g_dbus_connection_signal_subscribe(bus, kScreenCast, "org.gnome.Mutter.ScreenCast.Stream",
                                           "PipeWireStreamAdded", stream->c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                           on_added, &hand->node_, nullptr);
    // Subscribed first, since the signal may come as soon as the session starts and would
    // otherwise be missed.
    const bool started = hand->call_session("Start", nullptr);
    const auto deadline = std::chrono::steady_clock::now() + kStreamTimeout;
    // Zero means no node has been announced yet. The iteration does not block, so the deadline is
    // checked at least every 10 ms or so while nothing arrives; a failed Start skips the wait.
    while (started && hand->node_ == 0 && std::chrono::steady_clock::now() < deadline)
        if (!g_main_context_iteration(context, FALSE)) std::this_thread::sleep_for(10ms);
    g_dbus_connection_signal_unsubscribe(bus, subscription);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
    if (!started || hand->node_ == 0) {
        *error = started ? "the screen cast never reached PipeWire" : "mutter did not start the session";
        return nullptr;
    }
    // The pointer too, so that the windows that come later (the desktop's dialog) have
    // theirs before the first click.
    if (!hand->tap(kWarmUpKey) || !hand->move_to(kWarmUpSpot, kWarmUpSpot)) {
        *error = "mutter refused the first key or motion";
        return nullptr;
    }
    return hand;
}

MutterHand::~MutterHand() {
    // Without a session there is no object to stop. The result is ignored, as the connection
    // closes next either way.
    if (!session_.empty()) call_session("Stop", nullptr);
    g_dbus_connection_close_sync(bus_, nullptr, nullptr);
    g_object_unref(bus_);
}

// True when mutter answered at all; the reply's content is dropped. The parameters are void* so
// that the header needs no GVariant.
bool MutterHand::call_session(const char* method, void* parameters) {
    GVariant* reply = call(bus_, kRemoteDesktop, session_.c_str(), kSessionInterface, method,
                           static_cast<GVariant*>(parameters), nullptr);
    if (reply) g_variant_unref(reply);
    return reply != nullptr;
}

bool MutterHand::key(std::uint32_t evdev_code, bool pressed) {
    return call_session("NotifyKeyboardKeycode", g_variant_new("(ub)", evdev_code, pressed));
}

// The result is that of the release; a refused press sends no release.
bool MutterHand::tap(std::uint32_t evdev_code) {
    if (!key(evdev_code, true)) return false;
    std::this_thread::sleep_for(20ms);
    return key(evdev_code, false);
}

bool MutterHand::move_to(double x, double y) {
    return call_session("NotifyPointerMotionAbsolute", g_variant_new("(sdd)", stream_.c_str(), x, y));
}

bool MutterHand::click(double x, double y) {
    if (!move_to(x, y)) return false;
    std::this_thread::sleep_for(50ms);
    // "(ib)" takes the button as a signed int, where a key code is unsigned.
    if (!call_session("NotifyPointerButton", g_variant_new("(ib)", kBtnLeft, TRUE))) return false;
    std::this_thread::sleep_for(20ms);
    return call_session("NotifyPointerButton", g_variant_new("(ib)", kBtnLeft, FALSE));
}

// The child writes one frame as raw RGB to its standard output, with its messages kept out of the
// pipe by -q and the stderr redirect. XDG_RUNTIME_DIR leads it to the right PipeWire, and timeout
// ends it if no frame comes.
std::optional<Screen> MutterHand::picture(int width, int height) {
    const std::string command = "XDG_RUNTIME_DIR=" + runtime_dir_ +
                                " timeout 10 gst-launch-1.0 -q pipewiresrc path=" + std::to_string(node_) +
                                " num-buffers=1 ! videoconvert ! video/x-raw,format=RGB,width=" +
                                std::to_string(width) + ",height=" + std::to_string(height) + " ! fdsink fd=1 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return std::nullopt;
    Screen screen{width, height, {}};
    std::array<char, 65536> buffer{};
    while (const std::size_t n = fread(buffer.data(), 1, buffer.size(), pipe))
        screen.rgb.insert(screen.rgb.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n));
    pclose(pipe);
    // The byte count decides success, not the exit status: 4 by 2 pixels must give exactly 24
    // bytes. Screen::at indexes without a check and relies on this.
    if (screen.rgb.size() != static_cast<std::size_t>(width) * height * 3) return std::nullopt;
    return screen;
}

}  // namespace corvane::test
