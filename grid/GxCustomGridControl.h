// The grid base: every setting of a grid, its columns and style painters,
// the geometry of header, input line, body, footer and indicator, painting,
// scrolling by rows and pixels, and the events through which the program
// colours, formats and draws cells. Rows and cells are reached only through
// virtual operations that the concrete grid answers from its cell store.
// Selection, sorting and in-place editing live in GxGridSelection.cpp,
// GxGridSorting.cpp and GxGridEditing.cpp; painting in GxGridPaint.cpp and
// scrolling in GxGridScroll.cpp.
#pragma once

#include "grid/GxColumns.h"
#include "grid/GxEdit.h"
#include "grid/GxGridTypes.h"
#include "grid/GxScrollControl.h"

#include <QFont>
#include <QPoint>
#include <QPointer>
#include <QString>

#include <array>
#include <functional>
#include <utility>
#include <vector>
#include <memory>
#include <optional>
#include <stdexcept>

class TGxCustomEdit;
class TStyleDisplay;
class TCellsOwner;
class TRow;
class QKeyEvent;
class QMouseEvent;

class TGxCustomGridControl;

// Raised for a cell outside the grid: "Cell out of bounds (c, r)".
class EGridError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TGxCustomGridControl : public TGxScrollControl, public TGxColumnsOwner {
    Q_OBJECT
public:
    using Sender = TGxCustomGridControl*;

    explicit TGxCustomGridControl(QWidget* parent = nullptr);
    ~TGxCustomGridControl() override;

    // ------------------------------------------------------------- settings
    TGxColumns* Columns() const { return m_columns.get(); }
    TAppearanceOptions AppearanceOptions() const { return FAppearanceOptions; }
    void SetAppearanceOptions(TAppearanceOptions value);
    bool AutoScroll = false;
    TBorderStyle BorderStyle() const { return FBorderStyle; }
    void SetBorderStyle(TBorderStyle value);
    QString Caption() const { return FCaption; }
    void SetCaption(const QString& value);
    TColor Color() const { return FColor; }
    void SetColor(TColor value);
    TColor FontColor() const { return FFontColor; }
    void SetFontColor(TColor value);
    bool EnableVisualStyles() const { return FEnableVisualStyles; }
    void SetEnableVisualStyles(bool value);
    int GetFixedCols() const { return FFixedCols; }
    void SetFixedCols(int value);
    int FooterSize() const { return FFooterSize; }
    void SetFooterSize(int value);
    TColor GridLinesColor() const { return FGridLinesColor; }
    void SetGridLinesColor(TColor value);
    TGridLinesStyle GridLinesStyle() const { return FGridLinesStyle; }
    void SetGridLinesStyle(TGridLinesStyle value);
    TGridStyle GridStyle() const { return FGridStyle; }
    void SetGridStyle(TGridStyle value);
    int HeaderSize() const { return FHeaderSize; }
    void SetHeaderSize(int value);
    THeaderStyle HeaderStyle() const { return FHeaderStyle; }
    void SetHeaderStyle(THeaderStyle value);
    bool HideScrollBar() const { return FHideScrollBar; }
    void SetHideScrollBar(bool value);
    TColor HighlightedTextColor() const { return FHighlightedTextColor; }
    void SetHighlightedTextColor(TColor value);
    TColor InactiveSelectionColor() const { return FInactiveSelectionColor; }
    void SetInactiveSelectionColor(TColor value);
    TDrawingOptions IndicatorDrawingOptions() const { return FIndicatorDrawingOptions; }
    void SetIndicatorDrawingOptions(TDrawingOptions value);
    TInputEnterMode InputEnterMode = imEditing;
    int InputSize() const { return FInputSize; }
    void SetInputSize(int value);
    TGridOptions Options() const { return FOptions; }
    void SetOptions(TGridOptions value);
    bool HasOption(TGridOption o) const { return (FOptions & o) != 0; }
    bool HasAppearance(TAppearanceOption o) const { return (FAppearanceOptions & o) != 0; }
    bool ReadOnly = false;
    int RowSize() const { return FRowSize; }
    virtual void SetRowSize(int value);
    TColor SelectionColor = clHighlight;
    TSelectionMoveDirection SelectionMoveDirection = mdDown;
    TGridSlideOptions SlidesOptions() const { return FSlidesOptions; }
    void SetSlidesOptions(TGridSlideOptions value);
    TColor SlideSelectionColor() const { return FSlideSelectionColor; }
    void SetSlideSelectionColor(TColor value);
    int SlideSize() const { return FSlideSize; }
    void SetSlideSize(int value);
    TSortedStyle SortedStyle() const { return FSortedStyle; }
    void SetSortedStyle(TSortedStyle value);
    bool TabLeaveControl = true;
    THomeEndBehaviour HomeEndBehaviour = hebTopBottom;
    QString Version() const { return QStringLiteral("1.0"); }
    void SetVersion(const QString&) {}
    bool WantReturns = false;
    bool WantTabs = false;
    TStyleDisplay* CurrentDisplay() const { return m_displays[size_t(FHeaderStyle)].get(); }
    TStyleDisplay* Display(THeaderStyle style) const { return m_displays[size_t(style)].get(); }

