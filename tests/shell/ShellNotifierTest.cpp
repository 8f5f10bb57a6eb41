// The change notifier over a scratch tree changed by other processes:
// bursts become one batch, renames and moves fold as they should, only
// listed folders are watched, kernel-only controls get the content message,
// the last unregistration stops every thread, and busy trees get batches
// again once they are ready.
#include <gtest/gtest.h>

#include "ShellTestSupport.h"
#include "platform/MountTable.h"
#include "platform/ShellFolder.h"
#include "platform/ShellItemIds.h"
#include "shell/DODevizOzevuzuzu.h"
#include "shell/VXExplorerTree.h"
#include "shell/VXShellNotifier.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSet>

#include <algorithm>
#include <atomic>
#include <memory>
#include <set>
#include <chrono>
#include <cstring>
#include <thread>

#include <sys/syscall.h>
#include <unistd.h>

using namespace shellids;

using shelltest::pumpUntil;

namespace {

struct Seen {
    TVXShellNotifyEvent kind;
    QString path1;
    QString path2;
    int32_t param1 = 0;
    int32_t param2 = 0;
    // The lists themselves: one folder may be shown by several (under Home
    // and under Computer, through a link), all with the same path.
    QByteArray list1;
    QByteArray list2;
};

// A tree stand-in that records every batch.
class Recorder : public IVXShellNotify {
public:
    std::vector<std::vector<Seen>> batches;
    std::vector<std::chrono::steady_clock::time_point> arrivals;  // one per batch
    int contentMessages = 0;
    bool busy = false;
    bool CanProcessShellNotify() override { return !busy; }
    void DeliverShellNotify(TVXShellEventList* list) override
    {
        if (busy) {
            ShellNotifyManager()->QueueForRedelivery(list);
            return;
        }
        std::vector<Seen> b;
        for (const TVXShellEvent* e : list->Items)
            b.push_back({e->Kind, pathOf(e->PIDL1), pathOf(e->PIDL2), e->Param1, e->Param2, bytesOf(e->PIDL1),
                         bytesOf(e->PIDL2)});
        batches.push_back(b);
        arrivals.push_back(std::chrono::steady_clock::now());
        list->Release();
    }
    void KernelChangeNotify() override { ++contentMessages; }
    static QByteArray bytesOf(PCItemIDList p)
    {
        return p ? QByteArray(reinterpret_cast<const char*>(p), TCommonPIDLManager().PIDLSize(p)) : QByteArray();
    }
    static QString pathOf(PCItemIDList p)
    {
        if (!p)
            return {};
        const QByteArray b = bytesOf(p);
        const QString path = IdListToPath(b);
        return path.isEmpty() ? QStringLiteral("<") + QString::number(b.size()) + ">" : path;
    }
    std::vector<Seen> all() const
    {
        std::vector<Seen> out;
        for (const auto& b : batches)
            out.insert(out.end(), b.begin(), b.end());
        return out;
    }
    // Whether an event about folder or an item in it has arrived.
    bool heardOf(const QString& folder) const
    {
        for (const Seen& e : all()) {
            if (e.path1 == folder || e.path1.startsWith(folder + "/"))
                return true;
        }
        return false;
    }
    // Forgets every event about folder or an item in it, and the batches
    // left empty.
    void forget(const QString& folder)
    {
        for (auto& b : batches) {
            b.erase(std::remove_if(b.begin(), b.end(),
                                   [&](const Seen& e) { return e.path1 == folder || e.path1.startsWith(folder + "/"); }),
                    b.end());
        }
        for (size_t i = batches.size(); i-- > 0;) {
            if (batches[i].empty()) {
                batches.erase(batches.begin() + qsizetype(i));
                arrivals.erase(arrivals.begin() + qsizetype(i));
            }
        }
    }
    // The folders an update of their whole listing arrived for.
    QSet<QString> updatedFolders() const
    {
        QSet<QString> out;
        for (const Seen& e : all()) {
            if (e.kind == seUpdateDir)
                out << e.path1;
        }
        return out;
    }
};

// Puts the system's mount table back when a test that installed its own ends.
struct RestoreMounts {
    ~RestoreMounts() { MountTable::Reload(); }
};

// A line of a made-up mount table: a disk (major 8) mounted at `path`.
QByteArray diskLine(int id, int minor, const QString& path, const char* device, const char* type = "ext4")
{
    return QByteArray::number(id) + " 1 8:" + QByteArray::number(minor) + " / " + QFile::encodeName(path) + " rw - "
         + type + " /dev/" + device + " rw\n";
}
const QByteArray kRootLine = "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n";

// The path the virtual Trash's updates carry.
QString virtualTrashPath()
{
    const QByteArray list = MakeList({VirtualItem(vfTrash)});
    return Recorder::pathOf(reinterpret_cast<PCItemIDList>(list.constData()));
}

void pumpFor(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void sh(const QString& script)
{
    const auto r = qmtest::run("sh", {"-c", script});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
}

PItemIDList listOf(const QString& path)
{
    return PathToPIDL(path);
}

// Waits until every change made before has reached a recorder: a folder
// made in a watched folder of the marker's own comes through the same watch
// and the same queue after all of them. Its own events are then taken out
// of the record, so that a test sees what its changes made and nothing
// later can still come.
class ChangeMarker {
public:
    ChangeMarker(TVXChangeNotifier& notifier, const shelltest::ScratchSession& session)
        : m_notifier(notifier), m_dir(session.mkdir("change-marker")), m_list(listOf(m_dir))
    {
        m_notifier.WatchFolder(m_list);
    }
    ~ChangeMarker()
    {
        m_notifier.UnwatchFolder(m_list);
        std::free(m_list);
    }
    ChangeMarker(const ChangeMarker&) = delete;
    ChangeMarker& operator=(const ChangeMarker&) = delete;

    void waitFor(Recorder& recorder)
    {
        const auto watched = [&] {
            const auto paths = m_notifier.WatchedPaths();
            return std::find(paths.begin(), paths.end(), QFile::encodeName(m_dir)) != paths.end();
        };
        pumpUntil(watched);
        ASSERT_TRUE(watched()) << "the marker folder is not watched";
        ASSERT_TRUE(QDir(m_dir).mkdir(QString::number(++m_made)));
        pumpUntil([&] { return recorder.heardOf(m_dir); }, 60000);
        EXPECT_TRUE(recorder.heardOf(m_dir)) << "the marker never arrived";
        recorder.forget(m_dir);
    }

private:
    TVXChangeNotifier& m_notifier;
    const QString m_dir;
    PItemIDList m_list;
    int m_made = 0;
};

// The same for the controls that follow a folder without the shell: a file
// made in a folder that a control of the marker's own follows is read after
// every change made before it, and the content messages of those changes go
// out in the same call as the marker's or an earlier one.
class ContentMarker {
public:
    ContentMarker(TVXChangeNotifier& notifier, const shelltest::ScratchSession& session)
        : m_notifier(notifier), m_dir(session.mkdir("content-marker"))
    {
        m_notifier.RegisterKernelChangeNotify(&m_control, knFileName);
        m_followed = m_notifier.ChangeWatchedPath(&m_control, m_dir);
    }
    ~ContentMarker() { m_notifier.UnRegisterAll(&m_control); }
    ContentMarker(const ContentMarker&) = delete;
    ContentMarker& operator=(const ContentMarker&) = delete;

    // Every change made so far has been told to the controls that asked for it.
    void wait()
    {
        ASSERT_TRUE(m_followed) << "the marker folder is not followed";
        m_control.contentMessages = 0;
        ASSERT_TRUE(qmtest::writeFile(m_dir + '/' + QString::number(++m_made), "m"));
        pumpUntil([&] { return m_control.contentMessages > 0; }, 60000);
        EXPECT_GT(m_control.contentMessages, 0) << "the marker never arrived";
    }

private:
    TVXChangeNotifier& m_notifier;
    const QString m_dir;
    Recorder m_control;
    bool m_followed = false;
    int m_made = 0;
};

// A notifier of its own for each test, freed at the end.
struct NotifierSession {
    shelltest::ScratchSession session;
    TVXChangeNotifier notifier;
    Recorder tree;
    std::unique_ptr<ChangeMarker> marker;
    NotifierSession()
    {
        notifier.RegisterShellChangeNotify(&tree);
        marker = std::make_unique<ChangeMarker>(notifier, session);
    }
    ~NotifierSession()
    {
        marker.reset();
        notifier.UnRegisterAllControls();
    }
    // Every change made so far has reached the tree.
    void settle() { marker->waitFor(tree); }
    void watch(const QString& path)
    {
        PItemIDList p = listOf(path);
        notifier.WatchFolder(p);
        std::free(p);
    }
    // Makes folders below the scratch root, then lists them (so that no
    // change is seen while they are made); their paths.
    QStringList listed(const QStringList& relatives)
    {
        QStringList paths;
        for (const QString& relative : relatives)
            paths << session.mkdir(relative);
        for (const QString& path : paths)
            watch(path);
        return paths;
    }
    bool watched(const QString& path)
    {
        const auto paths = notifier.WatchedPaths();
        return std::find(paths.begin(), paths.end(), QFile::encodeName(path)) != paths.end();
    }
};

// A control that follows one folder's content only (no batches), on a
// notifier of its own.
struct ContentSession {
    shelltest::ScratchSession session;
    TVXChangeNotifier notifier;
    Recorder list;
    const QString dir;
    explicit ContentSession(const QString& folder) : dir(session.mkdir(folder))
    {
        notifier.RegisterKernelChangeNotify(&list, knFileName | knLastWrite);
        EXPECT_TRUE(notifier.ChangeWatchedPath(&list, dir));
    }
    ~ContentSession() { notifier.UnRegisterAll(&list); }
};

// Waits without handling any event (as a busy program would) until the
// watcher has read `count` events since the notifier began; false when it
// has not within a long minute.
bool watcherHasRead(const TVXChangeNotifier& n, uint64_t count)
{
    QElapsedTimer t;
    t.start();
    while (n.WatchEventsRead() < count && t.elapsed() < 60000)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return n.WatchEventsRead() >= count;
}

// Whether the thread sleeps in the kernel's wait for a lock (a futex), as
// one blocked on a mutex does.
bool waitsForALock(pid_t thread)
{
    if (thread == 0)
        return false;
    QFile f(QStringLiteral("/proc/self/task/%1/syscall").arg(thread));
    if (!f.open(QIODevice::ReadOnly))
        return false;
    // The number of the system call the thread is in, first on the line.
    return f.readLine().split(' ').value(0).trimmed().toLong() == SYS_futex;
}

} // namespace

TEST(ShellNotifier, BurstOfCreatesIsOneBatchWithOneUpdate)
{
    NotifierSession s;
    const QString dir = s.listed({"burst"})[0];
    sh(QString("cd '%1' && for i in $(seq 1 50); do : > f$i; done").arg(dir));
    pumpUntil([&] { return !s.tree.batches.empty(); });
    s.settle();
    ASSERT_EQ(s.tree.batches.size(), 1u);
    // The creates fold into one update of the folder; what else arrives is
    // the first write of each new file, once per file.
    int updates = 0;
    QSet<QString> written;
    for (const Seen& e : s.tree.batches[0]) {
        if (e.kind == seUpdateDir) {
            ++updates;
            EXPECT_EQ(e.path1, dir);
        } else {
            EXPECT_EQ(e.kind, seUpdateItem);
            EXPECT_FALSE(written.contains(e.path1)) << e.path1.toStdString();
            written << e.path1;
        }
    }
    EXPECT_EQ(updates, 1);
    EXPECT_EQ(written.size() + 1, int(s.tree.batches[0].size()));
}

// A write to and a chmod of a file shown in the tree reach it also when a new
// file appears beside it in the same burst: the re-read of their folder keeps
// the nodes it has as they were, so only the item's own event shows them.
TEST(ShellNotifier, AChangedItemShowsWhileANewOneAppearsBesideIt)
{
    shelltest::ScratchSession session;
    shelltest::ShellStarted started;
    shelltest::PermissionBitsHold bits;  // root obeys the bits on this thread
    const QString dir = session.mkdir("beside");
    sh(QString("printf x > '%1/old.txt'").arg(dir));
    TVXExplorerTree tree;
    tree.SetFileObjects(foFolders | foNonFolders);
    tree.SetActive(true);
    tree.SetChangeNotifierEnabled(true);
    ASSERT_TRUE(tree.BrowseTo(dir + "/old.txt"));
    const auto old = [&]() -> TNamespace* {
        PItemIDList p = listOf(dir + "/old.txt");
        PDataNode n = tree.FindNode(p);
        std::free(p);
        return n ? tree.NodeNamespace(n) : nullptr;
    };
    ASSERT_NE(old(), nullptr);
    ASSERT_EQ(old()->GetSizeOfFileInt64(), 1);
    ASSERT_FALSE(old()->GetAttributesString().contains('R'));

    sh(QString("cd '%1' && printf 12345 > old.txt && chmod 444 old.txt && : > new.txt").arg(dir));
    pumpUntil([&] { return old() && old()->GetSizeOfFileInt64() == 5; });
    PItemIDList fresh = listOf(dir + "/new.txt");
    EXPECT_NE(tree.FindNode(fresh), nullptr);
    std::free(fresh);
    ASSERT_NE(old(), nullptr);
    EXPECT_EQ(old()->GetSizeOfFileInt64(), 5);
    if (bits.active()) {
        EXPECT_TRUE(old()->GetAttributesString().contains('R'));
    }

    // A chmod alone, beside another new file, shows as well.
    sh(QString("cd '%1' && chmod 644 old.txt && : > newer.txt").arg(dir));
    if (bits.active()) {
        pumpUntil([&] { return old() && !old()->GetAttributesString().contains('R'); });
        EXPECT_FALSE(old()->GetAttributesString().contains('R'));
    }
}

// In the raw stream: a chmod and a write of a file, coming after a new file
// beside it in one burst, are kept beside the folder's update (which does
// not refresh nodes the tree already has); only a repeat of the same change
// of the same item folds.
TEST(ShellNotifier, ItemEventsAfterANewFileBesideAreKept)
{
    NotifierSession s;
    const QString dir = s.session.mkdir("beside");
    sh(QString(": > '%1/old' && : > '%1/new'").arg(dir));
    PItemIDList oldItem = listOf(dir + "/old"), newItem = listOf(dir + "/new");
    s.notifier.NotifyChange(seCreate, newItem, nullptr);
    s.notifier.NotifyChange(seAttributes, oldItem, nullptr);
    s.notifier.NotifyChange(seUpdateItem, oldItem, nullptr);
    s.notifier.NotifyChange(seAttributes, oldItem, nullptr);
    std::free(oldItem);
    std::free(newItem);
    pumpUntil([&] { return s.tree.all().size() >= 3; });
    s.settle();
    std::vector<std::pair<int, std::string>> got;
    for (const Seen& e : s.tree.all())
        got.emplace_back(int(e.kind), e.path1.toStdString());
    const std::string d = dir.toStdString();
    const std::vector<std::pair<int, std::string>> want{
        {int(seUpdateDir), d}, {int(seAttributes), d + "/old"}, {int(seUpdateItem), d + "/old"}};
    EXPECT_EQ(got, want);
}

TEST(ShellNotifier, RenameInPlaceStaysAndMoveBecomesTwoUpdates)
{
    NotifierSession s;
    const QString a = s.session.mkdir("ra");
    const QString b = s.session.mkdir("rb");
    QFile(a + "/one.txt").open(QIODevice::WriteOnly);
    QFile(a + "/two.txt").open(QIODevice::WriteOnly);
    s.watch(a);
    s.watch(b);
    sh(QString("mv '%1/one.txt' '%1/uno.txt'").arg(a));
    pumpUntil([&] { return !s.tree.batches.empty(); });
    auto seen = s.tree.all();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].kind, seRenameItem);
    EXPECT_EQ(seen[0].path1, a + "/one.txt");
    EXPECT_EQ(seen[0].path2, a + "/uno.txt");

    s.tree.batches.clear();
    sh(QString("mv '%1/two.txt' '%2/two.txt'").arg(a, b));
    pumpUntil([&] { return !s.tree.batches.empty(); });
    seen = s.tree.all();
    ASSERT_EQ(seen.size(), 2u);
    for (const Seen& e : seen)
        EXPECT_EQ(e.kind, seUpdateDir);
    EXPECT_EQ(QSet<QString>({seen[0].path1, seen[1].path1}), QSet<QString>({a, b}));
}

