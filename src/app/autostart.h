// Start at login: an XDG autostart entry, $XDG_CONFIG_HOME/autostart/corvane.desktop.
#pragma once

#include <filesystem>
#include <string>

namespace corvane::app {

// Where the entry goes under CONFIG_HOME (see user_config_home()).
std::filesystem::path autostart_entry_path(const std::filesystem::path& config_home);

// The entry's text; it starts PROGRAM (a path, or a name looked up in PATH).
std::string autostart_entry(const std::string& program);

// Writes (on) or removes (off) the entry at PATH. Throws std::runtime_error naming the path when
// that fails; removing an entry that is not there is fine.
void set_autostart(bool on, const std::filesystem::path& path, const std::string& program);

}  // namespace corvane::app
