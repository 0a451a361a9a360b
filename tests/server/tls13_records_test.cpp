// The TLS 1.3 record layer on its own: keys and records against the published RFC 8448
// trace, round trips for each suite, and every malformed record or message refused with
// its alert.
#include <gtest/gtest.h>

#include <boost/asio/error.hpp>
#include <limits>
#include <string>
#include <vector>

#include "server/tls13_records.h"

namespace corvane::server::tls13 {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Pairs up hex digits, skipping spaces. Digits must be lowercase, because an uppercase letter
// would yield a negative value here, and an odd digit left at the end is dropped.
Bytes hex(std::string_view text) {
    Bytes out;
    // -1 means no first digit is waiting; 0 can't serve as the marker because it is a valid digit.
    int high = -1;
    for (char c : text) {
        if (c == ' ') continue;
        const int value = c <= '9' ? c - '0' : c - 'a' + 10;
        if (high < 0) {
            high = value;
        } else {
            // For "9e" the waiting 9 becomes 0x90, and 14 fills the low half, giving 0x9e.
            out.push_back(static_cast<std::uint8_t>(high << 4 | value));
            high = -1;
        }
    }
    return out;
}

// Spans have no equality operator, so results are copied into a vector that the expectations can
// compare and print.
Bytes span_bytes(std::span<const std::uint8_t> bytes) { return Bytes(bytes.begin(), bytes.end()); }

// RFC 8448, section 3 (a simple 1-RTT handshake, TLS_AES_128_GCM_SHA256).
const Bytes kClientSecret = hex("9e483d6c12804618f260ff1598b413014cb64d46584db2f69ae3bebf4d5a6f4d");
const Bytes kServerSecret = hex("a11a8c58b1a4e3ef52dd0f7929dd4c7e59f7b8b516b75c7b33317a029206bbb5");
// The client's first application record (sequence 0) and its close_notify (sequence 1);
// the server's application record (sequence 1, after a ticket) and its close_notify.
const Bytes kClientData = hex(
    "1703030043a23f7054b62c94d0affafe8228ba55cbefacea42f914aa66bcab3f2b9819a8a5b46b395bd54a9a2044"
    "1e2b62974e1f5a6292a2977014bd1e3deae63aeebb21694915e4");
// The length field 0x13 is 19: two alert bytes, one inner type byte and the 16-byte tag.
const Bytes kClientCloseNotify = hex("1703030013c9872760655666b74d7ff1153efd6db6d0b0e3");
// The length field 0x43 is 67: 50 payload bytes, one inner type byte and the 16-byte tag, so the
// whole record is 72 bytes with its header.
const Bytes kServerData = hex(
    "17030300432e937e11ef4ac740e538ad36005fc4a46932fc3225d05f82aa1b36e30efaf97d90e6dffc602dcb501a"
    "59a8fcc49c4bf2e5f0a21c0047c2abf332540dd032e167c2955d");
const Bytes kServerCloseNotify = hex("1703030013b58fd67166ebf599d24720cfbe7efa7a8864a9");

// The plaintext of both data records in the trace, the client's and the server's.
Bytes payload_0_to_49() {
    Bytes bytes;
    for (std::uint8_t i = 0; i < 50; ++i) bytes.push_back(i);
    return bytes;
}

// Two calls with the same suite and fill give matching keys for the two ends of a connection, and
// a different fill gives keys that can't open each other's records. A failed derivation marks the
// test failed but still returns empty keys, since a fatal assertion can't be used in a function
// that returns a value.
TrafficKeys keys_for(CipherSuite suite, std::uint8_t fill = 7) {
    const Bytes secret(secret_size_of(suite), fill);
    auto keys = TrafficKeys::derive(suite, secret);
    EXPECT_TRUE(keys);
    return keys.value_or(TrafficKeys{});
}

// A record sealed with `type` around `content`.
Bytes sealed(TrafficKeys& keys, ContentType type, const Bytes& content) {
    // The buffer has to be full size before sealing: the content is placed after the header, and
    // sealing works in place with room for the header, the inner type and the tag already there.
    Bytes record(sealed_size(content.size()));
    std::copy(content.begin(), content.end(), record.begin() + kHeaderBytes);
    // A false error code means success. Sealing also moves the sequence number in `keys` forward,
    // so successive calls give records that must be opened in the same order.
    EXPECT_FALSE(seal_in_place(keys, type, record));
    return record;
}

// The record is taken by value because opening works in place, which leaves the caller's copy fit
// for another attempt. The keys are taken by reference, so a successful open advances the reader's
// sequence number.
boost::system::error_code open_error(TrafficKeys& keys, Bytes record) {
    Opened opened;
    return open_in_place(keys, record, opened);
}

TEST(Tls13Records, KeysAndRecordsMatchThePublishedTrace) {
    auto client = TrafficKeys::derive(CipherSuite::Aes128GcmSha256, kClientSecret);
    auto server = TrafficKeys::derive(CipherSuite::Aes128GcmSha256, kServerSecret);
    ASSERT_TRUE(client && server);
    // The key array has room for the longest key, so only the first `key_size` bytes are compared
    // for this 16-byte-key suite.
    EXPECT_EQ(Bytes(client->key.begin(), client->key.begin() + client->key_size), hex("17422dda596ed5d9acd890e3c63f5051"));
    EXPECT_EQ(span_bytes(client->iv), hex("5b78923dee08579033e523d9"));
    EXPECT_EQ(Bytes(server->key.begin(), server->key.begin() + 16), hex("9f02283b6c9c07efc26bb9f2ac92e356"));
    EXPECT_EQ(span_bytes(server->iv), hex("cf782b88dd83549aadf1e984"));

    // What the client sent opens; the server's records come out byte for byte.
    server->sequence = 1;
    // The first keys open what arrives and the second seal what leaves, so this layer plays the
    // server. The server's sequence starts at 1 because its ticket used number 0 in the trace.
    RecordLayer layer(*client, *server);
    // A copy, because opening needs a writable buffer and the constant is used again at the end of
    // the test.
    Bytes data = kClientData;
    const auto inbound = layer.open(data);
    ASSERT_EQ(inbound.kind, RecordLayer::Inbound::Kind::Data) << inbound.error.message();
    EXPECT_EQ(span_bytes(inbound.data), payload_0_to_49());

    // The layer decides both the buffer's size and where the content starts, since it may have to
    // put a KeyUpdate record in front of the data.
    Bytes out(layer.sealed_bytes(50));
    const Bytes payload = payload_0_to_49();
    std::copy(payload.begin(), payload.end(), out.begin() + static_cast<std::ptrdiff_t>(layer.content_offset()));
    ASSERT_FALSE(layer.seal(ContentType::ApplicationData, out));
    EXPECT_EQ(out, kServerData);
    Bytes alert(layer.sealed_bytes(2));
    // The buffer is zeroed, so setting one byte gives {1, 0}: level warning, description
    // close_notify.
    alert[layer.content_offset()] = 1;
    // This must follow the data record: the sequence number is now 2, and the expected bytes match
    // only under that number.
    ASSERT_FALSE(layer.seal(ContentType::Alert, alert));
    EXPECT_EQ(alert, kServerCloseNotify);

    // The client's close_notify ends the stream, and nothing opens after it.
    Bytes close = kClientCloseNotify;
    EXPECT_EQ(layer.open(close).kind, RecordLayer::Inbound::Kind::End);
    EXPECT_EQ(layer.finished(), boost::asio::error::eof);
    Bytes again = kClientData;
    // The record is replayed after the end, yet the result is End and not an authentication
    // failure: the finished state decides before the record's contents matter.
    EXPECT_EQ(layer.open(again).kind, RecordLayer::Inbound::Kind::End);
}

TEST(Tls13Records, KeyUpdateDerivesTheNextGeneration) {
    // Expected values computed independently (HMAC-based HKDF) from the trace's secrets.
    auto keys = TrafficKeys::derive(CipherSuite::Aes128GcmSha256, kClientSecret);
    ASSERT_TRUE(keys);
    // Any nonzero value will do; it lets the check below show that an update restarts the count at
    // 0.
    keys->sequence = 9;
    ASSERT_TRUE(keys->update());
    // The secret array holds up to 48 bytes, of which a SHA-256 suite uses the first 32.
    EXPECT_EQ(Bytes(keys->secret.begin(), keys->secret.begin() + 32),
              hex("fcdfcc72725aaee48bf64e4fd8b749cdbdbab39d90da0b26e2245ca6ea167207"));
    EXPECT_EQ(Bytes(keys->key.begin(), keys->key.begin() + 16), hex("3879d82f5f14056e623f2ce5bfc66fce"));
    EXPECT_EQ(span_bytes(keys->iv), hex("5dfb2c5938c3379b6cc5d1f2"));
    EXPECT_EQ(keys->sequence, 0u);

    Bytes secret384;
    for (std::uint8_t i = 0; i < 48; ++i) secret384.push_back(i);
    auto keys384 = TrafficKeys::derive(CipherSuite::Aes256GcmSha384, secret384);
    ASSERT_TRUE(keys384);
    ASSERT_TRUE(keys384->update());
    // This suite fills both arrays, 48 bytes of secret and 32 of key, so they are compared whole.
    EXPECT_EQ(span_bytes(keys384->secret),
              hex("401331b63e9d59f202e8f041042d9516f4cd7fa2e2ee14631d3b49fc340d7af37fc2c0c9f252d8036f81ec5b85cbe5db"));
    EXPECT_EQ(span_bytes(keys384->key), hex("eb354f3b48924ed78de34dd8aa6a6a0a51d857ddad1454d5cfa7b69f60712911"));
    EXPECT_EQ(span_bytes(keys384->iv), hex("8478ffbe4f2e5450789775b3"));

    // A secret of the wrong size for the suite is refused.
    EXPECT_FALSE(TrafficKeys::derive(CipherSuite::Aes256GcmSha384, kClientSecret));
    // The two refusals cover both directions: 32 bytes where 48 are needed, then 48 where 32 are
    // needed.
    EXPECT_FALSE(TrafficKeys::derive(CipherSuite::ChaCha20Poly1305Sha256, secret384));
}

TEST(Tls13Records, EverySuiteRoundTripsEverySizeInOrder) {
    for (const CipherSuite suite :
         {CipherSuite::Aes128GcmSha256, CipherSuite::Aes256GcmSha384, CipherSuite::ChaCha20Poly1305Sha256}) {
        // Writer and reader are separate copies whose sequence numbers advance in step, one for
        // each record, across all the sizes below.
        TrafficKeys writer = keys_for(suite), reader = keys_for(suite);
        for (const std::size_t size : {std::size_t{1}, std::size_t{300}, kMaxPlaintext}) {
            Bytes content(size);
            // The pattern runs through every byte value, zeros included, so content that was
            // shifted, cut or stripped of its own zeros would show.
            for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<std::uint8_t>(i * 31 + 1);
            Bytes record = sealed(writer, ContentType::ApplicationData, content);
            // The 22 extra bytes are the 5-byte header, the inner type byte and the 16-byte tag.
            EXPECT_EQ(record.size(), size + 22);
            Opened opened;
            ASSERT_FALSE(open_in_place(reader, record, opened)) << static_cast<int>(suite) << " " << size;
            EXPECT_EQ(opened.type, ContentType::ApplicationData);
            EXPECT_EQ(span_bytes(opened.content), content);
        }
        // Out of order: the sequence number is part of the nonce.
        Bytes first = sealed(writer, ContentType::ApplicationData, Bytes{1});
        Bytes second = sealed(writer, ContentType::ApplicationData, Bytes{2});
        // Three sizes have left both sides at sequence 3. `first` takes 3 and `second` takes 4, so
        // the reader tries number 3 on a record sealed under 4 and the tag doesn't match.
        EXPECT_EQ(open_error(reader, second), RecordError::bad_record_mac);
    }
}

TEST(Tls13Records, PaddingIsStrippedAndBadInnerPlaintextsAreRefused) {
    struct Case {
        const char* name;
        Bytes inner;  // content, inner type and padding, sealed as they are
        boost::system::error_code expected;
        Bytes content = {};
    };
    Bytes oversize(kMaxPlaintext + 1, 'x');
    // 23 is the application data type. With it the inner plaintext is 2^14 + 2 bytes and the
    // sealed body 16402, still under the header's limit of 16640, so it is the content size that
    // gets refused.
    oversize.push_back(23);
    const std::vector<Case> cases = {
        {"padded data", {'h', 'i', 23, 0, 0, 0, 0}, {}, {'h', 'i'}},
        {"padded alert", {1, 0, 21, 0}, {}, {1, 0}},
        {"only padding", {0, 0, 0}, RecordError::unexpected_message},
        {"content over 2^14", oversize, RecordError::record_overflow},
    };
    for (const auto& c : cases) {
        // The reader is copied before anything is sealed, so both start at sequence 0.
        TrafficKeys writer = keys_for(CipherSuite::Aes128GcmSha256), reader = writer;
        // All but the last byte as content, the last as the inner type: `inner` exactly.
        Bytes record(sealed_size(c.inner.size() - 1));
        // For "padded data" the content is h, i, 23, 0, 0, 0 and the type is the last 0. Opening
        // must skip the zeros from the end, take 23 as the type and return "hi". In "padded alert"
        // the zero before 21 belongs to the content and has to stay.
        std::copy(c.inner.begin(), c.inner.end() - 1, record.begin() + kHeaderBytes);
        ASSERT_FALSE(seal_in_place(writer, static_cast<ContentType>(c.inner.back()), record)) << c.name;
        Opened opened;
        EXPECT_EQ(open_in_place(reader, record, opened), c.expected) << c.name;
        if (!c.expected) {
            EXPECT_EQ(span_bytes(opened.content), c.content) << c.name;
        }
    }
}

TEST(Tls13Records, HeadersAreCheckedBeforeAnythingIsRead) {
    struct Case {
        const char* name;
        Bytes header;
        boost::system::error_code expected;
        std::size_t body = 0;
    };
    // The length is big-endian in the last two bytes: 0x41, 0x00 is 16640, which is 2^14 plus 256
    // bytes of allowed expansion, and 0x4101 is one too many. A zero length is reported with the
    // same error as one that is too large.
    const std::vector<Case> cases = {
        {"application data", {23, 3, 3, 0x40, 0x00}, {}, 0x4000},
        {"largest body", {23, 3, 3, 0x41, 0x00}, {}, 0x4100},
        {"one past the largest", {23, 3, 3, 0x41, 0x01}, RecordError::record_overflow},
        {"empty body", {23, 3, 3, 0, 0}, RecordError::record_overflow},
        {"handshake outer type", {22, 3, 3, 0, 10}, RecordError::unexpected_message},
        {"change_cipher_spec after the handshake", {20, 3, 3, 0, 1}, RecordError::unexpected_message},
        {"old version", {23, 3, 1, 0, 10}, RecordError::decode_error},
    };
    for (const auto& c : cases) {
        std::size_t body = 0;
        // The span has a fixed extent, so each header in the table must have exactly five bytes.
        const auto error = read_header(std::span<const std::uint8_t, kHeaderBytes>(c.header.data(), kHeaderBytes), body);
        EXPECT_EQ(error, c.expected) << c.name;
        if (!c.expected) {
            EXPECT_EQ(body, c.body) << c.name;
        }
    }
}

TEST(Tls13Records, AnyChangedByteOrWrongKeyFailsAuthentication) {
    TrafficKeys writer = keys_for(CipherSuite::ChaCha20Poly1305Sha256);
    // Kept unused as a template: each attempt copies it, so every reader starts at sequence 0, the
    // number the record was sealed under.
    const TrafficKeys fresh = keys_for(CipherSuite::ChaCha20Poly1305Sha256);
    const Bytes record = sealed(writer, ContentType::ApplicationData, Bytes(40, 'a'));
    // The header (associated data), the body and the tag are all covered.
    for (const std::size_t at : {std::size_t{4}, kHeaderBytes, record.size() / 2, record.size() - 1}) {
        Bytes changed = record;
        // The record is 62 bytes, so the offsets are 4 (low byte of the length), 5 (first
        // encrypted byte), 31 (middle) and 61 (last byte of the tag). Flipping a single bit is
        // enough for each to fail.
        changed[at] ^= 0x01;
        TrafficKeys reader = fresh;
        EXPECT_EQ(open_error(reader, changed), RecordError::bad_record_mac) << at;
    }
    TrafficKeys other = keys_for(CipherSuite::ChaCha20Poly1305Sha256, 8);
    EXPECT_EQ(open_error(other, record), RecordError::bad_record_mac);
    TrafficKeys reader = fresh;
    // Ten body bytes can't even hold the 16-byte tag; the short record is reported like a forged
    // one.
    EXPECT_EQ(open_error(reader, Bytes(record.begin(), record.begin() + kHeaderBytes + 10)), RecordError::bad_record_mac);
}

TEST(Tls13Records, TheLastSequenceNumberIsNeverUsed) {
    TrafficKeys keys = keys_for(CipherSuite::Aes256GcmSha384);
    // One below the maximum is the last number that may be used; sealing with it moves the count
    // to the maximum, which is refused.
    keys.sequence = std::numeric_limits<std::uint64_t>::max() - 1;
    TrafficKeys reader = keys;
    Bytes record = sealed(keys, ContentType::ApplicationData, Bytes{1});
    EXPECT_FALSE(open_error(reader, record));
    Bytes last(sealed_size(1));
    EXPECT_EQ(seal_in_place(keys, ContentType::ApplicationData, last), RecordError::sequence_exhausted);
    // The reader has reached the maximum as well. The same record would fail its tag under the new
    // number, so this error shows that exhaustion is reported ahead of authentication.
    EXPECT_EQ(open_error(reader, record), RecordError::sequence_exhausted);
}

// A layer with known keys and a peer holding the matching ones.
struct LayerPair {
    // The two directions use different fills, so a layer that mixed up its read and write keys
    // would fail to authenticate. Members are initialised in declaration order, so both keys must
    // stay above `layer`.
    TrafficKeys peer_write = keys_for(CipherSuite::Aes128GcmSha256, 1);
    TrafficKeys peer_read = keys_for(CipherSuite::Aes128GcmSha256, 2);
    RecordLayer layer{peer_write, peer_read};

