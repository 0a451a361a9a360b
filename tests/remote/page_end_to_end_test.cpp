// The phone page end to end: Xvfb, corvane-signal, `corvane --headless` and the page in
// headless Chromium with touch emulation, opened at the share link the desktop prints.
// What reaches X is read by independent X clients. The tests share one pairing and run in
// order; the last one closes the page.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <map>
#include <sstream>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "browser_peer.h"
#include "desktop_process.h"
#include "process_tree.h"
#include "eventually.h"
#include "gesture_expectations.h"
#include "motion_lag.h"
#include "x_selection_peer.h"
#include "x_watcher.h"

namespace corvane::test {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;

std::vector<std::string> key_downs(const std::vector<Watched>& events) {
    std::vector<std::string> names;
    for (const auto& e : events)
        if (e.kind == Watched::Kind::KeyDown) names.push_back(e.keysym);
    return names;
}

std::vector<std::string> buttons(const std::vector<Watched>& events) {
    std::vector<std::string> seen;
    for (const auto& e : events) {
        if (e.kind == Watched::Kind::ButtonDown) seen.push_back("down " + std::to_string(e.detail));
        if (e.kind == Watched::Kind::ButtonUp) seen.push_back("up " + std::to_string(e.detail));
    }
    return seen;
}

// Everything the tests share: the processes, the page, the X clients.
struct Rig {
    std::filesystem::path data_dir;
    std::unique_ptr<DesktopProcess> server;
    std::vector<std::string> stopped_server_lines;  // of a server the tests stopped, for the logs
    std::unique_ptr<DesktopProcess> desktop;
    std::unique_ptr<BrowserPeer> page;
    std::unique_ptr<XWatcher> watcher;
    std::unique_ptr<XSelectionPeer> selection;
    std::string share_link;
    std::string id;
    std::string port;
    std::string ca_file;
    std::string failure;

    bool ack(const json& command, std::chrono::milliseconds limit = 20s) {
        return page->ack(command, limit);
    }

    bool wait_state(const std::string& state, std::chrono::milliseconds limit) {
        return page->wait_for([&](const json& e) { return e["type"] == "state" && e["state"] == state; }, limit)
            .has_value();
    }

    std::vector<std::string> sent_by_page() {
        page->send({{"cmd", "sent"}});
        const auto event = page->wait_for("sent", 10s);
        return event ? (*event)["messages"].get<std::vector<std::string>>() : std::vector<std::string>{};
    }

    void dump_logs() {
        for (const auto& line : stopped_server_lines) std::cerr << "  corvane-signal (stopped): " << line << "\n";
        if (server)
            for (const auto& line : server->lines()) std::cerr << "  corvane-signal: " << line << "\n";
        if (desktop)
            for (const auto& line : desktop->lines()) std::cerr << "  corvane: " << line << "\n";
    }
};

Rig* rig = nullptr;

class PhonePage : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        rig = new Rig;
        char pattern[] = "/tmp/corvane-remote-XXXXXX";
        rig->data_dir = ::mkdtemp(pattern);
        rig->watcher = XWatcher::open();
        rig->selection = XSelectionPeer::open();
        if (!rig->watcher || !rig->selection) return void(rig->failure = "no X clients");

        rig->server = std::make_unique<DesktopProcess>(CORVANE_SIGNAL_BINARY, std::vector<std::string>{
            "--listen", "127.0.0.1:0", "--data-dir", rig->data_dir.string()});
        const std::regex listening(".*listening on 127\\.0\\.0\\.1:([0-9]+) .*");
        const std::regex ca(".*CA certificate: (.*)");
        if (!eventually([&] { return rig->server->find(listening).has_value(); }, 20s))
            return void(rig->failure = "corvane-signal did not start");
        const std::string port = rig->port = (*rig->server->find(listening))[1];
        const std::string ca_file = rig->ca_file = (*rig->server->find(ca))[1];
        const std::string host = "127.0.0.1:" + port;

        rig->desktop = std::make_unique<DesktopProcess>(CORVANE_BINARY, std::vector<std::string>{
            "--headless", "--signaling-url", "wss://" + host + "/", "--ca-file", ca_file, "--share-site", host,
            "--ice-loopback"});
        const std::regex share("share link: (https://127\\.0\\.0\\.1:[0-9]+/([a-z2-9]{6}-[a-z2-9]{6}-[a-z2-9]{6}-[a-z2-9]{6}))");
        if (!eventually([&] { return rig->desktop->find(share).has_value(); }, 15s))
            return void(rig->failure = "no share link");
        rig->share_link = (*rig->desktop->find(share))[1];
        rig->id = (*rig->desktop->find(share))[2];
        if (!eventually([&] { return rig->desktop->count("READY") >= 1; }, 15s))
            return void(rig->failure = "the desktop did not register");

        if (!open_phone()) return void(rig->failure = "the page did not open");
    }

    // A new phone: its own Chromium, the page opened at the share link.
    static bool open_phone() {
        rig->page = std::make_unique<BrowserPeer>();
        // Pointer speed 1: a drag then moves the X pointer by the finger's travel in CSS pixels.
        const json settings = {{"mouseSpeed", 1}, {"mouseAcceleration", true}, {"scrollSpeed", 1}, {"scrollReversed", false}};
        return rig->ack({{"cmd", "open"}, {"url", rig->share_link}, {"settings", settings}}, 30s);
    }

    static void TearDownTestSuite() {
        if (::testing::UnitTest::GetInstance()->failed_test_count() > 0) rig->dump_logs();
        rig->page.reset();
        rig->desktop.reset();
        rig->server.reset();
        std::filesystem::remove_all(rig->data_dir);
        delete rig;
        rig = nullptr;
    }

    void SetUp() override { ASSERT_EQ(rig->failure, ""); }

    static std::string joined(const std::vector<std::string>& texts) {
        std::string all;
        for (const auto& text : texts) all += (all.empty() ? "" : " ") + text;
        return all;
    }

    // The page must send whole deltas that add up to the finger's travel, and X must show
    // what the desktop makes of them: their sum times the speed, plus the half steps that the
    // desktop's look-ahead may have added and never took back. That is the one after the last
    // message, and the one before each "mouseidle" that a stall of the page sent mid-drag
    // (the idle ends the look-ahead, so the next move does not subtract it); whether each was
    // handed out depends on the messages' timing, so any combination of them is accepted.
    // The pointer ends exactly where the finger's travel takes it: the look-ahead is taken
    // back when the stroke rests, however the finger was paced.
    static void expect_moved_by(XWatcher::Position from, const std::vector<std::string>& sent, int finger_dx,
                                int finger_dy, int speed) {
        int sum_x = 0, sum_y = 0;
        for (const auto& m : sent) {
            if (!m.starts_with("m,")) continue;
            const auto comma = m.find(',', 2);
            sum_x += std::stoi(m.substr(2, comma - 2));
            sum_y += std::stoi(m.substr(comma + 1));
        }
        EXPECT_LE(std::abs(sum_x - finger_dx), 1) << "sent " << sum_x << " for a finger travel of " << finger_dx;
        EXPECT_LE(std::abs(sum_y - finger_dy), 1) << "sent " << sum_y << " for a finger travel of " << finger_dy;
        const XWatcher::Position exact{from.x + speed * sum_x, from.y + speed * sum_y};
        std::optional<XWatcher::Position> now;
        EXPECT_TRUE(eventually([&] {
            now = rig->watcher->pointer();
            return *now == exact;
        }, 10s)) << "pointer at " << now->x << "," << now->y << ", expected " << exact.x << "," << exact.y
                 << "; sent: " << joined(sent);
    }
};

