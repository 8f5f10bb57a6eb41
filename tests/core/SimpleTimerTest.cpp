// Simple timers: interval 0 never starts, ticks reach the event on the main
// thread with the timer as sender, and stopping or clearing the event ends them.
#include <gtest/gtest.h>

#include "core/services/SimpleTimer.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

namespace {

// Runs the event loop until the condition holds or a generous deadline
// passes (the deadline only keeps a broken timer from hanging the test).
template <class Condition>
bool processEventsUntil(Condition done, int deadlineMs = 5000)
{
    QDeadlineTimer deadline(deadlineMs);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

void processEventsFor(int ms)
{
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

} // namespace

TEST(SimpleTimer, IntervalZeroNeverStarts)
{
    int ticks = 0;
    TSimpleTimer timer(0, [&ticks](TSimpleTimer*) { ++ticks; });
    EXPECT_FALSE(timer.Start());
    timer.SetEnabled(true);
    EXPECT_FALSE(timer.Enabled());
}

TEST(SimpleTimer, TicksReachTheEventOnTheMainThreadUntilStopped)
{
    int ticks = 0;
    TSimpleTimer* seenSender = nullptr;
    bool onMainThread = true;
    TSimpleTimer timer(5, [&](TSimpleTimer* sender) {
        ++ticks;
        seenSender = sender;
        onMainThread = onMainThread && QThread::currentThread() == QCoreApplication::instance()->thread();
    });
    EXPECT_FALSE(timer.Enabled());
    EXPECT_TRUE(timer.Start());
    EXPECT_TRUE(timer.Enabled());
    EXPECT_TRUE(timer.Start());  // restarting an enabled timer
    ASSERT_TRUE(processEventsUntil([&] { return ticks >= 3; }));
    EXPECT_EQ(seenSender, &timer);
    EXPECT_TRUE(onMainThread);

    timer.SetEnabled(false);
    EXPECT_FALSE(timer.Enabled());
    const int stoppedAt = ticks;
    processEventsFor(50);
    EXPECT_EQ(ticks, stoppedAt);
}

TEST(SimpleTimer, ClearedEventStopsTicksButKeepsEnabled)
{
    int ticks = 0;
    TSimpleTimer timer(5, [&ticks](TSimpleTimer*) { ++ticks; });
    timer.SetEnabled(true);
    ASSERT_TRUE(processEventsUntil([&] { return ticks >= 1; }));
    timer.SetOnTimer(nullptr);
    EXPECT_TRUE(timer.Enabled());
    timer.SetOnTimer([&ticks](TSimpleTimer*) { ticks += 100; });  // does not restart it
    processEventsFor(50);
    EXPECT_LT(ticks, 100);
    timer.SetEnabled(true);
    EXPECT_TRUE(processEventsUntil([&] { return ticks >= 100; }));
}

TEST(SimpleTimer, FreedEnabledTimerTicksNoMore)
{
    int ticks = 0;
    {
        TSimpleTimer timer(1, [&ticks](TSimpleTimer*) { ++ticks; });
        timer.SetEnabled(true);
        ASSERT_TRUE(processEventsUntil([&] { return ticks >= 1; }));
    }
    const int freedAt = ticks;
    processEventsFor(30);
    EXPECT_EQ(ticks, freedAt);
}
