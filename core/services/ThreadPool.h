// Worker thread pool of the engine: runs the decode and compare jobs of an
// acoustic scan or batch run on up to a maximum of worker threads. There is no
// queue: Queue blocks the caller until a worker has taken the job, which paces
// the producer to the workers.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// A job runs exactly once on a worker. An empty job is "no job".
using TPoolJob = std::function<void()>;

class TThreadPool {
public:
    // How long a caller waits for a free worker before it looks for a worker
    // whose job has run at least as long, and starts one extra worker beside it.
    static constexpr int kWaitLimitMs = 10000;

    // maxWorkers below 1 counts as 1; priority is the option's index 0..6
    // (idle, lowest, below normal, normal, above normal, highest, time-critical).
    TThreadPool(int maxWorkers, int priority, int waitLimitMs = kWaitLimitMs);
    // Waits for every job that was queued and ends every worker.
    ~TThreadPool();

    TThreadPool(const TThreadPool&) = delete;
    TThreadPool& operator=(const TThreadPool&) = delete;

    // Hands the job to a free worker, starting a new worker when fewer than the
    // maximum exist; otherwise waits until a worker is free. Never drops a job.
    void Queue(TPoolJob job);
    // Queue when the job is set, else nothing.
    void QueueJob(TPoolJob job);

    int MaxWorkers() const { return FMaxWorkers; }
    // Workers alive now (extra workers included).
    int WorkerCount() const { return FWorkerCount.load(); }
    // Workers ever started, extra workers included.
    int WorkersStarted() const { return FWorkersStarted.load(); }
    // Extra workers started beside a long-running job.
    int ExtraWorkersStarted() const { return FExtraWorkersStarted.load(); }
    // Jobs that ended by throwing.
    int FailedJobs() const { return FFailedJobs.load(); }

private:
    using Clock = std::chrono::steady_clock;

    struct TPoolSlot {
        std::thread Thread;
        TPoolJob Job;               // the job handed over, empty while idle
        bool Busy = false;          // a job is handed over and not yet finished
        bool Stop = false;          // leave the loop once idle
        bool Ended = false;         // the thread has left its loop
        Clock::time_point Started;  // when the current job started
        std::condition_variable Wake;
    };

    void WorkerLoop(TPoolSlot* slot);
    TPoolSlot* StartWorker(std::unique_lock<std::mutex>& lock);
    TPoolSlot* FindIdle();
    int LongRunningJobs(Clock::time_point now) const;
    void ReapEnded(std::unique_lock<std::mutex>& lock);
    void ApplyPriority();

    const int FMaxWorkers;
    const int FPriority;
    const std::chrono::milliseconds FWaitLimit;

    // FLock guards FSlots and every field of every slot.
    mutable std::mutex FLock;
    std::condition_variable FWorkerFree;  // a worker finished a job or ended
    std::vector<std::unique_ptr<TPoolSlot>> FSlots;

    std::atomic<int> FWorkerCount{0};
    std::atomic<int> FWorkersStarted{0};
    std::atomic<int> FExtraWorkersStarted{0};
    std::atomic<int> FFailedJobs{0};
    std::atomic<bool> FShuttingDown{false};
};

// Runs work(i) for every i of [0, count) on the pool's workers, handed over
// from the calling thread in runs of `run` consecutive items, and waits until
// every run handed over has ended. beforeRun is called on the calling thread
// before each run (a pause can hold the caller there); when it returns false
// nothing more is handed over. Returns the end of the items handed over: the
// items before it have all run. work must not throw.
std::int64_t RunInRuns(TThreadPool& pool, std::int64_t count, std::int64_t run,
                       const std::function<bool()>& beforeRun, const std::function<void(std::int64_t)>& work);