TEST_F(PhonePage, ConnectsThroughTheServerAndShowsTheDesktop) {
    ASSERT_TRUE(rig->page->wait_for([](const json& e) {
        return e["type"] == "state" && e["state"] == "connected" && e["desktop"] == "corvane 0.0.1 on linux";
    }, 30s));
    // The desktop confirmed the heartbeat: the round trip shows beside "Connected".
    EXPECT_TRUE(rig->page->wait_for([](const json& e) {
        return e["type"] == "state" && e["state"] == "connected" && std::regex_match(e.value("latency", ""), std::regex("[0-9]+ ms"));
    }, 10s));
    EXPECT_EQ(rig->desktop->count("Heartbeat on: the link ends after 3300 ms without a message from the browser"), 1u);
    // The desktop confirmed the motion channel too, and the page opened it.
    EXPECT_TRUE(eventually([&] { return rig->desktop->find(std::regex("New DataChannel motion [0-9]+")).has_value(); }, 5s));
    EXPECT_EQ(rig->desktop->count("Motion channel on: motion and clicks need not wait for a retransmission"), 1u);
    // On connecting the page describes itself and sends its settings.
    std::vector<std::string> sent;
    ASSERT_TRUE(eventually([&] {
        for (auto& m : rig->sent_by_page()) sent.push_back(m);
        return sent.size() >= 2;
    }, 5s));
    EXPECT_EQ(sent[0], R"(browserinfo,{"corvaneVersion":"0.0.1","osName":"linux","browserName":"chrome","engineName":"blink","heartbeat":1,"motionChannel":1})");
    EXPECT_EQ(sent[1], R"(browsersettings,{"mouseSpeed":1,"mouseAcceleration":true,"scrollSpeed":1,"scrollReversed":false})");
}

// A 360 px wide phone, each way round, light and dark, in each view: no two controls' boxes
// overlap (the header's state, round trip and desktop name among them) and none reaches
// past the screen's sides. The screenshots stay in the build tree.
TEST_F(PhonePage, At360PixelsWideNoControlsOverlapInAnyViewOrScheme) {
    std::filesystem::create_directories(CORVANE_SCREENSHOT_DIR);
    const struct {
        int width, height;
        const char* orientation;
    } sizes[] = {{360, 740, "portrait"}, {740, 360, "landscape"}};
    const struct {
        bool pad, presenter;
        const char* name;
    } views[] = {{false, false, "normal"}, {true, false, "pad"}, {false, true, "presenter"}};
    for (const auto& size : sizes) {
        for (const char* scheme : {"light", "dark"}) {
            for (const auto& view : views) {
                const std::string name = std::string(size.orientation) + "-" + scheme + "-" + view.name;
                const std::string path = std::string(CORVANE_SCREENSHOT_DIR) + "/phone-" + name + ".png";
                ASSERT_TRUE(rig->ack({{"cmd", "layout"}, {"width", size.width}, {"height", size.height}, {"scheme", scheme},
                                      {"pad", view.pad}, {"presenter", view.presenter}, {"path", path}}));
                const auto layout = rig->page->wait_for("layout", 10s);
                ASSERT_TRUE(layout);
                EXPECT_EQ((*layout)["overlaps"], json::array()) << name;
                EXPECT_EQ((*layout)["outside"], json::array()) << name;
                std::set<std::string> names;
                for (const auto& control : (*layout)["controls"]) names.insert(control["name"].get<std::string>());
                EXPECT_TRUE(names.contains("#touchpad") && names.contains("#status-text")) << name;
                EXPECT_EQ(names.contains("#typing"), !view.pad && !view.presenter) << name;
                EXPECT_TRUE(names.contains("#latency") && names.contains("#desktop-name")) << name << ": connected, with a round trip";
                EXPECT_TRUE(std::filesystem::exists(path));
            }
        }
    }
    ASSERT_TRUE(rig->ack({{"cmd", "layout"}, {"width", 412}, {"height", 860}, {"scheme", "light"}}));
    ASSERT_TRUE(rig->page->wait_for("layout", 10s));
}

// The browser leaves its full screen a while after being asked: the pad button pressed off
// and on again meanwhile leaves the pad view on, not ended by that late exit.
TEST_F(PhonePage, ThePadButtonPressedOffAndOnAgainAtOnceKeepsThePadView) {
    ASSERT_TRUE(rig->ack({{"cmd", "press"}, {"selector", "#pad-toggle"}}));
    ASSERT_TRUE(rig->ack({{"cmd", "pad_off_and_on"}}));
    const auto view = rig->page->wait_for("pad_view", 10s);
    ASSERT_TRUE(view);
    EXPECT_EQ((*view)["view"].get<std::string>(), "pad");
    ASSERT_TRUE(rig->ack({{"cmd", "layout"}, {"width", 412}, {"height", 860}, {"scheme", "light"}}));
    ASSERT_TRUE(rig->page->wait_for("layout", 10s));
}

TEST_F(PhonePage, ADragMovesThePointerByTheFingerTravel) {
    rig->watcher->warp(400, 300);
    rig->watcher->discard();
    ASSERT_TRUE(rig->ack({{"cmd", "drag"}, {"dx", 120}, {"dy", -60}, {"steps", 30}}));
    const auto sent = rig->sent_by_page();
    expect_moved_by({400, 300}, sent, 120, -60, 1);
    EXPECT_EQ(sent.front(), "controllingstarted");
    EXPECT_EQ(sent.back(), "mouseidle");
    int moves = 0;
    for (const auto& m : sent) moves += m.starts_with("m,");
    EXPECT_GE(moves, 5);
    EXPECT_TRUE(buttons(rig->watcher->collect_for(200ms)).empty());
}

// The same finger travel paced three ways: the pointer goes exactly as far each time. Slow,
// the finger rests long enough between moves for the page to send "mouseidle" after each.
TEST_F(PhonePage, QuickSlowAndSteppedDragsOfOneTravelMoveThePointerAlike) {
    const struct {
        const char* name;
        int steps;
        int interval_ms;
    } paces[] = {{"quick", 30, 16}, {"slow, 80 ms apart", 12, 80}, {"in four steps", 4, 40}};
    for (const auto& pace : paces) {
        SCOPED_TRACE(pace.name);
        std::this_thread::sleep_for(400ms);  // past the double-tap window
        rig->watcher->warp(300, 400);
        rig->sent_by_page();
        ASSERT_TRUE(rig->ack({{"cmd", "drag"}, {"dx", 96}, {"dy", 48}, {"steps", pace.steps},
                              {"interval_ms", pace.interval_ms}}, 30s));
        const auto sent = rig->sent_by_page();
        expect_moved_by({300, 400}, sent, 96, 48, 1);
        if (pace.interval_ms >= 80) {
            EXPECT_GE(std::count(sent.begin(), sent.end(), "mouseidle"), 3) << joined(sent);
        }
    }
}

