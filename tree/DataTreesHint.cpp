// Hints of the tree: when a hint or tooltip shows (the tooltip event of the
// viewport), what it says, and the window that measures and paints it.
#include "tree/DataTreesHint.h"

#include <QApplication>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QStyle>
#include <QStyleOption>
#include <QToolTip>

#include <optional>

// ---- the window --------------------------------------------------------------

TDataTreeHintWindow::TDataTreeHintWindow(QWidget* owner)
    : QWidget(owner, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus)
{
    setObjectName("TDataTreeHintWindow");
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFont(QToolTip::font());
    setPalette(QToolTip::palette());
}

bool TDataTreeHintWindow::KeepsHint(int key)
{
    return key == Qt::Key_Left || key == Qt::Key_Right || key == Qt::Key_Up || key == Qt::Key_Down;
}

bool TDataTreeHintWindow::IsTooltip() const
{
    return FHintData.HintNode && FHintData.HintTree && FHintData.HintTree->HintMode() == hmTooltip;
}

QRect TDataTreeHintWindow::CalcHintRect(int maxWidth, const QString& text, const TDTHintData* data)
{
    if (!data)
        return QRect();
    FHintData = *data;
    FHintData.HintText = text;
    TBaseDataTree* tree = FHintData.HintTree;
    if (FHintData.HintNode && !FHintData.HintRect.isEmpty())
        return FHintData.HintRect;
    // Reading order and alignment come from the hint's column, or from the tree without one.
    FHintData.HintBidiMode = tree ? tree->layoutDirection() : Qt::LeftToRight;
    FHintData.HintAlignment = tree ? tree->CellTextAlignment(NoColumn) : Qt::AlignLeft;
    if (tree && FHintData.HintColumn >= 0 && tree->Header().Columns().IsValidColumn(FHintData.HintColumn)) {
        const TDataTreeColumn& column = tree->Header().Columns()[FHintData.HintColumn];
        FHintData.HintBidiMode = column.IsRightToLeftReading() ? Qt::RightToLeft : Qt::LeftToRight;
        FHintData.HintAlignment = column.TextAlignment();
    }
    if (FHintData.HintBidiMode == Qt::RightToLeft) {
        if (FHintData.HintAlignment == Qt::AlignLeft)
            FHintData.HintAlignment = Qt::AlignRight;
        else if (FHintData.HintAlignment == Qt::AlignRight)
            FHintData.HintAlignment = Qt::AlignLeft;
    }
    QFont f = QToolTip::font();
    if (IsTooltip()) {
        f = tree->font();
        tree->PrepareHintFont(FHintData.HintNode, FHintData.HintColumn, f);
    }
    setFont(f);
    const QFontMetrics metrics(f);
    FTextHeight = metrics.height();
    // A style that came with the data is kept; otherwise the node decides.
    const TDTTooltipLineBreakStyle given = FHintData.HintLineBreakStyle;
    FHintData.HintLineBreakStyle = hlbDefault;
    if (text.isEmpty())
        return QRect();
    const auto measure = [&](int width, int flags) {
        return metrics.boundingRect(QRect(0, 0, std::max(width, 1), FTextHeight), flags, text);
    };
    if (!IsTooltip()) {
        QRect r = measure(maxWidth, Qt::TextWordWrap);
        r.moveTopLeft(QPoint(0, 0));
        r.setBottom(r.bottom() + (tree ? tree->ScaledPixels(6) : 6) - 4);
        if (tree)
            r.setRight(r.right() + tree->Margin() + tree->TextMargin() + tree->ScaledPixels(4));
        return r;
    }
    const bool multiLine = given == hlbForceMultiLine
        || (given == hlbDefault && FHintData.HintNode->States.contains(vsMultiline));
    FHintData.HintLineBreakStyle = multiLine ? hlbForceMultiLine : hlbForceSingleLine;
    QRect result;
    if (!multiLine) {
        result = tree->LastHintRect();
        // The hint is as wide as its measured text and margins, whatever the label rectangle.
        const int measured = measure(maxWidth, Qt::TextSingleLine).width();
        result.setRight(result.left() + measured + tree->Margin() + tree->TextMargin() + tree->ScaledPixels(4) - 1);
        if (tree->TreeOptions().PaintOptions().contains(toShowHorzGridLines))
            result.setBottom(result.bottom() - 1);
    } else {
        result = tree->GetDisplayRect(FHintData.HintNode, FHintData.HintColumn, true, false);
        const QRect measured = metrics.boundingRect(result, Qt::TextWordWrap, text);
        if (FHintData.HintBidiMode == Qt::RightToLeft)
            result.setLeft(measured.left() - tree->TextMargin() + 1);
        else
            result.setRight(measured.right() + tree->TextMargin());
        result.setBottom(measured.bottom());
        result.setRight(result.right() + 1);
        const TDTHeader& header = tree->Header();
        if (header.UseColumns() && int(tree->GetNodeHeight(FHintData.HintNode)) + 2 >= result.height()
            && header.ColumnWidth(FHintData.HintColumn) + 2 >= result.width() && result.left() >= 0 && result.top() >= 0
            && result.right() < tree->viewport()->width() + 3 && result.bottom() < tree->viewport()->height() + 3)
            return QRect();
    }
    result.adjust(-1, -1, 1, 1);
    result.moveTopLeft(QPoint(-1, -1));
    return result;
}

