#include "standin_portal.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

extern char** environ;

namespace corvane::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* kName = "org.freedesktop.portal.Desktop";
constexpr const char* kPath = "/org/freedesktop/portal/desktop";
constexpr const char* kRemoteDesktop = "org.freedesktop.portal.RemoteDesktop";
constexpr const char* kSession = "org.freedesktop.portal.Session";
constexpr const char* kRequest = "org.freedesktop.portal.Request";
constexpr const char* kInvalidArgs = "org.freedesktop.DBus.Error.InvalidArgs";
constexpr std::uint32_t kVersion = 2;
constexpr std::uint32_t kKeyboardAndPointer = 3;

// ":1.42" → "1_42": how the portal names the objects it makes for a caller.
std::string object_name_of(const char* sender) {
    std::string name = sender ? sender : "";
    if (!name.empty() && name.front() == ':') name.erase(0, 1);
    std::replace(name.begin(), name.end(), '.', '_');
    return name;
}

// The string entries of an a{sv} at m's position; others are skipped. False when it is none.
bool read_string_options(sd_bus_message* m, std::map<std::string, std::string>* options) {
    if (sd_bus_message_enter_container(m, 'a', "{sv}") <= 0) return false;
    for (;;) {
        int r = sd_bus_message_enter_container(m, 'e', "sv");
        if (r == 0) break;
        if (r < 0) return false;
        const char* key = nullptr;
        const char* contents = nullptr;
        char type = 0;
        if (sd_bus_message_read(m, "s", &key) <= 0 || sd_bus_message_peek_type(m, &type, &contents) <= 0) return false;
        const char* text = nullptr;
        if (contents && std::strcmp(contents, "s") == 0) {
            r = sd_bus_message_read(m, "v", "s", &text);
            if (r > 0) (*options)[key] = text;
        } else {
            r = sd_bus_message_skip(m, "v");
        }
        if (r < 0 || sd_bus_message_exit_container(m) < 0) return false;
    }
    return sd_bus_message_exit_container(m) >= 0;
}

std::uint64_t monotonic_usec() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000000 + static_cast<std::uint64_t>(now.tv_nsec) / 1000;
}

}  // namespace

// --- PrivateBus -------------------------------------------------------------------------

std::unique_ptr<PrivateBus> PrivateBus::start(std::string* error) {
    char pattern[] = "/tmp/corvane-bus-XXXXXX";
    if (!mkdtemp(pattern)) {
        *error = std::string("mkdtemp: ") + std::strerror(errno);
        return nullptr;
    }
    const std::string dir = pattern;
    const auto fail = [&](const std::string& why) {
        *error = why;
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
        return nullptr;
    };
    const std::string config = dir + "/bus.conf";
    {
        std::ofstream out(config);
        out << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig>\n"
               "  <type>session</type>\n"
               "  <listen>unix:path="
            << dir
            << "/bus</listen>\n"
               "  <auth>EXTERNAL</auth>\n"
               "  <policy context=\"default\">\n"
               "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
               "    <allow eavesdrop=\"true\"/>\n"
               "    <allow own=\"*\"/>\n"
               "  </policy>\n"
               "  <limit name=\"max_replies_per_connection\">50000</limit>\n"
               "</busconfig>\n";
        if (!out) return fail("cannot write " + config);
    }
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return fail(std::string("pipe: ") + std::strerror(errno));
    // The daemon writes its address to fd 3; the pipe's end is moved clear of it first, so
    // that the dup2 onto 3 always clears close-on-exec.
    const int write_end = fcntl(ends[1], F_DUPFD_CLOEXEC, 10);
    close(ends[1]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // Its complaints (as root, that it cannot raise its fd limit) go to a log, not the test's output.
    const std::string log = dir + "/log";
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, write_end, 3);
    const std::string config_option = "--config-file=" + config;
    const char* argv[] = {"dbus-daemon", "--nofork", "--nopidfile", config_option.c_str(), "--print-address=3",
                          nullptr};
    pid_t pid = -1;
    const int spawned = write_end < 0 ? EBADF
                                      : posix_spawnp(&pid, "dbus-daemon", &actions, nullptr,
                                                     const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (write_end >= 0) close(write_end);
    if (spawned != 0) {
        close(ends[0]);
        return fail(std::string("cannot start dbus-daemon: ") + std::strerror(spawned));
    }
    std::unique_ptr<PrivateBus> bus(new PrivateBus(pid, dir, ""));
    // Its address, one line; bounded in case it never starts listening.
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (line.find('\n') == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd fd{ends[0], POLLIN, 0};
        if (left <= 0ms || poll(&fd, 1, static_cast<int>(left.count())) <= 0) break;
        char chunk[256];
        const ssize_t got = read(ends[0], chunk, sizeof chunk);
        if (got <= 0) break;
        line.append(chunk, static_cast<std::size_t>(got));
    }
    close(ends[0]);
    if (line.find('\n') == std::string::npos) {
        std::ifstream in(log);
        *error = "dbus-daemon printed no address: " + std::string(std::istreambuf_iterator<char>(in), {});
        return nullptr;  // bus's destructor stops it and removes dir
    }
    bus->address_ = line.substr(0, line.find('\n'));
    return bus;
}

PrivateBus::~PrivateBus() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int status = 0;
        const auto deadline = std::chrono::steady_clock::now() + 2s;
        while (waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
                break;
            }
            std::this_thread::sleep_for(5ms);
        }
    }
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}

