// Request threads: service order, reference counts, flushes of queued
// requests and of answers waiting for delivery, answers only on the GUI
// thread, bounded stops, and the shell-execute thread's xdg-open.
#include <gtest/gtest.h>

#include "ShellTestSupport.h"
#include "support/TestSupport.h"
#include "shell/DODevizOzevuzuzu.h"
#include "shell/ShThreadManager.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QUrl>

#include <atomic>
#include <set>
#include <stdexcept>
#include <thread>
#include <utility>

using shelltest::pumpUntil;

namespace {

std::atomic<int> g_alive{0};

// A request that counts its instances and may block until released.
class Probe : public TCommonThreadRequest {
public:
    Probe() { ++g_alive; }
    ~Probe() override { --g_alive; }
    std::shared_ptr<std::atomic<bool>> gate;     // blocks HandleRequest while false
    std::shared_ptr<std::atomic<int>> entered;   // counts HandleRequest calls
    std::shared_ptr<std::atomic<int>> answered;  // counts HandleRequest returns
    bool fails = false;                          // HandleRequest throws
    int Answer = 0;
    void Assign(const TCommonThreadRequest& source) override
    {
        TCommonThreadRequest::Assign(source);
        const auto& p = static_cast<const Probe&>(source);
        gate = p.gate;
        entered = p.entered;
        answered = p.answered;
        fails = p.fails;
    }
    TCommonThreadRequest* CreateCopy() const override
    {
        auto* c = new Probe();
        c->Assign(*this);
        return c;
    }
    bool HandleRequest() override
    {
        if (entered)
            ++*entered;
        while (gate && !*gate)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        if (fails)
            throw std::runtime_error("no answer for this request");
        Answer = int(Tag) * 2;
        if (answered)
            ++*answered;
        return true;
    }
};

// A control that records what reaches it, and on which thread.
class Receiver : public TThreadRequestTarget {
public:
    std::vector<std::pair<intptr_t, void*>> got;
    std::vector<int32_t> refCounts;
    std::set<void*> delivered;
    const std::set<void*>* flushed = nullptr;  // items whose answers must not come any more
    bool offGuiThread = false;
    bool lateAnswer = false;
    void ThreadRequestMessage(uint32_t message, intptr_t tag, TCommonThreadRequest* request) override
    {
        EXPECT_EQ(message, kThreadRequestMessage);
        if (std::this_thread::get_id() != guiThread)
            offGuiThread = true;
        got.emplace_back(tag, request->Item);
        delivered.insert(request->Item);
        if (flushed && flushed->count(request->Item))
            lateAnswer = true;
        refCounts.push_back(request->RefCount);
        request->Release();
    }
    std::thread::id guiThread = std::this_thread::get_id();
};

Probe* probe(TThreadRequestTarget* window, intptr_t tag, void* item, uint8_t priority = 50)
{
    auto* p = new Probe();
    p->Window = window;
    p->Tag = tag;
    p->Item = item;
    p->Priority = priority;
    return p;
}

// Waits, without processing events, until the worker has answered n requests.
bool waitAnswered(const std::atomic<int>& answered, int n)
{
    return qmtest::waitWithoutEvents([&] { return answered >= n; }) && answered == n;
}

// Exposes the worker's choice of the next request.
class OrderWorker : public TCommonEventThread {
public:
    OrderWorker() : TCommonEventThread(true) {}
    TCommonThreadRequest* next(bool sortingPass) { return PeekNext(sortingPass); }
};

} // namespace

TEST(ThreadManager, ServiceOrderIsHighestAfterASortAndNewestBetween)
{
    OrderWorker w;  // never started: only its queue is used
    Receiver r;
    Probe* low = probe(&r, 1, nullptr, 1);
    Probe* high = probe(&r, 2, nullptr, 50);
    Probe* low2 = probe(&r, 3, nullptr, 1);
    w.AddRequest(low, false);
    w.AddRequest(high, false);
    w.AddRequest(low2, false);
    EXPECT_EQ(w.next(true), high);
    ASSERT_TRUE(w.RemoveQueued(high));
    delete high;
    Probe* late = probe(&r, 4, nullptr, 1);
    w.AddRequest(late, false);
    EXPECT_EQ(w.next(false), late);  // between sorts: the newest
    EXPECT_EQ(w.next(true), late);   // sorted: last of the equal ones
    EXPECT_EQ(w.QueueCount(), 3);
}

