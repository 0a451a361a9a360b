// Cost of handling one data-channel message, pacing taken out: the recording platform
// stands in for the operating system so that only our own work is measured.
#include <benchmark/benchmark.h>

#include <chrono>

#include "inputsim/recording.h"
#include "log/log.h"
#include "remote_input/dispatcher.h"

namespace {

void dispatch(benchmark::State& state, const char* text) {
    inputsim::recording::install()->set_keeping(false);
    corvane::log::set_capture([](std::string_view) {});  // key lines are logged
    corvane::remote_input::PhoneState phone;
    for (auto _ : state) benchmark::DoNotOptimize(corvane::remote_input::dispatch_message(phone, text));
    corvane::log::set_capture(nullptr);
}

BENCHMARK_CAPTURE(dispatch, move, "m,3,-2");
BENCHMARK_CAPTURE(dispatch, keydown, "keydown,KeyA,a");
BENCHMARK_CAPTURE(dispatch, wheel, "wheel,0,1.5,-3");
BENCHMARK_CAPTURE(dispatch, browsersettings,
                  R"(browsersettings,{"mouseSpeed":1.5,"mouseAcceleration":true,"scrollSpeed":1,"scrollReversed":false})");

}  // namespace

BENCHMARK_MAIN();
