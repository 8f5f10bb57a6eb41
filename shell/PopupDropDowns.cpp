#include "shell/PopupDropDowns.h"

#include "platform/FileWatch.h"
#include "shell/ExplorerCombobox.h"
#include "shell/ShCommonObjects.h"
#include "shell/ShCommonUtilities.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QResizeEvent>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <numeric>
#include <utility>

#include <sys/stat.h>
#include <time.h>

using namespace vxscroll;

namespace {

constexpr int kPopupNodeHeight = 17;
// How near the list's edge the completion list scrolls by itself, and how
// far the mouse must have moved for it.
constexpr int kEdgeScrollZone = 20;
constexpr int kEdgeScrollMinMove = 4;

// Plus and minus fold only from the number pad: typed on the main keys
// they are part of a path and go on to the edit.
bool isExplorerNavigationKey(int key, Qt::KeyboardModifiers modifiers)
{
    if (key == Qt::Key_Plus || key == Qt::Key_Minus)
        return modifiers & Qt::KeypadModifier;
    switch (key) {
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
    case Qt::Key_Left:
    case Qt::Key_Up:
    case Qt::Key_Right:
    case Qt::Key_Down: return true;
    default: return false;
    }
}

bool isListNavigationKey(int key)
{
    return key == Qt::Key_PageUp || key == Qt::Key_PageDown || key == Qt::Key_Up || key == Qt::Key_Down;
}

// The options both popup trees share: no scroll bars or frame of their
// own (the drop-down's bar replaces them), no focus, rows of 17 pixels.
void setUpPopupTree(TBaseDataTree* tree)
{
    tree->ScrollBarOptions().SetScrollBars(ssNone);
    tree->setFrameShape(QFrame::NoFrame);
    tree->setFocusPolicy(Qt::NoFocus);
    tree->setAttribute(Qt::WA_ShowWithoutActivating);
    tree->SetDefaultNodeHeight(kPopupNodeHeight);
    tree->setMouseTracking(true);
    tree->viewport()->setMouseTracking(true);
    auto& o = tree->TreeOptions();
    o.SetAutoOptions({toAutoScroll, toAutoScrollOnExpand, toAutoChangeScale});
    o.SetMiscOptions({});
    o.SetPaintOptions({toHideFocusRect, toPopupMode, toShowBackground, toThemeAware, toUseBlendedImages});
    o.SetSelectionOptions({toDisableDrawSelection});
}

// Makes node the only selected node, optionally focused, in one update.
void selectOnly(TBaseDataTree* tree, PDataNode node, bool focus)
{
    tree->BeginUpdate();
    tree->ClearSelection();
    tree->SetSelected(node, true);
    if (focus)
        tree->SetFocusedNode(node);
    tree->EndUpdate();
}

} // namespace

// ---- Shared drop-down ----

TPopupTreeDropDown::TPopupTreeDropDown(TCustomVXExplorerCombobox* comboBox) : TDropDownWnd(comboBox), FComboBox(comboBox)
{
}

void TPopupTreeDropDown::setTree(TBaseDataTree* tree)
{
    FTree = tree;
    ScrollTarget = tree;
    FocusTarget = tree;
    SetDropDownCount(8);
}

int TPopupTreeDropDown::GetItemHeight() { return FTree ? FTree->DefaultNodeHeight() : kPopupNodeHeight; }

void TPopupTreeDropDown::SetOptions(TPopupOptions value)
{
    TDropDownWnd::SetOptions(value);
    if (!FTree)
        return;
    auto paint = FTree->TreeOptions().PaintOptions();
    if (value & poThemeAware) {
        paint += toThemeAware;
        ScrollBar()->Options |= soThemeAware;
    } else {
        paint -= toThemeAware;
        ScrollBar()->Options &= ~soThemeAware;
    }
    FTree->TreeOptions().SetPaintOptions(paint);
    ScrollBar()->update();
}

void TPopupTreeDropDown::UpdateScrollBar()
{
    if (!FTree || FTree->height() <= 0)
        return;
    TOwnerDrawScrollbar* bar = ScrollBar();
    const int client = FTree->viewport()->height();
    // The order lets each setter's clamping see the new range.
    bar->SetMin(0);
    bar->SetMax(FTree->RangeY());
    bar->SetPageSize(client);
    bar->SmallChange = FTree->ScrollBarOptions().VerticalIncrement();
    bar->LargeChange = client;
    bar->SetPosition(-FTree->OffsetY());
    bar->update();
    const bool fits = FTree->RangeY() <= client;
    const bool wasHidden = bar->isHidden();
    bar->setHidden(fits);
    Grabber()->GripOnList = fits;
    if (wasHidden != fits)
        LayoutChildren(width(), height());
}

void TPopupTreeDropDown::LayoutChildren(int width, int height)
{
    TDropDownWnd::LayoutChildren(width, height);
    if (!FTree)
        return;
    const QPoint o(kBorder, kBorder);
    const int barWidth = ScrollBar()->width();
    if (!ScrollBar()->isHidden()) {
        const int left = (DropState() & dsRightToLeft) ? barWidth : 0;
        FTree->setGeometry(QRect(QPoint(left, 0) + o, QSize(std::max(0, width - barWidth - 2), std::max(0, height - 2))));
    } else {
        FTree->setGeometry(QRect(o, QSize(std::max(0, width - 2), std::max(0, height - 2))));
        Grabber()->raise();
    }
    // A list in a hidden drop-down would get its resize event only when
    // shown: it lays out its viewport now, so that filling, scrolling to the
    // target and the scroll bar all see the height it will have.
    if (FTree->testAttribute(Qt::WA_PendingResizeEvent)) {
        QResizeEvent resize(FTree->size(), QSize());
        QCoreApplication::sendEvent(FTree, &resize);
    }
}

void TPopupTreeDropDown::DoVScroll(int code, int position)
{
    if (code == SB_THUMBTRACK || code == SB_THUMBPOSITION)
        FTree->SetOffsetY(-position);
    else
        ScrollTreeByCode(FTree, code, position);
    UpdateScrollBar();
}

void TPopupTreeDropDown::sendKeyToTree(int key)
{
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QCoreApplication::sendEvent(FTree, &press);
    if (PDataNode node = FTree->GetFirstSelected())
        FTree->ScrollIntoView(node, false);
    UpdateScrollBar();
}

void TPopupTreeDropDown::paintGripIfOnList(QWidget* viewport)
{
    if (!Grabber()->GripOnList || Grabber()->isHidden())
        return;
    QPainter painter(viewport);
    PaintGrabberOnList(painter, viewport, FTree->Colors().BackgroundColor());
}

// ---- Explorer tree ----

