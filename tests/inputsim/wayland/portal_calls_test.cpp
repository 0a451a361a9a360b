// The RemoteDesktop portal backend's call ordering, against a stand-in portal on a private
// bus: the stand-in answers each call when the test says, so the tests set the timings that
// decide which thread sends a call and which reads its answer (the posting thread, or the
// backend's own once calls wait or posting has paused), and check what reaches the portal.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <mutex>
#include <optional>
#include <ostream>
#include <random>
#include <span>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "inputsim/backend.h"
#include "inputsim/event.h"
#include "portal/portal_backend.h"
#include "eventually.h"
#include "standin_portal.h"

namespace corvane::test {
namespace {

using namespace std::chrono_literals;
using inputsim::Button;
using inputsim::Key;
using inputsim::ScrollAxis;
using inputsim::ScrollUnit;
using inputsim::SyntheticEvent;
using inputsim::portal::Permission;
using Call = StandinPortal::Call;
using Calls = std::span<const Call>;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

constexpr auto kStartLimit = 10s;
constexpr auto kArrivalLimit = 10s;
const std::string kClosedLine =
    "input: nothing can post: the desktop ended remote interaction (its portal session closed)";

// Linux input codes, as the portal hands them to the compositor.
constexpr int kBtnLeft = 272, kBtnRight = 273, kBtnMiddle = 274;
constexpr int kKeyLeftCtrl = 29, kKeyA = 30, kKeyS = 31, kKeyLeftShift = 42, kKeySpace = 57;
constexpr int kPressed = 1, kReleased = 0;
// NotifyPointerAxisDiscrete's axes.
constexpr int kVertical = 0, kHorizontal = 1;

Call motion(double dx, double dy) { return {"NotifyPointerMotion", dx, dy}; }
Call button(int code, int state) { return {"NotifyPointerButton", double(code), double(state)}; }
Call key(int code, int state) { return {"NotifyKeyboardKeycode", double(code), double(state)}; }
Call keysym(int sym, int state) { return {"NotifyKeyboardKeysym", double(sym), double(state)}; }
Call pixels(double dx, double dy) { return {"NotifyPointerAxis", dx, dy}; }
Call steps(int axis, int count) { return {"NotifyPointerAxisDiscrete", double(axis), double(count)}; }
const Call kClose{"Close"};

// What a test posts: relative motion, a scroll amount, or an event.
struct Move {
    std::int32_t dx, dy;
};
struct Scroll {
    ScrollAxis axis;
    std::int64_t amount;
    ScrollUnit unit;
};
using Step = std::variant<Move, Scroll, SyntheticEvent>;

// False when the backend refused it.
bool post(inputsim::Backend& backend, const Step& step) {
    if (const auto* move = std::get_if<Move>(&step)) {
        backend.move_by(move->dx, move->dy);
        return true;
    }
    if (const auto* scroll = std::get_if<Scroll>(&step)) {
        backend.scroll(scroll->axis, scroll->amount, scroll->unit);
        return true;
    }
    return backend.post(std::get<SyntheticEvent>(step));
}

// Calls cut at each one that is not a motion: those, and the motion summed before, between
// and after them (one more sum than calls).
struct Split {
    std::vector<Call> others;
    std::vector<std::pair<double, double>> motion{{0, 0}};
};

Split split(Calls calls) {
    Split split;
    for (const Call& call : calls) {
        if (call.method == "NotifyPointerMotion") {
            split.motion.back().first += call.first;
            split.motion.back().second += call.second;
        } else {
            split.others.push_back(call);
            split.motion.emplace_back(0, 0);
        }
    }
    return split;
}

std::pair<double, double> total_motion(const Split& split) {
    std::pair<double, double> total{0, 0};
    for (const auto& [dx, dy] : split.motion) total = {total.first + dx, total.second + dy};
    return total;
}

// How many calls are not motion, and all the motion: what a wait looks at on every call.
struct Tally {
    std::size_t others = 0;
    std::pair<double, double> motion{0, 0};
};

Tally tally(Calls calls) {
    Tally tally;
    for (const Call& call : calls) {
        if (call.method != "NotifyPointerMotion") {
            ++tally.others;
        } else {
            tally.motion.first += call.first;
            tally.motion.second += call.second;
        }
    }
    return tally;
}

// Empty when the same; else the first place they differ.
std::string first_difference(const Split& got, const Split& posted) {
    std::ostringstream out;
    const std::size_t common = std::min(got.others.size(), posted.others.size());
    for (std::size_t i = 0; i <= common; ++i) {
        if (got.motion[i] != posted.motion[i]) {
            out << "the motion before call " << i << ": (" << got.motion[i].first << ", " << got.motion[i].second
                << ") arrived, (" << posted.motion[i].first << ", " << posted.motion[i].second << ") was posted";
            return out.str();
        }
        if (i < common && !(got.others[i] == posted.others[i])) {
            out << "call " << i << ": " << got.others[i] << " arrived, " << posted.others[i] << " was posted";
            return out.str();
        }
    }
    if (got.others.size() != posted.others.size())
        out << got.others.size() << " calls besides motion arrived, " << posted.others.size() << " were posted";
    return out.str();
}

// A burst as a phone sends one: runs of motion between clicks, keys and scrolls, and what
// the portal should get for it.
struct Script {
    std::vector<Step> steps;
    Split expected;
};

Script burst(std::size_t posts, unsigned seed) {
    std::mt19937 random(seed);
    const auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
    const auto nonzero = [&](int most) { return pick(0, 1) ? pick(1, most) : -pick(1, most); };
    const std::pair<Button, int> buttons[] = {{Button::Left, kBtnLeft}, {Button::Right, kBtnRight},
                                              {Button::Middle, kBtnMiddle}};
    const std::pair<Key, int> keys[] = {
        {Key::KeyA, kKeyA}, {Key::KeyS, kKeyS}, {Key::Space, kKeySpace}, {Key::ControlLeft, kKeyLeftCtrl}};
    bool button_down[3] = {};
    bool key_down[4] = {};
    Script script;
    const auto expect = [&](Call call) {
        script.expected.others.push_back(std::move(call));
        script.expected.motion.emplace_back(0, 0);
    };
    while (script.steps.size() < posts) {
        for (int run = pick(0, 30); run > 0; --run) {
            const Move move{pick(-25, 25), pick(-25, 25)};
            script.steps.push_back(move);
            script.expected.motion.back().first += move.dx;
            script.expected.motion.back().second += move.dy;
        }
        switch (pick(0, 4)) {
            case 0: {
                const int b = pick(0, 2);
                const bool down = button_down[b] = !button_down[b];
                script.steps.push_back(down ? SyntheticEvent{inputsim::ButtonPress{buttons[b].first}}
                                            : SyntheticEvent{inputsim::ButtonRelease{buttons[b].first}});
                expect(button(buttons[b].second, down ? kPressed : kReleased));
                break;
            }
            case 1: {
                const int k = pick(0, 3);
                const bool down = key_down[k] = !key_down[k];
                script.steps.push_back(down ? SyntheticEvent{inputsim::KeyPress{keys[k].first}}
                                            : SyntheticEvent{inputsim::KeyRelease{keys[k].first}});
                expect(key(keys[k].second, down ? kPressed : kReleased));
                break;
            }
            case 2: {  // a two-finger scroll: horizontal first, each axis its own call
                const int dx = nonzero(120), dy = nonzero(120);
                script.steps.push_back(SyntheticEvent{inputsim::Wheel{dx, dy}});
                expect(pixels(-dx, 0));
                expect(pixels(0, -dy));
                break;
            }
            case 3: {
                const bool vertical = pick(0, 1);
                const int amount = nonzero(3);
                script.steps.push_back(
                    Scroll{vertical ? ScrollAxis::Vertical : ScrollAxis::Horizontal, amount, ScrollUnit::Line});
                expect(steps(vertical ? kVertical : kHorizontal, -amount));
                break;
            }
            default: {
                const bool vertical = pick(0, 1);
                const int amount = nonzero(200);
                script.steps.push_back(
                    Scroll{vertical ? ScrollAxis::Vertical : ScrollAxis::Horizontal, amount, ScrollUnit::Pixel});
                expect(vertical ? pixels(0, -amount) : pixels(-amount, 0));
                break;
            }
        }
    }
    return script;
}

// What the backend reported, and on which thread, for the test thread to wait on.
struct Report {
    Permission permission;
    std::string line;
    std::thread::id thread;
};

class Reports {
public:
    inputsim::portal::PermissionListener listener() {
        return [this](Permission permission, const std::string& line) {
            std::lock_guard guard(lock_);
            seen_.push_back({permission, line, std::this_thread::get_id()});
            changed_.notify_all();
        };
    }
    // The first report of that kind, waiting up to limit for it.
    std::optional<Report> wait_for(Permission permission, std::chrono::milliseconds limit) {
        std::unique_lock guard(lock_);
        std::optional<Report> found;
        changed_.wait_for(guard, limit, [&] {
            for (const Report& report : seen_) {
                if (report.permission != permission) continue;
                found = report;
                return true;
            }
            return false;
        });
        return found;
    }
    std::vector<Report> all() {
        std::lock_guard guard(lock_);
        return seen_;
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<Report> seen_;
};

// A private bus with the stand-in portal on it, and the backend started on it, its
// session granted and its warm-up answered. Every test ends with the stand-in never having
// had two notifications unanswered at once, nor one on a session it did not make.
class PortalCallsTest : public ::testing::Test {
protected:
    static constexpr std::size_t kWarmUpCalls = 3;