// Motion went over the motion channel, and each click once over both.
TEST_F(PhonePage, MotionAndClicksTravelTheMotionChannelAndArriveOnce) {
    std::this_thread::sleep_for(400ms);
    rig->sent_by_page();
    rig->page->send({{"cmd", "sent"}});
    rig->page->wait_for("sent", 10s);
    rig->watcher->discard();
    ASSERT_TRUE(rig->ack({{"cmd", "drag"}, {"dx", 40}, {"dy", 0}, {"steps", 10}}));
    ASSERT_TRUE(rig->ack({{"cmd", "tap"}}));
    const auto seen = rig->watcher->collect([](const auto& e) { return buttons(e).size() >= 2; }, 5s);
    EXPECT_EQ(buttons(seen), (std::vector<std::string>{"down 1", "up 1"}));
    EXPECT_TRUE(buttons(rig->watcher->collect_for(300ms)).empty()) << "each click once";
    rig->page->send({{"cmd", "sent"}});
    const auto sent = rig->page->wait_for("sent", 10s);
    ASSERT_TRUE(sent);
    const auto motion = (*sent)["wire"]["motion"].get<std::vector<std::string>>();
    const auto reliable = (*sent)["wire"]["reliable"].get<std::vector<std::string>>();
    EXPECT_TRUE(std::any_of(motion.begin(), motion.end(), [](const std::string& m) { return m.starts_with("mv,"); }))
        << "no motion on the motion channel";
    EXPECT_TRUE(std::any_of(motion.begin(), motion.end(), [](const std::string& m) { return m.find(",mousedown,0") != std::string::npos; }));
    EXPECT_TRUE(std::any_of(reliable.begin(), reliable.end(), [](const std::string& m) { return m.ends_with(",mousedown,0"); }))
        << "the reliable channel is the path of record";
    EXPECT_FALSE(std::any_of(reliable.begin(), reliable.end(), [](const std::string& m) { return m.find(",m,") != std::string::npos; }));
}

TEST_F(PhonePage, ATapClicksAndATwoFingerTapRightClicks) {
    rig->watcher->discard();
    const auto before = rig->watcher->pointer();
    ASSERT_TRUE(rig->ack({{"cmd", "tap"}}));
    auto seen = rig->watcher->collect([](const auto& e) { return buttons(e).size() >= 2; }, 5s);
    EXPECT_EQ(buttons(seen), (std::vector<std::string>{"down 1", "up 1"}));
    EXPECT_EQ(rig->watcher->pointer(), before) << "a tap does not move the pointer";

    // Past the double-tap window, so that the next touch is not a tap-and-drag.
    std::this_thread::sleep_for(400ms);
    ASSERT_TRUE(rig->ack({{"cmd", "two_finger_tap"}}));
    seen = rig->watcher->collect([](const auto& e) { return buttons(e).size() >= 2; }, 5s);
    EXPECT_EQ(buttons(seen), (std::vector<std::string>{"down 3", "up 3"}));
}

TEST_F(PhonePage, TapAndDragHoldsTheLeftButtonWhileMoving) {
    std::this_thread::sleep_for(400ms);
    rig->watcher->warp(300, 300);
    rig->watcher->discard();
    ASSERT_TRUE(rig->ack({{"cmd", "tap_drag"}, {"dx", 80}, {"dy", 40}, {"steps", 20}}));
    const auto seen = rig->watcher->collect([](const auto& e) { return buttons(e).size() >= 4; }, 5s);
    EXPECT_EQ(buttons(seen), (std::vector<std::string>{"down 1", "up 1", "down 1", "up 1"}));
    // Motion happens between the second press and its release.
    std::size_t second_press = 0, presses = 0, motion_while_held = 0;
    for (std::size_t i = 0; i < seen.size(); ++i) {
        if (seen[i].kind == Watched::Kind::ButtonDown && ++presses == 2) second_press = i;
        if (presses == 2 && i > second_press && seen[i].kind == Watched::Kind::Motion) ++motion_while_held;
    }
    EXPECT_GT(motion_while_held, 3u);
    expect_moved_by({300, 300}, rig->sent_by_page(), 80, 40, 1);
}

TEST_F(PhonePage, TypingHelloWorldPressesThoseKeysInX) {
    // Keys typed before the link is up are not sent; this test is about the first ones after.
    ASSERT_TRUE(rig->ack({{"cmd", "connected"}}));
    rig->watcher->discard();
    ASSERT_TRUE(rig->ack({{"cmd", "type"}, {"text", "Hello, World!"}}));
    const std::vector<std::string> expected{"Shift_L", "h", "e", "l", "l", "o", "comma", "space",
                                            "Shift_L", "w", "o", "r", "l", "d", "Shift_L", "1"};
    const auto seen = rig->watcher->collect([&](const auto& e) { return key_downs(e).size() >= expected.size(); }, 10s);
    EXPECT_EQ(key_downs(seen), expected);
    std::size_t ups = 0;
    for (const auto& e : seen) ups += e.kind == Watched::Kind::KeyUp;
    EXPECT_EQ(ups, expected.size()) << "every key is released";
}

std::string typed_text(const std::vector<Watched>& events) {
    std::string text;
    for (const auto& e : events)
        if (e.kind == Watched::Kind::KeyDown) text += e.text;
    return text;
}

// A German desktop: the page's text arrives exactly, typed as a hardware keyboard does and
// as an on-screen keyboard inserts it, characters without a US key included.
TEST_F(PhonePage, TextReachesAGermanDesktopExactly) {
    ASSERT_EQ(std::system("setxkbmap de"), 0);
    struct Back {
        ~Back() { std::system("setxkbmap us"); }
    } back;
    const std::string text = "yz@\"#'\u00e9\u20ac\u00f1 Hello, World! 1+1=2";
    // A first key that has arrived: what follows is about the layout, not the first
    // keystroke of a session (TypingHelloWorldPressesThoseKeysInX covers that one).
    rig->watcher->discard();
    ASSERT_TRUE(rig->ack({{"cmd", "type"}, {"text", "."}}));
    ASSERT_FALSE(rig->watcher->collect([&](const auto& e) { return !typed_text(e).empty(); }, 10s).empty());
    for (const char* command : {"type", "insert"}) {
        SCOPED_TRACE(command);
        rig->watcher->discard();
        ASSERT_TRUE(rig->ack({{"cmd", command}, {"text", text}}));
        const auto seen = rig->watcher->collect([&](const auto& e) { return typed_text(e).size() >= text.size(); }, 10s);
        EXPECT_EQ(typed_text(seen), text);
    }
}

