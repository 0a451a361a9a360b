// What the two data channels of one peer link share once the page has the motion channel:
// the sequencer that puts what either channel brings in order (link/sequenced_input.h), the
// reliable channel's consumer that takes the result, and the motion channel for beats and
// acknowledgements. The webrtcbin threads of both channels call in; one lock keeps what
// they hand to the consumer in sequence order.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "link/sequenced_input.h"
#include "link/webrtc/peer_connection.h"

namespace corvane::link {

class MotionLink {
public:
    // Hands messages due to the reliable channel's consumer, in order.
    using Deliver = std::function<void(std::vector<std::string>)>;

    // The desktop confirmed the page's offer on the reliable channel: what is sequenced from
    // now on goes to `deliver`; `heard` tells that channel's silence watch of every message
    // on the motion channel. Only the first confirmation counts.
    bool confirm(Deliver deliver, std::function<void()> heard);
    bool confirmed() const;

    // A sequenced event that came on the reliable channel.
    void take_reliable(std::string_view message);

    // The page opened the motion channel (after the confirmation): its messages come here.
    void open_channel(std::shared_ptr<webrtc::DataChannel> channel);
    void take_motion(std::string_view message);
    void close_channel();

    // The reliable channel ended: nothing more is delivered.
    void end();

private:
    void acknowledge_locked();

    mutable std::mutex lock_;
    bool confirmed_ = false;
    bool ended_ = false;
    InputSequencer sequencer_;
    Deliver deliver_;
    std::function<void()> heard_;
    std::shared_ptr<webrtc::DataChannel> channel_;
};

}  // namespace corvane::link
