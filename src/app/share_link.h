// The share link: the browser-side page's address followed by the pairing id. Its host
// is a setting of the process (--share-site).
#pragma once

#include <string>
#include <string_view>

namespace corvane::app {

// The host (and port) of the page that the share link opens; set once at start.
void set_share_site(std::string site);
std::string share_site();

// "https://SITE/ID": the link as it is printed, copied and encoded in the QR code, built here
// only (the control page asks for it). A scheme written in the site and trailing slashes
// are left out.
std::string share_link(std::string_view site, std::string_view id);

}  // namespace corvane::app
