// The signaling server's address as this client accepts it: wss://host[:port][/path].
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace corvane::link::signaling {

struct WebsocketUrl {
    std::string host;    // a name, an IPv4 address, or an IPv6 address without brackets
    std::string port;    // decimal, 443 when the URL names none
    std::string target;  // the request target, "/" when the URL has no path
    friend bool operator==(const WebsocketUrl&, const WebsocketUrl&) = default;
};

// Nothing for any other scheme, an empty host, a port that is not 1 to 65535, user
// information, a fragment or a character that cannot appear in a request line.
std::optional<WebsocketUrl> parse_websocket_url(std::string_view url);

// Why parse_websocket_url refuses `url`, in words ("it does not start with wss://"); empty
// when it takes it.
std::string websocket_url_problem(std::string_view url);

// The Host header: the host, bracketed when IPv6, with ":port" unless the port is 443.
std::string host_header(const WebsocketUrl& url);

}  // namespace corvane::link::signaling