    void SetUp() override {
        std::string error;
        bus_ = PrivateBus::start(&error);
        ASSERT_TRUE(bus_) << error;
        // The backend finds its portal on the session bus: this one.
        ASSERT_EQ(setenv("DBUS_SESSION_BUS_ADDRESS", bus_->address().c_str(), 1), 0);
        portal_ = StandinPortal::start(bus_->address(), &error);
        ASSERT_TRUE(portal_) << error;
        backend_ = inputsim::portal::start_portal("", "", reports_.listener(), &error);
        ASSERT_TRUE(backend_) << error;
        const auto granted = reports_.wait_for(Permission::Granted, kStartLimit);
        ASSERT_TRUE(granted) << "the backend never started a session on the stand-in";
        EXPECT_EQ(granted->line, "input: remote interaction allowed through the RemoteDesktop portal (pointer and keyboard)");
        backend_thread_ = granted->thread;
        // A Shift and a null motion, answered before posting starts (or, past the backend's
        // limit for them, ahead of the posts in its queue).
        EXPECT_TRUE(portal_->wait_until(
            [](const std::vector<Call>& calls, std::size_t unanswered) {
                return calls.size() >= kWarmUpCalls && unanswered == 0;
            },
            kStartLimit));
        ASSERT_THAT(portal_->calls(),
                    ElementsAre(key(kKeyLeftShift, kPressed), key(kKeyLeftShift, kReleased), motion(0, 0)));
    }

