// Input from a page that also has the motion channel (unordered, never retransmitted), so
// that neither motion nor clicks wait for the reliable channel's retransmission timer:
//
//   motion channel, page -> desktop: one message of lines joined by "\n"
//     mv,S,X,Y             motion message S: the gesture's position (X, Y), the sum of every
//                          whole delta since the channel opened
//     ev,K,S,X,Y,TEXT      input event K (an ordinary message, TEXT), which follows motion
//                          message S at position (X, Y); every event not yet acknowledged is
//                          repeated in each motion-channel message the page sends
//     hb,N                 a beat, answered at once on the same channel
//   reliable channel, page -> desktop: ev,K,S,X,Y,TEXT, one per message (the path of record:
//     every event goes this way too, so none is ever lost)
//   motion channel, desktop -> page: ack,K,N   K events applied, N motion lines heard
//
// The rules that keep every event exactly once, in order, at the position where the finger
// was:
//   - motion S is applied only when S is newer than the newest motion applied: a late or
//     repeated message changes nothing, and a lost one's distance comes with the next, since
//     each carries the whole position;
//   - event K is applied only as the next in sequence (K = applied + 1), whichever channel
//     brought it first; a copy of an applied event is ignored;
//   - before event K the pointer is brought to the position it follows when its motion S is
//     newer than the newest applied; motion newer than S is never applied before K, because
//     the page repeats K in every motion message it sends until K is acknowledged;
//   - an event that arrives ahead of a missing one waits, and so does motion that comes
//     while it waits (only the newest position is kept), until the missing one arrives: in
//     the next motion message or, at worst, on the reliable channel. The page keeps at most
//     16 events unacknowledged and holds motion back beyond that, so that every motion
//     message carries them all and a gap can only come from a lost message.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::link {

inline constexpr std::string_view kMotionChannelLabel = "motion";
inline constexpr std::string_view kMotionChannelConfirmation = "motionchannel,1";

// Events an unordered message may arrive ahead of the next one expected; beyond that a copy
// is dropped, and its copy on the reliable channel is taken in its turn.
inline constexpr std::uint64_t kMaxHeldEvents = 64;

// Largest magnitude of a position, a sequence number: what a page's numbers hold exactly.
inline constexpr std::int64_t kMaxWireNumber = 9007199254740991;  // 2^53 - 1

struct GesturePosition {
    std::int64_t x = 0;
    std::int64_t y = 0;
    friend bool operator==(const GesturePosition&, const GesturePosition&) = default;
};

struct MotionLine {
    std::uint64_t seq = 0;
    GesturePosition at;
};

struct EventLine {
    std::uint64_t seq = 0;
    MotionLine after;
    std::string_view text;
};

// "mv,S,X,Y": S 1 to 2^53 - 1, X and Y within +-(2^53 - 1), plain decimal; nothing else.
std::optional<MotionLine> read_motion_line(std::string_view line);
// "ev,K,S,X,Y,TEXT": K from 1, S from 0 (no motion yet); TEXT non-empty, taken whole,
// neither sequenced itself nor motion.
std::optional<EventLine> read_event_line(std::string_view line);
// Whether a reliable-channel message is a sequenced event (it may still be malformed).
bool is_event_line(std::string_view message);

// Puts what arrives on either channel in order, as the ordinary messages remote input
// takes ("m,dx,dy" for motion). Not thread-safe: one owner, one lock.
class InputSequencer {
public:
    // Each appends to `out` what is now due, in order.
    void take_motion(const MotionLine& line, std::vector<std::string>& out);
    void take_event(const EventLine& line, std::vector<std::string>& out);

    std::uint64_t events_applied() const { return next_event_ - 1; }
    std::uint64_t motion_heard() const { return motion_heard_; }

private:
    struct HeldEvent {
        MotionLine after;
        std::string text;
    };
    void move_to(const MotionLine& line, std::vector<std::string>& out);
    void apply(const MotionLine& after, std::string text, std::vector<std::string>& out);

    std::uint64_t applied_motion_ = 0;
    GesturePosition at_;
    std::uint64_t next_event_ = 1;
    std::map<std::uint64_t, HeldEvent> held_;
    std::optional<MotionLine> held_motion_;
    std::uint64_t motion_heard_ = 0;
};

// One motion-channel message: its lines read and sequenced. Lines that do not read are
// skipped; `beats` gets the lines that may be beats ("hb,"), for the heartbeat to check.
struct MotionMessage {
    std::vector<std::string> due;
    std::vector<std::string> beats;
    bool carried_events = false;
};
MotionMessage take_motion_message(InputSequencer& sequencer, std::string_view message);

}  // namespace corvane::link