    // ------------------------------------------------------------- events
    TGxEvent<void(Sender, int col, int row, const QString& value)> OnAfterEdit;
    TGxEvent<void(Sender, int fromPos, int toPos)> OnAfterRowMove;
    TGxEvent<void(Sender, int col)> OnAfterSort;
    TGxEvent<void(Sender, int col, int row, QString& value)> OnApplyCell;
    TGxEvent<void(Sender, int col, int row, QString& value)> OnApplyEditText;
    TGxEvent<void(Sender, int col, int row, bool& accept)> OnBeforeEdit;
    TGxEvent<void(Sender, int col, int row, bool& accept)> OnBeforeSelect;
    TGxEvent<void(Sender, int index, bool& accept)> OnCalculateRow;
    TGxEvent<void(Sender, int col, int row)> OnCellClick;
    TGxEvent<void(Sender, int col, int row)> OnCellDblClick;
    TGxEvent<void(Sender, int col, int row)> OnDeselectCell;
    TGxEvent<void(Sender, int col, int row)> OnSelectCell;
    TGxEvent<void(Sender, int col, int row, TColor& cellColor, TColor& gridColor, TCellState state)> OnCellColoring;
    TGxEvent<void(Sender, int col, int row, QString& value)> OnCellHint;
    TGxEvent<void(Sender, int col, int row, bool& showing)> OnCellShowing;
    TGxEvent<void(Sender, int col, int row)> OnChange;
    TGxEvent<void(Sender, int index, int height)> OnChangeRowHeight;
    TGxEvent<void(Sender, int col, double& value)> OnColumnFooterValue;
    TGxEvent<void(Sender, int col, double& value)> OnFooterCalculate;
    TGxEvent<void(Sender, int col, int fromPos, int toPos)> OnColumnMove;
    TGxEvent<void(Sender, int col)> OnColumnResize;
    TGxEvent<void(Sender, int col)> OnInputSelectCell;
    TGxEvent<void(Sender, int col)> OnSlideChange;
    TGxEvent<void(Sender, int col)> OnFooterClick;
    TGxEvent<void(Sender, int col)> OnHeaderClick;
    TGxEvent<void(Sender, int col)> OnHeaderDblClick;
    TGxEvent<void(Sender, int col, int row, const TRect& cellRect, TCellState state)> OnCustomDrawCell;
    TGxEvent<void(Sender, int index, const TRect& rect)> OnCustomDrawFooter;
    TGxEvent<void(Sender, int index, const TRect& rect)> OnCustomDrawHeader;
    TGxEvent<void(Sender, int index, const TRect& rect, bool selected, bool highlighted)> OnCustomDrawIndicator;
    TGxEvent<void(Sender, TDataChange change, int index)> OnDataChange;
    TGxEvent<void(Sender, int col, int row, const TRect& cellRect, TCellState state, bool& defaultDrawing)>
        OnDrawCellBackground;
    TGxEvent<void(Sender, int col, int row, const QString& value)> OnEdit;
    TGxEvent<void(Sender, int col, int row, const QString& value, bool& accept)> OnEditAccept;
    TGxEvent<void(Sender)> OnEditEnter;
    TGxEvent<void(Sender)> OnEditExit;
    TGxEvent<void(Sender)> OnInputAdded;
    TGxEvent<void(Sender)> OnPostDraw;
    TGxEvent<void(Sender)> OnMouseEnter;
    TGxEvent<void(Sender)> OnDblClick;
    TGxEvent<void(Sender)> OnMouseLeave;
    // The control's own mouse events, in client coordinates, before the
    // grid acts on the press, move or release; every button reaches them.
    TGxEvent<void(Sender, Qt::MouseButton button, TShiftState shift, int x, int y)> OnMouseDown;
    TGxEvent<void(Sender, TShiftState shift, int x, int y)> OnMouseMove;
    TGxEvent<void(Sender, Qt::MouseButton button, TShiftState shift, int x, int y)> OnMouseUp;
    // The focus arriving in the grid or its editor from another control of
    // the window, and leaving both for another control (after an edit in
    // progress was applied and ended).
    TGxEvent<void(Sender)> OnEnter;
    TGxEvent<void(Sender)> OnExit;
    TGxEvent<void(Sender, int col, int row, QString& value)> OnEditText;
    TGxEvent<void(Sender, int col, int row, QString& value, bool& accept)> OnEndEditing;
    std::function<void(int col, int row, int& contentWidth)> OnGetContentWidth;
    TGxEvent<void(Sender, bool& accept)> OnInputAccept;
    TGxEvent<void(Sender, int col, int row)> OnLoadProgress;
    TGxEvent<void(Sender, int index, int& rowHeight)> OnMeasuringRowHeight;
    TGxEvent<void(Sender, int fromPos, int toPos, bool& accept)> OnRowMove;
    TGxEvent<void(Sender, int& col, int row, TMoveSelectionKey key)> OnSelectionMove;
    TGxEvent<void(Sender, int index, TColor& slideColor, TColor& gridColor, TSlideState state)> OnSlideColoring;
    TGxEvent<void(Sender, int col, bool ascending)> OnSortColumn;

