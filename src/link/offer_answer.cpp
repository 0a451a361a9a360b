#include "link/offer_answer.h"

#include "log/log.h"
#include "status/connection_status.h"
#include "link/peer_link.h"
#include "wire/signaling_records.h"

namespace corvane::link {

boost::asio::awaitable<void> answer_offer(std::shared_ptr<PeerLink> link, std::string value) {
    log::line("SDP");
    status::report_state("USER_CONNECTING");
    const auto offer = wire::read_session_description(value);
    if (!offer.ok()) {
        log::line("Could not read the RTCSessionDescription, dropped: {}", offer.error);
        co_return;
    }
    if (!link) {
        log::line("No peer connection to answer the RTCSessionDescription, dropped");
        co_return;
    }
    const auto& connection = link->connection();
    // Arguments of awaited calls are named objects (GCC 12 coroutine rule, docs/architecture.md).
    webrtc::SessionDescription remote{std::string(wire::sdp_type_text(offer.record.type)), offer.record.sdp};
    const webrtc::Status remote_set = co_await connection->set_remote_description(std::move(remote));
    if (remote_set) {
        log::line("Could not set the remote description: {}", remote_set->message);
        co_return;
    }
    auto created = co_await connection->create_answer();
    if (auto* error = std::get_if<webrtc::Error>(&created)) {
        log::line("Could not create an answer: {}", error->message);
        co_return;
    }
    auto answer = std::get<webrtc::SessionDescription>(std::move(created));

    const std::string answer_text = wire::write_session_description(wire::RTCSessionDescription{wire::RTCSdpType::Answer, answer.sdp});
    const std::string message =
        wire::write_signaling_message(wire::SignalingMessage{std::string(wire::kSessionDescriptionKey), answer_text});
    if (const auto sender = link->session().sender()) {
        const bool queued = co_await sender->send(message);
        if (!queued) log::line("Could not send RTCSessionDescription 1");
    } else {
        log::line("Could not send RTCSessionDescription 2");
    }

    // The answer leaves only after this handler returns, so applying it now is in time.
    const webrtc::Status local_set = co_await connection->set_local_description(std::move(answer));
    if (local_set) {
        log::line("Could not set the local description: {}", local_set->message);
        co_return;
    }
    co_await link->forward_pending_candidates();
}

boost::asio::awaitable<void> add_remote_candidate(std::shared_ptr<PeerLink> link, std::string value) {
    log::line("CANDIDATE");
    const auto read = wire::read_ice_candidate(value);
    if (!read.ok()) {
        log::line("Could not read the RTCIceCandidateInit, dropped: {}", read.error);
        co_return;
    }
    if (!link) {
        log::line("No peer connection for the RTCIceCandidate, dropped");
        co_return;
    }
    const auto& c = read.record;
    // The media section fields are passed on as the browser gave them, unlike those of local
    // candidates, which are written with fixed values.
    webrtc::IceCandidate candidate{c.candidate, c.sdpMid, c.sdpMLineIndex, c.usernameFragment};
    const webrtc::Status added = co_await link->connection()->add_ice_candidate(std::move(candidate));
    if (added) log::line("Could not add_ice_candidate: {}", added->message);
}

}  // namespace corvane::link
