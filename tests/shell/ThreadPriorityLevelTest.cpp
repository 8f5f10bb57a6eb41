// A request thread runs at the level asked for: the background listing's
// "below normal" really lowers it, "idle" puts it in the idle class, and a
// thread may change its own level while it runs.
#include <gtest/gtest.h>

#include "shell/ShThreadManager.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

#include <sched.h>
#include <sys/resource.h>

namespace {

int niceOfCallingThread()
{
    errno = 0;
    return getpriority(PRIO_PROCESS, 0);
}

// Records the scheduling it found on its own thread, then optionally changes its level and records again.
class Looker : public TCommonThread {
public:
    explicit Looker(int laterLevel = -1) : TCommonThread(true), FLater(laterLevel) {}
    void Execute() override
    {
        nice = niceOfCallingThread();
        idle = sched_getscheduler(0) == SCHED_IDLE;
        if (FLater >= 0) {
            SetPriority(FLater);
            niceAfter = niceOfCallingThread();
        }
        done = true;
    }
    std::atomic<int> nice{0}, niceAfter{0};
    std::atomic<bool> idle{false}, done{false};

private:
    int FLater;
};

void runToEnd(Looker& t)
{
    t.Resume();
    for (int i = 0; i < 2000 && !t.done; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(t.done);
    while (!t.Finished)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

} // namespace

TEST(ThreadPriorityLevel, LevelsTakeEffectOnTheThread)
{
    const int base = niceOfCallingThread();
    if (base > 9)
        GTEST_SKIP() << "the test itself runs at nice " << base;
    struct Case {
        int level;
        int nice;
        bool idle;
    };
    for (const Case& c : {Case{2, base + 5, false}, Case{1, base + 10, false}, Case{3, base, false},
                          Case{0, base, true}, Case{9, base, false}}) {
        Looker t;
        t.SetPriority(c.level);
        runToEnd(t);
        EXPECT_EQ(t.nice, c.nice) << "level " << c.level;
        EXPECT_EQ(t.idle, c.idle) << "level " << c.level;
    }
    // Set from inside the running thread: applied at once.
    Looker self(2);
    runToEnd(self);
    EXPECT_EQ(self.nice, base);
    EXPECT_EQ(self.niceAfter, base + 5);
    // The caller's own thread is never touched.
    EXPECT_EQ(niceOfCallingThread(), base);
}

TEST(ThreadPriorityLevel, ALevelSetFromAnotherThreadReachesTheRunningThread)
{
    const int base = niceOfCallingThread();
    if (base > 9)
        GTEST_SKIP() << "the test itself runs at nice " << base;
    // Looks at its own scheduling each time it is woken, until told to stop.
    class Waiter : public TCommonThread {
    public:
        Waiter() : TCommonThread(true) {}
        void Execute() override
        {
            while (true) {
                WaitEvent();
                ResetEvent();
                if (Terminated)
                    return;
                nice = niceOfCallingThread();
                idle = sched_getscheduler(0) == SCHED_IDLE;
                ++looks;
            }
        }
        std::atomic<int> nice{0}, looks{0};
        std::atomic<bool> idle{false};
    };
    Waiter t;
    t.Resume();
    auto look = [&] {
        const int before = t.looks;
        t.TriggerEvent();
        for (int i = 0; i < 5000 && t.looks == before; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ASSERT_GT(t.looks, before);
    };
    look();  // running at its creator's priority
    EXPECT_EQ(t.nice, base);
    struct Step {
        int level;
        int nice;
        bool idle;
    };
    // Idle and back: the nice value alone would leave the thread in the idle class.
    for (const Step& s : {Step{1, base + 10, false}, Step{0, base + 10, true}, Step{3, base, false},
                          Step{2, base + 5, false}}) {
        t.SetPriority(s.level);
        look();
        EXPECT_EQ(t.nice, s.nice) << "level " << s.level;
        EXPECT_EQ(t.idle, s.idle) << "level " << s.level;
    }
    EXPECT_EQ(niceOfCallingThread(), base);
    t.Terminate();
    while (!t.Finished)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // An ended thread's level is stored only: its id may be another thread's by now.
    t.SetPriority(1);
    EXPECT_EQ(t.Priority(), 1);
    EXPECT_EQ(niceOfCallingThread(), base);
}
