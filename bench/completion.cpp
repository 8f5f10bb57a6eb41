// The path box's completion list while the user types into a folder of
// 50,000 files, made at run time in a scratch folder, under the offscreen
// platform: the first listing of the folder, then one keystroke after
// another ("t", "r", "a", ... down to a single file), each filling the list
// as the open list does on a key. Reports the first listing, the slowest and
// the mean keystroke, and peak resident memory. Two folders: one left to
// settle, as a music folder the user types into, and one whose time lies in
// the future (clock skew on a share, an unpacked archive), whose time says
// nothing about whether its entries changed since it was listed.
//   QT_QPA_PLATFORM=offscreen build/bench/bench_completion
// QM_BENCH_ENTRIES sets the folder size (default 50000).
#include "BenchSupport.h"

#include <benchmark/benchmark.h>

#include "shell/ExplorerCombobox.h"
#include "shell/PopupDropDowns.h"
#include "shell/VXExplorerTree.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QThread>

#include <algorithm>

namespace {

enum class FolderTime { Settled, Tomorrow };

void typeIntoALargeFolder(benchmark::State& state, FolderTime time)
{
    BenchScratch scratch;
    const QString folder = scratch.fill("big", benchEntries(50000), "touch", "s/.*/track-&.flac/");
    if (time == FolderTime::Settled) {
        // Changed more than a coarse file time ago.
        QThread::sleep(3);
    } else {
        QProcess::execute("touch", {"-d", "tomorrow", folder});
    }
    for (auto _ : state) {
        QWidget window;
        auto* box = new TVXExplorerCombobox(&window);
        window.show();
        box->SetActive(true);
        box->SetSelectedPath(scratch.dir.path());
        TPopupAutoCompleteTree* list = box->AutoCompleteDropDown()->Tree();
        QElapsedTimer t;
        t.start();
        list->AutoComplete("big/");
        const double first = t.elapsed() / 1000.0;
        // "big/t", "big/tr", ... "big/track-1234.flac".
        const QString name = "track-1234.flac";
        double slowest = 0, total = 0;
        for (int i = 1; i <= name.size(); ++i) {
            t.restart();
            list->AutoComplete("big/" + name.left(i));
            const double key = t.nsecsElapsed() / 1e9;
            slowest = std::max(slowest, key);
            total += key;
        }
        state.SetIterationTime(first + total);
        state.counters["first_listing_s"] = first;
        state.counters["slowest_key_ms"] = slowest * 1000;
        state.counters["mean_key_ms"] = total * 1000 / name.size();
        state.counters["shown_at_end"] = double(list->GetChildCount(list->RootNode()));
        state.counters["peak_rss_MiB"] = peakRssMiB();
    }
}

void BM_TypingIntoALargeFolder(benchmark::State& state) { typeIntoALargeFolder(state, FolderTime::Settled); }
void BM_TypingIntoAFolderDatedTomorrow(benchmark::State& state) { typeIntoALargeFolder(state, FolderTime::Tomorrow); }

} // namespace

BENCHMARK(BM_TypingIntoALargeFolder)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TypingIntoAFolderDatedTomorrow)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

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
