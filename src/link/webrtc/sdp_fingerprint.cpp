/*
 * Copies an SDP line by line into a new string and swaps each fingerprint attribute for the given
 * SHA-256 value, whatever hash the old line named.
 */
#include "link/webrtc/sdp_fingerprint.h"

namespace corvane::link::webrtc {

std::string with_sha256_fingerprint(std::string_view sdp, std::string_view sha256) {
    constexpr std::string_view kAttribute = "a=fingerprint:";
    std::string out;
    out.reserve(sdp.size());
    while (!sdp.empty()) {
        const std::size_t end = sdp.find('\n');
        // The slice includes its newline, so other lines are copied byte for byte and each pass
        // consumes at least one byte, which ends the loop.
        std::string_view line = sdp.substr(0, end == std::string_view::npos ? sdp.size() : end + 1);
        sdp.remove_prefix(line.size());
        if (line.substr(0, kAttribute.size()) == kAttribute) {
            // Whatever ended the line ("\r\n", "\n" or nothing at the very end) ends it still.
            const std::size_t ending = line.find_first_of("\r\n");
            out.append(kAttribute).append("sha-256 ").append(sha256);
            if (ending != std::string_view::npos) out.append(line.substr(ending));
        } else {
            out.append(line);
        }
    }
    return out;
}

}  // namespace corvane::link::webrtc
