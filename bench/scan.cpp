// Scan benchmarks: walking 100,000 files in 10,000 folders, unfiltered and
// through a scan filter with every criterion on, and whole
// "File Size" and "100% Identical Files" scans over 100,000 files of mixed
// sizes, a "File Size" scan of one size class of 20,000 files and a "100%
// Identical Files" scan of one size class of 100,000 files, an
// "Audio Compare" scan of 12,000 files at a low and at the usual threshold
// and the time a Stop takes there, with the peak memory of the process after
// each. The trees are made
// once under $TMPDIR (or /tmp) and kept for later runs.
//
// Half of the scan tree's files have a size of their own (they leave before
// anything is read); the other half come in 5,000 sizes of 10 files each,
// every size holding 5 pairs of equal content. Files are sparse: a WAV
// header (1000 Hz, 8-bit mono) and a few distinguishing bytes.
#include "core/scan/DFinder.h"
#include "core/scan/DFinderThread.h"
#include "core/scan/DImage.h"
#include "core/scan/Filter.h"
#include "core/scan/FindFile.h"
#include "core/scan/ScanHost.h"
#include "core/services/FileTimeHelper.h"
#include "core/storage/Storage.h"
#include "platform/AudioLayer.h"

#include <QDir>
#include <QFile>

#include "AudioBenchMain.h"
#include "BenchSupport.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int kFolders = 10000;
constexpr int kFilesPerFolder = 10;
constexpr int kUniqueSizeFiles = 50000;
constexpr int kSizeClasses = 5000;
constexpr int kFilesPerClass = 10;

QString BaseDir()
{
    const QByteArray tmp = qgetenv("TMPDIR");
    return (tmp.isEmpty() ? QStringLiteral("/tmp") : QString::fromLocal8Bit(tmp)) + QStringLiteral("/qm-bench-scan");
}

void WriteFile(const QString& path, const QByteArray& head, std::int64_t size)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    if (!head.isEmpty() && ::write(fd, head.constData(), static_cast<size_t>(head.size())) != head.size())
        std::perror("write");
    if (::ftruncate(fd, size) != 0)
        std::perror("ftruncate");
    ::close(fd);
}

// A WAV header for 8-bit mono samples at 1000 Hz and the given file size.
QByteArray WavHeader(std::int64_t fileSize)
{
    const auto le32 = [](std::uint32_t v) {
        const char bytes[4] = {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                               static_cast<char>(v >> 24)};
        return QByteArray(bytes, 4);
    };
    QByteArray h;
    h += "RIFF" + le32(static_cast<std::uint32_t>(fileSize - 8)) + "WAVEfmt ";
    h += le32(16) + QByteArray("\x01\x00\x01\x00", 4) + le32(1000) + le32(1000) + QByteArray("\x01\x00\x08\x00", 4);
    h += "data" + le32(static_cast<std::uint32_t>(fileSize - 44));
    return h;
}

// Makes the tree when its stamp is missing; returns its root.
QString Tree(const QString& name, const std::function<void(const QString&)>& make)
{
    const QString root = BaseDir() + u'/' + name;
    if (!QFile::exists(root + QStringLiteral("/.done"))) {
        QDir(root).removeRecursively();
        QDir().mkpath(root);
        make(root);
        WriteFile(root + QStringLiteral("/.done"), {}, 0);
    }
    return root;
}

// The folder of file i of a tree, a hundred files to a folder; made with
// its first file.
QString FolderOf(const QString& root, int i)
{
    const QString folder = root + QStringLiteral("/%1").arg(i / 100);
    if (i % 100 == 0)
        QDir().mkpath(folder);
    return folder;
}

QString WalkTree()
{
    return Tree(QStringLiteral("walk"), [](const QString& root) {
        // 100 folders of 99 sub-folders each: 10,000 folders with files.
        for (int d = 0; d < kFolders; ++d) {
            const QString folder = d % 100 == 0 ? root + QStringLiteral("/%1").arg(d / 100)
                                                : root + QStringLiteral("/%1/%2").arg(d / 100).arg(d % 100);
            QDir().mkpath(folder);
            for (int f = 0; f < kFilesPerFolder; ++f)
                WriteFile(folder + QStringLiteral("/track %1.mp3").arg(f), "x", 1);
        }
    });
}

