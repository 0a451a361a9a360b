#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "log_capture.h"
#include "app/page_commands.h"
#include "status/connection_status.h"
#include "shell/shell.h"

namespace corvane::app {
namespace {

using testing::LogCapture;

// These commands restart nothing: they are given a worker that never runs.
CommandResult command(std::string_view name, std::string_view share_site) {
    Worker unstarted{WorkerTask{}};
    return handle_command(name, share_site, unstarted);
}

// Records what the application emits and lets a test play a window sending page events.
class FakeShell : public shell::Shell {
public:
    void emit(std::string_view event, std::string_view payload_json) override {
        std::lock_guard guard(lock_);
        emitted_.emplace_back(event, payload_json);
    }
    void subscribe(std::string event, shell::EventCallback callback) override {
        subscribers_[std::move(event)].push_back(std::move(callback));
    }
    int run(std::function<void(shell::ExitCause)>) override { return 0; }

    // Runs the callbacks on the calling thread, so their effects are visible on return. An event
    // nobody subscribed to finds an empty list and does nothing.
    void page_sends(const std::string& event, std::optional<std::string> payload) {
        for (auto& callback : subscribers_[event]) callback(payload);
    }
    std::vector<std::pair<std::string, std::string>> emitted() {
        std::lock_guard guard(lock_);
        return emitted_;
    }

private:
    // Guards emitted_ only; subscribers_ is used without it, so subscribing and sending belong on
    // one thread.
    std::mutex lock_;
    std::vector<std::pair<std::string, std::string>> emitted_;
    std::map<std::string, std::vector<shell::EventCallback>> subscribers_;
};

// First in this file and run in a process of its own by ctest: nothing has reported a
// state yet.
TEST(CommandsTest, LatestMyEventBeforeAnyReportIsConnectingServer) {
    ASSERT_EQ(status::latest_state(), "CONNECTING_SERVER") << "another test reported a state first";
    FakeShell shell;
    on_start_up(shell);
    const auto result = command("get_latest_my_event", "pair.example");
    status::set_event_sink({});
    EXPECT_TRUE(result.accepted);
    EXPECT_EQ(result.text, "null");
    EXPECT_EQ(shell.emitted(), (std::vector<std::pair<std::string, std::string>>{
                                   {"my_event", R"({"name":"CONNECTING_SERVER"})"}}));
}

TEST(CommandsTest, StateReportedBeforeTheStartUpHookReachesThePageLater) {
    LogCapture log;
    status::set_event_sink({});
    status::report_state("USER_CONNECTED");
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"state: USER_CONNECTED", "Could not emit: USER_CONNECTED"}));

    FakeShell shell;
    on_start_up(shell);
    command("get_latest_my_event", "pair.example");
    status::set_event_sink({});
    EXPECT_EQ(shell.emitted(), (std::vector<std::pair<std::string, std::string>>{
                                   {"my_event", R"({"name":"USER_CONNECTED"})"}}));
}

TEST(CommandsTest, AProblemGoesWithItsStateUntilTheStateChanges) {
    FakeShell shell;
    on_start_up(shell);
    status::report_state("CONNECTING_SERVER");
    status::report_problem("Cannot reach the signaling server: connecting to 127.0.0.1:1 failed (connection refused)");
    status::report_state("CONNECTING_SERVER");  // the next try: no change, the problem stays
    command("get_latest_my_event", "pair.example");
    status::report_state("SERVER_CONNECTED_WAITING_USER");
    command("get_latest_my_event", "pair.example");
    status::set_event_sink({});
    const std::string problem =
        R"j({"name":"CONNECTING_SERVER","problem":"Cannot reach the signaling server: connecting to 127.0.0.1:1 failed (connection refused)"})j";
    EXPECT_EQ(shell.emitted(), (std::vector<std::pair<std::string, std::string>>{
                                   {"my_event", R"({"name":"CONNECTING_SERVER"})"},
                                   {"my_event", problem},
                                   {"my_event", problem},
                                   {"my_event", R"({"name":"SERVER_CONNECTED_WAITING_USER"})"},
                                   {"my_event", R"({"name":"SERVER_CONNECTED_WAITING_USER"})"}}));
}

TEST(CommandsTest, AnyOtherNameIsRejectedWithItsName) {
    for (const std::string name : {"", "get_random", "GET_RANDOM_ID", "get_random_id ", "restart", "quit",
                                   "change_random_id\n"}) {
        const auto result = command(name, "pair.example");
        EXPECT_FALSE(result.accepted) << name;
        EXPECT_EQ(result.text, "command " + name + " not found");
    }
}

TEST(CommandsTest, EventNamePayloadsAreLoggedInDebugForm) {
    struct Case {
        std::optional<std::string> payload;
        std::string line;
    };
    const std::vector<Case> cases = {
        {"text", R"(got event-name with payload Some("text"))"},
        {std::nullopt, "got event-name with payload None"},
        {"", R"(got event-name with payload Some(""))"},
        {R"({"a":"b\c"})", R"(got event-name with payload Some("{\"a\":\"b\\c\"}"))"},
        {"tab\there\x01", R"(got event-name with payload Some("tab\there\u{1}"))"},
    };
    LogCapture log;
    FakeShell shell;
    on_start_up(shell);
    // Only the sink is removed; the subscription made by on_start_up lives in the shell and still
    // answers page_sends.
    status::set_event_sink({});
    std::vector<std::string> expected;
    for (const auto& c : cases) {
        shell.page_sends("event-name", c.payload);
        expected.push_back(log::escaped(c.line));  // the debug form's backslashes are escaped once more
    }
    shell.page_sends("other-event", "ignored");
    // The whole log is compared, so a line for other-event would fail the test too.
    EXPECT_EQ(log.lines(), expected);
}

}  // namespace
}  // namespace corvane::app
