/*
 * Derives TLS 1.3 traffic keys from a secret and uses them to seal and open records in the
 * caller's memory. A secret is expanded into a key and an IV, and each record then runs through a
 * cipher context that the thread's connections share. RecordLayer adds the connection's state:
 * opening a record may leave a KeyUpdate owed, which the next seal sends ahead of its content
 * before it moves the write keys on. Each direction's records must be handled in wire order,
 * because the nonce comes from a counter that is not sent.
 */
#include "server/tls13_records.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>

#include <boost/asio/error.hpp>
#include <limits>
#include <string>
#include <string_view>

namespace corvane::server::tls13 {
namespace {

using boost::system::error_code;

constexpr std::size_t kIvBytes = 12;
constexpr int kSuites = 3;

int index_of(CipherSuite suite) { return static_cast<int>(suite); }

// The hash behind the suite's HKDF. It must agree with secret_size_of: 48 bytes for SHA384, 32 for
// SHA256.
const char* digest_name(CipherSuite suite) { return suite == CipherSuite::Aes256GcmSha384 ? "SHA384" : "SHA256"; }

std::size_t key_size_of(CipherSuite suite) { return suite == CipherSuite::Aes128GcmSha256 ? 16 : 32; }

// Fetched once for the process and never freed: records may be sealed while it exits.
const EVP_CIPHER* cipher_of(CipherSuite suite) {
    // In the order of the CipherSuite enumerators, whose values are the positions here. A fetch
    // that fails leaves a null, which context_for turns into a failure.
    static const std::array<EVP_CIPHER*, kSuites> ciphers = {
        EVP_CIPHER_fetch(nullptr, "AES-128-GCM", nullptr),
        EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr),
        EVP_CIPHER_fetch(nullptr, "ChaCha20-Poly1305", nullptr),
    };
    return ciphers[static_cast<std::size_t>(index_of(suite))];
}

// One context per thread and suite, given the connection's key for each record: keeping
// two contexts per connection would cost about 1.8 KB each time.
EVP_CIPHER_CTX* context_for(CipherSuite suite) {
    // Frees the contexts when the thread ends; slots of suites it did not use are still null,
    // which EVP_CIPHER_CTX_free accepts.
    struct Contexts {
        std::array<EVP_CIPHER_CTX*, kSuites> made{};
        ~Contexts() {
            for (EVP_CIPHER_CTX* context : made) EVP_CIPHER_CTX_free(context);
        }
    };
    thread_local Contexts contexts;
    EVP_CIPHER_CTX*& context = contexts.made[static_cast<std::size_t>(index_of(suite))];
    if (!context) {
        const EVP_CIPHER* cipher = cipher_of(suite);
        EVP_CIPHER_CTX* made = cipher ? EVP_CIPHER_CTX_new() : nullptr;
        // Sets the cipher alone: key, nonce and direction come with each record in run_aead. After
        // a failure the slot stays null and the next call tries again.
        if (made && EVP_CipherInit_ex2(made, cipher, nullptr, nullptr, 1, nullptr) != 1) {
            EVP_CIPHER_CTX_free(made);
            made = nullptr;
        }
        context = made;
    }
    return context;
}

// HKDF-Expand-Label(secret, label, "", out.size()).
bool expand_label(CipherSuite suite, std::span<const std::uint8_t> secret, std::string_view label,
                  std::span<std::uint8_t> out) {
    static EVP_KDF* const kdf = EVP_KDF_fetch(nullptr, "TLS13-KDF", nullptr);
    if (!kdf) return false;
    EVP_KDF_CTX* context = EVP_KDF_CTX_new(kdf);
    if (!context) return false;
    // A traffic secret is already a uniform key, so HKDF's extract step is left out.
    int mode = EVP_KDF_HKDF_MODE_EXPAND_ONLY;
    // The KDF puts the prefix before the label, so "key" is expanded as "tls13 key".
    static constexpr std::string_view kPrefix = "tls13 ";
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_int(OSSL_KDF_PARAM_MODE, &mode),
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, const_cast<char*>(digest_name(suite)), 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<std::uint8_t*>(secret.data()), secret.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_PREFIX, const_cast<char*>(kPrefix.data()), kPrefix.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_LABEL, const_cast<char*>(label.data()), label.size()),
        OSSL_PARAM_construct_end(),
    };
    const bool derived = EVP_KDF_derive(context, out.data(), out.size(), params) == 1;
    EVP_KDF_CTX_free(context);
    return derived;
}

