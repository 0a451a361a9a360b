#include "headless_kwin.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <wayland-client.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace corvane::test {
namespace {

using namespace std::chrono_literals;

// The timeout message in start() spells out 20 s, so the two change together.
constexpr auto kStartTimeout = 20s;
constexpr auto kStopTimeout = 3s;

// Polls every 10 ms because a blocking waitpid could not be bounded. True means the child was
// reaped here, so it must not be waited for again.
bool wait_exited(pid_t pid, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

// KWin, the bus and their helpers share one process group, ended together.
void stop(pid_t group) {
    kill(-group, SIGTERM);
    if (!wait_exited(group, kStopTimeout)) {
        kill(-group, SIGKILL);
        waitpid(group, nullptr, 0);
    }
    kill(-group, SIGKILL);  // anything the bus started and left behind
}

[[noreturn]] void exec_kwin(const std::string& dir) {
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    const int log = open((dir + "/kwin.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (log >= 0) {
        dup2(log, STDOUT_FILENO);
        dup2(log, STDERR_FILENO);
    }
    const std::string path = std::string("PATH=") + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
    const std::vector<std::string> env_text = {
        "HOME=" + dir,
        "XDG_RUNTIME_DIR=" + dir,
        "XDG_CONFIG_HOME=" + dir + "/config",
        "XDG_CACHE_HOME=" + dir + "/cache",
        "XDG_DATA_HOME=" + dir + "/share",
        "XDG_DATA_DIRS=" + dir + "/share:/usr/local/share:/usr/share",
        path,
        "KWIN_COMPOSE=Q",
    };
    std::vector<const char*> env;
    for (const auto& e : env_text) env.push_back(e.c_str());
    env.push_back(nullptr);
    const std::string kwin = dir + "/kwin_wayland";
    // The bus's address goes to a file for the test, which talks to Plasma's services on it.
    const std::string tell_bus = "echo \"$DBUS_SESSION_BUS_ADDRESS\" >\"$0.bus.new\" && mv \"$0.bus.new\" \"$0.bus\" && "
                                 "exec \"$0\" \"$@\"";
    const std::vector<const char*> argv = {"dbus-run-session", "--", "sh", "-c", tell_bus.c_str(), kwin.c_str(),
                                           "--virtual", "--width", "1280", "--height", "800", "--socket",
                                           "wayland-kwin", "--no-lockscreen", "--no-global-shortcuts", nullptr};
    execvpe("dbus-run-session", const_cast<char* const*>(argv.data()), const_cast<char* const*>(env.data()));
    _exit(127);
}

bool accepts_clients(const std::string& socket) {
    wl_display* display = wl_display_connect(socket.c_str());
    if (display == nullptr) return false;
    const bool ok = wl_display_roundtrip(display) >= 0;
    wl_display_disconnect(display);
    return ok;
}

std::string on_path(const char* name) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        const std::string candidate = dir + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return "";
}

}  // namespace

bool HeadlessKwin::installed() { return !on_path("kwin_wayland").empty() && !on_path("dbus-run-session").empty(); }

std::unique_ptr<HeadlessKwin> HeadlessKwin::start(const std::vector<std::string>& trusted_programs, std::string* error,
                                                  const std::string& layout) {
    char templ[] = "/tmp/corvane-kwin-XXXXXX";
    if (mkdtemp(templ) == nullptr) {
        *error = "mkdtemp failed";
        return nullptr;
    }
    const std::string dir = templ;
    std::error_code ec;
    // A plain copy: the installed binary's file capability is refused in some sandboxes.
    std::filesystem::copy_file(on_path("kwin_wayland"), dir + "/kwin_wayland", ec);
    std::filesystem::permissions(dir + "/kwin_wayland", std::filesystem::perms::owner_all, ec);
    std::filesystem::create_directories(dir + "/share/applications", ec);
    for (std::size_t i = 0; i < trusted_programs.size(); ++i)
        std::ofstream(dir + "/share/applications/corvane-input-test-" + std::to_string(i) + ".desktop")
            << "[Desktop Entry]\nType=Application\nName=corvane input test\nExec=" << trusted_programs[i]
            << "\nX-KDE-Wayland-Interfaces=org_kde_kwin_fake_input\n";
    // KWin reads its keyboard layouts from kxkbrc, as Plasma's settings write it.
    if (!layout.empty()) {
        std::filesystem::create_directories(dir + "/config", ec);
        std::ofstream(dir + "/config/kxkbrc") << "[Layout]\nLayoutList=" << layout << "\nUse=true\n";
    }
    chmod(dir.c_str(), 0700);

    const pid_t pid = fork();
    if (pid < 0) {
        *error = "fork failed";
        return nullptr;
    }
    if (pid == 0) exec_kwin(dir);
    setpgid(pid, pid);  // also here, so that stop() finds the group whichever runs first

    std::unique_ptr<HeadlessKwin> kwin(new HeadlessKwin(pid, dir));
    const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) {
            kwin->pid_ = -1;
            *error = "kwin_wayland exited at start: " + kwin->log();
            return nullptr;
        }
        if (kwin->bus_.empty()) {
            std::ifstream in(dir + "/kwin_wayland.bus");
            std::getline(in, kwin->bus_);
        }
        if (!kwin->bus_.empty() && access(kwin->socket_.c_str(), F_OK) == 0 && accepts_clients(kwin->socket_))
            return kwin;
        std::this_thread::sleep_for(50ms);
    }
    *error = "kwin_wayland did not open its socket within 20 s: " + kwin->log();
    return nullptr;
}

std::string HeadlessKwin::log() const {
    std::ifstream in(dir_ + "/kwin.log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

HeadlessKwin::~HeadlessKwin() {
    if (pid_ > 0) stop(pid_);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

}  // namespace corvane::test