TEST(ThreadManager, DisabledManagerFreesRequestsAndBroadcastCountsEveryControl)
{
    const int before = g_alive;
    {
        TCommonThreadManager m;
        Receiver r;
        m.AddRequest(probe(&r, 1, nullptr), true);
        EXPECT_EQ(g_alive, before);
        EXPECT_FALSE(m.HasWorker());

        m.SetEnabled(true);
        m.AddRequest(probe(nullptr, 1, nullptr), true);  // no control and no callback: refused
        EXPECT_EQ(g_alive, before);

        Receiver a, b, c;
        for (Receiver* x : {&a, &b, &c})
            m.RegisterControl(x);
        m.RegisterControl(&a);  // twice counts once
        EXPECT_EQ(m.ControlCount(), 3);
        m.DispatchRequest(probe(nullptr, 7, nullptr));
        for (Receiver* x : {&a, &b, &c}) {
            ASSERT_EQ(x->got.size(), 1u);
            EXPECT_EQ(x->got[0].first, 7);
        }
        EXPECT_EQ(a.refCounts[0], 4);
        EXPECT_EQ(g_alive, before);  // three controls and the dispatcher released it

        m.DispatchRequest(probe(&a, 8, nullptr));
        EXPECT_EQ(a.refCounts.back(), 2);
        EXPECT_EQ(g_alive, before);
    }
    EXPECT_EQ(g_alive, before);
}

// Answers are handed to a control by its address, so one that is not (or no
// longer) registered may be gone: its answers are freed undelivered. An answer
// no control can take is freed too, not left waiting for a release.
TEST(ThreadManager, AnswersReachOnlyRegisteredControlsAndNoneIsLeaked)
{
    class Hidden : public Receiver {
    public:
        bool HasWindowHandle() const override { return false; }
    };
    const int before = g_alive;
    {
        TCommonThreadManager m;
        m.SetEnabled(true);
        Receiver never, dropped, kept;
        Hidden hidden;
        for (TThreadRequestTarget* x : {static_cast<TThreadRequestTarget*>(&dropped), static_cast<TThreadRequestTarget*>(&kept),
                                        static_cast<TThreadRequestTarget*>(&hidden)})
            m.RegisterControl(x);
        const auto answered = std::make_shared<std::atomic<int>>(0);
        for (TThreadRequestTarget* x : {static_cast<TThreadRequestTarget*>(&never), static_cast<TThreadRequestTarget*>(&dropped),
                                        static_cast<TThreadRequestTarget*>(&kept), static_cast<TThreadRequestTarget*>(&hidden)}) {
            Probe* p = probe(x, 9990, nullptr);
            p->answered = answered;
            m.AddRequest(p, true);
        }
        ASSERT_TRUE(waitAnswered(*answered, 4));
        // The answers wait for delivery while a manager switched off lets a control go.
        m.SetEnabled(false);
        m.UnRegisterControl(&dropped);
        pumpUntil([&] { return g_alive == before; });
        EXPECT_EQ(g_alive, before);
        EXPECT_TRUE(never.got.empty());
        EXPECT_TRUE(dropped.got.empty());
        EXPECT_TRUE(hidden.got.empty());
        EXPECT_EQ(kept.got.size(), 1u);

        // A broadcast counts only the controls it reaches.
        m.DispatchRequest(probe(nullptr, 7, nullptr));
        EXPECT_EQ(kept.refCounts.back(), 2);
        EXPECT_EQ(g_alive, before);
    }
    EXPECT_EQ(g_alive, before);
}

TEST(ThreadManager, ThousandsOfRequestsWithFlushesInFlight)
{
    shelltest::ScratchSession session;
    const QString base = session.mkdir("icons");
    for (int i = 0; i < 20; ++i)
        QFile(base + QString("/f%1.txt").arg(i)).open(QIODevice::WriteOnly);
    const int before = g_alive;
    {
        TCommonThreadManager m;
        m.SetEnabled(true);
        Receiver r;
        m.RegisterControl(&r);
        constexpr int kNodes = 3000;
        std::vector<int> nodes(kNodes);
        std::set<void*> flushed;
        r.flushed = &flushed;
        for (int i = 0; i < kNodes; ++i) {
            if (i % 3 == 0) {
                auto* icon = new TShellIconThreadRequest();
                icon->PIDL = PathToPIDL(base + QString("/f%1.txt").arg(i % 20));
                icon->Window = &r;
                icon->Tag = 9990;
                icon->Item = &nodes[i];
                m.AddRequest(icon, true);
            } else {
                m.AddRequest(probe(&r, 9991, &nodes[i], uint8_t(i % 2 ? 1 : 50)), true);
            }
            // Collapse a node now and then while answers are in flight.
            if (i % 7 == 0 && i > 0) {
                void* gone = &nodes[i - 1];
                m.FlushItemRequests(&r, gone);
                if (!r.delivered.count(gone))
                    flushed.insert(gone);
            }
            if (i % 200 == 0)
                QCoreApplication::processEvents();
        }
        const size_t expected = kNodes - flushed.size();
        pumpUntil([&] { return r.got.size() >= expected; });
        EXPECT_EQ(r.got.size(), expected);
        EXPECT_FALSE(r.offGuiThread);
        EXPECT_FALSE(r.lateAnswer);
        m.UnRegisterControl(&r);
    }
    EXPECT_EQ(g_alive, before);
}

