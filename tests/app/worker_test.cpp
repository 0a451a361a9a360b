#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <optional>

#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>

#include "log_capture.h"
#include "app/kept_link.h"
#include "app/page_commands.h"
#include "app/worker.h"
#include "app/pairing_id.h"
#include "link/webrtc/pairing_certificates.h"
#include "stand_in_worker_task.h"

namespace corvane::app {
namespace {

using namespace std::chrono_literals;
using testing::LogCapture;

const std::string kWaiting = "Waiting for main_process to finish";
const std::string kFinished = "...Finished";
const std::string kWorkerEnded = "MAIN PROCESS FINISHED";

std::string started_line(int number, const std::string& id) { return fmt::format("stand-in started {} {}", number, id); }
std::string stopped_line(int number) { return fmt::format("stand-in stopped {}", number); }

bool has_line_starting(const std::vector<std::string>& lines, std::string_view prefix) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(prefix); });
}

std::ptrdiff_t index_of(const std::vector<std::string>& lines, const std::string& line) {
    auto it = std::find(lines.begin(), lines.end(), line);
    return it == lines.end() ? -1 : it - lines.begin();
}

// Every worker this fixture starts must have ended before the capture goes away.
class LifecycleTest : public ::testing::Test {
protected:
    // A worker of its own that runs `session` (the one before, stopped, is let go).
    void start(WorkerTask session) {
        worker_.emplace(std::move(session));
        worker_->start();
        ++workers_;
    }
    void restart() {
        worker_->restart();
        ++workers_;
    }
    void stop_worker() { worker_->stop(); }
    void on_exit_requested() { worker_->on_exit_requested(); }
    // A page command; before any start, with a worker that has not run.
    CommandResult command(std::string_view name) {
        if (!worker_) worker_.emplace(WorkerTask{});
        return handle_command(name, "pair.example", *worker_);
    }
    void TearDown() override { EXPECT_TRUE(log_.wait_for(kWorkerEnded, workers_)); }

    // Lines logged from `from` on, without the workers' own last line, whose moment
    // relative to a stop is free.
    std::vector<std::string> lines_since(std::size_t from) const {
        auto all = log_.lines();
        std::vector<std::string> out;
        for (auto i = from; i < all.size(); ++i)
            if (all[i] != kWorkerEnded) out.push_back(all[i]);
        return out;
    }

    LogCapture log_;
    std::optional<Worker> worker_;
    int workers_ = 0;
};

TEST_F(LifecycleTest, StopSendsBothMessagesAndReturnsOnlyAfterTheWorkerReported) {
    const int n = testing::next_stand_in_number();
    const std::string id = random_id();
    // The wind-down makes a stop that does not wait for the report visible.
    start(testing::waiting_session(200ms));
    ASSERT_TRUE(log_.wait_for(started_line(n, id)));

    stop_worker();
    const auto lines = log_.lines();
    const auto desktop = index_of(lines, R"(DesktopInfo { corvaneVersion: "0.0.1", osName: "linux" })");
    const auto started = index_of(lines, started_line(n, id));
    const auto waiting = index_of(lines, kWaiting);
    const auto stopped = index_of(lines, stopped_line(n));
    const auto finished = index_of(lines, kFinished);
    EXPECT_GE(desktop, 0);
    EXPECT_LT(desktop, started);
    EXPECT_LT(started, waiting);
    EXPECT_GE(stopped, 0) << "stop returned before the session did";
    EXPECT_LT(stopped, finished);
    EXPECT_LT(waiting, finished);
    EXPECT_FALSE(has_line_starting(lines, "Could not send"));

    ASSERT_TRUE(log_.wait_for(kWorkerEnded));
    EXPECT_GT(index_of(log_.lines(), kWorkerEnded), stopped);
}

struct EndedOnItsOwnCase {
    const char* name;
    bool receiver_still_held;
    std::vector<std::string> stop_lines;
};

class WorkerEndedOnItsOwnTest : public LifecycleTest, public ::testing::WithParamInterface<EndedOnItsOwnCase> {};

