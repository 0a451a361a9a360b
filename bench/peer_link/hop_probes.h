// Stamps a move message at each hop between the wire and our runtime, so that the one-way
// latency can be split where it is spent:
//   wire      the datagram on loopback (kernel receive time, see wire_capture.h)
//   nicesrc   libnice handed the datagram to webrtcbin's receive chain (nicesrc's thread)
//   dtls-in   dtlsdec takes the record (after the receive bin's queue thread)
//   dtls-out  dtlsdec has decrypted it: the SCTP packet, its DATA chunk found
//   sctp-out  sctpdec's source pad pushes the message (after usrsctp and sctpdec's own queue thread)
//   signal    webrtcbin emits "on-message-string" (after its hop onto its own main-loop thread)
// The probes go in through a GStreamer tracer hook that sees every element webrtcbin
// creates; the product's code is not touched. Only messages starting with "m," count, and
// only while armed.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace corvane::bench {

using WallTime = std::chrono::system_clock::time_point;

// One message's times inside webrtcbin, in its arrival order. `record_hash` names the DTLS
// record that carried it (a hash of the datagram's bytes, as seen on the wire and at nicesrc).
struct InsideStamps {
    std::uint64_t record_hash = 0;
    WallTime dtls_in{};
    WallTime dtls_out{};
};

struct HopRecord {
    std::vector<InsideStamps> decrypted;           // the n-th "m," message decrypted
    std::vector<std::pair<std::uint64_t, WallTime>> nicesrc;  // every application-data record
    std::vector<WallTime> sctp_out;                // the n-th "m," message leaving sctpdec
    std::vector<WallTime> signal;                  // the n-th "on-message-string" with "m,"
};

// After gst_init. Idempotent; false when the tracer hook cannot be installed.
bool install_hop_probes();
void arm_hop_probes(std::size_t messages);
HopRecord take_hop_record();

// FNV-1a over a datagram: the key that ties the wire, nicesrc and dtlsdec together.
std::uint64_t datagram_hash(const std::uint8_t* data, std::size_t size);

}  // namespace corvane::bench
