#include "desktop_process.h"

#include <cstdlib>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

namespace corvane::test {

using namespace std::chrono_literals;

DesktopProcess::DesktopProcess(const std::string& binary, const std::vector<std::string>& args) {
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe failed");
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        dup2(out[1], 1);
        dup2(out[1], 2);
        close(out[0]);
        close(out[1]);
        // A kept link (keep-link) never comes from, or goes to, the state folder of whoever
        // runs the tests: a test that wants one names its own.
        // Nor does the certificate authority of the signaling server inside corvane.
        for (const char* name : {"XDG_STATE_HOME", "XDG_DATA_HOME"}) {
            if (std::getenv(name)) continue;
            const std::string folder = "/tmp/corvane-test-" + std::string(name) + "-" + std::to_string(getpid());
            setenv(name, folder.c_str(), 1);
        }
        std::vector<char*> argv{const_cast<char*>(binary.c_str())};
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(binary.c_str(), argv.data());
        _exit(127);
    }
    close(out[1]);
    reader_ = std::thread([this, fd = out[0]] {
        std::string partial;
        char buffer[4096];
        ssize_t n;
        while ((n = read(fd, buffer, sizeof buffer)) > 0) {
            const auto arrived = std::chrono::steady_clock::now();
            partial.append(buffer, static_cast<std::size_t>(n));
            std::size_t end;
            while ((end = partial.find('\n')) != std::string::npos) {
                std::lock_guard guard(lock_);
                lines_.push_back(partial.substr(0, end));
                arrivals_.push_back(arrived);
                partial.erase(0, end + 1);
            }
        }
        close(fd);
    });
}

DesktopProcess::~DesktopProcess() {
    if (pid_ > 0 && !signal_and_wait(SIGTERM, 5s)) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (reader_.joinable()) reader_.join();
}

std::vector<std::string> DesktopProcess::lines() {
    std::lock_guard guard(lock_);
    return lines_;
}

std::size_t DesktopProcess::count(const std::string& line) {
    const auto all = lines();
    return static_cast<std::size_t>(std::count(all.begin(), all.end(), line));
}

std::optional<std::vector<std::string>> DesktopProcess::find(const std::regex& pattern) {
    for (const auto& line : lines()) {
        std::smatch m;
        if (!std::regex_match(line, m, pattern)) continue;
        std::vector<std::string> groups;
        // The match points into line, so the groups are copied out as strings before the list goes
        // away.
        for (const auto& group : m) groups.push_back(group.str());
        return groups;
    }
    return std::nullopt;
}

std::optional<std::chrono::steady_clock::time_point> DesktopProcess::arrival(const std::string& line, std::size_t nth) {
    std::lock_guard guard(lock_);
    for (std::size_t i = 0; i < lines_.size(); ++i)
        if (lines_[i] == line && nth-- == 0) return arrivals_[i];
    return std::nullopt;
}

std::vector<std::pair<std::string, std::chrono::steady_clock::time_point>> DesktopProcess::stamped_lines(
    std::size_t from) {
    std::lock_guard guard(lock_);
    std::vector<std::pair<std::string, std::chrono::steady_clock::time_point>> stamped;
    for (std::size_t i = from; i < lines_.size(); ++i) stamped.emplace_back(lines_[i], arrivals_[i]);
    return stamped;
}

std::optional<int> DesktopProcess::signal_and_wait(int signal, std::chrono::milliseconds limit) {
    if (pid_ <= 0) return std::nullopt;
    kill(pid_, signal);
    const auto end = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (std::chrono::steady_clock::now() < end) {
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            // Death by a signal is reported the way shells do: SIGTERM, 15, gives 143.
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        std::this_thread::sleep_for(5ms);
    }
    // pid_ stays set after a timeout, so the destructor can still follow with SIGKILL.
    return std::nullopt;
}

}  // namespace corvane::test
