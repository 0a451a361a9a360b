/*
 * Keeps a local CA and a server certificate in one data folder and makes new ones where the stored
 * ones no longer fit. ensure_certificates settles the CA first, since a new CA rules out the
 * stored server certificate, and judges both by key match, remaining life and the names asked for.
 * The helpers hold OpenSSL objects in owning pointers, and the failures they detect become a
 * std::runtime_error through fail. lan_addresses and default_data_dir share no state with this;
 * they produce the kind of address list and folder that ensure_certificates takes.
 */
#include "server/certificates.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <stdexcept>

namespace corvane::server {
namespace {

namespace fs = std::filesystem;

// Long enough to forget about, short of the limits browsers place on certificates that
// chain to a root the user added.
constexpr long kCaDays = 3650;
// Also the life a stored CA must have left to be kept, so a server certificate signed at that
// moment does not outlast its CA. A CA made for 3650 days is therefore replaced once 3650 - 825 =
// 2825 days have gone by.
constexpr long kServerDays = 825;
// A server certificate made for 825 days is replaced by the first call after about day 795.
constexpr long kRenewBeforeDays = 30;

// unique_ptr calls its deleter for non-null pointers only, so a failed open or read never reaches
// fclose or the OpenSSL functions with null.
struct KeyFree { void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); } };
struct CertFree { void operator()(X509* cert) const { X509_free(cert); } };
struct FileClose { void operator()(FILE* file) const { std::fclose(file); } };
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;
using File = std::unique_ptr<FILE, FileClose>;

// noreturn lets a function end in fail without a return value after it, as
// single_address_constraint does.
[[noreturn]] void fail(const std::string& what) { throw std::runtime_error("certificates: " + what); }

Key new_key() {
    Key key(EVP_EC_gen("P-256"));
    if (!key) fail("cannot make a key");
    return key;
}

// `value` is in OpenSSL's configuration syntax. Some values are computed from the certificates:
// "hash" reads the public key of `cert`, "keyid:always" the key identifier of `issuer`, so both
// must already be in place when this is called.
void add_extension(X509* cert, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
    if (!extension) fail("bad extension " + value);
    // X509_add_ext stores a copy at the end of the list (-1), so the extension made here is still
    // ours to free.
    X509_add_ext(cert, extension, -1);
    X509_EXTENSION_free(extension);
}

// Returns an unsigned certificate without an issuer or extensions. The caller adds those and signs
// last, because the signature covers everything before it.
Cert new_certificate(EVP_PKEY* key, const std::string& common_name, long days) {
    Cert cert(X509_new());
    // The field counts from zero: 2 means X.509 version 3, the one that allows extensions.
    X509_set_version(cert.get(), 2);
    unsigned char serial[16];
    RAND_bytes(serial, sizeof serial);
    serial[0] &= 0x7f;  // a positive serial number
    BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(number, X509_get_serialNumber(cert.get()));
    BN_free(number);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);  // tolerate a clock a little behind
    // Counted from now, not from the start an hour back: 825 days are 71,280,000 seconds.
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), days * 24 * 3600);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(common_name.c_str()),
                               -1, -1, 0);
    return cert;
}

// Written beside the target and renamed over it, so a crash never leaves half a file.
void write_file(const fs::path& path, mode_t mode, const std::function<bool(FILE*)>& write) {
    // The same folder means the same file system, which the rename needs to replace the target in
    // one step. A leftover temporary file is truncated and used again.
    const fs::path temporary = path.string() + ".tmp";
    // The umask can take bits from `mode`, and open ignores it for a file that exists already;
    // fchmod sets the exact mode before any content is written.
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) fail("cannot write " + temporary.string());
    ::fchmod(fd, mode);
    // From here the FILE owns the descriptor and closes it; only when fdopen fails must it be
    // closed by hand.
    File file(::fdopen(fd, "w"));
    if (!file) {
        ::close(fd);
        fail("cannot write " + temporary.string());
    }
    // The order matters: stdio's buffer goes to the kernel, then to the disk, and only then does
    // the rename make it visible. On failure the target keeps its old content.
    if (!write(file.get()) || std::fflush(file.get()) != 0 || ::fsync(fd) != 0) fail("cannot write " + path.string());
    file.reset();
    fs::rename(temporary, path);
}

