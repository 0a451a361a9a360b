#include "log/log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvane::log {
namespace {

class LogTest : public ::testing::Test {
protected:
    LogTest() {
        set_capture([this](std::string_view line) { lines.emplace_back(line); });
    }
    ~LogTest() override { set_capture({}); }

    std::vector<std::string> lines;
};

TEST_F(LogTest, ControlCharactersAndTheBackslashAreEscaped) {
    const struct {
        std::string text;
        const char* logged;
    } cases[] = {
        {"plain text, é", "plain text, é"},
        {"a\nb\rc\td", "a\\nb\\rc\\td"},
        {"\x1b[2J\x1b]52;c;aGk=\x07", "\\x1b[2J\\x1b]52;c;aGk=\\x07"},  // a screen clear, a clipboard write
        {std::string("nul\0x", 5), "nul\\x00x"},
        {"del\x7f", "del\\x7f"},
        {"c1 \xc2\x9b" "2J", "c1 \\xc2\\x9b2J"},  // U+009B, the one-byte control sequence introducer
        {"\xc2\xa0", "\xc2\xa0"},                   // U+00A0 is no control
        // A logged backslash-n cannot be taken for an escaped line break.
        {"back\\nslash\\", "back\\\\nslash\\\\"},
    };
    for (const auto& c : cases) {
        lines.clear();
        line("{}", c.text);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0], c.logged) << c.text;
    }
}

TEST_F(LogTest, UntrustedFieldsAreCappedAndSayWhatWasLeftOut) {
    const std::string short_field(kUntrustedFieldCap, 'a');
    line("got {}", untrusted(short_field));
    EXPECT_EQ(lines.back(), "got " + short_field);

    const std::string long_field(256 * 1024, 'b');
    line("got {} and more", untrusted(long_field));
    EXPECT_EQ(lines.back(), "got " + std::string(kUntrustedFieldCap, 'b') + "... (" +
                                std::to_string(long_field.size() - kUntrustedFieldCap) + " more bytes left out) and more");

    // The cut falls before a character, never inside one.
    const std::string accents = std::string(kUntrustedFieldCap - 1, 'c') + "\xc3\xa9" + "tail";
    line("{}", untrusted(accents));
    EXPECT_EQ(lines.back(), std::string(kUntrustedFieldCap - 1, 'c') + "... (6 more bytes left out)");
}

}  // namespace
}  // namespace corvane::log
