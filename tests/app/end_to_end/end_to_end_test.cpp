// A browser pairs with the desktop end to end and moves its pointer: Xvfb, the TLS test
// signaling server, `corvane --headless` as its own process and headless Chromium. The
// test plays the browser page's signaling part through the server's hooks.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <regex>
#include <iostream>
#include <thread>

#include "browser_pairing.h"
#include "desktop_process.h"
#include "wire/relay_envelope.h"
#include "test_signaling_server.h"
#include "eventually.h"
#include "x_watcher.h"

namespace corvane::test {
namespace {

using namespace std::chrono_literals;

TEST(EndToEnd, ABrowserPairsMovesThePointerAndTheDesktopRegistersAgainWhenItLeaves) {
    TestSignalingServer server;
    auto watcher = XWatcher::open();
    ASSERT_TRUE(watcher);
    watcher->warp(400, 300);
    watcher->discard();

    DesktopProcess desktop(CORVANE_BINARY, {"--headless", "--signaling-url", server.url(), "--ca-file", TestSignalingServer::ca_file(),
                     "--share-site", "pair.example", "--ice-loopback"});
    const std::regex share("share link: https://pair\\.example/([a-z2-9]{6}-[a-z2-9]{6}-[a-z2-9]{6}-[a-z2-9]{6})");
    ASSERT_TRUE(eventually([&] { return desktop.find(share).has_value(); }, 10s));
    const std::string id = (*desktop.find(share))[1];
    const std::string desktop_address = wire::desktop_address(id);
    ASSERT_TRUE(server.wait_for_registration(desktop_address, 15s));
    ASSERT_TRUE(eventually([&] { return desktop.count("READY") == 1; }, 10s));

    BrowserPeer browser;
    ASSERT_TRUE(pair_browser(server, 0, browser, id, 30s));
    const auto info = browser.wait_for("message", 10s);
    ASSERT_TRUE(info);
    EXPECT_EQ((*info)["data"], R"(desktopinfo,{"corvaneVersion":"0.0.1","osName":"linux","typesCharacters":true})");

    browser.send({{"cmd", "send"}, {"data", "m,10,4"}});
    // The move at once and its half step after the pause: (15, 6) in all.
    ASSERT_TRUE(eventually([&] { return watcher->pointer() == XWatcher::Position{415, 306}; }, 10s))
        << "pointer at " << watcher->pointer()->x << "," << watcher->pointer()->y;

    const std::size_t registrations = server.registration_count();
    browser.send({{"cmd", "close_channel"}});
    ASSERT_TRUE(eventually([&] { return desktop.count("DC CLOSE") == 1; }, 10s));
    ASSERT_TRUE(eventually([&] { return desktop.count("continue") == 1; }, 20s));
    ASSERT_TRUE(eventually([&] { return server.registration_count() > registrations; }, 15s));
    EXPECT_GE(server.connection_count(), 2u);
    EXPECT_EQ(server.address(server.connection_count() - 1), desktop_address);
    // The terminal told each change of state, once, as it happened.
    ASSERT_TRUE(eventually([&] { return desktop.count("state: SERVER_CONNECTED_WAITING_USER") == 2; }, 10s));
    std::vector<std::string> states;
    for (const auto& line : desktop.lines())
        if (line.starts_with("state: ")) states.push_back(line.substr(7));
    EXPECT_THAT(states, ::testing::ElementsAre("CONNECTING_SERVER", "SERVER_CONNECTED_WAITING_USER", "USER_CONNECTING",
                                               "USER_CONNECTED", "USER_DISCONNECTED", "CONNECTING_SERVER",
                                               "SERVER_CONNECTED_WAITING_USER"));
    const auto begin = std::chrono::steady_clock::now();
    const auto status = desktop.signal_and_wait(SIGTERM, 5s);
    EXPECT_EQ(status, 0);
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 2s);
    if (::testing::Test::HasFailure())
        for (const auto& line : desktop.lines()) std::cerr << "  corvane: " << line << "\n";
}

}  // namespace
}  // namespace corvane::test
