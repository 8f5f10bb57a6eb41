// What a shell item does to files: rename, open, copy, cut, paste, link and
// delete. Nothing is ever overwritten: a name that exists is skipped and
// reported, and every change is told to the change notifier.
#include "shell/DODevizOzevuzuzu.h"

#include "core/dialogs/VXDialogs.h"
#include "core/services/ShownList.h"
#include "platform/FileSystem.h"
#include "platform/FileTransfer.h"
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
#include <QMimeData>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <tuple>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

std::function<void(const QString&, const QString&)> ShellActionReport = [](const QString& caption,
                                                                           const QString& text) {
    if (qobject_cast<QApplication*>(QCoreApplication::instance()))
        ShowMessageBox(QMessageBox::Warning, caption, text, QMessageBox::Ok, nullptr);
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

// The entry a path names, whatever words lead to it ("a//b", "a/./b",
// "a/c/../b", a linked folder on the way): its folder and its name there.
// Two names of one file (a hard link) are two entries. A path whose folder
// cannot be read stands for itself.
using TEntryKey = std::tuple<dev_t, ino_t, QByteArray>;
TEntryKey entryKeyOf(const QByteArray& path)
{
    const qsizetype slash = path.lastIndexOf('/');
    struct stat folder {};
    if (slash < 0 || ::stat(slash == 0 ? "/" : path.left(slash).constData(), &folder) != 0)
        return {0, 0, path};
    return {folder.st_dev, folder.st_ino, path.mid(slash + 1)};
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
    // An entry named twice is one source, also in other words: its second
    // turn would find its own copy in the way, or its source moved already,
    // and say the paste failed.
    std::set<TEntryKey> seen;
    paths.removeIf([&seen](const QByteArray& path) { return !seen.insert(entryKeyOf(path)).second; });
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
// text and control characters (a NUL among them) shown as replacement marks,
// and a line longer than any path cut short.
QString shownUriLine(const QByteArray& line)
{
    constexpr qsizetype kLongestShown = 300;
    QString text = QString::fromUtf8(line);
    for (QChar& c : text) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            c = QChar::ReplacementCharacter;
    }
    if (text.size() > kLongestShown)
        text = text.left(kLongestShown) + QChar(0x2026);
    return text;
}

// The names a message lists: the first kNamesShown of them, one a line, and
// how many more there are, so that a paste or delete of thousands of items
// still gives a box that fits on the screen.
constexpr qsizetype kNamesShown = kItemsShownInAMessage;

QString shownNames(const QStringList& names)
{
    return ShownList(names, kNamesShown).join(QLatin1Char('\n'));
}

QStringList decodedNames(const std::vector<QByteArray>& paths, qsizetype skip = 0)
{
    QStringList names;
    names.reserve(qsizetype(paths.size()));
    for (const QByteArray& path : paths)
        names << QFile::decodeName(path.mid(skip));
    return names;
}

// For each of `paths`, whether it lies inside another of them that is a
// folder (a real one: a link to a folder holds nothing of its own). Such an
// item goes with its folder in a move or a delete; on its own it would go
// first and leave the folder less, or find itself gone already. Judged by the
// folders' identities, so an item named through a link into the folder, or
// the folder named through a link, counts as inside too.
std::vector<bool> insideAnotherOf(const QList<QByteArray>& paths)
{
    std::vector<bool> inside(size_t(paths.size()), false);
    std::set<std::pair<dev_t, ino_t>> folders;
    for (const QByteArray& path : paths) {
        struct stat st {};
        if (!path.isEmpty() && ::lstat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode))
            folders.insert({st.st_dev, st.st_ino});
    }
    if (folders.empty())
        return inside;
    // Many items share a folder: each folder is looked up once.
    std::map<QByteArray, bool> byFolder;
    for (qsizetype i = 0; i < paths.size(); ++i) {
        const QByteArray& path = paths[i];
        const qsizetype slash = path.lastIndexOf('/');
        if (path.isEmpty() || slash < 0)
            continue;
        const QByteArray parent = slash == 0 ? QByteArray("/") : path.left(slash);
        auto [at, added] = byFolder.try_emplace(parent, false);
        if (added) {
            // The real folders above the item, from its own upwards.
            const std::unique_ptr<char, decltype(&::free)> real(::realpath(parent.constData(), nullptr), &::free);
            for (QByteArray up = real ? QByteArray(real.get()) : QByteArray(); !up.isEmpty() && !at->second;) {
                struct stat st {};
                at->second = ::stat(up.constData(), &st) == 0 && folders.count({st.st_dev, st.st_ino}) > 0;
                if (up == "/")
                    break;
                const qsizetype cut = up.lastIndexOf('/');
                up = cut <= 0 ? QByteArray("/") : up.left(cut);
            }
        }
        inside[size_t(i)] = at->second;
    }
    return inside;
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
    return CanPasteToAll(targets) && PasteClipboardInto(targets, asShortcut);
}

