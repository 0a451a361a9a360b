// The wrapper against a real second peer: headless Chromium offers a data channel, we answer.
// Runs in a loopback-only network namespace with ice_loopback. Chromium gathers no candidate
// of its own there (only its end-of-candidates mark); ICE completes because Chromium checks
// our loopback candidates and we learn its address as a peer-reflexive one.
#include "webrtc_fixture.h"

#include "browser_peer.h"
#include "link/webrtc/pairing_certificates.h"

#include <algorithm>
#include <cctype>
#include <iostream>
#include <regex>

namespace corvane::link::webrtc::test {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

long long ms_since(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

class BrowserPeerConnectionTest : public testing::Test {
protected:
    // As the product does at start-up: the first DTLS certificate is not the pairing's cost.
    static void SetUpTestSuite() { PeerConnection::warm_up(); }

    void SetUp() override { ASSERT_NO_FATAL_FAILURE(start_peers()); }

    // A new browser and a new connection, as for a new pairing.
    void start_peers() {
        recorder = std::make_shared<Recorder>();
        browser_candidates_ = 0;
        browser_gathering_ended_ = false;
        browser = std::make_unique<corvane::test::BrowserPeer>();
        auto created = PeerConnection::create(runtime.executor(), {}, Options{.ice_loopback = true});
        ASSERT_TRUE(std::holds_alternative<std::shared_ptr<PeerConnection>>(created)) << std::get<Error>(created).message;
        connection = std::get<std::shared_ptr<PeerConnection>>(created);
        record_everything(*connection, recorder, [browser = browser.get()](const std::optional<IceCandidate>& c) {
            // Our candidates go to the browser as they are gathered: the answer went before them.
            json command{{"cmd", "candidate"}, {"sdpMid", nullptr}, {"candidate", c ? c->candidate : ""}};
            command["sdpMLineIndex"] = c && c->sdp_mline_index ? json(*c->sdp_mline_index) : json(nullptr);
            browser->send(command);
        });
    }

    // Offer, answer and candidates until the channel is open on both sides.
    void connect() {
        browser->send({{"cmd", "offer"}, {"label", "input"}});
        const auto offer = browser->wait_for("offer", 30s);
        ASSERT_TRUE(offer) << "no offer from the browser";
        const auto start = Clock::now();
        ASSERT_EQ(runtime.run(connection->set_remote_description({"offer", (*offer)["sdp"].get<std::string>()})),
                  std::nullopt);
        auto answer = runtime.run(connection->create_answer());
        ASSERT_TRUE(std::holds_alternative<SessionDescription>(answer)) << std::get<Error>(answer).message;
        answer_ = std::get<SessionDescription>(answer);
        browser->send({{"cmd", "answer"}, {"sdp", answer_.sdp}});
        ASSERT_EQ(runtime.run(connection->set_local_description(answer_)), std::nullopt);

        const auto opened = [](Recorder& r) { return r.opens > 0; };
        const auto deadline = Clock::now() + 30s;
        while (!recorder->wait(opened, 20ms) && Clock::now() < deadline) forward_browser_candidates();
        forward_browser_candidates();
        ASSERT_TRUE(recorder->wait(opened, 0ms)) << "our side never saw the channel open";
        offer_to_open_ms_ = ms_since(start);
        ASSERT_TRUE(browser->wait_for("open", 10s)) << "the browser never saw the channel open";
        ASSERT_TRUE(recorder->wait([](Recorder& r) {
            return !r.peer_states.empty() && r.peer_states.back() == PeerConnectionState::Connected;
        }, 10s)) << states_text(recorder->read([](Recorder& r) { return r.peer_states; }));
    }

    void forward_browser_candidates() {
        for (const auto& event : browser->take_all("candidate")) {
            IceCandidate candidate;
            candidate.candidate = event.value("candidate", "");
            if (event.contains("sdpMid") && event["sdpMid"].is_string()) candidate.sdp_mid = event["sdpMid"].get<std::string>();
            if (event.contains("sdpMLineIndex") && event["sdpMLineIndex"].is_number()) {
                candidate.sdp_mline_index = event["sdpMLineIndex"].get<std::uint16_t>();
            }
            const Status status = runtime.run(connection->add_ice_candidate(candidate));
            EXPECT_EQ(status, std::nullopt) << candidate.candidate << ": " << (status ? status->message : "");
            ++browser_candidates_;
            if (candidate.candidate.empty()) browser_gathering_ended_ = true;
        }
    }

    // The channel may open on peer-reflexive candidates before the browser has finished
    // gathering: its end mark can come after the open.
    bool forward_until_browser_gathering_ends(std::chrono::milliseconds limit) {
        const auto deadline = Clock::now() + limit;
        for (forward_browser_candidates(); !browser_gathering_ended_ && Clock::now() < deadline;
             forward_browser_candidates())
            std::this_thread::sleep_for(20ms);
        return browser_gathering_ended_;
    }

    std::shared_ptr<DataChannel> channel() {
        return recorder->read([](Recorder& r) { return r.channels.empty() ? nullptr : r.channels.front(); });
    }

    void expect_no_browser_errors() {
        for (const auto& error : browser->take_all("error")) ADD_FAILURE() << "browser: " << error.dump();
    }

    // Ends with our close(): "closed" reported exactly once, the channel's close exactly once.
    void close_and_check() {
        EXPECT_EQ(runtime.run(connection->close()), std::nullopt);
        ASSERT_TRUE(recorder->wait([](Recorder& r) { return r.closes > 0; }, 5s));
        std::this_thread::sleep_for(200ms);  // room for a repeated report to show up
        recorder->read([](Recorder& r) {
            EXPECT_EQ(r.peer_states.back(), PeerConnectionState::Closed) << states_text(r.peer_states);
            EXPECT_EQ(std::count(r.peer_states.begin(), r.peer_states.end(), PeerConnectionState::Closed), 1)
                << states_text(r.peer_states);
            EXPECT_EQ(std::adjacent_find(r.peer_states.begin(), r.peer_states.end()), r.peer_states.end())
                << "a state was reported twice in a row: " << states_text(r.peer_states);
            EXPECT_EQ(r.ice_states.back(), IceConnectionState::Closed);
            EXPECT_EQ(r.closes, 1);
            EXPECT_EQ(r.opens, 1);
        });
    }

    Runtime runtime;
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
    std::unique_ptr<corvane::test::BrowserPeer> browser;
    std::shared_ptr<PeerConnection> connection;
    SessionDescription answer_;
    int browser_candidates_ = 0;
    bool browser_gathering_ended_ = false;
    long long offer_to_open_ms_ = 0;
};

TEST_F(BrowserPeerConnectionTest, NegotiatesAndCarriesMessagesBothWaysInOrder) {
    ASSERT_NO_FATAL_FAILURE(connect());
    std::cout << "[measure] offer to open on our side: " << offer_to_open_ms_ << " ms\n";
    RecordProperty("offer_to_open_ms", std::to_string(offer_to_open_ms_));

    EXPECT_EQ(answer_.type, "answer");
    EXPECT_NE(answer_.sdp.find("webrtc-datachannel"), std::string::npos);
    ASSERT_TRUE(connection->remote_description());
    EXPECT_EQ(connection->remote_description()->type, "offer");

    // Candidates both ways: ours all reached the browser and were accepted; the browser's
    // end-of-candidates mark reached us.
    ASSERT_TRUE(recorder->wait([](Recorder& r) { return r.gathering_ends > 0; }, 10s));
    EXPECT_TRUE(forward_until_browser_gathering_ends(10s)) << "the browser's end-of-candidates mark never came";
    EXPECT_GE(browser_candidates_, 1);
    recorder->read([](Recorder& r) {
        EXPECT_FALSE(r.candidates.empty());
        EXPECT_EQ(r.gathering_ends, 1);
        EXPECT_TRUE(std::find(r.peer_states.begin(), r.peer_states.end(), PeerConnectionState::Connecting) <
                    std::find(r.peer_states.begin(), r.peer_states.end(), PeerConnectionState::Connected))
            << states_text(r.peer_states);
        EXPECT_TRUE(std::any_of(r.ice_states.begin(), r.ice_states.end(), [](IceConnectionState s) {
            return s == IceConnectionState::Connected || s == IceConnectionState::Completed;
        }));
    });
    EXPECT_TRUE(browser->wait_for([](const json& e) { return e["type"] == "connection_state" && e["state"] == "connected"; }, 10s));

    auto dc = channel();
    ASSERT_TRUE(dc);
    EXPECT_EQ(dc->label(), "input");
    std::this_thread::sleep_for(300ms);  // a second "open" would come within this
    EXPECT_EQ(recorder->read([](Recorder& r) { return r.opens; }), 1);

    // Browser to us: text, binary, text, in one order.
    std::vector<std::pair<std::string, bool>> expected;
    json first = json::array(), binary = json::array(), last = json::array();
    for (int i = 0; i < 100; ++i) expected.emplace_back("m," + std::to_string(i % 7 - 3) + ",-2," + std::to_string(i), false), first.push_back(expected.back().first);
    for (int i = 0; i < 20; ++i) expected.emplace_back("bin" + std::to_string(i), true), binary.push_back(expected.back().first);
    for (int i = 0; i < 100; ++i) expected.emplace_back("k,KeyA," + std::to_string(i), false), last.push_back(expected.back().first);
    browser->send({{"cmd", "send"}, {"data", first}});
    browser->send({{"cmd", "send_binary"}, {"data", binary}});
    browser->send({{"cmd", "send"}, {"data", last}});
    ASSERT_TRUE(recorder->wait([&](Recorder& r) { return r.messages.size() >= expected.size(); }, 15s))
        << recorder->read([](Recorder& r) { return r.messages.size(); }) << " messages arrived";
    EXPECT_EQ(recorder->read([](Recorder& r) { return r.messages; }), expected);

    // Us to the browser, sent from the test thread while the strand runs elsewhere.
    for (int i = 0; i < 200; ++i) ASSERT_EQ(dc->send_text("desktop," + std::to_string(i)), std::nullopt);
    for (int i = 0; i < 200; ++i) {
        const auto message = browser->wait_for("message", 10s);
        ASSERT_TRUE(message) << "message " << i << " never reached the browser";
        EXPECT_EQ((*message)["data"], "desktop," + std::to_string(i));
        EXPECT_EQ((*message)["binary"], false);
    }
    expect_no_browser_errors();

    // The browser closes its channel: on_close once, sending refused, the connection stays up.
    browser->send({{"cmd", "close_channel"}});
    ASSERT_TRUE(recorder->wait([](Recorder& r) { return r.closes > 0; }, 10s));
    EXPECT_TRUE(dc->send_text("too late"));
    EXPECT_EQ(recorder->read([](Recorder& r) { return r.peer_states.back(); }), PeerConnectionState::Connected);

    close_and_check();
}

TEST_F(BrowserPeerConnectionTest, HandlersInstalledLateStillSeeOpenOnceAndEveryMessage) {
    // The channel is kept without handlers until it is open and the browser has sent to it.
    std::shared_ptr<DataChannel> held;
    std::mutex held_mutex;
    connection->on_data_channel([&](std::shared_ptr<DataChannel> arrived) {
        std::lock_guard lock(held_mutex);
        held = std::move(arrived);
    });
    browser->send({{"cmd", "offer"}, {"label", "late"}});
    const auto offer = browser->wait_for("offer", 30s);
    ASSERT_TRUE(offer);
    ASSERT_EQ(runtime.run(connection->set_remote_description({"offer", (*offer)["sdp"].get<std::string>()})),
              std::nullopt);
    auto answer = runtime.run(connection->create_answer());
    ASSERT_TRUE(std::holds_alternative<SessionDescription>(answer));
    browser->send({{"cmd", "answer"}, {"sdp", std::get<SessionDescription>(answer).sdp}});
    ASSERT_EQ(runtime.run(connection->set_local_description(std::get<SessionDescription>(answer))), std::nullopt);
    const auto deadline = Clock::now() + 30s;
    while (!browser->wait_for("open", 20ms) && Clock::now() < deadline) forward_browser_candidates();
    browser->send({{"cmd", "send"}, {"data", {"early,1", "early,2", "early,3"}}});
    ASSERT_TRUE(browser->wait_for([](const json& e) { return e["type"] == "ack" && e["cmd"] == "send"; }, 10s));
    std::this_thread::sleep_for(300ms);  // the messages have reached us by now

    std::shared_ptr<DataChannel> dc;
    {
        std::lock_guard lock(held_mutex);
        dc = held;
    }
    ASSERT_TRUE(dc);
    EXPECT_EQ(dc->label(), "late");
    dc->on_open([recorder = recorder] { recorder->record([](Recorder& r) { ++r.opens; }); });
    dc->on_message([recorder = recorder](std::string data, bool binary) {
        recorder->record([&](Recorder& r) { r.messages.emplace_back(std::move(data), binary); });
    });
    ASSERT_TRUE(recorder->wait([](Recorder& r) { return r.opens == 1 && r.messages.size() == 3; }, 5s));
    std::this_thread::sleep_for(200ms);
    recorder->read([](Recorder& r) {
        EXPECT_EQ(r.opens, 1);
        const std::vector<std::pair<std::string, bool>> expected{{"early,1", false}, {"early,2", false}, {"early,3", false}};
        EXPECT_EQ(r.messages, expected);
    });
}

TEST_F(BrowserPeerConnectionTest, DroppingTheConnectionClosesChannelsStillHeld) {
    ASSERT_NO_FATAL_FAILURE(connect());
    auto dc = channel();
    ASSERT_TRUE(dc);
    connection.reset();  // no close(): the destructor alone stops webrtcbin
    ASSERT_TRUE(recorder->wait([](Recorder& r) { return r.closes > 0; }, 5s));
    EXPECT_TRUE(dc->send_text("after the end"));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(recorder->read([](Recorder& r) { return r.closes; }), 1);
}

// Every a=fingerprint line of an SDP, upper-case.
std::vector<std::string> fingerprints_in(const std::string& sdp) {
    static const std::regex line("a=fingerprint:sha-256 ([0-9A-Fa-f:]+)");
    std::vector<std::string> found;
    for (auto it = std::sregex_iterator(sdp.begin(), sdp.end(), line); it != std::sregex_iterator(); ++it) {
        std::string fingerprint = (*it)[1].str();
        for (char& c : fingerprint) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        found.push_back(std::move(fingerprint));
    }
    return found;
}

// The pairings are started by the test itself, each after its pairing id is prepared.
class BrowserCertificateTest : public BrowserPeerConnectionTest {
protected:
    void SetUp() override {}

    PairingCertificates certificates;
};

TEST_F(BrowserCertificateTest, EachPairingIdIsPresentedWithItsOwnCertificateAndTheBrowserAcceptsIt) {
    std::vector<std::string> presented;
    for (const std::string pairing : {"first-pairing", "second-pairing"}) {
        SCOPED_TRACE(pairing);
        prepare_dtls_certificate(pairing);
        const DtlsCertificate certificate = current_dtls_certificate(10s);
        ASSERT_FALSE(certificate.empty());
        ASSERT_NO_FATAL_FAILURE(start_peers());
        ASSERT_NO_FATAL_FAILURE(connect());

        // The answer names our certificate, and it is the one the browser's DTLS checked.
        const auto answered = fingerprints_in(answer_.sdp);
        ASSERT_FALSE(answered.empty()) << answer_.sdp;
        for (const auto& fingerprint : answered) EXPECT_EQ(fingerprint, certificate.fingerprint);
        browser->send({{"cmd", "remote_certificate"}});
        const auto seen = browser->wait_for("remote_certificate", 10s);
        ASSERT_TRUE(seen) << "the browser reported no certificate";
        ASSERT_TRUE((*seen)["fingerprint"].is_string()) << seen->dump();
        EXPECT_EQ((*seen)["algorithm"], "sha-256");
        EXPECT_EQ(fingerprints_in("a=fingerprint:sha-256 " + (*seen)["fingerprint"].get<std::string>()),
                  std::vector<std::string>{certificate.fingerprint});
        presented.push_back(certificate.fingerprint);

        // And the pairing carries messages both ways.
        browser->send({{"cmd", "send"}, {"data", "phone," + pairing}});
        ASSERT_TRUE(recorder->wait([](Recorder& r) { return !r.messages.empty(); }, 10s));
        EXPECT_EQ(recorder->read([](Recorder& r) { return r.messages.front().first; }), "phone," + pairing);
        auto dc = channel();
        ASSERT_TRUE(dc);
        ASSERT_EQ(dc->send_text("desktop," + pairing), std::nullopt);
        const auto message = browser->wait_for("message", 10s);
        ASSERT_TRUE(message);
        EXPECT_EQ((*message)["data"], "desktop," + pairing);
        expect_no_browser_errors();
        EXPECT_EQ(runtime.run(connection->close()), std::nullopt);
    }
    EXPECT_NE(presented[0], presented[1]) << "a new pairing id must not show the earlier pairing's certificate";
}

struct Ending {
    const char* name;
    const char* browser_command;  // null: we close
    std::vector<PeerConnectionState> accepted;
    std::chrono::milliseconds limit;
};

void PrintTo(const Ending& ending, std::ostream* out) { *out << ending.name; }

class BrowserEndingTest : public BrowserPeerConnectionTest, public testing::WithParamInterface<Ending> {};

TEST_P(BrowserEndingTest, IsNoticedPromptly) {
    const Ending& ending = GetParam();
    ASSERT_NO_FATAL_FAILURE(connect());
    const auto start = Clock::now();
    if (ending.browser_command) {
        browser->send({{"cmd", ending.browser_command}});
        const bool noticed = recorder->wait([&](Recorder& r) {
            return std::find(ending.accepted.begin(), ending.accepted.end(), r.peer_states.back()) != ending.accepted.end();
        }, ending.limit);
        ASSERT_TRUE(noticed) << states_text(recorder->read([](Recorder& r) { return r.peer_states; }));
        const auto elapsed = ms_since(start);
        std::cout << "[measure] " << ending.name << " noticed after " << elapsed << " ms as "
                  << to_string(recorder->read([](Recorder& r) { return r.peer_states.back(); })) << "\n";
        RecordProperty("noticed_after_ms", std::to_string(elapsed));
    } else {
        // Our close resets the channel's stream first, so the browser hears of it at once.
        EXPECT_EQ(runtime.run(connection->close()), std::nullopt);
        const auto elapsed = ms_since(start);
        // Its channel's close, or (on a loaded machine, when the stream reset is overtaken
        // by the transport's end) the connection going down.
        const auto ended = browser->wait_for(
            [](const nlohmann::json& e) {
                return e["type"] == "channel_close" ||
                       (e["type"] == "connection_state" &&
                        (e["state"] == "closed" || e["state"] == "failed" || e["state"] == "disconnected"));
            },
            15s);
        EXPECT_TRUE(ended) << "the browser did not see the end of its channel";
        std::cout << "[measure] our close() took " << elapsed << " ms\n";
    }
    close_and_check();
}

INSTANTIATE_TEST_SUITE_P(
    Endings, BrowserEndingTest,
    testing::Values(
        Ending{"browser_closes_connection", "close_pc",
               {PeerConnectionState::Closed, PeerConnectionState::Failed, PeerConnectionState::Disconnected}, 10s},
        // No goodbye at all: only the ICE keepalive checks can tell, and libnice 0.1.21 gives
        // up 50 s after the last answered one (a window fixed inside libnice).
        Ending{"browser_killed", "kill", {PeerConnectionState::Failed}, 65s},
        Ending{"we_close", nullptr, {}, 0ms}),
    [](const testing::TestParamInfo<Ending>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace corvane::link::webrtc::test
