// Nodes in and out through the desktop: copy, cut and paste over the
// clipboard, dragging nodes out of a tree and dropping data onto it. The
// native node format is read with the bounded node reader, so data that any
// program put on the clipboard or into a drag fails cleanly when damaged.
#include "tree/DataTrees.h"

#include "tree/DTDataObject.h"
#include "tree/DTDragImage.h"
#include "tree/DTDragManager.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDrag>
#include <QDragEnterEvent>
#include <QPainter>
#include <QPointer>
#include <QScopeGuard>
#include <QtEndian>

#include <algorithm>
#include <optional>
#include <unordered_set>

// ---- cut, copy and paste --------------------------------------------------------

namespace {

// Puts a new clipboard data object of the tree on the clipboard; false when
// the clipboard did not take it.
bool placeOnClipboard(TBaseDataTree* tree)
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard)
        return false;
    auto* dataObject = new TDTDataObject(tree, true);
    clipboard->setMimeData(dataObject);
    return clipboard->mimeData() == dataObject;
}

} // namespace

bool TBaseDataTree::CopyToClipboard()
{
    return PlaceCutOrCopy(tsCopyPending, tsCutPending);
}

bool TBaseDataTree::CutToClipboard()
{
    if (FOptions->MiscOptions().contains(toReadOnly))
        return false;
    return PlaceCutOrCopy(tsCutPending, tsCopyPending);
}

bool TBaseDataTree::PlaceCutOrCopy(TDataTreeState pending, TDataTreeState other)
{
    if (FSelectionCount == 0 || !placeOnClipboard(this))
        return false;
    MarkCutCopyNodes();
    DoStateChange({pending}, {other});
    viewport()->update();
    return true;
}

bool TBaseDataTree::PasteFromClipboard()
{
    if (FOptions->MiscOptions().contains(toReadOnly))
        return false;
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard)
        RaiseTreeError(hcTFClipboardFailed);
    // An empty clipboard holds nothing to paste, which is no failure.
    const QMimeData* dataObject = clipboard->mimeData();
    if (!dataObject)
        return false;
    TBaseDataTree* source = GetTreeFromDataObject(dataObject);
    // A handler of either tree may destroy the other one: the paste then ends
    // without it (this tree's going reaches the caller as ETreeGone).
    const TTreeWatch sourceWatch(source != this ? source : nullptr);
    const bool cutPending = source && source->FStates.contains(tsCutPending);
    const bool result = ProcessOLEData(source, dataObject, FFocusedNode, FDefaultPasteMode, cutPending);
    if (source == this) {
        DoStateChange({}, {tsCutPending});
    } else if (TBaseDataTree* alive = sourceWatch.Tree(); alive && cutPending && result) {
        // The cut nodes that arrived left the source as they were moved.
        // Those still marked did not arrive (a handler deleted the target
        // midway): deleting them, as the end of a cut does, would lose them
        // from both trees. A paste that took nothing leaves the cut pending.
        alive->CancelCutOrCopy();
    }
    return result;
}

