// In-place editing: the base tree's side of the edit-link protocol (pending
// edits on timer 2, starting, ending and cancelling, the editor's bounds) and
// the text tree's edit link with its line and multi-line edit controls.
#include "tree/DataTreesEdit.h"

#include <QApplication>
#include <QKeyEvent>
#include <QStyle>

// ---- the base tree's protocol -------------------------------------------------

bool TBaseDataTree::DoEditing(PDataNode node, TColumnIndex column)
{
    const TDeferredFreeScope scope(this);
    bool allowed = true;
    if (OnEditing)
        OnEditing(this, node, column, allowed);
    return allowed;
}

PDTEditLink TBaseDataTree::DoCreateEditor(PDataNode node, TColumnIndex column)
{
    PDTEditLink link;
    if (OnCreateEditor)
        OnCreateEditor(this, node, column, link);
    return link;
}

bool TBaseDataTree::CanEdit(PDataNode node, TColumnIndex column)
{
    if (TBaseDataTree* owner = OtherTreeOf(node))
        return owner->CanEdit(node, column);
    const TDTMiscOptions misc = FOptions->MiscOptions();
    if (!misc.contains(toEditable) || !isEnabled() || misc.contains(toReadOnly) || !node || node == FRoot)
        return false;
    if (column != NoColumn && (column < 0 || column >= std::max(FHeader->ColumnCount(), 0)))
        return false;
    if (column >= 0 && !FHeader->Columns()[column].Options().contains(coEditable))
        return false;
    return DoEditing(node, column);
}

bool TBaseDataTree::EditNode(PDataNode node, TColumnIndex column)
{
    if (TBaseDataTree* owner = OtherTreeOf(node))
        return owner->EditNode(node, column);
    const TDeferredFreeScope scope(this);
    if (FStates.contains(tsEditing) || FOptions->MiscOptions().contains(toReadOnly))
        return FStates.contains(tsEditing);
    SetFocusedNode(node);
    if (!node || FFocusedNode != node || !CanEdit(FFocusedNode, column))
        return false;
    FEditColumn = column;
    if (!node->States.contains(vsInitialized))
        InitNode(node);
    DoEdit();
    return FStates.contains(tsEditing);
}

bool TBaseDataTree::EndEditNode()
{
    const TDeferredFreeScope scope(this);
    if (FStates.containsAny({tsEditing, tsEditPending}))
        return DoEndEdit();
    return true;
}

bool TBaseDataTree::CancelEditNode()
{
    const TDeferredFreeScope scope(this);
    if (HasWindow() && FStates.containsAny({tsEditing, tsEditPending}))
        return DoCancelEdit();
    return true;
}

void TBaseDataTree::DoEdit()
{
    const TDeferredFreeScope scope(this);
    CancelHint();
    if (!FStates.containsAny({tsWheelPanning, tsWheelScrolling}))
        FScrollTimer.stop();
    FEditTimer.stop();
    DoStateChange({}, {tsEditPending});
    if (FFocusedNode && !FFocusedNode->States.contains(vsDisabled) && !FOptions->MiscOptions().contains(toReadOnly)
        && !FEditLink)
        FEditLink = DoCreateEditor(FFocusedNode, FEditColumn);
    // A local reference keeps the link alive while it runs its own code.
    const PDTEditLink link = FEditLink;
    if (link) {
        DoStateChange({tsEditing}, {tsToggleFocusedSelection, tsClearPending, tsDrawSelPending, tsDrawSelecting,
                                    tsOLEDragging, tsOLEDragPending, tsScrolling, tsScrollPending});
        ScrollIntoView(FFocusedNode, FOptions->SelectionOptions().contains(toCenterScrollIntoView),
                       !FOptions->AutoOptions().contains(toDisableAutoscrollOnEdit));
        // A handler run while scrolling (a text asked to measure the row) may
        // have deleted the row, which cancelled the edit before it began.
        if (!FStates.contains(tsEditing) || FEditLink != link || !FFocusedNode) {
            if (FStates.contains(tsEditing))
                DoStateChange({}, {tsEditing});
            FEditLink.reset();
            return;
        }
        try {
            if (link->PrepareEdit(this, FFocusedNode, FEditColumn)) {
                UpdateEditBounds();
                InvalidateNode(FFocusedNode);
                if (!link->BeginEdit())
                    DoStateChange({}, {tsEditing});
            } else {
                DoStateChange({}, {tsEditing});
            }
        } catch (const ETreeGone&) {
            throw;
        } catch (...) {
            // An editor that fails to start is one that refused: nothing is edited.
            DoStateChange({}, {tsEditing});
            FEditLink.reset();
            throw;
        }
    }
    if (!FStates.contains(tsEditing))
        FEditLink.reset();
}

