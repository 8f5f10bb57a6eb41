// What an explorer tree does with its items: context menus through the
// menu manager, copy, cut and paste, delete, properties, the explorer's
// keys, drag-and-drop onto folder nodes, new folders and opening items.
// toXETReadOnly turns off everything that changes files; copying stays.
#include "shell/VXExplorerTree.h"

#include "platform/DeviceChange.h"
#include "platform/ShellFileOps.h"
#include "platform/ShellFolder.h"
#include "shell/ContextMenuManager.h"
#include "shell/ContextMenus.h"
#include "shell/NodeStorage.h"
#include "shell/ShCommonUtilities.h"
#include "shell/VXShellNotifier.h"
#include "shell/XETDataObject.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QCursor>
#include <QDir>
#include <QDrag>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QScopeGuard>

#include <cstdlib>

namespace {

uint32_t effectsOf(Qt::DropActions possible)
{
    uint32_t allowed = 0;
    if (possible & Qt::CopyAction)
        allowed |= DROPEFFECT_COPY;
    if (possible & Qt::MoveAction)
        allowed |= DROPEFFECT_MOVE;
    if (possible & Qt::LinkAction)
        allowed |= DROPEFFECT_LINK;
    return allowed;
}

Qt::DropAction actionOf(uint32_t effect)
{
    switch (effect) {
    case DROPEFFECT_COPY: return Qt::CopyAction;
    case DROPEFFECT_MOVE: return Qt::MoveAction;
    case DROPEFFECT_LINK: return Qt::LinkAction;
    default: return Qt::IgnoreAction;
    }
}

} // namespace

void TCustomVXExplorerTree::initShellActions()
{
    FContextMenuManager = std::make_unique<TContextMenuManager>(this);
    FContextMenuManager->Enabled = FXETShellOptions & toContextMenus;
    if (DeviceChangeMonitor* monitor = DeviceChangeMonitor::instance())
        QObject::connect(monitor, &DeviceChangeMonitor::changed, this, [this] { onDeviceChange(); });
}

void TCustomVXExplorerTree::onDeviceChange()
{
    if (FActive && startNode())
        ValidateRootNamespace();
}

void TCustomVXExplorerTree::SetXETShellOptions(TXETShellOptions value)
{
    if (value == FXETShellOptions)
        return;
    const TXETShellOptions changed = value ^ FXETShellOptions;
    FXETShellOptions = value;
    FContextMenuManager->Enabled = value & toContextMenus;
    if (changed & toRightAlignSizeColumn)
        RebuildTree();
}



TNamespaceArray TCustomVXExplorerTree::SelectedToNamespaceArray()
{
    // Selection order, items that still exist only; the focused item goes
    // first and the one that stood first takes its place.
    TNamespaceArray out;
    const TNamespace* focused = FocusedNode() ? NodeNamespace(FocusedNode()) : nullptr;
    for (PDataNode n = GetFirstSelected(); n; n = GetNextSelected(n)) {
        TNamespace* ns = NodeNamespace(n);
        if (ns && ns->Valid())
            out << ns;
    }
    const qsizetype at = focused ? out.indexOf(const_cast<TNamespace*>(focused)) : -1;
    if (at > 0)
        out.swapItemsAt(0, at);
    return out;
}

TPIDLArray TCustomVXExplorerTree::SelectedToPIDLArray()
{
    TPIDLArray out;
    for (PDataNode n = GetFirstSelected(); n; n = GetNextSelected(n)) {
        TNamespace* ns = NodeNamespace(n);
        if (ns && ns->Valid())
            out << ns->RelativePIDL();
    }
    return out;
}

bool TCustomVXExplorerTree::BrowseToShortcutTarget(TNamespace* ns, const QString&, const QString&)
{
    if (!ns || !ns->GetLink())
        return false;
    TVXShellLink link;
    if (!link.ReadLink(ns->GetNameParseAddress()) || !QFileInfo(link.TargetPath).isDir())
        return false;
    PItemIDList target = PathToPIDL(QFileInfo(link.TargetPath).absoluteFilePath());
    const bool done = target && CanBrowseTo(target)
                      && BrowseToByPIDL(target, FXETSyncOptions & toExpandTarget, FXETSyncOptions & toSelectTarget,
                                        false, FXETSyncOptions & toCollapseTargetFirst);
    std::free(target);
    return done;
}

// ---- Clipboard ----

void TCustomVXExplorerTree::DoClipboardCopy(bool& handled)
{
    if (OnClipboardCopy)
        OnClipboardCopy(this, handled);
}

void TCustomVXExplorerTree::DoClipboardCut(bool& markSelectedCut, bool& handled)
{
    if (OnClipboardCut)
        OnClipboardCut(this, markSelectedCut, handled);
}

void TCustomVXExplorerTree::DoClipboardPaste(bool& handled)
{
    if (OnClipboardPaste)
        OnClipboardPaste(this, handled);
}

bool TCustomVXExplorerTree::CopyToClipboard()
{
    return WhileBusy("ending a copy to the clipboard", [&] {
        bool handled = false;
        DoClipboardCopy(handled);
        if (handled)
            return true;
        const TNamespaceArray items = SelectedToNamespaceArray();
        if (items.isEmpty() || !TNamespace::Copy(items))
            return false;
        MarkCopied();
        return true;
    });
}

bool TCustomVXExplorerTree::CutToClipboard()
{
    if (FXETMiscOptions & toXETReadOnly)
        return false;
    return WhileBusy("ending a cut to the clipboard", [&] {
        bool handled = false;
        bool markSelectedCut = true;
        DoClipboardCut(markSelectedCut, handled);
        if (handled) {
            if (markSelectedCut)
                MarkCut();
            return true;
        }
        const TNamespaceArray items = SelectedToNamespaceArray();
        if (items.isEmpty() || !TNamespace::Cut(items))
            return false;
        MarkCut();
        return true;
    });
}

