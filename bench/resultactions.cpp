// Acting on the results: removing half of a large list, Remove Group over
// many groups, and "Perform" moving and copying files within one file system
// and across two, beside mv and cp of the same files (each followed by sync).
//   QT_QPA_PLATFORM=offscreen build/bench/bench_resultactions
// QM_BENCH_CROSS_FOLDER names a folder on another file system than the
// temporary folder (default /dev/shm); the cross cases are skipped when it
// is on the same one.
#include "core/scan/DFinder.h"
#include "core/scan/DImage.h"
#include "core/services/SettingsUnit.h"
#include "platform/AudioLayer.h"
#include "ui/DeleteFilesForm.h"
#include "ui/GridSeam.h"
#include "ui/MainUnit.h"
#include "ui/YesNoForm.h"
#include "WindowBenchMain.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <memory>

#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kPerformFiles = 1000;
constexpr int kPerformFileBytes = 256 * 1024;

// Groups of `perGroup` records (not on disk) in the finder, `files` in all.
void FillPairs(int files, int perGroup)
{
    Finder->Clear();
    for (int made = 0, group = 0; made < files; ++group) {
        auto g = std::make_unique<TDGroup>();
        g->FGroupNumber = group + 1;
        for (int i = 0; i < perGroup && made < files; ++i, ++made) {
            Finder->FFiles.push_back(std::make_unique<TDImage>(QStringLiteral("/music/g%1/").arg(group),
                                                               QStringLiteral("t%1.mp3").arg(i), 1000 + made,
                                                               FILETIME{}, FILETIME{}, FILETIME{}));
            TDImage* f = Finder->FFiles.back().get();
            f->FGroup = g.get();
            g->FItems.push_back(f);
        }
        Finder->FGroups.push_back(std::move(g));
    }
}

// A main window whose confirmation list says Yes and whose progress form runs
// to its end without being shown.
std::unique_ptr<TMainForm> MakeForm()
{
    audio::init();
    auto form = std::make_unique<TMainForm>();
    form->ExecDialog = [](QDialog& dialog) {
        if (auto* progress = qobject_cast<TDeleteFilesForm*>(&dialog))
            progress->RunToEnd();
        return int(QDialog::Accepted);
    };
    AppSettings->RemoveSingleFileGroups = false;
    return form;
}

void BM_RemoveHalfOfTheRows(benchmark::State& state)
{
    auto form = MakeForm();
    TGridSeam* grid = form->DupGrid();
    for (auto _ : state) {
        state.PauseTiming();
        FillPairs(static_cast<int>(state.range(0)), 2);
        form->DoAutoSelect2();
        QList<int> rows;
        for (int row = 0; row < grid->RowCount(); row += 2)
            rows << row;
        grid->SelectRows(rows);
        state.ResumeTiming();
        form->RemoveSelectedRows(false);
    }
    state.counters["rows_left"] = grid->RowCount();
    form->FormClose();
}
BENCHMARK(BM_RemoveHalfOfTheRows)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_RemoveGroups(benchmark::State& state)
{
    auto form = MakeForm();
    TGridSeam* grid = form->DupGrid();
    const int groups = static_cast<int>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        // Twice as many groups as are removed: one row of every other group.
        FillPairs(groups * 2 * 3, 3);
        form->DoAutoSelect2();
        QList<int> rows;
        for (int row = 0; row < grid->RowCount(); row += 6)
            rows << row;
        grid->SelectRows(rows);
        state.ResumeTiming();
        form->RemoveGroupMenuClick();
    }
    state.counters["groups_left"] = static_cast<double>(Finder->FGroups.size());
    form->FormClose();
}
BENCHMARK(BM_RemoveGroups)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(3);

// The folder the cross-device cases write to, or "" when it is on the same
// file system as `local`.
QString CrossFolder(const QString& local)
{
    const QByteArray env = qgetenv("QM_BENCH_CROSS_FOLDER");
    const QString folder = env.isEmpty() ? QStringLiteral("/dev/shm") : QString::fromLocal8Bit(env);
    struct stat a {}, b {};
    if (::stat(QFile::encodeName(local).constData(), &a) != 0 || ::stat(QFile::encodeName(folder).constData(), &b) != 0
        || a.st_dev == b.st_dev)
        return {};
    return folder;
}

