// What several benchmarks share: the size they are asked to measure, peak
// memory, and a scratch folder filled with many empty entries by the shell
// (far faster than one call per entry from here).
#pragma once

#include <QDir>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <QtGlobal>

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

// QM_BENCH_ENTRIES when it is a positive number, else `fallback`.
inline int benchEntries(int fallback)
{
    bool ok = false;
    const int n = qEnvironmentVariableIntValue("QM_BENCH_ENTRIES", &ok);
    return ok && n > 0 ? n : fallback;
}

// The largest resident size this process has had, in MiB.
inline double peakRssMiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// A temporary folder removed with the object.
struct BenchScratch {
    QTemporaryDir dir{QDir::tempPath() + "/qmbench-XXXXXX"};

    // Makes folder `name` holding `count` entries named 1..count with the
    // shell's `sed` expression `rename` applied ("" keeps the numbers),
    // created by `command` ("touch" for files, "mkdir" for folders).
    QString fill(const QString& name, int count, const QString& command, const QString& rename = {})
    {
        const QString path = dir.path() + "/" + name;
        QDir().mkpath(path);
        QString script = QString("cd '%1' && seq 1 %2").arg(path).arg(count);
        if (!rename.isEmpty())
            script += " | sed '" + rename + "'";
        QProcess::execute("sh", {"-c", script + " | xargs " + command});
        return path;
    }
};

// Times `copy` into the new path `<folder>/copy<run>` followed by a sync, so
// that it pays for putting its data on disk; then, untimed, fails the run
// when `complete` denies the copy, and removes it with a sync. `copy` and
// `complete` get that path; `copy` answers an error text, empty on success.
template <typename Copy, typename Complete>
void timeCopiesWithSync(benchmark::State& state, const QString& folder, Copy copy, Complete complete)
{
    int run = 0;
    for (auto _ : state) {
        const QString target = folder + QStringLiteral("/copy%1").arg(run++);
        if (const QString error = copy(target); !error.isEmpty())
            state.SkipWithError(qPrintable(error));
        ::sync();
        state.PauseTiming();
        if (!complete(target))
            state.SkipWithError("the copy is incomplete");
        QDir(target).removeRecursively();
        ::sync();
        state.ResumeTiming();
    }
}
