#include "server/connection_tracker.h"

#include <vector>

namespace corvane::server {

ConnectionTracker::ConnectionTracker(std::size_t max_total, std::size_t max_per_client)
    : max_total_(max_total), max_per_client_(max_per_client) {}

ConnectionTracker::Admission ConnectionTracker::admit(const std::string& client) {
    std::lock_guard guard(lock_);
    if (total_ >= max_total_) return Admission::TooManyInAll;
    auto& from_client = per_client_[client];
    if (from_client >= max_per_client_) return Admission::TooManyFromClient;
    ++from_client;
    ++total_;
    return Admission::Admitted;
}

void ConnectionTracker::leave(const std::string& client) {
    std::lock_guard guard(lock_);
    --total_;
    const auto found = per_client_.find(client);
    if (found != per_client_.end() && --found->second == 0) per_client_.erase(found);
}

void ConnectionTracker::attach(std::uint64_t id, std::function<void()> shut_down) {
    std::lock_guard guard(lock_);
    hooks_[id] = std::move(shut_down);
}

void ConnectionTracker::detach(std::uint64_t id) {
    std::lock_guard guard(lock_);
    hooks_.erase(id);
}

void ConnectionTracker::shut_down_all() {
    std::vector<std::function<void()>> hooks;
    {
        std::lock_guard guard(lock_);
        for (auto& [id, hook] : hooks_) hooks.push_back(hook);
    }
    for (auto& hook : hooks) hook();
}

std::size_t ConnectionTracker::count() const {
    std::lock_guard guard(lock_);
    return total_;
}

}  // namespace corvane::server
