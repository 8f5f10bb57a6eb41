// The position-cache thread: queueing once, stopping, its lifetime, and
// trees changed, cleared and destroyed while it walks them.
#include "TreeTestSupport.h"

#include "support/TestSupport.h"

#include "tree/DataTreesWorker.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QScrollBar>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>
#include <memory>
#include <random>

using treetest::CheckInvariants;
using treetest::NaiveNodeAt;

namespace {

std::unique_ptr<TBaseDataTree> ShownTree(uint32_t count)
{
    auto tree = std::make_unique<TBaseDataTree>();
    tree->resize(300, 200);
    tree->TreeOptions().SetAutoOptions({});
    tree->show();
    QApplication::processEvents();
    tree->SetRootNodeCount(count);
    return tree;
}

bool WaitFor(const std::function<bool()>& condition, int ms = 10000)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > ms)
            return false;
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// The thread posts what it hands over before it lets go of the tree, so
// once the tree is no longer queued everything it sent is in the event
// queue: delivered here, in full, with no time allowed for it to arrive.
void DeliverHandOvers(const TBaseDataTree& tree)
{
    ASSERT_TRUE(qmtest::waitWithoutEvents([&] { return !tree.CacheValidationQueued(); }));
    QCoreApplication::sendPostedEvents();
}

} // namespace

TEST(TreeWorker, QueuedTwiceValidatesOnceAndHandsTheCacheOver)
{
    auto tree = ShownTree(5000);
    ASSERT_TRUE(WaitFor([&] { return !tree->CacheValidationQueued(); }));
    DeliverHandOvers(*tree);
    int runs = 0;
    tree->OnStateChange = [&](TBaseDataTree*, TDataTreeStates enter, TDataTreeStates) {
        if (enter.contains(tsValidating))
            ++runs;
    };
    TWorkerThread::SetHeld(true);
    tree->InvalidateCache();
    TWorkerThread::AddTree(tree.get());
    TWorkerThread::AddTree(tree.get());
    EXPECT_TRUE(tree->CacheValidationQueued());
    TWorkerThread::SetHeld(false);
    ASSERT_TRUE(WaitFor([&] { return tree->TreeStates().contains(tsUseCache); }));
    DeliverHandOvers(*tree);
    EXPECT_EQ(runs, 1);
    EXPECT_FALSE(tree->TreeStates().containsAny({tsValidating, tsValidationNeeded, tsStopValidation}));
    // Every 2000th row with its top, and the last row closing the list.
    const auto& cache = tree->PositionCache();
    ASSERT_EQ(cache.size(), 4u);
    const int h = tree->DefaultNodeHeight();
    EXPECT_EQ(cache[0], std::make_pair(tree->RootNode()->FirstChild, 0));
    EXPECT_EQ(cache[1].second, 2000 * h);
    EXPECT_EQ(cache[2].second, 4000 * h);
    EXPECT_EQ(cache[3], std::make_pair(tree->RootNode()->LastChild, 4999 * h));

    // Small trees and trees without a window never go to the thread.
    auto small = ShownTree(2000);
    EXPECT_FALSE(small->CacheValidationQueued());
    TBaseDataTree hidden;
    hidden.SetRootNodeCount(3000);
    EXPECT_FALSE(hidden.CacheValidationQueued());
    EXPECT_NE(hidden.GetNodeAt(0, 2500 * hidden.DefaultNodeHeight()), nullptr);
    EXPECT_TRUE(hidden.TreeStates().contains(tsUseCache));
}