bool TCustomVXExplorerTree::PasteFromClipboard()
{
    if (FXETMiscOptions & toXETReadOnly)
        return false;
    return WhileBusy("ending a paste from the clipboard", [&] {
        bool handled = false;
        DoClipboardPaste(handled);
        if (handled)
            return true;
        if (SelectedCount() != 1)
            return false;
        PDataNode node = GetFirstSelected();
        TNamespace* ns = NodeNamespace(node);
        if (!ns)
            return false;
        const bool ok = ns->Paste({ns}, false);
        RefreshNode(node);
        return ok;
    });
}

void TCustomVXExplorerTree::MarkCopied()
{
    if (!(FXETImageOptions & toMarkCutAndCopy))
        return;
    CancelCutOrCopy();
    DoStateChange({tsCopyPending});
    for (PDataNode n = GetFirstSelected(); n; n = GetNextSelected(n))
        n->States += vsCutOrCopy;
    viewport()->update();
}

void TCustomVXExplorerTree::MarkCut()
{
    if (!(FXETImageOptions & toMarkCutAndCopy))
        return;
    CancelCutOrCopy();
    DoStateChange({tsCutPending});
    for (PDataNode n = GetFirstSelected(); n; n = GetNextSelected(n))
        n->States += vsCutOrCopy;
    viewport()->update();
}

void TCustomVXExplorerTree::CancelCutOrCopy()
{
    if (!TreeStates().containsAny({tsCutPending, tsCopyPending}))
        return;
    for (PDataNode n = GetFirstNoInit(); n; n = GetNextNoInit(n))
        n->States -= vsCutOrCopy;
    DoStateChange({}, {tsCutPending, tsCopyPending});
    viewport()->update();
}

void TCustomVXExplorerTree::DeleteSelectedNamespaces(bool shifted)
{
    if (FXETMiscOptions & toXETReadOnly)
        return;
    const TNamespaceArray items = SelectedToNamespaceArray();
    if (items.isEmpty())
        return;
    std::vector<PDataNode> parents;
    for (PDataNode n = GetFirstSelected(); n; n = GetNextSelected(n)) {
        if (std::find(parents.begin(), parents.end(), n->Parent) == parents.end())
            parents.push_back(n->Parent);
    }
    // The confirm box and the trash's error box run an event loop; the
    // items and parents above stay ours until the end (WhileBusy).
    WhileBusy("ending a delete", [&] {
        // Nothing happens when one item may not be deleted; otherwise
        // whatever went, also when another item failed, loses its node at
        // once, change notifier or not. The hidden root (a list of one
        // folder) is refreshed as a whole.
        if (!TNamespace::CanDeleteAll(items))
            return;
        if (shifted && !ConfirmPermanentDelete(items))
            return;
        TNamespace::Delete(items, !shifted);
        for (PDataNode parent : parents)
            RefreshNode(parent);
    });
}

void TCustomVXExplorerTree::PasteToSelected(bool allSelected)
{
    if (FXETMiscOptions & toXETReadOnly)
        return;
    if (!allSelected && SelectedCount() != 1)
        return;
    // A paste may report in a box; the nodes walked stay ours meanwhile.
    BatchHold hold(this);
    // One paste into all targets: a cut is moved once, and the targets it
    // cannot reach then are named in its report, not left empty unsaid.
    QList<TNamespace*> targets;
    std::vector<QByteArray> pastedInto;
    for (PDataNode n = GetFirstSelected(); n; n = allSelected ? GetNextSelected(n) : nullptr) {
        TNamespace* ns = NodeNamespace(n);
        if (ns && ns->Valid()) {
            targets << ns;
            pastedInto.push_back(PIDLToBytes(ns->AbsolutePIDL()));
        }
    }
    if (targets.isEmpty())
        return;
    targets.first()->Paste(targets, false);
    // A refresh lists a node's children anew, freeing the nodes below it,
    // and its handlers may free others: each target's node is looked up by
    // its item just before its own refresh.
    for (const QByteArray& pidl : pastedInto) {
        if (PDataNode n = FindNodeByPIDL(reinterpret_cast<PCItemIDList>(pidl.constData())))
            RefreshNode(n);
    }
}

void TCustomVXExplorerTree::ShowSelectedProperties()
{
    const TNamespaceArray items = SelectedToNamespaceArray();
    if (!items.isEmpty())
        items.first()->ShowPropertySheetMulti(this, items, true, false);
}

// ---- Context menus ----

bool TCustomVXExplorerTree::DoContextMenuShow(TNamespace* ns, QMenu* menu)
{
    bool allow = true;
    if (OnContextMenuShow)
        OnContextMenuShow(this, ns, menu, allow);
    return allow;
}

void TCustomVXExplorerTree::DoContextMenuCmd(TNamespace* ns, const QString& verb, int menuItemID, bool& handled)
{
    if (OnContextMenuCmd)
        OnContextMenuCmd(this, ns, verb, menuItemID, handled);
    if (verb == QLatin1String("rename") && !handled) {
        // The name is edited in place, then renamed without replacing.
        handled = true;
        if (SelectedCount() == 1) {
            // Stays set until the right button's release: the selection the
            // click made for the menu stays with the editor instead of going
            // back (which would end the edit). The manager's reset clears it.
            FContextMenuManager->CommandActive = true;
            EditNode(GetFirstSelected(), Header().ColumnCount() > 0 ? 0 : NoColumn);
        }
    }
}

bool TCustomVXExplorerTree::DoEditing(PDataNode node, TColumnIndex column)
{
    if (FXETMiscOptions & toXETReadOnly)
        return false;
    // The name, and a column the application fills itself, may be edited;
    // the shell's other details may not.
    if (column >= 0) {
        const bool custom = columnKind(column) == cdCustom;
        if (FColumnDetails == cdShellColumns ? !(column == 0 || (column >= FShellColumnCount && custom))
                                             : !(custom || columnKind(column) == cdFileName))
            return false;
    }
    return TCustomDataStringTree::DoEditing(node, column);
}

