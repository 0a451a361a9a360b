/*
 * Keeps the share site in a process-wide slot and builds links from a site and an id passed in, so
 * building one reads no stored state.
 */
#include "app/share_link.h"

#include <fmt/format.h>

#include "runtime/slot.h"

namespace corvane::app {
namespace {

runtime::Slot<std::string>& SHARE_SITE() {
    static runtime::Slot<std::string> slot;
    return slot;
}

}  // namespace

void set_share_site(std::string site) { SHARE_SITE().set(std::move(site)); }

std::string share_site() { return SHARE_SITE().get(); }

std::string share_link(std::string_view site, std::string_view id) { return fmt::format("https://{}/{}", site, id); }

}  // namespace corvane::app
