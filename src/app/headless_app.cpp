#include "app/headless_app.h"

#include <thread>

#include "app/page_commands.h"
#include "app/pairing_id.h"
#include "app/share_link.h"
#include "app/share_qr.h"
#include "app/worker.h"
#include "link/webrtc/peer_connection.h"
#include "log/log.h"
#include "shell/headless/headless_shell.h"

namespace corvane::app {

int run_headless(const std::string& share_site) {
    // Never destroyed: a worker that is still finishing after the exit may report a state,
    // and the handle stored by the start-up hook refers to this shell. Made first so that
    // the exit signals are caught from the moment the link is out.
    static auto* const shell = new shell::headless::HeadlessShell;
    // The link and its QR code go out before the worker logs anything, so that no worker
    // line splits the code. The worker registers with this same id: it copies it at start.
    const std::string link = share_link(share_site, random_id());
    log::line("share link: {}", link);
    // The same link for a phone's camera; a site too long for any QR code prints no code.
    if (const auto code = encode_qr(link))
        for (const auto& row : qr_terminal_lines(*code)) log::line(std::string_view(row));
    start_worker();
    on_start_up(*shell);
    // While the worker connects and the loop already listens for the exit request: the
    // first pairing then skips the DTLS certificate and the plugin loading.
    std::thread warm_up([] { link::webrtc::PeerConnection::warm_up(); });
    const int status = shell->run([] { on_exit_requested(); });
    warm_up.join();
    return status;
}

}  // namespace corvane::app
