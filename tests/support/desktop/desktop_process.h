// corvane as a child process for tests and harnesses: its output collected line by line,
// each stamped when it arrived, SIGTERM then SIGKILL when the object goes away.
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
    // When the nth (from 0) line equal to `line` arrived here (steady clock), if it has: a
    // harness timing the program reads this instead of the moment its poll noticed the line.
    std::optional<std::chrono::steady_clock::time_point> arrival(const std::string& line, std::size_t nth = 0);
    // The lines from the nth (from 0) on, each with when it arrived.
    std::vector<std::pair<std::string, std::chrono::steady_clock::time_point>> stamped_lines(std::size_t from = 0);
    // Sends the signal and waits (bounded) for the exit; the exit status, or nothing.
    std::optional<int> signal_and_wait(int signal, std::chrono::milliseconds limit);

private:
    pid_t pid_ = -1;
    std::thread reader_;
    std::mutex lock_;
    std::vector<std::string> lines_;
    std::vector<std::chrono::steady_clock::time_point> arrivals_;  // one per line
};

}  // namespace corvane::test
