/*
 * Carries one offer from the browser to the desktop, then polls the texts the server recorded for
 * the desktop's connection and hands each answer or candidate to the browser until its channel
 * opens.
 */
#include "browser_pairing.h"

#include <thread>

#include "wire/signaling_records.h"
#include "wire/relay_envelope.h"

namespace corvane::test {

using namespace std::chrono_literals;

bool pair_browser(TestSignalingServer& server, std::size_t connection, BrowserPeer& browser,
                  const std::string& pairing_id, std::chrono::milliseconds limit) {
    browser.send({{"cmd", "offer"}, {"label", "input"}});
    const auto offer = browser.wait_for("offer", limit);
    if (!offer) return false;
    const std::string offer_text = wire::write_session_description({wire::RTCSdpType::Offer, (*offer)["sdp"]});
    // Fails when no live session is registered under the desktop's address, so the desktop has to
    // register before pairing starts.
    if (!server.send_text(wire::desktop_address(pairing_id),
                          wire::write_signaling_message({std::string(wire::kSessionDescriptionKey), offer_text})))
        return false;

    std::size_t relayed = 0;
    // The offer had its own limit and this is a second one of the same length, so the call can
    // last about twice limit.
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        const auto texts = server.texts(connection);
        // texts() returns the full list each round and relayed remembers how far it was handled:
        // with 3 done and 5 listed, only indexes 3 and 4 are looked at.
        for (; relayed < texts.size(); ++relayed) {
            const auto envelope = nlohmann::json::parse(texts[relayed], nullptr, false);
            if (!envelope.is_object() || !envelope.contains("content") || !envelope["content"].is_string()) continue;
            const auto message = wire::read_signaling_message(envelope["content"].get<std::string>());
            if (!message.ok()) continue;
            if (message.record.key == wire::kSessionDescriptionKey) {
                browser.send({{"cmd", "answer"}, {"sdp", wire::read_session_description(message.record.value).record.sdp}});
            } else if (message.record.key == wire::kIceCandidateKey) {
                const auto c = wire::read_ice_candidate(message.record.value).record;
                browser.send({{"cmd", "candidate"},
                              {"candidate", c.candidate},
                              {"sdpMid", c.sdpMid.value_or("")},
                              {"sdpMLineIndex", c.sdpMLineIndex.value_or(0)}});
            }
        }
        // A zero timeout only checks the queue, so forwarding goes on while the channel is still
        // closed.
        if (browser.wait_for("open", 0ms)) return true;
        std::this_thread::sleep_for(5ms);
    }
    return false;
}

}  // namespace corvane::test
