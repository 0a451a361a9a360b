// One relative pointer move posted and flushed to a headless sway through the wlroots
// virtual pointer, pacing off: the CPU the posting layer adds to every motion message
// (the compositor's own work is another process). Target: at most 20 us.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "headless_sway.h"
#include "inputsim/backend.h"
#include "inputsim/pacing.h"
#include "inputsim/simulate.h"
#include "wlroots/wlroots_backend.h"

namespace {

std::unique_ptr<corvane::test::HeadlessSway> SWAY;

void BM_WlrootsRelativeMove(benchmark::State& state) {
    std::string error;
    auto backend = inputsim::wayland::connect_wlroots(SWAY->socket(), &error);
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
BENCHMARK(BM_WlrootsRelativeMove);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (!corvane::test::HeadlessSway::installed()) {
        std::fprintf(stderr, "bench_wayland: skipped, sway is not installed\n");
        return 0;
    }
    std::string error;
    SWAY = corvane::test::HeadlessSway::start(&error);
    if (!SWAY) {
        std::fprintf(stderr, "bench_wayland: skipped, sway did not start: %s\n", error.c_str());
        return 0;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    SWAY.reset();
    return 0;
}
