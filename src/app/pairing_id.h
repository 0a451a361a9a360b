// The pairing id: the random part of the share link and of the desktop's address at the
// signaling server. Kept in memory only, so every process start gets a new one.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace corvane::app {

// Lower-case letters without "l" and "o", digits 2 to 9: nothing a reader can confuse.
inline constexpr std::string_view kRandomIdAlphabet = "abcdefghijkmnpqrstuvwxyz23456789";

// 27 characters: four groups of six from kRandomIdAlphabet joined by "-", drawn from the
// operating system's cryptographically secure source.
std::string generate_random_id();

// The current pairing id (RANDOM_ID), made on first use.
std::string random_id();
// Replaces the current pairing id; workers started later register with it.
void replace_random_id(std::string id);

namespace detail {
// An index below `bound` from 64-bit draws, without bias: a draw from the incomplete top
// range that would favour the low indices is discarded and drawn again.
std::uint64_t uniform_index(std::uint64_t bound, const std::function<std::uint64_t()>& draw);
// One draw from getrandom(2); the process ends if the source fails.
std::uint64_t os_random_u64();
}  // namespace detail

}  // namespace corvane::app
