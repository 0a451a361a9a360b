// The application with its window, as its own process: a private X server, the TLS test
// signaling server on loopback, and independent X clients that look at the window, click
// into it, read the clipboard and close it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <regex>
#include <thread>

#include "desktop_process.h"
#include "test_signaling_server.h"
#include "eventually.h"
#include "x_selection_peer.h"
#include "x_window_client.h"

namespace corvane::test {
namespace {

using namespace std::chrono_literals;

constexpr Rgb kMain{0x0a, 0xa8, 0xa7};       // the share link's pill
constexpr Rgb kBackground{0xf6, 0xf6, 0xf6};
constexpr Rgb kBlack{0, 0, 0};               // dark QR modules
constexpr Rgb kNotice{0xff, 0xf3, 0xcd};     // the line above the page when the phone cannot control

// The runs of rows, down the column x from y on, that are not plain page background.
std::vector<std::pair<int, int>> content_runs(const Picture& picture, int x, int y) {
    std::vector<std::pair<int, int>> runs;
    for (; y < picture.height; ++y) {
        if (picture.at(x, y) == kBackground) continue;
        const int start = y;
        while (y < picture.height && !(picture.at(x, y) == kBackground)) ++y;
        runs.emplace_back(start, y - 1);
    }
    return runs;
}

std::string desktop_id(const TestSignalingServer& server, std::size_t connection) {
    const std::string address = server.address(connection);
    return address.rfind("desktop_", 0) == 0 ? address.substr(8) : "";
}

// The application started against the test server, its window found and its page drawn.
class WindowTest : public ::testing::Test {
protected:
    virtual std::vector<std::string> extra_args() const { return {}; }

    void SetUp() override {
        std::vector<std::string> args{"--signaling-url", server_.url(), "--ca-file", TestSignalingServer::ca_file(),
                                      "--share-site", "pair.example"};
        for (const auto& arg : extra_args()) args.push_back(arg);
        started_ = std::chrono::steady_clock::now();
        desktop_ = std::make_unique<DesktopProcess>(CORVANE_BINARY, args);
        ASSERT_TRUE(server_.wait_for_connections(1, 15s));
        ASSERT_TRUE(eventually([&] { return !desktop_id(server_, 0).empty(); }, 15s));
        id_ = desktop_id(server_, 0);

        x_ = XWindowClient::open();
        ASSERT_TRUE(x_);
        ASSERT_TRUE(eventually([&] { return (window_ = x_->find_viewable("corvane")).has_value(); }, 20s))
            << "no window";
        geometry_ = x_->geometry(*window_);
        // The page has drawn the link and the QR code below it.
        const bool drawn = eventually(
            [&] {
                shot_ = x_->picture(*window_);
                pill_ = box_of(shot_, kMain);
                qr_ = pill_.count ? box_of(shot_, kBlack, pill_.bottom + 1) : Box{};
                return pill_.count > 3000 && qr_.count > 1000;
            },
            20s);
        ASSERT_TRUE(write_png(shot_, ARTIFACT_DIR "/window.png"));
        ASSERT_TRUE(drawn) << "no link or QR code in " ARTIFACT_DIR "/window.png";
        reader_ = XSelectionPeer::open();
        ASSERT_TRUE(reader_);
    }

    // On any failure, early returns included: what the application logged.
    void TearDown() override {
        if (HasFailure() && desktop_)
            for (const auto& line : desktop_->lines()) std::cerr << "  corvane: " << line << "\n";
    }

    void click_link() { x_->click(geometry_.x + pill_.centre_x(), geometry_.y + pill_.centre_y()); }

    // "Change link" is the first thing below the QR code and its quiet zone.
    void click_change_link() {
        auto runs = content_runs(shot_, pill_.centre_x(), qr_.bottom + 1);
        if (!runs.empty() && runs.front().first == qr_.bottom + 1) runs.erase(runs.begin());
        ASSERT_GE(runs.size(), 1u) << "no button below the QR code";
        x_->click(geometry_.x + pill_.centre_x(), geometry_.y + (runs[0].first + runs[0].second) / 2);
    }

    std::optional<std::string> copied_link() {
        const auto reply = reader_->read("UTF8_STRING", 2s);
        if (!reply) return std::nullopt;
        return reply->bytes;
    }