TEST(ThreadManager, FlushDropsTheNodesAnswersAndKeepsOthers)
{
    const int before = g_alive;
    {
        TCommonThreadManager m;
        m.SetEnabled(true);
        Receiver r;
        m.RegisterControl(&r);
        int nodeA = 0, nodeB = 0;
        // Answers are computed but wait for delivery: no events are processed.
        const auto answered = std::make_shared<std::atomic<int>>(0);
        for (int* node : {&nodeA, &nodeB}) {
            Probe* p = probe(&r, 9990, node);
            p->answered = answered;
            m.AddRequest(p, true);
        }
        ASSERT_TRUE(waitAnswered(*answered, 2));
        m.FlushItemRequests(&r, &nodeA);
        // Every request is gone once its answer was delivered or dropped.
        pumpUntil([&] { return g_alive == before; });
        QCoreApplication::processEvents();
        ASSERT_EQ(r.got.size(), 1u);
        EXPECT_EQ(r.got[0].second, &nodeB);
    }
    EXPECT_EQ(g_alive, before);
}

TEST(ThreadManager, RequestFlushedWhileAnsweredIsDropped)
{
    const int before = g_alive;
    {
        TCommonThreadManager m;
        m.SetEnabled(true);
        Receiver r;
        m.RegisterControl(&r);
        int node = 0;
        Probe* p = probe(&r, 9991, &node);
        p->gate = std::make_shared<std::atomic<bool>>(false);
        p->entered = std::make_shared<std::atomic<int>>(0);
        auto gate = p->gate;
        auto entered = p->entered;
        m.AddRequest(p, true);
        pumpUntil([&] { return *entered > 0; });
        m.FlushItemRequests(&r, &node);
        *gate = true;
        pumpUntil([&] { return g_alive == before; }, 5000);
        QCoreApplication::processEvents();
        EXPECT_TRUE(r.got.empty());
    }
    EXPECT_EQ(g_alive, before);
}

// A request whose answer fails is dropped: asked again it would fail
// again, and the worker would spin on it while every other request waits.
TEST(ThreadManager, ARequestThatFailsIsDroppedAndTheNextIsAnswered)
{
    const int before = g_alive;
    {
        TCommonThreadManager m;
        m.SetEnabled(true);
        Receiver r;
        m.RegisterControl(&r);
        int failing = 0, next = 0;
        auto entered = std::make_shared<std::atomic<int>>(0);
        auto answered = std::make_shared<std::atomic<int>>(0);
        Probe* bad = probe(&r, 9990, &failing, 50);
        bad->fails = true;
        bad->entered = entered;
        Probe* good = probe(&r, 9990, &next, 1);
        good->answered = answered;
        m.AddRequest(bad, false);
        m.AddRequest(good, true);
        ASSERT_TRUE(waitAnswered(*answered, 1));
        EXPECT_EQ(*entered, 1);
        pumpUntil([&] { return !r.got.empty(); });
        ASSERT_EQ(r.got.size(), 1u);
        EXPECT_EQ(r.got.front().second, &next);
        EXPECT_EQ(m.Worker()->QueueCount(), 0);
    }
    EXPECT_EQ(g_alive, before);
}

// A control whose handling of one answer fails (a handler of the tree that
// throws) neither passes the error into the event loop nor stops the answers
// that come after it, for itself or for any other control.
TEST(ThreadManager, AControlFailingOnAnAnswerLeavesLaterAnswersFlowing)
{
    class Failing : public Receiver {
    public:
        bool failNext = true;
        void ThreadRequestMessage(uint32_t message, intptr_t tag, TCommonThreadRequest* request) override
        {
            if (std::exchange(failNext, false)) {
                request->Release();
                throw std::runtime_error("handler failed");
            }
            Receiver::ThreadRequestMessage(message, tag, request);
        }
    };
    const int before = g_alive;
    {
        TCommonThreadManager m;
        m.SetEnabled(true);
        Failing r;
        m.RegisterControl(&r);
        int first = 0, second = 0;
        auto answered = std::make_shared<std::atomic<int>>(0);
        Probe* p = probe(&r, 9990, &first);
        p->answered = answered;
        m.AddRequest(p, true);
        ASSERT_TRUE(waitAnswered(*answered, 1));
        EXPECT_NO_THROW(pumpUntil([&] { return !r.failNext; }));
        EXPECT_FALSE(r.failNext);
        p = probe(&r, 9990, &second);
        p->answered = answered;
        m.AddRequest(p, true);
        ASSERT_TRUE(waitAnswered(*answered, 2));
        pumpUntil([&] { return !r.got.empty(); });
        ASSERT_EQ(r.got.size(), 1u);
        EXPECT_EQ(r.got.front().second, &second);
    }
    EXPECT_EQ(g_alive, before);
}