bool TBaseDataTree::DoEndEdit()
{
    const TDeferredFreeScope scope(this);
    FEditTimer.stop();
    const PDTEditLink link = FEditLink;
    const bool result = FStates.contains(tsEditing) && link && link->EndEdit();
    if (result) {
        DoStateChange({}, {tsEditing});
        FEditLink.reset();
        if (OnEdited)
            OnEdited(this, FFocusedNode, FEditColumn);
        if (FFocusedNode)
            InvalidateNode(FFocusedNode);
    }
    DoStateChange({}, {tsEditPending});
    return result;
}

bool TBaseDataTree::DoCancelEdit()
{
    const TDeferredFreeScope scope(this);
    FEditTimer.stop();
    DoStateChange({}, {tsEditPending});
    const PDTEditLink link = FEditLink;
    const bool result = FStates.contains(tsEditing) && link && link->CancelEdit();
    if (result) {
        DoStateChange({}, {tsEditing});
        if (OnEditCancelled)
            OnEditCancelled(this, FEditColumn);
        if (!FDestroying)
            FEditLink.reset();
        if (FFocusedNode)
            InvalidateNode(FFocusedNode);
    }
    return result;
}

void TBaseDataTree::UpdateEditBounds()
{
    if (!FStates.contains(tsEditing) || !FFocusedNode || !FEditLink || FEditColumn >= std::max(FHeader->ColumnCount(), 0))
        return;
    QRect r;
    if (FOptions->MiscOptions().contains(toGridExtensions)) {
        r = GetDisplayRect(FFocusedNode, FEditColumn, false);
        if (FEditColumn == FHeader->MainColumn() || FEditColumn < 0) {
            // The label's room: from the images to the cell's end in reading order.
            const int offset = GetOffset(ofsLabel, FFocusedNode);
            if (IsRightToLeft(FEditColumn))
                r.setRight(r.right() - offset);
            else
                r.setLeft(r.left() + offset);
        }
    } else {
        r = GetDisplayRect(FFocusedNode, FEditColumn, true, !FFocusedNode->States.contains(vsMultiline));
    }
    if (FOptions->PaintOptions().contains(toShowHorzGridLines))
        r.setBottom(r.bottom() - 1);
    FEditLink->SetBounds(r);
}

void TBaseDataTree::KeepEditOnItsRow()
{
    if (!FStates.contains(tsEditing) || !FFocusedNode)
        return;
    if (!GetFullyVisible(FFocusedNode) || GetEffectivelyFiltered(FFocusedNode)) {
        if (!EndEditNode())
            CancelEditNode();
        return;
    }
    UpdateEditBounds();
}

void TBaseDataTree::GetTextInfo(PDataNode, TColumnIndex, QFont& f, QRect& r, QString& text)
{
    r = QRect();
    text.clear();
    f = font();
}

// ---- the edit controls ------------------------------------------------------------

namespace {

// The row an edit goes on to once it has ended. Ending it runs what waited
// for it (an owner's batched changes), which may free the edited node and
// its neighbours: the row after the node focused now is the one to take,
// never one looked up before.
PDataNode NextAfterEdit(TCustomDataStringTree* tree, bool backwards = false)
{
    PDataNode focused = tree->FocusedNode();
    if (!focused)
        return nullptr;
    return backwards ? tree->GetPreviousVisible(focused, true) : tree->GetNextVisible(focused, true);
}

} // namespace

