// The tree control at a million nodes: inserting them in one bracket,
// expanding everything (and a chain thousands of levels deep), repainting an
// 800 x 600 viewport at the top and at the bottom, sorting 100,000 siblings by
// caption, and keyboard range selection over a million rows.
#include <benchmark/benchmark.h>

#include "bench/TreeBench.h"
#include "tree/DataTreeExport.h"
#include "tree/DataTreeUtils.h"
#include "tree/DataTreesAccessible.h"

#include <QAccessible>
#include <QFontMetrics>
#include <QApplication>
#include <QImage>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

namespace {

// A value in KiB from /proc/self/status ("VmRSS", "VmHWM").
long statusKiB(const std::string& key)
{
    std::ifstream status("/proc/self/status");
    std::string name;
    long value = 0;
    while (status >> name) {
        if (name == key + ":") {
            status >> value;
            return value;
        }
        status.ignore(1 << 16, '\n');
    }
    return 0;
}

// Starts a new peak: the high-water mark falls back to what is resident now.
bool resetPeak()
{
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return bool(clear);
}

std::unique_ptr<TDataStringTree> makeTree() { return makeBenchTree(QStringLiteral("Folder ")); }

// 1,000 top-level nodes of 999 children: a million nodes.
void fill(TDataStringTree& tree) { fillBenchTree(tree, 1000, 999); }

// A shown chain of single children, depth levels deep, opened only as far as
// the tree has been expanded.
std::unique_ptr<TDataStringTree> makeShownChain(uint32_t depth, QSize size)
{
    auto tree = makeTree();
    tree->resize(size);
    tree->OnInitNode = [depth](TBaseDataTree* t, PDataNode, PDataNode node, TDTInitNodeStates& states) {
        if (t->GetNodeLevel(node) + 1 < depth)
            states += ivsHasChildren;
    };
    tree->OnInitChildren = [](TBaseDataTree*, PDataNode, uint32_t& count) { count = 1; };
    tree->SetRootNodeCount(1);
    tree->show();
    QApplication::processEvents();
    return tree;
}

} // namespace

static void BM_InsertMillionNodes(benchmark::State& state)
{
    long grown = 0;
    long peak = 0;
    bool peakMeasured = true;
    for (auto _ : state) {
        state.PauseTiming();
        auto tree = makeTree();
        const long before = statusKiB("VmRSS");
        peakMeasured = resetPeak() && peakMeasured;
        state.ResumeTiming();
        fill(*tree);
        state.PauseTiming();
        grown = std::max(grown, statusKiB("VmRSS") - before);
        peak = std::max(peak, statusKiB("VmHWM") - before);
        benchmark::DoNotOptimize(tree->TotalCount());
        tree.reset();
        state.ResumeTiming();
    }
    state.counters["nodes"] = 1000000;
    // What the nodes keep once inserted, and the most the insertion needed on the way.
    state.counters["MiB_for_nodes"] = double(grown) / 1024.0;
    if (peakMeasured)
        state.counters["MiB_peak"] = double(peak) / 1024.0;
}
BENCHMARK(BM_InsertMillionNodes)->Unit(benchmark::kMillisecond)->Iterations(3);

static void BM_ExpandAll(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        auto tree = makeTree();
        fill(*tree);
        state.ResumeTiming();
        tree->FullExpand();
        state.PauseTiming();
        benchmark::DoNotOptimize(tree->VisibleCount());
        tree.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ExpandAll)->Unit(benchmark::kMillisecond)->Iterations(3);

// Expanding a chain of single children in a shown tree: every level is a
// toggle of its own, so whatever a toggle costs per row above or below it
// adds up over the depth.
static void BM_ExpandDeepChain(benchmark::State& state)
{
    const uint32_t depth = uint32_t(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        auto tree = makeShownChain(depth, QSize(800, 600));
        state.ResumeTiming();
        tree->FullExpand();
        state.PauseTiming();
        if (tree->VisibleCount() != depth)
            state.SkipWithError("not every level was shown");
        tree.reset();
        state.ResumeTiming();
    }
    state.counters["levels"] = double(depth);
}
BENCHMARK(BM_ExpandDeepChain)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond)->Iterations(3);

static void BM_Repaint(benchmark::State& state)
{
    auto tree = makeTree();
    fill(*tree);
    tree->FullExpand();
    tree->show();
    QImage image(800, 600, QImage::Format_ARGB32_Premultiplied);
    const int top = state.range(0) == 0 ? 0 : tree->RangeY() - 600;
    for (auto _ : state) {
        QPainter painter(&image);
        tree->PaintTree(painter, QRect(0, top, 800, 600), QPoint(0, 0), {poDrawSelection, poDrawFocusRect});
    }
    state.SetLabel(state.range(0) == 0 ? "top" : "bottom");
    // Every row's caption is drawn: the image holds text of the last row as well.
    const QRgb background = image.pixel(300, 599);
    bool inked = false;
    for (int y = 600 - tree->DefaultNodeHeight(); y < 600 && !inked; ++y)
        for (int x = 0; x < 300 && !inked; ++x)
            inked = image.pixel(x, y) != background;
    if (!inked)
        state.SkipWithError("the last row was not painted");
    if (qEnvironmentVariableIsSet("QM_BENCH_TREE_IMAGE"))
        image.save(qEnvironmentVariable("QM_BENCH_TREE_IMAGE") + (state.range(0) == 0 ? "-top.png" : "-bottom.png"));
}
BENCHMARK(BM_Repaint)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// A repaint of the window over rows as wide as a very long caption makes
// (the argument: characters), with dotted horizontal grid lines.
static void BM_RepaintBesideAVeryWideRow(benchmark::State& state)
{
    const QString caption(int(state.range(0)), QLatin1Char('W'));
    auto tree = makeBenchTree(QStringLiteral("row "));
    tree->OnGetText = [&caption](TBaseDataTree*, PDataNode node, TColumnIndex, TDSTTextType, QString& text) {
        text = node->Index == 0 ? caption : QStringLiteral("row");
    };
    tree->TreeOptions().SetPaintOptions(tree->TreeOptions().PaintOptions() + TDTPaintOptions{toShowHorzGridLines});
    fillBenchTree(*tree, 40, 0);
    tree->show();
    QApplication::processEvents();
    QImage image(800, 600, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        QPainter painter(&image);
        tree->PaintTree(painter, QRect(0, 0, 800, 600), QPoint(0, 0), {poBackground, poGridLines});
    }
    state.counters["range"] = double(tree->RangeX());
}
BENCHMARK(BM_RepaintBesideAVeryWideRow)->Arg(1000)->Arg(1000000)->Unit(benchmark::kMillisecond);

