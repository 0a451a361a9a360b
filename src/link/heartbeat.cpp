#include "link/heartbeat.h"

#include <array>
#include <span>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "wire/strict_json_record.h"

namespace corvane::link {
namespace {

namespace asio = boost::asio;

constexpr std::string_view kBrowserInfoPrefix = "browserinfo,";
constexpr std::string_view kBeatPrefix = "hb,";
constexpr std::uint16_t kHeartbeatVersion = 1;
constexpr std::size_t kMaxBeatDigits = 9;

constexpr std::array kOfferFields{
    wire::FieldSpec{"heartbeat", wire::FieldType::UInt16, true, false},
};
constexpr std::uint16_t kMotionChannelVersion = 1;
constexpr std::array kMotionOfferFields{
    wire::FieldSpec{"motionChannel", wire::FieldType::UInt16, true, false},
};

}  // namespace

namespace {

// Whether a "browserinfo" record's member `fields[0]` names `wanted`.
bool offers_version(std::string_view message, std::span<const wire::FieldSpec> fields, std::uint16_t wanted) {
    if (!message.starts_with(kBrowserInfoPrefix)) return false;
    const auto json = message.substr(kBrowserInfoPrefix.size());
    // The array form of the record has no place for the member.
    const auto start = json.find_first_not_of(" \t\r\n");
    if (start == std::string_view::npos || json[start] != '{') return false;
    const auto read = wire::read_strict_record(json, fields);
    if (!read.error.empty()) return false;
    const auto* version = std::get_if<std::uint16_t>(&read.values[0]);
    return version && *version == wanted;
}

}  // namespace

bool offers_heartbeat(std::string_view message) { return offers_version(message, kOfferFields, kHeartbeatVersion); }

bool offers_motion_channel(std::string_view message) {
    return offers_version(message, kMotionOfferFields, kMotionChannelVersion);
}

bool is_beat(std::string_view message) {
    if (!message.starts_with(kBeatPrefix)) return false;
    const auto digits = message.substr(kBeatPrefix.size());
    if (digits.empty() || digits.size() > kMaxBeatDigits) return false;
    // "hb,0" is a beat, "hb,07" is not; "hb,1234567890" has already failed on its ten digits.
    if (digits.size() > 1 && digits[0] == '0') return false;
    for (const char c : digits)
        if (c < '0' || c > '9') return false;
    return true;
}

SilenceWatch::SilenceWatch(asio::any_io_executor executor, std::chrono::milliseconds limit,
                           std::chrono::milliseconds poll, Clock clock)
    : executor_(std::move(executor)), limit_(limit), poll_(poll), clock_(std::move(clock)) {}

// Kept as a bare tick count so that it fits an atomic; start() turns it back into a time point.
void SilenceWatch::heard() { last_heard_ = clock_().time_since_epoch().count(); }

void SilenceWatch::stop() { stopped_ = true; }

void SilenceWatch::start(std::function<void()> on_silence) {
    if (started_.exchange(true)) return;
    // Before the first message last_heard_ is 0, the clock's epoch, and the first look could take
    // that for a long silence.
    heard();
    // A poll, not a timer re-armed by every message: messages come far more often than the
    // limit, and the poll costs nothing between them.
    asio::co_spawn(
        executor_,
        [self = shared_from_this(), on_silence = std::move(on_silence)]() -> asio::awaitable<void> {
            asio::steady_timer timer(self->executor_);
            for (;;) {
                if (self->stopped_) co_return;
                const auto last = std::chrono::steady_clock::time_point(
                    std::chrono::steady_clock::duration(self->last_heard_.load()));
                // With a limit of 5000 ms, a poll of 1000 ms and the last message at 200 ms, the
                // look at 5000 sees 4800 and waits on; the look at 6000 sees 5800 and ends the
                // link.
                if (self->clock_() - last >= self->limit_) {
                    on_silence();
                    co_return;
                }
                timer.expires_after(self->poll_);
                co_await timer.async_wait(asio::use_awaitable);
            }
        },
        asio::detached);
}

}  // namespace corvane::link