bool TDTEditBehaviour::HandleKey(QKeyEvent* event)
{
    TStringEditLink* link = FLink;
    if (!link || link->Stopping())
        return false;
    TCustomDataStringTree* tree = link->Tree();
    PDataNode node = link->Node();
    const bool ctrl = event->modifiers() & Qt::ControlModifier;
    switch (event->key()) {
    case Qt::Key_Tab:
    case Qt::Key_Backtab: {
        if (!tree->IsEditing())
            return true;
        tree->InvalidateNode(node);
        tree->EndEditNode();
        // Shift+Tab comes as Backtab from the window system, as Tab with
        // Shift from others: both go to the row before.
        const bool backwards = event->key() == Qt::Key_Backtab || (event->modifiers() & Qt::ShiftModifier);
        PDataNode next = NextAfterEdit(tree, backwards);
        if (next) {
            tree->SetFocusedNode(next);
            if (tree->FocusedNode() == next && tree->CanEdit(next, tree->FocusedColumn())) {
                tree->SetEditColumn(tree->FocusedColumn());
                tree->DoEdit();
            }
        }
        return true;
    }
    case Qt::Key_Return:
    case Qt::Key_Enter: {
        if (link->Multiline() && !ctrl)
            return false;
        tree->InvalidateNode(node);
        const TColumnIndex column = link->Column();
        tree->DoEndEdit();
        // The edited node may be gone with the changes that waited: the
        // focused node is the one that is certainly there.
        node = tree->FocusedNode();
        PDataNode next = NextAfterEdit(tree);
        // The focused column's own mode wins over the tree's; it may also name the column to go on with.
        TDTEditOptions mode = tree->EditOptions();
        TColumnIndex nextColumn = InvalidColumn;
        TDataTreeColumns& columns = tree->Header().Columns();
        if (columns.IsValidColumn(tree->FocusedColumn())) {
            const TDataTreeColumn& focusedColumn = columns[tree->FocusedColumn()];
            if (focusedColumn.EditOptions() != toDefaultEdit)
                mode = focusedColumn.EditOptions();
            if (focusedColumn.EditNextColumn() != -1 && columns.IsValidColumn(focusedColumn.EditNextColumn()))
                nextColumn = focusedColumn.EditNextColumn();
        }
        switch (mode) {
        case toDefaultEdit:
            tree->setFocus();
            break;
        case toVerticalEdit:
            if (next) {
                tree->SetFocusedNode(next);
                if (nextColumn >= 0)
                    tree->SetFocusedColumn(nextColumn);
                if (tree->FocusedNode() == next && tree->CanEdit(next, tree->FocusedColumn())) {
                    tree->SetEditColumn(tree->FocusedColumn());
                    tree->DoEdit();
                }
            }
            break;
        case toHorizontalEdit: {
            // The named column, or the first column shown after this one that
            // may be edited; none after the last. A hidden column has no cell
            // to put the editor on.
            if (nextColumn >= 0) {
                if (!columns[nextColumn].Visible() || !tree->CanEdit(node, nextColumn))
                    nextColumn = InvalidColumn;
            } else if (column >= 0) {
                for (TColumnIndex c = columns.NextVisibleColumn(column); c >= 0; c = columns.NextVisibleColumn(c))
                    if (tree->CanEdit(node, c)) {
                        nextColumn = c;
                        break;
                    }
            }
            if (nextColumn >= 0) {
                tree->SetFocusedColumn(nextColumn);
                tree->SetEditColumn(nextColumn);
                tree->DoEdit();
            } else {
                tree->setFocus();
            }
            break;
        }
        }
        return true;
    }
    case Qt::Key_Escape:
        tree->DoCancelEdit();
        tree->setFocus();
        return true;
    default:
        return false;
    }
}

