// The tree control at a million nodes: inserting them in one bracket,
// expanding everything, repainting an 800 x 600 viewport at the top and at
// the bottom, and sorting 100,000 siblings by caption.
#include <benchmark/benchmark.h>

#include "tree/DataStringTree.h"

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>

namespace {

long residentKiB()
{
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * 4;
}

std::unique_ptr<TDataStringTree> makeTree()
{
    auto tree = std::make_unique<TDataStringTree>();
    tree->resize(800, 600);
    tree->TreeOptions().SetAutoOptions({});
    tree->OnGetText = [](TBaseDataTree*, PDataNode node, TColumnIndex, TDSTTextType, QString& text) {
        text = QStringLiteral("Folder %1").arg(node->Index);
    };
    return tree;
}

void fill(TDataStringTree& tree)
{
    tree.BeginUpdate();
    tree.SetRootNodeCount(1000);
    for (PDataNode n = tree.RootNode()->FirstChild; n; n = n->NextSibling)
        tree.SetChildCount(n, 999);
    tree.EndUpdate();
}

} // namespace

static void BM_InsertMillionNodes(benchmark::State& state)
{
    long grown = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto tree = makeTree();
        const long before = residentKiB();
        state.ResumeTiming();
        fill(*tree);
        state.PauseTiming();
        grown = std::max(grown, residentKiB() - before);
        benchmark::DoNotOptimize(tree->TotalCount());
        tree.reset();
        state.ResumeTiming();
    }
    state.counters["nodes"] = 1000000;
    state.counters["MiB_for_nodes"] = double(grown) / 1024.0;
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
}
BENCHMARK(BM_Repaint)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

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

static void BM_SortSiblingsByCaption(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        auto tree = makeTree();
        tree->SetRootNodeCount(100000);
        // Captions in a scrambled order, compared as texts.
        std::vector<QString> captions(100000);
        for (PDataNode n = tree->RootNode()->FirstChild; n; n = n->NextSibling)
            captions[n->Index] = QStringLiteral("Folder %1").arg((n->Index * 7919u) % 100000u);
        tree->OnCompareNodes = [&](TBaseDataTree*, PDataNode a, PDataNode b, TColumnIndex, int& result) {
            result = QString::compare(*static_cast<const QString*>(*tree->GetNodeData<const QString*>(a)),
                                      *static_cast<const QString*>(*tree->GetNodeData<const QString*>(b)),
                                      Qt::CaseInsensitive);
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

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
