// Throughput of the content checksums on 1 MiB blocks, the block size of the
// identical-content compare: CRC-32C by instruction and by table, SuperFastHash.
#include <benchmark/benchmark.h>

#include "core/services/CRC32.h"
#include "core/services/CpuFeatures.h"
#include "core/services/SuperFastHash.h"

#include <cstdint>
#include <vector>

namespace {

constexpr int32_t kBlockBytes = 1048576;

// Filled once, on the first call, and then shared, so each benchmark hashes the same bytes.
// Callers fetch it before their timed loop, which keeps the fill out of the figures.
const std::vector<unsigned char>& block()
{
    static const std::vector<unsigned char> data = [] {
        std::vector<unsigned char> d(kBlockBytes);
        // The xorshift state must start nonzero: zero would stay zero through all three steps and
        // fill the block with zeros.
        uint32_t x = 2463534242u;
        for (auto& b : d) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            b = static_cast<unsigned char>(x);
        }
        return d;
    }();
    return data;
}

void BM_CRC32C(benchmark::State& state, TCRC32CProc routine)
{
    // Only the hardware routine needs this check; the table run goes ahead on any processor.
    if (routine == CRC32CHardware && !CpuFeatures().SSE42) {
        state.SkipWithError("no SSE4.2 on this processor");
        return;
    }
    const auto& data = block();
    uint32_t crc = 0;
    for (auto _ : state) {
        // Each result seeds the next call, so every pass depends on the one before it.
        crc = routine(crc, data.data(), kBlockBytes);
        benchmark::DoNotOptimize(crc);
    }
    state.SetBytesProcessed(state.iterations() * kBlockBytes);
}
BENCHMARK_CAPTURE(BM_CRC32C, Hardware, CRC32CHardware);
BENCHMARK_CAPTURE(BM_CRC32C, Table, CRC32CTable);

void BM_SuperFastHash(benchmark::State& state)
{
    const auto& data = block();
    for (auto _ : state)
        benchmark::DoNotOptimize(SuperFastHash(data.data(), kBlockBytes));
    state.SetBytesProcessed(state.iterations() * kBlockBytes);
}
BENCHMARK(BM_SuperFastHash);

} // namespace

BENCHMARK_MAIN();