// Works from the secret already in `keys`: suite, secret and secret_size must be set first. A
// 16-byte key uses only the first half of the key array.
bool derive_key_and_iv(TrafficKeys& keys) {
    const std::span<const std::uint8_t> secret(keys.secret.data(), keys.secret_size);
    keys.key_size = static_cast<std::uint8_t>(key_size_of(keys.suite));
    return expand_label(keys.suite, secret, "key", std::span(keys.key.data(), keys.key_size)) &&
           expand_label(keys.suite, secret, "iv", keys.iv);
}

// The per-record nonce: the IV with the sequence number, big-endian, xored into its end.
std::array<std::uint8_t, kIvBytes> nonce_for(const TrafficKeys& keys) {
    std::array<std::uint8_t, kIvBytes> nonce = keys.iv;
    // For sequence 258 (0x0102), i = 0 xors 0x02 into nonce[11] and i = 1 xors 0x01 into
    // nonce[10]. The first four bytes are always the IV's own.
    for (std::size_t i = 0; i < 8; ++i)
        nonce[kIvBytes - 1 - i] ^= static_cast<std::uint8_t>(keys.sequence >> (8 * i));
    return nonce;
}

// The outer type is ApplicationData whatever the record carries; the real type is encrypted in the
// body. The length goes high byte first: 1000 content bytes make a body of 1000 + 1 + 16 = 1017,
// written as 0x03 0xF9.
void write_header(std::uint8_t* header, std::size_t body_bytes) {
    header[0] = static_cast<std::uint8_t>(ContentType::ApplicationData);
    header[1] = 0x03;
    header[2] = 0x03;
    header[3] = static_cast<std::uint8_t>(body_bytes >> 8);
    header[4] = static_cast<std::uint8_t>(body_bytes);
}

// Runs the AEAD over `data` in place with the header as associated data; the tag is
// written (sealing) or checked (opening).
bool run_aead(const TrafficKeys& keys, bool seal, const std::uint8_t* header, std::uint8_t* data, std::size_t size,
              std::uint8_t* tag) {
    EVP_CIPHER_CTX* context = context_for(keys.suite);
    if (!context) return false;
    const auto nonce = nonce_for(keys);
    int produced = 0;
    // The null cipher keeps the one context_for chose. Key and nonce replace those of the previous
    // record, which may have belonged to another connection.
    if (EVP_CipherInit_ex2(context, nullptr, keys.key.data(), nonce.data(), seal ? 1 : 0, nullptr) != 1) return false;
    // A null output makes the header associated data, authenticated but not encrypted; it has to
    // go in before the body.
    if (EVP_CipherUpdate(context, nullptr, &produced, header, static_cast<int>(kHeaderBytes)) != 1) return false;
    if (EVP_CipherUpdate(context, data, &produced, data, static_cast<int>(size)) != 1) return false;
    // Opening needs the expected tag before EVP_CipherFinal_ex, which compares it; when sealing,
    // the tag exists only after that call.
    if (!seal && EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_AEAD_SET_TAG, static_cast<int>(kTagBytes), tag) != 1)
        return false;
    int final_bytes = 0;
    // When opening, `data` already holds decrypted bytes here, but only this call authenticates
    // them, so they must not be used if it fails.
    if (EVP_CipherFinal_ex(context, data + produced, &final_bytes) != 1) return false;
    return !seal || EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_AEAD_GET_TAG, static_cast<int>(kTagBytes), tag) == 1;
}

class RecordCategory : public boost::system::error_category {
public:
    const char* name() const noexcept override { return "tls13 records"; }
    std::string message(int value) const override {
        switch (static_cast<RecordError>(value)) {
            case RecordError::bad_record_mac: return "bad record mac";
            case RecordError::record_overflow: return "record overflow";
            case RecordError::unexpected_message: return "unexpected message";
            case RecordError::decode_error: return "record decode error";
            case RecordError::illegal_parameter: return "illegal parameter";
            case RecordError::sequence_exhausted: return "record sequence number exhausted";
            case RecordError::peer_alert: return "alert from the peer";
            case RecordError::crypto_failure: return "record crypto failed";
        }
        return "tls13 record error";
    }
};

}  // namespace

// A single object, since Boost tells categories without an id apart by their address.
const boost::system::error_category& record_category() {
    static const RecordCategory category;
    return category;
}

// Found by argument-dependent lookup; with the is_error_code_enum specialization it lets functions
// here return a RecordError as an error_code.
error_code make_error_code(RecordError error) { return {static_cast<int>(error), record_category()}; }

std::optional<CipherSuite> cipher_suite_from_id(std::uint16_t id) {
    switch (id) {
        case 0x1301: return CipherSuite::Aes128GcmSha256;
        case 0x1302: return CipherSuite::Aes256GcmSha384;
        case 0x1303: return CipherSuite::ChaCha20Poly1305Sha256;
        default: return std::nullopt;
    }
}

