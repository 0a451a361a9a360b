#include "headless_sway.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <wayland-client.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace corvane::test {
namespace {

using namespace std::chrono_literals;

// Used as the group id too, both for the directory's owner and for the process.
constexpr uid_t kNobody = 65534;
// The timeout message in start() also names these 10 s.
constexpr auto kStartTimeout = 10s;
constexpr auto kStopTimeout = 3s;

bool wait_exited(pid_t pid, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

// Expects a child that has not been reaped yet, and returns only once it has been. SIGKILL cannot
// be caught, so the last waitpid needs no time limit.
void stop(pid_t pid) {
    kill(pid, SIGTERM);
    if (!wait_exited(pid, kStopTimeout)) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
}

// In the child: drop to nobody when root, tie its life to the test's, start sway.
[[noreturn]] void exec_sway(const std::string& dir) {
    // Opened before the change of user; the descriptor stays usable afterwards, whatever the new
    // user may open.
    const int log = open((dir + "/sway.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (log >= 0) {
        dup2(log, STDOUT_FILENO);
        dup2(log, STDERR_FILENO);
    }
    // The order matters: once setuid has given up root, the process may no longer change its
    // groups. A failure ends the child with 126 rather than starting sway as root, and start()
    // sees it as an early exit.
    if (getuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0)) _exit(126);
    // Set after the change of user, which clears it.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    const std::string home = "HOME=" + dir;
    const std::string runtime = "XDG_RUNTIME_DIR=" + dir;
    const std::string path = std::string("PATH=") + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
    // This list is the whole environment, so a WAYLAND_DISPLAY or DISPLAY of the calling session
    // does not reach sway. The strings above must live until the exec, as only their pointers are
    // stored.
    std::vector<const char*> env = {home.c_str(),
                                    runtime.c_str(),
                                    path.c_str(),
                                    "WLR_BACKENDS=headless",
                                    "WLR_LIBINPUT_NO_DEVICES=1",
                                    "WLR_RENDERER=pixman",
                                    "LIBSEAT_BACKEND=noop",
                                    nullptr};
    const std::string config = dir + "/config";
    execvpe("sway", const_cast<char* const*>(std::vector<const char*>{"sway", "-c", config.c_str(), nullptr}.data()),
            const_cast<char* const*>(env.data()));
    _exit(127);
}

// Takes a name such as wayland-1 and passes over its lock file wayland-1.lock because of the dot.
// A directory that cannot be read gives an empty result, like one without a socket.
std::string find_socket(const std::string& dir) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
        const std::string name = entry.path().filename();
        if (name.rfind("wayland-", 0) == 0 && name.find('.') == std::string::npos) return entry.path();
    }
    return "";
}

bool accepts_clients(const std::string& socket) {
    wl_display* display = wl_display_connect(socket.c_str());
    if (display == nullptr) return false;
    // Connecting only shows that something listens; the round trip needs a reply from the
    // compositor, and is negative on error.
    const bool ok = wl_display_roundtrip(display) >= 0;
    wl_display_disconnect(display);
    return ok;
}

}  // namespace

bool HeadlessSway::installed() { return std::system("command -v sway >/dev/null 2>&1") == 0; }

std::unique_ptr<HeadlessSway> HeadlessSway::start(std::string* error, const std::string& config_lines) {
    char templ[] = "/tmp/corvane-sway-XXXXXX";
    if (mkdtemp(templ) == nullptr) {
        *error = "mkdtemp failed";
        return nullptr;
    }
    const std::string dir = templ;
    // No Xwayland (it only slows the start) and no borders: the window is the whole output.
    std::ofstream(dir + "/config") << "xwayland disable\ndefault_border none\n" << config_lines;
    if (getuid() == 0 && (chown(dir.c_str(), kNobody, kNobody) != 0 || chmod(dir.c_str(), 0700) != 0)) {
        *error = "cannot hand " + dir + " to uid 65534";
        return nullptr;
    }
    const pid_t pid = fork();
    if (pid < 0) {
        *error = "fork failed";
        return nullptr;
    }
    if (pid == 0) exec_sway(dir);

    std::unique_ptr<HeadlessSway> sway(new HeadlessSway(pid, dir, ""));
    const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) {
            sway->pid_ = -1;
            *error = "sway exited at start: " + sway->log();
            return nullptr;
        }
        const std::string socket = find_socket(dir);
        if (!socket.empty() && accepts_clients(socket)) {
            sway->socket_ = socket;
            return sway;
        }
        std::this_thread::sleep_for(20ms);
    }
    *error = "sway did not open its socket within 10 s: " + sway->log();
    return nullptr;
}

std::string HeadlessSway::ipc_socket() const {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir_, ec)) {
        const std::string name = entry.path().filename();
        if (name.rfind("sway-ipc.", 0) == 0 && name.ends_with(".sock")) return entry.path();
    }
    return "";
}

std::string HeadlessSway::log() const {
    std::ifstream in(dir_ + "/sway.log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

HeadlessSway::~HeadlessSway() {
    if (pid_ > 0) stop(pid_);
    // With an error code remove_all reports trouble without throwing, which a destructor must not
    // do.
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

std::optional<std::string> command_output(const std::string& command) {
    FILE* pipe = popen(("timeout 5 " + command).c_str(), "r");
    if (!pipe) return std::nullopt;
    std::string output;
    std::array<char, 65536> buffer{};
    while (const std::size_t n = fread(buffer.data(), 1, buffer.size(), pipe)) output.append(buffer.data(), n);
    // timeout exits with a non-zero status when the time is up, so output cut short is dropped
    // instead of being returned as complete.
    if (pclose(pipe) != 0) return std::nullopt;
    return output;
}

}  // namespace corvane::test