bool TCustomVXExplorerTree::DoEndEdit()
{
    if (PDataNode focused = FocusedNode()) {
        if (TNamespace* ns = NodeNamespace(focused))
            ns->InvalidateNamespace(true);
    }
    // While the editor is open the tree takes no batch (they wait with the
    // notify manager), so the ones that waited, and those the rename caused,
    // run once editing has ended, before the caller goes on.
    const bool ended = TCustomDataStringTree::DoEndEdit();
    if (!IsEditing()) {
        processPendingBatches();
        ShellNotifyManager()->RedeliverNow();
    }
    return ended;
}

void TCustomVXExplorerTree::DoNewText(PDataNode node, TColumnIndex column, const QString& text)
{
    if (TreeStates().contains(tsEditPending))
        QApplication::beep();
    // A column the application fills is its own, the first one included:
    // no rename. (The shell's own columns all count as custom.)
    if (column >= 0 && columnKind(column) == cdCustom
        && (FColumnDetails != cdShellColumns || column >= FShellColumnCount)) {
        TCustomDataStringTree::DoNewText(node, column, text);
        return;
    }
    TNamespace* ns = NodeNamespace(node);
    if (!ns)
        return;
    const QByteArray oldPIDL = ns->AbsoluteBytes();
    if (!ns->SetNameOf(text)) {
        // Both names stay as they were; the user gets the editor back.
        // The item list is held by value: a tree destroyed before the queued
        // call runs drops the call, and nothing is left to free.
        QMetaObject::invokeMethod(
            this,
            [this, pidl = PIDLToBytes(ns->AbsolutePIDL()), column] {
                QApplication::beep();
                if (PDataNode again = FindNode(reinterpret_cast<PCItemIDList>(pidl.constData())))
                    EditNode(again, column);
            },
            Qt::QueuedConnection);
        return;
    }
    // The check mark goes with the new name.
    GetRootNodeStorage()->ChangePIDL(reinterpret_cast<PCItemIDList>(oldPIDL.constData()), ns->AbsolutePIDL());
    // The root itself renamed stays the root: a rebuild (a refresh, a
    // snapshot shown again) starts from its new name, not from one that is gone.
    if (FRootFolderNamespace && FRootFolderNamespace->AbsoluteBytes() == oldPIDL) {
        TCommonPIDLManager pidls;
        if (FRootFolder == rfCustom) {
            FRootFolderCustomPath = IdListToPath(ns->AbsoluteBytes());
            if (!FRootFolderCustomPath.endsWith('/'))
                FRootFolderCustomPath += '/';
        } else if (FRootFolder == rfCustomPIDL) {
            std::free(FRootFolderCustomPIDL);
            FRootFolderCustomPIDL = pidls.CopyPIDL(ns->AbsolutePIDL());
        }
        FRootFolderNamespace = std::make_unique<TNamespace>(pidls.CopyPIDL(ns->AbsolutePIDL()), nullptr);
    }
    ns->InvalidateCache();
    InvalidateNode(node);
    TCustomDataStringTree::DoNewText(node, column, text);
}

void TCustomVXExplorerTree::DoContextMenuAfterCmd(TNamespace* ns, const QString& verb, int menuItemID,
                                                  bool successful)
{
    if (OnContextMenuAfterCmd)
        OnContextMenuAfterCmd(this, ns, verb, menuItemID, successful);
    if (!successful)
        return;
    const QString v = verb.toLower();
    if (v == QLatin1String("cut"))
        MarkCut();
    else if (v == QLatin1String("copy"))
        MarkCopied();
    else if (v == QLatin1String("delete") || v == QLatin1String("paste") || v == QLatin1String("pastelink")
             || v == QLatin1String("link")) {
        // Show the result at once; the notifier may not watch this folder.
        // Re-reading the folder frees its nodes' items, among them the one
        // whose menu is still running, so while a menu runs the re-read
        // waits until the manager is done with it.
        for (PDataNode n = GetFirstSelected(); n; n = GetNextSelected(n)) {
            PDataNode folder = v.startsWith(QLatin1String("paste")) ? n : n->Parent;
            TNamespace* folderNS = folder ? NodeNamespace(folder) : nullptr;  // the hidden root too
            if (!folderNS)
                continue;
            FMenuRefreshFolder = PIDLToBytes(folderNS->AbsolutePIDL());
            if (!FContextMenuManager->ShowingMenu)
                refreshAfterMenu();
            break;
        }
    }
}

void TCustomVXExplorerTree::refreshAfterMenu()
{
    const QByteArray folder = std::exchange(FMenuRefreshFolder, {});
    if (folder.isEmpty())
        return;
    if (PDataNode node = FindNode(reinterpret_cast<PCItemIDList>(folder.constData())))
        RefreshNode(node);
}

void TCustomVXExplorerTree::DoContextMenuItemChange(TNamespace* ns, int menuItemID, QMenu* subMenu, bool mouseSelect)
{
    if (OnContextMenuItemChange)
        OnContextMenuItemChange(this, ns, menuItemID, subMenu, mouseSelect);
}

