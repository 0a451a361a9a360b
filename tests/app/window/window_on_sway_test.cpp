// The application's window natively on Wayland: corvane with GDK_BACKEND=wayland and no X
// display on a private headless sway, against the TLS test signaling server on loopback.
// sway's IPC says when the window is mapped, grim takes the screen, zbarimg reads the QR
// code, the test's own virtual pointer clicks the link and wl-paste reads the clipboard.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <thread>

#include "desktop_process.h"
#include "eventually.h"
#include "headless_sway.h"
#include "inputsim/backend.h"
#include "picture.h"
#include "test_signaling_server.h"
#include "wlroots/wlroots_backend.h"

namespace corvane::test {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;

constexpr Rgb kMain{0x0a, 0xa8, 0xa7};  // the share link's pill, which copies the link
constexpr Rgb kBlack{0, 0, 0};          // dark QR modules

// The first window in sway's tree that belongs to the process pid.
std::optional<json> window_of(const json& node, pid_t pid) {
    if (node.value("pid", 0) == pid) return node;
    for (const char* children : {"nodes", "floating_nodes"})
        for (const auto& child : node.value(children, json::array()))
            if (auto found = window_of(child, pid)) return found;
    return std::nullopt;
}

class WindowOnSway : public ::testing::Test {
protected:
    void SetUp() override {
        if (!HeadlessSway::installed()) GTEST_SKIP() << "sway is not installed (apt-get install sway)";
        if (!command_output("sh -c 'command -v grim zbarimg wl-paste swaymsg'"))
            GTEST_SKIP() << "grim, zbarimg, wl-paste or swaymsg is missing (scripts/setup installs them)";
        std::string error;
        sway_ = HeadlessSway::start(&error);
        ASSERT_TRUE(sway_) << error;
        ASSERT_TRUE(eventually([&] { return !sway_->ipc_socket().empty(); }, 5s)) << "sway has no IPC socket";

        // A Wayland session and nothing else: no X display to fall back on. GTK's runtime
        // directory is a private one of the test's.
        char runtime[] = "/tmp/corvane-window-sway-XXXXXX";
        ASSERT_NE(mkdtemp(runtime), nullptr);
        runtime_dir_ = runtime;
        unsetenv("DISPLAY");
        setenv("WAYLAND_DISPLAY", sway_->socket().c_str(), 1);
        setenv("XDG_SESSION_TYPE", "wayland", 1);
        setenv("GDK_BACKEND", "wayland", 1);
        setenv("XDG_RUNTIME_DIR", runtime_dir_.c_str(), 1);

        server_ = std::make_unique<TestSignalingServer>();
        desktop_ = std::make_unique<DesktopProcess>(
            CORVANE_BINARY, std::vector<std::string>{"--signaling-url", server_->url(), "--ca-file",
                                                     TestSignalingServer::ca_file(), "--share-site", "pair.example"});
        ASSERT_TRUE(eventually([&] { return registered_id().has_value(); }, 15s)) << "the desktop did not register";
        link_ = "https://pair.example/" + *registered_id();
    }

    void TearDown() override {
        if (HasFailure() && desktop_)
            for (const auto& line : desktop_->lines()) std::cerr << "  corvane: " << line << "\n";
        if (HasFailure() && sway_) std::cerr << "  sway: " << sway_->log() << "\n";
        desktop_.reset();
        server_.reset();
        std::error_code ec;
        if (!runtime_dir_.empty()) std::filesystem::remove_all(runtime_dir_, ec);
    }

    std::optional<std::string> registered_id() const {
        if (server_->connection_count() == 0) return std::nullopt;
        const std::string address = server_->address(0);
        if (address.rfind("desktop_", 0) != 0) return std::nullopt;
        return address.substr(8);
    }

    std::string on_sway(const std::string& command) const {
        return "env -u DISPLAY WAYLAND_DISPLAY=" + sway_->socket() + " SWAYSOCK=" + sway_->ipc_socket() + " " + command;
    }

