// A text tree of 100,000 nodes (100 folders of 999 children) going out and
// back in: a stream round trip (save and load) and each export of the whole
// tree as text, CSV, RTF and HTML; and the same round trip of a chain
// 200,000 levels deep, and the peak memory of loading a stream that nests
// 1,000,000 levels.
#include <benchmark/benchmark.h>

#include "bench/TreeBench.h"
#include "tree/DataTreeExport.h"

#include <QApplication>

#include <QtEndian>

#include <sys/resource.h>

#include <cstdio>
#include <memory>
#include <vector>

namespace {

std::unique_ptr<TDataStringTree> makeTree()
{
    auto tree = makeBenchTree(QStringLiteral("Folder & "));
    fillBenchTree(*tree, 100, 999);
    tree->FullExpand();
    return tree;
}

} // namespace

static void BM_StreamRoundTrip(benchmark::State& state)
{
    auto source = makeTree();
    TDataStringTree target;
    target.TreeOptions().SetAutoOptions({});
    // Captions travel as chunks; the target keeps them through its text event.
    for (auto _ : state) {
        QByteArray stream;
        source->SaveToStream(stream);
        target.LoadFromStream(stream);
        benchmark::DoNotOptimize(target.TotalCount());
        state.counters["bytes"] = double(stream.size());
    }
    if (target.TotalCount() != source->TotalCount())
        state.SkipWithError("round trip lost nodes");
}
BENCHMARK(BM_StreamRoundTrip)->Unit(benchmark::kMillisecond)->Iterations(3);

// The same with every node selected in multi-select trees: the loaded nodes
// join the target's selection as they are read.
static void BM_StreamRoundTripSelected(benchmark::State& state)
{
    auto source = makeTree();
    source->TreeOptions().SetSelectionOptions({toMultiSelect});
    source->SelectAll(false);
    TDataStringTree target;
    target.TreeOptions().SetAutoOptions({});
    target.TreeOptions().SetSelectionOptions({toMultiSelect});
    for (auto _ : state) {
        QByteArray stream;
        source->SaveToStream(stream);
        target.LoadFromStream(stream);
        benchmark::DoNotOptimize(target.SelectedCount());
    }
    if (target.SelectedCount() != source->SelectedCount())
        state.SkipWithError("round trip lost the selection");
}
BENCHMARK(BM_StreamRoundTripSelected)->Unit(benchmark::kMillisecond)->Iterations(3);

// 0 text, 1 CSV, 2 RTF, 3 HTML
static void BM_Export(benchmark::State& state)
{
    auto tree = makeTree();
    static const char* const kNames[] = {"text", "CSV", "RTF", "HTML"};
    state.SetLabel(kNames[state.range(0)]);
    for (auto _ : state) {
        qsizetype size = 0;
        switch (state.range(0)) {
        case 0: size = ExportToText(tree.get(), txAll, QStringLiteral("\t")).size(); break;
        case 1: size = ExportToText(tree.get(), txAll, CsvSeparator()).size(); break;
        case 2: size = ExportToRtf(tree.get(), txAll).size(); break;
        default: size = ExportToHtml(tree.get(), txAll).size(); break;
        }
        benchmark::DoNotOptimize(size);
    }
}
BENCHMARK(BM_Export)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->Iterations(3);

namespace {

// A chain of single children, levels deep, every level initialised so that
// its child is saved. Built from the deepest node up, each new top-level node
// taking the chain made so far, so building costs one step per level.
std::unique_ptr<TDataStringTree> makeChain(uint32_t levels)
{
    auto tree = makeBenchTree(QStringLiteral("Level "));
    tree->BeginUpdate();
    PDataNode below = nullptr;
    for (uint32_t i = 0; i < levels; ++i) {
        PDataNode node = tree->AddChild(nullptr);
        if (below)
            tree->MoveTo(below, node, amAddChildLast, false);
        below = node;
    }
    tree->EndUpdate();
    for (PDataNode run = tree->GetFirstNoInit(); run; run = run->FirstChild)
        tree->InitNode(run);
    return tree;
}

void appendU32(QByteArray& out, uint32_t value)
{
    char bytes[4];
    qToLittleEndian(value, bytes);
    out.append(bytes, 4);
}

// A version-3 stream of one chain, levels deep, each level a node chunk
// holding a base chunk and nothing else: the least bytes a level can take.
QByteArray forgedChain(uint32_t levels)
{
    constexpr uint32_t kLevelBytes = 8 + 8 + 19;
    QByteArray out;
    out.reserve(16 + qsizetype(levels) * kLevelBytes);
    for (uint16_t unit : {0x2045, 0x0056, 0x0054, 3, 0x0020, 0x2046}) {
        char bytes[2];
        qToLittleEndian(unit, bytes);
        out.append(bytes, 2);
    }
    appendU32(out, 1);
    for (uint32_t level = 0; level < levels; ++level) {
        const uint32_t below = (levels - 1 - level) * kLevelBytes;
        appendU32(out, 1);
        appendU32(out, 8 + 19 + below);
        appendU32(out, 2);
        appendU32(out, 19 + below);
        appendU32(out, level + 1 < levels ? 1 : 0);
        appendU32(out, 18);
        appendU32(out, 0x80);
        out.append("\x32\x00\x00", 3);
        appendU32(out, 0);
    }
    return out;
}

double peakResidentMiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

} // namespace

