// A text tree of 100,000 nodes (100 folders of 999 children) going out and
// back in: a stream round trip (save and load) and each export of the whole
// tree as text, CSV, RTF and HTML.
#include <benchmark/benchmark.h>

#include "bench/TreeBench.h"
#include "tree/DataTreeExport.h"

#include <QApplication>

#include <cstdio>
#include <memory>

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

int main(int argc, char** argv)
{
    return runTreeBenchmarks(argc, argv);
}
