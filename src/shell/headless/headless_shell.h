// The shell without a window, for servers, kiosks and tests: no page; SIGINT or SIGTERM is
// the exit request.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "shell/shell.h"

namespace corvane::shell::headless {

class HeadlessShell : public Shell {
public:
    // Listens for SIGINT and SIGTERM from here on, so that a signal that arrives before the
    // loop runs is still taken as the exit request.
    HeadlessShell();

    // Hands the event to this process's own subscribers on the loop; there is no page.
    void emit(std::string_view event, std::string_view payload_json) override;
    void subscribe(std::string event, EventCallback callback) override;
    // Runs until SIGINT or SIGTERM; returns 0 after `on_exit_requested` has returned.
    int run(std::function<void(ExitCause)> on_exit_requested) override;

private:
    boost::asio::io_context loop_;
    boost::asio::signal_set exit_signals_;
    std::mutex subscribers_lock_;
    std::map<std::string, std::vector<EventCallback>, std::less<>> subscribers_;
};

}  // namespace corvane::shell::headless
