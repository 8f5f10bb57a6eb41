// Worker thread pool of the engine: runs the decode and compare jobs of an
// acoustic scan or batch run. A worker is never ended from outside: when every
// worker has been busy for the whole wait limit, one extra worker is started
// beside the long-running job, and it retires again once the pool is back
// above its maximum.
#include "core/services/ThreadPool.h"

#include "core/services/Log.h"
#include "platform/ThreadPriority.h"

#include <QString>

#include <algorithm>
#include <exception>
#include <system_error>

namespace {

// Nice values for the option's priority index 1..6 (index 0 is the idle
// scheduling class). Raising priority needs privileges; without them the
// worker runs at normal priority.
constexpr int kNiceOfPriority[7] = {19, 10, 5, 0, -5, -10, -20};

} // namespace

TThreadPool::TThreadPool(int maxWorkers, int priority, int waitLimitMs)
    : FMaxWorkers(std::max(1, maxWorkers))
    , FPriority(std::clamp(priority, 0, 6))
    , FWaitLimit(std::max(1, waitLimitMs))
{
}

TThreadPool::~TThreadPool()
{
    FShuttingDown.store(true);
    std::vector<std::unique_ptr<TPoolSlot>> stopping;
    {
        std::lock_guard lock(FLock);
        for (auto& slot : FSlots) {
            slot->Stop = true;
            slot->Wake.notify_one();
        }
        stopping.swap(FSlots);
    }
    // A busy worker finishes its job first; joining without a time limit
    // keeps every job from outliving the objects it works on.
    for (auto& slot : stopping)
        if (slot->Thread.joinable())
            slot->Thread.join();
}

void TThreadPool::QueueJob(TPoolJob job)
{
    if (job)
        Queue(std::move(job));
}

void TThreadPool::Queue(TPoolJob job)
{
    std::unique_lock lock(FLock);
    ReapEnded(lock);
    const Clock::time_point waitStart = Clock::now();
    for (;;) {
        TPoolSlot* slot = FindIdle();
        if (!slot && FWorkerCount.load() < FMaxWorkers)
            slot = StartWorker(lock);
        if (!slot) {
            const Clock::time_point now = Clock::now();
            if (now - waitStart >= FWaitLimit && LongRunningJobs(now) > 0) {
                slot = StartWorker(lock);
                if (slot)
                    ++FExtraWorkersStarted;
            }
        }
        if (slot) {
            slot->Job = std::move(job);
            slot->Busy = true;
            slot->Started = Clock::now();
            lock.unlock();
            // Only this thread (or the destructor, on this thread) removes
            // slots, so the slot outlives the unlocked notify.
            slot->Wake.notify_one();
            return;
        }

        // Wake when a worker is free, or at the first moment the caller has
        // waited the limit and some job has run the limit.
        Clock::time_point deadline = waitStart + FWaitLimit;
        Clock::time_point oldest = Clock::time_point::max();
        for (const auto& s : FSlots)
            if (s->Busy)
                oldest = std::min(oldest, s->Started);
        if (oldest != Clock::time_point::max())
            deadline = std::max(deadline, oldest + FWaitLimit);
        FWorkerFree.wait_until(lock, deadline);
    }
}

TThreadPool::TPoolSlot* TThreadPool::FindIdle()
{
    for (auto& slot : FSlots)
        if (!slot->Busy && !slot->Stop && !slot->Ended)
            return slot.get();
    return nullptr;
}

int TThreadPool::LongRunningJobs(Clock::time_point now) const
{
    int n = 0;
    for (const auto& slot : FSlots)
        if (slot->Busy && now - slot->Started >= FWaitLimit)
            ++n;
    return n;
}