// --- StandinPortal ----------------------------------------------------------------------

std::unique_ptr<StandinPortal> StandinPortal::start(const std::string& address, std::string* error) {
    sd_bus* bus = nullptr;
    int r = sd_bus_new(&bus);
    if (r < 0) {
        *error = std::string("sd_bus_new: ") + std::strerror(-r);
        return nullptr;
    }
    r = sd_bus_set_address(bus, address.c_str());
    if (r >= 0) r = sd_bus_set_bus_client(bus, 1);
    if (r >= 0) r = sd_bus_start(bus);
    const int wakeup = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (r < 0 || wakeup < 0) {
        *error = std::string("cannot connect the stand-in portal to ") + address + ": " +
                 std::strerror(r < 0 ? -r : errno);
        if (wakeup >= 0) close(wakeup);
        sd_bus_flush_close_unref(bus);
        return nullptr;
    }
    std::unique_ptr<StandinPortal> portal(new StandinPortal(bus, wakeup));
    // Served before the name is ours: nothing can call it earlier.
    r = sd_bus_add_fallback(bus, nullptr, kPath, on_message, portal.get());
    if (r >= 0) r = sd_bus_request_name(bus, kName, 0);
    if (r < 0) {
        *error = std::string("the stand-in portal cannot own ") + kName + ": " + std::strerror(-r);
        return nullptr;
    }
    portal->thread_ = std::thread([p = portal.get()] { p->run(); });
    return portal;
}

StandinPortal::StandinPortal(sd_bus* bus, int wakeup) : bus_(bus), wakeup_(wakeup) {}

StandinPortal::~StandinPortal() {
    {
        std::lock_guard guard(lock_);
        stopping_ = true;
    }
    wake();
    if (thread_.joinable()) thread_.join();
    for (Pending& pending : pending_) sd_bus_message_unref(pending.call);
    sd_bus_flush_close_unref(bus_);
    close(wakeup_);
}

void StandinPortal::answer_after(std::chrono::microseconds low, std::chrono::microseconds high) {
    std::lock_guard guard(lock_);
    low_ = low;
    high_ = std::max(low, high);
}

void StandinPortal::hold(bool close_too) {
    std::lock_guard guard(lock_);
    holding_ = true;
    holding_close_ = close_too;
}

