// What a Wayland compositor offers: the interface names of its globals, asked on a
// short-lived connection of our own.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace inputsim::wayland {

// Connects to socket (a name in XDG_RUNTIME_DIR or an absolute path), lists the globals
// after one round trip and disconnects. None when the compositor cannot be reached.
std::optional<std::vector<std::string>> offered_globals(const std::string& socket);

}  // namespace inputsim::wayland