    // ------------------------------------------------------------- operations around handlers
    // Spans an operation that calls handlers and goes on afterwards: every
    // event the grid takes from Qt (its own, its viewport's, its editor's)
    // and every held cell below. While one is open, rows, cells and columns
    // a handler removes leave the grid's lists at once (counts, indexes and
    // what the grid keeps follow) but are freed only when the outermost one
    // closes, so code that goes on after a handler never reads freed memory.
    // A grid a handler destroys is not touched again.
    class TOperationScope {
    public:
        explicit TOperationScope(TGxCustomGridControl* grid) noexcept : FGrid(grid) { ++grid->FOpenOperations; }
        ~TOperationScope()
        {
            if (FGrid && --FGrid->FOpenOperations == 0)
                FGrid->PostRelease();
        }
        TOperationScope(const TOperationScope&) = delete;
        TOperationScope& operator=(const TOperationScope&) = delete;
        bool Alive() const { return !FGrid.isNull(); }

    private:
        QPointer<TGxCustomGridControl> FGrid;
    };
    // Runs a call into Qt or the editor that may reach the grid's handlers
    // on the way (the editor's change event, a key sent to the editor, the
    // focus moving): when one of them destroyed the grid, the operation that
    // made the call ends in EControlGone instead of going on with it.
    template <class Call>
    void WatchedCall(Call&& call)
    {
        const TGxEventWatch watch(EventWatchHead());
        call();
        watch.ThrowIfGone();
    }
    // A cell an operation holds across the handlers it calls: its row and
    // column themselves, not their places. After a handler the operation asks
    // Refresh: false when the row or the column has left the grid (or the
    // grid is gone), else Col and Row are where they are now. A column or
    // row that was not in the grid to begin with (-1 for the input line or a
    // whole row) is not looked for and stays as it was.
    class THeldCell {
    public:
        THeldCell(TGxCustomGridControl* grid, int col, int row);
        bool Refresh();
        // Refresh, and the cell is still where it was held: a step that
        // works on the place (a paint, a measure, a hint) has nothing to do
        // with a cell that moved.
        bool StaysPut() { return Refresh() && Col == FHeldCol && Row == FHeldRow; }
        int Col;
        int Row;

    private:
        const int FHeldCol;
        const int FHeldRow;
        TOperationScope FScope;
        TGxCustomGridControl* FGrid;
        const TGxCustomColumn* FColumn = nullptr;
        const TRow* FRow = nullptr;
    };
    // Removed rows, cells and columns are kept for as long as the grid lives
    // and freed from the event loop, with no grid code and no handler on the
    // stack: a handler may remove them from inside any call (a row measured,
    // a cell placed, a column selected), whether or not an operation is open,
    // and the code it returns to may still hold them.
    bool HoldsRemovedColumns() const override { return !m_destroying; }
    void RemovedHeld() override;
    void PostRelease();
    // The row record behind an index (null when none), and where it is now
    // (-1 once removed); `hint` is where it was. The concrete grid's store.
    virtual const TRow* RowRecord(int index) const { (void)index; return nullptr; }
    virtual int FindRowRecord(const TRow* row, int hint) const { (void)row; (void)hint; return -1; }
    // Grows with every change to the rows (the concrete grid's store): an
    // operation that measures rows, which calls the measuring handler, sees
    // whether that handler changed them.
    virtual uint64_t RowChanges() const { return 0; }

    // ------------------------------------------------------------- state
    int FEditCol = -1;
    int FEditRow = -1;
    int FAnchorRow = -1;
    TGxCustomEdit* FEditor = nullptr;
    bool FSettingEditorText = false;
    // The editor's text when an edit opened on what the cell or the input
    // line already held; an edit that still shows it when it is applied
    // writes nothing back, since the editor's form of the value (a sign the
    // column does not take, a value outside its range) is no change the user
    // made.
    std::optional<QString> FEditStartText;
    int FInputColumn = -1;
    bool FInputSelected = false;
    QPoint FPaintingCell{-1, -1};
    int FSelectedColumn = 0;
    TGxCustomColumn* FSortedColumn = nullptr;
    int FUpdateCount = 0;
    TColor FSlideCaptionColor = clGrayText;
    int FFirstRow = 0;
    int FFirstVisibleRow = 0;
    TGxCustomColumn* FHotColumn = nullptr;
    TGridState GridState = 0;
    TGxCustomColumn* FPressedColumn = nullptr;
    int FLastPaintedRow = 0;
    int FLastVisibleRow = 0;
    int FSelectedRow = -1;

