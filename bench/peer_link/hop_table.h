// The one-way latency split per hop: for each message, the page's send time and the times
// the wire, webrtcbin's elements and our runtime saw it (hop_probes.h, wire_capture.h,
// stamped_input.h), matched by arrival order and by the DTLS record's bytes.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "hop_probes.h"

namespace corvane::bench {

struct HopInputs {
    std::vector<double> sent_ms;  // ms since the Unix epoch, as the page read its clock
    HopRecord inside;
    std::vector<std::pair<std::uint64_t, WallTime>> wire;
    std::vector<WallTime> arrived;  // the message handler on our runtime
    std::vector<WallTime> posted;   // the move posted
    double post_interval_ms = 0;    // how far apart the round held posts (0: not at all)
};

// Prints the per-hop table (min, p50, p90, p99, max and the mean within the slowest 1 % of
// messages) for the messages every stamp was found for; says which stamps are missing
// otherwise. Writes every message's stamps to `dump` when it is not empty.
void print_hop_table(const HopInputs& in, const std::string& dump);

}  // namespace corvane::bench
