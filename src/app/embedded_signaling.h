// The signaling server inside corvane, for a home network with no server configured: on a
// thread and runtime of its own, on this computer's addresses, serving the phone page and
// the page that says how to trust its CA. corvane-signal stays the program for the
// internet and for many desktops.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace corvane::server {
class HomeServer;
}

namespace corvane::app {

// How many ports from the first one are tried before giving up.
inline constexpr int kEmbeddedPortsTried = 20;

class EmbeddedSignaling {
public:
    // Makes or loads its CA in `data_dir` and listens on every address at the first free
    // port from `first_port` on (a busy one is said in the log). Throws std::runtime_error
    // with the words for a person when it cannot.
    EmbeddedSignaling(std::filesystem::path data_dir, unsigned short first_port);
    ~EmbeddedSignaling();  // stops it: after the worker, which talks to it
    EmbeddedSignaling(const EmbeddedSignaling&) = delete;
    EmbeddedSignaling& operator=(const EmbeddedSignaling&) = delete;

    // Where this desktop reaches it: over loopback, which its certificate names.
    std::string url() const;
    // Where a phone reaches it: this computer's first private address (IPv4 first) and the
    // port; 127.0.0.1 when the computer has none, which only this computer can open.
    std::string site() const;
    bool reachable_by_phones() const { return reachable_; }
    // The page that says how to trust the CA on a phone.
    std::string trust_page() const;
    std::filesystem::path ca_file() const;
    unsigned short port() const;

private:
    std::unique_ptr<server::HomeServer> server_;
    std::string address_;
    bool reachable_ = false;
};

// $XDG_DATA_HOME/corvane/signaling, or ~/.local/share/corvane/signaling; empty when neither
// variable is usable.
std::filesystem::path embedded_signaling_data_dir();

}  // namespace corvane::app
