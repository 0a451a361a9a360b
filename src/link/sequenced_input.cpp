#include "link/sequenced_input.h"

#include <algorithm>
#include <charconv>
#include <fmt/format.h>

#include "inputsim/saturate.h"

namespace corvane::link {
namespace {

constexpr std::string_view kMotionPrefix = "mv,";
constexpr std::string_view kEventPrefix = "ev,";
constexpr std::size_t kMaxDigits = 16;
// A page sends one motion line, a beat and its unacknowledged events; the rest of a longer
// message is not read.
constexpr std::size_t kMaxLinesPerMessage = 2 + 2 * kMaxHeldEvents;

// Cuts the next comma field off `rest`; the last field has no comma after it.
std::string_view cut_field(std::string_view& rest) {
    const auto comma = rest.find(',');
    const std::string_view field = rest.substr(0, comma);
    rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
    return field;
}

// Plain decimal within +-kMaxWireNumber: no "+", no leading zeros, no "-0".
std::optional<std::int64_t> read_number(std::string_view field, bool may_be_negative) {
    const bool negative = !field.empty() && field[0] == '-';
    if (negative && !may_be_negative) return std::nullopt;
    const std::string_view digits = negative ? field.substr(1) : field;
    if (digits.empty() || digits.size() > kMaxDigits) return std::nullopt;
    if (digits.size() > 1 && digits[0] == '0') return std::nullopt;
    if (negative && digits == "0") return std::nullopt;
    for (const char c : digits)
        if (c < '0' || c > '9') return std::nullopt;
    std::int64_t value = 0;
    std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (value > kMaxWireNumber) return std::nullopt;
    return negative ? -value : value;
}

std::optional<MotionLine> read_motion_fields(std::string_view& rest, bool seq_may_be_zero) {
    const auto seq = read_number(cut_field(rest), false);
    const auto x = read_number(cut_field(rest), true);
    const auto y = read_number(cut_field(rest), true);
    if (!seq || !x || !y || (*seq == 0 && !seq_may_be_zero)) return std::nullopt;
    return MotionLine{static_cast<std::uint64_t>(*seq), {*x, *y}};
}

}  // namespace

std::optional<MotionLine> read_motion_line(std::string_view line) {
    if (!line.starts_with(kMotionPrefix)) return std::nullopt;
    std::string_view rest = line.substr(kMotionPrefix.size());
    // Exactly three fields: a fourth would be cut off unseen.
    if (std::count(rest.begin(), rest.end(), ',') != 2) return std::nullopt;
    return read_motion_fields(rest, false);
}

bool is_event_line(std::string_view message) { return message.starts_with(kEventPrefix); }

std::optional<EventLine> read_event_line(std::string_view line) {
    if (!is_event_line(line)) return std::nullopt;
    std::string_view rest = line.substr(kEventPrefix.size());
    const auto seq = read_number(cut_field(rest), false);
    if (!seq || *seq == 0 || rest.empty()) return std::nullopt;
    const auto after = read_motion_fields(rest, true);
    // The event's own text is taken whole, commas and all; it is never itself sequenced, and
    // never motion, which has its own lines.
    if (!after || rest.empty() || is_event_line(rest) || rest.starts_with("m,")) return std::nullopt;
    return EventLine{static_cast<std::uint64_t>(*seq), *after, rest};
}

void InputSequencer::move_to(const MotionLine& line, std::vector<std::string>& out) {
    if (line.seq <= applied_motion_) return;  // late, repeated, or already passed by an event
    applied_motion_ = line.seq;
    // Both positions lie within +-2^53, so the difference cannot overflow; a step beyond 32
    // bits saturates as an ordinary move would.
    const auto dx = inputsim::saturate_to_i32(static_cast<double>(line.at.x - at_.x));
    const auto dy = inputsim::saturate_to_i32(static_cast<double>(line.at.y - at_.y));
    at_ = line.at;
    if (dx != 0 || dy != 0) out.push_back(fmt::format("m,{},{}", dx, dy));
}

void InputSequencer::apply(const MotionLine& after, std::string text, std::vector<std::string>& out) {
    move_to(after, out);
    out.push_back(std::move(text));
    ++next_event_;
}

void InputSequencer::take_motion(const MotionLine& line, std::vector<std::string>& out) {
    ++motion_heard_;
    if (held_.empty()) return move_to(line, out);
    // Waiting for a missing event: motion after it must not overtake it.
    if (!held_motion_ || held_motion_->seq < line.seq) held_motion_ = line;
}

void InputSequencer::take_event(const EventLine& line, std::vector<std::string>& out) {
    if (line.seq < next_event_) return;
    if (line.seq > next_event_) {
        if (line.seq - next_event_ <= kMaxHeldEvents) held_.try_emplace(line.seq, HeldEvent{line.after, std::string(line.text)});
        return;
    }
    apply(line.after, std::string(line.text), out);
    for (auto it = held_.begin(); it != held_.end() && it->first == next_event_; it = held_.erase(it))
        apply(it->second.after, std::move(it->second.text), out);
    if (held_.empty() && held_motion_) {
        move_to(*held_motion_, out);
        held_motion_.reset();
    }
}

MotionMessage take_motion_message(InputSequencer& sequencer, std::string_view message) {
    MotionMessage taken;
    std::vector<std::string_view> lines;
    while (!message.empty() && lines.size() < kMaxLinesPerMessage) {
        const auto end = message.find('\n');
        lines.push_back(message.substr(0, end));
        message = end == std::string_view::npos ? std::string_view{} : message.substr(end + 1);
    }
    // Events first: the motion a message carries is the newest, and comes after them.
    for (const std::string_view line : lines) {
        if (const auto event = read_event_line(line)) {
            taken.carried_events = true;
            sequencer.take_event(*event, taken.due);
        }
    }
    for (const std::string_view line : lines) {
        if (const auto motion = read_motion_line(line))
            sequencer.take_motion(*motion, taken.due);
        else if (line.starts_with("hb,"))
            taken.beats.emplace_back(line);
    }
    return taken;
}

}  // namespace corvane::link
