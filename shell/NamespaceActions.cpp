// What a shell item does to files: rename, open, copy, cut, paste, link and
// delete. Nothing is ever overwritten: a name that exists is skipped and
// reported, and every change is told to the change notifier.
#include "shell/DODevizOzevuzuzu.h"

#include "platform/FileSystem.h"
#include "platform/ShellFileOps.h"
#include "platform/ShellFolder.h"
#include "platform/ShellItemIds.h"
#include "platform/Trash.h"
#include "platform/UniqueFd.h"
#include "shell/ContextMenus.h"
#include "shell/ShCommonUtilities.h"
#include "shell/ShDataObject.h"
#include "shell/ShResources.h"
#include "shell/ShThreadManager.h"
#include "shell/VXShellNotifier.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QMimeData>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <set>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

std::function<void(const QString&, const QString&)> ShellActionReport = [](const QString& caption,
                                                                           const QString& text) {
    if (qobject_cast<QApplication*>(QCoreApplication::instance()))
        QMessageBox::warning(nullptr, caption, text);
    else
        qWarning("%s: %s", qPrintable(caption), qPrintable(text));
};

namespace {

TCommonPIDLManager g_pidls;

void notifyPath(TVXShellNotifyEvent kind, const QString& path)
{
    PItemIDList p = PathToPIDL(path);
    if (p)
        NotifyShellChange(kind, p, p);
    std::free(p);
}

// The raw paths a clipboard or drop block names, whether it asks for a move,
// and the lines of its uri-list that name no file here.
bool sourcesOf(const QMimeData* data, QList<QByteArray>& paths, bool& cut, QList<QByteArray>& refused)
{
    paths.clear();
    refused.clear();
    cut = false;
    if (!data)
        return false;
    TCommonShellIDList ids;
    if (ids.LoadFromDataObject(data)) {
        for (int i = 0; i < ids.ChildCount(); ++i) {
            PItemIDList abs = ids.ChildAbsolutePIDL(i);
            const ShellLocation loc = LocateIdList(PIDLView(abs));
            std::free(abs);
            if (loc.kind == ShellLocation::Path && !loc.path.isEmpty())
                paths.append(loc.path);
        }
    } else {
        ReadUriList(data->data(QLatin1String(kMimeUriList)), paths, refused);
    }
    // A path named twice is one source: its second turn would find its own
    // copy in the way, or its source moved already, and say the paste failed.
    std::set<QByteArray> seen;
    paths.removeIf([&seen](const QByteArray& path) { return !seen.insert(path).second; });
    QList<QByteArray> marked;
    if (data->hasFormat(QLatin1String(kMimeGnomeCopied)))
        ReadCopiedFiles(data->data(QLatin1String(kMimeGnomeCopied)), cut, marked);
    if (data->data(QLatin1String(kMimeKdeCut)) == "1")
        cut = true;
    const QByteArray effect = data->data(QLatin1String(kMimePreferredDropEffect));
    if (effect.size() == 4 && uint8_t(effect[0]) == DROPEFFECT_MOVE)
        cut = true;
    return !paths.isEmpty();
}

// A uri-list line as the user can read it in a message: bytes that are no
// text and control characters (a NUL among them) shown as replacement marks.
QString shownUriLine(const QByteArray& line)
{
    QString text = QString::fromUtf8(line);
    for (QChar& c : text) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            c = QChar::ReplacementCharacter;
    }
    return text;
}

bool toClipboard(const QList<TNamespace*>& items, bool cut)
{
    if (items.isEmpty())
        return false;
    TCommonDataObject* data = nullptr;
    CreateShellDataObject(items, false, data);
    QList<QByteArray> raw;
    for (TNamespace* ns : items) {
        if (const QByteArray path = RawPathOf(ns); !path.isEmpty())
            raw.append(path);
    }
    data->SaveGlobalFormat(kMimeGnomeCopied, WriteCopiedFiles(cut, raw));
    data->SaveGlobalFormat(kMimeKdeCut, cut ? "1" : "0");
    QByteArray effect(4, '\0');
    effect[0] = char(cut ? DROPEFFECT_MOVE : DROPEFFECT_COPY);
    data->SaveGlobalFormat(kMimePreferredDropEffect, effect);
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard) {
        delete data;
        return false;
    }
    clipboard->setMimeData(data);
    return true;
}

} // namespace

