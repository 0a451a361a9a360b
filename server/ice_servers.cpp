/*
 * Builds the ICE server list that a client receives. read_ice_config() turns JSON text into fixed
 * entries and throws std::runtime_error on unusable input; ice_servers_for() copies those and adds
 * freshly computed, expiring TURN credentials; ice_servers_message() wraps the result as a
 * signaling message. No state is kept between calls, and the caller passes in the time.
 */
#include "server/ice_servers.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <nlohmann/json.hpp>
#include <stdexcept>

#include "wire/signaling_json.h"

namespace corvane::server {

namespace {

std::string base64(const unsigned char* data, std::size_t size) {
    // Every started group of three bytes takes four characters: a 20-byte SHA-1 digest gives 4 *
    // (22 / 3) = 28. EVP_EncodeBlock also writes a terminating NUL, which lands on the string's
    // own terminator.
    std::string out(4 * ((size + 2) / 3), '\0');
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(size));
    out.resize(static_cast<std::size_t>(written));
    return out;
}

// A missing key and an explicit null both read as an empty string; any other non-string value
// throws.
std::string optional_string(const nlohmann::json& entry, const char* name) {
    const auto found = entry.find(name);
    if (found == entry.end() || found->is_null()) return {};
    if (!found->is_string()) throw std::runtime_error(std::string("\"") + name + "\" must be a string");
    return found->get<std::string>();
}

}  // namespace

std::vector<wire::MyRTCIceServer> read_ice_config(std::string_view json_text) {
    // With exceptions turned off, a syntax error comes back as a discarded value, so the caller
    // sees the same exception type as for the other errors.
    const auto parsed = nlohmann::json::parse(json_text, nullptr, false);
    if (parsed.is_discarded()) throw std::runtime_error("not valid JSON");
    if (!parsed.is_array()) throw std::runtime_error("expected a JSON array of ICE servers");
    std::vector<wire::MyRTCIceServer> servers;
    for (const auto& entry : parsed) {
        if (!entry.is_object()) throw std::runtime_error("each ICE server must be a JSON object");
        const auto urls = entry.find("urls");
        if (urls == entry.end()) throw std::runtime_error("an ICE server has no \"urls\"");
        const std::string username = optional_string(entry, "username");
        const std::string credential = optional_string(entry, "credential");
        // The desktop takes exactly one URL per entry: a list becomes several entries.
        std::vector<std::string> list;
        if (urls->is_string()) {
            list.push_back(urls->get<std::string>());
        } else if (urls->is_array()) {
            for (const auto& url : *urls) {
                if (!url.is_string()) throw std::runtime_error("\"urls\" must hold strings");
                list.push_back(url.get<std::string>());
            }
        } else {
            throw std::runtime_error("\"urls\" must be a string or a list of strings");
        }
        // Each URL gets its own copy of the entry's username and credential. An empty `urls` array
        // adds no server and is not an error.
        for (auto& url : list) {
            if (url.empty()) throw std::runtime_error("an ICE server URL is empty");
            servers.push_back({std::move(url), username, credential});
        }
    }
    return servers;
}

wire::MyRTCIceServer turn_credentials(const TurnSecret& turn, const std::string& url,
                                    std::chrono::system_clock::time_point now) {
    // The username carries the expiry in whole Unix seconds: at second 1000, with a lifetime of
    // 600 seconds and user "u", it is "1600:u".
    const auto expiry = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch() + turn.lifetime);
    std::string username = std::to_string(expiry.count()) + ":" + turn.user;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // The HMAC covers the finished username, expiry included, so a TURN server holding the same
    // secret can recompute the password without a lookup. Changing the username after this point
    // would invalidate it.
    HMAC(EVP_sha1(), turn.secret.data(), static_cast<int>(turn.secret.size()),
         reinterpret_cast<const unsigned char*>(username.data()), username.size(), digest, &length);
    return {url, std::move(username), base64(digest, length)};
}

std::vector<wire::MyRTCIceServer> ice_servers_for(const IceConfig& config, std::chrono::system_clock::time_point now) {
    // Fixed servers come first, then one entry per TURN URL, all computed from the same `now`.
    std::vector<wire::MyRTCIceServer> servers = config.fixed;
    for (const auto& turn : config.turn)
        for (const auto& url : turn.urls) servers.push_back(turn_credentials(turn, url, now));
    return servers;
}

std::string ice_servers_message(const std::vector<wire::MyRTCIceServer>& servers) {
    // ordered_json keeps the keys in insertion order, where plain json would sort them. An empty
    // list is still sent as an array.
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& server : servers)
        list.push_back({{"urls", server.urls}, {"username", server.username}, {"credential", server.credential}});
    return wire::write_signaling_message({std::string(wire::kIceServersKey), wire::write_json(list)});
}

}  // namespace corvane::server
