// The grid's input layer: hit tests, mouse presses, moves and releases,
// header clicks that sort, cell clicks with Ctrl and Shift, click handlers of
// the column kinds, keys, the wheel, hints, and column and row sizing and
// moving.
#include "grid/GxCustomGrid.h"

#include "grid/GxClasses.h"
#include "grid/GxColumnDragBox.h"
#include "grid/GxCursors.h"
#include "grid/GxStyleDisplays.h"

#include <QApplication>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>

#include <exception>

namespace {
// A header press becomes a column move past this many pixels, a cell press a row move past 5.
constexpr int kColumnMoveSlackPx = 3;
constexpr int kRowMoveSlackPx = 5;
// Serves twice for the cell hints of kind 4: as the width the text is wrapped to, and as the width
// of the rectangle handed to ShowHint.
constexpr int kCellHintMaxWidth = 250;
// Applied twice while a row is sized: the guide line is held this far below the row's top during
// the drag, and the release limits the height again, because the row may have moved since the line
// was placed.
constexpr int kMinRowHeight = 8;
} // namespace

TGxCustomGrid::TGxCustomGrid(QWidget* parent)
    : TGxCustomGridControl(parent)
{
    // The drag box takes the mouse during a column move, so the grid hears of that move through
    // these two callbacks and not through its own MouseMove and MouseUp.
    m_dragBox = new TColumnDragBox(this);
    m_dragBox->OnMove = [this](const QPoint& s) { DragBoxMove(s); };
    m_dragBox->OnDrop = [this](const QPoint& s) { DragBoxDrop(s); };
    m_topArrow = new TDragArrow(this);
    m_topArrow->SetShape(2);
    m_bottomArrow = new TDragArrow(this);
    m_bottomArrow->SetShape(1);
    // FeedTypeAhead restarts this timer at each character it takes, so letters typed less than 700
    // ms apart build one search text, and a longer pause clears the buffer and starts a new one.
    m_typeAheadTimer.setInterval(700);
    m_typeAheadTimer.setSingleShot(true);
    connect(&m_typeAheadTimer, &QTimer::timeout, this, [this] { TypeAheadBuffer.clear(); });
    HorzScrollBar()->LargeChange = 10;
    HorzScrollBar()->SmallChange = 5;
    VertScrollBar()->LargeChange = 10;
    // One finger pans the bars (GxGridEvents.cpp).
    viewport()->setAttribute(Qt::WA_AcceptTouchEvents);
    // With the grid as context object, Qt drops the connection when the grid is destroyed, so the
    // lambda cannot run on a dead grid although the application object lives on.
    connect(qApp, &QGuiApplication::applicationStateChanged, this,
            [this](Qt::ApplicationState state) {
                EnterControlFromQt(this, [&] { RunShowingErrors(this, [&] { ApplicationStateChanged(state); }); });
            });
}

TGxCustomGrid::~TGxCustomGrid()
{
    BeginDestruction();
    DetachColumns();
    // The overlays live in the top-level window, which may outlive the grid.
    // A drag box whose own event destroyed the grid goes with the event loop.
    if (!InPartDelivery(m_dragBox))
        delete m_dragBox;
    delete m_topArrow;
    delete m_bottomArrow;
}

// ---------------------------------------------------------------------- hit tests

int TGxCustomGrid::GetHitArea(const QPoint& p) const
{
    // In slides everything outside the header counts as cells, the empty space below the last
    // slide too. Callers therefore cannot take haCells as proof of a cell and must look at what
    // CellAt returns.
    if (GridStyle() == gsSlides) {
        const TRect h = GetHeaderRect();
        if (HasOption(goHeader) && TRect(h.Left, h.Top, h.Right - 1, h.Bottom - 1).Contains(p))
            return haHeader;
        return haCells;
    }
    if (HasOption(goHeader) && GetHeaderRect().Contains(p))
        return haHeader;
    if (HasOption(goInput) && GetInputRect().Contains(p))
        return haInput;
    if (GetBodyRect().Contains(p))
        return haCells;
    if (HasOption(goFooter) && GetFooterRect().Contains(p))
        return haFooter;
    if (HasOption(goIndicator) && GetIndicatorRect().Contains(p))
        return haIndicator;
    return haNone;
}

// Finds the visible column drawn under x, in display order. Both edges count as inside, so a
// shared edge goes to the earlier column: with columns at 0 and 50, the first 50 wide, x = 50
// gives the first. Fixed columns hold the lowest positions and so win over a scrolling column that
// has slid under them.
TGxCustomColumn* TGxCustomGrid::ColumnAt(int x) const
{
    TGxColumns* cols = Columns();
    for (int i = 0; i < cols->GetCount(); ++i) {
        TGxCustomColumn* c = cols->GetPositionItem(i);
        if (c->Visible() && x >= c->GetDrawLeft() && x <= c->GetDrawLeft() + c->Width())
            return c;
    }
    return nullptr;
}

// Adds up row heights from the first row on screen until the running bottom passes the point;
// hidden rows take no space. With the body at 20 and two rows of 18 plus 2 of spacing, y = 39
// gives the first row and y = 40 the second. Below the last row the result is -1.
int TGxCustomGrid::RowAt(const QPoint& p)
{
    const TRect body = GetBodyRect();
    if (p.y() < body.Top || p.y() >= body.Bottom || p.x() < 0 || p.x() >= body.Right)
        return -1;
    int y = body.Top;
    for (int r = FFirstRow; r < GetRowCount() && y < body.Bottom; ++r) {
        if (!GetRowVisible(r))
            continue;
        y += GetRowExtent(r) + GridSpace[lpTopBottom];
        if (y > p.y())
            return r;
    }
    return -1;
}

// Returns column index (not display position) and row, each -1 where nothing is hit. In slides a
// point in a slide but on no column's cell gives (-1, row); in a report the two halves are looked
// up separately, so a point right of the last column still has its row. Callers check with
// IsValidCell before using the pair.
QPoint TGxCustomGrid::CellAt(const QPoint& p)
{
    if (GridStyle() == gsSlides) {
        const TRect body = GetBodyRect();
        int y = body.Top;
        for (int r = FFirstRow; r < GetRowCount() && y < body.Bottom; ++r) {
            if (!GetRowVisible(r))
                continue;
            const int top = y + GridSpace[lpTop];
            for (int i = 0; i < Columns()->GetCount(); ++i) {
                const TGxCustomColumn* c = Columns()->GetItem(i);
                if (c->Visible() && c->SlideBounds().CellRect(top).Contains(p))
                    return QPoint(i, r);
            }
            y += SlideSize() + GridSpace[lpTopBottom];
            if (y > p.y())
                return QPoint(-1, r);
        }
        return QPoint(-1, -1);
    }
    const TGxCustomColumn* c = ColumnAt(p.x());
    return QPoint(c ? c->GetIndex() : -1, RowAt(p));
}

// Finds the column whose right edge can be dragged at x, from 3 pixels left of the edge to 2 right
// of it. A scrolling column with Left 80 and Width 60 at scroll position 40 has its edge at 100,
// so x from 97 to 102 takes it. Hidden columns and those with coFixedSize offer no edge.
TGxCustomColumn* TGxCustomGrid::ColumnAtSizingEdge(int x) const
{
    TGxColumns* cols = Columns();
    const int fixedLeft = (HasOption(goIndicator) ? kIndicatorWidth : 0) + cols->FixedWidth;
    for (int i = 0; i < cols->GetCount(); ++i) {
        TGxCustomColumn* c = cols->GetPositionItem(i);
        if (!c->Visible() || (c->Options() & coFixedSize))
            continue;
        const bool fixed = c->Position() < GetFixedCols();
        const int r = c->Left + c->Width() - (fixed ? 0 : HorzScrollPosition());
        // The last test keeps the edge of a scrolling column from being grabbed while it lies
        // under the indicator or the fixed columns.
        if (r - 3 <= x && x <= r + 2 && (fixed || x >= fixedLeft))
            return c;
    }
    return nullptr;
}

// Gives the position the moving column would hold after the drop, not the gap it is dropped into.
// With four columns 100 wide and the first one moving, x = 260 is in the right half of the third
// and gives 2; x = 240 is in its left half and gives 1, just before it. An x over no column leaves
// the column where it is.
int TGxCustomGrid::DropPosition(TGxCustomColumn* moving, int x) const
{
    TGxColumns* cols = Columns();
    TGxCustomColumn* prev = nullptr;
    for (int i = 0; i < cols->GetCount(); ++i) {
        TGxCustomColumn* c = cols->GetPositionItem(i);
        // Hidden columns are passed over, so prev is the nearest visible column before c. The
        // moving column itself counts even when it is hidden.
        if (!c->Visible() && c != moving)
            continue;
        if (!prev)
            prev = c;
        const int offset = c->Position() < GetFixedCols() ? 0 : HorzScrollPosition();
        const int left = c->Left - offset;
        const int right = left + c->Width();
        if (x >= left && x <= right && c->Visible()) {
            int result = moving->Position();
            if (c != moving) {
                // Taking the moving column out shifts the later ones down by one, hence the two
                // cases on each side. Moving from position 3 onto the column at 1 gives 2 in its
                // right half and 1 in its left.
                const int mid = right - c->Width() / 2;
                if (x > mid)
                    result = c->Position() > moving->Position() ? c->Position() : c->Position() + 1;
                else
                    result = c->Position() < moving->Position() ? c->Position() : prev->Position();
            }
            // A scrolling column whose left part lies under the fixed columns is no target among
            // the scrolling ones: the user cannot see the place where the column would land, so it
            // stays put.
            if (result >= GetFixedCols() && left < (HasOption(goIndicator) ? kIndicatorWidth : 0) + cols->FixedWidth &&
                c->Position() >= GetFixedCols())
                result = moving->Position();
            return std::clamp(result, 0, cols->GetCount() - 1);
        }
        prev = c;
    }
    return moving->Position();
}