TEST(ThreadManager, StuckRequestDoesNotHoldTheManagersEnd)
{
    const int before = g_alive;
    auto gate = std::make_shared<std::atomic<bool>>(false);
    auto entered = std::make_shared<std::atomic<int>>(0);
    {
        TCommonThreadManager m;
        m.SetEnabled(true);
        Receiver r;
        m.RegisterControl(&r);
        Probe* p = probe(&r, 1, nullptr);
        p->gate = gate;
        p->entered = entered;
        m.AddRequest(p, true);
        pumpUntil([&] { return *entered > 0; });
        // The manager ends after the bounded wait with its worker still stuck.
    }
    *gate = true;  // the worker ends now and frees itself and its copy
    pumpUntil([&] { return g_alive == before; }, 5000);
    EXPECT_EQ(g_alive, before);
}

namespace {

// A request that looks up file types for a while, as icon lookups do, through
// the widget library's shared type database.
class TypeLookup : public TCommonThreadRequest {
public:
    static inline std::atomic<bool> started{false};
    TCommonThreadRequest* CreateCopy() const override
    {
        auto* c = new TypeLookup();
        c->Assign(*this);
        return c;
    }
    bool HandleRequest() override
    {
        started = true;
        QMimeDatabase types;
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 1000)
            types.mimeTypeForFile(QStringLiteral("/proc/self/exe"), QMimeDatabase::MatchContent);
        return true;
    }
};

} // namespace

// The program ends (its application object goes) while the shared worker is
// in the middle of a request: the worker is stopped while the libraries it
// uses are still there, and the program ends cleanly, not with a crash in a
// type lookup whose database was already torn down.
TEST(ThreadManager, TheProgramEndsCleanlyWhileTheSharedWorkerIsBusy)
{
    if (qEnvironmentVariableIsSet("QM_TEST_BUSY_WORKER_AT_EXIT")) {
        auto* control = new Receiver();  // lives as long as the program
        GlobalThreadManager()->RegisterControl(control);
        auto* lookup = new TypeLookup();
        lookup->Window = control;
        GlobalThreadManager()->AddRequest(lookup, true);
        pumpUntil([] { return TypeLookup::started.load(); });
        ASSERT_TRUE(TypeLookup::started);
        return;  // the test program ends at once, with the request running
    }
    qputenv("QM_TEST_BUSY_WORKER_AT_EXIT", "1");
    const QString self = QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
    for (int run = 0; run < 3; ++run) {
        const qmtest::CommandResult r =
            qmtest::run(self, {QStringLiteral("--gtest_filter=ThreadManager.TheProgramEndsCleanlyWhileTheSharedWorkerIsBusy")});
        EXPECT_EQ(r.exitCode, 0) << r.out.right(2000).constData() << r.err.right(2000).constData();
        EXPECT_TRUE(r.out.contains("[  PASSED  ] 1 test")) << r.out.right(2000).constData();
    }
    qunsetenv("QM_TEST_BUSY_WORKER_AT_EXIT");
}

TEST(ShellExecuteThread, OpensThroughXdgOpenOnly)
{
    shelltest::ScratchSession session;
    const QString bin = session.mkdir("bin");
    const QString record = session.root() + "/opened.txt";
    QFile script(bin + "/xdg-open");
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write(QString("#!/bin/sh\nprintf '%s\\n' \"$@\" >> '%1'\n").arg(record).toUtf8());
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QByteArray oldPath = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(bin) + ":" + oldPath);

    const QString target = session.mkdir("docs") + "/a file.txt";
    QFile(target).open(QIODevice::WriteOnly);
    auto* t = new TCommonShellExecuteThread();
    t->ExecPIDL = PathToPIDL(target);
    t->Launch();  // frees itself
    pumpUntil([&] { return QFile::exists(record) && !qmtest::readFile(record).isEmpty(); }, 10000);
    qputenv("PATH", oldPath);
    EXPECT_EQ(qmtest::readFile(record), QUrl::fromLocalFile(target).toEncoded() + "\n");
}
