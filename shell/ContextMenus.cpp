// Context menus over our verb table, the component with its merge events and
// command hooks, the multi-parent and background menus, and the verbs and
// menus of a single shell item.
#include "shell/ContextMenus.h"

#include "core/services/DialogHost.h"
#include "platform/FileManager.h"
#include "platform/FileSystem.h"
#include "platform/ShellFileOps.h"
#include "platform/ShellFolder.h"
#include "shell/ShCommonUtilities.h"
#include "shell/ShDataObject.h"
#include "shell/ShResources.h"
#include "shell/VXShellNotifier.h"
#include "tree/DataTreeTypes.h"

#include <QAction>
#include <QActionGroup>
#include <QClipboard>
#include <QCursor>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMenu>
#include <QMimeData>
#include <QPointer>
#include <QWidget>

#include <algorithm>
#include <atomic>
#include <map>
#include <cstdlib>
#include <stdexcept>
#include <utility>

// Every menu opened here runs through this function, which returns the picked action, or null when
// the menu is dismissed. It can be replaced, for instance to pick an item without a real popup,
// but it must hold a function, because the callers call it without a test.
std::function<QAction*(QMenu*, QPoint)> ShellMenuTracker = [](QMenu* menu, QPoint position) {
    return menu->exec(position);
};

// Unlike the tracker, this one may be left empty: each caller tests it before the call, and an
// empty function means that no "Properties" entry is offered or carried out.
std::function<bool()> ShellPropertiesAvailable = [] { return qm::filemanager::fileManagerAvailable(); };

namespace {

// A menu for the length of one call, a child of its owner widget (for its
// place and look). The owner may be destroyed while the menu runs (its
// window closed from the menu's loop, a command's handler) and takes the
// menu with it, and with it the items its nodes hold: after the loop, the
// call looks at OwnerGone() before it touches anything else.
class TOwnedMenu {
public:
    // Both pointers are guarded, so they turn null by themselves when the owner is destroyed and
    // takes its child menu along.
    explicit TOwnedMenu(QWidget* owner) : FOwner(owner), FMenu(new QMenu(owner)) {}
    // Deletes the menu only if the owner has not done so already; in that case the guarded pointer
    // is null and the delete does nothing.
    ~TOwnedMenu() { delete FMenu.data(); }
    TOwnedMenu(const TOwnedMenu&) = delete;
    TOwnedMenu& operator=(const TOwnedMenu&) = delete;
    QMenu* Get() const { return FMenu.data(); }
    bool OwnerGone() const { return FOwner.isNull() || FMenu.isNull(); }

private:
    QPointer<QWidget> FOwner;
    QPointer<QMenu> FMenu;
};

// Custom bits of the verb flags: no "link" verb; paste into every folder item.
constexpr uint32_t kCmfNoLink = 1u << 24;
// Both custom bits are for AddShellVerbs alone. InternalShowContextMenu keeps them in a separate
// copy of the flags, so the merge hooks never see them.
constexpr uint32_t kCmfPasteIntoAll = 1u << 25;

bool hasPropertySheet(TNamespace* ns)
{
    return ns && ns->GetFileSystem();
}

// The test for an empty list is needed because std::all_of is true for an empty range, which would
// offer "Paste" with nothing to paste into.
bool allFolders(const TNamespaceArray& items)
{
    return !items.isEmpty() && std::all_of(items.begin(), items.end(), [](TNamespace* ns) {
        return ns->GetFolder() && ns->GetFileSystem();
    });
}

// Appends one verb and moves id on. The number goes into the action's data, where findCommand
// looks for it, and the name into the "verb" property, where MenuCommandVerb reads it. The verb
// must be in the table, since the lookup result is used without a test.
QAction* addVerb(QMenu* menu, const char* verb, int& id)
{
    const TShellVerb* v = FindShellVerb(QLatin1String(verb));
    auto* action = menu->addAction(QString::fromLatin1(v->Caption));
    action->setData(id++);
    action->setProperty("verb", QString::fromLatin1(v->Verb));
    return action;
}

// A shiftState of 0 asks the keyboard now, 1 means not shifted, and any other value means shifted.
// Callers that act for a program rather than a user should pass 1 or higher, or a Shift key held
// by chance turns "delete" into a permanent one.
bool keyShifted(uint8_t shiftState)
{
    if (shiftState == 0)
        return QGuiApplication::queryKeyboardModifiers().testFlag(Qt::ShiftModifier);
    return shiftState != 1;
}

bool controlDown()
{
    return QGuiApplication::queryKeyboardModifiers().testFlag(Qt::ControlModifier);
}

// Children of folder for relative lists (copied), or items for absolute ones.
std::vector<std::unique_ptr<TNamespace>> itemsOf(TNamespace* parent, const QList<PItemIDList>& pidls)
{
    // Each item is built on its own copy of the id list. An entry that cannot be copied is left
    // out, and without a GlobalPIDLManager all are, so the result can be shorter than pidls and
    // positions in the two need not match.
    std::vector<std::unique_ptr<TNamespace>> out;
    for (PCItemIDList p : pidls) {
        PItemIDList copy = GlobalPIDLManager ? GlobalPIDLManager->CopyPIDL(p) : nullptr;
        if (copy)
            out.push_back(std::make_unique<TNamespace>(copy, parent));
    }
    return out;
}

// The plain pointers belong to the vector that was passed in and are good only as long as it keeps
// its items.
TNamespaceArray rawItems(const std::vector<std::unique_ptr<TNamespace>>& items)
{
    TNamespaceArray out;
    for (const auto& ns : items)
        out << ns.get();
    return out;
}

// The caller's item a merged copy stands for, held guarded: the caller may
// free its menu (a show callback, a merge handler's own menu) before the
// copy is picked, and then the copy has no source.
void setSourceItem(QAction* copy, QAction* source)
{
    copy->setProperty("source", QVariant::fromValue(QPointer<QAction>(source)));
}

QAction* sourceItem(const QAction* copy)
{
    return copy->property("source").value<QPointer<QAction>>().data();
}

// Copies the top-level items of source to the end of target as a submenu
// caption; the copies know their source through setSourceItem. An
// item that opens a submenu of its own comes as a plain entry (its items are
// not copied); check marks, radio groups, the default item and the disabled
// state come along.
QMenu* appendCustomSubMenu(QMenu* menu, QMenu* source, const QString& caption, int& id)
{
    menu->addSeparator();
    QMenu* sub = menu->addMenu(caption);
    // A QAction belongs to one group at most, so the copies cannot join the source's groups
    // without mixing both menus. Each exclusive source group gets one counterpart instead, made
    // when its first checkable member is met and owned by the submenu.
    std::map<QActionGroup*, QActionGroup*> groups;
    for (QAction* a : source->actions()) {
        if (a->isSeparator() || a->text() == QLatin1String("-")) {
            sub->addSeparator();
            continue;
        }
        QAction* copy = sub->addAction(a->icon(), a->text());
        copy->setCheckable(a->isCheckable());
        copy->setChecked(a->isChecked());
        copy->setEnabled(a->isEnabled());
        if (QActionGroup* group = a->actionGroup(); group && group->isExclusive() && a->isCheckable()) {
            QActionGroup*& mine = groups[group];
            if (!mine)
                mine = new QActionGroup(sub);
            mine->addAction(copy);
        }
        if (source->defaultAction() == a)
            sub->setDefaultAction(copy);
        // Numbers go on from the shell verbs, and separators use none. With the verbs ending at 6,
        // the first two custom items get 7 and 8, and the caller recognises them by an id above 6.
        copy->setData(id++);
        setSourceItem(copy, a);
    }
    return sub;
}

// Searches depth first. An action that opens a submenu is never a match itself; only its contents
// are looked at. An action without data counts as id 0, which is why MenuCommand refuses ids below
// 1 before it comes here.
QAction* findCommand(QMenu* menu, int id)
{
    for (QAction* a : menu->actions()) {
        if (a->menu()) {
            if (QAction* inner = findCommand(a->menu(), id))
                return inner;
        } else if (!a->isSeparator() && a->data().toInt() == id) {
            return a;
        }
    }
    return nullptr;
}

// For "a.txt", n = 0 gives "Link to a.txt" and n = 1 gives "Link to a.txt (1)". Both values go
// into one arg() call because chained calls would also replace a "%2" that is part of the file's
// name.
QString linkName(const QString& name, int n)
{
    return n == 0 ? QStringLiteral("Link to %1").arg(name) : QStringLiteral("Link to %1 (%2)").arg(name, QString::number(n));
}

// Reports a change of the directory that holds path, not of path itself, so that views of the
// folder list it again. The id list is made for this call and freed here; a path that yields none
// is passed over in silence.
void notifyFolderOf(const QString& path)
{
    PItemIDList p = PathToPIDL(QFileInfo(path).path());
    if (p)
        NotifyShellChange(seUpdateDir, p, p);
    std::free(p);
}

} // namespace

