// The folder walker (one per program, the global FileFinder): lists the files
// of the scan's folders whose extension is one of the audio masks, passes
// them through the scan filter and hands each to the scan thread; the main
// window also uses it to list the fingerprint caches of the cache folder.
#pragma once

#include "core/scan/UnreadFiles.h"
#include "core/services/FileTimeHelper.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <vector>

// Attribute bits of a directory entry.
enum TFileAttribute : std::int32_t {
    faReadOnly = 0x01,   // nobody may write it
    faHidden = 0x02,     // its name begins with "."
    faSysFile = 0x04,    // never set here
    faVolumeID = 0x08,   // never set here
    faDirectory = 0x10,
    faArchive = 0x20,    // every regular file carries it
};

// One directory entry as the walker reports it.
struct TSearchRec {
    QString Name;
    std::int64_t Size = 0;
    std::int32_t Attr = 0;
    FILETIME CreationTime;    // birth time, or the last write where the file system keeps none
    FILETIME LastAccessTime;
    FILETIME LastWriteTime;
    // Which file it is, so that a later open can tell whether it still is.
    std::uint64_t Device = 0;
    std::uint64_t Inode = 0;
    FILETIME ChangeTime;      // st_ctime: any change to the file moves it
};

// Which entry attributes a listing admits.
enum TAttrOption : std::int32_t {
    ffReadOnly = 1 << 0,
    ffHidden = 1 << 1,
    ffSystem = 1 << 2,
    ffVolumeID = 1 << 3,
    ffDirectory = 1 << 4,
    ffArchive = 1 << 5,
};
using TAttrOptions = std::int32_t;
inline constexpr TAttrOptions kDefaultAttrOptions = ffReadOnly | ffHidden | ffSystem | ffArchive;

// The attribute mask of a set of options: 1, 2, 4, 16 and 32 for read-only,
// hidden, system, directory and archive (the volume-label option adds nothing).
std::int32_t AttributeMask(TAttrOptions options);

// What the walker asks of the scan filter while it lists a folder.
class TFindFileFilter {
public:
    virtual ~TFindFileFilter() = default;
    // The filter is applied at all.
    virtual bool IsEnabled() const = 0;
    // 0 "Exclude matches", 1 "Include only matches".
    virtual int Mode() const = 0;
    // Whether the entry of the folder (ending with "/") meets the criteria.
    virtual bool Matches(const QString& folder, const TSearchRec& entry) const = 0;
    // The filter's folder list.
    virtual QStringList Folders() const = 0;
};

class TFindFile;

// Called once per folder before its files; setting abort stops the walk.
using TNewPathEvent = std::function<void(TFindFile& sender, const QString& newPath, int filesCount, bool& abort)>;
// Called once per accepted file with its folder (ending with "/").
using TNewFileEvent = std::function<void(const QString& path, const TSearchRec& searchRec)>;

class TFindFile {
public:
    TFindFile();

    // Lists Folders in order (or Directory when Folders is empty): each tree
    // breadth first when Recurse is set, else the one folder. Files and
    // FilterSkippedFolders are cleared first; FAbort is left as it is. Within
    // a folder, entries come in the order of their names' bytes. A directory
    // is walked at most once per call, however many links or roots lead to it.
    // Only regular files are reported.
    void Execute();

    bool Recurse = false;
    QString Directory;
    // Masks of the form "*.ext", matched without regard to case.
    void SetFilters(const QStringList& masks);
    const QStringList& Filters() const { return FFilters; }
    // The roots, walked in list order.
    QStringList Folders;
    // Full paths of the files found, filled only when OnNewFileEvent is unset.
    QStringList Files;
    TAttrOptions Attributes = kDefaultAttrOptions;
    TNewPathEvent OnNewPath;
    TNewFileEvent OnNewFileEvent;

    // Handed to OnNewPath; stops the walk once set.
    bool FAbort = false;
    // The scan filter, not owned; none for no filter.
    const TFindFileFilter* FFilter = nullptr;
    bool SkipEmptyFiles = false;
    // Folders (sorted, each once) with files the filter left out; read by the
    // main window after a scan.
    QStringList FilterSkippedFolders;
    // What the walk passed over without reading it, by why, in walk order:
    // - names that are not valid UTF-8 (files with a masked extension and,
    //   when recursing, sub-folders), as their path with the bad bytes
    //   escaped ("/m/caf\xE9/" for a folder): such a name cannot be opened
    //   again from text;
    // - folders that cannot be listed, with the reason
    //   ("/m/locked/ (permission denied)");
    // - when recursing, links that lead nowhere: one may have led to a
    //   folder, and links to files are never taken anyway.
    std::array<QStringList, kPassedOverCount> PassedOver;

private:
    struct TEntry {
        QByteArray RawName;
        QString Name;
        bool IsDirectory = false;
        bool IsLink = false;
        bool IsRegular = false;
        bool Hidden = false;
        bool NotText = false;  // the name is not valid UTF-8
        bool Broken = false;   // a link that leads nowhere
    };

    struct TDirId {
        std::uint64_t Device;
        std::uint64_t Inode;
        auto operator<=>(const TDirId&) const = default;
    };

    void WalkRoot(const QString& root);
    void WalkTree(const QString& root);
    // Reads a folder's entries sorted by name; false when it cannot be
    // opened, and the folder is named as passed over.
    bool ReadFolder(const QString& folder, std::vector<TEntry>& entries);
    // Marks the folder as walked; false when it was walked before (or is gone).
    bool FirstVisit(const QString& folder);
    void AppendSubFolders(const QString& folder, const std::vector<TEntry>& entries, QStringList& work);
    void ScanFiles(const QString& folder, const std::vector<TEntry>& entries, bool listed);
    bool HasMask(const QString& name) const;
    void AddSkippedFolder(const QString& folder);
    void PassOver(TPassedOver why, const QString& name);

    QStringList FFilters;
    std::set<QString> FMaskSet;  // lower-case masks
    std::set<TDirId> FVisited;   // directories walked in this Execute
    std::int32_t FMask = 0;
};

// The single walker, made by the main window; none in a batch run.
extern std::unique_ptr<TFindFile> FileFinder;

// The cache listing of the main window: the ".idx" files directly inside the
// cache folder (the walker's Files). Afterwards the walker recurses again and
// its masks are the audio masks given.
QStringList ListCacheIndexFiles(TFindFile& walker, const QString& cacheFolder, const QStringList& audioMasks);
