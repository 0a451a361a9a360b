// With no signaling server configured, corvane serves one itself: `corvane --headless` with
// no --signaling-url, a port already taken by another program, the phone page in a Chromium
// that trusts the CA corvane made in the user's data folder, and an independent X client
// that sees the page's drag move the pointer. Runs in a loopback-only network namespace
// (no private address: the link names 127.0.0.1 and says why).
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <regex>
#include <string>

#include "browser_peer.h"
#include "desktop_process.h"
#include "eventually.h"
#include "x_watcher.h"
#include "xvfb.h"

namespace corvane::test {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;
namespace fs = std::filesystem;

// Another program on the port: a listening socket on every address, as the server takes it.
class HeldPort {
public:
    HeldPort() {
        fd_ = ::socket(AF_INET6, SOCK_STREAM, 0);
        int off = 0;
        ::setsockopt(fd_, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_addr = in6addr_any;
        ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(fd_, 1);
        socklen_t size = sizeof address;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
        port_ = ntohs(address.sin6_port);
    }
    ~HeldPort() { ::close(fd_); }
    unsigned short port() const { return port_; }

private:
    int fd_ = -1;
    unsigned short port_ = 0;
};

TEST(EmbeddedSignaling, WithNoServerConfiguredAPhonePairsThroughTheOneInsideCorvane) {
    char pattern[] = "/tmp/corvane-embedded-XXXXXX";
    const fs::path scratch = ::mkdtemp(pattern);
    ::setenv("XDG_DATA_HOME", (scratch / "data").c_str(), 1);
    auto watcher = XWatcher::open();
    ASSERT_TRUE(watcher);
    watcher->warp(400, 300);
    watcher->discard();

    HeldPort busy;
    const unsigned short next = busy.port() + 1;
    DesktopProcess desktop(CORVANE_BINARY, {"--headless", "--ice-loopback", "--port", std::to_string(busy.port())});
    const std::regex share("share link: (https://127\\.0\\.0\\.1:" + std::to_string(next) + "/[a-z2-9-]{27})");
    ASSERT_TRUE(eventually([&] { return desktop.find(share).has_value() && desktop.count("READY") == 1; }, 20s));
    const std::string link = (*desktop.find(share))[1];
    // The busy port is said, and the next one taken.
    EXPECT_EQ(desktop.count("signaling server: port " + std::to_string(busy.port()) + " is busy, trying " +
                            std::to_string(next)),
              1u);
    EXPECT_EQ(desktop.count("signaling server: serving in corvane on port " + std::to_string(next) + " (port " +
                            std::to_string(busy.port()) + " was busy)"),
              1u);
    EXPECT_EQ(desktop.count("signaling server: this computer has no private network address: only a browser on "
                            "this computer can open the link"),
              1u);
    EXPECT_EQ(desktop.count("First time on this phone? Open https://127.0.0.1:" + std::to_string(next) +
                            "/ on it first: it says how to trust this computer's certificate authority"),
              1u);
    // Its CA in the user's data folder, trusted by the desktop without --ca-file.
    const fs::path ca = scratch / "data" / "corvane" / "signaling" / "ca.pem";
    ASSERT_TRUE(fs::exists(ca));

    // A phone that trusts that CA opens the link, pairs and drags.
    BrowserPeer page;
    const auto ack = [&](const json& command) {
        const std::string cmd = command["cmd"];
        page.send(command);
        const auto reply = page.wait_for(
            [&](const json& e) { return e.value("cmd", "") == cmd && (e["type"] == "ack" || e["type"] == "error"); }, 30s);
        return reply && (*reply)["type"] == "ack";
    };
    ASSERT_TRUE(ack({{"cmd", "open"}, {"url", link}, {"trusted_ca", ca.string()}, {"settings", {{"mouseSpeed", 1}}}}));
    ASSERT_TRUE(page.wait_for([](const json& e) { return e["type"] == "state" && e["state"] == "connected"; }, 30s));
    ASSERT_TRUE(ack({{"cmd", "drag"}, {"dx", 60}, {"dy", 30}, {"steps", 10}}));
    EXPECT_TRUE(eventually(
        [&] {
            const auto at = watcher->pointer();
            return at && at->x > 430 && at->y > 310;
        },
        10s))
        << "the pointer did not follow the drag";

    EXPECT_EQ(desktop.signal_and_wait(SIGTERM, 10s), 0);
    if (::testing::Test::HasFailure())
        for (const auto& line : desktop.lines()) std::cerr << "  corvane: " << line << "\n";
    ::unsetenv("XDG_DATA_HOME");
    fs::remove_all(scratch);
}

}  // namespace
}  // namespace corvane::test
