// Each pairing id gets a DTLS certificate of its own: made in the background, presented by a
// real webrtcbin, and seen by the browser as the fingerprint in the answer. Runs in a
// loopback-only network namespace.
#include "link/webrtc/dtls_certificate.h"
#include "link/webrtc/gst_runtime.h"
#include "link/webrtc/pairing_certificates.h"
#include "link/webrtc/transport_certificate.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <fmt/format.h>

#include <regex>

#include "webrtc_fixture.h"

namespace corvane::link::webrtc::test {
namespace {

// "AB:CD:..." of the certificate's SHA-256, as SDP writes fingerprints; empty if it does not parse.
std::string fingerprint_of(const std::string& pem) {
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    X509* certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
    std::string out;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (certificate && key && X509_check_private_key(certificate, key) &&
        X509_digest(certificate, EVP_sha256(), digest, &size)) {
        for (unsigned int i = 0; i < size; ++i) out += fmt::format("{}{:02X}", i ? ":" : "", digest[i]);
    }
    EVP_PKEY_free(key);
    X509_free(certificate);
    BIO_free(bio);
    return out;
}

std::string fingerprint_in(const std::string& sdp) {
    std::smatch match;
    static const std::regex line("a=fingerprint:sha-256 ([0-9A-F:]+)");
    return std::regex_search(sdp, match, line) ? match[1].str() : "";
}

class DtlsCertificateTest : public testing::Test {
protected:
    // The fingerprint in the answer of a new connection to kOffer.
    std::string answered_fingerprint() {
        auto created = PeerConnection::create(runtime.executor(), {}, Options{.ice_loopback = true});
        if (auto* error = std::get_if<Error>(&created)) {
            ADD_FAILURE() << error->message;
            return "";
        }
        auto connection = std::get<std::shared_ptr<PeerConnection>>(created);
        EXPECT_EQ(runtime.run(connection->set_remote_description({"offer", kOffer})), std::nullopt);
        auto answer = runtime.run(connection->create_answer());
        EXPECT_EQ(runtime.run(connection->close()), std::nullopt);
        if (auto* error = std::get_if<Error>(&answer)) {
            ADD_FAILURE() << error->message;
            return "";
        }
        return fingerprint_in(std::get<SessionDescription>(answer).sdp);
    }

    PairingCertificates certificates;
    Runtime runtime;
};

TEST(DtlsCertificate, EachIsNewHoldsAMatchingKeyAndNamesItsOwnFingerprint) {
    const DtlsCertificate first = make_dtls_certificate();
    const DtlsCertificate second = make_dtls_certificate();
    ASSERT_NE(fingerprint_of(first.pem), "");
    ASSERT_NE(fingerprint_of(second.pem), "");
    EXPECT_EQ(first.fingerprint, fingerprint_of(first.pem));
    EXPECT_EQ(second.fingerprint, fingerprint_of(second.pem));
    EXPECT_NE(first.fingerprint, second.fingerprint);
}

TEST_F(DtlsCertificateTest, AnswersShowThePairingsOwnCertificateAndANewOneAfterAChangeOfLink) {
    prepare_dtls_certificate("first-pairing");
    const DtlsCertificate first = current_dtls_certificate(10s);
    ASSERT_FALSE(first.empty());
    const std::string first_fingerprint = answered_fingerprint();
    EXPECT_EQ(first_fingerprint, fingerprint_of(first.pem)) << "the answer shows our certificate, not webrtcbin's";

    // A restart with the same pairing id keeps it.
    prepare_dtls_certificate("first-pairing");
    EXPECT_EQ(current_dtls_certificate(10s).pem, first.pem);
    EXPECT_EQ(answered_fingerprint(), first_fingerprint);

    // "Change link": a new pairing id, a new certificate.
    prepare_dtls_certificate("second-pairing");
    const DtlsCertificate second = current_dtls_certificate(10s);
    const std::string second_fingerprint = answered_fingerprint();
    EXPECT_NE(second_fingerprint, first_fingerprint);
    EXPECT_EQ(second_fingerprint, fingerprint_of(second.pem));
}

// A transport whose DTLS had started before webrtcbin added it keeps webrtcbin's certificate:
// the answer must then keep webrtcbin's own fingerprint line, not name ours.
TEST(TransportCertificate, OnlyTransportsNotYetStartedTakeOursAndAStartedOneIsCounted) {
    ASSERT_TRUE(ensure_gstreamer());
    GstElement* webrtcbin = GST_ELEMENT(gst_object_ref_sink(gst_bin_new(nullptr)));
    const auto use = present_certificate(webrtcbin, make_dtls_certificate().pem);
    // A transport's bin with its DTLS decoder, as webrtcbin adds it.
    const auto add_transport = [&](const char* id, bool started) {
        GstElement* transport = gst_bin_new(nullptr);
        GstElement* decoder = gst_element_factory_make("dtlssrtpdec", nullptr);
        ASSERT_NE(decoder, nullptr);
        g_object_set(decoder, "connection-id", id, nullptr);
        gst_bin_add(GST_BIN(transport), decoder);
        if (started) {
            ASSERT_NE(gst_element_set_state(decoder, GST_STATE_READY), GST_STATE_CHANGE_FAILURE);
        }
        gst_bin_add(GST_BIN(webrtcbin), transport);
    };

    add_transport("first", false);
    EXPECT_EQ(use->presented.load(), 1);
    EXPECT_TRUE(use->only_ours());
    add_transport("second", true);
    EXPECT_EQ(use->missed.load(), 1);
    EXPECT_FALSE(use->only_ours());

    gst_element_set_state(webrtcbin, GST_STATE_NULL);
    gst_object_unref(webrtcbin);
}

}  // namespace
}  // namespace corvane::link::webrtc::test
