// A browser pairs with the desktop end to end and moves its pointer: Xvfb, the TLS test
// signaling server, `corvane --headless` as its own process and headless Chromium. The
// test plays the browser page's signaling part through the server's hooks.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <mutex>
#include <regex>
#include <thread>

#include "browser_peer.h"
#include "main_process/datachannel/signaling_records.h"
#include "main_process/datachannel/websocket/relay_envelope.h"
#include "test_signaling_server.h"
#include "x_watcher.h"
#include "xvfb.h"

namespace corvane::test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// corvane --headless as a child process, its output collected line by line.
class Desktop {
public:
    explicit Desktop(const std::vector<std::string>& args) {
        int out[2];
        if (pipe(out) != 0) throw std::runtime_error("pipe");
        pid_ = fork();
        if (pid_ == 0) {
            // Both output streams go into one pipe, so lines() shows them in a single sequence.
            dup2(out[1], 1);
            dup2(out[1], 2);
            close(out[0]);
            // execv takes pointers to non-const char but does not modify the strings. The list
            // must end with a null pointer.
            std::vector<char*> argv{const_cast<char*>(CORVANE_BINARY)};
            for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(CORVANE_BINARY, argv.data());
            // Reached only if execv fails. _exit skips the exit handlers and stream buffers copied
            // from the test process, and 127 is the shell's status for a command not found.
            _exit(127);
        }
        // The parent must give up its write end, or the reader would never see the end of the
        // output and the join in the destructor would hang.
        close(out[1]);
        reader_ = std::thread([this, fd = out[0]] {
            std::string partial;
            char buffer[4096];
            ssize_t n;
            while ((n = read(fd, buffer, sizeof buffer)) > 0) {
                // A read can stop in the middle of a line, so the rest waits in partial: "REA" and
                // then "DY\n" give one line, "READY". A last line without a newline is not
                // recorded.
                partial.append(buffer, static_cast<std::size_t>(n));
                std::size_t end;
                while ((end = partial.find('\n')) != std::string::npos) {
                    std::lock_guard guard(lock_);
                    lines_.push_back(partial.substr(0, end));
                    partial.erase(0, end + 1);
                }
            }
            close(fd);
        });
    }
    ~Desktop() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            // Allows about five seconds, 50 polls 100 ms apart, for an orderly exit before
            // SIGKILL.
            for (int i = 0; i < 50 && waitpid(pid_, nullptr, WNOHANG) == 0; ++i) std::this_thread::sleep_for(100ms);
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        // Comes after the process has ended, because the reader leaves its loop when the pipe
        // closes. It must finish before lock_ and lines_ are destroyed.
        if (reader_.joinable()) reader_.join();
    }
    // Returns a copy, so callers can search it while the reader keeps adding lines.
    std::vector<std::string> lines() {
        std::lock_guard guard(lock_);
        return lines_;
    }
    // Counts exact matches of the whole line, not lines that merely contain the text.
    std::size_t count(const std::string& line) {
        const auto all = lines();
        return std::count(all.begin(), all.end(), line);
    }
    std::optional<std::string> find(const std::regex& pattern, std::smatch* match = nullptr) {
        for (const auto& line : lines()) {
            std::smatch m;
            if (std::regex_match(line, m, pattern)) {
                if (match) *match = m;
                return line;
            }
        }
        return std::nullopt;
    }

private:
    pid_t pid_ = -1;
    std::thread reader_;
    std::mutex lock_;
    std::vector<std::string> lines_;
};

// Tries the predicate before looking at the clock, so it runs at least once whatever the limit. It
// runs on the calling thread and may do work of its own, as the relaying below does.
template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

