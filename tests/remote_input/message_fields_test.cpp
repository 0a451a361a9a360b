/*
 * Checks the readers that split a message into fields and turn a field into a number. A number is
 * read whole or not at all, so stray characters or an out-of-range value give nothing instead of a
 * partial result.
 */
#include <gtest/gtest.h>

#include "remote_input/message_fields.h"

namespace corvane::remote_input {
namespace {

TEST(Args, FieldsSplitAtEveryCommaKeepingEmptyFields) {
    // Three commas make four fields. An empty string is a real, empty field; only nullopt marks
    // the end, so callers must not take one for the other.
    Fields f("a,,b,");
    EXPECT_EQ(f.next(), "a");
    EXPECT_EQ(f.next(), "");
    EXPECT_EQ(f.next(), "b");
    EXPECT_EQ(f.next(), "");
    EXPECT_EQ(f.next(), std::nullopt);

    Fields empty("");
    EXPECT_EQ(empty.next(), "");
    EXPECT_EQ(empty.next(), std::nullopt);

    // Later commas are kept, which lets a JSON record pass through in one piece.
    EXPECT_EQ(Fields::after_first_comma("browsersettings,{\"a\":1,\"b\":2}"), "{\"a\":1,\"b\":2}");
    EXPECT_EQ(Fields::after_first_comma("browsersettings"), std::nullopt);
}

TEST(Args, IntegersAreExactDecimalThirtyTwoBit) {
    const struct {
        const char* text;
        std::optional<std::int32_t> value;
    } cases[] = {
        {"0", 0},           {"17", 17},          {"-17", -17},         {"+17", 17},
        {"2147483647", 2147483647}, {"-2147483648", -2147483647 - 1},
        {"2147483648", std::nullopt}, {"-2147483649", std::nullopt}, {"", std::nullopt},
        {"+", std::nullopt}, {"-", std::nullopt}, {"+-1", std::nullopt}, {"1.0", std::nullopt},
        {" 1", std::nullopt}, {"1 ", std::nullopt}, {"0x10", std::nullopt}, {"a", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_i32(c.text), c.value) << c.text;
}

TEST(Args, RealsAreDecimalTextOnly) {
    // 1e400 is too large for a double and is rejected, not turned into infinity.
    const struct {
        const char* text;
        std::optional<double> value;
    } cases[] = {
        {"1.5", 1.5},       {"-3", -3.0},        {"+2.25", 2.25},      {".5", 0.5},
        {"5.", 5.0},        {"1e2", 100.0},      {"-1.5E-1", -0.15},   {"0", 0.0},
        {"", std::nullopt}, {"x", std::nullopt}, {"inf", std::nullopt}, {"nan", std::nullopt},
        {"Infinity", std::nullopt}, {"0x1p3", std::nullopt}, {"1e", std::nullopt}, {".", std::nullopt},
        {"1e400", std::nullopt}, {"1,5", std::nullopt}, {" 1", std::nullopt}, {"--1", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_real(c.text), c.value) << c.text;
}

}  // namespace
}  // namespace corvane::remote_input