// Returns the row the dragged one would be put before, so the row count itself means after the
// last row. With the body at 20 and rows of 18 plus 2 of spacing, y = 25 gives the first row and y
// = 35, past its middle, the one after. Outside the rows the result is -1, no drop.
int TGxCustomGrid::RowDropTarget(int y)
{
    const TRect body = GetBodyRect();
    if (y < body.Top)
        return -1;
    int top = body.Top;
    for (int r = FFirstRow; r < GetRowCount() && top < body.Bottom; ++r) {
        if (!GetRowVisible(r))
            continue;
        const int h = GetRowExtent(r);
        const int bottom = top + h + GridSpace[lpTopBottom];
        if (y > top && y <= bottom)
            return y > top + h / 2 ? r + 1 : r;
        top = bottom;
    }
    return -1;
}

// Sizing works from the indicator strip only, in the last three pixels of a row with its spacing:
// a row from 20 with height 18 and spacing 2 ends at 40 and is taken by y from 37 to 39.
int TGxCustomGrid::RowAtSizingEdge(const QPoint& p)
{
    const TRect body = GetBodyRect();
    if (p.x() > kIndicatorWidth || p.y() < body.Top)
        return -1;
    int y = body.Top;
    for (int r = FFirstRow; r < GetRowCount() && y < body.Bottom; ++r) {
        if (!GetRowVisible(r))
            continue;
        y += GetRowHeight(r) + GridSpace[lpTopBottom];
        if (p.y() >= y - 3 && p.y() <= y - 1)
            return r;
    }
    return -1;
}

// ------------------------------------------------------------------ click handlers

bool TGxCustomGrid::PreparePlay(int col, int row, const TRect& rect, bool fireEvent)
{
    // With fireEvent false the DoBeforeEdit question is skipped. CellMove uses that, so a handler
    // is not asked for leave to edit at each mouse move.
    bool accept = true;
    if (fireEvent) {
        // The handler may change the rows and columns: the play takes its
        // cell where it is now, and none that has gone.
        THeldCell cell(this, col, row);
        DoBeforeEdit(col, row, accept);
        if (!accept || !cell.Refresh() || !IsValidCell(cell.Col, cell.Row))
            return false;
        col = cell.Col;
        row = cell.Row;
    }
    if (!accept)
        return false;
    TGxCustomColumn* column = Columns()->GetItem(col);
    TColumnPlay* play = column->Play();
    if (!play)
        return false;
    // A column hands out the same play for whichever of its cells is used, so cell, font, canvas
    // and rectangle are all set again before each step; a step run without this would work on the
    // cell of the last one.
    play->Col = col;
    play->Row = row;
    play->Canvas = &MeasureCanvas();
    play->Canvas->setFont(column->Font());
    FillPlayInfo(play);
    play->Column = column;
    // Click handlers work in cell coordinates.
    play->ClientRect = TRect(0, 0, rect.Width(), rect.Height());
    play->OnApply = [this](TColumnPlay& p) { ApplyPlayValue(&p); };
    play->OnExpand = [this](TColumnPlay& p) { ToggleExpanded(&p); };
    return true;
}

// Runs one step of the column's play if PreparePlay allows it. The result says whether the cell
// still exists, not whether the step ran: a refused play still returns true, and the press goes on
// to select the cell. Callers must stop on false, since col, row and rect then name nothing.
bool TGxCustomGrid::RunPlay(TGxCustomColumn* column, int& col, int& row, TRect& rect,
                            const std::function<void(TColumnPlay*)>& step)
{
    THeldCell cell(this, col, row);
    if (PreparePlay(col, row, rect, true))
        step(column->Play());
    if (!cell.Refresh())
        return false;
    // Handlers may have moved the cell: the caller's col, row and rect are brought along, and the
    // rectangle is measured again only in that case.
    if (cell.Col != col || cell.Row != row) {
        col = cell.Col;
        row = cell.Row;
        rect = GetCellRect(col, row);
    }
    return true;
}

// A play runs in editable columns, and in others only when the column's style has sfDirectPlay.
// ReadOnly is not looked at here; each caller tests it.
static bool PlayAllowed(const TGxCustomColumn* c)
{
    return c->Play() && ((c->Options() & coEditing) || (c->GetColumnStyle() & sfDirectPlay));
}

// ----------------------------------------------------------------------- mouse

// The control's mouse events fire first; a handler that throws ends the
// press, move or release there.
void TGxCustomGrid::mousePressEvent(QMouseEvent* event)
{
    RunShowingErrors(this, [&] {
        TGxCustomGridControl::mousePressEvent(event);
        MouseDown(event->button(), event->modifiers(), false, event->position().toPoint());
    });
}

void TGxCustomGrid::mouseDoubleClickEvent(QMouseEvent* event)
{
    // DblClick has an error guard of its own, so a handler that throws there does not keep the
    // second press from being handled below.
    RunShowingErrors(this, [&] {
        if (event->button() == Qt::LeftButton)
            DblClick();
    });
    RunShowingErrors(this, [&] {
        TGxCustomGridControl::mouseDoubleClickEvent(event);
        MouseDown(event->button(), event->modifiers(), true, event->position().toPoint());
    });
}

void TGxCustomGrid::mouseMoveEvent(QMouseEvent* event)
{
    RunShowingErrors(this, [&] {
        TGxCustomGridControl::mouseMoveEvent(event);
        MouseMove(event->buttons(), event->modifiers(), event->position().toPoint());
    });
}

void TGxCustomGrid::mouseReleaseEvent(QMouseEvent* event)
{
    RunShowingErrors(this, [&] {
        TGxCustomGridControl::mouseReleaseEvent(event);
        MouseUp(event->button(), event->modifiers(), event->position().toPoint());
    });
}

// Handles both presses of a double click, told apart by doubleClick. A single press goes from
// focus to the sizing edge and then to the area under it. What it leaves in DownCell, PressedRow,
// the pressed column and the sizing fields is what MouseMove and MouseUp go on with.
void TGxCustomGrid::MouseDown(Qt::MouseButton button, Qt::KeyboardModifiers shift, bool doubleClick, const QPoint& p)
{
    DownPoint = p;
    DownCell = CellAt(p);
    const int area = GetHitArea(p);
    if (doubleClick) {
        // The first click of the pair ended a sizing at its release, and the
        // edge with it; no mouse move follows that release here, so the edge
        // under the second press is looked up again.
        if (area == haHeader)
            EdgeColumn = ColumnAtSizingEdge(p.x());
        if (area == haHeader && EdgeColumn && (EdgeColumn->GetColumnStyle() & sfBestFit)) {
            BestFitColumn(EdgeColumn->GetIndex(), 1, true);
            EdgeColumn = nullptr;
        } else if (area == haCells) {
            if (IsValidCell(DownCell.x(), DownCell.y()))
                DoCellDblClick(DownCell.x(), DownCell.y());
        } else if (area == haHeader) {
            if (TGxCustomColumn* c = ColumnAt(p.x()); c)
                DoHeaderDblClick(c->GetIndex());
        } else if (area == haIndicator && HasOption(goRowResizing)) {
            const int row = RowAtSizingEdge(p);
            if (row >= 0)
                BestFitRow(row);
        }
        // DownCell stays set, so the second release can still count as a click on the cell. No
        // column is pressed here either, so the release of a double click on a header does not
        // sort a second time.
        DownPoint = QPoint(-1, -1);
        return;
    }
    if (isVisible() && isEnabled() && !hasFocus())
        WatchedCall([&] { setFocus(Qt::MouseFocusReason); });
    // Other buttons have given the grid the focus by now and do nothing more.
    if (Columns()->GetCount() == 0 || (button != Qt::LeftButton && button != Qt::RightButton))
        return;
    if (button == Qt::LeftButton && HasOption(goHeader) && area == haHeader) {
        // The edge is tested before the header press, so grabbing it neither sorts nor moves the
        // column.
        if (TGxCustomColumn* c = ColumnAtSizingEdge(p.x())) {
            SizingColumn = c;
            GridState |= gsColumnSizing;
            SizingDelta = 0;
            const int l = c->Left - (c->Position() < GetFixedCols() ? 0 : HorzScrollPosition());
            // The guide lines stand on the columns' borders in viewport coordinates: a column with
            // index 1 at 100 and 60 wide gets them at 99 and 159. The column with index 0 has no
            // neighbour's border to stand on and uses its own left edge.
            SizingLeftX = c->GetIndex() != 0 ? l - 1 : l;
            SizingRightX = l + c->Width() - 1;
            viewport()->update();
            return;
        }
    }
    switch (area) {
    case haCells:
        CellPress(button, shift, p);
        break;
    case haHeader:
        if (button == Qt::LeftButton) {
            // Two fields follow a header press: the candidate is what a move or a sort needs,
            // while FPressedColumn marks the header as pressed and brings the header click at
            // release. A column without coCanClick gets neither, so the mouse cannot sort or move
            // it.
            PressedColumnCandidate = ColumnAt(p.x());
            if (PressedColumnCandidate && (PressedColumnCandidate->Options() & coCanClick)) {
                GridState |= gsHeaderPressed;
                FPressedColumn = PressedColumnCandidate;
                RefreshColumn(FPressedColumn, gaHeader);
            } else {
                PressedColumnCandidate = nullptr;
            }
        }
        break;
    case haIndicator:
        if (button == Qt::LeftButton) {
            // The sizing edge goes first; a press elsewhere in the indicator selects the row
            // beside it. The row is looked up at x = 0, so only the height of the press matters.
            const int edge = HasOption(goRowResizing) ? RowAtSizingEdge(p) : -1;
            if (edge >= 0) {
                SizingRow = edge;
                SizingLineY = p.y();
                viewport()->update();
            } else if (const int row = RowAt(QPoint(0, p.y())); row >= 0) {
                SetSelectedRow(row);
            }
        }
        break;
    case haNone:
        // A press outside the grid's areas stores the edited value and then closes the editor. The
        // footer and the input line do nothing here; they act on the release.
        ApplyEdit();
        EndEdit();
        AfterMouseDown();
        break;
    default:
        break;
    }
}