    void TearDown() override {
        backend_.reset();
        if (portal_) {
            EXPECT_EQ(portal_->overlaps(), 0u) << "a call was sent before the one before it was answered";
            EXPECT_EQ(portal_->strays(), 0u) << "calls named a session that is not the stand-in's";
        }
        portal_.reset();
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
        bus_.reset();
    }

    // What arrived after the warm-up.
    std::vector<Call> posted() const {
        auto calls = portal_->calls();
        calls.erase(calls.begin(), calls.begin() + static_cast<std::ptrdiff_t>(std::min(kWarmUpCalls, calls.size())));
        return calls;
    }

    // Waits until pred(what arrived after the warm-up, notifications unanswered) holds.
    bool wait_for_posted(const std::function<bool(Calls, std::size_t unanswered)>& pred,
                         std::chrono::milliseconds limit = kArrivalLimit) const {
        return portal_->wait_until(
            [&](const std::vector<Call>& calls, std::size_t unanswered) {
                return calls.size() >= kWarmUpCalls && pred(Calls(calls).subspan(kWarmUpCalls), unanswered);
            },
            limit);
    }

    // Destroys the backend: what it still had goes out, then the session's Close.
    std::vector<Call> posted_once_the_backend_is_gone() {
        backend_.reset();
        auto calls = posted();
        const bool closed = !calls.empty() && calls.back() == kClose;
        EXPECT_TRUE(closed) << "the backend went without closing its session";
        if (closed) calls.pop_back();
        return calls;
    }