bool TNamespace::SetNameOf(const QString& newName)
{
    if (!GetCanRename())
        return false;
    const auto folder = GetParentShellFolder();
    if (!folder)
        return false;
    // A rename on a slow or network disk can take a while.
    TWaitCursor wait;
    int error = 0;
    const QByteArray rel = folder->setNameOf(RelativeBytes(), newName, error);
    if (rel.isEmpty())
        return false;
    // Take the new identity; a rename that only changes letter case is a
    // rename here too (names that differ in case are different files).
    PItemIDList parentPart = g_pidls.CopyPIDL(FAbsolutePIDL);
    g_pidls.StripLastID(parentPart);
    PItemIDList relative = PIDLFromBytes(rel);
    PItemIDList joined = g_pidls.AppendPIDL(parentPart, relative);
    std::free(parentPart);
    std::free(relative);
    PItemIDList old = FAbsolutePIDL;
    FAbsolutePIDL = joined;
    FRelativePIDL = g_pidls.GetPointerToLastID(FAbsolutePIDL);
    // Nothing learnt under the old name holds for the new one: a new
    // extension is a new type and icon, and a renamed folder is bound anew.
    InvalidateNamespace(true);
    const bool folderItem = GetFolder();
    NotifyShellChange(folderItem ? seRenameFolder : seRenameItem, old, FAbsolutePIDL);
    // The old list stays with its owner when it was never ours; the new one is ours either way.
    if (FreePIDLOnDestroy())
        std::free(old);
    else
        SetFreePIDLOnDestroy(true);
    return true;
}

bool TNamespace::ShellExecuteNamespace(const QString& workingDir, const QString& cmdLineArgument, bool executeFolder,
                                       bool executeFolderShortCut, bool runInThread)
{
    bool doIt = executeFolder || !GetFolder();
    if (!executeFolderShortCut && doIt && GetLink()) {
        TVXShellLink link;
        if (link.ReadLink(GetNameParseAddress()) && QFileInfo(link.TargetPath).isDir())
            doIt = false;
    }
    if (!doIt)
        return false;
    auto* thread = new TCommonShellExecuteThread();
    thread->ExecPIDL = g_pidls.CopyPIDL(FAbsolutePIDL);
    thread->ExecParameters = cmdLineArgument;
    const QString parse = GetNameParseAddress();
    thread->ExecDirectory = QFileInfo(workingDir).isDir() ? workingDir : QFileInfo(parse).path();
    if (!thread->Prepare()) {
        delete thread;
        return false;
    }
    if (runInThread) {
        thread->Launch();  // frees itself
        return true;
    }
    thread->Execute();
    const bool started = thread->Started;
    delete thread;
    return started;
}

std::unique_ptr<TCommonDataObject> TNamespace::GetDataObjectInterface()
{
    return DataObjectMulti({this});
}

std::unique_ptr<TCommonDataObject> TNamespace::DataObjectMulti(const QList<TNamespace*>& items)
{
    TCommonDataObject* data = nullptr;
    CreateShellDataObject(items, false, data);
    return std::unique_ptr<TCommonDataObject>(data);
}

TVXShellLink* TNamespace::GetShellLink()
{
    if (!FShellLink && GetLink()) {
        auto link = std::make_unique<TVXShellLink>();
        if (link->ReadLink(GetNameParseAddress()))
            FShellLink = std::move(link);
    }
    return FShellLink.get();
}

TFolderDropTarget* TNamespace::GetDropTargetInterface()
{
    if (!FDropTarget && GetDropTarget())
        FDropTarget = std::make_shared<TFolderDropTarget>(this);
    return FDropTarget.get();
}

int32_t TNamespace::DragEnter(const QMimeData* data, Qt::KeyboardModifiers keys, QPoint point, uint32_t& effect)
{
    TFolderDropTarget* target = GetDropTarget() ? GetDropTargetInterface() : nullptr;
    if (!target) {
        effect = DROPEFFECT_NONE;
        return 0;
    }
    return target->DragEnter(data, keys, point, effect);
}

