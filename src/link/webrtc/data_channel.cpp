/*
 * Carries a webrtcbin channel's events to the installed handlers in a fixed order. Signal
 * callbacks copy their payload and post to the strand, where opened(), received() and closed()
 * record the event and call flush(), the one place that runs handlers. Installing a handler goes
 * through the same strand and flushes too, so either may come first. Sending does not use the
 * strand and checks an atomic flag instead.
 */
#include "link/webrtc/data_channel.h"

#include "log/log.h"

namespace corvane::link::webrtc {
namespace {

using Hook = SignalHook<GstDataChannel>;

void on_open_signal(GstWebRTCDataChannel*, gpointer data) {
    hook_of<GstDataChannel>(data).post([](GstDataChannel& channel) { channel.opened(); });
}

void on_close_signal(GstWebRTCDataChannel*, gpointer data) {
    hook_of<GstDataChannel>(data).post([](GstDataChannel& channel) { channel.closed(); });
}

// The text is only lent for the duration of the signal, so it is copied before posting. A null
// text arrives as an empty message.
void on_string_signal(GstWebRTCDataChannel*, gchar* text, gpointer data) {
    hook_of<GstDataChannel>(data).post(
        [text = std::string(text ? text : "")](GstDataChannel& channel) mutable { channel.received(std::move(text), false); });
}

void on_data_signal(GstWebRTCDataChannel*, GBytes* bytes, gpointer data) {
    std::string copy;
    if (bytes) {
        gsize size = 0;
        const auto* raw = static_cast<const char*>(g_bytes_get_data(bytes, &size));
        // Copied with its size, so zero bytes inside the data survive.
        copy.assign(raw ? raw : "", raw ? size : 0);
    }
    hook_of<GstDataChannel>(data).post(
        [copy = std::move(copy)](GstDataChannel& channel) mutable { channel.received(std::move(copy), true); });
}

// An empty function becomes a null pointer, so flush() needs to test only the pointer, and
// installing an empty handler removes the one before.
template <class Signature>
std::shared_ptr<const std::function<Signature>> share(std::function<Signature> handler) {
    if (!handler) return nullptr;
    return std::make_shared<const std::function<Signature>>(std::move(handler));
}

void on_error_signal(GstWebRTCDataChannel*, GError* error, gpointer) {
    // Logging is thread-safe and does not wait on anything webrtcbin holds.
    log::line("webrtc: data channel error: {}", error && error->message ? error->message : "unknown");
}

}  // namespace

// Signals are connected here and not in the constructor, because the weak pointer they carry
// exists only once a shared_ptr owns the object. Being weak, it lets the channel be destroyed
// while signals are still connected.
std::shared_ptr<GstDataChannel> GstDataChannel::adopt(GstWebRTCDataChannel* channel, const Strand& strand) {
    auto adopted = std::make_shared<GstDataChannel>(ref_object(channel), strand);
    std::weak_ptr<GstDataChannel> weak = adopted;
    auto& signals = adopted->signals_;
    signals.connect(channel, "on-open", G_CALLBACK(on_open_signal), weak, strand);
    signals.connect(channel, "on-close", G_CALLBACK(on_close_signal), weak, strand);
    signals.connect(channel, "on-message-string", G_CALLBACK(on_string_signal), weak, strand);
    signals.connect(channel, "on-message-data", G_CALLBACK(on_data_signal), weak, strand);
    signals.connect(channel, "on-error", G_CALLBACK(on_error_signal), weak, strand);
    // webrtcbin 1.22 may announce a channel that is open already and still raise on-open
    // afterwards; read the state only after connecting so that neither way is missed.
    GstWebRTCDataChannelState state = GST_WEBRTC_DATA_CHANNEL_STATE_CONNECTING;
    g_object_get(channel, "ready-state", &state, nullptr);
    if (state == GST_WEBRTC_DATA_CHANNEL_STATE_OPEN) {
        // Posted, since this is a webrtcbin thread and opened() belongs to the strand. If on-open
        // is raised as well, open_reported_ keeps the handler from running twice.
        boost::asio::post(strand, [weak] {
            if (auto alive = weak.lock()) alive->opened();
        });
    }
    return adopted;
}

GstDataChannel::GstDataChannel(ObjectRef<GstWebRTCDataChannel> channel, Strand strand)
    : channel_(std::move(channel)), strand_(std::move(strand)) {
    gchar* label = nullptr;
    gint id = -1;
    g_object_get(channel_.get(), "label", &label, "id", &id, nullptr);
    label_ = take_string(label);
    // A negative id means none is assigned yet and is stored as 0.
    id_ = id < 0 ? 0 : static_cast<std::uint16_t>(id);
}

GstDataChannel::~GstDataChannel() { signals_.disconnect_all(); }

Status GstDataChannel::send_text(std::string_view text) {
    if (closed_for_sending_) return Error{"data channel is closed"};
    // The C function reads up to a terminating zero, which a string_view need not have.
    const std::string terminated(text);
    GError* raw_error = nullptr;
    if (!gst_webrtc_data_channel_send_string_full(channel_.get(), terminated.c_str(), &raw_error)) {
        // The error is ours to free; the message is copied into the result before that happens.
        GErrorRef error(raw_error);
        return Error{error && error->message ? error->message : "webrtcbin refused the message"};
    }
    return std::nullopt;
}

void GstDataChannel::on_open(std::function<void()> handler) {
    boost::asio::post(strand_, [self = shared_from_this(), handler = std::move(handler)]() mutable {
        self->open_handler_ = share(std::move(handler));
        self->flush();
    });
}

void GstDataChannel::on_message(std::function<void(std::string, bool)> handler) {
    boost::asio::post(strand_, [self = shared_from_this(), handler = std::move(handler)]() mutable {
        self->message_handler_ = share(std::move(handler));
        self->flush();
    });
}

// Install the message handler before this one. On a channel that has already closed, flush()
// reports the close as soon as this handler exists and, finding no message handler, discards the
// waiting messages.
void GstDataChannel::on_close(std::function<void()> handler) {
    boost::asio::post(strand_, [self = shared_from_this(), handler = std::move(handler)]() mutable {
        self->close_handler_ = share(std::move(handler));
        self->flush();
    });
}

void GstDataChannel::opened() {
    if (closed_) return;
    open_ = true;
    flush();
}

void GstDataChannel::received(std::string data, bool binary) {
    pending_messages_.emplace_back(std::move(data), binary);
    flush();
}

void GstDataChannel::closed() {
    // closed_ is read on the strand only; its atomic twin lets send_text() refuse from another
    // thread.
    closed_ = true;
    closed_for_sending_ = true;
    flush();
}

// Leaves closed_ alone: that changes when on-close arrives, so messages received until then are
// still delivered.
bool GstDataChannel::start_close() {
    if (closed_) return false;
    gst_webrtc_data_channel_close(channel_.get());
    return true;
}

// Delivers whatever the flags and handlers now allow. If the open event, two messages and the
// close all came before any handler, installing the open, message and close handlers in that order
// yields open, both messages, then close.
void GstDataChannel::flush() {
    // Handlers may install other handlers or close things; each step re-checks its own flag
    // before calling out, so a handler running flush() again does not repeat an event.
    if (open_ && !open_reported_ && open_handler_) {
        open_reported_ = true;
        const auto handler = open_handler_;
        (*handler)();
    }
    // Messages wait for the open event, so that the handler sees "open" before any message.
    while ((open_reported_ || !open_handler_) && message_handler_ && !pending_messages_.empty()) {
        auto [data, binary] = std::move(pending_messages_.front());
        pending_messages_.pop_front();
        const auto handler = message_handler_;
        (*handler)(std::move(data), binary);
    }
    // With no message handler at all, what is left is dropped rather than holding back the close.
    if (closed_ && !close_reported_ && close_handler_ && (pending_messages_.empty() || !message_handler_)) {
        close_reported_ = true;
        pending_messages_.clear();
        const auto handler = close_handler_;
        (*handler)();
    }
}

}  // namespace corvane::link::webrtc
