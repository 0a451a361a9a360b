// corvane --headless prints the share link's QR code under the link, for a phone's camera.
#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "desktop_process.h"
#include "test_signaling_server.h"
#include "app/share_qr.h"

namespace corvane::test {
namespace {

using namespace std::chrono_literals;

// Once the server has registered the desktop: before that the link could not work.
TEST(HeadlessQrTest, TheQrCodeOfTheLinkFollowsTheShareLinkLine) {
    TestSignalingServer server;
    DesktopProcess desktop(CORVANE_BINARY, {"--headless", "--signaling-url", server.url(), "--ca-file",
                                            TestSignalingServer::ca_file(), "--share-site", "pair.example"});
    const std::regex share("share link: (https://pair\\.example/[a-z2-9-]{27})");
    const auto end = std::chrono::steady_clock::now() + 20s;
    std::optional<std::vector<std::string>> found;
    std::size_t expected_rows = 0;
    std::vector<std::string> expected;
    while (std::chrono::steady_clock::now() < end) {
        if (!found && (found = desktop.find(share))) {
            const auto code = app::encode_qr((*found)[1]);
            ASSERT_TRUE(code);
            expected = app::qr_terminal_lines(*code);
            expected_rows = expected.size();
        }
        if (found) {
            const auto lines = desktop.lines();
            const auto at = std::find(lines.begin(), lines.end(), "share link: " + (*found)[1]);
            if (lines.end() - at > static_cast<long>(expected_rows)) {
                EXPECT_EQ(std::vector<std::string>(at + 1, at + 1 + static_cast<long>(expected_rows)), expected);
                if (lines.end() - at > static_cast<long>(expected_rows) + 1) {
                    EXPECT_EQ(*(at + 1 + static_cast<long>(expected_rows)),
                              "Scan this code with your phone, or open the link in its browser");
                }
                const auto waiting = std::find(lines.begin(), lines.end(), "state: SERVER_CONNECTED_WAITING_USER");
                EXPECT_LT(waiting, at) << "the link came before the server had registered the desktop";
                return;
            }
        }
        std::this_thread::sleep_for(20ms);
    }
    FAIL() << "no share link with its QR code in time";
}

}  // namespace
}  // namespace corvane::test
