#include "portal_backend.h"

#include <gio/gio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <mutex>
#include <thread>
#include <variant>

#include "evdev_keys.h"
#include "ordered_calls.h"
#include "pointer_codes.h"

namespace inputsim::portal {
namespace {

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kRemoteDesktop = "org.freedesktop.portal.RemoteDesktop";

// The portal is started on demand by the bus; its first answer can take a moment.
constexpr int kProbeTimeoutMs = 5000;
// SelectDevices: types.
constexpr std::uint32_t kKeyboard = 1;
constexpr std::uint32_t kPointer = 2;
// SelectDevices: persist_mode "until revoked" (version 2 and later).
constexpr std::uint32_t kPersistUntilRevoked = 2;
// Request.Response codes.
constexpr std::uint32_t kResponseOk = 0;
constexpr std::uint32_t kResponseCancelled = 1;
// Button and key states.
constexpr std::uint32_t kReleased = 0;
constexpr std::uint32_t kPressed = 1;
// The portal's axes grow down and right, in the units of wl_pointer's (15 per notch).
constexpr std::uint32_t kAxisVertical = 0;
constexpr std::uint32_t kAxisHorizontal = 1;
constexpr std::int64_t kMaxStepsPerCall = 100;
constexpr std::int64_t kMaxPixelsPerCall = 4000;
// How long the portal may take to answer the calls still queued: the warm-up before posting
// starts, what is left (releases of what is held) before the session closes.
constexpr auto kDrainLimit = std::chrono::milliseconds(1000);

struct VariantUnref {
    void operator()(GVariant* v) const { g_variant_unref(v); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;

std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// A private connection to the session bus that does not end the process when it closes.
GDBusConnection* open_session_bus(std::string* error) {
    GError* failure = nullptr;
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
        *error = std::string("cannot connect to the session bus: ") + (failure ? failure->message : "no address");
        g_clear_error(&failure);
        return nullptr;
    }
    g_dbus_connection_set_exit_on_close(bus, FALSE);
    return bus;
}

// The portal's version, on a bus connection that is ours.
std::optional<unsigned> version_on(GDBusConnection* bus) {
    GError* error = nullptr;
    VariantPtr reply(g_dbus_connection_call_sync(bus, kPortalName, kPortalPath, "org.freedesktop.DBus.Properties", "Get",
                                                 g_variant_new("(ss)", kRemoteDesktop, "version"),
                                                 G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, kProbeTimeoutMs,
                                                 nullptr, &error));
    if (!reply) {
        g_clear_error(&error);
        return std::nullopt;
    }
    VariantPtr boxed(g_variant_get_child_value(reply.get(), 0));
    VariantPtr value(g_variant_get_variant(boxed.get()));
    if (!g_variant_is_of_type(value.get(), G_VARIANT_TYPE_UINT32)) return std::nullopt;
    return g_variant_get_uint32(value.get());
}

std::optional<std::string> read_token(const std::string& file) {
    if (file.empty()) return std::nullopt;
    std::ifstream in(file);
    std::string token;
    if (!std::getline(in, token) || token.empty()) return std::nullopt;
    return token;
}

void write_token(const std::string& file, const std::string& token) {
    if (file.empty()) return;
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(file).parent_path(), ignored);
    const std::string temporary = file + ".new";
    {
        std::ofstream out(temporary, std::ios::trunc);
        if (!out) return;
        out << token << "\n";
    }
    // The token lets whoever holds it skip the dialog: only the user may read it.
    std::filesystem::permissions(temporary, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                                 ignored);
    std::filesystem::rename(temporary, file, ignored);
}

// One portal session: created, its devices chosen and started on a thread of its own, which
// runs a private main context for the portal's answers; then notifications from any thread.
class PortalBackend final : public Backend {
public:
    PortalBackend(GDBusConnection* bus, unsigned version, std::string token_file, PermissionListener listener)
        : bus_(bus), version_(version), token_file_(std::move(token_file)), listener_(std::move(listener)),
          context_(g_main_context_new()), calls_(bus_, context_, kPortalName, kPortalPath, kRemoteDesktop) {
        thread_ = std::thread([this] { converse(); });
    }

    ~PortalBackend() override {
        stopping_ = true;
        g_main_context_wakeup(context_);
        thread_.join();
        if (closed_subscription_) g_dbus_connection_signal_unsubscribe(bus_, closed_subscription_);
        g_main_context_unref(context_);
        g_dbus_connection_close_sync(bus_, nullptr, nullptr);
        g_object_unref(bus_);
    }

