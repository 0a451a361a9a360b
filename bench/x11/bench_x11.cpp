// One relative pointer move posted through XTest and flushed to the server, pacing off:
// the cost the posting layer adds to every motion message. Target: at most 10 us.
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
