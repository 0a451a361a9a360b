// Input on wlroots compositors (sway, Hyprland, river, labwc...): a virtual pointer and a
// virtual keyboard of our own on the compositor's seat.
#pragma once

#include <memory>
#include <string>

#include "inputsim/backend.h"

namespace inputsim::wayland {

// Connects to socket (a name in XDG_RUNTIME_DIR or an absolute path) and creates both
// devices. Null, with the reason in *error, when the compositor cannot be reached or does
// not offer them.
std::shared_ptr<Backend> connect_wlroots(const std::string& socket, std::string* error);

}  // namespace inputsim::wayland
