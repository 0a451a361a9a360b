// The corvane binary with --headless as a separate process, against a signaling URL that
// nothing listens on: the session keeps retrying, which is all a stop has to interrupt.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

class Child {
public:
    // The arguments are taken by value because execv needs writable, null-terminated strings that
    // live until the call.
    explicit Child(std::vector<std::string> args) {
        int out[2];
        if (pipe(out) != 0) throw std::runtime_error("pipe");
        pid_ = fork();
        if (pid_ == 0) {
            dup2(out[1], STDOUT_FILENO);
            close(out[0]);
            close(out[1]);
            std::vector<char*> argv;
            argv.push_back(const_cast<char*>(CORVANE_BINARY));
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(CORVANE_BINARY, argv.data());
            // Reached only when execv fails. _exit skips the exit handlers and stdio buffers
            // copied from the test process, and 127 then shows up as the child's status.
            _exit(127);
        }
        // While the parent held a write end, reads would never see end of file after the child
        // exits.
        close(out[1]);
        out_ = out[0];
    }
    ~Child() {
        // A failed ASSERT leaves a test early with the child still running, so it is killed and
        // then waited for, which leaves no zombie. A child already reaped by wait_exit is skipped.
        if (pid_ > 0 && !reaped_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        close(out_);
    }

    // Reads output until a line matches or the time is up; the matching line, or nothing.
    std::optional<std::string> wait_for_line(const std::regex& pattern, Clock::duration limit) {
        const auto deadline = Clock::now() + limit;
        for (;;) {
            // One read may bring several lines or part of one. Lines behind the match stay in
            // pending_ for the next call, and a partial line waits there for its newline.
            for (std::size_t end; (end = pending_.find('\n')) != std::string::npos;) {
                std::string line = pending_.substr(0, end);
                pending_.erase(0, end + 1);
                lines_.push_back(line);
                if (std::regex_match(line, pattern)) return line;
            }
            if (!read_some(deadline)) return std::nullopt;
        }
    }

    // The exit status if the process ends in time.
    std::optional<int> wait_exit(Clock::duration limit) {
        const auto deadline = Clock::now() + limit;
        while (Clock::now() < deadline) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                reaped_ = true;
                // Output written just before the exit can still sit in the pipe. Each round gets a
                // fresh 100 ms, so draining stops at end of file or after 100 ms of silence.
                while (read_some(Clock::now() + 100ms)) {
                }
                // A death by signal is reported the way shells do it: SIGKILL (9) gives 137, which
                // cannot pass for a clean 0.
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(10ms);
        }
        return std::nullopt;
    }

    void signal(int number) { kill(pid_, number); }
    pid_t pid() const { return pid_; }
    std::string output() const { return all_; }

private:
    // Waits for output and takes at most 4096 bytes of it. False means the deadline passed,
    // polling failed, or the pipe is at its end.
    bool read_some(Clock::time_point deadline) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        pollfd p{out_, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left)) <= 0) return false;
        char buffer[4096];
        const ssize_t n = read(out_, buffer, sizeof buffer);
        if (n <= 0) return false;
        pending_.append(buffer, static_cast<std::size_t>(n));
        all_.append(buffer, static_cast<std::size_t>(n));
        return true;
    }

    pid_t pid_ = -1;
    int out_ = -1;
    bool reaped_ = false;
    // pending_ is used up line by line, while all_ keeps the whole output for failure messages and
    // later searches.
    std::string pending_, all_;
    std::vector<std::string> lines_;
};

class HeadlessTest : public ::testing::TestWithParam<int> {};

TEST_P(HeadlessTest, SaysWhyTheServerCannotBeReachedAndExitsCleanlyOnTheSignal) {
    Child child({"--headless", "--signaling-url", "wss://127.0.0.1:1", "--share-site", "share.example:8443"});
    const std::regex cannot_reach("Cannot reach the signaling server: connecting to 127\\.0\\.0\\.1:1 failed .*");
    ASSERT_TRUE(child.wait_for_line(cannot_reach, 20s)) << child.output();
    EXPECT_EQ(child.output().find("share link:"), std::string::npos) << "a link that cannot work yet";

    child.signal(GetParam());
    const auto t0 = Clock::now();
    const auto status = child.wait_exit(2s);
    ASSERT_TRUE(status) << "still running 2 s after the signal\n" << child.output();
    EXPECT_EQ(*status, 0) << child.output();
    EXPECT_LT(Clock::now() - t0, 2s);
    const std::string out = child.output();
    const auto exit = out.find("EXIT REQUESTED\n");
    ASSERT_NE(exit, std::string::npos) << out;
    EXPECT_NE(out.find("Waiting for main_process to finish\n", exit), std::string::npos) << out;
    EXPECT_NE(out.find("...Finished\n", exit), std::string::npos) << out;
}

INSTANTIATE_TEST_SUITE_P(Signals, HeadlessTest, ::testing::Values(SIGTERM, SIGINT),
                         [](const auto& info) { return std::string(info.param == SIGTERM ? "SIGTERM" : "SIGINT"); });

// The window's libraries (GTK, WebKitGTK and what they bring) stay out of a headless
// process: they are a third of its memory.
TEST(HeadlessMemoryTest, NeverLoadsTheWindowLibraries) {
    Child child({"--headless", "--signaling-url", "wss://127.0.0.1:1", "--share-site", "share.example:8443"});
    ASSERT_TRUE(child.wait_for_line(std::regex("Cannot reach the signaling server: .*"), 20s)) << child.output();
    std::ifstream maps("/proc/" + std::to_string(child.pid()) + "/maps");
    std::string mapped_files, line;
    while (std::getline(maps, line)) mapped_files += line + "\n";
    ASSERT_NE(mapped_files.find("libc.so"), std::string::npos) << "the maps cannot be read";
    for (const char* library : {"libgtk-3", "libgdk-3", "libwebkit2gtk", "libjavascriptcoregtk", "libflite",
                                "corvane-window.so"})
        EXPECT_EQ(mapped_files.find(library), std::string::npos) << library << " is mapped";
}

TEST(HeadlessCommandLineTest, WithoutHeadlessAndWithoutADisplayItEndsWithAnError) {
    // execv hands on the environment of the test process, so the variable has to go before Child
    // forks.
    unsetenv("DISPLAY");  // the window needs one
    Child child({});
    const auto status = child.wait_exit(10s);
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 1);
}

}  // namespace