TPopupExplorerTree::TPopupExplorerTree(TPopupExplorerDropDown* dropDown) : TVXExplorerTree(dropDown), FDropDown(dropDown)
{
    SetIndent(10);
    SetFileObjects(foFolders | foHidden);
    // Icons and expand marks on this thread; the Trash is listed like any other Desktop folder. Plain
    // text colours until the drop-down's options say otherwise (its SetOptions turns them on).
    SetXETFolderOptions(toFoldersExpandable | toNoUseXETColorsProp);
    SetXETImageOptions(toImages);
    SetXETShellOptions(0);
    SetXETMiscOptions(toBrowseExecuteFolder | toBrowseExecuteZipFolder);
    SetXETSyncOptions(toCollapseTargetFirst | toSelectTarget);
    // The tree's own filter runs first; the drop-down's rule narrows it.
    OnEnumFolder = [this](TCustomVXExplorerTree* sender, TNamespace* ns, bool& allow) {
        if (UserEnumFolder)
            UserEnumFolder(sender, ns, allow);
        if (allow)
            allow = allowInDropDown(ns);
    };
}

bool TPopupExplorerTree::allowInDropDown(TNamespace* ns)
{
    if (FDropDown->ComboBoxStyle() == cbsXETEnhanced)
        return true;
    const TCommonPIDLManager m;
    // The Desktop, its children and grandchildren, and the way to the target.
    if (m.IDCount(ns->AbsolutePIDL()) < 3)
        return true;
    const PCItemIDList target = FDropDown->TargetPIDL();
    return target && m.IsSubPIDL(target, ns->AbsolutePIDL());
}

bool TPopupExplorerTree::BrowseToTarget(PCItemIDList pidl, bool expandTarget, bool selectTarget)
{
    BeginUpdate();
    // The update ends and the target is scrolled to also when a step (a
    // handler) fails on the way: the drop-down would never repaint again.
    return RunThenFinish(
        "browse the drop-down to its folder",
        [&] {
            bool result = false;
            SetActive(true);
            // A fresh first node: its children are listed again under the current target.
            if (PDataNode top = GetFirstChild(RootNode()))
                ResetNode(top);
            if (pidl && TVXExplorerTree::BrowseToByPIDL(pidl)) {
                result = true;
                PDataNode target = FindNode(pidl);
                if (target && expandTarget)
                    SetExpanded(target, true);
                if (!selectTarget)
                    ClearSelection();
            }
            SetFocusedNode(nullptr);
            if (SpecialFolderComputer) {
                if (PDataNode top = GetFirstChild(RootNode()))
                    if (PDataNode computer = FindChild(top, SpecialFolderComputer->AbsolutePIDL()))
                        SetExpanded(computer, true);
            }
            return result;
        },
        [&] {
            EndUpdate();
            if (PDataNode target = pidl ? FindNode(pidl) : nullptr)
                ScrollIntoView(target, false);
        });
}

void TPopupExplorerTree::DoExpanded(PDataNode node)
{
    TVXExplorerTree::DoExpanded(node);
    QMetaObject::invokeMethod(FDropDown, [d = FDropDown] { d->UpdateScrollBar(); }, Qt::QueuedConnection);
}

void TPopupExplorerTree::DoCollapsed(PDataNode node)
{
    TVXExplorerTree::DoCollapsed(node);
    QMetaObject::invokeMethod(FDropDown, [d = FDropDown] { d->UpdateScrollBar(); }, Qt::QueuedConnection);
}

void TPopupExplorerTree::paintEvent(QPaintEvent* event)
{
    TVXExplorerTree::paintEvent(event);
    FDropDown->paintGripIfOnList(viewport());
}

void TPopupExplorerTree::mouseMoveEvent(QMouseEvent* event)
{
    TVXExplorerTree::mouseMoveEvent(event);
    const QPoint p = event->position().toPoint();
    const int client = viewport()->height();
    // Held outside the list, the list scrolls: fast beyond 20 pixels.
    if (p.y() < 0 || p.y() > client) {
        const bool up = p.y() < 0;
        FDropDown->SetDropStateBits(up ? dsScrollUp : dsScrollDown, up ? dsScrollDown : dsScrollUp);
        const bool fast = up ? p.y() < -kEdgeScrollZone : p.y() > client + kEdgeScrollZone;
        const bool running = FDropDown->IsAutoScrolling();
        const bool runningFast = FDropDown->DropState() & dsScrollFast;
        if (!running || runningFast != fast) {
            FDropDown->StopAutoScroll(false);
            FDropDown->StartAutoScroll(fast);
        }
    } else if (FDropDown->IsAutoScrolling()) {
        FDropDown->StopAutoScroll(true);
    }
    if (!FDropDown->IsAutoScrolling()) {
        PDataNode node = GetNodeAt(p.x(), p.y());
        if (node && node != GetFirstSelected() && p != FDropDown->LastMousePos)
            selectOnly(this, node, true);
    }
    FDropDown->LastMousePos = p;
}

void TPopupExplorerTree::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        event->accept();  // no menu, no selection change
        return;
    }
    const QPoint p = event->position().toPoint();
    THitInfo hit;
    GetHitTestInfoAt(p.x(), p.y(), true, hit);
    if (hit.HitNode && hit.HitPositions.contains(hiOnItemButton))
        ToggleNode(hit.HitNode);
    event->accept();
}

void TPopupExplorerTree::mouseDoubleClickEvent(QMouseEvent* event) { mousePressEvent(event); }

void TPopupExplorerTree::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    if (FDropDown->IsAutoScrolling())
        FDropDown->StopAutoScroll(true);
    const QPoint p = event->position().toPoint();
    THitInfo hit;
    GetHitTestInfoAt(p.x(), p.y(), true, hit);
    if (FDropDown->ComboBoxStyle() == cbsXETEnhanced && hit.HitNode &&
        (hit.HitPositions == THitPositions{hiOnItem} || hit.HitPositions.contains(hiOnItemButton)))
        return;
    if (GetNodeAt(p.x(), p.y()))
        FDropDown->RollUp(true);
}

void TPopupExplorerTree::contextMenuEvent(QContextMenuEvent* event) { event->accept(); }

// ---- Explorer drop-down ----

TPopupExplorerDropDown::TPopupExplorerDropDown(TCustomVXExplorerCombobox* comboBox) : TPopupTreeDropDown(comboBox)
{
    FTree = new TPopupExplorerTree(this);
    setUpPopupTree(FTree);
    FTree->SetIndent(10);
    setTree(FTree);
    hide();
}

TPopupExplorerDropDown::~TPopupExplorerDropDown() { std::free(FTargetPIDL); }

void TPopupExplorerDropDown::SetTargetPIDL(PCItemIDList pidl)
{
    std::free(FTargetPIDL);
    FTargetPIDL = pidl ? TCommonPIDLManager().CopyPIDL(pidl) : nullptr;
}

