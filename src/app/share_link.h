// The share link: the browser-side page's address followed by the pairing id. Its host
// is a setting (--share-site) that main hands to the window or the terminal.
#pragma once

#include <string>
#include <string_view>

namespace corvane::app {

// "https://SITE/ID": the link as it is printed, copied and encoded in the QR code, built here
// only (the control page asks for it). A scheme written in the site and trailing slashes
// are left out.
std::string share_link(std::string_view site, std::string_view id);

}  // namespace corvane::app
