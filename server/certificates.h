// Certificates for a server that nobody has set up: on first start a local certificate
// authority and a server certificate it signs, for localhost, 127.0.0.1 and this machine's
// LAN addresses. The CA can sign for those names and addresses only (critical name
// constraints). It is kept while they stay the same, so a phone or desktop that trusts it
// keeps trusting the server; the server certificate is made again when it nears its end.
// When the names or addresses change, both are made anew and the CA must be installed again.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace corvane::server {

struct CertificateFiles {
    std::filesystem::path ca_file;    // give this to `corvane --ca-file` and to the phone
    std::filesystem::path cert_file;  // server certificate followed by the CA
    std::filesystem::path key_file;
    bool ca_created = false;
    bool cert_created = false;
};

// This machine's non-loopback interface addresses (IPv4, and IPv6 other than link-local).
std::vector<std::string> lan_addresses();

// Makes what is missing or stale under `data_dir` (created 0700); private keys are
// written 0600. `ip_names` and `dns_names` go into the server certificate. Throws
// std::runtime_error on failure.
CertificateFiles ensure_certificates(const std::filesystem::path& data_dir, const std::vector<std::string>& dns_names,
                                     const std::vector<std::string>& ip_names);

// $STATE_DIRECTORY (set by systemd), else $XDG_DATA_HOME/corvane-signal, else
// $HOME/.local/share/corvane-signal; empty when none is set to an absolute path (the
// caller then needs --data-dir: the current folder is no place for a CA's key).
std::filesystem::path default_data_dir();

}  // namespace corvane::server
