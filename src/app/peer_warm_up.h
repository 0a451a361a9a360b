// The first pairing skips the DTLS certificate and the plugin loading if they were done
// before: they run on a thread of their own, started once when the desktop is far enough in
// its start that their CPU and OpenSSL's locks are not shared with it, and joined at the exit.
#pragma once

#include <mutex>
#include <thread>

namespace corvane::app {

class PeerWarmUp {
public:
    // Starts the warm-up unless it was started before or finish() ran.
    void start();
    // Waits for a started warm-up; no start() after this begins one.
    void finish();

private:
    std::mutex lock_;
    bool started_ = false;
    bool finished_ = false;
    std::thread thread_;
};

}  // namespace corvane::app