void TCustomVXExplorerTree::contextMenuEvent(QContextMenuEvent* event)
{
    // No menu at all in a read-only tree or in the middle of a drag.
    if ((FXETMiscOptions & toXETReadOnly) || FDragRunning || TreeStates().contains(tsOLEDragging)
        || (FDragPending && FDragButton == Qt::LeftButton && QApplication::mouseButtons() & Qt::LeftButton)) {
        event->accept();
        return;
    }
    const bool shellMenus = FXETShellOptions & toContextMenus;
    // The tree may be destroyed while a menu runs (see showMenu).
    const QPointer<TCustomVXExplorerTree> alive(this);
    if (event->reason() == QContextMenuEvent::Keyboard) {
        PDataNode first = GetFirstSelected();
        bool shown = false;
        RunThenFinish(
            "ending a keyboard menu",
            [&] { shown = shellMenus && first && NodeNamespace(first) && FContextMenuManager->ShowForSelection(); },
            [&] {
                if (alive)
                    FContextMenuManager->ResetState();
            });
        if (shown || !alive) {
            event->accept();
            return;
        }
        if (!shellMenus && first) {
            // The tree's own menu opens where the shell's would: at the
            // first selected node's icon.
            const QPoint global = FContextMenuManager->MenuPointForNode(first);
            QContextMenuEvent moved(QContextMenuEvent::Mouse, viewport()->mapFromGlobal(global), global,
                                    event->modifiers());
            TCustomDataStringTree::contextMenuEvent(&moved);
            event->setAccepted(moved.isAccepted());
            return;
        }
        TCustomDataStringTree::contextMenuEvent(event);
        return;
    }
    const QPoint local = viewport()->mapFromGlobal(event->globalPos());
    THitInfo hit;
    GetHitTestInfoAt(local.x(), local.y(), true, hit);
    const bool onItem = hit.HitNode
                        && ((hit.HitColumn <= 0 && hit.HitPositions.containsAny({hiOnItemLabel, hiOnNormalIcon}))
                            || (FXETShellOptions & toFullRowContextMenuActivate));
    RunThenFinish(
        "ending a menu",
        [&] {
            int result = 0;
            if (onItem && shellMenus) {
                if (!FContextMenuManager->MenuNode)
                    FContextMenuManager->RightButton(local.x(), local.y(), false, false);
                if (FContextMenuManager->ShowAtMenuNode(event->globalPos()))
                    result = 1;
            } else {
                result = GetContextMenuResult(event->globalPos());
            }
            // A menu shown here ends the request; otherwise the tree's own menu.
            if (result != 0)
                event->accept();
            else
                TCustomDataStringTree::contextMenuEvent(event);
        },
        [&] {
            // The node the press selected for the menu gives the selection back.
            if (alive && FContextMenuManager->MenuNode)
                FContextMenuManager->RightButton(local.x(), local.y(), true, false);
        });
}

void TCustomVXExplorerTree::showKeyboardMenu()
{
    QContextMenuEvent request(QContextMenuEvent::Keyboard, QPoint(), viewport()->mapToGlobal(QPoint()));
    contextMenuEvent(&request);
}

QMenu* TCustomVXExplorerTree::DoGetPopupMenu(PDataNode node, TColumnIndex column, QPoint p)
{
    QMenu* menu = TCustomDataStringTree::DoGetPopupMenu(node, column, p);
    if (menu && (FXETShellOptions & toContextMenus) && node) {
        // Over an item's text or icons the shell's menu shows instead.
        THitInfo hit;
        GetHitTestInfoAt(p.x(), p.y(), true, hit);
        if (hit.HitNode && hit.HitPositions.containsAny({hiOnItemLabel, hiOnNormalIcon, hiOnStateIcon}))
            return nullptr;
    }
    return menu;
}

bool TCustomVXExplorerTree::HasPopupMenu(PDataNode node, TColumnIndex column, QPoint p)
{
    return TCustomDataStringTree::HasPopupMenu(node, column, p)
           || ((FXETShellOptions & toContextMenus) && NodeNamespace(node));
}

// ---- Keys ----

bool TCustomVXExplorerTree::DoKeyAction(int& key, Qt::KeyboardModifiers shift)
{
    const bool ctrl = shift & Qt::ControlModifier;
    const bool shifted = shift & Qt::ShiftModifier;
    const bool alt = shift & Qt::AltModifier;
    const bool readOnly = FXETMiscOptions & toXETReadOnly;
    PDataNode focused = FocusedNode();
    switch (key) {
    case Qt::Key_Escape:
        CancelCutOrCopy();
        return true;
    case Qt::Key_Space:
        if (focused && !shifted && !alt) {
            if (GetSelected(focused) && ctrl)
                SetSelected(focused, false);
            else if (!GetSelected(focused))
                SetSelected(focused, true);
        }
        return true;
    case Qt::Key_PageUp:
    case Qt::Key_PageDown: {
        if (!ctrl)
            return true;
        if (!focused) {
            SetFocusedNode(GetFirstVisible());
            return false;
        }
        const bool up = key == Qt::Key_PageUp;
        PDataNode edge = up ? TopNode() : BottomNode();
        if (focused == edge) {
            const int page = viewport()->height();
            DoSetOffsetXY(OffsetX(), OffsetY() + (up ? page : -page));
            if (!up && TopNode())
                scrollNodeIntoView(TopNode());
            edge = up ? TopNode() : BottomNode();
        }
        if (edge)
            SetFocusedNode(edge);
        return false;
    }
    case Qt::Key_Up:
    case Qt::Key_Down: {
        if (!ctrl)
            return true;
        if (!focused) {
            SetFocusedNode(GetFirstVisible());
            return false;
        }
        PDataNode sibling = key == Qt::Key_Up ? GetPreviousSibling(focused) : GetNextSibling(focused);
        if (sibling)
            SetFocusedNode(sibling);
        return false;
    }
    case Qt::Key_Insert:
        if (!readOnly) {
            if (shifted)
                PasteFromClipboard();
            else if (ctrl)
                CopyToClipboard();
        }
        return false;
    case Qt::Key_Delete:
        DeleteSelectedNamespaces(shifted);
        return true;
    case Qt::Key_A:
        if (ctrl && shifted) {
            InvertSelection(false);
            return false;
        }
        return true;
    case Qt::Key_C:
        if (ctrl && !shifted && !alt)
            CopyToClipboard();
        return true;
    case Qt::Key_V:
        if (ctrl && !shifted && !alt)
            PasteFromClipboard();
        return true;
    case Qt::Key_X:
        if (ctrl && !shifted && !alt)
            CutToClipboard();
        return true;
    case Qt::Key_F3:
        if (PDataNode n = GetFirstSelected())
            RefreshNode(n);
        return true;
    case Qt::Key_F5:
        if (!ctrl && !shifted && !alt) {
            RefreshTree(FXETMiscOptions & toRestoreTopNodeOnRefresh);
            return false;
        }
        return true;
    case Qt::Key_Menu:
        showKeyboardMenu();
        return false;
    case Qt::Key_F10:
        if (shifted) {
            showKeyboardMenu();
            return false;
        }
        return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Alt+Enter shows the properties; Enter alone does nothing.
        if (alt || AltDown)
            ShowSelectedProperties();
        return false;
    default:
        return true;
    }
}

