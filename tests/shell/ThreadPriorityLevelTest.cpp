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
    for (int i = 0; i < 500 && !t.done; ++i)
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
