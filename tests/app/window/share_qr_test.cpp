// The share link's QR code: a well-formed symbol (size, finder and timing patterns, format
// information for level M), and the SVG and terminal drawings showing exactly its modules
// inside the quiet zone.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <regex>

#include "app/page_commands.h"
#include "app/pairing_id.h"
#include "app/share_link.h"
#include "app/share_qr.h"

namespace corvane::app {
namespace {

const std::string kLink = "https://pair.example:8443/abcdef-ghijkm-npqrst-uvwxyz";

// A finder is a dark 7 by 7 ring around a dark 3 by 3 core with a light ring between: (0, 5) and
// (3, 3) are dark, (1, 1) is light.
bool finder_at(const QrCode& code, int left, int top) {
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 7; ++x) {
            const bool ring = x == 0 || y == 0 || x == 6 || y == 6;
            const bool core = x >= 2 && x <= 4 && y >= 2 && y <= 4;
            if (code.is_dark(left + x, top + y) != (ring || core)) return false;
        }
    return true;
}

// The 15 format bits, read from the copy around the top-left finder and from the copy
// split between the other two; each as bit 0 (least significant) upwards.
std::pair<unsigned, unsigned> format_bits(const QrCode& code) {
    const int n = code.size;
    unsigned first = 0, second = 0;
    const auto put = [](unsigned& bits, int index, bool dark) { bits |= static_cast<unsigned>(dark) << index; };
    for (int i = 0; i <= 5; ++i) put(first, i, code.is_dark(8, i));
    // Row 6 and column 6 belong to the timing patterns, so the first copy steps over them: bit 5
    // is at (8, 5), bit 6 at (8, 7).
    put(first, 6, code.is_dark(8, 7));
    put(first, 7, code.is_dark(8, 8));
    put(first, 8, code.is_dark(7, 8));
    // Bits 9 to 14 run leftwards along row 8, from column 5 to column 0.
    for (int i = 9; i < 15; ++i) put(first, i, code.is_dark(14 - i, 8));
    // Bits 0 to 7 run leftwards from the right edge in row 8; bits 8 to 14 run down column 8 from
    // row n - 7 to the bottom edge.
    for (int i = 0; i < 8; ++i) put(second, i, code.is_dark(n - 1 - i, 8));
    for (int i = 8; i < 15; ++i) put(second, i, code.is_dark(8, n - 15 + i));
    return {first, second};
}

// Builds the 15 format bits from 5 data bits: the data, 10 check bits, and a fixed mask over both.
// Data 0 gives the bare mask 0x5412, so the bits are never all light for it.
unsigned bch_format(unsigned data) {
    unsigned remainder = data;
    // Polynomial division by 0x537, one bit a round; the generator is subtracted whenever bit 9 is
    // about to be shifted out. Data 1 reaches 0x200 after nine rounds, the tenth leaves 0x137, and
    // the masked result is 0x5125.
    for (int i = 0; i < 10; ++i) remainder = (remainder << 1) ^ ((remainder >> 9) * 0x537);
    return (data << 10 | (remainder & 0x3ff)) ^ 0x5412;
}

TEST(ShareQrTest, TheLinkBecomesAWellFormedLevelMSymbol) {
    const auto code = encode_qr(kLink);
    ASSERT_TRUE(code);
    const int n = code->size;
    // A symbol of version v is 17 + 4v modules wide, so version 4 has 33.
    ASSERT_EQ((n - 17) % 4, 0) << n;
    const int version = (n - 17) / 4;
    EXPECT_GE(version, 3);  // 55 bytes need version 4 at level M
    EXPECT_LE(version, 5);

    EXPECT_TRUE(finder_at(*code, 0, 0));
    EXPECT_TRUE(finder_at(*code, n - 7, 0));
    EXPECT_TRUE(finder_at(*code, 0, n - 7));
    for (int i = 0; i < 8; ++i) {  // the light separators around the finders
        EXPECT_FALSE(code->is_dark(7, i));
        EXPECT_FALSE(code->is_dark(i, 7));
        EXPECT_FALSE(code->is_dark(n - 8, i));
        EXPECT_FALSE(code->is_dark(7, n - 1 - i));
    }
    // The patterns alternate between the separators, dark at even positions: the first check
    // follows row 6, the second column 6.
    for (int i = 8; i < n - 8; ++i) {  // timing patterns
        EXPECT_EQ(code->is_dark(i, 6), i % 2 == 0) << i;
        EXPECT_EQ(code->is_dark(6, i), i % 2 == 0) << i;
    }
    EXPECT_TRUE(code->is_dark(8, n - 8));  // the module that is always dark

    const auto [first, second] = format_bits(*code);
    EXPECT_EQ(first, second);
    // Removing the mask and the 10 check bits leaves five bits: two for the level and three for
    // the mask pattern.
    const unsigned data = (first ^ 0x5412) >> 10;
    EXPECT_EQ(bch_format(data), first) << "format information fails its BCH check";
    // The standard codes level M as 00, not as the lowest level.
    EXPECT_EQ(data >> 3, 0u) << "error correction level is not M";
}

TEST(ShareQrTest, DifferentLinksGiveDifferentCodesAndTooMuchTextGivesNone) {
    const auto a = encode_qr(kLink);
    // Differs from kLink in its last character only.
    const auto b = encode_qr("https://pair.example:8443/abcdef-ghijkm-npqrst-uvwxy2");
    ASSERT_TRUE(a && b);
    EXPECT_NE(a->dark, b->dark);
    EXPECT_FALSE(encode_qr(std::string(3000, 'x')));  // more than version 40 holds at M
}

// The SVG's dark modules, rebuilt from its runs.
TEST(ShareQrTest, TheSvgDrawsExactlyTheModulesInsideTheQuietZone) {
    const auto code = encode_qr(kLink);
    ASSERT_TRUE(code);
    const std::string svg = qr_svg(*code);
    const int side = code->size + 2 * kQrQuietZone;
    EXPECT_THAT(svg, ::testing::HasSubstr("viewBox=\"0 0 " + std::to_string(side) + " " + std::to_string(side) + "\""));
    EXPECT_THAT(svg, ::testing::HasSubstr("<rect width=\"" + std::to_string(side) + "\""));
    EXPECT_THAT(svg, ::testing::HasSubstr("fill=\"#fff\""));

    std::vector<bool> drawn(static_cast<std::size_t>(side * side), false);
    // Each run is a closed rectangle one module high: M4 4h7v1h-7z covers columns 4 to 10 of row
    // 4. The step back must equal the step forward, which is checked below.
    const std::regex run(R"(M(\d+) (\d+)h(\d+)v1h-(\d+)z)");
    for (auto it = std::sregex_iterator(svg.begin(), svg.end(), run); it != std::sregex_iterator(); ++it) {
        const int x = std::stoi((*it)[1]), y = std::stoi((*it)[2]), length = std::stoi((*it)[3]);
        ASSERT_EQ(length, std::stoi((*it)[4]));
        for (int i = 0; i < length; ++i) {
            // Without this bound a run that is too long would mark modules in the next row.
            ASSERT_LT(x + i, side);
            ASSERT_FALSE(drawn[static_cast<std::size_t>(y * side + x + i)]) << "drawn twice";
            drawn[static_cast<std::size_t>(y * side + x + i)] = true;
        }
    }
    // Every cell is compared, margin included, so a module drawn in the quiet zone fails as surely
    // as a missing one.
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            const int cx = x - kQrQuietZone, cy = y - kQrQuietZone;
            // The range test comes first so that is_dark is asked only about modules inside the
            // code.
            const bool inside = cx >= 0 && cy >= 0 && cx < code->size && cy < code->size;
            EXPECT_EQ(drawn[static_cast<std::size_t>(y * side + x)], inside && code->is_dark(cx, cy))
                << "module " << x << "," << y;
        }
}