// Takes a press in the cells: first closes a running edit, then lets the column's play have the
// press, and last moves the selection. Each of these can run handlers that remove the cell, and
// the press then ends.
void TGxCustomGrid::CellPress(Qt::MouseButton button, Qt::KeyboardModifiers shift, const QPoint& p)
{
    int col = DownCell.x();
    int row = DownCell.y();
    if (GridState & (gsEditing | gsInputEditing)) {
        // The edit's handlers may change the rows and columns: the press
        // goes on with its cell where it is now, and ends when it has gone.
        THeldCell cell(this, col, row);
        ApplyEdit();
        // Asked again, because the handlers of ApplyEdit may have ended the input edit. The row is
        // added while the input line's edit is still open, and EndEdit closes it afterwards.
        if (GridState & gsInputEditing)
            AddInputRow();
        EndEdit();
        if (!cell.Refresh())
            return;
        col = cell.Col;
        row = cell.Row;
        DownCell = QPoint(col, row);
    }
    // Through the setter, so the line is drawn again without its highlight.
    if (GridStyle() == gsReport)
        SetInputSelected(false);
    // Must be taken before SelectCell moves the focus, or each press would look like the second
    // one. CellRelease reads it for goSecondClickEdit.
    SecondClick = DownCell == QPoint(FSelectedColumn, FSelectedRow);
    // A left press replaces the selection. A right press does so only on a row that is not yet
    // selected, in a grid that selects several full rows; on a selected row it leaves the
    // selection alone.
    bool clear = button == Qt::LeftButton;
    if (HasOption(goMultiSelect) && HasOption(goSelectFullRow) && IsValidRow(row) && button == Qt::RightButton &&
        !GetSelected(row)) {
        clear = true;
        DeferredReselect = true;
    }
    if (!IsValidRow(row))
        return;
    // Makes the row ready for a row move, which MouseMove starts once the mouse has gone far
    // enough.
    PressedRow = row;
    // A press on a row but beside its columns keeps the focused column and changes only the row.
    if (col < 0 || col >= Columns()->GetCount())
        col = FSelectedColumn;
    TRect rect = GetCellRect(col, row);
    TGxCustomColumn* column = Columns()->GetItem(col);
    if (PlayAllowed(column) && !ReadOnly &&
        !RunPlay(column, col, row, rect, [&](TColumnPlay* play) {
            play->MouseDown(button, shift, p.x() - rect.Left, p.y() - rect.Top);
        }))
        return;
    // A right click on a selected row keeps the multi-selection (Clear is
    // False); the focus still moves through SelectCell and its events.
    SelectCell(col, row, shift, clear, false);
    // A row that is cut off at the bottom is brought up into view; in slides one line down does
    // it.
    if (GridStyle() == gsReport) {
        if (rect.Bottom > GetBodyRect().Bottom)
            ScrollRowIntoView(row);
    } else if (GetSlideRect(row).Bottom > GetBodyRect().Bottom) {
        VertScrollBar()->LineDown();
    }
}

// A running gesture takes the move and ends it there: column sizing first, then row sizing, then a
// row move. Only without one do hover, hints and cursors get their turn.
void TGxCustomGrid::MouseMove(Qt::MouseButtons buttons, Qt::KeyboardModifiers shift, const QPoint& p)
{
    // CellMove compares the old hover cell with the new one, to decide on a hint only when the
    // mouse comes to another cell.
    const QPoint previousHover = HoverCell;
    HoverCell = QPoint(-1, -1);
    if (Columns()->GetCount() == 0 || (RollState & 1))
        return;
    if (SizingColumn) {
        const bool fixed = SizingColumn->Position() < GetFixedCols();
        const int offset = fixed ? 0 : HorzScrollPosition();
        // The column keeps its width during the drag; only SizingDelta and the guide line change,
        // and MouseUp applies the delta. A column at 100, 60 wide, scrolled by 20, with the mouse
        // at 155 gives 155 + 20 - 160 = 15 and the line at 154. The delta is cut so that the width
        // cannot go below MinWidth.
        SizingDelta = p.x() + offset - (SizingColumn->Left + SizingColumn->Width());
        if (SizingColumn->Width() + SizingDelta < SizingColumn->MinWidth)
            SizingDelta = SizingColumn->MinWidth - SizingColumn->Width();
        SizingRightX = SizingColumn->Left + SizingColumn->Width() + SizingDelta - 1 - offset;
        viewport()->update();
        return;
    }
    // Rows the program deleted while the button was down end the sizing or
    // the move of a row that is gone.
    if (SizingRow >= GetRowCount())
        SizingRow = -1;
    if (PressedRow >= GetRowCount())
        PressedRow = -1;
    if (SizingRow >= 0 && HasOption(goRowResizing)) {
        SizingLineY = std::max(p.y(), GetRowTop(SizingRow) + kMinRowHeight);
        viewport()->update();
        return;
    }
    // The press must have left a square around the point where it began, so a click with an
    // unsteady hand does not drag the row.
    if (PressedRow >= 0 && HasOption(goRowMoving) && (buttons & Qt::LeftButton) && !(GridState & gsRowMoving) &&
        IsOutsideSquare(p, DownPoint, kRowMoveSlackPx)) {
        GridState |= gsRowMoving;
        viewport()->setCursor(Qt::DragMoveCursor);
    }
    if (GridState & gsRowMoving) {
        PreviousDropRow = DropRow;
        DropRow = RowDropTarget(p.y());
        if (DropRow != PreviousDropRow) {
            // The marker's place is computed from the rows as they stand on screen, so the old one
            // is repainted before the scrolling below shifts them and the new one after it.
            RepaintDropMarker(PreviousDropRow);
            // Dropping at the top or just past the bottom row scrolls one line. This sits inside
            // the test for a changed target, so a mouse held still does not keep scrolling.
            if (DropRow == FFirstRow && DropRow > 0)
                VertScrollBar()->LineUp();
            else if (DropRow == GetBottomRow() + 1)
                VertScrollBar()->LineDown();
            RepaintDropMarker(DropRow);
        }
        return;
    }
    // HintKind tells whose hint is showing: 1 the footer's, 2 the header's, 3 a cell text that
    // does not fit, 4 a cell's own hint. Each area left behind takes away only its own kind.
    const int area = GetHitArea(p);
    if (area != haHeader) {
        if (HintKind == 2)
            HideHint();
        HeaderHintColumn = nullptr;
        SetHotColumn(nullptr);
    } else {
        HeaderMove(buttons, p);
    }
    if (area != haFooter) {
        if (HintKind == 1)
            HideHint();
        FooterHintColumn = nullptr;
    } else {
        TGxCustomColumn* c = ColumnAt(p.x());
        if (c && !c->Footer().Hint().isEmpty()) {
            // The hint is set up once for each column the mouse comes to, not again at each move
            // within it.
            if (c != FooterHintColumn) {
                FooterHintColumn = c;
                const QPoint at = viewport()->mapToGlobal(QPoint(c->GetDrawLeft(), ClientHeight() + 2));
                ShowHint(1, TRect(at.x(), at.y(), at.x() + ClientWidth(), at.y()), c->Footer().Hint());
            }
        } else {
            HideHint();
            FooterHintColumn = nullptr;
        }
    }
    if (area != haCells) {
        if (HintKind == 3 || HintKind == 4)
            HideHint();
        // PlayHoverCell is the cell whose play last had the mouse. The rows may have changed
        // since, so the cell is checked before its play is told that the mouse has left.
        if (IsValidCell(PlayHoverCell.x(), PlayHoverCell.y()))
            if (TColumnPlay* play = Columns()->GetItem(PlayHoverCell.x())->Play())
                play->MouseLeave();
        PlayHoverCell = QPoint(-1, -1);
    } else {
        CellMove(shift, p, previousHover);
    }
    if (area == haIndicator) {
        const TRect body = GetBodyRect();
        if (HasOption(goRowResizing) && RowAtSizingEdge(p) >= 0)
            viewport()->setCursor(GxCursor(crVertSplit));
        else if (p.y() >= body.Top && GetRowCount() > 0 && p.y() < GetRowRect(GetLastRowOnPage()).Bottom)
            viewport()->setCursor(GxCursor(crIndicatorSelect));
        else
            viewport()->unsetCursor();
    } else if (area == haNone) {
        HideHint();
        viewport()->unsetCursor();
    }
}