bool PasteClipboardInto(const QList<TNamespace*>& targets, bool asShortcut)
{
    // A copy: the clipboard may change while a report of one target is shown.
    const std::unique_ptr<QMimeData> data = ClipboardPasteData();
    QList<QByteArray> sources, refusedLines;
    bool cut = false;
    sourcesOf(data.get(), sources, cut, refusedLines);
    const bool move = cut && !asShortcut;
    // The sources still in their place: one gone after a paste was moved by it.
    const auto inPlace = [&sources] {
        std::set<QByteArray> there;
        for (const QByteArray& source : std::as_const(sources)) {
            struct stat st {};
            if (::lstat(source.constData(), &st) == 0)
                there.insert(source);
        }
        return there;
    };
    std::set<QByteArray> before = move ? inPlace() : std::set<QByteArray>();
    bool ok = true;
    QString movedInto;
    QStringList notPasted;
    for (TNamespace* target : targets) {
        if (!movedInto.isEmpty()) {
            const QByteArray raw = RawPathOf(target);
            notPasted << (raw.isEmpty() ? target->GetNameForParsing() : QFile::decodeName(raw));
            continue;
        }
        ok = target->PasteData(data.get(), asShortcut) && ok;
        if (move && inPlace() != before) {
            const QByteArray raw = RawPathOf(target);
            movedInto = raw.isEmpty() ? target->GetNameForParsing() : QFile::decodeName(raw);
        }
    }
    if (movedInto.isEmpty())
        return ok;
    // Consumed: a second paste would find its sources gone and seem to fail
    // for want of them, or move what was left behind somewhere else. Another
    // program's clipboard taken meanwhile stays.
    QClipboard* clipboard = QGuiApplication::clipboard();
    const QMimeData* now = clipboard ? clipboard->mimeData() : nullptr;
    if (now && now->data(QLatin1String(kMimeUriList)) == data->data(QLatin1String(kMimeUriList))
        && now->data(QLatin1String(kMimeGnomeCopied)) == data->data(QLatin1String(kMimeGnomeCopied)))
        clipboard->clear();
    if (notPasted.isEmpty())
        return ok;
    ShellActionReport(TextError, QStringLiteral("A cut is pasted only once, and it was pasted into \"%1\". "
                                                "Nothing was pasted into:\n")
                                     .arg(movedInto)
                                     + shownNames(notPasted));
    return false;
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
    return QStringLiteral("%1: the move stopped part way (%2). Its copy \"%3\" is whole; these are no longer in "
                          "the source and are now only there:\n")
               .arg(name, why, dest)
         + shownNames(decodedNames(onlyThere));
}

// Starts the paste of one source as a copy or a move. A separate file joins
// `batch`, and `result` gets its answer when the batch is finished: the data
// of all of them goes to disk with one flush, and a moved file's source goes
// only after that. Anything else is copied or moved at once.
void pasteOne(const QByteArray& source, const QByteArray& dest, bool move, qm::transfer::TTransferBatch& batch,
              int& result, TMoveStop& stop)
{
    struct stat st {};
    if (::lstat(source.constData(), &st) != 0 || !S_ISREG(st.st_mode)) {
        result = move ? MoveNoReplace(source, dest, &stop)
                      : CopyNoReplace(source, dest, &stop.FailedAt, &stop.NotCopied);
        return;
    }
    if (move) {
        // A rename within one file system; across file systems the file is
        // copied only when its source can go afterwards.
        result = RenameNoReplace(source, dest);
        if (result != EXDEV)
            return;
        if ((result = FindRemovalBlocker(source, stop.FailedAt)) != 0)
            return;
        stop.FailedAt.clear();
    }
    batch.Add(source, dest, [&result](int r) { result = r; });
}

} // namespace

