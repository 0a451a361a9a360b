#include "browser_pairing.h"

#include <thread>

#include "main_process/datachannel/signaling_records.h"
#include "main_process/datachannel/websocket/relay_envelope.h"

namespace corvane::test {

namespace dc = corvane::datachannel;
using namespace std::chrono_literals;

bool pair_browser(TestSignalingServer& server, std::size_t connection, BrowserPeer& browser,
                  const std::string& pairing_id, std::chrono::milliseconds limit) {
    browser.send({{"cmd", "offer"}, {"label", "input"}});
    const auto offer = browser.wait_for("offer", limit);
    if (!offer) return false;
    const std::string offer_text = dc::write_session_description({dc::RTCSdpType::Offer, (*offer)["sdp"]});
    if (!server.send_text(dc::desktop_address(pairing_id),
                          dc::write_signaling_message({std::string(dc::kSessionDescriptionKey), offer_text})))
        return false;

    std::size_t relayed = 0;
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        const auto texts = server.texts(connection);
        for (; relayed < texts.size(); ++relayed) {
            const auto envelope = nlohmann::json::parse(texts[relayed], nullptr, false);
            if (!envelope.is_object() || !envelope.contains("content") || !envelope["content"].is_string()) continue;
            const auto message = dc::read_signaling_message(envelope["content"].get<std::string>());
            if (!message.ok()) continue;
            if (message.record.key == dc::kSessionDescriptionKey) {
                browser.send({{"cmd", "answer"}, {"sdp", dc::read_session_description(message.record.value).record.sdp}});
            } else if (message.record.key == dc::kIceCandidateKey) {
                const auto c = dc::read_ice_candidate(message.record.value).record;
                browser.send({{"cmd", "candidate"},
                              {"candidate", c.candidate},
                              {"sdpMid", c.sdpMid.value_or("")},
                              {"sdpMLineIndex", c.sdpMLineIndex.value_or(0)}});
            }
        }
        if (browser.wait_for("open", 0ms)) return true;
        std::this_thread::sleep_for(5ms);
    }
    return false;
}

}  // namespace corvane::test
