// The engine object of the duplicate search (one per process, the global
// Finder): the folders to scan with their flags, every scanned file, the
// duplicate groups, the scan phase and progress the window polls, and the
// size pre-grouping of the identical-content and file-size methods.
#pragma once

#include "core/scan/DImage.h"
// Whoever drives a scan through the finder needs the stop flag too.
#include "core/scan/ScanGlobals.h"
#include "core/scan/UnreadFiles.h"
#include "core/services/StringHash.h"

#include <QSet>
#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

// Flag bits of a listed folder.
inline constexpr int kFolderNoAutoCheckBit = 0;  // its files are never auto-checked
inline constexpr int kFolderNoSelfScanBit = 1;   // its files are compared only with other folders'

// Scan phases.
enum TScanPhase : int {
    spIdle = -1,
    spCollecting = 0,
    spLoading = 1,
    spComparing = 2,
    spDone = 3,
};

// One listed folder: its path, always ending with "/", and its flag bits.
struct TFolderItem {
    QString Path;
    int Flags = 0;
    // The same folder without symbolic links, ending with "/", when Path
    // passes through one (a linked ~/Music): the scan finds the files there
    // under this path. Empty otherwise; set by ResolveFolderLinks.
    QString ResolvedPath;
};

class TDFinder {
public:
    TDFinder();
    ~TDFinder();

    TDFinder(const TDFinder&) = delete;
    TDFinder& operator=(const TDFinder&) = delete;

    // Deletes every group and file; FFileCount and FProgress become 0. The
    // folders and the phase stay.
    void Clear();
    // Clear, and the folder list too.
    void Reset();
    // Takes the file out of its size group and its group, and frees it.
    void RemoveFile(TDImage* file);
    // The same for many files in one pass over the file list.
    void RemoveFiles(const QSet<TDImage*>& files);

    // Every group shows a file at most once, and no file in two groups:
    // a row that names the directory entry of a row shown before in its
    // group or in an earlier group that stays (the same folder once links,
    // "." and ".." are resolved, and the same name) leaves its group, and the row that stays is
    // unchecked when either of the two was (a copy the user keeps is never
    // acted on through another row). A group its repeats leave with fewer
    // than two rows goes, and so do the files no group holds. Every way
    // results come in (a scan, a project) goes through here. Returns the
    // number of rows taken out as repeats.
    int MergeRepeatedPaths();

    // Adds a folder to the list ("/" appended when missing).
    void AddFolder(const QString& path, int flags = 0);

    // The file of the given size joins its size group; returns the group.
    TDGroup& AddToSizeGroup(TDImage* file);
    // The size group of files of that size, or none.
    TDGroup* SizeGroup(std::int64_t size) const;

    // Over every member of every group: checked size and count (check state
    // other than 0), total size, and the member count of all groups. A file in
    // several groups counts once per group.
    void GetStatistics(std::int64_t& checkedSize, std::int64_t& checkedCount,
                       std::int64_t& totalSize, std::int64_t& filesInGroups) const;
    // Some file is checked by the user (check state 2).
    bool HasUserChecked() const;
    int FilesInGroups() const;

    // Index of the first listed folder that the directory part of path (the
    // display form) begins with, by its listed or its resolved path; -1 when
    // none.
    int FolderIndex(const QString& path) const;
    // The path lies in a listed folder, by its listed or its resolved path,
    // whose flag bit number bit is set.
    bool IsInFlaggedFolder(const QString& path, int bit) const;
    // Sets each listed folder's ResolvedPath from the file system as it is
    // now; called before the folders' flags are matched against files (a
    // scan, a project load, an auto-check).
    void ResolveFolderLinks();

    // Orders the members of every group and then the groups by a result
    // column: 1 name, 2 folder, 3 duration, 4 bit rate, 5 sample rate,
    // 6 bit resolution, 7 size, 8 date, 9 similarity, 10 group number (the
    // members then stay as they are).
    void SortGroups(int key, bool descending);

    // The comparison of two files by one of the keys 1 to 9.
    static int CompareFiles(const TDImage& a, const TDImage& b, int key);

    QString FSrcListFile;
    QString FTargetListFile;
    QString FReportFile;
    // Serialises group building while compare jobs run.
    std::mutex FLock;
    // Read by the window's progress timer while the scan thread and the
    // decode jobs write them.
    std::atomic<std::int32_t> FPhase{spIdle};
    std::atomic<std::int32_t> FProgress{0};
    std::vector<std::unique_ptr<TDGroup>> FGroups;
    std::vector<std::unique_ptr<TDImage>> FFiles;
    std::vector<TFolderItem> FFolders;
    bool FSortDescending = false;
    std::atomic<std::int32_t> FFileCount{0};
    // True while the scan waits for another run to let go of the cache.
    std::atomic<bool> FWaitingForCache{false};
    // Files by size (key: the size as decimal text), for the identical-content
    // and file-size methods; owns its groups, which never become a file's
    // FGroup.
    std::unique_ptr<TStringObjectHash<TDGroup>> FSizeGroups;
    // The listed files of the last scan or batch run that could not be read,
    // by reason; each run starts it anew.
    TUnreadFiles FUnreadFiles;

private:
    void NewSizeGroups();
};

// The single finder (defined with the other engine globals, ScanGlobals.cpp).
extern std::unique_ptr<TDFinder> Finder;
