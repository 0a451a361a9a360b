// The certificate a TLS server presents, replaceable while it runs: every handshake takes
// the current one, so a certificate made for a new address, or renewed in place by an ACME
// client, is served at once, without a restart and without touching connections already
// open. It also holds the local CA (if the certificates are self-made) for the pages that
// offer it to phones.
#pragma once

#include <openssl/ssl.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "server/certificates.h"

namespace corvane::server {

class ServerIdentity {
public:
    // Reads the files of `files` (the CA may be absent: a certificate given with --cert).
    // Throws std::runtime_error, naming the file and what is wrong with it, when the
    // certificate and key do not load or do not match.
    explicit ServerIdentity(const CertificateFiles& files);
    ~ServerIdentity();
    ServerIdentity(const ServerIdentity&) = delete;
    ServerIdentity& operator=(const ServerIdentity&) = delete;

    // Reads them again; false (the current ones stay) when they do not load or match, with
    // what is wrong, naming the file, in `failure`.
    bool reload(const CertificateFiles& files, std::string* failure = nullptr);

    // Follows the certificate and key files (given with --cert and --key, which an ACME
    // client renews in place): a handshake looks, at most once per `interval`, whether
    // either file changed (its modification time, size or inode, through symbolic links),
    // and a changed pair is loaded for that handshake and those after it, once both files
    // are an interval old or have stayed the same for one look: a renewal that writes the
    // certificate and then the key is let finish first. Each outcome is logged once; a pair
    // that does not load or match is refused and the current certificate stays.
    void follow(const CertificateFiles& files, std::chrono::milliseconds interval);
    // Loads the followed files now, changed or not (SIGHUP), and logs the outcome; false
    // when they do not load or match, or nothing is followed.
    bool reload_followed();

    // Makes every handshake of `context` present the current certificate. The identity
    // must outlive the context's connections.
    void serve_through(SSL_CTX* context);

    // The local CA, or nullptr when the certificate is not self-made.
    std::shared_ptr<const CertificateCopy> ca() const;
    // "serial 1A2B..., valid until Jan  5 04:00:00 2028 GMT": which certificate is served.
    std::string describe() const;

private:
    struct Loaded;
    struct Followed;
    // The leaf, the rest of the chain and the key, or what is wrong (naming the file).
    struct LoadOutcome {
        std::shared_ptr<const Loaded> loaded;
        std::string failure;
    };
    static LoadOutcome load(const CertificateFiles& files);
    static int select_certificate(SSL* ssl, void* self);
    void look_at_followed_files();
    bool reload_and_log(const CertificateFiles& files, std::string_view why);

    mutable std::mutex lock_;
    std::shared_ptr<const Loaded> current_;
    std::shared_ptr<const CertificateCopy> ca_;

    // Taken with try_lock by the one handshake that looks; the others go on at once.
    std::mutex follow_lock_;
    std::unique_ptr<Followed> followed_;
    // When a handshake next looks at the followed files: never, until follow().
    std::atomic<std::int64_t> next_look_ns_{std::numeric_limits<std::int64_t>::max()};
};

}  // namespace corvane::server