bool TDataTreeHintWindow::event(QEvent* event)
{
    return EnterTreeEventFromQt(event, [&] { return QWidget::event(event); });
}

void TDataTreeHintWindow::paintEvent(QPaintEvent*)
{
    TBaseDataTree* tree = FHintData.HintTree;
    const TBaseDataTree::TQtPaintScope qtPaint(tree);
    QPainter p(this);
    QRect r = rect();
    if (FHintData.HintNode && tree && tree->DoGetHintKind(FHintData.HintNode, FHintData.HintColumn) == vhkOwnerDraw) {
        tree->DoDrawHint(&p, FHintData.HintNode, r, FHintData.HintColumn);
        return;
    }
    int textTop = 2;
    QString text = FHintData.HintText;
    if (IsTooltip()) {
        QFont f = font();
        QRect textRect;
        QString nodeText;
        tree->GetTextInfo(FHintData.HintNode, FHintData.HintColumn, f, textRect, nodeText);
        if (!nodeText.isEmpty() && text.isEmpty())
            text = nodeText;
        textTop = FHintData.HintLineBreakStyle == hlbForceMultiLine ? 1 : (height() - FTextHeight) / 2;
    }
    QStyleOptionFrame option;
    option.initFrom(this);
    option.rect = r;
    style()->drawPrimitive(QStyle::PE_PanelTipLabel, &option, &p, this);
    r.adjust(1, 1, -1, -1);
    r.setTop(textTop);
    // The text keeps its distance from the frame where its lines begin.
    if (FHintData.HintBidiMode == Qt::RightToLeft)
        r.setRight(r.right() - 3);
    else
        r.setLeft(r.left() + 3);
    p.setPen(palette().color(QPalette::ToolTipText));
    // The text reads in the hint's order, aligned as worked out for it (already mirrored).
    p.setLayoutDirection(FHintData.HintBidiMode);
    // A plain hint keeps the line breaks of its text (its window is sized for
    // them); only a forced multi-line tooltip wraps words as well.
    const int flags = FHintData.HintLineBreakStyle == hlbForceMultiLine && IsTooltip() ? int(Qt::TextWordWrap) : 0;
    p.drawText(r, flags | int(FHintData.HintAlignment & Qt::AlignHorizontal_Mask) | Qt::AlignAbsolute | Qt::AlignTop, text);
}

// ---- the tree's side ---------------------------------------------------------------

TDataTreeHintWindow* TBaseDataTree::HintWindow() const
{
    return static_cast<TDataTreeHintWindow*>(FHintWindow.data());
}

int TBaseDataTree::ScaledPixels(int value) const
{
    const int ppi = logicalDpiY() > 0 ? logicalDpiY() : 96;
    return int((int64_t(value) * ppi + 48) / 96);
}

QString TBaseDataTree::DoGetNodeHint(PDataNode, TColumnIndex, TDTTooltipLineBreakStyle& lineBreakStyle)
{
    const TDeferredFreeScope scope(this);
    lineBreakStyle = hlbDefault;
    return toolTip();
}