void TDTEditBehaviour::HandleFocusLoss(Qt::FocusReason reason)
{
    // The edit control's own context menu takes the focus only for a moment.
    if (reason == Qt::PopupFocusReason || !FLink || FLink->Stopping())
        return;
    TCustomDataStringTree* tree = FLink->Tree();
    if (tree->StringOptions().contains(toAutoAcceptEditChange))
        tree->DoEndEdit();
    else
        tree->DoCancelEdit();
}

void TDTEditBehaviour::Release()
{
    FLink = nullptr;
    FRefLink.reset();
}

TDTEdit::TDTEdit(QWidget* parent) : QLineEdit(parent), TDTEditBehaviour(this)
{
    setObjectName("TDTEdit");
    connect(this, &QLineEdit::textChanged, this, [this] {
        EnterTreeFromQt([this] {
            if (FLink && !FLink->Stopping() && !FLink->Multiline())
                AutoAdjustSize();
        });
    });
}

void TDTEditBehaviour::KeepTextOnDestruction(bool modified, const QString& text) noexcept
{
    if (FLink && !FLink->Stopping() && modified && FLink->Tree()->StringOptions().contains(toAutoAcceptEditChange))
        RunInDestructor("keeping the edited text", [this, &text] { FLink->Tree()->SetText(FLink->Node(), FLink->Column(), text); });
}

TDTEdit::~TDTEdit()
{
    KeepTextOnDestruction(isModified(), text());
}

bool TDTEdit::event(QEvent* event)
{
    // Tab belongs to the editor, before the focus chain sees it.
    return EditorEvent(
        event, [this](QKeyEvent* key) { keyPressEvent(key); }, [this](QEvent* e) { return QLineEdit::event(e); });
}

void TDTEdit::keyPressEvent(QKeyEvent* event)
{
    if (HandleKey(event)) {
        event->accept();
        return;
    }
    // Up and Down are Left and Right in a one-line editor, with their
    // modifiers: Ctrl jumps a word, Shift selects.
    if (event->key() == Qt::Key_Up || event->key() == Qt::Key_Down) {
        QKeyEvent sideways(event->type(), event->key() == Qt::Key_Down ? Qt::Key_Right : Qt::Key_Left, event->modifiers(),
                           QString(), event->isAutoRepeat(), ushort(event->count()));
        QLineEdit::keyPressEvent(&sideways);
        event->setAccepted(sideways.isAccepted());
        return;
    }
    QLineEdit::keyPressEvent(event);
}

void TDTEdit::focusOutEvent(QFocusEvent* event)
{
    QLineEdit::focusOutEvent(event);
    HandleFocusLoss(event->reason());
}

QSize TDTEdit::CalcTextSize() const
{
    return fontMetrics().size(Qt::TextSingleLine, text() + QStringLiteral("yG"));
}

int TDTEdit::CalcMinHeight() const
{
    const int h = CalcTextSize().height();
    const int frame = 2 * style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, this);
    return h + int(h * 0.05) + frame;
}

void TDTEdit::AutoAdjustSize()
{
    if (!FLink || FLink->Multiline() || FLink->Tree()->TreeOptions().MiscOptions().contains(toGridExtensions))
        return;
    const QSize size = CalcTextSize();
    const int w = 2 * FLink->Tree()->TextMargin() + size.width();
    if (w < width())
        FLink->Tree()->viewport()->update();
    QRect r = geometry();
    const int h = std::max(height(), size.height());
    if (FLink->Alignment() == Qt::AlignRight)
        r.setLeft(r.left() + r.width() - w);
    else
        r.setWidth(w);
    r.setHeight(h);
    FLink->SetBounds(r);
}

TDTMemoEdit::TDTMemoEdit(QWidget* parent) : QPlainTextEdit(parent), TDTEditBehaviour(this)
{
    setObjectName("TDTEdit");
    setTabChangesFocus(false);
}

TDTMemoEdit::~TDTMemoEdit()
{
    KeepTextOnDestruction(document()->isModified(), toPlainText());
}