void TGxCustomGrid::HeaderMove(Qt::MouseButtons buttons, const QPoint& p)
{
    EdgeColumn = ColumnAtSizingEdge(p.x());
    if (EdgeColumn)
        viewport()->setCursor(GxCursor(crHorzSplit));
    else
        viewport()->unsetCursor();
    // The column's coDisableMoving and the grid's goDisableColumnMoving can each forbid the move.
    // The candidate is set only by a left press on a clickable header, so a button pressed
    // elsewhere and dragged over the header moves nothing.
    if (PressedColumnCandidate && (buttons & Qt::LeftButton) && !(PressedColumnCandidate->Options() & coDisableMoving) &&
        !HasOption(goDisableColumnMoving) && IsOutsideSquare(p, DownPoint, kColumnMoveSlackPx)) {
        StartColumnMove(p);
        return;
    }
    TGxCustomColumn* c = ColumnAt(p.x());
    if (c && !c->Header().Hint().isEmpty()) {
        if (c != HeaderHintColumn) {
            HeaderHintColumn = c;
            const QPoint at = viewport()->mapToGlobal(QPoint(c->GetDrawLeft(), HeaderSize() + 2));
            ShowHint(2, TRect(at.x(), at.y(), at.x() + ClientWidth(), at.y()), c->Header().Hint());
        }
    } else {
        if (HintKind == 2)
            HideHint();
        HeaderHintColumn = nullptr;
    }
    SetHotColumn(c);
}

void TGxCustomGrid::SetHotColumn(TGxCustomColumn* column)
{
    if (column == FHotColumn)
        return;
    TGxCustomColumn* old = FHotColumn;
    // Set before the repaints, so the old header is drawn as no longer hot. The field is kept up
    // to date in styles without hot tracking too; they only skip the repaint.
    FHotColumn = column;
    if (CurrentDisplay()->GetStyleOptions() & soHotTracking) {
        if (old)
            RefreshColumn(old, gaHeader);
        if (column)
            RefreshColumn(column, gaHeader);
    }
}

// Follows the mouse over the cells: tells the old cell's play that the mouse left, gives the new
// one the move, sets the cursor and picks a hint. The order settles which hint wins: a text that
// does not fit comes before the cell's own hint.
void TGxCustomGrid::CellMove(Qt::KeyboardModifiers shift, const QPoint& p, const QPoint& previousHover)
{
    HoverCell = CellAt(p);
    if (HoverCell != PlayHoverCell) {
        if (IsValidCell(PlayHoverCell.x(), PlayHoverCell.y()))
            if (TColumnPlay* play = Columns()->GetItem(PlayHoverCell.x())->Play())
                play->MouseLeave();
        PlayHoverCell = HoverCell;
    }
    if (!IsValidCell(HoverCell.x(), HoverCell.y())) {
        viewport()->unsetCursor();
        HintKind = 0;
        HideHint();
        return;
    }
    const int col = HoverCell.x(), row = HoverCell.y();
    TGxCustomColumn* column = Columns()->GetItem(col);
    // The placing, the play, the measure and the texts below call handlers
    // that may remove or move the cell under the mouse: the move then ends
    // without a hint, and the next one finds what is under the mouse now.
    THeldCell held(this, col, row);
    const auto cellGone = [&] {
        if (held.StaysPut())
            return false;
        HoverCell = QPoint(-1, -1);
        HintKind = 0;
        HideHint();
        return true;
    };
    const TRect rect = GetCellRect(col, row);
    if (cellGone())
        return;
    if (column->Play() && !ReadOnly && PreparePlay(col, row, rect, false)) {
        column->Play()->MouseMove(shift, p.x() - rect.Left, p.y() - rect.Top);
        if (cellGone())
            return;
    }
    // Over the cell being edited there is no hint, and the cursor is left as it is.
    if (col == FEditCol && row == FEditRow) {
        HideHint();
        return;
    }
    if (column->Cursor() != 0)
        viewport()->setCursor(GxCursor(column->Cursor()));
    else
        viewport()->unsetCursor();
    // Cursor and play follow each move, but the measuring and the handlers behind the hints run
    // only when the mouse enters another cell.
    if (HoverCell == previousHover)
        return;
    if (column->Options() & coShowTextFitHint) {
        const bool fits = TextFits(col, row);
        if (cellGone())
            return;
        if (!fits) {
            QString text = GetDisplayText(col, row);
            if (cellGone())
                return;
            // The handler may put another text in place of the cell's, and an empty one suppresses
            // the hint.
            DoApplyCell(col, row, text);
            if (cellGone())
                return;
            if (text.isEmpty()) {
                HideHint();
            } else {
                const QPoint at = viewport()->mapToGlobal(QPoint(rect.Left, rect.Top));
                ShowHint(3, TRect(at.x(), at.y(), at.x() + ClientWidth(), at.y()), text);
            }
            return;
        }
    }
    if (HintKind != 3) {
        const QString hint = GetCellHint(col, row);
        if (cellGone())
            return;
        if (!hint.isEmpty()) {
            const int width = GridStyle() == gsSlides ? column->SlideBounds().Width() : column->Width();
            // The hint stands at the cell's right edge, 20 pixels above its top. A cell reaching
            // past the right side of the grid has its hint at that side instead.
            const int x = std::min(rect.Left + width, ClientWidth());
            const QPoint at = viewport()->mapToGlobal(QPoint(x, rect.Top - 20));
            ShowHint(4, TRect(at.x(), at.y(), at.x() + kCellHintMaxWidth, at.y()), hint);
            return;
        }
    }
    HintKind = 0;
    HideHint();
}

// Tells whether the cell's text can be read in full, by laying it out through the column's
// display. Without a display there is nothing to measure and the text counts as fitting.
bool TGxCustomGrid::TextFits(int col, int row)
{
    TGxCustomColumn* column = Columns()->GetItem(col);
    TColumnDisplay* d = column->Display();
    if (!d)
        return true;
    // A handler that takes the cell away leaves no text to show a hint for.
    if (!PrepareMeasure(column, col, row, GetCellRect(col, row)))
        return true;
    const int width = GridStyle() == gsSlides ? column->SlideBounds().Width() : column->Width();
    // Only what the cell can show is measured: a text of megabytes laid out
    // whole on each hover stalls the grid. A line longer than a line of the
    // cell can show is wider than the cell.
    const QString text = d->AsString;
    const TRect cell = GetCellRect(col, row);
    const bool wordWrap = column->WrapKind() == wkWordWrap;
    // The character count goes first, so an overlong line is rejected without being laid out. The
    // 5 pixels leave room beside the text: in a column 100 wide, 95 pixels of text fit and 96 do
    // not.
    if (!wordWrap && !column->IsMultiLine(text, cell, TDrawTextFlags()))
        return text.size() <= ShowableLimit(width) && d->GetContentSize().width() + 5 <= width;
    // Two lines more than fill the cell are kept: height 40 with a 16 pixel font gives 2 + 2 = 4.
    // The lower limits of 1 avoid a division by zero.
    const int lines = std::max(1, cell.Height()) / std::max(1, QFontMetrics(column->Font()).height()) + 2;
    d->AsString = CutToShowableLines(text, width, lines, wordWrap, true);
    const bool fits = d->GetContentSize().width() + 5 <= width;
    // The cut text was for measuring only; the display gets its whole text back.
    d->AsString = text;
    return fits;
}

// Of the given rectangle only the left top corner is used: the width comes from the kind, the size
// from the laid-out text. HintKind is set only once the hint really shows, so a call that returns
// early leaves the old kind.
void TGxCustomGrid::ShowHint(int kind, const TRect& at, const QString& text)
{
    if (!IsParentFormActive(this))
        return;
    // The hint for a text that does not fit shows even when the application's hints are switched
    // off.
    if (kind != 3 && !ApplicationShowHint())
        return;
    CreateHintWindow();
    const int maxWidth = kind == 4 ? kCellHintMaxWidth : std::max(ClientWidth(), 50);
    // The hint is laid out and sized to its text: of a text of megabytes only
    // the lines a screen can hold are, the rest could never show.
    const QScreen* screen = QGuiApplication::screenAt(QPoint(at.Left, at.Top));
    // A point outside all screens has no screen, so the primary one stands in, and 4096 pixels if
    // there is none either. A screen 1080 high with a 16 pixel font allows 67 + 2 = 69 lines.
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    const int high = screen ? screen->geometry().height() : 4096;
    const int lines = high / std::max(1, QFontMetrics(m_hint->font()).height()) + 2;
    const QString shown = CutToShowableLines(text, maxWidth, lines, true, true);
    const TRect size = m_hint->CalcHintRect(maxWidth, shown);
    HintKind = kind;
    m_hint->ActivateHint(TRect(at.Left, at.Top, at.Left + size.Width(), at.Top + size.Height()), shown);
}