QString ScanTree()
{
    return Tree(QStringLiteral("mixed"), [](const QString& root) {
        int n = 0;
        const auto folderOf = [&root](int i) { return FolderOf(root, i); };
        for (int i = 0; i < kUniqueSizeFiles; ++i, ++n) {
            const std::int64_t size = 50000 + 2 * static_cast<std::int64_t>(i);
            WriteFile(folderOf(n) + QStringLiteral("/u%1.wav").arg(i), WavHeader(size), size);
        }
        for (int c = 0; c < kSizeClasses; ++c) {
            const std::int64_t size = 40000 + c;
            for (int k = 0; k < kFilesPerClass; ++k, ++n) {
                // Files 2m and 2m+1 of a size share their content.
                QByteArray head = WavHeader(size);
                const std::uint32_t seed = static_cast<std::uint32_t>(c * kFilesPerClass + k / 2);
                head.append(reinterpret_cast<const char*>(&seed), sizeof seed);
                WriteFile(folderOf(n) + QStringLiteral("/s%1_%2.wav").arg(c).arg(k), head, size);
            }
        }
    });
}

// Walks the tree, through a filter when one is given.
void Walk(benchmark::State& state, const TFindFileFilter* filter)
{
    const QString root = WalkTree();
    TFindFile walker;
    walker.Recurse = true;
    walker.SkipEmptyFiles = true;
    walker.SetFilters({QStringLiteral("*.mp3"), QStringLiteral("*.wav"), QStringLiteral("*.flac")});
    walker.Folders = {root + u'/'};
    walker.FFilter = filter;
    std::int64_t files = 0;
    walker.OnNewFileEvent = [&files](const QString&, const TSearchRec&) { ++files; };
    for (auto _ : state) {
        files = 0;
        walker.Execute();
    }
    state.counters["files"] = static_cast<double>(files);
    if (filter)
        state.counters["skipped_folders"] = static_cast<double>(walker.FilterSkippedFolders.size());
    const double walked = static_cast<double>(kFolders) * kFilesPerFolder;
    state.counters["walked/s"] =
        benchmark::Counter(walked * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_WalkFolders(benchmark::State& state)
{
    Walk(state, nullptr);
}
BENCHMARK(BM_WalkFolders)->Unit(benchmark::kMillisecond)->Iterations(3);

// The same walk through a filter with every criterion on: a filter folder,
// folder-name words, extensions, both size limits, both dates and file-name
// words, excluding matches (a tenth of the files and one folder in a
// hundred match).
void BM_WalkFoldersFiltered(benchmark::State& state)
{
    TFilter filter;
    filter.EnableFilter = true;
    filter.FilterMode = fmExcludeMatches;
    filter.SetFolders({WalkTree() + QStringLiteral("/5/")});
    filter.FiltDoNotMarkFolderNames = true;
    filter.SetExcludeFolderNameWords(QStringLiteral("demo|*live*|bootleg"));
    filter.SetExcludeExt(QStringLiteral("*.wav|*.flac|*.ogg"));
    filter.FiltDoNotMarkSmallerFileSize = true;
    filter.FiltSmallerFileSize = 1;
    filter.FiltDoNotMarkBiggerFileSize = true;
    filter.FiltBiggerFileSize = 1;
    filter.FiltBiggerFileSizeType = 2;
    filter.FiltDoNotMarkOlderFiles = true;
    filter.FiltOlderFilesDate = 1.0;  // the last days of 1899
    filter.FiltDoNotMarkNewerFiles = true;
    filter.FiltNewerFilesDate = DateTimeValueNow() + 1;
    filter.FilterDateOlderType = filter.FilterDateNewerType = fdkLastWrite;
    filter.FiltDoNotMarkFileNames = true;
    filter.SetExcludeFileNameWords(QStringLiteral("track 3|take*|demo"));
    Walk(state, &filter);
}
BENCHMARK(BM_WalkFoldersFiltered)->Unit(benchmark::kMillisecond)->Iterations(3);

// A whole scan of the tree by the method, with what it found.
void Scan(benchmark::State& state, const QString& root, int method, int collected)
{
    Finder = std::make_unique<TDFinder>();
    Finder->AddFolder(root);
    TScanOptions options;
    options.FindMode = method;
    options.FileMasks = {QStringLiteral("*.wav")};
    TNullScanHost host;
    for (auto _ : state) {
        TDFinderThread thread(host, options);
        thread.Execute();
    }
    state.counters["collected"] = static_cast<double>(collected);
    state.counters["groups"] = static_cast<double>(Finder->FGroups.size());
    state.counters["grouped"] = static_cast<double>(Finder->FFiles.size());
    state.counters["peak_rss_MB"] = peakRssMiB();
    Finder.reset();
}

void BM_Scan(benchmark::State& state, int method)
{
    Scan(state, ScanTree(), method, kUniqueSizeFiles + kSizeClasses * kFilesPerClass);
}
BENCHMARK_CAPTURE(BM_Scan, FileSize, static_cast<int>(fmFileSize))->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_Scan, IdenticalFiles, static_cast<int>(fmIdenticalFiles))
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// One size class of 20,000 files: every pair of the class is asked whether
// its two files are grouped together already.
constexpr int kOneClassFiles = 20000;

QString OneSizeTree()
{
    return Tree(QStringLiteral("onesize"), [](const QString& root) {
        for (int i = 0; i < kOneClassFiles; ++i)
            WriteFile(FolderOf(root, i) + QStringLiteral("/s%1.wav").arg(i), WavHeader(40000), 40000);
    });
}

void BM_ScanOneSizeClass(benchmark::State& state)
{
    Scan(state, OneSizeTree(), fmFileSize, kOneClassFiles);
}
BENCHMARK(BM_ScanOneSizeClass)->Unit(benchmark::kMillisecond)->Iterations(1);

// "100% Identical Files" over one size class of 100,000 small files (1.4 KB,
// one content block each) in 50,000 pairs of equal content: the groups come
// from the first blocks' hashes, where comparing every file with every
// later one took minutes.
constexpr int kIdenticalClassFiles = 100000;
constexpr std::int64_t kIdenticalClassFileBytes = 1400;

QString IdenticalClassTree()
{
    return Tree(QStringLiteral("identical100k"), [](const QString& root) {
        for (int i = 0; i < kIdenticalClassFiles; ++i) {
            QByteArray head = WavHeader(kIdenticalClassFileBytes);
            const std::uint32_t pair = static_cast<std::uint32_t>(i / 2);
            head.append(reinterpret_cast<const char*>(&pair), sizeof pair);
            WriteFile(FolderOf(root, i) + QStringLiteral("/p%1.wav").arg(i), head, kIdenticalClassFileBytes);
        }
    });
}

void BM_ScanOneSizeClassIdentical(benchmark::State& state)
{
    Scan(state, IdenticalClassTree(), fmIdenticalFiles, kIdenticalClassFiles);
}
BENCHMARK(BM_ScanOneSizeClassIdentical)->Unit(benchmark::kMillisecond)->Iterations(1);

// An acoustic scan of 12,000 files at a low and at the usual threshold. The
// fingerprints come from a warm cache written here (nothing is decoded):
// random prints, which compare at about 0.44, so that at 30 % nearly every
// pair matches, as in a large collection at a low threshold, and at 70 %
// almost none does. The durations (200 to 239 s) pass either threshold.
constexpr int kAcousticFiles = 12000;
const QString kAcousticCacheName = QStringLiteral("bench");

QString AcousticCacheFolder()
{
    return BaseDir() + QStringLiteral("/acoustic-cache/");
}

QString AcousticTree()
{
    return Tree(QStringLiteral("acoustic"), [](const QString& root) {
        for (int i = 0; i < kAcousticFiles; ++i) {
            const std::int64_t size = 60000 + i;
            WriteFile(FolderOf(root, i) + QStringLiteral("/a%1.wav").arg(i), WavHeader(size), size);
        }
        // The cache holds every file as the walk lists it, so every lookup hits.
        QDir(AcousticCacheFolder()).removeRecursively();
        TStorage cache(CacheFileNamesInFolder(AcousticCacheFolder(), kAcousticCacheName));
        std::uint64_t rng = 56;
        const auto next = [&rng] {
            rng = rng * 6364136223846793005ull + 1442695040888963407ull;
            return static_cast<int>(rng >> 33);
        };
        TFindFile walker;
        walker.Recurse = true;
        walker.SetFilters({QStringLiteral("*.wav")});
        walker.Folders = {root + u'/'};
        walker.OnNewFileEvent = [&](const QString& folder, const TSearchRec& rec) {
            TDImage f(folder, rec.Name, rec.Size, rec.LastWriteTime, rec.CreationTime, rec.LastAccessTime);
            f.FChannels = 1;
            f.FBitrate = 8;
            f.FSampleRate = 1000;
            f.FBitsPerSample = 8;
            f.FLength = 200 + next() % 40;
            TFingerPrint& print = f.FingerPrint();
            print.SetLength(f.FLength * 30);
            for (int frame = 0; frame < kFingerprintComputedFrames; ++frame) {
                for (int band = 0; band < kFingerprintCodedBands; ++band)
                    print.SetBandCode(frame, band, next() % 4);
                print.SetDominantLine(frame, next() % 64);
            }
            cache.Store(f);
        };
        walker.Execute();
        cache.Save();
    });
}

TScanOptions AcousticOptions(double percent)
{
    TScanOptions options;
    options.FindMode = fmAudioCompare;
    options.FileMasks = {QStringLiteral("*.wav")};
    options.CacheFolder = AcousticCacheFolder();
    options.Similarity = percent;
    return options;
}

// The whole scan, with the pairs that matched (in groups) and the peak
// memory of the process: run one shape at a time for its own peak.
// A finder over the acoustic tree.
void StartAcousticFinder()
{
    const QString root = AcousticTree();
    Finder = std::make_unique<TDFinder>();
    Finder->AddFolder(root);
}

void BM_ScanAcoustic(benchmark::State& state)
{
    StartAcousticFinder();
    TNullScanHost host(kAcousticCacheName);
    for (auto _ : state) {
        TDFinderThread thread(host, AcousticOptions(static_cast<double>(state.range(0))));
        thread.Execute();
    }
    state.counters["files"] = kAcousticFiles;
    state.counters["groups"] = static_cast<double>(Finder->FGroups.size());
    state.counters["grouped"] = static_cast<double>(Finder->FFiles.size());
    state.counters["peak_rss_MB"] = peakRssMiB();
    Finder.reset();
}
BENCHMARK(BM_ScanAcoustic)->Arg(30)->Arg(70)->Unit(benchmark::kMillisecond)->Iterations(1);

// Stop at a low threshold once every row has been handed to the workers:
// how long the scan takes from Stop to its end.
void BM_ScanAcousticStop(benchmark::State& state)
{
    StartAcousticFinder();
    TNullScanHost host(kAcousticCacheName);
    double stopToEndMs = 0;
    for (auto _ : state) {
        TDFinderThread thread(host, AcousticOptions(30));
        thread.Start();
        while (!thread.Finished()
               && !(Finder->FPhase == spComparing && Finder->FProgress >= 2 * Finder->FFileCount - 1))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const auto stop = std::chrono::steady_clock::now();
        AbortScan = true;
        thread.WaitFor();
        stopToEndMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - stop).count();
    }
    state.counters["stop_to_end_ms"] = stopToEndMs;
    state.counters["peak_rss_MB"] = peakRssMiB();
    Finder.reset();
}
BENCHMARK(BM_ScanAcousticStop)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    return qmbench::RunAudioBenchmarks(argc, argv);
}
