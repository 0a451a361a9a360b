/*
 * Puts the current UTC time, to the millisecond, before a text and passes both on as one line;
 * log_line formats its arguments and ends up here.
 */
#include "server/server_log.h"

#include <chrono>
#include <ctime>

#include "log/log.h"

namespace corvane::server {

void log_text(std::string_view text) {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    // strftime has no field for fractions of a second, so they are appended separately, padded: 7
    // becomes 007.
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &utc);
    log::line(fmt::format("{}.{:03}Z {}", stamp, millis, text));
}

}  // namespace corvane::server
