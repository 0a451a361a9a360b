/*
 * Times pointer-move messages at successive points inside webrtcbin. A tracer hook catches the
 * relevant GStreamer elements as they are created and attaches pad probes and a signal handler, so
 * installation has to precede the first pairing. The callbacks append to one shared record under a
 * lock, and only between arming and taking it. A hash of the encrypted bytes ties a buffer leaving
 * nicesrc to the packet later decrypted from it, while the later stages are plain lists of times
 * in arrival order.
 */
#include "hop_probes.h"

#include <gst/gst.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string_view>
#include <unordered_set>
#include <utility>

namespace corvane::bench {
namespace {

// The callbacks test armed without the lock, so they cost almost nothing outside a measurement.
// The other fields are touched only with the lock held.
struct State {
    std::mutex lock;
    std::atomic<bool> armed{false};
    std::size_t capacity = 0;
    HopRecord record;
    std::unordered_set<std::uint32_t> seen_tsns;  // an SCTP retransmission is not a new message
};

State& state() {
    static auto* s = new State;  // leaked: probes may still fire while the process exits
    return *s;
}

WallTime now() { return std::chrono::system_clock::now(); }

// Tests the prefix only: "m,1,0" passes, a lone "m" is too short. Three stages share this test so
// that their lists count the same messages.
bool is_move(const std::uint8_t* data, std::size_t size) { return size >= 2 && data[0] == 'm' && data[1] == ','; }

std::uint32_t be32(const std::uint8_t* p) {
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}
std::uint16_t be16(const std::uint8_t* p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }

// The record dtlsdec is decrypting on this thread: its chain pushes the plaintext from
// within, so the source pad's probe runs on the same thread before the next record.
thread_local std::uint64_t current_record = 0;
// Thread-local because each peer's decoder may run on its own streaming thread; a shared variable
// could pair a packet with another thread's record.
thread_local WallTime current_record_at{};

class MappedBuffer {
public:
    explicit MappedBuffer(GstBuffer* buffer) : buffer_(buffer), ok_(gst_buffer_map(buffer, &map_, GST_MAP_READ)) {}
    ~MappedBuffer() {
        if (ok_) gst_buffer_unmap(buffer_, &map_);
    }
    MappedBuffer(const MappedBuffer&) = delete;
    MappedBuffer& operator=(const MappedBuffer&) = delete;
    bool ok() const { return ok_; }
    const std::uint8_t* data() const { return map_.data; }
    std::size_t size() const { return map_.size; }

private:
    GstBuffer* buffer_;
    // Must stay declared before ok_. Members initialise in declaration order, and ok_'s
    // initialiser fills this struct, which a later default initialiser would wipe.
    GstMapInfo map_ = GST_MAP_INFO_INIT;
    bool ok_;
};

// DTLS application data (content type 23); handshakes and alerts are not messages.
bool is_application_data(const MappedBuffer& m) { return m.size() >= 13 && m.data()[0] == 23; }

GstPadProbeReturn on_nicesrc_buffer(GstPad*, GstPadProbeInfo* info, gpointer) {
    auto& s = state();
    if (!s.armed) return GST_PAD_PROBE_OK;
    // The clock is read before mapping, hashing and locking, so that the probe's own work and any
    // wait for the lock stay out of the stamp.
    const WallTime at = now();
    MappedBuffer m(GST_PAD_PROBE_INFO_BUFFER(info));
    if (!m.ok() || !is_application_data(m)) return GST_PAD_PROBE_OK;
    const std::uint64_t hash = datagram_hash(m.data(), m.size());
    std::lock_guard guard(s.lock);
    // Twice the capacity, since application data also carries records without a move, such as SCTP
    // acknowledgements. With 5000 messages the list stops at 10000 entries.
    if (s.record.nicesrc.size() < 2 * s.capacity) s.record.nicesrc.emplace_back(hash, at);
    return GST_PAD_PROBE_OK;
}

GstPadProbeReturn on_dtls_record(GstPad*, GstPadProbeInfo* info, gpointer) {
    if (!state().armed) return GST_PAD_PROBE_OK;
    current_record_at = now();
    MappedBuffer m(GST_PAD_PROBE_INFO_BUFFER(info));
    // Zero marks a record that could not be mapped or is not application data, so a stale hash is
    // not carried over to the next packet.
    current_record = m.ok() && is_application_data(m) ? datagram_hash(m.data(), m.size()) : 0;
    return GST_PAD_PROBE_OK;
}

// The plaintext is one SCTP packet: a 12-byte common header, then chunks padded to four
// bytes. A DATA chunk (type 0) holds TSN, stream, SSN, PPID and the user data.
GstPadProbeReturn on_sctp_packet(GstPad*, GstPadProbeInfo* info, gpointer) {
    auto& s = state();
    if (!s.armed) return GST_PAD_PROBE_OK;
    const WallTime at = now();
    MappedBuffer m(GST_PAD_PROBE_INFO_BUFFER(info));
    if (!m.ok() || m.size() < 12) return GST_PAD_PROBE_OK;
    std::size_t offset = 12;
    std::lock_guard guard(s.lock);
    while (offset + 4 <= m.size()) {
        const std::uint8_t* chunk = m.data() + offset;
        const std::size_t length = be16(chunk + 2);
        // A length under 4 could leave the offset standing still and loop forever; one past the
        // end would read outside the buffer.
        if (length < 4 || offset + length > m.size()) break;
        // The order matters: length > 16 keeps the header reads in bounds, and the TSN is inserted
        // only for a move, so a repeated TSN fails here and the first arrival's time stands.
        if (chunk[0] == 0 && length > 16 && is_move(chunk + 16, length - 16) && be32(chunk + 12) == 51 &&
            s.seen_tsns.insert(be32(chunk + 4)).second && s.record.decrypted.size() < s.capacity) {
            s.record.decrypted.push_back({current_record, current_record_at, at});
        }
        // The length field excludes padding, so it is rounded up to four. "m,1,0" makes a chunk of
        // 16 + 5 = 21 bytes, and the next one starts 24 further on.
        offset += (length + 3) & ~std::size_t{3};
    }
    return GST_PAD_PROBE_OK;
}

// Here the buffer is the bare user data, with no chunk header, so the prefix test starts at byte
// 0.
GstPadProbeReturn on_sctp_message(GstPad*, GstPadProbeInfo* info, gpointer) {
    auto& s = state();
    if (!s.armed) return GST_PAD_PROBE_OK;
    const WallTime at = now();
    MappedBuffer m(GST_PAD_PROBE_INFO_BUFFER(info));
    if (!m.ok() || !is_move(m.data(), m.size())) return GST_PAD_PROBE_OK;
    std::lock_guard guard(s.lock);
    if (s.record.sctp_out.size() < s.capacity) s.record.sctp_out.push_back(at);
    return GST_PAD_PROBE_OK;
}

void on_message_string(GObject*, gchar* text, gpointer) {
    auto& s = state();
    if (!s.armed) return;
    const WallTime at = now();
    if (!text || !is_move(reinterpret_cast<const std::uint8_t*>(text), std::strlen(text))) return;
    std::lock_guard guard(s.lock);
    if (s.record.signal.size() < s.capacity) s.record.signal.push_back(at);
}

// Connected before the product's own handler (the tracer sees webrtcbin as it is made), so
// this one runs first and its handler on each channel is the first to hear a message.
void on_data_channel(GstElement*, GObject* channel, gpointer) {
    g_signal_connect(channel, "on-message-string", G_CALLBACK(on_message_string), nullptr);
}

std::string_view factory_of(GstElement* element) {
    GstElementFactory* factory = gst_element_get_factory(element);
    return factory ? gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(factory)) : "";
}

void probe_pad(GstPad* pad, GstPadProbeCallback callback) {
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, callback, nullptr, nullptr);
}

