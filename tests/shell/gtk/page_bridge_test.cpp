// What the page's script messages may ask the window for, and the event script that
// carries any payload to the page as data.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "shell/gtk/page_bridge.h"

namespace corvane::shell::gtk {
namespace {

TEST(PageBridgeTest, ReadsTheThreeRequests) {
    // The parser returns an optional variant. `std::get` throws if it holds another kind of
    // request, so each access also checks which kind was recognised.
    const auto invoke = parse_bridge_request(R"({"kind":"invoke","command":"get_random_id"})");
    ASSERT_TRUE(invoke);
    EXPECT_EQ(std::get<InvokeRequest>(*invoke).command, "get_random_id");

    const auto emit = parse_bridge_request(R"({"kind":"emit","event":"event-name","payload":"{\"a\":1}"})");
    ASSERT_TRUE(emit);
    EXPECT_EQ(std::get<EmitRequest>(*emit).event, "event-name");
    // The payload is itself JSON text inside a string. Only the outer escaping is removed; the
    // inner text is not parsed.
    EXPECT_EQ(std::get<EmitRequest>(*emit).payload, std::optional<std::string>(R"({"a":1})"));
    const auto bare = parse_bridge_request(R"({"kind":"emit","event":"event-name","payload":null})");
    ASSERT_TRUE(bare);
    EXPECT_EQ(std::get<EmitRequest>(*bare).payload, std::nullopt);

    // In a raw string the escape reaches the JSON parser untouched, and it must come out as the
    // two UTF-8 bytes c3 a9.
    const auto clipboard = parse_bridge_request(R"({"kind":"clipboard","text":"https://x/\u00e9"})");
    ASSERT_TRUE(clipboard);
    EXPECT_EQ(std::get<ClipboardRequest>(*clipboard).text, "https://x/\xc3\xa9");
}

TEST(PageBridgeTest, RefusesAnythingElse) {
    // The texts cover broken JSON, JSON that isn't an object, a missing or unknown kind, and
    // fields that are absent or of the wrong type. Each must give an empty result without
    // throwing. A payload may be a string or null, but not the number 1.
    for (const char* text : {"", "null", "[]", "\"invoke\"", "{", R"({"command":"x"})", R"({"kind":"run","command":"x"})",
                             R"({"kind":"invoke"})", R"({"kind":"invoke","command":5})",
                             R"({"kind":"emit","payload":"1"})", R"({"kind":"emit","event":"e","payload":1})",
                             R"({"kind":"clipboard"})", R"({"kind":"clipboard","text":["a"]})", R"({"kind":7})"})
        EXPECT_FALSE(parse_bridge_request(text)) << text;
}

TEST(PageBridgeTest, TheEventScriptPassesBothTextsAsStringLiterals) {
    const std::string payload = R"({"name":"x\"); alert(1); //"})";
    const std::string script = deliver_event_script("my_event", payload);
    const std::string prefix = "window.__corvaneDeliver && window.__corvaneDeliver(";
    ASSERT_EQ(script.rfind(prefix, 0), 0u) << script;
    ASSERT_EQ(script.substr(script.size() - 2), ");");
    // The arguments form a JSON array of two strings holding exactly the texts given.
    const auto arguments = nlohmann::json::parse(
        std::string("[").append(script, prefix.size(), script.size() - prefix.size() - 2).append("]"));
    EXPECT_EQ(arguments, (nlohmann::json{"my_event", payload}));
}

TEST(PageBridgeTest, TheUserScriptCallsTheBridgeWithTheSettings) {
    // Here the settings are inserted as an object literal, not as a string, so they must already
    // be valid JSON.
    EXPECT_EQ(bridge_user_script("((s) => s)", R"({"shareSite":"a.example"})"),
              "((s) => s)({\"shareSite\":\"a.example\"});\n");
}

}  // namespace
}  // namespace corvane::shell::gtk