// Each text line covers two module rows; a glyph's lit halves are the light modules.
TEST(ShareQrTest, TheTerminalLinesDrawTheCodeWithItsQuietZoneInHalfBlocks) {
    const auto code = encode_qr(kLink);
    ASSERT_TRUE(code);
    const auto lines = qr_terminal_lines(*code);
    const int side = code->size + 2 * kQrQuietZone;
    // The side is odd, since the code's width is odd and the two margins add an even number;
    // rounding up gives the last row a line of its own. A side of 41 needs 21 lines.
    ASSERT_EQ(static_cast<int>(lines.size()), (side + 1) / 2);
    const auto light = [&](int x, int y) {
        const int cx = x - kQrQuietZone, cy = y - kQrQuietZone;
        // Everything outside the code counts as light, which is how the quiet zone gets drawn.
        return cx < 0 || cy < 0 || cx >= code->size || cy >= code->size || !code->is_dark(cx, cy);
    };
    for (int row = 0; row < static_cast<int>(lines.size()); ++row) {
        // Split into glyphs: a space or a three-byte half or full block.
        std::vector<std::string> glyphs;
        for (std::size_t i = 0; i < lines[row].size();) {
            // The block characters take three bytes each in UTF-8, so the first byte is enough to
            // tell a glyph's length.
            const std::size_t length = lines[row][i] == ' ' ? 1 : 3;
            glyphs.push_back(lines[row].substr(i, length));
            i += length;
        }
        ASSERT_EQ(static_cast<int>(glyphs.size()), side) << "line " << row;
        for (int x = 0; x < side; ++x) {
            const bool top = light(x, 2 * row);
            const bool bottom = 2 * row + 1 < side && light(x, 2 * row + 1);
            const std::string expected = top && bottom ? "\u2588" : top ? "\u2580" : bottom ? "\u2584" : " ";
            EXPECT_EQ(glyphs[static_cast<std::size_t>(x)], expected) << "line " << row << " column " << x;
        }
    }
}