void on_pad_added(GstElement* element, GstPad* pad, gpointer) {
    const auto factory = factory_of(element);
    // Sink pads also arrive here through the walk over existing pads; without this test their
    // still undecoded input would be probed as output.
    if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC) return;
    if (factory == "dtlsdec") probe_pad(pad, on_sctp_packet);
    else if (factory == "sctpdec") probe_pad(pad, on_sctp_message);
}

// Runs for every element made in the process; other factories fall through untouched.
void on_element_new(GstTracer*, GstClockTime, GstElement* element) {
    const auto factory = factory_of(element);
    if (factory == "webrtcbin") {
        g_signal_connect(element, "on-data-channel", G_CALLBACK(on_data_channel), nullptr);
    } else if (factory == "nicesrc") {
        if (GstPad* pad = gst_element_get_static_pad(element, "src")) {
            probe_pad(pad, on_nicesrc_buffer);
            // Drops only the reference the lookup returned. The probe belongs to the pad and stays
            // with it.
            gst_object_unref(pad);
        }
    } else if (factory == "dtlsdec" || factory == "sctpdec") {
        if (factory == "dtlsdec") {
            if (GstPad* pad = gst_element_get_static_pad(element, "sink")) {
                probe_pad(pad, on_dtls_record);
                gst_object_unref(pad);
            }
        }
        // Source pads come later (requested by the DTLS bin, one per SCTP stream).
        g_signal_connect(element, "pad-added", G_CALLBACK(on_pad_added), nullptr);
        // The signal reports future pads only, so pads the element already has are passed through
        // the same handler.
        gst_element_foreach_pad(
            element,
            [](GstElement* e, GstPad* pad, gpointer) -> gboolean {
                on_pad_added(e, pad, nullptr);
                return TRUE;
            },
            nullptr);
    }
}

