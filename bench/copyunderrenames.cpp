// Soak probe of the folder browser's copy while another program renames
// files in the source (run by hand; not part of CI, as what it finds depends
// on timing).
//   build/bench/bench_copyunderrenames [ROUNDS] [FILES] [PAUSE_US]
// Each round makes a tree of FILES files (default 600) of 2 KiB in three
// folders, starts a thread that renames random files of it to a temporary
// name and back, as fast as it can or with PAUSE_US microseconds between
// two files, copies the tree with CopyNoReplace, stops
// the thread (so every file has its own name again) and checks the result:
// a copy that answered success must hold every file of the source, under
// its name or its temporary one, with its bytes; a copy that failed must
// have left nothing behind. It prints the rounds, the failures reported (by
// error), the successes that lacked files and the failures that left a copy.
// With QM_PROBE_MOVE_TO set to a folder on another file system, each round
// moves the tree there with MoveNoReplace instead: a success must hold every
// file at the target, and a failure must leave every file in the source or,
// where the move stopped part way, in the one or the other.
#include "BenchSupport.h"
#include "platform/FileSystem.h"
#include "platform/ShellFileOps.h"

#include <QByteArray>
#include <QFile>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <thread>

namespace {

constexpr int kFolders = 3;
constexpr int kFileBytes = 2048;

QByteArray fileName(int i)
{
    return "d" + QByteArray::number(i % kFolders) + "/f" + QByteArray::number(i);
}

QByteArray contentOf(int i)
{
    return QByteArray::number(i).leftJustified(kFileBytes, '.');
}

} // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 100;
    const int files = argc > 2 ? std::atoi(argv[2]) : 600;
    const int pause = argc > 3 ? std::atoi(argv[3]) : 0;
    BenchScratch scratch;
    const QByteArray root = QFile::encodeName(scratch.dir.path());
    const QByteArray moveTo = qgetenv("QM_PROBE_MOVE_TO");
    // Whether file i is in the tree at `base`, under its name or its
    // temporary one, with its bytes.
    const auto holds = [](const QByteArray& base, int i) {
        QFile f(QFile::decodeName(base + "/" + fileName(i)));
        QFile moved(QFile::decodeName(base + "/" + fileName(i) + ".tmp"));
        const bool read = f.open(QIODevice::ReadOnly) || moved.open(QIODevice::ReadOnly);
        return read && (f.isOpen() ? f.readAll() : moved.readAll()) == contentOf(i);
    };
    int failures = 0, incomplete = 0, leftBehind = 0;
    long long missing = 0, lost = 0;
    int sourceLeft = 0;
    std::map<int, int> byError;
    for (int round = 0; round < rounds; ++round) {
        const QByteArray src = root + "/src" + QByteArray::number(round);
        const QByteArray copy = (moveTo.isEmpty() ? root : moveTo) + "/copy" + QByteArray::number(round);
        for (int d = 0; d < kFolders; ++d)
            QDir().mkpath(QFile::decodeName(src + "/d" + QByteArray::number(d)));
        for (int i = 0; i < files; ++i) {
            QFile f(QFile::decodeName(src + "/" + fileName(i)));
            if (!f.open(QIODevice::WriteOnly) || f.write(contentOf(i)) != kFileBytes)
                return 2;
        }
        std::atomic<bool> stop {false};
        std::thread renamer([&, seed = unsigned(round)] {
            std::minstd_rand random(seed);
            while (!stop.load()) {
                const QByteArray path = src + "/" + fileName(int(random() % unsigned(files)));
                const QByteArray moved = path + ".tmp";
                if (::rename(path.constData(), moved.constData()) == 0)
                    ::rename(moved.constData(), path.constData());
                if (pause > 0)
                    std::this_thread::sleep_for(std::chrono::microseconds(pause));
            }
        });
        TMoveStop moveStop;
        const int r = moveTo.isEmpty() ? CopyNoReplace(src, copy) : MoveNoReplace(src, copy, &moveStop);
        stop = true;
        renamer.join();
        if (r != 0) {
            ++failures;
            ++byError[r];
            if (QFile::exists(QFile::decodeName(copy)) && !moveStop.CopyKept)
                ++leftBehind;
            // A failed move loses nothing: each file is in the source or in the kept copy.
            for (int i = 0; i < files; ++i) {
                if (!holds(src, i) && !(moveStop.CopyKept && holds(copy, i)))
                    ++lost;
            }
        } else {
            int lacked = 0;
            for (int i = 0; i < files; ++i) {
                if (!holds(copy, i))
                    ++lacked;
            }
            if (!moveTo.isEmpty() && QFile::exists(QFile::decodeName(src)))
                ++sourceLeft;
            if (lacked) {
                ++incomplete;
                missing += lacked;
            }
        }
        QByteArray failedAt;
        RemoveTree(src, failedAt);
        if (QFile::exists(QFile::decodeName(copy)))
            RemoveTree(copy, failedAt);
    }
    std::printf("%s: rounds %d, files %d: failures reported %d, successes lacking files %d (%lld files in all), "
                "failures that left a copy %d, files lost by failures %lld, successful moves that left their source %d\n",
                moveTo.isEmpty() ? "copy" : "move", rounds, files, failures, incomplete, missing, leftBehind, lost,
                sourceLeft);
    for (const auto& [error, count] : byError)
        std::printf("  %d x %s\n", count, qPrintable(qm::fs::errorText(error)));
    return incomplete || leftBehind || lost || sourceLeft ? 1 : 0;
}