std::size_t secret_size_of(CipherSuite suite) { return suite == CipherSuite::Aes256GcmSha384 ? 48 : 32; }

TrafficKeys::~TrafficKeys() {
    OPENSSL_cleanse(secret.data(), secret.size());
    OPENSSL_cleanse(key.data(), key.size());
    OPENSSL_cleanse(iv.data(), iv.size());
}

std::optional<TrafficKeys> TrafficKeys::derive(CipherSuite suite, std::span<const std::uint8_t> secret) {
    // A secret that was never reported has size 0 and stops here.
    if (secret.size() != secret_size_of(suite)) return std::nullopt;
    // Built inside the optional, so that a failed derivation destroys the partly filled keys and
    // thereby cleanses them.
    std::optional<TrafficKeys> keys(std::in_place);
    keys->suite = suite;
    keys->secret_size = static_cast<std::uint8_t>(secret.size());
    std::copy(secret.begin(), secret.end(), keys->secret.begin());
    if (!derive_key_and_iv(*keys)) return std::nullopt;
    return keys;
}

// The next secret goes to a separate buffer because the expansion still reads the current one.
// After a false return the keys are unusable, and RecordLayer ends the stream.
bool TrafficKeys::update() {
    std::array<std::uint8_t, 48> next{};
    const std::span<const std::uint8_t> current(secret.data(), secret_size);
    const bool derived = expand_label(suite, current, "traffic upd", std::span(next.data(), secret_size));
    secret = next;
    OPENSSL_cleanse(next.data(), next.size());
    // The peer restarts its count with the new keys too; a different start would give another
    // nonce and fail the tag.
    sequence = 0;
    return derived && derive_key_and_iv(*this);
}

error_code seal_in_place(TrafficKeys& keys, ContentType type, std::span<std::uint8_t> record) {
    // The smallest record is 5 + 0 + 1 + 16 = 22 bytes, so the subtraction of sealed_size(0) below
    // cannot wrap. The body may take up to 16384 + 256 = 16640 bytes.
    if (record.size() < sealed_size(0) || record.size() - kHeaderBytes > kMaxCiphertext)
        return RecordError::record_overflow;
    // The last value is refused rather than used, so the counter cannot wrap and repeat a nonce
    // under the same key.
    if (keys.sequence == std::numeric_limits<std::uint64_t>::max()) return RecordError::sequence_exhausted;
    const std::size_t content_bytes = record.size() - sealed_size(0);
    std::uint8_t* const header = record.data();
    std::uint8_t* const body = header + kHeaderBytes;
    // For 100 content bytes in a 122-byte record, the type goes to body[100], the AEAD covers 101
    // bytes and the tag fills body[101] to body[116].
    body[content_bytes] = static_cast<std::uint8_t>(type);
    write_header(header, content_bytes + 1 + kTagBytes);
    if (!run_aead(keys, true, header, body, content_bytes + 1, body + content_bytes + 1))
        return RecordError::crypto_failure;
    ++keys.sequence;
    return {};
}

error_code read_header(std::span<const std::uint8_t, kHeaderBytes> header, std::size_t& body_bytes) {
    // Once the handshake is over every record is encrypted, so any other outer type is refused,
    // ChangeCipherSpec included.
    if (header[0] != static_cast<std::uint8_t>(ContentType::ApplicationData)) return RecordError::unexpected_message;
    if (header[1] != 0x03 || header[2] != 0x03) return RecordError::decode_error;
    // High byte first: 0x03 0xF9 gives 1017. The value is stored before its range is checked, so
    // it counts only when no error is returned.
    body_bytes = (std::size_t{header[3]} << 8) | header[4];
    if (body_bytes == 0 || body_bytes > kMaxCiphertext) return RecordError::record_overflow;
    return {};
}

error_code open_in_place(TrafficKeys& keys, std::span<std::uint8_t> record, Opened& opened) {
    // A body shorter than the tag cannot authenticate, and inner_bytes below would wrap around.
    if (record.size() < kHeaderBytes + kTagBytes) return RecordError::bad_record_mac;
    if (keys.sequence == std::numeric_limits<std::uint64_t>::max()) return RecordError::sequence_exhausted;
    std::uint8_t* const header = record.data();
    std::uint8_t* const body = header + kHeaderBytes;
    const std::size_t inner_bytes = record.size() - kHeaderBytes - kTagBytes;
    if (!run_aead(keys, false, header, body, inner_bytes, body + inner_bytes)) return RecordError::bad_record_mac;
    ++keys.sequence;
    // The inner type is the last byte that is not padding.
    std::size_t end = inner_bytes;
    while (end > 0 && body[end - 1] == 0) --end;
    // Nothing but zeros means there is no inner type at all.
    if (end == 0) return RecordError::unexpected_message;
    // For the inner bytes 'h', 'i', 23, 0, 0 the scan stops at end = 3: the type is body[2] and
    // the content is 2 bytes.
    const std::size_t content_bytes = end - 1;
    if (content_bytes > kMaxPlaintext) return RecordError::record_overflow;
    opened.type = static_cast<ContentType>(body[end - 1]);
    opened.content = std::span(body, content_bytes);
    return {};
}

