// The phone page over a lossy, delayed path: Chromium in a network namespace of its own,
// joined to the desktop's (corvane-signal, `corvane --headless`, a private Xvfb) by a path
// that delays and drops packets both ways (impaired_link.sh: vde_switch and wirefilter).
// What reaches X is read by an independent X client. Each path is one suite of its own,
// bounded in time; the timing figures are the benchmark's (bench_lossy_link).
#include <gtest/gtest.h>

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
#include "impaired_link.h"
#include "x_watcher.h"

namespace corvane::test {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;

struct Path {
    const char* name;
    const char* delay;  // wirefilter's, each way
    double loss;        // per cent, each way
};

class LossyLink : public ::testing::TestWithParam<Path> {
protected:
    void SetUp() override {
        watcher_ = XWatcher::open();
        ASSERT_TRUE(watcher_);
        link_ = std::make_unique<ImpairedLink>(GetParam().delay, GetParam().loss, 120s);
        char pattern[] = "/tmp/corvane-lossy-XXXXXX";
        data_dir_ = ::mkdtemp(pattern);
        const std::string address = ImpairedLink::kDesktopAddress;
        server_ = std::make_unique<DesktopProcess>(CORVANE_SIGNAL_BINARY, std::vector<std::string>{
            "--listen", address + ":0", "--data-dir", data_dir_.string()});
        const std::regex listening(".*listening on [0-9.]+:([0-9]+) .*");
        ASSERT_TRUE(eventually([&] { return server_->find(listening).has_value(); }, 20s));
        const std::string host = address + ":" + (*server_->find(listening))[1];
        const std::string ca_file = (*server_->find(std::regex(".*CA certificate: (.*)")))[1];
        desktop_ = std::make_unique<DesktopProcess>(CORVANE_BINARY, std::vector<std::string>{
            "--headless", "--signaling-url", "wss://" + host + "/", "--ca-file", ca_file, "--share-site", host});
        const std::regex share("share link: (https://\\S+)");
        ASSERT_TRUE(eventually([&] { return desktop_->find(share).has_value() && desktop_->count("READY") >= 1; }, 15s));
        // The phone's browser lives on the far side of the path.
        link_->as_phone([&] { page_ = std::make_unique<BrowserPeer>(60s); });
        const json settings = {{"mouseSpeed", 1}, {"mouseAcceleration", true}, {"scrollSpeed", 1}, {"scrollReversed", false}};
        ASSERT_TRUE(page_->ack({{"cmd", "open"}, {"url", (*desktop_->find(share))[1]}, {"settings", settings}}, 60s));
        ASSERT_TRUE(page_->wait_for([](const json& e) { return e["type"] == "state" && e["state"] == "connected"; }, 60s));
        ASSERT_TRUE(eventually([&] { return desktop_->find(std::regex("New DataChannel motion [0-9]+")).has_value(); }, 10s))
            << "the page opened no motion channel";
    }

    void TearDown() override {
        if (HasFailure()) {
            if (desktop_)
                for (const auto& line : desktop_->lines()) std::cerr << "  corvane: " << line << "\n";
        }
        page_.reset();
        desktop_.reset();
        server_.reset();
        link_.reset();
        std::filesystem::remove_all(data_dir_);
    }

    std::vector<std::string> sent() {
        page_->send({{"cmd", "sent"}});
        const auto event = page_->wait_for("sent", 10s);
        return event ? (*event)["messages"].get<std::vector<std::string>>() : std::vector<std::string>{};
    }

    static std::pair<int, int> travel(const std::vector<std::string>& messages) {
        int x = 0, y = 0;
        for (const auto& m : messages) {
            if (!m.starts_with("m,")) continue;
            const auto comma = m.find(',', 2);
            x += std::stoi(m.substr(2, comma - 2));
            y += std::stoi(m.substr(comma + 1));
        }
        return {x, y};
    }

    std::unique_ptr<XWatcher> watcher_;
    std::unique_ptr<ImpairedLink> link_;
    std::filesystem::path data_dir_;
    std::unique_ptr<DesktopProcess> server_;
    std::unique_ptr<DesktopProcess> desktop_;
    std::unique_ptr<BrowserPeer> page_;
};

std::vector<std::string> buttons(const std::vector<Watched>& events) {
    std::vector<std::string> seen;
    for (const auto& e : events) {
        if (e.kind == Watched::Kind::ButtonDown) seen.push_back("down " + std::to_string(e.detail));
        if (e.kind == Watched::Kind::ButtonUp) seen.push_back("up " + std::to_string(e.detail));
    }
    return seen;
}

// A five-second drag with a key typed half way, then taps where the finger ended: the exact
// distance, each tap and the key exactly once, in order, the taps where the pointer was.
TEST_P(LossyLink, MotionClicksAndKeysArriveWholeOnceAndInOrder) {
    watcher_->warp(300, 300);
    watcher_->discard();
    sent();
    ASSERT_TRUE(page_->ack({{"cmd", "drag"}, {"dx", 200}, {"dy", 100}, {"steps", 300}, {"interval_ms", 16}, {"type", "q"}}, 30s));
    const auto [sum_x, sum_y] = travel(sent());
    EXPECT_LE(std::abs(sum_x - 200), 1);
    EXPECT_LE(std::abs(sum_y - 100), 1);
    const XWatcher::Position end{300 + sum_x, 300 + sum_y};
    std::optional<XWatcher::Position> now;
    EXPECT_TRUE(eventually([&] { return (now = watcher_->pointer()) == end; }, 10s))
        << "pointer at " << now->x << "," << now->y << ", the finger's travel " << sum_x << "," << sum_y;

    std::this_thread::sleep_for(400ms);  // past the double-tap window
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(page_->ack({{"cmd", "tap"}}, 10s));
        std::this_thread::sleep_for(120ms);
    }
    const auto seen = watcher_->collect([](const auto& e) { return buttons(e).size() >= 40; }, 15s);
    std::vector<std::string> expected;
    for (int i = 0; i < 20; ++i) {
        expected.push_back("down 1");
        expected.push_back("up 1");
    }
    EXPECT_EQ(buttons(seen), expected);
    for (const auto& e : seen) {
        if (e.kind == Watched::Kind::ButtonDown) {
            EXPECT_EQ((XWatcher::Position{e.x, e.y}), end) << "a tap moved";
        }
    }
    int q = 0;
    for (const auto& e : seen) q += e.kind == Watched::Kind::KeyDown && e.keysym == "q";
    EXPECT_EQ(q, 1) << "the key typed during the drag, once";
    EXPECT_TRUE(buttons(watcher_->collect_for(500ms)).empty()) << "nothing twice";

    // The page shows what the path loses beside the round trip.
    if (GetParam().loss >= 5) {
        EXPECT_TRUE(page_->wait_for([](const json& e) {
            return e["type"] == "state" && std::regex_match(e.value("latency", ""), std::regex("[0-9]+ ms · [0-9]+% lost"));
        }, 15s)) << "no loss shown";
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, LossyLink,
                         ::testing::Values(Path{"FivePercentLoss", "0", 5}, Path{"ThirtyMsJitterAndTwoPercentLoss", "30+10", 2}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace corvane::test
