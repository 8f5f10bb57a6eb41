// The folder walker: breadth-first walks over POSIX directories, the mask and
// filter tests per file, and the cache listing.
#include "core/scan/FindFile.h"

#include "core/scan/UnreadFiles.h"
#include "core/services/Log.h"
#include "core/services/VXUtils.h"
#include "platform/FileSystem.h"

#include <QFile>

#include <algorithm>
#include <cerrno>

std::unique_ptr<TFindFile> FileFinder;

namespace {

// Attributes that decide whether a listing admits an entry.
constexpr std::int32_t kGatedAttributes = faHidden | faSysFile | faVolumeID | faDirectory;

QString WithSlash(const QString& path)
{
    return path.endsWith(u'/') ? path : path + u'/';
}

// Size and times of a regular file, links not followed; false when it is
// gone or no longer a regular file.
// False with errno set when the status cannot be read, and with errno 0 when
// the name is no longer a regular file.
bool StatRegularFile(const qm::fs::Directory& dir, const QByteArray& name, TSearchRec& rec)
{
    qm::fs::FileStatus st;
    errno = 0;
    if (!dir.status(name, st, qm::fs::Links::DoNotFollow))
        return false;
    if (st.Kind != qm::fs::FileKind::Regular) {
        errno = 0;
        return false;
    }
    rec.Size = st.Size;
    rec.LastWriteTime = st.LastWriteTime;
    rec.LastAccessTime = st.LastAccessTime;
    rec.CreationTime = st.CreationTime;
    rec.Device = st.Device;
    rec.Inode = st.Inode;
    rec.ChangeTime = st.ChangeTime;
    if (st.ReadOnly)
        rec.Attr |= faReadOnly;
    return true;
}

} // namespace

std::int32_t AttributeMask(TAttrOptions options)
{
    std::int32_t mask = 0;
    if (options & ffReadOnly)
        mask |= faReadOnly;
    if (options & ffHidden)
        mask |= faHidden;
    if (options & ffSystem)
        mask |= faSysFile;
    if (options & ffDirectory)
        mask |= faDirectory;
    if (options & ffArchive)
        mask |= faArchive;
    return mask;
}

TFindFile::TFindFile() = default;

void TFindFile::SetFilters(const QStringList& masks)
{
    FFilters.clear();
    FMaskSet.clear();
    for (const QString& mask : masks) {
        if (FMaskSet.insert(mask.toLower()).second)
            FFilters.append(mask);
    }
    FFilters.sort(Qt::CaseInsensitive);
}

bool TFindFile::HasMask(const QString& name) const
{
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot < 0)
        return false;
    return FMaskSet.count(u'*' + name.mid(dot).toLower()) != 0;
}

void TFindFile::Execute()
{
    FMask = AttributeMask(Attributes);
    FilterSkippedFolders.clear();
    for (QStringList& names : PassedOver)
        names.clear();
    Files.clear();
    FVisited.clear();
    if (!Folders.isEmpty()) {
        // A copy: a callback may change the list.
        const QStringList roots = Folders;
        for (const QString& root : roots) {
            if (FAbort)
                break;
            WalkRoot(root);
        }
    } else if (!Directory.isEmpty()) {
        WalkRoot(Directory);
    }
    FVisited.clear();
}

void TFindFile::WalkRoot(const QString& root)
{
    if (Recurse) {
        WalkTree(WithSlash(root));
        return;
    }
    const QString folder = WithSlash(root);
    std::vector<TEntry> entries;
    const bool listed = FirstVisit(folder) && ReadFolder(folder, entries);
    ScanFiles(folder, entries, listed);
}

void TFindFile::WalkTree(const QString& root)
{
    QStringList work{root};
    while (!work.isEmpty()) {
        const QString folder = work.takeFirst();
        // A folder reached a second time (through a link or a nested root)
        // is skipped whole: its files must not be reported twice.
        if (!FirstVisit(folder))
            continue;
        std::vector<TEntry> entries;
        const bool listed = ReadFolder(folder, entries);
        if (listed)
            AppendSubFolders(folder, entries, work);
        ScanFiles(folder, entries, listed);
        if (FAbort)
            break;
    }
}

bool TFindFile::FirstVisit(const QString& folder)
{
    qm::fs::FileStatus st;
    if (!qm::fs::fileStatus(StripLongPathPrefix(folder), st) || st.Kind != qm::fs::FileKind::Directory)
        return true;  // the listing itself will fail and report nothing
    return FVisited.insert({st.Device, st.Inode}).second;
}

bool TFindFile::ReadFolder(const QString& folder, std::vector<TEntry>& entries)
{
    entries.clear();
    const qm::fs::Directory dir(StripLongPathPrefix(folder));
    if (!dir.isOpen()) {
        const int error = errno;
        PassOver(TPassedOver::FolderNotListed, StripLongPathPrefix(folder) + QStringLiteral(" (")
                                                   + UnreadReasonText(UnreadReasonOfError(error)) + u')');
        return false;
    }
    for (qm::fs::DirEntry& d : dir.entries()) {
        TEntry e;
        e.RawName = std::move(d.RawName);
        e.Name = QFile::decodeName(e.RawName);
        // A name that does not survive the way into text and back could not
        // be opened again: it is kept only to be counted and named as
        // passed over, never walked or reported.
        e.NotText = !IsTextName(e.RawName);
        if (d.IsLink) {
            // Links count only when they lead to a folder; links to files are
            // never reported.
            if (d.Kind == qm::fs::FileKind::Directory) {
                e.IsDirectory = true;
                e.IsLink = true;
            }
        } else {
            e.IsDirectory = d.Kind == qm::fs::FileKind::Directory;
            e.IsRegular = d.Kind == qm::fs::FileKind::Regular;
        }
        e.Broken = d.IsLink && d.Kind == qm::fs::FileKind::Missing;
        if (!e.IsDirectory && !e.IsRegular && !e.Broken)
            continue;  // sockets, pipes, devices, links to them
        e.Hidden = e.Name.startsWith(u'.');
        entries.push_back(std::move(e));
    }
    std::sort(entries.begin(), entries.end(),
              [](const TEntry& a, const TEntry& b) { return a.RawName < b.RawName; });
    return true;
}

