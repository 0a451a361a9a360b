#include "app/headless_app.h"

#include <nlohmann/json.hpp>

#include <mutex>

#include "app/page_commands.h"
#include "app/pairing_id.h"
#include "app/peer_warm_up.h"
#include "app/share_link.h"
#include "app/share_qr.h"
#include "app/worker.h"
#include "log/log.h"
#include "shell/headless/headless_shell.h"
#include "status/connection_status.h"

namespace corvane::app {
namespace {

// The link and its QR code, as one block that no other line splits.
void print_share_link(const std::string& link, const std::string& trust_page) {
    std::vector<std::string> block{"share link: " + link};
    // A site too long for any QR code prints no code.
    if (const auto code = encode_qr(link))
        for (auto& row : qr_terminal_lines(*code)) block.push_back(std::move(row));
    block.emplace_back("Scan this code with your phone, or open the link in its browser");
    if (!trust_page.empty())
        block.push_back("First time on this phone? Open " + trust_page +
                        " on it first: it says how to trust this computer's certificate authority");
    log::lines(block);
}

// The link is printed once the signaling server has registered this desktop under it, and
// again after a new id: before that it could not work, and the terminal says why instead.
class LinkPrinter {
public:
    LinkPrinter(std::string site, std::string trust_page) : site_(std::move(site)), trust_page_(std::move(trust_page)) {}

    void on_state(std::string_view name) {
        if (name != "SERVER_CONNECTED_WAITING_USER") return;
        const std::string link = share_link(site_, random_id());
        std::lock_guard guard(lock_);
        if (link == printed_) return;
        printed_ = link;
        print_share_link(link, trust_page_);
    }

private:
    const std::string site_;
    const std::string trust_page_;
    std::mutex lock_;
    std::string printed_;
};

}  // namespace

int run_headless(Worker& worker, const std::string& share_site, const std::string& trust_page) {
    // Never destroyed: a worker that is still finishing after the exit may report a state,
    // and the handle stored by the start-up hook refers to this shell. Made first so that
    // the exit signals are caught from the moment the worker runs.
    static auto* const shell = new shell::headless::HeadlessShell;
    static auto* const printer = new LinkPrinter(share_site, trust_page);
    static auto* const warm_up = new PeerWarmUp;
    // Before the worker starts, so that no state of its passes unseen.
    on_start_up(*shell);
    status::set_event_sink([](std::string_view event, std::string_view payload_json) {
        shell->emit(event, payload_json);
        if (event != "my_event") return;
        const auto payload = nlohmann::json::parse(payload_json, nullptr, false);
        if (payload.is_object() && payload.contains("name") && payload["name"].is_string()) {
            const auto name = payload["name"].get<std::string>();
            printer->on_state(name);
            if (name == "SERVER_CONNECTED_WAITING_USER") warm_up->start();
        }
    });
    worker.start();
    const int status = shell->run([&worker](shell::ExitCause cause) {
        worker.on_exit_requested(cause == shell::ExitCause::interrupt ? runtime::StopReason::interrupt
                                                                : runtime::StopReason::stop);
    });
    warm_up->finish();
    return status;
}

}  // namespace corvane::app