int32_t TNamespace::DragOver(Qt::KeyboardModifiers keys, QPoint point, uint32_t& effect)
{
    TFolderDropTarget* target = GetDropTarget() ? GetDropTargetInterface() : nullptr;
    if (!target) {
        effect = DROPEFFECT_NONE;
        return 0;
    }
    return target->DragOver(keys, point, effect);
}

int32_t TNamespace::DragLeave()
{
    // Kept alive through the call: the target goes once it returns.
    const std::shared_ptr<TFolderDropTarget> target = FDropTarget;
    if (!target || !GetDropTarget())
        return 0;
    const int32_t result = target->DragLeave();
    FDropTarget.reset();
    return result;
}

int32_t TNamespace::Drop(const QMimeData* data, Qt::KeyboardModifiers keys, QPoint point, uint32_t& effect)
{
    if (!GetDropTarget() || !GetDropTargetInterface()) {
        effect = DROPEFFECT_NONE;
        return 0;
    }
    const std::shared_ptr<TFolderDropTarget> target = FDropTarget;
    const int32_t result = target->Drop(data, keys, point, effect);
    FDropTarget.reset();
    return result;
}

bool TNamespace::VerifyPIDLRelationship(const QList<TNamespace*>& items, bool silent)
{
    bool ok = true;
    for (TNamespace* ns : items) {
        if (!ok)
            break;
        if (IsDesktop() && items.size() == 1)
            ok = g_pidls.IDCount(ns->AbsolutePIDL()) == 1 || ns->IsDesktop();
        else if (!IsDesktop())
            ok = ILIsParent(Parent()->AbsolutePIDL(), ns->AbsolutePIDL(), true);
        else
            ok = items.size() == 1 && ns->IsDesktop();
    }
    if (!ok && !silent && !IsDesktop())
        ShellActionReport(TextError, TextNotSiblings);
    return ok;
}

bool TNamespace::Paste(const QList<TNamespace*>& targets, bool asShortcut)
{
    if (!CanPasteToAll(targets))
        return false;
    const QClipboard* clipboard = QGuiApplication::clipboard();
    const QMimeData* data = clipboard ? clipboard->mimeData() : nullptr;
    bool ok = true;
    for (TNamespace* target : targets)
        ok = target->PasteData(data, asShortcut) && ok;
    return ok;
}

namespace {

// The report of a move whose source could not be removed whole: its copy
// stands whole, and the user must know which entries are no longer in the
// source, before deleting either place.
QString movedPartWay(const QString& name, const QString& dest, int error, const std::vector<QByteArray>& onlyThere)
{
    // A folder that is not empty when its turn comes was given an entry meanwhile.
    const QString why = error == qm::fs::kErrorChangedMeanwhile || error == ENOTEMPTY
        ? QStringLiteral("something in it was changed by another program meanwhile and stays in the source")
        : qm::fs::errorText(error);
    if (onlyThere.empty())
        return QStringLiteral("%1: the move stopped part way (%2). Its copy \"%3\" is whole, and nothing has left "
                              "the source.")
            .arg(name, why, dest);
    QString text = QStringLiteral("%1: the move stopped part way (%2). Its copy \"%3\" is whole; these are no "
                                  "longer in the source and are now only there:")
                       .arg(name, why, dest);
    constexpr size_t kNamesShown = 20;
    for (size_t i = 0; i < std::min(onlyThere.size(), kNamesShown); ++i)
        text += QLatin1Char('\n') + QFile::decodeName(onlyThere[i]);
    if (onlyThere.size() > kNamesShown)
        text += QStringLiteral("\n... and %1 more").arg(onlyThere.size() - kNamesShown);
    return text;
}

} // namespace