// Save and load of a chain 200,000 levels deep, captions included.
static void BM_StreamRoundTripDeepChain(benchmark::State& state)
{
    const uint32_t levels = uint32_t(state.range(0));
    auto source = makeChain(levels);
    TDataStringTree target;
    target.TreeOptions().SetAutoOptions({});
    for (auto _ : state) {
        QByteArray stream;
        try {
            source->SaveToStream(stream);
            target.LoadFromStream(stream);
        } catch (const EDataTreeError& e) {
            state.SkipWithError(qPrintable(e.message()));
            break;
        }
        benchmark::DoNotOptimize(target.TotalCount());
        state.counters["bytes"] = double(stream.size());
    }
    state.counters["levels"] = double(levels);
    if (target.TotalCount() != source->TotalCount())
        state.SkipWithError("round trip lost nodes");
}
BENCHMARK(BM_StreamRoundTripDeepChain)->Arg(200000)->Unit(benchmark::kMillisecond)->Iterations(3);

// Loading a stream that nests 1,000,000 levels: the time, and the process's
// peak resident memory before and after against the stream's size. Run it
// alone (--benchmark_filter=DeepForged) for the peak to be this load's.
static void BM_StreamLoadDeepForged(benchmark::State& state)
{
    const uint32_t levels = uint32_t(state.range(0));
    const QByteArray stream = forgedChain(levels);
    const double peakBefore = peakResidentMiB();
    for (auto _ : state) {
        TBaseDataTree target;
        try {
            target.LoadFromStream(stream);
        } catch (const EDataTreeError& e) {
            state.SkipWithError(qPrintable(e.message()));
            break;
        }
        if (target.TotalCount() != levels + 1)
            state.SkipWithError("the load lost levels");
        benchmark::DoNotOptimize(target.TotalCount());
    }
    state.counters["levels"] = double(levels);
    state.counters["stream_MiB"] = double(stream.size()) / (1024.0 * 1024.0);
    state.counters["peak_before_MiB"] = peakBefore;
    state.counters["peak_after_MiB"] = peakResidentMiB();
}
BENCHMARK(BM_StreamLoadDeepForged)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char** argv)
{
    return runTreeBenchmarks(argc, argv);
}

// Every other row of one folder cut and pasted into the middle of another,
// both folders holding the given number of rows: each moved node leaves one
// long sibling list and joins another. With args (rows, 1) the children of
// the first folder move as one to the middle of the second instead
// (MoveTo of the children only). With handlers 1, the moving and moved
// handlers read the index of each node they are given, as a caller that
// keeps its own order would.
static void BM_MoveManyRowsBetweenLongLists(benchmark::State& state)
{
    const uint32_t rows = uint32_t(state.range(0));
    const bool childrenOnly = state.range(1) != 0;
    const bool handlers = state.range(2) != 0;
    uint64_t indexSum = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto tree = makeBenchTree(QStringLiteral("Row "));
        tree->TreeOptions().SetSelectionOptions({toMultiSelect});
        fillBenchTree(*tree, 2, rows);
        if (handlers) {
            tree->OnNodeMoving = [&](TBaseDataTree*, PDataNode node, PDataNode, bool&) { indexSum += node->Index; };
            tree->OnNodeMoved = [&](TBaseDataTree*, PDataNode node) { indexSum += node->Index; };
        }
        PDataNode from = tree->RootNode()->FirstChild;
        PDataNode to = from->NextSibling;
        tree->BeginUpdate();
        tree->SetExpanded(from, true);
        tree->SetExpanded(to, true);
        tree->EndUpdate();
        PDataNode middle = to->FirstChild;
        for (uint32_t i = 0; i < rows / 2; ++i)
            middle = middle->NextSibling;
        uint32_t moving = rows;
        if (!childrenOnly) {
            std::vector<PDataNode> every;
            for (PDataNode n = from->FirstChild; n; n = n->NextSibling->NextSibling) {
                every.push_back(n);
                if (!n->NextSibling)
                    break;
            }
            tree->BeginUpdate();
            for (PDataNode n : every)
                tree->AddToSelection(n);
            tree->EndUpdate();
            moving = uint32_t(every.size());
            tree->CutToClipboard();
            tree->SetFocusedNode(middle);
            tree->SetDefaultPasteMode(amInsertAfter);
        }
        state.ResumeTiming();
        if (childrenOnly)
            tree->MoveTo(from, middle, amInsertAfter, true);
        else
            tree->PasteFromClipboard();
        state.PauseTiming();
        if (to->ChildCount != rows + moving)
            state.SkipWithError("the rows did not arrive");
        tree.reset();
        state.ResumeTiming();
    }
    state.counters["rows"] = double(rows);
    benchmark::DoNotOptimize(indexSum);
}
BENCHMARK(BM_MoveManyRowsBetweenLongLists)
    ->ArgsProduct({{20000, 100000}, {0, 1}, {0, 1}})
    ->ArgNames({"rows", "children_only", "handlers"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
