// The fingerprint cache with 100,000 entries (a large collection): saving,
// loading, and the lookups of a second scan. Peak memory is reported as the
// growth of the resident set's high-water mark during the benchmark.
#include <benchmark/benchmark.h>

#include "core/scan/DImage.h"
#include "core/storage/Storage.h"

#include <QFile>
#include <QTemporaryDir>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kEntries = 100000;

// Resident-set high-water mark in KiB.
long PeakRssKiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stol(line.substr(6));
    return 0;
}

// Lets the next high-water mark start from the current resident set.
void ResetPeakRss()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

struct Collection {
    QTemporaryDir dir;
    TCacheFileNames names;
    std::vector<std::unique_ptr<TDImage>> files;

    Collection()
    {
        names = {dir.filePath("bench.idx"), dir.filePath("bench.dat")};
        files.reserve(kEntries);
        for (int i = 0; i < kEntries; ++i) {
            auto f = std::make_unique<TDImage>(QStringLiteral("/home/user/Music/Artist %1/Album %2/").arg(i / 100).arg(i / 10),
                                               QStringLiteral("%1 - Track title number %2.flac").arg(i % 10).arg(i),
                                               30000000 + i, FILETIME::FromValue(132223104000000000ull + i), FILETIME{}, FILETIME{});
            f->FChannels = 2;
            f->FBitrate = 900;
            f->FSampleRate = 44100;
            f->FLength = 240;
            f->FBitsPerSample = 16;
            TFingerPrint& fp = f->FingerPrint();
            fp.SetLength(240 * 30);
            for (int frame = 0; frame < kFingerprintComputedFrames; ++frame) {
                for (int band = 0; band < kFingerprintCodedBands; ++band)
                    fp.SetBandCode(frame, band, (i + frame * band) & 3);
                fp.SetDominantLine(frame, (i + frame) & 63);
            }
            files.push_back(std::move(f));
        }
        TStorage cache(names);
        for (const auto& f : files)
            cache.Store(*f);
        cache.Save();
    }
};

Collection& Shared()
{
    static Collection collection;
    return collection;
}

void ReportMemory(benchmark::State& state, long before)
{
    state.counters["peak_MiB"] = double(PeakRssKiB() - before) / 1024.0;
}

} // namespace

static void BM_CacheLoad(benchmark::State& state)
{
    Collection& c = Shared();
    ResetPeakRss();
    const long before = PeakRssKiB();
    for (auto _ : state) {
        TStorage cache(c.names);
        benchmark::DoNotOptimize(cache.Count());
    }
    ReportMemory(state, before);
}
BENCHMARK(BM_CacheLoad)->Unit(benchmark::kMillisecond)->Iterations(3);

static void BM_CacheSave(benchmark::State& state)
{
    Collection& c = Shared();
    TStorage cache(c.names);
    ResetPeakRss();
    const long before = PeakRssKiB();
    for (auto _ : state)
        cache.Save();
    ReportMemory(state, before);
}
BENCHMARK(BM_CacheSave)->Unit(benchmark::kMillisecond)->Iterations(3);

// A second scan of the unchanged collection: every file is found, its
// fingerprint checked on first use and loaded.
static void BM_CacheLookupAll(benchmark::State& state)
{
    Collection& c = Shared();
    for (auto _ : state) {
        state.PauseTiming();
        TStorage cache(c.names);
        state.ResumeTiming();
        int hits = 0;
        for (const auto& f : c.files) {
            if (cache.Find(f->DisplayName()))
                hits += cache.LoadFingerPrint(*f);
        }
        if (hits != kEntries)
            state.SkipWithError("cache lost entries");
    }
    state.SetItemsProcessed(state.iterations() * kEntries);
}
BENCHMARK(BM_CacheLookupAll)->Unit(benchmark::kMillisecond)->Iterations(3);

// Filling a new cache with every file, as the decode jobs of a first scan do.
static void BM_CacheStoreAll(benchmark::State& state)
{
    Collection& c = Shared();
    QTemporaryDir dir;
    for (auto _ : state) {
        TStorage cache(TCacheFileNames{dir.filePath("new.idx"), dir.filePath("new.dat")});
        for (const auto& f : c.files)
            cache.Store(*f);
        benchmark::DoNotOptimize(cache.Count());
    }
    state.SetItemsProcessed(state.iterations() * kEntries);
}
BENCHMARK(BM_CacheStoreAll)->Unit(benchmark::kMillisecond)->Iterations(3);

BENCHMARK_MAIN();