// ---- The verb table ----

const std::vector<TShellVerb>& ShellVerbTable()
{
    // The third value is the command number handed to the hooks of TCommonShellContextMenu. "open"
    // has 0, meaning no number of its own, and InternalShowContextMenu then uses the item's offset
    // in the menu. AddShellVerbs decides the order in the menu, not this table.
    static const std::vector<TShellVerb> table = {
        {"open", "Open", 0},
        {"cut", "Cut", DFM_CMD_MOVE},
        {"copy", "Copy", DFM_CMD_COPY},
        {"paste", "Paste", DFM_CMD_PASTE},
        {"pastelink", "Paste Shortcut", DFM_CMD_PASTELINK},
        {"link", "Create Link", DFM_CMD_LINK},
        {"delete", "Delete", DFM_CMD_DELETE},
        {"rename", "Rename", DFM_CMD_RENAME},
        {"newfolder", "New Folder", DFM_CMD_NEWFOLDER},
        {"properties", "Properties", DFM_CMD_PROPERTIES},
    };
    return table;
}

// The comparison ignores case. The result points into the static table, so it stays valid for the
// whole run and must not be freed.
const TShellVerb* FindShellVerb(const QString& verb)
{
    for (const TShellVerb& v : ShellVerbTable()) {
        if (verb.compare(QLatin1String(v.Verb), Qt::CaseInsensitive) == 0)
            return &v;
    }
    return nullptr;
}

// Appends the verbs that fit the items and returns the first id not used, so callers can number
// their own entries from there. Ids have no gaps and separators take none: with firstId 1 and a
// selection that allows only open, cut and copy, they get 1, 2 and 3, and the result is 4.
int AddShellVerbs(QMenu* menu, TNamespace* folder, const TNamespaceArray& items, uint32_t cmfFlags, int firstId)
{
    int id = firstId;
    const bool properties = ShellPropertiesAvailable && ShellPropertiesAvailable();
    if (items.isEmpty()) {
        // A folder's empty area: what can be made in it.
        if (folder && folder->GetFileSystem() && (folder->GetDropTarget() || folder->IsDesktop()))
            addVerb(menu, "newfolder", id);
        return id;
    }
    menu->setDefaultAction(addVerb(menu, "open", id));
    const bool single = items.size() == 1;
    const bool canCopy = TNamespace::CanCopyAll(items);
    const bool canCut = TNamespace::CanCutAll(items);
    // Several folders at once are a paste target only when the caller asks for it through the
    // custom flag. A single folder always qualifies if it is in the file system.
    const bool pasteTarget = (single || (cmfFlags & kCmfPasteIntoAll)) && allFolders(items);
    if (canCut || canCopy || pasteTarget)
        menu->addSeparator();
    if (canCut)
        addVerb(menu, "cut", id);
    if (canCopy)
        addVerb(menu, "copy", id);
    if (pasteTarget) {
        // The paste entries stay visible but grey while the clipboard holds nothing usable, so the
        // ids after them do not depend on the clipboard.
        const bool available = PasteFormatAvailable();
        addVerb(menu, "paste", id)->setEnabled(available);
        addVerb(menu, "pastelink", id)->setEnabled(available);
    }
    const bool canLink = !(cmfFlags & kCmfNoLink)
                         && std::all_of(items.begin(), items.end(), [](TNamespace* ns) { return ns->GetCanLink(); });
    const bool canDelete = TNamespace::CanDeleteAll(items);
    // Renaming needs three things: a caller that can do it (InvokeShellVerb cannot, and the flag
    // says so), exactly one item, and that item's consent.
    const bool canRename = (cmfFlags & CMF_CANRENAME) && single && items.first()->GetCanRename();
    if (canLink || canDelete || canRename)
        menu->addSeparator();
    if (canLink)
        addVerb(menu, "link", id);
    if (canDelete)
        addVerb(menu, "delete", id);
    if (canRename)
        addVerb(menu, "rename", id);
    if (properties && std::all_of(items.begin(), items.end(), hasPropertySheet)) {
        menu->addSeparator();
        addVerb(menu, "properties", id);
    }
    return id;
}

// Ids below 1 mean "no command". Letting 0 through would find the first action that carries no
// number, such as one a show callback added.
QAction* MenuCommand(QMenu* menu, int id)
{
    return menu && id > 0 ? findCommand(menu, id) : nullptr;
}

QString MenuCommandVerb(QMenu* menu, int id)
{
    QAction* a = MenuCommand(menu, id);
    return a ? a->property("verb").toString() : QString();
}

// Makes a link beside each item and goes on after a failure, so one bad item does not stop the
// others. The result is true only if there was at least one item and every link was made. Items
// outside the file system count as failures without a message.
bool MakeLinksTo(const TNamespaceArray& items)
{
    bool ok = !items.isEmpty();
    for (TNamespace* ns : items) {
        const QString path = ns->GetNameForParsing();
        if (!ns->GetFileSystem() || path.isEmpty()) {
            ok = false;
            continue;
        }
        const QFileInfo fi(path);
        const QString folder = fi.path();
        // Starting with EEXIST lets the loop run its first round. Later rounds happen only while
        // the name is taken: "Link to a.txt", then "Link to a.txt (1)", up to "(999)". Any other
        // error ends the loop at once and is reported below.
        int r = EEXIST;
        QString made;
        for (int n = 0; n < 1000 && r == EEXIST; ++n) {
            // QFileInfo::path() gives "/" for items in the root directory, and adding another
            // slash would make "//Link to ...".
            made = folder + (folder.endsWith('/') ? "" : "/") + linkName(fi.fileName(), n);
            r = MakeSymlink(QFile::encodeName(path), QFile::encodeName(made));
        }
        if (r == 0)
            notifyFolderOf(made);
        else
            ShellActionReport(TextError, QStringLiteral("Cannot make a link to \"%1\" in \"%2\":\n%3")
                                             .arg(fi.fileName(), folder, qm::fs::errorText(r)));
        ok = ok && r == 0;
    }
    return ok;
}