void TCustomVXExplorerTree::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Alt)
        AltDown = true;
    // A key with nothing focused starts at the first node.
    if (!FocusedNode()) {
        if (PDataNode first = GetFirst())
            SetFocusedNode(first);
    }
    int key = event->key();
    Qt::KeyboardModifiers modifiers = event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
    bool doDefault = true;
    if (OnKeyAction)
        OnKeyAction(this, key, modifiers, doDefault);
    if (!doDefault)
        return;
    if (key == Qt::Key_Slash && (event->modifiers() & Qt::KeypadModifier)) {
        FullCollapse(FocusedNode());
        return;
    }
    if (!DoKeyAction(key, modifiers))
        return;
    // The tree's own handling, without asking OnKeyAction twice.
    TDTKeyActionEvent saved = std::move(OnKeyAction);
    OnKeyAction = nullptr;
    QKeyEvent forwarded(event->type(), key, event->modifiers(), event->text(), event->isAutoRepeat(),
                        ushort(event->count()));
    TCustomDataStringTree::keyPressEvent(&forwarded);
    OnKeyAction = std::move(saved);
}

void TCustomVXExplorerTree::keyReleaseEvent(QKeyEvent* event)
{
    TCustomDataStringTree::keyReleaseEvent(event);
    if (event->key() == Qt::Key_Alt)
        AltDown = false;
}

void TCustomVXExplorerTree::focusOutEvent(QFocusEvent* event)
{
    // A drag of ours keeps going: none of the tree's pending states is reset.
    if (FDragRunning)
        QAbstractScrollArea::focusOutEvent(event);
    else
        TCustomDataStringTree::focusOutEvent(event);
    AltDown = false;
}

// ---- Mouse ----

void TCustomVXExplorerTree::mousePressEvent(QMouseEvent* event)
{
    const QPoint pos = event->position().toPoint();
    if (event->button() == Qt::RightButton) {
        if (!hasFocus())
            setFocus(Qt::MouseFocusReason);
        FContextMenuManager->RightButton(pos.x(), pos.y(), false, false);
        if (!FContextMenuManager->RightClickActive)
            TCustomDataStringTree::mousePressEvent(event);
    }
    FDragPending = false;
    FDragButton = Qt::NoButton;
    if (event->button() == Qt::LeftButton || event->button() == Qt::RightButton) {
        // Either button drags once the mouse has moved far enough; a drag
        // with the right button asks what to do at the drop.
        PDataNode node = GetNodeAt(pos.x(), pos.y());
        FDragPending = node && event->buttons() != Qt::NoButton && DoDragAllowed(node);
        FDragButton = event->button();
        FDragStart = pos;
    }
    if (event->button() == Qt::RightButton)
        return;
    ButtonClickScope scope(this, event);
    TCustomDataStringTree::mousePressEvent(event);
}

void TCustomVXExplorerTree::mouseReleaseEvent(QMouseEvent* event)
{
    FDragPending = false;
    TCustomDataStringTree::mouseReleaseEvent(event);
    // A press that selected a node for its menu gives the selection back
    // here when no menu did (a read-only tree shows none).
    if (event->button() == Qt::RightButton && FContextMenuManager->MenuNode) {
        const QPoint pos = event->position().toPoint();
        FContextMenuManager->RightButton(pos.x(), pos.y(), true, false);
    }
}

void TCustomVXExplorerTree::mouseMoveEvent(QMouseEvent* event)
{
    if (FDragPending && (event->buttons() & FDragButton)
        && (event->position().toPoint() - FDragStart).manhattanLength() >= QApplication::startDragDistance()) {
        FDragPending = false;
        TDTDataObject* data = DoCreateDataObject();
        if (!data)
            return;
        auto* drag = new QDrag(this);
        drag->setMimeData(data);
        // The drag's loop may see the tree destroyed (its window closed):
        // the destructor ends the drag, and the move ends here without
        // touching the tree again.
        const TTreeEventWatch watch(TreeEventWatchHead(this));
        FDragRunning = true;
        drag->exec(DragOperations(), Qt::MoveAction);
        watch.ThrowIfGone();
        FDragRunning = false;
        viewport()->update();
        return;
    }
    TCustomDataStringTree::mouseMoveEvent(event);
}

void TCustomVXExplorerTree::DoTreeDblClick(Qt::MouseButton button, QPoint point)
{
    if (OnTreeDblClick)
        OnTreeDblClick(this, GetNodeAt(point.x(), point.y()), button, point);
}

void TCustomVXExplorerTree::mouseDoubleClickEvent(QMouseEvent* event)
{
    const QPoint pos = event->position().toPoint();
    if (event->button() == Qt::RightButton) {
        DoTreeDblClick(Qt::RightButton, pos);
        return;
    }
    const bool left = event->button() == Qt::LeftButton;
    if (left) {
        // Alt with a double click shows the selection's properties and
        // nothing else.
        if (AltDown || (event->modifiers() & Qt::AltModifier)) {
            if (PDataNode first = GetFirstSelected(); first && NodeNamespace(first)) {
                ShowSelectedProperties();
                return;
            }
        }
        DoTreeDblClick(Qt::LeftButton, pos);
    }
    {
        ButtonClickScope scope(this, event);
        TCustomDataStringTree::mouseDoubleClickEvent(event);
    }
    if (!left)
        return;
    // The tree has handled the click (a handler may have changed its nodes):
    // the selected item under the point runs when the click was on its text
    // or icon, or anywhere on its row where a whole row stands for the item
    // (full row selection with full row execution).
    THitInfo hit;
    GetHitTestInfoAt(pos.x(), pos.y(), true, hit);
    const bool fullRow = (FXETMiscOptions & toExecuteOnDblClkFullRow)
                         && TreeOptions().SelectionOptions().contains(toFullRowSelect);
    const bool onItem = hit.HitPositions.containsAny({hiOnItemLabel, hiOnNormalIcon})
                        || (fullRow && hit.HitPositions.containsAny({hiOnItemRight, hiOnItemLeft}));
    if (hit.HitNode && hit.HitNode == GetFirstSelected() && onItem)
        ShellExecuteNode(hit.HitNode);
}