void write_key(const fs::path& path, EVP_PKEY* key) {
    write_file(path, 0600, [&](FILE* file) {
        return PEM_write_PrivateKey(file, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    });
}

// The order of `chain` is the order in the file: the server's own certificate goes first, its
// issuer after it. The pointers are borrowed.
void write_certificates(const fs::path& path, const std::vector<X509*>& chain) {
    write_file(path, 0644, [&](FILE* file) {
        for (X509* cert : chain)
            if (PEM_write_X509(file, cert) != 1) return false;
        return true;
    });
}

void add_names(X509* cert, X509* issuer, const std::vector<std::string>& dns_names,
               const std::vector<std::string>& ip_names) {
    std::string alt_names;
    for (const auto& name : dns_names) alt_names += (alt_names.empty() ? "DNS:" : ",DNS:") + name;
    for (const auto& ip : ip_names) alt_names += (alt_names.empty() ? "IP:" : ",IP:") + ip;
    if (alt_names.empty()) fail("no names for the server certificate");
    add_extension(cert, issuer, NID_subject_alt_name, alt_names);
}

// Null stands for a missing file and for one that does not parse; ensure_certificates answers both
// by making a new key.
Key read_key(const fs::path& path) {
    File file(std::fopen(path.c_str(), "r"));
    if (!file) return nullptr;
    return Key(PEM_read_PrivateKey(file.get(), nullptr, nullptr, nullptr));
}

// Reads the first certificate in the file only, which in server.pem is the server's and not the CA
// behind it.
Cert read_certificate(const fs::path& path) {
    File file(std::fopen(path.c_str(), "r"));
    if (!file) return nullptr;
    return Cert(PEM_read_X509(file.get(), nullptr, nullptr, nullptr));
}

// X509_cmp_time gives 0 for a date it cannot read and a negative value for one at or before the
// limit, so both count as not valid.
bool valid_for_days(X509* cert, long days) {
    const time_t limit = time(nullptr) + days * 24 * 3600;
    return X509_cmp_time(X509_get0_notAfter(cert), const_cast<time_t*>(&limit)) > 0;
}

// Every name asked for must be there; further names in the certificate do not count against it.
bool covers(X509* cert, const std::vector<std::string>& dns_names, const std::vector<std::string>& ip_names) {
    for (const auto& name : dns_names)
        if (X509_check_host(cert, name.c_str(), name.size(), 0, nullptr) != 1) return false;
    for (const auto& ip : ip_names)
        if (X509_check_ip_asc(cert, ip.c_str(), 0) != 1) return false;
    return true;
}

// "IP:<address>/<all-ones mask>" for one address, as OpenSSL's configuration writes it.
std::string single_address_constraint(const std::string& ip) {
    // Room for either family: IPv4 fills 4 bytes, IPv6 all 16. Only the parse result is used, to
    // choose the mask.
    unsigned char bytes[16];
    if (::inet_pton(AF_INET, ip.c_str(), bytes) == 1) return "IP:" + ip + "/255.255.255.255";
    if (::inet_pton(AF_INET6, ip.c_str(), bytes) == 1) return "IP:" + ip + "/ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff";
    fail("not an IP address: " + ip);
}

// The CA signs for these names and addresses only: a certificate it signs for any other
// does not verify, so its key on the serving host cannot be used against other sites.
std::string name_constraints(const std::vector<std::string>& dns_names, const std::vector<std::string>& ip_names) {
    // A kind of name with no subtree is not constrained at all: none at all means none.
    if (dns_names.empty()) fail("the CA needs a DNS name to be constrained to");
    std::string value = "critical";
    for (const auto& name : dns_names) value += ",permitted;DNS:" + name;
    for (const auto& ip : ip_names) value += ",permitted;" + single_address_constraint(ip);
    // Without a permitted address, addresses would be unconstrained. An all-zero mask matches
    // every address, so these two entries rule out both families.
    if (ip_names.empty()) value += ",excluded;IP:0.0.0.0/0.0.0.0,excluded;IP:::/::";
    return value;
}

struct ConstraintsFree { void operator()(NAME_CONSTRAINTS* constraints) const { NAME_CONSTRAINTS_free(constraints); } };

// Whether `ca` carries name constraints that allow a certificate for all these names.
bool ca_permits(X509* ca, EVP_PKEY* any_key, const std::vector<std::string>& dns_names,
                const std::vector<std::string>& ip_names) {
    std::unique_ptr<NAME_CONSTRAINTS, ConstraintsFree> constraints(
        static_cast<NAME_CONSTRAINTS*>(X509_get_ext_d2i(ca, NID_name_constraints, nullptr, nullptr)));
    if (!constraints) return false;
    // A throwaway certificate that is neither signed nor stored: it puts the wanted names into the
    // form the constraint check reads. The key only fills its public key field.
    Cert trial = new_certificate(any_key, dns_names.empty() ? "localhost" : dns_names.front(), 1);
    add_names(trial.get(), ca, dns_names, ip_names);
    // The check reads the names OpenSSL caches from the extensions: cache them first.
    X509_check_purpose(trial.get(), -1, 0);
    return NAME_CONSTRAINTS_check(trial.get(), constraints.get()) == X509_V_OK;
}

std::string hostname() {
    // gethostname may leave a cut-off name without a terminator; the zeroed buffer and the size
    // less one guarantee it.
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return "localhost";
    return name;
}

}  // namespace

