#include "server/redis_registry.h"

#include <stdexcept>

namespace corvane::signal {

struct RedisRegistry::Impl {};

RedisRegistry::RedisRegistry(const std::string&) { throw std::runtime_error("Redis support is not built yet"); }
RedisRegistry::~RedisRegistry() = default;
void RedisRegistry::claim(const std::string&, Mailbox, std::function<void(bool)> done) { done(false); }
void RedisRegistry::release(const std::string&, std::uint64_t) {}
void RedisRegistry::relay(const std::string&, std::string) {}
void RedisRegistry::shutdown() {}

}  // namespace corvane::signal
