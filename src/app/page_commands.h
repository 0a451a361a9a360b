// The page's commands and the application's start-up hook: the back-end side of the bridge
// between the control page and the rest of the program.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/kept_link.h"
#include "app/worker.h"
#include "shell/shell.h"

namespace corvane::app {

struct CommandResult {
    bool accepted = false;
    // The JSON text of the result when accepted, the rejection text otherwise.
    std::string text;
};

// Runs the page command `name` on the window-side thread: get_random_id,
// change_random_id, restart_connection or get_latest_my_event, and get_share_qr_svg (the
// share link of the current id as an SVG QR code, for the page to show under the link).
// With a kept link (keep-link): get_keep_link (true or false), keep_link (keeps the current
// id, or is rejected with why it could not) and forget_link; change_random_id keeps the new
// id when one was kept.
// Any other name is rejected with "command NAME not found". The share link is built from
// `share_site` (--share-site), which the window hands in; the restarts are `worker`'s.
CommandResult handle_command(std::string_view name, std::string_view share_site, Worker& worker);

// The bridge settings the control page starts with, as JSON: {"trustPage", "shareLink",
// "shareQrSvg", "trustQrSvg"}: the link of the current id and the QR codes of it and of the
// trust page (empty when there is none), so that the page's first paint shows them without
// waiting for a command.
std::string page_settings_json(std::string_view share_site, const std::string& trust_page);

// Logs "share link: LINK" for the current id, for whoever started us on a terminal (and
// scripts/run): at the window's start and after each new id.
void log_share_link(std::string_view share_site);

// The page that says how to trust the built-in server's CA, for get_trust_qr_svg (its QR
// code as SVG, or null when there is none); set once before the window runs.
void set_trust_page(std::string url);

// Where the commands keep the link; set once by the process entry before the window or the
// headless loop runs, and outliving them. Nothing: no link can be kept.
void set_kept_link(KeptLink* kept);

// Run once by the shell after the application is built and before page traffic: stores
// the shell as the application handle and subscribes to "event-name".
void on_start_up(shell::Shell& shell);

// A page event's payload as the log shows it: Some("text") with the text quoted and
// escaped, or None.
std::string payload_debug(const std::optional<std::string>& payload);

}  // namespace corvane::app
