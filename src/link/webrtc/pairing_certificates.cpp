#include "link/webrtc/pairing_certificates.h"

#include <openssl/crypto.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <shared_mutex>

namespace corvane::link::webrtc {
namespace {

struct Installed {
    std::shared_mutex lock;
    CertificateMaker* maker = nullptr;
};

// Never destroyed: the exit hook below runs among the static destructors.
Installed& INSTALLED() {
    static auto* installed = new Installed;
    return *installed;
}

// A process that exits with the owner still alive (std::exit from anywhere) must not have the
// maker's thread inside OpenSSL while OpenSSL's own exit handler frees its tables: this hook
// stops it first. Exit handlers run in the reverse order of their registration, so OpenSSL's
// is registered first (an option it has not loaded yet: an option already loaded returns
// before registering anything).
void stop_installed_maker() {
    std::unique_lock guard(INSTALLED().lock);
    if (INSTALLED().maker) INSTALLED().maker->stop();
}

bool install_exit_hook() {
    static const bool installed = [] {
        OPENSSL_init_crypto(OPENSSL_INIT_ADD_ALL_DIGESTS, nullptr);
        return std::atexit(stop_installed_maker) == 0;
    }();
    return installed;
}

}  // namespace

PairingCertificates::PairingCertificates(CertificateMaker::Make make)
    : exit_hook_(install_exit_hook()), maker_(std::move(make)) {
    std::unique_lock guard(INSTALLED().lock);
    if (INSTALLED().maker) {
        std::fputs("corvane: a second PairingCertificates\n", stderr);
        std::abort();
    }
    INSTALLED().maker = &maker_;
}

PairingCertificates::~PairingCertificates() {
    {
        std::unique_lock guard(INSTALLED().lock);
        INSTALLED().maker = nullptr;
    }
    maker_.stop();
}

void prepare_dtls_certificate(const std::string& pairing_id) {
    std::shared_lock guard(INSTALLED().lock);
    if (INSTALLED().maker) INSTALLED().maker->prepare(pairing_id);
}

DtlsCertificate current_dtls_certificate(std::chrono::milliseconds patience) {
    std::shared_lock guard(INSTALLED().lock);
    return INSTALLED().maker ? INSTALLED().maker->current(patience) : DtlsCertificate{};
}

}  // namespace corvane::link::webrtc
