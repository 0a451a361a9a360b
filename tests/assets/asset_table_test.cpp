/*
 * Compares an asset table with the fixture files on disk: find_asset turns a path into an entry,
 * and decompress on that entry must give back the bytes that read_fixture loads from FIXTURE_DIR.
 * The refusal tests copy a good entry, alter one field of the copy and expect no value instead of
 * wrong bytes. A second table, with no entries, covers lookup when there is nothing to find.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <vector>

#include "asset_fixture.h"
#include "asset_fixture_empty.h"

namespace {

using corvane::assets::Asset;

std::string read_fixture(const std::string& name) {
    std::ifstream in(std::string(FIXTURE_DIR) + "/" + name, std::ios::binary);
    std::ostringstream out;
    // For empty.txt nothing is inserted and out gets its failbit, but out.str() still gives the
    // empty string that the comparison needs.
    out << in.rdbuf();
    return out.str();
}

TEST(AssetTable, EveryFileComesBackByteForByteWithItsType) {
    struct Case {
        const char* file;
        const char* mime_type;
    };
    const Case cases[] = {
        {"index.html", "text/html; charset=utf-8"},
        {"empty.txt", "text/plain; charset=utf-8"},
        {"sub/noise.bin", "application/octet-stream"},
        {"sub/big.css", "text/css; charset=utf-8"},
    };
    const auto table = corvane::test_assets::assets();
    // With equal sizes and each case found below, the table can hold no entry that is not listed
    // here, so a new fixture file needs a new case.
    ASSERT_EQ(table.size(), std::size(cases));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const Asset* asset = corvane::assets::find_asset(table, std::string("/") + c.file);
        ASSERT_NE(asset, nullptr);
        EXPECT_EQ(asset->mime_type, c.mime_type);
        const auto bytes = corvane::assets::decompress(*asset);
        ASSERT_TRUE(bytes.has_value());
        EXPECT_EQ(*bytes, read_fixture(c.file));
    }
    // Repetitive text is stored compressed.
    const Asset* css = corvane::assets::find_asset(table, "/sub/big.css");
    EXPECT_LT(css->brotli.size(), css->size / 10);
}

TEST(AssetTable, LookupIsExact) {
    const auto table = corvane::test_assets::assets();
    // Near misses of real entries: no leading slash, a cut extension, other case, a directory with
    // and without its slash, and a trailing slash.
    for (const char* path : {"index.html", "/index.htm", "/INDEX.html", "/sub", "/sub/", "", "/index.html/"}) {
        EXPECT_EQ(corvane::assets::find_asset(table, path), nullptr) << path;
    }
    EXPECT_TRUE(corvane::test_assets_empty::assets().empty());
    EXPECT_EQ(corvane::assets::find_asset(corvane::test_assets_empty::assets(), "/index.html"), nullptr);
}

TEST(AssetTable, CorruptOrMislabelledBytesAreRefused) {
    const Asset* html = corvane::assets::find_asset(corvane::test_assets::assets(), "/index.html");
    ASSERT_NE(html, nullptr);

    std::vector<unsigned char> damaged(html->brotli.begin(), html->brotli.end());
    damaged.resize(damaged.size() / 2);
    Asset truncated = *html;
    truncated.brotli = damaged;
    EXPECT_FALSE(corvane::assets::decompress(truncated).has_value());

    // The stream itself stays intact here. A recorded size one byte too large or too small is
    // enough for a refusal, so size has to match the output exactly.
    Asset wrong_size = *html;
    wrong_size.size = html->size + 1;
    EXPECT_FALSE(corvane::assets::decompress(wrong_size).has_value());
    wrong_size.size = html->size - 1;
    EXPECT_FALSE(corvane::assets::decompress(wrong_size).has_value());

    const unsigned char garbage[] = {0xff, 0xff, 0xff, 0xff};
    Asset junk = *html;
    junk.brotli = garbage;
    EXPECT_FALSE(corvane::assets::decompress(junk).has_value());
}

}  // namespace
