// One relative pointer move posted through XTest and flushed to the server, pacing off:
// the cost the posting layer adds to every motion message. Target: at most 10 us.
// Keys: a stroke by position against a stroke of a character through the server's layout
// (target: at most 1.5 times the CPU of one by position), and a character the layout has
// no key for, through a spare keycode given back after each stroke (target: at most 1 ms
// of real time per stroke, the server's work and the restore included).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "inputsim/simulate.h"
#include "xtest_backend.h"
#ifdef CORVANE_BENCH_XVFB
#include "xvfb.h"
#endif
// Last: X.h's KeyPress, None and friends are macros.
#include <X11/extensions/XTest.h>

#include "character_keys.h"
#include "connection.h"

namespace {

void BM_X11RelativeMove(benchmark::State& state) {
    inputsim::use_backend(inputsim::x11::make_xtest_backend());
    if (!inputsim::pointer_location()) {
        state.SkipWithError("no X server reachable");
        return;
    }
    int direction = 1;
    for (auto _ : state) {
        inputsim::move_pointer_by(direction, 0);
        direction = -direction;  // stay in place, away from the screen edges
    }
    // Let the server catch up so that the next run does not pay for this one's backlog.
    inputsim::pointer_location();
}
BENCHMARK(BM_X11RelativeMove);

using inputsim::x11::CharacterKeys;
using inputsim::x11::LockedDisplay;

constexpr KeyCode kKeyA = 38;    // evdev KEY_A + 8
constexpr KeyCode kShiftL = 50;  // evdev KEY_LEFTSHIFT + 8

// range(0): 0 = 'a', 1 = 'A' (Shift pressed around it, as the page sends it).
void BM_X11KeyByPosition(benchmark::State& state) {
    LockedDisplay display;
    if (!display) {
        state.SkipWithError("no X server reachable");
        return;
    }
    const bool shift = state.range(0) == 1;
    for (auto _ : state) {
        if (shift) XTestFakeKeyEvent(display.display(), kShiftL, True, CurrentTime);
        XTestFakeKeyEvent(display.display(), kKeyA, True, CurrentTime);
        XTestFakeKeyEvent(display.display(), kKeyA, False, CurrentTime);
        if (shift) XTestFakeKeyEvent(display.display(), kShiftL, False, CurrentTime);
        XFlush(display.display());
    }
    XSync(display.display(), False);
}
BENCHMARK(BM_X11KeyByPosition)->Arg(0)->Arg(1);

// The same characters through the layout, nothing held: 'A' gets its Shift from the lookup.
// range(0): 0 = 'a', 1 = 'A', 2 = 'a' with Caps Lock locked (let go around the stroke).
void BM_X11KeyByCharacter(benchmark::State& state) {
    LockedDisplay display;
    if (!display) {
        state.SkipWithError("no X server reachable");
        return;
    }
    const bool caps = state.range(0) == 2;
    if (caps) XkbLockModifiers(display.display(), XkbUseCoreKbd, LockMask, LockMask);
    CharacterKeys keys;
    const char32_t c = state.range(0) == 1 ? U'A' : U'a';
    for (auto _ : state) {
        keys.press(display.display(), c);
        keys.release(display.display(), c);
        XFlush(display.display());
    }
    if (caps) XkbLockModifiers(display.display(), XkbUseCoreKbd, LockMask, 0);
    XSync(display.display(), False);
}
BENCHMARK(BM_X11KeyByCharacter)->Arg(0)->Arg(1)->Arg(2);

// A character no layout key types, bound, pressed, released and given back each time,
// waited for until the server has done all of it.
void BM_X11SpareKeycodeStroke(benchmark::State& state) {
    LockedDisplay display;
    if (!display) {
        state.SkipWithError("no X server reachable");
        return;
    }
    CharacterKeys keys;
    for (auto _ : state) {
        keys.press(display.display(), U'\u2603');
        keys.release(display.display(), U'\u2603');
        keys.restore_idle(display.display(), CharacterKeys::Clock::now() + CharacterKeys::kSpareKeptFor);
        XSync(display.display(), False);
    }
    state.counters["spares_left_bound"] = static_cast<double>(keys.spares_bound());
}
BENCHMARK(BM_X11SpareKeycodeStroke)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
#ifdef CORVANE_BENCH_XVFB
    std::unique_ptr<corvane::test::Xvfb> server;
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') {
        std::string error;
        server = corvane::test::Xvfb::start(&error);
        if (!server) {
            std::fprintf(stderr, "bench_x11: skipped, no DISPLAY and no Xvfb: %s\n", error.c_str());
            return 0;
        }
        setenv("DISPLAY", server->display().c_str(), 1);
    }
#else
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') {
        std::fprintf(stderr, "bench_x11: skipped, DISPLAY is not set\n");
        return 0;
    }
#endif
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
