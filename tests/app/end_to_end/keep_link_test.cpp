// keep-link: the share link lasts across a restart of the desktop. corvane-signal, `corvane
// --headless --keep-link` and the phone page in headless Chromium: the page pairs, the desktop
// restarts with the same link, the page left open pairs again by itself, and a bookmark of the
// link opened anew pairs too. Runs in a loopback-only network namespace.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <regex>
#include <string>

#include "browser_peer.h"
#include "desktop_process.h"
#include "eventually.h"
#include "xvfb.h"

namespace corvane::test {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;
namespace fs = std::filesystem;

unsigned mode_of(const fs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 0777 : 0;
}

TEST(KeepLink, TheSameLinkPairsAfterTheDesktopRestartsAndAnOpenPageComesBackByItself) {
    char pattern[] = "/tmp/corvane-keep-link-XXXXXX";
    const fs::path scratch = ::mkdtemp(pattern);
    const fs::path state_home = scratch / "state";
    ::setenv("XDG_STATE_HOME", state_home.c_str(), 1);
    DesktopProcess server(CORVANE_SIGNAL_BINARY, {"--listen", "127.0.0.1:0", "--data-dir", (scratch / "signal").string()});
    const std::regex listening(".*listening on 127\\.0\\.0\\.1:([0-9]+) .*");
    const std::regex ca(".*CA certificate: (.*)");
    ASSERT_TRUE(eventually([&] { return server.find(listening).has_value(); }, 20s));
    const std::string host = "127.0.0.1:" + (*server.find(listening))[1];
    const std::string ca_file = (*server.find(ca))[1];
    const std::vector<std::string> args{"--headless", "--keep-link",  "--signaling-url", "wss://" + host + "/",
                                        "--ca-file",  ca_file,        "--share-site",    host,
                                        "--ice-loopback"};
    const std::regex share("share link: (https://127\\.0\\.0\\.1:[0-9]+/[a-z2-9-]+)");
    auto start = [&](std::string* link) {
        auto desktop = std::make_unique<DesktopProcess>(CORVANE_BINARY, args);
        if (!eventually([&] { return desktop->find(share).has_value() && desktop->count("READY") == 1; }, 15s))
            return std::unique_ptr<DesktopProcess>();
        *link = (*desktop->find(share))[1];
        return desktop;
    };

    std::string link;
    auto desktop = start(&link);
    ASSERT_TRUE(desktop);
    const fs::path kept = state_home / "corvane" / "pairing-id";
    EXPECT_EQ(mode_of(kept), 0600u) << "only the user may read the link";
    EXPECT_EQ(mode_of(kept.parent_path()), 0700u);
    EXPECT_EQ(desktop->count("keep-link: a new link, kept in " + kept.string()), 1u);

    BrowserPeer page;
    const auto ack = [&](const json& command) {
        const std::string cmd = command["cmd"];
        page.send(command);
        const auto reply = page.wait_for(
            [&](const json& e) { return e.value("cmd", "") == cmd && (e["type"] == "ack" || e["type"] == "error"); }, 30s);
        return reply && (*reply)["type"] == "ack";
    };
    const auto connected = [&](std::chrono::seconds limit) {
        return page.wait_for([](const json& e) { return e["type"] == "state" && e["state"] == "connected"; }, limit)
            .has_value();
    };
    ASSERT_TRUE(ack({{"cmd", "open"}, {"url", link}}));
    ASSERT_TRUE(connected(30s));

    // The computer restarts corvane: the same link, and the page that stayed open pairs again.
    ASSERT_EQ(desktop->signal_and_wait(SIGTERM, 10s), 0);
    desktop.reset();
    page.take_all("state");
    std::string second_link;
    desktop = start(&second_link);
    ASSERT_TRUE(desktop);
    EXPECT_EQ(second_link, link);
    EXPECT_EQ(desktop->count("keep-link: the link of the last start (kept in " + kept.string() + ")"), 1u);
    EXPECT_TRUE(connected(40s)) << "the page left open did not pair again";

    // A bookmark of the link, opened anew, pairs as well.
    ASSERT_TRUE(ack({{"cmd", "close_page"}}));
    ASSERT_TRUE(eventually([&] { return desktop->count("READY") == 2; }, 30s));
    page.take_all("state");
    ASSERT_TRUE(ack({{"cmd", "reopen"}}));
    EXPECT_TRUE(connected(30s));

    if (::testing::Test::HasFailure())
        for (const auto& line : desktop->lines()) std::cerr << "  corvane: " << line << "\n";
    desktop.reset();
    ::unsetenv("XDG_STATE_HOME");
    fs::remove_all(scratch);
}

}  // namespace
}  // namespace corvane::test