void StandinPortal::release() {
    {
        std::lock_guard guard(lock_);
        holding_ = holding_close_ = false;
        release_asked_ = true;
    }
    wake();
}

void StandinPortal::end_session() {
    {
        std::lock_guard guard(lock_);
        end_asked_ = true;
    }
    wake();
}

std::vector<StandinPortal::Call> StandinPortal::calls() const {
    std::lock_guard guard(lock_);
    return calls_;
}

std::size_t StandinPortal::overlaps() const {
    std::lock_guard guard(lock_);
    return overlaps_;
}

std::size_t StandinPortal::strays() const {
    std::lock_guard guard(lock_);
    return strays_;
}

std::size_t StandinPortal::notifications_after_end() const {
    std::lock_guard guard(lock_);
    return after_end_;
}

bool StandinPortal::wait_until(const std::function<bool(const std::vector<Call>&, std::size_t)>& pred,
                               std::chrono::milliseconds limit) const {
    std::unique_lock guard(lock_);
    return changed_.wait_for(guard, limit, [&] { return pred(calls_, unanswered_); });
}

void StandinPortal::wake() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = write(wakeup_, &one, sizeof one);
}

void StandinPortal::run() {
    std::unique_lock guard(lock_);
    for (;;) {
        if (stopping_) return;
        if (end_asked_) {
            end_asked_ = false;
            emit_closed();
        }
        if (release_asked_) {
            release_asked_ = false;
            for (Pending& pending : pending_) {
                if (!pending.held) continue;
                pending.held = false;
                pending.due = Clock::now();
            }
        }
        answer_due();
        // Handlers run inside, with lock_ held.
        const int processed = sd_bus_process(bus_, nullptr);
        if (processed > 0) continue;
        if (processed < 0) return;  // the bus went away

        // Sleeps until the bus has something, a wake-up, or the next answer is due.
        std::uint64_t until = UINT64_MAX;
        if (sd_bus_get_timeout(bus_, &until) < 0) until = UINT64_MAX;
        const auto now = Clock::now();
        const std::uint64_t now_usec = monotonic_usec();
        for (const Pending& pending : pending_) {
            if (pending.held) continue;
            const auto in = std::chrono::duration_cast<std::chrono::microseconds>(pending.due - now).count();
            until = std::min<std::uint64_t>(until, now_usec + static_cast<std::uint64_t>(std::max<long long>(in, 0)));
        }
        timespec wait{};
        timespec* timeout = nullptr;
        if (until != UINT64_MAX) {
            const std::uint64_t left = until > now_usec ? until - now_usec : 0;
            wait.tv_sec = static_cast<time_t>(left / 1000000);
            wait.tv_nsec = static_cast<long>(left % 1000000) * 1000;
            timeout = &wait;
        }
        const int events = sd_bus_get_events(bus_);
        pollfd fds[2] = {{wakeup_, POLLIN, 0}, {sd_bus_get_fd(bus_), static_cast<short>(events > 0 ? events : 0), 0}};
        guard.unlock();
        ppoll(fds, 2, timeout, nullptr);
        std::uint64_t count = 0;
        [[maybe_unused]] const auto read_back = read(wakeup_, &count, sizeof count);
        guard.lock();
    }
}

int StandinPortal::on_message(sd_bus_message* m, void* self, sd_bus_error*) {
    return static_cast<StandinPortal*>(self)->handle(m);
}