TEST(EndToEnd, ABrowserPairsMovesThePointerAndTheDesktopRegistersAgainWhenItLeaves) {
    // Declared before the desktop and the browser, and so destroyed after them: both lose their
    // peer only once they have stopped.
    TestSignalingServer server;
    auto watcher = XWatcher::open();
    ASSERT_TRUE(watcher);
    // A known starting point, from which the final position is calculated.
    watcher->warp(400, 300);
    watcher->discard();

    Desktop desktop({"--headless", "--signaling-url", server.url(), "--ca-file", TestSignalingServer::ca_file(),
                     "--share-site", "pair.example", "--ice-loopback"});
    std::smatch link;
    // Four groups of six characters from a-z and 2-9; the digits 0 and 1 do not occur.
    const std::regex share("share link: https://pair\\.example/([a-z2-9]{6}-[a-z2-9]{6}-[a-z2-9]{6}-[a-z2-9]{6})");
    ASSERT_TRUE(eventually([&] { return desktop.find(share, &link).has_value(); }, 10s));
    const std::string id = link[1];
    const std::string desktop_address = datachannel::desktop_address(id);
    ASSERT_TRUE(server.wait_for_registration(desktop_address, 15s));
    ASSERT_TRUE(eventually([&] { return desktop.count("READY") == 1; }, 10s));

    BrowserPeer browser;
    browser.send({{"cmd", "offer"}, {"label", "input"}});
    const auto offer = browser.wait_for("offer", 20s);
    ASSERT_TRUE(offer);
    const std::string offer_text = datachannel::write_session_description({datachannel::RTCSdpType::Offer, (*offer)["sdp"]});
    ASSERT_TRUE(server.send_text(desktop_address, datachannel::write_signaling_message(
                                                      {std::string(datachannel::kSessionDescriptionKey), offer_text})));

    // The desktop's answer and candidates come as envelopes to the browser's address.
    std::size_t relayed = 1;  // the registration
    // Forwards what has arrived since the last call. The index lives outside the lambda, so each
    // envelope reaches the browser once however often this is polled.
    const auto relay = [&] {
        const auto texts = server.texts(0);
        for (; relayed < texts.size(); ++relayed) {
            // With exceptions turned off, invalid JSON gives a discarded value, which is not an
            // object and is skipped by the next check.
            const auto envelope = json::parse(texts[relayed], nullptr, false);
            if (!envelope.is_object() || !envelope.contains("content")) continue;
            const auto message = datachannel::read_signaling_message(envelope["content"].get<std::string>());
            if (!message.ok()) continue;
            if (message.record.key == datachannel::kSessionDescriptionKey) {
                browser.send({{"cmd", "answer"}, {"sdp", datachannel::read_session_description(message.record.value).record.sdp}});
            } else if (message.record.key == datachannel::kIceCandidateKey) {
                const auto c = datachannel::read_ice_candidate(message.record.value).record;
                browser.send({{"cmd", "candidate"}, {"candidate", c.candidate}, {"sdpMid", c.sdpMid.value_or("")},
                              {"sdpMLineIndex", c.sdpMLineIndex.value_or(0)}});
            }
        }
    };
    ASSERT_TRUE(eventually(
        [&] {
            // Candidates keep arriving while the connection is being set up, so relaying has to go
            // on inside the wait. The 0 ms timeout makes the check for "open" a mere poll.
            relay();
            return browser.wait_for("open", 0ms).has_value();
        },
        30s));
    const auto info = browser.wait_for("message", 10s);
    ASSERT_TRUE(info);
    EXPECT_EQ((*info)["data"], R"(desktopinfo,{"corvaneVersion":"0.0.1","osName":"linux"})");

    // From (400, 300) the move of (10, 4) leads to (410, 304), and its half of (5, 2) to (415,
    // 306).
    browser.send({{"cmd", "send"}, {"data", "m,10,4"}});
    // The move at once and its half step after the pause: (15, 6) in all.
    ASSERT_TRUE(eventually([&] { return watcher->pointer() == XWatcher::Position{415, 306}; }, 10s))
        << "pointer at " << watcher->pointer()->x << "," << watcher->pointer()->y;

    // Taken before the channel closes, so that only a registration made afterwards can raise the
    // count.
    const std::size_t registrations = server.registration_count();
    browser.send({{"cmd", "close_channel"}});
    ASSERT_TRUE(eventually([&] { return desktop.count("DC CLOSE") == 1; }, 10s));
    ASSERT_TRUE(eventually([&] { return desktop.count("continue") == 1; }, 20s));
    ASSERT_TRUE(eventually([&] { return server.registration_count() > registrations; }, 15s));
    EXPECT_GE(server.connection_count(), 2u);
    // The newest connection registers under the same address, so the share link printed at the
    // start still leads to this desktop.
    EXPECT_EQ(server.address(server.connection_count() - 1), desktop_address);
}

}  // namespace
}  // namespace corvane::test

// A main of its own is needed to add the Xvfb environment, which GoogleTest sets up before the
// first test and tears down after the last. GoogleTest owns the object and deletes it.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new corvane::test::XvfbEnvironment);
    return RUN_ALL_TESTS();
}
