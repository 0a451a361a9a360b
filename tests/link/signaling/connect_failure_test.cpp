// The words of a connection failure: text the server chose shows escaped and capped.
#include <gtest/gtest.h>

#include <boost/asio/error.hpp>
#include <boost/beast/websocket/error.hpp>

#include "link/signaling/connect_failure.h"
#include "log/log.h"

namespace corvane::link::signaling {
namespace {

using namespace std::chrono_literals;

TEST(ConnectFailure, ServerTextIsEscapedAndCappedInTheLine) {
    const std::string phrase = "Nope\r\nstate: USER_CONNECTED\x1b[2J" + std::string(500, 'x');
    const auto failure = upgrade_failure("/path\n", 418, phrase, boost::beast::websocket::error::upgrade_declined);
    const std::string line = describe(failure, 1500ms);
    EXPECT_TRUE(line.starts_with("Cannot reach the signaling server: the WebSocket upgrade at /path\\n failed (HTTP 418 "
                                 "Nope\\r\\nstate: USER_CONNECTED\\x1b[2Jxxx"))
        << line;
    EXPECT_TRUE(line.ends_with("); next try in 1.5 s. Check the server's URL (--signaling-url): is corvane-signal "
                               "serving there?"))
        << line;
    EXPECT_EQ(line.find_first_of("\r\n\x1b"), std::string::npos) << line;
    EXPECT_LT(line.size(), 100 + log::kUntrustedFieldCap * 2) << "capped";

    CertificateRefusal refusal{"unable to get local issuer certificate", "CN=Evil\nCA", false};
    EXPECT_EQ(tls_failure("localhost", refusal, {}).reason,
              "certificate not trusted, issued by \"CN=Evil\\nCA\": unable to get local issuer certificate");
    EXPECT_EQ(tls_failure("localhost", refusal, {}).what_to_do,
              "If this is your server, trust its CA with --ca-file FILE (its ca.pem)");
    refusal.wrong_host = true;
    EXPECT_EQ(tls_failure("other.example", refusal, {}).reason, "certificate not made for other.example");
}

}  // namespace
}  // namespace corvane::link::signaling