// An empty list answers false without asking, so a caller that joins this with the delete by &&
// does nothing at all.
bool ConfirmPermanentDelete(const TNamespaceArray& items)
{
    if (items.isEmpty())
        return false;
    const QString text = items.size() == 1
                             ? QStringLiteral("Delete \"%1\" for good? It does not go to the trash and cannot be restored.")
                                   .arg(items.first()->GetNameNormal())
                             : QStringLiteral("Delete these %1 items for good? They do not go to the trash and cannot be "
                                              "restored.")
                                   .arg(items.size());
    return ConfirmBox(text);
}

// Items outside the file system are dropped from the request. It fails only if none is left or the
// file manager does not take it.
bool ShowItemsProperties(const TNamespaceArray& items)
{
    QStringList paths;
    for (TNamespace* ns : items) {
        if (ns->GetFileSystem())
            paths << ns->GetNameForParsing();
    }
    return !paths.isEmpty() && qm::filemanager::showItemsProperties(paths);
}

// Carries out a verb by name, after the hooks and callbacks of the menus have had their chance.
// items are what the verb acts on; folder stands in for them in "paste" and "properties" when the
// list is empty, and is where "newfolder" works. Unknown names return false, as does "rename".
bool InvokeShellVerb(const QString& verb, TNamespace* folder, const TNamespaceArray& items,
                     const TInvokeCommandInfo& info)
{
    const QString v = verb.toLower();
    if (v == QLatin1String("open")) {
        bool ok = !items.isEmpty();
        for (TNamespace* ns : items)
            ok = ns->ShellExecuteNamespace(QString(), info.Parameters, true, true, true) && ok;
        return ok;
    }
    if (v == QLatin1String("copy"))
        return TNamespace::Copy(items);
    if (v == QLatin1String("cut"))
        return TNamespace::Cut(items);
    if (v == QLatin1String("paste") || v == QLatin1String("pastelink")) {
        TNamespaceArray targets = items;
        if (targets.isEmpty() && folder)
            targets << folder;
        if (targets.isEmpty())
            return false;
        return PasteClipboardInto(targets, v == QLatin1String("pastelink"));
    }
    if (v == QLatin1String("link"))
        return MakeLinksTo(items);
    if (v == QLatin1String("delete")) {
        // The menu offers "delete" only when every item allows it, but this function can be called
        // with a verb directly, so the condition is checked again here.
        if (!TNamespace::CanDeleteAll(items))
            return false;
        // With Shift the items are deleted for good, and only after the user agrees; the false
        // passed to Delete stands for that. Without Shift they go to the trash and no question is
        // asked here.
        if (info.Shifted)
            return ConfirmPermanentDelete(items) && TNamespace::Delete(items, false);
        return TNamespace::Delete(items, true);
    }
    if (v == QLatin1String("newfolder")) {
        if (!folder)
            return false;
        int error = 0;
        const QString where = folder->GetNameForParsing();
        const QString made = CreateUniqueFolder(where, TextNewFolder, &error);
        if (!made.isEmpty())
            notifyFolderOf(made);
        else
            ShellActionReport(TextError, QStringLiteral("Cannot make a new folder in \"%1\":\n%2")
                                             .arg(where, qm::fs::errorText(error)));
        return !made.isEmpty();
    }
    if (v == QLatin1String("properties"))
        return ShowItemsProperties(items.isEmpty() && folder ? TNamespaceArray{folder} : items);
    // "rename" is the control's (it edits the name in place); others are unknown.
    return false;
}

// ---- Drops ----

uint32_t DropEffectForKeys(Qt::KeyboardModifiers keys, uint32_t allowed)
{
    const bool ctrl = keys & Qt::ControlModifier;
    const bool shift = keys & Qt::ShiftModifier;
    uint32_t wanted = DROPEFFECT_MOVE;
    if (ctrl && shift)
        wanted = DROPEFFECT_LINK;
    else if (ctrl)
        wanted = DROPEFFECT_COPY;
    if (allowed & wanted)
        return wanted;
    for (uint32_t e : {DROPEFFECT_MOVE, DROPEFFECT_COPY, DROPEFFECT_LINK}) {
        if (allowed & e)
            return e;
    }
    return DROPEFFECT_NONE;
}

namespace {
std::atomic<int> g_dropTargetSerial{0};
constexpr uint32_t kEveryEffect = DROPEFFECT_COPY | DROPEFFECT_MOVE | DROPEFFECT_LINK;
} // namespace

// The serial numbers start at 1 and are drawn from an atomic counter, so two targets never share
// one, even if a later target is created at the address of an earlier one.
TFolderDropTarget::TFolderDropTarget(TNamespace* folder) : Serial(++g_dropTargetSerial), FFolder(folder) {}

int32_t TFolderDropTarget::DragEnter(const QMimeData* data, Qt::KeyboardModifiers keys, QPoint point, uint32_t& effect)
{
    // FData is kept only if its format can be pasted. DragOver then needs just a null test on
    // every mouse move instead of looking at the formats again.
    FData = data && PasteFormatAvailable(data) ? data : nullptr;
    return DragOver(keys, point, effect);
}

// effect works both ways: on entry it holds the effects the source allows, on return the single
// one that a drop would have now, or none.
int32_t TFolderDropTarget::DragOver(Qt::KeyboardModifiers keys, QPoint, uint32_t& effect)
{
    effect = FData ? DropEffectForKeys(keys, effect) : DROPEFFECT_NONE;
    return 0;
}

int32_t TFolderDropTarget::DragLeave()
{
    FData = nullptr;
    return 0;
}

int32_t TFolderDropTarget::Drop(const QMimeData* data, Qt::KeyboardModifiers keys, QPoint, uint32_t& effect)
{
    // The drag ends here, with or without success, so the remembered data is dropped first. The
    // data to paste is the argument, which is checked anew instead of relying on DragEnter.
    FData = nullptr;
    if (!data || !PasteFormatAvailable(data)) {
        effect = DROPEFFECT_NONE;
        return 0;
    }
    uint32_t chosen = DropEffectForKeys(keys, effect);
    if ((effect & kEveryEffect) == kEveryEffect) {
        // Every effect offered at once (a right-button drag): the user picks.
        QMenu menu;
        QAction* copy = menu.addAction(QStringLiteral("Copy Here"));
        QAction* move = menu.addAction(QStringLiteral("Move Here"));
        QAction* link = menu.addAction(QStringLiteral("Link Here"));
        menu.addSeparator();
        menu.addAction(QStringLiteral("Cancel"));
        QAction* picked = ShellMenuTracker(&menu, QCursor::pos());
        // "Cancel" and a dismissed menu (null) both match none of the three entries and end as no
        // effect. The comparison has to stay inside this block, while the menu that owns the
        // actions still exists.
        chosen = picked == copy ? DROPEFFECT_COPY
               : picked == move ? DROPEFFECT_MOVE
               : picked == link ? DROPEFFECT_LINK
                                : DROPEFFECT_NONE;
    }
    bool done = false;
    switch (chosen) {
    case DROPEFFECT_COPY: done = FFolder->PasteData(data, false, false); break;
    case DROPEFFECT_MOVE: done = FFolder->PasteData(data, false, true); break;
    case DROPEFFECT_LINK: done = FFolder->PasteData(data, true, false); break;
    default: break;
    }
    // The drag source learns from effect what happened. A paste that failed is reported as none,
    // so that the source does not take its items for moved.
    effect = done ? chosen : DROPEFFECT_NONE;
    return 0;
}

// ---- Verbs and menus of one shell item ----

QString TNamespace::ContextMenuVerb(int id) const
{
    if (!FActiveContextMenu || id == 0 || id == -1)
        return QString();
    return MenuCommandVerb(FActiveContextMenu.data(), id);
}

