#include "shell/headless/headless_shell.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <csignal>

namespace corvane::shell::headless {

namespace asio = boost::asio;

HeadlessShell::HeadlessShell() : exit_signals_(loop_, SIGINT, SIGTERM) {}

void HeadlessShell::emit(std::string_view event, std::string_view payload_json) {
    asio::post(loop_, [this, event = std::string(event), payload = std::string(payload_json)] {
        std::vector<EventCallback> callbacks;
        {
            std::lock_guard guard(subscribers_lock_);
            if (auto it = subscribers_.find(event); it != subscribers_.end()) callbacks = it->second;
        }
        for (auto& callback : callbacks) callback(payload);
    });
}

void HeadlessShell::subscribe(std::string event, EventCallback callback) {
    std::lock_guard guard(subscribers_lock_);
    subscribers_[std::move(event)].push_back(std::move(callback));
}

int HeadlessShell::run(std::function<void(ExitCause)> on_exit_requested) {
    auto keep_running = asio::make_work_guard(loop_);
    exit_signals_.async_wait([&](const boost::system::error_code& ec, int signal) {
        if (ec) return;
        // Further signals stay caught and are ignored: supervisors such as timeout(1) send
        // the same signal to the process and again to its group, and the exit must stay clean.
        on_exit_requested(signal == SIGINT ? ExitCause::interrupt : ExitCause::request);
        loop_.stop();
    });
    loop_.run();
    return 0;
}

}  // namespace corvane::shell::headless
