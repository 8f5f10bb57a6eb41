// Simple timers: interval 0 never starts, ticks reach the event on the main
// thread with the timer as sender, and stopping or clearing the event ends them.
#include <gtest/gtest.h>

#include "core/services/SimpleTimer.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

#include <memory>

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

// A handler may stop itself for good (clear its own event) or free its timer
// while it runs: what it captured lives until it returns. The handler reads
// only this outside view of its capture, never the capture itself.
TEST(SimpleTimer, AHandlerThatClearsItsEventOrFreesItsTimerKeepsWhatItCaptured)
{
    static std::weak_ptr<int> captured;
    static bool heldAfterward;
    for (const bool freeTimer : {false, true}) {
        heldAfterward = false;
        auto token = std::make_shared<int>(1);
        captured = token;
        auto* timer = new TSimpleTimer(1, nullptr);
        bool freed = false;
        timer->SetOnTimer([token = std::move(token), freeTimer, &freed](TSimpleTimer* sender) {
            if (freeTimer) {
                delete sender;
                freed = true;
            } else {
                sender->SetOnTimer(nullptr);
            }
            heldAfterward = !captured.expired();
        });
        timer->SetEnabled(true);
        ASSERT_TRUE(processEventsUntil([&] { return captured.expired() || heldAfterward; })) << freeTimer;
        EXPECT_TRUE(heldAfterward) << (freeTimer ? "freed its timer" : "cleared its event");
        if (!freed)
            delete timer;
        EXPECT_TRUE(captured.expired());
    }
}