QMenu* TNamespace::ActiveContextMenu() const
{
    return FActiveContextMenu.data();
}

QString TNamespace::ContextMenuItemHelp(int id) const
{
    QAction* a = FActiveContextMenu && id > 0 ? MenuCommand(FActiveContextMenu.data(), id) : nullptr;
    return a ? a->statusTip() : QString();
}

// Runs a verb without showing a menu. A menu is still built, because it holds exactly the verbs
// that these items allow: a verb that ResolveMenuVerb does not find in it is refused. An empty
// pidls means this item itself. Rename is not among the verbs, since its flag is not passed.
bool TNamespace::ExecuteContextMenuVerb(QWidget* owner, const QString& verb, const QList<PItemIDList>& pidls,
                                        uint8_t shiftState, const QString& arguments)
{
    TNamespace* parent = Parent();
    if (!GetParentShellFolder() || !parent)
        return false;
    TInvokeCommandInfo info;
    info.Owner = owner;
    info.Shifted = keyShifted(shiftState);
    info.ControlDown = controlDown();
    info.Parameters = arguments;
    std::vector<std::unique_ptr<TNamespace>> owned;
    TNamespaceArray items;
    if (pidls.isEmpty()) {
        items << this;
    } else {
        owned = itemsOf(IsDesktop() ? this : parent, pidls);
        items = rawItems(owned);
    }
    QMenu menu(owner);
    AddShellVerbs(&menu, parent, items, CMF_DEFAULTONLY | CMF_EXPLORE, kFirstMenuCommand);
    int offset = -1;
    QString resolved;
    ResolveMenuVerb(&menu, verb, offset, resolved);
    if (offset < 0)
        return false;
    info.CommandOffset = offset;
    // ResolveMenuVerb gives an offset counted from 0, while menu ids are one higher. Offset 2 is
    // the item with id 3.
    info.Verb = MenuCommandVerb(&menu, offset + 1);
    return InvokeShellVerb(info.Verb, parent, items, info);
}

bool TNamespace::ShowContextMenuOfPIDLs(QWidget* owner, const TContextMenuShowCallback& showCallback,
                                        const TContextMenuCmdCallback& cmdCallback,
                                        const TContextMenuAfterCmdCallback& afterCallback,
                                        const QList<PItemIDList>& pidls, const QPoint* position,
                                        QMenu* customShellSubMenu, const QString& customSubMenuCaption)
{
    bool result = false;
    if (!owner || pidls.isEmpty())
        return false;
    TNamespace* parent = IsDesktop() ? this : Parent();
    if (!parent)
        return false;
    const bool shifted = keyShifted(0);
    const QPoint point = position ? *position : QCursor::pos();
    uint32_t flags = CMF_EXPLORE;
    // Only the command callback can do a rename, as InvokeShellVerb has no code for it. Without a
    // callback, or with several items, the entry would do nothing and is not offered.
    if (cmdCallback && pidls.size() == 1)
        flags |= CMF_CANRENAME;
    if (shifted)
        flags |= CMF_EXTENDEDVERBS;
    auto owned = itemsOf(parent, pidls);
    const TNamespaceArray items = rawItems(owned);
    TOwnedMenu owning(owner);
    QMenu& menu = *owning.Get();
    int next = AddShellVerbs(&menu, parent, items, flags, kFirstMenuCommand);
    // The last id of our own verbs. Whatever lies above it comes from the caller's submenu and is
    // passed to its source item instead of InvokeShellVerb.
    const int shellLast = next - 1;
    if (customShellSubMenu)
        appendCustomSubMenu(&menu, customShellSubMenu, customSubMenuCaption, next);
    // The menu lives for this call only: whatever a callback throws, the
    // pointer to it goes before the call ends, and the menu ends as a
    // failure, as the menu components end theirs. When the owner was
    // destroyed meanwhile, this item (held by the owner's nodes) went with
    // it, and nothing more is done.
    // A menu opened from a callback of another of this item's menus gives
    // that one back when it ends.
    const QPointer<QMenu> outerMenu = FActiveContextMenu;
    FActiveContextMenu = &menu;
    // The after-command callback comes last, always: also when a callback or
    // the command threw, with the command picked and its failure.
    QString verb;
    int id = 0;
    bool afterCalled = false;
    try {
        bool allow = true;
        if (showCallback)
            showCallback(this, &menu, allow);
        // Each step that runs foreign code or an event loop is followed by this test. Once the
        // owner is gone, this object may be gone too, so the function must leave without touching
        // a member or calling another callback.
        if (owning.OwnerGone())
            return false;
        QAction* picked = allow ? ShellMenuTracker(&menu, point) : nullptr;
        if (owning.OwnerGone())
            return false;
        if (picked) {
            id = picked->data().toInt();
            verb = picked->property("verb").toString();
            // An item that a show callback added has no verb name. The command callback gets the
            // placeholder text instead of an empty string, which in the after-command callback
            // means that nothing was picked.
            if (verb.isEmpty())
                verb = TextUnknownCommand;
            bool handled = false;
            if (id > shellLast) {
                if (QAction* source = sourceItem(picked))
                    source->trigger();
                // Set even when the source item no longer exists: a custom entry is never a shell
                // verb, and the code below must not try to invoke it as one.
                handled = true;
            }
            if (cmdCallback)
                cmdCallback(this, verb, id, handled);
            if (owning.OwnerGone())
                return false;
            if (!handled) {
                TInvokeCommandInfo info;
                info.Owner = owner;
                info.Verb = verb;
                info.CommandOffset = id - 1;
                info.Shifted = keyShifted(0);
                info.ControlDown = controlDown();
                result = InvokeShellVerb(verb, parent, items, info);
                if (owning.OwnerGone())
                    return result;
            }
        }
        // Set before the call, not after it. If the after-command callback itself throws, the
        // handler below sees that it has already run and does not call it a second time.
        afterCalled = true;
        if (afterCallback)
            afterCallback(this, verb, id, result);
    } catch (...) {
        LogDroppedError("showing the context menu of shell items");
        result = false;
        if (afterCallback && !afterCalled && !owning.OwnerGone()) {
            try {
                afterCallback(this, verb, id, false);
            } catch (...) {
                LogDroppedError("the after-command callback of a shell context menu");
            }
        }
    }
    if (!owning.OwnerGone())
        FActiveContextMenu = outerMenu;
    return result;
}

bool TNamespace::ShowContextMenu(QWidget* owner, const TContextMenuShowCallback& showCallback,
                                 const TContextMenuCmdCallback& cmdCallback,
                                 const TContextMenuAfterCmdCallback& afterCallback, const QPoint* position,
                                 QMenu* customShellSubMenu, const QString& customSubMenuCaption)
{
    return ShowContextMenuOfPIDLs(owner, showCallback, cmdCallback, afterCallback, {RelativePIDL()}, position,
                                  customShellSubMenu, customSubMenuCaption);
}