    // ------------------------------------------------------------- rows and cells (the concrete grid)
    virtual void AfterRowsScrolled(int count);
    virtual void ApplyEditValue(const QString& value);
    virtual bool CanEdit();
    virtual bool CanSelectCell(int col, int row);
    virtual bool PrepareCellDisplay(int col, int row, TCellState state);
    virtual TColor GetCellColor(int col, int row);
    virtual QString GetCellHint(int col, int row);
    virtual TCellInfo GetCellInfo(int col, int row) = 0;
    virtual QString GetCells(int col, int row) = 0;
    virtual QString GetDrawText(int col, int row) = 0;
    virtual int GetFirstVisibleRow() = 0;
    virtual QString GetDisplayText(int col, int row) = 0;
    virtual int GetHorzScrollRange();
    virtual int GetLastVisibleRow() = 0;
    virtual int GetRowCount() const = 0;
    virtual int GetRowHeight(int index);
    virtual int GetRowImageIndex(int index);
    virtual int GetRowLevel(int index);
    virtual bool GetRowVisible(int index);
    virtual bool GetSelected(int index) = 0;
    virtual int GetSelectedCount();
    virtual int GetSelectedRow();
    virtual QString GetGridText(QChar separator);
    virtual int GetScrollRowCount();
    virtual int GetShownRowCount() = 0;
    virtual bool ClipPartialRows();
    virtual void ApplyCellFormating(int col, int row, const QString& value, TCellState state);
    virtual void ColumnsChange(TColumnsChangeKind kind, int index, int index2);
    virtual void ColumnChange(TGxCustomColumn* column, TColumnChange kind, int param);
    virtual void ColumnsChanged(TColumnsChangeKind kind);
    virtual void DoCustomDrawFooter(int index, const TRect& rect);
    virtual void DoCustomDrawHeader(int index, const TRect& rect);
    virtual void DrawCell(int col, int row, TRect cellRect);
    virtual void DrawIndicator(int row, bool selected, bool highlighted);
    virtual bool IsCellHidden(int col, int row);
    virtual void GridStyleChanged(TGridStyle) {}
    virtual void PaintReport();
    virtual void PaintColumnParts();
    virtual void PaintRows();
    virtual void PaintSlides();
    virtual void PaintSlidesHeader();
    virtual void PaintSlideRows();
    virtual void EditorShown() {}
    virtual void SetCells(int col, int row, const QString& value) = 0;
    virtual void PrepareTreeDisplay(int col, int row, TColumnDisplay* display);
    virtual void SetRowHeight(int index, int value);
    virtual void SetRowVisible(int index, bool value);
    virtual void SetSelected(int index, bool value) = 0;
    virtual void SetSelectedRow(int value);
    virtual void SortColumn(TGxCustomColumn* column, bool ascending);
    virtual void UpdateVertScrollBar();
    virtual void UpdateHorzScrollBar();
    virtual bool ApplyEdit();
    virtual TColor GetDrawCellColor(int col, int row);
    virtual TColor GetDrawTextColor(int col, int row);
    virtual TRect GetCellRect(int col, int row);
    virtual int AddRow(int count) = 0;
    virtual void CalculateFooter(bool visibleOnly) = 0;
    virtual void ClearRows();
    virtual void ClearSelection();
    virtual void DeleteRow(int index);
    virtual void EndEdit();
    virtual void EditCell(int col, int row, const QString& text);
    virtual void InsertRows(int pos, int count);
    virtual void MoveRow(int fromPos, int toPos);
    virtual void RefreshCell(int col, int row);
    virtual void RefreshColumn(const TGxCustomColumn* column, int area);
    virtual void RefreshAll(TGxCustomColumn* column);
    virtual void ResetColumnCells(int) {}
    virtual void SelectCell(int col, int row, Qt::KeyboardModifiers shift, bool clearMulti, bool autoEdit);
    virtual void SelectRange(int fromRow, int toRow, bool value) = 0;
    virtual void ExchangeRows(int index1, int index2) = 0;
    // The index a row had before a change of the rows to its index now; -1
    // for a row that went.
    using TRowMap = std::function<int(int)>;
    // The rows were added, removed, moved or sorted: the row indexes the grid
    // keeps from one event to the next (the Shift anchor here; a pressed or
    // sized row in the input layer) follow their rows.
    virtual void FollowRows(const TRowMap& moved);
    // An index as its row moved; for a row that went, the first row left
    // after it with `keepPlace`, else -1.
    int FollowedRow(int index, const TRowMap& moved, bool keepPlace);

    // ------------------------------------------------------------- selection and navigation (GxGridSelection.cpp)
    bool IsMultiSelect() const { return HasOption(goMultiSelect) && HasOption(goSelectFullRow); }
    // Deselects every row inside an update; no focused row, column 0.
    void ClearMultiSelection();
    void SelectAllRows();
    void SelectFirstRow(Qt::KeyboardModifiers shift);
    void SelectLastRow(Qt::KeyboardModifiers shift);
    void SelectNextRow(Qt::KeyboardModifiers shift, bool leaveControl, bool wrap);
    void SelectPreviousRow(Qt::KeyboardModifiers shift);
    void MoveSelection(bool down, Qt::KeyboardModifiers shift);
    void MoveSelectionBy(int delta);
    void SelectNextColumn(TMoveSelectionKey key);
    void SelectPreviousColumn(TMoveSelectionKey key);
    void SelectRightCell(bool byTab);
    void SelectLeftCell(bool byTab);
    void SelectInputColumn(int col);
    void SelectFirstInputColumn();
    void SelectLastInputColumn();
    void SetInputSelected(bool value);
    // The focused cell set directly, without events or repaint.
    void SetFocusedCell(int col, int row);

