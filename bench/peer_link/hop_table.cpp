#include "hop_table.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <limits>
#include <numeric>
#include <unordered_map>

namespace corvane::bench {
namespace {

// NaN spreads through subtraction and compares unequal even to itself, so a gap has to be tested
// with std::isnan, not with ==.
constexpr double kMissing = std::numeric_limits<double>::quiet_NaN();

double epoch_ms(WallTime t) { return std::chrono::duration<double, std::milli>(t.time_since_epoch()).count(); }

// Nearest rank, rounded half up, on values already sorted ascending; nothing is interpolated. For
// ten values, 0.9 gives 8.1 + 0.5 = 8.6, cut to index 8, the ninth value.
double quantile(const std::vector<double>& sorted, double q) {
    if (sorted.empty()) return kMissing;
    const auto rank = static_cast<std::size_t>(q * static_cast<double>(sorted.size() - 1) + 0.5);
    return sorted[std::min(rank, sorted.size() - 1)];
}

// The values index a message's row of stamps and set the column order of the dump, so a new stage
// goes before kStages and into the dump's header line too.
enum Stage { Send, Wire, Nicesrc, DtlsIn, DtlsOut, SctpOut, Signal, Runtime, Post, kStages };

struct Hop {
    Stage from;
    Stage to;
    const char* name;
};

constexpr std::array kHops{
    Hop{Send, Wire, "page dc.send -> datagram on loopback (Chromium)"},
    Hop{Wire, Nicesrc, "loopback -> nicesrc push (socket wake, libnice)"},
    Hop{Nicesrc, DtlsIn, "nicesrc -> dtlsdec (receive bin queue thread)"},
    Hop{DtlsIn, DtlsOut, "dtlsdec decrypts"},
    Hop{DtlsOut, SctpOut, "dtlsdec -> sctpdec src (usrsctp, sctpdec queue thread)"},
    Hop{SctpOut, Signal, "sctpdec -> on-message-string (webrtcbin main loop)"},
    Hop{Signal, Runtime, "signal -> our handler (strand on the runtime)"},
    Hop{Runtime, Post, "handler -> move posted (inbox, dispatch)"},
};

template <class T>
double at_or_missing(const std::vector<T>& v, std::size_t i) {
    if (i >= v.size()) return kMissing;
    return epoch_ms(v[i]);
}

}  // namespace

void print_hop_table(const HopInputs& in, const std::string& dump) {
    const std::size_t n = in.sent_ms.size();
    std::unordered_map<std::uint64_t, double> wire_at;
    std::unordered_map<std::uint64_t, double> nicesrc_at;
    for (const auto& [hash, t] : in.wire) wire_at.emplace(hash, epoch_ms(t));
    for (const auto& [hash, t] : in.inside.nicesrc) nicesrc_at.emplace(hash, epoch_ms(t));
    const auto lookup = [](const auto& map, std::uint64_t key) {
        const auto found = map.find(key);
        return found == map.end() ? kMissing : found->second;
    };

    std::vector<std::array<double, kStages>> stamps(n);
    for (std::size_t i = 0; i < n; ++i) {
        auto& s = stamps[i];
        s.fill(kMissing);
        s[Send] = in.sent_ms[i];
        if (i < in.inside.decrypted.size()) {
            const auto& d = in.inside.decrypted[i];
            s[Wire] = lookup(wire_at, d.record_hash);
            s[Nicesrc] = lookup(nicesrc_at, d.record_hash);
            s[DtlsIn] = epoch_ms(d.dtls_in);
            s[DtlsOut] = epoch_ms(d.dtls_out);
        }
        s[SctpOut] = at_or_missing(in.inside.sctp_out, i);
        s[Signal] = at_or_missing(in.inside.signal, i);
        s[Runtime] = at_or_missing(in.arrived, i);
        s[Post] = at_or_missing(in.posted, i);
    }

    // The slowest 1 % of messages end to end: where does their time go?
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < n; ++i)
        if (!std::isnan(stamps[i][Post])) order.push_back(i);
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return stamps[a][Post] - stamps[a][Send] > stamps[b][Post] - stamps[b][Send];
    });
    order.resize(std::max<std::size_t>(1, order.size() / 100));

    std::printf("\nper hop (ms; each row over the messages both its stamps were found for; n=%zu; stamps found: "
                "wire %zu, nicesrc %zu, decrypted %zu, sctpdec %zu, signal %zu, runtime %zu, posted %zu)\n",
                n, in.wire.size(), in.inside.nicesrc.size(), in.inside.decrypted.size(), in.inside.sctp_out.size(),
                in.inside.signal.size(), in.arrived.size(), in.posted.size());
    std::printf("%-58s %7s %7s %7s %7s %7s %7s %9s\n", "hop", "n", "min", "p50", "p90", "p99", "max", "slow-1%");
    for (const auto& hop : kHops) {
        std::vector<double> values;
        for (const auto& s : stamps)
            if (!std::isnan(s[hop.from]) && !std::isnan(s[hop.to])) values.push_back(s[hop.to] - s[hop.from]);
        if (values.empty()) {
            std::printf("%-58s %7s\n", hop.name, "-");
            continue;
        }
        double tail_sum = 0;
        std::size_t tail_n = 0;
        for (const std::size_t i : order) {
            const auto& s = stamps[i];
            if (std::isnan(s[hop.from]) || std::isnan(s[hop.to])) continue;
            tail_sum += s[hop.to] - s[hop.from];
            ++tail_n;
        }
        std::sort(values.begin(), values.end());
        std::printf("%-58s %7zu %7.3f %7.3f %7.3f %7.3f %7.3f %9.3f\n", hop.name, values.size(), values.front(),
                    quantile(values, 0.5), quantile(values, 0.9), quantile(values, 0.99), values.back(),
                    tail_n ? tail_sum / double(tail_n) : kMissing);
    }
    std::printf("(slow-1%%: the hop's mean over the %zu messages with the longest one-way latency)\n", order.size());

    // A message that reaches the handler before the previous move was posted (plus the held
    // interval of a round that holds posts apart) waits behind it. Apart from those, the last
    // hop is our own cost.
    std::vector<double> unpaced;
    std::size_t paced = 0;
    for (std::size_t i = 1; i < n; ++i) {
        const auto& s = stamps[i];
        if (std::isnan(s[Runtime]) || std::isnan(s[Post]) || std::isnan(stamps[i - 1][Post])) continue;
        if (s[Runtime] < stamps[i - 1][Post] + in.post_interval_ms) ++paced;
        else unpaced.push_back(s[Post] - s[Runtime]);
    }
    std::sort(unpaced.begin(), unpaced.end());
    if (!unpaced.empty())
        std::printf("%-58s %7zu %7.3f %7.3f %7.3f %7.3f %7.3f\n", "  the same, messages nothing had a reason to hold",
                    unpaced.size(), unpaced.front(), quantile(unpaced, 0.5), quantile(unpaced, 0.9),
                    quantile(unpaced, 0.99), unpaced.back());
    std::printf("(%zu messages reached the handler less than %.1f ms after the previous move was posted)\n", paced,
                in.post_interval_ms);

    if (dump.empty()) return;
    std::FILE* out = std::fopen(dump.c_str(), "w");
    if (!out) return;
    std::fprintf(out, "# index send wire nicesrc dtls_in dtls_out sctp_out signal runtime post (ms since the epoch)\n");
    for (std::size_t i = 0; i < n; ++i) {
        std::fprintf(out, "%zu", i);
        for (const double t : stamps[i]) std::fprintf(out, " %.4f", t);
        std::fprintf(out, "\n");
    }
    std::fclose(out);
}

}  // namespace corvane::bench