bool TNamespace::ShowContextMenuMulti(QWidget* owner, const TContextMenuShowCallback& showCallback,
                                      const TContextMenuCmdCallback& cmdCallback,
                                      const TContextMenuAfterCmdCallback& afterCallback,
                                      const TNamespaceArray& items, const QPoint* position,
                                      QMenu* customShellSubMenu, const QString& customSubMenuCaption,
                                      TNamespace* focusedNamespace, bool pasteMenuItem, bool renameMenuItem,
                                      bool shortCutMenuItem)
{
    // Items of one folder can use relative id lists and the single-parent menu. Others need the
    // multi-parent component, which works with absolute ones. The three switches for paste, rename
    // and shortcut entries matter only on that second way.
    if (VerifyPIDLRelationship(items, true)) {
        QList<PItemIDList> pidls;
        for (TNamespace* ns : items)
            pidls << ns->RelativePIDL();
        return ShowContextMenuOfPIDLs(owner, showCallback, cmdCallback, afterCallback, pidls, position,
                                      customShellSubMenu, customSubMenuCaption);
    }
    if (items.isEmpty() || !owner)
        return false;
    TCommonShellMultiParentContextMenu menu(owner);
    menu.RenameMenuItem = renameMenuItem;
    menu.ShortCutMenuItem = shortCutMenuItem;
    menu.PasteMenuItem = pasteMenuItem;
    // The real result: the command may well have been carried out.
    return menu.ShowContextMenu(owner, focusedNamespace ? focusedNamespace : this, items, position);
}

bool TNamespace::MultiParentVerb(QWidget* owner, const QString& verb, const TNamespaceArray& items,
                                 uint8_t shiftState)
{
    if (!owner || items.isEmpty())
        return false;
    TCommonShellMultiParentContextMenu menu(owner);
    return menu.ExecuteVerb(owner, items, verb, shiftState);
}

bool TNamespace::ShowPropertySheet(QWidget* owner)
{
    Q_UNUSED(owner);
    return hasPropertySheet(this) && ShellPropertiesAvailable && ShellPropertiesAvailable()
           && ShowItemsProperties({this});
}

bool TNamespace::ShowPropertySheetMulti(QWidget* owner, const TNamespaceArray& items, bool useMultiFileProperties,
                                        bool assumeSiblings)
{
    Q_UNUSED(owner);
    Q_UNUSED(useMultiFileProperties);
    Q_UNUSED(assumeSiblings);
    // One request carries every item, siblings or not.
    if (items.isEmpty() || !std::all_of(items.begin(), items.end(), hasPropertySheet))
        return false;
    return ShellPropertiesAvailable && ShellPropertiesAvailable() && ShowItemsProperties(items);
}

// ---- The component ----

TCommonShellContextMenu::TCommonShellContextMenu(QWidget* owner) : OwnerControl(owner)
{
    if (!owner)
        throw std::invalid_argument("a shell context menu needs an owner widget");
}

TCommonShellContextMenu::~TCommonShellContextMenu() = default;

// Keeps the key names sorted and free of duplicates. Empty names are ignored, which lets
// BuildKeyList pass on the extension of a file that has none.
void TCommonShellContextMenu::AddKey(const QString& name)
{
    if (name.isEmpty() || KeyNames.contains(name))
        return;
    KeyNames << name;
    KeyNames.sort();
}

// Must run after BuildKeyList, which assigns KeyFlags from scratch and would wipe out the bits
// added here. The three Can fields start as true and each item can only take them away, so they
// stay true for an empty list. The id lists returned are not for the caller to free; itemsOf
// copies them later.
QList<PItemIDList> TCommonShellContextMenu::PrepareItems(const TNamespaceArray& items)
{
    CanCopy = CanMove = CanDelete = true;
    QList<PItemIDList> out;
    for (TNamespace* ns : items) {
        out << ns->AbsolutePIDL();
        CanCopy = CanCopy && ns->GetCanCopy();
        CanMove = CanMove && ns->GetCanMove();
        CanDelete = CanDelete && ns->GetCanDelete();
    }
    if (ActiveNamespace && !ActiveNamespace->GetBrowsable() && ActiveNamespace->GetFolder())
        KeyFlags |= ActiveNamespace->GetDirectory() ? 0x02 : 0x08;
    return out;
}

// The flag means "go on with the built-in action". MenuCallback starts it as true, so a hook that
// does nothing leaves the command to InvokeShellVerb, and a hook that did the work itself sets it
// to false.
void TCommonShellContextMenu::fire(const TCommonShellMenuItemEvent& event, bool& handled)
{
    if (event)
        event(this, FItems, FInvoke, handled);
}

void TCommonShellContextMenu::DoCopy(bool& handled) { fire(OnShellMenuCopy, handled); }
void TCommonShellContextMenu::DoCreateShortCut(bool& handled) { fire(OnShellMenuCreateShortCut, handled); }
void TCommonShellContextMenu::DoCut(bool& handled) { fire(OnShellMenuCut, handled); }
void TCommonShellContextMenu::DoDelete(bool& handled) { fire(OnShellMenuDelete, handled); }
void TCommonShellContextMenu::DoNewFolder(bool& handled) { fire(OnShellMenuNewFolder, handled); }
void TCommonShellContextMenu::DoPaste(bool& handled) { fire(OnShellMenuPaste, handled); }
void TCommonShellContextMenu::DoPasteLink(bool& handled) { fire(OnShellMenuPasteLink, handled); }
void TCommonShellContextMenu::DoPasteShortCut(bool& handled) { fire(OnShellMenuPasteShortCut, handled); }
void TCommonShellContextMenu::DoProperties(bool& handled) { fire(OnShellMenuProperites, handled); }
void TCommonShellContextMenu::DoRename(bool& handled) { fire(OnShellMenuRename, handled); }

void TCommonShellContextMenu::DoHide()
{
    if (OnHide)
        OnHide(this);
}

void TCommonShellContextMenu::DoShow()
{
    if (OnShow)
        OnShow(this);
}

// menuItem is the handler's own item, not the copy shown in the merged menu. Triggering it runs
// whatever is connected to it, unless OnInvokeCommand has reported the command as handled.
void TCommonShellContextMenu::DoInvokeCommand(QAction* menuItem, const TInvokeCommandInfo& info)
{
    bool handled = false;
    if (OnInvokeCommand)
        OnInvokeCommand(this, menuItem, info, handled);
    if (!handled && menuItem)
        menuItem->trigger();
}

void TCommonShellContextMenu::DoMenuMerge(QMenu* menu, int indexMenu, int& cmdFirst, int cmdLast,
                                          TShellContextMenuFlags flags)
{
    if (OnMenuMerge)
        OnMenuMerge(this, menu, indexMenu, cmdFirst, cmdLast, flags);
}

void TCommonShellContextMenu::DoMenuMergeBottom(QMenu* menu, int indexMenu, int& cmdFirst, int cmdLast,
                                                TShellContextMenuFlags flags)
{
    if (OnMenuMergeBottom)
        OnMenuMergeBottom(this, menu, indexMenu, cmdFirst, cmdLast, flags);
}

void TCommonShellContextMenu::DoMenuMergeTop(QMenu* menu, int indexMenu, int& cmdFirst, int cmdLast,
                                             TShellContextMenuFlags flags)
{
    if (OnMenuMergeTop)
        OnMenuMergeTop(this, menu, indexMenu, cmdFirst, cmdLast, flags);
}

