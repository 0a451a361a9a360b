// The server's parts on their own: what a frame means, addresses, the page's answers, the
// ICE server list and TURN credentials, the self-made certificates, the rate limit.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <deque>
#include <set>
#include <sstream>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "wire/signaling_records.h"
#include "wire/relay_envelope.h"
#include "server/addresses.h"
#include "server/certificates.h"
#include "server/command_line.h"
#include "server/connection_tracker.h"
#include "server/frame_handling.h"
#include "server/ice_servers.h"
#include "server/log_throttle.h"
#include "server/rate_limiter.h"
#include "server/static_files.h"
#include "test_page.h"

namespace corvane::server {
namespace {

using namespace std::chrono_literals;

const std::string kId = "abcdef-ghijkm-npqrst-uvwxyz";
const std::string kOtherId = "234567-89abcd-efghij-kmnpqr";
const std::string kDesktop = "desktop_" + kId;
const std::string kBrowser = "browser_" + kId;

// ---- addresses ---------------------------------------------------------------------------

TEST(Addresses, PairingIdsAreFourGroupsOfSixFromTheAlphabet) {
    EXPECT_TRUE(is_pairing_id(kId));
    EXPECT_TRUE(is_pairing_id(kOtherId));
    for (const std::string& bad : std::vector<std::string>{"", "abcdef-ghijkm-npqrst-uvwxy", "abcdef-ghijkm-npqrst-uvwxyzz", "abcdef_ghijkm-npqrst-uvwxyz",
                                  "abcdef-ghijkl-npqrst-uvwxyz" /* l */, "abcdef-ghijkm-npqrso-uvwxyz" /* o */,
                                  "abcdef-ghijkm-npqrst-uvwxy1" /* 1 */, "ABCDEF-ghijkm-npqrst-uvwxyz",
                                  "abcdefghijkm-npqrst-uvwxyz-", std::string("abcdef-ghijkm-npqrst-uvwxy\0", 27)})
        EXPECT_FALSE(is_pairing_id(bad)) << bad;
}

TEST(Addresses, EachAddressHasExactlyOnePeer) {
    ASSERT_TRUE(parse_address(kDesktop));
    EXPECT_EQ(peer_address(*parse_address(kDesktop)), kBrowser);
    EXPECT_EQ(peer_address(*parse_address(kBrowser)), kDesktop);
    for (const std::string& bad : std::vector<std::string>{kId, "phone_" + kId, "desktop_", "desktop_" + kId + " ", "Desktop_" + kId})
        EXPECT_FALSE(parse_address(bad)) << bad;
}

TEST(Addresses, LogsShowTheRoleAndADigestButNeverTheId) {
    const std::string shown = loggable_address(kDesktop);
    EXPECT_TRUE(shown.starts_with("desktop#")) << shown;
    EXPECT_EQ(shown.find(kId.substr(0, 6)), std::string::npos);
    EXPECT_NE(shown, loggable_address(kBrowser));
    EXPECT_EQ(shown, loggable_address(kDesktop));
}

// ---- frame handling ----------------------------------------------------------------------

struct FrameCase {
    const char* name;
    std::optional<std::string> registered;
    bool text;
    std::string payload;
    // The verdict's kind, and the refusal when it is one.
    enum Kind { Register, Unregister, Relay, Ignore, Refuse } kind;
    Refusal refusal{};
};

std::string envelope(const std::string& content, const std::string& recipient) {
    return wire::write_relay_envelope({content, recipient});
}

TEST(FrameHandling, EachMessageMeansOneThing) {
    const std::string big(kMaxMessageBytes + 1, 'x');
    const std::vector<FrameCase> cases = {
        {"registration", std::nullopt, true, wire::registration_text(kId), FrameCase::Register},
        {"registration with spaces, members swapped", std::nullopt, true,
         R"( { "operation" : "INITIALIZE", "id" : ")" + kBrowser + R"(" } )", FrameCase::Register},
        {"registration as an array", std::nullopt, true, R"([")" + kBrowser + R"(","INITIALIZE"])", FrameCase::Register},
        {"close while registered", kDesktop, true, wire::close_operation_text(), FrameCase::Unregister},
        {"close without registration (the desktop sends it twice)", std::nullopt, true, wire::close_operation_text(),
         FrameCase::Ignore},
        {"envelope to the peer", kDesktop, true, envelope("{\"key\":\"x\"}", kBrowser), FrameCase::Relay},
        {"envelope from the browser", kBrowser, true, envelope("", kDesktop), FrameCase::Relay},
        {"envelope as an array", kBrowser, true, R"(["hello",")" + kDesktop + R"("])", FrameCase::Relay},
        {"too big", kDesktop, true, big, FrameCase::Refuse, refusals::kTooBig},
        {"binary", kDesktop, false, envelope("x", kBrowser), FrameCase::Refuse, refusals::kNotText},
        {"not JSON", kDesktop, true, "{\"content\":", FrameCase::Refuse, refusals::kMalformed},
        {"JSON of no known shape", kDesktop, true, R"({"hello":"world"})", FrameCase::Refuse, refusals::kMalformed},
        {"content not a string", kDesktop, true, R"({"content":{},"recipient":")" + kBrowser + R"("})",
         FrameCase::Refuse, refusals::kMalformed},
        {"member given twice", kDesktop, true,
         R"({"content":"a","content":"b","recipient":")" + kBrowser + R"("})", FrameCase::Refuse, refusals::kMalformed},
        {"unknown operation", std::nullopt, true, R"({"id":"-","operation":"DELETE"})", FrameCase::Refuse,
         refusals::kUnknownOperation},
        {"registration under a bad address", std::nullopt, true, R"({"id":"desktop_123","operation":"INITIALIZE"})",
         FrameCase::Refuse, refusals::kBadAddress},
        {"second registration", kDesktop, true, wire::registration_text(kId), FrameCase::Refuse,
         refusals::kAlreadyRegistered},
        {"envelope before registration", std::nullopt, true, envelope("x", kBrowser), FrameCase::Refuse,
         refusals::kNotRegistered},
        {"envelope to another pairing id", kDesktop, true, envelope("x", "browser_" + kOtherId), FrameCase::Refuse,
         refusals::kRecipientNotAllowed},
        {"envelope to oneself", kDesktop, true, envelope("x", kDesktop), FrameCase::Refuse,
         refusals::kRecipientNotAllowed},
        {"envelope to the same role", kDesktop, true, envelope("x", "desktop_" + kOtherId), FrameCase::Refuse,
         refusals::kRecipientNotAllowed},
    };
    for (const auto& c : cases) {
        const Verdict verdict = handle_frame(c.registered, c.text, c.payload);
        ASSERT_EQ(static_cast<int>(verdict.index()), static_cast<int>(c.kind)) << c.name;
        if (c.kind == FrameCase::Refuse) {
            EXPECT_EQ(std::get<Refusal>(verdict), c.refusal) << c.name;
        }
    }
    // Registered with the upgrade request: the same registration once more is its repeat; any
    // other is refused as a second one.
    EXPECT_TRUE(std::holds_alternative<Ignore>(handle_frame(kDesktop, true, wire::registration_text(kId), true)));
    EXPECT_EQ(std::get<Refusal>(handle_frame(kDesktop, true, wire::registration_text(kOtherId), true)),
              refusals::kAlreadyRegistered);
}

TEST(FrameHandling, TheRelayedTextIsTheContentUnchanged) {
    const std::string content =
        wire::write_signaling_message({"RTCIceCandidate", R"({"candidate":"candidate:1 1 udp 1 \"q\" \\ é 🙂\t"})"});
    const Verdict verdict = handle_frame(kBrowser, true, envelope(content, kDesktop));
    ASSERT_TRUE(std::holds_alternative<Relay>(verdict));
    EXPECT_EQ(std::get<Relay>(verdict).content, content);
    EXPECT_EQ(std::get<Relay>(verdict).recipient, kDesktop);
    EXPECT_EQ(std::get<Register>(handle_frame(std::nullopt, true, wire::registration_text(kId))).address, kDesktop);
}

// ---- the phone page ----------------------------------------------------------------------

std::string fixture_file(const std::string& name) {
    std::ifstream file(std::string(CORVANE_TEST_PAGE_DIR) + "/" + name, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

TEST(StaticFiles, ThePairingLinkOpensTheDocumentAndFilesCarryTheirTypeAndCaching) {
    const auto table = test_page::assets();
    const auto share = answer_request(table, "GET", "/" + kId, "");
    EXPECT_EQ(share.status, 200u);
    EXPECT_EQ(share.body, fixture_file("index.html"));
    const auto document = answer_request(table, "GET", "/index.html?x=1", "gzip, deflate");
    EXPECT_EQ(document.body, share.body);
    auto header = [](const HttpAnswer& answer, const std::string& name) {
        for (const auto& [key, value] : answer.headers)
            if (key == name) return value;
        return std::string();
    };
    EXPECT_EQ(header(share, "Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(header(share, "Cache-Control"), "no-cache");
    EXPECT_EQ(header(share, "Content-Encoding"), "");

    const auto script = answer_request(table, "GET", "/assets/app.js", "");
    EXPECT_EQ(script.body, fixture_file("assets/app.js"));
    EXPECT_EQ(header(script, "Content-Type"), "text/javascript; charset=utf-8");
    EXPECT_EQ(header(script, "Cache-Control"), "public, max-age=300");
    EXPECT_EQ(header(answer_request(table, "GET", "/assets/style.css", ""), "Content-Type"), "text/css; charset=utf-8");
}

TEST(StaticFiles, BrotliGoesOutAsStoredOnlyWhenAccepted) {
    const auto table = test_page::assets();
    const auto* asset = assets::find_asset(table, "/assets/app.js");
    ASSERT_NE(asset, nullptr);
    const std::string stored(reinterpret_cast<const char*>(asset->brotli.data()), asset->brotli.size());
    for (const std::string& accepted : std::vector<std::string>{"br", "gzip, br", "BR;q=0.5", "deflate, br ; q=1"}) {
        const auto answer = answer_request(table, "GET", "/assets/app.js", accepted);
        EXPECT_EQ(answer.body, stored) << accepted;
    }
    for (const std::string& refused : std::vector<std::string>{"", "gzip", "br;q=0", "br;q=0.000", "brotli", "gzip;q=0, xbr"}) {
        EXPECT_FALSE(accepts_brotli(refused)) << refused;
        EXPECT_EQ(answer_request(table, "GET", "/assets/app.js", refused).body, fixture_file("assets/app.js"));
    }
}

TEST(StaticFiles, APairingsManifestStartsAtItsLinkAndKeepsTheRest) {
    const auto table = test_page::assets();
    const auto answer = answer_request(table, "GET", "/" + kId + "/app.webmanifest", "br");
    ASSERT_EQ(answer.status, 200u);
    const auto manifest = nlohmann::json::parse(answer.body);
    EXPECT_EQ(manifest["start_url"], "/" + kId);
    EXPECT_EQ(manifest["id"], "/" + kId);
    EXPECT_EQ(manifest["name"], "test page");
    EXPECT_EQ(manifest["icons"][0]["src"], "/i.png");
    bool typed = false;
    for (const auto& [key, value] : answer.headers) typed |= key == "Content-Type" && value == "application/manifest+json";
    EXPECT_TRUE(typed);
    // The file itself, as stored; a manifest path without a valid id is no manifest.
    EXPECT_EQ(answer_request(table, "GET", "/app.webmanifest", "").body, fixture_file("app.webmanifest"));
    for (const std::string& target : std::vector<std::string>{"/abcdef-ghijkm-npqrst-uvwxy/app.webmanifest",
                                     "//app.webmanifest", "/" + kId + "/x/app.webmanifest", "/../app.webmanifest"})
        EXPECT_EQ(answer_request(table, "GET", target, "").status, 404u) << target;
    EXPECT_EQ(answer_request({}, "GET", "/" + kId + "/app.webmanifest", "").status, 404u);  // no page built in
}

TEST(StaticFiles, EverythingElseIsNotFound) {
    const auto table = test_page::assets();
    for (const std::string& target : std::vector<std::string>{"/nothing", "/ca.pem", "/assets/", "/../index.html", "/abcdef-ghijkm-npqrst-uvwxy",
                                     "/" + kId + "/x", "//index.html", "/index.html/"})
        EXPECT_EQ(answer_request(table, "GET", target, "").status, 404u) << target;
    EXPECT_EQ(answer_request(table, "POST", "/index.html", "").status, 405u);
    const auto head = answer_request(table, "HEAD", "/index.html", "");
    EXPECT_EQ(head.status, 200u);
    EXPECT_TRUE(head.head_only);
    EXPECT_EQ(answer_request({}, "GET", "/" + kId, "").status, 404u);  // no page built in
}

// ---- ICE servers -------------------------------------------------------------------------

TEST(IceServers, TheConfigurationFileListsOneUrlPerEntry) {
    const auto servers = read_ice_config(R"([{"urls":"stun:stun.example:3478"},
        {"urls":["turn:turn.example:3478?transport=udp","turns:turn.example:5349"],"username":"u","credential":"p"}])");
    ASSERT_EQ(servers.size(), 3u);
    EXPECT_EQ(servers[0], (wire::MyRTCIceServer{"stun:stun.example:3478", "", ""}));
    EXPECT_EQ(servers[2], (wire::MyRTCIceServer{"turns:turn.example:5349", "u", "p"}));
    EXPECT_TRUE(read_ice_config("[]").empty());
    for (const std::string& bad : std::vector<std::string>{"", "{}", "[1]", R"([{"username":"u"}])", R"([{"urls":3}])", R"([{"urls":[3]}])",
                                  R"([{"urls":"stun:x","username":1}])", R"([{"urls":""}])"})
        EXPECT_THROW(read_ice_config(bad), std::runtime_error) << bad;
}

TEST(IceServers, TurnCredentialsFollowTheSharedSecretScheme) {
    const TurnSecret turn{{"turn:turn.example:3478"}, "s3cret", "corvane", 12h};
    const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1700000000));
    const auto made = turn_credentials(turn, "turn:turn.example:3478", now);
    EXPECT_EQ(made.username, "1700043200:corvane");
    // base64(HMAC-SHA1("s3cret", "1700043200:corvane")), computed independently.
    EXPECT_EQ(made.credential, "R1KalOeFq+4BagL1qDzcp9P6nsk=");
}

TEST(IceServers, TheMessageIsWhatTheDesktopReads) {
    IceConfig config;
    config.fixed = {{"stun:stun.example:3478", "", ""}};
    config.turn = {TurnSecret{{"turn:a.example", "turns:b.example"}, "k", "corvane", 1h}};
    const auto text = ice_servers_message(ice_servers_for(config, std::chrono::system_clock::now()));
    const auto message = wire::read_signaling_message(text);
    ASSERT_TRUE(message.ok()) << message.error;
    EXPECT_EQ(message.record.key, "iceServers");
    const auto list = wire::read_ice_servers(message.record.value);
    ASSERT_TRUE(list.ok()) << list.error;
    ASSERT_EQ(list.record.size(), 3u);
    EXPECT_EQ(list.record[0].urls, "stun:stun.example:3478");
    EXPECT_EQ(list.record[2].urls, "turns:b.example");
    EXPECT_FALSE(list.record[2].credential.empty());
    EXPECT_EQ(ice_servers_message({}), R"({"key":"iceServers","value":"[]"})");
}

// ---- certificates ------------------------------------------------------------------------

struct TempDir {
    std::filesystem::path path;
    TempDir() {
        char pattern[] = "/tmp/corvane-certs-test-XXXXXX";
        path = mkdtemp(pattern);
    }
    ~TempDir() { std::filesystem::remove_all(path); }
};

// Whether `cert_file`'s first certificate chains to `ca_file` and names `ip`, as a TLS
// client would check it.
bool verifies(const std::filesystem::path& ca_file, const std::filesystem::path& cert_file, const std::string& ip) {
    X509_STORE* store = X509_STORE_new();
    X509_STORE_load_file(store, ca_file.c_str());
    FILE* file = std::fopen(cert_file.c_str(), "r");
    X509* cert = PEM_read_X509(file, nullptr, nullptr, nullptr);
    std::fclose(file);
    X509_STORE_CTX* context = X509_STORE_CTX_new();
    X509_STORE_CTX_init(context, store, cert, nullptr);
    X509_VERIFY_PARAM_set1_ip_asc(X509_STORE_CTX_get0_param(context), ip.c_str());
    X509_STORE_CTX_set_purpose(context, X509_PURPOSE_SSL_SERVER);
    const bool ok = X509_verify_cert(context) == 1;
    X509_STORE_CTX_free(context);
    X509_free(cert);
    X509_STORE_free(store);
    return ok;
}

std::string read_all(const std::filesystem::path& path) {
    std::ifstream file(path);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

TEST(Certificates, FirstStartMakesACaAndACertificateForTheGivenNamesWithPrivateKeys) {
    TempDir dir;
    const auto data = dir.path / "data";
    const auto made = ensure_certificates(data, {"localhost"}, {"127.0.0.1", "192.168.7.20"});
    EXPECT_TRUE(made.ca_created);
    EXPECT_TRUE(made.cert_created);
    EXPECT_TRUE(verifies(made.ca_file, made.cert_file, "127.0.0.1"));
    EXPECT_TRUE(verifies(made.ca_file, made.cert_file, "192.168.7.20"));
    EXPECT_FALSE(verifies(made.ca_file, made.cert_file, "10.0.0.1"));
    for (const auto& key : {data / "ca.key", made.key_file}) {
        struct stat info {};
        ASSERT_EQ(::stat(key.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u) << key;
    }
    struct stat info {};
    ::stat(data.c_str(), &info);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST(Certificates, TheCaStaysWhenTheAddressesChangeAndOnlyTheServerCertificateIsMadeAgain) {
    TempDir dir;
    const auto first = ensure_certificates(dir.path, {"localhost"}, {"127.0.0.1", "192.168.1.20"});
    const std::string ca = read_all(first.ca_file);
    const std::string cert = read_all(first.cert_file);
    const std::string fingerprint = read_certificate_copy(first.ca_file).fingerprint;

    const auto again = ensure_certificates(dir.path, {"localhost"}, {"127.0.0.1", "192.168.1.20"});
    EXPECT_FALSE(again.ca_created);
    EXPECT_FALSE(again.cert_created);
    EXPECT_EQ(read_all(again.cert_file), cert);

    // A new address from the router, then another network and a host name: the same CA.
    for (const std::vector<std::string>& ips : {std::vector<std::string>{"127.0.0.1", "192.168.1.31"},
                                                std::vector<std::string>{"127.0.0.1", "10.4.0.7", "fd12:3456::7"},
                                                std::vector<std::string>{"::1", "172.20.1.1", "169.254.3.4"}}) {
        const auto moved = ensure_certificates(dir.path, {"localhost", "mybox.local"}, ips);
        EXPECT_FALSE(moved.ca_created);
        EXPECT_TRUE(moved.cert_created);
        EXPECT_EQ(read_all(moved.ca_file), ca);
        EXPECT_EQ(read_certificate_copy(moved.ca_file).fingerprint, fingerprint);
        for (const auto& ip : ips) EXPECT_TRUE(verifies(moved.ca_file, moved.cert_file, ip)) << ip;
        EXPECT_TRUE(moved.left_out.empty());
    }
}

// Public names and addresses would make the whole certificate fail to verify: they are left
// out, and the rest still verifies.
TEST(Certificates, PublicNamesAndAddressesAreLeftOutOfTheServerCertificate) {
    TempDir dir;
    const auto made = ensure_certificates(dir.path, {"localhost", "signal.example"},
                                          {"127.0.0.1", "203.0.113.9", "2001:db8::5", "192.168.7.20"});
    EXPECT_EQ(made.left_out, (std::vector<std::string>{"signal.example", "203.0.113.9", "2001:db8::5"}));
    EXPECT_TRUE(verifies(made.ca_file, made.cert_file, "192.168.7.20"));
    EXPECT_FALSE(verifies(made.ca_file, made.cert_file, "203.0.113.9"));
}

TEST(Certificates, WhatTheCaMayVouchFor) {
    for (const char* ip : {"127.0.0.1", "10.255.0.1", "172.16.0.1", "172.31.255.254", "192.168.0.1", "169.254.1.1",
                           "::1", "fc00::1", "fdff::1", "fe80::1"})
        EXPECT_TRUE(is_private_address(ip)) << ip;
    for (const char* ip : {"8.8.8.8", "172.32.0.1", "172.15.0.1", "192.169.0.1", "100.64.0.1", "2001:db8::1", "::",
                           "not an address", ""})
        EXPECT_FALSE(is_private_address(ip)) << ip;
    for (const char* name : {"localhost", "LocalHost", "box.local", "a.b.local", "x.localhost"})
        EXPECT_TRUE(is_private_name(name)) << name;
    for (const char* name : {"example.com", "local.example.com", "mylocal", "box", "notlocalhost", ""})
        EXPECT_FALSE(is_private_name(name)) << name;
}

// A CA from an older version: kept while safe and covering, replaced when it could vouch
// for anything, or when its narrow constraints no longer cover the addresses.
TEST(Certificates, AnOlderCaIsKeptOnlyWhileItIsSafeAndCovers) {
    TempDir dir;
    auto make_ca = [&](const std::string& constraints) {
        const auto key = dir.path / "ca.key";
        const auto cert = dir.path / "ca.pem";
        std::string command = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 3650 -subj /CN=old "
                              "-keyout " + key.string() + " -out " + cert.string() +
                              " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign"
                              " 2>/dev/null";
        if (!constraints.empty()) command += " -addext 'nameConstraints=" + constraints + "'";
        ASSERT_EQ(std::system(command.c_str()), 0);
        std::filesystem::remove(dir.path / "server.pem");
    };
    make_ca("");
    const std::string unconstrained = read_all(dir.path / "ca.pem");
    auto made = ensure_certificates(dir.path, {"localhost"}, {"127.0.0.1"});
    EXPECT_TRUE(made.ca_created);
    EXPECT_EQ(made.ca_replaced, "the CA found there could vouch for any name");
    EXPECT_NE(read_all(made.ca_file), unconstrained);

    // The narrow kind an older version made: one address, one name.
    make_ca("critical,permitted;DNS:localhost,permitted;IP:127.0.0.1/255.255.255.255");
    const std::string narrow = read_all(dir.path / "ca.pem");
    made = ensure_certificates(dir.path, {"localhost"}, {"127.0.0.1"});
    EXPECT_FALSE(made.ca_created);
    EXPECT_EQ(read_all(made.ca_file), narrow);
    EXPECT_TRUE(verifies(made.ca_file, made.cert_file, "127.0.0.1"));
    made = ensure_certificates(dir.path, {"localhost"}, {"127.0.0.1", "192.168.5.5"});
    EXPECT_TRUE(made.ca_created);
    EXPECT_EQ(made.ca_replaced, "the CA found there was made for other addresses only");
    EXPECT_TRUE(verifies(made.ca_file, made.cert_file, "192.168.5.5"));

    // DNS constrained but any address allowed: still unsafe.
    make_ca("critical,permitted;DNS:localhost");
    made = ensure_certificates(dir.path, {"localhost"}, {"127.0.0.1"});
    EXPECT_EQ(made.ca_replaced, "the CA found there could vouch for any address");
}

// A leaf signed with the CA's own key (as whoever takes it from the serving host could)
// verifies only for private names and addresses.
TEST(Certificates, TheCaKeySignsForPrivateNamesAndAddressesOnly) {
    TempDir dir;
    const auto made = ensure_certificates(dir.path, {"localhost", "mybox.local"}, {"127.0.0.1", "::1", "192.168.7.20"});
    FILE* file = std::fopen((dir.path / "ca.key").c_str(), "r");
    EVP_PKEY* ca_key = PEM_read_PrivateKey(file, nullptr, nullptr, nullptr);
    std::fclose(file);
    file = std::fopen(made.ca_file.c_str(), "r");
    X509* ca = PEM_read_X509(file, nullptr, nullptr, nullptr);
    std::fclose(file);
    ASSERT_TRUE(ca_key && ca);

    struct Case {
        std::string alt_names;
        bool verifies;
    };
    const Case cases[] = {
        {"DNS:localhost", true},
        {"DNS:mybox.local,IP:192.168.7.20", true},
        {"DNS:other.local,IP:10.0.0.1,IP:172.16.4.4,IP:169.254.0.9", true},
        {"IP:::1,IP:fd00::1,IP:fe80::1", true},
        {"DNS:bank.example", false},
        {"DNS:localhost,DNS:bank.example", false},
        {"DNS:example", false},
        {"DNS:local.example", false},
        {"IP:8.8.8.8", false},
        {"IP:100.64.0.1", false},
        {"IP:192.168.7.20,IP:203.0.113.1", false},
        {"IP:2001:db8::1", false},
    };
    for (const auto& c : cases) {
        X509* leaf = X509_new();
        X509_set_version(leaf, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(leaf), 7);
        X509_gmtime_adj(X509_getm_notBefore(leaf), -60);
        X509_gmtime_adj(X509_getm_notAfter(leaf), 3600);
        EVP_PKEY* key = EVP_EC_gen("P-256");
        X509_set_pubkey(leaf, key);
        X509_NAME_add_entry_by_txt(X509_get_subject_name(leaf), "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("leaf"), -1, -1, 0);
        X509_set_issuer_name(leaf, X509_get_subject_name(ca));
        X509V3_CTX context;
        X509V3_set_ctx_nodb(&context);
        X509V3_set_ctx(&context, ca, leaf, nullptr, nullptr, 0);
        X509_EXTENSION* names = X509V3_EXT_conf_nid(nullptr, &context, NID_subject_alt_name, c.alt_names.c_str());
        ASSERT_NE(names, nullptr) << c.alt_names;
        X509_add_ext(leaf, names, -1);
        X509_EXTENSION_free(names);
        ASSERT_GT(X509_sign(leaf, ca_key, EVP_sha256()), 0);
        const auto leaf_file = dir.path / "leaf.pem";
        file = std::fopen(leaf_file.c_str(), "w");
        PEM_write_X509(file, leaf);
        std::fclose(file);
        X509_free(leaf);
        EVP_PKEY_free(key);

        X509_STORE* store = X509_STORE_new();
        X509_STORE_add_cert(store, ca);
        file = std::fopen(leaf_file.c_str(), "r");
        X509* read_back = PEM_read_X509(file, nullptr, nullptr, nullptr);
        std::fclose(file);
        X509_STORE_CTX* verify = X509_STORE_CTX_new();
        X509_STORE_CTX_init(verify, store, read_back, nullptr);
        X509_STORE_CTX_set_purpose(verify, X509_PURPOSE_SSL_SERVER);
        EXPECT_EQ(X509_verify_cert(verify) == 1, c.verifies)
            << c.alt_names << ": " << X509_verify_cert_error_string(X509_STORE_CTX_get_error(verify));
        X509_STORE_CTX_free(verify);
        X509_free(read_back);
        X509_STORE_free(store);
    }
    X509_free(ca);
    EVP_PKEY_free(ca_key);
}

// ---- connection limits and log lines -------------------------------------------------

TEST(ConnectionTracker, IPv6ClientsCountByTheir64AndIPv4ByTheirAddress) {
    const std::pair<const char*, const char*> cases[] = {
        {"192.0.2.7", "192.0.2.7"},
        {"::ffff:192.0.2.7", "192.0.2.7"},
        {"2001:db8:1:2:aaaa:bbbb:cccc:dddd", "2001:db8:1:2::/64"},
        {"2001:db8:1:2::1", "2001:db8:1:2::/64"},
        {"2001:db8:1:3::1", "2001:db8:1:3::/64"},
        {"::1", "::/64"},
    };
    for (const auto& [address, group] : cases)
        EXPECT_EQ(client_group(boost::asio::ip::make_address(address)), group) << address;

    // One host rotating through its /64's addresses is still one client: its registered
    // connections are capped together.
    ConnectionTracker tracker({100, 2, 100, 0});
    using Admission = ConnectionTracker::Admission;
    const auto now = ConnectionTracker::Clock::time_point(100s);
    auto admit = [&](const char* address) {
        return tracker.admit(client_group(boost::asio::ip::make_address(address)), now);
    };
    for (const char* address : {"2001:db8:1:2::1", "2001:db8:1:2::2"}) {
        const auto ticket = admit(address);
        ASSERT_EQ(ticket.admission, Admission::Admitted);
        EXPECT_TRUE(tracker.registered(ticket.id));
    }
    EXPECT_EQ(admit("2001:db8:1:2:ffff::3").admission, Admission::TooManyFromClient);
    EXPECT_EQ(admit("2001:db8:1:3::1").admission, Admission::Admitted);
    EXPECT_EQ(admit("192.0.2.1").admission, Admission::Admitted);
}

// A tracker whose connections record being closed to make room, on a clock of the test's.
struct TrackedConnections {
    using Clock = ConnectionTracker::Clock;
    ConnectionTracker tracker;
    Clock::time_point now = Clock::time_point(100s);
    std::set<ConnectionTracker::Id> evicted;

    explicit TrackedConnections(TrackerLimits limits) : tracker(limits) {}
    // The connection's id, or nullopt when refused.
    std::optional<ConnectionTracker::Id> open(const std::string& group) {
        const auto ticket = tracker.admit(group, now);
        if (ticket.admission != ConnectionTracker::Admission::Admitted) return std::nullopt;
        tracker.attach(ticket.id, now, [this, id = ticket.id](ConnectionTracker::Ask ask) {
            if (ask == ConnectionTracker::Ask::MakeRoom) evicted.insert(id);
        });
        return ticket.id;
    }
    bool gone(ConnectionTracker::Id id) const { return evicted.count(id) > 0; }
};

TEST(ConnectionTracker, AtTheUnregisteredCapTheStillestMakesRoomOnceQuiet) {
    TrackedConnections c({10, 10, 3, 0, 2s});
    const auto a1 = *c.open("a"), a2 = *c.open("a");
    c.now += 1s;
    const auto b1 = *c.open("b");
    EXPECT_EQ(c.tracker.room_at(c.now), c.now + 1s);  // a1 and a2 quiet for 2 s
    c.now += 1s;
    c.tracker.stepped(a1, c.now);  // a1 has taken a step since a2
    EXPECT_EQ(c.tracker.room_at(c.now), std::nullopt);
    const auto d1 = c.open("d");
    ASSERT_TRUE(d1);
    EXPECT_TRUE(c.gone(a2));
    EXPECT_FALSE(c.gone(a1) || c.gone(b1));
    EXPECT_EQ(c.tracker.unregistered_count(), 3u);
    EXPECT_EQ(c.tracker.room_at(c.now), c.now + 1s);  // b1's turn
    // One closed to make room counts no more: neither when it leaves nor if it registers.
    EXPECT_FALSE(c.tracker.registered(a2));
    c.tracker.leave(a2);
    EXPECT_EQ(c.tracker.count(), 3u);

    // Registered connections never make room: with none waiting, the cap refuses.
    for (auto id : {a1, b1, *d1}) ASSERT_TRUE(c.tracker.registered(id));
    const auto e1 = *c.open("e"), e2 = *c.open("e");
    c.now += 1ms;
    const auto e3 = *c.open("e");
    c.now += 2s;
    const auto over = c.tracker.admit("f", c.now);
    EXPECT_EQ(over.admission, ConnectionTracker::Admission::Admitted);
    EXPECT_EQ(over.evicted, 1u);
    EXPECT_TRUE(c.gone(e1) && !c.gone(e2) && !c.gone(e3));
    // A registration given up puts the connection back among the waiting.
    c.tracker.unregistered(a1, c.now);
    EXPECT_EQ(c.tracker.unregistered_count(), 4u);
    for (auto id : {e2, e3, over.id}) c.tracker.leave(id);
    EXPECT_EQ(c.tracker.unregistered_count(), 1u);

    TrackedConnections all_registered({1, 10, 10, 0, 2s});
    ASSERT_TRUE(all_registered.tracker.registered(*all_registered.open("a")));
    EXPECT_EQ(all_registered.tracker.room_at(all_registered.now), std::nullopt);
    EXPECT_EQ(all_registered.tracker.admit("b", all_registered.now).admission,
              ConnectionTracker::Admission::TooManyInAll);
}

TEST(ConnectionTracker, AClientOverItsCapLosesOnlyItsQuietUnregisteredConnections) {
    TrackedConnections c({100, 2, 100, 0, 2s});
    const auto x1 = *c.open("x"), x2 = *c.open("x");
    c.now += 1s;
    const auto x3 = *c.open("x");  // over the cap, but nobody has been quiet for 2 s
    EXPECT_TRUE(c.evicted.empty());
    c.now += 500ms;
    c.tracker.stepped(x1, c.now);
    c.now += 1500ms;  // x2 quiet 3 s, x3 2 s, x1 1.5 s
    const auto x4 = *c.open("x");
    // One for each newcomer, the quietest first.
    EXPECT_TRUE(c.gone(x2));
    EXPECT_FALSE(c.gone(x3) || c.gone(x1));
    (void)c.open("x");
    EXPECT_TRUE(c.gone(x3));
    EXPECT_FALSE(c.gone(x1));
    // Other clients are untouched by it.
    const auto y1 = *c.open("y");
    c.now += 10s;
    (void)c.open("x");
    EXPECT_FALSE(c.gone(y1));
    EXPECT_TRUE(c.gone(x1));
    EXPECT_FALSE(c.gone(x4));
    // Registered connections are the firm part of the cap.
    TrackedConnections firm({100, 2, 100, 0, 2s});
    const auto r1 = *firm.open("x"), r2 = *firm.open("x"), r3 = *firm.open("x");
    EXPECT_TRUE(firm.tracker.registered(r1));
    EXPECT_TRUE(firm.tracker.registered(r2));
    EXPECT_FALSE(firm.tracker.registered(r3));
    EXPECT_FALSE(firm.open("x"));
    EXPECT_FALSE(firm.tracker.regroup(*firm.open("z"), "x", firm.now));
}

// The floods that locked a phone out: connections that never register, each one opening
// again 1 ms (a loopback round trip) after it is closed, against a phone that takes a step
// every 100 ms (slow for loopback, ordinary for a phone network) and registers after five.
// Like the server, the test accepts only while room_at() says there is room; the others
// wait in a backlog in the order they came.
TEST(ConnectionTracker, APhoneGetsInWithinASecondWhileAFloodReconnectsAsSoonAsItIsClosed) {
    struct Flood {
        const char* name;
        int clients, connections_each;
        bool from_the_phones_address;
    };
    const Flood floods[] = {
        {"500 idle WebSockets from the phone's address", 1, 500, true},
        {"2,200 idle TCP connections from 40 addresses", 40, 55, false},
        {"2,200 idle TCP connections from 40 addresses, one the phone's", 40, 55, true},
    };
    for (const auto& flood : floods) {
        TrackedConnections c({20000, 64, 2048, 0, 1s});
        auto address = [](int client) { return "198.51.100." + std::to_string(client); };
        const std::string phone_address = flood.from_the_phones_address ? address(0) : "203.0.113.5";
        std::deque<std::string> backlog;  // who connects, in order; "" is the phone
        std::unordered_map<ConnectionTracker::Id, std::string> attackers;
        std::optional<ConnectionTracker::Id> phone;
        for (int client = 0; client < flood.clients; ++client)
            for (int i = 0; i < flood.connections_each; ++i) backlog.push_back(address(client));
        auto tick = [&] {
            std::vector<std::string> again;
            for (auto it = c.evicted.begin(); it != c.evicted.end();) {
                const auto found = attackers.find(*it);
                if (found == attackers.end()) {
                    ++it;
                    continue;
                }
                again.push_back(found->second);
                c.tracker.leave(*it);
                attackers.erase(found);
                it = c.evicted.erase(it);
            }
            while (!backlog.empty() && !c.tracker.room_at(c.now)) {
                const std::string who = backlog.front();
                backlog.pop_front();
                const auto id = c.open(who.empty() ? phone_address : who);
                if (who.empty()) phone = id;
                else if (id) attackers[*id] = who;
                else again.push_back(who);
            }
            backlog.insert(backlog.end(), again.begin(), again.end());
            c.now += 1ms;
        };
        for (int ms = 0; ms < 5000; ++ms) tick();
        for (int attempt = 0; attempt < 3; ++attempt) {
            phone.reset();
            backlog.push_back("");
            int ms = 0;
            for (; ms < 1000 && !phone; ++ms) tick();
            ASSERT_TRUE(phone) << flood.name << ", attempt " << attempt;
            bool registered = false;
            for (int step = 1; !c.gone(*phone) && step <= 5; ++step) {
                for (int i = 0; i < 100; ++i, ++ms) tick();
                c.tracker.stepped(*phone, c.now);
                if (step == 5) registered = c.tracker.registered(*phone);
            }
            EXPECT_TRUE(registered) << flood.name << ", attempt " << attempt;
            EXPECT_LE(ms, 1000) << flood.name << ", attempt " << attempt;
            EXPECT_LE(c.tracker.unregistered_count(), 2048u) << flood.name;
            c.tracker.leave(*phone);
            for (int i = 0; i < 3000; ++i) tick();
        }
    }
}

TEST(ConnectionTracker, TheOutboxBudgetIsNeverExceeded) {
    ConnectionTracker tracker({10, 10, 10, 1000});
    EXPECT_TRUE(tracker.take_outbox_bytes(600));
    EXPECT_FALSE(tracker.take_outbox_bytes(401));
    EXPECT_TRUE(tracker.take_outbox_bytes(400));
    EXPECT_FALSE(tracker.take_outbox_bytes(1));
    tracker.return_outbox_bytes(600);
    EXPECT_TRUE(tracker.take_outbox_bytes(500));
    EXPECT_EQ(tracker.outbox_bytes(), 900u);
    EXPECT_EQ(tracker.outbox_peak(), 1000u);
}

TEST(LogThrottle, OneLineOfAKindPerIntervalThenTheCountOfThoseHeldBack) {
    LogThrottle throttle(10s);
    const auto start = LogThrottle::Clock::time_point(100s);
    EXPECT_EQ(throttle.admit("refused", start), 0u);
    for (int i = 1; i <= 500; ++i) EXPECT_FALSE(throttle.admit("refused", start + i * 10ms)) << i;
    EXPECT_EQ(throttle.admit("dropped", start + 1s), 0u);  // another kind is not held back
    EXPECT_EQ(throttle.admit("refused", start + 10s), 500u);
    EXPECT_FALSE(throttle.admit("refused", start + 11s));
    EXPECT_EQ(throttle.admit("refused", start + 30s), 1u);
    EXPECT_EQ(throttle.admit("refused", start + 60s), 0u);
    EXPECT_EQ(LogThrottle::held_back_note(0), "");
    EXPECT_EQ(LogThrottle::held_back_note(500), " (500 more like it not logged)");
}

TEST(Certificates, TheDataFolderIsNeverTheCurrentFolder) {
    struct Case {
        const char *state, *xdg, *home;
        std::string expected;
    };
    const Case cases[] = {
        {"/var/lib/corvane-signal", "/x/data", "/home/a", "/var/lib/corvane-signal"},
        {nullptr, "/x/data", "/home/a", "/x/data/corvane-signal"},
        {nullptr, nullptr, "/home/a", "/home/a/.local/share/corvane-signal"},
        {nullptr, "relative", "relative-too", ""},
        {nullptr, nullptr, nullptr, ""},
    };
    auto set = [](const char* name, const char* value) {
        if (value) ::setenv(name, value, 1);
        else ::unsetenv(name);
    };
    const char* saved = std::getenv("HOME");
    const std::string home = saved ? saved : "";
    for (const auto& c : cases) {
        set("STATE_DIRECTORY", c.state);
        set("XDG_DATA_HOME", c.xdg);
        set("HOME", c.home);
        EXPECT_EQ(default_data_dir().string(), c.expected) << (c.home ? c.home : "no HOME");
    }
    set("STATE_DIRECTORY", nullptr);
    set("XDG_DATA_HOME", nullptr);
    set("HOME", saved ? home.c_str() : nullptr);
}

// ---- Redis credentials -------------------------------------------------------------------

TEST(RedisEndpoint, PasswordsComeFromAFileOrTheEnvironmentNeverTheCommandLine) {
    ::unsetenv("CORVANE_REDIS_URL");
    ::unsetenv("CORVANE_REDIS_PASSWORD");
    EXPECT_FALSE(redis_endpoint("", ""));
    EXPECT_THROW(redis_endpoint("redis://:pw@127.0.0.1", ""), std::runtime_error);
    EXPECT_THROW(redis_endpoint("redis://user:pw@127.0.0.1", ""), std::runtime_error);

    const auto plain = redis_endpoint("redis://corvane@[::1]:6380/2", "");
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->host, "::1");
    EXPECT_EQ(plain->port, 6380);
    EXPECT_EQ(plain->database, 2);
    EXPECT_EQ(plain->user, "corvane");
    EXPECT_EQ(plain->password, "");

    TempDir dir;
    const auto file = dir.path / "password";
    std::ofstream(file) << "from-file\n";
    EXPECT_EQ(redis_endpoint("redis://127.0.0.1", file.string())->password, "from-file");

    ::setenv("CORVANE_REDIS_PASSWORD", "from-env", 1);
    EXPECT_EQ(redis_endpoint("redis://127.0.0.1", "")->password, "from-env");
    EXPECT_EQ(redis_endpoint("redis://127.0.0.1", file.string())->password, "from-file");
    ::unsetenv("CORVANE_REDIS_PASSWORD");

    ::setenv("CORVANE_REDIS_URL", "redis://alice:secret@redis.internal:7000", 1);
    const auto from_environment = redis_endpoint("", "");
    ASSERT_TRUE(from_environment);
    EXPECT_EQ(from_environment->user, "alice");
    EXPECT_EQ(from_environment->password, "secret");
    EXPECT_EQ(from_environment->host, "redis.internal");
    ::unsetenv("CORVANE_REDIS_URL");

    // A malformed URL is reported without itself: it may hold a password.
    try {
        redis_endpoint("redis://u:hunter2@host:notaport", "");
        ADD_FAILURE();
    } catch (const std::exception& error) {
        EXPECT_EQ(std::string(error.what()).find("hunter2"), std::string::npos);
    }
}

// ---- rate limit --------------------------------------------------------------------------

TEST(RateLimiter, ABurstOfTwoSecondsPassesThenTheSteadyRate) {
    RateLimiter limiter(10);
    const auto start = std::chrono::steady_clock::time_point(std::chrono::seconds(100));
    for (int i = 0; i < 20; ++i) EXPECT_TRUE(limiter.take(start)) << i;
    EXPECT_FALSE(limiter.take(start));
    EXPECT_FALSE(limiter.take(start + 50ms));
    EXPECT_TRUE(limiter.take(start + 150ms));
    EXPECT_FALSE(limiter.take(start + 160ms));
    EXPECT_TRUE(limiter.take(start + 10s));
}

}  // namespace
}  // namespace corvane::server
