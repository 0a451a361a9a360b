/*
 * Starts a TURN server, a signaling server and the desktop program, waiting for each before the
 * next. The signaling server is given the TURN address and secret; the desktop is given the host
 * and CA file read from that server's log, and its own log yields the share link that open_page
 * sends to the page. A step that times out returns null with a reason, and the partly built rig's
 * destructor clears up.
 */
#include "turn_rig.h"

#include <fstream>
#include <iostream>
#include <regex>
#include <vector>

#include <unistd.h>

#include "eventually.h"

namespace corvane::test {

using namespace std::chrono_literals;
using json = nlohmann::json;

namespace {

constexpr const char* kTurnBinary = "/usr/bin/turnserver";
// Reaches coturn on its command line and corvane-signal through a file; both must hold the same
// value, or coturn refuses the credentials made for the page.
constexpr const char* kSecret = "corvane-test-turn-secret";

}  // namespace

std::unique_ptr<TurnRig> TurnRig::start(const std::string& signal_binary, const std::string& desktop_binary,
                                        std::string* failure) {
    auto rig = std::make_unique<TurnRig>();
    // mkdtemp overwrites the X's in place, so this has to be a writable array, not a pointer to a
    // literal.
    char pattern[] = "/tmp/corvane-turn-XXXXXX";
    rig->dir = ::mkdtemp(pattern);
    const std::string dir = rig->dir.string();
    std::ofstream(rig->dir / "turn-secret") << kSecret << "\n";

    // Loopback only, UDP only, credentials from the shared secret; its files in our directory.
    rig->turn = std::make_unique<DesktopProcess>(kTurnBinary, std::vector<std::string>{
        "-n", "--listening-ip=127.0.0.1", "--relay-ip=127.0.0.1", "--listening-port=3478",
        "--min-port=49152", "--max-port=49252", "--use-auth-secret", std::string("--static-auth-secret=") + kSecret,
        "--realm=corvane.test", "--allow-loopback-peers", "--no-cli", "--no-tls", "--no-dtls", "--no-tcp-relay",
        "--log-file=stdout", "--pidfile=" + dir + "/turnserver.pid", "--userdb=" + dir + "/turndb"});
    const std::regex turn_ready(".*Total General servers.*");
    // The comma operator stores the reason first and then yields nullptr, so failure must point to
    // a string.
    if (!eventually([&] { return rig->turn->find(turn_ready).has_value(); }, 20s))
        return *failure = "coturn did not start", nullptr;

    // Port 0 lets the system choose a free port; the real one is captured from the log below.
    rig->server = std::make_unique<DesktopProcess>(signal_binary, std::vector<std::string>{
        "--listen", "127.0.0.1:0", "--data-dir", dir, "--turn-url", "turn:127.0.0.1:3478?transport=udp",
        "--turn-secret-file", dir + "/turn-secret"});
    const std::regex listening(".*listening on 127\\.0\\.0\\.1:([0-9]+) .*");
    if (!eventually([&] { return rig->server->find(listening).has_value(); }, 20s))
        return *failure = "corvane-signal did not start", nullptr;
    const std::string host = "127.0.0.1:" + (*rig->server->find(listening))[1];
    const std::string ca_file = (*rig->server->find(std::regex(".*CA certificate: (.*)")))[1];

    rig->desktop = std::make_unique<DesktopProcess>(desktop_binary, std::vector<std::string>{
        "--headless", "--signaling-url", "wss://" + host + "/", "--ca-file", ca_file, "--share-site", host,
        "--ice-loopback"});
    const std::regex share("share link: (https://\\S+)");
    if (!eventually([&] { return rig->desktop->find(share).has_value(); }, 15s)) return *failure = "no share link", nullptr;
    rig->share_link = (*rig->desktop->find(share))[1];
    if (!eventually([&] { return rig->desktop->count("READY") >= 1; }, 15s))
        return *failure = "the desktop did not register", nullptr;
    return rig;
}

// The processes are released before the directory that holds their files. The error_code overload
// keeps a failed removal from throwing out of the destructor.
TurnRig::~TurnRig() {
    desktop.reset();
    server.reset();
    turn.reset();
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
}

bool TurnRig::ack(BrowserPeer& page, const json& command, std::chrono::milliseconds limit) {
    return page.ack(command, limit);
}

bool TurnRig::open_page(BrowserPeer& page, bool relay_only) const {
    const json settings = {{"mouseSpeed", 1}, {"mouseAcceleration", true}, {"scrollSpeed", 1}, {"scrollReversed", false}};
    return ack(page, {{"cmd", "open"}, {"url", share_link}, {"settings", settings}, {"relay_only", relay_only}}, 30s);
}

std::optional<json> TurnRig::wait_connected(BrowserPeer& page, std::chrono::milliseconds limit) {
    // The type is tested first because operator[] on a const json needs the key to exist, and
    // "state" is read only from state events.
    return page.wait_for([](const json& e) { return e["type"] == "state" && e["state"] == "connected"; }, limit);
}

void TurnRig::dump_logs() const {
    for (DesktopProcess* process : {turn.get(), server.get(), desktop.get()}) {
        if (!process) continue;
        const char* name = process == turn.get() ? "coturn" : process == server.get() ? "corvane-signal" : "corvane";
        for (const auto& line : process->lines()) std::cerr << "  " << name << ": " << line << "\n";
    }
}

}  // namespace corvane::test
