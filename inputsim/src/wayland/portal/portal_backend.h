// Input through xdg-desktop-portal's RemoteDesktop interface (GNOME, and any desktop whose
// portal offers it): a session the user allows in the desktop's own dialog, then pointer
// and keyboard notifications over D-Bus.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "inputsim/backend.h"

namespace inputsim::portal {

enum class Permission {
    Asking,   // the desktop's dialog is open
    Granted,  // posting works
    Refused,  // the user said no; not asked again
    Failed,   // the portal failed or ended the session
};
// Called from the portal's own thread; it must not block.
using PermissionListener = std::function<void(Permission, const std::string& line)>;

// The version of the RemoteDesktop interface that the session bus's portal offers; nothing
// when no portal answers within the timeout.
std::optional<unsigned> remote_desktop_version();

// Starts asking for a session at once (the dialog opens now) and returns the backend, which
// posts nothing until it is granted. restore_token_file keeps the portal's token that lets
// the next start skip the dialog (version 2 and later); empty: none kept. wayland_socket:
// the session's compositor, whose keymap characters are typed through (empty, or one that
// cannot be reached: characters go by keysym). Null, with the reason in *error, when no
// portal with RemoteDesktop answers on the session bus.
std::shared_ptr<Backend> start_portal(const std::string& restore_token_file, const std::string& wayland_socket,
                                      PermissionListener listener, std::string* error);

// Where the restore token is kept: $XDG_STATE_HOME/corvane, else ~/.local/state/corvane.
std::string default_restore_token_file();

}  // namespace inputsim::portal