TEST_F(PhonePage, SpecialKeysAndAStickyModifierThatIsAlwaysReleased) {
    rig->watcher->discard();
    ASSERT_TRUE(rig->ack({{"cmd", "press"}, {"selector", "[data-modifier=ControlLeft]"}}));
    ASSERT_TRUE(rig->ack({{"cmd", "type"}, {"text", "a"}}));
    ASSERT_TRUE(rig->ack({{"cmd", "type"}, {"text", "b"}}));
    ASSERT_TRUE(rig->ack({{"cmd", "press"}, {"selector", "[data-key=Escape]"}}));
    ASSERT_TRUE(rig->ack({{"cmd", "press"}, {"selector", "[data-key=ArrowLeft]"}}));
    const auto seen = rig->watcher->collect([](const auto& e) {
        return std::count_if(e.begin(), e.end(), [](const Watched& w) { return w.kind == Watched::Kind::KeyUp; }) >= 5;
    }, 10s);
    // Control held around the first key only, then plain keys.
    std::vector<std::string> order;
    for (const auto& e : seen)
        if (e.kind == Watched::Kind::KeyDown || e.kind == Watched::Kind::KeyUp)
            order.push_back((e.kind == Watched::Kind::KeyDown ? "+" : "-") + e.keysym);
    EXPECT_EQ(order, (std::vector<std::string>{"+Control_L", "+a", "-a", "-Control_L", "+b", "-b", "+Escape", "-Escape",
                                               "+Left", "-Left"}));
}

TEST_F(PhonePage, APasteSetsTheClipboardAndPastesAndCommasArriveWhole) {
    rig->watcher->discard();
    ASSERT_TRUE(rig->ack({{"cmd", "paste"}, {"text", "héllo wörld"}}));
    std::optional<XSelectionPeer::Reply> reply;
    EXPECT_TRUE(eventually([&] {
        reply = rig->selection->read("UTF8_STRING", 1s);
        return reply && reply->bytes == "héllo wörld";
    }, 10s)) << (reply ? reply->bytes : "no reply");
    auto seen = rig->watcher->collect([](const auto& e) { return key_downs(e).size() >= 2; }, 5s);
    EXPECT_EQ(key_downs(seen), (std::vector<std::string>{"Control_L", "v"}));

    // A text with commas: each piece pasted, each comma typed, in order.
    rig->watcher->discard();
    ASSERT_TRUE(rig->ack({{"cmd", "paste"}, {"text", "one,two"}}));
    seen = rig->watcher->collect([](const auto& e) { return key_downs(e).size() >= 5; }, 10s);
    EXPECT_EQ(key_downs(seen), (std::vector<std::string>{"Control_L", "v", "comma", "Control_L", "v"}));
    EXPECT_TRUE(eventually([&] { return rig->desktop->count("Pasted 3 characters!") == 2; }, 5s));
}

// The desktop out of reach for a while (frozen): what is typed on the phone meanwhile is
// kept, the page says so, and it is typed on the computer in order once the link is back.
TEST_F(PhonePage, TextTypedWhileTheDesktopIsAwayIsTypedOnceTheLinkIsBack) {
    ASSERT_TRUE(rig->ack({{"cmd", "connected"}}));
    const auto kept_words = [&] {
        rig->page->send({{"cmd", "read"}, {"selector", "#typing-kept"}});
        const auto read = rig->page->wait_for("read", 10s);
        return read && !(*read)["hidden"].get<bool>() ? (*read)["text"].get<std::string>() : std::string("<hidden>");
    };
    EXPECT_EQ(kept_words(), "<hidden>");
    rig->page->take_all("state");
    ASSERT_EQ(::kill(rig->desktop->pid(), SIGSTOP), 0);
    struct Thaw {
        ~Thaw() { ::kill(rig->desktop->pid(), SIGCONT); }
    } thaw;
    // The page finds the desktop silent and looks for it again.
    ASSERT_TRUE(rig->wait_state("waiting", 10s));
    rig->watcher->discard();
    ASSERT_TRUE(rig->ack({{"cmd", "type"}, {"text", "Kept, typed"}}));
    ASSERT_TRUE(rig->ack({{"cmd", "press"}, {"selector", "[data-key=Enter]"}}));
    EXPECT_EQ(kept_words(), "12 characters will be typed on the computer once connected");

    ASSERT_EQ(::kill(rig->desktop->pid(), SIGCONT), 0);
    ASSERT_TRUE(rig->wait_state("connected", 30s));
    const std::vector<std::string> expected{"Shift_L", "k", "e", "p", "t", "comma", "space",
                                            "t", "y", "p", "e", "d", "Return"};
    const auto seen = rig->watcher->collect([&](const auto& e) {
        return std::count_if(e.begin(), e.end(), [](const Watched& w) { return w.kind == Watched::Kind::KeyUp; }) >=
               static_cast<std::ptrdiff_t>(expected.size());
    }, 10s);
    EXPECT_EQ(key_downs(seen), expected);
    EXPECT_EQ(typed_text(seen), "Kept, typed");
    std::size_t ups = 0;
    for (const auto& e : seen) ups += e.kind == Watched::Kind::KeyUp;
    EXPECT_EQ(ups, expected.size()) << "every key is released";
    EXPECT_EQ(kept_words(), "<hidden>");
}

TEST_F(PhonePage, CopyBringsTheXClipboardBackToThePage) {
    ASSERT_TRUE(rig->selection->own("from X, with, commas", {"UTF8_STRING", "STRING"}));
    ASSERT_TRUE(rig->ack({{"cmd", "copy"}}));
    const auto copied = rig->page->wait_for("copied", 5s);
    ASSERT_TRUE(copied);
    EXPECT_EQ((*copied)["text"], "from X, with, commas");
    rig->selection->disown();
}

// Only wheel buttons (4 up, 5 down, 6 and 7 sideways) among what X saw.
std::vector<unsigned> wheel_presses(const std::vector<Watched>& events) {
    std::vector<unsigned> presses;
    for (const auto& e : events)
        if (e.kind == Watched::Kind::ButtonDown && e.detail >= 4) presses.push_back(e.detail);
    return presses;
}

TEST_F(PhonePage, TwoFingersScrollWithTheContentFollowingThem) {
    std::this_thread::sleep_for(400ms);
    rig->watcher->discard();
    const auto before = rig->watcher->pointer();
    // Fingers moving up pull the content up: the view scrolls down (button 5, 40 pixels a click).
    ASSERT_TRUE(rig->ack({{"cmd", "scroll"}, {"dy", -160}, {"steps", 10}}));
    // Until the fourth click's release too: X reports it after the press.
    const auto seen = rig->watcher->collect([](const auto& e) { return buttons(e).size() >= 8; }, 5s);
    EXPECT_EQ(wheel_presses(seen), (std::vector<unsigned>{5, 5, 5, 5}));
    EXPECT_EQ(rig->watcher->pointer(), before) << "scrolling does not move the pointer";
    EXPECT_EQ(buttons(seen).size(), 8u) << "no clicks besides the wheel";
}