void TFindFile::AppendSubFolders(const QString& folder, const std::vector<TEntry>& entries, QStringList& work)
{
    // Sub-folders are listed whatever their attributes (hidden ones too).
    const QString plainFolder = StripLongPathPrefix(folder);
    for (const TEntry& e : entries) {
        if (e.Broken) {
            PassOver(TPassedOver::BrokenLink, plainFolder + NameWithEscapedBytes(e.RawName));
            continue;
        }
        if (!e.IsDirectory)
            continue;
        if (e.NotText) {
            PassOver(TPassedOver::NotText, plainFolder + NameWithEscapedBytes(e.RawName) + u'/');
            continue;
        }
        const QString path = folder + e.Name;
        if (!e.IsLink) {
            work.append(path + u'/');
            continue;
        }
        // A link is walked under its own path, unless it leads into itself,
        // into the folder being listed, or into one of the roots.
        const QString target = ResolveFinalPath(path);
        if (!target.isEmpty()) {
            const QString plainPath = StripLongPathPrefix(path);
            if (PathStartsWith(plainPath, target) || PathStartsWith(target, plainFolder))
                continue;
            const bool inRoot = std::any_of(Folders.begin(), Folders.end(), [&](const QString& root) {
                return PathStartsWith(target, WithSlash(StripLongPathPrefix(root)));
            });
            if (inRoot)
                continue;
        }
        work.append(path + u'/');
    }
}

void TFindFile::ScanFiles(const QString& folder, const std::vector<TEntry>& entries, bool listed)
{
    if (OnNewPath)
        OnNewPath(*this, folder, static_cast<int>(Files.size()), FAbort);
    if (FAbort || !listed || FMaskSet.empty())
        return;
    const qm::fs::Directory dir(StripLongPathPrefix(folder));
    if (!dir.isOpen())
        return;
    const bool filtering = FFilter && FFilter->IsEnabled();
    // A folder that can be listed but not entered names its files and gives
    // none of them: it is passed over once, like one that cannot be listed.
    bool filesOutOfReach = false;
    for (const TEntry& e : entries) {
        if (!e.IsRegular || !HasMask(e.Name))
            continue;
        if (e.NotText) {
            PassOver(TPassedOver::NotText, StripLongPathPrefix(folder) + NameWithEscapedBytes(e.RawName));
            continue;
        }
        TSearchRec rec;
        rec.Name = e.Name;
        rec.Attr = faArchive | (e.Hidden ? faHidden : 0);
        if ((rec.Attr & kGatedAttributes & ~FMask) != 0)
            continue;
        if (!StatRegularFile(dir, e.RawName, rec)) {
            const int error = errno;
            // A file gone since the listing, or that is no longer a regular
            // file, is simply not there to scan.
            if (error != 0 && error != ENOENT && !filesOutOfReach) {
                filesOutOfReach = true;
                PassOver(TPassedOver::FolderNotListed, StripLongPathPrefix(folder) + QStringLiteral(" (")
                                                           + UnreadReasonText(UnreadReasonOfError(error)) + u')');
            }
            continue;
        }
        if (SkipEmptyFiles && rec.Size == 0)
            continue;
        if (filtering) {
            const bool matches = FFilter->Matches(folder, rec);
            const bool take = FFilter->Mode() == 0 ? !matches : matches;
            if (!take) {
                AddSkippedFolder(folder);
                continue;
            }
        }
        if (OnNewFileEvent)
            OnNewFileEvent(folder, rec);
        else
            Files.append(folder + rec.Name);
    }
}

void TFindFile::PassOver(TPassedOver why, const QString& name)
{
    static const char* const kinds[kPassedOverCount] = {
        "a name that is not valid UTF-8",
        "a folder that cannot be listed",
        "a link that leads nowhere",
    };
    PassedOver[static_cast<std::size_t>(why)].append(name);
    LogIfEnabled(QStringLiteral("Passed over %1: %2").arg(QLatin1StringView(kinds[static_cast<std::size_t>(why)]), name));
}

void TFindFile::AddSkippedFolder(const QString& folder)
{
    // Only folders under one of the filter's folders are recorded: those are
    // the ones the user named and will look for in the summary. Letter case
    // counts, as in every path comparison: /m/Music/ and /m/music/ are two
    // folders.
    const QString plain = StripLongPathPrefix(folder);
    const QStringList filterFolders = FFilter->Folders();
    const bool under = std::any_of(filterFolders.begin(), filterFolders.end(),
                                   [&](const QString& f) { return PathStartsWith(plain, f); });
    if (!under)
        return;
    const auto it = std::lower_bound(FilterSkippedFolders.begin(), FilterSkippedFolders.end(), folder);
    if (it == FilterSkippedFolders.end() || *it != folder)
        FilterSkippedFolders.insert(it, folder);
}

QStringList ListCacheIndexFiles(TFindFile& walker, const QString& cacheFolder, const QStringList& audioMasks)
{
    walker.Recurse = false;
    walker.Directory = cacheFolder;
    walker.SetFilters({QStringLiteral("*.idx")});
    walker.OnNewPath = nullptr;
    walker.Execute();
    const QStringList found = walker.Files;
    walker.Recurse = true;
    walker.SetFilters(audioMasks);
    return found;
}