    bool post(const SyntheticEvent& event) override {
        const auto session = started_session();
        if (!session) return false;
        if (const auto* e = std::get_if<KeyPress>(&event)) return post_key(*session, e->key, true);
        if (const auto* e = std::get_if<KeyRelease>(&event)) return post_key(*session, e->key, false);
        if (const auto* e = std::get_if<ButtonPress>(&event)) return post_button(*session, e->button, true);
        if (const auto* e = std::get_if<ButtonRelease>(&event)) return post_button(*session, e->button, false);
        if (const auto* e = std::get_if<Wheel>(&event)) return post_wheel(*session, *e);
        // Absolute MouseMove: the portal's absolute motion needs a screen cast stream.
        return false;
    }

    void move_by(std::int32_t dx, std::int32_t dy) override {
        const auto session = started_session();
        if (!session) return;
        calls_.push_motion(*session, dx, dy);
    }

    void scroll(ScrollAxis axis, std::int64_t amount, ScrollUnit unit) override {
        const auto session = started_session();
        if (!session || amount == 0) return;
        if (unit == ScrollUnit::Line) {
            const auto steps = static_cast<std::int32_t>(-std::clamp(amount, -kMaxStepsPerCall, kMaxStepsPerCall));
            notify("NotifyPointerAxisDiscrete",
                   g_variant_new("(oa{sv}ui)", session->c_str(), nullptr,
                                 axis == ScrollAxis::Vertical ? kAxisVertical : kAxisHorizontal, steps));
        } else {
            post_pixels(*session, axis, amount);
        }
    }

    // The portal tells no client where the pointer is.
    std::optional<Point> pointer_location() override { return std::nullopt; }

private:
    std::optional<std::string> started_session() {
        std::lock_guard guard(lock_);
        if (!started_) return std::nullopt;
        return session_;
    }

    // Queued, never waited for: the portal gets them one at a time, in order.
    void notify(const char* method, GVariant* parameters) { calls_.push(method, parameters); }

    bool post_key(const std::string& session, const KeyboardKey& key, bool pressed) {
        const auto code = linux_keys::xkb_keycode(key);
        if (!code || *code > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max())) return false;
        notify("NotifyKeyboardKeycode",
               g_variant_new("(oa{sv}iu)", session.c_str(), nullptr,
                             static_cast<std::int32_t>(*code - linux_keys::kEvdevToXkb), pressed ? kPressed : kReleased));
        return true;
    }

    bool post_button(const std::string& session, const PointerButton& button, bool pressed) {
        const auto code = wayland::evdev_button(button);
        if (!code) return false;
        notify("NotifyPointerButton", g_variant_new("(oa{sv}iu)", session.c_str(), nullptr,
                                                    static_cast<std::int32_t>(*code), pressed ? kPressed : kReleased));
        return true;
    }

    void post_pixels(const std::string& session, ScrollAxis axis, std::int64_t amount) {
        const double pixels = static_cast<double>(-std::clamp(amount, -kMaxPixelsPerCall, kMaxPixelsPerCall));
        notify("NotifyPointerAxis", g_variant_new("(oa{sv}dd)", session.c_str(), nullptr,
                                                  axis == ScrollAxis::Horizontal ? pixels : 0.0,
                                                  axis == ScrollAxis::Vertical ? pixels : 0.0));
    }

    bool post_wheel(const std::string& session, const Wheel& wheel) {
        if (wheel.delta_x != 0) post_pixels(session, ScrollAxis::Horizontal, wheel.delta_x);
        if (wheel.delta_y != 0) post_pixels(session, ScrollAxis::Vertical, wheel.delta_y);
        return true;
    }

    void report(Permission permission, const std::string& line) {
        if (listener_) listener_(permission, line);
    }

    // The request object's path that the portal makes for our token (its documented rule),
    // so that we listen for its answer before asking.
    std::string request_path(const std::string& token) const {
        std::string sender = g_dbus_connection_get_unique_name(bus_);
        if (!sender.empty() && sender.front() == ':') sender.erase(0, 1);
        std::replace(sender.begin(), sender.end(), '.', '_');
        return std::string(kPortalPath) + "/request/" + sender + "/" + token;
    }

