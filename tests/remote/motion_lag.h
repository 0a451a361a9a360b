// How long each motion message of a stream took to reach the X pointer. The stream moves
// by ±1 pixel per message at pointer speed 1, where the desktop hands out no half steps,
// so after each message the pointer stands at the start plus the sum of the deltas sent
// so far; moves the desktop merged skip some of those sums.
#pragma once

#include <algorithm>
#include <cstddef>
#include <optional>
#include <vector>

namespace corvane::test {

struct SentMove {
    int dx = 0;
    double sent_ms = 0;  // any clock, the same for every message
};

struct SeenMotion {
    int x = 0;
    double at_ms = 0;  // any clock, the same for every event
};

// Per message, the time of the X event that carried it out less its send time (the two
// clocks' offset included); nothing for a message no event carried out. Events come in
// order and each stands at the sum of some prefix of the messages: it carries out every
// message up to the first one from there on whose sum it shows. A merged run that spans
// a turn may end where an earlier message of it ended; that message is then taken as the
// run's end and the rest wait for the next event, which times them a little late.
inline std::vector<std::optional<double>> motion_lags(const std::vector<SentMove>& sent,
                                                      const std::vector<SeenMotion>& seen, int start_x) {
    // No run merges more than this many messages.
    constexpr std::size_t kReach = 250;
    std::vector<int> sums;
    int sum = start_x;
    for (const SentMove& move : sent) sums.push_back(sum += move.dx);
    std::vector<std::optional<double>> lags(sent.size());
    std::size_t next = 0;  // the first message not carried out yet
    for (const SeenMotion& motion : seen) {
        std::size_t end = next;
        while (end < sent.size() && end < next + kReach && sums[end] != motion.x) ++end;
        if (end == sent.size() || end == next + kReach) continue;  // not a position of the stream
        for (std::size_t i = next; i <= end; ++i) lags[i] = motion.at_ms - sent[i].sent_ms;
        next = end + 1;
    }
    return lags;
}

// The lags of the messages sent in [from_ms, to_ms), and how many were sent then.
struct Window {
    std::size_t sent = 0;
    std::vector<double> lags;
    double quantile(double q) const {
        if (lags.empty()) return 0;
        std::vector<double> sorted = lags;
        std::sort(sorted.begin(), sorted.end());
        return sorted[std::min(sorted.size() - 1, static_cast<std::size_t>(q * sorted.size()))];
    }
};

inline Window lag_window(const std::vector<SentMove>& sent, const std::vector<std::optional<double>>& lags, double from_ms,
                         double to_ms) {
    Window window;
    for (std::size_t i = 0; i < sent.size() && i < lags.size(); ++i) {
        if (sent[i].sent_ms < from_ms || sent[i].sent_ms >= to_ms) continue;
        ++window.sent;
        if (lags[i]) window.lags.push_back(*lags[i]);
    }
    return window;
}

}  // namespace corvane::test
