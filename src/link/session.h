// One worker's signaling session as an object: its settings, its stop, and what its parts
// share while it runs (the ICE server list of the current registration, the connection's
// outgoing queue, the current peer link). The session owns it and passes it by reference
// to its signaling handler and its peer links; nothing of it is process-wide, so a restart
// starts from a fresh one.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "link/signaling/client_settings.h"
#include "link/signaling/outgoing_queue.h"
#include "link/signaling/websocket_transport.h"
#include "link/webrtc/peer_connection.h"
#include "runtime/async_stop_channel.h"
#include "runtime/done_channel.h"

namespace corvane::link {

class PeerLink;

// What the signaling server delivered for a peer link before the link existed: a page that
// hears its desktop has registered offers at once, while the desktop may still be making its
// peer connection. Bounded: the latest offer, and the candidates that followed it.
struct EarlySignals {
    std::optional<std::string> offer;     // the message value, read when it is answered
    std::vector<std::string> candidates;  // likewise, in arrival order
};

// Where an offer or a candidate goes: to the current link, or kept for the next one, or (a
// candidate with no offer before it, or beyond the bound) dropped.
struct SignalRoute {
    std::shared_ptr<PeerLink> link;
    bool kept = false;
};

// How peer connections are made: webrtcbin, unless a test puts a stand-in in its place.
using PeerConnectionFactory = std::function<webrtc::Result<std::shared_ptr<webrtc::PeerConnection>>(
    boost::asio::any_io_executor, const std::vector<webrtc::IceServer>&, const webrtc::Options&)>;

// Everything the session is told at start: built once by `main` from the command line and
// the settings file (tests build their own).
struct LinkSettings {
    std::string signaling_url;
    signaling::ClientSettings client;
    webrtc::Options peer_options;
    PeerConnectionFactory make_peer_connection;  // empty: webrtcbin
};

// The members are guarded by one lock, held only for a copy or a store: the handler runs
// on the connection's strand, the peer link's callbacks on the connection's, and tests
// drive them from their own threads.
class Session {
public:
    Session(boost::asio::any_io_executor executor, LinkSettings settings, runtime::StopReceiver stop);
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    const LinkSettings& settings() const { return settings_; }
    // The signaling client, kept across this session's reconnections.
    signaling::Client& client() { return client_; }
    // The worker's stop: once asked for it stays so.
    const runtime::StopReceiver& stop() const { return stop_; }

    // A new registration: its own list comes, with fresh credentials; until then there is none.
    void expect_ice_servers();
    // The list the server sent; ends a wait for it.
    void set_ice_servers(std::vector<webrtc::IceServer> servers);
    std::optional<std::vector<webrtc::IceServer>> ice_servers() const;
    // Ends once the current registration's list is there (at once if it is).
    boost::asio::awaitable<void> ice_servers_arrived();

    // The connection of the current registration: its queue, and a unit when it finds the
    // server gone.
    void set_connection(std::optional<signaling::OutgoingSender> sender, runtime::DoneReceiver server_lost = {});
    std::optional<signaling::OutgoingSender> sender() const;
    runtime::DoneReceiver server_lost() const;

    std::shared_ptr<PeerLink> peer_link() const;
    // Publishes the link (or, with none, ends the current one's time in the session) and
    // hands it what was kept for it; whatever was kept for an earlier link is dropped.
    EarlySignals set_peer_link(std::shared_ptr<PeerLink> link);

    // The current link for an offer or candidate; with none, the value is taken and kept for
    // the next link instead: an offer replaces an earlier kept one with its candidates, a
    // candidate follows a kept offer. The check and the keeping are one step under the lock
    // that set_peer_link takes, so nothing falls between a link's publication and its taking
    // of what was kept.
    SignalRoute route_offer(std::string& value);
    SignalRoute route_candidate(std::string& value);

    webrtc::Result<std::shared_ptr<webrtc::PeerConnection>> create_peer_connection(
        boost::asio::any_io_executor executor, const std::vector<webrtc::IceServer>& servers) const;

private:
    const boost::asio::any_io_executor executor_;
    const LinkSettings settings_;
    signaling::Client client_;
    const runtime::StopReceiver stop_;
    mutable std::mutex lock_;
    std::optional<std::vector<webrtc::IceServer>> ice_servers_;
    runtime::DoneSender ice_arrived_;
    runtime::DoneReceiver ice_arrived_wait_;
    std::optional<signaling::OutgoingSender> sender_;
    runtime::DoneReceiver server_lost_;
    std::shared_ptr<PeerLink> peer_link_;
    EarlySignals early_;
};

}  // namespace corvane::link
