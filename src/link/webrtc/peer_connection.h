// A thin RAII wrapper over GStreamer's webrtcbin: just what the peer link needs of a
// WebRTC peer connection that answers a browser's offer and serves its data channels.
//
// Threading: webrtcbin raises its signals and promise callbacks on its own threads. The
// wrapper never runs our code there and never blocks them: every callback and every
// completion hops onto the strand given at creation, in the order webrtcbin raised them.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace corvane::link::webrtc {

struct IceServer {
    std::string url;  // stun:, turn: or turns:
    std::string username;
    std::string credential;
};

struct SessionDescription {
    std::string type;  // "offer", "pranswer", "answer", "rollback"
    std::string sdp;
};

struct IceCandidate {
    std::string candidate;  // "candidate:..." (empty: end of candidates)
    std::optional<std::string> sdp_mid;
    std::optional<std::uint16_t> sdp_mline_index;
    std::optional<std::string> username_fragment;
};

// W3C RTCPeerConnectionState and RTCIceConnectionState.
enum class PeerConnectionState { Unspecified, New, Connecting, Connected, Disconnected, Failed, Closed };
enum class IceConnectionState { Unspecified, New, Checking, Connected, Completed, Disconnected, Failed, Closed };
std::string_view to_string(PeerConnectionState state);  // "new", "connecting", ... "Unspecified"
std::string_view to_string(IceConnectionState state);

struct Error {
    std::string message;
};

// Either a value or an error.
template <class T>
using Result = std::variant<T, Error>;
// Success, or an error.
using Status = std::optional<Error>;

struct Options {
    // libnice leaves loopback addresses out; tests on one machine add 127.0.0.1.
    bool ice_loopback = false;
};

class DataChannel {
public:
    virtual ~DataChannel() = default;

    virtual std::string label() const = 0;
    virtual std::uint16_t id() const = 0;

    // Queues a text message; an error when the channel is not open or webrtcbin refuses.
    virtual Status send_text(std::string_view text) = 0;

    // Runs exactly once, when the channel is open, also when it was already open at the
    // time the handler was installed.
    virtual void on_open(std::function<void()> handler) = 0;
    // One call per message, text and binary alike (binary = true for binary frames), in
    // arrival order.
    virtual void on_message(std::function<void(std::string data, bool binary)> handler) = 0;
    // Once, whatever the cause (either side closed, the connection went away).
    virtual void on_close(std::function<void()> handler) = 0;
};

class PeerConnection {
public:
    virtual ~PeerConnection() = default;

    // Creates a connection from the ICE server list: the first STUN server through
    // "stun-server", every TURN server through "add-turn-server"; entries that cannot be
    // used are logged without their credentials. Callbacks run on `executor` (a strand).
    static Result<std::shared_ptr<PeerConnection>> create(boost::asio::any_io_executor executor,
                                                          const std::vector<IceServer>& ice_servers,
                                                          const Options& options);

    // Generating the first DTLS certificate is slow (hundreds of ms); doing it once at
    // start-up keeps it out of the first pairing.
    static void warm_up();

    virtual boost::asio::awaitable<Status> set_remote_description(SessionDescription description) = 0;
    virtual boost::asio::awaitable<Result<SessionDescription>> create_answer() = 0;
    virtual boost::asio::awaitable<Status> set_local_description(SessionDescription description) = 0;
    virtual boost::asio::awaitable<Status> add_ice_candidate(IceCandidate candidate) = 0;
    // The pending remote description if there is one, else the current one.
    virtual std::optional<SessionDescription> remote_description() const = 0;
    // Closes the connection and waits until webrtcbin has stopped; the state callback
    // then reports "closed".
    virtual boost::asio::awaitable<Status> close() = 0;

    // Local candidates as gathered (sdp_mline_index set, sdp_mid unset), and nothing when
    // webrtcbin reports the end of gathering, which can come before its last candidates.
    virtual void on_ice_candidate(std::function<void(std::optional<IceCandidate>)> handler) = 0;
    virtual void on_ice_connection_state_change(std::function<void(IceConnectionState)> handler) = 0;
    // Derived from the ICE and DTLS transport states (webrtcbin's own aggregate misses a
    // browser's close and never reaches "closed"); with ICE keepalive checks on, a peer
    // that vanished ends in "failed".
    virtual void on_peer_connection_state_change(std::function<void(PeerConnectionState)> handler) = 0;
    virtual void on_data_channel(std::function<void(std::shared_ptr<DataChannel>)> handler) = 0;
};

}  // namespace corvane::link::webrtc