    struct Answer {
        std::optional<std::uint32_t> code;  // nothing: the call failed or we are stopping
        VariantPtr results;
        std::string error;
    };

    // Calls a method that answers through a Request object and waits for its Response.
    // parameters' options dictionary must carry handle_token = token.
    Answer ask(const char* method, GVariant* parameters, const std::string& token) {
        Answer answer;
        const std::string path = request_path(token);
        const auto on_response = +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                     GVariant* parameters, gpointer data) {
            auto* a = static_cast<Answer*>(data);
            std::uint32_t code = 0;
            GVariant* results = nullptr;
            g_variant_get(parameters, "(u@a{sv})", &code, &results);
            a->code = code;
            a->results.reset(results);
        };
        const guint subscription = g_dbus_connection_signal_subscribe(
            bus_, kPortalName, "org.freedesktop.portal.Request", "Response", path.c_str(), nullptr,
            G_DBUS_SIGNAL_FLAGS_NONE, on_response, &answer, nullptr);
        GError* error = nullptr;
        VariantPtr reply(g_dbus_connection_call_sync(bus_, kPortalName, kPortalPath, kRemoteDesktop, method, parameters,
                                                     G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                                                     &error));
        if (!reply) {
            answer.error = std::string(method) + " failed: " + (error ? error->message : "no reply");
            g_clear_error(&error);
        } else {
            while (!answer.code && !stopping_) g_main_context_iteration(context_, TRUE);
        }
        g_dbus_connection_signal_unsubscribe(bus_, subscription);
        return answer;
    }

    std::string next_token() { return "corvane" + std::to_string(++tokens_); }

    // The whole conversation, on the portal thread with its own context as the default.
    void converse() {
        g_main_context_push_thread_default(context_);
        run_session();
        g_main_context_pop_thread_default(context_);
    }

    void run_session() {
        // CreateSession.
        std::string token = next_token();
        GVariantBuilder options;
        g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
        g_variant_builder_add(&options, "{sv}", "session_handle_token", g_variant_new_string("corvane"));
        Answer created = ask("CreateSession", g_variant_new("(a{sv})", &options), token);
        if (!created.code) return failed(created.error);
        if (*created.code != kResponseOk) return failed("the portal did not create a session");
        // A string on some portal versions, an object path on others.
        VariantPtr handle(g_variant_lookup_value(created.results.get(), "session_handle", nullptr));
        if (!handle ||
            !(g_variant_is_of_type(handle.get(), G_VARIANT_TYPE_STRING) ||
              g_variant_is_of_type(handle.get(), G_VARIANT_TYPE_OBJECT_PATH)) ||
            !g_variant_is_object_path(g_variant_get_string(handle.get(), nullptr)))
            return failed("the portal gave no session handle");
        const std::string session = g_variant_get_string(handle.get(), nullptr);
        watch_session_closed(session);

        // SelectDevices: a pointer and a keyboard; kept until revoked where the portal can.
        token = next_token();
        g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
        g_variant_builder_add(&options, "{sv}", "types", g_variant_new_uint32(kKeyboard | kPointer));
        if (version_ >= 2) {
            g_variant_builder_add(&options, "{sv}", "persist_mode", g_variant_new_uint32(kPersistUntilRevoked));
            if (const auto restore = read_token(token_file_))
                g_variant_builder_add(&options, "{sv}", "restore_token", g_variant_new_string(restore->c_str()));
        }
        Answer selected = ask("SelectDevices", g_variant_new("(oa{sv})", session.c_str(), &options), token);
        if (!selected.code) return failed(selected.error);
        if (*selected.code != kResponseOk) return failed("the portal did not take the pointer and keyboard");

        // Start: the desktop's dialog, answered whenever the user does.
        token = next_token();
        g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
        report(Permission::Asking, "input: asking for remote interaction in the desktop's dialog (RemoteDesktop portal)");
        Answer started = ask("Start", g_variant_new("(osa{sv})", session.c_str(), "", &options), token);
        if (!started.code) {
            close_session(session);
            return failed(started.error);
        }
        if (*started.code == kResponseCancelled) {
            report(Permission::Refused,
                   "input: remote interaction was refused in the desktop's dialog; nothing can post until corvane "
                   "starts again");
            return;
        }
        if (*started.code != kResponseOk) return failed("the portal could not start the session");
        std::uint32_t devices = 0;
        g_variant_lookup(started.results.get(), "devices", "u", &devices);
        const gchar* restore = nullptr;
        const bool kept = g_variant_lookup(started.results.get(), "restore_token", "&s", &restore) && *restore;
        if (kept) write_token(token_file_, restore);
        warm_up(session);
        {
            std::lock_guard guard(lock_);
            session_ = session;
            started_ = true;
        }
        std::string line = "input: remote interaction allowed through the RemoteDesktop portal (";
        line += (devices & kPointer) ? "pointer" : "no pointer";
        line += (devices & kKeyboard) ? " and keyboard" : ", no keyboard";
        line += kept ? "; the next start skips the dialog)" : ")";
        report(Permission::Granted, line);
        // Serves the session's Closed signal until the backend goes away.
        while (!stopping_) g_main_context_iteration(context_, TRUE);
        calls_.drain(kDrainLimit);
        close_session(session);
    }

