#include "link/candidates.h"

#include "log/log.h"
#include "link/peer_link.h"
#include "wire/signaling_records.h"

namespace corvane::link {

std::optional<std::string> candidate_message_text(const webrtc::IceCandidate& candidate) {
    if (!candidate.candidate.starts_with("candidate:")) return std::nullopt;
    // The browser only needs the candidate line: the data channel rides on the first and
    // only media section.
    const wire::RTCIceCandidateInit init{candidate.candidate, std::string(), 0, std::nullopt};
    return wire::write_signaling_message(wire::SignalingMessage{std::string(wire::kIceCandidateKey), wire::write_ice_candidate(init)});
}

boost::asio::awaitable<void> send_candidate(const Session& session, webrtc::IceCandidate candidate) {
    const auto text = candidate_message_text(candidate);
    if (!text) {
        log::line("Could not send candidate 3");
        co_return;
    }
    const auto sender = session.sender();
    if (!sender) {
        log::line("Could not send candidate 2");
        co_return;
    }
    const bool queued = co_await sender->send(*text);
    if (!queued) log::line("Could not send candidate 1");
}

boost::asio::awaitable<void> PeerLink::handle_local_candidate(webrtc::IceCandidate candidate) {
    auto guard = co_await candidates_lock_.lock();
    if (!answer_queued_) {
        pending_.push_back(std::move(candidate));
        co_return;
    }
    co_await send_candidate(session_, std::move(candidate));
}

boost::asio::awaitable<void> PeerLink::forward_pending_candidates() {
    auto guard = co_await candidates_lock_.lock();
    answer_queued_ = true;
    std::vector<webrtc::IceCandidate> kept = std::move(pending_);
    pending_.clear();
    for (auto& candidate : kept) co_await send_candidate(session_, std::move(candidate));
}

}  // namespace corvane::link
