// The path box's completion list while the user types into a folder of
// 50,000 files, made at run time in a scratch folder, under the offscreen
// platform: the first key into the folder (which starts its reading), keys
// while it is read on until the list is whole, then one keystroke after
// another ("t", "r", "a", ... down to a single file), each filling the list
// as the open list does on a key. Reports the first key, the keys while
// reading and how long until the list was whole, the slowest and the mean
// keystroke after, and peak resident memory. Two folders: one left to
// settle, as a music folder the user types into, and one whose time lies in
// the future (clock skew on a share, an unpacked archive), whose time says
// nothing about whether its entries changed since it was listed.
// Then the same folder while another thread adds a file to it once a second,
// and once every 20 ms, with a key every 120 ms (48 keys) and the events
// between them handled as the drop-down's loop does: the slowest key and
// the slowest turn of the loop (wall and processor time), how many keys
// took over 50 ms, and whether the list ends as the folder stands; and the same keys while nothing
// changes, for comparison (the keys up to "big/track-" show all 50,000).
// And the keys after a burst of 10,000 entries removed, made or renamed at
// once, and of 30,000 made (more than the list holds: the folder is read
// again), until the list has caught up.
//   QT_QPA_PLATFORM=offscreen build/bench/bench_completion
// QM_BENCH_ENTRIES sets the folder size (default 50000).
#include "BenchSupport.h"

#include <benchmark/benchmark.h>

#include "shell/ExplorerCombobox.h"
#include "shell/PopupDropDowns.h"
#include "shell/VXExplorerTree.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include <time.h>

