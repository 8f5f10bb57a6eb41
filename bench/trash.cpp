// Moving many one-byte files to the trash the way "Perform" does, beside
// deleting them for good, in a home trash of its own on the file system of
// the temporary folder (each iteration followed by sync).
//   build/bench/bench_trash --benchmark_filter=BM_Trash
// Arguments: files, action (paTrash, paDelete).
#include "ui/PerformFiles.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <atomic>
#include <vector>

#include <unistd.h>

namespace {

void BM_TrashManyFiles(benchmark::State& state)
{
    const int files = static_cast<int>(state.range(0));
    const int action = static_cast<int>(state.range(1));
    QTemporaryDir scratch;
    const QByteArray savedData = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", QFile::encodeName(scratch.filePath(QStringLiteral("data"))));
    const QString source = scratch.filePath(QStringLiteral("music"));
    for (auto _ : state) {
        QDir(scratch.filePath(QStringLiteral("data"))).removeRecursively();
        QDir(source).removeRecursively();
        QDir().mkpath(source);
        std::vector<TPerformItem> items(static_cast<size_t>(files));
        for (int i = 0; i < files; ++i) {
            items[size_t(i)].Path = source + QStringLiteral("/f%1.mp3").arg(i);
            QFile f(items[size_t(i)].Path);
            f.open(QIODevice::WriteOnly);
            f.write("x", 1);
        }
        ::sync();
        QElapsedTimer clock;
        clock.start();
        std::atomic<bool> stop{false};
        PerformFiles(items, TPerformOptions{action, {}, false, false}, stop, {}, {});
        ::sync();
        state.SetIterationTime(clock.nsecsElapsed() / 1e9);
        if (!QDir(source).isEmpty(QDir::Files))
            state.SkipWithError("not every file went");
    }
    qputenv("XDG_DATA_HOME", savedData);
}
BENCHMARK(BM_TrashManyFiles)
    ->ArgNames({"files", "action"})
    ->ArgsProduct({{2000, 20000}, {paTrash, paDelete}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

} // namespace

BENCHMARK_MAIN();
