// Runs the browser rig (offerer.js: headless Chromium through playwright-core) as a child
// process and talks to it in JSON lines. See offerer.js for the commands and events.
//
//   BrowserPeer browser;                      // starts node + Chromium, waits for "ready"
//   browser.send({{"cmd", "offer"}});
//   auto offer = browser.wait_for("offer", 20s);
//
// Events are kept in arrival order; wait_for() takes the first one of a type and leaves the
// others queued. Run it inside a loopback-only network namespace.
#pragma once

#include <nlohmann/json.hpp>

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace corvane::test {

class BrowserPeer {
public:
    // Throws std::runtime_error when node cannot be started or Chromium is not ready in time.
    explicit BrowserPeer(std::chrono::milliseconds ready_timeout = std::chrono::seconds(30));
    ~BrowserPeer();
    BrowserPeer(const BrowserPeer&) = delete;
    BrowserPeer& operator=(const BrowserPeer&) = delete;

    // Thread-safe; false once the rig has gone.
    bool send(const nlohmann::json& command);

    // The first queued or arriving event of `type`, removed from the queue.
    std::optional<nlohmann::json> wait_for(std::string_view type, std::chrono::milliseconds timeout);
    // The first queued or arriving event that `match` accepts, removed from the queue.
    std::optional<nlohmann::json> wait_for(const std::function<bool(const nlohmann::json&)>& match,
                                           std::chrono::milliseconds timeout);
    // Sends a command of the rig's script and waits for its answer: true on "ack", false on
    // "error" (printed) or when none came within the limit.
    bool ack(const nlohmann::json& command, std::chrono::milliseconds timeout);
    // Every queued event of `type`, removed from the queue.
    std::vector<nlohmann::json> take_all(std::string_view type);

private:
    void read_events(int fd);

    pid_t pid_ = -1;
    int to_rig_ = -1;
    std::mutex write_mutex_;
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::deque<nlohmann::json> events_;
    bool ended_ = false;
    std::thread reader_;
};

}  // namespace corvane::test