    // ------------------------------------------------------------- editing (GxGridEditing.cpp)
    // The typed text is one character, or both halves of one beyond the
    // basic plane.
    void EditCellWithKey(int col, int row, const QString& typed);
    void EditCellWithKey(int col, int row, QChar key) { EditCellWithKey(col, row, QString(key)); }
    TGxCustomEdit* BeginCellEdit(int col, int row);
    void EditInputCell(TGxCustomColumn* column, const QString& text);
    void EditInputCellWithKey(int col, const QString& typed);
    void EditInputCellWithKey(int col, QChar key) { EditInputCellWithKey(col, QString(key)); }
    // Ends an edit that a structural change (rows or columns deleted, cleared,
    // inserted or moved, a sort) leaves without its cell: nothing is applied
    // and a refusal of OnEndEditing is not heeded.
    void EndEditAnyway();
    // Ends the edit with what was typed, as when its row or column goes out
    // of sight; an edit already being applied or ended (a handler of that
    // hides them) just closes.
    void EndEditKeepingText();
    void AttachEditor(TGxCustomEdit* editor);
    void HookEditorEvents();
    void AddInputRow();
    // An arrow key the attached editor gives away, before the editor sees it:
    // True when the grid took it (the edit ended and the key moved the grid).
    virtual bool EditorKeyDown(QKeyEvent* event) { (void)event; return false; }
    // The grid's own key handling. Keys typed in the attached editor go
    // through it as well, after the editor's own Tab, Enter and Esc; a key
    // or character set to 0 is consumed. Empty here; the input layer's.
    virtual void KeyDown(int& key, Qt::KeyboardModifiers shift) { (void)key; (void)shift; }
    virtual void KeyPress(QChar& key) { (void)key; }
    virtual void KeyUp(int& key, Qt::KeyboardModifiers shift) { (void)key; (void)shift; }
    // Fires OnDblClick: a left double click on the grid or in its editor.
    void DblClick();
    bool IsEditing() const { return (GridState & (gsEditing | gsInputEditing)) != 0; }

    // ------------------------------------------------------------- column plays (GxGridTree.cpp)
    // Fills a click handler from its cell; writes its value back; toggles its row.
    virtual void FillPlayInfo(TColumnPlay* play) { (void)play; }
    virtual void ApplyPlayValue(TColumnPlay* play) { (void)play; }
    virtual void ToggleExpanded(TColumnPlay* play) { (void)play; }

    // ------------------------------------------------------------- plain operations
    void BeginUpdate() { ++FUpdateCount; }
    void EndUpdate(bool refresh = true);
    bool IsUpdating() const { return FUpdateCount > 0; }
    int GetGridSpace(TGridLinePosition index) const { return GridSpace[size_t(index)]; }
    QPoint GetSelectedCell() const { return QPoint(FSelectedColumn, FSelectedRow); }
    int SelectedColumn() const override { return FSelectedColumn; }
    bool InputSelected() const { return FInputSelected; }
    int GetAvailableWidth() const;
    bool IsValidCell(int col, int row) const;
    bool IsValidRow(int row) const;
    int NextVisibleRow(int from);
    int PreviousVisibleRow(int from);
    int CountVisibleRows(int a, int b);
    bool DoCalculateRow(int index);
    bool DoRowMove(int fromPos, int toPos);
    int GetCellContentHeight(int col, int row);
    void BestFitColumn(int col, int mode, bool visibleOnly);
    void BestFitRow(int row);
    TGxCustomColumn* ColumnByName(const QString& name) const;
    QString GetCellsByName(const QString& name, int row);
    // Writes through SetCells of the named column; an unknown name writes nothing.
    void SetCellsByName(const QString& name, int row, const QString& value);
    TGxCustomColumn* LastSortedColumn() const { return FSortedColumn; }
    // The columns' sort kinds, visibility, sorted flag, display positions and
    // widths under a key of the settings store, one subkey per section.
    void LoadColumnLayout(const QString& key, const QString& suffix);
    void SaveColumnLayout(const QString& key, const QString& suffix);
    // Whether the grid or its attached editor has the focus.
    virtual bool Focused() const;

