#include "test_certificates.h"

#include <openssl/bn.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "raw_tls_client.h"

namespace corvane::test {
namespace {

void run(const std::string& command) {
    if (std::system((command + " >/dev/null 2>&1").c_str()) != 0)
        throw std::runtime_error("openssl failed: " + command);
}

std::string quoted(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

}  // namespace

OpensslTestCa::OpensslTestCa(std::filesystem::path dir)
    : dir_(std::move(dir)), ca_file_(dir_ / "test-ca.pem"), ca_key_(dir_ / "test-ca.key") {
    run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj '/CN=corvane test CA'"
        " -keyout " + quoted(ca_key_) + " -out " + quoted(ca_file_));
}

std::filesystem::path OpensslTestCa::make_server_pair(const std::string& name, const std::string& serial) const {
    const auto cert = dir_ / (name + ".pem");
    const auto key = dir_ / (name + ".key");
    const auto request = dir_ / (name + ".csr");
    const auto extensions = dir_ / (name + ".ext");
    std::ofstream(extensions) << "subjectAltName=DNS:localhost,IP:127.0.0.1\nextendedKeyUsage=serverAuth\n";
    run("openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj /CN=localhost -keyout " +
        quoted(key) + " -out " + quoted(request));
    run("openssl x509 -req -in " + quoted(request) + " -CA " + quoted(ca_file_) + " -CAkey " + quoted(ca_key_) +
        " -set_serial 0x" + serial + " -days 1 -extfile " + quoted(extensions) + " -out " + quoted(cert));
    std::filesystem::remove(request);
    std::filesystem::remove(extensions);
    return cert;
}

std::string served_serial(unsigned short port, const std::filesystem::path& ca_file) {
    try {
        RawTlsClient client(port, ca_file.string());
        if (!client.handshake()) return {};
        X509* certificate = SSL_get1_peer_certificate(client.native());
        if (!certificate) return {};
        BIGNUM* number = ASN1_INTEGER_to_BN(X509_get0_serialNumber(certificate), nullptr);
        char* hex = BN_bn2hex(number);
        std::string text = hex;
        OPENSSL_free(hex);
        BN_free(number);
        X509_free(certificate);
        return text;
    } catch (const std::exception&) {
        return {};
    }
}

void overwrite_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    std::ifstream in(from, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    std::ofstream out(to, std::ios::binary | std::ios::trunc);
    out << content.str();
}

}  // namespace corvane::test
