// A new user's whole path, with the installed packages: `corvane` started with no settings and
// no signaling server anywhere, its window under Xvfb, in a network namespace of its own with
// a private address and a default route; the QR codes read off a screenshot of the window
// (zbarimg); a phone in a second namespace on the same network fetches the CA from the trust
// page's address, trusts it in Chromium's NSS database, opens the decoded link, pairs and
// drags, and an independent X client sees the pointer move. No --ca-file, no --share-site, no
// settings file.
//
// Run by scripts/new_user_check, which makes the namespaces and runs this program in the
// phone's: CORVANE_DESKTOP_NETNS names the desktop's, CORVANE_DESKTOP_ADDRESS its address.
// The window's picture is kept as new_user_window.png in this build folder.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "browser_peer.h"
#include "desktop_process.h"
#include "eventually.h"
#include "picture.h"
#include "x_watcher.h"
#include "x_window_client.h"

namespace corvane::test {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;
namespace fs = std::filesystem;

std::string read_command(const std::string& command) {
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
        ::pclose(pipe);
    }
    return out;
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every QR code zbarimg finds in the picture, one text each.
std::vector<std::string> qr_codes(const Picture& picture, const fs::path& png) {
    std::vector<std::string> codes;
    if (!write_png(picture, png.string())) return codes;
    std::istringstream lines(read_command("zbarimg --quiet --raw -Sdisable -Sqrcode.enable '" + png.string() + "'"));
    for (std::string line; std::getline(lines, line);)
        if (!line.empty()) codes.push_back(line);
    return codes;
}

TEST(NewUser, InstallsStartsScansTrustsAndControlsThisComputer) {
    const char* netns = std::getenv("CORVANE_DESKTOP_NETNS");
    const char* address = std::getenv("CORVANE_DESKTOP_ADDRESS");
    ASSERT_TRUE(netns && address) << "run by scripts/new_user_check";
    const std::string site = std::string(address) + ":8443";

    char pattern[] = "/tmp/corvane-new-user-XXXXXX";
    const fs::path home = ::mkdtemp(pattern);
    // A fresh account: its folders are the defaults under HOME, and nothing is in them.
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home / ".local" / "share").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (home / ".local" / "state").c_str(), 1);

    auto watcher = XWatcher::open();
    ASSERT_TRUE(watcher);
    watcher->warp(300, 300);
    watcher->discard();

    // As the menu entry starts it: no arguments.
    DesktopProcess desktop("/usr/sbin/ip", {"netns", "exec", netns, "/usr/bin/corvane"});
    auto x = XWindowClient::open();
    ASSERT_TRUE(x);
    std::optional<unsigned long> window;
    ASSERT_TRUE(eventually([&] { return (window = x->find_viewable("corvane")).has_value(); }, 30s)) << "no window";

    // The link and the trust page, as a phone's camera reads them off the screen.
    std::vector<std::string> codes;
    const fs::path png = ARTIFACT_DIR "/new_user_window.png";
    ASSERT_TRUE(eventually(
        [&] {
            codes = qr_codes(x->picture(*window), png);
            return codes.size() == 2;
        },
        30s))
        << codes.size() << " QR codes in the window";
    std::string link, trust_page;
    for (const auto& code : codes) (code.size() > site.size() + 10 ? link : trust_page) = code;
    EXPECT_EQ(trust_page, "https://" + site + "/");
    ASSERT_TRUE(link.starts_with("https://" + site + "/")) << link;
    EXPECT_EQ(link.size(), ("https://" + site + "/").size() + 27) << link;

    // The phone fetches the CA from that page's server (before it trusts anything: as a
    // phone's download it is checked by its fingerprint on the page, not by TLS), and it is
    // the one corvane made in this user's data folder.
    const fs::path ca = home / "phone-ca.pem";
    const std::string served = read_command("curl --silent --insecure --max-time 10 " + trust_page + "ca.pem");
    std::ofstream(ca) << served;
    EXPECT_EQ(served, read_file(home / ".local" / "share" / "corvane" / "signaling" / "ca.pem"));
    ASSERT_NE(served.find("BEGIN CERTIFICATE"), std::string::npos) << served;

    BrowserPeer phone;
    ASSERT_TRUE(phone.ack({{"cmd", "open"}, {"url", link}, {"trusted_ca", ca.string()}, {"settings", {{"mouseSpeed", 1}}}},
                          30s));
    ASSERT_TRUE(phone.wait_for([](const json& e) { return e["type"] == "state" && e["state"] == "connected"; }, 30s))
        << "the phone did not pair";
    ASSERT_TRUE(phone.ack({{"cmd", "drag"}, {"dx", 80}, {"dy", 40}, {"steps", 10}}, 30s));
    EXPECT_TRUE(eventually(
        [&] {
            const auto at = watcher->pointer();
            return at && at->x > 340 && at->y > 320;
        },
        10s))
        << "the pointer did not follow the phone";

    EXPECT_EQ(desktop.signal_and_wait(SIGTERM, 15s), 0);
    if (::testing::Test::HasFailure()) {
        std::cerr << "  the window: " << png << "\n";
        for (const auto& line : desktop.lines()) std::cerr << "  corvane: " << line << "\n";
    } else {
        fs::remove_all(home);
    }
}

}  // namespace
}  // namespace corvane::test