void TPopupExplorerDropDown::SetComboBoxStyle(TComboBoxStyle value)
{
    if (value == FComboBoxStyle)
        return;
    FComboBoxStyle = value;
    auto paint = FTree->TreeOptions().PaintOptions();
    if (value == cbsXETEnhanced) {
        paint += toShowButtons;
        paint += toShowTreeLines;
    } else {
        paint -= toShowButtons;
        paint -= toShowTreeLines;
    }
    FTree->TreeOptions().SetPaintOptions(paint);
}

void TPopupExplorerDropDown::SetOptions(TPopupOptions value)
{
    TPopupTreeDropDown::SetOptions(value);
    // Compressed and encrypted folders show in the tree's own colours here, themed or not.
    FTree->SetXETFolderOptions(FTree->XETFolderOptions() & ~toNoUseXETColorsProp);
}

bool TPopupExplorerDropDown::OwnsWindow(QWidget*) { return ComboBox()->MouseInButton(); }

void TPopupExplorerDropDown::DoRollDownInit()
{
    TDropDownWnd::DoRollDownInit();
    FTree->SetActive(true);
    if (FTargetPIDL) {
        FTree->BrowseToTarget(FTargetPIDL, true, SelectTarget);
        if (!SelectTarget)
            FTree->ScrollIntoView(FTree->GetFirstChild(FTree->RootNode()), false);
    } else if (SpecialFolderDesktop) {
        FTree->BrowseToTarget(SpecialFolderDesktop->AbsolutePIDL(), SelectTarget, true);
    }
    if (PDataNode node = FTree->GetFirstSelected())
        FTree->SetFocusedNode(node);
    UpdateScrollBar();
}

void TPopupExplorerDropDown::DoRollUp(bool selected)
{
    SetTargetPIDL(nullptr);
    if (selected) {
        PDataNode node = FTree->GetFirstSelected();
        TNamespace* ns = node ? FTree->NodeNamespace(node) : nullptr;
        // The popup tree watches no changes: a folder removed while it was open must not be chosen.
        if (ns && ns->Valid()) {
            // A control that follows the box may delete it, and this
            // drop-down with it, when told of the folder.
            const QPointer<TPopupExplorerDropDown> alive(this);
            ComboBox()->SetSelectedNamespace(ns);
            if (!alive)
                return;
        }
    }
    FTree->SetActive(false);
    TDropDownWnd::DoRollUp(selected);
}

void TPopupExplorerDropDown::DropDownKeyPress(QKeyEvent* key, bool& handled)
{
    int code = key->key();
    if (code == Qt::Key_Tab)
        code = Qt::Key_Down;
    if (isExplorerNavigationKey(code, key->modifiers())) {
        if (FTree->GetFirstSelected()) {
            sendKeyToTree(code);
            handled = true;
        } else if (PDataNode first = FTree->GetFirstChild(FTree->RootNode())) {
            FTree->SetSelected(first, true);
        }
        return;
    }
    if (code == Qt::Key_Return || code == Qt::Key_Enter)
        RollUp(true);
    else
        RollUp(false);  // the key then reaches the edit through the loop
}

// ---- Completion tree ----

TPopupAutoCompleteTree::TPopupAutoCompleteTree(TPopupAutoCompleteDropDown* dropDown)
    : TDataStringTree(dropDown), FDropDown(dropDown)
{
    SetIndent(0);
    SetNodeDataSize(int(sizeof(intptr_t)));
    // Selected rows show in the unfocused selection colour; the rest keeps the set's defaults.
    Colors().SetColor(TDTColors::DisabledColor, Colors().GetColor(TDTColors::UnfocusedSelectionColor));
}

bool TPopupAutoCompleteTree::DoPaintText(PDataNode node, QPainter* canvas, TColumnIndex column, TDSTTextType textType)
{
    // Laid out right to left in a right-to-left list, "/music/Albums" would
    // show as "music/Albums/"; the row keeps its place on the list's side.
    canvas->setLayoutDirection(Qt::LeftToRight);
    return TDataStringTree::DoPaintText(node, canvas, column, textType);
}

void TPopupAutoCompleteTree::DoGetText(TDSTGetCellTextEventArgs& e)
{
    TDataStringTree::DoGetText(e);
    const auto* index = GetNodeData<intptr_t>(e.Node);
    e.CellText = index && *index >= 0 && *index < FStrings.size() ? FStrings.at(int(*index)) : QString();
}

namespace {

// How long after a folder's last change its times may still hide a further
// one: file systems keep times as coarse as two seconds.
constexpr int kCoarseFileTimeSeconds = 2;

// The leading bytes of a folder's stamp that tell one folder from another
// (device and inode).
constexpr qsizetype kFolderIdentityBytes = 2 * sizeof(int64_t);

// Up to this many entries changed are taken in one by one; more in one
// pass over the whole list.
constexpr size_t kFewChanges = 16;

// How long one turn of the event loop takes changes in before it leaves the
// rest to the next turn (at least one change a turn).
constexpr std::chrono::milliseconds kTakeInTurn{4};

// From how many matches on their order is found by marking them, not by
// sorting their indices.
constexpr std::ptrdiff_t kMarkedMatchesFrom = 2048;

// How many more rows are made in one go: the rest of a long list is made
// a slice at a time from the event loop.
constexpr uint32_t kRowsMadeAtOnce = 4000;

// How many strings of a list no longer used are freed in one go.
constexpr qsizetype kStringsFreedAtOnce = 4000;

// The entries a listing has room for beyond those it was read with.
constexpr qsizetype kRoomForChanges = 1024;

// When what has been read of a large folder is offered: first, and then
// again and again as more comes.
constexpr std::chrono::milliseconds kFirstReadSoFar{30};
constexpr std::chrono::milliseconds kReadSoFarEvery{150};

// What changes when a folder's entries change: its identity, its
// modification time and its change time. Empty when the folder cannot be
// read. settled is false while either time lies within the coarsest file
// time of now or after it (clock skew on a share, an unpacked archive):
// then an unchanged stamp does not prove unchanged entries.
QByteArray folderStamp(const QString& folder, bool& settled)
{
    settled = false;
    struct stat st {};
    if (::stat(QFile::encodeName(folder).constData(), &st) != 0)
        return {};
    timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    settled = st.st_mtim.tv_sec < now.tv_sec - kCoarseFileTimeSeconds &&
              st.st_ctim.tv_sec < now.tv_sec - kCoarseFileTimeSeconds;
    QByteArray stamp;
    for (const int64_t v : {int64_t(st.st_dev), int64_t(st.st_ino), int64_t(st.st_mtim.tv_sec),
                            int64_t(st.st_mtim.tv_nsec), int64_t(st.st_ctim.tv_sec), int64_t(st.st_ctim.tv_nsec)})
        stamp.append(reinterpret_cast<const char*>(&v), sizeof v);
    return stamp;
}

// The indices of lowered in the order of its strings.
std::vector<int> orderOfLowered(const QStringList& lowered)
{
    std::vector<int> order(size_t(lowered.size()));
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&lowered](int a, int b) { return lowered.at(a) < lowered.at(b); });
    return order;
}

