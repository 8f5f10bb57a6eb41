// The command-line batch mode: compares the audio files of a source list with
// each other, or with the files of a target list, through the fingerprint
// cache, and writes a report of the duplicate groups. This unit parses the
// command line, reads the list files, loads the lists and writes the report.
#pragma once

#include "core/storage/Storage.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

class TDFinder;
class TDImage;

// Process exit codes of a batch run.
enum TBatchExitCode : int {
    kBatchExitOk = 0,
    kBatchExitNoSourceList = 1,  // "-src_list" missing or not an existing file
    kBatchExitNoReport = 3,      // "-log" missing or blank
    kBatchExitNoCache = 4,       // "-db" missing
    // The run could not do its job: the source list vanished, the cache could
    // not be made, the report would overwrite a file the run reads or keeps,
    // the report could not be written, or nothing can be decoded. Also when
    // the report was written but lacks listed files that could not be read
    // for lack of file handles or memory.
    kBatchExitRunFailed = 5,
};

// The similarity threshold, in percent, when "-s" is missing or unusable.
inline constexpr int kDefaultBatchSimilarity = 70;

struct TBatchCommandLine {
    QString SrcListFile;
    QString TargetListFile;  // empty: compare the sources with each other
    QString ReportFile;
    QString CachePath;       // the "-db" value
    int Similarity = kDefaultBatchSimilarity;
    int ExitCode = kBatchExitOk;  // 0 when the command line is complete
};

// Reads the options from the parameters after the program name. Options match
// without regard to case and take the next parameter as their value. The
// checks run in a fixed order (source list, report, cache) and the last one
// that fails decides the exit code.
TBatchCommandLine ParseBatchCommandLine(const QStringList& params);

// Reads a list file: one path per line. A byte-order mark selects UTF-8,
// UTF-16 LE or UTF-16 BE; without one the text is UTF-8, or UTF-16 when it
// holds zero bytes (which no path does). Line ends may be LF, CR LF or CR;
// empty lines are dropped. A line that is not an absolute path is taken
// relative to the current folder. False (and error set) when the file cannot
// be read. A line that is not valid text (UTF-8 that is not, or UTF-16 with
// a lone surrogate) names no file that could be opened: it is left out and,
// with notText given, put there in a form that can be shown (the bytes that
// are not UTF-8 as "\xHH").
bool ReadFileList(const QString& path, QStringList& lines, QString* error = nullptr, QStringList* notText = nullptr);

// One block of the report: the group's first file, then every further member
// with the similarity of its match.
struct TReportBlock {
    QString First;
    struct Member {
        float Similarity = 0;
        QString Path;
    };
    std::vector<Member> Members;
};

// The report text: UTF-8 with CR LF line ends; empty when there are no blocks.
QByteArray BuildBatchReport(const std::vector<TReportBlock>& blocks);

// Replaces the file with the report, atomically: the old report stays whole
// when the new one cannot be written. False (and error set) on failure.
bool WriteBatchReport(const QString& path, const QByteArray& report, QString* error = nullptr);

// When a path the run writes (the report, or a cache file) is, or resolves to
// (links followed), one of the files the run reads (readFiles: the list files
// and every listed file) or one of the other files it writes (the cache
// files), that file; else an empty string.
QString WriteWouldOverwrite(const QString& written, const QStringList& readFiles, const QStringList& otherWritten);

// A failure that ends a run or that the user must know of: logged as
// "*** Error: " + text, and said on standard error, since a batch run has no
// window.
void ReportBatchError(const QString& text);

// What a run takes from the options.
struct TBatchOptions {
    double Similarity = kDefaultBatchSimilarity;  // percent
    int Priority = 3;                             // worker priority index, 3 = normal
    int Workers = 0;                              // 0: the processor count
    // How long the run waits for another run that holds the cache before it
    // goes on without saving the cache.
    std::chrono::milliseconds CacheLockWait = kCacheLockWait;
};

// Makes a record for every line that names an existing file, takes its
// attributes and fingerprint from the open fingerprint cache when the cache
// holds it unchanged (same size and last-write time) or decodes it on the
// pool, and leaves in files only the files that got a fingerprint. The
// finder's FFiles stands for files during the call, so RemoveFile works on it.
void LoadFileList(TDFinder& finder, const QStringList& lines, std::vector<std::unique_ptr<TDImage>>& files,
                  const TBatchOptions& options);

// The whole run: reads the lists, opens the cache at cachePath (its folder
// and base name name the ".idx" and ".dat" files), loads both lists,
// compares, and writes the report. Returns kBatchExitOk, or
// kBatchExitRunFailed when the run could not do its job; every failure is
// logged and said on standard error, and so is the count, per reason, of the
// listed files that could not be read (the finder's FUnreadFiles).
int RunBatch(TDFinder& finder, const QString& cachePath, const TBatchOptions& options);