namespace {

// The processor time this thread has used, in ms: on a loaded machine a
// key's wall time also counts the time other programs held the processor.
double threadCpuMs()
{
    timespec t {};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

enum class FolderTime { Settled, Tomorrow };

// Handles events until the list has read the folder typed into whole, and
// made all its rows.
void untilWhole(TPopupAutoCompleteTree* list)
{
    while (list->Reading() || list->RowsPending()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
}

// A path box in a shown window, showing `folder`.
struct ShownBox {
    QWidget window;
    TVXExplorerCombobox* box = new TVXExplorerCombobox(&window);
    explicit ShownBox(const QString& folder)
    {
        window.show();
        box->SetActive(true);
        box->SetSelectedPath(folder);
    }
    TPopupAutoCompleteTree* list() const { return box->AutoCompleteDropDown()->Tree(); }
};

// The keys typed after a first key (its wall and processor time given):
// one every everyMs while going() holds (mostKeys at most: a list that
// never catches up ends the run), the events between them handled as the
// drop-down's loop handles them (finished listings and the changes heard
// come in there). The slowest turn of that loop counts as much as the
// slowest key: work moved off the key must not block the loop instead.
struct KeyStats {
    double slowestMs = 0, slowestCpuMs = 0, slowestTurnMs = 0, slowestTurnCpuMs = 0, totalMs = 0;
    int keys = 1, over50 = 0, slowestAt = 1;
};
KeyStats keysWhile(TPopupAutoCompleteTree* list, const QStringList& typed, int everyMs, int mostKeys, double firstMs,
                   double firstCpuMs, const std::function<bool()>& going)
{
    KeyStats k;
    k.slowestMs = firstMs;
    k.slowestCpuMs = firstCpuMs;
    k.totalMs = firstMs;
    k.over50 = firstMs > 50;
    QElapsedTimer t;
    while (going() && k.keys < mostKeys) {
        QElapsedTimer wait;
        wait.start();
        while (wait.elapsed() < everyMs && going()) {
            const double cpu = threadCpuMs();
            t.start();
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            k.slowestTurnMs = std::max(k.slowestTurnMs, t.nsecsElapsed() / 1e6);
            k.slowestTurnCpuMs = std::max(k.slowestTurnCpuMs, threadCpuMs() - cpu);
            QThread::msleep(1);
        }
        const double cpu = threadCpuMs();
        t.start();
        list->AutoComplete(typed.at(k.keys % typed.size()));
        const double key = t.nsecsElapsed() / 1e6;
        if (key > k.slowestMs)
            k.slowestAt = k.keys + 1;
        k.slowestMs = std::max(k.slowestMs, key);
        k.slowestCpuMs = std::max(k.slowestCpuMs, threadCpuMs() - cpu);
        k.totalMs += key;
        k.over50 += key > 50;
        ++k.keys;
    }
    return k;
}
KeyStats keyEvery50msWhile(TPopupAutoCompleteTree* list, const QStringList& typed, double firstMs, double firstCpuMs,
                           const std::function<bool()>& going)
{
    return keysWhile(list, typed, 50, 1200, firstMs, firstCpuMs, going);
}

// The counters of those keys, their names ending in `suffix`.
void countKeys(benchmark::State& state, const KeyStats& k, const std::string& suffix)
{
    state.counters["keys" + suffix] = k.keys;
    state.counters["slowest_key" + suffix + "_ms"] = k.slowestMs;
    state.counters["slowest_key" + suffix + "_cpu_ms"] = k.slowestCpuMs;
    state.counters["keys_over_50ms" + suffix] = k.over50;
    state.counters["slowest_event_turn_ms"] = k.slowestTurnMs;
    state.counters["slowest_event_turn_cpu_ms"] = k.slowestTurnCpuMs;
}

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
        ShownBox shown(scratch.dir.path());
        TPopupAutoCompleteTree* list = shown.list();
        QElapsedTimer t, since;
        since.start();
        const double firstCpuBefore = threadCpuMs();
        t.start();
        list->AutoComplete("big/");
        const double first = t.nsecsElapsed() / 1e9;
        state.counters["first_key_cpu_ms"] = threadCpuMs() - firstCpuBefore;
        state.counters["rows_at_first_key"] = double(list->RowCount());
        // While the folder is read on: a key every 50 ms, the events between
        // handled as the drop-down's loop handles them (what has been read
        // comes in there).
        const QStringList typing{"big/t", "big/tr", "big/tra", "big/", "big/track-1"};
        const KeyStats reading = keyEvery50msWhile(list, typing, first * 1000, state.counters["first_key_cpu_ms"],
                                                   [list] { return list->Reading() || list->RowsPending(); });
        state.counters["whole_after_s"] = since.nsecsElapsed() / 1e9;
        countKeys(state, reading, "_while_reading");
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
        state.counters["first_key_ms"] = first * 1000;
        state.counters["slowest_key_ms"] = slowest * 1000;
        state.counters["mean_key_ms"] = total * 1000 / name.size();
        state.counters["shown_at_end"] = double(list->RowCount());
        state.counters["peak_rss_MiB"] = peakRssMiB();
    }
}

// Keys into the large folder while another thread adds a file to it every
// changeEveryMs: what a key costs while the folder does not stand still.
void typeWhileTheFolderChanges(benchmark::State& state, int changeEveryMs)
{
    BenchScratch scratch;
    const QString folder = scratch.fill("big", benchEntries(50000), "touch", "s/.*/track-&.flac/");
    QThread::sleep(3);  // settled before the typing starts
    constexpr int kKeys = 48;
    constexpr int kKeyEveryMs = 120;
    for (auto _ : state) {
        ShownBox shown(scratch.dir.path());
        TPopupAutoCompleteTree* list = shown.list();
        list->AutoComplete("big/");
        untilWhole(list);
        std::atomic<bool> stop{false};
        std::thread changer([&] {
            // No change at all: the same keys for comparison.
            for (int n = 0; changeEveryMs > 0 && !stop.load(); ++n) {
                QFile(folder + QString("/new-%1.flac").arg(n)).open(QIODevice::WriteOnly);
                std::this_thread::sleep_for(std::chrono::milliseconds(changeEveryMs));
            }
        });
        // "big/t", "big/tr", ... "big/track-1234.flac", "big/t", ...
        const QString name = "track-1234.flac";
        QStringList typed;
        for (int i = 1; i <= name.size(); ++i)
            typed << "big/" + name.left(i);
        const double cpuBefore = threadCpuMs();
        QElapsedTimer t;
        t.start();
        list->AutoComplete(typed.first());
        const double first = t.nsecsElapsed() / 1e6;
        const KeyStats k = keysWhile(list, typed, kKeyEveryMs, kKeys, first, threadCpuMs() - cpuBefore, [] { return true; });
        stop.store(true);
        changer.join();
        state.SetIterationTime(k.totalMs / 1000);
        countKeys(state, k, "");
        state.counters["mean_key_ms"] = k.totalMs / k.keys;
        state.counters["slowest_key_no"] = k.slowestAt;
        // The list as the folder stands once the last change is heard:
        // every file made is offered.
        QThread::msleep(300);
        for (int i = 0; i < 100; ++i) {
            list->AutoComplete("big/");
            untilWhole(list);
            if (!list->ListedFolderChangeHeard())
                break;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        state.counters["listed"] = double(list->RowCount());
        state.counters["in_folder"] = double(QDir(folder).entryList(QDir::Files).size());
    }
}

// Keys into the large folder after another program removed, made or
// renamed `bulk` entries at once (an archive unpacked, a folder emptied)
// between two keys: what the first key after the burst costs, then a key
// every 50 ms, with the events between them handled as the drop-down's loop
// handles them, until the list has caught up with the folder. Reports the
// first key, the slowest key and the slowest turn of the event loop (where
// a finished listing is taken in) while catching up, how long catching up
// took from the first key, and the entries listed at the end (the folder's
// count, as a fresh reading gives).
void typeAfterABurst(benchmark::State& state, const QString& burstCommand)
{
    BenchScratch scratch;
    const QString folder = scratch.fill("big", benchEntries(50000), "touch", "s/.*/track-&.flac/");
    QThread::sleep(3);
    for (auto _ : state) {
        ShownBox shown(scratch.dir.path());
        TPopupAutoCompleteTree* list = shown.list();
        list->AutoComplete("big/");
        untilWhole(list);
        list->AutoComplete("big/t");
        QProcess::execute("sh", {"-c", "cd '" + folder + "' && " + burstCommand});
        // Until the watch heard the whole burst.
        for (int i = 0; i < 200 && !list->ListedFolderChangeHeard(); ++i)
            QThread::msleep(10);
        QThread::msleep(300);
        const QStringList typed{"big/tr", "big/t", "big/", "big/tra", "big/tr"};
        QElapsedTimer t, since;
        since.start();
        const double cpuBefore = threadCpuMs();
        t.start();
        list->AutoComplete(typed.first());
        const double first = t.nsecsElapsed() / 1e6;
        const double firstCpu = threadCpuMs() - cpuBefore;
        const KeyStats k = keyEvery50msWhile(list, typed, first, firstCpu, [list] {
            return list->ListedFolderChangeHeard() || list->RowsPending();
        });
        const double caughtUp = since.nsecsElapsed() / 1e6;
        state.SetIterationTime(first / 1000);
        state.counters["key_after_burst_ms"] = first;
        state.counters["key_after_burst_cpu_ms"] = firstCpu;
        countKeys(state, k, "");
        state.counters["caught_up_after_ms"] = caughtUp;
        list->AutoComplete("big/");
        state.counters["listed"] = double(list->RowCount());
    }
}

void BM_KeyAfter10000Removed(benchmark::State& state)
{
    typeAfterABurst(state, "seq 20001 30000 | sed 's/.*/track-&.flac/' | xargs rm -f");
}
void BM_KeyAfter10000Made(benchmark::State& state)
{
    typeAfterABurst(state, "seq 60001 70000 | sed 's/.*/track-&.flac/' | xargs touch");
}
// More changes than the list holds (or a watch queue that overflowed): the
// folder is read again whole.
void BM_KeyAfter30000Made(benchmark::State& state)
{
    typeAfterABurst(state, "seq 60001 90000 | sed 's/.*/track-&.flac/' | xargs touch");
}
void BM_KeyAfter10000Renamed(benchmark::State& state)
{
    typeAfterABurst(state, "for i in $(seq 1 10000); do echo track-$i.flac; done | sed 's/.*/& &.x/' | xargs -n2 mv");
}

void BM_TypingIntoALargeFolder(benchmark::State& state) { typeIntoALargeFolder(state, FolderTime::Settled); }
void BM_TypingWhileNothingChanges(benchmark::State& state) { typeWhileTheFolderChanges(state, 0); }
void BM_TypingWhileAFileIsAddedEverySecond(benchmark::State& state) { typeWhileTheFolderChanges(state, 1000); }
void BM_TypingWhileAFileIsAddedEvery20ms(benchmark::State& state) { typeWhileTheFolderChanges(state, 20); }
void BM_TypingIntoAFolderDatedTomorrow(benchmark::State& state) { typeIntoALargeFolder(state, FolderTime::Tomorrow); }

} // namespace

BENCHMARK(BM_TypingIntoALargeFolder)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TypingIntoAFolderDatedTomorrow)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TypingWhileNothingChanges)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TypingWhileAFileIsAddedEverySecond)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeyAfter10000Removed)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeyAfter10000Made)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeyAfter30000Made)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeyAfter10000Renamed)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TypingWhileAFileIsAddedEvery20ms)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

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
