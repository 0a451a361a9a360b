// Certificates for a server that nobody has set up: on first start a local certificate
// authority and a server certificate it signs, for localhost, 127.0.0.1 and this machine's
// private addresses.
//
// The CA can vouch only for names no public site can have (critical name constraints):
// loopback, the private ranges (10/8, 172.16/12, 192.168/16, 169.254/16, fc00::/7,
// fe80::/10), `localhost` and `.local` names. So it stays the same when the computer's
// addresses change, and a phone or desktop that trusts it once keeps trusting the server;
// only the server certificate is made again, for a new address or when it nears its end.
//
// A CA from an older version is kept while it is still safe (its constraints refuse public
// names and addresses) and covers the names asked for; one without constraints, or one
// whose narrow constraints no longer cover them, is replaced (the phones must then trust
// the new one, and `CertificateFiles::ca_replaced` says why).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::server {

struct CertificateFiles {
    std::filesystem::path ca_file;    // give this to `corvane --ca-file` and to the phone
    std::filesystem::path cert_file;  // server certificate followed by the CA
    std::filesystem::path key_file;
    bool ca_created = false;
    bool cert_created = false;
    // Why a CA found in the folder was replaced; empty when it was kept or none was there.
    std::string ca_replaced;
    // Names and addresses asked for that the CA cannot vouch for (public ones), left out of
    // the server certificate.
    std::vector<std::string> left_out;
};

// This machine's non-loopback interface addresses (IPv4, and IPv6 other than link-local).
std::vector<std::string> lan_addresses();

// Whether the local CA may vouch for this address (loopback or a private range) or DNS
// name (`localhost`, `.local` and their subdomains).
bool is_private_address(std::string_view ip);
bool is_private_name(std::string_view name);

// This machine's private addresses, IPv4 first: the ones a phone on the same network can
// reach and the server certificate names.
std::vector<std::string> private_addresses();

// The name this machine answers to on the local network (mDNS): its host name's first
// label + ".local"; empty when it has none.
std::string local_host_name();

// Makes what is missing or stale under `data_dir` (created 0700); private keys are
// written 0600. `ip_names` and `dns_names` go into the server certificate, except those the
// CA may not vouch for. Throws std::runtime_error on failure.
CertificateFiles ensure_certificates(const std::filesystem::path& data_dir, const std::vector<std::string>& dns_names,
                                     const std::vector<std::string>& ip_names);

// The server's log lines about what ensure_certificates found and made.
void log_certificates(const CertificateFiles& files);

// The first certificate of a PEM file: as PEM text, as DER bytes, and its SHA-256
// fingerprint ("AB:CD:..."). Throws std::runtime_error when the file holds none.
struct CertificateCopy {
    std::string pem;
    std::string der;
    std::string fingerprint;
};
CertificateCopy read_certificate_copy(const std::filesystem::path& pem_file);

// $STATE_DIRECTORY (set by systemd), else $XDG_DATA_HOME/corvane-signal, else
// $HOME/.local/share/corvane-signal; empty when none is set to an absolute path (the
// caller then needs --data-dir: the current folder is no place for a CA's key).
std::filesystem::path default_data_dir();

}  // namespace corvane::server
