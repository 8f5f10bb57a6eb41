// The per-file work of "Perform", over the verified transfers of the
// platform layer and the trash of the engine.
#include "ui/PerformFiles.h"

#include "core/scan/DImage.h"
#include "core/services/VXUtils.h"
#include "platform/FileSystem.h"
#include "platform/FileTransfer.h"
#include "platform/Trash.h"

#include <QFile>
#include <QStringList>

#include <optional>

namespace {

QString folderOf(const QString& path)
{
    return path.left(path.lastIndexOf(u'/') + 1);
}

// The path without "." and ".." parts, the way the system reads them: ".."
// at the root stays at the root. A relative path that climbs above its start
// keeps its leading "..". Empty parts go.
QString normalisedPath(const QString& path)
{
    const bool absolute = path.startsWith(u'/');
    QStringList parts;
    int climbs = 0;
    for (const QString& part : path.split(u'/', Qt::SkipEmptyParts)) {
        if (part == u'.')
            continue;
        if (part != QLatin1String("..")) {
            parts << part;
        } else if (!parts.isEmpty()) {
            parts.removeLast();
        } else if (!absolute) {
            ++climbs;
        }
    }
    const QString joined = QStringList(QStringList(climbs, QStringLiteral("..")) + parts).join(u'/');
    return absolute ? u'/' + joined : joined;
}

} // namespace

QString PerformTargetPath(const QString& path, const TPerformOptions& options)
{
    // Normalised first: a path from a hand-edited project may hold "." and
    // ".." parts, which joined as they are would lead out of the destination.
    const QString plain = normalisedPath(StripLongPathPrefix(path));
    QString below;
    if (!options.KeepFolderStructure) {
        below = plain.mid(plain.lastIndexOf(u'/') + 1);
    } else {
        // The whole path below the root: files of different listed folders
        // cannot meet under one name.
        qsizetype start = 0;
        while (start < plain.size() && plain.at(start) == u'/')
            ++start;
        below = plain.mid(start);
    }
    // What is still no name below the destination (a relative path that
    // climbs out of it, or no name at all) has no place there.
    if (below.isEmpty() || below == u'.' || below == QLatin1String("..") || below.startsWith(QLatin1String("../")))
        return {};
    return options.Destination + below;
}

TListedFile ListedFileOf(const TDImage& file)
{
    return {true, file.FSize, file.FModified, file.FDevice, file.FInode};
}

bool IsListedFile(const TListedFile& listed, const qm::fs::FileStatus& status)
{
    if (!listed.Known)
        return true;
    // A scan lists regular files only, never a link to one.
    if (status.Kind != qm::fs::FileKind::Regular || status.IsLink)
        return false;
    if (status.Size != listed.Size || status.LastWriteTime != listed.Modified)
        return false;
    return listed.Inode == 0 || (status.Device == listed.Device && status.Inode == listed.Inode);
}

namespace {

// The status found at the path is not the row's file. What is no file at
// all (a folder, a pipe) is refused by every action in words of its own.
bool NotTheListedFile(const TPerformItem& item, const qm::fs::FileStatus& status)
{
    const bool noFile = !status.IsLink && status.Kind != qm::fs::FileKind::Regular;
    return !noFile && !IsListedFile(item.Listed, status);
}

} // namespace

int RememberFileAsSeen(TPerformItem& item)
{
    item.Seen = qm::fs::FileStatus();
    const bool found = qm::fs::fileStatus(StripLongPathPrefix(item.Path), item.Seen, qm::fs::Links::DoNotFollow);
    item.Asked = true;
    // A missing file is told by the action itself, with the system's words.
    if (found && NotTheListedFile(item, item.Seen))
        item.Error = kErrorChangedSinceScan;
    return item.Error > 0 ? item.Error : 0;
}

namespace {

// 0 when the name still holds the file of the row, and the file the user was
// asked about: the same file (device and inode), with the same size and
// time. Another file put in its place, or an edit, since the scan or since
// the question is not the user's choice; nor is a file that came where there
// was none when the user was asked.
int CheckStillAsSeen(const QString& path, const TPerformItem& item)
{
    const qm::fs::FileStatus& seen = item.Seen;
    if (!item.Asked && !item.Listed.Known)
        return 0;
    qm::fs::FileStatus now;
    int error = 0;
    if (!qm::fs::fileStatus(path, now, qm::fs::Links::DoNotFollow, &error))
        return error;
    const bool same = now.Device == seen.Device && now.Inode == seen.Inode && now.Size == seen.Size
        && now.LastWriteTime == seen.LastWriteTime && now.IsLink == seen.IsLink;
    if (item.Asked && !same)
        return kErrorChangedSinceAsked;
    // Asked or not, only the file the scan found there is acted on.
    return NotTheListedFile(item, now) ? kErrorChangedSinceScan : 0;
}

} // namespace