// Copies the items of source into menu at index and returns the next free id. The list is walked
// backwards because every insertion happens at the same index and pushes the earlier ones down.
// For A and B with firstId 10, B goes in first with id 10, then A before it with 11, and the menu
// reads A, B.
int TCommonShellContextMenu::AddMenuItems(QMenu* source, QMenu* menu, int index, int firstId)
{
    if (!source || !menu)
        return firstId;
    int id = firstId;
    const QList<QAction*> sourceItems = source->actions();
    for (auto it = sourceItems.rbegin(); it != sourceItems.rend(); ++it) {
        QAction* item = *it;
        // Read again in each round, since the insertions change the menu. An index at or past the
        // end gives a null action, which Qt takes as "append".
        const QList<QAction*> present = menu->actions();
        QAction* before = index < present.size() ? present.at(index) : nullptr;
        if (item->isSeparator() || item->text() == QLatin1String("-")) {
            menu->insertSeparator(before);
            continue;
        }
        if (item->menu()) {
            auto* sub = new QMenu(item->text(), menu);
            sub->setIcon(item->icon());
            // The submenu is filled from its own index 0 but shares the id counter, so ids stay
            // unique over the whole merged menu.
            id = AddMenuItems(item->menu(), sub, 0, id);
            menu->insertMenu(before, sub)->setEnabled(item->isEnabled());
            continue;
        }
        auto* copy = new QAction(item->icon(), item->text(), menu);
        copy->setEnabled(item->isEnabled());
        copy->setCheckable(item->isCheckable());
        copy->setChecked(item->isChecked());
        copy->setData(id);
        setSourceItem(copy, item);
        menu->insertAction(before, copy);
        // The source's default item is the default of the merged menu too.
        if (source->defaultAction() == item)
            menu->setDefaultAction(copy);
        // The id stored here is the one in the menu. MenuCallback turns it into an offset when the
        // merge handlers have returned, so handlers must add their items during the merge events.
        MenuItemMap.Add(id, item);
        ++id;
    }
    return id;
}

namespace {
struct MergeInfo {
    QMenu* Menu;
    int Index;
    int First;
    int Last;
    uint32_t Flags;
};
} // namespace

// Takes a merge through MenuCallback like any other message. Handlers raise info.First as they use
// up ids, and it is copied back so that the next merge starts behind them.
void TCommonShellContextMenu::merge(uint32_t message, QMenu* menu, int index, int& first, int last,
                                    TShellContextMenuFlags flags)
{
    MergeInfo info{menu, index, first, last, flags};
    MenuCallback(message, 0, &info);
    first = info.First;
}

int32_t TCommonShellContextMenu::MenuCallback(uint32_t message, intptr_t wParam, void* lParam)
{
    const int32_t merged = (KeyFlags & 0x20) ? S_OK : S_FALSE;
    switch (message) {
    case DFM_MERGECONTEXTMENU:
    case DFM_MERGECONTEXTMENU_TOP: {
        auto* info = static_cast<MergeInfo*>(lParam);
        // Entries already in the map were rebased by an earlier merge. Only those from here on are
        // new; shifting the old ones again would break their lookup.
        const int before = MenuItemMap.Count();
        const int base = FShellLastId + 1;
        // Leaves a gap before each group of merged items. If the last shell id is 8, the first
        // merge starts at 9 + 200 = 209. With one item added there, the next starts at 210 + 600 =
        // 810.
        info->First += message == DFM_MERGECONTEXTMENU ? 200 : 600;
        const TShellContextMenuFlags flags = CMFToContextMenuFlags(info->Flags);
        if (message == DFM_MERGECONTEXTMENU) {
            DoMenuMerge(info->Menu, info->Index, info->First, info->Last, flags);
        } else {
            DoMenuMergeTop(info->Menu, info->Index, info->First, info->Last, flags);
            // The index is taken after the top handlers have run, so it counts their items and
            // really is the end of the menu.
            DoMenuMergeBottom(info->Menu, int(info->Menu->actions().size()), info->First, info->Last, flags);
        }
        // The map keeps offsets from the shell's first free id.
        for (int i = before; i < MenuItemMap.Count(); ++i)
            MenuItemMap.Get(i).ItemID -= base;
        return merged;
    }
    case DFM_MERGECONTEXTMENU_BOTTOM:
        return merged;
    case DFM_INVOKECOMMAND:
        return S_FALSE;
    case DFM_MENUSHOWN:
        DoShow();
        return E_NOTIMPL;
    case DFM_MENUHIDDEN:
        DoHide();
        return E_NOTIMPL;
    case DFM_INVOKECOMMANDEX: {
        const auto* info = static_cast<const TInvokeCommandInfo*>(lParam);
        const int command = int(wParam);
        bool proceed = true;
        for (int i = 0; i < MenuItemMap.Count(); ++i) {
            // Merged items are found by their offset. Entries whose source item is null are
            // skipped.
            if (MenuItemMap.Get(i).ItemID == command && info && MenuItemMap.Get(i).MenuItem)
                DoInvokeCommand(MenuItemMap.Get(i).MenuItem, *info);
        }
        switch (command) {
        case DFM_CMD_RENAME: DoRename(proceed); break;
        case DFM_CMD_PASTESPECIAL: DoPasteShortCut(proceed); break;
        case DFM_CMD_PASTELINK: DoPasteLink(proceed); break;
        case DFM_CMD_PASTE: DoPaste(proceed); break;
        case DFM_CMD_NEWFOLDER: DoNewFolder(proceed); break;
        case DFM_CMD_PROPERTIES: DoProperties(proceed); break;
        case DFM_CMD_LINK: DoCreateShortCut(proceed); break;
        case DFM_CMD_COPY: DoCopy(proceed); break;
        case DFM_CMD_MOVE: DoCut(proceed); break;
        case DFM_CMD_DELETE: DoDelete(proceed); break;
        default: break;
        }
        // S_FALSE asks the caller to carry out the verb itself; S_OK says that a hook has done it.
        // For merged items the caller does not look at this value.
        return proceed ? S_FALSE : S_OK;
    }
    default:
        return E_NOTIMPL;
    }
}