void TGxCustomGrid::CreateHintWindow()
{
    // The window draws in the palette's tool-tip colours, the application's hint colours.
    if (!m_hint)
        m_hint = std::make_unique<THintWindow>();
}

void TGxCustomGrid::HideHint()
{
    // The window object is kept and used again by the next ShowHint. Before the first hint there
    // is none, and hiding is then harmless.
    if (m_hint)
        m_hint->ReleaseHandle();
    if (HintKind != 0)
        HintKind = 0;
}

void TGxCustomGrid::StartColumnMove(const QPoint&)
{
    TGxCustomColumn* c = PressedColumnCandidate;
    // Set before the drag starts: the box takes the mouse, and without this flag focusOutEvent and
    // changeEvent would end the move as a lost focus.
    GridState |= gsColumnMoving;
    m_dragBox->setFont(font());
    // The box is laid exactly over the column's header and told where the press was.
    const QPoint screen = viewport()->mapToGlobal(QPoint(c->GetDrawLeft(), 0));
    m_dragBox->SetScreenBounds(screen, QSize(c->Width(), HeaderSize()));
    m_dragBox->StartDrag(DownPoint.x(), DownPoint.y(), c, false);
}

// The band in which a drop places the column: from the top of the grid down to the first row, and
// no wider than the header or the visible width.
bool TGxCustomGrid::InMoveBand(const QPoint& p) const
{
    const int right = std::min(GetHeaderRect().Right, ClientWidth());
    return p.x() >= 0 && p.x() < right && p.y() >= 0 && p.y() < GetBodyRect().Top;
}

void TGxCustomGrid::DragBoxMove(const QPoint& screen)
{
    TGxCustomColumn* c = m_dragBox->Column();
    if (!c)
        return;
    const QPoint p = viewport()->mapFromGlobal(screen);
    if (InMoveBand(p)) {
        const int target = DropPosition(c, p.x());
        // With goLockFixedCols neither the column nor its target may be among the fixed ones.
        // DragBoxDrop makes the same test and must keep doing so, or the arrows would promise a
        // drop that is then refused.
        if (!HasOption(goLockFixedCols) || (target >= GetFixedCols() && c->Position() >= GetFixedCols())) {
            if (Columns()->GetPositionItem(target)->Visible())
                ShowDropArrows(c->Position(), target, false);
            m_dragBox->unsetCursor();
            return;
        }
    }
    HideDropArrows();
    m_dragBox->setCursor(GxCursor(crColumnNoDrag));
}

// Ends a column move: inside the band the column takes its new place, outside it is hidden if
// goCanHideColumn allows that. MouseUp does not see this release, so the press is cleared here;
// FPressedColumn goes without a header click, since a move is not a click.
void TGxCustomGrid::DragBoxDrop(const QPoint& screen)
{
    TGxCustomColumn* c = m_dragBox->Column();
    m_dragBox->unsetCursor();
    if (c) {
        const QPoint p = viewport()->mapFromGlobal(screen);
        if (InMoveBand(p)) {
            const int target = DropPosition(c, p.x());
            if (!HasOption(goLockFixedCols) || (target >= GetFixedCols() && c->Position() >= GetFixedCols()))
                if (target != c->Position())
                    Columns()->Move(c->Position(), target);
        } else if (HasOption(goCanHideColumn)) {
            c->SetVisible(false);
        }
        RefreshColumn(c, gaHeader);
    }
    PressedColumnCandidate = nullptr;
    DownPoint = QPoint(-1, -1);
    FPressedColumn = nullptr;
    HideDropArrows();
    GridState &= ~(gsColumnMoving | gsHeaderPressed);
    viewport()->update();
}

// Works out where the insertion line lies for a move between two positions and puts the arrows
// there. A move to the column's own place hides them unless samePlace asks for them.
void TGxCustomGrid::ShowDropArrows(int fromPos, int toPos, bool samePlace)
{
    TGxColumns* cols = Columns();
    TGxCustomColumn* t = cols->GetPositionItem(toPos);
    int x = 0;
    if (fromPos == toPos) {
        if (!samePlace) {
            HideDropArrows();
            return;
        }
        x = t->Left;
    } else if (cols->GetPositionItem(fromPos)->Visible()) {
        const int place = t->GetVisiblePlace();
        x = fromPos < toPos && (place == 2 || place == 3) ? t->Left + t->Width() : t->Left;
    } else {
        // A hidden column that is brought in gets its arrows on the far side of the target: the
        // right edge when it comes from the left, otherwise the left edge.
        x = toPos > fromPos ? t->Left + t->Width() : t->Left;
    }
    // Up to here x counts from the start of the columns. Scrolling targets are shifted into the
    // viewport, so 280 at scroll position 50 becomes 230; fixed columns do not scroll.
    if (toPos >= GetFixedCols())
        x -= HorzScrollPosition();
    PlaceDropArrows(viewport()->mapToGlobal(QPoint(x, 0)));
}

void TGxCustomGrid::PlaceDropArrows(const QPoint& s)
{
    m_topArrow->SetScreenBounds(QPoint(s.x() - 4, s.y() - 12), m_topArrow->size());
    m_bottomArrow->SetScreenBounds(QPoint(s.x() - 4, s.y() + HeaderSize() - 1), m_bottomArrow->size());
    m_topArrow->show();
    m_bottomArrow->show();
    // The arrows share the top-level window with its other widgets, which could otherwise cover
    // them.
    m_topArrow->raise();
    m_bottomArrow->raise();
}

void TGxCustomGrid::HideDropArrows()
{
    m_topArrow->hide();
    m_bottomArrow->hide();
}

// Finishes what MouseDown began and MouseMove carried on, at most one gesture for each release: a
// row move, a column sizing or a row sizing returns at once. Only a plain click gets on to the
// header click, the sort, the cell release or the footer.
void TGxCustomGrid::MouseUp(Qt::MouseButton button, Qt::KeyboardModifiers shift, const QPoint& p)
{
    // The press is copied and cleared before any handler runs, so a handler that brings in further
    // mouse events does not find it still under way.
    TGxCustomColumn* pressed = PressedColumnCandidate;
    PressedColumnCandidate = nullptr;
    const QPoint down = DownPoint;
    DownPoint = QPoint(-1, -1);
    if (GridState & gsRowMoving) {
        int target = RowDropTarget(p.y());
        RepaintDropMarker(DropRow);
        if (target >= 0 && PressedRow >= 0 && PressedRow < GetRowCount()) {
            // RowDropTarget counts places with the pressed row still in its own. Taking it out
            // moves the rows after it up: row 1 dropped before row 4 lands at 3, while row 3
            // dropped before row 1 lands at 1.
            if (PressedRow < target)
                --target;
            target = std::min(target, GetRowCount() - 1);
            // The move takes the pressed row along: the events name where it was.
            const int from = PressedRow;
            THeldCell moved(this, -1, from);
            const uint64_t changes = RowChanges();
            // An OnRowMove that changed the rows asked about places that are
            // no longer where the user dropped: nothing moves.
            if (DoRowMove(from, target) && RowChanges() == changes) {
                MoveRow(from, target);
                DoAfterRowMove(from, target);
                // The moved row, wherever the handlers left it.
                if (moved.Refresh())
                    SetSelectedRow(moved.Row);
            }
        }
        GridState &= ~gsRowMoving;
        PressedRow = -1;
        DropRow = PreviousDropRow = -1;
        viewport()->unsetCursor();
        return;
    }
    GridState &= ~gsHeaderPressed;
    if (SizingColumn) {
        // The one place where the dragged width is applied. MouseMove has already held the delta
        // to MinWidth.
        SizingColumn->SetWidth(SizingColumn->Width() + SizingDelta);
        SizingColumn = nullptr;
        EdgeColumn = nullptr;
        GridState &= ~gsColumnSizing;
        viewport()->update();
        return;
    }
    if (SizingRow >= 0) {
        const int row = SizingRow;
        SizingRow = -1;
        if (row >= GetRowCount()) {
            viewport()->update();
            return;
        }
        // The row may have moved down under the guide line since it was
        // placed. Measuring the rows above it may run a handler that takes
        // rows away: the height goes to the row where it is now, or nowhere.
        THeldCell held(this, -1, row);
        int top = GetRowTop(row);
        if (held.Refresh() && held.Row != row)
            top = GetRowTop(held.Row);
        // The height is the distance from the row's top to the guide line: a line at 75 under a
        // top at 60 gives 15, and a line at 62 gives the least height of 8.
        if (held.Refresh() && IsValidRow(held.Row))
            SetRowHeight(held.Row, std::max(kMinRowHeight, SizingLineY - top));
        viewport()->update();
        return;
    }
    PressedRow = -1;
    if (FPressedColumn) {
        TGxCustomColumn* c = FPressedColumn;
        // Cleared before the handler runs, so the header is no longer drawn as pressed if the
        // click repaints it.
        FPressedColumn = nullptr;
        DoHeaderClick(c->GetIndex());
        RefreshColumn(c, gaHeader);
    }
    // A release of another button only closes the edit; the clicks and the sorting below belong to
    // the left button.
    if (button != Qt::LeftButton) {
        EndEdit();
        return;
    }
    switch (GetHitArea(p)) {
    case haCells:
        DownPoint = down;
        CellRelease(button, shift, p);
        DownPoint = QPoint(-1, -1);
        break;
    case haFooter:
        if (TGxCustomColumn* c = ColumnAt(p.x()); c)
            DoFooterClick(c->GetIndex());
        break;
    case haHeader: {
        TGxCustomColumn* c = ColumnAt(p.x());
        // Sorting needs press and release on the same header. A column that is already sorted
        // turns its direction round, any other becomes sorted.
        if (c && c == pressed && (c->Options() & coCanSort)) {
            if (c->Sorted())
                c->SetSortKind(c->SortKind() == skAscending ? skDescending : skAscending);
            else
                c->SetSorted(true);
        }
        break;
    }
    case haInput:
        if (TGxCustomColumn* c = ColumnAt(p.x()))
            EditInputCell(c, QString());
        break;
    default:
        if (GridState & gsRangeSelected)
            ClearSelection();
        break;
    }
}