// Spreading fingers zoom in, in steps that follow their distance (gesture_expectations.h).
TEST_F(PhonePage, APinchIsControlHeldWithTheWheelInStepsThatFollowTheFingers) {
    std::this_thread::sleep_for(400ms);
    rig->watcher->discard();
    const auto before = rig->watcher->pointer();
    const auto expect_zoom = [](unsigned button) {
        const auto expected = pinch_seen(button);
        const auto seen = rig->watcher->collect([&](const auto& e) { return keys_and_buttons(e).size() >= expected.size(); }, 5s);
        EXPECT_EQ(keys_and_buttons(seen), expected);
        EXPECT_TRUE(keys_and_buttons(rig->watcher->collect_for(200ms)).empty()) << "nothing after the pinch";
    };
    ASSERT_TRUE(rig->ack({{"cmd", "pinch"}, {"from", kPinchFrom}, {"to", kPinchTo}, {"steps", 24}}));
    expect_zoom(4);
    ASSERT_TRUE(rig->ack({{"cmd", "pinch"}, {"from", kPinchTo}, {"to", kPinchFrom}, {"steps", 24}}));
    expect_zoom(5);
    EXPECT_EQ(rig->watcher->pointer(), before) << "a pinch does not move the pointer";
}

TEST_F(PhonePage, ThreeFingersTapForTheMiddleButtonAndSwipeBetweenApplications) {
    std::this_thread::sleep_for(400ms);
    rig->watcher->discard();
    ASSERT_TRUE(rig->ack({{"cmd", "three_finger_tap"}}));
    auto seen = rig->watcher->collect([](const auto& e) { return buttons(e).size() >= 2; }, 5s);
    EXPECT_EQ(buttons(seen), (std::vector<std::string>{"down 2", "up 2"}));

    for (const auto& swipe : kSwipes) {
        rig->watcher->discard();
        ASSERT_TRUE(rig->ack({{"cmd", "three_finger_swipe"}, {"dx", swipe.dx}, {"dy", swipe.dy}}));
        seen = rig->watcher->collect([&](const auto& e) { return keys_and_buttons(e).size() >= swipe.keys.size(); }, 5s);
        EXPECT_EQ(keys_and_buttons(seen), swipe.keys) << swipe.dx << "," << swipe.dy;
        EXPECT_TRUE(keys_and_buttons(rig->watcher->collect_for(200ms)).empty()) << "one chord per swipe";
    }
}

TEST_F(PhonePage, ThePresenterButtonsPressPageDownPageUpAndBAndTheFullScreenTouchpadStillPoints) {
    rig->watcher->discard();
    ASSERT_TRUE(rig->ack({{"cmd", "press"}, {"selector", "#presenter-toggle"}}));
    for (const std::string button : {"next", "previous", "blank"})
        ASSERT_TRUE(rig->ack({{"cmd", "press"}, {"selector", "[data-present=" + button + "]"}}));
    const std::vector<std::string> expected{"+Next", "-Next", "+Prior", "-Prior", "+b", "-b"};
    const auto seen = rig->watcher->collect([&](const auto& e) { return keys_and_buttons(e).size() >= expected.size(); }, 5s);
    EXPECT_EQ(keys_and_buttons(seen), expected);
    // The touchpad beside them still points.
    rig->watcher->warp(400, 300);
    rig->watcher->discard();
    rig->sent_by_page();
    ASSERT_TRUE(rig->ack({{"cmd", "drag"}, {"dx", 60}, {"dy", 20}, {"steps", 20}}));
    expect_moved_by({400, 300}, rig->sent_by_page(), 60, 20, 1);
    ASSERT_TRUE(rig->ack({{"cmd", "press"}, {"selector", "#presenter-toggle"}}));

    // The whole screen for the touchpad, and back.
    ASSERT_TRUE(rig->ack({{"cmd", "press"}, {"selector", "#pad-toggle"}}));
    ASSERT_TRUE(rig->ack({{"cmd", "layout"}, {"width", 412}, {"height", 860}, {"scheme", "light"}, {"pad", true}}));
    const auto layout = rig->page->wait_for("layout", 10s);
    ASSERT_TRUE(layout);
    for (const auto& control : (*layout)["controls"]) {
        if (control["name"] == "#touchpad") {
            EXPECT_GT(control["height"].get<double>(), 860 * 0.8) << control.dump();
        }
        EXPECT_NE(control["name"], "#typing");
    }
    rig->watcher->warp(400, 300);
    rig->watcher->discard();
    rig->sent_by_page();
    ASSERT_TRUE(rig->ack({{"cmd", "drag"}, {"dx", -80}, {"dy", 50}, {"steps", 20}}));
    expect_moved_by({400, 300}, rig->sent_by_page(), -80, 50, 1);
    ASSERT_TRUE(rig->ack({{"cmd", "layout"}, {"width", 412}, {"height", 860}, {"scheme", "light"}, {"pad", false}}));
    ASSERT_TRUE(rig->page->wait_for("layout", 10s));
}

TEST_F(PhonePage, PressesVibrateUnlessTurnedOffAndTheScreenStaysAwakeWhileVisible) {
    const auto feel = [] {
        rig->page->send({{"cmd", "feel"}});
        const auto event = rig->page->wait_for("feel", 10s);
        return event ? *event : json::object();
    };
    std::this_thread::sleep_for(400ms);
    const int before = feel().value("vibrations", -1);
    rig->watcher->discard();
    ASSERT_TRUE(rig->ack({{"cmd", "tap"}}));
    rig->watcher->collect([](const auto& e) { return buttons(e).size() >= 2; }, 5s);
    EXPECT_EQ(feel()["vibrations"], before + 1) << "a click";
    ASSERT_TRUE(rig->ack({{"cmd", "settings"}, {"vibration", false}}));
    std::this_thread::sleep_for(400ms);
    ASSERT_TRUE(rig->ack({{"cmd", "tap"}}));
    EXPECT_EQ(buttons(rig->watcher->collect([](const auto& e) { return buttons(e).size() >= 2; }, 5s)).size(), 2u);
    EXPECT_EQ(feel()["vibrations"], before + 1) << "turned off";
    ASSERT_TRUE(rig->ack({{"cmd", "settings"}, {"vibration", true}}));

    // Controlling since the first touch: the screen is kept on; hidden, it is let go, and
    // taken again when the page is shown.
    auto wake = feel()["wake"];
    ASSERT_TRUE(wake.is_object()) << "no wake lock in this browser";
    EXPECT_EQ(wake["held"], 1) << wake.dump();
    const int requests = wake["requests"];
    ASSERT_TRUE(rig->ack({{"cmd", "hide"}}));
    EXPECT_TRUE(eventually([&] { return feel()["wake"]["held"] == 0; }, 5s)) << feel().dump();
    ASSERT_TRUE(rig->ack({{"cmd", "show"}}));
    EXPECT_TRUE(eventually([&] { return feel()["wake"]["held"] == 1; }, 5s)) << feel().dump();
    EXPECT_EQ(feel()["wake"]["requests"], requests + 1);
}

