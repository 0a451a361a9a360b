// corvane as a child process for tests and harnesses: its output collected line by line,
// SIGTERM then SIGKILL when the object goes away.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace corvane::test {

class DesktopProcess {
public:
    DesktopProcess(const std::string& binary, const std::vector<std::string>& args);
    ~DesktopProcess();
    DesktopProcess(const DesktopProcess&) = delete;
    DesktopProcess& operator=(const DesktopProcess&) = delete;

    pid_t pid() const { return pid_; }
    std::vector<std::string> lines();
    std::size_t count(const std::string& line);
    // The groups (0: the whole line) of the first line matching the whole pattern.
    std::optional<std::vector<std::string>> find(const std::regex& pattern);
    // Sends the signal and waits (bounded) for the exit; the exit status, or nothing.
    std::optional<int> signal_and_wait(int signal, std::chrono::milliseconds limit);

private:
    pid_t pid_ = -1;
    std::thread reader_;
    std::mutex lock_;
    std::vector<std::string> lines_;
};

}  // namespace corvane::test
