// TLS 1.3 records after the handshake, carried without OpenSSL's per-connection state.
//
// Once a TLS 1.3 handshake is over, all a connection needs to carry records is each
// direction's traffic secret, key, IV and sequence number (about 200 bytes), where an SSL
// object holds about 13 KB for the connection's whole life. This is what kernel TLS
// offload does, in user space; the crypto is OpenSSL's (EVP AEAD, and its TLS13-KDF for
// HKDF-Expand-Label).
//
// Everything here is pure: records are sealed and opened in caller-owned memory, so the
// functions are tested without sockets.
#pragma once

#include <boost/system/error_code.hpp>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace corvane::server::tls13 {

enum class ContentType : std::uint8_t { ChangeCipherSpec = 20, Alert = 21, Handshake = 22, ApplicationData = 23 };

inline constexpr std::size_t kHeaderBytes = 5;
inline constexpr std::size_t kTagBytes = 16;
inline constexpr std::size_t kMaxPlaintext = std::size_t{1} << 14;
inline constexpr std::size_t kMaxCiphertext = kMaxPlaintext + 256;
// The largest record a peer may send, header included.
inline constexpr std::size_t kMaxRecordBytes = kHeaderBytes + kMaxCiphertext;

// A record carrying `content_bytes` with no padding, header included.
constexpr std::size_t sealed_size(std::size_t content_bytes) { return kHeaderBytes + content_bytes + 1 + kTagBytes; }

enum class CipherSuite : std::uint8_t { Aes128GcmSha256, Aes256GcmSha384, ChaCha20Poly1305Sha256 };
// From the IANA number (0x1301, 0x1302, 0x1303); nothing for any other suite.
std::optional<CipherSuite> cipher_suite_from_id(std::uint16_t id);

enum class RecordError {
    bad_record_mac = 1,
    record_overflow,
    unexpected_message,
    decode_error,
    illegal_parameter,
    sequence_exhausted,
    peer_alert,
    crypto_failure,
};
const boost::system::error_category& record_category();
boost::system::error_code make_error_code(RecordError error);

// One direction's keys. The traffic secret is kept because a KeyUpdate derives the next
// one from it; every copy is cleansed when it goes.
struct TrafficKeys {
    CipherSuite suite = CipherSuite::Aes128GcmSha256;
    std::uint8_t secret_size = 0;
    std::uint8_t key_size = 0;
    std::array<std::uint8_t, 48> secret{};
    std::array<std::uint8_t, 32> key{};
    std::array<std::uint8_t, 12> iv{};
    std::uint64_t sequence = 0;

    // Nothing when the secret's size is not the suite's hash size or OpenSSL fails.
    static std::optional<TrafficKeys> derive(CipherSuite suite, std::span<const std::uint8_t> secret);
    // The next generation after a KeyUpdate: secret, key and IV, sequence back to 0.
    bool update();

    TrafficKeys() = default;
    TrafficKeys(const TrafficKeys& other) = default;
    TrafficKeys& operator=(const TrafficKeys& other) = default;
    ~TrafficKeys();
};

// The size of a secret of the suite's hash.
std::size_t secret_size_of(CipherSuite suite);

// Seals one record in place: `record` is sealed_size(n) bytes with the n content bytes
// already at record[kHeaderBytes]; the header, the inner type and the tag are written
// around them (`type` 0 with the inner type and zeros at the content's end makes a padded
// record). Uses and advances the keys' sequence number.
boost::system::error_code seal_in_place(TrafficKeys& keys, ContentType type, std::span<std::uint8_t> record);

// A record's body length from its header, checked before anything is read.
boost::system::error_code read_header(std::span<const std::uint8_t, kHeaderBytes> header, std::size_t& body_bytes);

struct Opened {
    ContentType type = ContentType::ApplicationData;
    std::span<std::uint8_t> content;  // inside the record, padding and inner type stripped
};
// Opens one whole record (header and body, the header already checked) in place.
boost::system::error_code open_in_place(TrafficKeys& keys, std::span<std::uint8_t> record, Opened& opened);

// The only handshake message accepted once the handshake is over: one KeyUpdate, alone in
// its record (a message split over records is refused).
boost::system::error_code read_key_update(std::span<const std::uint8_t> content, bool& update_requested);
inline constexpr std::size_t kKeyUpdateBytes = 5;
constexpr std::array<std::uint8_t, kKeyUpdateBytes> key_update_message(bool update_requested) {
    return {24, 0, 0, 1, static_cast<std::uint8_t>(update_requested ? 1 : 0)};
}

// Both directions of a server's connection.
class RecordLayer {
public:
    RecordLayer(TrafficKeys read, TrafficKeys write) : read_(std::move(read)), write_(std::move(write)) {}

    struct Inbound {
        enum class Kind { Data, Nothing, End, Failed } kind = Kind::Nothing;
        std::span<std::uint8_t> data;  // Data: application bytes inside the record
        boost::system::error_code error;  // Failed
    };
    // Opens one whole record and acts on what it carries: application data is handed back,
    // a KeyUpdate changes the read key (and owes the peer one of ours), close_notify ends
    // the stream and anything else fails it. After an end or a failure nothing more is opened.
    Inbound open(std::span<std::uint8_t> record);

    // Where the content goes in the buffer given to seal(), and that buffer's size: a
    // KeyUpdate owed to the peer goes first, under the old key.
    std::size_t content_offset() const { return (update_owed_ ? sealed_size(kKeyUpdateBytes) : 0) + kHeaderBytes; }
    std::size_t sealed_bytes(std::size_t content_bytes) const {
        return content_offset() - kHeaderBytes + sealed_size(content_bytes);
    }
    // Seals the content already at content_offset() in `out` (sealed_bytes() long).
    boost::system::error_code seal(ContentType type, std::span<std::uint8_t> out);

    // Why the stream ended (eof for close_notify), or nothing while it is open.
    boost::system::error_code finished() const { return finished_; }

    // For tests.
    const TrafficKeys& read_keys() const { return read_; }
    const TrafficKeys& write_keys() const { return write_; }

private:
    Inbound fail(boost::system::error_code error);

    TrafficKeys read_, write_;
    bool update_owed_ = false;
    boost::system::error_code finished_;
};

}  // namespace corvane::server::tls13

template <>
struct boost::system::is_error_code_enum<corvane::server::tls13::RecordError> : std::true_type {};
