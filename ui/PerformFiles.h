// What "Perform" does to one checked file: move it to the trash, delete it,
// move or copy it into the destination folder (flat, or under its whole
// folder path), and afterwards remove the source folders it left empty up to
// the listed folder it was found under. Nothing here touches a widget, so the
// deleting form runs it on a worker thread.
#pragma once

#include "platform/FileSystem.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

enum TPerformAction : int { paTrash = 0, paDelete = 1, paMove = 2, paCopy = 3 };

struct TPerformOptions {
    int Action = paTrash;
    QString Destination;  // move and copy: an absolute folder ending with "/"
    bool KeepFolderStructure = true;
    bool DeleteEmptyFolders = false;
};

class TDImage;

// The file as the scan found it, from its row: a file at the path with
// another size or time, or another file (device and inode, where the row
// knows them; a reopened project does not), is not the one the user chose.
struct TListedFile {
    bool Known = false;
    std::int64_t Size = 0;
    FILETIME Modified;
    std::uint64_t Device = 0;
    std::uint64_t Inode = 0;
};

// What the row of the file recorded.
TListedFile ListedFileOf(const TDImage& file);
// Whether a status (taken without following links) is the row's file.
bool IsListedFile(const TListedFile& listed, const qm::fs::FileStatus& status);

struct TPerformItem {
    QString Path;          // the file
    QString ListedFolder;  // the listed folder it was found under, "" when none
    QString Target;        // where a move or copy put it
    int Error = -1;        // -1 not done, 0 done, else the error code
    // The file as it was when the user was asked (links not followed); a
    // file found changed or replaced since is left alone.
    qm::fs::FileStatus Seen;
    // Seen was taken: a name that held no file then is left alone too,
    // whatever has come there since.
    bool Asked = false;
    // The row's record: a file that is not that one is left alone whenever
    // it is found so.
    TListedFile Listed;
};

// The file was changed or replaced after the user was asked about it.
constexpr int kErrorChangedSinceAsked = 1101;
// The file at the path is not the one the scan found there.
constexpr int kErrorChangedSinceScan = 1104;
// A move or copy would put the file outside the destination folder.
constexpr int kErrorOutsideDestination = 1102;
// The same file (by its path, a hard link or a symbolic link) is shown by a
// row that is not checked, in its group or another: the user keeps it.
constexpr int kErrorKeptByAnotherRow = 1103;

// What the user is shown and asked about: the item's file as it is now.
// Answers kErrorChangedSinceScan (and sets item.Error to it) when that is
// not the file of the row, 0 otherwise.
int RememberFileAsSeen(TPerformItem& item);

// Where a move or copy puts a file: the destination + its name, or with the
// folder structure kept, the destination + its whole folder path, both of the
// normalised path. "" when that would not lie below the destination.
QString PerformTargetPath(const QString& path, const TPerformOptions& options);

// Carries out the action on one file; sets and answers item.Error. An item
// whose Error is already a failure (set before the work began) is left
// alone and reported with it.
int PerformFile(TPerformItem& item, const TPerformOptions& options);

// Carries out the action on every item in order until `stop` is set.
// `starting` is told the index of each file as its work begins, `finished`
// each item once its Error is final: copies, moves and files going to the
// trash share one flush per batch, so their results come when the batch is
// done.
void PerformFiles(std::vector<TPerformItem>& items, const TPerformOptions& options, const std::atomic<bool>& stop,
                  const std::function<void(size_t)>& starting, const std::function<void(TPerformItem&)>& finished);

// The system's text of an error code of PerformFile or DeleteOrRecycleFile.
QString PerformErrorText(int code);
// One line of the log for a file that failed.
QString PerformErrorLine(const TPerformItem& item, const TPerformOptions& options);
// The title of the progress window while the action runs.
QString PerformCaption(int action);
// What was done, for the status bar once the action is over: how many files
// went where, how many failed and how many a stop left undone.
QString PerformSummary(const std::vector<TPerformItem>& items, const TPerformOptions& options);