// The one path for showing a menu and for running a verb by name: build the verbs, merge the
// handlers' items, fire the shown event, get a command from the menu or from verb, carry it out,
// fire the hidden event. A folderPIDL makes pidls relative to it, and an empty pidls means the
// folder's empty area; without a folder, pidls are absolute and may have different parents.
bool TCommonShellContextMenu::InternalShowContextMenu(QWidget* owner, PCItemIDList folderPIDL,
                                                      const QList<PItemIDList>& pidls, const QString& verb,
                                                      const QPoint* position, uint8_t shiftState)
{
    if (!owner || !GlobalPIDLManager)
        return false;
    TOwnedMenu owning(owner);
    QMenu& menu = *owning.Get();
    std::vector<std::unique_ptr<TNamespace>> owned;
    // Whatever happens inside, nothing is left pointing at this call's menu
    // or items once it returns (declared after them: it runs first), and a
    // call made from a hook of an outer one gives the outer its own state
    // back: its items, folder, command and merged items.
    struct Restore {
        TCommonShellContextMenu* self;
        std::vector<std::unique_ptr<TNamespace>>& owned;
        TNamespaceArray items = std::exchange(self->FItems, {});
        std::unique_ptr<TNamespace> folder = std::move(self->FFolder);
        TInvokeCommandInfo invoke = std::exchange(self->FInvoke, {});
        TMenuItemMap map = std::exchange(self->MenuItemMap, {});
        QMenu* menu = std::exchange(self->FMenu, nullptr);
        int shellLastId = self->FShellLastId;
        bool multiParent = self->MultiParent;
        ~Restore()
        {
            self->FItems = std::move(items);
            // These items were created with FFolder as their parent, so they must go before the
            // next line replaces, and thereby frees, that folder.
            owned.clear();
            self->FFolder = std::move(folder);
            self->FInvoke = std::move(invoke);
            self->MenuItemMap = std::move(map);
            self->FMenu = menu;
            self->FShellLastId = shellLastId;
            self->MultiParent = multiParent;
        }
    } restore{this, owned};
    bool result = false;
    bool shown = false;
    // A handler's error (a merge, a command hook, a shown or hidden event)
    // ends the menu as a failure: it is logged, never handed on.
    try {
        const bool shifted = keyShifted(shiftState);
        const QPoint point = position ? *position : QCursor::pos();
        FMenu = &menu;
        MenuItemMap.Clear();
        uint32_t flags = CMF_EXPLORE;
        if (RenameMenuItem)
            flags |= CMF_CANRENAME;
        if (shifted)
            flags |= CMF_EXTENDEDVERBS;
        if (folderPIDL || pidls.isEmpty()) {
            MultiParent = false;
            FFolder = std::make_unique<TNamespace>(folderPIDL ? GlobalPIDLManager->CopyPIDL(folderPIDL) : nullptr);
            owned = itemsOf(FFolder.get(), pidls);
        } else {
            MultiParent = true;
            FFolder = std::make_unique<TNamespace>(nullptr);
            owned = itemsOf(nullptr, pidls);
        }
        FItems = rawItems(owned);
        uint32_t verbFlags = flags;
        if (!ShortCutMenuItem)
            verbFlags |= kCmfNoLink;
        if (MultiParent && PasteMenuItem)
            verbFlags |= kCmfPasteIntoAll;
        // Has to be set before the merges, because MenuCallback computes its offsets from it.
        FShellLastId = AddShellVerbs(&menu, FFolder.get(), FItems, verbFlags, kFirstMenuCommand) - 1;
        int first = FShellLastId + 1;
        merge(DFM_MERGECONTEXTMENU, &menu, int(menu.actions().size()), first, kLastMenuCommand, flags);
        merge(DFM_MERGECONTEXTMENU_TOP, &menu, 0, first, kLastMenuCommand, flags);

        FInvoke = TInvokeCommandInfo();
        FInvoke.Owner = owner;
        // Set before the event, so that a shown handler that throws is still followed by the
        // hidden event and handlers can rely on the pair.
        shown = true;
        MenuCallback(DFM_MENUSHOWN, 0, nullptr);
        int id = 0;
        if (!verb.isEmpty()) {
            int offset = -1;
            QString resolved;
            ResolveMenuVerb(&menu, verb, offset, resolved);
            // Offset -1 means that the verb is not in the menu. It becomes id 0, which matches
            // neither branch below, so nothing runs and the result stays false.
            id = offset >= 0 ? offset + 1 : 0;
        } else if (QAction* picked = ShellMenuTracker(&menu, point)) {
            // No command once the owner is gone: its window was closed.
            id = owning.OwnerGone() ? 0 : picked->data().toInt();
        }
        // For a menu the Shift key counts as it is at the moment of the pick, since the user may
        // press it while the menu is open. For a verb by name, the state given by the caller
        // holds.
        FInvoke.Shifted = verb.isEmpty() ? keyShifted(0) : shifted;
        FInvoke.ControlDown = controlDown();
        if (id > 0 && id <= FShellLastId) {
            FInvoke.Verb = MenuCommandVerb(&menu, id);
            FInvoke.CommandOffset = id - 1;
            const TShellVerb* v = FindShellVerb(FInvoke.Verb);
            // Hooks are told the table's command number where there is one: "copy" arrives as
            // DFM_CMD_COPY. "open" has 0 there and arrives as its offset, which no hook in the
            // switch is meant for.
            const int command = v && v->Command ? v->Command : id - 1;
            if (MenuCallback(DFM_INVOKECOMMANDEX, command, &FInvoke) == S_FALSE)
                result = InvokeShellVerb(FInvoke.Verb, FFolder.get(), FItems, FInvoke);
            else
                result = true;  // a hook carried it out
        } else if (id > FShellLastId) {
            FInvoke.CommandOffset = id - 1;
            MenuCallback(DFM_INVOKECOMMANDEX, id - (FShellLastId + 1), &FInvoke);
            result = true;
        }
    } catch (...) {
        LogDroppedError("showing a shell context menu");
        result = false;
    }
    // Outside the first try block, so the hidden event also follows a failed command. An error in
    // it is logged and leaves the result as the command set it.
    if (shown) {
        try {
            MenuCallback(DFM_MENUHIDDEN, 0, nullptr);
        } catch (...) {
            LogDroppedError("hiding a shell context menu");
        }
    }
    return result;
}

// ---- Multi-parent menu ----

// The item and items a menu is shown for, set for one call: what an outer
// call (whose hook made this one) had set is given back when it ends.
TCommonShellContextMenu::TOuterItems::TOuterItems(TCommonShellContextMenu* menu)
    : m_menu(menu), m_active(menu->ActiveNamespace), m_items(menu->Namespaces)
{
}

TCommonShellContextMenu::TOuterItems::~TOuterItems()
{
    m_menu->ActiveNamespace = m_active;
    m_menu->Namespaces = m_items;
}

// Assigns KeyFlags anew, so it comes before PrepareItems. A folder gets its own value and no key
// name; a file is listed under its extension. Each value used here contains the bit 0x20 that
// MenuCallback tests for its merge result.
void TCommonShellMultiParentContextMenu::BuildKeyList(TNamespace* ns)
{
    KeyNames.clear();
    KeyFlags = 0x31;
    if (!ns)
        return;
    if (ns->GetFolder())
        KeyFlags = 0x28;
    else
        AddKey(ExtensionOf(ns->GetNameForParsing(), false));
}

bool TCommonShellMultiParentContextMenu::ExecuteVerb(QWidget* owner, const TNamespaceArray& items,
                                                     const QString& verb, uint8_t shiftState)
{
    // Restores ActiveNamespace and Namespaces on every way out. The menu item switches set below
    // are not covered and keep their new values on the component.
    const TOuterItems outer(this);
    ActiveNamespace = nullptr;
    Namespaces = items;
    RenameMenuItem = true;
    ShortCutMenuItem = false;
    PasteMenuItem = false;
    BuildKeyList(items.isEmpty() ? nullptr : items.first());
    const QList<PItemIDList> pidls = PrepareItems(items);
    return InternalShowContextMenu(owner, nullptr, pidls, verb, nullptr, shiftState);
}

bool TCommonShellMultiParentContextMenu::ShowContextMenu(QWidget* owner, TNamespace* focusedNamespace,
                                                         const TNamespaceArray& items, const QPoint* position)
{
    const TOuterItems outer(this);
    ActiveNamespace = focusedNamespace;
    Namespaces = items;
    BuildKeyList(focusedNamespace);
    const QList<PItemIDList> pidls = PrepareItems(items);
    return InternalShowContextMenu(owner, nullptr, pidls, QString(), position, 0);
}

// ---- Background menu ----

TCommonShellBackgroundContextMenu::TCommonShellBackgroundContextMenu(QWidget* owner) : TCommonShellContextMenu(owner)
{
    RenameMenuItem = false;
    PasteMenuItem = false;
    // Each popup is never shown itself. It only holds one item that AddMenuItems can copy into the
    // real menu; picking the copy triggers the item here by way of MenuItemMap and
    // DoInvokeCommand.
    FPastePopup = std::make_unique<QMenu>();
    FPasteShortcutPopup = std::make_unique<QMenu>();
    FPropertiesPopup = std::make_unique<QMenu>();
    FPasteItem = FPastePopup->addAction(TextPaste);
    FPasteShortcutItem = FPasteShortcutPopup->addAction(TextPasteShortcut);
    FPropertiesItem = FPropertiesPopup->addAction(TextProperties);
    QObject::connect(FPasteItem, &QAction::triggered, [this] {
        // ActiveNamespace is read when the item is triggered, not when it is connected, so the
        // same three items serve every folder the menu is shown for.
        if (ActiveNamespace)
            ActiveNamespace->Paste({ActiveNamespace}, false);
    });
    QObject::connect(FPasteShortcutItem, &QAction::triggered, [this] {
        if (ActiveNamespace)
            ActiveNamespace->Paste({ActiveNamespace}, true);
    });
    QObject::connect(FPropertiesItem, &QAction::triggered, [this] {
        if (ActiveNamespace)
            ActiveNamespace->ShowPropertySheet(OwnerControl);
    });
}

