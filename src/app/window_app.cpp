#include "app/window_app.h"

#include <glib.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "corvane_icon_assets.h"
#include "corvane_page_assets.h"
#include "app/input_notice.h"
#include "app/page_commands.h"
#include "app/peer_warm_up.h"
#include "app/worker.h"
#include "app/window_config.h"
#include "clipboard/clipboard.h"
#include "shell/gtk/window_module.h"
#include "app/tunables.h"

namespace corvane::app {
namespace {

std::optional<std::string> window_icon_png() {
    const auto* icon = assets::find_asset(icon_assets::assets(), "/icon.png");
    if (!icon) return std::nullopt;
    return assets::decompress(*icon);
}

// The first pairing then skips the DTLS certificate and the plugin loading, about a third
// of a second of CPU. Never destroyed: a timer may still name it after the loop ended.
PeerWarmUp& peer_warm_up() {
    static auto* const warm_up = new PeerWarmUp;
    return *warm_up;
}

gboolean start_peer_warm_up(gpointer) {
    peer_warm_up().start();
    return G_SOURCE_REMOVE;
}

void schedule_peer_warm_up(std::string_view command) {
    static bool scheduled = false;
    if (scheduled || command != "get_keep_link") return;
    scheduled = true;
    g_timeout_add(kWarmUpAfterStartUpMs, start_peer_warm_up, nullptr);
}

[[noreturn]] void fail_to_build(const std::string& error) {
    std::fprintf(stderr, "corvane: building the application failed: %s\n", error.c_str());
    std::fflush(stderr);
    std::_Exit(1);
}

}  // namespace

const shell::gtk::WindowModule& prepare_window() {
    std::string error;
    const shell::gtk::WindowModule* window = shell::gtk::load_window_module(&error);
    if (!window) fail_to_build(error);
    window->prefer_cpu_rendering();
    window->settle_session_bus();
    return *window;
}

int run_window(const shell::gtk::WindowModule& window, Worker& worker, const std::string& share_site,
               const std::string& trust_page, const std::function<void()>& start_services) {
    log_share_link(share_site);

    shell::gtk::GtkShell::Options options;
    options.program_name = "corvane";
    options.window = main_window_settings();
    options.page_assets = page_assets::assets();
    options.page_settings_json = page_settings_json(share_site, trust_page);
    set_trust_page(trust_page);
    options.icon_png = window_icon_png();
    options.on_command = [share_site, &worker](std::string_view name) {
        schedule_peer_warm_up(name);
        const CommandResult result = handle_command(name, share_site, worker);
        return shell::gtk::GtkShell::CommandReply{result.accepted, result.text};
    };
    // The selection thread of the clipboard module serves the text: other applications can
    // paste it even while this thread is blocked in a worker restart.
    options.write_clipboard = [](const std::string& text) { return clipboard::set_text(text); };
    options.on_start_up = [](shell::Shell& shell) { on_start_up(shell); };

    std::string error;
    shell::Shell* shell = window.build(std::move(options), &error);
    if (!shell) fail_to_build(error);
    watch_input_notice([&window, shell](const std::string& text) { window.show_notice(*shell, text); });
    // The web process takes the longest to start; this thread is free until it asks for the
    // page, and the worker's connection runs beside it.
    start_services();
    worker.start();
    g_timeout_add_seconds(kWarmUpAtLatestS, start_peer_warm_up, nullptr);
    const int status = shell->run([&worker](shell::ExitCause cause) {
        worker.on_exit_requested(cause == shell::ExitCause::interrupt ? runtime::StopReason::interrupt
                                                                : runtime::StopReason::stop);
    });
    peer_warm_up().finish();
    return status;
}

}  // namespace corvane::app
