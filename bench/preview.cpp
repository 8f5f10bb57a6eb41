// The Preview page: holding the down arrow over 200 result rows of large
// FLAC and MP3 files, or pressing it again and again over 40 of them (the
// longest event-loop stall, and how soon the last row's tags show once the
// selection rests), and Save File on a 50 MB FLAC file beside `cp`
// and `sync` of the same file. Files are made once in a scratch folder.
//   build/bench/bench_preview
#include "core/scan/DFinder.h"
#include "core/scan/DImage.h"
#include "core/services/SettingsUnit.h"
#include "platform/AudioLayer.h"
#include "tags/writer/TagWriter.h"
#include "ui/GridSeam.h"
#include "ui/MainUnit.h"
#include "WindowBenchMain.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <memory>

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

namespace {

constexpr int kRows = 200;
constexpr int kKeyRepeatMs = 30;  // a typical key-repeat rate
constexpr int kTappedRows = 40;
constexpr int kKeyTapMs = 120;    // longer than the selection's rest
// The window has settled once no slice of its event loop took more than
// kBusySliceCpuMs of CPU time for kQuietMs.
constexpr int kQuietMs = 300;
constexpr double kBusySliceCpuMs = 3.0;

QTemporaryDir& Scratch()
{
    static QTemporaryDir dir;
    return dir;
}

bool Run(const QString& program, const QStringList& args)
{
    QProcess p;
    p.start(program, args);
    return p.waitForFinished(-1) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// About 50 MB of noise: FLAC barely compresses it, MP3 at 320 kbit/s takes 21 minutes.
QString BigFile(const QString& name)
{
    const QString path = Scratch().filePath(name);
    if (QFileInfo::exists(path))
        return path;
    const bool flac = name.endsWith(QStringLiteral(".flac"));
    const QString seconds = flac ? QStringLiteral("280") : QStringLiteral("1300");
    QStringList args{"-v", "error", "-y", "-f", "lavfi", "-i", "anoisesrc=color=white:sample_rate=44100:amplitude=0.5",
                     "-t", seconds, "-ac", "2", "-metadata", "title=Big file", "-metadata", "artist=Bench"};
    if (!flac)
        args << "-b:a" << "320k";
    args << path;
    if (!Run("ffmpeg", args))
        qFatal("ffmpeg could not make %s", qPrintable(path));
    return path;
}

void FillRows(TMainForm& form)
{
    Finder->Clear();
    const QStringList sources{BigFile("a.flac"), BigFile("b.mp3"), BigFile("c.flac"), BigFile("d.mp3")};
    auto g = std::make_unique<TDGroup>();
    g->FGroupNumber = 1;
    for (int i = 0; i < kRows; ++i) {
        // Every row is a file of its own name (a link), so nothing is shared between rows.
        const QString& source = sources[i % sources.size()];
        const QString link = Scratch().filePath(QStringLiteral("row%1.%2").arg(i).arg(QFileInfo(source).suffix()));
        if (!QFileInfo::exists(link))
            QFile::link(source, link);
        auto f = std::make_unique<TDImage>(Scratch().path(), QFileInfo(link).fileName(), QFileInfo(source).size(),
                                           FILETIME{}, FILETIME{}, FILETIME{});
        f->FGroup = g.get();
        g->FItems.push_back(f.get());
        Finder->FFiles.push_back(std::move(f));
    }
    Finder->FGroups.push_back(std::move(g));
    form.DoAutoSelect2();
}

// CPU time of the calling thread: a slice of the event loop that took long
// on the wall clock but little here waited for the scheduler, not for us.
double ThreadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// The longest slice of the event loop on the wall clock, and the most CPU
// time the window's thread spent in any one slice.
struct SliceWatch {
    double worstWallMs = 0, worstCpuMs = 0;
    QElapsedTimer wall;
    double cpuAt = 0;
    void start()
    {
        cpuAt = ThreadCpuMs();
        wall.start();
    }
    void stop()
    {
        worstWallMs = std::max(worstWallMs, wall.nsecsElapsed() / 1e6);
        worstCpuMs = std::max(worstCpuMs, ThreadCpuMs() - cpuAt);
    }
};

// Walks down the rows with one Down key every intervalMs, then lets the
// selection rest until the last row's tags show. Every slice of the event
// loop counts towards the longest stall, those of the rest included.
// Drops the file's pages from the page cache, so that its next read comes
// from the disk as on a first visit.
void EvictFromCache(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fdatasync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
}

// With coldFiles, each row's file leaves the page cache just before its
// row is selected.
void WalkDown(benchmark::State& state, int rows, int intervalMs, bool coldFiles = false)
{
    audio::init();
    TMainForm form;
    form.resize(1200, 800);
    form.show();
    FillRows(form);
    TGridSeam* grid = form.DupGrid();
    double shownMs = 0, settleMs = 0;
    SliceWatch slices;
    for (auto _ : state) {
        grid->SetFocusedRow(0);
        form.LoadSelectedFile();
        grid->setFocus();
        // The window was shown and filled just now: its first paint, and the
        // work it queued for the moments after (some 100 ms of CPU time in
        // slices of 5-15 ms), is no stall of the walk. It runs and is
        // counted on its own first, until the event loop has had nothing
        // heavy to do for a while.
        QElapsedTimer start;
        start.start();
        QApplication::processEvents();
        settleMs = start.nsecsElapsed() / 1e6;
        QElapsedTimer quiet;
        quiet.start();
        while (quiet.elapsed() < kQuietMs && start.elapsed() < 5000) {
            const double cpuAt = ThreadCpuMs();
            QApplication::processEvents(QEventLoop::AllEvents, 5);
            if (ThreadCpuMs() - cpuAt > kBusySliceCpuMs) {
                settleMs = start.nsecsElapsed() / 1e6;
                quiet.start();
            }
        }
        for (int i = 1; i < rows; ++i) {
            if (coldFiles)
                EvictFromCache(QFileInfo(static_cast<TDImage*>(grid->RowObject(i))->FullName()).symLinkTarget());
            slices.start();
            QKeyEvent press(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier, QString(), true);
            QApplication::sendEvent(grid, &press);
            QApplication::processEvents();
            slices.stop();
            // The rest of the interval is idle time of the event loop.
            QElapsedTimer idle;
            idle.start();
            while (idle.elapsed() < intervalMs) {
                slices.start();
                QApplication::processEvents(QEventLoop::AllEvents, 5);
                slices.stop();
            }
        }
        QElapsedTimer rest;
        rest.start();
        while (form.PreviewLoadPending() && rest.elapsed() < 10000) {
            slices.start();
            QApplication::processEvents(QEventLoop::AllEvents, 5);
            slices.stop();
        }
        shownMs = rest.nsecsElapsed() / 1e6;
        if (form.PreviewLoadPending())
            state.SkipWithError("the last row's tags never showed");
    }
    state.counters["worst_event_loop_stall_ms"] = slices.worstWallMs;
    state.counters["worst_slice_cpu_ms"] = slices.worstCpuMs;
    state.counters["tags_shown_after_rest_ms"] = shownMs;
    state.counters["first_paint_ms"] = settleMs;
    state.counters["last_row"] = grid->FocusedRow();
}

// A held key: the selection never rests until the last row.
void BM_HoldDownArrowOverLargeFiles(benchmark::State& state)
{
    WalkDown(state, kRows, kKeyRepeatMs);
}
BENCHMARK(BM_HoldDownArrowOverLargeFiles)->Unit(benchmark::kMillisecond)->Iterations(1);

// Down pressed again and again, slowly enough that every row's file loads.
void BM_TapDownArrowOverLargeFiles(benchmark::State& state)
{
    WalkDown(state, kTappedRows, kKeyTapMs);
}
BENCHMARK(BM_TapDownArrowOverLargeFiles)->Unit(benchmark::kMillisecond)->Iterations(1);

// The same with every file read from the disk, as on a first visit.
void BM_TapDownArrowOverLargeUncachedFiles(benchmark::State& state)
{
    WalkDown(state, kTappedRows, kKeyTapMs, true);
}
BENCHMARK(BM_TapDownArrowOverLargeUncachedFiles)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_SaveTagsOn50MBFlac(benchmark::State& state)
{
    const QString source = BigFile("a.flac");
    const QString target = Scratch().filePath("save.flac");
    int n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        QFile::remove(target);
        QFile::copy(source, target);
        Run("sync", {});
        state.ResumeTiming();
        QString error;
        if (!qm::tags::SaveTagsToFile(target, {{"TITLE", QStringLiteral("Saved %1").arg(++n)}}, &error))
            state.SkipWithError(qPrintable(error));
    }
    state.counters["MB"] = QFileInfo(source).size() / 1e6;
}
BENCHMARK(BM_SaveTagsOn50MBFlac)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_CpAndSyncOf50MBFlac(benchmark::State& state)
{
    const QString source = BigFile("a.flac");
    const QString target = Scratch().filePath("copied.flac");
    for (auto _ : state) {
        state.PauseTiming();
        QFile::remove(target);
        Run("sync", {});
        state.ResumeTiming();
        Run("cp", {source, target});
        Run("sync", {target});
    }
}
BENCHMARK(BM_CpAndSyncOf50MBFlac)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

int main(int argc, char** argv)
{
    return qmbench::RunWindowBenchmarks(argc, argv, true);
}