    // ------------------------------------------------------------- geometry
    int ClientWidth() const;
    int ClientHeight() const;
    TRect ClientRect() const { return TRect(0, 0, ClientWidth(), ClientHeight()); }
    TRect GetHeaderRect() const;
    TRect GetInputRect() const;
    TRect GetBodyRect() const;
    TRect GetFooterRect() const;
    TRect GetIndicatorRect() const;
    TRect GetScrollableRect() const;
    TRect GetCaptionRect();
    int GetRowTop(int row);
    // GetRowTop that stops measuring once the top passes `limit` and then
    // answers a value below it: a row that far down is off the page, and
    // walking on to it costs a step for every row in between.
    int GetRowTopWithin(int row, int limit);
    TRect GetRowRect(int row);
    int GetRowExtent(int row);
    int GetSlideTop(int row);
    TRect GetSlideRect(int row);
    int GetCellTop(int col, int row);
    TRect GetInputCellRect(int col) const;
    TRect GetAreaRect(int area) const;
    int VisibleColumnsWidth() const;
    void UpdateGridSpace();
    // The window border for BorderStyle, HeaderStyle and the theme mode.
    void UpdateBorder();

    // ------------------------------------------------------------- scrolling
    int GetHorzScrollDistance(int oldPos, int newPos) override;
    int GetVertScrollDistance(int oldPos, int newPos) override;
    void ScrollRowIntoView(int row);
    void ScrollColumnIntoView(TGxCustomColumn* column);
    void ScrollColumnResize(TGxCustomColumn* column, int delta, bool headerOnly);
    int GetBottomRow();
    int GetLastRowOnPage();
    int GetVisibleRowCount(bool backward);
    int GetRowBelowTop(int count);
    int GetTopRowFromScroll();
    // Scrolls the viewport's pixels inside `rect` vertically by dy, repainting what is uncovered.
    void ScrollPixels(const TRect& rect, int dy);

    // ------------------------------------------------------------- painting
    QPainter* Canvas() const { return m_canvas; }
    void DrawEmptyCell(int col, int row, TRect cellRect);
    void DrawGridLines(int col, int row, const TRect& r, TColor gridColor);
    void DrawFocusRect();
    void DrawSlideCaption(int col, int row);
    bool IsCellHighlighted(int col, int row);
    TCellState GetCellState(int col, int row);
    void SetCellClip(const TRect& rect);
    void RefreshArea(int area);
    void RefreshRow(int row, bool quick);
    void RefreshRowRange(int fromRow, int toRow);
    void RefreshRows(int row1, int row2);
    void RefreshIndicatorCell(int row);
    void RefreshRowLine(int row);
    void RefreshSlide(int row, bool quick);
    void RefreshSelection();
    void RefreshSelectedSlides();
    void InvalidateArea(const TRect& rect);
    // Places the attached editor over its cell again (after scrolling or a layout change).
    virtual void PlaceEditor();

