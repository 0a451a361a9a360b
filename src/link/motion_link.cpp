#include "link/motion_link.h"

#include <fmt/format.h>

#include "link/heartbeat.h"
#include "log/log.h"

namespace corvane::link {
namespace {

std::string acknowledgement(const InputSequencer& sequencer) {
    return fmt::format("ack,{},{}", sequencer.events_applied(), sequencer.motion_heard());
}

}  // namespace

bool MotionLink::confirm(Deliver deliver, std::function<void()> heard) {
    std::lock_guard guard(lock_);
    if (confirmed_ || ended_) return false;
    confirmed_ = true;
    deliver_ = std::move(deliver);
    heard_ = std::move(heard);
    return true;
}

bool MotionLink::confirmed() const {
    std::lock_guard guard(lock_);
    return confirmed_;
}

void MotionLink::take_reliable(std::string_view message) {
    std::shared_ptr<webrtc::DataChannel> channel;
    std::string ack;
    {
        std::lock_guard guard(lock_);
        if (ended_) return;
        const auto event = read_event_line(message);
        if (!event) {
            log::line("Dropped a sequenced event that does not read");
            return;
        }
        const std::uint64_t before = sequencer_.events_applied();
        std::vector<std::string> due;
        sequencer_.take_event(*event, due);
        if (!due.empty()) deliver_(std::move(due));
        // The page stops repeating an event once it is acknowledged.
        if (sequencer_.events_applied() != before && channel_) {
            channel = channel_;
            ack = acknowledgement(sequencer_);
        }
    }
    if (channel) (void)channel->send_text(ack);
}

void MotionLink::open_channel(std::shared_ptr<webrtc::DataChannel> channel) {
    std::lock_guard guard(lock_);
    if (!ended_) channel_ = std::move(channel);
}

void MotionLink::take_motion(std::string_view message) {
    std::shared_ptr<webrtc::DataChannel> channel;
    std::string ack;
    MotionMessage taken;
    {
        std::lock_guard guard(lock_);
        if (ended_ || !confirmed_) return;
        heard_();
        taken = take_motion_message(sequencer_, message);
        if (!taken.due.empty()) deliver_(std::move(taken.due));
        channel = channel_;
        // Every message with events is acknowledged (an earlier answer may have been lost),
        // and every beat: the page reads the loss of motion messages from the count.
        if (taken.carried_events || !taken.beats.empty()) ack = acknowledgement(sequencer_);
    }
    if (!channel) return;
    // Failed answers are not logged: the motion channel loses messages by design.
    for (const std::string& beat : taken.beats)
        if (is_beat(beat)) (void)channel->send_text(beat);
    if (!ack.empty()) (void)channel->send_text(ack);
}

void MotionLink::close_channel() {
    std::lock_guard guard(lock_);
    channel_.reset();
}

void MotionLink::end() {
    std::lock_guard guard(lock_);
    ended_ = true;
    deliver_ = nullptr;
    heard_ = nullptr;
    channel_.reset();
}

}  // namespace corvane::link
