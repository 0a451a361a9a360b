/*
 * Lists a compositor's globals by collecting registry events into a local vector while a single
 * round trip dispatches them.
 */
#include "globals.h"

#include <wayland-client.h>

namespace inputsim::wayland {
namespace {

void on_global(void* data, wl_registry*, uint32_t, const char* interface, uint32_t) {
    static_cast<std::vector<std::string>*>(data)->emplace_back(interface);
}
void on_global_remove(void*, wl_registry*, uint32_t) {}
constexpr wl_registry_listener kListener = {on_global, on_global_remove};

}  // namespace

std::optional<std::vector<std::string>> offered_globals(const std::string& socket) {
    wl_display* display = wl_display_connect(socket.c_str());
    if (display == nullptr) return std::nullopt;
    std::vector<std::string> names;
    wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &kListener, &names);
    // The globals are sent before the round trip's answer, so names is complete here. An empty
    // list still counts as an answer; only a failed round trip gives none.
    const bool answered = wl_display_roundtrip(display) >= 0;
    wl_registry_destroy(registry);
    wl_display_disconnect(display);
    if (!answered) return std::nullopt;
    return names;
}

}  // namespace inputsim::wayland