QByteArray watchPath(const QString& folder)
{
    QByteArray path = QFile::encodeName(folder);
    if (path.size() > 1 && path.endsWith('/'))
        path.chop(1);
    return path;
}

} // namespace

// A listing read again or brought up to date on its own thread. The thread
// owns the listing while it works; the finished job comes back to the list's
// thread through its event queue, so nothing of it is shared while in use.
struct TPopupAutoCompleteTree::ListingJob {
    std::unique_ptr<TAutoCompleteListing> listing;
    std::vector<QString> touched;  // the entries to follow; none: read the folder again
    QStringList lowered;           // the listing's strings in lower case, for matching
    std::vector<int> order;        // the indices of lowered in the order of its strings
    std::atomic<bool> cancelled{false};
    // A folder not listed before: the list offers what has been read so far,
    // and the key that started the reading waits a moment for its end.
    bool first = false;
    bool partial = false;              // what has been read so far is posted as it comes
    std::atomic<bool> partialPosted{false};  // posted and not yet taken in
    std::mutex lock;
    std::condition_variable ended;
    bool finished = false;  // under lock
};

// What a first reading has read so far, for the list's thread.
struct TPopupAutoCompleteTree::ReadSoFar {
    QStringList strings;
    QStringList lowered;
    std::vector<int> order;  // of lowered
};

TPopupAutoCompleteTree::~TPopupAutoCompleteTree()
{
    // The job's thread posts to this list: it ends before the list does.
    cancelJob();
    if (FWorker.joinable())
        FWorker.join();
}

void TPopupAutoCompleteTree::AutoComplete(const QString& text)
{
    QStringList given;
    bool handled = false;
    if (FDropDown->OnAutoCompleteUpdateList)
        FDropDown->OnAutoCompleteUpdateList(FDropDown->ComboBox(), text, given, handled);
    FRowsFromListing = false;
    if (handled) {
        cancelJob();
        FStrings = given;
        FListedFolder.clear();
        takeLowered({});
        FShownRows.resize(size_t(FStrings.size()));
        std::iota(FShownRows.begin(), FShownRows.end(), 0);
        showRows(std::move(FShownRows));
    } else {
        BeginUpdate();
        // A name without a leading "/" is taken in the folder the box shows,
        // never in the program's working folder; with none shown nothing is
        // offered.
        const bool whole = text.endsWith('/');
        QString typed;
        if (!text.isEmpty()) {
            TNamespace* shown = FDropDown->ComboBox()->SelectedNamespace();
            typed = ResolveTypedPath(text, shown && shown->GetFileSystem() ? shown->GetNameForParsing() : QString());
            if (whole && !typed.isEmpty() && !typed.endsWith('/'))
                typed += '/';
        }
        // The folder part: everything before the last "/", where a leading
        // "/" stands for the root itself.
        const int slash = int(typed.lastIndexOf('/'));
        QString folder;
        if (slash == 0)
            folder = "/";
        else if (slash > 0)
            folder = typed.left(slash) + "/";
        // The engine refuses a folder that does not exist (or no longer
        // does) and keeps the last one it listed: that one's entries must
        // not be offered for a typed folder that is not there. A folder is
        // listed once while the user types on in it, and followed from then
        // on.
        bool settled = false;
        const QByteArray stamp = folder.isEmpty() ? QByteArray() : folderStamp(folder, settled);
        if (folder.isEmpty() || !QFileInfo(folder).isDir()) {
            cancelJob();
            FStrings = given;
            FListedFolder.clear();
            QStringList lowered;
            for (const QString& s : std::as_const(FStrings))
                lowered << s.toLower();
            takeLowered(std::move(lowered));
        } else if (folder != FListedFolder || stamp.isEmpty() || FListedStamp.isEmpty()) {
            readNewFolder(folder, stamp);
        } else {
            catchUp(folder, stamp, settled);
        }
        FTypedPrefix = typed.toLower();
        FTypedWhole = whole;
        offerMatches();
        FRowsFromListing = !FListedFolder.isEmpty();
        EndUpdate();
    }
    FDropDown->UpdateScrollBar();
    // An open list left with nothing to offer closes, rather than stand
    // empty under the box; the next key that matches opens it again, and so
    // does the rest of a folder still being read, when it brings a match.
    if (GetChildCount(RootNode()) == 0 && (FDropDown->DropState() & dsDropped)) {
        FDropDown->RollUp(false);
        if (Reading())
            WantOpening();
    }
}

void TPopupAutoCompleteTree::ClearRows()
{
    Clear();
    FShownRows.clear();
    FRowsFromListing = false;
    FOpeningWanted = false;
}

void TPopupAutoCompleteTree::WantOpening()
{
    FOpeningWanted = true;
    FOpeningWantedFor = FDropDown->ComboBox()->Edit()->text();
}

std::pair<std::vector<int>::const_iterator, std::vector<int>::const_iterator> TPopupAutoCompleteTree::matches() const
{
    if (FTypedWhole)
        return {FOrder.cbegin(), FOrder.cend()};
    // Every string that starts with the prefix sorts at or after it, and
    // before every string after it that does not.
    const auto from = std::lower_bound(FOrder.cbegin(), FOrder.cend(), FTypedPrefix,
                                       [this](int i, const QString& prefix) { return FLowered.at(i) < prefix; });
    const auto to = std::partition_point(from, FOrder.cend(),
                                         [this](int i) { return FLowered.at(i).startsWith(FTypedPrefix); });
    return {from, to};
}

std::vector<int> TPopupAutoCompleteTree::matchingRows() const
{
    const auto [from, to] = matches();
    std::vector<int> rows;
    if (to - from == FStrings.size()) {
        rows.resize(size_t(FStrings.size()));
        std::iota(rows.begin(), rows.end(), 0);
    } else if (to - from > kMarkedMatchesFrom) {
        // Shown in the list's own order: a mark per string and one pass
        // over the marks, rather than sorting tens of thousands of indices
        // on every key and every change taken in.
        std::vector<char> matched(size_t(FStrings.size()), 0);
        for (auto i = from; i != to; ++i)
            matched[size_t(*i)] = 1;
        rows.reserve(size_t(to - from));
        for (size_t i = 0; i < matched.size(); ++i)
            if (matched[i])
                rows.push_back(int(i));
    } else {
        rows.assign(from, to);
        std::sort(rows.begin(), rows.end());
    }
    return rows;
}

void TPopupAutoCompleteTree::offerMatches() { showRows(matchingRows()); }

