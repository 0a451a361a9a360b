/*
 * Wraps a peer connection so that move messages are stamped as they arrive, while the other calls
 * pass straight to the wrapped object. The factory creates the real connection and wraps it, that
 * wrapper wraps each data channel announced to it, and the channel puts a stamping step in front
 * of the message handler. Each wrapper shares ownership of its inner object. The stamps go to the
 * state in stamped_input, which keeps them only after start_stamping has set a capacity.
 */
#include "stamping_connection.h"

#include <utility>

#include "stamped_input.h"

namespace corvane::bench {
namespace {

namespace webrtc = corvane::link::webrtc;

class StampingChannel final : public link::webrtc::DataChannel {
public:
    explicit StampingChannel(std::shared_ptr<link::webrtc::DataChannel> inner) : inner_(std::move(inner)) {}

    std::string label() const override { return inner_->label(); }
    std::uint16_t id() const override { return inner_->id(); }
    link::webrtc::Status send_text(std::string_view text) override { return inner_->send_text(text); }
    void on_open(std::function<void()> handler) override { inner_->on_open(std::move(handler)); }
    // Registers a handler of its own on the inner channel, which takes over the caller's handler
    // and calls it for every message, stamped or not.
    void on_message(std::function<void(std::string, bool)> handler) override {
        inner_->on_message([handler = std::move(handler)](std::string data, bool binary) {
            // The prefix is tested before data is moved on, and the stamp is taken before the
            // handler runs, so the handler's own time stays out of it.
            if (data.starts_with("m,")) stamp_arrival();
            handler(std::move(data), binary);
        });
    }
    void on_close(std::function<void()> handler) override { inner_->on_close(std::move(handler)); }

private:
    std::shared_ptr<link::webrtc::DataChannel> inner_;
};

class StampingConnection final : public link::webrtc::PeerConnection {
public:
    explicit StampingConnection(std::shared_ptr<link::webrtc::PeerConnection> inner) : inner_(std::move(inner)) {}

    boost::asio::awaitable<link::webrtc::Status> set_remote_description(link::webrtc::SessionDescription d) override {
        return inner_->set_remote_description(std::move(d));
    }
    boost::asio::awaitable<link::webrtc::Result<link::webrtc::SessionDescription>> create_answer() override {
        return inner_->create_answer();
    }
    boost::asio::awaitable<link::webrtc::Status> set_local_description(link::webrtc::SessionDescription d) override {
        return inner_->set_local_description(std::move(d));
    }
    boost::asio::awaitable<link::webrtc::Status> add_ice_candidate(link::webrtc::IceCandidate c) override {
        return inner_->add_ice_candidate(std::move(c));
    }
    std::optional<link::webrtc::SessionDescription> remote_description() const override {
        return inner_->remote_description();
    }
    boost::asio::awaitable<link::webrtc::Status> close() override { return inner_->close(); }
    void on_ice_candidate(std::function<void(std::optional<link::webrtc::IceCandidate>)> h) override {
        inner_->on_ice_candidate(std::move(h));
    }
    void on_ice_connection_state_change(std::function<void(link::webrtc::IceConnectionState)> h) override {
        inner_->on_ice_connection_state_change(std::move(h));
    }
    void on_peer_connection_state_change(std::function<void(link::webrtc::PeerConnectionState)> h) override {
        inner_->on_peer_connection_state_change(std::move(h));
    }
    void on_data_channel(std::function<void(std::shared_ptr<link::webrtc::DataChannel>)> h) override {
        // The only place where channels get wrapped; a caller handed the inner channel directly
        // would receive messages that leave no arrival stamp.
        inner_->on_data_channel([h = std::move(h)](std::shared_ptr<link::webrtc::DataChannel> channel) {
            h(std::make_shared<StampingChannel>(std::move(channel)));
        });
    }

private:
    std::shared_ptr<link::webrtc::PeerConnection> inner_;
};

}  // namespace

link::PeerConnectionFactory stamping_factory() {
    return [](boost::asio::any_io_executor executor, const std::vector<link::webrtc::IceServer>& servers,
              const link::webrtc::Options& options) -> link::webrtc::Result<std::shared_ptr<link::webrtc::PeerConnection>> {
        auto created = link::webrtc::PeerConnection::create(std::move(executor), servers, options);
        // A failed creation is passed on as it is, so below this line the result holds a
        // connection for std::get to move out.
        if (auto* error = std::get_if<link::webrtc::Error>(&created)) return *error;
        return std::make_shared<StampingConnection>(std::get<std::shared_ptr<link::webrtc::PeerConnection>>(std::move(created)));
    };
}

}  // namespace corvane::bench
