#include "xvfb.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace corvane::test {
namespace {

using Clock = std::chrono::steady_clock;

// Xvfb prints its display number on this descriptor once it accepts connections.
constexpr int kChildDisplayFd = 3;
constexpr auto kStartTimeout = std::chrono::seconds(10);
constexpr auto kStopTimeout = std::chrono::seconds(3);

[[noreturn]] void exec_xvfb(int write_fd) {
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
        dup2(devnull, STDERR_FILENO);
    }
    // -noreset: Xvfb would otherwise reset (pointer to the centre, selections dropped)
    // each time its last client disconnects, which happens between test steps.
    execlp("Xvfb", "Xvfb", "-displayfd", "3", "-noreset", "-screen", "0", "1280x800x24", "-nolisten", "tcp",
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
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        *error = std::string("pipe: ") + std::strerror(errno);
        return nullptr;
    }
    const pid_t pid = fork();
    if (pid < 0) {
        *error = std::string("fork: ") + std::strerror(errno);
        close(fds[0]);
        close(fds[1]);
        return nullptr;
    }
    if (pid == 0) {
        // dup2 clears close-on-exec on the copy; keep the original from closing early.
        const int keep = fcntl(fds[1], F_DUPFD, 10);
        exec_xvfb(keep >= 0 ? keep : fds[1]);
    }
    close(fds[1]);
    const std::string number = read_display_number(fds[0], Clock::now() + kStartTimeout);
    close(fds[0]);
    if (number.empty()) {
        stop_and_reap(pid);
        *error = "Xvfb did not report a display within the time limit (is it installed?)";
        return nullptr;
    }
    return std::unique_ptr<Xvfb>(new Xvfb(pid, ":" + number));
}

Xvfb::~Xvfb() { stop_and_reap(pid_); }

void XvfbEnvironment::SetUp() {
    std::string error;
    server_ = Xvfb::start(&error);
    ASSERT_TRUE(server_) << error;
    setenv("DISPLAY", server_->display().c_str(), 1);
}

void XvfbEnvironment::TearDown() { server_.reset(); }

}  // namespace corvane::test