// One folder shown by three lists: under Home, under Computer, and under
// Computer through a link to it. A rename there reaches each list as a
// rename of its own item, and a new file updates each list.
TEST(ShellNotifier, ChangesReachEveryListOfAFolder)
{
    NotifierSession s;
    const QString music = s.session.mkdir("home/Music");
    ASSERT_TRUE(QFile::link(music, s.session.root() + "/home/Linked"));
    QFile(music + "/one.txt").open(QIODevice::WriteOnly);
    PItemIDList canonical = listOf(music), linked = listOf(s.session.root() + "/home/Linked");
    const QByteArray lists[] = {MakeList({AnchorItem(QFile::encodeName(s.session.home())), EntryItem("Music", true)}),
                                Recorder::bytesOf(canonical), Recorder::bytesOf(linked)};
    std::free(canonical);
    std::free(linked);
    for (const QByteArray& list : lists)
        s.notifier.WatchFolder(reinterpret_cast<PCItemIDList>(list.constData()));
    const auto child = [](const QByteArray& folder, const char* name) {
        return JoinLists(folder, MakeList({EntryItem(name, false)}));
    };
    s.settle();  // what making the folders and the link told Home
    s.tree.batches.clear();

    sh(QString("mv '%1/one.txt' '%1/uno.txt'").arg(music));
    pumpUntil([&] { return s.tree.all().size() >= 3; });
    s.settle();
    std::set<std::pair<QByteArray, QByteArray>> renamed, expected;
    for (const Seen& e : s.tree.all()) {
        EXPECT_EQ(e.kind, seRenameItem);
        renamed.emplace(e.list1, e.list2);
    }
    for (const QByteArray& list : lists)
        expected.emplace(child(list, "one.txt"), child(list, "uno.txt"));
    EXPECT_EQ(renamed, expected);

    s.tree.batches.clear();
    sh(QString(": > '%1/new.txt'").arg(music));
    pumpUntil([&] { return s.tree.all().size() >= 3; });
    s.settle();
    std::set<QByteArray> updated;
    for (const Seen& e : s.tree.all()) {
        if (e.kind == seUpdateDir)
            updated.insert(e.list1);
    }
    EXPECT_EQ(updated, std::set<QByteArray>(std::begin(lists), std::end(lists)));
    for (const QByteArray& list : lists)
        s.notifier.UnwatchFolder(reinterpret_cast<PCItemIDList>(list.constData()));
}