TCommonShellBackgroundContextMenu::~TCommonShellBackgroundContextMenu()
{
    for (PItemIDList p : FBeforeList)
        std::free(p);
    for (PItemIDList p : FAfterList)
        std::free(p);
}

void TCommonShellBackgroundContextMenu::DoNewItem(TNamespace* ns)
{
    if (OnNewItem)
        OnNewItem(this, ns);
}

void TCommonShellBackgroundContextMenu::BuildKeyList(TNamespace*)
{
    CanCopy = false;
    CanMove = false;
    KeyNames.clear();
    PasteMenuItem = true;
    KeyFlags = 0x24;
}

bool TCommonShellBackgroundContextMenu::ShowContextMenu(QWidget* owner, TNamespace* folder, const QPoint* position)
{
    bool result = false;
    const TOuterItems outer(this);
    // The listing taken when an outer call's menu showed is its own.
    const QList<PItemIDList> outerBefore = std::exchange(FBeforeList, {});
    ActiveNamespace = folder;
    Namespaces.clear();
    if (folder && (folder->GetFolder() || folder->IsDesktop())) {
        RenameMenuItem = true;
        BuildKeyList(folder);
        // The empty list of items makes AddShellVerbs treat the call as a click on the folder's
        // background, where "New Folder" is the only verb of ours.
        result = InternalShowContextMenu(owner, folder->AbsolutePIDL(), {}, QString(), position, 0);
    }
    // DoHide normally leaves this list empty. Entries remain if an OnHide handler threw before the
    // lists were cleared, and they must be freed before the outer call's list is put back.
    for (PItemIDList p : FBeforeList)
        std::free(p);
    FBeforeList = outerBefore;
    return result;
}

void TCommonShellBackgroundContextMenu::DoMenuMergeTop(QMenu* menu, int indexMenu, int& cmdFirst, int cmdLast,
                                                       TShellContextMenuFlags flags)
{
    const bool available = PasteFormatAvailable();
    FPasteItem->setEnabled(available);
    FPasteShortcutItem->setEnabled(available);
    // Everything below goes in at the same index, so the last insertion ends up on top. From a
    // menu with only "New Folder" the steps give: separator, paste shortcut, paste, separator,
    // "New Folder". QMenu hides a leading separator by default, so the upper one shows only if an
    // OnMenuMergeTop handler puts items above it.
    const auto separatorAt = [menu](int index) {
        const QList<QAction*> present = menu->actions();
        menu->insertSeparator(index < present.size() ? present.at(index) : nullptr);
    };
    if (ShowPasteItem || ShowPasteShortCutItem)
        separatorAt(indexMenu);
    if (ShowPasteItem)
        cmdFirst = AddMenuItems(FPastePopup.get(), menu, indexMenu, cmdFirst);
    if (ShowPasteShortCutItem)
        cmdFirst = AddMenuItems(FPasteShortcutPopup.get(), menu, indexMenu, cmdFirst);
    if (ShowPasteItem || ShowPasteShortCutItem)
        separatorAt(indexMenu);
    TCommonShellContextMenu::DoMenuMergeTop(menu, indexMenu, cmdFirst, cmdLast, flags);
}

void TCommonShellBackgroundContextMenu::DoMenuMergeBottom(QMenu* menu, int indexMenu, int& cmdFirst, int cmdLast,
                                                          TShellContextMenuFlags flags)
{
    if (ShowPropertiesItem) {
        // hasPropertySheet accepts a null ActiveNamespace and answers false, so the entry is then
        // shown disabled.
        FPropertiesItem->setEnabled(hasPropertySheet(ActiveNamespace) && ShellPropertiesAvailable
                                    && ShellPropertiesAvailable());
        cmdFirst = AddMenuItems(FPropertiesPopup.get(), menu, indexMenu, cmdFirst);
        // The separator goes in at the index that "Properties" has just taken, which puts it above
        // the entry and divides it from the rest of the menu.
        const QList<QAction*> present = menu->actions();
        menu->insertSeparator(indexMenu < present.size() ? present.at(indexMenu) : nullptr);
    }
    TCommonShellContextMenu::DoMenuMergeBottom(menu, indexMenu, cmdFirst, cmdLast, flags);
}

// Replaces the list with the id lists of the folder's children as they are now. The list owns its
// entries: they are released with std::free here, in DoHide and in the destructor. Without an
// active item it ends up empty.
void TCommonShellBackgroundContextMenu::fillList(QList<PItemIDList>& list)
{
    for (PItemIDList p : list)
        std::free(p);
    list.clear();
    if (!ActiveNamespace)
        return;
    ActiveNamespace->EnumerateChildren(
        0, true, true, false,
        [&list](uintptr_t, PItemIDList child, TNamespace*, void*, bool&) {
            list << child;
            return true;
        },
        nullptr);
}

void TCommonShellBackgroundContextMenu::DoShow()
{
    // The handler comes first, so anything it creates in the folder is already part of the listing
    // and is not taken for a new item later.
    TCommonShellContextMenu::DoShow();
    if (AutoDetectNewItem && ActiveNamespace)
        fillList(FBeforeList);
}

// Finds an item that was created while the menu was up, by comparing the folder's children with
// the listing from DoShow. InternalShowContextMenu sends the hidden event after the command has
// run, so a folder made by "New Folder" is in the second listing. Only a growth by exactly one is
// reported.
void TCommonShellBackgroundContextMenu::DoHide()
{
    TCommonShellContextMenu::DoHide();
    if (AutoDetectNewItem && ActiveNamespace) {
        fillList(FAfterList);
        if (FAfterList.size() == FBeforeList.size() + 1) {
            if (auto folder = ActiveNamespace->GetShellFolder()) {
                const auto order = [&folder](PItemIDList a, PItemIDList b) {
                    return folder->compareIDs(0, PIDLView(a), PIDLView(b)) < 0;
                };
                std::sort(FBeforeList.begin(), FBeforeList.end(), order);
                std::sort(FAfterList.begin(), FAfterList.end(), order);
                // Both lists are in the same order, so the first position where they differ holds
                // the new item. With a, c before and a, b, c after, position 0 agrees and position
                // 1 has c against b, so b is new. If the new item sorts last, i stops at the old
                // size, still a valid index in the longer list.
                int i = 0;
                while (i < FBeforeList.size()
                       && folder->compareIDs(0, PIDLView(FBeforeList[i]), PIDLView(FAfterList[i])) == 0)
                    ++i;
                // Made from a copy because the original in FAfterList is freed below. The item
                // lives only until DoNewItem returns, so an OnNewItem handler must not keep the
                // pointer.
                TNamespace item(GlobalPIDLManager->CopyPIDL(FAfterList[i]), ActiveNamespace);
                DoNewItem(&item);
            }
        }
    }
    for (QList<PItemIDList>* list : {&FBeforeList, &FAfterList}) {
        for (PItemIDList p : *list)
            std::free(p);
        list->clear();
    }
}
