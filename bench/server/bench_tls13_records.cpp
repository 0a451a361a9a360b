// What our TLS 1.3 record layer costs per record: sealing and opening one record with the
// per-thread cipher context re-keyed for each, by suite and size.
//
//   bench_tls13_records [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "server/tls13_records.h"

namespace tls13 = corvane::server::tls13;

namespace {

// The secret has the suite's own length with each byte set to 7, so runs and suites are compared
// on fixed input.
tls13::TrafficKeys keys_for(tls13::CipherSuite suite) {
    const std::vector<std::uint8_t> secret(tls13::secret_size_of(suite), 7);
    return *tls13::TrafficKeys::derive(suite, secret);
}

void seal_then_open(benchmark::State& state, tls13::CipherSuite suite) {
    const auto size = static_cast<std::size_t>(state.range(0));
    // The reader is copied before the first seal. Each pass then seals once and opens once, which
    // keeps the two in step.
    tls13::TrafficKeys writer = keys_for(suite), reader = writer;
    std::vector<std::uint8_t> record(tls13::sealed_size(size));
    for (auto _ : state) {
        // Sealing and opening work in place, so the plaintext is written afresh for each pass,
        // inside the timed loop. The fill leaves out the header, the content type byte and the
        // tag.
        std::fill(record.begin() + tls13::kHeaderBytes, record.end() - 1 - tls13::kTagBytes, 'x');
        if (tls13::seal_in_place(writer, tls13::ContentType::ApplicationData, record)) state.SkipWithError("seal");
        tls13::Opened opened;
        if (tls13::open_in_place(reader, record, opened)) state.SkipWithError("open");
        benchmark::DoNotOptimize(opened.content.data());
    }
    // Content bytes count once per pass, so the throughput is that of a seal and an open together.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

void key_update(benchmark::State& state) {
    tls13::TrafficKeys keys = keys_for(tls13::CipherSuite::Aes256GcmSha384);
    for (auto _ : state)
        if (!keys.update()) state.SkipWithError("update");
}

}  // namespace

// 16384 bytes is the most content one TLS 1.3 record may carry.
BENCHMARK_CAPTURE(seal_then_open, aes128gcm, tls13::CipherSuite::Aes128GcmSha256)->Arg(200)->Arg(16384);
BENCHMARK_CAPTURE(seal_then_open, aes256gcm, tls13::CipherSuite::Aes256GcmSha384)->Arg(200)->Arg(16384);
BENCHMARK_CAPTURE(seal_then_open, chacha20poly1305, tls13::CipherSuite::ChaCha20Poly1305Sha256)->Arg(200)->Arg(16384);
BENCHMARK(key_update);

BENCHMARK_MAIN();