// kPerformFiles files of kPerformFileBytes in `folder`, each with its own bytes.
void MakeFiles(const QString& folder)
{
    QDir().mkpath(folder);
    QByteArray data(kPerformFileBytes, '\0');
    for (int i = 0; i < kPerformFiles; ++i) {
        for (int j = 0; j < data.size(); j += 4096)
            data[j] = char(i + j / 4096);
        QFile f(folder + QStringLiteral("/f%1.mp3").arg(i));
        f.open(QIODevice::WriteOnly);
        f.write(data);
    }
    ::sync();
}

void Run(const QString& program, const QStringList& args)
{
    QProcess::execute(program, args);
}

// Arguments: action (paMove, paCopy), 1 across file systems, 1 for the
// shell's mv or cp instead of Perform.
void BM_PerformFiles(benchmark::State& state)
{
    const int action = static_cast<int>(state.range(0));
    const bool cross = state.range(1) != 0;
    const bool shell = state.range(2) != 0;
    QTemporaryDir local;
    QString destinationRoot = local.path();
    if (cross) {
        destinationRoot = CrossFolder(local.path());
        if (destinationRoot.isEmpty()) {
            state.SkipWithError("no second file system (set QM_BENCH_CROSS_FOLDER)");
            return;
        }
    }
    QTemporaryDir remote(destinationRoot + QStringLiteral("/qm-bench-XXXXXX"));
    const QString source = local.filePath(QStringLiteral("src"));
    const QString destination = remote.filePath(QStringLiteral("dst"));
    auto form = MakeForm();
    AppSettings->PerformAction = static_cast<uint8_t>(action);
    AppSettings->MoveToFolder = destination;
    AppSettings->KeepFolderStructure = false;
    AppSettings->DeleteEmptyFolders = false;
    AppSettings->ShowMoveWarning = false;
    AppSettings->ShowDelWholeGroupWarning = false;
    for (auto _ : state) {
        QDir(source).removeRecursively();
        QDir(destination).removeRecursively();
        MakeFiles(source);
        QDir().mkpath(destination);
        if (!shell) {
            Finder->Clear();
            auto g = std::make_unique<TDGroup>();
            g->FGroupNumber = 1;
            for (int i = 0; i < kPerformFiles; ++i) {
                Finder->FFiles.push_back(std::make_unique<TDImage>(source + u'/', QStringLiteral("f%1.mp3").arg(i),
                                                                   kPerformFileBytes, FILETIME{}, FILETIME{}, FILETIME{}));
                TDImage* f = Finder->FFiles.back().get();
                f->FGroup = g.get();
                f->FState = 1;
                g->FItems.push_back(f);
            }
            Finder->FGroups.push_back(std::move(g));
            form->DoAutoSelect2();
        }
        QElapsedTimer clock;
        clock.start();
        if (shell) {
            QStringList files = QDir(source).entryList(QDir::Files);
            for (QString& f : files)
                f.prepend(source + u'/');
            Run(action == paMove ? QStringLiteral("mv") : QStringLiteral("cp"),
                (action == paMove ? QStringList{} : QStringList{QStringLiteral("-p")}) + files + QStringList{destination});
        } else {
            form->PerformActionButtonClick();
        }
        ::sync();
        state.SetIterationTime(clock.nsecsElapsed() / 1e9);
        if (QDir(destination).entryList(QDir::Files).size() != kPerformFiles)
            state.SkipWithError("not every file arrived");
    }
    state.counters["MB"] = double(kPerformFiles) * kPerformFileBytes / (1024 * 1024);
    form->FormClose();
}
BENCHMARK(BM_PerformFiles)
    ->ArgNames({"action", "cross", "shell"})
    ->ArgsProduct({{paMove, paCopy}, {0, 1}, {0, 1}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

} // namespace

int main(int argc, char** argv)
{
    return qmbench::RunWindowBenchmarks(argc, argv, true);
}
