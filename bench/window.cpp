// The main window: start-up to the first painted window, close with every
// save, rebuilding the results grid from the groups, sorting it by each
// column, painting a viewport of it, and saving and opening a large project
// from the window. Run it under a real X server for start-up
// figures:  scripts/xsession build/bench/bench_window
// and the 60-row paint on a tall offscreen screen:
//   QT_QPA_PLATFORM=offscreen:configfile=bench/tall-screen.json \
//     build/bench/bench_window --benchmark_filter=GrabViewport
#include "core/scan/DFinder.h"
#include "core/scan/DImage.h"
#include "core/services/DialogHost.h"
#include "core/services/SettingsUnit.h"
#include "platform/AudioLayer.h"
#include "grid/GxColumns.h"
#include "ui/GridSeam.h"
#include "ui/MainUnit.h"
#include "BenchSupport.h"
#include "WindowBenchMain.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <memory>


namespace {

// Fills the finder with groups of 2 to 5 files, `files` in all.
void FillGroups(int files)
{
    Finder->Clear();
    int made = 0, group = 0;
    while (made < files) {
        auto g = std::make_unique<TDGroup>();
        g->FGroupNumber = ++group;
        const int size = qMin(2 + group % 4, files - made);
        for (int i = 0; i < size; ++i, ++made) {
            auto f = std::make_unique<TDImage>(QStringLiteral("/music/album%1/").arg(group),
                                               QStringLiteral("track%1.mp3").arg(i), 4000000 + made, FILETIME{},
                                               FILETIME{}, FILETIME{});
            f->FGroup = g.get();
            f->FLength = 200;
            f->FBitrate = 192;
            f->FSampleRate = 44100;
            f->FChannels = 2;
            f->FBitsPerSample = 16;
            f->FSimilarity = 0.9f;
            g->FItems.push_back(f.get());
            Finder->FFiles.push_back(std::move(f));
        }
        Finder->FGroups.push_back(std::move(g));
    }
}

void BM_StartUpToFirstPaint(benchmark::State& state)
{
    for (auto _ : state) {
        audio::init();
        TMainForm form;
        form.show();
        // The first paint has happened once the window is exposed and the
        // posted events (bounds, last project) have run.
        QApplication::processEvents();
        QApplication::processEvents();
        form.grab();
        state.PauseTiming();
        form.FormClose();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_StartUpToFirstPaint)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(10)->ReportAggregatesOnly(true);

void BM_CloseWithEverySave(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        audio::init();
        TMainForm form;
        form.show();
        QApplication::processEvents();
        state.ResumeTiming();
        form.close();
    }
}
BENCHMARK(BM_CloseWithEverySave)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(10)->ReportAggregatesOnly(true);

void BM_RebuildResults(benchmark::State& state)
{
    audio::init();
    TMainForm form;
    FillGroups(static_cast<int>(state.range(0)));
    for (auto _ : state)
        form.DoAutoSelect2();
    state.counters["rows"] = form.DupGrid()->RowCount();
    form.FormClose();
}
BENCHMARK(BM_RebuildResults)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_SaveAndOpenProject(benchmark::State& state)
{
    QTemporaryDir dir;
    audio::init();
    TMainForm form;
    FillGroups(static_cast<int>(state.range(0)));
    const QString path = dir.filePath(QStringLiteral("big.qmpf"));
    double saveMs = 0, openMs = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        form.SaveProjectAs(path);
        saveMs += clock.nsecsElapsed() / 1e6;
        clock.restart();
        form.LoadProject(path);
        openMs += clock.nsecsElapsed() / 1e6;
    }
    state.counters["save_ms"] = saveMs / state.iterations();
    state.counters["open_ms"] = openMs / state.iterations();
    state.counters["peak_rss_mb"] = peakRssMiB();
    form.FormClose();
}
BENCHMARK(BM_SaveAndOpenProject)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1);

// One header sort of the results list by each column, with the groups kept
// together (group sort and rebuild) and broken (row sort).
void BM_SortResults(benchmark::State& state)
{
    audio::init();
    TMainForm form;
    FillGroups(static_cast<int>(state.range(0)));
    form.DoAutoSelect2();
    AppSettings->PreserveGroupOrder = state.range(2) != 0;
    TGridSeam* grid = form.DupGrid();
    TGxCustomColumn* column = grid->Column(static_cast<int>(state.range(1)));
    bool ascending = true;
    for (auto _ : state) {
        column->SetSortKind(ascending ? skAscending : skDescending);
        grid->SortColumn(column, ascending);
        ascending = !ascending;
    }
    state.counters["rows"] = grid->RowCount();
    form.FormClose();
}
BENCHMARK(BM_SortResults)
    ->ArgNames({"rows", "col", "preserve"})
    ->ArgsProduct({{100000}, benchmark::CreateDenseRange(1, 10, 1), {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

// Painting a results list that shows 60 rows, every column visible.
void BM_GrabViewport60Rows(benchmark::State& state)
{
    audio::init();
    TMainForm form;
    FillGroups(100000);
    form.DoAutoSelect2();
    TGridSeam* grid = form.DupGrid();
    for (int c = 1; c <= 10; ++c)
        grid->SetColumnVisible(c, true);
    // The list's header and its first 60 rows. The window needs a screen
    // tall enough for them: bench/tall-screen.json (see the top).
    form.show();
    QApplication::processEvents();
    const QRect view(0, 0, grid->width(), grid->viewport()->y() + form.DupGridRowHeight() * 60);
    for (auto _ : state)
        benchmark::DoNotOptimize(grid->grab(view));
    state.counters["rows_shown"] = qMin(grid->viewport()->height(), view.height()) / form.DupGridRowHeight();
    form.FormClose();
}
BENCHMARK(BM_GrabViewport60Rows)->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace

int main(int argc, char** argv)
{
    // Every confirmation is answered No.
    return qmbench::RunWindowBenchmarks(argc, argv, false);
}
