#include "link/signaling/websocket_url.h"

#include <algorithm>
#include <charconv>

namespace corvane::link::signaling {
namespace {

constexpr std::string_view kScheme = "wss://";

bool printable_ascii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c > 0x20 && c < 0x7f; });
}

// The length cap keeps value far below overflow, from_chars accepts no sign, and the end check
// refuses trailing text such as "80a".
bool valid_port(std::string_view port) {
    if (port.empty() || port.size() > 5) return false;
    unsigned value = 0;
    const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
    return error == std::errc{} && end == port.data() + port.size() && value >= 1 && value <= 65535;
}


// The URL, or why it cannot be used (in `why`).
std::optional<WebsocketUrl> parse(std::string_view url, std::string& why) {
    const auto refuse = [&why](std::string_view reason) -> std::optional<WebsocketUrl> {
        why = reason;
        return std::nullopt;
    };
    if (!url.starts_with(kScheme)) return refuse("it does not start with wss://");
    url.remove_prefix(kScheme.size());
    if (!printable_ascii(url)) return refuse("it holds a space or a character outside printable ASCII");
    if (url.find('#') != std::string_view::npos) return refuse("it has a fragment (#)");

    const auto path_start = url.find_first_of("/?");
    std::string_view authority = url.substr(0, path_start);
    std::string target = path_start == std::string_view::npos ? "/" : std::string(url.substr(path_start));
    if (target.front() == '?') target.insert(target.begin(), '/');
    if (authority.find('@') != std::string_view::npos) return refuse("it has a user name (@)");

    WebsocketUrl parsed{{}, "443", std::move(target)};
    std::string_view port;
    constexpr std::string_view kBadPort = "its port is not a number from 1 to 65535";
    if (authority.starts_with('[')) {
        const auto close = authority.find(']');
        if (close == std::string_view::npos) return refuse("its IPv6 address has no closing ]");
        parsed.host = std::string(authority.substr(1, close - 1));
        const auto rest = authority.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') return refuse("something other than :PORT follows its IPv6 address");
            port = rest.substr(1);
            if (!valid_port(port)) return refuse(kBadPort);
        }
        if (parsed.host.find_first_not_of("0123456789abcdefABCDEF:.") != std::string::npos)
            return refuse("its IPv6 address is not one");
    } else {
        const auto colon = authority.find(':');
        parsed.host = std::string(authority.substr(0, colon));
        if (colon != std::string_view::npos) {
            port = authority.substr(colon + 1);
            if (!valid_port(port)) return refuse(kBadPort);
        }
        if (parsed.host.find_first_of("[]") != std::string::npos) return refuse("its host has a [ or ]");
    }
    if (parsed.host.empty()) return refuse("it names no host");
    if (!port.empty()) parsed.port = std::string(port);
    return parsed;
}

}  // namespace

std::optional<WebsocketUrl> parse_websocket_url(std::string_view url) {
    std::string ignored;
    return parse(url, ignored);
}

std::string websocket_url_problem(std::string_view url) {
    std::string why;
    parse(url, why);
    return why;
}

std::string host_header(const WebsocketUrl& url) {
    // Only the bracketed branch of the parser can leave a colon in the host.
    std::string host = url.host.find(':') != std::string::npos ? "[" + url.host + "]" : url.host;
    if (url.port != "443") host += ":" + url.port;
    return host;
}

}  // namespace corvane::link::signaling
