// The application with its window, as its own process: a private X server, the TLS test
// signaling server on loopback, and independent X clients that look at the window, click
// into it, read the clipboard and close it.
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <thread>

#include "desktop_process.h"
#include "test_signaling_server.h"
#include "x_selection_peer.h"
#include "x_window_client.h"
#include "xvfb.h"

namespace corvane::test {
namespace {

using namespace std::chrono_literals;

constexpr Rgb kMain{0x0a, 0xa8, 0xa7};       // the share link's pill
constexpr Rgb kBackground{0xf6, 0xf6, 0xf6};
constexpr Rgb kBlack{0, 0, 0};               // dark QR modules

template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

struct Box {
    int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;  // inclusive
    int count = 0;
    void add(int x, int y) {
        left = std::min(left, x), top = std::min(top, y), right = std::max(right, x), bottom = std::max(bottom, y);
        ++count;
    }
    int centre_x() const { return (left + right) / 2; }
    int centre_y() const { return (top + bottom) / 2; }
};

Box box_of(const Picture& picture, Rgb colour, int from_y = 0) {
    Box box;
    for (int y = from_y; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x)
            if (picture.at(x, y) == colour) box.add(x, y);
    return box;
}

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

std::optional<std::string> clipboard_text(XSelectionPeer& reader) {
    const auto reply = reader.read("UTF8_STRING", 2s);
    if (!reply) return std::nullopt;
    return reply->bytes;
}

TEST(WindowTest, ShowsTheLinkAndItsQrCodeCopiesAndChangesTheLinkAndClosesTheApplication) {
    TestSignalingServer server;
    DesktopProcess desktop(CORVANE_BINARY, {"--signaling-url", server.url(), "--ca-file", TestSignalingServer::ca_file(),
                                            "--share-site", "pair.example"});
    // On any failure, early returns included: what the application logged.
    struct DumpOnFailure {
        DesktopProcess& desktop;
        ~DumpOnFailure() {
            if (::testing::Test::HasFailure())
                for (const auto& line : desktop.lines()) std::cerr << "  corvane: " << line << "\n";
        }
    } dump{desktop};
    ASSERT_TRUE(server.wait_for_connections(1, 15s));
    ASSERT_TRUE(eventually([&] { return !desktop_id(server, 0).empty(); }, 15s));
    const std::string id = desktop_id(server, 0);

    auto x = XWindowClient::open();
    ASSERT_TRUE(x);
    std::optional<unsigned long> window;
    ASSERT_TRUE(eventually([&] { return (window = x->find_viewable("corvane")).has_value(); }, 20s)) << "no window";

    // 960 by 540, where GTK centres it (with no window manager, exactly where it asked).
    const auto [screen_width, screen_height] = x->screen_size();
    const auto geometry = x->geometry(*window);
    EXPECT_EQ(geometry.width, 960);
    EXPECT_EQ(geometry.height, 540);
    EXPECT_EQ(geometry.x, (screen_width - 960) / 2);
    EXPECT_EQ(geometry.y, (screen_height - 540) / 2);
    EXPECT_EQ(x->string_property(*window, "WM_WINDOW_ROLE"), std::optional<std::string>("main"));
    const auto wm_class = x->string_property(*window, "WM_CLASS");
    ASSERT_TRUE(wm_class);
    EXPECT_EQ(wm_class->substr(0, wm_class->find('\0')), "corvane");
    // The compiled-in icon, drawn in the main colour.
    const auto icon = x->icon(*window);
    ASSERT_TRUE(icon);
    EXPECT_GT(box_of(*icon, kMain).count, icon->width * icon->height / 4) << icon->width << "x" << icon->height;

    // The page has drawn the link and the QR code below it.
    Picture shot;
    Box pill, qr;
    const bool drawn = eventually(
        [&] {
            shot = x->picture(*window);
            pill = box_of(shot, kMain);
            qr = pill.count ? box_of(shot, kBlack, pill.bottom + 1) : Box{};
            return pill.count > 3000 && qr.count > 1000;
        },
        20s);
    ASSERT_TRUE(write_png(shot, ARTIFACT_DIR "/window.png"));
    ASSERT_TRUE(drawn) << "no link or QR code in " ARTIFACT_DIR "/window.png";
    EXPECT_EQ(pill.bottom - pill.top + 1, 40) << "the pill is 40 px high";
    EXPECT_NEAR(qr.right - qr.left, qr.bottom - qr.top, 2) << "the QR code is square";
    EXPECT_GT(qr.right - qr.left, 120);
    EXPECT_NEAR(qr.centre_x(), pill.centre_x(), 3) << "the QR code is centred under the link";

    // A click on the link puts it on the clipboard, read by another X client.
    auto reader = XSelectionPeer::open();
    ASSERT_TRUE(reader);
    x->click(geometry.x + pill.centre_x(), geometry.y + pill.centre_y());
    std::optional<std::string> copied;
    EXPECT_TRUE(eventually([&] { return (copied = clipboard_text(*reader)) == "https://pair.example/" + id; }, 10s))
        << "clipboard: " << copied.value_or("(nothing)");

    // "Change link", the button below the QR code: a new id registers at the server.
    // The first run below the code that is not its own quiet zone.
    auto runs = content_runs(shot, pill.centre_x(), qr.bottom + 1);
    if (!runs.empty() && runs.front().first == qr.bottom + 1) runs.erase(runs.begin());
    ASSERT_GE(runs.size(), 1u) << "no button below the QR code";
    const std::size_t connections = server.connection_count();
    x->click(geometry.x + pill.centre_x(), geometry.y + (runs[0].first + runs[0].second) / 2);
    ASSERT_TRUE(server.wait_for_connections(connections + 1, 15s)) << "no new registration";
    std::string new_id;
    ASSERT_TRUE(eventually(
        [&] {
            new_id = desktop_id(server, server.connection_count() - 1);
            return !new_id.empty();
        },
        15s));
    EXPECT_NE(new_id, id);
    // The page shows the new link: copying it gives the new id.
    EXPECT_TRUE(eventually(
        [&] {
            x->click(geometry.x + pill.centre_x(), geometry.y + pill.centre_y());
            copied = clipboard_text(*reader);
            return copied == "https://pair.example/" + new_id;
        },
        10s))
        << "clipboard: " << copied.value_or("(nothing)");

    // Closing the window ends the application after stopping the worker.
    x->request_close(*window);
    const auto status = desktop.signal_and_wait(0, 15s);  // signal 0: just wait
    EXPECT_EQ(status, 0);
    // In this order after the exit request (the restart above logged the same stop lines).
    const auto lines = desktop.lines();
    auto at = std::find(lines.begin(), lines.end(), "EXIT REQUESTED");
    for (const std::string next : {"Waiting for main_process to finish", "...Finished"}) {
        ASSERT_NE(at, lines.end()) << "before " << next;
        at = std::find(at, lines.end(), next);
    }
    EXPECT_NE(at, lines.end()) << "no \"...Finished\" after the exit request";
}

}  // namespace
}  // namespace corvane::test

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new corvane::test::XvfbEnvironment);
    return RUN_ALL_TESTS();
}
