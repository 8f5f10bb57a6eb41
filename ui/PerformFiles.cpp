// The per-file work of "Perform", over the verified transfers of the
// platform layer and the trash of the engine.
#include "ui/PerformFiles.h"

#include "core/services/VXUtils.h"
#include "platform/FileSystem.h"
#include "platform/FileTransfer.h"

#include <QFile>

namespace {

QString folderOf(const QString& path)
{
    return path.left(path.lastIndexOf(u'/') + 1);
}

} // namespace

QString PerformTargetPath(const QString& path, const TPerformOptions& options)
{
    const QString plain = StripLongPathPrefix(path);
    if (!options.KeepFolderStructure)
        return options.Destination + plain.mid(plain.lastIndexOf(u'/') + 1);
    // The whole path below the root: files of different listed folders
    // cannot meet under one name.
    qsizetype start = 0;
    while (start < plain.size() && plain.at(start) == u'/')
        ++start;
    return options.Destination + plain.mid(start);
}

void RememberFileAsSeen(TPerformItem& item)
{
    item.Seen = qm::fs::FileStatus();
    qm::fs::fileStatus(StripLongPathPrefix(item.Path), item.Seen, qm::fs::Links::DoNotFollow);
}

namespace {

// 0 when the name still holds the file the user was asked about: the same
// file (device and inode), with the same size and time. Another file put in
// its place, or an edit, since then is not the user's choice.
int CheckStillAsSeen(const QString& path, const qm::fs::FileStatus& seen)
{
    if (seen.Kind == qm::fs::FileKind::Missing)
        return 0;
    qm::fs::FileStatus now;
    int error = 0;
    if (!qm::fs::fileStatus(path, now, qm::fs::Links::DoNotFollow, &error))
        return error;
    const bool same = now.Device == seen.Device && now.Inode == seen.Inode && now.Size == seen.Size
        && now.LastWriteTime == seen.LastWriteTime && now.IsLink == seen.IsLink;
    return same ? 0 : kErrorChangedSinceAsked;
}

} // namespace

int PerformFile(TPerformItem& item, const TPerformOptions& options)
{
    const QString plain = StripLongPathPrefix(item.Path);
    int error = CheckStillAsSeen(plain, item.Seen);
    if (error) {
        item.Error = error;
        return error;
    }
    switch (options.Action) {
    case paTrash:
    case paDelete:
        error = DeleteOrRecycleFile(plain, options.Action == paTrash);
        break;
    case paMove:
    case paCopy: {
        item.Target = PerformTargetPath(plain, options);
        error = qm::transfer::MakeFolders(QFile::encodeName(folderOf(item.Target)));
        if (!error) {
            const QByteArray from = QFile::encodeName(plain);
            const QByteArray to = QFile::encodeName(item.Target);
            error = options.Action == paMove ? qm::transfer::MoveFileVerified(from, to)
                                             : qm::transfer::CopyFileVerified(from, to);
        }
        break;
    }
    default:
        error = EINVAL;
        break;
    }
    item.Error = error;
    if (!error && options.Action != paCopy && options.DeleteEmptyFolders && !item.ListedFolder.isEmpty())
        qm::transfer::RemoveEmptyFolders(QFile::encodeName(folderOf(plain)), QFile::encodeName(item.ListedFolder));
    return error;
}

QString PerformErrorText(int code)
{
    if (code == kErrorChangedSinceAsked)
        return QStringLiteral("The file was changed or replaced after the list of files was shown; nothing was done to it");
    if (code == kErrorFileNameTooLong)
        return QStringLiteral("Path length is over %1 characters.").arg(kMaxRecyclePathLength);
    return qm::fs::errorText(code);
}

QString PerformErrorLine(const TPerformItem& item, const TPerformOptions& options)
{
    QString what;
    switch (options.Action) {
    case paTrash: what = QStringLiteral("Cannot move to the Trash: ") + item.Path; break;
    case paDelete: what = QStringLiteral("Cannot delete: ") + item.Path; break;
    case paMove: what = QStringLiteral("Cannot move: ") + item.Path + QStringLiteral(" -> ") + item.Target; break;
    default: what = QStringLiteral("Cannot copy: ") + item.Path + QStringLiteral(" -> ") + item.Target; break;
    }
    return what + QStringLiteral(" (error %1: %2)").arg(item.Error).arg(PerformErrorText(item.Error));
}
