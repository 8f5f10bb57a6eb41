// The engine object of the duplicate search: files, groups, folders with
// their flags, statistics, folder tests and the sorting of the groups.
#include "core/scan/DFinder.h"

#include "core/scan/ScanGlobals.h"
#include "core/services/FileTimeHelper.h"
#include "core/services/LongLoopHook.h"
#include "core/services/VXUtils.h"
#include "core/storage/Storage.h"

#include <QCollator>
#include <QFileInfo>
#include <QHash>

#include <algorithm>

// The size table is made for this many sizes and grows as needed.
static constexpr std::uint32_t kSizeGroupsInitialItems = 1000;

TDFinder::TDFinder()
{
    NewSizeGroups();
}

void TDFinder::NewSizeGroups()
{
    FSizeGroups = std::make_unique<TStringObjectHash<TDGroup>>(kSizeGroupsInitialItems, true, true);
}

TDFinder::~TDFinder()
{
    // Groups refer to files: drop them first.
    FGroups.clear();
    FSizeGroups.reset();
    FFiles.clear();
    // An open cache is freed without being saved.
    std::lock_guard lock(FingerprintCacheLock);
    FingerprintCache.reset();
}

void TDFinder::Clear()
{
    FGroups.clear();
    // The size table is emptied with the files, so that no entry outlives
    // its file.
    NewSizeGroups();
    FFiles.clear();
    FFileCount = 0;
    FProgress = 0;
}

void TDFinder::Reset()
{
    FFolders.clear();
    Clear();
}

void TDFinder::RemoveFile(TDImage* file)
{
    if (file)
        RemoveFiles({file});
}

void TDFinder::RemoveFiles(const QSet<TDImage*>& files)
{
    if (files.isEmpty())
        return;
    for (TDImage* file : files) {
        if (TDGroup* sizeGroup = SizeGroup(file->FSize))
            sizeGroup->Remove(file);
        if (file->FGroup)
            file->FGroup->Remove(file);
    }
    const auto kept = std::remove_if(FFiles.begin(), FFiles.end(),
                                     [&](const std::unique_ptr<TDImage>& f) { return files.contains(f.get()); });
    FFileCount -= static_cast<std::int32_t>(std::distance(kept, FFiles.end()));
    FFiles.erase(kept, FFiles.end());
}

namespace {

// The directory entry a row names, as one text per entry: its folder with
// links, "." and ".." resolved, then its name. Two spellings of a path are
// one entry only when they lead there: "link/../x.wav" is the "x.wav" beside
// the link's target, not the one beside the link. A folder that cannot be
// resolved (gone, or not reachable) keeps its text without "." parts and
// doubled slashes only: its ".." parts may lead anywhere.
class TEntryKeys {
public:
    QString Of(const TDImage& f)
    {
        const QString path = StripLongPathPrefix(f.FullName());
        const qsizetype slash = path.lastIndexOf(u'/');
        const QString folder = path.left(slash + 1);
        auto it = FFolders.constFind(folder);
        if (it == FFolders.constEnd())
            it = FFolders.insert(folder, Resolved(folder));
        return it.value() + path.mid(slash + 1);
    }

private:
    static QString Resolved(const QString& folder)
    {
        const QString target = QFileInfo(folder).canonicalFilePath();
        if (!target.isEmpty())
            return target.endsWith(u'/') ? target : target + u'/';
        QString plain = folder.startsWith(u'/') ? QStringLiteral("/") : QString();
        for (const QStringView part : QStringView(folder).split(u'/', Qt::SkipEmptyParts))
            if (part != u".") {
                plain += part;
                plain += u'/';
            }
        return plain;
    }

    QHash<QString, QString> FFolders;  // by the folder as written
};

} // namespace

