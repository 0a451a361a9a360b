#include "portal_backend.h"

#include <xkbcommon/xkbcommon.h>

#include <systemd/sd-bus.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <limits>
#include <mutex>
#include <thread>
#include <unordered_set>
#include <variant>
#include <vector>

#include "bus_loop.h"
#include "event_sink.h"
#include "evdev_keys.h"
#include "held_keys.h"
#include "ordered_calls.h"
#include "pointer_codes.h"
#include "seat_keymap.h"
#include "tunables.h"

namespace inputsim::portal {
namespace {

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kRemoteDesktop = "org.freedesktop.portal.RemoteDesktop";

// SelectDevices: types.
constexpr std::uint32_t kKeyboard = 1;
constexpr std::uint32_t kPointer = 2;
// SelectDevices: persist_mode "until revoked" (version 2 and later).
constexpr std::uint32_t kPersistUntilRevoked = 2;
// Request.Response codes.
constexpr std::uint32_t kResponseOk = 0;
constexpr std::uint32_t kResponseCancelled = 1;
constexpr std::uint32_t kResponseOther = 2;
// Button and key states.
constexpr std::uint32_t kReleased = 0;
// Characters pressed by keysym kept for their release at most (the remote input holds fewer).
constexpr std::size_t kMaxHeldByKeysym = 64;
constexpr std::uint32_t kPressed = 1;
// The portal's axes grow down and right, in the units of wl_pointer's (15 per notch).
constexpr std::uint32_t kAxisVertical = 0;
constexpr std::uint32_t kAxisHorizontal = 1;

struct MessageUnref {
    void operator()(sd_bus_message* m) const { sd_bus_message_unref(m); }
};
using MessagePtr = std::unique_ptr<sd_bus_message, MessageUnref>;

struct SlotUnref {
    void operator()(sd_bus_slot* s) const { sd_bus_slot_unref(s); }
};
using SlotPtr = std::unique_ptr<sd_bus_slot, SlotUnref>;

// An sd_bus_error freed when it goes.
struct BusError {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    BusError() = default;
    BusError(const BusError&) = delete;
    BusError& operator=(const BusError&) = delete;
    ~BusError() { sd_bus_error_free(&error); }
    std::string text(int code) const {
        if (sd_bus_error_is_set(&error)) return error.message ? error.message : error.name;
        return std::strerror(code < 0 ? -code : code);
    }
};

std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

constexpr std::uint64_t usec(int ms) { return static_cast<std::uint64_t>(ms) * 1000; }

// A private connection to the session bus that does not end the process when it closes.
sd_bus* open_session_bus(std::string* error) {
    sd_bus* bus = nullptr;
    const int r = sd_bus_open_user(&bus);
    if (r < 0) {
        *error = std::string("cannot connect to the session bus: ") + std::strerror(-r);
        return nullptr;
    }
    sd_bus_set_exit_on_disconnect(bus, 0);
    return bus;
}

// Calls method on the portal's object and waits for the answer; the reply or nothing.
MessagePtr call_portal(sd_bus* bus, const char* path, const char* interface, const char* method, std::uint64_t timeout,
                       const std::function<int(sd_bus_message*)>& append, std::string* error) {
    sd_bus_message* raw = nullptr;
    int r = sd_bus_message_new_method_call(bus, &raw, kPortalName, path, interface, method);
    MessagePtr call(raw);
    if (r >= 0 && append) r = append(raw);
    BusError failure;
    sd_bus_message* reply = nullptr;
    if (r >= 0) r = sd_bus_call(bus, raw, timeout, &failure.error, &reply);
    if (r < 0) {
        if (error) *error = failure.text(r);
        return nullptr;
    }
    return MessagePtr(reply);
}

// The portal's version, on a bus connection that is ours.
std::optional<unsigned> version_on(sd_bus* bus) {
    const auto reply = call_portal(
        bus, kPortalPath, "org.freedesktop.DBus.Properties", "Get", usec(tunables::kPortalProbeTimeoutMs),
        [](sd_bus_message* m) { return sd_bus_message_append(m, "ss", kRemoteDesktop, "version"); }, nullptr);
    std::uint32_t version = 0;
    if (!reply || sd_bus_message_enter_container(reply.get(), 'v', "u") <= 0 ||
        sd_bus_message_read(reply.get(), "u", &version) <= 0)
        return std::nullopt;
    return version;
}

// The unique name that answers for the portal's well-known one: signals carry it as sender.
std::optional<std::string> portal_owner(sd_bus* bus) {
    sd_bus_message* raw = nullptr;
    BusError failure;
    if (sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "GetNameOwner", &failure.error, &raw, "s", kPortalName) < 0)
        return std::nullopt;
    MessagePtr reply(raw);
    const char* owner = nullptr;
    if (sd_bus_message_read(raw, "s", &owner) <= 0 || !owner) return std::nullopt;
    return std::string(owner);
}

// Whether text is a D-Bus object path: "/", or "/"-separated non-empty runs of [A-Za-z0-9_].
bool is_object_path(const std::string& text) {
    if (text.empty() || text.front() != '/') return false;
    if (text == "/") return true;
    if (text.back() == '/') return false;
    for (std::size_t i = 1; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '/') {
            if (text[i - 1] == '/') return false;
        } else if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) {
            return false;
        }
    }
    return true;
}

