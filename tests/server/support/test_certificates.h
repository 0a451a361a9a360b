// Certificates for tests, made with the openssl command line as an administrator or an ACME
// client would: one CA, and server certificates for localhost and 127.0.0.1 that it signs,
// each with the serial number the test chooses, so that a client can tell which one a server
// presents.
#pragma once

#include <filesystem>
#include <string>

namespace corvane::test {

class OpensslTestCa {
public:
    // Makes the CA in `dir`; throws std::runtime_error when openssl fails.
    explicit OpensslTestCa(std::filesystem::path dir);

    const std::filesystem::path& ca_file() const { return ca_file_; }
    // A fresh key and a server certificate with `serial` (hex), written as `name`.pem and
    // `name`.key in the folder; returns the certificate's path (the key's is beside it).
    std::filesystem::path make_server_pair(const std::string& name, const std::string& serial) const;

private:
    std::filesystem::path dir_;
    std::filesystem::path ca_file_;
    std::filesystem::path ca_key_;
};

// The serial number (hex, upper case) of the certificate a TLS server on 127.0.0.1:`port`
// presents to a new connection that verifies it against `ca_file`; empty when the handshake
// fails.
std::string served_serial(unsigned short port, const std::filesystem::path& ca_file);

// Copies `from` over `to` in place (same inode), as a renewal that rewrites the file does.
void overwrite_file(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace corvane::test