void TPopupAutoCompleteTree::takeLowered(QStringList lowered, std::vector<int> order)
{
    FLowered = std::move(lowered);
    FOrder = order.size() == size_t(FLowered.size()) ? std::move(order) : orderOfLowered(FLowered);
}

void TPopupAutoCompleteTree::showRows(std::vector<int> rows, bool keepPlace)
{
    // The rows of the last key are kept and given their new strings, as
    // many added or taken off the end as the count differs: a key in a
    // large folder shows tens of thousands of rows, and making and freeing
    // a node for each, on every key, was most of what a key cost. Beyond
    // the rows there are nodes for, a slice is made now and the rest a
    // slice at a time from the event loop, so that no key and no listing
    // taken in waits for a node per row. Nothing stays chosen, and the list
    // starts at its top, as after a clearing.
    FShownRows = std::move(rows);
    BeginUpdate();
    ClearSelection();
    if (!keepPlace)
        SetFocusedNode(nullptr);
    const uint32_t count = uint32_t(FShownRows.size());
    const uint32_t had = GetChildCount(RootNode());
    // Freed one by one, nodes cost more than made again in one go.
    if (count < had / 2)
        Clear();
    const uint32_t kept = GetChildCount(RootNode());
    SetChildCount(RootNode(), count <= kept ? count : std::min(count, kept + kRowsMadeAtOnce));
    size_t k = 0;
    for (PDataNode node = GetFirstChildNoInit(RootNode()); node; node = node->NextSibling)
        *GetNodeData<intptr_t>(node) = FShownRows.at(k++);
    // Their widths were measured for other strings.
    ResetInternalData(nullptr, true);
    if (!keepPlace) {
        SetOffsetX(0);
        SetOffsetY(0);
    }
    EndUpdate();
    viewport()->update();
    if (GetChildCount(RootNode()) < count)
        postMoreRows();
}

void TPopupAutoCompleteTree::postMoreRows()
{
    if (FMoreRowsPosted)
        return;
    FMoreRowsPosted = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            FMoreRowsPosted = false;
            const uint32_t had = GetChildCount(RootNode());
            if (had >= FShownRows.size())
                return;
            makeRowsUpTo(std::min(uint32_t(FShownRows.size()), had + kRowsMadeAtOnce));
            FDropDown->UpdateScrollBar();
            if (GetChildCount(RootNode()) < FShownRows.size())
                postMoreRows();
        },
        Qt::QueuedConnection);
}

void TPopupAutoCompleteTree::makeRowsUpTo(uint32_t count)
{
    const uint32_t had = GetChildCount(RootNode());
    if (count <= had)
        return;
    // The rows made so far stay where they are, scrolled and chosen as they are.
    BeginUpdate();
    SetChildCount(RootNode(), count);
    PDataNode node = GetLastChildNoInit(RootNode());
    for (uint32_t k = count; k > had && node; node = node->PrevSibling)
        *GetNodeData<intptr_t>(node) = FShownRows.at(--k);
    EndUpdate();
}

void TPopupAutoCompleteTree::freeLater(QStringList strings)
{
    // A large folder's strings, long out of the processor's caches when a
    // new listing is taken in, took longer to free than all else that
    // taking it in does.
    if (strings.isEmpty())
        return;
    FToFree.push_back(std::move(strings));
    if (FFreeingPosted)
        return;
    FFreeingPosted = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            FFreeingPosted = false;
            QStringList& last = FToFree.back();
            // Shared strings go as one; a list of its own from its end, so
            // that nothing is copied.
            if (!last.isDetached() || last.size() <= kStringsFreedAtOnce)
                FToFree.pop_back();
            else
                last.resize(last.size() - kStringsFreedAtOnce);
            if (!FToFree.empty()) {
                QStringList rest = std::move(FToFree.back());
                FToFree.pop_back();
                freeLater(std::move(rest));
            }
        },
        Qt::QueuedConnection);
}

bool TPopupAutoCompleteTree::RowsPending() { return GetChildCount(RootNode()) < FShownRows.size(); }

void TPopupAutoCompleteTree::readNewFolder(const QString& folder, const QByteArray& stamp)
{
    cancelJob();
    FOpeningWanted = false;
    // Watched before it is read: a change made while it is read is heard,
    // and taken into the new listing on the next key (taking in what the
    // listing holds already changes nothing).
    watchListedFolder(folder);
    {
        std::lock_guard lock(FHeard->lock);
        FHeard->clear();
    }
    FPendingChanges.clear();
    FListedFolder = folder;
    FListedStamp = stamp;
    std::unique_ptr<TAutoCompleteListing> listing = FAutoComplete.StartListing(folder);
    takeListedStrings();
    if (!listing)
        return;
    // Read on another thread: a large folder takes seconds. The key waits
    // a moment, long enough for most folders, so that their list opens
    // whole; otherwise it offers what has been read so far, and the rest
    // comes in as it is read.
    const std::shared_ptr<ListingJob> job =
        startJob(std::move(listing), {}, true, !FAutoComplete.OnAutoCompleteAddItem);
    bool finished = false;
    if (FirstKeyWait.count() > 0) {
        std::unique_lock lock(job->lock);
        finished = job->ended.wait_for(lock, FirstKeyWait, [&job] { return job->finished; });
    }
    if (finished)
        takeJob(job);
}

void TPopupAutoCompleteTree::catchUp(const QString& folder, const QByteArray& stamp, bool settled)
{
    if (FJob)
        return;  // on its way: the keys are answered from the list as it is
    // A watched folder's changes are taken in from the event loop as they
    // are heard, however often another program makes them, never on a key:
    // the key is answered from the list as it is. The folder is read again
    // only when another folder took its name, or a change cannot be taken in.
    if (FWatchedFolder == watchPath(folder)) {
        if (stamp.left(kFolderIdentityBytes) != FListedStamp.left(kFolderIdentityBytes))
            readAgainAway(folder, stamp, true);
        return;
    }
    // Without a watch, a folder whose times cannot tell is read again, as
    // its entries may have changed unseen.
    if (stamp != FListedStamp || !settled)
        readAgainAway(folder, stamp, false);
}

void TPopupAutoCompleteTree::readAgainAway(const QString& folder, const QByteArray& stamp, bool watchAfresh)
{
    // What was heard before the reading starts is in the reading.
    watchListedFolder(folder, watchAfresh);
    {
        std::lock_guard lock(FHeard->lock);
        FHeard->clear();
    }
    FPendingChanges.clear();
    FListedStamp = stamp;
    std::unique_ptr<TAutoCompleteListing> listing = FAutoComplete.TakeListing();
    if (!listing) {
        readNewFolder(folder, stamp);
        return;
    }
    startJob(std::move(listing), {}, false, false);
}

