// What the change notifier passes on as it is: a control that follows a
// folder without the shell hears only the kinds of change it asked for, and
// renames inside one folder reach the trees one by one, in order.
#include <gtest/gtest.h>

#include "ShellTestSupport.h"
#include "platform/ShellFolder.h"
#include "platform/ShellItemIds.h"
#include "shell/DODevizOzevuzuzu.h"
#include "shell/ShCommonObjects.h"
#include "shell/VXShellNotifier.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>

#include <cstdlib>
#include <thread>

using namespace shellids;
using shelltest::pumpUntil;

namespace {

// Stands in for both kinds of listener: shell events are kept as kind and two paths, while kernel
// change messages carry no detail and are only counted.
class Recorder : public IVXShellNotify {
public:
    std::vector<std::tuple<int, std::string, std::string>> events;
    int batches = 0;
    int contentMessages = 0;
    bool CanProcessShellNotify() override { return true; }
    void DeliverShellNotify(TVXShellEventList* list) override
    {
        ++batches;
        for (const TVXShellEvent* e : list->Items)
            events.emplace_back(e->Kind, pathOf(e->PIDL1).toStdString(), pathOf(e->PIDL2).toStdString());
        // Released only after the loop has turned both item lists of each event into strings, so
        // nothing recorded points into the list afterwards.
        list->Release();
    }
    void KernelChangeNotify() override { ++contentMessages; }
    static QString pathOf(PCItemIDList p)
    {
        if (!p)
            return {};
        // The length is passed explicitly because an item list holds zero bytes, at which a plain
        // C string would be cut short.
        return IdListToPath(QByteArray(reinterpret_cast<const char*>(p), TCommonPIDLManager().PIDLSize(p)));
    }
};

// Unlike pumpUntil, this runs for the whole time whatever arrives, which gives unwanted messages
// their chance to show up.
void pumpFor(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// A fatal assertion leaves only this helper: after a failed script the calling test is marked
// failed but runs on.
void sh(const QString& script)
{
    const auto r = qmtest::run("sh", {"-c", script});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
}

} // namespace

TEST(NotifierFilters, KernelOnlyControlsHearOnlyTheChangesTheyAskedFor)
{
    shelltest::ScratchSession session;
    const QString dir = session.mkdir("content");
    sh(QString("printf x > '%1/a.txt'").arg(dir));
    TVXChangeNotifier n;
    Recorder names, folders, attributes, writes;
    // One control per filter, all on the same folder, so each step below is checked against three
    // filters that must ignore it. The last filter joins two bits, and the append may be reported
    // through either.
    const std::pair<Recorder*, uint8_t> controls[] = {
        {&names, knFileName}, {&folders, knDirName}, {&attributes, knAttributes}, {&writes, knLastWrite | knSize}};
    for (const auto& [c, filter] : controls) {
        n.RegisterKernelChangeNotify(c, filter);
        ASSERT_TRUE(n.ChangeWatchedPath(c, dir));
    }
    pumpFor(100);
    struct Step {
        const char* script;
        Recorder* hears;
    };
    // The order matters: the rename creates the b.txt that the chmod and the append then work on.
    const Step steps[] = {
        {"mv a.txt b.txt", &names},
        {"mkdir sub", &folders},
        {"chmod 600 b.txt", &attributes},
        {"printf y >> b.txt", &writes},
    };
    for (const Step& step : steps) {
        // Zeroed before the script runs, so a count above zero can only come from messages
        // delivered since this step began.
        for (const auto& [c, filter] : controls)
            c->contentMessages = 0;
        sh(QString("cd '%1' && %2").arg(dir, step.script));
        pumpUntil([&] { return step.hears->contentMessages > 0; }, 5000);
        // The wait above ends with the first expected message; the extra 400 ms lets a message to
        // the wrong control arrive as well.
        pumpFor(400);
        // Checks both directions at once: for the mkdir step, folders must have a count above zero
        // and the other three must still be at zero.
        for (const auto& [c, filter] : controls)
            EXPECT_EQ(c->contentMessages > 0, c == step.hears) << step.script << ", filter " << int(filter);
    }
    // Registering for kernel changes alone must never bring a shell event list.
    for (const auto& [c, filter] : controls)
        EXPECT_EQ(c->batches, 0);
    for (const auto& [c, filter] : controls)
        n.UnRegisterAll(c);
    EXPECT_FALSE(n.HasWatcher());
}

TEST(NotifierFilters, RenamesInOneFolderArriveOneByOneInOrder)
{
    shelltest::ScratchSession session;
    const QString dir = session.mkdir("renames");
    // Made before the notifier exists. The files are never renamed on disk; the renames below are
    // only reported through NotifyChange.
    sh(QString("cd '%1' && : > a && : > b && : > c && : > d").arg(dir));
    TVXChangeNotifier n;
    // Filtering must be on, or the test would not show that renames survive it.
    ASSERT_TRUE(n.GetFiltered());
    Recorder tree;
    n.RegisterShellChangeNotify(&tree);
    PItemIDList a = PathToPIDL(dir + "/a"), b = PathToPIDL(dir + "/b"), c = PathToPIDL(dir + "/c"),
                d = PathToPIDL(dir + "/d");
    // a -> b, c -> a, a -> d in one burst: the last one must not fold into the first.
    n.NotifyChange(seRenameItem, a, b);
    // The name a now means the former c, so the next rename, a to d, concerns a different file
    // than the first one did.
    n.NotifyChange(seRenameItem, c, a);
    n.NotifyChange(seRenameItem, a, d);
    // The same rename told twice is still told twice: nothing is dropped.
    n.NotifyChange(seRenameItem, b, c);
    n.NotifyChange(seRenameItem, b, c);
    pumpUntil([&] { return tree.events.size() >= 5; }, 5000);
    // Five events end the wait above; a sixth, unwanted one would land here and make the
    // comparison of the whole vector fail.
    pumpFor(400);
    const std::string f = dir.toStdString();
    const std::vector<std::tuple<int, std::string, std::string>> expected = {
        {seRenameItem, f + "/a", f + "/b"}, {seRenameItem, f + "/c", f + "/a"}, {seRenameItem, f + "/a", f + "/d"},
        {seRenameItem, f + "/b", f + "/c"}, {seRenameItem, f + "/b", f + "/c"}};
    EXPECT_EQ(tree.events, expected);
    for (PItemIDList p : {a, b, c, d})
        std::free(p);
    // The recorder is declared after the notifier and so is destroyed first; unregistering here
    // keeps the notifier from holding a dead listener.
    n.UnRegisterAllControls();
}
