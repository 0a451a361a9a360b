// Input on KDE Plasma: KWin's fake input (org_kde_kwin_fake_input, version 4). KWin offers
// it only to programs whose desktop entry names it in X-KDE-Wayland-Interfaces.
#pragma once

#include <memory>
#include <string>

#include "inputsim/backend.h"

namespace inputsim::wayland {

// Connects to socket (a name in XDG_RUNTIME_DIR or an absolute path) and authenticates.
// Null, with the reason in *error, when KWin cannot be reached or does not offer fake input
// (version 4, the first with keys) to this program.
std::shared_ptr<Backend> connect_kwin(const std::string& socket, std::string* error);

}  // namespace inputsim::wayland