// ---- Opening items and new folders ----

bool TCustomVXExplorerTree::ShellExecuteNode(PDataNode node)
{
    TNamespace* ns = NodeNamespace(node);
    if (!ns || !(FXETMiscOptions & toExecuteOnDblClk))
        return false;
    QString workingDir, arguments;
    bool allow = true;
    if (OnShellExecute)
        OnShellExecute(this, ns, workingDir, arguments, allow);
    bool done = allow && ShellExecuteNamespace(ns, workingDir, arguments);
    // A link to a folder browses to the folder it names.
    if (ns->GetLink() && (FXETMiscOptions & toBrowseExecuteFolderShortcut))
        done = BrowseToShortcutTarget(ns, workingDir, arguments) || done;
    return done;
}

bool TCustomVXExplorerTree::ShellExecuteNamespace(TNamespace* ns, const QString& workingDir,
                                                  const QString& cmdLineArgument)
{
    if (!ns)
        return false;
    bool executeFolder = true;
    if ((FXETMiscOptions & toBrowseExecuteFolder) && ns->GetFolder()) {
        executeFolder = ns->GetExtension().compare(QLatin1String(".zip"), Qt::CaseInsensitive) == 0
                        && !(FXETMiscOptions & toBrowseExecuteZipFolder);
    }
    const bool executeShortcut = !(FXETMiscOptions & toBrowseExecuteFolderShortcut);
    return ns->ShellExecuteNamespace(workingDir, cmdLineArgument, executeFolder, executeShortcut, true);
}

QString TCustomVXExplorerTree::CreateNewFolder(const QString& parentPath, const QString& folderName)
{
    const QString parent = StripTrailingDelimiter(parentPath, false);
    if (parent.isEmpty() || !QFileInfo(parent).isDir() || !IsValidNewName(QFile::encodeName(folderName)))
        return QString();
    if (!BrowseTo(parent))
        return QString();
    PDataNode parentNode = FocusedNode();
    const QString path = (parent == QLatin1String("/") ? QString() : parent) + '/' + folderName;
    if (!QDir().mkdir(path))
        return QString();
    RefreshNode(parentNode);
    PItemIDList pidl = PathToPIDL(path);
    PDataNode node = pidl ? FindChild(parentNode, pidl) : nullptr;
    std::free(pidl);
    if (!node)
        return QString();
    ClearSelection();
    SetFocusedNode(node);
    SetSelected(node, true);
    // The new folder's name is open for editing at once, as the user will
    // want to name it.
    EditNode(node, Header().UseColumns() ? 0 : -1);
    TNamespace* ns = NodeNamespace(node);
    return ns ? ns->GetNameForEditing() : QString();
}

// ---- Drag-and-drop ----

TDTDataObject* TCustomVXExplorerTree::DoCreateDataObject()
{
    // The application's data object comes first.
    if (OnCreateDataObject) {
        TDTDataObject* answer = nullptr;
        OnCreateDataObject(this, answer);
        if (answer)
            return answer;
    }
    std::unique_ptr<TCommonDataObject> shell = SelectedDataObject();
    if (!shell)
        return nullptr;
    auto* data = new TXETDataObject(this);
    data->SetShellDataObject(std::move(shell));
    return data;
}

std::unique_ptr<TCommonDataObject> TCustomVXExplorerTree::SelectedDataObject()
{
    const TNamespaceArray items = SelectedToNamespaceArray();
    return items.isEmpty() ? nullptr : items.first()->DataObjectMulti(items);
}

int TCustomVXExplorerTree::GetContextMenuResult(QPoint)
{
    return 0;
}

bool TCustomVXExplorerTree::DoDragAllowed(PDataNode node)
{
    // Only a tree that takes drops starts drags: its items go through the
    // same drop targets both ways.
    if ((FXETMiscOptions & toXETReadOnly) || !(FXETShellOptions & toDragDrop)
        || !TreeOptions().MiscOptions().contains(toAcceptOLEDrop))
        return false;
    TNamespace* ns = NodeNamespace(node);
    if (!ns || ns->IsDesktop())
        return false;
    bool allowed = true;
    if (OnDragAllowed)
        OnDragAllowed(this, node, allowed);
    if (allowed)
        SetDragOperations(Qt::CopyAction | Qt::MoveAction | Qt::LinkAction);
    return allowed;
}

PDataNode TCustomVXExplorerTree::dropTargetNode(PDataNode node)
{
    // Over empty space only a list of one folder's items (the hidden root
    // stands for it) has a folder to take the drop; a tree has none.
    if (node)
        return node;
    return (FXETFolderOptions & toHideRootFolder) ? RootNode() : nullptr;
}

void TCustomVXExplorerTree::handOverDropTarget(PDataNode node, const QMimeData* data, Qt::KeyboardModifiers keys,
                                               QPoint point, uint32_t allowed)
{
    if (node == FLastDropNode)
        return;
    // The new item learns of the drag before the old one hears it left.
    if (TNamespace* entered = NodeNamespace(node)) {
        uint32_t effect = allowed;
        entered->DragEnter(data, keys, point, effect);
    }
    if (TNamespace* left = NodeNamespace(FLastDropNode))
        left->DragLeave();
    FLastDropNode = node;
}