    // mutter makes each virtual device on its first event, and a seat that had none gains
    // that capability only then, too late for its clients to see that event: a throw-away
    // Shift and a null motion make both devices before the first real post. Posting starts
    // once the portal has taken them (or, on a portal that slow, behind them in the queue).
    void warm_up(const std::string& session) {
        const auto shift = static_cast<std::int32_t>(linux_keys::evdev_code(Key::ShiftLeft));
        notify("NotifyKeyboardKeycode", g_variant_new("(oa{sv}iu)", session.c_str(), nullptr, shift, kPressed));
        notify("NotifyKeyboardKeycode", g_variant_new("(oa{sv}iu)", session.c_str(), nullptr, shift, kReleased));
        calls_.push_motion(session, 0, 0);
        calls_.drain(kDrainLimit);
    }

    void failed(const std::string& why) {
        if (stopping_) return;  // going away before the portal answered: nothing to say
        report(Permission::Failed, "input: nothing can post: the RemoteDesktop portal failed: " + why);
    }

    void watch_session_closed(const std::string& session) {
        const auto on_closed = +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
                                   gpointer data) {
            auto* self = static_cast<PortalBackend*>(data);
            {
                // A session closed before it started (a refusal) has its own report.
                std::lock_guard guard(self->lock_);
                if (!self->started_) return;
                self->started_ = false;
            }
            self->report(Permission::Failed,
                         "input: nothing can post: the desktop ended remote interaction (its portal session closed)");
        };
        closed_subscription_ = g_dbus_connection_signal_subscribe(bus_, kPortalName, "org.freedesktop.portal.Session", "Closed",
                                           session.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_closed, this,
                                           nullptr);
    }

    void close_session(const std::string& session) {
        VariantPtr reply(g_dbus_connection_call_sync(bus_, kPortalName, session.c_str(), "org.freedesktop.portal.Session",
                                                     "Close", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, 1000, nullptr,
                                                     nullptr));
        // Notifications still queued go out before the connection does.
        g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
    }

    GDBusConnection* const bus_;
    const unsigned version_;
    const std::string token_file_;
    const PermissionListener listener_;
    GMainContext* const context_;
    OrderedCalls calls_;
    std::atomic<bool> stopping_{false};
    unsigned tokens_ = 0;  // portal thread only
    guint closed_subscription_ = 0;  // set on the portal thread, read after it ended
    std::mutex lock_;
    std::string session_;
    bool started_ = false;
    std::thread thread_;
};

}  // namespace

std::optional<unsigned> remote_desktop_version() {
    std::string ignored;
    GDBusConnection* bus = open_session_bus(&ignored);
    if (!bus) return std::nullopt;
    const auto version = version_on(bus);
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
    return version;
}

std::shared_ptr<Backend> start_portal(const std::string& restore_token_file, PermissionListener listener,
                                      std::string* error) {
    // A connection of our own: the portal's session lives exactly as long as it does.
    GDBusConnection* bus = open_session_bus(error);
    if (!bus) return nullptr;
    const auto version = version_on(bus);
    if (!version) {
        *error = "no RemoteDesktop portal answers on the session bus";
        g_object_unref(bus);
        return nullptr;
    }
    return std::make_shared<PortalBackend>(bus, *version, restore_token_file, std::move(listener));
}

std::string default_restore_token_file() {
    std::string state = env("XDG_STATE_HOME");
    if (state.empty()) {
        const std::string home = env("HOME");
        if (home.empty()) return "";
        state = home + "/.local/state";
    }
    return state + "/corvane/portal-restore-token";
}

}  // namespace inputsim::portal
