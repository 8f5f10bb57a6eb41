// Cost of handing a job to the worker pool: the time per empty job, which is
// the pool's own overhead on top of what a decode or compare job does.
#include <benchmark/benchmark.h>

#include "core/services/ThreadPool.h"

#include <atomic>

static void BM_QueueEmptyJob(benchmark::State& state)
{
    const int workers = static_cast<int>(state.range(0));
    std::atomic<long> ran{0};
    {
        TThreadPool pool(workers, 3);
        for (auto _ : state)
            pool.Queue([&ran] { ran.fetch_add(1, std::memory_order_relaxed); });
    }
    state.SetItemsProcessed(state.iterations());
    benchmark::DoNotOptimize(ran.load());
}
BENCHMARK(BM_QueueEmptyJob)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->UseRealTime();

// A job of about 20 microseconds, shorter than most real jobs: how close the
// pool comes to the ideal speed-up with several workers.
static void BM_QueueShortJob(benchmark::State& state)
{
    const int workers = static_cast<int>(state.range(0));
    {
        TThreadPool pool(workers, 3);
        for (auto _ : state)
            pool.Queue([] {
                volatile double x = 1;
                for (int i = 0; i < 20000; ++i)
                    x = x * 1.0000001;
            });
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_QueueShortJob)->Arg(1)->Arg(4)->UseRealTime();

BENCHMARK_MAIN();