bool TBaseDataTree::ProcessOLEData(TBaseDataTree* source, const QMimeData* dataObject, PDataNode target,
                                   TDTNodeAttachMode mode, bool optimized)
{
    if (TBaseDataTree* owner = OtherTreeOf(target))
        return owner->ProcessOLEData(source, dataObject, target, mode, optimized);
    const QString nativeFormat = QString::fromLatin1(kMimeDTTreeData);
    bool result = dataObject && dataObject->hasFormat(nativeFormat);
    if (!result || FOptions->MiscOptions().contains(toReadOnly))
        return result;
    // The load, copy and move handlers may delete the target, a pasted node
    // or a node still to be moved, in this tree or in the source.
    const TDeferredFreeScope scope(this);
    std::optional<TDeferredFreeScope> sourceScope;
    if (source && source != this)
        sourceScope.emplace(source, skOperation, false);
    // Either tree may go under the paste: the source by a handler of this
    // tree, this one by a handler of the source.
    const TTreeWatch self(this);
    const TTreeWatch sourceWatch(source != this ? source : nullptr);
    // The block is taken before the bracket opens: a handler the bracket runs
    // may replace or empty the clipboard, and the data object with it.
    QByteArray block;
    if (!(optimized && source)) {
        block = dataObject->data(nativeFormat);
        self.ThrowIfGone();
        // The source's handler destroyed the source while it made the data:
        // nothing whole is left to paste.
        if (sourceWatch.Gone())
            return false;
        // Offered but not made (the nodes or their tree went meanwhile, a
        // save handler refused): nothing to paste, and nothing damaged.
        if (block.isEmpty())
            return false;
    }
    return WithUpdateBracket(*this, [&] {
        // Each node pasted or moved joins (and leaves) a list that is
        // renumbered once, before the update's closing events.
        const TIndexBatch batch(this);
        const TIndexBatch sourceBatch(sourceWatch.Tree());
        if (!target)
            target = FRoot;
        if (target == FRoot)
            mode = AttachModeForRoot(mode);
        if (optimized && source) {
            if (sourceWatch.Gone())
                return true;
            std::vector<PDataNode> nodes = source->FStates.contains(tsOLEDragging) ? source->DragSelection()
                                                                                   : source->GetSortedCutCopySet(true);
            // Taken in the order that makes them arrive as they were.
            if (mode != amInsertBefore && mode != amAddChildLast)
                std::reverse(nodes.begin(), nodes.end());
            // The source going ends the paste: the nodes not moved went with it.
            const auto endsWithoutSource = [&] {
                if (self.Gone() || !sourceWatch.Gone())
                    throw;
            };
            const auto movable = [&](PDataNode node) {
                return !IsDeleted(node) && node != target && !HasAsParent(target, node);
            };
            // Every node is asked before the first moves, so the moving
            // handlers see the nodes and the target where they are (the
            // lists the moves change are numbered only when the batch ends).
            std::vector<PDataNode> allowed;
            allowed.reserve(nodes.size());
            for (PDataNode node : nodes) {
                if (sourceWatch.Gone() || IsDeleted(target))
                    break;
                if (!movable(node))
                    continue;
                // A node refused stays where it is, no longer cut.
                node->States -= vsCutOrCopy;
                try {
                    if (source->DoNodeMoving(node, target == FRoot ? nullptr : target))
                        allowed.push_back(node);
                } catch (const ETreeGone&) {
                    endsWithoutSource();
                }
                self.ThrowIfGone();
            }
            for (PDataNode node : allowed) {
                if (sourceWatch.Gone() || IsDeleted(target))
                    break;
                if (!movable(node))
                    continue;
                try {
                    source->MoveNode(node, target, mode, false, true);
                } catch (const ETreeGone&) {
                    endsWithoutSource();
                }
                self.ThrowIfGone();
            }
            if (!sourceWatch.Gone() && source->FStates.contains(tsOLEDragging))
                source->SetDragSelection({});
            return true;
        }
        const TChangeReason reason = source == this ? crNodeCopied : crNodeAdded;
        // The block is a 32-bit size and that many bytes of node entries; the
        // size is never trusted beyond the bytes that are there.
        if (block.size() < 4)
            RaiseTreeError(hcTFStreamTooSmall);
        const int32_t size = qFromLittleEndian<int32_t>(block.constData());
        if (size < 0)
            RaiseTreeError(hcTFWrongStreamFormat);
        if (size > block.size() - 4)
            RaiseTreeError(hcTFStreamTooSmall);
        const QByteArray entries = block.mid(4, size);
        TTreeStreamReader stream(entries);
        // A handler that deleted the target ends the paste there.
        while (!stream.AtEnd() && !IsDeleted(target)) {
            PDataNode node = MakeNewNode();
            InternalConnectNode(node, target, this, mode);
            InternalAddFromStream(stream, kStreamVersion, node);
            if (IsDeleted(node) || IsDeleted(target))
                continue;
            if (DoNodeCopying(node, target)) {
                if (!IsDeleted(node))
                    ReportArrival(this, node, TArrival::Copied);
                if (IsDeleted(node))
                    continue;
                StructureChange(node, reason);
                // The next node goes behind this one, so the copies keep their
                // order (as first children they would come out reversed).
                if (mode == amInsertAfter || mode == amAddChildFirst) {
                    target = node;
                    mode = amInsertAfter;
                }
            } else {
                DeleteNode(node);
            }
        }
        // Nodes of a drag that never arrived must not be deleted at its
        // source as if moved: the source then deletes none of them.
        TBaseDataTree* dragging = source == this ? this : sourceWatch.Tree();
        if (!stream.AtEnd() && dragging && dragging->FStates.contains(tsOLEDragging))
            dragging->SetDragSelection({});
        return true;
    });
}

void TBaseDataTree::CancelCutOrCopy()
{
    if (!FStates.containsAny({tsCutPending, tsCopyPending}))
        return;
    for (PDataNode run = GetFirstNoInit(); run; run = GetNextNoInit(run))
        run->States -= vsCutOrCopy;
    DoStateChange({}, {tsCutPending, tsCopyPending});
    viewport()->update();
}