TEST(ShellNotifier, NewFolderRemovalAndRemovedExpandedFolder)
{
    NotifierSession s;
    const QStringList listed = s.listed({"top", "top/inner"});
    const QString top = listed[0], inner = listed[1];
    sh(QString("mkdir '%1/new' && rm -r '%2'").arg(top, inner));
    pumpUntil([&] { return !s.tree.batches.empty(); });
    s.settle();
    const auto seen = s.tree.all();
    // All folds into updates of the folder that changed.
    ASSERT_FALSE(seen.empty());
    for (const Seen& e : seen) {
        EXPECT_EQ(e.kind, seUpdateDir);
        EXPECT_EQ(e.path1, top);
    }
}

// A real tree over expanded folders follows what other processes do there:
// a new file, a rename in place, a move between folders, and a removed
// folder that was open.
TEST(ShellNotifier, TreeFollowsNewRenamedMovedAndRemovedItems)
{
    shelltest::ScratchSession session;
    shelltest::ShellStarted started;
    const QString top = session.mkdir("follow");
    session.mkdir("follow/a");
    session.mkdir("follow/b");
    session.mkdir("follow/gone/deeper");
    sh(QString(": > '%1/a/one.txt' && : > '%1/b/keep.txt'").arg(top));
    TVXExplorerTree tree;
    tree.SetFileObjects(foFolders | foNonFolders);
    tree.SetActive(true);
    tree.SetChangeNotifierEnabled(true);
    // Looked up each time: a re-read of a folder above makes its nodes anew.
    const auto children = [&](const QString& path) {
        QStringList out;
        PItemIDList p = listOf(path);
        PDataNode node = tree.FindNode(p);
        std::free(p);
        for (PDataNode c = node ? tree.GetFirstChild(node) : nullptr; c; c = tree.GetNextSibling(c))
            out << tree.GetText(c);
        return out;
    };
    for (const char* open : {"/a", "/b", "/gone"}) {
        ASSERT_TRUE(tree.BrowseTo(top + open));
        tree.SetExpanded(tree.GetFirstSelected(), true);
    }
    ASSERT_EQ(children(top + "/a"), QStringList{"one.txt"});
    ASSERT_EQ(children(top + "/gone"), QStringList{"deeper"});

    struct Step {
        const char* what;
        QString script;
        QString folder;
        QStringList expected;
    };
    const Step steps[] = {
        {"new file", ": > a/two.txt", top + "/a", {"one.txt", "two.txt"}},
        {"rename in place", "mv a/one.txt a/uno.txt", top + "/a", {"two.txt", "uno.txt"}},
        {"move out", "mv a/two.txt b/two.txt", top + "/a", {"uno.txt"}},
        {"move in", "", top + "/b", {"keep.txt", "two.txt"}},
        {"removed open folder", "rm -r gone", top, {"a", "b"}},
    };
    for (const Step& step : steps) {
        if (!step.script.isEmpty())
            sh(QString("cd '%1' && %2").arg(top, step.script));
        pumpUntil([&] { return children(step.folder) == step.expected; });
        EXPECT_EQ(children(step.folder), step.expected) << step.what;
    }

    // Only open folders are watched: one never opened is not, and closing
    // one ends its watch.
    const auto watched = [](const QString& path) {
        const auto paths = ChangeNotifier()->WatchedPaths();
        return std::find(paths.begin(), paths.end(), QFile::encodeName(path)) != paths.end();
    };
    const QString never = session.mkdir("follow/b/never");
    pumpUntil([&] { return children(top + "/b").contains("never"); });
    EXPECT_TRUE(watched(top + "/b"));
    EXPECT_FALSE(watched(never));
    PItemIDList b = listOf(top + "/b");
    tree.SetExpanded(tree.FindNode(b), false);
    std::free(b);
    EXPECT_FALSE(watched(top + "/b"));
    EXPECT_TRUE(watched(top + "/a"));

    // Opened again: watched, and what changed meanwhile shows.
    sh(QString(": > '%1/b/while closed.txt'").arg(top));
    b = listOf(top + "/b");
    tree.SetExpanded(tree.FindNode(b), true);
    std::free(b);
    EXPECT_TRUE(watched(top + "/b"));
    pumpUntil([&] { return children(top + "/b").contains("while closed.txt"); });
    EXPECT_EQ(children(top + "/b"), (QStringList{"never", "keep.txt", "two.txt", "while closed.txt"}));
}

