#include "link/session.h"

#include "link/peer_link.h"
#include "link/tunables.h"

namespace corvane::link {

Session::Session(boost::asio::any_io_executor executor, LinkSettings settings, runtime::StopReceiver stop)
    : executor_(std::move(executor)), settings_(std::move(settings)), client_(settings_.client), stop_(std::move(stop)) {
    expect_ice_servers();
}

void Session::expect_ice_servers() {
    auto [sender, receiver] = runtime::make_done_channel(executor_);
    std::lock_guard guard(lock_);
    ice_servers_.reset();
    early_ = {};  // a phone offers anew to each registration
    ice_arrived_ = std::move(sender);
    ice_arrived_wait_ = std::move(receiver);
}

void Session::set_ice_servers(std::vector<webrtc::IceServer> servers) {
    runtime::DoneSender arrived;
    {
        std::lock_guard guard(lock_);
        ice_servers_ = std::move(servers);
        arrived = ice_arrived_;
    }
    arrived.try_send();
}

std::optional<std::vector<webrtc::IceServer>> Session::ice_servers() const {
    std::lock_guard guard(lock_);
    return ice_servers_;
}

boost::asio::awaitable<void> Session::ice_servers_arrived() {
    runtime::DoneReceiver arrived;
    {
        std::lock_guard guard(lock_);
        if (ice_servers_) co_return;
        arrived = ice_arrived_wait_;
    }
    // The unit stays in the channel when the list came before this wait began.
    co_await arrived.wait();
}

void Session::set_connection(std::optional<signaling::OutgoingSender> sender, runtime::DoneReceiver server_lost) {
    std::lock_guard guard(lock_);
    sender_ = std::move(sender);
    server_lost_ = std::move(server_lost);
}

std::optional<signaling::OutgoingSender> Session::sender() const {
    std::lock_guard guard(lock_);
    return sender_;
}

runtime::DoneReceiver Session::server_lost() const {
    std::lock_guard guard(lock_);
    return server_lost_;
}

std::shared_ptr<PeerLink> Session::peer_link() const {
    std::lock_guard guard(lock_);
    return peer_link_;
}

EarlySignals Session::set_peer_link(std::shared_ptr<PeerLink> link) {
    const bool publishing = link != nullptr;
    std::shared_ptr<PeerLink> previous;
    EarlySignals kept;
    {
        std::lock_guard guard(lock_);
        previous = std::exchange(peer_link_, std::move(link));
        kept = std::exchange(early_, EarlySignals{});
    }
    // The previous link, if this was its last holder, goes outside the lock.
    // With no link to take it, what was kept goes too: its registration is over.
    if (!publishing) return {};
    return kept;
}

SignalRoute Session::route_offer(std::string& value) {
    std::lock_guard guard(lock_);
    if (peer_link_) return {peer_link_, false};
    early_.offer = std::move(value);
    early_.candidates.clear();
    return {nullptr, true};
}

SignalRoute Session::route_candidate(std::string& value) {
    std::lock_guard guard(lock_);
    if (peer_link_) return {peer_link_, false};
    if (!early_.offer || early_.candidates.size() >= kMaxEarlyCandidates) return {nullptr, false};
    early_.candidates.push_back(std::move(value));
    return {nullptr, true};
}

webrtc::Result<std::shared_ptr<webrtc::PeerConnection>> Session::create_peer_connection(
    boost::asio::any_io_executor executor, const std::vector<webrtc::IceServer>& servers) const {
    if (settings_.make_peer_connection) return settings_.make_peer_connection(executor, servers, settings_.peer_options);
    return webrtc::PeerConnection::create(executor, servers, settings_.peer_options);
}

}  // namespace corvane::link