TEST_P(WorkerEndedOnItsOwnTest, StopLogsWhatCouldNotBeSentAndDoesNotWait) {
    start(testing::ends_at_once(GetParam().receiver_still_held));
    ASSERT_TRUE(log_.wait_for(kWorkerEnded));

    const auto before = log_.lines().size();
    const auto t0 = std::chrono::steady_clock::now();
    stop_worker();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
    EXPECT_EQ(lines_since(before), GetParam().stop_lines);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WorkerEndedOnItsOwnTest,
    ::testing::Values(
        // A task left behind still holds the stop receiver: the request is taken.
        EndedOnItsOwnCase{"ReceiverHeld", true, {kWaiting, kFinished}},
        EndedOnItsOwnCase{"ReceiverGone", false, {"Could not send stop 3 channel closed", kWaiting, kFinished}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LifecycleTest, SecondStopFindsTheStopGivenAndDoesNotBlock) {
    const int n = testing::next_stand_in_number();
    start(testing::waiting_session());
    ASSERT_TRUE(log_.wait_for(started_line(n, random_id())));
    stop_worker();

    // The stop stays given: a second one has nothing to ask.
    const auto before = log_.lines().size();
    stop_worker();
    EXPECT_EQ(lines_since(before),
              (std::vector<std::string>{"Could not send stop 3 channel closed", kWaiting, kFinished}));
}

TEST_F(LifecycleTest, EachOfTwoRestartsInARowWaitsForItsOwnWorker) {
    const int n = testing::next_stand_in_number();
    const std::string id = random_id();
    start(testing::waiting_session(100ms));
    ASSERT_TRUE(log_.wait_for(started_line(n, id)));
    restart();
    restart();
    stop_worker();

    std::vector<std::string> milestones;
    for (const auto& line : log_.lines())
        if (line.starts_with("stand-in ") || line == kFinished) milestones.push_back(line);
    EXPECT_EQ(milestones, (std::vector<std::string>{started_line(n, id), stopped_line(n), kFinished,
                                                    started_line(n + 1, id), stopped_line(n + 1), kFinished,
                                                    started_line(n + 2, id), stopped_line(n + 2), kFinished}));
    EXPECT_FALSE(has_line_starting(log_.lines(), "Could not send"));
}

TEST_F(LifecycleTest, RestartsRegisterWithTheIdCurrentAtThatMoment) {
    int n = testing::next_stand_in_number();
    const std::string first = random_id();
    start(testing::waiting_session());
    ASSERT_TRUE(log_.wait_for(started_line(n, first)));

    // restart_connection keeps the id.
    EXPECT_EQ(command("restart_connection").text, "null");
    ++workers_;
    EXPECT_EQ(command("get_random_id").text, nlohmann::json(first).dump());
    EXPECT_TRUE(log_.wait_for(started_line(++n, first)));

    // change_random_id: the new id is reported and the new worker registers with it.
    const auto changed = command("change_random_id");
    ++workers_;
    EXPECT_TRUE(changed.accepted);
    EXPECT_EQ(changed.text, "null");
    const std::string second = nlohmann::json::parse(command("get_random_id").text).get<std::string>();
    EXPECT_NE(second, first);
    EXPECT_EQ(second.size(), 27u);
    EXPECT_TRUE(log_.wait_for(started_line(++n, second)));

    // An id replaced just before a restart is the one the new worker takes.
    const std::string third = "abcdef-ghijkm-npqrst-uvwxyz";
    replace_random_id(third);
    restart();
    EXPECT_TRUE(log_.wait_for(started_line(++n, third)));
    stop_worker();
}

// The window's check box: the commands keep the current id, keep a changed one, and forget.
TEST_F(LifecycleTest, AKeptLinkFollowsTheCommands) {
    EXPECT_EQ(command("get_keep_link").text, "false") << "no kept link set: none kept";
    const auto refused = command("keep_link");
    EXPECT_FALSE(refused.accepted);
    EXPECT_EQ(refused.text, "The link cannot be kept: no state folder");

    char pattern[] = "/tmp/corvane-kept-commands-XXXXXX";
    const std::filesystem::path dir = ::mkdtemp(pattern);
    KeptLink kept(dir / "pairing-id");
    set_kept_link(&kept);
    const int n = testing::next_stand_in_number();
    start(testing::waiting_session());
    ASSERT_TRUE(log_.wait_for(started_line(n, random_id())));
    EXPECT_EQ(command("get_keep_link").text, "false");
    EXPECT_EQ(command("keep_link").text, "true");
    EXPECT_EQ(command("get_keep_link").text, "true");
    EXPECT_EQ(kept.read(), random_id());

    // A new link while one is kept: the new one is kept.
    EXPECT_TRUE(command("change_random_id").accepted);
    ++workers_;
    EXPECT_EQ(kept.read(), random_id());
    EXPECT_TRUE(log_.wait_for(started_line(n + 1, random_id())));

    EXPECT_EQ(command("forget_link").text, "false");
    EXPECT_EQ(command("get_keep_link").text, "false");
    // Nothing kept: a new link stays unkept.
    EXPECT_TRUE(command("change_random_id").accepted);
    ++workers_;
    EXPECT_FALSE(kept.kept());
    stop_worker();
    set_kept_link(nullptr);
    std::filesystem::remove_all(dir);
}

TEST_F(LifecycleTest, ExitRequestLogsFirstThenStopsTheWorker) {
    const int n = testing::next_stand_in_number();
    start(testing::waiting_session(50ms));
    ASSERT_TRUE(log_.wait_for(started_line(n, random_id())));
    on_exit_requested();

    const auto lines = log_.lines();
    const auto exit = index_of(lines, "EXIT REQUESTED");
    ASSERT_GE(exit, 0);
    EXPECT_LT(exit, index_of(lines, kWaiting));
    EXPECT_LT(index_of(lines, stopped_line(n)), index_of(lines, kFinished));
}

// After the exit request returns, main returns and the statics go: every worker, restarted
// ones included, must have ended by then.
TEST_F(LifecycleTest, ExitReturnsOnlyOnceEveryWorkerHasEnded) {
    for (int round = 0; round < 20; ++round) {
        start(testing::waiting_session(1ms));
        if (round % 2) restart();
        on_exit_requested();
        EXPECT_EQ(log_.count(kWorkerEnded), workers_) << "round " << round;
    }
}

// As the program runs and ends, many times over: the certificate owner lives from before the
// first worker until after the exit request, and a "Change link" just before the exit, its
// session registered at once, leaves a certificate being made (twenty of them, each real)
// when the owner goes.
TEST_F(LifecycleTest, ChangeOfLinkThenExitWhileTheCertificateIsBeingMade) {
    for (int round = 0; round < 20; ++round) {
        link::webrtc::PairingCertificates certificates([] {
            link::webrtc::DtlsCertificate made;
            for (int i = 0; i < 20; ++i) made = link::webrtc::make_dtls_certificate();
            return made;
        });
        start(testing::registered_session(1ms));
        EXPECT_TRUE(command("change_random_id").accepted);
        ++workers_;
        on_exit_requested();
        EXPECT_EQ(log_.count(kWorkerEnded), workers_) << "round " << round;
    }
}

}  // namespace
}  // namespace corvane::app
