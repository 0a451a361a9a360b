/*
 * Draws pairing ids from the kernel's random source and holds the current one in a process-wide
 * slot. Each character takes one 64-bit draw, reduced to an alphabet index without bias. Readers
 * get their own copy of the id, so a later replacement does not alter it.
 */
#include "app/pairing_id.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/slot.h"

namespace corvane::app {
namespace detail {

std::uint64_t os_random_u64() {
    std::uint64_t value = 0;
    auto* bytes = reinterpret_cast<unsigned char*>(&value);
    std::size_t got = 0;
    while (got < sizeof value) {
        const ssize_t n = getrandom(bytes + got, sizeof value - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            std::fprintf(stderr, "corvane: the system's random source failed: %s\n", std::strerror(errno));
            std::abort();
        }
        got += static_cast<std::size_t>(n);
    }
    return value;
}

// The bound must not be 0, since it is used as a divisor.
std::uint64_t uniform_index(std::uint64_t bound, const std::function<std::uint64_t()>& draw) {
    // 2^64 mod bound, computed without 128-bit arithmetic; draws below `limit` cover every
    // index equally often. For a bound that divides 2^64 nothing is ever discarded.
    const std::uint64_t excess = (0 - bound) % bound;
    const std::uint64_t limit = 0 - excess;  // 2^64 - excess, wrapping to 0 when excess is 0
    for (;;) {
        const std::uint64_t x = draw();
        // With excess 0 the limit is 0 too, so the first test must accept the draw. The
        // 32-character alphabet takes that path; a bound of 10 has excess 6, and the six highest
        // values are redrawn.
        if (excess == 0 || x < limit) return x % bound;
    }
}

}  // namespace detail

std::string generate_random_id() {
    std::string id;
    id.reserve(28);
    for (int group = 0; group < 4; ++group) {
        for (int i = 0; i < 6; ++i)
            id += kRandomIdAlphabet[detail::uniform_index(kRandomIdAlphabet.size(), detail::os_random_u64)];
        id += '-';
    }
    id.pop_back();
    return id;
}

namespace {

runtime::Slot<std::string>& RANDOM_ID() {
    // Initialised once, even if two threads make the first call together.
    static runtime::Slot<std::string> slot(generate_random_id());
    return slot;
}

}  // namespace

std::string random_id() { return RANDOM_ID().get(); }

void replace_random_id(std::string id) { RANDOM_ID().set(std::move(id)); }

}  // namespace corvane::app