// The second half of a cell click: the click event, then the column's play, then perhaps the
// editor. Press and release must be in the same cell for any of the three, and a cell taken away
// by a handler on the way ends it.
void TGxCustomGrid::CellRelease(Qt::MouseButton button, Qt::KeyboardModifiers shift, const QPoint& p)
{
    const QPoint cell = CellAt(p);
    const bool same = cell == DownCell;
    int col = cell.x(), row = cell.y();
    if (col >= 0 && row >= 0 && row < GetRowCount() && same) {
        THeldCell held(this, col, row);
        DoCellClick(col, row);
        if (!held.Refresh())
            return;
        col = held.Col;
        row = held.Row;
    }
    if (!Columns()->IsValidIndex(col))
        return;
    // A selected range is not followed by an edit. A release below the last row clears it, one on
    // a row leaves it alone.
    if (GridState & gsRangeSelected) {
        if (row == -1)
            ClearSelection();
        return;
    }
    if (!same || !IsValidCell(col, row))
        return;
    // Measured: a measuring handler may take the cell away.
    THeldCell measured(this, col, row);
    TRect rect = GetCellRect(col, row);
    // Stricter than after the click event: a cell that has only moved ends the release too,
    // because the rectangle was measured for its old place.
    if (!measured.Refresh() || measured.Col != col || measured.Row != row)
        return;
    TGxCustomColumn* column = Columns()->GetItem(col);
    if (PlayAllowed(column) && !ReadOnly &&
        !RunPlay(column, col, row, rect, [&](TColumnPlay* play) {
            play->MouseUp(button, shift, p.x() - rect.Left, p.y() - rect.Top);
        }))
        return;
    // The indent of the row's level is cut off the left of the cell, so a click in it does not
    // open the editor.
    int indent = rect.Left;
    column->ApplyLevelIndent(GetRowLevel(row), indent);
    rect.Left = indent;
    // With goSecondClickEdit the first click only selects; the edit needs a press on the cell that
    // already had the focus, as CellPress noted.
    if (rect.Contains(p) && (!HasOption(goSecondClickEdit) || SecondClick) && CanEdit())
        EditCell(col, row, GetCells(col, row));
}

// ----------------------------------------------------------------- drop marker

int TGxCustomGrid::DropMarkerY(int row)
{
    // The marker runs one pixel above the row it drops before. For the first row on screen that
    // pixel would lie outside the body, so it runs on the row's top. The row may be one past the
    // last, for a drop at the end.
    const TRect r = GetRowRect(row);
    return row == FFirstRow ? r.Top : r.Top - 1;
}

// The three areas have to cover all that paintEvent draws for the marker: the two arrow heads, 5
// pixels up and down from y, and the line, whose strip also holds their tips. If the drawing
// changes, change these with it, or parts of the old marker stay on screen.
void TGxCustomGrid::RepaintDropMarker(int row)
{
    if (row < 0)
        return;
    const int y = DropMarkerY(row);
    const int rt = GetBodyRect().Right;
    InvalidateArea(TRect(0, y - 5, 7, y + 6));
    InvalidateArea(TRect(rt - 7, y - 5, rt + 1, y + 6));
    InvalidateArea(TRect(7, y, rt, y + 1));
}

// ----------------------------------------------------------------------- paint

void TGxCustomGrid::paintEvent(QPaintEvent* event)
{
    TGxCustomGridControl::paintEvent(event);
    if (IsUpdating())
        return;
    // The sizing guide lines and the row drop marker are state drawn over the grid.
    const bool sizingColumn = SizingColumn != nullptr;
    const bool sizingRow = SizingRow >= 0;
    const bool moving = (GridState & gsRowMoving) && DropRow >= 0;
    if (!sizingColumn && !sizingRow && !moving)
        return;
    QPainter p(viewport());
    if (sizingColumn || sizingRow) {
        // Inverts the pixels under the lines, so they show on light and dark cells alike and the
        // black given below does not matter. The grid has just been painted afresh, so an update
        // of the viewport is enough to remove an old line.
        p.setCompositionMode(QPainter::RasterOp_NotDestination);
        if (sizingColumn) {
            p.fillRect(QRect(SizingLeftX, 0, 1, ClientHeight()), Qt::black);
            p.fillRect(QRect(SizingRightX, 0, 1, ClientHeight()), Qt::black);
        }
        if (sizingRow)
            p.fillRect(QRect(0, SizingLineY, ClientWidth(), 1), Qt::black);
        // Back to normal drawing, or the red marker would invert the grid as well.
        p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    }
    if (moving) {
        const int y = DropMarkerY(DropRow);
        const int rt = GetBodyRect().Right;
        const QColor red(255, 0, 0);
        p.setPen(red);
        p.setBrush(red);
        p.drawPolygon(QPolygon({QPoint(0, y - 2), QPoint(2, y - 2), QPoint(2, y - 5), QPoint(7, y), QPoint(2, y + 5),
                                QPoint(2, y + 2), QPoint(0, y + 2)}));
        p.drawPolygon(QPolygon({QPoint(rt - 1, y - 2), QPoint(rt - 3, y - 2), QPoint(rt - 3, y - 5), QPoint(rt - 8, y),
                                QPoint(rt - 3, y + 5), QPoint(rt - 3, y + 2), QPoint(rt - 1, y + 2)}));
        p.drawLine(8, y, rt - 8, y);
    }
}

// ------------------------------------------------------------------- keyboard

void TGxCustomGrid::keyPressEvent(QKeyEvent* event)
{
    RunShowingErrors(this, [&] {
        int key = event->key();
        const bool tab = key == Qt::Key_Tab || key == Qt::Key_Backtab;
        if (tab && !WantsTabKey()) {
            // Not the grid's key: it moves the focus (no other widget took it).
            event->ignore();
            return;
        }
        // The key goes by reference: a handler sets it to 0 to say that it is used up, and the
        // character of the same event is then not typed.
        KeyDown(key, event->modifiers());
        if (key == 0) {
            event->accept();
            return;
        }
        const QString text = event->text();
        // With Ctrl or Alt held the text is part of a shortcut and must neither start an edit nor
        // feed the type-ahead.
        if (!text.isEmpty() && !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
            QChar c = text.at(0);
            // A character beyond the basic plane is a surrogate pair in one
            // event: an edit it starts gets both halves, since the editor
            // drops a lone first half and the cell would lose the character.
            m_typedPair = text.size() == 2 && text.at(0).isHighSurrogate() && text.at(1).isLowSurrogate() ? text : QString();
            KeyPress(c);
            m_typedPair.clear();
        }
        event->accept();
    });
}

void TGxCustomGrid::keyReleaseEvent(QKeyEvent* event)
{
    RunShowingErrors(this, [&] {
        int key = event->key();
        KeyUp(key, event->modifiers());
    });
    event->accept();
}

void TGxCustomGrid::KeyDown(int& key, Qt::KeyboardModifiers shift)
{
    // Tab is the grid's key only when it wants it; from the editor too.
    if ((key == Qt::Key_Tab || key == Qt::Key_Backtab) && !WantsTabKey())
        return;
    // The program's handler comes before the navigation and can put another key in place of this
    // one, or 0 to stop it.
    if (OnKeyDown)
        OnKeyDown(this, key, shift);
    if (key != 0)
        KeyNavigate(key, shift);
}