// The entries of a Response's results that the session flow reads; others are skipped.
struct Results {
    std::optional<std::string> session_handle;  // a string or an object path
    std::optional<std::uint32_t> devices;
    std::optional<std::string> restore_token;
};

// Reads an a{sv} at m's position into results; false when it is not one.
bool read_results(sd_bus_message* m, Results* results) {
    if (sd_bus_message_enter_container(m, 'a', "{sv}") <= 0) return false;
    for (;;) {
        int r = sd_bus_message_enter_container(m, 'e', "sv");
        if (r == 0) break;
        if (r < 0) return false;
        const char* key = nullptr;
        char type = 0;
        const char* contents = nullptr;
        if (sd_bus_message_read(m, "s", &key) <= 0 || sd_bus_message_peek_type(m, &type, &contents) <= 0 ||
            type != 'v' || !contents)
            return false;
        const std::string name = key, inner = contents;
        const char* text = nullptr;
        std::uint32_t number = 0;
        if (name == "session_handle" && (inner == "s" || inner == "o")) {
            r = sd_bus_message_enter_container(m, 'v', contents);
            if (r > 0) r = sd_bus_message_read_basic(m, inner[0], &text);
            if (r > 0) results->session_handle = text;
            if (r > 0) r = sd_bus_message_exit_container(m);
        } else if (name == "devices" && inner == "u") {
            r = sd_bus_message_read(m, "v", "u", &number);
            if (r > 0) results->devices = number;
        } else if (name == "restore_token" && inner == "s") {
            r = sd_bus_message_read(m, "v", "s", &text);
            if (r > 0) results->restore_token = text;
        } else {
            r = sd_bus_message_skip(m, "v");
        }
        if (r < 0 || sd_bus_message_exit_container(m) < 0) return false;
    }
    return sd_bus_message_exit_container(m) >= 0;
}

// An entry of a method's options dictionary (a{sv}): a string or a uint32.
struct Option {
    const char* key;
    std::variant<std::string, std::uint32_t> value;
};