TThreadPool::TPoolSlot* TThreadPool::StartWorker(std::unique_lock<std::mutex>&)
{
    auto slot = std::make_unique<TPoolSlot>();
    TPoolSlot* raw = slot.get();
    try {
        raw->Thread = std::thread(&TThreadPool::WorkerLoop, this, raw);
    } catch (const std::system_error& e) {
        // Without any worker no job could ever run: tell the caller.
        if (FWorkerCount.load() == 0)
            throw;
        LogIfEnabled(QStringLiteral("*** Cannot start another worker (%1); waiting for a free one")
                         .arg(QString::fromLocal8Bit(e.what())));
        return nullptr;
    }
    FSlots.push_back(std::move(slot));
    ++FWorkerCount;
    ++FWorkersStarted;
    return raw;
}

void TThreadPool::ReapEnded(std::unique_lock<std::mutex>&)
{
    // A worker that has set Ended no longer touches the pool, so joining it
    // here returns at once.
    for (auto it = FSlots.begin(); it != FSlots.end();) {
        if ((*it)->Ended) {
            if ((*it)->Thread.joinable())
                (*it)->Thread.join();
            it = FSlots.erase(it);
        } else {
            ++it;
        }
    }
}

void TThreadPool::ApplyPriority()
{
    if (FPriority == 3)
        return;
    if (FPriority == 0 && qm::threads::setCurrentThreadIdle())
        return;
    qm::threads::setCurrentThreadNice(kNiceOfPriority[FPriority]);
}

void TThreadPool::WorkerLoop(TPoolSlot* slot)
{
    ApplyPriority();
    std::unique_lock lock(FLock);
    for (;;) {
        slot->Wake.wait(lock, [slot] { return slot->Busy || slot->Stop; });
        if (!slot->Busy)
            break;  // stopped while idle

        TPoolJob job = std::move(slot->Job);
        slot->Job = nullptr;
        lock.unlock();
        try {
            job();
        } catch (const std::exception& e) {
            ++FFailedJobs;
            LogIfEnabled(QStringLiteral("*** Worker job failed: ") + QString::fromLocal8Bit(e.what()));
        } catch (...) {
            ++FFailedJobs;
            LogIfEnabled(QStringLiteral("*** Worker job failed with an unknown error"));
        }
        job = nullptr;  // the job's own objects are freed outside the lock
        lock.lock();

        slot->Busy = false;
        // Extra workers stand in for jobs that run longer than the wait
        // limit; once fewer such jobs run, a worker that finishes retires so
        // that no more than the maximum work side by side.
        if (FWorkerCount.load() - LongRunningJobs(Clock::now()) > FMaxWorkers && !FShuttingDown.load())
            slot->Stop = true;
        const bool retire = slot->Stop;
        lock.unlock();
        FWorkerFree.notify_all();
        lock.lock();
        if (retire)
            break;
    }
    slot->Ended = true;
    --FWorkerCount;
    FWorkerFree.notify_all();
}

std::int64_t RunInRuns(TThreadPool& pool, std::int64_t count, std::int64_t run,
                       const std::function<bool()>& beforeRun, const std::function<void(std::int64_t)>& work)
{
    run = std::max<std::int64_t>(1, run);
    // The runs still working, waited for on every way out: the jobs refer to
    // this frame.
    struct Open {
        std::mutex Lock;  // guards Count
        std::condition_variable Ended;
        std::int64_t Count = 0;
        ~Open()
        {
            std::unique_lock lock(Lock);
            Ended.wait(lock, [this] { return Count == 0; });
        }
    } open;
    std::int64_t handed = 0;
    while (handed < count && (!beforeRun || beforeRun())) {
        const std::int64_t first = handed;
        const std::int64_t end = std::min(count, first + run);
        {
            std::lock_guard lock(open.Lock);
            ++open.Count;
        }
        try {
            pool.Queue([&open, &work, first, end] {
                // Counted as ended however the run ends, or the caller
                // would wait for ever.
                struct Done {
                    Open& O;
                    ~Done()
                    {
                        std::lock_guard lock(O.Lock);
                        --O.Count;
                        O.Ended.notify_all();
                    }
                } done{open};
                for (std::int64_t i = first; i < end; ++i)
                    work(i);
            });
        } catch (...) {
            std::lock_guard lock(open.Lock);
            --open.Count;
            throw;
        }
        handed = end;
    }
    return handed;
}
