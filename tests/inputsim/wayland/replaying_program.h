// corvane --replay - as a child process on a Wayland session (no X display): messages
// written to its standard input one at a time, its output collected line by line. It is
// killed if it has not ended 5 s after its input was closed.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace corvane::test {

class ReplayingProgram {
public:
    // binary runs with XDG_SESSION_TYPE=wayland, WAYLAND_DISPLAY=wayland_socket, no DISPLAY,
    // and extra_args after "--replay -".
    ReplayingProgram(const std::string& binary, const std::string& wayland_socket,
                     const std::vector<std::string>& extra_args = {});
    ~ReplayingProgram();
    ReplayingProgram(const ReplayingProgram&) = delete;
    ReplayingProgram& operator=(const ReplayingProgram&) = delete;

    // Writes one message line; false when the program no longer reads.
    bool send(const std::string& message);
    bool has_line(const std::string& line);
    // Waits (bounded) for a line that starts with prefix and returns it.
    std::optional<std::string> wait_for_line_starting(const std::string& prefix, std::chrono::milliseconds limit);
    std::string output();
    void close_input();
    // The exit status once it has ended of itself within limit.
    std::optional<int> wait_for_exit(std::chrono::milliseconds limit);

private:
    pid_t pid_ = -1;
    int input_ = -1;
    std::thread reader_;
    std::mutex lock_;
    std::vector<std::string> lines_;
};

}  // namespace corvane::test