// Qt frees the clipboard's object from inside its own clipboard code (a new
// copy, another program, a clear) and still holds it there: a handler that set
// the clipboard again at that moment made Qt free the object a second time.
// So the marks and states go at once, and the handler is told afterwards.
void TBaseDataTree::ClipboardDataReleased()
{
    const TDataTreeStates pending = FStates * TDataTreeStates{tsCutPending, tsCopyPending};
    if (pending.empty())
        return;
    for (PDataNode run = GetFirstNoInit(); run; run = GetNextNoInit(run))
        run->States -= vsCutOrCopy;
    FStates -= pending;
    viewport()->update();
    if (FDestroying || !OnStateChange)
        return;
    // Dropped by Qt when the tree goes first. A cut or copy begun meanwhile
    // is pending again: the end of the old one is then no news.
    QMetaObject::invokeMethod(
        this,
        [this, pending] {
            EnterTreeFromQt([this, pending] {
                if (OnStateChange && !FStates.containsAny(pending)) {
                    ++FHandlerEpoch;
                    OnStateChange(this, {}, pending);
                }
            });
        },
        Qt::QueuedConnection);
}

void TBaseDataTree::ReleaseOwnClipboardData()
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard)
        return;
    auto* own = dynamic_cast<const TDTDataObject*>(clipboard->mimeData());
    if (!own || own->Owner() != this)
        return;
    // Also while the clipboard reads this very object (a handler run by the
    // read cleared the tree): the read stands being cut off.
    clipboard->clear();
}

void TBaseDataTree::FinishCutOrCopy()
{
    if (!FStates.contains(tsCutPending))
        return;
    const TDeferredFreeScope scope(this);
    const std::vector<PDataNode> nodes = GetSortedCutCopySet(true);
    WithUpdateBracket(*this, [&] {
        for (PDataNode node : nodes)
            DeleteNode(node, true);
        DoStateChange({}, {tsCutPending});
    });
}

TBaseDataTree::TDTEditAction TBaseDataTree::EditActionOf(const QAction* action)
{
    if (!action)
        return TDTEditAction::None;
    const QKeySequence key = action->shortcut();
    if (key.isEmpty())
        return TDTEditAction::None;
    struct Entry {
        QKeySequence::StandardKey standard;
        TDTEditAction kind;
    };
    for (const Entry& e : {Entry{QKeySequence::SelectAll, TDTEditAction::SelectAll}, Entry{QKeySequence::Copy, TDTEditAction::Copy},
                           Entry{QKeySequence::Cut, TDTEditAction::Cut}, Entry{QKeySequence::Paste, TDTEditAction::Paste},
                           Entry{QKeySequence::Delete, TDTEditAction::Delete}})
        if (QKeySequence::keyBindings(e.standard).contains(key))
            return e.kind;
    return TDTEditAction::None;
}

QAction* TBaseDataTree::CreateEditAction(TDTEditAction kind, QObject* parent)
{
    static const struct {
        QKeySequence::StandardKey standard;
        const char* text;
    } kActions[] = {{QKeySequence::UnknownKey, ""},           {QKeySequence::SelectAll, "Select &All"},
                    {QKeySequence::Copy, "&Copy"},            {QKeySequence::Cut, "Cu&t"},
                    {QKeySequence::Paste, "&Paste"},          {QKeySequence::Delete, "&Delete"}};
    auto* action = new QAction(QString::fromLatin1(kActions[int(kind)].text), parent);
    action->setShortcut(QKeySequence(kActions[int(kind)].standard));
    return action;
}

bool TBaseDataTree::ExecuteAction(QAction* action)
{
    switch (EditActionOf(action)) {
    case TDTEditAction::SelectAll:
        SelectAll(false);
        return true;
    case TDTEditAction::Copy:
        CopyToClipboard();
        return true;
    default:
        break;
    }
    if (FOptions->MiscOptions().contains(toReadOnly))
        return false;
    switch (EditActionOf(action)) {
    case TDTEditAction::Cut:
        CutToClipboard();
        return true;
    case TDTEditAction::Paste:
        PasteFromClipboard();
        return true;
    case TDTEditAction::Delete:
        DeleteSelectedNodes();
        return true;
    default:
        return false;
    }
}

void TBaseDataTree::MarkCutCopyNodes()
{
    if (FSelectionCount == 0)
        return;
    for (PDataNode node = GetFirstSelected(false); node; node = GetNextSelected(node, false))
        if (!node->States.contains(vsDisabled))
            node->States += vsCutOrCopy;
}

std::vector<PDataNode> TBaseDataTree::GetSortedCutCopySet(bool resolve) const
{
    std::vector<PDataNode> result;
    for (PDataNode run = GetFirstNoInit(); run;) {
        if (run->States.contains(vsCutOrCopy)) {
            result.push_back(run);
            if (resolve) {
                // Past the subtree: its nodes travel with this one.
                while (run && run != FRoot && !run->NextSibling)
                    run = run->Parent;
                run = run && run != FRoot ? run->NextSibling : nullptr;
                continue;
            }
        }
        run = GetNextNoInit(run);
    }
    return result;
}

void TBaseDataTree::GetNativeClipboardFormats(std::vector<TFormatEtc>& formats)
{
    const QStringList& allowed = FClipboardFormats.Names();
    formats = TClipboardFormatList::EnumerateFormats(metaObject(), allowed.isEmpty() ? nullptr : &allowed);
    DoGetUserClipboardFormats(formats);
}

