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

std::string share_link(std::string_view site, std::string_view id) {
    // The site as given, whatever scheme it was written with and without trailing slashes.
    if (const auto scheme = site.find("://"); scheme != std::string_view::npos) site.remove_prefix(scheme + 3);
    while (!site.empty() && site.back() == '/') site.remove_suffix(1);
    return fmt::format("https://{}/{}", site, id);
}

}  // namespace corvane::app