// A display at 240 Hz sends a move every 4.2 ms, faster than the desktop's paced posts
// can follow one by one: the desktop must merge what waits, so that the lag stays what it
// was at the start instead of growing with every second.
TEST_F(PhonePage, AMotionStreamAt240HzForTenSecondsKeepsItsLag) {
    rig->watcher->warp(400, 300);
    rig->watcher->discard();
    rig->sent_by_page();
    ASSERT_TRUE(rig->ack({{"cmd", "stream"}, {"rate", 240}, {"seconds", 10}, {"leg", 125}}, 30s));
    const auto stream = rig->page->wait_for("stream", 5s);
    ASSERT_TRUE(stream);
    std::vector<SentMove> sent;
    int end_x = 400;
    for (const auto& m : (*stream)["sent"]) {
        sent.push_back({m["dx"].get<int>(), m["sentAt"].get<double>()});
        end_x += sent.back().dx;
    }
    ASSERT_EQ(sent.size(), 2400u);
    rig->sent_by_page();  // so that later tests see only their own messages

    // The legs cross end_x again and again: wait until the pointer rests there, then read
    // every event of the run.
    std::optional<XWatcher::Position> at;
    EXPECT_TRUE(eventually([&] {
        at = rig->watcher->pointer();
        return at && at->x == end_x;
    }, 20s)) << "pointer at " << (at ? at->x : -1) << ", expected " << end_x;
    std::vector<SeenMotion> seen;
    const auto events = rig->watcher->collect_for(300ms);
    for (const auto& e : events)
        if (e.kind == Watched::Kind::Motion) seen.push_back({e.x, static_cast<double>(e.time)});
    // X's event times are the server's milliseconds, the page's are the epoch's: only
    // differences between the two windows mean anything.
    const auto lags = motion_lags(sent, seen, 400);
    // The first and the last second by schedule: a page that a loaded machine held up
    // sends some of a second's messages late, and each is timed from its actual send.
    const Window first = lag_window(sent, lags, sent[0].sent_ms, sent[240].sent_ms);
    const Window last = lag_window(sent, lags, sent[2160].sent_ms, sent.back().sent_ms + 1);
    EXPECT_GE(first.lags.size(), first.sent * 9 / 10) << "most of the first second reached X";
    EXPECT_GE(last.lags.size(), last.sent * 9 / 10) << "most of the last second reached X";
    // A backlog grows by the second: one-by-one handling at 8 ms a message falls about
    // 0.9 s behind every second, and every message behind a backlog waits for it, so even
    // the quickest tenth of the last second is late. On a loaded machine a stall of the
    // desktop delays some messages of a second by tens of milliseconds: not the quickest
    // tenth unless it lasts most of the second.
    EXPECT_LE(last.quantile(0.1), first.quantile(0.1) + 25.0)
        << "10th percentile lag, relative: first second " << first.quantile(0.1) << ", last " << last.quantile(0.1)
        << "; medians " << first.quantile(0.5) << ", " << last.quantile(0.5);
}

TEST_F(PhonePage, SettingsChangeTheMotionScale) {
    ASSERT_TRUE(rig->ack({{"cmd", "settings"}, {"mouseSpeed", 2}, {"scrollSpeed", 1.5}, {"scrollReversed", true}}));
    const auto sent = rig->sent_by_page();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back(), R"(browsersettings,{"mouseSpeed":2,"mouseAcceleration":true,"scrollSpeed":1.5,"scrollReversed":true})");
    rig->watcher->warp(400, 400);
    rig->watcher->discard();
    ASSERT_TRUE(rig->ack({{"cmd", "drag"}, {"dx", 60}, {"dy", 30}, {"steps", 30}}));
    expect_moved_by({400, 400}, rig->sent_by_page(), 60, 30, 2);

    // Reversed scrolling at 1.5 times: the same finger movement scrolls up (button 4), half as
    // far again.
    std::this_thread::sleep_for(400ms);
    rig->watcher->discard();
    ASSERT_TRUE(rig->ack({{"cmd", "scroll"}, {"dy", -160}, {"steps", 10}}));
    const auto seen = rig->watcher->collect([](const auto& e) { return wheel_presses(e).size() >= 6; }, 5s);
    EXPECT_EQ(wheel_presses(seen), (std::vector<unsigned>{4, 4, 4, 4, 4, 4}));
}

TEST_F(PhonePage, AFrozenPhoneMidDragLetsGoOfTheButtonAndTheLinkPairsWithANewPhone) {
    std::this_thread::sleep_for(400ms);  // past the double-tap window
    rig->watcher->discard();
    ASSERT_TRUE(rig->ack({{"cmd", "hold_drag"}, {"dx", 40}, {"dy", 20}, {"steps", 10}}));
    auto seen = rig->watcher->collect([](const auto& e) { return buttons(e).size() >= 3; }, 5s);
    ASSERT_EQ(buttons(seen), (std::vector<std::string>{"down 1", "up 1", "down 1"}));
    rig->page->send({{"cmd", "browser_pid"}});
    const auto browser = rig->page->wait_for("browser_pid", 10s);
    ASSERT_TRUE(browser && (*browser)["pid"].is_number_integer());
    const pid_t pid = (*browser)["pid"];
    const std::size_t registered = rig->desktop->count("READY");
    const std::string lapse = "No message from the browser for 3300 ms: ending the link";
    const std::size_t lapses = rig->desktop->count(lapse);

    // Out of reach: nothing answers, and no port-unreachable comes back either.
    signal_tree(pid, SIGSTOP);
    seen = rig->watcher->collect([](const auto& e) { return !buttons(e).empty(); }, 10s);
    EXPECT_EQ(buttons(seen), (std::vector<std::string>{"up 1"}));
    EXPECT_TRUE(eventually([&] { return rig->desktop->count(lapse) == lapses + 1; }, 5s));
    EXPECT_TRUE(eventually([&] { return rig->desktop->count("READY") > registered; }, 15s)) << "registered again";

    // The phone never comes back; another one opens the same link.
    signal_tree(pid, SIGKILL);
    rig->page.reset();
    ASSERT_TRUE(open_phone());
    EXPECT_TRUE(rig->wait_state("connected", 30s));
}

TEST_F(PhonePage, ClosingThePageBringsTheDesktopBackToWaitingUnderTheSameId) {
    const std::size_t registered = rig->desktop->count("READY");
    const std::size_t closes = rig->desktop->count("DC CLOSE");
    // The page says "connected" once its own channel is open, a moment before the desktop's
    // opens; a page closed in between ends a link whose channel never opened, and logs no close.
    ASSERT_TRUE(eventually([&] {
        const auto lines = rig->desktop->lines();
        for (auto it = lines.rbegin(); it != lines.rend(); ++it)
            if (it->starts_with("state: ")) return *it == "state: USER_CONNECTED";
        return false;
    }, 15s)) << "the desktop's channel opened";
    ASSERT_TRUE(rig->ack({{"cmd", "close_page"}}));
    EXPECT_TRUE(eventually([&] { return rig->desktop->count("DC CLOSE") > closes; }, 15s));
    EXPECT_TRUE(eventually([&] { return rig->desktop->count("READY") > registered; }, 30s)) << "registered again";
    // Same id: the same share link pairs again.
    rig->page->take_all("state");
    ASSERT_TRUE(rig->ack({{"cmd", "reopen"}}, 30s));
    EXPECT_TRUE(rig->wait_state("connected", 30s));
}

