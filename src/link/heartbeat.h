// The data channel's heartbeat, so that each side knows within seconds that the other has
// gone (a phone out of reach sends nothing, not even a reset). It is offered by the page
// and confirmed by the desktop, so that either side can be older than the other:
//
//   page:    browserinfo,{..., "heartbeat":1}    the member names the version it speaks;
//                                                a desktop that does not know it skips it
//   desktop: heartbeat,1                         confirms; without it the page sends no beats
//   page:    hb,N   (every second)               N: 0 to 999999999 in plain decimal
//   desktop: hb,N   (at once, the same text)     the page's round trip
//
// Once confirmed, each side ends the link after kHeartbeatLimit without any message from
// the other. Beats are not input: they never reach the dispatcher, and are not logged.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string_view>

namespace corvane::link {

inline constexpr std::string_view kHeartbeatConfirmation = "heartbeat,1";

// Whether a "browserinfo" message offers the heartbeat version this desktop speaks. The
// record is read with the strict reader; anything else (no record, another version, a
// value of another type) is no offer.
bool offers_heartbeat(std::string_view message);
// The same for the motion channel ("motionChannel": 1; link/sequenced_input.h).
bool offers_motion_channel(std::string_view message);

// Whether a message is a well-formed beat: "hb," then 1 to 9 digits without a leading zero.
bool is_beat(std::string_view message);

// Ends a link that has been silent too long: told of every message, it calls `on_silence`
// once, when none came for the limit. Looked at every `poll`, so the call comes at most
// that much late.
class SilenceWatch : public std::enable_shared_from_this<SilenceWatch> {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    SilenceWatch(boost::asio::any_io_executor executor, std::chrono::milliseconds limit,
                 std::chrono::milliseconds poll, Clock clock = &std::chrono::steady_clock::now);

    // Starts the watch, counting from now; later calls do nothing.
    void start(std::function<void()> on_silence);
    bool started() const { return started_; }
    // A message came: the silence starts again. Safe from any thread.
    void heard();
    // Ends the watch without a call. Safe from any thread.
    void stop();

private:
    boost::asio::any_io_executor executor_;
    const std::chrono::milliseconds limit_;
    const std::chrono::milliseconds poll_;
    const Clock clock_;
    std::atomic<std::chrono::steady_clock::rep> last_heard_{0};
    std::atomic<bool> started_{false};
    std::atomic<bool> stopped_{false};
};

}  // namespace corvane::link