int append_options(sd_bus_message* m, const std::vector<Option>& options) {
    int r = sd_bus_message_open_container(m, 'a', "{sv}");
    for (const Option& option : options) {
        if (r < 0) return r;
        if (const auto* text = std::get_if<std::string>(&option.value))
            r = sd_bus_message_append(m, "{sv}", option.key, "s", text->c_str());
        else
            r = sd_bus_message_append(m, "{sv}", option.key, "u", std::get<std::uint32_t>(option.value));
    }
    return r < 0 ? r : sd_bus_message_close_container(m);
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

// Where a session is: posts go out only once it is Started.
enum class Phase {
    Asking,     // being created, or the desktop's dialog is open
    WarmingUp,  // allowed; the devices are being made
    Started,
    Ended,      // closed by the desktop
};

// One portal session: created, its devices chosen and started on a thread of its own, which
// serves the bus connection for the portal's answers; then notifications from any thread.
class PortalBackend final : public Backend {
public:
    PortalBackend(sd_bus* bus, std::string portal, unsigned version, std::string token_file,
                  PermissionListener listener, std::unique_ptr<wayland::KeymapConnection> keymap)
        : loop_(bus), portal_(std::move(portal)), version_(version), token_file_(std::move(token_file)),
          listener_(std::move(listener)),
          calls_(loop_, kPortalName, kPortalPath, kRemoteDesktop), keymap_(std::move(keymap)) {
        thread_ = std::thread([this] { run_session(); });
    }

    ~PortalBackend() override {
        stopping_ = true;
        loop_.wake();
        thread_.join();
        std::lock_guard guard(loop_.lock());
        closed_slot_.reset();
    }

    bool post(const SyntheticEvent& event) override {
        const auto session = started_session();
        if (!session) return false;
        // Absolute MouseMove is refused: the portal's absolute motion needs a screen cast stream.
        Sink sink{*this, *session};
        return dispatch(sink, event);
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
            const std::int32_t steps = -clamp_to(amount, tunables::kMaxWheelStepsPerCall);
            calls_.push("NotifyPointerAxisDiscrete", *session, "ui",
                        axis == ScrollAxis::Vertical ? kAxisVertical : kAxisHorizontal, steps);
        } else {
            post_pixels(*session, axis, amount);
        }
    }

    // The portal tells no client where the pointer is.
    std::optional<Point> pointer_location() override { return std::nullopt; }

private:
    struct Sink final : EventSink {
        PortalBackend& backend;
        const std::string& session;
        Sink(PortalBackend& b, const std::string& s) : backend(b), session(s) {}
        bool key(const KeyboardKey& key, bool pressed) override { return backend.post_key(session, key, pressed); }
        bool button(const PointerButton& button, bool pressed) override {
            return backend.post_button(session, button, pressed);
        }
        bool wheel(std::int32_t delta_x, std::int32_t delta_y) override {
            return backend.post_wheel(session, delta_x, delta_y);
        }
    };

    std::optional<std::string> started_session() {
        std::lock_guard guard(lock_);
        if (phase_ != Phase::Started) return std::nullopt;
        return session_;
    }

    // Queued, never waited for: the portal gets them one at a time, in order.
    void notify_state(const char* method, const std::string& session, std::int32_t code, std::uint32_t state) {
        calls_.push(method, session, "iu", code, state);
    }

    void notify_key(const std::string& session, std::uint32_t xkb_keycode, bool pressed) {
        notify_state("NotifyKeyboardKeycode", session, static_cast<std::int32_t>(xkb_keycode - linux_keys::kEvdevToXkb),
                     pressed ? kPressed : kReleased);
    }

    bool post_key(const std::string& session, const KeyboardKey& key, bool pressed) {
        std::lock_guard guard(keys_lock_);
        // Only a press reads the keymap: a release lets go of the key its press chose.
        const wayland::LayoutKeys* keys =
            pressed && keymap_ ? keymap_->refresh(std::chrono::milliseconds(tunables::kWaylandSettleTimeoutMs))
                               : nullptr;
        if (const auto* character = std::get_if<CharacterKey>(&key)) {
            // Through the compositor's keymap, as its clients read keys: the key and level
            // keys that give the character, pressed by code. mutter's keysym call finds the
            // key too, but presses Shift against Caps Lock, lifts no held Shift, and drops a
            // keysym its layout lacks while answering the call as done: refused here
            // instead, for the remote input's clipboard.
            if (!pressed) {
                if (const auto code = held_.release_character(character->character)) {
                    notify_key(session, *code, false);
                    return true;
                }
                if (by_keysym_.erase(character->character) == 0) return true;  // not pressed
            } else if (keys) {
                const auto& reported = keymap_->seat().reported();
                const auto changes = held_.press_character(character->character, *keys, reported ? reported->layout : 0,
                                                           reported ? std::optional(reported->locked) : std::nullopt);
                if (!changes) return false;
                for (const wayland::KeyChange& change : *changes) notify_key(session, change.xkb_keycode, change.pressed);
                return true;
            }
            // No keymap to read (no Wayland compositor of ours to ask): by keysym.
            const xkb_keysym_t keysym = xkb_utf32_to_keysym(static_cast<std::uint32_t>(character->character));
            if (keysym == XKB_KEY_NoSymbol || keysym > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max()))
                return false;
            notify_state("NotifyKeyboardKeysym", session, static_cast<std::int32_t>(keysym), pressed ? kPressed : kReleased);
            if (pressed && by_keysym_.size() < kMaxHeldByKeysym) by_keysym_.insert(character->character);
            return true;
        }
        const auto code = linux_keys::xkb_keycode(key);
        if (!code || *code > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max())) return false;
        notify_key(session, *code, pressed);
        held_.key(*code, pressed, keys);
        return true;
    }

    bool post_button(const std::string& session, const PointerButton& button, bool pressed) {
        const auto code = wayland::evdev_button(button);
        if (!code) return false;
        notify_state("NotifyPointerButton", session, static_cast<std::int32_t>(*code), pressed ? kPressed : kReleased);
        return true;
    }

    void post_pixels(const std::string& session, ScrollAxis axis, std::int64_t amount) {
        const double pixels = -clamp_to(amount, tunables::kMaxWheelPixelsPerCall);
        calls_.push("NotifyPointerAxis", session, "dd", axis == ScrollAxis::Horizontal ? pixels : 0.0,
                    axis == ScrollAxis::Vertical ? pixels : 0.0);
    }

    bool post_wheel(const std::string& session, std::int32_t delta_x, std::int32_t delta_y) {
        if (delta_x != 0) post_pixels(session, ScrollAxis::Horizontal, delta_x);
        if (delta_y != 0) post_pixels(session, ScrollAxis::Vertical, delta_y);
        return true;
    }

    void report(Permission permission, const std::string& line) {
        if (listener_) listener_(permission, line);
    }

    // Serves the connection (answers, signals, queued calls) until done() or the deadline.
    // While posts keep coming, what arrives is left to them unless read_everything.
    template <typename Done>
    void serve_until(Done done, std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt,
                     bool read_everything = false) {
        for (;;) {
            if (closed_by_desktop_.exchange(false))
                report(Permission::Failed,
                       "input: nothing can post: the desktop ended remote interaction (its portal session closed)");
            if (done()) return;
            const auto leave_until = read_everything ? std::nullopt : calls_.answers_left_to_posts_until();
            if (!loop_.step(deadline, leave_until)) return;
        }
    }

    // The request object's path that the portal makes for our token (its documented rule),
    // so that we listen for its answer before asking.
    std::string request_path(const std::string& token) {
        std::lock_guard guard(loop_.lock());
        const char* unique = nullptr;
        std::string sender = sd_bus_get_unique_name(loop_.bus(), &unique) >= 0 && unique ? unique : "";
        if (!sender.empty() && sender.front() == ':') sender.erase(0, 1);
        std::replace(sender.begin(), sender.end(), '.', '_');
        return std::string(kPortalPath) + "/request/" + sender + "/" + token;
    }

    struct Answer {
        std::optional<std::uint32_t> code;  // nothing: the call failed or we are stopping
        Results results;
        std::string error;
    };

    // Calls a method that answers through a Request object and waits for its Response.
    // options must carry handle_token = token.
    Answer ask(const char* method, const std::function<int(sd_bus_message*)>& append, const std::string& token) {
        Answer answer;
        const std::string path = request_path(token);
        const auto on_response = +[](sd_bus_message* m, void* data, sd_bus_error*) {
            auto* a = static_cast<Answer*>(data);
            std::uint32_t code = 0;
            // A Response that is not (u, a{sv}) counts as the portal's failure.
            if (sd_bus_message_read(m, "u", &code) <= 0 || !read_results(m, &a->results)) code = kResponseOther;
            a->code = code;
            return 0;
        };
        std::unique_lock guard(loop_.lock());
        sd_bus_slot* raw = nullptr;
        const int matched = sd_bus_match_signal(loop_.bus(), &raw, portal_.c_str(), path.c_str(),
                                                "org.freedesktop.portal.Request", "Response", on_response, &answer);
        SlotPtr subscription(raw);
        std::string error;
        const auto reply = matched < 0 ? nullptr
                                       : call_portal(loop_.bus(), kPortalPath, kRemoteDesktop, method, 0, append, &error);
        const char* handle = nullptr;
        if (matched < 0 || !reply || sd_bus_message_read(reply.get(), "o", &handle) <= 0) {
            answer.error = std::string(method) + " failed: " +
                           (matched < 0 ? std::strerror(-matched) : !reply ? error : "no reply");
        } else {
            guard.unlock();
            serve_until([&] { return answer.code || stopping_; });
            guard.lock();
        }
        subscription.reset();
        return answer;
    }

    std::string next_token() { return "corvane" + std::to_string(++tokens_); }

    void run_session() {
        // CreateSession.
        std::string token = next_token();
        std::vector<Option> options = {{"handle_token", token}, {"session_handle_token", std::string("corvane")}};
        Answer created = ask(
            "CreateSession", [&](sd_bus_message* m) { return append_options(m, options); }, token);
        if (!created.code) return failed(created.error);
        if (*created.code != kResponseOk) return failed("the portal did not create a session");
        // A string on some portal versions, an object path on others.
        if (!created.results.session_handle || !is_object_path(*created.results.session_handle))
            return failed("the portal gave no session handle");
        const std::string session = *created.results.session_handle;
        watch_session_closed(session);

        // SelectDevices: a pointer and a keyboard; kept until revoked where the portal can.
        token = next_token();
        options = {{"handle_token", token}, {"types", kKeyboard | kPointer}};
        if (version_ >= 2) {
            options.push_back({"persist_mode", kPersistUntilRevoked});
            if (const auto restore = read_token(token_file_)) options.push_back({"restore_token", *restore});
        }
        const auto with_session = [&](sd_bus_message* m) {
            const int r = sd_bus_message_append(m, "o", session.c_str());
            return r < 0 ? r : append_options(m, options);
        };
        Answer selected = ask("SelectDevices", with_session, token);
        if (!selected.code) return failed(selected.error);
        if (*selected.code != kResponseOk) return failed("the portal did not take the pointer and keyboard");

        // Start: the desktop's dialog, answered whenever the user does.
        token = next_token();
        options = {{"handle_token", token}};
        report(Permission::Asking, "input: asking for remote interaction in the desktop's dialog (RemoteDesktop portal)");
        Answer started = ask(
            "Start",
            [&](sd_bus_message* m) {
                const int r = sd_bus_message_append(m, "os", session.c_str(), "");
                return r < 0 ? r : append_options(m, options);
            },
            token);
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
        const std::uint32_t devices = started.results.devices.value_or(0);
        const bool kept = started.results.restore_token && !started.results.restore_token->empty();
        if (kept) write_token(token_file_, *started.results.restore_token);
        set_phase(Phase::WarmingUp);
        warm_up(session);
        bool ended = false;
        {
            std::lock_guard guard(lock_);
            ended = phase_ == Phase::Ended;
            if (!ended) {
                session_ = session;
                phase_ = Phase::Started;
            }
        }
        // Closed while warming up (a compositor that could not make the devices): reported as
        // the desktop's end, never as allowed.
        if (ended) {
            serve_until([this] { return stopping_.load(); });
            return;
        }
        std::string line = "input: remote interaction allowed through the RemoteDesktop portal (";
        line += (devices & kPointer) ? "pointer" : "no pointer";
        line += (devices & kKeyboard) ? " and keyboard" : ", no keyboard";
        line += kept ? "; the next start skips the dialog)" : ")";
        report(Permission::Granted, line);
        // Serves the answers the posts leave and the session's Closed signal until the backend goes away.
        serve_until([this] { return stopping_.load(); });
        drain();
        close_session(session);
    }

    // Until everything queued has been answered, or the limit.
    void drain() {
        serve_until([this] { return calls_.idle(); }, std::chrono::steady_clock::now() + tunables::kPortalDrainLimit, true);
    }

    // mutter makes each virtual device on its first event, and a seat that had none gains
    // that capability only then, too late for its clients to see that event: a throw-away
    // Shift and a null motion make both devices before the first real post. Posting starts
    // once the portal has taken them (or, on a portal that slow, behind them in the queue).
    void warm_up(const std::string& session) {
        const auto shift = static_cast<std::int32_t>(linux_keys::evdev_code(Key::ShiftLeft));
        notify_state("NotifyKeyboardKeycode", session, shift, kPressed);
        notify_state("NotifyKeyboardKeycode", session, shift, kReleased);
        calls_.push_motion(session, 0, 0);
        drain();
    }

    void set_phase(Phase phase) {
        std::lock_guard guard(lock_);
        phase_ = phase;
    }

    void failed(const std::string& why) {
        if (stopping_) return;  // going away before the portal answered: nothing to say
        report(Permission::Failed, "input: nothing can post: the RemoteDesktop portal failed: " + why);
    }

    void watch_session_closed(const std::string& session) {
        // Read by whichever thread holds the bus; reported from the portal's thread.
        const auto on_closed = +[](sd_bus_message*, void* data, sd_bus_error*) {
            auto* self = static_cast<PortalBackend*>(data);
            {
                // A session closed before Start answered (a refusal) has its own report.
                std::lock_guard guard(self->lock_);
                if (self->phase_ == Phase::Asking || self->phase_ == Phase::Ended) return 0;
                self->phase_ = Phase::Ended;
            }
            // What waits, and a post that raced the end, would only be refused by the closed session.
            self->calls_.refuse_more();
            self->closed_by_desktop_ = true;
            self->loop_.wake();
            return 0;
        };
        std::lock_guard guard(loop_.lock());
        sd_bus_slot* raw = nullptr;
        sd_bus_match_signal(loop_.bus(), &raw, portal_.c_str(), session.c_str(), "org.freedesktop.portal.Session",
                            "Closed", on_closed, this);
        closed_slot_.reset(raw);
    }

    void close_session(const std::string& session) {
        std::lock_guard guard(loop_.lock());
        call_portal(loop_.bus(), session.c_str(), "org.freedesktop.portal.Session", "Close", usec(1000), nullptr,
                    nullptr);
        // Notifications still queued go out before the connection does.
        sd_bus_flush(loop_.bus());
    }

    BusLoop loop_;
    const std::string portal_;  // the portal's unique name, the sender of its signals
    const unsigned version_;
    const std::string token_file_;
    const PermissionListener listener_;
    OrderedCalls calls_;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> closed_by_desktop_{false};  // not yet reported
    unsigned tokens_ = 0;       // portal thread only
    SlotPtr closed_slot_;       // set on the portal thread, dropped after it ended
    std::mutex lock_;
    std::string session_;
    Phase phase_ = Phase::Asking;
    std::mutex keys_lock_;  // the posting side's keyboard: the compositor's keymap and what is held
    std::unique_ptr<wayland::KeymapConnection> keymap_;
    wayland::HeldKeys held_;
    std::unordered_set<char32_t> by_keysym_;  // characters pressed by keysym, not yet released
    std::thread thread_;
};

}  // namespace

std::optional<unsigned> remote_desktop_version() {
    std::string ignored;
    sd_bus* bus = open_session_bus(&ignored);
    if (!bus) return std::nullopt;
    const auto version = version_on(bus);
    sd_bus_flush_close_unref(bus);
    return version;
}

std::shared_ptr<Backend> start_portal(const std::string& restore_token_file, const std::string& wayland_socket,
                                      PermissionListener listener, std::string* error) {
    // A connection of our own: the portal's session lives exactly as long as it does.
    sd_bus* bus = open_session_bus(error);
    if (!bus) return nullptr;
    const auto version = version_on(bus);
    const auto owner = version ? portal_owner(bus) : std::nullopt;
    if (!version || !owner) {
        *error = "no RemoteDesktop portal answers on the session bus";
        sd_bus_flush_close_unref(bus);
        return nullptr;
    }
    auto keymap = wayland_socket.empty() ? nullptr : wayland::KeymapConnection::open(wayland_socket);
    return std::make_shared<PortalBackend>(bus, *owner, *version, restore_token_file, std::move(listener),
                                           std::move(keymap));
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
