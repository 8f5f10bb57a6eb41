// Choosing what to keep over large results: the rebuild of the results grid
// with the "lower bit rate or shorter duration" rule, and the quick check and
// All Except Excluded over every row with twenty words each.
//   QT_QPA_PLATFORM=offscreen build/bench/bench_autocheck
#include "core/scan/DFinder.h"
#include "core/scan/DImage.h"
#include "core/services/DialogHost.h"
#include "core/services/SettingsUnit.h"
#include "platform/AudioLayer.h"
#include "ui/AutoCheck.h"
#include "ui/GridSeam.h"
#include "ui/MainUnit.h"
#include "WindowBenchMain.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QPushButton>
#include <QTemporaryDir>

#include <memory>

namespace {

// Groups of 2 to 5 files, `files` in all, bit rates and durations varying.
void FillGroups(int files)
{
    // Each fill starts from an empty finder, so the amount of work depends on the argument alone.
    Finder->Clear();
    int made = 0, group = 0;
    while (made < files) {
        auto g = std::make_unique<TDGroup>();
        g->FGroupNumber = ++group;
        // Sizes cycle 3, 4, 5, 2 as the group number grows, and the last group takes what is left:
        // with 10000 files, group 2858 gets a single file.
        const int size = qMin(2 + group % 4, files - made);
        for (int i = 0; i < size; ++i, ++made) {
            auto f = std::make_unique<TDImage>(QStringLiteral("/music/album%1/").arg(group),
                                               QStringLiteral("track%1.mp3").arg(i), 4000000 + made, FILETIME{},
                                               FILETIME{}, FILETIME{});
            f->FGroup = g.get();
            f->FLength = 200 + i;
            // Odd groups share 192 and differ in length alone; even groups rise from 128 in steps
            // of 64, so a group of four has 128, 192, 256 and 320.
            f->FBitrate = group % 2 ? 192 : 128 + 64 * i;
            // The group holds a plain pointer while the finder's list owns the file, so this must
            // come before the move below empties f.
            g->FItems.push_back(f.get());
            Finder->FFiles.push_back(std::move(f));
        }
        Finder->FGroups.push_back(std::move(g));
    }
}

// Generated paths such as /music/album2/track3.mp3 contain none of the words written without a
// wildcard, so those give no early hit.
const QString kTwentyWords = QStringLiteral("live|demo|remix|bonus|edit|intro|outro|mix|radio|acoustic|"
                                            "track9?|take*|dub|instr*|session|alt|cover|extended|single|ver?");

void BM_RebuildWithRule3(benchmark::State& state)
{
    audio::init();
    TMainForm form;
    AppSettings->AutoCheckType = acLowerBitrateOrShorter;
    FillGroups(static_cast<int>(state.range(0)));
    auto* button = form.findChild<QPushButton*>(QStringLiteral("AutoCheckButton"));
    for (auto _ : state)
        form.DoAutoSelect2(button);
    state.counters["rows"] = form.DupGrid()->RowCount();
    form.FormClose();
}
// The argument is the number of files passed to FillGroups; the fixed three iterations keep the
// library from choosing its own count.
BENCHMARK(BM_RebuildWithRule3)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_QuickCheckTwentyWords(benchmark::State& state)
{
    audio::init();
    TMainForm form;
    FillGroups(static_cast<int>(state.range(0)));
    // Run once outside the timed loop, so that its cost is not counted with the quick check.
    form.DoAutoSelect2();
    AppSettings->QuickCheckFileNamesBool = true;
    AppSettings->QuickMatchFullPath = true;
    AppSettings->SetQuickCheckFileNameWords(kTwentyWords);
    // Nothing is reset between iterations, so later passes meet the states the first one left.
    for (auto _ : state)
        form.SetStatesWhere([](const TDImage& f) { return AppSettings->QuickCheckMatches(f); }, 2);
    form.FormClose();
}
BENCHMARK(BM_QuickCheckTwentyWords)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_AllExceptExcludedTwentyWords(benchmark::State& state)
{
    audio::init();
    TMainForm form;
    FillGroups(static_cast<int>(state.range(0)));
    form.DoAutoSelect2();
    AppSettings->DoNotMarkFileNames = true;
    AppSettings->DoNotMarkFolders = true;
    // The words are set before timing starts, so the loop measures only their use.
    AppSettings->SetExcludeFileNameWords(kTwentyWords);
    for (auto _ : state)
        form.CheckAllExceptExcludedMenuClick();
    form.FormClose();
}
BENCHMARK(BM_AllExceptExcludedTwentyWords)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

// The forms need a QApplication, which the shared helper creates before it runs the benchmarks.
int main(int argc, char** argv)
{
    // Every confirmation is answered Yes.
    return qmbench::RunWindowBenchmarks(argc, argv, true);
}
