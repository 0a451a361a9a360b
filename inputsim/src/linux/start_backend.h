// Start-up: chooses the backend for this desktop, connects it and routes every post to it.
#pragma once

#include <optional>
#include <string>

#include "backend_choice.h"
#include "portal/portal_backend.h"

namespace inputsim::linux_input {

struct StartedBackend {
    bool can_post;
    bool wayland_session;
    std::string line;  // the choice and its reason, or why nothing can post; log it once
};

// Reads XDG_SESSION_TYPE, WAYLAND_DISPLAY and DISPLAY, asks a Wayland compositor for its
// globals (and the session bus for the portal when the compositor offers nothing), and
// installs the chosen backend with use_backend (none when nothing can post). The portal's
// backend asks the user at once and reports the answer through on_permission.
StartedBackend start_backend(std::optional<BackendKind> forced, portal::PermissionListener on_permission = {});

// The facts of this process's session.
SessionFacts session_facts();

}  // namespace inputsim::linux_input