QString TBaseDataTree::DoGetNodeTooltip(PDataNode, TColumnIndex, TDTTooltipLineBreakStyle& lineBreakStyle)
{
    const TDeferredFreeScope scope(this);
    lineBreakStyle = hlbDefault;
    return toolTip();
}

TDTHintKind TBaseDataTree::DoGetHintKind(PDataNode node, TColumnIndex column)
{
    const TDeferredFreeScope scope(this);
    TDTHintKind kind = GetDefaultHintKind(node, column);
    if (OnGetHintKind)
        OnGetHintKind(this, node, column, kind);
    return kind;
}

void TBaseDataTree::DoGetHintSize(PDataNode node, TColumnIndex column, QRect& r)
{
    const TDeferredFreeScope scope(this);
    if (OnGetHintSize)
        OnGetHintSize(this, node, column, r);
}

void TBaseDataTree::DoDrawHint(QPainter* canvas, PDataNode node, const QRect& r, TColumnIndex column)
{
    const TDeferredFreeScope scope(this);
    if (OnDrawHint)
        OnDrawHint(this, canvas, node, r, column);
}

void TBaseDataTree::CancelHint()
{
    if (FHintWindow)
        FHintWindow->hide();
    FHintData = TDTHintData();
    if (FStates.contains(tsHint))
        DoStateChange({}, {tsHint});
}

void TBaseDataTree::SetShowHint(bool value)
{
    FShowHint = value;
    if (!value)
        CancelHint();
}