    TestSignalingServer server_;
    std::chrono::steady_clock::time_point started_;
    std::unique_ptr<DesktopProcess> desktop_;
    std::string id_;
    std::unique_ptr<XWindowClient> x_;
    std::optional<unsigned long> window_;
    XWindowClient::Geometry geometry_{};
    Picture shot_;
    Box pill_, qr_;
    std::unique_ptr<XSelectionPeer> reader_;
};

TEST_F(WindowTest, ShowsTheLinkWithItsQrCodeCopiesItAndClosingEndsTheApplication) {
    // 960 by 540, where GTK centres it (with no window manager, exactly where it asked).
    const auto [screen_width, screen_height] = x_->screen_size();
    EXPECT_EQ(geometry_.width, 960);
    EXPECT_EQ(geometry_.height, 540);
    EXPECT_EQ(geometry_.x, (screen_width - 960) / 2);
    EXPECT_EQ(geometry_.y, (screen_height - 540) / 2);
    EXPECT_EQ(x_->string_property(*window_, "WM_WINDOW_ROLE"), std::optional<std::string>("main"));
    const auto wm_class = x_->string_property(*window_, "WM_CLASS");
    ASSERT_TRUE(wm_class);
    EXPECT_EQ(wm_class->substr(0, wm_class->find('\0')), "corvane");
    // The compiled-in icon, drawn in the main colour.
    const auto icon = x_->icon(*window_);
    ASSERT_TRUE(icon);
    EXPECT_GT(box_of(*icon, kMain).count, icon->width * icon->height / 4) << icon->width << "x" << icon->height;

    EXPECT_EQ(pill_.bottom - pill_.top + 1, 40) << "the pill is 40 px high";
    EXPECT_EQ(box_of(shot_, kNotice).count, 0) << "a notice while XTest can post";
    EXPECT_NEAR(qr_.right - qr_.left, qr_.bottom - qr_.top, 2) << "the QR code is square";
    EXPECT_GT(qr_.right - qr_.left, 120);
    EXPECT_NEAR(qr_.centre_x(), pill_.centre_x(), 3) << "the QR code is centred under the link";

    // The first pairing's warm-up follows the page's start-up, not the fallback a few
    // seconds in for a page that never finishes it.
    const std::regex warmed_up("webrtc: DTLS certificate and plugins ready in ([0-9]+) ms");
    std::optional<std::vector<std::string>> warm_up;
    ASSERT_TRUE(eventually([&] { return (warm_up = desktop_->find(warmed_up)).has_value(); }, 20s));
    const auto warm_up_began = *desktop_->arrival(warm_up->at(0)) - std::chrono::milliseconds(std::stoi(warm_up->at(1)));
    EXPECT_LT(warm_up_began - started_, 5s) << "kWarmUpAtLatestS in app/tunables.h";

    // A click on the link puts it on the clipboard, read by another X client.
    click_link();
    std::optional<std::string> copied;
    EXPECT_TRUE(eventually([&] { return (copied = copied_link()) == "https://pair.example/" + id_; }, 10s))
        << "clipboard: " << copied.value_or("(nothing)");
    // The terminal has the same link, for whoever started the window from it.
    EXPECT_EQ(desktop_->count("share link: https://pair.example/" + id_), 1u);

    // Closing the window ends the application after stopping the worker.
    x_->request_close(*window_);
    const auto status = desktop_->signal_and_wait(0, 15s);  // signal 0: just wait
    EXPECT_EQ(status, 0);
    const auto lines = desktop_->lines();
    auto at = std::find(lines.begin(), lines.end(), "EXIT REQUESTED");
    for (const std::string next : {"Waiting for main_process to finish", "...Finished"}) {
        ASSERT_NE(at, lines.end()) << "before " << next;
        at = std::find(at, lines.end(), next);
    }
    EXPECT_NE(at, lines.end()) << "no \"...Finished\" after the exit request";
}

// A backend that cannot post (wlroots forced where no Wayland compositor runs): the window
// says so above the page, the share link still below it; the terminal says so too.
class NothingCanPostWindowTest : public WindowTest {
protected:
    std::vector<std::string> extra_args() const override { return {"--input-backend", "wlroots"}; }
};

TEST_F(NothingCanPostWindowTest, SaysSoAboveThePageAndOnTheTerminal) {
    Box notice;
    ASSERT_TRUE(eventually(
        [&] {
            shot_ = x_->picture(*window_);
            notice = box_of(shot_, kNotice);
            return notice.count > 0;
        },
        10s))
        << "no notice in " ARTIFACT_DIR "/window.png";
    write_png(shot_, ARTIFACT_DIR "/window_nothing_can_post.png");
    EXPECT_EQ(notice.top, 0);
    EXPECT_EQ(notice.left, 0);
    EXPECT_EQ(notice.right, geometry_.width - 1);
    EXPECT_GT(notice.bottom, 15) << "too low for a line of text";
    EXPECT_LT(notice.bottom, 120);
    EXPECT_GT(box_of(shot_, kMain, notice.bottom + 1).count, 3000) << "the link is no longer below it";
    EXPECT_EQ(desktop_->count("corvane: input: wlroots virtual pointer and keyboard (forced by --input-backend); "
                              "nothing can post: cannot connect to the Wayland compositor on wayland-0"),
              1u);
}

TEST_F(WindowTest, ChangeLinkRegistersANewIdThePageCopiesTheNewLinkAndClosingStillEndsTheApplication) {
    // The change must find the first worker in its peer link: that link is what the next
    // worker once failed to outlive.
    ASSERT_TRUE(eventually([&] { return desktop_->count("Press ctrl-c to stop") == 1; }, 15s))
        << "the first worker did not reach its peer link";
    const std::size_t connections = server_.connection_count();
    click_change_link();
    ASSERT_TRUE(server_.wait_for_connections(connections + 1, 15s)) << "no new registration";
    std::string new_id;
    ASSERT_TRUE(eventually(
        [&] {
            new_id = desktop_id(server_, server_.connection_count() - 1);
            return !new_id.empty();
        },
        15s));
    EXPECT_NE(new_id, id_);
    std::optional<std::string> copied;
    EXPECT_TRUE(eventually(
        [&] {
            click_link();
            copied = copied_link();
            return copied == "https://pair.example/" + new_id;
        },
        10s))
        << "clipboard: " << copied.value_or("(nothing)");
    EXPECT_EQ(desktop_->count("share link: https://pair.example/" + new_id), 1u) << "the new link is not on the terminal";

    // The restarted worker, settled in its peer link, stops as the first one would.
    EXPECT_TRUE(eventually([&] { return desktop_->count("Press ctrl-c to stop") == 2; }, 15s))
        << "the new worker did not reach its peer link";
    x_->request_close(*window_);
    EXPECT_EQ(desktop_->signal_and_wait(0, 15s), 0);  // signal 0: just wait
}

}  // namespace
}  // namespace corvane::test
