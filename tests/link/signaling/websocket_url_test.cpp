#include "link/signaling/websocket_url.h"

#include <gtest/gtest.h>

namespace corvane::link::signaling {
namespace {

struct UrlCase {
    const char* url;
    std::optional<WebsocketUrl> expected;
    const char* host_header = "";
    const char* problem = "";  // what the refusal says
};

TEST(WebsocketUrl, AcceptsOnlyWssWithHostPortAndPathAndSaysWhyItRefuses) {
    const UrlCase cases[] = {
        {"wss://signal.example.org", WebsocketUrl{"signal.example.org", "443", "/"}, "signal.example.org"},
        {"wss://signal.example.org:443/", WebsocketUrl{"signal.example.org", "443", "/"}, "signal.example.org"},
        {"wss://localhost:8443/ws/v1?x=1", WebsocketUrl{"localhost", "8443", "/ws/v1?x=1"}, "localhost:8443"},
        {"wss://127.0.0.1:1", WebsocketUrl{"127.0.0.1", "1", "/"}, "127.0.0.1:1"},
        {"wss://[::1]:9000/p", WebsocketUrl{"::1", "9000", "/p"}, "[::1]:9000"},
        {"wss://h?q", WebsocketUrl{"h", "443", "/?q"}, "h"},
        {"ws://localhost:8443", std::nullopt, "", "it does not start with wss://"},
        {"https://localhost", std::nullopt, "", "it does not start with wss://"},
        {"WSS://localhost", std::nullopt, "", "it does not start with wss://"},
        {"wss://", std::nullopt, "", "it names no host"},
        {"wss://:443/", std::nullopt, "", "it names no host"},
        {"wss://localhost:", std::nullopt, "", "its port is not a number from 1 to 65535"},
        {"wss://localhost:0", std::nullopt, "", "its port is not a number from 1 to 65535"},
        {"wss://localhost:65536", std::nullopt, "", "its port is not a number from 1 to 65535"},
        {"wss://localhost:-1", std::nullopt, "", "its port is not a number from 1 to 65535"},
        {"wss://localhost:80x", std::nullopt, "", "its port is not a number from 1 to 65535"},
        {"wss://user:pw@localhost", std::nullopt, "", "it has a user name (@)"},
        {"wss://localhost/a b", std::nullopt, "", "it holds a space or a character outside printable ASCII"},
        {"wss://localhost/#frag", std::nullopt, "", "it has a fragment (#)"},
        {"wss://[::1", std::nullopt, "", "its IPv6 address has no closing ]"},
        {"wss://[::1]x", std::nullopt, "", "something other than :PORT follows its IPv6 address"},
        {"localhost:443", std::nullopt, "", "it does not start with wss://"},
        {"", std::nullopt, "", "it does not start with wss://"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        const auto parsed = parse_websocket_url(c.url);
        EXPECT_EQ(parsed, c.expected);
        if (parsed && c.expected) {
            EXPECT_EQ(host_header(*parsed), c.host_header);
        }
        EXPECT_EQ(websocket_url_problem(c.url), c.problem);
    }
}

}  // namespace
}  // namespace corvane::link::signaling