int TDFinder::MergeRepeatedPaths()
{
    TEntryKeys keys;
    // The row of each directory entry in the groups that stay. A group's
    // rows count only once the group is known to stay: a row is never taken
    // out for the sake of one that goes itself.
    QHash<QString, TDImage*> shown;
    // Every entry that some row keeps, in a group that stays or not: the
    // row shown for it is kept too.
    QSet<QString> kept;
    for (const auto& group : FGroups)
        for (const TDImage* f : group->FItems)
            if (f->FState == 0)
                kept.insert(keys.Of(*f));
    int repeats = 0;
    for (std::size_t gi = 0; gi < FGroups.size();) {
        TDGroup* group = FGroups[gi].get();
        QHash<QString, TDImage*> here;
        std::vector<TDImage*> rows;
        rows.reserve(group->FItems.size());
        int repeatsHere = 0;
        for (TDImage* f : group->FItems) {
            const QString key = keys.Of(*f);
            TDImage* first = shown.value(key, here.value(key));
            if (!first) {
                here.insert(key, f);
                rows.push_back(f);
                continue;
            }
            if (f->FState == 0)
                first->FState = 0;
            if (f != first && f->FGroup == group)
                f->FGroup = nullptr;
            ++repeatsHere;
        }
        group->FItems = std::move(rows);
        repeats += repeatsHere;
        // A group that its repeats left with one row is no group any more.
        if (repeatsHere > 0 && group->Count() < 2) {
            for (TDImage* f : group->FItems)
                if (f->FGroup == group)
                    f->FGroup = nullptr;
            FGroups.erase(FGroups.begin() + static_cast<std::ptrdiff_t>(gi));
            continue;
        }
        shown.insert(here);
        ++gi;
    }
    if (repeats == 0)
        return 0;
    for (const auto& group : FGroups)
        for (TDImage* f : group->FItems)
            if (kept.contains(keys.Of(*f)))
                f->FState = 0;
    // Each file refers to a group that still holds it, or to none and goes.
    QHash<const TDImage*, TDGroup*> holder;
    QSet<const TDGroup*> live;
    for (const auto& group : FGroups) {
        live.insert(group.get());
        for (TDImage* f : group->FItems)
            if (!holder.contains(f))
                holder.insert(f, group.get());
    }
    QSet<TDImage*> unheld;
    for (const auto& f : FFiles) {
        const auto it = holder.constFind(f.get());
        if (it == holder.constEnd()) {
            f->FGroup = nullptr;
            unheld.insert(f.get());
        } else if (!live.contains(f->FGroup) || f->FGroup->IndexOf(f.get()) < 0) {
            f->FGroup = it.value();
        }
    }
    RemoveFiles(unheld);
    return repeats;
}

void TDFinder::AddFolder(const QString& path, int flags)
{
    FFolders.push_back({path.endsWith(u'/') ? path : path + u'/', flags});
}

TDGroup& TDFinder::AddToSizeGroup(TDImage* file)
{
    TDGroup* group = SizeGroup(file->FSize);
    if (!group) {
        // The table owns the group from here on, even when Add fails.
        group = std::make_unique<TDGroup>().release();
        FSizeGroups->Add(QString::number(file->FSize), group);
    }
    group->Add(file);
    return *group;
}

TDGroup* TDFinder::SizeGroup(std::int64_t size) const
{
    TDGroup* group = nullptr;
    return FSizeGroups->Find(QString::number(size), group) ? group : nullptr;
}

void TDFinder::GetStatistics(std::int64_t& checkedSize, std::int64_t& checkedCount,
                             std::int64_t& totalSize, std::int64_t& filesInGroups) const
{
    checkedSize = checkedCount = totalSize = filesInGroups = 0;
    for (const auto& group : FGroups) {
        for (const TDImage* file : group->FItems) {
            if (file->FState != 0) {
                ++checkedCount;
                checkedSize += file->FSize;
            }
            totalSize += file->FSize;
        }
        filesInGroups += group->Count();
    }
}

bool TDFinder::HasUserChecked() const
{
    return std::any_of(FFiles.begin(), FFiles.end(),
                       [](const std::unique_ptr<TDImage>& f) { return f->FState == 2; });
}

int TDFinder::FilesInGroups() const
{
    int n = 0;
    for (const auto& group : FGroups)
        n += group->Count();
    return n;
}

// Paths compare letter case included: Linux file systems tell /m/Music and
// /m/music apart.
static bool PathBeginsWith(const QString& path, const QString& folder)
{
    return PathStartsWith(path, folder);
}

