// Speed of the acoustic fingerprint: fingerprints computed per second from
// a full 30-second buffer, the silence search over a quiet lead-in, and
// fingerprint pairs compared per second (packed and cell-by-cell, and the
// row kernels of the compare at collection scale).
//
//   bench_fingerprint [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "core/fingerprint/FingerPrint.h"
#include "core/fingerprint/QMMemPools.h"
#include "core/fingerprint/SoundPrint.h"

namespace {

// Broadband sound with some tonal structure, so that every band and line path runs.
std::vector<float> musicLike(std::size_t count, unsigned seed)
{
    std::mt19937 rng(seed);
    std::normal_distribution<float> n(0.0f, 0.05f);
    std::vector<float> v(count);
    for (std::size_t i = 0; i < count; ++i) {
        const double t = double(i) / 8000.0;
        v[i] = float(0.3 * std::sin(2 * M_PI * 220 * t) + 0.2 * std::sin(2 * M_PI * 1375 * t) * std::sin(2 * M_PI * 0.5 * t)) +
               n(rng);
    }
    return v;
}

void feedChunks(TFingerprintContext& c, const std::vector<float>& samples)
{
    for (std::size_t pos = 0; pos < samples.size(); pos += 8192)
        if (!FingerprintFeed(c, samples.data() + pos, std::int32_t(std::min<std::size_t>(8192, samples.size() - pos))))
            break;
}

// One file's whole fingerprint path after decoding: reset, feed 30 s, calculate.
void BM_FingerprintFromFullBuffer(benchmark::State& state)
{
    TGlobalPools pools(1);
    const std::vector<float> samples = musicLike(kFingerprintBufferSamples, 1);
    TFingerprintRecord record{};
    for (auto _ : state) {
        TPoolLease<TPIDPool> context(*PIDPool, PIDPool->Acquire());
        feedChunks(*context.get(), samples);
        if (FingerprintCalculate(*context.get(), 900, record) != 0)
            state.SkipWithError("fingerprint refused");
        benchmark::DoNotOptimize(record);
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["fingerprints/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FingerprintFromFullBuffer)->Unit(benchmark::kMillisecond);

// A lead-in just below the silence threshold: the worst case of the search.
void BM_SilenceSearch(benchmark::State& state)
{
    TGlobalPools pools(1);
    const std::vector<float> quiet(8192, 0.0019f);
    for (auto _ : state) {
        TPoolLease<TPIDPool> context(*PIDPool, PIDPool->Acquire());
        for (int chunk = 0; chunk < 60; ++chunk)  // about a minute of audio
            benchmark::DoNotOptimize(FingerprintFeed(*context.get(), quiet.data(), 8192));
    }
    state.SetItemsProcessed(state.iterations() * 60 * 8192);
}
BENCHMARK(BM_SilenceSearch)->Unit(benchmark::kMillisecond);

// Fingerprints for the pair benchmarks: groups of near copies, so that both
// close and distant pairs occur, as in a real collection.
const std::vector<TFingerPrint>& collection()
{
    static const std::vector<TFingerPrint> prints = [] {
        std::mt19937 rng(42);
        std::vector<TFingerPrint> v;
        TFingerPrint base;
        for (int i = 0; i < 4096; ++i) {
            if (i % 8 == 0) {
                base.SetLength(900 + int(rng() % 9000));
                for (int f = 0; f < 29; ++f) {
                    for (int b = 0; b < 16; ++b)
                        base.SetBandCode(f, b, int(rng() % 4));
                    base.SetDominantLine(f, int(rng() % 64));
                }
                v.push_back(base);
                continue;
            }
            TFingerPrint near = base;
            for (int k = 0; k < int(rng() % 60); ++k)
                near.SetBandCode(int(rng() % 29), int(rng() % 16), int(rng() % 4));
            for (int k = 0; k < int(rng() % 6); ++k)
                near.SetDominantLine(int(rng() % 29), int(rng() % 64));
            v.push_back(near);
        }
        return v;
    }();
    return prints;
}

template <float (*Compare)(const TFingerPrint&, const TFingerPrint&)>
void comparePairs(benchmark::State& state)
{
    const std::vector<TFingerPrint>& prints = collection();
    const std::size_t n = prints.size();
    // Each thread takes its own rows, as the row jobs do.
    std::size_t row = std::size_t(state.thread_index()) * 97 % n;
    std::int64_t pairs = 0;
    for (auto _ : state) {
        const TFingerPrint& a = prints[row];
        float sum = 0;
        for (std::size_t j = 0; j < n; ++j)
            sum += Compare(a, prints[j]);
        benchmark::DoNotOptimize(sum);
        pairs += std::int64_t(n);
        row = (row + 1) % n;
    }
    state.SetItemsProcessed(pairs);
}

void BM_ComparePairsPacked(benchmark::State& state)
{
    if (state.thread_index() == 0) {
        // The figures count only if the packed form agrees with the reference.
        const std::vector<TFingerPrint>& prints = collection();
        bool same = true;
        for (std::size_t i = 0; i < prints.size() && same; i += 7)
            for (std::size_t j = 0; j < prints.size() && same; j += 3) {
                const float a = FingerprintCompare(prints[i], prints[j]);
                const float b = FingerprintCompareReference(prints[i], prints[j]);
                same = std::memcmp(&a, &b, sizeof a) == 0;
            }
        if (!same)
            state.SkipWithError("packed comparison differs from the reference");
    }
    comparePairs<FingerprintCompare>(state);
}
BENCHMARK(BM_ComparePairsPacked)->ThreadRange(1, 4)->UseRealTime();

void BM_ComparePairsReference(benchmark::State& state)
{
    comparePairs<FingerprintCompareReference>(state);
}
BENCHMARK(BM_ComparePairsReference);

// The row kernels as the pair compare calls them: one print against a tile
// of others, with the bound of a 70 % threshold.
template <TFingerprintKernel Kernel>
void BM_PenaltyKernel(benchmark::State& state)
{
    if (!FingerprintKernelAvailable(Kernel)) {
        state.SkipWithError("not available on this processor");
        return;
    }
    const std::vector<TFingerPrint>& prints = collection();
    std::vector<const TFingerPrint*> others;
    for (const TFingerPrint& p : prints)
        others.push_back(&p);
    constexpr std::size_t kTile = 128;
    std::vector<std::int32_t> penalties(kTile);
    const std::int64_t bound = FingerprintPenaltyBound(0.7);
    std::size_t row = 0, tile = 0;
    std::int64_t pairs = 0;
    for (auto _ : state) {
        FingerprintPenalties(Kernel, prints[row], others.data() + tile, kTile, bound, penalties.data());
        benchmark::DoNotOptimize(penalties.data());
        pairs += kTile;
        row = (row + 1) % prints.size();
        if (row % 32 == 0)
            tile = (tile + kTile) % (prints.size() - kTile);
    }
    state.SetItemsProcessed(pairs);
}
BENCHMARK(BM_PenaltyKernel<TFingerprintKernel::Portable>);
BENCHMARK(BM_PenaltyKernel<TFingerprintKernel::Vector>);

} // namespace

BENCHMARK_MAIN();
