// The version the phone page tells the desktop comes from CMakeLists.txt: the build writes it
// into the served copy of lib/version.js, over the page's own.
#include <gtest/gtest.h>

#include <string>

#include "assets/asset_table.h"
#include "corvane_server_page.h"

namespace {

TEST(PhonePage, TheServedPageSaysTheProjectsVersion) {
    const auto* asset = corvane::assets::find_asset(corvane::server::page_assets::assets(), "/lib/version.js");
    ASSERT_NE(asset, nullptr);
    const auto text = corvane::assets::decompress(*asset);
    ASSERT_TRUE(text);
    EXPECT_NE(text->find("export const PAGE_VERSION = '" CORVANE_VERSION "';"), std::string::npos) << *text;
    // The page's other files are its own.
    EXPECT_NE(corvane::assets::find_asset(corvane::server::page_assets::assets(), "/lib/browser_info.js"), nullptr);
}

}  // namespace
