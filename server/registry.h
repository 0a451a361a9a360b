// Where registrations live and how texts reach them. One instance keeps them in process
// (LocalRegistry); several instances share them through Redis (RedisRegistry). A
// connection only ever talks to this interface.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace corvane::server {

// A registered connection as the registry sees it. `deliver` may be called from any
// thread; it hands the text to the connection's own executor.
struct Mailbox {
    std::uint64_t connection_id = 0;
    std::function<void(std::string text)> deliver;
    // The address was found held elsewhere and taken from this connection, which must end
    // (two holders would each get half of the peer's texts). Any thread; may be empty.
    std::function<void()> evicted;
};

class Registry {
public:
    virtual ~Registry() = default;

    // Takes `address` for `mailbox` unless a live connection holds it; `done(true)` when
    // taken, `done(false)` when refused. `done` may run on any thread.
    virtual void claim(const std::string& address, Mailbox mailbox, std::function<void(bool)> done) = 0;

    // Gives `address` up if `connection_id` still holds it.
    virtual void release(const std::string& address, std::uint64_t connection_id) = 0;

    // Hands `text` to the connection registered under `recipient`; a text for an address
    // nobody holds is dropped (and logged).
    virtual void relay(const std::string& recipient, std::string text) = 0;

    // Like relay(), for a notice that often finds nobody: its drop is not logged. `done`
    // runs (on any thread) once every connection holding `recipient` at this point has been
    // handed the text, so a connection that takes `recipient` after `done` is never handed
    // it, on any instance. It also runs when the registry could not tell whether anyone
    // holds it (Redis lost).
    virtual void notify(const std::string& recipient, std::string text, std::function<void()> done) = 0;

    // Finishes outstanding work before the process ends (bounded in time).
    virtual void shutdown() {}
};

}  // namespace corvane::server