bool TNamespace::PasteData(const QMimeData* data, bool asShortcut, bool forceMove)
{
    // By the bytes of its path, so that a folder whose name is not valid
    // text takes a paste too; the Desktop answers its desktop folder.
    const QByteArray target = IsDesktop() ? QFile::encodeName(GetNameForParsing()) : RawPathOf(this);
    if (target.isEmpty())
        return false;
    const QString folder = QFile::decodeName(target);
    // The folder may have gone, or become a file, since it was shown: the
    // user is told, not left to think the paste was made.
    const auto refuse = [&folder](int error) {
        ShellActionReport(TextError,
                          QStringLiteral("Nothing was pasted into \"%1\": %2").arg(folder, qm::fs::errorText(error)));
        return false;
    };
    struct stat targetStatus {};
    if (::stat(target.constData(), &targetStatus) != 0)
        return refuse(errno);
    const bool shownAsFolder = IsDesktop() || GetFolder();
    if (!S_ISDIR(targetStatus.st_mode))
        return shownAsFolder ? refuse(ENOTDIR) : false;
    if (!shownAsFolder)
        return false;
    QList<QByteArray> sources, refusedLines;
    bool cut = false;
    const bool anySource = sourcesOf(data, sources, cut, refusedLines);
    // The rest is pasted all the same; what was left out is named, as the
    // names that exist and the failures are.
    QString refused;
    if (!refusedLines.isEmpty()) {
        QStringList shown;
        for (const QByteArray& line : std::as_const(refusedLines).first(std::min(refusedLines.size(), kNamesShown)))
            shown << shownUriLine(line);
        // Only the count of the rest is told: the lines need not be read.
        shown.resize(refusedLines.size());
        refused = QStringLiteral("These entries name no file on this computer and were left out:\n")
                + shownNames(shown);
    }
    if (!anySource) {
        if (!refused.isEmpty())
            ShellActionReport(TextError, refused);
        return false;
    }
    cut = cut || forceMove;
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
                                             + shownNames(looped)
                                             + (refused.isEmpty() ? QString() : QStringLiteral("\n\n") + refused));
            return false;
        }
    }
    // An item inside a folder that moves goes along with it.
    const std::vector<bool> withItsFolder =
        cut && !asShortcut ? insideAnotherOf(sources) : std::vector<bool>(size_t(sources.size()), false);
    struct TOutcome {
        int Result = 0;
        TMoveStop Stop;
        bool Skipped = false;  // its own copy would be pasted over it
    };
    std::vector<TOutcome> outcomes(size_t(sources.size()));
    const auto destOf = [&target](const QByteArray& source) {
        return (target == "/" ? QByteArray() : target) + "/" + source.mid(source.lastIndexOf('/') + 1);
    };
    // Another name of a file pasted before it in this paste: it becomes a
    // second name of that file's copy, as inside a pasted folder, instead
    // of a second file.
    struct TSecondName {
        qsizetype First = -1;
        struct stat Source {};
    };
    std::vector<TSecondName> secondNames(size_t(sources.size()));
    {
        std::map<std::pair<dev_t, ino_t>, qsizetype> firstNames;
        qm::transfer::TTransferBatch batch(cut);
        for (qsizetype i = 0; i < sources.size(); ++i) {
            const QByteArray& source = sources[i];
            TOutcome& outcome = outcomes[size_t(i)];
            if (withItsFolder[size_t(i)])
                continue;
            const QByteArray dest = destOf(source);
            struct stat st {};
            if (dest == source && !asShortcut) {
                outcome.Skipped = true;
            } else if (asShortcut) {
                outcome.Result = MakeSymlink(source, dest);
            } else if (::lstat(source.constData(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink > 1) {
                const auto [first, isFirst] = firstNames.emplace(std::pair(st.st_dev, st.st_ino), i);
                // A rename within one file system keeps the names together by itself.
                if (!isFirst && (!cut || (outcome.Result = RenameNoReplace(source, dest)) == EXDEV))
                    secondNames[size_t(i)] = {first->second, st};
                else if (isFirst)
                    pasteOne(source, dest, cut, batch, outcome.Result, outcome.Stop);
            } else {
                pasteOne(source, dest, cut, batch, outcome.Result, outcome.Stop);
            }
        }
        batch.Finish();
    }
    for (qsizetype i = 0; i < sources.size(); ++i) {
        const TSecondName& second = secondNames[size_t(i)];
        if (second.First < 0)
            continue;
        TOutcome& outcome = outcomes[size_t(i)];
        const TOutcome& first = outcomes[size_t(second.First)];
        outcome.Result = first.Result == 0 && !first.Skipped
            ? LinkAsPastedBefore(destOf(sources[second.First]), destOf(sources[i]), sources[i], second.Source, cut)
            : EINVAL;
        if (outcome.Result != 0 && outcome.Result != EEXIST) {
            // No copy to name (its paste failed), or no second name there:
            // pasted on its own.
            outcome = TOutcome();
            qm::transfer::TTransferBatch alone(cut);
            pasteOne(sources[i], destOf(sources[i]), cut, alone, outcome.Result, outcome.Stop);
            alone.Finish();
        }
    }
    QStringList skipped, failed;
    std::set<QByteArray> movedFrom;
    for (qsizetype i = 0; i < sources.size(); ++i) {
        const QByteArray& source = sources[i];
        const TOutcome& outcome = outcomes[size_t(i)];
        const int r = outcome.Result;
        const TMoveStop& stop = outcome.Stop;
        const QByteArray name = source.mid(source.lastIndexOf('/') + 1);
        const QByteArray dest = (target == "/" ? QByteArray() : target) + "/" + name;
        // A move whose source was kept in whole or in part beside its whole
        // copy is told first, whatever stopped it: it is no name left alone.
        if (outcome.Skipped)
            skipped << QFile::decodeName(name);
        else if (r != 0 && stop.CopyKept)
            failed << movedPartWay(QFile::decodeName(name), QFile::decodeName(dest), r, stop.OnlyAtTarget);
        else if (r == EEXIST || r == ENOTEMPTY)
            skipped << QFile::decodeName(name);
        else if (r != 0 && !stop.NotCopied.empty())
            // Another program took entries away while the folder was read:
            // each is named, as the user will look for every one of them.
            failed << QStringLiteral("%1: %2. These of its entries were gone when the copy came to them:\n")
                              .arg(QFile::decodeName(name), qm::fs::errorText(r))
                        + shownNames(decodedNames(stop.NotCopied));
        else if (r != 0 && !stop.FailedAt.isEmpty() && stop.FailedAt != source)
            // What stopped a folder lies inside it: the entry is named.
            failed << QStringLiteral("%1: \"%2\": %3")
                          .arg(QFile::decodeName(name), QFile::decodeName(stop.FailedAt), qm::fs::errorText(r));
        else if (r != 0)
            failed << QFile::decodeName(name) + QStringLiteral(": ") + qm::fs::errorText(r);
        else if (cut && !withItsFolder[size_t(i)])
            movedFrom.insert(source.left(std::max<qsizetype>(1, source.lastIndexOf('/'))));
    }
    for (const QByteArray& from : movedFrom)
        notifyPath(seUpdateDir, QFile::decodeName(from));
    // By its own list: a folder whose name is not text has no path to parse.
    if (IsDesktop())
        notifyPath(seUpdateDir, folder);
    else
        NotifyShellChange(seUpdateDir, FAbsolutePIDL, FAbsolutePIDL);
    if (!skipped.isEmpty() || !failed.isEmpty() || !refused.isEmpty()) {
        QString text;
        if (!skipped.isEmpty())
            text += QStringLiteral("These names already exist in \"%1\" and were left alone:\n").arg(folder)
                  + shownNames(skipped);
        if (!failed.isEmpty())
            text += (text.isEmpty() ? QString() : QStringLiteral("\n\n")) + QStringLiteral("These could not be pasted:\n")
                  + shownNames(failed);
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

namespace {

// Why an item may not go to the trash as it is, as far as can be seen
// before anything goes: it may not leave its folder (FindRenameBlocker), or
// it is a folder with a file system mounted inside, which stays where it is,
// as with a delete for good, since in the trash it would be emptied with the
// trash. Empty when nothing stands in the way.
QString trashRefusal(const QByteArray& path)
{
    struct stat st {};
    if (::lstat(path.constData(), &st) != 0)
        return {};  // its move says why
    QByteArray where;
    int error = FindRenameBlocker(path, where);
    if (!error && S_ISDIR(st.st_mode)) {
        where = MountPointBelow(path);
        error = where.isEmpty() ? 0 : qm::fs::kErrorMountInside;
    }
    if (!error)
        return {};
    QString text = QStringLiteral("Cannot move \"%1\" to the Trash:\n").arg(QFile::decodeName(path));
    if (!where.isEmpty() && where != path)
        text += QStringLiteral("\"%1\": ").arg(QFile::decodeName(where));
    return text + qm::fs::errorText(error);
}

// The text of a failure to move `path` to the trash; empty for none.
QString trashFailure(const QByteArray& path, int error)
{
    if (!error)
        return {};
    return QStringLiteral("Cannot move \"%1\" to the Trash:\n%2").arg(QFile::decodeName(path), qm::fs::errorText(error));
}

// Moves one item to the trash: the text of the failure, empty when it went.
QString moveToTrash(const QByteArray& path)
{
    if (QString refused = trashRefusal(path); !refused.isEmpty())
        return refused;
    return trashFailure(path, qm::trash::MoveToTrashWithFolders(path));
}

// Moves the items to the trash with one flush for many, in order, none
// after the first that fails: the text of each one's failure, empty for
// one that went, or for one left as it was after a failure.
std::vector<QString> moveAllToTrash(const std::vector<QByteArray>& paths)
{
    std::vector<QString> failures(paths.size());
    std::vector<int> results(paths.size(), -1);
    qm::trash::TTrashBatch batch(true, true);
    for (size_t k = 0; k < paths.size(); ++k) {
        failures[k] = trashRefusal(paths[k]);
        if (!failures[k].isEmpty())
            break;
        AfterRemovalCheck();
        batch.Add(paths[k], [&results, k](int error) { results[k] = error; });
        if (results[k] > 0)
            break;
    }
    batch.Finish();
    for (size_t k = 0; k < paths.size(); ++k)
        if (failures[k].isEmpty() && results[k] > 0)
            failures[k] = trashFailure(paths[k], results[k]);
    return failures;
}

// The refusal of a delete for good of `path`, stopped by `error` at `where`
// after what is in `gone` went. `nothingElse` says that nothing else went
// before it either (not even another item of its group).
QString deleteFailure(const QByteArray& path, const QByteArray& where, int error, const std::vector<QByteArray>& gone,
                      bool nothingElse)
{
    const QString name = QFile::decodeName(path);
    QString text = QStringLiteral("Cannot delete \"%1\":\n").arg(name);
    if (!where.isEmpty() && where != path)
        text += QStringLiteral("\"%1\": ").arg(QFile::decodeName(where));
    // The walk removes every entry it listed, and enters no other mount: a
    // folder still holding some when its turn comes was given them meanwhile.
    text += error == ENOTEMPTY ? QStringLiteral("Another program put new entries into it while it was being "
                                                "deleted; they were not deleted")
                               : qm::fs::errorText(error);
    if (gone.empty())
        return text + (nothingElse ? QStringLiteral("\nNothing was deleted.") : QStringLiteral("\nNothing of it was deleted."));
    // The refusal came part way: the user must know what is gone.
    return text + QStringLiteral("\nSome of it was deleted before that; the rest is still in \"%1\". Deleted:\n").arg(name)
         + shownNames(decodedNames(TopmostOf(gone), path.size() + 1));
}

// Why `path` may not be deleted for good at all, as far as can be seen
// before anything goes; empty when nothing stands in the way.
QString deleteRefusal(const QByteArray& path)
{
    QByteArray where;
    struct stat st {};
    int error = ::lstat(path.constData(), &st) == 0 ? 0 : errno;
    if (!error)
        error = FindRemovalBlocker(path, where);
    return error ? deleteFailure(path, where, error, {}, true) : QString();
}

// Deletes one item for good: the text of the failure, empty when it went.
QString deletePermanently(const QByteArray& path, bool nothingElse)
{
    struct stat st {};
    QByteArray where;
    std::vector<QByteArray> gone;
    int error = ::lstat(path.constData(), &st) == 0 ? 0 : errno;
    if (!error)
        error = DeleteTree(path, where, gone);
    return error ? deleteFailure(path, where, error, gone, nothingElse) : QString();
}

} // namespace

bool MoveToTrashReporting(const QByteArray& path)
{
    const QString failure = moveToTrash(path);
    if (!failure.isEmpty())
        ShellActionReport(TextError, failure);
    return failure.isEmpty();
}

bool DeletePermanentlyReporting(const QByteArray& path)
{
    const QString failure = deletePermanently(path, true);
    if (!failure.isEmpty())
        ShellActionReport(TextError, failure);
    return failure.isEmpty();
}

bool DeleteGroupReporting(const QList<QByteArray>& paths, bool toTrash, const std::function<void(qsizetype)>& went)
{
    // An item inside a folder of the same group goes with that folder, and
    // an item named twice goes once.
    const std::vector<bool> inside = insideAnotherOf(paths);
    std::vector<qsizetype> group;
    std::set<TEntryKey> named;
    for (qsizetype i = 0; i < paths.size(); ++i) {
        if (!paths[i].isEmpty() && !inside[size_t(i)] && named.insert(entryKeyOf(paths[i])).second)
            group.push_back(i);
    }
    // The whole group or nothing of it: an item that may not go at all
    // stops the group before any of it goes. One item alone is checked by
    // its own delete.
    if (group.size() > 1) {
        QStringList refusals;
        for (const qsizetype i : group) {
            if (QString refused = toTrash ? trashRefusal(paths[i]) : deleteRefusal(paths[i]); !refused.isEmpty())
                refusals << refused;
        }
        if (!refusals.isEmpty()) {
            QString text = refusals.mid(0, kNamesShown).join(QStringLiteral("\n\n"));
            if (refusals.size() > kNamesShown)
                text += QStringLiteral("\n\n... and %1 more").arg(refusals.size() - kNamesShown);
            if (toTrash)
                text += QStringLiteral("\n\nNothing was moved to the Trash.");
            ShellActionReport(TextError, text);
            return false;
        }
    }
    std::vector<QString> trashFailures;
    if (toTrash) {
        std::vector<QByteArray> grouped;
        for (const qsizetype i : group)
            grouped.push_back(paths[i]);
        trashFailures = moveAllToTrash(grouped);
    }
    QStringList gone;
    for (size_t k = 0; k < group.size(); ++k) {
        const QByteArray& path = paths[group[k]];
        const QString failure = toTrash ? trashFailures[k] : deletePermanently(path, gone.isEmpty());
        if (failure.isEmpty()) {
            gone << QFile::decodeName(path);
            if (went)
                went(group[k]);
            continue;
        }
        // Refused only once its turn came: the rest of the group stays, and
        // the user is told exactly what of it went and what did not.
        QString text = failure;
        if (!gone.isEmpty())
            text += (toTrash ? QStringLiteral("\n\nThese were moved to the Trash before that:\n")
                             : QStringLiteral("\n\nThese were deleted before that:\n"))
                  + shownNames(gone);
        QStringList rest;
        for (size_t j = k + 1; j < group.size(); ++j)
            rest << QFile::decodeName(paths[group[j]]);
        if (!rest.isEmpty())
            text += QStringLiteral("\n\nThese were left as they were:\n") + shownNames(rest);
        ShellActionReport(TextError, text);
        return false;
    }
    return true;
}

QByteArray RawPathOf(TNamespace* ns)
{
    const ShellLocation loc = LocateIdList(ns->AbsoluteBytes());
    return loc.kind == ShellLocation::Path && !loc.inTrash && !IsInTrashFolder(loc.path) ? loc.path : QByteArray();
}

bool TNamespace::Delete(const QList<TNamespace*>& items, bool allowUndo)
{
    if (items.isEmpty() || !CanDeleteAll(items))
        return false;
    // By the bytes of its path: a name that is not valid text goes too.
    QList<QByteArray> paths;
    std::vector<bool> folders;
    for (TNamespace* ns : items) {
        paths.append(RawPathOf(ns));
        struct stat st {};
        folders.push_back(!paths.last().isEmpty() && ::lstat(paths.last().constData(), &st) == 0
                          && S_ISDIR(st.st_mode));
    }
    const bool allGone = DeleteGroupReporting(paths, allowUndo, [&](qsizetype i) {
        TNamespace* ns = items[i];
        NotifyShellChange(folders[size_t(i)] ? seRmDir : seDelete, ns->AbsolutePIDL(), ns->AbsolutePIDL());
        if (allowUndo && SpecialFolderRecycleBin)
            NotifyShellChange(seUpdateDir, SpecialFolderRecycleBin->AbsolutePIDL(),
                              SpecialFolderRecycleBin->AbsolutePIDL());
    });
    // An item with no place on disk cannot go.
    return allGone && !paths.contains(QByteArray());
}