void TCustomVXExplorerTree::dragEnterEvent(QDragEnterEvent* event)
{
    // Only a drag that a mouse button carries, of data we can paste.
    if ((FXETMiscOptions & toXETReadOnly) || !(event->buttons() & (Qt::LeftButton | Qt::RightButton))
        || !PasteFormatAvailable(event->mimeData())) {
        event->ignore();
        return;
    }
    FDragButtons = event->buttons();
    FLastDropEffect = DROPEFFECT_NONE;
    event->acceptProposedAction();
}

void TCustomVXExplorerTree::dragMoveEvent(QDragMoveEvent* event)
{
    if (FInDrop || (FXETMiscOptions & toXETReadOnly)) {
        event->ignore();
        return;
    }
    FDragButtons = event->buttons();
    const QPoint pos = event->position().toPoint();
    const uint32_t allowed = effectsOf(event->possibleActions());
    PDataNode node = dropTargetNode(GetNodeAt(pos.x(), pos.y()));
    handOverDropTarget(node, event->mimeData(), event->modifiers(), pos, allowed);
    uint32_t effect = allowed;
    TNamespace* target = NodeNamespace(node);
    if (target)
        target->DragOver(event->modifiers(), pos, effect);
    else
        effect = DROPEFFECT_NONE;
    FLastDropEffect = effect;
    if (effect == DROPEFFECT_NONE) {
        event->ignore();
        return;
    }
    event->setDropAction(actionOf(effect));
    event->accept();
}

void TCustomVXExplorerTree::dragLeaveEvent(QDragLeaveEvent* event)
{
    if (TNamespace* left = NodeNamespace(FLastDropNode))
        left->DragLeave();
    FLastDropNode = nullptr;
    FLastDropEffect = DROPEFFECT_NONE;
    event->accept();
}

void TCustomVXExplorerTree::dropEvent(QDropEvent* event)
{
    if (FXETMiscOptions & toXETReadOnly) {
        event->ignore();
        return;
    }
    const QPoint pos = event->position().toPoint();
    const uint32_t allowed = effectsOf(event->possibleActions());
    PDataNode node = dropTargetNode(GetNodeAt(pos.x(), pos.y()));
    handOverDropTarget(node, event->mimeData(), event->modifiers(), pos, allowed);
    // The effect the last move chose; a drop without one chooses by its keys.
    uint32_t effect = FLastDropEffect != DROPEFFECT_NONE ? FLastDropEffect
                                                         : DropEffectForKeys(event->modifiers(), allowed);
    const bool rightButton = FDragButtons & Qt::RightButton;
    FInDrop = true;
    const bool done = (effect != DROPEFFECT_NONE || rightButton)
                      && DropOnNode(node, event->mimeData(), effect, rightButton, event->modifiers(), pos);
    FInDrop = false;
    if (done) {
        event->setDropAction(actionOf(effect));
        event->accept();
    } else {
        event->ignore();
    }
    viewport()->update();
}

bool TCustomVXExplorerTree::DropOnNode(PDataNode node, const QMimeData* data, uint32_t& effect, bool rightButton,
                                       Qt::KeyboardModifiers keys, QPoint point)
{
    PDataNode targetNode = dropTargetNode(node);
    TNamespace* target = NodeNamespace(targetNode);
    FLastDropNode = nullptr;
    FLastDropEffect = DROPEFFECT_NONE;
    if ((FXETMiscOptions & toXETReadOnly) || !target || !data) {
        effect = DROPEFFECT_NONE;
        return false;
    }
    WhileBusy("ending a drop", [&] {
        // A right-button drag offers every effect, so the drop target asks.
        if (rightButton)
            effect = DROPEFFECT_COPY | DROPEFFECT_MOVE | DROPEFFECT_LINK;
        target->Drop(data, keys, point, effect);
    });
    if (targetNode)
        RefreshNode(targetNode);
    return effect != DROPEFFECT_NONE;
}

bool TCustomVXExplorerTree::DropOnNode(PDataNode node, const QMimeData* data, uint32_t effect, bool rightButton)
{
    return DropOnNode(node, data, effect, rightButton, Qt::NoModifier, QPoint());
}

// ---- The context-menu manager ----

void TContextMenuManager::NodeFreed(PDataNode node)
{
    if (MenuNode == node)
        MenuNode = nullptr;
    if (PreviousSelectedNode == node)
        PreviousSelectedNode = nullptr;
    if (PreviousFocusedNode == node)
        PreviousFocusedNode = nullptr;
}

void TContextMenuManager::ResetState()
{
    MenuNode = nullptr;
    PreviousSelectedNode = nullptr;
    PreviousFocusedNode = nullptr;
    CommandActive = false;
    RightClickActive = false;
}

void TContextMenuManager::RightButton(int x, int y, bool buttonUp, bool screenCoordinates)
{
    if (!Tree)
        return;
    if (!buttonUp) {
        ResetState();
        QPoint p(x, y);
        if (screenCoordinates)
            p = Tree->viewport()->mapFromGlobal(p);
        THitInfo hit;
        Tree->GetHitTestInfoAt(p.x(), p.y(), true, hit);
        if (!hit.HitNode)
            return;
        if (!hit.HitPositions.containsAny({hiOnItemLabel, hiOnNormalIcon})
            && !(Tree->XETShellOptions() & toFullRowContextMenuActivate))
            return;
        RightClickActive = true;
        MenuNode = hit.HitNode;
        PreviousSelectedNode = Tree->GetFirstSelected();
        PreviousFocusedNode = PreviousSelectedNode ? PreviousSelectedNode : Tree->FocusedNode();
        if (Tree->GetSelected(MenuNode))
            return;
        if (Tree->XETMiscOptions() & toRightButtonSelect) {
            PreviousSelectedNode = MenuNode;
            PreviousFocusedNode = MenuNode;
        }
        Tree->ClearSelection();
        Tree->SetSelected(MenuNode, true);
        Tree->SetFocusedNode(MenuNode);
        return;
    }
    if (CommandActive) {
        ResetState();
        Tree->refreshAfterMenu();
        return;
    }
    if (Tree->XETMiscOptions() & toRightButtonSelect) {
        if (PDataNode first = Tree->GetFirstSelected()) {
            Tree->SetSelected(first, false);
            RightClickActive = false;
            Tree->SetSelected(first, true);
        }
    } else if (PreviousSelectedNode && !Tree->GetSelected(PreviousSelectedNode)) {
        Tree->ClearSelection();
        Tree->SetSelected(PreviousSelectedNode, true);
        if (PreviousFocusedNode)
            Tree->SetFocusedNode(PreviousFocusedNode);
    } else if (!PreviousSelectedNode && MenuNode && RightClickActive) {
        // Nothing was selected before the press: nothing is afterwards.
        Tree->ClearSelection();
        if (PreviousFocusedNode)
            Tree->SetFocusedNode(PreviousFocusedNode);
    }
    ResetState();
    // The selection is back; now the folder a command changed is re-read.
    Tree->refreshAfterMenu();
}

