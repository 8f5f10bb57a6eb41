// Copying a folder tree of many small files with the folder browser's copy,
// beside cp -a of the same tree on the same file system, each followed by a
// sync so that both pay for putting the data on disk.
//   build/bench/bench_treecopy
// QM_BENCH_ENTRIES sets the number of files (default 20000 of 100 bytes, in
// folders of 200); the tree lies in the temporary folder.
#include "BenchSupport.h"
#include "platform/ShellFileOps.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QProcess>

#include <unistd.h>

namespace {

constexpr int kFilesPerFolder = 200;
constexpr int kFileBytes = 100;

// The source tree, made once for all runs.
struct SourceTree {
    BenchScratch scratch;
    QString top;
    int files = 0;

    SourceTree()
    {
        files = benchEntries(20000);
        top = scratch.dir.path() + "/tree";
        const QByteArray bytes(kFileBytes, 'q');
        for (int i = 0; i < files; ++i) {
            const QString folder = top + QStringLiteral("/disc%1").arg(i / kFilesPerFolder);
            if (i % kFilesPerFolder == 0)
                QDir().mkpath(folder);
            QFile f(folder + QStringLiteral("/track%1.flac").arg(i));
            if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
                qFatal("cannot write the source tree");
        }
        ::sync();
    }
};

SourceTree& source()
{
    static SourceTree tree;
    return tree;
}

// Times `copy` of the tree into a new folder, then removes that copy.
template <typename Copy>
void timeCopies(benchmark::State& state, Copy copy)
{
    SourceTree& tree = source();
    timeCopiesWithSync(
        state, tree.scratch.dir.path(), [&](const QString& target) { return copy(tree.top, target); },
        [](const QString& target) { return QDir(target + "/disc0").exists(); });
    state.counters["files"] = tree.files;
}

void BM_TreeCopy(benchmark::State& state)
{
    timeCopies(state, [](const QString& from, const QString& to) {
        const int r = CopyNoReplace(QFile::encodeName(from), QFile::encodeName(to));
        return r ? QString::fromLocal8Bit(strerror(r)) : QString();
    });
}
BENCHMARK(BM_TreeCopy)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_TreeCopyCpA(benchmark::State& state)
{
    timeCopies(state, [](const QString& from, const QString& to) {
        return QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-a"), from, to}) == 0 ? QString()
                                                                                               : QStringLiteral("cp -a failed");
    });
}
BENCHMARK(BM_TreeCopyCpA)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
