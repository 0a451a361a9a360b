#include "server/server_identity.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "server/server_log.h"

namespace corvane::server {

struct ServerIdentity::Loaded {
    X509* leaf = nullptr;
    EVP_PKEY* key = nullptr;
    STACK_OF(X509)* chain = nullptr;  // what follows the leaf in the file

    Loaded() = default;
    Loaded(const Loaded&) = delete;
    Loaded& operator=(const Loaded&) = delete;
    ~Loaded() {
        X509_free(leaf);
        EVP_PKEY_free(key);
        sk_X509_pop_free(chain, X509_free);
    }
};

namespace {

// What a look at a file sees: a renewal changes at least one of these, whether it rewrites
// the file or points a symbolic link at a new one.
struct FileStamp {
    bool present = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::int64_t modified_ns = 0;
    bool operator==(const FileStamp&) const = default;
};

FileStamp stamp_of(const std::filesystem::path& file) {
    struct stat seen {};
    if (::stat(file.c_str(), &seen) != 0) return {};
    return {true, seen.st_dev, seen.st_ino, seen.st_size,
            static_cast<std::int64_t>(seen.st_mtim.tv_sec) * 1'000'000'000 + seen.st_mtim.tv_nsec};
}

std::int64_t steady_now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::int64_t wall_now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string serial_text(const X509* certificate) {
    BIGNUM* number = ASN1_INTEGER_to_BN(X509_get0_serialNumber(certificate), nullptr);
    if (!number) return "?";
    char* hex = BN_bn2hex(number);
    std::string text = hex ? hex : "?";
    OPENSSL_free(hex);
    BN_free(number);
    return text;
}

std::string time_text(const ASN1_TIME* time) {
    BIO* memory = BIO_new(BIO_s_mem());
    if (!memory) return "?";
    std::string text = "?";
    if (ASN1_TIME_print(memory, time) == 1) {
        char* data = nullptr;
        const long size = BIO_get_mem_data(memory, &data);
        if (size > 0) text.assign(data, static_cast<std::size_t>(size));
    }
    BIO_free(memory);
    return text;
}

std::string open_failure(const std::filesystem::path& file) {
    return "cannot read " + file.string() + ": " + std::strerror(errno);
}

}  // namespace

struct ServerIdentity::Followed {
    CertificateFiles files;
    std::chrono::milliseconds interval;
    std::pair<FileStamp, FileStamp> loaded;   // what the last load (or its refusal) read
    std::pair<FileStamp, FileStamp> pending;  // a change seen, loaded if it stays so
    bool change_seen = false;
};

ServerIdentity::LoadOutcome ServerIdentity::load(const CertificateFiles& files) {
    auto loaded = std::make_shared<Loaded>();
    FILE* file = std::fopen(files.cert_file.c_str(), "r");
    if (!file) return {nullptr, open_failure(files.cert_file)};
    loaded->leaf = PEM_read_X509(file, nullptr, nullptr, nullptr);
    loaded->chain = sk_X509_new_null();
    while (X509* more = PEM_read_X509(file, nullptr, nullptr, nullptr)) sk_X509_push(loaded->chain, more);
    std::fclose(file);
    // The end of a file is an error on OpenSSL's queue, not ours to leave for others.
    ERR_clear_error();
    if (!loaded->leaf) return {nullptr, "no PEM certificate in " + files.cert_file.string()};
    file = std::fopen(files.key_file.c_str(), "r");
    if (!file) return {nullptr, open_failure(files.key_file)};
    loaded->key = PEM_read_PrivateKey(file, nullptr, nullptr, nullptr);
    std::fclose(file);
    ERR_clear_error();
    if (!loaded->key) return {nullptr, "no PEM private key in " + files.key_file.string()};
    if (X509_check_private_key(loaded->leaf, loaded->key) != 1) {
        ERR_clear_error();
        return {nullptr, "the key in " + files.key_file.string() + " does not match the certificate in " +
                             files.cert_file.string()};
    }
    return {std::move(loaded), {}};
}

ServerIdentity::ServerIdentity(const CertificateFiles& files) {
    std::string failure;
    if (!reload(files, &failure)) throw std::runtime_error("TLS: " + failure);
}

ServerIdentity::~ServerIdentity() = default;

bool ServerIdentity::reload(const CertificateFiles& files, std::string* failure) {
    auto outcome = load(files);
    if (!outcome.loaded) {
        if (failure) *failure = std::move(outcome.failure);
        return false;
    }
    std::shared_ptr<const CertificateCopy> ca;
    if (!files.ca_file.empty()) {
        try {
            ca = std::make_shared<const CertificateCopy>(read_certificate_copy(files.ca_file));
        } catch (const std::exception& error) {
            if (failure) *failure = files.ca_file.string() + ": " + error.what();
            return false;
        }
    }
    std::lock_guard guard(lock_);
    current_ = std::move(outcome.loaded);
    ca_ = std::move(ca);
    return true;
}

bool ServerIdentity::reload_and_log(const CertificateFiles& files, std::string_view why) {
    std::string failure;
    if (!reload(files, &failure)) {
        log_line("{}: could not load the certificate: {}; still serving the old one ({})", why, failure, describe());
        return false;
    }
    log_line("{}: now serving the certificate from {} ({})", why, files.cert_file.string(), describe());
    return true;
}

void ServerIdentity::follow(const CertificateFiles& files, std::chrono::milliseconds interval) {
    std::lock_guard guard(follow_lock_);
    followed_ = std::make_unique<Followed>();
    followed_->files = files;
    followed_->interval = interval;
    followed_->loaded = {stamp_of(files.cert_file), stamp_of(files.key_file)};
    next_look_ns_ = steady_now_ns() + std::chrono::nanoseconds(interval).count();
}

bool ServerIdentity::reload_followed() {
    std::lock_guard guard(follow_lock_);
    if (!followed_) return false;
    followed_->loaded = {stamp_of(followed_->files.cert_file), stamp_of(followed_->files.key_file)};
    followed_->change_seen = false;
    return reload_and_log(followed_->files, "SIGHUP");
}

void ServerIdentity::look_at_followed_files() {
    const std::int64_t now = steady_now_ns();
    if (now < next_look_ns_.load(std::memory_order_relaxed)) return;
    std::unique_lock guard(follow_lock_, std::try_to_lock);
    // Another handshake may have looked just now, between the check above and the lock.
    if (!guard.owns_lock() || !followed_ || now < next_look_ns_.load(std::memory_order_relaxed)) return;
    next_look_ns_ = now + std::chrono::nanoseconds(followed_->interval).count();
    Followed& followed = *followed_;
    const std::pair<FileStamp, FileStamp> seen{stamp_of(followed.files.cert_file), stamp_of(followed.files.key_file)};
    if (seen == followed.loaded) {
        followed.change_seen = false;
        return;
    }
    // A renewal is over once its files are a look's interval old, or have stayed the same
    // since the last look (a clock set back makes a file look new).
    const std::int64_t settled_before = wall_now_ns() - std::chrono::nanoseconds(followed.interval).count();
    const bool settled = seen.first.modified_ns <= settled_before && seen.second.modified_ns <= settled_before;
    const bool same_as_last_look = followed.change_seen && seen == followed.pending;
    if (!settled && !same_as_last_look) {
        followed.change_seen = true;
        followed.pending = seen;
        return;
    }
    // Its outcome is logged once; a refused pair is looked at again only when it changes.
    followed.change_seen = false;
    followed.loaded = seen;
    reload_and_log(followed.files, "the certificate files changed");
}

void ServerIdentity::serve_through(SSL_CTX* context) { SSL_CTX_set_cert_cb(context, &select_certificate, this); }

std::shared_ptr<const CertificateCopy> ServerIdentity::ca() const {
    std::lock_guard guard(lock_);
    return ca_;
}

std::string ServerIdentity::describe() const {
    std::shared_ptr<const Loaded> current;
    {
        std::lock_guard guard(lock_);
        current = current_;
    }
    if (!current) return "none";
    return "serial " + serial_text(current->leaf) + ", valid until " + time_text(X509_get0_notAfter(current->leaf));
}

int ServerIdentity::select_certificate(SSL* ssl, void* self) {
    auto* identity = static_cast<ServerIdentity*>(self);
    identity->look_at_followed_files();
    std::shared_ptr<const Loaded> current;
    {
        std::lock_guard guard(identity->lock_);
        current = identity->current_;
    }
    // The connection takes its own references: a reload later leaves it alone.
    return SSL_use_cert_and_key(ssl, current->leaf, current->key, current->chain, 1) == 1 ? 1 : 0;
}

}  // namespace corvane::server