// GstTracer is abstract, so an empty subclass is needed to create an instance. The static keeps
// registration to one, as a type name can be registered only once.
GType hop_tracer_type() {
    static const GType type = g_type_register_static_simple(GST_TYPE_TRACER, "CorvaneBenchHopTracer",
                                                             sizeof(GstTracerClass), nullptr, sizeof(GstTracer),
                                                             nullptr, GTypeFlags{});
    return type;
}

}  // namespace

// Depends on byte order as well as content, and wraps modulo 2^64. Both probes must hash the same
// whole record, or their entries will not match.
std::uint64_t datagram_hash(const std::uint8_t* data, std::size_t size) {
    std::uint64_t hash = 14695981039346656037ull;
    for (std::size_t i = 0; i < size; ++i) hash = (hash ^ data[i]) * 1099511628211ull;
    return hash;
}

// The first call decides for good: made before GStreamer is initialised, it returns false and so
// does every later call. Repeated calls do not add a second hook.
bool install_hop_probes() {
    static const bool installed = [] {
        if (!gst_is_initialized()) return false;
        // Kept for the life of the process, like the hooks that refer to it.
        auto* tracer = static_cast<GstTracer*>(g_object_new(hop_tracer_type(), nullptr));
        gst_tracing_register_hook(tracer, "element-new", G_CALLBACK(on_element_new));
        return true;
    }();
    return installed;
}

void arm_hop_probes(std::size_t messages) {
    auto& s = state();
    std::lock_guard guard(s.lock);
    s.record = HopRecord{};
    // Reserving up front keeps the probes from reallocating, and so from adding delay, while
    // messages are being timed.
    s.record.decrypted.reserve(messages);
    s.record.nicesrc.reserve(2 * messages);
    s.record.sctp_out.reserve(messages);
    s.record.signal.reserve(messages);
    s.seen_tsns.clear();
    s.seen_tsns.reserve(2 * messages);
    s.capacity = messages;
    // Set last, still under the lock, so a callback that sees it waits until the lists and
    // capacity are ready.
    s.armed = true;
}

HopRecord take_hop_record() {
    auto& s = state();
    // Disarmed before locking to turn new callbacks away. One already past its check may still
    // append after the swap; arming again discards that entry.
    s.armed = false;
    std::lock_guard guard(s.lock);
    return std::exchange(s.record, HopRecord{});
}

}  // namespace corvane::bench