void TBaseDataTree::DoGetUserClipboardFormats(std::vector<TFormatEtc>& formats)
{
    if (OnGetUserClipboardFormats)
        OnGetUserClipboardFormats(this, formats);
}

TBaseDataTree* TBaseDataTree::GetTreeFromDataObject(const QMimeData* dataObject) const
{
    if (!dataObject)
        return nullptr;
    // Our own object, as the clipboard of this process hands it back.
    if (auto* own = dynamic_cast<const TDTDataObject*>(dataObject))
        return own->Owner();
    const QString reference = QString::fromLatin1(kMimeDTTreeReference);
    if (!dataObject->hasFormat(reference))
        return nullptr;
    return TreeFromReference(dataObject->data(reference));
}

int32_t TBaseDataTree::RenderOLEData(const TFormatEtc& format, TStgMedium& medium, bool forClipboard)
{
    medium = TStgMedium{};
    if (format.cfFormat != 0 && format.cfFormat == TreeGlobals().TreeDataFormat
        && (format.tymed & (dtole::TYMED_HGLOBAL | dtole::TYMED_ISTREAM))) {
        const std::vector<PDataNode> nodes = forClipboard ? GetSortedCutCopySet(true) : GetSortedSelection(true);
        QByteArray entries;
        try {
            for (PDataNode node : nodes)
                WriteNode(entries, node);
        } catch (const ETreeGone&) {
            throw;
        } catch (const EDataTreeError& e) {
            // A save handler that fails the copy leaves the format unrendered.
            qWarning("tree: %s", qPrintable(e.message()));
            return dtole::E_FAIL;
        }
        if (format.tymed & dtole::TYMED_HGLOBAL) {
            if (entries.isEmpty())
                return dtole::E_FAIL;
            char size[4];
            qToLittleEndian<int32_t>(int32_t(entries.size()), size);
            medium.tymed = dtole::TYMED_HGLOBAL;
            medium.hGlobal = QByteArray(size, 4) + entries;
        } else {
            medium.tymed = dtole::TYMED_ISTREAM;
            medium.hGlobal = entries;
        }
        return dtole::S_OK;
    }
    return DoRenderOLEData(format, medium, forClipboard);
}

int32_t TBaseDataTree::DoRenderOLEData(const TFormatEtc& format, TStgMedium& medium, bool forClipboard)
{
    int32_t result = dtole::E_FAIL;
    if (OnRenderOLEData)
        OnRenderOLEData(this, format, medium, forClipboard, result);
    return result;
}

// ---- dragging nodes out --------------------------------------------------------

TDTDragManager* TBaseDataTree::DragManager()
{
    if (!FDragManager) {
        FDragManager = DoCreateDragManager();
        if (!FDragManager)
            FDragManager = new TDTDragManager(this);
        else if (!FDragManager->parent())
            FDragManager->setParent(this);
    }
    return FDragManager;
}

// ---- the drag selection -------------------------------------------------

namespace {

// The low bit of an entry of the list by address: the node was freed.
constexpr uintptr_t kFreedMark = 1;

auto FindDragEntry(std::vector<uintptr_t>& byAddress, PDataNode node)
{
    const uintptr_t key = reinterpret_cast<uintptr_t>(node);
    const auto at = std::lower_bound(byAddress.begin(), byAddress.end(), key,
                                     [](uintptr_t entry, uintptr_t k) { return (entry & ~kFreedMark) < k; });
    return at != byAddress.end() && (*at & ~kFreedMark) == key ? at : byAddress.end();
}

} // namespace

const std::vector<PDataNode>& TBaseDataTree::DragSelection() const
{
    DropFreedFromDragSelection();
    return FDragSelection;
}

void TBaseDataTree::SetDragSelection(std::vector<PDataNode> nodes)
{
    FDragSelection = std::move(nodes);
    FDragSelectionByAddress.clear();
    FDragSelectionByAddress.shrink_to_fit();
    FDragSelectionFreed = 0;
}

// Freeing a branch of the dragged nodes frees each in turn: looked for in
// the drag selection itself, a hundred thousand of them took a hundred
// thousand passes over it. Each is found by its address instead, and the
// list drops them all in one pass when it is next read.
void TBaseDataTree::ForgetDraggedNode(PDataNode node)
{
    if (FDragSelectionByAddress.empty()) {
        FDragSelectionByAddress.reserve(FDragSelection.size());
        for (PDataNode dragged : FDragSelection)
            FDragSelectionByAddress.push_back(reinterpret_cast<uintptr_t>(dragged));
        std::sort(FDragSelectionByAddress.begin(), FDragSelectionByAddress.end());
    }
    // Once marked, an address stays marked: a node made later in the same
    // memory was never dragged.
    const auto at = FindDragEntry(FDragSelectionByAddress, node);
    if (at != FDragSelectionByAddress.end() && !(*at & kFreedMark)) {
        *at |= kFreedMark;
        ++FDragSelectionFreed;
    }
}

