// Opening a large project: reading a project of 100,000 rows (50,000 pairs
// of identical files, as tools/mkproject --pairs 50000 writes it) through the
// reader the window opens projects with, and handing it to the finder.
//   build/bench/bench_project
#include "core/scan/DFinder.h"
#include "core/storage/Project.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <atomic>
#include <cstdio>

namespace {

QString g_project;  // made once by main

void BM_ReadProject(benchmark::State& state)
{
    for (auto _ : state) {
        TProjectFile file;
        QString error;
        std::atomic<int> progress{0};
        if (!file.Read(g_project, error, &progress)) {
            state.SkipWithError(qPrintable(error));
            return;
        }
        TDFinder finder;
        file.MoveInto(finder);
        benchmark::DoNotOptimize(finder.FFiles.size());
        state.counters["rows"] = double(finder.FFiles.size());
    }
}
BENCHMARK(BM_ReadProject)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    // The project comes from the tool the window is tried with, built beside
    // this program.
    QTemporaryDir dir;
    const QString tool = QCoreApplication::applicationDirPath() + QStringLiteral("/../tools/mkproject");
    g_project = dir.filePath(QStringLiteral("large.qmpf"));
    QDir(dir.path()).mkdir(QStringLiteral("music"));
    if (!QFileInfo(tool).isExecutable()
        || QProcess::execute(tool, {QStringLiteral("--pairs"), QStringLiteral("50000"), g_project,
                                    dir.filePath(QStringLiteral("music"))})
               != 0) {
        std::fprintf(stderr, "bench_project: could not make the project with %s\n", qPrintable(tool));
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
