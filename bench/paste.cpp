// Pasting many separate small files into a folder with the folder browser's
// paste, beside cp -a of the same files, each followed by a sync so that
// both pay for putting the data on disk; and a cut of them from another file
// system (the temporary memory file system) beside mv and a sync.
//   QT_QPA_PLATFORM=offscreen build/bench/bench_paste
// QM_BENCH_ENTRIES sets the number of files (default 20000 of one byte each).
#include "BenchSupport.h"
#include "shell/DODevizOzevuzuzu.h"
#include "shell/ShDataObject.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMimeData>
#include <QProcess>
#include <QStorageInfo>

#include <sys/stat.h>
#include <unistd.h>

#include <memory>

namespace {

// Writes `count` one-byte files into the new folder `folder`; their paths.
QList<QByteArray> makeFiles(const QString& folder, int count)
{
    QDir().mkpath(folder);
    QList<QByteArray> paths;
    for (int i = 0; i < count; ++i) {
        const QString path = folder + QStringLiteral("/track%1.flac").arg(i);
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write("q", 1) != 1)
            qFatal("cannot write the source files");
        paths.append(QFile::encodeName(path));
    }
    return paths;
}

// The source files, made once for all copy runs.
struct SourceFiles {
    BenchScratch scratch;
    QString folder;
    QList<QByteArray> paths;

    SourceFiles()
    {
        folder = scratch.dir.path() + "/files";
        paths = makeFiles(folder, benchEntries(20000));
        ::sync();
    }
};

SourceFiles& source()
{
    static SourceFiles files;
    return files;
}

// The paste's report, which would otherwise wait for a click: any report
// fails the run.
QString gReported;

bool pasteInto(const QString& target, const QList<QByteArray>& paths, bool move)
{
    QMimeData data;
    data.setData(QLatin1String(kMimeUriList), WriteUriList(paths));
    const std::unique_ptr<TNamespace> folder = TNamespace::CreateFromFileName(target);
    return folder && folder->PasteData(&data, false, move) && gReported.isEmpty();
}

// Times `copy` of the files into a new folder and a sync, then removes that folder.
template <typename Copy>
void timeCopies(benchmark::State& state, Copy copy)
{
    SourceFiles& files = source();
    timeCopiesWithSync(
        state, files.scratch.dir.path(),
        [&](const QString& target) {
            QDir().mkpath(target);
            return copy(files, target) ? QString() : QStringLiteral("the copy failed: ") + gReported;
        },
        [&](const QString& target) { return QDir(target).count() == uint(files.paths.size()) + 2; });
    state.counters["files"] = files.paths.size();
}

void BM_PasteFiles(benchmark::State& state)
{
    timeCopies(state, [](const SourceFiles& files, const QString& target) {
        return pasteInto(target, files.paths, false);
    });
}
BENCHMARK(BM_PasteFiles)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_PasteFilesCpA(benchmark::State& state)
{
    timeCopies(state, [](const SourceFiles& files, const QString& target) {
        return QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-a"), files.folder + "/.", target}) == 0;
    });
}
BENCHMARK(BM_PasteFilesCpA)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// A cut from the memory file system into a folder on disk: each file is
// copied, flushed and only then removed from its source.
template <typename Move>
void timeMoves(benchmark::State& state, Move move)
{
    BenchScratch target;
    const QString shm = QStringLiteral("/dev/shm");
    if (!QFileInfo(shm).isDir() || QStorageInfo(shm).device() == QStorageInfo(target.dir.path()).device()) {
        state.SkipWithError("no memory file system at /dev/shm to move from");
        return;
    }
    const int count = benchEntries(20000);
    int run = 0;
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir from(shm + "/qmbench-XXXXXX");
        const QList<QByteArray> paths = makeFiles(from.path() + "/files", count);
        const QString into = target.dir.path() + QStringLiteral("/moved%1").arg(run++);
        QDir().mkpath(into);
        ::sync();
        state.ResumeTiming();
        if (!move(from.path() + "/files", paths, into))
            state.SkipWithError(qPrintable(QStringLiteral("the move failed: ") + gReported));
        ::sync();
        state.PauseTiming();
        if (QDir(into).count() != uint(count) + 2 || QDir(from.path() + "/files").count() != 2)
            state.SkipWithError("the move is incomplete");
        QDir(into).removeRecursively();
        ::sync();
        state.ResumeTiming();
    }
    state.counters["files"] = count;
}

void BM_CutFilesAcross(benchmark::State& state)
{
    timeMoves(state, [](const QString&, const QList<QByteArray>& paths, const QString& into) {
        return pasteInto(into, paths, true);
    });
}
BENCHMARK(BM_CutFilesAcross)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_CutFilesAcrossMv(benchmark::State& state)
{
    timeMoves(state, [](const QString& folder, const QList<QByteArray>&, const QString& into) {
        return QProcess::execute(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("mv \"$0\"/* \"$1\""),
                                                       folder, into})
            == 0;
    });
}
BENCHMARK(BM_CutFilesAcrossMv)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// Copying the files as the explorer tree's Copy does: the data object built
// from their shell items (their id-list array, file list and uri-list).
void BM_CopyFilesToADataObject(benchmark::State& state)
{
    SourceFiles& files = source();
    std::vector<std::unique_ptr<TNamespace>> owned;
    QList<TNamespace*> items;
    for (const QByteArray& path : std::as_const(files.paths)) {
        owned.push_back(TNamespace::CreateFromFileName(QFile::decodeName(path)));
        items.append(owned.back().get());
    }
    for (auto _ : state) {
        TCommonDataObject* data = nullptr;
        CreateShellDataObject(items, false, data);
        const std::unique_ptr<TCommonDataObject> done(data);
        if (TCommonShellIDList ids; !ids.LoadFromDataObject(data) || ids.ChildCount() != items.size())
            state.SkipWithError("the data object does not name every file");
    }
    state.counters["files"] = items.size();
}
BENCHMARK(BM_CopyFilesToADataObject)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    ShellLibraryStartup();
    ShellActionReport = [](const QString&, const QString& text) { gReported += text; };
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    ShellLibraryShutdown();
    return 0;
}
