// What a pairing's own DTLS certificate costs. It is made in the background when the worker
// starts with a new pairing id; a phone's offer comes seconds later (signaling connection,
// registration, the ICE server list, the phone opening the link), so the peer connection
// finds it ready as long as making one takes far less than that.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "link/webrtc/pairing_certificates.h"

namespace {

using namespace corvane::link::webrtc;
using namespace std::chrono_literals;

// Making one certificate and its key.
void make_certificate(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(make_dtls_certificate());
}
BENCHMARK(make_certificate)->Unit(benchmark::kMillisecond);

// A "Change link" followed at once by a wait for its certificate: how long after the change
// an offer would find it ready (the peer connection waits at most a short patience, then falls back).
void prepare_then_take_at_once(benchmark::State& state) {
    PairingCertificates certificates;
    long pairing = 0;
    for (auto _ : state) {
        prepare_dtls_certificate("pairing-" + std::to_string(++pairing));
        benchmark::DoNotOptimize(current_dtls_certificate(10s));
    }
}
BENCHMARK(prepare_then_take_at_once)->Unit(benchmark::kMillisecond);

// Asking for the certificate of a pairing whose certificate is made: what the peer connection pays.
void take_ready(benchmark::State& state) {
    PairingCertificates certificates;
    prepare_dtls_certificate("ready");
    current_dtls_certificate(10s);
    for (auto _ : state) benchmark::DoNotOptimize(current_dtls_certificate(0ms));
}
BENCHMARK(take_ready)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