// These commands restart nothing: they are given a worker that never runs.
CommandResult command(std::string_view name, std::string_view share_site) {
    Worker unstarted{WorkerTask{}};
    return handle_command(name, share_site, unstarted);
}

TEST(ShareQrTest, ThePageCommandDrawsTheLinkOfTheCurrentId) {
    const CommandResult result = command("get_share_qr_svg", "pair.example");
    ASSERT_TRUE(result.accepted) << result.text;
    const auto code = encode_qr(share_link("pair.example", random_id()));
    ASSERT_TRUE(code);
    EXPECT_EQ(nlohmann::json::parse(result.text), qr_svg(*code));
    EXPECT_EQ(share_link("pair.example", "abc"), "https://pair.example/abc");
}

// The page starts with what the commands would answer, so its first paint needs none of them;
// the trust page's code only with a trust page, and none for a link too long for a code.
TEST(ShareQrTest, ThePageStartsWithTheLinkAndTheCodesTheCommandsGive) {
    const auto answer = [](std::string_view name, std::string_view site) {
        const CommandResult result = command(name, site);
        EXPECT_TRUE(result.accepted) << name << ": " << result.text;
        return nlohmann::json::parse(result.text);
    };
    const auto with_trust = nlohmann::json::parse(page_settings_json("pair.example", "https://10.0.0.2:8443/"));
    EXPECT_EQ(with_trust["shareLink"], answer("get_share_link", "pair.example"));
    EXPECT_EQ(with_trust["shareQrSvg"], answer("get_share_qr_svg", "pair.example"));
    EXPECT_EQ(with_trust["trustPage"], "https://10.0.0.2:8443/");
    set_trust_page("https://10.0.0.2:8443/");
    EXPECT_EQ(with_trust["trustQrSvg"], answer("get_trust_qr_svg", "pair.example"));
    set_trust_page("");

    const auto without = nlohmann::json::parse(page_settings_json("pair.example", ""));
    EXPECT_EQ(without["trustPage"], "");
    EXPECT_EQ(without["trustQrSvg"], "");
    const auto too_long = nlohmann::json::parse(page_settings_json(std::string(3000, 'x'), ""));
    EXPECT_EQ(too_long["shareLink"], share_link(std::string(3000, 'x'), random_id()));
    EXPECT_EQ(too_long["shareQrSvg"], "");
}

// The link is built in one place, for the terminal, the QR code and the control page alike,
// whatever way the site was written.
TEST(ShareQrTest, TheLinkIsTheSameForEveryoneHoweverTheSiteIsWritten) {
    for (const char* site : {"pair.example:8443", "https://pair.example:8443", "https://pair.example:8443/", "pair.example:8443//"})
        EXPECT_EQ(share_link(site, "abc"), "https://pair.example:8443/abc") << site;
    const CommandResult result = command("get_share_link", "https://pair.example/");
    ASSERT_TRUE(result.accepted) << result.text;
    EXPECT_EQ(nlohmann::json::parse(result.text), share_link("pair.example", random_id()));
}

}  // namespace
}  // namespace corvane::app