void TBaseDataTree::DropFreedFromDragSelection() const
{
    if (FDragSelectionFreed == 0)
        return;
    std::erase_if(FDragSelection, [this](PDataNode node) {
        const auto at = FindDragEntry(FDragSelectionByAddress, node);
        return at != FDragSelectionByAddress.end() && (*at & kFreedMark);
    });
    FDragSelectionFreed = 0;
}

TDTDataObject* TBaseDataTree::DoCreateDataObject()
{
    if (OnCreateDataObject) {
        TDTDataObject* dataObject = nullptr;
        OnCreateDataObject(this, dataObject);
        return dataObject;
    }
    return new TDTDataObject(this, false);
}

TDTDragImage& TBaseDataTree::DragImage()
{
    if (!FDragImage) {
        FDragImage = std::make_unique<TDTDragImage>(this);
        // The tree's picture is more opaque than the header's and fades out.
        FDragImage->Transparency = 200;
        FDragImage->Fade = true;
    }
    return *FDragImage;
}

bool TBaseDataTree::PrepareDragImage(QPoint hotSpot)
{
    if (!CanShowDragImage())
        return false;
    // The drag rectangle around the hot spot in tree coordinates; what lies
    // left of or above the tree is cut off.
    QRect area(hotSpot.x() - ScrollShiftX() - FDragWidth / 2, hotSpot.y() - FOffsetY - FDragHeight / 2, FDragWidth, FDragHeight);
    area.setLeft(std::max(area.left(), 0));
    area.setTop(std::max(area.top(), 0));
    if (area.isEmpty())
        return false;
    const QColor background = FColors.BackgroundColor();
    QImage picture(area.size(), QImage::Format_ARGB32);
    picture.fill(background);
    {
        QPainter painter(&picture);
        TDTInternalPaintOptions options{poDrawSelection, poSelectedOnly};
        if (FDragImageKind == diMainColumnOnly)
            options += poMainOnly;
        PaintTree(painter, area, QPoint(0, 0), options);
    }
    TDTDragImage& image = DragImage();
    // The background shows through: its pixels are the colour key.
    image.ColorKey = TColor(background.red() | (background.green() << 8) | (background.blue() << 16));
    image.PrepareDrag(picture, area.topLeft() + QPoint(ScrollShiftX(), FOffsetY), hotSpot);
    return true;
}

void TBaseDataTree::DoDragging(QPoint p)
{
    const TDeferredFreeScope scope(this);
    DoCancelEdit();
    if (FCurrentHotNode) {
        InvalidateNode(FCurrentHotNode);
        FCurrentHotNode = nullptr;
    }
    if (FFocusedNode && !FFocusedNode->States.contains(vsSelected)) {
        InternalAddToSelection(FFocusedNode, false);
        InvalidateNode(FFocusedNode);
    }
    SetDragSelection(GetSortedSelection(true));
    // A selection toggle waits for a release without a drag, like a pending
    // clearance: the release that ends this drag must not undo the selection
    // it dragged.
    const TDataTreeStates leave{tsOLEDragPending, tsClearPending, tsToggleFocusedSelection};
    // An in-process drag takes the same path and is told apart by its own state.
    if (FDragType == dtInProcess)
        DoStateChange({tsOLEDragging, tsInProcessDragging}, leave + TDataTreeStates{tsInProcessDragPending});
    else
        DoStateChange({tsOLEDragging}, leave);
    // The drag loop lets every event through, and one of them may free the
    // tree, as may the handlers of the drag's start and end: nothing of the
    // tree is touched once it is gone.
    const TTreeEventWatch watch(TreeEventWatchHead(this));
    // The drag ends whatever a handler of its start or end throws: a drag
    // state left behind refused every later drag, and its dragged nodes
    // would be taken for a later paste's.
    RunThenFinish("ending a drag", [&] {
        // The application's start of the drag; an object it hands over has no
        // part in the desktop's drag and goes at once.
        {
            QObject* dragObject = nullptr;
            const auto freeDragObject = qScopeGuard([&dragObject] { delete dragObject; });
            DoStartDrag(dragObject);
        }
        watch.ThrowIfGone();
        QObject* target = nullptr;
        FLastDragEffect = Qt::IgnoreAction;
        // Always a data object of this tree's own: the drag loop hands it to
        // the drag, which frees it. The data of another drag over this tree
        // (what the drag manager gives while there is one) belongs to that drag.
        QMimeData* dataObject = DoCreateDataObject();
        if (dataObject) {
            FLastDropMode = dmOnNode;
            Qt::DropActions allowed = FDragOperations;
            if (!allowed)
                allowed = Qt::CopyAction | Qt::MoveAction | Qt::LinkAction;
            Qt::DropAction effect = Qt::IgnoreAction;
            DoDragDrop(allowed, dataObject, effect, target);
            watch.ThrowIfGone();
            DragManager()->ForceDragLeave();
            FLastDragEffect = effect;
        }
        // The end of the drag at the pointer: a drag that did nothing is
        // cancelled first, and then ended on no target.
        const QPoint at = viewport()->mapFromGlobal(QCursor::pos());
        if (FLastDragEffect == Qt::IgnoreAction) {
            target = nullptr;
            DragCanceled();
            watch.ThrowIfGone();
        }
        DoEndDrag(target, at.x(), at.y());
        watch.ThrowIfGone();
        if (FLastDragEffect == Qt::MoveAction && FOptions->AutoOptions().contains(toAutoDeleteMovedNodes)) {
            // Only what was sent and is still here: nodes that the drop already
            // moved (within this tree, too) left the drag selection and are kept.
            const std::unordered_set<PDataNode> dragged(DragSelection().begin(), DragSelection().end());
            std::vector<PDataNode> sent;
            for (PDataNode node : GetSortedSelection(true))
                if (dragged.count(node))
                    sent.push_back(node);
            // The drag is over: freeing the sent nodes need not look for each of
            // them in the drag selection.
            SetDragSelection({});
            DeleteNodes(sent);
        }
    }, [&] {
        if (watch.Gone())
            return;
        if (FDragImage)
            FDragImage->EndDrag();
        DoStateChange({}, {tsOLEDragging, tsInProcessDragging});
        SetDragSelection({});
    });
    Q_UNUSED(p);
}

