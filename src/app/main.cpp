// corvane: lets a phone's browser be this computer's mouse and keyboard.
#include <CLI/CLI.hpp>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>

#include "app/autostart.h"
#include "app/config_file.h"
#include "app/embedded_signaling.h"
#include "app/headless_app.h"
#include "app/input_notice.h"
#include "app/kept_link.h"
#include "app/page_commands.h"
#include "app/pairing_id.h"
#include "app/replay.h"
#include "app/share_link.h"
#include "app/window_app.h"
#include "app/worker.h"
#include "app/x_display.h"
#include "clipboard/linux/linux_clipboard.h"
#include "link/signaling/websocket_transport.h"
#include "link/signaling/websocket_url.h"
#include "link/signaling_session.h"
#include "link/webrtc/pairing_certificates.h"
#include "log/log.h"
#include "start_backend.h"

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);

    CLI::App app{"corvane: use a phone as the mouse and keyboard of this computer"};
    std::string replay_file;
    app.add_option("--replay", replay_file,
                   "Read data-channel messages from FILE (- for standard input), one per line, "
                   "and turn them into real input on this desktop")
        ->configurable(false);
    bool ice_loopback = false;
    app.add_flag("--ice-loopback", ice_loopback,
                 "Also offer 127.0.0.1 as a local ICE address (for a browser on this same machine, and tests)");
    bool headless = false;
    app.add_flag("--headless", headless,
                 "Run without a window: print the share link and its QR code and run until SIGINT or SIGTERM");
    std::string signaling_url = CORVANE_DEFAULT_SIGNALING_URL;
    // A URL that can never work is refused here with the reason, instead of retried for ever.
    app.add_option("--signaling-url", signaling_url,
                   "The signaling server's wss URL (default: none, and corvane serves one itself on this "
                   "computer's network, with the phone's page and its certificate authority)")
        ->check(CLI::Validator(
            [](const std::string& url) {
                const std::string problem = corvane::link::signaling::websocket_url_problem(url);
                return problem.empty() ? problem
                                       : fmt::format("\"{}\" cannot be used: {} (wss://HOST[:PORT][/PATH])",
                                                     corvane::log::escaped(url), problem);
            },
            "URL"));
    std::string share_site = CORVANE_DEFAULT_SHARE_SITE;
    app.add_option("--share-site", share_site,
                   "Host (and port) of the page that the share link opens (default: the signaling server's)");
    unsigned short port = 8443;
    app.add_option("--port", port,
                   "Port of the signaling server inside corvane, without --signaling-url (a busy one moves on to "
                   "the next free one; 0: any free port)")
        ->capture_default_str()
        ->check(CLI::Range(0, 65535));
    bool keep_link = false;
    app.add_flag("--keep-link", keep_link,
                 "Keep the share link when corvane restarts, so that a phone's bookmark still pairs (the "
                 "pairing id is kept in $XDG_STATE_HOME/corvane/pairing-id, or ~/.local/state/corvane/pairing-id)");
    std::string ca_file;
    app.add_option("--ca-file", ca_file,
                   "Also trust the certificate authorities in FILE (PEM) for the signaling server")
        ->check(CLI::ExistingFile);
    std::string autostart;
    app.add_option("--autostart", autostart, "on: start corvane at login (an XDG autostart entry); off: do not")
        ->check(CLI::IsMember({"on", "off"}))
        ->configurable(false);
    std::string input_backend;
    app.add_option("--input-backend", input_backend,
                   "Post input through this backend instead of the one chosen for the session")
        ->check(CLI::IsMember(inputsim::linux_input::backend_names()));
    app.set_version_flag("--version", std::string(CORVANE_VERSION));
    const auto config_home = corvane::app::user_config_home();
    corvane::app::add_config_file_option(
        app, "--config", config_home.empty() ? "" : (config_home / "corvane" / "corvane.conf").string(),
        "Read settings from FILE: \"key = value\" lines, the keys being these options' long names; "
        "options given here win");
    // Help (and the man page made from it) shows the rule, not the home folder of whoever ran it.
    app.get_config_ptr()->option_text("FILE (default: $XDG_CONFIG_HOME/corvane/corvane.conf, or ~/.config/corvane/corvane.conf)");
    try {
        corvane::app::parse_with_config_file(app, argc, argv);
    } catch (const CLI::ParseError& error) {
        return app.exit(error);
    }
    if (!autostart.empty()) {
        if (config_home.empty()) {
            std::cerr << "corvane: neither XDG_CONFIG_HOME nor HOME is set\n";
            return 1;
        }
        std::error_code ignored;
        const auto self = std::filesystem::read_symlink("/proc/self/exe", ignored);
        try {
            corvane::app::set_autostart(autostart == "on", corvane::app::autostart_entry_path(config_home),
                                        self.empty() ? "corvane" : self.string());
        } catch (const std::exception& error) {
            std::cerr << "corvane: " << error.what() << "\n";
            return 1;
        }
        return 0;
    }
    const bool with_window = !headless && replay_file.empty();
    // On X11 the window and the input both need the X display: say so plainly when there is
    // none, before anything starts. On Wayland the window is the compositor's client.
    const auto env = [](const char* name) {
        const char* value = std::getenv(name);
        return std::string(value ? value : "");
    };
    const bool wayland_session = inputsim::linux_input::is_wayland_session(
        {env("XDG_SESSION_TYPE"), env("WAYLAND_DISPLAY"), env("DISPLAY"), std::nullopt});
    if (!headless && !wayland_session && !corvane::app::x_display_available()) {
        std::cerr << "corvane: cannot open the X display (is DISPLAY set?); run with --headless to serve the "
                     "share link without a window\n";
        return 1;
    }
    // The window's libraries and its environment first, while this is the only thread.
    const corvane::shell::gtk::WindowModule* window = with_window ? &corvane::app::prepare_window() : nullptr;

    // The choice of input backend and its reason, once; a desktop that nothing can post on
    // is said plainly on the terminal too. With a window this waits until the page is
    // loading (WebKit's processes take the longest to start).
    const auto start_input_and_clipboard = [&input_backend] {
        // The portal's answer comes later, from its own thread: the window and the log follow it.
        const auto on_permission = [](inputsim::portal::Permission permission, const std::string& line) {
            corvane::log::line(line);
            using inputsim::portal::Permission;
            switch (permission) {
            case Permission::Asking:
                corvane::app::set_input_notice(std::string(corvane::app::kPermissionDialogNotice));
                return;
            case Permission::Granted: corvane::app::set_input_notice(""); return;
            case Permission::Refused:
                corvane::app::set_input_notice(std::string(corvane::app::kPermissionRefusedNotice));
                break;
            case Permission::Failed:
                corvane::app::set_input_notice(corvane::app::nothing_can_post_notice(line));
                break;
            }
            std::cerr << "corvane: " << line << "\n";
        };
        const auto input = inputsim::linux_input::start_backend(
            input_backend.empty() ? std::nullopt : inputsim::linux_input::backend_named(input_backend),
            on_permission);
        corvane::log::line(input.line);
        if (!input.can_post) {
            std::cerr << "corvane: " << input.line << "\n";
            corvane::app::set_input_notice(corvane::app::nothing_can_post_notice(input.line));
        }
        // The clipboard is chosen the same way (data control on Wayland, else the X selection).
        corvane::log::line(corvane::clipboard::start_clipboard());
    };
    if (!with_window) start_input_and_clipboard();

    // Each pairing id's own DTLS certificate is made on this object's thread. Owned here, it is
    // joined when main returns, before OpenSSL's exit handler runs.
    corvane::link::webrtc::PairingCertificates pairing_certificates;

    // No server configured: corvane serves one itself, on this computer's network, and trusts
    // its CA. Stopped when main returns, after the worker that talks to it.
    std::unique_ptr<corvane::app::EmbeddedSignaling> embedded;
    if (signaling_url.empty() && replay_file.empty()) {
        try {
            embedded = std::make_unique<corvane::app::EmbeddedSignaling>(
                corvane::app::embedded_signaling_data_dir(), port);
        } catch (const std::exception& error) {
            std::cerr << "corvane: cannot run the signaling server: " << error.what()
                      << " (--port chooses another port; --signaling-url uses a server elsewhere)\n";
            return 1;
        }
        signaling_url = embedded->url();
        ca_file = embedded->ca_file().string();
        if (share_site.empty()) share_site = embedded->site();
    }
    // The server serves the phone's page too, so by default the link names it.
    if (share_site.empty())
        if (const auto url = corvane::link::signaling::parse_websocket_url(signaling_url))
            share_site = corvane::link::signaling::host_header(*url);
    const std::string trust_page = embedded ? embedded->trust_page() : "";

    // The one settings value of every worker's session, handed down from here.
    corvane::link::LinkSettings link_settings;
    link_settings.signaling_url = signaling_url;
    if (!ca_file.empty()) link_settings.client.extra_ca_file = ca_file;
    link_settings.peer_options = corvane::link::webrtc::Options{.ice_loopback = ice_loopback};
    corvane::app::Worker worker([link_settings](std::string pairing_id, corvane::runtime::StopReceiver stop) {
        return corvane::link::process_datachannel_messages(link_settings, std::move(pairing_id), std::move(stop));
    });

    // The link lasts when the setting says so, or when the window's check box kept it.
    static corvane::app::KeptLink kept_link(corvane::app::kept_link_file());
    corvane::app::set_kept_link(&kept_link);
    if (replay_file.empty() && (keep_link || kept_link.kept())) {
        if (const auto id = kept_link.read()) {
            corvane::app::replace_random_id(*id);
            corvane::log::line("keep-link: the link of the last start (kept in {})", kept_link.file().string());
        } else if (const std::string problem = kept_link.keep(corvane::app::random_id()); !problem.empty()) {
            std::cerr << "corvane: keep-link: the link cannot be kept: " << problem << "\n";
        } else {
            corvane::log::line("keep-link: a new link, kept in {}", kept_link.file().string());
        }
    }

    if (headless) return corvane::app::run_headless(worker, share_site, trust_page);
    if (window) return corvane::app::run_window(*window, worker, share_site, trust_page, start_input_and_clipboard);
    if (replay_file == "-") {
        corvane::app::replay_messages(std::cin, std::cout);
        return 0;
    }
    std::ifstream in(replay_file);
    if (!in) {
        std::cerr << "corvane: cannot open " << replay_file << "\n";
        return 1;
    }
    corvane::app::replay_messages(in, std::cout);
    return 0;
}
