// Every option of the server in one place, with its default and the reason for it (the fixed
// tunables are in tunables.h).
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "server/ice_servers.h"

namespace corvane::server {

struct Limits {
    // Beyond this the server refuses new connections instead of running out of descriptors
    // or memory (an idle registered connection costs about 25 KiB, most of it OpenSSL's).
    std::size_t max_connections = 20000;
    // One phone and one desktop need one connection each; a household or office behind
    // one NAT address (or one IPv6 /64) needs a few dozen at most. Firm for registered
    // connections; beyond it a client's quiet unregistered ones go first, so that a flood
    // from one address cannot keep a phone behind the same NAT out (connection_tracker.h).
    std::size_t max_connections_per_client = 64;
    // Connections still in TLS, loading the page or not yet registered. They cost the most
    // (a handshake's buffers) and prove nothing yet; registered peers are not held back by
    // a flood of them. At this cap (and at max_connections) the unregistered connection
    // that has been still the longest makes room for a newcomer.
    std::size_t max_unregistered_connections = 2048;
    // Signaling is a handful of messages per pairing (offer, answer, some candidates in a
    // burst); twice this many may arrive at once.
    double messages_per_second = 50;
    // TLS, the WebSocket upgrade and the registration must all be done within this. A
    // WebSocket that has not registered gets its Close this long before the limit
    // (`close_answer_wait`) and is cut at the limit whether or not it answers.
    std::chrono::seconds registration_timeout{10};
    // A client sends its TLS hello as soon as its TCP connection is up; one that has sent
    // nothing after this is not going to, and holds a slot a real peer may need.
    std::chrono::milliseconds first_byte_timeout{3000};
    // How long a refused peer has to answer our WebSocket Close before its socket is cut.
    // A peer that reads answers within a round trip.
    std::chrono::milliseconds close_answer_wait{1000};
    // A client over its cap loses those of its unregistered connections that have taken no
    // step (TLS, a request, the upgrade) for this long. A phone on a slow network takes
    // each within a few round trips; a flood's connections sit still (connection_tracker.h).
    std::chrono::milliseconds quiet_before_eviction{1000};
    // A registered connection with no traffic is pinged after half of this and closed when
    // the ping goes unanswered; a desktop waiting for its phone stays registered for hours.
    std::chrono::seconds idle_timeout{120};
    // Texts waiting for a peer that does not read; beyond this that peer is dropped. A
    // pairing's burst (an offer, an answer, candidates) is a few KiB; two full messages fit.
    std::size_t max_outbox_bytes = 128 * 1024;
    // All outboxes together: what peers that do not read can hold in the server's memory
    // at once, whatever their number. A peer whose text would go beyond it is dropped.
    std::size_t max_total_outbox_bytes = 64 * 1024 * 1024;
};

struct ServerOptions {
    // "::" takes IPv6 and IPv4 (as mapped addresses) on one socket; where the host has no
    // IPv6 the server falls back to "0.0.0.0".
    std::string listen_address = "::";
    unsigned short port = 8443;
    Limits limits;
    IceConfig ice;
    // The threads that run the connections (0: one per core), each with its own share of
    // them (see worker_pool.h): relaying and TLS handshakes grow with them.
    unsigned threads = 1;
    // Plain listeners only: peers whose X-Forwarded-For header is believed (its last entry,
    // the one the proxy itself added, is the client).
    std::vector<std::string> trusted_proxies{"127.0.0.1", "::1"};
};

}  // namespace corvane::server
