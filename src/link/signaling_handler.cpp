#include "link/signaling_handler.h"

#include "log/log.h"
#include "wire/credential_mask.h"
#include "link/offer_answer.h"
#include "link/peer_link.h"
#include "link/session.h"
#include "wire/signaling_records.h"

namespace corvane::link {
namespace {

void store_ice_servers(Session& session, const std::string& value) {
    log::line("ICE SERVERS: {}", wire::mask_ice_servers_text(value));
    const auto list = wire::read_ice_servers(value);
    if (!list.ok()) {
        log::line("Could not read the ICE server list, the previous one stays: {}", list.error);
        return;
    }
    log::line("temp {}", wire::ice_servers_for_log(list.record));
    std::vector<webrtc::IceServer> servers;
    for (const auto& entry : list.record) servers.push_back({entry.urls, entry.username, entry.credential});
    session.set_ice_servers(std::move(servers));
}

}  // namespace

boost::asio::awaitable<void> handle_signaling_message(Session& session, std::string text) {
    log::line("websocket: received: {}", log::untrusted(wire::mask_credentials(text)));
    auto message = wire::read_signaling_message(text);
    if (!message.ok()) {
        log::line("Could not serialize websocket message: {}", message.error);
        co_return;
    }
    std::string key = std::move(message.record.key);
    std::string value = std::move(message.record.value);
    if (key == wire::kIceServersKey) {
        store_ice_servers(session, value);
        co_return;
    }
    const bool offer = key == wire::kSessionDescriptionKey;
    if (!offer && key != wire::kIceCandidateKey) {
        log::line("Unknown SignalingMessage.key: {}", key);
        co_return;
    }
    const SignalRoute route = offer ? session.route_offer(value) : session.route_candidate(value);
    if (route.kept) {
        if (offer)
            log::line("SDP before the peer connection: kept until it is made");
        else
            log::line("CANDIDATE before the peer connection: kept with its offer");
        co_return;
    }
    if (!route.link) {
        auto dropping = add_remote_candidate(nullptr, std::move(value));  // logs the drop
        co_await std::move(dropping);
        co_return;
    }
    // Behind whatever was kept for the link.
    const auto order = co_await route.link->signaling_order().lock();
    if (offer) {
        auto answering = answer_offer(route.link, std::move(value));
        co_await std::move(answering);
    } else {
        auto adding = add_remote_candidate(route.link, std::move(value));
        co_await std::move(adding);
    }
}

}  // namespace corvane::link
