#include "link/webrtc/gst_peer_connection.h"

#include "log/log.h"
#include "link/webrtc/async_ops.h"
#include "link/webrtc/gst_runtime.h"
#include "link/webrtc/ice_servers.h"
#include "link/webrtc/pairing_certificates.h"
#include "link/webrtc/sdp_fingerprint.h"
#include "link/webrtc/session_description.h"
#include "link/webrtc/transport_certificate.h"
#include "link/webrtc/tunables.h"

#include <nice/agent.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include <algorithm>
#include <chrono>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace corvane::link::webrtc {
namespace {

// A value outside the listed enumerators falls through to Unspecified, so it is never mistaken for
// a real ICE state.
IceConnectionState ice_state_of(GstWebRTCICEConnectionState state) {
    switch (state) {
    case GST_WEBRTC_ICE_CONNECTION_STATE_NEW: return IceConnectionState::New;
    case GST_WEBRTC_ICE_CONNECTION_STATE_CHECKING: return IceConnectionState::Checking;
    case GST_WEBRTC_ICE_CONNECTION_STATE_CONNECTED: return IceConnectionState::Connected;
    case GST_WEBRTC_ICE_CONNECTION_STATE_COMPLETED: return IceConnectionState::Completed;
    case GST_WEBRTC_ICE_CONNECTION_STATE_FAILED: return IceConnectionState::Failed;
    case GST_WEBRTC_ICE_CONNECTION_STATE_DISCONNECTED: return IceConnectionState::Disconnected;
    case GST_WEBRTC_ICE_CONNECTION_STATE_CLOSED: return IceConnectionState::Closed;
    }
    return IceConnectionState::Unspecified;
}

// Unlike the ICE mapping, an unlisted value here counts as New, that is, as a handshake that has
// not begun.
DtlsState dtls_state_of(GstWebRTCDTLSTransportState state) {
    switch (state) {
    case GST_WEBRTC_DTLS_TRANSPORT_STATE_NEW: return DtlsState::New;
    case GST_WEBRTC_DTLS_TRANSPORT_STATE_CLOSED: return DtlsState::Closed;
    case GST_WEBRTC_DTLS_TRANSPORT_STATE_FAILED: return DtlsState::Failed;
    case GST_WEBRTC_DTLS_TRANSPORT_STATE_CONNECTING: return DtlsState::Connecting;
    case GST_WEBRTC_DTLS_TRANSPORT_STATE_CONNECTED: return DtlsState::Connected;
    }
    return DtlsState::New;
}

// An empty result means no error. gst_structure_get hands out a copy of the GError, which
// GErrorRef frees after the message has been copied. An error field that is present but null still
// counts as a failure and gets the generic text.
std::optional<Error> error_in(const GstStructure* reply) {
    if (!reply || !gst_structure_has_field(reply, "error")) return std::nullopt;
    GError* raw = nullptr;
    gst_structure_get(reply, "error", G_TYPE_ERROR, &raw, nullptr);
    GErrorRef error(raw);
    return Error{error && error->message ? error->message : "webrtcbin reported an error"};
}

// Status is an optional error, so an empty one means success. A promise can end interrupted or
// expired instead of replied, and that becomes an error here. A replied promise with a null
// structure passes as success, because the description requests have nothing to send back.
Status status_from(GstPromiseResult result, const GstStructure* reply) {
    if (result != GST_PROMISE_RESULT_REPLIED) return Error{"webrtcbin dropped the request (connection stopping)"};
    return error_in(reply);
}

// Errors are looked for first, so webrtcbin's own message wins over the generic "made no answer".
// The description taken from the reply is a copy owned here; it is freed on return, after from_gst
// has turned it into our type.
Result<SessionDescription> answer_from(GstPromiseResult result, const GstStructure* reply) {
    if (auto error = status_from(result, reply)) return *error;
    GstWebRTCSessionDescription* raw = nullptr;
    if (!reply || !gst_structure_get(reply, "answer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &raw, nullptr) || !raw) {
        return Error{"webrtcbin made no answer"};
    }
    SessionDescriptionRef answer(raw);
    return from_gst(*answer);
}

// As a sync handler this runs on whichever thread posts the message, so it touches no connection
// state and only logs.
GstBusSyncReply on_bus_message(GstBus*, GstMessage* message, gpointer) {
    // Nobody pops this bus: errors are logged here and every message is dropped so none pile up.
    // A handler that drops a message owns it: each message holds its source, and one left
    // unreleased keeps the pipeline, webrtcbin and its ICE agent (a thread, sockets and
    // eventfds) alive after the link has ended.
    const MessageRef owned(message);
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR || GST_MESSAGE_TYPE(message) == GST_MESSAGE_WARNING) {
        GError* raw = nullptr;
        if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
            gst_message_parse_error(message, &raw, nullptr);
        } else {
            gst_message_parse_warning(message, &raw, nullptr);
        }
        GErrorRef error(raw);
        log::line("webrtc: {} from {}: {}", GST_MESSAGE_TYPE_NAME(message), GST_MESSAGE_SRC_NAME(message),
                  error && error->message ? error->message : "");
    }
    return GST_BUS_DROP;
}