void TBaseDataTree::DoDragDrop(Qt::DropActions allowed, QMimeData* dataObject, Qt::DropAction& effect,
                               QObject*& target)
{
    const TDeferredFreeScope scope(this);
    auto* drag = new QDrag(this);
    drag->setMimeData(dataObject);
    if (PrepareDragImage(FLastClickPos)) {
        drag->setPixmap(QPixmap::fromImage(DragImage().Composite()));
        drag->setHotSpot(FLastClickPos - DragImage().Position());
    }
    const Qt::DropAction preferred = allowed.testFlag(Qt::MoveAction) ? Qt::MoveAction : Qt::CopyAction;
    const QPointer<QDrag> running(drag);
    FRunningDrag = drag;
    const QPointer<TBaseDataTree> self(this);
    effect = drag->exec(allowed, preferred);
    target = running ? running->target() : nullptr;
    if (self)
        FRunningDrag = nullptr;
}

void TBaseDataTree::DoStartDrag(QObject*& dragObject)
{
    const TDeferredFreeScope scope(this);
    if (OnStartDrag)
        OnStartDrag(this, dragObject);
    if (dragObject)
        DoStateChange({tsUserDragObject});
}

void TBaseDataTree::DoEndDrag(QObject* target, int x, int y)
{
    // The button is let go of also when the end handler fails.
    RunThenFinish("ending a drag", [&] {
        const TDeferredFreeScope scope(this);
        if (OnEndDrag)
            OnEndDrag(this, target, x, y);
    }, [this] { DragFinished(); });
}

void TBaseDataTree::DragCanceled()
{
    DragFinished();
}

void TBaseDataTree::DragFinished()
{
    if (!FStates.containsAny({tsOLEDragging, tsInProcessDragging, tsInProcessDragPending, tsInProcessDragFinished}))
        return;
    DoStateChange({}, {tsUserDragObject, tsInProcessDragging, tsInProcessDragPending, tsInProcessDragFinished});
    const Qt::MouseButton button = FStates.contains(tsRightButtonDown)    ? Qt::RightButton
                                 : FStates.contains(tsMiddleButtonDown) ? Qt::MiddleButton
                                                                        : Qt::LeftButton;
    const QPoint global = QCursor::pos();
    const QPoint at = viewport()->mapFromGlobal(global);
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(at), QPointF(global), button, Qt::NoButton,
                        QGuiApplication::keyboardModifiers());
    QCoreApplication::sendEvent(viewport(), &release);
}

// ---- dropping onto the tree --------------------------------------------------------

Qt::DropAction TBaseDataTree::SuggestDropEffect(QObject* source, TDTShiftState shift, QPoint,
                                                Qt::DropActions allowed)
{
    auto firstAllowed = [&] {
        for (Qt::DropAction a : {Qt::CopyAction, Qt::MoveAction, Qt::LinkAction})
            if (allowed.testFlag(a))
                return a;
        return Qt::IgnoreAction;
    };
    const bool fromHere = TDTDragManager::TreeOfSource(source) == this;
    Qt::DropAction result = fromHere ? (allowed.testFlag(Qt::MoveAction) ? Qt::MoveAction : firstAllowed())
                                     : (allowed.testFlag(Qt::CopyAction) ? Qt::CopyAction : firstAllowed());
    const Qt::KeyboardModifiers keys = shift.Keys & (Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier);
    auto ifAllowed = [&](Qt::DropAction a) { return allowed.testFlag(a) ? a : result; };
    if (keys == (Qt::ControlModifier | Qt::ShiftModifier))
        result = ifAllowed(Qt::LinkAction);
    else if (keys == Qt::ControlModifier)
        result = ifAllowed(Qt::CopyAction);
    else if (keys == Qt::ShiftModifier)
        result = ifAllowed(Qt::MoveAction);
    else if (keys == Qt::AltModifier)
        result = ifAllowed(Qt::LinkAction);
    return result;
}