void TPopupAutoCompleteTree::followAway(std::vector<QString> touched)
{
    std::unique_ptr<TAutoCompleteListing> listing = FAutoComplete.TakeListing();
    if (!listing) {
        readNewFolder(FListedFolder, FListedStamp);
        return;
    }
    startJob(std::move(listing), std::move(touched), false, false);
}

std::shared_ptr<TPopupAutoCompleteTree::ListingJob>
TPopupAutoCompleteTree::startJob(std::unique_ptr<TAutoCompleteListing> listing, std::vector<QString> touched,
                                 bool first, bool partial)
{
    // The last job has posted its result or was cancelled: it ends at once.
    if (FWorker.joinable())
        FWorker.join();
    auto job = std::make_shared<ListingJob>();
    job->listing = std::move(listing);
    job->touched = std::move(touched);
    job->first = first;
    FReadingFirst = first;
    // Sorted strings would move about as entries come: offered when whole.
    job->partial = partial && !(job->listing->Contents & accSortList);
    FJob = job;
    FWorker = std::thread([this, job] {
        TAutoCompleteListing& listing = *job->listing;
        // What has been read so far goes to the list now and then, never
        // while the last of it waits to be taken in.
        std::function<void()> progress;
        if (job->partial) {
            progress = [this, job, &listing, last = std::chrono::steady_clock::now(),
                        wait = kFirstReadSoFar]() mutable {
                const auto now = std::chrono::steady_clock::now();
                if (now - last < wait || job->partialPosted.load() || job->cancelled.load())
                    return;
                last = now;
                wait = kReadSoFarEvery;
                auto soFar = std::make_shared<ReadSoFar>();
                soFar->strings.reserve(listing.ItemStrings.size() + listing.Others.size());
                soFar->strings << listing.ItemStrings << listing.Others;
                soFar->lowered.reserve(soFar->strings.size());
                soFar->lowered << listing.ItemLowered;
                for (const QString& s : std::as_const(listing.Others))
                    soFar->lowered << s.toLower();
                soFar->order = orderOfLowered(soFar->lowered);
                job->partialPosted.store(true);
                QMetaObject::invokeMethod(
                    this, [this, job, soFar] { takeReadSoFar(job, *soFar); }, Qt::QueuedConnection);
            };
        }
        // Entries that cannot be followed are read with the whole folder.
        bool done = !job->touched.empty() && listing.Follow(job->touched, job->cancelled);
        if (!done && !job->cancelled.load())
            done = listing.ReadAgain(job->cancelled, progress);
        if (done) {
            listing.MakeStrings();
            job->lowered = std::move(listing.Lowered);
            job->order = orderOfLowered(job->lowered);
            // Made into Strings: freed here rather than where the listing is taken in.
            listing.ItemStrings = {};
            listing.ItemLowered = {};
        }
        {
            std::lock_guard lock(job->lock);
            job->finished = done;
        }
        job->ended.notify_all();
        if (done && !job->cancelled.load())
            QMetaObject::invokeMethod(this, [this, job] { takeJob(job); }, Qt::QueuedConnection);
    });
    return job;
}

void TPopupAutoCompleteTree::cancelJob()
{
    if (!FJob)
        return;
    FJob->cancelled.store(true);
    FJob.reset();
    FReadingFirst = false;
}

void TPopupAutoCompleteTree::takeJob(const std::shared_ptr<ListingJob>& job)
{
    if (job != FJob)
        return;  // cancelled after it posted, or taken in already
    FJob.reset();
    FReadingFirst = false;
    // What was heard while the job ran comes in on the next turns.
    if (FHeard->changed.load())
        postTakeIn();
    bool asMade = false;
    if (!FAutoComplete.GiveBackListing(std::move(job->listing), asMade))
        return;
    const QString chosen = chosenString();
    freeLater(std::exchange(FStrings, FAutoComplete.Strings()));
    freeLater(std::exchange(FLowered, {}));
    if (asMade) {
        takeLowered(std::move(job->lowered), std::move(job->order));
    } else {
        QStringList lowered;
        lowered.reserve(FStrings.size());
        for (const QString& s : std::as_const(FStrings))
            lowered << s.toLower();
        takeLowered(std::move(lowered));
    }
    showAgain(chosen);
    FOpeningWanted = false;
}

void TPopupAutoCompleteTree::takeReadSoFar(const std::shared_ptr<ListingJob>& job, ReadSoFar& soFar)
{
    job->partialPosted.store(false);
    if (job != FJob)
        return;
    const QString chosen = chosenString();
    freeLater(std::exchange(FStrings, std::move(soFar.strings)));
    freeLater(std::exchange(FLowered, {}));
    takeLowered(std::move(soFar.lowered), std::move(soFar.order));
    showAgain(chosen);
}

QString TPopupAutoCompleteTree::chosenString()
{
    PDataNode node = GetFirstSelected();
    return node ? FStrings.value(int(*GetNodeData<intptr_t>(node))) : QString();
}

void TPopupAutoCompleteTree::showAgain(const QString& chosen, bool keepPlace)
{
    // A list closed while the folder was read opens when the rest brings a
    // match for what is still typed; the opening fills it.
    TComboEdit* edit = FDropDown->ComboBox()->Edit();
    if (FOpeningWanted && !(FDropDown->DropState() & dsDropped)) {
        // Not on a box the user has left, nor for a text since changed.
        if (edit->text() != FOpeningWantedFor || edit->window()->focusWidget() != edit) {
            FOpeningWanted = false;
        } else if (const auto [from, to] = matches(); from != to) {
            FOpeningWanted = false;
            edit->ShowDropDown(true);
            return;
        }
    }
    // Rows shown of the list as it was are shown again from the list as it
    // is, the chosen one still chosen; a closed list shows nothing until
    // the next key.
    if (!FRowsFromListing)
        return;
    BeginUpdate();
    if (keepPlace)
        showRows(matchingRows(), true);
    else
        offerMatches();
    PDataNode again = nullptr;
    if (!chosen.isEmpty()) {
        const auto at = std::find_if(FShownRows.cbegin(), FShownRows.cend(),
                                     [&](int i) { return FStrings.at(i) == chosen; });
        if (at != FShownRows.cend()) {
            // Its row is made now if the slices have not come to it yet.
            makeRowsUpTo(uint32_t(at - FShownRows.cbegin()) + 1);
            again = GetFirstChildNoInit(RootNode());
            for (auto k = at - FShownRows.cbegin(); k > 0; --k)
                again = again->NextSibling;
        }
    }
    if (again) {
        SetSelected(again, true);
        SetFocusedNode(again);
    } else if (keepPlace) {
        SetFocusedNode(nullptr);
    }
    EndUpdate();
    if (again && !keepPlace)
        ScrollIntoView(again, false);
    FDropDown->UpdateScrollBar();
    if (GetChildCount(RootNode()) == 0 && !Reading())
        FDropDown->RollUp(false);
}

