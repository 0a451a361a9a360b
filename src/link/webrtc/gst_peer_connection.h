// PeerConnection over one pipeline holding one webrtcbin. Everything webrtcbin raises is moved
// onto the strand first (see signal_hook.h); all members marked "strand" are touched only there
// or in the destructor, which cannot run while a strand handler holds a reference.
#pragma once

#include "link/webrtc/connection_state.h"
#include "link/webrtc/data_channel.h"
#include "link/webrtc/gobject_ref.h"
#include "link/webrtc/peer_connection.h"
#include "link/webrtc/signal_hook.h"
#include "link/webrtc/transport_certificate.h"

#include <atomic>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace corvane::link::webrtc {

class GstPeerConnection final : public PeerConnection, public std::enable_shared_from_this<GstPeerConnection> {
public:
    GstPeerConnection(Strand strand, Options options);
    ~GstPeerConnection() override;

    // Builds and starts the pipeline; called once, right after construction.
    Status start(const std::vector<IceServer>& ice_servers);

    boost::asio::awaitable<Status> set_remote_description(SessionDescription description) override;
    boost::asio::awaitable<Result<SessionDescription>> create_answer() override;
    boost::asio::awaitable<Status> set_local_description(SessionDescription description) override;
    boost::asio::awaitable<Status> add_ice_candidate(IceCandidate candidate) override;
    std::optional<SessionDescription> remote_description() const override;
    boost::asio::awaitable<Status> close() override;

    void on_ice_candidate(std::function<void(std::optional<IceCandidate>)> handler) override;
    void on_ice_connection_state_change(std::function<void(IceConnectionState)> handler) override;
    void on_peer_connection_state_change(std::function<void(PeerConnectionState)> handler) override;
    void on_data_channel(std::function<void(std::shared_ptr<DataChannel>)> handler) override;

    // Strand only: what the webrtcbin signals turn into.
    void local_candidate(unsigned mline, std::string candidate);
    void gathering_state_changed();
    void data_channel_arrived(std::shared_ptr<GstDataChannel> channel);
    void transport_state_changed();
    // Looks for the DTLS and ICE transports and watches their states; until a remote
    // description exists there are none.
    void watch_transports();

private:
    void configure_ice_agent();
    void apply_ice_servers(const std::vector<IceServer>& ice_servers);
    bool begin_close();
    bool channels_closed() const;
    Status finish_close();
    void report(std::optional<PeerConnectionState> state);
    void report_ice(IceConnectionState state);
    template <class Handler, class... Args>
    void call(const Handler& handler, Args&&... args);

    // First, so that it goes last: once the pipeline, webrtcbin and its ICE agent (whose
    // thread is joined on the way) are gone, the heap they freed goes back to the system.
    struct ReturnFreedHeap {
        ReturnFreedHeap() = default;
        ReturnFreedHeap(const ReturnFreedHeap&) = delete;
        ReturnFreedHeap& operator=(const ReturnFreedHeap&) = delete;
        ~ReturnFreedHeap();
    } return_freed_heap_;
    Strand strand_;
    Options options_;
    GstRef<GstElement> pipeline_;
    GstRef<GstElement> webrtc_;
    SignalConnections signals_;  // strand once started
    // Our own certificate (none when webrtcbin presents its shared one) and its fingerprint,
    // written into answers; set in start().
    std::shared_ptr<const CertificateUse> certificate_use_;
    std::string certificate_fingerprint_;

    // Strand.
    ObjectRef<GObject> dtls_transport_;
    ObjectRef<GObject> ice_transport_;
    StateTracker tracker_;
    IceConnectionState ice_reported_ = IceConnectionState::New;
    bool gathering_reported_ = false;

    bool closing_ = false;
    std::atomic<bool> stopped_{false};  // written on the strand, read anywhere
    std::vector<std::weak_ptr<GstDataChannel>> channels_;


    // Handlers may be installed from any thread; they are called on the strand only.
    mutable std::mutex handlers_mutex_;
    std::function<void(std::optional<IceCandidate>)> candidate_handler_;
    std::function<void(IceConnectionState)> ice_state_handler_;
    std::function<void(PeerConnectionState)> peer_state_handler_;
    std::function<void(std::shared_ptr<DataChannel>)> data_channel_handler_;
};

}  // namespace corvane::link::webrtc
