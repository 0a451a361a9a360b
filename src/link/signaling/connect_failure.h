// Why the signaling server could not be reached: the step that failed and its reason, in
// words fit for the terminal and for the window's status line.
#pragma once

#include <boost/system/error_code.hpp>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::link::signaling {

inline constexpr std::string_view kCheckTheUrl = "Check the server's URL (--signaling-url)";

struct ConnectFailure {
    std::string step;    // "connecting to 127.0.0.1:443"
    std::string reason;  // "connection refused"; text from the network in it is escaped and capped
    // What a person can do about it: "Trust its CA with --ca-file FILE".
    std::string what_to_do = std::string(kCheckTheUrl);
};

// What the certificate check refused first: the chain stops at the peer's choice of issuer,
// so its name is what a person needs to see.
struct CertificateRefusal {
    std::string problem;  // "unable to get local issuer certificate", "certificate has expired"...
    std::string issuer;   // of the certificate refused, as the server sent it (untrusted)
    bool wrong_host = false;
};

ConnectFailure resolve_failure(std::string_view host, const boost::system::error_code& error);
ConnectFailure tcp_failure(std::string_view endpoint, const boost::system::error_code& error);
ConnectFailure tls_failure(std::string_view host, const std::optional<CertificateRefusal>& refusal,
                           const boost::system::error_code& error);
// status 0: no HTTP answer was read.
ConnectFailure upgrade_failure(std::string_view target, unsigned status, std::string_view reason_phrase,
                               const boost::system::error_code& error);

// The same step, ended by the connect's time limit: its reason is "timed out".
ConnectFailure timed_out(ConnectFailure failure);

// One line: "Cannot reach the signaling server: STEP failed (REASON); next try in 1.5 s.
// WHAT TO DO".
std::string describe(const ConnectFailure& failure, std::chrono::milliseconds next_try);

}  // namespace corvane::link::signaling