bool TNamespace::PasteData(const QMimeData* data, bool asShortcut, bool forceMove)
{
    QString folder = GetNameForParsing();  // the Desktop answers its desktop folder
    if (!IsDesktop() && !GetFolder())
        return false;
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        return false;
    QList<QByteArray> sources, refusedLines;
    bool cut = false;
    const bool anySource = sourcesOf(data, sources, cut, refusedLines);
    // The rest is pasted all the same; what was left out is named, as the
    // names that exist and the failures are.
    QString refused;
    if (!refusedLines.isEmpty()) {
        QStringList shown;
        for (const QByteArray& line : std::as_const(refusedLines))
            shown << shownUriLine(line);
        refused = QStringLiteral("These entries name no file on this computer and were left out:\n")
                + shown.join(QLatin1Char('\n'));
    }
    if (!anySource) {
        if (!refused.isEmpty())
            ShellActionReport(TextError, refused);
        return false;
    }
    cut = cut || forceMove;
    const QByteArray target = QFile::encodeName(folder);
    if (!asShortcut) {
        // A folder pasted into itself or below itself would have to hold its
        // own copy: the whole paste is refused before anything is written.
        QStringList looped;
        for (const QByteArray& source : sources) {
            if (IsSameOrInside(source, target))
                looped << QFile::decodeName(source);
        }
        if (!looped.isEmpty()) {
            ShellActionReport(TextError, QStringLiteral("A folder can not be pasted into itself or into one of its "
                                                         "own folders. Nothing was pasted into \"%1\":\n")
                                                 .arg(folder)
                                             + looped.join(QLatin1Char('\n'))
                                             + (refused.isEmpty() ? QString() : QStringLiteral("\n\n") + refused));
            return false;
        }
    }
    QStringList skipped, failed;
    for (const QByteArray& source : sources) {
        const QByteArray name = source.mid(source.lastIndexOf('/') + 1);
        const QByteArray dest = (target == "/" ? QByteArray() : target) + "/" + name;
        if (dest == source && !asShortcut) {
            skipped << QFile::decodeName(name);
            continue;
        }
        int r;
        TMoveStop stop;
        if (asShortcut)
            r = MakeSymlink(source, dest);
        else if (cut)
            r = MoveNoReplace(source, dest, &stop);
        else
            r = CopyNoReplace(source, dest, &stop.FailedAt);
        // A move whose source was kept in whole or in part beside its whole
        // copy is told first, whatever stopped it: it is no name left alone.
        if (r != 0 && stop.CopyKept)
            failed << movedPartWay(QFile::decodeName(name), QFile::decodeName(dest), r, stop.OnlyAtTarget);
        else if (r == EEXIST || r == ENOTEMPTY)
            skipped << QFile::decodeName(name);
        else if (r != 0 && !stop.FailedAt.isEmpty() && stop.FailedAt != source)
            // What stopped a folder lies inside it: the entry is named.
            failed << QStringLiteral("%1: \"%2\": %3")
                          .arg(QFile::decodeName(name), QFile::decodeName(stop.FailedAt), qm::fs::errorText(r));
        else if (r != 0)
            failed << QFile::decodeName(name) + QStringLiteral(": ") + qm::fs::errorText(r);
        else if (cut)
            notifyPath(seUpdateDir, QFileInfo(QFile::decodeName(source)).path());
    }
    notifyPath(seUpdateDir, folder);
    if (!skipped.isEmpty() || !failed.isEmpty() || !refused.isEmpty()) {
        QString text;
        if (!skipped.isEmpty())
            text += QStringLiteral("These names already exist in \"%1\" and were left alone:\n").arg(folder)
                  + skipped.join(QLatin1Char('\n'));
        if (!failed.isEmpty())
            text += (text.isEmpty() ? QString() : QStringLiteral("\n\n")) + QStringLiteral("These could not be pasted:\n")
                  + failed.join(QLatin1Char('\n'));
        if (!refused.isEmpty())
            text += (text.isEmpty() ? QString() : QStringLiteral("\n\n")) + refused;
        ShellActionReport(TextError, text);
    }
    return skipped.isEmpty() && failed.isEmpty() && refused.isEmpty();
}

// Copy, Cut and Delete act on the whole group or not at all: one item that
// refuses leaves every item, and the clipboard, as they were.
bool TNamespace::Copy(const QList<TNamespace*>& items)
{
    return CanCopyAll(items) && toClipboard(items, false);
}

bool TNamespace::Cut(const QList<TNamespace*>& items)
{
    return CanCutAll(items) && toClipboard(items, true);
}