bool TDTMemoEdit::event(QEvent* event)
{
    return EditorEvent(
        event, [this](QKeyEvent* key) { keyPressEvent(key); }, [this](QEvent* e) { return QPlainTextEdit::event(e); });
}

void TDTMemoEdit::keyPressEvent(QKeyEvent* event)
{
    if (HandleKey(event)) {
        event->accept();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

void TDTMemoEdit::focusOutEvent(QFocusEvent* event)
{
    QPlainTextEdit::focusOutEvent(event);
    HandleFocusLoss(event->reason());
}

// ---- the edit link ------------------------------------------------------------------

TStringEditLink::TStringEditLink()
{
    FEdit = new TDTEdit();
    FEdit->hide();
}

TStringEditLink::~TStringEditLink()
{
    // The control may be inside one of its own handlers: it goes on its next turn.
    if (QWidget* editor = Editor()) {
        if (auto* behaviour = dynamic_cast<TDTEditBehaviour*>(editor))
            behaviour->Release();
        editor->hide();
        editor->deleteLater();
    }
}

void TStringEditLink::DetachControl()
{
    if (QWidget* editor = Editor())
        if (auto* behaviour = dynamic_cast<TDTEditBehaviour*>(editor))
            behaviour->Release();
}

bool TStringEditLink::PrepareEdit(TBaseDataTree* tree, TDataNode* node, int column)
{
    auto* stringTree = qobject_cast<TCustomDataStringTree*>(tree);
    if (!stringTree || !node)
        return false;
    FTree = stringTree;
    FNode = node;
    FColumn = column;
    QFont f;
    QString text;
    FTree->GetTextInfo(node, column, f, FTextBounds, text);
    FOriginalText = text;
    QWidget* viewport = FTree->viewport();
    TDTEditBehaviour* behaviour;
    if (node->States.contains(vsMultiline)) {
        if (FEdit)
            FEdit->deleteLater();
        FEdit = nullptr;
        if (!FMemo)
            FMemo = new TDTMemoEdit();
        FMemo->setParent(viewport);
        FMemo->hide();
        FMemo->setFont(f);
        FMemo->setPlainText(text);
        FMemo->document()->setModified(false);
        behaviour = FMemo.data();
    } else {
        if (!FEdit)
            FEdit = new TDTEdit();
        FEdit->setParent(viewport);
        FEdit->hide();
        FEdit->setFont(f);
        FEdit->setText(text);
        FEdit->setModified(false);
        behaviour = FEdit.data();
    }
    QPalette palette = Editor()->palette();
    palette.setColor(QPalette::Text, FTree->palette().color(QPalette::WindowText));
    Editor()->setPalette(palette);
    // The cell's own alignment: a right-aligned column gets its editor at the right.
    TDataTreeColumns& columns = FTree->Header().Columns();
    FAlignment = (column >= 0 && columns.IsValidColumn(column) ? columns[column].TextAlignment() : FTree->Alignment())
        & Qt::AlignHorizontal_Mask;
    // The column's reading order, or the tree's without a column.
    const bool rightToLeft = FTree->IsRightToLeft(column);
    Editor()->setLayoutDirection(rightToLeft ? Qt::RightToLeft : Qt::LeftToRight);
    if (rightToLeft) {
        if (FAlignment == Qt::AlignLeft)
            FAlignment = Qt::AlignRight;
        else if (FAlignment == Qt::AlignRight)
            FAlignment = Qt::AlignLeft;
    }
    if (FEdit)
        FEdit->setAlignment(FAlignment | Qt::AlignVCenter);
    behaviour->FRefLink = shared_from_this();
    behaviour->FLink = this;
    return true;
}

bool TStringEditLink::BeginEdit()
{
    if (FStopping || !Editor())
        return false;
    Editor()->show();
    if (FEdit)
        FEdit->selectAll();
    else
        FMemo->selectAll();
    Editor()->setFocus(Qt::OtherFocusReason);
    if (FEdit)
        FEdit->AutoAdjustSize();
    return true;
}

QString TStringEditLink::EditText() const
{
    if (FMemo)
        return FMemo->toPlainText();
    return FEdit ? FEdit->text() : QString();
}

bool TStringEditLink::Modified() const
{
    if (FMemo)
        return FMemo->document()->isModified();
    return FEdit && FEdit->isModified();
}

bool TStringEditLink::EndEdit()
{
    if (FStopping)
        return false;
    FStopping = true;
    // Keep this link alive while the control lets go of its reference.
    const std::shared_ptr<TStringEditLink> self = shared_from_this();
    try {
        if (Modified())
            FTree->SetText(FNode, FColumn, EditText());
    } catch (...) {
        // Writing back failed: the edit stays open and may be ended again.
        FStopping = false;
        throw;
    }
    if (QWidget* editor = Editor()) {
        const bool hadFocus = editor->hasFocus();
        editor->hide();
        if (hadFocus)
            FTree->setFocus(Qt::OtherFocusReason);
    }
    DetachControl();
    return true;
}

bool TStringEditLink::CancelEdit()
{
    if (FStopping)
        return false;
    FStopping = true;
    const std::shared_ptr<TStringEditLink> self = shared_from_this();
    if (QWidget* editor = Editor()) {
        const bool hadFocus = editor->hasFocus();
        editor->hide();
        if (hadFocus)
            FTree->setFocus(Qt::OtherFocusReason);
    }
    // A link cancelled before it was prepared has no tree to tell.
    if (FTree)
        FTree->CancelEditNode();
    DetachControl();
    return true;
}

QRect TStringEditLink::GetBounds() const
{
    return Editor() ? Editor()->geometry() : QRect();
}

void TStringEditLink::SetBounds(QRect r)
{
    // A row deleted while the edit is prepared moves the rows, before the
    // link knows its tree: it is placed once prepared.
    if (FStopping || !FTree || !Editor())
        return;
    if (FEdit) {
        const int minHeight = FEdit->CalcMinHeight();
        if (r.height() < minHeight)
            r.setHeight(minHeight);
    }
    r.setLeft(std::max(r.left(), 0));
    if (r.width() < kMinEditWidth) {
        // Too narrow a cell still gets a usable editor, growing away from its alignment.
        if (FAlignment == Qt::AlignRight)
            r.setLeft(r.right() + 1 - kMinEditWidth);
        else
            r.setWidth(kMinEditWidth);
    }
    r.setRight(std::min(r.right(), FTree->viewport()->width() - 1));
    Editor()->setGeometry(r);
    if (FEdit) {
        const int k = 2 + (FTree->TreeStates().contains(tsUseThemes) ? 1 : 0);
        int left = std::max(FTree->TextMargin() - k, 0);
        int right = left;
        // In a grid the editor covers the whole cell, yet its text must stay where the
        // cell's text was: past the column's images, or clear of a button scrolled off.
        const bool rtl = Editor()->layoutDirection() == Qt::RightToLeft;
        if (FTree->TreeOptions().MiscOptions().contains(toGridExtensions)
            && ((FAlignment == Qt::AlignLeft && !rtl) || (FAlignment == Qt::AlignRight && rtl))) {
            int offsets[ofsEndOfClientArea + 1] = {};
            int d;
            if (FColumn < 0 || FColumn == FTree->Header().MainColumn()) {
                FTree->GetOffsets(FNode, offsets, ofsToggleButton, FColumn);
                d = offsets[ofsToggleButton] < 0 ? -(offsets[ofsToggleButton] + 2) : 0;
            } else {
                FTree->GetOffsets(FNode, offsets, ofsLabel, FColumn);
                d = offsets[ofsLabel] - offsets[ofsMargin] + 1;
            }
            int& side = rtl ? right : left;
            side = std::max(side + d, 0);
        }
        FEdit->setTextMargins(left, 0, right, 0);
    }
}