int StandinPortal::handle(sd_bus_message* m) {
    if (!sd_bus_message_is_method_call(m, nullptr, nullptr)) return 0;
    const std::string path = sd_bus_message_get_path(m) ? sd_bus_message_get_path(m) : "";
    const char* member = sd_bus_message_get_member(m);

    if (path == kPath && sd_bus_message_is_method_call(m, "org.freedesktop.DBus.Properties", "Get")) {
        const char* interface = nullptr;
        const char* property = nullptr;
        if (sd_bus_message_read(m, "ss", &interface, &property) > 0 && std::strcmp(interface, kRemoteDesktop) == 0 &&
            std::strcmp(property, "version") == 0)
            sd_bus_reply_method_return(m, "v", "u", kVersion);
        else
            sd_bus_reply_method_errorf(m, kInvalidArgs, "no such property");
        return 1;
    }

    if (path == kPath && sd_bus_message_is_method_call(m, kRemoteDesktop, "CreateSession")) {
        std::map<std::string, std::string> options;
        if (!read_string_options(m, &options) || !options.count("handle_token") ||
            !options.count("session_handle_token")) {
            sd_bus_reply_method_errorf(m, kInvalidArgs, "CreateSession needs its tokens");
            return 1;
        }
        client_ = sd_bus_message_get_sender(m);
        session_ = std::string(kPath) + "/session/" + object_name_of(client_.c_str()) + "/" +
                   options["session_handle_token"];
        session_ended_ = false;
        return begin_request(m, options["handle_token"], 0, [this](sd_bus_message* signal) {
            return sd_bus_message_append(signal, "{sv}", "session_handle", "o", session_.c_str());
        });
    }

    if (path == kPath && sd_bus_message_is_method_call(m, kRemoteDesktop, nullptr) &&
        (std::strcmp(member, "SelectDevices") == 0 || std::strcmp(member, "Start") == 0)) {
        const bool start = std::strcmp(member, "Start") == 0;
        const char* session = nullptr;
        const char* parent = nullptr;
        std::map<std::string, std::string> options;
        int r = sd_bus_message_read(m, "o", &session);
        if (r > 0 && start) r = sd_bus_message_read(m, "s", &parent);
        if (r <= 0 || !read_string_options(m, &options) || !options.count("handle_token")) {
            sd_bus_reply_method_errorf(m, kInvalidArgs, "%s: bad arguments", member);
            return 1;
        }
        if (session_.empty() || session != session_) {
            ++strays_;
            sd_bus_reply_method_errorf(m, kInvalidArgs, "%s: no such session", member);
            return 1;
        }
        return begin_request(m, options["handle_token"], 0, [start](sd_bus_message* signal) {
            return start ? sd_bus_message_append(signal, "{sv}", "devices", "u", kKeyboardAndPointer) : 0;
        });
    }

    if (path == kPath && sd_bus_message_is_method_call(m, kRemoteDesktop, nullptr) && member &&
        std::strncmp(member, "Notify", 6) == 0) {
        notify(m, member);
        return 1;
    }

    if (!session_.empty() && path == session_ && sd_bus_message_is_method_call(m, kSession, "Close")) {
        calls_.push_back(Call{"Close"});
        changed_.notify_all();
        pending_.push_back(Pending{sd_bus_message_ref(m), false, holding_close_, {}});
        if (!holding_close_) {
            answer(pending_.back());
            pending_.pop_back();
        }
        return 1;
    }
    return 0;  // sd-bus answers that there is no such method
}

int StandinPortal::begin_request(sd_bus_message* m, const std::string& token, std::uint32_t code,
                                 const std::function<int(sd_bus_message*)>& results) {
    const char* sender = sd_bus_message_get_sender(m);
    const std::string request = std::string(kPath) + "/request/" + object_name_of(sender) + "/" + token;
    sd_bus_reply_method_return(m, "o", request.c_str());
    // The answer comes later, as the Request object's Response signal to the caller.
    sd_bus_message* signal = nullptr;
    int r = sd_bus_message_new_signal(bus_, &signal, request.c_str(), kRequest, "Response");
    if (r >= 0) r = sd_bus_message_set_destination(signal, sender);
    if (r >= 0) r = sd_bus_message_append(signal, "u", code);
    if (r >= 0) r = sd_bus_message_open_container(signal, 'a', "{sv}");
    if (r >= 0) r = results(signal);
    if (r >= 0) r = sd_bus_message_close_container(signal);
    if (r >= 0) r = sd_bus_send(bus_, signal, nullptr);
    sd_bus_message_unref(signal);
    return 1;
}