    std::unique_ptr<PrivateBus> bus_;
    std::unique_ptr<StandinPortal> portal_;
    Reports reports_;
    std::shared_ptr<inputsim::Backend> backend_;
    std::thread::id backend_thread_;
};

// --- A burst of posts -------------------------------------------------------------------

struct BurstCase {
    const char* name;
    std::chrono::microseconds answer_low, answer_high;  // each answer's delay, drawn evenly
    std::size_t posts;
    std::size_t pause_every;        // posts between pauses; 0: none
    std::chrono::milliseconds pause;  // longer than OrderedCalls::kAnswersLeftToPosts: the backend's thread reads
};
void PrintTo(const BurstCase& c, std::ostream* out) { *out << c.name; }

class BurstTest : public PortalCallsTest, public ::testing::WithParamInterface<BurstCase> {};

// One call at a time; every click, key and scroll in the order posted, with exactly the
// motion posted between them (merged or not); and once posting stops, the last answers are
// read and what waits is sent with no post to do it.
TEST_P(BurstTest, CallsGoOneAtATimeInOrderWithTheMotionPostedBetweenThem) {
    const BurstCase& c = GetParam();
    portal_->answer_after(c.answer_low, c.answer_high);
    const Script script = burst(c.posts, 1234);
    for (std::size_t i = 0; i < script.steps.size(); ++i) {
        ASSERT_TRUE(post(*backend_, script.steps[i])) << "post " << i;
        if (c.pause_every && (i + 1) % c.pause_every == 0) std::this_thread::sleep_for(c.pause);
    }
    const auto everything = total_motion(script.expected);
    const bool arrived = wait_for_posted([&](Calls calls, std::size_t unanswered) {
        const Tally got = tally(calls);
        return unanswered == 0 && got.others >= script.expected.others.size() && got.motion == everything;
    });
    EXPECT_TRUE(arrived) << "not everything arrived without a further post: "
                         << first_difference(split(posted()), script.expected);
    EXPECT_EQ(first_difference(split(posted()), script.expected), "");
    // Nothing more, either, once the backend is gone.
    EXPECT_EQ(first_difference(split(posted_once_the_backend_is_gone()), script.expected), "");
}

INSTANTIATE_TEST_SUITE_P(
    Answers, BurstTest,
    ::testing::Values(BurstCase{"RandomDelays", 0us, 500us, 3000, 0, 0ms},
                      BurstCase{"AtOnce", 0us, 0us, 3000, 0, 0ms},
                      // Slower than the posts: motion merges behind each call in flight.
                      BurstCase{"SlowerThanThePosts", 1000us, 3000us, 1500, 0, 0ms},
                      BurstCase{"RandomDelaysWithPausesInPosting", 0us, 500us, 2000, 200, 60ms}),
    [](const auto& info) { return std::string(info.param.name); });

// Two threads posting at once: still one call at a time, each thread's clicks and keys in
// its own order, no motion lost.
TEST_F(PortalCallsTest, PostsFromTwoThreadsGoOneAtATimeEachInItsOwnOrder) {
    portal_->answer_after(0us, 500us);
    constexpr int kRounds = 600;
    const auto poster = [&](SyntheticEvent down, SyntheticEvent up, Move move) {
        for (int i = 0; i < kRounds; ++i) {
            EXPECT_TRUE(backend_->post(i % 2 == 0 ? down : up));
            for (int m = 0; m < 3; ++m) backend_->move_by(move.dx, move.dy);
        }
    };
    std::thread keys(poster, inputsim::KeyPress{Key::KeyA}, inputsim::KeyRelease{Key::KeyA}, Move{1, 0});
    std::thread buttons(poster, inputsim::ButtonPress{Button::Left}, inputsim::ButtonRelease{Button::Left}, Move{0, 1});
    keys.join();
    buttons.join();

    const auto only = [](const std::vector<Call>& calls, const std::string& method) {
        std::vector<Call> kept;
        std::copy_if(calls.begin(), calls.end(), std::back_inserter(kept),
                     [&](const Call& call) { return call.method == method; });
        return kept;
    };
    std::vector<Call> key_calls, button_calls;
    for (int i = 0; i < kRounds; ++i) {
        key_calls.push_back(key(kKeyA, i % 2 == 0 ? kPressed : kReleased));
        button_calls.push_back(button(kBtnLeft, i % 2 == 0 ? kPressed : kReleased));
    }
    const std::pair<double, double> everything{3 * kRounds, 3 * kRounds};
    EXPECT_TRUE(wait_for_posted([&](Calls calls, std::size_t unanswered) {
        const Tally got = tally(calls);
        return unanswered == 0 && got.others >= 2 * kRounds && got.motion == everything;
    }));
    const auto calls = posted_once_the_backend_is_gone();
    EXPECT_EQ(only(calls, "NotifyKeyboardKeycode"), key_calls);
    EXPECT_EQ(only(calls, "NotifyPointerButton"), button_calls);
    EXPECT_EQ(tally(calls).others, 2u * kRounds);
    EXPECT_EQ(tally(calls).motion, everything);
}

// --- A call held unanswered -------------------------------------------------------------

struct HeldCase {
    const char* name;
    Step held;                           // its call is left unanswered...
    std::vector<Step> queued;            // ...while these are posted
    std::chrono::milliseconds held_for;  // from the last post until the stand-in answers
    std::vector<Call> expected;          // what arrives, the held call first
};
void PrintTo(const HeldCase& c, std::ostream* out) { *out << c.name; }

class HeldTest : public PortalCallsTest, public ::testing::WithParamInterface<HeldCase> {};

// What queued behind an unanswered call goes out once it is answered, merged motion and
// all, in order, though nothing is posted after the answer.
TEST_P(HeldTest, WhatQueuedBehindItGoesOutInOrderOnceItIsAnswered) {
    const HeldCase& c = GetParam();
    portal_->hold(false);
    ASSERT_TRUE(post(*backend_, c.held));
    ASSERT_TRUE(wait_for_posted([](Calls calls, std::size_t unanswered) {
        return calls.size() == 1 && unanswered == 1;
    })) << "the held call never arrived";
    for (const Step& step : c.queued) ASSERT_TRUE(post(*backend_, step));
    std::this_thread::sleep_for(c.held_for);
    EXPECT_THAT(posted(), ElementsAre(c.expected.front())) << "sent while the call before was unanswered";
    portal_->release();
    EXPECT_TRUE(wait_for_posted([&](Calls calls, std::size_t unanswered) {
        return calls.size() >= c.expected.size() && unanswered == 0;
    })) << "what was queued did not go out without a further post";
    EXPECT_THAT(posted(), ElementsAreArray(c.expected));
    EXPECT_THAT(posted_once_the_backend_is_gone(), ElementsAreArray(c.expected));
}

INSTANTIATE_TEST_SUITE_P(
    Queued, HeldTest,
    ::testing::Values(
        HeldCase{"ReleaseBehindMotion",
                 SyntheticEvent{inputsim::ButtonPress{Button::Left}},
                 {Move{3, 4}, Move{-1, 2}, Move{5, 0}, SyntheticEvent{inputsim::ButtonRelease{Button::Left}}},
                 0ms,
                 {button(kBtnLeft, kPressed), motion(7, 6), button(kBtnLeft, kReleased)}},
        // Answered after posting paused for longer than the posts keep the answers.
        HeldCase{"ReleaseBehindMotionAnsweredAfterAPause",
                 SyntheticEvent{inputsim::ButtonPress{Button::Left}},
                 {Move{3, 4}, Move{-1, 2}, Move{5, 0}, SyntheticEvent{inputsim::ButtonRelease{Button::Left}}},
                 120ms,
                 {button(kBtnLeft, kPressed), motion(7, 6), button(kBtnLeft, kReleased)}},
        HeldCase{"KeysBetweenMotion",
                 Move{1, 1},
                 {Move{2, 0}, Move{0, 2}, SyntheticEvent{inputsim::KeyPress{Key::KeyA}}, Move{5, 5}, Move{1, 1},
                  SyntheticEvent{inputsim::KeyRelease{Key::KeyA}}},
                 120ms,
                 {motion(1, 1), motion(2, 2), key(kKeyA, kPressed), motion(6, 6), key(kKeyA, kReleased)}},
        // Characters go by keysym, for the compositor's own layout to type.
        HeldCase{"CharactersByKeysym",
                 Move{1, 1},
                 {SyntheticEvent{inputsim::KeyPress{inputsim::CharacterKey{U'€'}}},
                  SyntheticEvent{inputsim::KeyRelease{inputsim::CharacterKey{U'€'}}}},
                 0ms,
                 {motion(1, 1), keysym(0x20ac, kPressed), keysym(0x20ac, kReleased)}},
        HeldCase{"QueueEndingInMotion",
                 Scroll{ScrollAxis::Vertical, 2, ScrollUnit::Line},
                 {SyntheticEvent{inputsim::ButtonPress{Button::Right}}, Move{10, 0}, Move{0, -10}, Move{-3, -3}},
                 0ms,
                 {steps(kVertical, -2), button(kBtnRight, kPressed), motion(7, -13)}}),
    [](const auto& info) { return std::string(info.param.name); });

// --- The desktop ends the session -------------------------------------------------------

struct ClosedCase {
    const char* name;
    std::chrono::microseconds pace;  // between posts
    std::size_t calls_before;        // what arrives before the desktop ends the session
    bool paused;                     // posting has stopped when it does: only the backend's thread can read it
    int posts_after;                 // posts once the end was reported
};
void PrintTo(const ClosedCase& c, std::ostream* out) { *out << c.name; }

class ClosedTest : public PortalCallsTest, public ::testing::WithParamInterface<ClosedCase> {};

// Whichever thread reads the Closed signal (the posting one while posts come faster than the
// hand-over, the backend's own once they come slower or have stopped), it is reported once,
// from the backend's thread, and nothing posts after.
TEST_P(ClosedTest, IsReportedOnceFromTheBackendsThreadAndPostsFailAfter) {
    const ClosedCase& c = GetParam();
    std::atomic<bool> pause{false}, paused{false}, reported{false};
    std::vector<bool> accepted;
    std::thread::id posting_thread;
    std::thread stream([&] {
        posting_thread = std::this_thread::get_id();
        const auto give_up = std::chrono::steady_clock::now() + 30s;
        int after = 0;
        for (int i = 0; after < c.posts_after && std::chrono::steady_clock::now() < give_up; ++i) {
            if (reported) {
                ++after;
            } else if (pause) {
                paused = true;
                std::this_thread::sleep_for(1ms);
                continue;
            }
            accepted.push_back(backend_->post(i % 2 == 0 ? SyntheticEvent{inputsim::ButtonPress{Button::Left}}
                                                         : SyntheticEvent{inputsim::ButtonRelease{Button::Left}}));
            backend_->move_by(1, -1);
            if (c.pace > 0us) std::this_thread::sleep_for(c.pace);
        }
    });
    const bool streaming =
        wait_for_posted([&](Calls calls, std::size_t) { return calls.size() >= c.calls_before; });
    if (c.paused) {
        pause = true;
        // Every answer is in: no call in flight that a post would come back to read after.
        const bool stopped = eventually([&] { return paused.load(); }, kArrivalLimit) &&
                             wait_for_posted([](Calls, std::size_t unanswered) { return unanswered == 0; });
        EXPECT_TRUE(stopped) << "posting did not pause";
    }
    portal_->end_session();
    const auto failed = reports_.wait_for(Permission::Failed, kArrivalLimit);
    reported = true;
    stream.join();
    ASSERT_TRUE(streaming) << "the posts never reached the stand-in";
    ASSERT_TRUE(failed) << "the session's end was never reported";
    EXPECT_EQ(failed->line, kClosedLine);
    EXPECT_NE(failed->thread, posting_thread);
    EXPECT_EQ(failed->thread, backend_thread_);

    ASSERT_GE(accepted.size(), static_cast<std::size_t>(c.posts_after));
    EXPECT_TRUE(accepted.front());
    EXPECT_TRUE(std::is_partitioned(accepted.begin(), accepted.end(), [](bool ok) { return ok; }))
        << "a post was taken after one was refused";
    EXPECT_EQ(std::count(accepted.end() - c.posts_after, accepted.end(), true), 0)
        << "posts were taken after the session's end was reported";

    // What waited is dropped, not sent to the closed session: at most the call on its way
    // as the session ended still arrives.
    posted_once_the_backend_is_gone();
    EXPECT_LE(portal_->notifications_after_end(), 1u)
        << "what waited behind the call in flight went to the closed session";
    std::vector<Permission> kinds;
    for (const Report& report : reports_.all()) kinds.push_back(report.permission);
    EXPECT_THAT(kinds, ElementsAre(Permission::Asking, Permission::Granted, Permission::Failed));
}

INSTANTIATE_TEST_SUITE_P(Posting, ClosedTest,
                         ::testing::Values(ClosedCase{"BackToBack", 0us, 400, false, 200},
                                           ClosedCase{"EveryMillisecond", 1000us, 100, false, 50},
                                           ClosedCase{"SlowerThanTheHandOver", 80000us, 4, false, 3},
                                           ClosedCase{"Paused", 1000us, 50, true, 3}),
                         [](const auto& info) { return std::string(info.param.name); });

// A desktop that ends the session while the warm-up is still being answered (a compositor
// that could not make the devices): the end is reported, never the session as allowed, and
// nothing posts.
TEST(PortalWarmUpTest, ASessionClosedDuringTheWarmUpIsReportedAndNeverAllowed) {
    std::string error;
    auto bus = PrivateBus::start(&error);
    ASSERT_TRUE(bus) << error;
    ASSERT_EQ(setenv("DBUS_SESSION_BUS_ADDRESS", bus->address().c_str(), 1), 0);
    auto portal = StandinPortal::start(bus->address(), &error);
    ASSERT_TRUE(portal) << error;
    portal->hold(false);
    Reports reports;
    auto backend = inputsim::portal::start_portal("", "", reports.listener(), &error);
    ASSERT_TRUE(backend) << error;
    ASSERT_TRUE(portal->wait_until(
        [](const std::vector<Call>& calls, std::size_t unanswered) { return calls.size() == 1 && unanswered == 1; },
        kStartLimit))
        << "the warm-up's first call never arrived";
    portal->end_session();
    portal->release();
    const auto failed = reports.wait_for(Permission::Failed, kArrivalLimit);
    ASSERT_TRUE(failed) << "the session's end was never reported";
    EXPECT_EQ(failed->line, kClosedLine);
    EXPECT_FALSE(backend->post(inputsim::KeyPress{Key::KeyA}));
    backend->move_by(5, 5);
    backend.reset();
    std::vector<Permission> kinds;
    for (const Report& report : reports.all()) kinds.push_back(report.permission);
    EXPECT_THAT(kinds, ElementsAre(Permission::Asking, Permission::Failed));
    for (const Call& call : portal->calls()) {
        EXPECT_NE(call, key(kKeyA, kPressed)) << "a post went to the closed session";
        EXPECT_NE(call, motion(5, 5)) << "a post went to the closed session";
    }
    EXPECT_EQ(portal->overlaps(), 0u);
    portal.reset();
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

// --- Destroying the backend -------------------------------------------------------------

struct DestroyCase {
    const char* name;
    // After destruction began, the stand-in answers what it held; none: it never answers,
    // Session.Close neither.
    std::optional<std::chrono::milliseconds> answers_after;
    std::vector<Call> expected;
};
void PrintTo(const DestroyCase& c, std::ostream* out) { *out << c.name; }

class DestroyTest : public PortalCallsTest, public ::testing::WithParamInterface<DestroyCase> {};

// What is queued behind an unanswered call goes out, in order, before the session's Close;
// a portal that never answers holds the destructor no longer than its limits (1 s for what
// is queued, 1 s for Close), with room to spare for the sanitizers.
TEST_P(DestroyTest, SendsWhatIsQueuedThenClosesWithinItsLimits) {
    const DestroyCase& c = GetParam();
    constexpr auto kDestroyLimit = 3s;
    portal_->hold(!c.answers_after);
    ASSERT_TRUE(backend_->post(inputsim::ButtonPress{Button::Left}));
    ASSERT_TRUE(wait_for_posted([](Calls calls, std::size_t unanswered) {
        return calls.size() == 1 && unanswered == 1;
    })) << "the held call never arrived";
    backend_->move_by(1, -1);
    backend_->move_by(3, -1);
    ASSERT_TRUE(backend_->post(inputsim::KeyPress{Key::KeyA}));
    ASSERT_TRUE(backend_->post(inputsim::ButtonRelease{Button::Left}));

    auto gone = std::async(std::launch::async, [backend = std::move(backend_)]() mutable { backend.reset(); });
    if (c.answers_after) {
        std::this_thread::sleep_for(*c.answers_after);
        portal_->release();
    }
    EXPECT_EQ(gone.wait_for(kDestroyLimit + c.answers_after.value_or(0ms)), std::future_status::ready)
        << "the backend's destructor is still waiting";
    gone.get();
    EXPECT_THAT(posted(), ElementsAreArray(c.expected));
}

INSTANTIATE_TEST_SUITE_P(
    Portal, DestroyTest,
    ::testing::Values(DestroyCase{"Answering",
                                  200ms,
                                  {button(kBtnLeft, kPressed), motion(4, -2), key(kKeyA, kPressed),
                                   button(kBtnLeft, kReleased), kClose}},
                      DestroyCase{"NeverAnswering", std::nullopt, {button(kBtnLeft, kPressed), kClose}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace corvane::test
