#include "app/peer_warm_up.h"

#include "link/webrtc/peer_connection.h"

namespace corvane::app {

void PeerWarmUp::start() {
    std::lock_guard guard(lock_);
    if (started_ || finished_) return;
    started_ = true;
    thread_ = std::thread([] { link::webrtc::PeerConnection::warm_up(); });
}

void PeerWarmUp::finish() {
    std::thread running;
    {
        std::lock_guard guard(lock_);
        finished_ = true;
        running = std::move(thread_);
    }
    if (running.joinable()) running.join();
}

}  // namespace corvane::app
