/*
 * Makes a self-signed P-256 certificate with a fresh key and returns both as one PEM text,
 * certificate first, along with the SHA-256 fingerprint. OpenSSL objects are held in owning
 * pointers, so an early return frees them, and a failed step gives an empty result instead of a
 * partial one.
 */
#include "link/webrtc/dtls_certificate.h"

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include <fmt/format.h>

#include <memory>

#include "link/webrtc/tunables.h"

namespace corvane::link::webrtc {
namespace {

// The free function is a template argument, so the deleter holds no state. It must return void,
// which BIO_free_all does and BIO_free does not.
template <class T, void (*Free)(T*)>
struct Freer {
    void operator()(T* p) const { Free(p); }
};
using KeyRef = std::unique_ptr<EVP_PKEY, Freer<EVP_PKEY, EVP_PKEY_free>>;
using CertificateRef = std::unique_ptr<X509, Freer<X509, X509_free>>;
using BioRef = std::unique_ptr<BIO, Freer<BIO, BIO_free_all>>;
using BignumRef = std::unique_ptr<BIGNUM, Freer<BIGNUM, BN_free>>;

bool set_random_serial(X509* certificate) {
    BignumRef serial(BN_new());
    // 64 random bits, positive.
    return serial && BN_rand(serial.get(), 64, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) &&
           BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(certificate)) != nullptr;
}

// Bytes 0A and FF become "0A:FF"; a full 32-byte digest gives 95 characters. Empty on failure.
std::string sha256_fingerprint(X509* certificate) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (!X509_digest(certificate, EVP_sha256(), digest, &size)) return {};
    std::string text;
    for (unsigned int i = 0; i < size; ++i) text += fmt::format("{}{:02X}", i ? ":" : "", digest[i]);
    return text;
}

}  // namespace

DtlsCertificate make_dtls_certificate() {
    // Browsers accept ECDSA P-256 (their own default) and it takes a millisecond to make, where
    // an RSA key takes a hundred or more.
    KeyRef key(EVP_EC_gen("P-256"));
    CertificateRef certificate(X509_new());
    if (!key || !certificate) return {};
    // The certificate owns this name, so it is not freed here. Signing ends the chain below
    // because the signature covers the fields set before it, and using the same name as issuer
    // makes the certificate self-signed.
    X509_NAME* name = X509_get_subject_name(certificate.get());
    // The name says nothing of this computer or pairing: the certificate is only ever
    // checked against the fingerprint in the answer.
    const bool made = X509_set_version(certificate.get(), 2) && set_random_serial(certificate.get()) &&
                      X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -kDtlsCertificateBackdate.count()) &&
                      X509_gmtime_adj(X509_getm_notAfter(certificate.get()), kDtlsCertificateLifetime.count()) &&
                      X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                                 reinterpret_cast<const unsigned char*>("WebRTC"), -1, -1, 0) &&
                      X509_set_issuer_name(certificate.get(), name) && X509_set_pubkey(certificate.get(), key.get()) &&
                      X509_sign(certificate.get(), key.get(), EVP_sha256()) > 0;
    if (!made) return {};
    BioRef pem(BIO_new(BIO_s_mem()));
    if (!pem || !PEM_write_bio_X509(pem.get(), certificate.get()) ||
        !PEM_write_bio_PrivateKey(pem.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr)) {
        return {};
    }
    // Will point into the BIO's own buffer, so the text is copied out before pem is released.
    char* data = nullptr;
    const long size = BIO_get_mem_data(pem.get(), &data);
    // Taken after signing, since the digest covers the whole certificate, signature included.
    std::string fingerprint = sha256_fingerprint(certificate.get());
    if (size <= 0 || fingerprint.empty()) return {};
    return {std::string(data, static_cast<std::size_t>(size)), std::move(fingerprint)};
}

}  // namespace corvane::link::webrtc