void TPopupAutoCompleteTree::takeListedStrings()
{
    // Room for the entries the watch will add, and a list of the box's own:
    // the first change taken in then moves no list.
    FStrings = FAutoComplete.Strings();
    FStrings.reserve(FStrings.size() + kRoomForChanges);
    QStringList lowered;
    lowered.reserve(FStrings.size() + kRoomForChanges);
    for (const QString& s : std::as_const(FStrings))
        lowered << s.toLower();
    takeLowered(std::move(lowered));
}

TPopupAutoCompleteTree::Heard TPopupAutoCompleteTree::takeHeardChanges(std::vector<FileWatchEvent>& events,
                                                                        std::vector<QString>& touched, bool& folderGone)
{
    if (!FHeard->changed.load())
        return Heard::Few;
    bool readAgain = false;
    {
        std::lock_guard lock(FHeard->lock);
        events.swap(FHeard->events);
        touched.swap(FHeard->touched);
        readAgain = FHeard->readAgain;
        folderGone = FHeard->folderGone;
        FHeard->clear();
    }
    if (readAgain)
        return Heard::ReadAgain;  // lost events, or the computer's drives changed
    // A burst (an archive unpacked, a folder emptied) is taken in on another
    // thread, in one pass over the list, each entry as it stands by then. A
    // few changes, as while another program saves a file now and then, each
    // move their own string here.
    if (touched.size() > kFewChanges)
        return Heard::Burst;
    return Heard::Few;
}

bool TPopupAutoCompleteTree::followChange(const FileWatchEvent& change)
{
    const auto follow = [this](int at, bool added) {
        if (at == TVXShellAutoComplete::kRefreshNeeded)
            return false;
        if (at == TVXShellAutoComplete::kNoChange)
            return true;
        if (added) {
            const QString& s = FAutoComplete.Strings().at(at);
            FStrings.insert(at, s);
            FLowered.insert(at, s.toLower());
            for (int& i : FOrder)
                i += i >= at;
            const auto place = std::upper_bound(FOrder.cbegin(), FOrder.cend(), FLowered.at(at),
                                                [this](const QString& lowered, int i) { return lowered < FLowered.at(i); });
            FOrder.insert(place, at);
        } else {
            FStrings.removeAt(at);
            FLowered.removeAt(at);
            std::erase(FOrder, at);
            for (int& i : FOrder)
                i -= i > at;
        }
        return true;
    };
    // News that an entry went may come late: from a folder that another of
    // its name has replaced since, or of a name made again meanwhile. The
    // entry is taken as it stands now, as a new arrival is: listed again
    // when it is there (EntryAdded offers nothing for a name that is not).
    const QString path = QFile::decodeName(change.path);
    const auto went = [&] {
        return follow(FAutoComplete.EntryRemoved(path), false) && follow(FAutoComplete.EntryAdded(path), true);
    };
    switch (change.kind) {
    case FileWatchEvent::Created: return follow(FAutoComplete.EntryAdded(path), true);
    case FileWatchEvent::Deleted: return went();
    case FileWatchEvent::Renamed: return went() && follow(FAutoComplete.EntryAdded(QFile::decodeName(change.newPath)), true);
    default: return true;
    }
}

void TPopupAutoCompleteTree::postTakeIn()
{
    if (FHeard->wake && !FHeard->takeInPosted.exchange(true))
        FHeard->wake();
}

void TPopupAutoCompleteTree::takeInHeardChanges()
{
    // From here on a change heard asks for another turn.
    FHeard->takeInPosted.store(false);
    // A job on its way takes in what is heard when it is in.
    if (FJob)
        return;
    // Nothing is followed for a folder no longer listed: the next reading
    // of one starts from what it reads.
    if (FListedFolder.isEmpty() || FWatchedFolder.isEmpty()) {
        std::lock_guard lock(FHeard->lock);
        FHeard->clear();
        return;
    }
    if (FPendingChanges.empty()) {
        std::vector<QString> touched;
        bool folderGone = false;
        const Heard heard = takeHeardChanges(FPendingChanges, touched, folderGone);
        bool settled = false;
        const QByteArray stamp = folderStamp(FListedFolder, settled);
        // Another folder that took the name is read anew, with a new watch.
        if (!stamp.isEmpty() && stamp.left(kFolderIdentityBytes) != FListedStamp.left(kFolderIdentityBytes)) {
            readAgainAway(FListedFolder, stamp, true);
            return;
        }
        // The folder listed went, and none took its name: its entries go. A
        // folder heard going while the one listed is still there is one the
        // listed folder replaced (and was read anew for) before the news came.
        if (folderGone && stamp.isEmpty()) {
            FPendingChanges.clear();
            readAgainAway(FListedFolder, stamp, false);
            return;
        }
        switch (heard) {
        case Heard::Few: break;
        case Heard::Burst: FPendingChanges.clear(); followAway(std::move(touched)); return;
        case Heard::ReadAgain: readAgainAway(FListedFolder, stamp, false); return;
        }
    }
    if (FPendingChanges.empty())
        return;
    // The row chosen is found again by its string: the indices move.
    const QString chosen = chosenString();
    const auto until = std::chrono::steady_clock::now() + kTakeInTurn;
    size_t taken = 0;
    bool followed = true;
    while (taken < FPendingChanges.size() && followed) {
        followed = followChange(FPendingChanges[taken++]);
        if (std::chrono::steady_clock::now() >= until)
            break;
    }
    FPendingChanges.erase(FPendingChanges.begin(), FPendingChanges.begin() + qsizetype(taken));
    if (!followed) {
        bool settled = false;
        readAgainAway(FListedFolder, folderStamp(FListedFolder, settled), false);
        return;
    }
    showAgain(chosen, true);
    if (!FPendingChanges.empty() || FHeard->changed.load())
        postTakeIn();
}

