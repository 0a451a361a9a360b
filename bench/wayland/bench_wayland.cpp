// One relative pointer move posted and flushed, pacing off, per Wayland backend against its
// real headless compositor (sway for the wlroots virtual pointer, KWin for fake input): the
// CPU the posting layer adds to every motion message (the compositor's own work is another
// process). Target: at most 20 us.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <cstdio>
#include <memory>
#include <string>

#include "headless_kwin.h"
#include "headless_sway.h"
#include "inputsim/backend.h"
#include "inputsim/pacing.h"
#include "inputsim/simulate.h"
#include "kwin/kwin_backend.h"
#include "wlroots/wlroots_backend.h"

namespace {

std::unique_ptr<corvane::test::HeadlessSway> SWAY;
std::unique_ptr<corvane::test::HeadlessKwin> KWIN;

void relative_moves(benchmark::State& state, std::shared_ptr<inputsim::Backend> backend, const std::string& error) {
    if (!backend) {
        state.SkipWithError(error.c_str());
        return;
    }
    inputsim::use_backend(backend);
    inputsim::set_post_interval(std::chrono::nanoseconds(0));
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

void BM_KwinRelativeMove(benchmark::State& state) {
    if (!KWIN) {
        state.SkipWithError("no KWin");
        return;
    }
    std::string error;
    relative_moves(state, inputsim::wayland::connect_kwin(KWIN->socket(), &error), error);
}
BENCHMARK(BM_KwinRelativeMove);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    std::string error;
    if (corvane::test::HeadlessSway::installed() && !(SWAY = corvane::test::HeadlessSway::start(&error)))
        std::fprintf(stderr, "bench_wayland: sway did not start: %s\n", error.c_str());
    if (corvane::test::HeadlessKwin::installed() &&
        !(KWIN = corvane::test::HeadlessKwin::start(std::filesystem::read_symlink("/proc/self/exe"), &error)))
        std::fprintf(stderr, "bench_wayland: KWin did not start: %s\n", error.c_str());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    SWAY.reset();
    KWIN.reset();
    return 0;
}
