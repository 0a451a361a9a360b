// One relative pointer move posted and flushed, pacing off, per Wayland backend against its
// real headless compositor (sway for the wlroots virtual pointer, KWin for fake input, mutter
// for the RemoteDesktop portal): the CPU the posting layer adds to every motion message (the
// compositor's own work is another process). Target: at most 20 us.
#include <benchmark/benchmark.h>
#include <systemd/sd-bus.h>
#include <pthread.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "headless_kwin.h"
#include "headless_mutter.h"
#include "headless_sway.h"
#include "inputsim/backend.h"
#include "inputsim/simulate.h"
#include "kwin/kwin_backend.h"
#include "mutter_hand.h"
#include "portal/portal_backend.h"
#include "portal_dialog.h"
#include "wayland_watcher.h"
#include "wlroots/wlroots_backend.h"

namespace {

std::unique_ptr<corvane::test::HeadlessSway> SWAY;
std::unique_ptr<corvane::test::HeadlessKwin> KWIN;

// mutter with the portal, a session allowed in its dialog, and a window of our own under the
// pointer that tells when a move has arrived.
struct PortalRig {
    std::unique_ptr<corvane::test::HeadlessMutter> mutter;
    std::unique_ptr<corvane::test::WaylandWatcher> watcher;
    std::unique_ptr<corvane::test::MutterHand> hand;
    std::shared_ptr<inputsim::Backend> backend;
    ~PortalRig() {
        backend.reset();  // closes the session while the portal is still there
        hand.reset();
        watcher.reset();
    }
};
std::unique_ptr<PortalRig> PORTAL;

// The backend's reports, for main to wait on.
class Permissions {
public:
    inputsim::portal::PermissionListener listener() {
        return [this](inputsim::portal::Permission permission, const std::string&) {
            std::lock_guard guard(lock_);
            last_ = permission;
            changed_.notify_all();
        };
    }
    bool wait_for(inputsim::portal::Permission permission, std::chrono::milliseconds limit) {
        std::unique_lock guard(lock_);
        return changed_.wait_for(guard, limit, [&] { return last_ == permission; });
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::optional<inputsim::portal::Permission> last_;
};

std::unique_ptr<PortalRig> start_portal_rig(Permissions& permissions, std::string* error) {
    using namespace std::chrono_literals;
    using corvane::test::HeadlessMutter;
    using inputsim::portal::Permission;
    constexpr auto kDialogTimeout = 20s;
    auto rig = std::make_unique<PortalRig>();
    if (!(rig->mutter = HeadlessMutter::start(error))) return nullptr;
    if (!(rig->watcher = corvane::test::WaylandWatcher::open(rig->mutter->socket(), error))) return nullptr;
    // The hand's devices are the seat's first, so the dialog gets the keyboard when it maps.
    if (!(rig->hand = corvane::test::MutterHand::open(HeadlessMutter::kMonitor, rig->mutter->runtime_dir(), error)))
        return nullptr;
    if (!rig->watcher->wait_for_devices(5s)) return *error = "the window got no pointer or keyboard", nullptr;
    if (!(rig->backend = inputsim::portal::start_portal("", rig->mutter->socket(), permissions.listener(), error))) return nullptr;
    if (!permissions.wait_for(Permission::Asking, kDialogTimeout) ||
        !rig->watcher->wait_for_keyboard_focus(false, kDialogTimeout))
        return *error = "the dialog never opened", nullptr;
    if (!corvane::test::allow_in_portal_dialog(*rig->hand, kDialogTimeout, error)) return nullptr;
    if (!permissions.wait_for(Permission::Granted, kDialogTimeout)) return *error = "never allowed", nullptr;
    if (!rig->watcher->wait_for_keyboard_focus(true, kDialogTimeout))
        return *error = "the window never got the focus back", nullptr;
    // The pointer in the middle of the window, away from its edges; what the warm-up and the
    // hand sent is read off before timing.
    if (!rig->hand->move_to(HeadlessMutter::kWidth / 2, HeadlessMutter::kHeight / 2))
        return *error = "the hand could not move the pointer", nullptr;
    rig->watcher->collect_for(500ms);
    return rig;
}

// CPU time of this process or of the calling thread, in nanoseconds.
double cpu_ns(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<double>(now.tv_sec) * 1e9 + static_cast<double>(now.tv_nsec);
}

// A phone's pace: 240 moves a second, each posted on its own. The caches are cold at every
// move, which costs each backend several times its figure back to back. backend_cpu is the
// CPU of the posts and of every thread but the bench's own (the backend's), less the
// reading of the window, which when there is read meanwhile by a thread of its own (a
// compositor keeps only so much for a client that does not read); delivered is then the
// share of moves that reached it as motion of their own.
void paced_moves(benchmark::State& state, std::shared_ptr<inputsim::Backend> backend, const std::string& error,
                 corvane::test::WaylandWatcher* window = nullptr) {
    if (!backend) {
        state.SkipWithError(error.c_str());
        return;
    }
    using Clock = std::chrono::steady_clock;
    constexpr auto kInterval = std::chrono::microseconds(4167);
    inputsim::use_backend(backend);
    if (window) window->collect_for(std::chrono::milliseconds(100));
    std::atomic<bool> done{false};
    std::size_t motions = 0;
    std::thread reader;
    clockid_t reader_clock{};
    if (window) {
        reader = std::thread([&] {
            while (!done)
                for (const auto& event : window->collect_for(std::chrono::milliseconds(20)))
                    motions += event.starts_with("motion ");
        });
        pthread_getcpuclockid(reader.native_handle(), &reader_clock);
    }
    // The reader's CPU is read from here, over exactly the span of the process's.
    const auto reader_cpu = [&] { return window ? cpu_ns(reader_clock) : 0.0; };
    int direction = 1;
    double posting_ns = 0;
    const double reader_before = reader_cpu();
    const double process_before = cpu_ns(CLOCK_PROCESS_CPUTIME_ID);
    const double thread_before = cpu_ns(CLOCK_THREAD_CPUTIME_ID);
    auto next = Clock::now();
    for (auto _ : state) {
        const double posting = cpu_ns(CLOCK_THREAD_CPUTIME_ID);
        inputsim::move_pointer_by(direction, 0);
        posting_ns += cpu_ns(CLOCK_THREAD_CPUTIME_ID) - posting;
        direction = -direction;
        next += kInterval;
        std::this_thread::sleep_until(next);
    }
    const double others_ns = (cpu_ns(CLOCK_PROCESS_CPUTIME_ID) - process_before) -
                             (cpu_ns(CLOCK_THREAD_CPUTIME_ID) - thread_before);
    const double reader_ns = reader_cpu() - reader_before;
    if (window) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the last moves arrive
        done = true;
        reader.join();
    }
    const double moves = static_cast<double>(state.iterations());
    state.counters["backend_cpu_us"] = (posting_ns + others_ns - reader_ns) / moves / 1000;
    if (window) {
        state.counters["delivered"] = static_cast<double>(motions) / moves;
        if (motions == 0) state.SkipWithError("no move reached the window");
    } else if (!inputsim::post_event(inputsim::ButtonRelease{inputsim::Button::Left})) {
        state.SkipWithError("the compositor dropped the connection");
    }
    inputsim::use_backend(nullptr);
}

void relative_moves(benchmark::State& state, std::shared_ptr<inputsim::Backend> backend, const std::string& error) {
    if (!backend) {
        state.SkipWithError(error.c_str());
        return;
    }
    inputsim::use_backend(backend);
    int direction = 1;
    for (auto _ : state) {
        inputsim::move_pointer_by(direction, 0);
        direction = -direction;  // stay in place, away from the output's edges
    }
    // A connection lost on the way would have made the loop cheap and wrong.
    if (!inputsim::post_event(inputsim::ButtonRelease{inputsim::Button::Left}))
        state.SkipWithError("the compositor dropped the connection");
    inputsim::use_backend(nullptr);
}

void BM_WlrootsRelativeMove(benchmark::State& state) {
    if (!SWAY) {
        state.SkipWithError("no sway");
        return;
    }
    std::string error;
    relative_moves(state, inputsim::wayland::connect_wlroots(SWAY->socket(), &error), error);
}
BENCHMARK(BM_WlrootsRelativeMove);

// Puts a wlroots backend on the bench's sway in use; false (the benchmark skipped) without one.
bool use_wlroots(benchmark::State& state) {
    if (!SWAY) {
        state.SkipWithError("no sway");
        return false;
    }
    std::string error;
    auto backend = inputsim::wayland::connect_wlroots(SWAY->socket(), &error);
    if (!backend) {
        state.SkipWithError(error.c_str());
        return false;
    }
    inputsim::use_backend(backend);
    return true;
}

// A key by position against the same key as a character through the layout ('a', and 'A',
// which needs Shift for its stroke): target at most 1.5 times the CPU.
void key_strokes(benchmark::State& state, bool by_character) {
    const bool shifted = state.range(0) == 1;
    const inputsim::KeyboardKey key = by_character ? inputsim::KeyboardKey{inputsim::CharacterKey{shifted ? U'A' : U'a'}}
                                                   : inputsim::KeyboardKey{inputsim::Key::KeyA};
    for (auto _ : state) {
        if (shifted && !by_character) inputsim::post_event(inputsim::KeyPress{inputsim::Key::ShiftLeft});
        inputsim::post_event(inputsim::KeyPress{key});
        inputsim::post_event(inputsim::KeyRelease{key});
        if (shifted && !by_character) inputsim::post_event(inputsim::KeyRelease{inputsim::Key::ShiftLeft});
    }
    if (!inputsim::post_event(inputsim::KeyRelease{inputsim::Key::KeyA}))
        state.SkipWithError("the compositor dropped the connection");
    inputsim::use_backend(nullptr);
}
void BM_WlrootsKeyByPosition(benchmark::State& state) {
    if (use_wlroots(state)) key_strokes(state, false);
}
BENCHMARK(BM_WlrootsKeyByPosition)->Arg(0)->Arg(1);
void BM_WlrootsKeyByCharacter(benchmark::State& state) {
    if (use_wlroots(state)) key_strokes(state, true);
}
BENCHMARK(BM_WlrootsKeyByCharacter)->Arg(0)->Arg(1);

// A character our keymap's layout lacks, added to the keymap on a spare key. Arg 0: 'é'
// bound at its first stroke, then typed again on its key (the steady case: compare with
// BM_WlrootsKeyByCharacter/0). Arg 1: more distinct characters than there are spares, so
// every stroke binds one anew and hands the whole keymap over again (the worst case; the
// compositor and the focused client also compile each new keymap, outside this CPU time).
void BM_WlrootsCharacterAdded(benchmark::State& state) {
    if (!use_wlroots(state)) return;
    const bool rebinding = state.range(0) == 1;
    char32_t next = 0x4E00;  // CJK ideographs: none on the layout
    bool posted = true;
    for (auto _ : state) {
        const inputsim::KeyboardKey key{inputsim::CharacterKey{rebinding ? next : U'é'}};
        if (rebinding && ++next == 0x4E00 + 200) next = 0x4E00;
        posted = inputsim::post_event(inputsim::KeyPress{key}) && posted;
        inputsim::post_event(inputsim::KeyRelease{key});
    }
    if (!posted || !inputsim::post_event(inputsim::KeyRelease{inputsim::Key::KeyA}))
        state.SkipWithError("a stroke was refused or the compositor dropped the connection");
    inputsim::use_backend(nullptr);
}
BENCHMARK(BM_WlrootsCharacterAdded)->Arg(0)->Arg(1);

void BM_WlrootsRelativeMoveAt240Hz(benchmark::State& state) {
    if (!SWAY) {
        state.SkipWithError("no sway");
        return;
    }
    std::string error;
    paced_moves(state, inputsim::wayland::connect_wlroots(SWAY->socket(), &error), error);
}
BENCHMARK(BM_WlrootsRelativeMoveAt240Hz)->Iterations(1200);

void BM_KwinRelativeMove(benchmark::State& state) {
    if (!KWIN) {
        state.SkipWithError("no KWin");
        return;
    }
    std::string error;
    relative_moves(state, inputsim::wayland::connect_kwin(KWIN->socket(), &error), error);
}
BENCHMARK(BM_KwinRelativeMove);

bool use_kwin(benchmark::State& state) {
    if (!KWIN) {
        state.SkipWithError("no KWin");
        return false;
    }
    std::string error;
    // As in a Plasma session, the backend follows the active layout on KWin's session bus
    // (the portal's rig has set the process's bus to its own).
    const char* other_bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    const std::string restore = other_bus ? other_bus : "";
    setenv("DBUS_SESSION_BUS_ADDRESS", KWIN->bus().c_str(), 1);
    auto backend = inputsim::wayland::connect_kwin(KWIN->socket(), &error);
    setenv("DBUS_SESSION_BUS_ADDRESS", restore.c_str(), 1);
    if (!backend) {
        state.SkipWithError(error.c_str());
        return false;
    }
    inputsim::use_backend(backend);
    return true;
}

// On KWin's German layout a character is its key in KWin's keymap, with Shift pressed
// through fake input around it for 'A' (as by position).
void BM_KwinKeyByPosition(benchmark::State& state) {
    if (use_kwin(state)) key_strokes(state, false);
}
BENCHMARK(BM_KwinKeyByPosition)->Arg(0)->Arg(1);
void BM_KwinKeyByCharacter(benchmark::State& state) {
    if (use_kwin(state)) key_strokes(state, true);
}
BENCHMARK(BM_KwinKeyByCharacter)->Arg(0)->Arg(1);

void BM_KwinRelativeMoveAt240Hz(benchmark::State& state) {
    if (!KWIN) {
        state.SkipWithError("no KWin");
        return;
    }
    std::string error;
    paced_moves(state, inputsim::wayland::connect_kwin(KWIN->socket(), &error), error);
}
BENCHMARK(BM_KwinRelativeMoveAt240Hz)->Iterations(1200);

// Each move is one NotifyPointerMotion call, sent and answered: each waits until the window
// has it, so the next post finds its answer waiting, as at a phone's pace. The figure,
// backend_cpu, is the CPU of the whole process (the posting thread and the backend's own)
// less the bench thread's reading of the window; window_cpu is that reading. The CPU column
// holds both.
void BM_PortalRelativeMove(benchmark::State& state) {
    if (!PORTAL) {
        state.SkipWithError("no mutter with the portal");
        return;
    }
    inputsim::use_backend(PORTAL->backend);
    int direction = 1;
    double window_ns = 0;
    const double process_before = cpu_ns(CLOCK_PROCESS_CPUTIME_ID);
    for (auto _ : state) {
        inputsim::move_pointer_by(direction, 0);
        direction = -direction;
        const double reading = cpu_ns(CLOCK_THREAD_CPUTIME_ID);
        const auto seen = PORTAL->watcher->collect(1, std::chrono::seconds(5));
        window_ns += cpu_ns(CLOCK_THREAD_CPUTIME_ID) - reading;
        if (seen.empty() || !seen.back().starts_with("motion ")) {
            state.SkipWithError("a move never reached the window");
            break;
        }
    }
    const double process_ns = cpu_ns(CLOCK_PROCESS_CPUTIME_ID) - process_before;
    const double moves = static_cast<double>(state.iterations());
    state.counters["backend_cpu_us"] = (process_ns - window_ns) / moves / 1000;
    state.counters["window_cpu_us"] = window_ns / moves / 1000;
    inputsim::use_backend(nullptr);
}
BENCHMARK(BM_PortalRelativeMove)->MeasureProcessCPUTime();

// A stroke through the portal, waited for until the window has the key's release, as
// above: by code against the same key as a character, which now goes as key codes through
// mutter's keymap ('A': Shift pressed around it, one more call each way, where by position
// the page holds Shift itself).
void portal_strokes(benchmark::State& state, bool by_character) {
    if (!PORTAL) {
        state.SkipWithError("no mutter with the portal");
        return;
    }
    inputsim::use_backend(PORTAL->backend);
    const bool shifted = state.range(0) == 1;
    const inputsim::KeyboardKey key = by_character ? inputsim::KeyboardKey{inputsim::CharacterKey{shifted ? U'A' : U'a'}}
                                                   : inputsim::KeyboardKey{inputsim::Key::KeyA};
    // The last event: the page's Shift let go after the key, or the key after the stroke's own.
    const std::string last = shifted && !by_character ? "mods 0" : "key 30 up";
    const auto done = [&last](const std::vector<std::string>& events) {
        return !events.empty() && events.back() == last;
    };
    double window_ns = 0;
    const double process_before = cpu_ns(CLOCK_PROCESS_CPUTIME_ID);
    for (auto _ : state) {
        if (shifted && !by_character) inputsim::post_event(inputsim::KeyPress{inputsim::Key::ShiftLeft});
        inputsim::post_event(inputsim::KeyPress{key});
        inputsim::post_event(inputsim::KeyRelease{key});
        if (shifted && !by_character) inputsim::post_event(inputsim::KeyRelease{inputsim::Key::ShiftLeft});
        const double reading = cpu_ns(CLOCK_THREAD_CPUTIME_ID);
        const auto seen = PORTAL->watcher->collect(done, std::chrono::seconds(5));
        window_ns += cpu_ns(CLOCK_THREAD_CPUTIME_ID) - reading;
        if (!done(seen)) {
            state.SkipWithError("a stroke never reached the window");
            break;
        }
    }
    const double process_ns = cpu_ns(CLOCK_PROCESS_CPUTIME_ID) - process_before;
    const double strokes = static_cast<double>(state.iterations());
    state.counters["backend_cpu_us"] = (process_ns - window_ns) / strokes / 1000;
    state.counters["window_cpu_us"] = window_ns / strokes / 1000;
    inputsim::use_backend(nullptr);
}
void BM_PortalKeyByPosition(benchmark::State& state) { portal_strokes(state, false); }
BENCHMARK(BM_PortalKeyByPosition)->Arg(0)->Arg(1)->MeasureProcessCPUTime();
void BM_PortalKeyByCharacter(benchmark::State& state) { portal_strokes(state, true); }
BENCHMARK(BM_PortalKeyByCharacter)->Arg(0)->Arg(1)->MeasureProcessCPUTime();

void BM_PortalRelativeMoveAt240Hz(benchmark::State& state) {
    if (!PORTAL) {
        state.SkipWithError("no mutter with the portal");
        return;
    }
    paced_moves(state, PORTAL->backend, "", PORTAL->watcher.get());
}
BENCHMARK(BM_PortalRelativeMoveAt240Hz)->Iterations(1200);

// The floor under the figure above: one call to the portal and its answer, nothing else
// (Peer.Ping on a bus connection of its own, waited for on the calling thread, through sd-bus
// as the backend's calls are).
void BM_PortalBusRoundTrip(benchmark::State& state) {
    if (!PORTAL) {
        state.SkipWithError("no mutter with the portal");
        return;
    }
    sd_bus* bus = nullptr;
    if (sd_bus_open_user(&bus) < 0) {
        state.SkipWithError("no session bus");
        return;
    }
    for (auto _ : state) {
        sd_bus_message* reply = nullptr;
        if (sd_bus_call_method(bus, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                               "org.freedesktop.DBus.Peer", "Ping", nullptr, &reply, "") < 0) {
            state.SkipWithError("the portal did not answer");
            break;
        }
        sd_bus_message_unref(reply);
    }
    sd_bus_flush_close_unref(bus);
}
BENCHMARK(BM_PortalBusRoundTrip)->MeasureProcessCPUTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    std::string error;
    if (corvane::test::HeadlessSway::installed() && !(SWAY = corvane::test::HeadlessSway::start(&error)))
        std::fprintf(stderr, "bench_wayland: sway did not start: %s\n", error.c_str());
    if (corvane::test::HeadlessKwin::installed() &&
        !(KWIN = corvane::test::HeadlessKwin::start({std::filesystem::read_symlink("/proc/self/exe")}, &error, "de")))
        std::fprintf(stderr, "bench_wayland: KWin did not start: %s\n", error.c_str());
    Permissions permissions;
    if (corvane::test::HeadlessMutter::installed() && !(PORTAL = start_portal_rig(permissions, &error)))
        std::fprintf(stderr, "bench_wayland: mutter with the portal did not start: %s\n", error.c_str());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    PORTAL.reset();
    SWAY.reset();
    KWIN.reset();
    return 0;
}