// Returns an empty list when the interfaces cannot be read.
std::vector<std::string> lan_addresses() {
    std::vector<std::string> found;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return found;
    for (ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        if (!entry->ifa_addr) continue;
        char text[INET6_ADDRSTRLEN] = {};
        if (entry->ifa_addr->sa_family == AF_INET) {
            const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
            if ((ntohl(address->sin_addr.s_addr) >> 24) == 127) continue;
            ::inet_ntop(AF_INET, &address->sin_addr, text, sizeof text);
        } else if (entry->ifa_addr->sa_family == AF_INET6) {
            const auto* address = reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr);
            if (IN6_IS_ADDR_LOOPBACK(&address->sin6_addr) || IN6_IS_ADDR_LINKLOCAL(&address->sin6_addr)) continue;
            ::inet_ntop(AF_INET6, &address->sin6_addr, text, sizeof text);
        } else {
            continue;
        }
        bool seen = false;
        // Two interfaces can carry the same address; it is listed once.
        for (const auto& known : found) seen = seen || known == text;
        if (!seen) found.emplace_back(text);
    }
    ::freeifaddrs(list);
    return found;
}

fs::path default_data_dir() {
    // systemd's StateDirectory= first; an absolute path only, and never the current folder.
    auto absolute = [](const char* name) -> const char* {
        // Unset, empty and relative values all give null, which moves on to the next variable.
        const char* value = std::getenv(name);
        return value && value[0] == '/' ? value : nullptr;
    };
    if (const char* state = absolute("STATE_DIRECTORY")) return fs::path(state);
    if (const char* xdg = absolute("XDG_DATA_HOME")) return fs::path(xdg) / "corvane-signal";
    if (const char* home = absolute("HOME")) return fs::path(home) / ".local" / "share" / "corvane-signal";
    return {};
}

CertificateFiles ensure_certificates(const fs::path& data_dir, const std::vector<std::string>& dns_names,
                                     const std::vector<std::string>& ip_names) {
    fs::create_directories(data_dir);
    // Runs for an existing folder too: replace drops whatever group and other bits it had.
    fs::permissions(data_dir, fs::perms::owner_all, fs::perm_options::replace);
    CertificateFiles files{data_dir / "ca.pem", data_dir / "server.pem", data_dir / "server.key"};
    const fs::path ca_key_file = data_dir / "ca.key";

    Key ca_key = read_key(ca_key_file);
    Cert ca = read_certificate(files.ca_file);
    // A CA made before it carried name constraints, or for other names, is made anew: the
    // phones must then install the new one.
    if (!ca_key || !ca || X509_check_private_key(ca.get(), ca_key.get()) != 1 || !valid_for_days(ca.get(), kServerDays) ||
        !ca_permits(ca.get(), ca_key.get(), dns_names, ip_names)) {
        ca_key = new_key();
        ca = new_certificate(ca_key.get(), "corvane-signal local CA (" + hostname() + ")", kCaDays);
        // Self-signed: issuer and subject are the same name.
        X509_set_issuer_name(ca.get(), X509_get_subject_name(ca.get()));
        // pathlen:0 lets the CA sign end certificates but no further CA.
        add_extension(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE,pathlen:0");
        add_extension(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
        add_extension(ca.get(), ca.get(), NID_subject_key_identifier, "hash");
        add_extension(ca.get(), ca.get(), NID_name_constraints, name_constraints(dns_names, ip_names));
        if (X509_sign(ca.get(), ca_key.get(), EVP_sha256()) == 0) fail("cannot sign the CA");
        // Key first: if the program stops between the two writes, the new key does not match the
        // old certificate, and the next call makes the pair anew.
        write_key(ca_key_file, ca_key.get());
        write_certificates(files.ca_file, {ca.get()});
        files.ca_created = true;
    }

    Cert server = read_certificate(files.cert_file);
    Key server_key = read_key(files.key_file);
    // X509_check_issued compares names and key identifiers, not the signature. The null tests come
    // first, as the later calls use the pointers.
    const bool usable = server && server_key && !files.ca_created &&
                        X509_check_private_key(server.get(), server_key.get()) == 1 &&
                        X509_check_issued(ca.get(), server.get()) == X509_V_OK &&
                        valid_for_days(server.get(), kRenewBeforeDays) && covers(server.get(), dns_names, ip_names);
    if (usable) return files;

    server_key = new_key();
    server = new_certificate(server_key.get(), dns_names.empty() ? "localhost" : dns_names.front(), kServerDays);
    X509_set_issuer_name(server.get(), X509_get_subject_name(ca.get()));
    add_names(server.get(), ca.get(), dns_names, ip_names);
    add_extension(server.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE");
    add_extension(server.get(), ca.get(), NID_key_usage, "critical,digitalSignature");
    add_extension(server.get(), ca.get(), NID_ext_key_usage, "serverAuth");
    // Copies the CA's subject key identifier, so add_extension fails if the CA has none.
    add_extension(server.get(), ca.get(), NID_authority_key_identifier, "keyid:always");
    if (X509_sign(server.get(), ca_key.get(), EVP_sha256()) == 0) fail("cannot sign the server certificate");
    write_key(files.key_file, server_key.get());
    // The CA goes along so that a client is sent the whole chain.
    write_certificates(files.cert_file, {server.get(), ca.get()});
    files.cert_created = true;
    return files;
}

}  // namespace corvane::server
