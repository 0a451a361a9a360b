#include "link/signaling/connect_failure.h"

#include <boost/asio/error.hpp>
#include <fmt/format.h>

#include "log/log.h"

namespace corvane::link::signaling {
namespace {

namespace net = boost::asio;

// Network text becomes part of a line for a person: no control character, bounded length.
std::string shown(std::string_view untrusted) { return log::escaped(log::capped(untrusted)); }

}  // namespace

ConnectFailure resolve_failure(std::string_view host, const boost::system::error_code& error) {
    // Every resolver answer means the same to a person; the system's words say which one.
    return {fmt::format("resolving {}", shown(host)), fmt::format("name not resolved: {}", error.message()),
            std::string(kCheckTheUrl)};
}

ConnectFailure tcp_failure(std::string_view endpoint, const boost::system::error_code& error) {
    std::string reason;
    if (error == net::error::connection_refused)
        reason = "connection refused";
    else if (error == net::error::timed_out)
        reason = "timed out";
    else if (error == net::error::network_unreachable || error == net::error::host_unreachable)
        reason = "no route to the server";
    else
        reason = error.message();
    return {fmt::format("connecting to {}", endpoint), std::move(reason),
            "Start the signaling server (corvane-signal), or check its URL (--signaling-url)"};
}

ConnectFailure tls_failure(std::string_view host, const std::optional<CertificateRefusal>& refusal,
                           const boost::system::error_code& error) {
    std::string step = fmt::format("the TLS handshake with {}", shown(host));
    if (refusal && refusal->wrong_host)
        return {std::move(step), fmt::format("certificate not made for {}", shown(host)),
                "Check the server's URL (--signaling-url): its certificate names another host"};
    if (refusal)
        return {std::move(step),
                fmt::format("certificate not trusted, issued by \"{}\": {}", shown(refusal->issuer), refusal->problem),
                "If this is your server, trust its CA with --ca-file FILE (its ca.pem)"};
    return {std::move(step), error.message(), std::string(kCheckTheUrl)};
}

ConnectFailure upgrade_failure(std::string_view target, unsigned status, std::string_view reason_phrase,
                               const boost::system::error_code& error) {
    std::string step = fmt::format("the WebSocket upgrade at {}", shown(target));
    std::string what_to_do = "Check the server's URL (--signaling-url): is corvane-signal serving there?";
    if (status == 0) return {std::move(step), error.message(), std::move(what_to_do)};
    std::string reason = fmt::format("HTTP {}", status);
    if (!reason_phrase.empty()) {
        // Appended in two steps: GCC 12 sees a false overlap in `" " + text` (-Wrestrict).
        reason += ' ';
        reason += shown(reason_phrase);
    }
    return {std::move(step), std::move(reason), std::move(what_to_do)};
}

ConnectFailure timed_out(ConnectFailure failure) {
    failure.reason = "timed out";
    // Whatever the step, a silent peer is the wrong address or a server that hangs.
    failure.what_to_do = "Check the server's URL (--signaling-url) and that the server is running";
    return failure;
}

std::string describe(const ConnectFailure& failure, std::chrono::milliseconds next_try) {
    return fmt::format("Cannot reach the signaling server: {} failed ({}); next try in {:.1f} s. {}", failure.step,
                       failure.reason, static_cast<double>(next_try.count()) / 1000.0, failure.what_to_do);
}

}  // namespace corvane::link::signaling
