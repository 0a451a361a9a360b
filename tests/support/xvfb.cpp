#include "xvfb.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <utility>

namespace corvane::test {
namespace {

using Clock = std::chrono::steady_clock;

// Xvfb prints its display number on this descriptor once it accepts connections.
constexpr int kChildDisplayFd = 3;
constexpr auto kStartTimeout = std::chrono::seconds(10);
constexpr auto kStopTimeout = std::chrono::seconds(3);

// Display numbers the rig claims for its servers. Xvfb picks the lowest number free in its
// own network namespace, so servers in several namespaces (tests run in private ones) would
// share one and race on the keymap file named after it (/var/lib/xkb/server-N.xkm), which
// now and then kills one at start ("Failed to activate virtual core keyboard"). A claim is
// an flock on a file under /tmp, seen from every namespace and let go when its process ends
// however it ends; the numbers start well above those of desktops and of compositors' own
// Xwayland.
constexpr int kFirstDisplay = 200;
constexpr int kDisplays = 800;

// A descriptor closed when it goes (-1: none).
class Descriptor {
public:
    Descriptor() = default;
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Descriptor& operator=(Descriptor&& other) noexcept {
        if (this != &other) {
            if (fd_ >= 0) close(fd_);
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    ~Descriptor() {
        if (fd_ >= 0) close(fd_);
    }
    explicit operator bool() const { return fd_ >= 0; }
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_ = -1;
};

// The claim's descriptor, or -1 when another process holds that number.
int claim_display(int number) {
    // Shared by every user, as /tmp is; each claim file is its maker's alone.
    const std::string dir = "/tmp/corvane-xvfb-displays";
    if (mkdir(dir.c_str(), 01777) == 0) chmod(dir.c_str(), 01777);  // past the umask
    const std::string path = dir + "/" + std::to_string(number) + ".lock";
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

[[noreturn]] void exec_xvfb(const std::string& display, int write_fd, int log_fd) {
    // The server must not outlive a test binary that crashes or is killed by a timeout.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (write_fd != kChildDisplayFd) {
        dup2(write_fd, kChildDisplayFd);
        close(write_fd);
    }
    const int devnull = open("/dev/null", O_RDWR);
    if (devnull >= 0) {
        dup2(devnull, STDIN_FILENO);
        dup2(devnull, STDOUT_FILENO);
    }
    // What the server says goes where a failed start can be explained.
    dup2(log_fd >= 0 ? log_fd : devnull, STDERR_FILENO);
    // -noreset: Xvfb would otherwise reset (pointer to the centre, selections dropped)
    // each time its last client disconnects, which happens between test steps.
    execlp("Xvfb", "Xvfb", display.c_str(), "-displayfd", "3", "-noreset", "-screen", "0", "1280x800x24", "-nolisten", "tcp",
           static_cast<char*>(nullptr));
    _exit(127);
}

// Reads the display number line, giving up at the deadline or when the child exits.
std::string read_display_number(int fd, Clock::time_point deadline) {
    std::string text;
    while (text.find('\n') == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return {};
        pollfd p{fd, POLLIN, 0};
        const int ready = poll(&p, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return {};
        char buf[32];
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return {};  // EOF: the server died before it was ready
        text.append(buf, static_cast<std::size_t>(n));
    }
    text.erase(text.find('\n'));
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return {};
    return text;
}

// The last lines the server wrote to its log, for a start that failed.
std::string last_words(int log_fd) {
    if (log_fd < 0) return "";
    std::string text;
    char buf[4096];
    ssize_t n = 0;
    while ((n = pread(log_fd, buf, sizeof buf, static_cast<off_t>(text.size()))) > 0)
        text.append(buf, static_cast<std::size_t>(n));
    constexpr std::size_t kTail = 2000;
    if (text.size() > kTail) text.erase(0, text.size() - kTail);
    return text;
}

void stop_and_reap(pid_t pid) {
    kill(pid, SIGTERM);
    const auto deadline = Clock::now() + kStopTimeout;
    while (Clock::now() < deadline) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

}  // namespace

std::unique_ptr<Xvfb> Xvfb::start(std::string* error) {
    // Spread over the numbers so that rigs starting together seldom try the same one.
    const int offset = static_cast<int>(getpid() % kDisplays);
    for (int i = 0; i < kDisplays; ++i) {
        bool taken = false;
        auto server = start_on(kFirstDisplay + (offset + i) % kDisplays, &taken, error);
        if (server || !taken) return server;
    }
    *error = "no display number from " + std::to_string(kFirstDisplay) + " to " +
             std::to_string(kFirstDisplay + kDisplays - 1) + " was free for Xvfb";
    return nullptr;
}

std::unique_ptr<Xvfb> Xvfb::start_on(int display_number, bool* taken, std::string* error) {
    Descriptor claim(claim_display(display_number));
    if (!claim) return *taken = true, nullptr;
    const std::string display = std::string(":").append(std::to_string(display_number));
    // An unnamed file of our own: the server's log while it starts.
    char log_path[] = "/tmp/corvane-xvfb-log-XXXXXX";
    const Descriptor log(mkostemp(log_path, O_CLOEXEC));
    if (log) unlink(log_path);
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return *error = std::string("pipe: ") + std::strerror(errno), nullptr;
    Descriptor read_end(fds[0]), write_end(fds[1]);
    const pid_t pid = fork();
    if (pid < 0) return *error = std::string("fork: ") + std::strerror(errno), nullptr;
    if (pid == 0) {
        // dup2 clears close-on-exec on the copy; keep the original from closing early.
        const int keep = fcntl(write_end.get(), F_DUPFD, 10);
        exec_xvfb(display, keep >= 0 ? keep : write_end.get(), log ? fcntl(log.get(), F_DUPFD, 11) : -1);
    }
    write_end = Descriptor();
    const std::string number = read_display_number(read_end.get(), Clock::now() + kStartTimeout);
    if (number.empty()) {
        int status = 0;
        const bool ended = waitpid(pid, &status, WNOHANG) == pid;
        if (!ended) stop_and_reap(pid);
        if (!ended)
            *error = "Xvfb did not report a display within the time limit";
        else if (WIFEXITED(status))
            *error = "Xvfb ended before it reported a display, with status " + std::to_string(WEXITSTATUS(status)) +
                     (WEXITSTATUS(status) == 127 ? " (is it installed?)" : "");
        else
            *error = "Xvfb was ended by signal " + std::to_string(WTERMSIG(status)) + " before it reported a display";
        const std::string words = last_words(log.get());
        // A server of someone else's listens there in this namespace: the next number.
        *taken = words.find("Cannot establish any listening sockets") != std::string::npos ||
                 words.find("already active") != std::string::npos;
        if (!words.empty()) *error += "; it said:\n" + words;
        return nullptr;
    }
    if (number != std::to_string(display_number)) {
        stop_and_reap(pid);
        return *error = "Xvfb started on " + display + " but reported display " + number, nullptr;
    }
    return std::unique_ptr<Xvfb>(new Xvfb(pid, display, claim.release()));
}

Xvfb::~Xvfb() {
    stop_and_reap(pid_);
    close(claim_);
}

void XvfbEnvironment::SetUp() {
    std::string error;
    server_ = Xvfb::start(&error);
    ASSERT_TRUE(server_) << error;
    setenv("DISPLAY", server_->display().c_str(), 1);
}

void XvfbEnvironment::TearDown() { server_.reset(); }

}  // namespace corvane::test