    // ------------------------------------------------------------- column owner
    bool ShowsIndicator() const override;
    int ColumnAreaWidth() const override { return GetAvailableWidth(); }
    bool HasRows() const override { return GetRowCount() > 0; }
    bool HorzScrollBarShown() const override;
    int HorzScrollPosition() const override;
    QFont GridFont() const override { return font(); }
    TColor GridFontColor() const override { return FFontColor; }
    int FixedCols() const override { return FFixedCols; }
    const TGxCustomColumn* PressedColumn() const override { return FPressedColumn; }
    const TGxCustomColumn* HotColumn() const override { return FHotColumn; }
    bool IsDestroying() const override { return m_destroying; }
    // Whether Qt is delivering to the grid or its viewport an event it goes
    // on with after the event returns (a paint, a resize, a move, a show or
    // hide): a handler there removes the grid with deleteLater(), never with
    // delete.
    bool IsInQtDelivery() const { return FQtDeliveries > 0; }
    // Counts such a delivery for as long as it runs.
    bool DeliverCounted(QEvent* event, const std::function<bool()>& deliver);
    TGxEventWatch** OwnerEventWatchHead() override { return EventWatchHead(); }
    void RefreshColumnArea(const TGxCustomColumn* column, TColumnArea area) override;
    TRect BandRect(int part) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool event(QEvent* event) override;
    // Frees what handlers removed during the operation that just ended.
    virtual void ReleaseRemoved();
    // Fire OnMouseDown, OnMouseMove and OnMouseUp, then the scroll control's
    // own handling (the middle button's roll).
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    // The focus entering the grid and its editor together: OnEnter, then the
    // indicator repainted. Leaving both: an edit applied and ended, then OnExit.
    virtual void DoEnter();
    virtual void DoExit();
    // One dispatcher per event: fires it when a handler is assigned, so a
    // descendant can take an event over or act around it.
    virtual void DoAfterEdit(int col, int row, const QString& value)
    { if (OnAfterEdit) OnAfterEdit(this, col, row, value); }
    virtual void DoAfterRowMove(int fromPos, int toPos) { if (OnAfterRowMove) OnAfterRowMove(this, fromPos, toPos); }
    virtual void DoAfterSort(int col) { if (OnAfterSort) OnAfterSort(this, col); }
    virtual void DoApplyCell(int col, int row, QString& value) { if (OnApplyCell) OnApplyCell(this, col, row, value); }
    virtual void DoApplyEditText(int col, int row, QString& value)
    { if (OnApplyEditText) OnApplyEditText(this, col, row, value); }
    virtual void DoBeforeEdit(int col, int row, bool& accept)
    { if (OnBeforeEdit) OnBeforeEdit(this, col, row, accept); }
    virtual void DoBeforeSelect(int col, int row, bool& accept)
    { if (OnBeforeSelect) OnBeforeSelect(this, col, row, accept); }
    virtual void DoCellClick(int col, int row) { if (OnCellClick) OnCellClick(this, col, row); }
    virtual void DoCellColoring(int col, int row, TColor& cellColor, TColor& gridColor, TCellState state)
    { if (OnCellColoring) OnCellColoring(this, col, row, cellColor, gridColor, state); }
    virtual void DoCellDblClick(int col, int row) { if (OnCellDblClick) OnCellDblClick(this, col, row); }
    virtual void DoCellHint(int col, int row, QString& value) { if (OnCellHint) OnCellHint(this, col, row, value); }
    virtual void DoCellShowing(int col, int row, bool& showing)
    { if (OnCellShowing) OnCellShowing(this, col, row, showing); }
    virtual void DoChange(int col, int row) { if (OnChange) OnChange(this, col, row); }
    virtual void DoChangeRowHeight(int index, int height)
    { if (OnChangeRowHeight) OnChangeRowHeight(this, index, height); }
    virtual void DoColumnFooterValue(int col, double& value)
    { if (OnColumnFooterValue) OnColumnFooterValue(this, col, value); }
    virtual void DoColumnMove(int col, int fromPos, int toPos)
    { if (OnColumnMove) OnColumnMove(this, col, fromPos, toPos); }
    virtual void DoColumnResize(int col) { if (OnColumnResize) OnColumnResize(this, col); }
    virtual void DoCustomDrawCell(int col, int row, const TRect& cellRect, TCellState state)
    { if (OnCustomDrawCell) OnCustomDrawCell(this, col, row, cellRect, state); }
    virtual void DoCustomDrawIndicator(int index, const TRect& rect, bool selected, bool highlighted)
    { if (OnCustomDrawIndicator) OnCustomDrawIndicator(this, index, rect, selected, highlighted); }
    virtual void DoDataChange(TDataChange change, int index) { if (OnDataChange) OnDataChange(this, change, index); }
    virtual void DoDblClick() { if (OnDblClick) OnDblClick(this); }
    virtual void DoDeselectCell(int col, int row) { if (OnDeselectCell) OnDeselectCell(this, col, row); }
    virtual void DoDrawCellBackground(int col, int row, const TRect& cellRect, TCellState state, bool& defaultDrawing)
    { if (OnDrawCellBackground) OnDrawCellBackground(this, col, row, cellRect, state, defaultDrawing); }
    virtual void DoEdit(int col, int row, const QString& value) { if (OnEdit) OnEdit(this, col, row, value); }
    virtual void DoEditAccept(int col, int row, const QString& value, bool& accept)
    { if (OnEditAccept) OnEditAccept(this, col, row, value, accept); }
    virtual void DoEditEnter() { if (OnEditEnter) OnEditEnter(this); }
    virtual void DoEditExit() { if (OnEditExit) OnEditExit(this); }
    virtual void DoGetContentWidth(int col, int row, int& contentWidth)
    {
        if (!OnGetContentWidth)
            return;
        // The handler names no sender: the grid is watched here.
        const TGxEventWatch watch(EventWatchHead());
        OnGetContentWidth(col, row, contentWidth);
        watch.ThrowIfGone();
    }
    virtual void DoLoadProgress(int col, int row) { if (OnLoadProgress) OnLoadProgress(this, col, row); }
    virtual void DoEditText(int col, int row, QString& value) { if (OnEditText) OnEditText(this, col, row, value); }
    virtual void DoEndEditing(int col, int row, QString& value, bool& accept)
    { if (OnEndEditing) OnEndEditing(this, col, row, value, accept); }
    virtual void DoFooterCalculate(int col, double& value)
    { if (OnFooterCalculate) OnFooterCalculate(this, col, value); }
    virtual void DoFooterClick(int col) { if (OnFooterClick) OnFooterClick(this, col); }
    virtual void DoHeaderClick(int col) { if (OnHeaderClick) OnHeaderClick(this, col); }
    virtual void DoHeaderDblClick(int col) { if (OnHeaderDblClick) OnHeaderDblClick(this, col); }
    virtual void DoInputAccept(bool& accept) { if (OnInputAccept) OnInputAccept(this, accept); }
    virtual void DoInputAdded() { if (OnInputAdded) OnInputAdded(this); }
    virtual void DoInputSelectCell(int col) { if (OnInputSelectCell) OnInputSelectCell(this, col); }
    virtual void DoMeasuringRowHeight(int index, int& rowHeight)
    { if (OnMeasuringRowHeight) OnMeasuringRowHeight(this, index, rowHeight); }
    virtual void DoMouseDown(Qt::MouseButton button, TShiftState shift, int x, int y)
    { if (OnMouseDown) OnMouseDown(this, button, shift, x, y); }
    virtual void DoMouseEnter() { if (OnMouseEnter) OnMouseEnter(this); }
    virtual void DoMouseLeave() { if (OnMouseLeave) OnMouseLeave(this); }
    virtual void DoMouseMove(TShiftState shift, int x, int y) { if (OnMouseMove) OnMouseMove(this, shift, x, y); }
    virtual void DoMouseUp(Qt::MouseButton button, TShiftState shift, int x, int y)
    { if (OnMouseUp) OnMouseUp(this, button, shift, x, y); }
    virtual void DoPostDraw() { if (OnPostDraw) OnPostDraw(this); }
    virtual void DoSelectCell(int col, int row) { if (OnSelectCell) OnSelectCell(this, col, row); }
    virtual void DoSelectionMove(int& col, int row, TMoveSelectionKey key)
    { if (OnSelectionMove) OnSelectionMove(this, col, row, key); }
    virtual void DoSlideChange(int col) { if (OnSlideChange) OnSlideChange(this, col); }
    virtual void DoSlideColoring(int index, TColor& slideColor, TColor& gridColor, TSlideState state)
    { if (OnSlideColoring) OnSlideColoring(this, index, slideColor, gridColor, state); }
    virtual void DoSortColumn(int col, bool ascending) { if (OnSortColumn) OnSortColumn(this, col, ascending); }

    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    // Prepares the column's painter for a cell (everything but the value).
    void PrepareDisplay(TGxCustomColumn* column, int col, int row, const TRect& rect);
    // Prepares the column's painter for measuring a cell: its value, the text
    // it shows and the font the cell formatting gives it, on the current canvas.
    // False when a handler it calls took the cell away or moved it: there is
    // then nothing of that cell to measure.
    bool PrepareMeasure(TGxCustomColumn* column, int col, int row, const TRect& rect);
    // A painter for measuring outside a paint pass.
    QPainter& MeasureCanvas();
    // Clears the column hooks before the columns die (they capture this).
    void DetachColumns();
    bool m_destroying = false;
    // The first step of each destructor of the grid's classes, the most
    // derived one's counting.
    void BeginDestruction();
    bool m_destructionBegun = false;