void StandinPortal::notify(sd_bus_message* m, const char* member) {
    // Every notification is (o session, a{sv} options, two values).
    static const std::map<std::string, std::string> kValues = {
        {"NotifyPointerMotion", "dd"},   {"NotifyPointerAxis", "dd"},         {"NotifyPointerButton", "iu"},
        {"NotifyKeyboardKeycode", "iu"}, {"NotifyKeyboardKeysym", "iu"}, {"NotifyPointerAxisDiscrete", "ui"},
    };
    if (unanswered_ > 0) ++overlaps_;
    const auto values = kValues.find(member);
    const char* session = nullptr;
    Call call{member};
    int r = values == kValues.end() ? -EINVAL : sd_bus_message_read(m, "o", &session);
    if (r > 0) r = sd_bus_message_skip(m, "a{sv}");
    if (r >= 0 && values->second == "dd") {
        r = sd_bus_message_read(m, "dd", &call.first, &call.second);
    } else if (r >= 0 && values->second == "iu") {
        std::int32_t code = 0;
        std::uint32_t state = 0;
        r = sd_bus_message_read(m, "iu", &code, &state);
        call.first = code;
        call.second = state;
    } else if (r >= 0) {
        std::uint32_t axis = 0;
        std::int32_t steps = 0;
        r = sd_bus_message_read(m, "ui", &axis, &steps);
        call.first = axis;
        call.second = steps;
    }
    if (r <= 0 || session_.empty() || session != session_) {
        ++strays_;
        sd_bus_reply_method_errorf(m, kInvalidArgs, "%s: bad arguments or no such session", member);
        changed_.notify_all();
        return;
    }
    calls_.push_back(call);
    if (session_ended_) ++after_end_;
    ++unanswered_;
    changed_.notify_all();
    pending_.push_back(Pending{sd_bus_message_ref(m), true, holding_, {}});
    if (holding_) return;
    std::uniform_int_distribution<long long> delay(low_.count(), high_.count());
    const auto wait = std::chrono::microseconds(delay(random_));
    if (wait <= 0us) {
        answer(pending_.back());
        pending_.pop_back();
    } else {
        pending_.back().due = Clock::now() + wait;
    }
}

void StandinPortal::answer(Pending& pending) {
    if (pending.notify && session_ended_)
        sd_bus_reply_method_errorf(pending.call, "org.freedesktop.DBus.Error.UnknownObject", "the session is closed");
    else
        sd_bus_reply_method_return(pending.call, nullptr);
    sd_bus_message_unref(pending.call);
    pending.call = nullptr;
    if (pending.notify) --unanswered_;
    changed_.notify_all();
}

void StandinPortal::answer_due() {
    const auto now = Clock::now();
    for (auto it = pending_.begin(); it != pending_.end();) {
        if (it->held || it->due > now) {
            ++it;
            continue;
        }
        answer(*it);
        it = pending_.erase(it);
    }
}

void StandinPortal::emit_closed() {
    if (session_.empty()) return;
    session_ended_ = true;
    sd_bus_message* signal = nullptr;
    int r = sd_bus_message_new_signal(bus_, &signal, session_.c_str(), kSession, "Closed");
    if (r >= 0) r = sd_bus_message_set_destination(signal, client_.c_str());
    if (r >= 0) r = sd_bus_message_append(signal, "a{sv}", 0);
    if (r >= 0) sd_bus_send(bus_, signal, nullptr);
    sd_bus_message_unref(signal);
}

std::ostream& operator<<(std::ostream& out, const StandinPortal::Call& call) {
    if (call.method == "Close") return out << "Close";
    return out << call.method << "(" << call.first << ", " << call.second << ")";
}

}  // namespace corvane::test