    std::optional<json> window() const {
        const auto tree = command_output(on_sway("swaymsg -r -t get_tree"));
        if (!tree) return std::nullopt;
        const json parsed = json::parse(*tree, nullptr, /*allow_exceptions=*/false);
        if (!parsed.is_object()) return std::nullopt;
        return window_of(parsed, desktop_->pid());
    }

    std::optional<Picture> screen() const {
        const auto ppm = command_output(on_sway("grim -t ppm -"));
        return ppm ? parse_ppm(*ppm) : std::nullopt;
    }

    std::unique_ptr<HeadlessSway> sway_;
    std::string runtime_dir_;
    std::unique_ptr<TestSignalingServer> server_;
    std::unique_ptr<DesktopProcess> desktop_;
    std::string link_;
};

TEST_F(WindowOnSway, ShowsTheLinkAsAReadableQrCodeAndItsButtonCopiesIt) {
    // Mapped as a native xdg-shell window (not through Xwayland, which this sway lacks).
    std::optional<json> shown;
    ASSERT_TRUE(eventually(
        [&] {
            std::this_thread::sleep_for(50ms);  // each look runs swaymsg
            shown = window();
            return shown && shown->value("visible", false);
        },
        20s))
        << "the window was not mapped";
    EXPECT_EQ(shown->value("shell", ""), "xdg_shell");
    EXPECT_EQ(shown->value("app_id", ""), "corvane");
    EXPECT_EQ(shown->value("name", ""), "corvane");

    // The page has drawn the link's pill and a QR code below it that reads as the link. The
    // picture is the whole output: its coordinates are the pointer's.
    Picture shot;
    Box pill, qr;
    std::optional<std::string> decoded;
    const std::string png = ARTIFACT_DIR "/window_on_sway.png";
    const bool drawn = eventually(
        [&] {
            std::this_thread::sleep_for(100ms);  // each look runs grim and zbarimg
            const auto picture = screen();
            if (!picture) return false;
            shot = *picture;
            pill = box_of(shot, kMain);
            qr = pill.count ? box_of(shot, kBlack, pill.bottom + 1) : Box{};
            if (pill.count < 3000 || qr.count < 1000 || !write_png(shot, png)) return false;
            decoded = command_output("zbarimg --quiet --raw " + png);
            return decoded.has_value();
        },
        20s);
    ASSERT_TRUE(drawn) << "no link with a readable QR code in " << png;
    EXPECT_EQ(*decoded, link_ + "\n");
    EXPECT_NEAR(qr.centre_x(), pill.centre_x(), 3) << "the QR code is centred under the link";

    // A click on the pill, by a virtual pointer of the test's own, puts the link on the
    // Wayland clipboard, read by another program. Nothing had put it there before.
    EXPECT_NE(command_output(on_sway("wl-paste --no-newline")), link_);
    std::string error;
    const auto pointer = inputsim::wayland::connect_wlroots(sway_->socket(), &error);
    ASSERT_TRUE(pointer) << error;
    pointer->move_by(-100000, -100000);  // the top left corner: a known place
    pointer->move_by(pill.centre_x(), pill.centre_y());
    ASSERT_TRUE(pointer->post(inputsim::ButtonPress{inputsim::Button::Left}));
    ASSERT_TRUE(pointer->post(inputsim::ButtonRelease{inputsim::Button::Left}));
    std::optional<std::string> copied;
    EXPECT_TRUE(eventually(
        [&] {
            std::this_thread::sleep_for(50ms);
            return (copied = command_output(on_sway("wl-paste --no-newline"))) == link_;
        },
        10s))
        << "clipboard: " << copied.value_or("(nothing)");

    // Closed by the compositor as its close binding would: the application ends cleanly.
    EXPECT_TRUE(command_output(on_sway("swaymsg '[pid=" + std::to_string(desktop_->pid()) + "]' kill")));
    EXPECT_EQ(desktop_->signal_and_wait(0, 15s), 0);  // signal 0: just wait
}

}  // namespace
}  // namespace corvane::test
