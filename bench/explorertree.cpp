// The explorer tree on a folder of 100,000 subfolders (and one of 100,000
// files shown by a tree that lists files), made at run time in a scratch
// folder, under the offscreen platform: time from expanding the folder to
// the first painted children, time until every child's expand mark (and the
// icons of the painted rows) arrived, and peak resident memory; then
// BrowseTo ten levels deep to the first paint and in total; and the re-read
// of the large folder after a change on disk; a batch of an update per file
// of the large folder; and, in the folder browser, checking a folder of
// 20,000 subfolders and taking the check back.
//   QT_QPA_PLATFORM=offscreen build/bench/bench_explorertree
// QM_BENCH_ENTRIES sets the folder size (default 100000, 20000 for the check).
#include "BenchSupport.h"

#include <benchmark/benchmark.h>

#include "shell/BrowseForFolderUnit.h"
#include "shell/VXExplorerTree.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QProcess>

#include <chrono>
#include <thread>
#include <utility>

namespace {

int entries()
{
    return benchEntries(100000);
}

void pumpUntil(const std::function<bool()>& done, int limitMs)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < limitMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Until the manager's worker has answered every request it was given.
void waitForAnswers(TCommonThreadManager* manager)
{
    pumpUntil([manager] { return !manager->HasWorker() || manager->Worker()->QueueCount() == 0; }, 600000);
}

struct Scratch : BenchScratch {
    QString make(const QString& name, bool folders) { return fill(name, entries(), folders ? "mkdir" : "touch"); }
};

// A tree of the folder browser's size and switches (threaded icons and
// expand marks) that lists `objects`, active.
void openDialogTree(TVXExplorerTree& tree, TFileObjects objects = foFolders)
{
    tree.resize(400, 800);
    tree.SetXETFolderOptions(toFoldersExpandable | toForceHideRecycleBin | toThreadedExpandMark);
    tree.SetXETImageOptions(toImages | toThreadedImages);
    tree.SetXETMiscOptions(toBrowseExecuteFolder | toRightButtonSelect | toXETReadOnly);
    tree.SetXETShellOptions(0);
    tree.SetFileObjects(objects);
    tree.SetActive(true);
}

// One frame of the tree, as the screen would get it.
void paint(TVXExplorerTree& tree)
{
    QImage frame(tree.size(), QImage::Format_ARGB32);
    tree.render(&frame);
}

// Seconds that `work` and the next painted frame take.
double secondsToFrame(TVXExplorerTree& tree, const std::function<void()>& work)
{
    QElapsedTimer t;
    t.start();
    work();
    paint(tree);
    return t.elapsed() / 1000.0;
}

// Walks to the large folder, opens it and paints its first screen of
// children; answers the folder's node.
PDataNode openAndPaint(TVXExplorerTree& tree, const QString& folder)
{
    tree.BrowseTo(folder);
    PDataNode node = tree.FocusedNode();
    tree.SetExpanded(node, true);
    tree.ScrollIntoView(tree.GetFirstChild(node), false);
    paint(tree);
    return node;
}

void expandLargeFolder(benchmark::State& state, bool folders)
{
    Scratch scratch;
    const QString big = scratch.make(folders ? "folders" : "files", folders);
    for (auto _ : state) {
        TVXExplorerTree tree;
        openDialogTree(tree, folders ? TFileObjects(foFolders) : TFileObjects(foFolders | foNonFolders));
        QElapsedTimer t;
        t.start();
        PDataNode node = openAndPaint(tree, big);
        const double firstPaint = t.elapsed() / 1000.0;
        // Every child initialised: each asks for its expand mark.
        for (PDataNode c = tree.GetFirstChild(node); c; c = tree.GetNextSibling(c)) {
        }
        waitForAnswers(ExpandMarkThreadManager());
        waitForAnswers(GlobalThreadManager());
        QCoreApplication::processEvents();
        const double all = t.elapsed() / 1000.0;
        state.SetIterationTime(all);
        state.counters["first_paint_s"] = firstPaint;
        state.counters["all_marks_s"] = all;
        state.counters["children"] = double(tree.GetChildCount(node));
        state.counters["peak_rss_MiB"] = peakRssMiB();
        state.counters["rss_per_node_B"] = peakRssMiB() * 1024 * 1024 / double(entries());
    }
}

// A folder of 100,000 subfolders, open in the tree, changes on disk (ten
// folders go, ten come): the time to re-read it into the nodes it has
// (what a change batch runs) and, for comparison, to rebuild its children
// from a new listing (RefreshNode, what F5 on the folder runs), each up to
// the next painted frame; then the re-read when a tenth of the folder's
// count arrives at once.
void BM_ReReadLargeFolder(benchmark::State& state)
{
    Scratch scratch;
    const QString big = scratch.make("reread", true);
    int round = 0;
    const auto change = [&] {
        QString script = QString("cd '%1'").arg(big);
        for (int i = 0; i < 10; ++i)
            script += QString(" && rmdir %1 && mkdir new-%2-%3").arg(round * 10 + i + 1).arg(round).arg(i);
        QProcess::execute("sh", {"-c", script});
        ++round;
    };
    for (auto _ : state) {
        TVXExplorerTree tree;
        openDialogTree(tree);
        PDataNode node = openAndPaint(tree, big);
        for (PDataNode c = tree.GetFirstChild(node); c; c = tree.GetNextSibling(c)) {
        }
        waitForAnswers(ExpandMarkThreadManager());
        change();
        const double merge = secondsToFrame(tree, [&] { tree.MergeFolderChildren(node); });
        change();
        const double refresh = secondsToFrame(tree, [&] { tree.RefreshNode(node); });
        // A tenth of the folder arrives at once (a copy into it).
        QProcess::execute("sh", {"-c", QString("cd '%1' && seq 1 %2 | sed 's/^/many-/' | xargs mkdir")
                                           .arg(big).arg(entries() / 10)});
        const double mergeMany = secondsToFrame(tree, [&] { tree.MergeFolderChildren(node); });
        state.SetIterationTime(merge);
        state.counters["merge_s"] = merge;
        state.counters["refresh_node_s"] = refresh;
        state.counters["merge_tenth_new_s"] = mergeMany;
        state.counters["children"] = double(tree.GetChildCount(node));
    }
}

// A write to every file of the large folder while it is open (a burst a
// copy or a "touch *" makes): the batch holds the folder's update and one
// item update per file, and is handled up to the next painted frame.
void BM_BurstOfItemUpdates(benchmark::State& state)
{
    Scratch scratch;
    const QString big = scratch.make("burst", false);
    for (auto _ : state) {
        TVXExplorerTree tree;
        openDialogTree(tree, foFolders | foNonFolders);
        PDataNode node = openAndPaint(tree, big);
        PItemIDList folder = PathToPIDL(big);
        auto* list = new TVXShellEventList();
        list->RefCount = 1;
        list->Items.push_back(TVXShellEvent::Make(seUpdateDir, folder, folder));
        for (PDataNode c = tree.GetFirstChild(node); c; c = tree.GetNextSibling(c)) {
            PCItemIDList item = tree.NodeNamespace(c)->AbsolutePIDL();
            list->Items.push_back(TVXShellEvent::Make(seUpdateItem, item, item));
            list->Items.push_back(TVXShellEvent::Make(seAttributes, item, item));
        }
        std::free(folder);
        const double handled = secondsToFrame(tree, [&] { tree.DeliverShellNotify(list); });
        state.SetIterationTime(handled);
        state.counters["batch_s"] = handled;
        state.counters["children"] = double(tree.GetChildCount(node));
    }
}

void BM_ExpandFolderOfFolders(benchmark::State& state) { expandLargeFolder(state, true); }
void BM_ExpandFolderOfFiles(benchmark::State& state) { expandLargeFolder(state, false); }

void BM_BrowseToTenLevels(benchmark::State& state)
{
    Scratch scratch;
    QString deep = scratch.dir.path();
    for (int i = 0; i < 10; ++i) {
        deep += QStringLiteral("/level %1").arg(i);
        for (int j = 0; j < 20; ++j)
            QDir().mkpath(deep + QStringLiteral("/../sibling %1").arg(j));
    }
    QDir().mkpath(deep);
    for (auto _ : state) {
        TVXExplorerTree tree;
        openDialogTree(tree);
        QElapsedTimer t;
        t.start();
        tree.BrowseTo(deep);
        paint(tree);
        const double firstPaint = t.elapsed() / 1000.0;
        pumpUntil([] { return GlobalThreadManager()->HasWorker() && GlobalThreadManager()->Worker()->QueueCount() == 0; },
                  60000);
        QCoreApplication::processEvents();
        state.SetIterationTime(t.elapsed() / 1000.0);
        state.counters["first_paint_s"] = firstPaint;
        state.counters["total_s"] = t.elapsed() / 1000.0;
    }
}

// The folder browser showing a folder of QM_BENCH_ENTRIES subfolders (20,000
// here by default: the check runs once per child): the time a click on the
// folder's box takes to check it and every child with it, and to take the
// check back, with the folder selected and with nothing selected.
void BM_CheckAFolderOfManyInTheDialog(benchmark::State& state)
{
    Scratch scratch;
    const QString big = scratch.fill("checked", benchEntries(20000), "mkdir");
    for (auto _ : state) {
        TBrowseForFoldersForm form;
        form.show();
        form.XET->BrowseTo(big, true, true, true, false);
        PDataNode node = form.XET->FocusedNode();
        // Seconds to check the folder, and to take the check back.
        const auto checkAndUncheck = [&] {
            QElapsedTimer t;
            t.start();
            form.XET->SetCheckState(node, csCheckedNormal);
            const double checked = t.elapsed() / 1000.0;
            t.restart();
            form.XET->SetCheckState(node, csUncheckedNormal);
            return std::pair{checked, t.elapsed() / 1000.0};
        };
        const auto [check, uncheck] = checkAndUncheck();
        // Again with nothing selected: no selected path settles OK then.
        form.XET->ClearSelection();
        const auto [checkAlone, uncheckAlone] = checkAndUncheck();
        state.SetIterationTime(check + uncheck + checkAlone + uncheckAlone);
        state.counters["check_s"] = check;
        state.counters["uncheck_s"] = uncheck;
        state.counters["unselected_check_s"] = checkAlone;
        state.counters["unselected_uncheck_s"] = uncheckAlone;
        state.counters["children"] = double(form.XET->GetChildCount(node));
    }
}

} // namespace

BENCHMARK(BM_CheckAFolderOfManyInTheDialog)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExpandFolderOfFolders)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExpandFolderOfFiles)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReReadLargeFolder)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BurstOfItemUpdates)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BrowseToTenLevels)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    ShellLibraryStartup();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    FreeExpandMarkThreadManager();
    FreeGlobalThreadManager();
    ShellLibraryShutdown();
    return 0;
}
