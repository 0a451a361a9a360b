// The peer link: one WebRTC connection with the browser, from creation to close.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "link/link_end.h"
#include "link/session.h"
#include "link/webrtc/peer_connection.h"
#include "runtime/async_mutex.h"

namespace corvane::link {

// One connection and the local candidates gathered for it before its answer was queued.
// Published in its session for the signaling handler while the link runs; whoever holds
// it keeps the session alive.
class PeerLink {
public:
    PeerLink(Session& session, std::shared_ptr<webrtc::PeerConnection> connection, boost::asio::any_io_executor executor);

    Session& session() const { return session_; }
    const std::shared_ptr<webrtc::PeerConnection>& connection() const { return connection_; }

    // A local candidate: sent at once once the answer is queued, otherwise kept until
    // forward_pending_candidates. A browser drops a candidate that comes before its remote
    // description, so none may overtake the answer. The check and the keeping are one step
    // under the lock, so a candidate can never fall between the two.
    boost::asio::awaitable<void> handle_local_candidate(webrtc::IceCandidate candidate);

    // Sends the kept candidates in the order gathered, and every later one at once; called
    // after the answer is queued.
    boost::asio::awaitable<void> forward_pending_candidates();

    // Each data channel's end, called when the link ends however it ends, so that what its
    // browser held is released before the connection (and maybe the runtime) goes. A
    // channel announced after that is ended at once. Safe from any thread.
    void add_channel_end(std::function<void()> end);
    void end_channels();

    // Offers and candidates are handled one at a time in arrival order, whether the handler
    // brought them or they were kept for the link before it existed: each holds this.
    runtime::AsyncMutex& signaling_order() { return signaling_order_; }

    // The connection has been up: from then on it needs the signaling server no more.
    void mark_connected() { connected_ = true; }
    bool was_connected() const { return connected_; }

    // Ends the link's wait with that reason, if none came before. Safe from any thread.
    void request_end(LinkEnd why) const { end_.send(why); }
    const LinkEndSender& end_sender() const { return end_; }
    const LinkEndReceiver& ends() const { return ends_; }

private:
    Session& session_;
    std::shared_ptr<webrtc::PeerConnection> connection_;
    runtime::AsyncMutex candidates_lock_;
    runtime::AsyncMutex signaling_order_;
    std::atomic<bool> connected_{false};
    std::vector<webrtc::IceCandidate> pending_;
    bool answer_queued_ = false;
    std::mutex channels_lock_;
    std::vector<std::function<void()>> channel_ends_;
    bool channels_ended_ = false;
    LinkEndSender end_;
    LinkEndReceiver ends_;
};

// Runs one peer link: creates the connection from the session's ICE server list, publishes
// it in the session (answering an offer kept for it), waits for the first end (the page
// closed its channel or connection, a heartbeat lapse, the connection failed, the server
// lost before the connection was up, the worker's stop or interrupt), closes the connection
// and returns why, or the error of a failed connection step.
boost::asio::awaitable<webrtc::Result<LinkEnd>> run_peer_connection(Session& session);

// "stun:a, turn:b": the URLs only, never a user name or credential.
std::string describe_ice_servers(const std::vector<webrtc::IceServer>& servers);

}  // namespace corvane::link