bool TContextMenuManager::ShowAtMenuNode(QPoint screenPoint)
{
    if (!Enabled || !Tree || !MenuNode || !Tree->NodeNamespace(MenuNode))
        return false;
    showMenu(MenuNode, screenPoint);
    return true;
}

bool TContextMenuManager::ShowForSelection()
{
    if (!Enabled || !Tree)
        return false;
    PDataNode node = Tree->GetFirstSelected();
    if (!node || !Tree->NodeNamespace(node))
        return false;
    showMenu(node, MenuPointForNode(node));
    return true;
}

QPoint TContextMenuManager::MenuPointForNode(PDataNode node)
{
    if (!node || !Tree)
        return {};
    // The middle of the node's icon: the image area's edge in the main
    // column's cell, half an icon in (mirrored right to left).
    const TColumnIndex column = Tree->Header().UseColumns() ? Tree->Header().MainColumn() : NoColumn;
    const QRect cell = Tree->GetDisplayRect(node, column, false);
    if (cell.isEmpty())
        return {};
    int offsets[ofsEndOfClientArea + 1] = {};
    Tree->GetOffsets(node, offsets, ofsImage, column);
    const int imageWidth = Tree->Images() ? Tree->Images()->Width() : 0;
    const int x = Tree->IsRightToLeft(column) ? cell.right() - offsets[ofsImage] - imageWidth / 2
                                              : cell.left() + offsets[ofsImage] + imageWidth / 2;
    return Tree->viewport()->mapToGlobal(QPoint(x, cell.top() + cell.height() / 2));
}

void TContextMenuManager::MenuSelect(int itemID, QMenu* subMenu, bool mouseSelect)
{
    if (!ShowingMenu || !Tree || !MenuNode)
        return;
    if (TNamespace* ns = Tree->NodeNamespace(MenuNode))
        Tree->DoContextMenuItemChange(ns, itemID, subMenu, mouseSelect);
}

bool TContextMenuManager::showMenu(PDataNode node, QPoint point)
{
    TNamespace* ns = Tree->NodeNamespace(node);
    if (!ns)
        return false;
    // The tree, and this manager with it, may be destroyed while the menu
    // runs (its window closed from the menu's loop, a command's handler):
    // nothing of either is touched afterwards.
    const QPointer<TCustomVXExplorerTree> alive(Tree);
    // Cleared however the menu ends: while it is set the tree takes no
    // change batch.
    ShowingMenu = true;
    const auto menuOver = qScopeGuard([this, &alive] {
        if (alive)
            ShowingMenu = false;
    });
    TCustomVXExplorerTree* tree = Tree;
    const auto show = [tree, this](TNamespace* item, QMenu* menu, bool& allow) {
        if (tree->XETMiscOptions() & toRemoveContextMenuShortCut) {
            const QList<QAction*> actions = menu->actions();
            for (int i = 0; i < actions.size(); ++i) {
                if (item->ContextMenuVerb(actions[i]->data().toInt()) != QLatin1String("link")
                    || actions[i]->isSeparator())
                    continue;
                menu->removeAction(actions[i]);
                const QList<QAction*> rest = menu->actions();
                if (i > 0 && i - 1 < rest.size() && rest[i - 1]->isSeparator()
                    && (i >= rest.size() || rest[i]->isSeparator()))
                    menu->removeAction(rest[i - 1]);
                break;
            }
        }
        allow = tree->DoContextMenuShow(item, menu);
        // The command under the mouse or the keys is reported while the
        // menu is open, in its submenus too.
        std::vector<QMenu*> menus{menu};
        for (size_t i = 0; i < menus.size(); ++i) {
            QMenu* m = menus[i];
            QObject::connect(m, &QMenu::hovered, m, [this, m](QAction* action) {
                MenuSelect(action->data().toInt(), action->menu(), m->geometry().contains(QCursor::pos()));
            });
            for (QAction* a : m->actions()) {
                if (a->menu())
                    menus.push_back(a->menu());
            }
        }
    };
    const auto cmd = [tree, this](TNamespace* item, const QString& verb, int id, bool& handled) {
        CommandActive = verb == QLatin1String("rename");
        tree->DoContextMenuCmd(item, verb, id, handled);
    };
    const auto after = [tree](TNamespace* item, const QString& verb, int id, bool successful) {
        tree->DoContextMenuAfterCmd(item, verb, id, successful);
    };
    QMenu* sub = Tree->ShellContextSubMenu.data();
    const QString caption = Tree->ShellContextSubMenuCaption;
    if (Tree->SelectedCount() == 1) {
        ns->ShowContextMenu(Tree, show, cmd, after, &point, sub, caption);
    } else {
        TNamespaceArray items = Tree->SelectedToNamespaceArray();
        ns->ShowContextMenuMulti(Tree, show, cmd, after, items, &point, sub, caption, ns, false, false, false);
    }
    if (!alive)
        return false;
    ShowingMenu = false;
    // A right click gives the selection back first (RightButton on release).
    if (!RightClickActive)
        Tree->refreshAfterMenu();
    return true;
}