// A file found below a folder listed through a symbolic link carries the
// link's target in its path: the folder holds it under either path.
static bool FolderHolds(const TFolderItem& folder, const QString& path)
{
    return PathBeginsWith(path, folder.Path)
        || (!folder.ResolvedPath.isEmpty() && PathBeginsWith(path, folder.ResolvedPath));
}

int TDFinder::FolderIndex(const QString& path) const
{
    const QString dir = path.left(path.lastIndexOf(u'/') + 1);
    for (std::size_t i = 0; i < FFolders.size(); ++i)
        if (FolderHolds(FFolders[i], dir))
            return static_cast<int>(i);
    return -1;
}

bool TDFinder::IsInFlaggedFolder(const QString& path, int bit) const
{
    const QString stripped = StripLongPathPrefix(path);
    return std::any_of(FFolders.begin(), FFolders.end(), [&](const TFolderItem& folder) {
        return ((static_cast<std::uint32_t>(folder.Flags) >> (bit & 31)) & 1u) != 0 && FolderHolds(folder, stripped);
    });
}

void TDFinder::ResolveFolderLinks()
{
    for (TFolderItem& folder : FFolders) {
        QString real = QFileInfo(folder.Path).canonicalFilePath();
        if (!real.isEmpty() && !real.endsWith(u'/'))
            real += u'/';
        folder.ResolvedPath = real == folder.Path ? QString() : real;
    }
}

namespace {

template <typename T>
int Sign(T a, T b)
{
    return a < b ? -1 : (b < a ? 1 : 0);
}

// Names and folders sort case-insensitively in the user's locale.
const QCollator& TextCollator()
{
    static const QCollator collator = [] {
        QCollator c;
        c.setCaseSensitivity(Qt::CaseInsensitive);
        return c;
    }();
    return collator;
}

// Similarities closer than 0.01 compare equal.
int CompareSimilarities(float a, float b)
{
    return static_cast<int>((double(a) - double(b)) * 100.0);
}

} // namespace

int TDFinder::CompareFiles(const TDImage& a, const TDImage& b, int key)
{
    switch (key) {
    case 1: return TextCollator().compare(a.FFileName, b.FFileName);
    case 2: return TextCollator().compare(a.FFolder, b.FFolder);
    case 3: return Sign<std::uint32_t>(a.FLength, b.FLength);
    case 4: return Sign<std::uint32_t>(a.FBitrate, b.FBitrate);
    case 5: return Sign<std::uint32_t>(a.FSampleRate, b.FSampleRate);
    case 6: return Sign<std::uint32_t>(a.FBitsPerSample, b.FBitsPerSample);
    case 7: return Sign(a.FSize, b.FSize);
    case 8: return CompareFileTimes(a.FModified, b.FModified);
    // The figure the rows show, whatever method the options name now.
    case 9: return CompareSimilarities(a.ShownSimilarity(a.FSimilarity), b.ShownSimilarity(b.FSimilarity));
    default: return 0;
    }
}

void TDFinder::SortGroups(int key, bool descending)
{
    FSortDescending = descending;
    // The comparisons of keys 9 and of groups without members are not
    // transitive, so only a merge sort is safe here.
    auto fileLess = [key, descending](const TDImage* a, const TDImage* b) {
        return descending ? CompareFiles(*b, *a, key) < 0 : CompareFiles(*a, *b, key) < 0;
    };
    if (key >= 1 && key <= 9) {
        int sorted = 0;
        for (auto& group : FGroups) {
            std::stable_sort(group->FItems.begin(), group->FItems.end(), fileLess);
            if (++sorted % kLongLoopGroupsPerStep == 0)
                LongLoopStep();
        }
        std::stable_sort(FGroups.begin(), FGroups.end(),
                         [&](const std::unique_ptr<TDGroup>& a, const std::unique_ptr<TDGroup>& b) {
                             if (a->Count() == 0 || b->Count() == 0)
                                 return false;
                             return fileLess((*a)[0], (*b)[0]);
                         });
    } else if (key == 10) {
        std::stable_sort(FGroups.begin(), FGroups.end(),
                         [descending](const std::unique_ptr<TDGroup>& a, const std::unique_ptr<TDGroup>& b) {
                             return descending ? b->FGroupNumber < a->FGroupNumber
                                               : a->FGroupNumber < b->FGroupNumber;
                         });
    }
}