// After a change the position cache is rebuilt on the next lookup: one walk
// over the million visible rows.
static void BM_CacheRebuild(benchmark::State& state)
{
    auto tree = makeTree();
    fill(*tree);
    tree->FullExpand();
    for (auto _ : state) {
        tree->InvalidateCache();
        benchmark::DoNotOptimize(tree->GetNodeAt(0, tree->RangeY() - 5));
    }
}
BENCHMARK(BM_CacheRebuild)->Unit(benchmark::kMillisecond);

// The same walk on the validation thread of a shown tree, until the tree
// has taken the cache over on the GUI thread.
static void BM_CacheValidationThread(benchmark::State& state)
{
    auto tree = makeTree();
    fill(*tree);
    tree->FullExpand();
    tree->show();
    QApplication::processEvents();
    for (auto _ : state) {
        tree->InvalidateCache();
        tree->ValidateCache();
        while (!tree->TreeStates().contains(tsUseCache))
            QApplication::processEvents(QEventLoop::AllEvents, 1);
    }
}
BENCHMARK(BM_CacheValidationThread)->Unit(benchmark::kMillisecond);

// An accessibility client asking about the rows one after another: each
// question checks that the node it names belongs to the tree.
static void BM_AccessibleRowQueries(benchmark::State& state)
{
    auto tree = makeTree();
    fill(*tree);
    PDataNode node = tree->GetLastNoInit();
    for (auto _ : state) {
        for (int i = 0; i < 100; ++i)
            benchmark::DoNotOptimize(tree->AccessibleNextItem(9, node));
    }
}
BENCHMARK(BM_AccessibleRowQueries)->Unit(benchmark::kMillisecond);

