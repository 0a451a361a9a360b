// The server's live connections: how many there are in all and per client address (the
// limits), and a way to reach each of them when the server drains.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>

namespace corvane::server {

class ConnectionTracker {
public:
    ConnectionTracker(std::size_t max_total, std::size_t max_per_client);

    enum class Admission { Admitted, TooManyInAll, TooManyFromClient };
    // Counts a new connection from `client` unless a limit is reached.
    Admission admit(const std::string& client);
    void leave(const std::string& client);

    // A connection's hook for the drain; `shut_down` may be called from any thread.
    void attach(std::uint64_t id, std::function<void()> shut_down);
    void detach(std::uint64_t id);
    // Calls every attached hook once.
    void shut_down_all();

    std::size_t count() const;

private:
    const std::size_t max_total_;
    const std::size_t max_per_client_;
    mutable std::mutex lock_;
    std::size_t total_ = 0;
    std::unordered_map<std::string, std::size_t> per_client_;
    std::unordered_map<std::uint64_t, std::function<void()>> hooks_;
};

}  // namespace corvane::server
