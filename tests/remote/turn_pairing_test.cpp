// Pairing through a real TURN server, the path of a phone on mobile data: coturn on
// loopback with REST-style shared-secret credentials, corvane-signal making them per
// registration, `corvane --headless`, and the page in headless Chromium allowed relay
// candidates only. What reaches X is read by an independent X client.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include <unistd.h>

#include "browser_peer.h"
#include "desktop_process.h"
#include "eventually.h"
#include "turn_rig.h"
#include "x_watcher.h"

namespace corvane::test {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;

TEST(TurnPairing, APageAllowedOnlyRelayCandidatesPairsThroughCoturnAndClicks) {
    auto watcher = XWatcher::open();
    ASSERT_TRUE(watcher);
    std::string failure;
    auto rig = TurnRig::start(CORVANE_SIGNAL_BINARY, CORVANE_BINARY, &failure);
    ASSERT_TRUE(rig) << failure;

    BrowserPeer page;
    ASSERT_TRUE(rig->open_page(page, true)) << "the page did not open";
    const bool connected = rig->wait_connected(page, 30s).has_value();
    if (!connected) rig->dump_logs();
    ASSERT_TRUE(connected);

    page.send({{"cmd", "ice_pair"}});
    const auto pair = page.wait_for("ice_pair", 10s);
    ASSERT_TRUE(pair);
    // coturn allocates a relay only for credentials made from its secret: the ones
    // corvane-signal handed the page.
    EXPECT_EQ((*pair)["local"], "relay") << pair->dump();

    // Input flows through the relay at once: a tap right after "Connected" is a click in X.
    std::vector<std::string> sent;
    const auto take_sent = [&] {
        page.send({{"cmd", "sent"}});
        if (const auto event = page.wait_for("sent", 10s))
            for (const auto& m : (*event)["messages"]) sent.push_back(m);
    };
    watcher->discard();
    ASSERT_TRUE(TurnRig::ack(page, {{"cmd", "tap"}}, 10s));
    const auto seen = watcher->collect([](const std::vector<Watched>& e) {
        return std::count_if(e.begin(), e.end(), [](const Watched& w) { return w.kind == Watched::Kind::ButtonUp; }) >= 1;
    }, 10s);
    std::vector<Watched::Kind> kinds;
    for (const auto& e : seen)
        if (e.kind == Watched::Kind::ButtonDown || e.kind == Watched::Kind::ButtonUp) kinds.push_back(e.kind);
    take_sent();
    std::string all;
    for (const auto& m : sent) all += " " + m;
    EXPECT_EQ(kinds, (std::vector<Watched::Kind>{Watched::Kind::ButtonDown, Watched::Kind::ButtonUp})) << "the page sent:" << all;
    // The desktop heard the page's first message, the one it sends the moment its channel opens.
    EXPECT_EQ(rig->desktop->count("Heartbeat on: the link ends after 3300 ms without a message from the browser"), 1u);
    if (HasFailure()) rig->dump_logs();
}

}  // namespace
}  // namespace corvane::test
