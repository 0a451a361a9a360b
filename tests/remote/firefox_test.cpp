// The phone page in Gecko: Debian's Firefox ESR driven over WebDriver BiDi pairs with
// `corvane --headless` through corvane-signal and drags the X pointer, read by an
// independent X client. Firefox gathers no ICE candidate on a namespace's loopback alone,
// so this runs in a namespace whose veth pair carries a default route and leads nowhere.
#include <gtest/gtest.h>

#include <cstdio>

#include <filesystem>
#include <iostream>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "browser_peer.h"
#include "desktop_process.h"
#include "eventually.h"
#include "gesture_expectations.h"
#include "x_watcher.h"

namespace corvane::test {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;

// Start-up is a chain: the signaling server's log supplies the port and CA path that the desktop
// needs, and the desktop's log supplies the share link that the page opens. One drag is then
// checked twice: the "m,dx,dy" messages the page reports must add up to the finger's travel, and
// the X pointer must settle near its start plus that same sum. Without the browser installed the
// test is skipped.
constexpr const char* kFirefox = "/usr/bin/firefox-esr";

bool ack(BrowserPeer& page, const json& command, std::chrono::milliseconds limit) { return page.ack(command, limit); }

TEST(Firefox, PairsAndTheTouchpadsGesturesReachX) {
    if (!std::filesystem::exists(kFirefox)) GTEST_SKIP() << kFirefox << " is not installed";
    auto watcher = XWatcher::open();
    ASSERT_TRUE(watcher);

    char pattern[] = "/tmp/corvane-firefox-test-XXXXXX";
    const std::filesystem::path data_dir = ::mkdtemp(pattern);
    DesktopProcess server(CORVANE_SIGNAL_BINARY, {"--listen", "127.0.0.1:0", "--data-dir", data_dir.string()});
    const std::regex listening(".*listening on 127\\.0\\.0\\.1:([0-9]+) .*");
    ASSERT_TRUE(eventually([&] { return server.find(listening).has_value(); }, 20s));
    const std::string host = "127.0.0.1:" + (*server.find(listening))[1];
    const std::string ca_file = (*server.find(std::regex(".*CA certificate: (.*)")))[1];
    DesktopProcess desktop(CORVANE_BINARY, {"--headless", "--signaling-url", "wss://" + host + "/", "--ca-file", ca_file,
                                            "--share-site", host, "--ice-loopback"});
    const std::regex share("share link: (https://\\S+)");
    ASSERT_TRUE(eventually([&] { return desktop.find(share).has_value() && desktop.count("READY") >= 1; }, 15s));
    const auto dump = [&] {
        for (const auto& line : server.lines()) std::cerr << "  corvane-signal: " << line << "\n";
        for (const auto& line : desktop.lines()) std::cerr << "  corvane: " << line << "\n";
    };

    BrowserPeer page(60s);
    const json settings = {{"mouseSpeed", 1}, {"mouseAcceleration", true}, {"scrollSpeed", 1}, {"scrollReversed", false}};
    ASSERT_TRUE(ack(page, {{"cmd", "open"}, {"url", (*desktop.find(share))[1]}, {"ca_file", ca_file}, {"settings", settings}}, 60s));
    const bool connected = page.wait_for([](const json& e) {
        return e["type"] == "state" && e["state"] == "connected" && e["desktop"] == "corvane 0.0.1 on linux";
    }, 30s).has_value();
    if (!connected) dump();
    ASSERT_TRUE(connected);
    page.send({{"cmd", "sent"}});
    const auto first = page.wait_for("sent", 10s);
    ASSERT_TRUE(first);
    ASSERT_FALSE((*first)["messages"].empty());
    EXPECT_TRUE((*first)["messages"][0].get<std::string>().starts_with(R"(browserinfo,{"corvaneVersion":"0.0.1","osName":"linux","browserName":"firefox")"))
        << (*first)["messages"][0];

    watcher->warp(400, 300);
    watcher->discard();
    ASSERT_TRUE(ack(page, {{"cmd", "drag"}, {"dx", 120}, {"dy", -60}, {"steps", 30}}, 20s));
    page.send({{"cmd", "sent"}});
    const auto sent = page.wait_for("sent", 10s);
    ASSERT_TRUE(sent);
    // The pointer lands at the finger's travel, give or take the last half step of the
    // desktop's look-ahead and a pixel of rounding per axis.
    // On the motion channel ("mv,S,X,Y") each message carries the whole travel so far.
    int sum_x = 0, sum_y = 0;
    bool motion_channel = false;
    for (const auto& m : (*sent)["messages"]) {
        const std::string text = m;
        if (text.starts_with("mv,")) {
            motion_channel = true;
            int seq = 0;
            std::sscanf(text.c_str(), "mv,%d,%d,%d", &seq, &sum_x, &sum_y);
            continue;
        }
        if (!text.starts_with("m,")) continue;
        const auto comma = text.find(',', 2);
        sum_x += std::stoi(text.substr(2, comma - 2));
        sum_y += std::stoi(text.substr(comma + 1));
    }
    EXPECT_TRUE(motion_channel) << "Firefox opens the motion channel too";
    EXPECT_LE(std::abs(sum_x - 120), 1) << (*sent)["messages"].dump();
    EXPECT_LE(std::abs(sum_y + 60), 1) << (*sent)["messages"].dump();
    std::optional<XWatcher::Position> now;
    EXPECT_TRUE(eventually([&] {
        now = watcher->pointer();
        return now && std::abs(now->x - (400 + sum_x)) <= 10 && std::abs(now->y - (300 + sum_y)) <= 10 &&
               watcher->pointer() == now;
    }, 10s)) << "pointer at " << now->x << "," << now->y << " for a sent travel of " << sum_x << "," << sum_y;

    // The larger gestures, every finger of each in one action sequence of WebDriver BiDi.
    const auto expect_seen = [&](const json& command, const std::vector<std::string>& expected) {
        std::this_thread::sleep_for(400ms);  // past the double-tap window
        watcher->discard();
        ASSERT_TRUE(ack(page, command, 20s)) << command.dump();
        const auto seen = watcher->collect([&](const auto& e) { return keys_and_buttons(e).size() >= expected.size(); }, 5s);
        EXPECT_EQ(keys_and_buttons(seen), expected) << command.dump();
        EXPECT_TRUE(keys_and_buttons(watcher->collect_for(200ms)).empty()) << command.dump() << ": nothing more";
    };
    expect_seen({{"cmd", "pinch"}, {"from", kPinchFrom}, {"to", kPinchTo}, {"steps", 24}}, pinch_seen(4));
    expect_seen({{"cmd", "pinch"}, {"from", kPinchTo}, {"to", kPinchFrom}, {"steps", 24}}, pinch_seen(5));
    expect_seen({{"cmd", "three_finger_tap"}}, {"down 2", "up 2"});
    for (const auto& swipe : kSwipes)
        expect_seen({{"cmd", "three_finger_swipe"}, {"dx", swipe.dx}, {"dy", swipe.dy}}, swipe.keys);
    expect_seen({{"cmd", "tap"}}, {"down 1", "up 1"});

    // A vibration marked the click (and none the rest), and the screen is kept on.
    page.send({{"cmd", "feel"}});
    const auto feel = page.wait_for("feel", 10s);
    ASSERT_TRUE(feel);
    EXPECT_EQ((*feel)["vibrations"], 2) << "the three-finger tap's middle click and the tap's click: " << feel->dump();
    EXPECT_EQ((*feel)["wake"]["held"], 1) << feel->dump();
    const auto held_after = [&](const char* command) {
        if (!ack(page, {{"cmd", command}}, 10s)) return -1;
        int held = -1;
        eventually([&] {
            page.send({{"cmd", "feel"}});
            const auto now = page.wait_for("feel", 10s);
            held = now ? (*now)["wake"]["held"].get<int>() : -1;
            return held == (std::string(command) == "hide" ? 0 : 1);
        }, 5s);
        return held;
    };
    EXPECT_EQ(held_after("hide"), 0) << "let go while hidden";
    EXPECT_EQ(held_after("show"), 1) << "taken again when shown";

    if (HasFailure()) dump();
    std::filesystem::remove_all(data_dir);
}

}  // namespace
}  // namespace corvane::test