bool TPopupAutoCompleteTree::watchListedFolder(const QString& folder, bool afresh)
{
    const QByteArray path = watchPath(folder);
    if (!FWatch) {
        // The watch's thread asks for a turn of this list's event loop; the
        // watch ends before the list does, and a turn asked for then is
        // dropped with the list.
        FHeard->wake = [this] {
            QMetaObject::invokeMethod(this, [this] { takeInHeardChanges(); }, Qt::QueuedConnection);
        };
        FWatch = std::make_unique<FileWatch>([heard = FHeard](std::vector<FileWatchEvent>&& events) {
            // A file written or touched keeps its name and kind: only what
            // can change the list is held.
            std::erase_if(events, [](const FileWatchEvent& e) {
                return e.kind == FileWatchEvent::Attributes || e.kind == FileWatchEvent::Written;
            });
            if (events.empty())
                return;
            std::vector<QString> touched;
            bool readAgain = false;
            bool folderGone = false;
            touched.reserve(events.size() * 2);
            for (const FileWatchEvent& e : events) {
                switch (e.kind) {
                case FileWatchEvent::Renamed:
                    touched.push_back(QFile::decodeName(e.path));
                    touched.push_back(QFile::decodeName(e.newPath));
                    break;
                case FileWatchEvent::Created:
                case FileWatchEvent::Deleted:
                    touched.push_back(QFile::decodeName(e.path));
                    break;
                case FileWatchEvent::FolderGone: folderGone = true; break;
                default:
                    readAgain = true;  // lost events, or the computer's drives changed
                    break;
                }
            }
            std::lock_guard lock(heard->lock);
            heard->changed.store(true);
            heard->folderGone = heard->folderGone || folderGone;
            // A list left closed while the folder goes on changing holds no
            // more than a bound: beyond it the folder is read again instead.
            heard->count += events.size();
            const auto wake = [&heard] {
                if (!heard->takeInPosted.exchange(true))
                    heard->wake();
            };
            if (readAgain || heard->readAgain || heard->count > heard->most.load()) {
                heard->events.clear();
                heard->touched.clear();
                heard->readAgain = true;
                wake();
                return;
            }
            heard->touched.insert(heard->touched.end(), std::make_move_iterator(touched.begin()),
                                  std::make_move_iterator(touched.end()));
            // The events themselves are only taken in one by one while few.
            if (heard->touched.size() <= kFewChanges)
                heard->events.insert(heard->events.end(), std::make_move_iterator(events.begin()),
                                     std::make_move_iterator(events.end()));
            else
                heard->events.clear();
            wake();
        });
    }
    // Another folder that took the name is watched anew: the old watch
    // follows the folder that went.
    if (FWatchedFolder == path && FWatch->isWatched(path) && !afresh)
        return true;
    if (!FWatchedFolder.isEmpty())
        FWatch->removeFolder(FWatchedFolder);
    FWatchedFolder = FWatch->addFolder(path) ? path : QByteArray();
    return !FWatchedFolder.isEmpty();
}

void TPopupAutoCompleteTree::paintEvent(QPaintEvent* event)
{
    TDataStringTree::paintEvent(event);
    FDropDown->paintGripIfOnList(viewport());
}

void TPopupAutoCompleteTree::mouseMoveEvent(QMouseEvent* event)
{
    TDataStringTree::mouseMoveEvent(event);
    const QPoint p = event->position().toPoint();
    const QPoint moved = p - FDropDown->LastMousePos;
    const bool enough = std::abs(moved.x()) > kEdgeScrollMinMove || std::abs(moved.y()) > kEdgeScrollMinMove;
    if (enough && p.y() < kEdgeScrollZone)
        ScrollTreeByCode(this, SB_LINEUP, 0);
    else if (enough && p.y() > viewport()->height() - kEdgeScrollZone)
        ScrollTreeByCode(this, SB_LINEDOWN, 0);
    PDataNode node = GetNodeAt(p.x(), p.y());
    if (node && node != GetFirstSelected() && p != FDropDown->LastMousePos)
        selectOnly(this, node, false);
    FDropDown->LastMousePos = p;
}

void TPopupAutoCompleteTree::mousePressEvent(QMouseEvent* event) { event->accept(); }
void TPopupAutoCompleteTree::mouseDoubleClickEvent(QMouseEvent* event) { event->accept(); }

void TPopupAutoCompleteTree::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        event->accept();
        return;
    }
    if (FDropDown->IsAutoScrolling())
        FDropDown->StopAutoScroll(true);
    const QPoint p = event->position().toPoint();
    if (GetNodeAt(p.x(), p.y()))
        FDropDown->RollUp(true);
    event->accept();
}

void TPopupAutoCompleteTree::contextMenuEvent(QContextMenuEvent* event) { event->accept(); }

// ---- Completion drop-down ----

TPopupAutoCompleteDropDown::TPopupAutoCompleteDropDown(TCustomVXExplorerCombobox* comboBox) : TPopupTreeDropDown(comboBox)
{
    FTree = new TPopupAutoCompleteTree(this);
    setUpPopupTree(FTree);
    FTree->SetIndent(0);
    setTree(FTree);
    hide();
}

bool TPopupAutoCompleteDropDown::OwnsWindow(QWidget* window)
{
    return window && (window == ComboBox() || window == ComboBox()->Edit());
}

void TPopupAutoCompleteDropDown::DoRollDown(bool& allow)
{
    TPopupTreeDropDown::DoRollDown(allow);
    if (allow && FTree->GetChildCount(FTree->RootNode()) == 0) {
        allow = false;
        if (FTree->Reading())
            FTree->WantOpening();
    }
}

void TPopupAutoCompleteDropDown::DoRollDownInit()
{
    TDropDownWnd::DoRollDownInit();
    if (PDataNode node = FTree->GetFirstSelected())
        FTree->SetFocusedNode(node);
    UpdateScrollBar();
}

void TPopupAutoCompleteDropDown::DoRollUp(bool selected)
{
    TDropDownWnd::DoRollUp(selected);
    if (selected) {
        if (PDataNode node = FTree->GetFirstSelected())
            ComboBox()->Edit()->SetEditText(FTree->GetText(node));
        // The path entered may delete the box, and this list with it (a
        // control that follows the box closes their window).
        const QPointer<TPopupAutoCompleteDropDown> alive(this);
        ComboBox()->Edit()->ExecutePath();
        if (!alive)
            return;
    }
    FTree->ClearRows();
}

void TPopupAutoCompleteDropDown::DropDownKeyPress(QKeyEvent* key, bool& handled)
{
    int code = key->key();
    if (code == Qt::Key_Tab)
        code = Qt::Key_Down;
    // Anything but the list's own keys goes on to the edit: the list
    // stays open while the user types.
    if (!isListNavigationKey(code))
        return;
    if (FTree->GetFirstSelected()) {
        sendKeyToTree(code);
    } else if (PDataNode first = FTree->GetFirstChild(FTree->RootNode())) {
        FTree->SetSelected(first, true);
        FTree->SetFocusedNode(first);
    }
    if (PDataNode node = FTree->GetFirstSelected()) {
        TComboEdit* edit = ComboBox()->Edit();
        edit->SetEditText(FTree->GetText(node));
        edit->setCursorPosition(int(edit->text().size()));
    }
    handled = true;
}

// ---- Options ----

QColor TPopupOptionsBase::Color() const { return FDropDown->ListTree()->palette().color(QPalette::Base); }

void TPopupOptionsBase::SetColor(const QColor& value)
{
    QPalette p = FDropDown->ListTree()->palette();
    p.setColor(QPalette::Base, value);
    FDropDown->ListTree()->setPalette(p);
}
