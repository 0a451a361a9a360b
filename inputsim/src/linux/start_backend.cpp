#include "start_backend.h"

#include <cstdlib>

#include "globals.h"
#include "kwin/kwin_backend.h"
#include "portal/portal_backend.h"
#include "inputsim/backend.h"
#include "wlroots/wlroots_backend.h"
#include "xtest_backend.h"

namespace inputsim::linux_input {
namespace {

// An unset variable and an empty one both come back as an empty string; building a std::string
// from a null pointer would be undefined.
std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

}  // namespace

SessionFacts session_facts() {
    SessionFacts facts{env("XDG_SESSION_TYPE"), env("WAYLAND_DISPLAY"), env("DISPLAY"), std::nullopt};
    if (!is_wayland_session(facts)) return facts;
    facts.wayland_globals = wayland::offered_globals(wayland_socket(facts));
    // The portal may have to be started by the bus: asked only when it is the last resort.
    if (facts.wayland_globals && choose_backend(facts, std::nullopt).kind == BackendKind::None)
        facts.remote_desktop_portal = portal::remote_desktop_version().has_value();
    return facts;
}

StartedBackend start_backend(std::optional<BackendKind> forced, portal::PermissionListener on_permission) {
    const SessionFacts facts = session_facts();
    const BackendChoice choice = choose_backend(facts, forced);
    std::shared_ptr<Backend> backend;
    std::string error;
    switch (choice.kind) {
    case BackendKind::XTest:
        backend = x11::make_xtest_backend();
        break;
    case BackendKind::Wlroots:
        backend = wayland::connect_wlroots(wayland_socket(facts), &error);
        break;
    case BackendKind::KwinFakeInput:
        backend = wayland::connect_kwin(wayland_socket(facts), &error);
        break;
    case BackendKind::Portal:
        backend = portal::start_portal(portal::default_restore_token_file(), wayland_socket(facts), std::move(on_permission),
                                       &error);
        break;
    case BackendKind::None:
        break;
    }
    use_backend(backend);
    if (choice.kind != BackendKind::None && !backend)
        return {false, is_wayland_session(facts), choice.reason + "; nothing can post: " + error};
    return {backend != nullptr, is_wayland_session(facts), choice.reason};
}

}  // namespace inputsim::linux_input
