#include "link/signaling_handler.h"

#include "log/log.h"
#include "wire/credential_mask.h"
#include "link/offer_answer.h"
#include "link/peer_link.h"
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
    std::shared_ptr<PeerLink> link = session.peer_link();
    if (key == wire::kSessionDescriptionKey) {
        co_await answer_offer(std::move(link), std::move(value));
    } else if (key == wire::kIceCandidateKey) {
        co_await add_remote_candidate(std::move(link), std::move(value));
    } else {
        log::line("Unknown SignalingMessage.key: {}", key);
    }
}

}  // namespace corvane::link