// A change in the trash folder updates that folder and the virtual Trash.
TEST(ShellNotifier, TrashChangeUpdatesTheFolderAndTheTrash)
{
    NotifierSession s;
    const QString files = s.session.trashFiles();
    ASSERT_TRUE(QDir().mkpath(files));
    s.watch(files);  // the folder as a tree that opened it shows it
    sh(QString(": > '%1/thrown away.txt'").arg(files));
    pumpUntil([&] { return s.tree.all().size() >= 2; });
    s.settle();
    const QString trash = virtualTrashPath();
    // The folders' updates; besides them only the new file's first write.
    QSet<QString> updated;
    for (const Seen& e : s.tree.all()) {
        if (e.kind == seUpdateDir)
            updated << e.path1;
        else
            EXPECT_EQ(e.path1, files + "/thrown away.txt") << int(e.kind);
    }
    EXPECT_EQ(updated, (QSet<QString>{files, trash}));
}

// A stream of changes without a quiet period still gets delivered: the
// writer goes on until the batch has arrived, so the test does not hang on
// how fast this machine is; without the cap it would never arrive.
// A folder changed without pause never has a quiet period; its changes
// still arrive, a batch at most the cap after the stream began and after the
// batch before. The time allowed over the cap is one quiet period (the
// dispatcher looks at the clock once per period) and a second for a busy
// machine's scheduling: far below a cap twice as long.
TEST(ShellNotifier, SteadyStreamArrivesWithinTheCap)
{
    using clock = std::chrono::steady_clock;
    NotifierSession s;
    const QString dir = s.session.mkdir("stream");
    PItemIDList p = listOf(dir);
    std::atomic<bool> stop{false};
    const clock::time_point began = clock::now();
    // Far more often than the quiet period: every millisecond.
    std::thread writer([&] {
        while (!stop) {
            s.notifier.NotifyChange(seUpdateItem, p, p);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    pumpUntil([&] { return s.tree.arrivals.size() >= 3; }, 60000);
    const std::vector<clock::time_point> arrivals = s.tree.arrivals;  // while the stream still runs
    stop = true;
    writer.join();
    std::free(p);
    ASSERT_GE(arrivals.size(), 3u);
    const auto allowed = std::chrono::milliseconds(TVXChangeDispatchThread::DispatchCapMs.load()
                                                   + TVXChangeDispatchThread::DispatchDelayMs.load() + 1000);
    clock::time_point previous = began;
    for (const clock::time_point arrival : arrivals) {
        EXPECT_LE(arrival - previous, allowed)
            << std::chrono::duration_cast<std::chrono::milliseconds>(arrival - previous).count() << " ms";
        previous = arrival;
    }
}

TEST(ShellNotifier, OnlyListedFoldersAreWatchedAndCollapseStopsTheWatch)
{
    NotifierSession s;
    const QString listed = s.session.mkdir("listed");
    const QString never = s.session.mkdir("never");
    PItemIDList p = listOf(listed);
    s.notifier.WatchFolder(p);
    EXPECT_TRUE(s.watched(listed));
    EXPECT_FALSE(s.watched(never));
    EXPECT_TRUE(s.watched(s.session.home()));
    sh(QString(": > '%1/x'").arg(never));
    s.settle();
    EXPECT_TRUE(s.tree.batches.empty());
    s.notifier.UnwatchFolder(p);
    EXPECT_FALSE(s.watched(listed));
    std::free(p);
}

TEST(ShellNotifier, RawEventsUnfilteredAndRegistrationCounts)
{
    shelltest::ScratchSession session;
    TVXChangeNotifier n;
    Recorder tree;
    n.RegisterShellChangeNotify(&tree);
    n.RegisterShellChangeNotify(&tree);  // counts once
    EXPECT_TRUE(n.HasWatcher());
    n.SetFiltered(false);
    ChangeMarker marker(n, session);
    const QString dir = session.mkdir("raw");
    PItemIDList p = listOf(dir);
    n.WatchFolder(p);
    sh(QString(": > '%1/a' && : > '%1/b'").arg(dir));
    pumpUntil([&] { return tree.all().size() >= 2; });
    marker.waitFor(tree);
    bool sawCreate = false;
    for (const Seen& e : tree.all())
        sawCreate = sawCreate || (e.kind == seCreate && e.path1 == dir + "/a");
    EXPECT_TRUE(sawCreate);

    // A change our own file actions report goes the same way.
    tree.batches.clear();
    n.NotifyChange(seUpdateItem, p, p);
    pumpUntil([&] { return !tree.batches.empty(); });
    ASSERT_EQ(tree.all().size(), 1u);
    EXPECT_EQ(tree.all()[0].kind, seUpdateItem);
    std::free(p);

    // A simulated free-space or image notification carries two values in
    // its first item and no items; one too short for them carries zeros.
    tree.batches.clear();
    const QByteArray values("\x0a\x00\x07\x00\x00\x00\xfe\xff\xff\xff\x00\x00", 12);
    const QByteArray tooShort("\x05\x00\x07\x00\x00\x00\x00", 7);
    n.PostShellNotify(0x40000, reinterpret_cast<PCItemIDList>(values.constData()), nullptr);
    n.PostShellNotify(0x8000, reinterpret_cast<PCItemIDList>(tooShort.constData()), nullptr);
    pumpUntil([&] { return tree.all().size() >= 2; });
    ASSERT_EQ(tree.all().size(), 2u);
    const Seen freeSpace = tree.all()[0].kind == seFreeSpace ? tree.all()[0] : tree.all()[1];
    const Seen image = tree.all()[0].kind == seFreeSpace ? tree.all()[1] : tree.all()[0];
    EXPECT_EQ(freeSpace.kind, seFreeSpace);
    EXPECT_EQ(freeSpace.path1, "");
    EXPECT_EQ(freeSpace.param1, 7);
    EXPECT_EQ(freeSpace.param2, -2);
    EXPECT_EQ(image.kind, seUpdateImage);
    EXPECT_EQ(image.param1, 0);

    EXPECT_TRUE(n.UnRegisterShellChangeNotify(&tree));
    EXPECT_FALSE(n.HasWatcher());
    EXPECT_FALSE(n.HasDispatchThread());
    EXPECT_FALSE(n.UnRegisterShellChangeNotify(&tree));  // unknown now
}

TEST(ShellNotifier, KernelOnlyControlGetsTheContentMessageAndNoBatch)
{
    ContentSession s("content");
    TVXChangeNotifier& n = s.notifier;
    Recorder& list = s.list;
    sh(QString(": > '%1/new.txt'").arg(s.dir));
    pumpUntil([&] { return list.contentMessages > 0; });
    // A batch would come from the dispatcher after its quiet period, and with
    // no control here that takes batches nothing marks that it has none to
    // send: this looks a while later. A slow machine can only make the look
    // miss a batch, never report one.
    pumpFor(500);
    EXPECT_GT(list.contentMessages, 0);
    EXPECT_TRUE(list.batches.empty());
    Recorder stranger;
    EXPECT_FALSE(n.ChangeWatchedPath(&stranger, s.dir));
    // Taking batches too: False says the control was known already; the
    // folder's changes come as batches from now on.
    EXPECT_FALSE(n.RegisterShellChangeNotify(&list));
    EXPECT_TRUE(n.RegisterShellChangeNotify(&list));  // registered for them already
    sh(QString(": > '%1/second.txt'").arg(s.dir));
    pumpUntil([&] { return !list.batches.empty(); });
    EXPECT_FALSE(list.batches.empty());
    n.UnRegisterAll(&list);
    EXPECT_FALSE(n.HasWatcher());
    EXPECT_FALSE(n.HasDispatchThread());
}

TEST(ShellNotifier, BusyTreesGetTheBatchAgainOnceReady)
{
    shelltest::ScratchSession session;
    TVXChangeNotifier n;
    Recorder a, b;
    n.RegisterShellChangeNotify(&a);
    n.RegisterShellChangeNotify(&b);
    ShellNotifyManager()->AddTree(&a);
    ShellNotifyManager()->AddTree(&b);
    a.busy = b.busy = true;
    const QString dir = session.mkdir("busy");
    PItemIDList p = listOf(dir);
    n.NotifyChange(seUpdateDir, p, p);
    // Both hand the batch back within the one delivery that queues it; the
    // tries to deliver it again meet both still busy.
    pumpUntil([&] { return ShellNotifyManager()->QueuedCount() > 0; });
    ShellNotifyManager()->RedeliverNow();
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(ShellNotifyManager()->QueuedCount(), 1);  // handed back by both, queued once
    a.busy = false;
    ShellNotifyManager()->RedeliverNow();
    EXPECT_TRUE(a.batches.empty());  // b is still busy
    b.busy = false;
    pumpUntil([&] { return !a.batches.empty() && !b.batches.empty(); });
    EXPECT_EQ(a.batches.size(), 1u);
    EXPECT_EQ(b.batches.size(), 1u);
    ShellNotifyManager()->RemoveTree(&a);
    ShellNotifyManager()->RemoveTree(&b);
    n.UnRegisterAllControls();
    std::free(p);
}

TEST(ShellNotifier, StripDuplicatesKeepsAncestorsAndMountChangesReachComputer)
{
    shelltest::ScratchSession session;
    const QString top = session.mkdir("s/t/u");
    TVXChangeNotifier n;
    auto ev = [](TVXShellNotifyEvent kind, const QString& path) {
        PItemIDList p = PathToPIDL(path);
        TVXShellEvent* e = TVXShellEvent::Make(kind, p, p);
        std::free(p);
        return e;
    };
    std::vector<TVXShellEvent*> events = {ev(seUpdateDir, session.root() + "/s/t/u"), ev(seAttributes, session.root() + "/s"),
                                          ev(seUpdateItem, session.root() + "/s"), ev(seUpdateDir, session.root() + "/s/t")};
    n.StripDuplicates(events);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(Recorder::pathOf(events[0]->PIDL1), session.root() + "/s");
    for (TVXShellEvent* e : events)
        delete e;

    MountProbe probe;
    probe.isDirectory = [](const QByteArray&) { return true; };
    probe.isRemovable = [](unsigned major, unsigned) { return major == 8; };
    const auto before = BuildMountSnapshot(ParseMountInfo("1 0 0:1 / / rw - ext4 /dev/sda1 rw\n"
                                                          "2 1 0:30 / /data rw - ext4 /dev/sdc1 rw\n"), probe);
    const auto after = BuildMountSnapshot(ParseMountInfo("1 0 0:1 / / rw - ext4 /dev/sda1 rw\n"
                                                         "3 1 8:17 / /media/stick rw - vfat /dev/sdb1 rw\n"), probe);
    const auto changes = MountChangeEvents(before.get(), *after);
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[0].first, seMediaInserted);
    EXPECT_EQ(changes[0].second, MakeList({VirtualItem(vfComputer), AnchorItem("/media/stick")}));
    EXPECT_EQ(changes[1].first, seDriveRemoved);
    EXPECT_EQ(changes[1].second, MakeList({VirtualItem(vfComputer), AnchorItem("/data")}));

    TVXShellNotifyEvent kind;
    EXPECT_TRUE(ShellChangeCodeToKind(0x1, kind));
    EXPECT_EQ(kind, seRenameItem);
    EXPECT_TRUE(ShellChangeCodeToKind(0x40000, kind));
    EXPECT_EQ(kind, seFreeSpace);
    EXPECT_FALSE(ShellChangeCodeToKind(0x3, kind));
    EXPECT_EQ(KernelFilterToMask(knFileName | knSecurity), 0x101u);
}

// A control that follows a folder without the shell hears only the kinds of
// change it asked for; renames inside one folder reach the trees one by one.
TEST(ShellNotifier, KernelOnlyControlsHearOnlyTheChangesTheyAskedFor)
{
    shelltest::ScratchSession session;
    const QString dir = session.mkdir("content");
    sh(QString("printf x > '%1/a.txt'").arg(dir));
    TVXChangeNotifier n;
    Recorder names, folders, attributes, writes;
    const std::pair<Recorder*, uint8_t> controls[] = {
        {&names, knFileName}, {&folders, knDirName}, {&attributes, knAttributes}, {&writes, knLastWrite | knSize}};
    for (const auto& [c, filter] : controls) {
        n.RegisterKernelChangeNotify(c, filter);
        ASSERT_TRUE(n.ChangeWatchedPath(c, dir));
    }
    auto marker = std::make_unique<ContentMarker>(n, session);
    marker->wait();
    struct Step {
        const char* script;
        Recorder* hears;
    };
    const Step steps[] = {
        {"mv a.txt b.txt", &names},
        {"mkdir sub", &folders},
        {"chmod 600 b.txt", &attributes},
        {"printf y >> b.txt", &writes},
    };
    for (const Step& step : steps) {
        for (const auto& [c, filter] : controls)
            c->contentMessages = 0;
        sh(QString("cd '%1' && %2").arg(dir, step.script));
        pumpUntil([&] { return step.hears->contentMessages > 0; });
        marker->wait();
        for (const auto& [c, filter] : controls)
            EXPECT_EQ(c->contentMessages > 0, c == step.hears) << step.script << ", filter " << int(filter);
    }
    for (const auto& [c, filter] : controls)
        EXPECT_TRUE(c->batches.empty());
    marker.reset();
    for (const auto& [c, filter] : controls)
        n.UnRegisterAll(c);
    EXPECT_FALSE(n.HasWatcher());
}

TEST(ShellNotifier, RenamesInOneFolderArriveOneByOneInOrder)
{
    shelltest::ScratchSession session;
    const QString dir = session.mkdir("renames");
    sh(QString("cd '%1' && : > a && : > b && : > c && : > d").arg(dir));
    TVXChangeNotifier n;
    ASSERT_TRUE(n.GetFiltered());
    Recorder tree;
    n.RegisterShellChangeNotify(&tree);
    ChangeMarker marker(n, session);
    PItemIDList a = PathToPIDL(dir + "/a"), b = PathToPIDL(dir + "/b"), c = PathToPIDL(dir + "/c"),
                d = PathToPIDL(dir + "/d");
    // a -> b, c -> a, a -> d in one burst: the last one must not fold into the first.
    n.NotifyChange(seRenameItem, a, b);
    n.NotifyChange(seRenameItem, c, a);
    n.NotifyChange(seRenameItem, a, d);
    // The same rename told twice is still told twice: nothing is dropped.
    n.NotifyChange(seRenameItem, b, c);
    n.NotifyChange(seRenameItem, b, c);
    pumpUntil([&] { return tree.all().size() >= 5; }, 5000);
    marker.waitFor(tree);
    std::vector<std::tuple<int, std::string, std::string>> seen;
    for (const Seen& e : tree.all())
        seen.emplace_back(e.kind, e.path1.toStdString(), e.path2.toStdString());
    const std::string f = dir.toStdString();
    const std::vector<std::tuple<int, std::string, std::string>> expected = {
        {seRenameItem, f + "/a", f + "/b"}, {seRenameItem, f + "/c", f + "/a"}, {seRenameItem, f + "/a", f + "/d"},
        {seRenameItem, f + "/b", f + "/c"}, {seRenameItem, f + "/b", f + "/c"}};
    EXPECT_EQ(seen, expected);
    for (PItemIDList p : {a, b, c, d})
        std::free(p);
    n.UnRegisterAllControls();
}

TEST(ShellNotifier, ATrashFolderOnAnotherDiskUpdatesTheTrash)
{
    RestoreMounts restore;
    shelltest::ScratchSession session;
    // A scratch folder stands for a second disk, and one for a USB stick.
    const QString disk = session.mkdir("disk");
    const QString stick = session.mkdir("stick");
    const QByteArray uid = QByteArray::number(geteuid());
    const QString diskTrash = session.mkdir("disk/.Trash-" + uid + "/files");
    const QString stickTrash = session.mkdir("stick/.Trash-" + uid + "/files");
    const QByteArray table = kRootLine + diskLine(2, 2, disk, "sda2") + diskLine(3, 17, stick, "sdb1", "vfat");
    MountProbe probe = MountProbe::System();
    probe.isRemovable = [](unsigned major, unsigned minor) { return major == 8 && minor == 17; };
    MountTable::Install(BuildMountSnapshot(ParseMountInfo(table), probe));

    TVXChangeNotifier n;
    Recorder tree;
    n.RegisterShellChangeNotify(&tree);
    ChangeMarker marker(n, session);
    // Another program trashes a file on the disk, then one on the stick.
    sh(QString(": > '%1/old take.flac'").arg(diskTrash));
    pumpUntil([&] { return !tree.batches.empty(); });
    marker.waitFor(tree);
    const QString trash = virtualTrashPath();
    EXPECT_EQ(tree.updatedFolders(), (QSet<QString>{diskTrash, trash}));
    // A stick comes and goes: its trash is not one the Trash follows.
    tree.batches.clear();
    sh(QString(": > '%1/demo.flac'").arg(stickTrash));
    marker.waitFor(tree);
    EXPECT_TRUE(tree.batches.empty());
    n.UnRegisterAllControls();
}

// A disk's first trash folder, and a disk mounted after the notifier started,
// are followed once a tree lists the Trash.
TEST(ShellNotifier, TrashFoldersMadeOrMountedLaterUpdateTheTrashOnceItIsListed)
{
    RestoreMounts restore;
    shelltest::ScratchSession session;
    const QString disk = session.mkdir("disk");
    const QString later = session.mkdir("later");
    const QByteArray uid = QByteArray::number(geteuid());
    const QByteArray before = kRootLine + diskLine(2, 2, disk, "sda2");
    MountTable::Install(BuildMountSnapshot(ParseMountInfo(before), MountProbe::System()));

    TVXChangeNotifier n;
    Recorder tree;
    n.RegisterShellChangeNotify(&tree);
    ChangeMarker marker(n, session);
    // The disk gets its first trash, and another disk is mounted with one.
    const QString diskTrash = session.mkdir("disk/.Trash-" + uid + "/files");
    const QString laterTrash = session.mkdir("later/.Trash/" + uid + "/files");
    MountTable::Install(BuildMountSnapshot(ParseMountInfo(before + diskLine(3, 3, later, "sda3")), MountProbe::System()));
    const QByteArray trashList = MakeList({VirtualItem(vfTrash)});
    n.WatchFolder(reinterpret_cast<PCItemIDList>(trashList.constData()));

    const QString trash = virtualTrashPath();
    for (const QString& folder : {diskTrash, laterTrash}) {
        SCOPED_TRACE(folder.toStdString());
        tree.batches.clear();
        sh(QString(": > '%1/take.flac'").arg(folder));
        pumpUntil([&] { return !tree.batches.empty(); });
        marker.waitFor(tree);
        EXPECT_EQ(tree.updatedFolders(), (QSet<QString>{folder, trash}));
    }
    n.UnwatchFolder(reinterpret_cast<PCItemIDList>(trashList.constData()));
    n.UnRegisterAllControls();
}

// A caller walking the registrations holds them still: a control that leaves
// meanwhile waits, and leaves once the list is let go.
TEST(ShellNotifier, LockedControlsStayUntilUnlocked)
{
    shelltest::ScratchSession session;
    TVXChangeNotifier n;
    Recorder a, b;
    n.RegisterShellChangeNotify(&a);
    n.RegisterShellChangeNotify(&b);
    std::vector<TVXChangeNotifier::ControlEntry>& controls = n.LockControls();
    std::vector<IVXShellNotify*> seen;
    for (const auto& e : controls)
        if (e.ShellRegistered)
            seen.push_back(e.Control);
    std::atomic<bool> left{false};
    std::atomic<pid_t> leavingThread{0};
    std::thread leaving([&] {
        leavingThread = pid_t(::gettid());
        n.UnRegisterShellChangeNotify(&a);
        left = true;
    });
    // Until it has left, or sleeps waiting for a lock.
    QElapsedTimer waited;
    waited.start();
    while (!left && !waitsForALock(leavingThread) && waited.elapsed() < 60000)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const bool leftWhileLocked = left;
    const size_t countWhileLocked = controls.size();
    n.UnlockControls();
    leaving.join();
    EXPECT_EQ(seen, (std::vector<IVXShellNotify*>{&a, &b}));
    EXPECT_FALSE(leftWhileLocked);
    EXPECT_EQ(countWhileLocked, 2u);
    EXPECT_TRUE(left);
    const size_t after = n.LockControls().size();
    n.UnlockControls();
    EXPECT_EQ(after, 1u);
    n.UnRegisterAll(&b);
}

// One folder mounted at a second place shares its inotify watch with the
// first: a rename in it reaches the lists under both places.
TEST(ShellNotifier, ARenameReachesAFolderMountedAtASecondPlace)
{
    QM_GO_ON_IN_PRIVATE_MOUNT_SPACE();
    NotifierSession s;
    RestoreMounts restore;
    const QString real = s.session.mkdir("real");
    const QString bound = s.session.mkdir("bound");
    QFile(real + "/one.txt").open(QIODevice::WriteOnly);
    sh(QString("mount --bind '%1' '%2'").arg(real, bound));
    MountTable::Reload();
    QByteArray lists[2];
    for (int i = 0; i < 2; ++i) {
        PItemIDList p = listOf(i == 0 ? real : bound);
        lists[i] = Recorder::bytesOf(p);
        std::free(p);
        s.notifier.WatchFolder(reinterpret_cast<PCItemIDList>(lists[i].constData()));
    }
    s.settle();
    s.tree.batches.clear();

    sh(QString("mv '%1/one.txt' '%1/uno.txt'").arg(real));
    pumpUntil([&] { return s.tree.all().size() >= 2; });
    s.settle();
    std::set<std::pair<QString, QString>> renamed;
    for (const Seen& e : s.tree.all()) {
        EXPECT_EQ(e.kind, seRenameItem);
        renamed.emplace(e.path1, e.path2);
    }
    const std::set<std::pair<QString, QString>> expected{{real + "/one.txt", real + "/uno.txt"},
                                                         {bound + "/one.txt", bound + "/uno.txt"}};
    EXPECT_EQ(renamed, expected);
    for (const QByteArray& list : lists)
        s.notifier.UnwatchFolder(reinterpret_cast<PCItemIDList>(list.constData()));
    sh(QString("umount '%1'").arg(bound));
}

// A listed folder that another process removes and makes again (or moves
// away and back) is the same item to the tree, whose node stays open: what
// happens in the new folder must still reach it.
TEST(ShellNotifier, AListedFolderMadeAgainIsFollowedAgain)
{
    NotifierSession s;
    const QStringList listed = s.listed({"again", "again/inner"});
    const QString top = listed[0], inner = listed[1];
    const struct {
        const char* what;
        const char* script;
    } cases[] = {
        {"removed and made again", "rm -r inner && mkdir inner"},
        {"moved away and back", "mv inner elsewhere && mv elsewhere inner"},
        {"replaced by another folder", "mkdir other && rm -r inner && mv other inner"},
        {"replaced by a link to a folder", "mkdir -p ../linked && rm -r inner && ln -s ../linked inner"},
        {"its link pointed elsewhere", "mkdir -p ../relinked && ln -sfn ../relinked inner.new && mv -T inner.new inner"},
    };
    for (const auto& c : cases) {
        sh(QString("cd '%1' && %2").arg(top, c.script));
        pumpUntil([&] { return s.watched(inner); });
        EXPECT_TRUE(s.watched(inner)) << c.what;
        s.settle();
        s.tree.batches.clear();
        sh(QString(": > '%1/new file'").arg(inner));
        pumpUntil([&] { return s.tree.updatedFolders().contains(inner); });
        EXPECT_TRUE(s.tree.updatedFolders().contains(inner)) << c.what;
        sh(QString("rm '%1/new file'").arg(inner));
        s.settle();
    }
}

// A listed folder removed and made again over and over while the program
// is busy: when the program gets to it, one rebuild of the watch set follows
// the folder again, not one for every time the watcher saw it come back.
TEST(ShellNotifier, AFolderMadeAgainAndAgainWhileBusyIsWatchedAgainByOneRebuild)
{
    NotifierSession s;
    const QStringList listed = s.listed({"again", "again/inner"});
    const QString top = listed[0], inner = listed[1];
    const uint64_t rebuilds = s.notifier.WatchSetRebuilds();
    uint64_t read = s.notifier.WatchEventsRead();
    for (int round = 0; round < 4; ++round) {
        sh(QString("cd '%1' && rm -r inner && mkdir inner").arg(top));
        // The parent hears the folder go and come back; the first time its
        // own watch hears it go as well. Each round is a wake of its own.
        read += round == 0 ? 3 : 2;
        ASSERT_TRUE(watcherHasRead(s.notifier, read)) << "round " << round;
    }
    pumpUntil([&] { return s.watched(inner); });
    QCoreApplication::processEvents();  // anything else already queued
    EXPECT_TRUE(s.watched(inner));
    EXPECT_EQ(s.notifier.WatchSetRebuilds() - rebuilds, 1u);
    // And followed it is.
    sh(QString(": > '%1/new file'").arg(inner));
    pumpUntil([&] { return s.tree.updatedFolders().contains(inner); });
    EXPECT_TRUE(s.tree.updatedFolders().contains(inner));
}

// Changes that reach a content-only control while the program is busy fold
// into one message: a storm in its folder must not queue one call per wake
// of the watcher, each re-reading the folder, ahead of everything else.
TEST(ShellNotifier, ContentMessagesFoldWhileTheProgramIsBusy)
{
    ContentSession s("storm");
    // No event is handled meanwhile: the files come one by one, the last
    // after the watcher has read the others (each file is made, then closed
    // after writing: two events).
    const uint64_t read = s.notifier.WatchEventsRead();
    sh(QString("cd '%1' && for i in $(seq 1 100); do : > f$i; done").arg(s.dir));
    ASSERT_TRUE(watcherHasRead(s.notifier, read + 200));
    sh(QString(": > '%1/last'").arg(s.dir));
    ASSERT_TRUE(watcherHasRead(s.notifier, read + 202));
    pumpUntil([&] { return s.list.contentMessages > 0; });
    QCoreApplication::processEvents();  // anything else already queued
    EXPECT_EQ(s.list.contentMessages, 1);
    // Once told, it hears the next change again.
    sh(QString(": > '%1/after'").arg(s.dir));
    pumpUntil([&] { return s.list.contentMessages > 1; });
    EXPECT_EQ(s.list.contentMessages, 2);
}

// A control that a handler of another control's batch unregisters (a tree
// closed by it) is left out of that batch, on the first delivery and on a
// redelivery alike: it may be freed by then.
TEST(ShellNotifier, AControlUnregisteredWhileABatchIsHandedOutGetsNone)
{
    struct Closer : Recorder {
        std::function<void()> onBatch;
        void DeliverShellNotify(TVXShellEventList* list) override
        {
            const bool deliver = !busy;
            Recorder::DeliverShellNotify(list);
            if (deliver && onBatch)
                onBatch();
        }
    };
    struct Door {
        const char* what;
        bool redelivery;
    };
    for (const Door door : {Door{"first delivery", false}, Door{"redelivery", true}}) {
        SCOPED_TRACE(door.what);
        shelltest::ScratchSession session;
        TVXChangeNotifier n;
        Closer a;
        Recorder b;
        n.RegisterShellChangeNotify(&a);
        n.RegisterShellChangeNotify(&b);
        ShellNotifyManager()->AddTree(&a);
        ShellNotifyManager()->AddTree(&b);
        a.onBatch = [&] {
            ShellNotifyManager()->RemoveTree(&b);
            n.UnRegisterAll(&b);
        };
        a.busy = b.busy = door.redelivery;
        const QString dir = session.mkdir("closing");
        PItemIDList p = listOf(dir);
        n.NotifyChange(seUpdateDir, p, p);
        if (door.redelivery) {
            pumpUntil([&] { return ShellNotifyManager()->QueuedCount() > 0; });
            a.busy = b.busy = false;
            ShellNotifyManager()->RedeliverNow();
        } else {
            pumpUntil([&] { return !a.batches.empty(); });
        }
        EXPECT_EQ(a.batches.size(), 1u);
        EXPECT_TRUE(b.batches.empty());
        ShellNotifyManager()->RemoveTree(&a);
        ShellNotifyManager()->RemoveTree(&b);
        n.UnRegisterAllControls();
        std::free(p);
    }
}