void TGxCustomGrid::KeyUp(int& key, Qt::KeyboardModifiers shift)
{
    if (OnKeyUp)
        OnKeyUp(this, key, shift);
}

// Selects the visible rows between a and b, both included and in either order: (5, 2) selects 2 to
// 5. Without both selection options, with a missing row (-1) or with a single row it does nothing
// and leaves gsRangeSelected as it was.
void TGxCustomGrid::SelectRowRange(int a, int b)
{
    if (a == b || !HasOption(goMultiSelect) || !HasOption(goSelectFullRow) || a < 0 || b < 0)
        return;
    for (int r = std::min(a, b); r <= std::max(a, b) && r < GetRowCount(); ++r)
        if (GetRowVisible(r))
            SetSelected(r, true);
    GridState |= gsRangeSelected;
}

void TGxCustomGrid::SelectRowTo(int row, Qt::KeyboardModifiers shift)
{
    if (!IsValidRow(row))
        return;
    // A page key leaves the input line for the rows, as the arrows do.
    SetInputSelected(false);
    // With Shift the selection so far is kept and the row joins it; without Shift the row replaces
    // it.
    SelectCell(FSelectedColumn, row, shift & Qt::ShiftModifier, !(shift & Qt::ShiftModifier), false);
    ScrollRowIntoView(row);
}

// Turns a key into a move of the focus. Rows are counted in visible ones, and the values taken at
// the start (page, count, selected, top) describe the grid before the move; code after a move must
// read FSelectedRow again.
void TGxCustomGrid::KeyNavigate(int& key, Qt::KeyboardModifiers shift)
{
    if (HasOption(goDisableKeys))
        return;
    // While a cell or the input line is edited, the arrows, Home and End belong to the editor. Tab
    // and the page keys still move the focus.
    const bool editing = GridState & (gsEditing | gsInputEditing);
    if (editing && (key == Qt::Key_End || key == Qt::Key_Home || key == Qt::Key_Left || key == Qt::Key_Right ||
                    key == Qt::Key_Up || key == Qt::Key_Down))
        return;
    // The page is measured first: the measuring handler may change the rows.
    const int page = std::max(1, GetVisibleRowCount(false));
    const int count = GetRowCount();
    const int selected = FSelectedRow;
    // The first row on screen: the top row may be hidden (a sort can bring a
    // hidden row up there), and a page key must not focus a row nobody sees.
    const int top = NextVisibleRow(FFirstRow);
    // The row `steps` visible rows away, never past the first or last visible row.
    auto stepVisible = [&](int from, int steps) {
        // With row 2 hidden, two steps down from row 1 end at row 4. When the rows run out, the
        // result is the last visible one reached, or the start if there was none.
        int r = from;
        const int dir = steps < 0 ? -1 : 1;
        for (int n = std::abs(steps), next = from + dir; n > 0 && next >= 0 && next < GetRowCount(); next += dir) {
            if (GetRowVisible(next)) {
                r = next;
                --n;
            }
        }
        return r;
    };
    const bool withShift = shift & Qt::ShiftModifier;
    // Ctrl alone would toggle the row Home or End lands on, just after the
    // range above selected it; with Shift it adds the range to the selection.
    const Qt::KeyboardModifiers endShift = withShift ? shift : Qt::KeyboardModifiers();
    switch (key) {
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
        // Through the focused cell; TabLeaveControl lets the focus go at the ends.
        if (key == Qt::Key_Backtab || withShift)
            SelectLeftCell(true);
        else
            SelectRightCell(true);
        break;
    case Qt::Key_Shift:
        // The anchor is taken when Shift goes down, before any move, so the page keys that follow
        // select from the row that had the focus then.
        ShiftAnchorRow = selected;
        break;
    case Qt::Key_PageUp:
        if (withShift && selected == 0)
            break;
        // Without a focused row the count starts at row 0, which may be hidden.
        SelectRowTo(selected > top ? top : NextVisibleRow(stepVisible(std::max(selected, 0), -page)), shift);
        if (withShift)
            SelectRowRange(ShiftAnchorRow, FSelectedRow);
        break;
    case Qt::Key_PageDown:
        if (withShift && selected == count - 1)
            break;
        // The first press goes to the bottom of the page on screen, the next ones a page further.
        // With top row 10 and a page of 5, row 12 goes to the bottom row and row 14 to row 19; in
        // a grid of 18 rows, row 14 goes to the last row instead.
        if (selected < top + page - 1)
            SelectRowTo(GetRowBelowTop(page), shift);
        else if (selected + page > count)
            SelectLastRow(Qt::NoModifier);
        else
            SelectRowTo(stepVisible(selected, page), shift);
        if (withShift)
            SelectRowRange(ShiftAnchorRow, FSelectedRow);
        break;
    case Qt::Key_End:
        if (count > 0) {
            // Runs before the focus moves and reaches from the old row to the end; without a
            // focused row it starts at the first visible one.
            SelectRowRange(selected >= 0 ? selected : GetFirstVisibleRow(), count - 1);
            if (HomeEndBehaviour == hebTopBottom) {
                if (Columns()->IsValidIndex(FSelectedColumn))
                    SelectLastRow(endShift);
            } else {
                SelectLastInputColumn();
            }
        }
        break;
    case Qt::Key_Home:
        if (count > 0) {
            SelectRowRange(0, selected >= 0 ? selected : GetLastVisibleRow());
            if (HomeEndBehaviour == hebTopBottom) {
                if (Columns()->IsValidIndex(FSelectedColumn))
                    SelectFirstRow(endShift);
            } else {
                SelectFirstInputColumn();
            }
        }
        break;
    case Qt::Key_Left:
        // When full rows are selected and no single cell is marked, there is no column focus to
        // see, so the key scrolls sideways instead. The input line always works by columns.
        if (FInputSelected || !HasOption(goSelectFullRow) || HasAppearance(aoIndicateSelectedCell))
            SelectPreviousColumn(mkUndefined);
        else
            HorzScrollBar()->LineUp();
        break;
    case Qt::Key_Right:
        if (FInputSelected || !HasOption(goSelectFullRow) || HasAppearance(aoIndicateSelectedCell))
            SelectNextColumn(mkUndefined);
        else
            HorzScrollBar()->LineDown();
        break;
    case Qt::Key_Up:
        SelectPreviousRow(shift);
        break;
    case Qt::Key_Down:
        SelectNextRow(shift, false, false);
        break;
    case Qt::Key_A:
        if (shift & Qt::ControlModifier)
            SelectAllRows();
        break;
    default:
        break;
    }
}

// Lets an arrow key leave the editor when goArrowKeyExitEditing is set and the editor agrees. True
// means that the key is used and the editor must not act on it.
bool TGxCustomGrid::EditorKeyDown(QKeyEvent* event)
{
    const int key = event->key();
    if (key != Qt::Key_Left && key != Qt::Key_Right && key != Qt::Key_Up && key != Qt::Key_Down)
        return false;
    if (!HasOption(goArrowKeyExitEditing) || !FEditor || !FEditor->CanExitOnKey(key))
        return false;
    // The value is stored before the editor closes, and the edit must be over before KeyDown,
    // because KeyNavigate ignores the arrows while one is running.
    ApplyEdit();
    EndEdit();
    int k = key;
    KeyDown(k, event->modifiers());
    return true;
}

// Takes one typed character. It goes to the program's handler, the column's play, the editor it
// may open, and last the type-ahead search; a step that uses the character up sets it to null, and
// the later ones then leave it alone.
void TGxCustomGrid::KeyPress(QChar& key)
{
    if (OnKeyPress)
        OnKeyPress(this, key);
    if (key.isNull() || (GridState & (gsEditing | gsInputEditing)) || HasOption(goDisableKeys) || key == QChar(27))
        return;
    // Return is used up here even when WantReturns is off, so it cannot open an editor as a typed
    // character.
    if (key == QChar(13) || key == QChar(10)) {
        if (WantReturns)
            EnterReturn();
        key = QChar();
        return;
    }
    if (!Columns()->IsValidIndex(FSelectedColumn) || (!FInputSelected && !IsValidRow(FSelectedRow)))
        return;
    TGxCustomColumn* column = Columns()->GetItem(FSelectedColumn);
    // A hidden column takes no typed character: its editor would lie over
    // the column beside it, and a play would change a cell nobody sees.
    if (!column->Visible())
        return;
    if (PlayAllowed(column) && !ReadOnly && !FInputSelected &&
        PreparePlay(FSelectedColumn, FSelectedRow, GetCellRect(FSelectedColumn, FSelectedRow), true)) {
        column->Play()->KeyPress(key);
        // The play's handlers may have deleted its column: the key is spent.
        if (column->Removed())
            return;
    }
    if (key == QChar(9)) {
        key = QChar();
        return;
    }
    // The whole pair is used only if the key is still its first half; a character that a handler
    // put in its place is taken as it is.
    const QString typed = !m_typedPair.isEmpty() && m_typedPair.at(0) == key ? m_typedPair : QString(key);
    if (!key.isNull() && column->IsValidChar(key)) {
        if (FInputSelected)
            EditInputCellWithKey(FSelectedColumn, typed);
        else
            EditCellWithKey(FSelectedColumn, FSelectedRow, typed);
    }
    if (FInputSelected || key.isNull() || IsEditing())
        return;
    // The search takes characters only in columns that cannot be edited; in the others typing is
    // meant for the cell.
    if (!(column->Options() & coEditing) && GetRowCount() > 0)
        FeedTypeAhead(typed);
}