TEST_F(PhonePage, APageClosedASecondAfterConnectingThenOpenedAgainConnects) {
    ASSERT_TRUE(rig->ack({{"cmd", "close_page"}}));
    rig->page->take_all("state");
    ASSERT_TRUE(rig->ack({{"cmd", "reopen"}}, 30s));
    ASSERT_TRUE(rig->wait_state("connected", 30s));
    std::this_thread::sleep_for(1s);
    const std::size_t registered = rig->desktop->count("READY");
    ASSERT_TRUE(rig->ack({{"cmd", "close_page"}}));
    rig->page->take_all("state");
    ASSERT_TRUE(rig->ack({{"cmd", "reopen"}}, 30s));
    EXPECT_TRUE(rig->wait_state("connected", 30s));
    EXPECT_GT(rig->desktop->count("READY"), registered);
}

TEST_F(PhonePage, AWaitingPageReconnectsToARestartedServerByItselfWithoutAReload) {
    ASSERT_TRUE(rig->ack({{"cmd", "close_page"}}));
    // A page for a pairing id nobody has registered stays waiting, registered at the server.
    const std::string unused_id = rig->id == "aaaaaa-aaaaaa-aaaaaa-aaaaaa" ? "bbbbbb-bbbbbb-bbbbbb-bbbbbb" : "aaaaaa-aaaaaa-aaaaaa-aaaaaa";
    rig->page->take_all("state");
    ASSERT_TRUE(rig->ack({{"cmd", "reopen"}, {"url", "https://127.0.0.1:" + rig->port + "/" + unused_id}}, 30s));
    ASSERT_TRUE(rig->wait_state("waiting", 15s));
    rig->page->take_all("load");

    rig->stopped_server_lines = rig->server->lines();
    rig->server.reset();
    EXPECT_TRUE(rig->wait_state("server", 15s));
    rig->server = std::make_unique<DesktopProcess>(CORVANE_SIGNAL_BINARY, std::vector<std::string>{
        "--listen", "127.0.0.1:" + rig->port, "--data-dir", rig->data_dir.string()});
    EXPECT_TRUE(rig->wait_state("waiting", 30s)) << "registered again at the new server";
    EXPECT_TRUE(rig->page->take_all("load").empty()) << "without a reload";

    // The desktop found the new server too: its share link pairs.
    ASSERT_TRUE(rig->ack({{"cmd", "close_page"}}));
    rig->page->take_all("state");
    ASSERT_TRUE(rig->ack({{"cmd", "reopen"}, {"url", rig->share_link}}, 30s));
    EXPECT_TRUE(rig->wait_state("connected", 60s));
}

// Pages and desktops built before the heartbeat keep working with ours, both ways.

// The page as it was before the heartbeat (the served page with the "heartbeat" member taken
// out of its "browserinfo") and the real desktop: nothing confirms, nothing beats, and the
// link outlives the heartbeat's limit with input still reaching X.
TEST_F(PhonePage, APageWithoutTheHeartbeatStaysConnectedAndInControlPastTheLimit) {
    const std::size_t registered = rig->desktop->count("READY");
    ASSERT_TRUE(rig->ack({{"cmd", "close_context"}}));
    ASSERT_TRUE(eventually([&] { return rig->desktop->count("READY") > registered; }, 30s)) << "registered again";
    // Counted once the earlier link has ended: a page that had just shown "Connected" may
    // have had its "browserinfo" still on the way, and the desktop confirms when it lands.
    const std::size_t confirmed = rig->desktop->count("Heartbeat on: the link ends after 3300 ms without a message from the browser");
    const std::size_t silent = rig->desktop->count("No message from the browser for 3300 ms: ending the link");
    rig->page->take_all("state");
    const json settings = {{"mouseSpeed", 1}, {"mouseAcceleration", true}, {"scrollSpeed", 1}, {"scrollReversed", false}};
    ASSERT_TRUE(rig->ack({{"cmd", "open"}, {"url", rig->share_link}, {"settings", settings}, {"no_heartbeat", true}}, 30s));
    ASSERT_TRUE(rig->wait_state("connected", 30s));
    rig->page->take_all("state");  // the states on the way there
    const std::size_t closes = rig->desktop->count("DC CLOSE");

    // Well past the 3 s limit, by either side's clock.
    std::this_thread::sleep_for(4500ms);
    rig->watcher->discard();
    ASSERT_TRUE(rig->ack({{"cmd", "tap"}}));
    const auto seen = rig->watcher->collect([](const auto& e) { return buttons(e).size() >= 2; }, 5s);
    EXPECT_EQ(buttons(seen), (std::vector<std::string>{"down 1", "up 1"}));

    rig->page->send({{"cmd", "sent"}});
    const auto sent = rig->page->wait_for("sent", 10s);
    ASSERT_TRUE(sent);
    ASSERT_FALSE((*sent)["messages"].empty());
    EXPECT_EQ((*sent)["messages"][0], R"(browserinfo,{"corvaneVersion":"0.0.1","osName":"linux","browserName":"chrome","engineName":"blink"})");
    EXPECT_EQ((*sent)["beats"], 0);
    // Nor the motion channel: everything went as plain messages on the one channel.
    EXPECT_TRUE((*sent)["wire"]["motion"].empty());
    EXPECT_TRUE((*sent)["wire"]["reliable"].empty());
    EXPECT_EQ(rig->desktop->count("Heartbeat on: the link ends after 3300 ms without a message from the browser"), confirmed);
    EXPECT_EQ(rig->desktop->count("No message from the browser for 3300 ms: ending the link"), silent);
    EXPECT_EQ(rig->desktop->count("DC CLOSE"), closes);
    // The page never left "Connected", and shows no round trip without a heartbeat.
    for (const auto& state : rig->page->take_all("state")) {
        EXPECT_EQ(state["state"], "connected") << state.dump();
        EXPECT_EQ(state["latency"], "") << state.dump();
    }
}

// The served page and a desktop that does not confirm the heartbeat: the real desktop, whose
// confirmation is kept from the page. The page offers the heartbeat and never beats. (Ours,
// having confirmed, ends a link silent for 3 s: the page is watched for less than that, long
// enough for the beat it sends at once and two more a second apart had it been confirmed.)
TEST_F(PhonePage, ADesktopThatDoesNotConfirmTheHeartbeatGetsNoBeats) {
    const std::size_t registered = rig->desktop->count("READY");
    ASSERT_TRUE(rig->ack({{"cmd", "close_context"}}));
    ASSERT_TRUE(eventually([&] { return rig->desktop->count("READY") > registered; }, 30s)) << "registered again";
    const std::size_t confirmed = rig->desktop->count("Heartbeat on: the link ends after 3300 ms without a message from the browser");
    rig->page->take_all("state");
    ASSERT_TRUE(rig->ack({{"cmd", "open"}, {"url", rig->share_link}, {"unconfirmed", true}}, 30s));
    ASSERT_TRUE(rig->wait_state("connected", 30s));
    ASSERT_TRUE(eventually([&] {
        return rig->desktop->count("Heartbeat on: the link ends after 3300 ms without a message from the browser") > confirmed;
    }, 5s)) << "the desktop confirmed";

    std::this_thread::sleep_for(2500ms);
    rig->page->send({{"cmd", "sent"}});
    const auto sent = rig->page->wait_for("sent", 10s);
    ASSERT_TRUE(sent);
    ASSERT_FALSE((*sent)["messages"].empty());
    EXPECT_EQ((*sent)["messages"][0],
              R"(browserinfo,{"corvaneVersion":"0.0.1","osName":"linux","browserName":"chrome","engineName":"blink","heartbeat":1,"motionChannel":1})");
    EXPECT_EQ((*sent)["beats"], 0);
    // Nor the motion channel: a tap goes as plain messages on the one channel.
    rig->watcher->discard();
    ASSERT_TRUE(rig->ack({{"cmd", "tap"}}));
    EXPECT_EQ(buttons(rig->watcher->collect([](const auto& e) { return buttons(e).size() >= 2; }, 5s)),
              (std::vector<std::string>{"down 1", "up 1"}));
    rig->page->send({{"cmd", "sent"}});
    const auto tapped = rig->page->wait_for("sent", 10s);
    ASSERT_TRUE(tapped);
    EXPECT_TRUE((*tapped)["wire"]["motion"].empty());
    EXPECT_TRUE((*tapped)["wire"]["reliable"].empty());
    ASSERT_TRUE(rig->ack({{"cmd", "close_context"}}));
}

