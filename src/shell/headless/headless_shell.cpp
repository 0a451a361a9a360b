#include "shell/headless/headless_shell.h"

#include <thread>

#include "main_process/datachannel/webrtc/peer_connection.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <csignal>

#include "log/log.h"
#include "main/commands.h"
#include "main/lifecycle.h"
#include "main/my_event.h"
#include "main/random_id.h"
#include "main/share_link.h"
#include "main/share_qr.h"

namespace corvane::shell {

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

int HeadlessShell::run(std::function<void()> on_exit_requested) {
    auto keep_running = asio::make_work_guard(loop_);
    exit_signals_.async_wait([&](const boost::system::error_code& ec, int) {
        if (ec) return;
        // Further signals stay caught and are ignored: supervisors such as timeout(1) send
        // the same signal to the process and again to its group, and the exit must stay clean.
        on_exit_requested();
        loop_.stop();
    });
    loop_.run();
    return 0;
}

int run_headless(const std::string& share_site) {
    // Never destroyed: a worker that is still finishing after the exit may report a state,
    // and the handle stored by the start-up hook refers to this shell. Made first so that
    // the exit signals are caught from the moment the link is out.
    static auto* const shell = new HeadlessShell;
    // The link and its QR code go out before the worker logs anything, so that no worker
    // line splits the code. The worker registers with this same id: it copies it at start.
    const std::string link = app::share_link(share_site, app::random_id());
    log::line("share link: {}", link);
    // The same link for a phone's camera; a site too long for any QR code prints no code.
    if (const auto code = app::encode_qr(link))
        for (const auto& row : app::qr_terminal_lines(*code)) log::line(std::string_view(row));
    app::start_main_process();
    app::on_start_up(*shell);
    // While the worker connects and the loop already listens for the exit request: the
    // first pairing then skips the DTLS certificate and the plugin loading.
    std::thread warm_up([] { webrtc::PeerConnection::warm_up(); });
    const int status = shell->run(app::on_exit_requested);
    warm_up.join();
    return status;
}

}  // namespace corvane::shell
