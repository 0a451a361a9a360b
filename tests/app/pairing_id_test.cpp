#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <limits>
#include <set>
#include <vector>

#include "app/pairing_id.h"

namespace corvane::app {
namespace {

TEST(RandomIdTest, EveryIdHasFourGroupsOfSixFromTheAlphabet) {
    std::set<std::string> seen;
    for (int i = 0; i < 5000; ++i) {
        const std::string id = generate_random_id();
        ASSERT_EQ(id.size(), 27u) << id;
        for (std::size_t pos = 0; pos < id.size(); ++pos) {
            if (pos == 6 || pos == 13 || pos == 20)
                ASSERT_EQ(id[pos], '-') << id;
            else
                ASSERT_NE(kRandomIdAlphabet.find(id[pos]), std::string_view::npos) << id;
        }
        ASSERT_EQ(id.find_first_of("lo01"), std::string::npos) << id;
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 5000u);
}

// Catches a skewed mapping (for example modulo of a narrower draw, or a wrong alphabet
// size); the bound is far out in the tail, so an honest generator does not trip it.
TEST(RandomIdTest, CharactersAreUniformOverTheAlphabet) {
    std::array<long, 32> counts{};
    long total = 0;
    while (total < 200'000) {
        for (const char c : generate_random_id()) {
            if (c == '-') continue;
            ++counts[kRandomIdAlphabet.find(c)];
            ++total;
        }
    }
    const double expected = static_cast<double>(total) / 32;
    double chi_square = 0;
    for (const long n : counts) chi_square += (n - expected) * (n - expected) / expected;
    // 31 degrees of freedom: mean 31; P(chi-square > 90) is about 1e-7.
    EXPECT_LT(chi_square, 90.0);
}

struct UniformIndexCase {
    std::uint64_t bound;
    std::vector<std::uint64_t> draws;
    std::uint64_t index;
    std::size_t draws_used;
};

class UniformIndexTest : public ::testing::TestWithParam<UniformIndexCase> {};

TEST_P(UniformIndexTest, DiscardsOnlyDrawsFromTheIncompleteTopRange) {
    const auto& c = GetParam();
    std::size_t used = 0;
    const auto index = detail::uniform_index(c.bound, [&] { return c.draws.at(used++); });
    EXPECT_EQ(index, c.index);
    EXPECT_EQ(used, c.draws_used);
}

constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();

INSTANTIATE_TEST_SUITE_P(
    Cases, UniformIndexTest,
    ::testing::Values(
        // 32 divides 2^64: every draw is usable, the top one included.
        UniformIndexCase{32, {kMax}, 31, 1}, UniformIndexCase{32, {0}, 0, 1},
        // 2^64 mod 3 is 1: only the very top draw would favour index 0.
        UniformIndexCase{3, {kMax, 5}, 2, 2}, UniformIndexCase{3, {kMax - 1}, 2, 1},
        // 2^64 mod 10 is 6: the six top draws are discarded.
        UniformIndexCase{10, {kMax, kMax - 5, kMax - 6}, (kMax - 6) % 10, 3}));

}  // namespace
}  // namespace corvane::app