TEST(TreeWorker, AStopLeavesNoCacheAndAnIdleRemovalReturns)
{
    auto tree = ShownTree(200000);
    ASSERT_TRUE(WaitFor([&] { return !tree->CacheValidationQueued(); }));
    DeliverHandOvers(*tree);
    // Not queued and not being walked: returns at once.
    TWorkerThread::RemoveTree(tree.get());

    // Stopped while queued.
    TWorkerThread::SetHeld(true);
    tree->InvalidateCache();
    tree->ValidateCache();
    tree->InterruptValidation();
    TWorkerThread::SetHeld(false);
    DeliverHandOvers(*tree);
    EXPECT_FALSE(tree->TreeStates().containsAny({tsUseCache, tsValidating, tsStopValidation}));

    // Stopped while the thread works on the tree: it lets go at once and
    // hands nothing over.
    std::atomic<bool> walking{false};
    TWorkerThread::SetWalkProbe([&walking](const std::atomic<bool>& stop) {
        walking = true;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!stop.load() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
    });
    tree->InvalidateCache();
    tree->ValidateCache();
    ASSERT_TRUE(qmtest::waitWithoutEvents([&] { return walking.load(); }));
    tree->InterruptValidation();
    TWorkerThread::SetWalkProbe(nullptr);
    EXPECT_FALSE(tree->CacheValidationQueued());
    DeliverHandOvers(*tree);
    EXPECT_FALSE(tree->TreeStates().containsAny({tsUseCache, tsValidating, tsStopValidation}));
    EXPECT_TRUE(tree->TreeStates().contains(tsValidationNeeded));

    // Stopped just after: the walk was complete and its hand-over waits in
    // the event queue; it is dropped when it arrives.
    tree->InvalidateCache();
    tree->ValidateCache();
    ASSERT_TRUE(qmtest::waitWithoutEvents([&] { return !tree->CacheValidationQueued(); }));
    tree->InterruptValidation();
    DeliverHandOvers(*tree);
    EXPECT_FALSE(tree->TreeStates().containsAny({tsUseCache, tsValidating, tsStopValidation}));
    EXPECT_TRUE(tree->TreeStates().contains(tsValidationNeeded));

    // The walk itself: a raised stop flag ends it, one row is not enough.
    std::vector<std::pair<PDataNode, int>> cache;
    std::atomic<bool> stop{true};
    EXPECT_FALSE(tree->DoValidateCache(cache, &stop));
    stop = false;
    EXPECT_TRUE(tree->DoValidateCache(cache, &stop));
    EXPECT_EQ(cache.size(), 101u);
    TBaseDataTree single;
    single.SetRootNodeCount(1);
    EXPECT_FALSE(single.DoValidateCache(cache, nullptr));
}

// The thread tells the tree it is validating, walks, and hands its result
// over through the event queue. A row that changes height after the walk
// ended but before that result arrives moves the scroll range and the rows
// below it as at any other time.
TEST(TreeWorker, AHeightChangedBeforeAWalksResultArrivesMovesTheBar)
{
    auto tree = ShownTree(200000);
    ASSERT_TRUE(WaitFor([&] { return !tree->CacheValidationQueued(); }));
    DeliverHandOvers(*tree);
    std::atomic<bool> release{false};
    TWorkerThread::SetWalkProbe([&release](const std::atomic<bool>& stop) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!release.load() && !stop.load() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
    });
    tree->InvalidateCache();
    tree->ValidateCache();
    const bool told = WaitFor([&] { return tree->TreeStates().contains(tsValidating); });
    release = true;
    TWorkerThread::SetWalkProbe(nullptr);
    ASSERT_TRUE(told);
    ASSERT_TRUE(qmtest::waitWithoutEvents([&] { return !tree->CacheValidationQueued(); }));

    QScrollBar* bar = tree->verticalScrollBar();
    const int before = bar->maximum();
    PDataNode first = tree->RootNode()->FirstChild;
    tree->SetNodeHeight(first, 60);
    EXPECT_EQ(bar->maximum(), before + 42);
    EXPECT_EQ(bar->maximum(), tree->RangeY() - tree->viewport()->height());
    EXPECT_FALSE(tree->TreeStates().contains(tsValidating));
    DeliverHandOvers(*tree);
    EXPECT_EQ(bar->maximum(), before + 42);
    EXPECT_EQ(tree->GetNodeAt(0, 60), first->NextSibling);
}

TEST(TreeWorker, TheLastTreeEndsTheThreadAndANewTreeStartsAnother)
{
    {
        auto tree = ShownTree(3000);
        EXPECT_TRUE(TWorkerThread::Running());
    }
    EXPECT_FALSE(TWorkerThread::Running());
    const int started = TWorkerThread::StartedThreads();
    TBaseDataTree again;
    EXPECT_TRUE(TWorkerThread::Running());
    EXPECT_EQ(TWorkerThread::StartedThreads(), started + 1);
}

