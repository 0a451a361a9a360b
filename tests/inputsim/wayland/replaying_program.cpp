/*
 * Runs a program as a child replaying messages from its standard input, and records what it
 * prints. One pipe carries messages in; another brings standard output and error, merged, to a
 * reader thread that splits them into lines_. lock_ guards lines_ between that thread and the
 * queries, and the waits poll until their limit.
 */
#include "replaying_program.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>

#include "eventually.h"

namespace corvane::test {

using namespace std::chrono_literals;

ReplayingProgram::ReplayingProgram(const std::string& binary, const std::string& wayland_socket,
                                   const std::vector<std::string>& extra_args) {
    int in[2], out[2];
    // Close-on-exec keeps the child from holding its own copy of the input's write end, which
    // would hide the end of input from it; the dup2 copies below survive the exec.
    if (pipe2(in, O_CLOEXEC) != 0) return;
    if (pipe2(out, O_CLOEXEC) != 0) {
        close(in[0]);
        close(in[1]);
        return;
    }
    std::vector<std::string> args{binary, "--replay", "-"};
    args.insert(args.end(), extra_args.begin(), extra_args.end());
    pid_ = fork();
    if (pid_ == 0) {
        dup2(in[0], STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        dup2(out[1], STDERR_FILENO);
        unsetenv("DISPLAY");
        setenv("XDG_SESSION_TYPE", "wayland", 1);
        setenv("WAYLAND_DISPLAY", wayland_socket.c_str(), 1);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(binary.c_str(), argv.data());
        // Reached only if execv failed; _exit skips the test's own exit handlers and buffers in
        // the forked copy.
        _exit(127);
    }
    close(in[0]);
    // While this end stayed open here, the reader would never see the end of the output.
    close(out[1]);
    input_ = in[1];
    reader_ = std::thread([this, fd = out[0]] {
        std::string partial;
        std::array<char, 4096> buffer{};
        ssize_t n;
        while ((n = read(fd, buffer.data(), buffer.size())) > 0) {
            partial.append(buffer.data(), static_cast<std::size_t>(n));
            // A read can end mid-line: "ab\ncd" records "ab" and keeps "cd" for the next read.
            for (std::size_t end; (end = partial.find('\n')) != std::string::npos; partial.erase(0, end + 1)) {
                std::lock_guard guard(lock_);
                lines_.push_back(partial.substr(0, end));
            }
        }
        close(fd);
    });
}

// End of input lets the program finish by itself; after 5 s it is killed. The reader is joined
// last, as it runs until the output closes.
ReplayingProgram::~ReplayingProgram() {
    close_input();
    if (pid_ > 0 && !wait_for_exit(5s)) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (reader_.joinable()) reader_.join();
}

bool ReplayingProgram::send(const std::string& message) {
    const std::string line = message + "\n";
    // A program that is gone must fail the write, not kill the test.
    signal(SIGPIPE, SIG_IGN);
    return input_ >= 0 && write(input_, line.data(), line.size()) == static_cast<ssize_t>(line.size());
}

bool ReplayingProgram::has_line(const std::string& line) {
    std::lock_guard guard(lock_);
    return std::find(lines_.begin(), lines_.end(), line) != lines_.end();
}

std::optional<std::string> ReplayingProgram::wait_for_line_starting(const std::string& prefix,
                                                                    std::chrono::milliseconds limit) {
    std::optional<std::string> found;
    eventually(
        [&] {
            std::lock_guard guard(lock_);
            // Earlier lines count too, and the latest match wins.
            for (const auto& line : lines_)
                if (line.rfind(prefix, 0) == 0) found = line;
            return found.has_value();
        },
        limit);
    return found;
}

std::string ReplayingProgram::output() {
    std::lock_guard guard(lock_);
    std::string all;
    for (const auto& line : lines_) all += line + "\n";
    return all;
}

void ReplayingProgram::close_input() {
    if (input_ >= 0) close(input_);
    // Makes a second close harmless, as when the destructor follows a test's own call, and makes
    // send fail.
    input_ = -1;
}

std::optional<int> ReplayingProgram::wait_for_exit(std::chrono::milliseconds limit) {
    if (pid_ <= 0) return std::nullopt;
    int status = 0;
    if (!eventually([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, limit)) return std::nullopt;
    // The child is reaped, so its pid may be reused: the destructor must not signal it, and
    // another wait gives nothing.
    pid_ = -1;
    // Death by a signal gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace corvane::test