    std::array<int, 5> GridSpace{};

private:
    void PaintAll(QPainter& p, const QRect& dirty);
    // Runs one piece of a frame (a cell, an indicator cell, a header part):
    // a handler that throws loses that piece only, and is logged.
    template <class Step>
    void PaintGuarded(Step&& step);
    void ReportPaintError(const char* what);
    void PaintEmptyStrip();
    void FireMouseDown(QMouseEvent* event, bool doubleClick);
    // Follows the window's focus widget into and out of the grid and its
    // editor: a message box or menu in another window moves neither.
    void FocusMoved();

    std::unique_ptr<TGxColumns> m_columns;
    std::array<std::unique_ptr<TStyleDisplay>, kHeaderStyleCount> m_displays;
    QPainter* m_canvas = nullptr;
    std::unique_ptr<QImage> m_measureImage;
    std::unique_ptr<QPainter> m_measurePainter;
    bool m_paintErrorLogged = false;
    // Watches the attached editor's keys and focus and the grid's focus; it
    // goes before the base classes do, which it must not reach.
    std::unique_ptr<QObject> m_editorHook;
    // Editors of the program's (a column's InplaceEdit) that the grid took
    // as children to show them, with the parent each had before: the grid
    // never frees them, and gives them back when it goes.
    std::vector<std::pair<QPointer<TGxCustomEdit>, QPointer<QWidget>>> m_lentEditors;
    friend class TGxEditorHook;
    int FOpenOperations = 0;
    // Deliveries of Qt's running now that Qt goes on with afterwards.
    int FQtDeliveries = 0;
    bool FReleasePosted = false;
    bool FHoldsRemoved = false;
    // Set while the edit's accept and end handlers run.
    bool FClosingEdit = false;
    friend class TEditClosing;
    bool m_updatingBars = false;
    bool m_focusInside = false;
    QMetaObject::Connection m_focusWatch;

    TAppearanceOptions FAppearanceOptions = aoHideSelection | aoHighlightSlideCells;
    TBorderStyle FBorderStyle = bsSingle;
    QString FCaption;
    TColor FColor = clWindow;
    TColor FFontColor = clWindowText;
    bool FEnableVisualStyles = true;
    int FFixedCols = 0;
    int FFooterSize = 18;
    TColor FGridLinesColor = clBtnFace;
    TGridLinesStyle FGridLinesStyle = lsNormal;
    TGridStyle FGridStyle = gsReport;
    int FHeaderSize = 18;
    THeaderStyle FHeaderStyle = hsAuto;
    bool FHideScrollBar = true;
    TColor FHighlightedTextColor = clHighlightText;
    TColor FInactiveSelectionColor = clBtnFace;
    TDrawingOptions FIndicatorDrawingOptions = doNormal;
    int FInputSize = 16;
    TGridOptions FOptions = goHeader;
    int FRowSize = 16;
    TGridSlideOptions FSlidesOptions = soFrame | soHideSelection;
    TColor FSlideSelectionColor = clWindow;
    int FSlideSize = 80;
    TSortedStyle FSortedStyle = soDefault;
};