bool TBaseDataTree::ShowHintAt(QPoint pos)
{
    // Still inside the shown hint's area: nothing changes.
    if (FHintWindow && FHintWindow->isVisible() && FLastHintRect.contains(pos))
        return true;
    THitInfo hit;
    GetHitTestInfoAt(pos.x(), pos.y(), true, hit);
    PDataNode node = hit.HitNode;
    bool allowed;
    if (FStates.contains(tsEditing))
        allowed = node != FFocusedNode;
    else
        allowed = hasFocus() || window()->isActiveWindow() || QApplication::activeWindow() != nullptr
            || QGuiApplication::applicationState() == Qt::ApplicationActive;
    const bool busy = !FShowHint || QWidget::mouseGrabber() != nullptr
        || FStates.containsAny({tsOLEDragging, tsInProcessDragging, tsDrawSelecting, tsDrawSelPending, tsScrolling,
                                tsWheelPanning});
    QString text;
    TDTTooltipLineBreakStyle lineBreak = hlbDefault;
    QRect area;
    QPoint placeAt;
    // A right-to-left tooltip is laid over its label from the label's right end.
    std::optional<int> readingEnd;
    TDTHintKind kind = vhkText;
    const TColumnIndex column = hit.HitColumn;
    if (allowed && !busy) {
        if (FHintMode == hmDefault) {
            text = toolTip();
            placeAt = pos + QPoint(0, ScaledPixels(2) + 16);
            // The hint is about the whole tree: it stays while the pointer
            // moves over the rows and goes when the pointer leaves them.
            FLastHintRect = viewport()->rect();
            node = nullptr;
        } else if (node && column >= NoColumn) {
            text = FHintMode == hmTooltip ? DoGetNodeTooltip(node, column, lineBreak) : DoGetNodeHint(node, column, lineBreak);
            kind = DoGetHintKind(node, column);
            const QRect cell = GetDisplayRect(node, column, false);
            int right = FHeader->UseColumns() && column >= 0 ? cell.right() : viewport()->width() - 1;
            // A text painted on over the empty cells after it is not cut off at its own cell.
            if (FHeader->UseColumns() && column >= 0 && FOptions->AutoOptions().contains(toAutoSpanColumns)) {
                const TDataTreeColumns& columns = FHeader->Columns();
                for (TColumnIndex next = columns.NextVisibleColumn(column);
                     next >= 0 && columns[next].BiDiMode() == cbdLeftToRight && DoGetCellIsEmpty(node, next);
                     next = columns.NextVisibleColumn(next))
                    right += columns[next].Width();
            }
            if (kind == vhkOwnerDraw) {
                DoGetHintSize(node, column, area);
                if (area.isEmpty())
                    text.clear();
                placeAt = QPoint(cell.left(), std::max(cell.top(), pos.y() + ScaledPixels(2)));
            } else if (FHintMode == hmTooltip) {
                const QRect textRect = GetDisplayRect(node, column, true, true);
                const bool overLabel = hit.HitPositions.contains(hiOnItemLabel);
                // Right to left a label runs out of its column at the column's left edge.
                const int left = FHeader->UseColumns() && column >= 0 ? cell.left() : 0;
                const bool cutOff = textRect.right() > right || textRect.left() < left
                    || textRect.bottom() >= viewport()->height() || textRect.top() < 0;
                if (overLabel && (node->States.contains(vsMultiline) || cutOff)) {
                    FLastHintRect = textRect;
                    placeAt = textRect.topLeft();
                    if (IsRightToLeft(column))
                        readingEnd = textRect.right();
                } else {
                    text.clear();
                }
            } else {
                placeAt = QPoint(cell.left(), std::max(cell.top(), pos.y()) + ScaledPixels(2) + 16);
                FLastHintRect = QRect(cell.left(), cell.top(), right - cell.left() + 1, cell.height());
            }
            if (FHintMode == hmHintAndDefault && text.isEmpty())
                text = toolTip();
        } else if (FHintMode == hmHintAndDefault) {
            // Away from the nodes the tree's own hint shows, just right of
            // the fixed columns, below the pointer.
            text = toolTip();
            const int fixed = FHeader->UseColumns() ? FHeader->Columns().FixedColumnsWidth() : 0;
            placeAt = QPoint(fixed, pos.y() + ScaledPixels(2) + 16);
            FLastHintRect = QRect(pos - QPoint(4, 4), QSize(9, 9));
            node = nullptr;
        }
    }
    if (text.isEmpty()) {
        CancelHint();
        return false;
    }
    if (!FHintWindow)
        FHintWindow = new TDataTreeHintWindow(this);
    TDTHintData data;
    data.HintTree = this;
    data.HintNode = node;
    data.HintColumn = column;
    data.HintRect = kind == vhkOwnerDraw ? area : QRect();
    data.HintText = text;
    data.HintLineBreakStyle = lineBreak;
    const QScreen* screen = this->screen();
    const int maxWidth = screen ? screen->availableGeometry().width() : 800;
    const QRect r = HintWindow()->CalcHintRect(maxWidth, text, &data);
    if (r.isEmpty()) {
        CancelHint();
        return false;
    }
    FHintData = data;
    if (readingEnd)
        placeAt.setX(*readingEnd + 3 - r.width());
    FHintWindow->resize(r.size());
    FHintWindow->move(viewport()->mapToGlobal(placeAt) + (FHintMode == hmTooltip && node ? QPoint(-1, -1) : QPoint()));
    FHintWindow->show();
    FHintWindow->update();
    DoStateChange({tsHint});
    return true;
}

bool TBaseDataTree::viewportEvent(QEvent* event)
{
    // The viewport's events (paint, mouse, drag and drop) come in here and
    // end as in event(); drag events come unaccepted, and an event that
    // ended so is accepted, so Qt does not hand it on to the tree's parent.
    return EnterTreeEventFromQt(event, [&] {
        const TDeferredFreeScope scope(this);
        switch (event->type()) {
        case QEvent::ToolTip:
            ShowHintAt(static_cast<QHelpEvent*>(event)->pos());
            return true;
        case QEvent::MouseMove: {
            auto* move = static_cast<QMouseEvent*>(event);
            const QPoint pos = move->position().toPoint();
            if (FStates.contains(tsHint) && !FLastHintRect.contains(pos))
                CancelHint();
            // A node's tooltip has no pause: it shows as soon as the pointer is
            // over a cut-off label, not after the desktop's tooltip delay.
            if (FHintMode == hmTooltip && move->buttons() == Qt::NoButton)
                ShowHintAt(pos);
            break;
        }
        case QEvent::Leave:
            CancelHint();
            break;
        default:
            break;
        }
        return QAbstractScrollArea::viewportEvent(event);
    });
}