bool MoveToTrashReporting(const QByteArray& path)
{
    // A file system mounted inside a folder stays where it is, as with a
    // delete for good: in the trash it would go when the trash is emptied.
    struct stat st {};
    if (::lstat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode)) {
        if (const QByteArray mount = MountPointBelow(path); !mount.isEmpty()) {
            ShellActionReport(TextError, QStringLiteral("Cannot move \"%1\" to the Trash:\n\"%2\": %3")
                                             .arg(QFile::decodeName(path), QFile::decodeName(mount),
                                                  qm::fs::errorText(qm::fs::kErrorMountInside)));
            return false;
        }
    }
    const int error = qm::trash::MoveToTrashWithFolders(path);
    if (error)
        ShellActionReport(TextError, QStringLiteral("Cannot move \"%1\" to the Trash:\n%2")
                                         .arg(QFile::decodeName(path), qm::fs::errorText(error)));
    return error == 0;
}

bool DeletePermanentlyReporting(const QByteArray& path)
{
    struct stat st {};
    QByteArray where;
    std::vector<QByteArray> gone;
    int error = ::lstat(path.constData(), &st) == 0 ? 0 : errno;
    if (!error)
        error = DeleteTree(path, where, gone);
    if (!error)
        return true;
    const QString name = QFile::decodeName(path);
    QString text = QStringLiteral("Cannot delete \"%1\":\n").arg(name);
    if (!where.isEmpty() && where != path)
        text += QStringLiteral("\"%1\": ").arg(QFile::decodeName(where));
    text += qm::fs::errorText(error);
    if (gone.empty()) {
        text += QStringLiteral("\nNothing was deleted.");
    } else {
        // The refusal came part way: the user must know what is gone.
        const std::vector<QByteArray> top = TopmostOf(gone);
        constexpr size_t kNamesShown = 20;
        text += QStringLiteral("\nSome of it was deleted before that; the rest is still in \"%1\". Deleted:").arg(name);
        for (size_t i = 0; i < std::min(top.size(), kNamesShown); ++i)
            text += QLatin1Char('\n') + QFile::decodeName(top[i].mid(path.size() + 1));
        if (top.size() > kNamesShown)
            text += QStringLiteral("\n... and %1 more").arg(top.size() - kNamesShown);
    }
    ShellActionReport(TextError, text);
    return false;
}

QByteArray RawPathOf(TNamespace* ns)
{
    const ShellLocation loc = LocateIdList(ns->AbsoluteBytes());
    return loc.kind == ShellLocation::Path && !loc.inTrash ? loc.path : QByteArray();
}

bool TNamespace::Delete(const QList<TNamespace*>& items, bool allowUndo)
{
    if (items.isEmpty() || !CanDeleteAll(items))
        return false;
    // By the bytes of its path: a name that is not valid text goes too.
    QList<QByteArray> paths, folders;
    for (TNamespace* ns : items) {
        paths.append(RawPathOf(ns));
        struct stat st {};
        if (!paths.last().isEmpty() && ::lstat(paths.last().constData(), &st) == 0 && S_ISDIR(st.st_mode))
            folders.append(paths.last());
    }
    // An item inside a folder of the same group goes with that folder: on its
    // own it would be gone already, or go first and leave the folder less.
    auto insideAnother = [&](const QByteArray& path) {
        return std::any_of(folders.begin(), folders.end(), [&](const QByteArray& folder) {
            return path.size() > folder.size() + 1 && path.startsWith(folder) && path[folder.size()] == '/';
        });
    };
    bool ok = true;
    for (qsizetype i = 0; i < items.size(); ++i) {
        TNamespace* ns = items[i];
        const QByteArray& path = paths[i];
        if (path.isEmpty()) {
            ok = false;
            continue;
        }
        if (insideAnother(path) || paths.indexOf(path) < i)
            continue;
        const bool folder = folders.contains(path);
        const bool done = allowUndo ? MoveToTrashReporting(path) : DeletePermanentlyReporting(path);
        if (done) {
            NotifyShellChange(folder ? seRmDir : seDelete, ns->AbsolutePIDL(), ns->AbsolutePIDL());
            if (allowUndo && SpecialFolderRecycleBin)
                NotifyShellChange(seUpdateDir, SpecialFolderRecycleBin->AbsolutePIDL(),
                                  SpecialFolderRecycleBin->AbsolutePIDL());
        }
        ok = done && ok;
    }
    return ok;
}