// In the rows Return moves the focus the way SelectionMoveDirection says. On the input line, with
// InputEnterMode set to imAllways, it adds the row and makes the editor ready for the next one.
void TGxCustomGrid::EnterReturn()
{
    if (!FInputSelected) {
        switch (SelectionMoveDirection) {
        case mdDown:
            SelectNextRow(Qt::NoModifier, false, false);
            break;
        case mdUp:
            SelectPreviousRow(Qt::NoModifier);
            break;
        case mdLeft:
            SelectPreviousColumn(mkEnter);
            break;
        case mdRight:
            SelectNextColumn(mkEnter);
            break;
        default:
            break;
        }
    } else if (InputEnterMode == imAllways) {
        ApplyEdit();
        if (FEditor)
            WatchedCall([&] { FEditor->clear(); });
        AddInputRow();
        if (Columns()->IsValidIndex(FInputColumn) && FEditor) {
            // The editor gets the column's input value again, selected as a whole so that typing
            // replaces it. Setting the text can run handlers that close the editor, hence the
            // second look at FEditor.
            WatchedCall([&] { FEditor->setText(Columns()->GetItem(FInputColumn)->InputValue()); });
            if (FEditor)
                FEditor->selectAll();
        }
    }
}

// ---------------------------------------------------------------------- wheel

void TGxCustomGrid::MouseWheelScroll(bool down, Qt::KeyboardModifiers modifiers, const QPoint&)
{
    // Scrolling would move the edited cell away from under its editor.
    if (GridState & gsEditing)
        return;
    const bool page = modifiers & Qt::ControlModifier;
    TGxScrollBar* v = VertScrollBar();
    TGxScrollBar* h = HorzScrollBar();
    if (down) {
        // The vertical bar goes first. Downwards, the horizontal one stands in only while the
        // vertical one is hidden, so a grid that has reached its last row does not start to slide
        // sideways.
        if (v->GetMax() > 0 && !v->IsPastEnd()) {
            page ? v->PageDown() : v->LineDown();
        } else if (GridStyle() == gsReport && h->GetMax() > h->GetPageSize() && !v->GetVisible()) {
            page ? h->PageDown() : h->LineDown();
        }
    } else {
        if (v->GetMax() > 0 && v->GetVisible()) {
            page ? v->PageUp() : v->LineUp();
        } else if (GridStyle() == gsReport && h->GetMax() > h->GetPageSize()) {
            page ? h->PageUp() : h->LineUp();
        }
    }
}

// --------------------------------------------------------------- focus and size

void TGxCustomGrid::ColumnsChange(TColumnsChangeKind kind, int index, int index2)
{
    TGxCustomGridControl::ColumnsChange(kind, index, index2);
    if (kind != ckDelete && kind != ckClear)
        return;
    // Only asks whether the pointer is still among the columns; after a clear each remembered
    // column counts as gone.
    auto gone = [&](const TGxCustomColumn* c) { return c && (kind == ckClear || Columns()->IndexOf(c) < 0); };
    if (gone(HeaderHintColumn) || gone(FooterHintColumn)) {
        HideHint();
        HeaderHintColumn = FooterHintColumn = nullptr;
    }
    if (gone(EdgeColumn))
        EdgeColumn = nullptr;
    if (gone(PressedColumnCandidate) || gone(SizingColumn) || gone(m_dragBox->Column())) {
        // The column being pressed, sized or moved is gone: so is that gesture.
        EndInteractions();
        EdgeColumn = nullptr;
    }
}

// Carries the rows that a gesture remembers along when rows are added, removed or moved, so that a
// press or a drag goes on with the same row and not the same number. A gesture whose row is gone
// loses it.
void TGxCustomGrid::FollowRows(const TRowMap& moved)
{
    TGxCustomGridControl::FollowRows(moved);
    ShiftAnchorRow = FollowedRow(ShiftAnchorRow, moved, true);
    if (DownCell.y() >= 0) {
        const int row = FollowedRow(DownCell.y(), moved, false);
        // Without its row the press has no cell, so the release does not count as a click on
        // whatever row has taken the place.
        DownCell = row >= 0 ? QPoint(DownCell.x(), row) : QPoint(-1, -1);
    }
    // Remembered beforehand: if the sized row is gone, SizingRow is -1 afterwards, but the guide
    // line still has to be wiped off.
    const bool sizing = SizingRow >= 0;
    PressedRow = FollowedRow(PressedRow, moved, false);
    SizingRow = FollowedRow(SizingRow, moved, false);
    if (sizing)
        viewport()->update();
    if (GridState & gsRowMoving) {
        // The drop marker stood between rows that may have moved: the next
        // mouse move places it again.
        DropRow = PreviousDropRow = -1;
        if (PressedRow < 0) {
            GridState &= ~gsRowMoving;
            viewport()->unsetCursor();
        }
        viewport()->update();
    }
}

// Drops any gesture without applying it: a dragged width or height is not stored and a dragged row
// or column stays where it was. It is called on loss of focus, when the window is no longer
// active, and when the column in use is removed.
void TGxCustomGrid::EndInteractions()
{
    HideHint();
    GridState &= ~(gsColumnSizing | gsHeaderPressed | gsColumnMoving | gsRowMoving);
    SetHotColumn(nullptr);
    PressedRow = -1;
    SizingRow = -1;
    SizingColumn = nullptr;
    FPressedColumn = nullptr;
    PressedColumnCandidate = nullptr;
    DownPoint = QPoint(-1, -1);
    DownCell = QPoint(-1, -1);
    HideDropArrows();
    if (m_dragBox->isVisible()) {
        // The mouse is let go before the box is hidden, and only if the box holds it, so another
        // widget's grab is left alone.
        if (QWidget::mouseGrabber() == m_dragBox)
            m_dragBox->releaseMouse();
        m_dragBox->hide();
    }
    viewport()->unsetCursor();
    viewport()->update();
}

void TGxCustomGrid::focusInEvent(QFocusEvent* event)
{
    TGxCustomGridControl::focusInEvent(event);
    // With no rows the input line is the only place that can take typing, so it gets the
    // selection.
    if (GetRowCount() == 0 && HasOption(goInput)) {
        FInputSelected = true;
        RefreshArea(gaInput);
    }
}

void TGxCustomGrid::focusOutEvent(QFocusEvent* event)
{
    TGxCustomGridControl::focusOutEvent(event);
    // The drag box takes the mouse during a column move; that is no focus loss.
    if (GridState & gsColumnMoving)
        return;
    EndInteractions();
}

void TGxCustomGrid::changeEvent(QEvent* event)
{
    TGxCustomGridControl::changeEvent(event);
    // Another window has become active. A column move is left to the drag box, as in
    // focusOutEvent.
    if (event->type() == QEvent::ActivationChange && !isActiveWindow() && !(GridState & gsColumnMoving))
        EndInteractions();
}

void TGxCustomGrid::leaveEvent(QEvent* event)
{
    TGxCustomGridControl::leaveEvent(event);
    RepaintDropMarker(DropRow);
    HintKind = 0;
    HideHint();
    HeaderHintColumn = nullptr;
    SetHotColumn(nullptr);
    DoMouseLeave();
}

void TGxCustomGrid::resizeEvent(QResizeEvent* event)
{
    const int oldHeight = m_lastClientHeight;
    TGxCustomGridControl::resizeEvent(event);
    if (ClientHeight() > oldHeight && oldHeight > 0) {
        // A grid that grew brings rows above the top back while there is room below.
        while (FFirstRow > 0) {
            // Each turn tries whether one more visible row fits above the top. With 12 rows of 20
            // and a body of 200, a first row of 6 goes back to 2, where rows 2 to 11 fill the
            // body; row 1 would need 220.
            const int prev = PreviousVisibleRow(FFirstRow - 1);
            if (prev >= FFirstRow || !GetRowVisible(prev))
                break;
            int used = 0;
            for (int r = prev; r < GetRowCount(); ++r)
                if (GetRowVisible(r))
                    used += GetRowExtent(r) + GridSpace[lpTopBottom];
            if (used > GetBodyRect().Height())
                break;
            const int top = FFirstRow;
            VertScrollBar()->LineUp();
            // If the bar did not move the top row, another turn would find the same state and the
            // loop would never end.
            if (FFirstRow == top)
                break;
        }
    }
    m_lastClientHeight = ClientHeight();
    if (ClientWidth() != m_lastClientWidth) {
        // Needs the old width as well as the new one, so the remembered width is overwritten only
        // after it.
        Columns()->AnchorSlides(m_lastClientWidth, ClientWidth());
        m_lastClientWidth = ClientWidth();
        Columns()->AutoSizeColumns(nullptr, false);
        UpdateHorzScrollBar();
    }
    UpdateVertScrollBar();
    if (GridState & gsEditing)
        EndEdit();
}