    // The caller owns `storage` because the record is opened in place and its content is read
    // after this returns. Reusing the same storage for another call overwrites the earlier
    // content.
    RecordLayer::Inbound receive(ContentType type, const Bytes& content, Bytes& storage) {
        storage = sealed(peer_write, type, content);
        return layer.open(storage);
    }
    // What the layer sends for `content`, opened by the peer record by record.
    std::vector<Opened> send(const Bytes& content, Bytes& storage) {
        // The size must be asked for right before sealing, since it grows when a KeyUpdate answer
        // is waiting.
        storage.assign(layer.sealed_bytes(content.size()), 0);
        std::copy(content.begin(), content.end(), storage.begin() + static_cast<std::ptrdiff_t>(layer.content_offset()));
        EXPECT_FALSE(layer.seal(ContentType::ApplicationData, storage));
        std::vector<Opened> records;
        for (std::size_t at = 0; at < storage.size();) {
            // Bytes 3 and 4 hold the body length, high byte first. One byte of data gives 1 + 1 +
            // 16 = 18, so the step to the next record is 23.
            const std::size_t size = kHeaderBytes + (std::size_t{storage[at + 3]} << 8 | storage[at + 4]);
            Opened opened;
            EXPECT_FALSE(open_in_place(peer_read, std::span(storage.data() + at, size), opened));
            records.push_back(opened);
            if (opened.type == ContentType::Handshake) {
                // The record after a KeyUpdate is under the next key, so the peer has to move on
                // before the loop opens it.
                EXPECT_TRUE(peer_read.update());
            }
            at += size;
        }
        return records;
    }
};

TEST(Tls13Records, AKeyUpdateChangesTheReadKeyAndARequestedOneIsAnsweredBeforeTheNextData) {
    LayerPair pair;
    Bytes storage;
    // Not requested: the read key moves, ours stays.
    EXPECT_EQ(pair.receive(ContentType::Handshake, {24, 0, 0, 1, 0}, storage).kind, RecordLayer::Inbound::Kind::Nothing);
    // The peer updates its key only after sealing the KeyUpdate, which itself travels under the
    // old key.
    ASSERT_TRUE(pair.peer_write.update());
    auto data = pair.receive(ContentType::ApplicationData, {'a'}, storage);
    ASSERT_EQ(data.kind, RecordLayer::Inbound::Kind::Data) << data.error.message();
    // A single record shows that no answer was sent, because the last byte of the KeyUpdate was 0,
    // meaning not requested.
    EXPECT_EQ(pair.send({'b'}, storage).size(), 1u);

    // Requested twice while we are silent: one KeyUpdate of ours, under the old key, then
    // the data under the new one.
    for (int i = 0; i < 2; ++i) {
        // The last byte is now 1, asking for an update in return. The second request is already
        // sealed under the key that follows the first, so the read key must move each time.
        EXPECT_EQ(pair.receive(ContentType::Handshake, {24, 0, 0, 1, 1}, storage).kind,
                  RecordLayer::Inbound::Kind::Nothing);
        ASSERT_TRUE(pair.peer_write.update());
    }
    const auto records = pair.send({'c'}, storage);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].type, ContentType::Handshake);
    // The answer ends in 0; if it asked for an update too, the two sides would keep answering each
    // other.
    EXPECT_EQ(span_bytes(records[0].content), (Bytes{24, 0, 0, 1, 0}));
    EXPECT_EQ(span_bytes(records[1].content), Bytes{'c'});
    // One record again: the answer is sent once and doesn't repeat with later data.
    EXPECT_EQ(pair.send({'d'}, storage).size(), 1u);
    // The peer has updated three times by now, so this opens only if the layer's read key followed
    // each of them.
    EXPECT_EQ(pair.receive(ContentType::ApplicationData, {'e'}, storage).kind, RecordLayer::Inbound::Kind::Data);
}

