#include "main/share_link.h"

#include <fmt/format.h>

#include <mutex>

namespace corvane::app {
namespace {

struct SiteSlot {
    std::mutex lock;
    std::string site;
};

SiteSlot& SHARE_SITE() {
    static SiteSlot slot;
    return slot;
}

}  // namespace

void set_share_site(std::string site) {
    std::lock_guard guard(SHARE_SITE().lock);
    SHARE_SITE().site = std::move(site);
}

std::string share_site() {
    std::lock_guard guard(SHARE_SITE().lock);
    return SHARE_SITE().site;
}

std::string share_link(std::string_view site, std::string_view id) { return fmt::format("https://{}/{}", site, id); }

}  // namespace corvane::app