error_code read_key_update(std::span<const std::uint8_t> content, bool& update_requested) {
    constexpr std::uint8_t kKeyUpdate = 24;
    // One byte of type and three of length come before the body: 24, 0, 0, 1, 1 is a KeyUpdate
    // that asks for one in return.
    if (content.size() < 4 || content[0] != kKeyUpdate) return RecordError::unexpected_message;
    const std::size_t length = (std::size_t{content[1]} << 16) | (std::size_t{content[2]} << 8) | content[3];
    if (length != 1) return RecordError::decode_error;
    // Bytes after the message would have been sealed under the key whose use the update ends.
    if (content.size() != 4 + length) return RecordError::unexpected_message;
    if (content[4] > 1) return RecordError::illegal_parameter;
    update_requested = content[4] == 1;
    return {};
}

// Makes the error last: later calls to open repeat it and seal refuses to go on.
RecordLayer::Inbound RecordLayer::fail(error_code error) {
    finished_ = error;
    return {Inbound::Kind::Failed, {}, error};
}

RecordLayer::Inbound RecordLayer::open(std::span<std::uint8_t> record) {
    if (finished_) {
        if (finished_ == boost::asio::error::eof) return {Inbound::Kind::End, {}, {}};
        return {Inbound::Kind::Failed, {}, finished_};
    }
    Opened opened;
    if (const error_code error = open_in_place(read_, record, opened)) return fail(error);
    switch (opened.type) {
        case ContentType::ApplicationData:
            // Empty application data is legal in TLS 1.3, so it is neither an error nor the end of
            // the stream.
            if (opened.content.empty()) return {Inbound::Kind::Nothing, {}, {}};
            return {Inbound::Kind::Data, opened.content, {}};
        case ContentType::Alert: {
            if (opened.content.size() != 2) return fail(RecordError::decode_error);
            constexpr std::uint8_t kCloseNotify = 0;
            if (opened.content[1] != kCloseNotify) return fail(RecordError::peer_alert);
            // Marks only the peer's direction as ended: seal lets eof pass, so our own data and
            // close_notify can still go out.
            finished_ = boost::asio::error::eof;
            return {Inbound::Kind::End, {}, {}};
        }
        case ContentType::Handshake: {
            bool requested = false;
            if (const error_code error = read_key_update(opened.content, requested)) return fail(error);
            // The peer's next record is under its new key, so the read keys must move before
            // another record is opened.
            if (!read_.update()) return fail(RecordError::crypto_failure);
            // However many requests arrive while we are silent, one update answers them.
            update_owed_ = update_owed_ || requested;
            return {Inbound::Kind::Nothing, {}, {}};
        }
        default:
            return fail(RecordError::unexpected_message);
    }
}

error_code RecordLayer::seal(ContentType type, std::span<std::uint8_t> out) {
    if (finished_ && finished_ != boost::asio::error::eof) return finished_;
    // These sizes depend on update_owed_: an owed KeyUpdate adds sealed_size(5) = 27 bytes in
    // front. No open() may come between placing the content at content_offset() and this call, or
    // the offset could change.
    if (out.size() < sealed_bytes(0) || out.size() > sealed_bytes(kMaxPlaintext)) return RecordError::record_overflow;
    std::span<std::uint8_t> record = out;
    if (update_owed_) {
        const std::span<std::uint8_t> update = out.first(sealed_size(kKeyUpdateBytes));
        // Asks for nothing in return; otherwise two ends could go on answering each other's
        // updates.
        const auto message = key_update_message(false);
        std::copy(message.begin(), message.end(), update.begin() + kHeaderBytes);
        if (const error_code error = seal_in_place(write_, ContentType::Handshake, update)) {
            finished_ = error;
            return error;
        }
        update_owed_ = false;
        // Only now may the write keys move: the KeyUpdate itself is sealed under the old ones, and
        // the content that follows it under the new.
        if (!write_.update()) {
            finished_ = RecordError::crypto_failure;
            return finished_;
        }
        record = out.subspan(update.size());
    }
    if (const error_code error = seal_in_place(write_, type, record)) {
        finished_ = error;
        return error;
    }
    return {};
}

}  // namespace corvane::server::tls13
