// A data channel that the browser opened, over GstWebRTCDataChannel. Signals are connected on
// the webrtcbin thread that announced the channel (so no message can slip past), and every
// event is handled on the strand: open once, messages in order, close once. Events that come
// before their handler is installed are kept and delivered when it is.
#pragma once

#include "link/webrtc/gobject_ref.h"
#include "link/webrtc/peer_connection.h"
#include "link/webrtc/signal_hook.h"

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <utility>

namespace corvane::link::webrtc {

class GstDataChannel final : public DataChannel, public std::enable_shared_from_this<GstDataChannel> {
public:
    // On the announcing webrtcbin thread; the caller moves the result onto the strand.
    static std::shared_ptr<GstDataChannel> adopt(GstWebRTCDataChannel* channel, const Strand& strand);

    GstDataChannel(ObjectRef<GstWebRTCDataChannel> channel, Strand strand);
    ~GstDataChannel() override;

    std::string label() const override { return label_; }
    std::uint16_t id() const override { return id_; }
    Status send_text(std::string_view text) override;
    void on_open(std::function<void()> handler) override;
    void on_message(std::function<void(std::string data, bool binary)> handler) override;
    void on_close(std::function<void()> handler) override;

    // Strand only.
    void opened();
    void received(std::string data, bool binary);
    void closed();
    // Starts the SCTP stream reset, so that the browser sees its channel close; false when
    // the channel is closed already.
    bool start_close();
    bool is_closed() const { return closed_; }

private:
    void flush();

    ObjectRef<GstWebRTCDataChannel> channel_;
    Strand strand_;
    std::string label_;
    std::uint16_t id_ = 0;
    SignalConnections signals_;
    std::atomic<bool> closed_for_sending_{false};

    // Strand only. Held by shared pointer so that a call can keep its handler alive (a
    // handler may replace itself) without copying the function for every message.
    std::shared_ptr<const std::function<void()>> open_handler_;
    std::shared_ptr<const std::function<void(std::string, bool)>> message_handler_;
    std::shared_ptr<const std::function<void()>> close_handler_;
    bool open_ = false;
    bool open_reported_ = false;
    bool closed_ = false;
    bool close_reported_ = false;
    std::deque<std::pair<std::string, bool>> pending_messages_;
};

}  // namespace corvane::link::webrtc