// A screen reader reading a tree of shown rows in turn: each row asked for
// by its index, and its index asked for again.
static void BM_AccessibleRowsReadInTurn(benchmark::State& state)
{
    const int rows = int(state.range(0));
    auto tree = makeTree();
    tree->SetRootNodeCount(uint32_t(rows));
    InstallDataTreeAccessibility();
    auto* iface = dynamic_cast<TDataTreeAccessible*>(QAccessible::queryAccessibleInterface(tree.get()));
    if (!iface) {
        state.SkipWithError("no accessible interface");
        return;
    }
    for (auto _ : state) {
        int wrong = 0;
        for (int i = 0; i < iface->childCount(); ++i)
            wrong += iface->indexOfChild(iface->child(i)) != i;
        if (wrong)
            state.SkipWithError("a row gave another index");
    }
    state.counters["rows"] = double(rows);
}
BENCHMARK(BM_AccessibleRowsReadInTurn)->Arg(20000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(1);

static void BM_SortSiblingsByCaption(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        auto tree = makeTree();
        tree->SetRootNodeCount(100000);
        // Captions in a scrambled order, each node's kept with the node and
        // asked through the text event as painting asks it, compared as texts.
        std::vector<QString> captions(100000);
        for (PDataNode n = tree->RootNode()->FirstChild; n; n = n->NextSibling)
            captions[n->Index] = QStringLiteral("Folder %1").arg((n->Index * 7919u) % 100000u);
        tree->OnGetText = [&](TBaseDataTree*, PDataNode node, TColumnIndex, TDSTTextType, QString& text) {
            text = **tree->GetNodeData<const QString*>(node);
        };
        tree->OnCompareNodes = [&](TBaseDataTree*, PDataNode a, PDataNode b, TColumnIndex column, int& result) {
            result = QString::compare(tree->GetText(a, column), tree->GetText(b, column), Qt::CaseInsensitive);
        };
        for (PDataNode n = tree->RootNode()->FirstChild; n; n = n->NextSibling)
            *tree->GetNodeData<const QString*>(n) = &captions[n->Index];
        state.ResumeTiming();
        tree->Sort(nullptr, 0, sdAscending, false);
        state.PauseTiming();
        tree.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_SortSiblingsByCaption)->Unit(benchmark::kMillisecond)->Iterations(3);

// Inverting the selection over 1,000 initialised top-level nodes whose
// 1,000 children each are listed only on demand (10^6 possible nodes): the
// walk touches the nodes that exist and lists nothing.
static void BM_InvertSelectionLazy(benchmark::State& state)
{
    TDataStringTree tree;
    tree.TreeOptions().SetAutoOptions({});
    tree.TreeOptions().SetSelectionOptions({toMultiSelect});
    int listed = 0;
    tree.OnInitNode = [](TBaseDataTree* t, PDataNode, PDataNode node, TDTInitNodeStates& states) {
        if (t->GetNodeLevel(node) == 0)
            states += ivsHasChildren;
    };
    tree.OnInitChildren = [&](TBaseDataTree*, PDataNode, uint32_t& count) {
        ++listed;
        count = 1000;
    };
    tree.SetRootNodeCount(1000);
    for (PDataNode n = tree.RootNode()->FirstChild; n; n = n->NextSibling)
        tree.InitNode(n);
    const uint32_t before = tree.TotalCount();
    for (auto _ : state)
        tree.InvertSelection(false);
    state.counters["nodes_before"] = double(before);
    state.counters["nodes_after"] = double(tree.TotalCount());
    state.counters["folders_listed"] = double(listed);
}
BENCHMARK(BM_InvertSelectionLazy)->Unit(benchmark::kMillisecond);

// Keyboard range selection over a flat list of rows, as the user presses the
// keys: Shift+End from the first row selects every row; Shift+Home from the
// last row of that range shrinks it back to the first; Shift+PageDown from
// the first row with everything after it selected shrinks it by a page.
namespace {

void pressKey(TBaseDataTree& tree, int key, Qt::KeyboardModifiers modifiers)
{
    QKeyEvent press(QEvent::KeyPress, key, modifiers);
    QApplication::sendEvent(&tree, &press);
}

std::unique_ptr<TDataStringTree> makeRows(int rows)
{
    auto tree = makeTree();
    tree->TreeOptions().SetSelectionOptions({toMultiSelect});
    tree->SetRootNodeCount(uint32_t(rows));
    // Rows that were once shown are initialised: the keys measure the selection, not that.
    for (PDataNode n = tree->GetFirst(); n; n = tree->GetNext(n))
        benchmark::DoNotOptimize(n);
    tree->show();
    QApplication::processEvents();
    return tree;
}

// The first row focused and the only one selected, as a click leaves it.
void startAtFirstRow(TBaseDataTree& tree)
{
    pressKey(tree, Qt::Key_Home, Qt::NoModifier);
    if (tree.SelectedCount() != 1 || tree.FocusedNode() != tree.GetFirst())
        std::abort();
}

} // namespace

static void BM_ShiftEndFromTheFirstRow(benchmark::State& state)
{
    auto tree = makeRows(int(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        startAtFirstRow(*tree);
        state.ResumeTiming();
        pressKey(*tree, Qt::Key_End, Qt::ShiftModifier);
    }
    if (tree->SelectedCount() != uint32_t(state.range(0)))
        state.SkipWithError("Shift+End did not select every row");
    state.counters["rows"] = double(state.range(0));
}
BENCHMARK(BM_ShiftEndFromTheFirstRow)->Arg(5000)->Arg(20000)->Arg(1000000)->Unit(benchmark::kMillisecond);

static void BM_ShiftHomeBackToTheFirstRow(benchmark::State& state)
{
    auto tree = makeRows(int(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        startAtFirstRow(*tree);
        pressKey(*tree, Qt::Key_End, Qt::ShiftModifier);
        state.ResumeTiming();
        pressKey(*tree, Qt::Key_Home, Qt::ShiftModifier);
    }
    if (tree->SelectedCount() != 1)
        state.SkipWithError("Shift+Home did not shrink the range to its anchor");
    state.counters["rows"] = double(state.range(0));
}
BENCHMARK(BM_ShiftHomeBackToTheFirstRow)->Arg(5000)->Arg(20000)->Arg(1000000)->Unit(benchmark::kMillisecond);

static void BM_ShiftPageDownInALargeRange(benchmark::State& state)
{
    auto tree = makeRows(int(state.range(0)));
    startAtFirstRow(*tree);
    pressKey(*tree, Qt::Key_End, Qt::ShiftModifier);
    pressKey(*tree, Qt::Key_Home, Qt::NoModifier);
    // Anchor on the last row, focus on the first: every row selected.
    pressKey(*tree, Qt::Key_End, Qt::NoModifier);
    pressKey(*tree, Qt::Key_Home, Qt::ShiftModifier);
    const uint32_t all = tree->SelectedCount();
    for (auto _ : state) {
        pressKey(*tree, Qt::Key_PageDown, Qt::ShiftModifier);
        state.PauseTiming();
        pressKey(*tree, Qt::Key_Home, Qt::ShiftModifier);
        state.ResumeTiming();
    }
    if (all != uint32_t(state.range(0)) || tree->SelectedCount() != all)
        state.SkipWithError("the range did not follow the focus");
    state.counters["rows"] = double(state.range(0));
}
BENCHMARK(BM_ShiftPageDownInALargeRange)->Arg(5000)->Arg(20000)->Arg(1000000)->Unit(benchmark::kMillisecond);

// The first presses in a tree just made, and presses in a tree whose rows
// were sorted so that their order on screen is not the order in which they
// were made: Shift+End from the first row, Shift+Home back to it, and
// Shift+End again, then a plain click on the last row that leaves it the
// only one selected. Each iteration makes its tree anew (untimed); the
// counters give each press and the click in milliseconds, the time is their sum. With
// handlers, the tree tells a handler of each row added to or dropped from
// the selection, which the range cannot do by marks alone.
namespace {

// A row order unrelated to the nodes' addresses, the same on every run.
uint64_t scrambled(PDataNode node)
{
    uint64_t x = reinterpret_cast<uintptr_t>(node) * 0x9E3779B97F4A7C15ull;
    return x ^ (x >> 29);
}

double threadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// The press's time, and in cpu the processor time it took: on a shared
// machine the difference is the time the press waited for a processor.
// A plain click on the focused row's caption, which leaves that row the only
// one selected: the time it took, and its processor time in cpu as above.
double clickFocusedMs(TBaseDataTree& tree, double& cpu)
{
    PDataNode node = tree.FocusedNode();
    const QRect r = tree.GetDisplayRect(node, NoColumn, true);
    const QPointF p(r.left() + 2, r.center().y());
    const QPointF global = tree.viewport()->mapToGlobal(p);
    QMouseEvent press(QEvent::MouseButtonPress, p, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, p, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    const double cpuStart = threadCpuMs();
    const auto start = std::chrono::steady_clock::now();
    QApplication::sendEvent(tree.viewport(), &press);
    QApplication::sendEvent(tree.viewport(), &release);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    cpu = std::max(cpu, threadCpuMs() - cpuStart);
    return ms;
}

double pressMs(TBaseDataTree& tree, int key, double& cpu)
{
    const double cpuStart = threadCpuMs();
    const auto start = std::chrono::steady_clock::now();
    pressKey(tree, key, Qt::ShiftModifier);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    cpu = std::max(cpu, threadCpuMs() - cpuStart);
    return ms;
}

} // namespace

static void BM_ShiftEndHomeInANewTree(benchmark::State& state)
{
    const int rows = int(state.range(0));
    const bool sorted = state.range(1) != 0;
    const bool handlers = state.range(2) != 0;
    double end = 0, home = 0, endAgain = 0, click = 0, cpu = 0;
    // Each press's processor time, the part of it a busy machine does not add to.
    double endCpu = 0, homeCpu = 0, endAgainCpu = 0, clickCpu = 0;
    bool selected = true;
    size_t added = 0, removed = 0;
    for (auto _ : state) {
        auto tree = makeRows(rows);
        if (handlers) {
            tree->OnAddToSelection = [&added](TBaseDataTree*, PDataNode) { ++added; };
            tree->OnRemoveFromSelection = [&removed](TBaseDataTree*, PDataNode) { ++removed; };
        }
        if (sorted) {
            tree->OnCompareNodes = [](TBaseDataTree*, PDataNode a, PDataNode b, TColumnIndex, int& result) {
                result = scrambled(a) < scrambled(b) ? -1 : (scrambled(a) > scrambled(b) ? 1 : 0);
            };
            tree->SortTree(NoColumn, sdAscending, false);
        }
        startAtFirstRow(*tree);
        const double e = pressMs(*tree, Qt::Key_End, endCpu);
        selected = selected && tree->SelectedCount() == uint32_t(rows);
        const double h = pressMs(*tree, Qt::Key_Home, homeCpu);
        selected = selected && tree->SelectedCount() == 1;
        const double a = pressMs(*tree, Qt::Key_End, endAgainCpu);
        selected = selected && tree->SelectedCount() == uint32_t(rows);
        const double c = clickFocusedMs(*tree, clickCpu);
        cpu = std::max({cpu, endCpu, homeCpu, endAgainCpu, clickCpu});
        selected = selected && tree->SelectedCount() == 1 && tree->GetSelected(tree->GetLast());
        state.SetIterationTime((e + h + a + c) / 1000.0);
        end = std::max(end, e);
        home = std::max(home, h);
        endAgain = std::max(endAgain, a);
        click = std::max(click, c);
    }
    // Each press after the first row's tells of every other row once, and
    // the click of every row but the one it keeps.
    const size_t told = handlers ? size_t(state.iterations()) * size_t(rows - 1) : 0;
    if (!selected || added < 2 * told || removed < 2 * told)
        state.SkipWithError("the range did not follow the keys");
    state.counters["rows"] = double(rows);
    state.counters["end_ms_max"] = end;
    state.counters["home_ms_max"] = home;
    state.counters["end_again_ms_max"] = endAgain;
    state.counters["clear_click_ms_max"] = click;
    state.counters["cpu_ms_max"] = cpu;
    state.counters["end_cpu_ms_max"] = endCpu;
    state.counters["home_cpu_ms_max"] = homeCpu;
    state.counters["end_again_cpu_ms_max"] = endAgainCpu;
    state.counters["clear_click_cpu_ms_max"] = clickCpu;
}
BENCHMARK(BM_ShiftEndHomeInANewTree)
    ->ArgsProduct({{1000000}, {0, 1}, {0, 1}})
    ->ArgNames({"rows", "sorted", "handlers"})
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

// A shown tree of 1,000 expanded top nodes with 1,000 children each
// (1,001,000 rows): every toggle of a bracket changes the rows, and whatever a
// toggle costs per row is paid a thousand or a million times over.
namespace {

// scrolledDown: the view shows the last rows instead of the first.
std::unique_ptr<TDataStringTree> makeWideShownTree(bool scrolledDown)
{
    auto tree = makeTree();
    tree->resize(400, 300);
    fillBenchTree(*tree, 1000, 1000);
    tree->BeginUpdate();
    for (PDataNode n = tree->RootNode()->FirstChild; n; n = n->NextSibling)
        tree->SetExpanded(n, true);
    tree->EndUpdate();
    tree->show();
    QApplication::processEvents();
    if (scrolledDown)
        tree->SetOffsetY(-tree->RangeY());
    return tree;
}

} // namespace

static void BM_FullCollapseWide(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        auto tree = makeWideShownTree(state.range(0) != 0);
        state.ResumeTiming();
        tree->FullCollapse();
        state.PauseTiming();
        if (tree->VisibleCount() != 1000)
            state.SkipWithError("the children stayed shown");
        tree.reset();
        state.ResumeTiming();
    }
    state.counters["rows"] = 1001000;
}
BENCHMARK(BM_FullCollapseWide)->ArgName("scrolled_down")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

// A bracket that toggles each top node: collapsing all of them, or expanding
// them again after a full collapse.
static void BM_ToggleBracketWide(benchmark::State& state)
{
    const bool expand = state.range(0) != 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto tree = makeWideShownTree(state.range(1) != 0);
        if (expand)
            tree->FullCollapse();
        state.ResumeTiming();
        tree->BeginUpdate();
        for (PDataNode n = tree->RootNode()->FirstChild; n; n = n->NextSibling)
            tree->ToggleNode(n);
        tree->EndUpdate();
        state.PauseTiming();
        if (tree->VisibleCount() != (expand ? 1001000u : 1000u))
            state.SkipWithError("not every top node toggled");
        tree.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ToggleBracketWide)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->ArgNames({"expand", "scrolled_down"})
    ->Unit(benchmark::kMillisecond)->Iterations(3);

// A full expand of the same tree after a full collapse: a million leaves on
// the walk.
static void BM_FullExpandWide(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        auto tree = makeWideShownTree(false);
        tree->FullCollapse();
        state.ResumeTiming();
        tree->FullExpand();
        state.PauseTiming();
        if (tree->VisibleCount() != 1001000)
            state.SkipWithError("not every row was shown");
        tree.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_FullExpandWide)->Unit(benchmark::kMillisecond)->Iterations(1);

// Collapsing a chain of single children, every level expanded, in a shown tree.
static void BM_FullCollapseDeepChain(benchmark::State& state)
{
    const uint32_t depth = uint32_t(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        auto tree = makeShownChain(depth, QSize(400, 300));
        tree->FullExpand();
        QApplication::processEvents();
        if (state.range(1) != 0)
            tree->SetOffsetY(-tree->RangeY());
        state.ResumeTiming();
        tree->FullCollapse();
        state.PauseTiming();
        if (tree->VisibleCount() != 1)
            state.SkipWithError("levels stayed shown");
        tree.reset();
        state.ResumeTiming();
    }
    state.counters["levels"] = double(depth);
}
BENCHMARK(BM_FullCollapseDeepChain)
    ->ArgsProduct({{4000}, {0, 1}})
    ->ArgNames({"levels", "scrolled_down"})
    ->Unit(benchmark::kMillisecond)->Iterations(1);

// Whole-chain operations on a chain of single children 30,000 levels deep,
// every level open and shown: each is one pass over the chain, and whatever
// it does per row that climbs to the root adds up to depth x depth steps.
namespace {

constexpr uint32_t kDeepChain = 30000;

// Made without handlers and without a step that climbs the chain: every level
// is added at the top, then each moved under the one before it from the
// deepest up (each move joins two top rows), then opened from the deepest up,
// so no level's opening climbs past its closed parent. Adding each level under
// the one above instead climbs to the root once per level, and at 200,000
// levels the making alone took longer than anything it is made to measure.
std::unique_ptr<TDataStringTree> makeOpenChain(uint32_t depth)
{
    auto tree = makeTree();
    tree->resize(400, 300);
    tree->TreeOptions().SetSelectionOptions({toMultiSelect});
    std::vector<PDataNode> levels;
    levels.reserve(depth);
    tree->BeginUpdate();
    for (uint32_t i = 0; i < depth; ++i)
        levels.push_back(tree->AddChild(nullptr));
    for (size_t i = levels.size(); i-- > 1;)
        tree->MoveTo(levels[i], levels[i - 1], amAddChildLast, false);
    for (size_t i = levels.size(); i-- > 1;)
        tree->SetExpanded(levels[i - 1], true);
    tree->EndUpdate();
    tree->show();
    QApplication::processEvents();
    if (tree->VisibleCount() != depth || tree->RootNode()->ChildCount != 1)
        std::abort();
    return tree;
}

} // namespace

static void BM_DeepChainSortedSelection(benchmark::State& state)
{
    auto tree = makeOpenChain(kDeepChain);
    tree->SelectAll(false);
    size_t found = 0;
    for (auto _ : state)
        found = tree->GetSortedSelection(state.range(0) != 0).size();
    if (found != (state.range(0) != 0 ? 1u : kDeepChain))
        state.SkipWithError("wrong number of nodes");
    state.counters["levels"] = kDeepChain;
}
BENCHMARK(BM_DeepChainSortedSelection)->ArgName("resolve")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);

static void BM_DeepChainExport(benchmark::State& state)
{
    const uint32_t depth = uint32_t(state.range(1));
    auto tree = makeOpenChain(depth);
    double bytes = 0;
    for (auto _ : state) {
        if (state.range(0) == 2) {
            bytes = double(ExportToRtf(tree.get(), txAll).size());
        } else {
            const qsizetype length = state.range(0) == 0 ? ExportToText(tree.get(), txAll, QStringLiteral("\t")).size()
                                                         : ExportToHtml(tree.get(), txAll).size();
            bytes = double(length) * 2;
        }
    }
    state.counters["levels"] = depth;
    state.counters["MiB_text"] = bytes / (1024.0 * 1024.0);
}
// The indents alone make the text depth x depth / 2 separators long, the
// HTML sixteen characters and the RTF four bytes for each of them: 13.7 GiB
// of HTML at 30,000 levels, so the HTML and RTF go 5,000 deep. (0 text,
// 1 HTML, 2 RTF.)
BENCHMARK(BM_DeepChainExport)
    ->Args({0, kDeepChain})
    ->Args({1, 5000})
    ->Args({2, 5000})
    ->ArgNames({"format", "levels"})
    ->Unit(benchmark::kMillisecond)->Iterations(1);

static void BM_DeepChainMaxColumnWidth(benchmark::State& state)
{
    auto tree = makeOpenChain(kDeepChain);
    int width = 0;
    for (auto _ : state)
        width = tree->GetMaxColumnWidth(NoColumn, false);
    benchmark::DoNotOptimize(width);
    state.counters["levels"] = kDeepChain;
}
BENCHMARK(BM_DeepChainMaxColumnWidth)->Unit(benchmark::kMillisecond)->Iterations(1);

// Times one step on an open chain made anew (untimed) for each iteration,
// state.range(0) levels deep; prepare readies
// it, after(depth) is how many rows the step leaves shown or, with
// selectedAfter, selected.
template <typename Prepare, typename Step, typename After>
void timeOnFreshChain(benchmark::State& state, Prepare prepare, Step step, After after, bool selectedAfter = false)
{
    const uint32_t depth = uint32_t(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        auto tree = makeOpenChain(depth);
        prepare(*tree);
        QApplication::processEvents();
        state.ResumeTiming();
        step(*tree);
        state.PauseTiming();
        if ((selectedAfter ? tree->SelectedCount() : tree->VisibleCount()) != after(depth))
            state.SkipWithError("the step left other rows than it should");
        tree.reset();
        state.ResumeTiming();
    }
    state.counters["levels"] = depth;
}

static uint32_t everyLevel(uint32_t depth) { return depth; }
static uint32_t oneLevel(uint32_t) { return 1; }

// Shift+Home from the deepest row: a range over every level.
static void BM_DeepChainShiftHome(benchmark::State& state)
{
    timeOnFreshChain(
        state,
        [](TDataStringTree& tree) {
            PDataNode deepest = tree.GetLastVisible(nullptr, true);
            tree.SetFocusedNode(deepest);
            tree.SetSelected(deepest, true);
        },
        [](TDataStringTree& tree) { pressKey(tree, Qt::Key_Home, Qt::ShiftModifier); }, everyLevel, true);
}
BENCHMARK(BM_DeepChainShiftHome)->ArgName("levels")->Arg(kDeepChain)->Unit(benchmark::kMillisecond)->Iterations(1);

// SelectAll and InvertSelection over the shown rows of the open chain, each
// selecting every level. (0 SelectAll, 1 InvertSelection.)
static void BM_DeepChainSelectShown(benchmark::State& state)
{
    const bool invert = state.range(1) != 0;
    timeOnFreshChain(
        state, [](TDataStringTree&) {},
        [=](TDataStringTree& tree) {
            if (invert)
                tree.InvertSelection(true);
            else
                tree.SelectAll(true);
        },
        everyLevel, true);
}
BENCHMARK(BM_DeepChainSelectShown)
    ->Args({kDeepChain, 0})
    ->Args({kDeepChain, 1})
    ->Args({200000, 0})
    ->Args({200000, 1})
    ->ArgNames({"levels", "invert"})
    ->Unit(benchmark::kMillisecond)->Iterations(1);

// A key on the open chain: Left on the deepest row (to its parent), Left on
// the top row (closes the chain), End from the top row and Home from the
// deepest one, each moving the focus; Right on the closed top row opens it.
static void BM_DeepChainKey(benchmark::State& state)
{
    const int key = int(state.range(1));
    const bool fromDeepest = state.range(2) != 0;
    const bool closed = key == Qt::Key_Right;
    timeOnFreshChain(
        state,
        [=](TDataStringTree& tree) {
            PDataNode node = fromDeepest ? tree.GetLastVisible(nullptr, true) : tree.GetFirst();
            if (closed)
                tree.FullCollapse();
            tree.SetFocusedNode(node);
            tree.ScrollIntoView(node, false);
        },
        [=](TDataStringTree& tree) { pressKey(tree, key, Qt::NoModifier); },
        [=](uint32_t depth) { return key == Qt::Key_Left && !fromDeepest ? 1u : closed ? 2u : depth; });
}
BENCHMARK(BM_DeepChainKey)
    ->Args({200000, Qt::Key_Left, 1})
    ->Args({200000, Qt::Key_Left, 0})
    ->Args({200000, Qt::Key_End, 0})
    ->Args({200000, Qt::Key_Home, 1})
    ->Args({200000, Qt::Key_Right, 0})
    ->ArgNames({"levels", "key", "from_deepest"})
    ->Unit(benchmark::kMillisecond)->Iterations(1);

static void BM_DeepChainFullCollapse(benchmark::State& state)
{
    timeOnFreshChain(state, [](TDataStringTree&) {}, [](TDataStringTree& tree) { tree.FullCollapse(); }, oneLevel);
}
BENCHMARK(BM_DeepChainFullCollapse)->ArgName("levels")->Arg(kDeepChain)->Arg(200000)->Unit(benchmark::kMillisecond)->Iterations(1);

// A full expand of the same chain made closed: every level is opened from the top down.
static void BM_DeepChainFullExpand(benchmark::State& state)
{
    timeOnFreshChain(state, [](TDataStringTree& tree) { tree.FullCollapse(); },
                     [](TDataStringTree& tree) { tree.FullExpand(); }, everyLevel);
}
BENCHMARK(BM_DeepChainFullExpand)->ArgName("levels")->Arg(kDeepChain)->Arg(200000)->Unit(benchmark::kMillisecond)->Iterations(1);

// The deepest level of the closed chain brought into view: every level above
// it is opened, from the deepest up.
static void BM_DeepChainScrollIntoViewDeepest(benchmark::State& state)
{
    static PDataNode deepest = nullptr;
    timeOnFreshChain(
        state,
        [](TDataStringTree& tree) {
            deepest = tree.GetLastVisible(nullptr, true);
            tree.FullCollapse();
        },
        [](TDataStringTree& tree) { tree.ScrollIntoView(deepest, false); }, everyLevel);
}
BENCHMARK(BM_DeepChainScrollIntoViewDeepest)
    ->ArgName("levels")->Arg(kDeepChain)->Arg(200000)->Unit(benchmark::kMillisecond)->Iterations(1);

// Every level of the open chain closed and opened again, one toggle at a
// time inside one update bracket, from the top down.
static void BM_DeepChainToggleEachInUpdate(benchmark::State& state)
{
    timeOnFreshChain(
        state, [](TDataStringTree&) {},
        [](TDataStringTree& tree) {
            tree.BeginUpdate();
            for (PDataNode run = tree.GetFirst(); run; run = run->FirstChild)
                if (run->FirstChild) {
                    tree.ToggleNode(run);
                    tree.ToggleNode(run);
                }
            tree.EndUpdate();
        },
        everyLevel);
}
BENCHMARK(BM_DeepChainToggleEachInUpdate)
    ->ArgName("levels")->Arg(kDeepChain)->Arg(200000)->Unit(benchmark::kMillisecond)->Iterations(1);

// The whole open chain deleted: cleared (as loading into the tree or closing
// it does), its top level deleted, or the tree destroyed. Each closing level
// must cost the same whatever the depth above it.
static void BM_DeepChainDelete(benchmark::State& state)
{
    const uint32_t depth = uint32_t(state.range(0));
    const int how = int(state.range(1));
    for (auto _ : state) {
        state.PauseTiming();
        auto tree = makeOpenChain(depth);
        state.ResumeTiming();
        if (how == 0)
            tree->Clear();
        else if (how == 1)
            tree->DeleteNode(tree->GetFirst());
        else
            tree.reset();
        state.PauseTiming();
        if (tree && tree->RootNode()->TotalCount != 1)
            state.SkipWithError("nodes were left");
        tree.reset();
        state.ResumeTiming();
    }
    state.counters["levels"] = depth;
}
BENCHMARK(BM_DeepChainDelete)
    ->ArgsProduct({{100000, 200000}, {0, 1, 2}})
    ->Args({1000000, 0})
    ->ArgNames({"levels", "clear_delete_destroy"})
    ->Unit(benchmark::kMillisecond)->Iterations(1);

// Single structure changes outside an update bracket on a shown 300 x 400 tree
// of 200,000 top rows: the explorer tree adds and removes one folder per shell
// notice, so whatever one change costs per row of the tree is paid each time.
namespace {

constexpr uint32_t kSingleChangeRows = 200000;

PDataNode folderInView(TDataStringTree& tree) { return tree.RootNode()->FirstChild->NextSibling; }

// The tree, shown, with its position cache taken over from the thread.
std::unique_ptr<TDataStringTree> makeShownFlatTree(bool scrolledDown)
{
    auto tree = makeTree();
    tree->resize(300, 400);
    tree->BeginUpdate();
    tree->SetRootNodeCount(kSingleChangeRows);
    // A folder of three files in view, for the toggles.
    tree->SetChildCount(folderInView(*tree), 3);
    tree->EndUpdate();
    tree->show();
    QApplication::processEvents();
    if (scrolledDown)
        tree->SetOffsetY(-tree->RangeY());
    while (!tree->TreeStates().contains(tsUseCache))
        QApplication::processEvents(QEventLoop::AllEvents, 1);
    return tree;
}

// state.range(0) changes on a fresh tree, each made by change(tree, node)
// with the node start(tree) found before the clock runs, which a change may
// move on; done(tree, changes) says whether the tree ended as they should
// leave it.
using TSingleChange = std::function<void(TDataStringTree&, PDataNode&)>;
using TSingleChangesDone = std::function<bool(TDataStringTree&, int)>;
void measureSingleChanges(benchmark::State& state, bool scrolledDown, const std::function<PDataNode(TDataStringTree&)>& start,
                          const TSingleChange& change, const TSingleChangesDone& done)
{
    const int changes = int(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        auto tree = makeShownFlatTree(scrolledDown);
        PDataNode node = start(*tree);
        state.ResumeTiming();
        for (int i = 0; i < changes; ++i)
            change(*tree, node);
        state.PauseTiming();
        if (!done(*tree, changes))
            state.SkipWithError("the changes did not leave the tree as they should");
        tree.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * changes);
}

PDataNode middleRow(TDataStringTree& tree)
{
    PDataNode node = tree.RootNode()->FirstChild;
    while (node->Index < tree.RootNode()->ChildCount / 2)
        node = node->NextSibling;
    return node;
}

PDataNode noNode(TDataStringTree&) { return nullptr; }

bool addedOnePerChange(TDataStringTree& tree, int changes)
{
    return tree.RootNode()->ChildCount == kSingleChangeRows + uint32_t(changes);
}

} // namespace

static void BM_SingleAddChild(benchmark::State& state)
{
    measureSingleChanges(state, false, noNode, [](TDataStringTree& tree, PDataNode&) { tree.AddChild(nullptr); },
                         addedOnePerChange);
}
BENCHMARK(BM_SingleAddChild)->Arg(500)->Unit(benchmark::kMillisecond)->Iterations(1);

// Inserted before the first row while the view shows the last rows.
static void BM_SingleInsertAtTopViewedAtBottom(benchmark::State& state)
{
    measureSingleChanges(
        state, true, noNode,
        [](TDataStringTree& tree, PDataNode&) { tree.InsertNode(tree.RootNode()->FirstChild, amInsertBefore); },
        addedOnePerChange);
}
BENCHMARK(BM_SingleInsertAtTopViewedAtBottom)->Arg(500)->Unit(benchmark::kMillisecond)->Iterations(1);

// Deleting one row after another from the middle of the tree.
static void BM_SingleDeleteInTheMiddle(benchmark::State& state)
{
    measureSingleChanges(
        state, false, middleRow,
        [](TDataStringTree& tree, PDataNode& node) {
            PDataNode next = node->NextSibling;
            tree.DeleteNode(node);
            node = next;
        },
        [](TDataStringTree& tree, int changes) { return tree.RootNode()->ChildCount == kSingleChangeRows - uint32_t(changes); });
}
BENCHMARK(BM_SingleDeleteInTheMiddle)->Arg(500)->Unit(benchmark::kMillisecond)->Iterations(1);

// Opening and closing a folder of three files in view.
static void BM_SingleLeafToggle(benchmark::State& state)
{
    measureSingleChanges(
        state, false, folderInView, [](TDataStringTree& tree, PDataNode& folder) { tree.ToggleNode(folder); },
        [](TDataStringTree& tree, int changes) { return tree.VisibleCount() == kSingleChangeRows + (changes % 2 ? 3 : 0); });
}
BENCHMARK(BM_SingleLeafToggle)->Arg(500)->Unit(benchmark::kMillisecond)->Iterations(1);

// One AutoFitColumns(false) over every column of a shown two-row tree with
// state.range(0) columns, each made 50 pixels wide anew (untimed) first.
static void BM_AutoFitManyColumns(benchmark::State& state)
{
    const int columns = int(state.range(0));
    auto tree = makeTree();
    tree->resize(800, 600);
    TDTHeader& header = tree->Header();
    header.Columns().BeginUpdate();
    for (int i = 0; i < columns; ++i)
        header.Columns().AddColumn().SetText(QStringLiteral("Column %1").arg(i));
    header.Columns().EndUpdate();
    header.SetOptions(header.Options() + TDTHeaderOptions{hoVisible});
    tree->SetRootNodeCount(2);
    tree->show();
    QApplication::processEvents();
    int resized = 0;
    tree->OnColumnResize = [&resized](TDTHeader*, TColumnIndex) { ++resized; };
    for (auto _ : state) {
        state.PauseTiming();
        header.Columns().BeginUpdate();
        for (int i = 0; i < columns; ++i)
            header.Columns()[i].SetWidth(50);
        header.Columns().EndUpdate();
        resized = 0;
        state.ResumeTiming();
        header.AutoFitColumns(false, smaNoColumn, -1, -1);
        state.PauseTiming();
        if (resized != columns)
            state.SkipWithError("not every column fired its resize event");
        QApplication::processEvents();
        state.ResumeTiming();
    }
    state.counters["columns"] = columns;
}
BENCHMARK(BM_AutoFitManyColumns)->Arg(3000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(1);

int main(int argc, char** argv)
{
    return runTreeBenchmarks(argc, argv);
}

// Space or a box click with many siblings selected under a tri-state parent
// (SetCheckStateForAll over the selection): the parent follows its children,
// whose states a handler gives on request, as it would in the program.
static void BM_CheckSelectedSiblingsUnderATriStateParent(benchmark::State& state)
{
    const uint32_t siblings = uint32_t(state.range(0));
    uint64_t asked = 0;
    bool right = true;
    for (auto _ : state) {
        state.PauseTiming();
        TBaseDataTree tree;
        tree.TreeOptions().SetAutoOptions({toAutoTristateTracking});
        tree.TreeOptions().SetMiscOptions(tree.TreeOptions().MiscOptions() + TDTMiscOptions{toCheckSupport});
        tree.TreeOptions().SetSelectionOptions({toMultiSelect});
        tree.SetRootNodeCount(1);
        PDataNode parent = tree.GetFirst();
        parent->CheckType = ctTriStateCheckBox;
        tree.SetChildCount(parent, siblings);
        for (PDataNode n = tree.GetFirstChild(parent); n; n = tree.GetNextSibling(n)) {
            n->CheckType = ctCheckBox;
            tree.AddToSelection(n);
        }
        asked = 0;
        tree.OnBeforeGetCheckState = [&asked](TBaseDataTree*, PDataNode) { ++asked; };
        state.ResumeTiming();
        tree.SetCheckStateForAll(csCheckedNormal, true, true);
        state.PauseTiming();
        right = right && parent->CheckState == csCheckedNormal && tree.GetLastChild(parent)->CheckState == csCheckedNormal;
        state.ResumeTiming();
    }
    if (!right)
        state.SkipWithError("the parent did not follow its children");
    state.counters["siblings"] = double(siblings);
    state.counters["states_asked"] = double(asked);
}
BENCHMARK(BM_CheckSelectedSiblingsUnderATriStateParent)
    ->ArgName("siblings")->Arg(5000)->Arg(20000)->Arg(40000)
    ->Unit(benchmark::kMillisecond)->Iterations(1);

// A drag of 100,000 nodes during which their branch goes (the folder behind
// them disappears while the pointer still moves): the free of each node
// also takes it out of the drag selection.
namespace {

class FreeWhileDraggingTree : public TDataStringTree {
public:
    std::function<void()> DuringLoop;
    void DoDragDrop(Qt::DropActions, QMimeData* dataObject, Qt::DropAction& effect, QObject*& target) override
    {
        std::unique_ptr<QMimeData> owned(dataObject);
        if (DuringLoop)
            DuringLoop();
        effect = Qt::IgnoreAction;
        target = nullptr;
    }
    using TBaseDataTree::DoDragDrop;
};

} // namespace

static void BM_FreeADraggedBranch(benchmark::State& state)
{
    const uint32_t dragged = uint32_t(state.range(0));
    bool right = true;
    for (auto _ : state) {
        state.PauseTiming();
        FreeWhileDraggingTree tree;
        tree.resize(400, 300);
        tree.TreeOptions().SetSelectionOptions({toMultiSelect});
        tree.SetRootNodeCount(2);
        PDataNode branch = tree.GetFirst();
        tree.SetChildCount(branch, dragged);
        tree.SetExpanded(branch, true);
        tree.SelectAll(false);
        tree.RemoveFromSelection(branch);
        tree.RemoveFromSelection(tree.GetLastChild(tree.RootNode()));
        tree.SetFocusedNode(tree.GetFirstChild(branch));
        size_t draggedAtStart = 0;
        tree.DuringLoop = [&] {
            draggedAtStart = tree.DragSelection().size();
            state.ResumeTiming();
            tree.DeleteNode(branch);
            state.PauseTiming();
            right = right && draggedAtStart == dragged && tree.DragSelection().empty();
        };
        tree.BeginDrag(true);
        state.ResumeTiming();
    }
    if (!right)
        state.SkipWithError("the freed nodes stayed in the drag selection");
    state.counters["dragged"] = double(dragged);
}
BENCHMARK(BM_FreeADraggedBranch)->ArgName("dragged")->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1);

// One word of state.range(0) letters without a blank, wrapped into a column
// three letters wide, as a header caption that wraps: the word is cut into
// as many lines as it needs.
static void BM_WrapOneLongWord(benchmark::State& state)
{
    QFont font;
    font.setPixelSize(12);
    const QFontMetrics metrics(font);
    QString word;
    word.reserve(state.range(0));
    for (int64_t i = 0; i < state.range(0); ++i)
        word += QChar(char16_t(u'a' + i % 26));
    const int width = metrics.horizontalAdvance(QStringLiteral("abc"));
    qsizetype lines = 0;
    for (auto _ : state)
        lines = WrapString(metrics, word, width).count(u'\n') + 1;
    state.counters["lines"] = double(lines);
}
BENCHMARK(BM_WrapOneLongWord)->Arg(500)->Arg(1000)->Arg(2000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1);
