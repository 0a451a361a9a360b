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

#include "server/server_log.h"
#include "server/tunables.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>

namespace corvane::server {
namespace {

namespace fs = std::filesystem;

// What the CA may vouch for: names no public site can have. Loopback is among them, since
// desktops on this machine reach the server at 127.0.0.1 or ::1.
struct Range {
    const char* address;
    const char* mask;
};
constexpr Range kPermittedRanges[] = {
    {"127.0.0.0", "255.0.0.0"},
    {"10.0.0.0", "255.0.0.0"},
    {"172.16.0.0", "255.240.0.0"},
    {"192.168.0.0", "255.255.0.0"},
    {"169.254.0.0", "255.255.0.0"},
    {"::1", "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"},
    {"fc00::", "fe00::"},
    {"fe80::", "ffc0::"},
};
constexpr const char* kPermittedNames[] = {"localhost", "local"};
// A CA whose constraints let any of these through could vouch for public sites.
constexpr const char* kPublicProbeNames[] = {"example.com"};
constexpr const char* kPublicProbeAddresses[] = {"8.8.8.8", "2001:4860:4860::8888"};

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

// The CA signs for these names and addresses only: a certificate it signs for any other
// does not verify, so its key on the serving host cannot be used against other sites.
std::string name_constraints() {
    std::string value = "critical";
    for (const char* name : kPermittedNames) value += std::string(",permitted;DNS:") + name;
    for (const auto& range : kPermittedRanges) value += std::string(",permitted;IP:") + range.address + "/" + range.mask;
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

// Why a CA found in the folder cannot stay, or nothing when it can.
std::string unusable_ca(X509* ca, EVP_PKEY* ca_key, const std::vector<std::string>& dns_names,
                        const std::vector<std::string>& ip_names) {
    if (!ca || !ca_key || X509_check_private_key(ca, ca_key) != 1) return "the CA found there is unreadable or does not match its key";
    if (!valid_for_days(ca, kServerDays)) return "the CA found there is about to expire";
    if (X509_get_ext_by_NID(ca, NID_name_constraints, -1) < 0) return "the CA found there could vouch for any name";
    for (const char* name : kPublicProbeNames)
        if (ca_permits(ca, ca_key, {name}, {})) return "the CA found there could vouch for any name";
    for (const char* ip : kPublicProbeAddresses)
        if (ca_permits(ca, ca_key, {"localhost"}, {ip})) return "the CA found there could vouch for any address";
    if (!ca_permits(ca, ca_key, dns_names, ip_names)) return "the CA found there was made for other addresses only";
    return {};
}

std::optional<std::array<unsigned char, 16>> parse_ip(std::string_view text, int& family) {
    std::array<unsigned char, 16> bytes{};
    const std::string ip(text);
    if (::inet_pton(AF_INET, ip.c_str(), bytes.data()) == 1) {
        family = AF_INET;
        return bytes;
    }
    if (::inet_pton(AF_INET6, ip.c_str(), bytes.data()) == 1) {
        family = AF_INET6;
        return bytes;
    }
    return std::nullopt;
}

std::string lower(std::string_view text) {
    std::string out(text);
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string hostname() {
    // gethostname may leave a cut-off name without a terminator; the zeroed buffer and the size
    // less one guarantee it.
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return "localhost";
    return name;
}

}  // namespace

bool is_private_address(std::string_view ip) {
    int family = 0;
    const auto bytes = parse_ip(ip, family);
    if (!bytes) return false;
    for (const auto& range : kPermittedRanges) {
        int range_family = 0;
        const auto base = parse_ip(range.address, range_family);
        const auto mask = parse_ip(range.mask, range_family);
        if (range_family != family) continue;
        const std::size_t length = family == AF_INET ? 4 : 16;
        bool inside = true;
        for (std::size_t i = 0; i < length && inside; ++i) inside = ((*bytes)[i] & (*mask)[i]) == (*base)[i];
        if (inside) return true;
    }
    return false;
}

bool is_private_name(std::string_view name) {
    const std::string text = lower(name);
    for (const std::string suffix : kPermittedNames)
        if (text == suffix || (text.size() > suffix.size() && text.ends_with("." + suffix))) return true;
    return false;
}

std::vector<std::string> private_addresses() {
    std::vector<std::string> found;
    for (auto& ip : lan_addresses())
        if (is_private_address(ip)) found.push_back(std::move(ip));
    std::stable_partition(found.begin(), found.end(), [](const std::string& ip) { return ip.find(':') == std::string::npos; });
    return found;
}

std::string local_host_name() {
    const std::string name = lower(hostname());
    const std::string label = name.substr(0, name.find('.'));
    if (label.empty() || label == "localhost") return {};
    return label + ".local";
}

CertificateCopy read_certificate_copy(const fs::path& pem_file) {
    Cert cert = read_certificate(pem_file);
    if (!cert) fail("no certificate in " + pem_file.string());
    CertificateCopy copy;
    unsigned char* der = nullptr;
    const int length = i2d_X509(cert.get(), &der);
    if (length <= 0) fail("cannot encode " + pem_file.string());
    copy.der.assign(reinterpret_cast<const char*>(der), static_cast<std::size_t>(length));
    OPENSSL_free(der);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digest_length = 0;
    X509_digest(cert.get(), EVP_sha256(), digest, &digest_length);
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (unsigned int i = 0; i < digest_length; ++i) {
        if (i) copy.fingerprint += ':';
        copy.fingerprint += kHex[digest[i] >> 4];
        copy.fingerprint += kHex[digest[i] & 15];
    }
    BIO* memory = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(memory, cert.get());
    char* text = nullptr;
    const long text_length = BIO_get_mem_data(memory, &text);
    copy.pem.assign(text, static_cast<std::size_t>(text_length));
    BIO_free(memory);
    return copy;
}

void log_certificates(const CertificateFiles& files) {
    if (files.ca_created && files.ca_replaced.empty()) log_line("made a local certificate authority");
    if (!files.ca_replaced.empty())
        log_line("made a new local certificate authority ({}): phones and desktops that trusted the old one must "
                 "trust the new one",
                 files.ca_replaced);
    if (files.cert_created) log_line("made a server certificate");
    if (!files.left_out.empty()) {
        std::string names;
        for (const auto& name : files.left_out) names += (names.empty() ? "" : ", ") + name;
        log_line("not in the server certificate (the local CA vouches for private names and addresses only): {}", names);
    }
    log_line("CA certificate: {}", files.ca_file.string());
    log_line("CA fingerprint (SHA-256): {}", read_certificate_copy(files.ca_file).fingerprint);
}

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

CertificateFiles ensure_certificates(const fs::path& data_dir, const std::vector<std::string>& asked_dns_names,
                                     const std::vector<std::string>& asked_ip_names) {
    fs::create_directories(data_dir);
    fs::permissions(data_dir, fs::perms::owner_all, fs::perm_options::replace);
    CertificateFiles files;
    files.ca_file = data_dir / "ca.pem";
    files.cert_file = data_dir / "server.pem";
    files.key_file = data_dir / "server.key";
    const fs::path ca_key_file = data_dir / "ca.key";

    // Whatever the CA may not vouch for would make the whole certificate fail to verify.
    std::vector<std::string> dns_names;
    std::vector<std::string> ip_names;
    for (const auto& name : asked_dns_names) (is_private_name(name) ? dns_names : files.left_out).push_back(name);
    for (const auto& ip : asked_ip_names) (is_private_address(ip) ? ip_names : files.left_out).push_back(ip);
    if (dns_names.empty()) dns_names.push_back("localhost");

    Key ca_key = read_key(ca_key_file);
    Cert ca = read_certificate(files.ca_file);
    const bool found_ca = ca || ca_key;
    if (const std::string unusable = unusable_ca(ca.get(), ca_key.get(), dns_names, ip_names); !unusable.empty()) {
        if (found_ca) files.ca_replaced = unusable;
        ca_key = new_key();
        ca = new_certificate(ca_key.get(), "corvane local CA (" + hostname() + ")", kCaDays);
        X509_set_issuer_name(ca.get(), X509_get_subject_name(ca.get()));
        add_extension(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE,pathlen:0");
        add_extension(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
        add_extension(ca.get(), ca.get(), NID_subject_key_identifier, "hash");
        add_extension(ca.get(), ca.get(), NID_name_constraints, name_constraints());
        if (X509_sign(ca.get(), ca_key.get(), EVP_sha256()) == 0) fail("cannot sign the CA");
        write_key(ca_key_file, ca_key.get());
        write_certificates(files.ca_file, {ca.get()});
        files.ca_created = true;
    }

    Cert server = read_certificate(files.cert_file);
    Key server_key = read_key(files.key_file);
    const bool usable = server && server_key && !files.ca_created &&
                        X509_check_private_key(server.get(), server_key.get()) == 1 &&
                        X509_check_issued(ca.get(), server.get()) == X509_V_OK &&
                        valid_for_days(server.get(), kRenewBeforeDays) && covers(server.get(), dns_names, ip_names);
    if (usable) return files;

    server_key = new_key();
    server = new_certificate(server_key.get(), dns_names.front(), kServerDays);
    X509_set_issuer_name(server.get(), X509_get_subject_name(ca.get()));
    add_names(server.get(), ca.get(), dns_names, ip_names);
    add_extension(server.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE");
    add_extension(server.get(), ca.get(), NID_key_usage, "critical,digitalSignature");
    add_extension(server.get(), ca.get(), NID_ext_key_usage, "serverAuth");
    add_extension(server.get(), ca.get(), NID_authority_key_identifier, "keyid:always");
    if (X509_sign(server.get(), ca_key.get(), EVP_sha256()) == 0) fail("cannot sign the server certificate");
    // The key first: a server reading the pair between the two renames finds a certificate
    // that does not match its key and keeps the one it has.
    write_key(files.key_file, server_key.get());
    write_certificates(files.cert_file, {server.get(), ca.get()});
    files.cert_created = true;
    return files;
}

}  // namespace corvane::server