bool TBaseDataTree::DoDragOver(QObject* source, TDTShiftState shift, TDTDragState state, QPoint pt,
                               TDropMode mode, Qt::DropAction& effect)
{
    const TDeferredFreeScope scope(this);
    bool accept = false;
    if (OnDragOver)
        OnDragOver(this, source, shift, state, pt, mode, effect, accept);
    return accept;
}

void TBaseDataTree::DoDragDrop(QObject* source, const QMimeData* dataObject, const QStringList& formats,
                               TDTShiftState shift, QPoint pt, Qt::DropAction& effect, TDropMode mode)
{
    const TDeferredFreeScope scope(this);
    if (OnDragDrop)
        OnDragDrop(this, source, dataObject, formats, shift, pt, effect, mode);
}

TDTShiftState TBaseDataTree::DropTargetShiftState(TDTShiftState keyState) const
{
    TDTShiftState shift = keyState;
    if (FStates.contains(tsLeftButtonDown))
        shift.Buttons |= Qt::LeftButton;
    if (FStates.contains(tsMiddleButtonDown))
        shift.Buttons |= Qt::MiddleButton;
    if (FStates.contains(tsRightButtonDown))
        shift.Buttons |= Qt::RightButton;
    return shift;
}

bool TBaseDataTree::DragEnter(TDTShiftState keyState, QPoint pt, Qt::DropActions allowed, Qt::DropAction& effect)
{
    FDragScrollStart = 0;
    SetDragOverTree(true);
    QObject* source = DragManager()->GetDragSource();
    const TDTShiftState shift = DropTargetShiftState(keyState);
    effect = SuggestDropEffect(source, shift, pt, allowed);
    const bool accept = DoDragOver(source, shift, dsDragEnter, pt, FLastDropMode, effect);
    if (!accept) {
        effect = Qt::IgnoreAction;
        return false;
    }
    THitInfo hit;
    GetHitTestInfoAt(pt.x(), pt.y(), true, hit);
    if (hit.HitNode) {
        FDropTargetNode = hit.HitNode;
        const QRect r = GetDisplayRect(hit.HitNode, FHeader->MainColumn(), false);
        const TDTMiscOptions misc = FOptions->MiscOptions();
        const bool fullRow = misc.contains(toFullRowDrag) || FOptions->SelectionOptions().contains(toFullRowSelect);
        if (hit.HitPositions.contains(hiOnItemLabel) || (hit.HitPositions.contains(hiOnItem) && fullRow))
            FLastDropMode = dmOnNode;
        else
            FLastDropMode = pt.y() < (r.top() + r.bottom() + 1) / 2 ? dmAbove : dmBelow;
        InvalidateNode(FDropTargetNode);
    } else {
        FLastDropMode = dmNowhere;
    }
    return true;
}

