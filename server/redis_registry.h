// Registrations shared by several server instances through Redis.
#pragma once

#include <memory>
#include <string>

#include "server/registry.h"

namespace corvane::signal {

class RedisRegistry final : public Registry {
public:
    explicit RedisRegistry(const std::string& url);
    ~RedisRegistry() override;
    void claim(const std::string& address, Mailbox mailbox, std::function<void(bool)> done) override;
    void release(const std::string& address, std::uint64_t connection_id) override;
    void relay(const std::string& recipient, std::string text) override;
    void shutdown() override;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace corvane::signal