// The candidate text belongs to the signal emission and may be gone once this returns, so it is
// copied before the hop to the strand. A null text becomes an empty string.
void on_ice_candidate_signal(GstElement*, guint mline, gchar* candidate, gpointer data) {
    hook_of<GstPeerConnection>(data).post([mline, text = std::string(candidate ? candidate : "")](
                                              GstPeerConnection& connection) mutable {
        connection.local_candidate(mline, std::move(text));
    });
}

void on_data_channel_signal(GstElement*, GstWebRTCDataChannel* channel, gpointer data) {
    // webrtcbin holds its own lock here: no property of webrtcbin may be read on this thread.
    const auto& hook = hook_of<GstPeerConnection>(data);
    // The channel argument is only sure to live for the length of the emission, so it is adopted
    // here and not in the posted handler. It gets the connection's own strand, which puts channel
    // and connection events in one sequence.
    auto adopted = GstDataChannel::adopt(channel, hook.strand());
    hook.post([adopted = std::move(adopted)](GstPeerConnection& connection) mutable {
        connection.data_channel_arrived(std::move(adopted));
    });
}

// Only the fact of a change is passed on; the strand handler reads the property itself, away from
// webrtcbin's lock.
void on_gathering_notify(GObject*, GParamSpec*, gpointer data) {
    hook_of<GstPeerConnection>(data).post([](GstPeerConnection& connection) { connection.gathering_state_changed(); });
}

void on_transport_notify(GObject*, GParamSpec*, gpointer data) {
    // The state is read again on the strand, so an older notification handled late cannot
    // overwrite a newer state.
    hook_of<GstPeerConnection>(data).post([](GstPeerConnection& connection) { connection.transport_state_changed(); });
}

}  // namespace

// The object must be owned by a shared_ptr before start() runs, because start() takes
// weak_from_this() for the signal hooks. If start() fails, the half-built connection is destroyed
// on return and its destructor stops the pipeline.
Result<std::shared_ptr<PeerConnection>> PeerConnection::create(boost::asio::any_io_executor executor,
                                                               const std::vector<IceServer>& ice_servers,
                                                               const Options& options) {
    if (!ensure_gstreamer()) return Error{"GStreamer webrtcbin is not available"};
    auto connection = std::make_shared<GstPeerConnection>(boost::asio::make_strand(executor), options);
    if (auto error = connection->start(ice_servers)) return *error;
    return std::shared_ptr<PeerConnection>(std::move(connection));
}

GstPeerConnection::ReturnFreedHeap::~ReturnFreedHeap() {
#ifdef __GLIBC__
    // Each link's threads leave free memory in the allocator's per-thread arenas; a desktop
    // that pairs many times over days would otherwise keep it resident.
    malloc_trim(0);
#endif
}

GstPeerConnection::GstPeerConnection(Strand strand, Options options)
    : strand_(std::move(strand)), options_(options) {}

GstPeerConnection::~GstPeerConnection() {
    // Only reached when nothing else holds the connection, so no strand handler is running;
    // and never on a webrtcbin thread (signal handlers hold weak references only).
    signals_.disconnect_all();
    // finish_close() has already stopped the pipeline and told the channels when stopped_ is set;
    // a null pipeline means start() never ran.
    if (stopped_ || !pipeline_) return;
    // GStreamer elements must be back in the NULL state before their last reference goes, and the
    // holders release theirs right after this destructor body.
    gst_element_set_state(pipeline_.get(), GST_STATE_NULL);
    // Channels may outlive their connection in their users' hands: they still hear of the end.
    for (const auto& weak : channels_) {
        // The posted handler owns the channel, not the connection, so it can still run after this
        // object is gone.
        if (auto channel = weak.lock()) boost::asio::post(strand_, [channel] { channel->closed(); });
    }
}