namespace {

// Sets the file's result and removes the source folders a move or delete
// left empty, up to the listed folder; the platform resolves both paths as
// the system does, so a ".." after a link is judged where it really leads.
void endFile(TPerformItem& item, const TPerformOptions& options, int error)
{
    item.Error = error;
    if (!error && options.Action != paCopy && options.DeleteEmptyFolders && !item.ListedFolder.isEmpty())
        qm::transfer::RemoveEmptyFolders(QFile::encodeName(folderOf(StripLongPathPrefix(item.Path))),
                                         QFile::encodeName(StripLongPathPrefix(item.ListedFolder)));
}

void performRange(TPerformItem* items, size_t count, const TPerformOptions& options, const std::atomic<bool>* stop,
                  const std::function<void(size_t)>& starting, const std::function<void(TPerformItem&)>& finished)
{
    auto end = [&](TPerformItem& item, int error) {
        endFile(item, options, error);
        if (finished)
            finished(item);
    };
    const bool transfer = options.Action == paMove || options.Action == paCopy;
    // Copies share one flush per batch; the results of a batch arrive when
    // it is finished.
    std::optional<qm::transfer::TTransferBatch> batch;
    if (transfer)
        batch.emplace(options.Action == paMove);
    // So do the records of files going to the trash.
    std::optional<qm::trash::TTrashBatch> trash;
    if (options.Action == paTrash)
        trash.emplace();
    for (size_t i = 0; i < count && !(stop && stop->load()); ++i) {
        if (starting)
            starting(i);
        TPerformItem& item = items[i];
        if (item.Error > 0) {
            end(item, item.Error);
            continue;
        }
        const QString plain = StripLongPathPrefix(item.Path);
        if (const int changed = CheckStillAsSeen(plain, item)) {
            end(item, changed);
            continue;
        }
        switch (options.Action) {
        case paTrash:
            RecycleFileInBatch(*trash, plain, [&end, &item](int error) { end(item, error); });
            break;
        case paDelete:
            end(item, DeleteOrRecycleFile(plain, false));
            break;
        case paMove:
        case paCopy: {
            item.Target = PerformTargetPath(plain, options);
            if (item.Target.isEmpty()) {
                end(item, kErrorOutsideDestination);
                break;
            }
            // The folders below the destination are made and entered
            // without following a link: one there would lead elsewhere.
            batch->Add(QFile::encodeName(plain), QFile::encodeName(item.Target),
                       [&end, &item](int error) { end(item, error); }, QFile::encodeName(options.Destination));
            break;
        }
        default:
            end(item, EINVAL);
            break;
        }
    }
    if (batch)
        batch->Finish();
    if (trash)
        trash->Finish();
}

} // namespace

int PerformFile(TPerformItem& item, const TPerformOptions& options)
{
    performRange(&item, 1, options, nullptr, {}, {});
    return item.Error;
}

void PerformFiles(std::vector<TPerformItem>& items, const TPerformOptions& options, const std::atomic<bool>& stop,
                  const std::function<void(size_t)>& starting, const std::function<void(TPerformItem&)>& finished)
{
    performRange(items.data(), items.size(), options, &stop, starting, finished);
}

QString PerformErrorText(int code)
{
    if (code == kErrorChangedSinceAsked)
        return QStringLiteral("The file was changed or replaced after the list of files was shown; nothing was done to it");
    if (code == kErrorChangedSinceScan)
        return QStringLiteral("The file changed since the scan; it was left as it is.");
    if (code == kErrorKeptByAnotherRow)
        return QStringLiteral("The same file is shown by a row that is not checked; nothing was done to it");
    if (code == kErrorOutsideDestination)
        return QStringLiteral("The file's path leads outside the destination folder; nothing was done to it");
    if (code == qm::transfer::kErrorLinkInDestination)
        return QStringLiteral("A folder on the way in the destination is a symbolic link; nothing was made or written through it");
    if (code == kErrorFileNameTooLong)
        return QStringLiteral("Path length is over %1 characters.").arg(kMaxRecyclePathLength);
    return qm::fs::errorText(code);
}

QString PerformErrorLine(const TPerformItem& item, const TPerformOptions& options)
{
    // The reason comes before the paths: after a long path it would stand
    // far to the right, out of sight in the log.
    const QString reason = QStringLiteral(" (error %1: %2): ").arg(item.Error).arg(PerformErrorText(item.Error));
    switch (options.Action) {
    case paTrash: return QStringLiteral("Cannot move to the Trash") + reason + item.Path;
    case paDelete: return QStringLiteral("Cannot delete") + reason + item.Path;
    case paMove: return QStringLiteral("Cannot move") + reason + item.Path + QStringLiteral(" -> ") + item.Target;
    default: return QStringLiteral("Cannot copy") + reason + item.Path + QStringLiteral(" -> ") + item.Target;
    }
}

QString PerformCaption(int action)
{
    switch (action) {
    case paMove: return QStringLiteral("Moving...");
    case paCopy: return QStringLiteral("Copying...");
    default: return QStringLiteral("Deleting...");
    }
}

QString PerformSummary(const std::vector<TPerformItem>& items, const TPerformOptions& options)
{
    int done = 0, failed = 0, left = 0;
    for (const TPerformItem& item : items)
        (item.Error == 0 ? done : item.Error > 0 ? failed : left) += 1;
    const QString files = done == 1 ? QStringLiteral("1 file") : QStringLiteral("%1 files").arg(done);
    QString text;
    switch (options.Action) {
    case paTrash: text = files + QStringLiteral(" moved to the Trash"); break;
    case paDelete: text = files + QStringLiteral(" deleted"); break;
    case paMove: text = files + QStringLiteral(" moved to \"%1\"").arg(options.Destination); break;
    default: text = files + QStringLiteral(" copied to \"%1\"").arg(options.Destination); break;
    }
    if (failed)
        text += QStringLiteral(", %1 failed").arg(failed);
    if (left)
        text += QStringLiteral(", %1 not done (stopped)").arg(left);
    return text + u'.';
}