bool TBaseDataTree::DragOver(QObject* source, TDTShiftState keyState, TDTDragState state, QPoint pt,
                             Qt::DropActions allowed, Qt::DropAction& effect)
{
    // Scroll when the pointer rests near an edge (after the auto-scroll delay).
    bool scrolled = false;
    FDragScrollWaiting = false;
    FScrollDirections = FOptions->AutoOptions().contains(toAutoScroll) ? DetermineScrollDirections(pt.x(), pt.y()) : 0;
    if (FScrollDirections) {
        int deltaX = 0;
        int deltaY = 0;
        const int clientHeight = viewport()->height();
        const int vStep = std::min(int(FScrollBarOptions.VerticalIncrement()), clientHeight);
        if ((FScrollDirections & sdUp) && FOffsetY != 0)
            deltaY = vStep;
        if ((FScrollDirections & sdDown) && clientHeight - FOffsetY < FRangeY)
            deltaY = -vStep;
        if ((FScrollDirections & sdLeft) && FEffectiveOffsetX != 0)
            deltaX = int(FScrollBarOptions.HorizontalIncrement());
        if ((FScrollDirections & sdRight) && viewport()->width() + FEffectiveOffsetX < FRangeX)
            deltaX = -int(FScrollBarOptions.HorizontalIncrement());
        if (layoutDirection() == Qt::RightToLeft)
            deltaX = -deltaX;
        if (deltaX || deltaY)
            scrolled = DoSetOffsetXY(FOffsetX + deltaX, FOffsetY + deltaY);
    }
    // The desktop sends no drag events while the pointer rests, so the drag
    // manager repeats this call as long as scrolling runs or waits its delay.
    DragManager()->UpdateScrollRepeat(FScrollDirections != 0 || FDragScrollWaiting);

    THitInfo hit;
    GetHitTestInfoAt(pt.x(), pt.y(), true, hit);
    const QRect r = hit.HitNode ? GetDisplayRect(hit.HitNode, NoColumn, false) : QRect();
    const TDropMode newMode = DetermineDropMode(pt.y(), hit, r);
    if (hit.HitNode != FDropTargetNode || newMode != FLastDropMode) {
        FLastDropMode = newMode;
        if (hit.HitNode == FDropTargetNode) {
            InvalidateNode(FDropTargetNode);
        } else {
            DragManager()->StopExpandTimer();
            FLastDropTarget = FDropTargetNode;
            if (FDropTargetNode)
                InvalidateNode(FDropTargetNode);
            FDropTargetNode = hit.HitNode;
            if (FFocusedColumn < 0 && FHeader->UseColumns())
                FFocusedColumn = FHeader->MainColumn();
            if (FDropTargetNode) {
                InvalidateNode(FDropTargetNode);
                if (FOptions->AutoOptions().contains(toAutoDropExpand) && FDropTargetNode->States.contains(vsHasChildren))
                    DragManager()->StartExpandTimer(FAutoExpandDelay);
            }
        }
    } else if (scrolled) {
        viewport()->update();
    }
    const TDTShiftState shift = DropTargetShiftState(keyState);
    effect = SuggestDropEffect(source, shift, pt, allowed);
    const bool accept = DoDragOver(source, shift, state, pt, FLastDropMode, effect);
    if (!accept)
        effect = Qt::IgnoreAction;
    return accept;
}

void TBaseDataTree::DragLeave()
{
    DragManager()->StopExpandTimer();
    DragManager()->StopScrollRepeat();
    if (FDropTargetNode) {
        InvalidateNode(FDropTargetNode);
        FDropTargetNode = nullptr;
    }
    SetDragOverTree(false);
    Qt::DropAction none = Qt::IgnoreAction;
    DoDragOver(nullptr, {}, dsDragLeave, QPoint(0, 0), FLastDropMode, none);
}

bool TBaseDataTree::DragDrop(const QMimeData* dataObject, TDTShiftState keyState, QPoint pt,
                             Qt::DropActions allowed, Qt::DropAction& effect)
{
    DragManager()->StopExpandTimer();
    DragManager()->StopScrollRepeat();
    FScrollTimer.stop();
    QObject* source = DragManager()->GetDragSource();
    bool result = false;
    // Whatever a handler throws, the drop fails and the target row is let go.
    try {
        DoStateChange({}, {tsScrollPending, tsScrolling});
        result = DragOver(source, keyState, dsDragMove, pt, allowed, effect) && effect != Qt::IgnoreAction;
        if (result) {
            // The button that dropped: right, else middle, else left.
            TDTShiftState shift = keyState;
            const auto held = [&](Qt::MouseButton button, TDataTreeState state) {
                return keyState.Buttons.testFlag(button) || FStates.contains(state);
            };
            shift.Buttons |= held(Qt::RightButton, tsRightButtonDown)    ? Qt::RightButton
                           : held(Qt::MiddleButton, tsMiddleButtonDown) ? Qt::MiddleButton
                                                                        : Qt::LeftButton;
            DoDragDrop(source, dataObject, dataObject ? dataObject->formats() : QStringList(), shift, pt, effect,
                       FLastDropMode);
        }
    } catch (const ETreeGone&) {
        throw;
    } catch (...) {
        LogDroppedError("dropping onto the tree");
        effect = Qt::IgnoreAction;
        result = false;
    }
    if (FDropTargetNode) {
        InvalidateNode(FDropTargetNode);
        FDropTargetNode = nullptr;
    }
    SetDragOverTree(false);
    return result;
}

void TBaseDataTree::DoDragExpand()
{
    const TDeferredFreeScope scope(this);
    DragManager()->StopExpandTimer();
    PDataNode target = FDropTargetNode;
    if (target && target->States.contains(vsHasChildren) && !target->States.contains(vsExpanded)) {
        ToggleNode(target);
        viewport()->update();
    }
}

void TBaseDataTree::dragEnterEvent(QDragEnterEvent* event)
{
    DragManager()->DragEnter(event);
}

void TBaseDataTree::dragMoveEvent(QDragMoveEvent* event)
{
    DragManager()->DragOver(event);
}

void TBaseDataTree::dragLeaveEvent(QDragLeaveEvent* event)
{
    DragManager()->DragLeave(event);
}

void TBaseDataTree::dropEvent(QDropEvent* event)
{
    DragManager()->Drop(event);
}
