// 1,000,000 adds and finds in TStringHash with path-like keys, the table
// made for 1000 items and left to grow as the fingerprint cache index does.
#include <benchmark/benchmark.h>

#include "core/services/StringHash.h"

#include <QString>

#include <vector>

namespace {

// Times filling a hash table and looking up every key in it, with both benchmarks drawing on one
// shared key list that is built before either timed loop starts.
constexpr int kKeys = 1000000;

const std::vector<QString>& keys()
{
    // Built on the first call and kept for the process, so later calls cost no string formatting.
    static const std::vector<QString> k = [] {
        std::vector<QString> v;
        v.reserve(kKeys);
        // The full index ends each path, so no key repeats: 123456 gives Artist 123, Album 45,
        // 123456 - Track.flac.
        for (int i = 0; i < kKeys; ++i)
            v.push_back(QStringLiteral("/home/user/Music/Artist %1/Album %2/%3 - Track.flac")
                            .arg(i / 1000)
                            .arg(i / 10 % 100)
                            .arg(i));
        return v;
    }();
    return k;
}

void BM_StringHashAdd(benchmark::State& state)
{
    const auto& k = keys();
    for (auto _ : state) {
        // A new table per iteration, so growth from 1000 and destruction are timed too.
        TStringHash table(1000, true);
        for (int i = 0; i < kKeys; ++i)
            table.Add(k[size_t(i)], i);
        benchmark::DoNotOptimize(table.Count());
    }
    state.SetItemsProcessed(state.iterations() * kKeys);
}
BENCHMARK(BM_StringHashAdd)->Unit(benchmark::kMillisecond);

void BM_StringHashFind(benchmark::State& state)
{
    const auto& k = keys();
    TStringHash table(1000, true);
    for (int i = 0; i < kKeys; ++i)
        table.Add(k[size_t(i)], i);
    for (auto _ : state) {
        // Needs 64 bits: the values 0 to 999,999 add up to 499,999,500,000.
        int64_t sum = 0;
        for (int i = 0; i < kKeys; ++i) {
            int64_t value = 0;
            table.Find(k[size_t(i)], value);
            sum += value;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kKeys);
}
BENCHMARK(BM_StringHashFind)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