// A tree still alive when the program ends (a window left to deleteLater
// that never ran, or never freed) holds the thread, which may be walking it:
// the program still ends normally. Run in a child, which ends right after.
TEST(TreeWorker, TheProgramEndsNormallyWithATreeStillAlive)
{
    if (qEnvironmentVariableIsSet("QM_TREE_ALIVE_AT_EXIT")) {
        // Left alive on purpose; the process ends after this test.
        TBaseDataTree* kept = ShownTree(200000).release();
        const bool walk = qEnvironmentVariable("QM_TREE_ALIVE_AT_EXIT") == QLatin1String("walking");
        if (walk) {
            // The thread is held inside its walk of the tree when the program ends.
            TWorkerThread::SetWalkProbe([](const std::atomic<bool>& stop) {
                while (!stop.load())
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            });
            kept->InvalidateCache();
            kept->ValidateCache();
            ASSERT_TRUE(kept->CacheValidationQueued());
        }
        return;
    }
    for (const char* mode : {"idle", "walking"}) {
        SCOPED_TRACE(mode);
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QM_TREE_ALIVE_AT_EXIT", mode);
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(),
                    {"--gtest_filter=TreeWorker.TheProgramEndsNormallyWithATreeStillAlive"});
        ASSERT_TRUE(child.waitForFinished(60000)) << "the program did not end";
        const QByteArray output = child.readAll();
        EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << output.constData();
        EXPECT_EQ(child.exitCode(), 0) << output.constData();
        EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.constData();
    }
}

// Deletes, collapses, clears and destroys trees of 100,000 visible rows
// while the thread walks them; lookups agree with a naive walk throughout.
TEST(TreeWorker, ChangesAndDestructionDuringValidationStayConsistent)
{
    std::mt19937 rng(7);
    for (int round = 0; round < 6; ++round) {
        auto tree = ShownTree(0);
        const bool variable = round % 2 == 1;
        if (variable) {
            tree->TreeOptions().SetMiscOptions(tree->TreeOptions().MiscOptions() + TDTMiscOptions{toVariableNodeHeight});
            tree->OnMeasureItem = [](TBaseDataTree*, QPainter*, PDataNode node, int& height) { height = 10 + int(node->Index % 9); };
        }
        tree->BeginUpdate();
        tree->SetRootNodeCount(1000);
        for (PDataNode n = tree->RootNode()->FirstChild; n; n = n->NextSibling) {
            tree->SetChildCount(n, 99);
            tree->ToggleNode(n);
        }
        tree->EndUpdate();
        ASSERT_GE(tree->VisibleCount(), 100000u);
        // Measured up front: a lookup measures the rows it passes, which would
        // change heights between it and the naive walk.
        for (PDataNode n : treetest::AllNodes(*tree))
            tree->GetNodeHeight(n);
        for (int step = 0; step < 12; ++step) {
            PDataNode top = tree->RootNode()->FirstChild;
            for (uint32_t skip = rng() % 50; skip > 0 && top->NextSibling; --skip)
                top = top->NextSibling;
            switch (step % 4) {
            case 0: tree->DeleteNode(top->FirstChild); break;
            case 1: tree->ToggleNode(top); break;
            case 2: tree->SetNodeHeight(top, 25); break;
            case 3: tree->DeleteNode(top); break;
            }
            const int y = int(rng() % uint32_t(tree->RangeY() + 1));
            ASSERT_EQ(tree->GetNodeAt(0, y), NaiveNodeAt(*tree, y)) << "round " << round << " step " << step;
            if (step % 3 == 0)
                QApplication::processEvents();
        }
        EXPECT_EQ(CheckInvariants(*tree), "");
        if (round % 3 == 0) {
            tree->Clear();
            EXPECT_EQ(tree->GetNodeAt(0, 0), nullptr);
        }
        // Destroyed with the walk queued or running.
        tree->InvalidateCache();
        tree->ValidateCache();
    }
    QCoreApplication::sendPostedEvents();
}
