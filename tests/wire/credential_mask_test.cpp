// No log line may show an ICE server credential, whichever form the list arrives in;
// everything else in a logged text stays readable.
#include "wire/credential_mask.h"

#include <gmock/gmock.h>

#include <string>

namespace corvane::wire {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

TEST(CredentialMask, MasksEveryCredentialOfAnIceServersMessage) {
    const std::string received =
        R"({"key":"iceServers","value":"[{\"urls\":\"stun:s.example.org\",\"username\":\"\",\"credential\":\"\"},)"
        R"({\"urls\":\"turn:t.example.org:3478\",\"username\":\"1700000000:u\",\"credential\":\"s3cret\"}]"})";
    EXPECT_EQ(mask_credentials(received),
              R"({"key":"iceServers","value":"[{\"urls\":\"stun:s.example.org\",\"username\":\"\",\"credential\":\"***\"},)"
              R"({\"urls\":\"turn:t.example.org:3478\",\"username\":\"1700000000:u\",\"credential\":\"***\"}]"})");
}

TEST(CredentialMask, MasksTheArrayFormsAndCredentialsAnywhere) {
    const struct {
        std::string received;
        std::string logged;
    } cases[] = {
        // Entry in array form: the credential is its third value. Members keep their order.
        {R"({"value":"[[\"turn:t.example.org\",\"u\",\"s3cret\"]]","key":"iceServers"})",
         R"({"value":"[[\"turn:t.example.org\",\"u\",\"***\"]]","key":"iceServers"})"},
        // Message in array form.
        {R"(["iceServers","[{\"credential\":\"s3cret\",\"urls\":\"turn:t.example.org\",\"username\":\"u\"}]"])",
         R"(["iceServers","[{\"credential\":\"***\",\"urls\":\"turn:t.example.org\",\"username\":\"u\"}]"])"},
        {R"(["iceServers","[[\"turn:t.example.org\",\"u\",\"s3cret\"]]"])",
         R"(["iceServers","[[\"turn:t.example.org\",\"u\",\"***\"]]"])"},
        // A credential member anywhere else, in a carried text or in the message itself;
        // a masked text is written again compactly, by the same rules as what the desktop
        // sends.
        {R"({"key":"bye", "value":"{\"a\":{\"credential\":\"s3cret\"},\"b\":\"caf\u00e9\"}"})",
         "{\"key\":\"bye\",\"value\":\"{\\\"a\\\":{\\\"credential\\\":\\\"***\\\"},\\\"b\\\":\\\"caf\xc3\xa9\\\"}\"}"},
        {R"({"key":"bye","value":"","credential":{"s3cret":1}})", R"({"key":"bye","value":"","credential":"***"})"},
    };
    for (const auto& c : cases) EXPECT_EQ(mask_credentials(c.received), c.logged) << c.received;
}

TEST(CredentialMask, LeavesOtherTextsByteForByte) {
    const std::string cases[] = {
        R"( {"key":"RTCSessionDescription", "value":"{\"type\":\"offer\",\"sdp\":\"v=0\\r\\n\"}"} )",
        R"({"key":"RTCIceCandidate","value":"{\"candidate\":\"candidate:1 1 udp 1 10.0.0.1 9 typ host\"}"})",
        R"({"key":"iceServers","value":"[]","note":"caf\u00e9"})",
        "hello",
        "",
        // Cut short: does not parse, so nothing is masked, and nothing throws.
        R"({"key":"iceServers","value":"[{\"credential\":\"s)",
        "{\"key\":\"\xff\"}",
    };
    for (const auto& text : cases) EXPECT_EQ(mask_credentials(text), text);
}

TEST(CredentialMask, DeeplyNestedTextIsMaskedWithoutExhaustingTheStack) {
    const std::size_t depth = 200000;
    const std::string text =
        R"({"credential":"s3cret","deep":)" + std::string(depth, '[') + std::string(depth, ']') + "}";
    const std::string masked = mask_credentials(text);
    EXPECT_THAT(masked, Not(HasSubstr("s3cret")));
    EXPECT_THAT(masked, HasSubstr(R"("credential":"***")"));
}

TEST(CredentialMask, IceServersPayloadOnItsOwn) {
    EXPECT_EQ(mask_ice_servers_text(R"([["turn:a","u","p"],{"urls":"stun:b","username":"","credential":"q"}])"),
              R"([["turn:a","u","***"],{"urls":"stun:b","username":"","credential":"***"}])");
    EXPECT_EQ(mask_ice_servers_text(" [ ] "), " [ ] ");
    EXPECT_EQ(mask_ice_servers_text("[{"), "[{");
}

TEST(CredentialMask, IceServerListForLogMasksOnlyTheCredentials) {
    EXPECT_EQ(ice_servers_for_log({}), "[]");
    EXPECT_EQ(ice_servers_for_log({{"stun:s.example.org", "", ""}, {"turn:t?x=\"y\"", "user1", "s3cret"}}),
              R"([MyRTCIceServer { urls: "stun:s.example.org", username: "", credential: "***" }, )"
              R"(MyRTCIceServer { urls: "turn:t?x=\"y\"", username: "user1", credential: "***" }])");
}

}  // namespace
}  // namespace corvane::wire
