// The worker pool runs every job exactly once, starts workers only up to its
// maximum, starts one extra worker beside a long job instead of ending it,
// survives throwing jobs and waits for running jobs when it is freed.
#include <gtest/gtest.h>

#include "core/services/ThreadPool.h"
#include "support/TestSupport.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

// A gate jobs wait on until the test opens it.
class Gate {
public:
    void Wait()
    {
        std::unique_lock lock(m_mutex);
        ++m_waiting;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return m_open; });
    }
    void Open()
    {
        std::lock_guard lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }
    // Blocks until n jobs are waiting at the gate.
    void AwaitWaiting(int n)
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_waiting >= n; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_waiting = 0;
    bool m_open = false;
};

} // namespace

TEST(ThreadPool, UnusedPoolStartsNoWorker)
{
    TThreadPool pool(4, 3);
    pool.QueueJob({});
    EXPECT_EQ(pool.WorkersStarted(), 0);
    EXPECT_EQ(pool.WorkerCount(), 0);
}

TEST(ThreadPool, EveryJobRunsExactlyOnce)
{
    constexpr int kJobs = 2000;
    std::vector<std::atomic<int>> runs(kJobs);
    {
        TThreadPool pool(3, 3);
        for (int i = 0; i < kJobs; ++i)
            pool.Queue([&runs, i] { ++runs[i]; });
        EXPECT_LE(pool.WorkersStarted(), 3);
    }
    for (int i = 0; i < kJobs; ++i)
        ASSERT_EQ(runs[i].load(), 1) << "job " << i;
}

TEST(ThreadPool, FifthJobWaitsForOneOfFourWorkers)
{
    Gate gate;
    std::atomic<int> done{0};
    TThreadPool pool(4, 3);
    for (int i = 0; i < 4; ++i)
        pool.Queue([&] { gate.Wait(); ++done; });
    gate.AwaitWaiting(4);
    EXPECT_EQ(pool.WorkersStarted(), 4);

    std::atomic<bool> callerStarted{false};
    std::atomic<bool> fifthTaken{false};
    std::thread caller([&] {
        callerStarted = true;
        pool.Queue([&] { ++done; });
        fifthTaken = true;
    });
    ASSERT_TRUE(qmtest::waitWithoutEvents([&] { return callerStarted.load(); }));
    // This only proves that something does NOT happen (the fifth job taken
    // while every worker is busy), so no condition can end the wait: nothing
    // marks that the caller has reached its wait inside Queue. It looks once,
    // a bounded while later; the gate stays shut till after the look, so a
    // slow machine can only miss a job taken too early, never report one.
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(fifthTaken.load()) << "the fifth job must wait for a free worker";
    gate.Open();
    caller.join();
    EXPECT_TRUE(fifthTaken.load());
    EXPECT_EQ(pool.WorkersStarted(), 4);
    EXPECT_EQ(pool.ExtraWorkersStarted(), 0);
}

TEST(ThreadPool, LongJobGetsAnExtraWorkerAndIsNotEnded)
{
    Gate gate;
    std::atomic<bool> longJobFinished{false};
    std::atomic<int> otherJobs{0};
    {
        TThreadPool pool(1, 3, /*waitLimitMs=*/100);
        pool.Queue([&] { gate.Wait(); longJobFinished = true; });
        gate.AwaitWaiting(1);
        // Blocks for the wait limit, then an extra worker takes the job; the
        // jobs after it run on that worker without waiting again.
        for (int i = 0; i < 10; ++i)
            pool.Queue([&] { ++otherJobs; });
        for (int i = 0; i < 1000 && otherJobs < 10; ++i)
            std::this_thread::sleep_for(10ms);
        EXPECT_EQ(otherJobs.load(), 10);
        EXPECT_FALSE(longJobFinished.load());
        EXPECT_EQ(pool.ExtraWorkersStarted(), 1);
        EXPECT_EQ(pool.WorkerCount(), 2);

        // Once the long job ends the pool goes back to its maximum.
        gate.Open();
        for (int i = 0; i < 1000 && pool.WorkerCount() > 1; ++i)
            std::this_thread::sleep_for(10ms);
        EXPECT_EQ(pool.WorkerCount(), 1);
        for (int i = 0; i < 10; ++i)
            pool.Queue([&] { ++otherJobs; });
        EXPECT_EQ(pool.WorkersStarted(), 2);
    }
    EXPECT_TRUE(longJobFinished.load());
    EXPECT_EQ(otherJobs.load(), 20);
}

TEST(ThreadPool, ThrowingJobLeavesWorkerUsable)
{
    std::atomic<int> ran{0};
    {
        TThreadPool pool(1, 3);
        pool.Queue([] { throw std::runtime_error("decoder failed"); });
        pool.Queue([] { throw 42; });
        pool.Queue([&] { ++ran; });
        pool.Queue([&] { ++ran; });
        EXPECT_EQ(pool.WorkersStarted(), 1);
    }
    EXPECT_EQ(ran.load(), 2);
}

TEST(ThreadPool, FreeingWaitsForRunningJobs)
{
    Gate gate;
    std::atomic<int> finished{0};
    std::thread opener;
    {
        TThreadPool pool(4, 3);
        for (int i = 0; i < 2; ++i)
            pool.Queue([&] {
                gate.Wait();
                std::this_thread::sleep_for(50ms);
                ++finished;
            });
        gate.AwaitWaiting(2);
        opener = std::thread([&] {
            std::this_thread::sleep_for(100ms);
            gate.Open();
        });
        // The destructor runs here, while both jobs still wait at the gate.
    }
    EXPECT_EQ(finished.load(), 2);
    opener.join();
}

TEST(ThreadPool, FreeingWaitsLongerThanTheWaitLimit)
{
    std::atomic<bool> finished{false};
    {
        TThreadPool pool(2, 3, /*waitLimitMs=*/20);
        pool.Queue([&] {
            std::this_thread::sleep_for(200ms);
            finished = true;
        });
    }
    EXPECT_TRUE(finished.load());
}

TEST(ThreadPool, LowPriorityWorkersStillRunJobs)
{
    for (int priority : {0, 1, 2, 4}) {
        std::atomic<int> ran{0};
        {
            TThreadPool pool(2, priority);
            for (int i = 0; i < 10; ++i)
                pool.Queue([&] { ++ran; });
        }
        EXPECT_EQ(ran.load(), 10) << "priority " << priority;
    }
}