TEST(Tls13Records, AnythingButDataKeyUpdateAndCloseNotifyFailsTheLayerForGood) {
    struct Case {
        const char* name;
        ContentType type;
        Bytes content;
        boost::system::error_code expected;
    };
    const std::vector<Case> cases = {
        {"NewSessionTicket from a client", ContentType::Handshake, {4, 0, 0, 1, 0}, RecordError::unexpected_message},
        {"KeyUpdate of two bytes", ContentType::Handshake, {24, 0, 0, 2, 0, 0}, RecordError::decode_error},
        {"KeyUpdate asking for 2", ContentType::Handshake, {24, 0, 0, 1, 2}, RecordError::illegal_parameter},
        {"KeyUpdate with more after it", ContentType::Handshake, {24, 0, 0, 1, 0, 24}, RecordError::unexpected_message},
        {"a handshake header split over records", ContentType::Handshake, {24, 0}, RecordError::unexpected_message},
        {"fatal alert", ContentType::Alert, {2, 40}, RecordError::peer_alert},
        {"user_canceled", ContentType::Alert, {1, 90}, RecordError::peer_alert},
        {"alert of three bytes", ContentType::Alert, {1, 0, 0}, RecordError::decode_error},
        {"change_cipher_spec inside", ContentType::ChangeCipherSpec, {1}, RecordError::unexpected_message},
        {"unknown inner type", static_cast<ContentType>(99), {1}, RecordError::unexpected_message},
    };
    for (const auto& c : cases) {
        // A fresh pair for each case, because a failure is permanent for its layer.
        LayerPair pair;
        Bytes storage;
        const auto inbound = pair.receive(c.type, c.content, storage);
        EXPECT_EQ(inbound.kind, RecordLayer::Inbound::Kind::Failed) << c.name;
        EXPECT_EQ(inbound.error, c.expected) << c.name;
        // Nothing more is opened or sealed.
        EXPECT_EQ(pair.receive(ContentType::ApplicationData, {'x'}, storage).error, c.expected) << c.name;
        Bytes out(pair.layer.sealed_bytes(1));
        // Both directions report the first error, not a new one, so the original cause stays
        // available even when the failure came from reading.
        EXPECT_EQ(pair.layer.seal(ContentType::ApplicationData, out), c.expected) << c.name;
    }
    // An empty data record is allowed and carries nothing.
    LayerPair pair;
    Bytes storage;
    // The result is Nothing and not Data with zero bytes, and the layer has not failed.
    EXPECT_EQ(pair.receive(ContentType::ApplicationData, {}, storage).kind, RecordLayer::Inbound::Kind::Nothing);
}

TEST(Tls13Records, OnlyTheThreeAeadSuitesAreCarried) {
    EXPECT_EQ(cipher_suite_from_id(0x1301), CipherSuite::Aes128GcmSha256);
    EXPECT_EQ(cipher_suite_from_id(0x1302), CipherSuite::Aes256GcmSha384);
    EXPECT_EQ(cipher_suite_from_id(0x1303), CipherSuite::ChaCha20Poly1305Sha256);
    // The lookup returns an empty optional for an id it doesn't carry.
    EXPECT_FALSE(cipher_suite_from_id(0x1304));  // AES-CCM
    EXPECT_FALSE(cipher_suite_from_id(0xc02f));  // a TLS 1.2 suite
}

}  // namespace
}  // namespace corvane::server::tls13