// A browser that cannot open the motion channel, against a desktop that confirmed it: the
// page stays on the reliable channel alone, and clicks and keys arrive once.
TEST_F(PhonePage, ABrowserWithoutTheMotionChannelFallsBackToTheReliableOne) {
    const std::size_t confirmed = rig->desktop->count("Motion channel on: motion and clicks need not wait for a retransmission");
    rig->page->take_all("state");
    const json settings = {{"mouseSpeed", 1}, {"mouseAcceleration", true}, {"scrollSpeed", 1}, {"scrollReversed", false}};
    ASSERT_TRUE(rig->ack({{"cmd", "open"}, {"url", rig->share_link}, {"settings", settings}, {"no_motion_channel", true}}, 30s));
    ASSERT_TRUE(rig->wait_state("connected", 30s));
    ASSERT_TRUE(eventually([&] {
        return rig->desktop->count("Motion channel on: motion and clicks need not wait for a retransmission") > confirmed;
    }, 5s)) << "the desktop confirmed";
    rig->watcher->warp(400, 300);
    rig->watcher->discard();
    rig->sent_by_page();
    ASSERT_TRUE(rig->ack({{"cmd", "drag"}, {"dx", 30}, {"dy", 30}, {"steps", 10}}));
    std::this_thread::sleep_for(400ms);
    ASSERT_TRUE(rig->ack({{"cmd", "tap"}}));
    ASSERT_TRUE(rig->ack({{"cmd", "type"}, {"text", "ok"}}));
    const auto seen = rig->watcher->collect([](const auto& e) { return key_downs(e).size() >= 2; }, 5s);
    EXPECT_EQ(buttons(seen), (std::vector<std::string>{"down 1", "up 1"}));
    EXPECT_EQ(key_downs(seen), (std::vector<std::string>{"o", "k"}));
    rig->page->send({{"cmd", "sent"}});
    const auto sent = rig->page->wait_for("sent", 10s);
    ASSERT_TRUE(sent);
    EXPECT_EQ(rig->watcher->pointer(), (XWatcher::Position{430, 330})) << (*sent)["messages"].dump();
    EXPECT_TRUE((*sent)["wire"]["motion"].empty());
    EXPECT_TRUE((*sent)["wire"]["reliable"].empty());
    ASSERT_TRUE(rig->ack({{"cmd", "close_context"}}));
}

// The page as an installed app, in a Chromium that trusts the server's CA as a phone that
// installed it does. Its first visit, to a desktop that is not there, already leaves every
// file of the page kept by its service worker, and nothing but the page's files; at the
// desktop's link Chromium finds nothing missing for installing it; and with the server gone
// the page opens from the kept files and says in its own words that the computer cannot be
// reached.
TEST_F(PhonePage, TheInstalledAppOpensFromItsOwnFilesWhenTheComputerCannotBeReached) {
    ASSERT_TRUE(rig->ack({{"cmd", "close_context"}}));  // whichever page the tests before left
    rig->page->take_all("state");
    const std::string unused_id = rig->id == "aaaaaa-aaaaaa-aaaaaa-aaaaaa" ? "bbbbbb-bbbbbb-bbbbbb-bbbbbb" : "aaaaaa-aaaaaa-aaaaaa-aaaaaa";
    ASSERT_TRUE(rig->ack({{"cmd", "open"}, {"url", "https://127.0.0.1:" + rig->port + "/" + unused_id},
                          {"trusted_ca", rig->ca_file}}, 30s));
    ASSERT_TRUE(rig->wait_state("waiting", 15s));

    // Every script of the page is kept (they are all loaded at start), and only the page's
    // files: each kept path is a file of remote/www.
    std::set<std::string> scripts;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(CORVANE_PHONE_PAGE_DIR)) {
        const auto relative = "/" + std::filesystem::relative(entry.path(), CORVANE_PHONE_PAGE_DIR).string();
        if (entry.path().extension() == ".js" && relative != "/sw.js") scripts.insert(relative);
    }
    json state;
    const bool kept = eventually([&] {
        rig->page->send({{"cmd", "app_state"}});
        const auto event = rig->page->wait_for("app_state", 10s);
        if (!event) return false;
        state = *event;
        std::set<std::string> paths;
        for (const auto& path : state["kept"]) paths.insert(path.get<std::string>());
        return state["controlled"] == true && paths.contains("/index.html") && paths.contains("/app.css") &&
               std::includes(paths.begin(), paths.end(), scripts.begin(), scripts.end());
    }, 10s);
    EXPECT_TRUE(kept) << "kept before any desktop answered: " << state.dump();
    for (const auto& path : state["kept"])
        EXPECT_TRUE(std::filesystem::is_regular_file(std::string(CORVANE_PHONE_PAGE_DIR) + path.get<std::string>())) << path;

    ASSERT_TRUE(rig->ack({{"cmd", "close_page"}}));
    rig->page->take_all("state");
    ASSERT_TRUE(rig->ack({{"cmd", "reopen"}, {"url", rig->share_link}}, 30s));
    ASSERT_TRUE(rig->wait_state("connected", 30s));
    rig->page->send({{"cmd", "installability"}});
    const auto installability = rig->page->wait_for("installability", 15s);
    ASSERT_TRUE(installability);
    EXPECT_EQ((*installability)["installabilityErrors"], json::array()) << installability->dump();

    rig->stopped_server_lines = rig->server->lines();
    rig->server.reset();
    ASSERT_TRUE(rig->ack({{"cmd", "close_page"}}));
    rig->page->take_all("state");
    rig->page->take_all("load");
    ASSERT_TRUE(rig->ack({{"cmd", "reopen"}}, 30s)) << "the page opens without its server";
    EXPECT_TRUE(rig->wait_state("unreachable", 15s));
    EXPECT_FALSE(rig->page->take_all("load").empty());
}

}  // namespace
}  // namespace corvane::test
