// The page's commands and the application's start-up hook: the back-end side of the bridge
// between the control page and the rest of the program.
#pragma once

#include <optional>
#include <string>
#include <string_view>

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
// Any other name is rejected with "command NAME not found".
CommandResult handle_command(std::string_view name);

// Run once by the shell after the application is built and before page traffic: stores
// the shell as the application handle and subscribes to "event-name".
void on_start_up(shell::Shell& shell);

// A page event's payload as the log shows it: Some("text") with the text quoted and
// escaped, or None.
std::string payload_debug(const std::optional<std::string>& payload);

}  // namespace corvane::app
