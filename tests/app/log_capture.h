// Captures the product's log lines for one test and waits for lines from other threads.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "log/log.h"

namespace corvane::testing {

class LogCapture {
public:
    LogCapture() {
        log::set_capture([this](std::string_view line) {
            std::lock_guard guard(lock_);
            lines_.emplace_back(line);
            changed_.notify_all();
        });
    }
    ~LogCapture() { log::set_capture({}); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> lines() const {
        std::lock_guard guard(lock_);
        return lines_;
    }

    int count(const std::string& line) const {
        std::lock_guard guard(lock_);
        int n = 0;
        for (const auto& l : lines_) n += l == line;
        return n;
    }

    // True once `line` has been logged at least `times` times; false after `limit`.
    bool wait_for(const std::string& line, int times = 1,
                  std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
        std::unique_lock guard(lock_);
        return changed_.wait_for(guard, limit, [&] {
            int n = 0;
            for (const auto& l : lines_) n += l == line;
            return n >= times;
        });
    }

private:
    mutable std::mutex lock_;
    mutable std::condition_variable changed_;
    std::vector<std::string> lines_;
};

}  // namespace corvane::testing
