/*
 * Runs a table of URLs through parse_websocket_url and compares the result with the expected
 * parts, or with nullopt for a URL that must be rejected. Parts that were accepted then go through
 * host_header, whose text is checked as well.
 */
#include "link/signaling/websocket_url.h"

#include <gtest/gtest.h>

namespace corvane::link::signaling {
namespace {

struct UrlCase {
    const char* url;
    std::optional<WebsocketUrl> expected;
    const char* host_header = "";
};

TEST(WebsocketUrl, AcceptsOnlyWssWithHostPortAndPath) {
    const UrlCase cases[] = {
        {"wss://signal.example.org", WebsocketUrl{"signal.example.org", "443", "/"}, "signal.example.org"},
        {"wss://signal.example.org:443/", WebsocketUrl{"signal.example.org", "443", "/"}, "signal.example.org"},
        {"wss://localhost:8443/ws/v1?x=1", WebsocketUrl{"localhost", "8443", "/ws/v1?x=1"}, "localhost:8443"},
        {"wss://127.0.0.1:1", WebsocketUrl{"127.0.0.1", "1", "/"}, "127.0.0.1:1"},
        {"wss://[::1]:9000/p", WebsocketUrl{"::1", "9000", "/p"}, "[::1]:9000"},
        {"wss://h?q", WebsocketUrl{"h", "443", "/?q"}, "h"},
        {"ws://localhost:8443", std::nullopt},
        {"https://localhost", std::nullopt},
        {"WSS://localhost", std::nullopt},
        {"wss://", std::nullopt},
        {"wss://:443/", std::nullopt},
        {"wss://localhost:", std::nullopt},
        {"wss://localhost:0", std::nullopt},
        {"wss://localhost:65536", std::nullopt},
        {"wss://localhost:-1", std::nullopt},
        {"wss://localhost:80x", std::nullopt},
        {"wss://user:pw@localhost", std::nullopt},
        {"wss://localhost/a b", std::nullopt},
        {"wss://localhost/#frag", std::nullopt},
        {"wss://[::1", std::nullopt},
        {"wss://[::1]x", std::nullopt},
        {"localhost:443", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        const auto parsed = parse_websocket_url(c.url);
        EXPECT_EQ(parsed, c.expected);
        // A wrong verdict has already failed above; this keeps an empty optional from being
        // dereferenced.
        if (parsed && c.expected) {
            EXPECT_EQ(host_header(*parsed), c.host_header);
        }
    }
}

}  // namespace
}  // namespace corvane::link::signaling
