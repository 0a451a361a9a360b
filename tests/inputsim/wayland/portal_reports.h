// What the portal backend reports about its permission, kept in order for a test thread to
// wait on.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "portal/portal_backend.h"

namespace corvane::test {

class PermissionReports {
public:
    inputsim::portal::PermissionListener listener() {
        return [this](inputsim::portal::Permission permission, const std::string& line) {
            std::lock_guard guard(lock_);
            seen_.emplace_back(permission, line);
            changed_.notify_all();
        };
    }
    // The line of the first report of that kind, waiting up to limit for it.
    std::optional<std::string> wait_for(inputsim::portal::Permission permission, std::chrono::milliseconds limit) {
        std::unique_lock guard(lock_);
        std::optional<std::string> line;
        changed_.wait_for(guard, limit, [&] {
            for (const auto& [p, l] : seen_)
                if (p == permission) line = l;
            return line.has_value();
        });
        return line;
    }
    std::vector<inputsim::portal::Permission> kinds() {
        std::lock_guard guard(lock_);
        std::vector<inputsim::portal::Permission> kinds;
        for (const auto& [p, l] : seen_) kinds.push_back(p);
        return kinds;
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<std::pair<inputsim::portal::Permission, std::string>> seen_;
};

}  // namespace corvane::test