// Returns an empty Status on success. An early error leaves the members partly filled, which the
// destructor copes with.
Status GstPeerConnection::start(const std::vector<IceServer>& ice_servers) {
    // New elements come with a floating reference; sinking it gives the holder a real one to
    // release. For webrtcbin this happens before gst_bin_add, so the bin takes a reference of its
    // own and webrtc_ keeps ours.
    pipeline_.reset(GST_ELEMENT(gst_object_ref_sink(gst_pipeline_new(nullptr))));
    GstElement* webrtc = gst_element_factory_make("webrtcbin", nullptr);
    if (!webrtc) return Error{"webrtcbin cannot be created"};
    webrtc_.reset(GST_ELEMENT(gst_object_ref_sink(webrtc)));
    gst_bin_add(GST_BIN(pipeline_.get()), webrtc);
    // Browsers bundle everything on one transport; so do we.
    g_object_set(webrtc, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, nullptr);
    // This pairing's own certificate, not webrtcbin's one per process. It was asked for when the
    // desktop registered, just before this; making one takes about a millisecond, and the short
    // wait covers that and a loaded machine.
    if (DtlsCertificate certificate = current_dtls_certificate(kDtlsCertificatePatience); !certificate.empty()) {
        // With an empty certificate both members stay unset, webrtcbin presents its shared one,
        // and create_answer() leaves the fingerprint line as webrtcbin wrote it.
        certificate_use_ = present_certificate(webrtc, std::move(certificate.pem));
        certificate_fingerprint_ = std::move(certificate.fingerprint);
    }
    configure_ice_agent();
    apply_ice_servers(ice_servers);

    // The handler is in place before the pipeline starts, so errors posted during start-up are
    // logged too.
    GstRef<GstBus> bus(gst_pipeline_get_bus(GST_PIPELINE(pipeline_.get())));
    gst_bus_set_sync_handler(bus.get(), on_bus_message, nullptr, nullptr);

    // The hooks get a weak reference: a shared one would let the connection's own signal hooks
    // keep it alive, and its destructor would never run.
    const std::weak_ptr<GstPeerConnection> self = weak_from_this();
    signals_.connect(webrtc, "on-ice-candidate", G_CALLBACK(on_ice_candidate_signal), self, strand_);
    signals_.connect(webrtc, "on-data-channel", G_CALLBACK(on_data_channel_signal), self, strand_);
    signals_.connect(webrtc, "notify::ice-gathering-state", G_CALLBACK(on_gathering_notify), self, strand_);

    // Only an outright failure counts; a state change that completes asynchronously is accepted as
    // started.
    if (gst_element_set_state(pipeline_.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        return Error{"webrtcbin pipeline does not start"};
    }
    return std::nullopt;
}

// Walks from webrtcbin to its ICE object and on to the libnice agent. g_object_get returns a new
// reference at each step, which the holders release. A missing agent is logged and not treated as
// fatal, but then the loopback option has no effect either.
void GstPeerConnection::configure_ice_agent() {
    GstWebRTCICE* raw_ice = nullptr;
    g_object_get(webrtc_.get(), "ice-agent", &raw_ice, nullptr);
    GstRef<GstWebRTCICE> ice(raw_ice);
    NiceAgent* raw_agent = nullptr;
    if (ice) g_object_get(ice.get(), "agent", &raw_agent, nullptr);
    ObjectRef<NiceAgent> agent(raw_agent);
    if (!agent) {
        log::line("webrtc: no libnice agent found; ICE keepalive checks stay off");
        return;
    }
    // Keepalives as binding requests rather than indications: only answered ones keep the pair
    // alive, so a silent peer (closed tab, phone gone) ends in "failed". libnice 0.1.21 sends
    // one every 4 to 6 s and gives up 50 s after the last answer, a window fixed in libnice;
    // RFC 7675 consent freshness (30 s) is construct-only and webrtcbin 1.22 does not ask for
    // it. A peer that closes properly is noticed at once through DTLS instead. No UPnP probing.
    g_object_set(agent.get(), "keepalive-conncheck", TRUE, "upnp", FALSE, nullptr);
    if (options_.ice_loopback) {
        // libnice leaves loopback interfaces out when it lists local addresses.
        NiceAddress address;
        nice_address_init(&address);
        if (nice_address_set_from_string(&address, "127.0.0.1")) nice_agent_add_local_address(agent.get(), &address);
    }
}

// webrtcbin holds a single STUN server as a property but takes TURN servers one by one through a
// signal, hence the different handling of the two.
void GstPeerConnection::apply_ice_servers(const std::vector<IceServer>& ice_servers) {
    const IceServerPlan plan = plan_ice_servers(ice_servers);
    for (const std::string& note : plan.notes) log::line(note);
    if (plan.stun_server) {
        g_object_set(webrtc_.get(), "stun-server", plan.stun_server->c_str(), nullptr);
        log::line("webrtc: STUN server {}", *plan.stun_server);
    }
    for (const TurnServer& turn : plan.turn_servers) {
        // Starts as FALSE for each server, so one that webrtcbin does not accept is logged as
        // rejected while the loop goes on to the next.
        gboolean added = FALSE;
        g_signal_emit_by_name(webrtc_.get(), "add-turn-server", turn.url.c_str(), &added);
        // webrtcbin expects TURN credentials inside the URL, so the log line uses the description
        // instead.
        log::line("webrtc: TURN server {} {}", turn.description, added ? "added" : "rejected");
    }
}

// Text that cannot be converted is refused before webrtcbin sees it. The result is webrtcbin's own
// verdict, delivered through the promise.
boost::asio::awaitable<Status> GstPeerConnection::set_remote_description(SessionDescription description) {
    if (stopped_) co_return Error{"connection is closed"};
    auto converted = to_gst(description);
    if (auto* error = std::get_if<Error>(&converted)) co_return *error;
    auto self = shared_from_this();
    // The request lambda holds both the connection and the converted description, so neither can
    // vanish before the signal has been emitted on the strand.
    auto reply = await_promise<Status>(
        strand_,
        [self, gst = std::move(std::get<SessionDescriptionRef>(converted))](GstPromise* promise) {
            g_signal_emit_by_name(self->webrtc_.get(), "set-remote-description", gst.get(), promise);
        },
        &status_from);
    const Status status = co_await std::move(reply);
    // An empty status is success, so this branch runs only when the description was taken; from
    // then on there may be transports to watch.
    if (!status) {
        // watch_transports() returns nothing while on_strand<bool> needs a value, so the comma
        // expression supplies a dummy true. The transports and signals_ are strand members, hence
        // the hop.
        auto watch = on_strand<bool>(strand_, [self] { return self->watch_transports(), true; });
        co_await std::move(watch);
    }
    co_return status;
}

// Only produces the text; the caller still has to pass it to set_local_description() and send it
// to the browser.
boost::asio::awaitable<Result<SessionDescription>> GstPeerConnection::create_answer() {
    if (stopped_) co_return Error{"connection is closed"};
    auto self = shared_from_this();
    auto reply = await_promise<Result<SessionDescription>>(
        strand_,
        [self](GstPromise* promise) {
            g_signal_emit_by_name(self->webrtc_.get(), "create-answer", nullptr, promise);
        },
        &answer_from);
    auto answer = co_await std::move(reply);
    // webrtcbin's own line is right only for its shared certificate.
    if (auto* made = std::get_if<SessionDescription>(&answer); made && certificate_use_ && certificate_use_->only_ours()) {
        // The browser compares the certificate from the DTLS handshake with this line and refuses
        // a mismatch, so it must name the certificate webrtcbin really presents. An error result
        // has no description and passes through unchanged.
        made->sdp = with_sha256_fingerprint(made->sdp, certificate_fingerprint_);
    }
    co_return answer;
}

// Same pattern as set_remote_description(). Looking for transports again is harmless:
// watch_transports() returns at once if it has already found them.
boost::asio::awaitable<Status> GstPeerConnection::set_local_description(SessionDescription description) {
    if (stopped_) co_return Error{"connection is closed"};
    auto converted = to_gst(description);
    if (auto* error = std::get_if<Error>(&converted)) co_return *error;
    auto self = shared_from_this();
    auto reply = await_promise<Status>(
        strand_,
        [self, gst = std::move(std::get<SessionDescriptionRef>(converted))](GstPromise* promise) {
            g_signal_emit_by_name(self->webrtc_.get(), "set-local-description", gst.get(), promise);
        },
        &status_from);
    const Status status = co_await std::move(reply);
    if (!status) {
        auto watch = on_strand<bool>(strand_, [self] { return self->watch_transports(), true; });
        co_await std::move(watch);
    }
    co_return status;
}

// The candidate must be tied to a media section of the remote description, by index or by mid.
// With sections whose mids are "0" and "data", mid "data" gives mline 1, while an index of 2 is
// refused because media_count is 2.
boost::asio::awaitable<Status> GstPeerConnection::add_ice_candidate(IceCandidate candidate) {
    if (stopped_) co_return Error{"connection is closed"};
    const auto remote = remote_description();
    if (!remote) co_return Error{"no remote description"};
    // webrtcbin 1.22 has no use for the end-of-candidates mark.
    if (candidate.candidate.empty()) co_return std::nullopt;

    GstSDPMessage* raw = nullptr;
    if (gst_sdp_message_new_from_text(remote->sdp.c_str(), &raw) != GST_SDP_OK) co_return Error{"remote description does not parse"};
    SdpMessageRef sdp(raw);
    const guint media_count = gst_sdp_message_medias_len(sdp.get());
    std::optional<guint> mline;
    if (candidate.sdp_mline_index) {
        // The index wins when a candidate carries both; the mid is then not compared.
        mline = *candidate.sdp_mline_index;
    } else if (candidate.sdp_mid) {
        // Stops at the first match. A section without a mid attribute yields null and is skipped.
        for (guint i = 0; i < media_count && !mline; ++i) {
            const char* mid = gst_sdp_media_get_attribute_val(gst_sdp_message_get_media(sdp.get(), i), "mid");
            if (mid && *candidate.sdp_mid == mid) mline = i;
        }
        if (!mline) co_return Error{"no media section with mid " + *candidate.sdp_mid};
    } else {
        co_return Error{"candidate names neither sdpMid nor sdpMLineIndex"};
    }
    if (*mline >= media_count) co_return Error{"sdpMLineIndex " + std::to_string(*mline) + " is out of range"};
    // The bare form is required: a line that still has its SDP prefix, "a=candidate:...", is
    // refused.
    if (!candidate.candidate.starts_with("candidate:")) co_return Error{"not a candidate line"};
    // This signal carries no promise, so the empty status below means the candidate was handed
    // over, not that webrtcbin could use it.
    g_signal_emit_by_name(webrtc_.get(), "add-ice-candidate", *mline, candidate.candidate.c_str());
    co_return std::nullopt;
}

// A description stays pending until the offer and answer exchange completes and then becomes
// current, so the pending one is the newer when both exist. The property read yields an owned
// copy, freed once from_gst has converted it.
std::optional<SessionDescription> GstPeerConnection::remote_description() const {
    for (const char* property : {"pending-remote-description", "current-remote-description"}) {
        GstWebRTCSessionDescription* raw = nullptr;
        g_object_get(webrtc_.get(), property, &raw, nullptr);
        if (raw) return from_gst(*SessionDescriptionRef(raw));
    }
    return std::nullopt;
}

// Works in three strand steps: ask the channels to close, poll until they have or the grace runs
// out, then stop. A second close() during the grace gets false from begin_close() and stops the
// connection without waiting; the first call then finds stopped_ set and returns success.
boost::asio::awaitable<Status> GstPeerConnection::close() {
    // Awaitables are named before they are awaited (GCC 12 coroutine rule, docs/architecture.md).
    auto self = shared_from_this();
    auto begin = on_strand<bool>(strand_, [self] { return self->begin_close(); });
    const bool wait_for_channels = co_await std::move(begin);
    if (wait_for_channels) {
        // The pause between polls runs on the caller's executor, so the strand stays free to
        // process the channels' closing events.
        boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
        const auto deadline = std::chrono::steady_clock::now() + kChannelCloseGrace;
        // The deadline is tested only before a poll, so the wait can overrun the grace by about
        // one poll interval.
        while (std::chrono::steady_clock::now() < deadline) {
            auto check = on_strand<bool>(strand_, [self] { return self->channels_closed(); });
            const bool all_closed = co_await std::move(check);
            if (all_closed) break;
            timer.expires_after(kChannelClosePoll);
            auto pause = timer.async_wait(boost::asio::use_awaitable);
            co_await std::move(pause);
        }
    }
    // Runs whether or not the channels closed in time; the grace delays the stop but cannot
    // prevent it.
    auto finish = on_strand<Status>(strand_, [self] { return self->finish_close(); });
    const Status status = co_await std::move(finish);
    co_return status;
}

// Returns true only if some channel has begun closing and is worth waiting for. closing_ is set
// even when the answer is false, so a channel that arrives later is closed on arrival.
bool GstPeerConnection::begin_close() {
    if (stopped_ || closing_) return false;
    closing_ = true;
    // Only a live connection can carry the stream resets to the browser.
    if (tracker_.current() != PeerConnectionState::Connected) return false;
    bool started = false;
    for (const auto& weak : channels_) {
        // start_close() stands left of the || so that it runs for each live channel; the other way
        // round, the first true would skip the rest.
        if (auto channel = weak.lock()) started = channel->start_close() || started;
    }
    return started;
}

// A channel whose users have let go of it counts as closed, and so does an empty list.
bool GstPeerConnection::channels_closed() const {
    return std::all_of(channels_.begin(), channels_.end(), [](const auto& weak) {
        auto channel = weak.lock();
        return !channel || channel->is_closed();
    });
}

// The one place that sets stopped_, which makes repeated calls return success without doing
// anything.
Status GstPeerConnection::finish_close() {
    if (stopped_) return std::nullopt;
    // Set before the pipeline stops, so signal handlers still queued on the strand return early
    // and report nothing after the closed states.
    stopped_ = true;
    signals_.disconnect_all();
    // On the strand, never on a webrtcbin thread: the change to NULL joins webrtcbin's threads.
    const bool failed = gst_element_set_state(pipeline_.get(), GST_STATE_NULL) == GST_STATE_CHANGE_FAILURE;
    for (const auto& weak : channels_) {
        if (auto channel = weak.lock()) channel->closed();
    }
    // Channels have heard by now, then come the ICE state and the connection state. A failed stop
    // is returned only after all have been told, so users see the end in either case.
    report_ice(IceConnectionState::Closed);
    report(tracker_.close());
    if (failed) return Error{"webrtcbin did not stop cleanly"};
    return std::nullopt;
}

void GstPeerConnection::local_candidate(unsigned mline, std::string candidate) {
    if (stopped_) return;
    IceCandidate gathered;
    gathered.candidate = std::move(candidate);
    // Only the index is filled in; sdp_mid stays unset.
    gathered.sdp_mline_index = static_cast<std::uint16_t>(mline);
    call(candidate_handler_, std::optional<IceCandidate>(std::move(gathered)));
}

// An empty optional tells the handler that no more candidates will come. gathering_reported_
// limits that to once per connection, even if webrtcbin gathers again.
void GstPeerConnection::gathering_state_changed() {
    if (stopped_ || gathering_reported_) return;
    GstWebRTCICEGatheringState state = GST_WEBRTC_ICE_GATHERING_STATE_NEW;
    g_object_get(webrtc_.get(), "ice-gathering-state", &state, nullptr);
    if (state != GST_WEBRTC_ICE_GATHERING_STATE_COMPLETE) return;
    gathering_reported_ = true;
    call(candidate_handler_, std::optional<IceCandidate>());
}

void GstPeerConnection::data_channel_arrived(std::shared_ptr<GstDataChannel> channel) {
    if (stopped_) return;
    // Forgets channels that no longer exist, so the list does not grow with each channel ever
    // opened.
    std::erase_if(channels_, [](const auto& weak) { return weak.expired(); });
    channels_.push_back(channel);
    // Safe here, unlike in the signal handler itself: the transports surely exist by now.
    watch_transports();
    // begin_close() has already been through the list, so a late channel must be asked here. If
    // close() is still polling, its next check includes this one.
    if (closing_) channel->start_close();
    // channels_ keeps only a weak reference, so whoever receives the channel has to hold it.
    call(data_channel_handler_, std::shared_ptr<DataChannel>(std::move(channel)));
}

// Follows webrtcbin to the SCTP, DTLS and ICE transports. If one is missing, nothing is stored or
// connected and a later call tries again. dtls_transport_ doubles as the mark that the search
// succeeded, which keeps the handlers from being connected twice.
void GstPeerConnection::watch_transports() {
    if (stopped_ || dtls_transport_) return;
    GObject* raw_sctp = nullptr;
    g_object_get(webrtc_.get(), "sctp-transport", &raw_sctp, nullptr);
    ObjectRef<GObject> sctp(raw_sctp);
    if (!sctp) return;
    GObject* raw_dtls = nullptr;
    g_object_get(sctp.get(), "transport", &raw_dtls, nullptr);
    ObjectRef<GObject> dtls(raw_dtls);
    if (!dtls) return;
    GObject* raw_ice = nullptr;
    g_object_get(dtls.get(), "transport", &raw_ice, nullptr);
    ObjectRef<GObject> ice(raw_ice);
    if (!ice) return;
    const std::weak_ptr<GstPeerConnection> self = weak_from_this();
    // Connecting comes before the first read: in the reverse order a change falling between the
    // two would go unnoticed. One handler serves both transports because it reads both states
    // anyway.
    signals_.connect(dtls.get(), "notify::state", G_CALLBACK(on_transport_notify), self, strand_);
    signals_.connect(ice.get(), "notify::state", G_CALLBACK(on_transport_notify), self, strand_);
    // Must be stored before transport_state_changed() is called, as that returns at once while
    // either member is null.
    dtls_transport_ = std::move(dtls);
    ice_transport_ = std::move(ice);
    // States may have moved before we connected.
    transport_state_changed();
}

// Reached for a change in either transport. The ICE state is reported by itself, and the tracker
// combines both into the connection state.
void GstPeerConnection::transport_state_changed() {
    if (stopped_ || !ice_transport_ || !dtls_transport_) return;
    GstWebRTCICEConnectionState ice = GST_WEBRTC_ICE_CONNECTION_STATE_NEW;
    GstWebRTCDTLSTransportState dtls = GST_WEBRTC_DTLS_TRANSPORT_STATE_NEW;
    g_object_get(ice_transport_.get(), "state", &ice, nullptr);
    g_object_get(dtls_transport_.get(), "state", &dtls, nullptr);
    report_ice(ice_state_of(ice));
    const auto peer = tracker_.update(ice_state_of(ice), dtls_state_of(dtls));
    report(peer);
    // An empty result compares unequal, so this runs only when the tracker has just returned
    // Closed. stopped_ stays false: the pipeline is still up, and close() is needed to stop it.
    if (peer == PeerConnectionState::Closed) {
        // The browser closed its connection: its channels are gone with it.
        for (const auto& weak : channels_) {
            if (auto channel = weak.lock()) channel->closed();
        }
    }
}

// An empty state means there is nothing to tell.
void GstPeerConnection::report(std::optional<PeerConnectionState> state) {
    if (state) call(peer_state_handler_, *state);
}

// A DTLS change also leads here with the ICE state unchanged, so repeats are filtered: Checking,
// Checking, Connected gives two calls. As ice_reported_ begins at New, an initial New is not
// reported.
void GstPeerConnection::report_ice(IceConnectionState state) {
    if (state == ice_reported_) return;
    ice_reported_ = state;
    call(ice_state_handler_, state);
}

// The handler parameter refers to the member itself, so it may be read only under the lock. The
// mutex is not recursive; callers must not hold it. A handler replaced during a call still
// finishes that call.
template <class Handler, class... Args>
void GstPeerConnection::call(const Handler& handler, Args&&... args) {
    // Copied under the lock and called outside it, so a handler may install another.
    Handler copy;
    {
        std::lock_guard lock(handlers_mutex_);
        copy = handler;
    }
    if (copy) copy(std::forward<Args>(args)...);
}

// Replaces any earlier handler. Candidates and the end mark are not kept for later, so the handler
// should be in place before set_local_description() starts gathering.
void GstPeerConnection::on_ice_candidate(std::function<void(std::optional<IceCandidate>)> handler) {
    std::lock_guard lock(handlers_mutex_);
    candidate_handler_ = std::move(handler);
}

// ice_reported_ moves on even when no handler is installed, so one added late hears only the next
// change.
void GstPeerConnection::on_ice_connection_state_change(std::function<void(IceConnectionState)> handler) {
    std::lock_guard lock(handlers_mutex_);
    ice_state_handler_ = std::move(handler);
}

void GstPeerConnection::on_peer_connection_state_change(std::function<void(PeerConnectionState)> handler) {
    std::lock_guard lock(handlers_mutex_);
    peer_state_handler_ = std::move(handler);
}

// A channel that arrives while no handler is installed is not offered again.
void GstPeerConnection::on_data_channel(std::function<void(std::shared_ptr<DataChannel>)> handler) {
    std::lock_guard lock(handlers_mutex_);
    data_channel_handler_ = std::move(handler);
}

}  // namespace corvane::link::webrtc
