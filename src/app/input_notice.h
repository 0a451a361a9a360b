// What the window says about posting input: nothing while the phone can control this
// computer, otherwise why it cannot (nothing can post here, a permission dialog is open,
// permission was refused). Any thread may set it; the window shows the latest.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace corvane::app {

// While the desktop's permission dialog is open, and after the user refused it.
inline constexpr std::string_view kPermissionDialogNotice =
    "Allow remote interaction in the dialog to let the phone control this computer";
inline constexpr std::string_view kPermissionRefusedNotice =
    "Remote interaction was refused in the dialog: the phone cannot control this computer until corvane starts "
    "again";

void set_input_notice(std::string text);
std::string input_notice();

// Called at once with the current text, then with every change, on the setter's thread;
// it must not block. One watcher; a new one replaces it.
void watch_input_notice(std::function<void(const std::string&)> watcher);

// The notice for a start-up log line that says nothing can post ("...nothing can post:
// REASON"); empty for any other line.
std::string nothing_can_post_notice(std::string_view input_line);

}  // namespace corvane::app
