#include "app/share_link.h"

#include <fmt/format.h>

namespace corvane::app {

std::string share_link(std::string_view site, std::string_view id) {
    // The site as given, whatever scheme it was written with and without trailing slashes.
    if (const auto scheme = site.find("://"); scheme != std::string_view::npos) site.remove_prefix(scheme + 3);
    while (!site.empty() && site.back() == '/') site.remove_suffix(1);
    return fmt::format("https://{}/{}", site, id);
}

}  // namespace corvane::app
