// The grid's interactive layer between the grid base and the concrete grid:
// mouse, keyboard, wheel, hints, header clicks that sort, and column and row
// sizing and moving with the drag box and drop arrows.
#pragma once

#include "grid/GxCustomGridControl.h"

#include <QPoint>
#include <QTimer>

#include <functional>
#include <memory>

class THintWindow;
class TColumnDragBox;
class TDragArrow;
class TColumnPlay;
class QTouchEvent;
class QEnterEvent;

class TGxCustomGrid : public TGxCustomGridControl {
    Q_OBJECT
public:
    explicit TGxCustomGrid(QWidget* parent = nullptr);
    ~TGxCustomGrid() override;

    // Key by reference: setting it to 0 consumes it.
    TGxEvent<void(Sender, int& key, Qt::KeyboardModifiers shift)> OnKeyDown;
    TGxEvent<void(Sender, QChar& key)> OnKeyPress;
    TGxEvent<void(Sender, int& key, Qt::KeyboardModifiers shift)> OnKeyUp;

    // ---- hit tests (viewport coordinates)
    int GetHitArea(const QPoint& p) const;
    TGxCustomColumn* ColumnAt(int x) const;
    QPoint CellAt(const QPoint& p);
    int RowAt(const QPoint& p);
    TGxCustomColumn* ColumnAtSizingEdge(int x) const;
    int DropPosition(TGxCustomColumn* moving, int x) const;
    // The row an inserted row would take at y, or -1.
    int RowDropTarget(int y);
    int RowAtSizingEdge(const QPoint& p);

    // ---- finding text in a column (GxGridFind.cpp)
    enum TFindOption : int { foIgnoreCase = 1, foWrap = 2, foFromSelected = 4, foHiddenRows = 8, foWholeText = 16 };
    bool FindInColumn(int col, const QString& text, int options);
    bool TypeAheadSearch(int col, const QString& text, bool fromStart);
    // A typed character (one unit, or a surrogate pair) added to the
    // type-ahead prefix of the search column.
    void FeedTypeAhead(const QString& typed);
    void FeedTypeAhead(QChar key) { FeedTypeAhead(QString(key)); }
    QString TypeAheadBuffer;
    QTimer* TypeAheadTimer() { return &m_typeAheadTimer; }

    // ---- column move pieces
    void ShowDropArrows(int fromPos, int toPos, bool samePlace);
    void HideDropArrows();
    void PlaceDropArrows(const QPoint& screen);
    TColumnDragBox* DragBox() const { return m_dragBox; }
    TDragArrow* TopArrow() const { return m_topArrow; }
    TDragArrow* BottomArrow() const { return m_bottomArrow; }
    THintWindow* HintWindow() const { return m_hint.get(); }

    // Whether Tab and Shift+Tab are the grid's own keys rather than the focus
    // chain's: WantTabs, a visible column, and rows or an active input line.
    bool WantsTabKey() const;
    // Leaving the application ends presses and hides the column-move pieces.
    void ApplicationStateChanged(Qt::ApplicationState state);
    // Makes sure the hint window exists, in the application's hint colours.
    virtual void CreateHintWindow();

    virtual bool PreparePlay(int col, int row, const TRect& rect, bool fireEvent);
    // Runs a mouse step of the column's play on its cell, after OnBeforeEdit.
    // The handlers on the way may change the rows and columns: false when the
    // cell has gone, else col, row and rect are where it is now.
    bool RunPlay(TGxCustomColumn* column, int& col, int& row, TRect& rect,
                 const std::function<void(TColumnPlay*)>& step);
    virtual void AfterMouseDown() {}
    virtual void KeyNavigate(int& key, Qt::KeyboardModifiers shift);
    // OnKeyDown, then the navigation of the key the handler left.
    void KeyDown(int& key, Qt::KeyboardModifiers shift) override;
    // OnKeyPress, then Enter moves, plays, editing with the character, type-ahead.
    void KeyPress(QChar& key) override;
    void KeyUp(int& key, Qt::KeyboardModifiers shift) override;
    // A press, a row sizing and a row move go on with their rows; one whose
    // row went ends.
    void FollowRows(const TRowMap& moved) override;
    // An arrow key from the in-place editor leaves it with goArrowKeyExitEditing.
    bool EditorKeyDown(QKeyEvent* event) override;

    // ---- interaction state
    QPoint DownPoint{-1, -1};
    QPoint DownCell{-1, -1};
    bool SecondClick = false;
    bool DeferredReselect = false;
    int ShiftAnchorRow = -1;
    QPoint HoverCell{-1, -1};
    QPoint PlayHoverCell{-1, -1};
    TGxCustomColumn* HeaderHintColumn = nullptr;
    TGxCustomColumn* FooterHintColumn = nullptr;
    int HintKind = 0;
    TGxCustomColumn* PressedColumnCandidate = nullptr;
    TGxCustomColumn* SizingColumn = nullptr;
    int SizingLeftX = 0;
    int SizingRightX = 0;
    int SizingDelta = 0;
    TGxCustomColumn* EdgeColumn = nullptr;
    int SizingRow = -1;
    int SizingLineY = 0;
    int PressedRow = -1;
    int DropRow = -1;
    int PreviousDropRow = -1;
    // Touch panning: where the last pan event was, and whether a pan runs.
    QPoint LastPanPoint;
    bool Panning = false;

protected:
    bool event(QEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    bool GridEvent(QEvent* event);
    bool GridViewportEvent(QEvent* event);
    void BarScrollStarting(int kind) override;
    void enterEvent(QEnterEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void MouseWheelScroll(bool down, Qt::KeyboardModifiers modifiers, const QPoint& pos) override;
    // A removed column leaves no hint, press, sizing or move behind.
    void ColumnsChange(TColumnsChangeKind kind, int index, int index2) override;

private:
    void MouseDown(Qt::MouseButton button, Qt::KeyboardModifiers shift, bool doubleClick, const QPoint& p);
    void MouseMove(Qt::MouseButtons buttons, Qt::KeyboardModifiers shift, const QPoint& p);
    void MouseUp(Qt::MouseButton button, Qt::KeyboardModifiers shift, const QPoint& p);
    void CellPress(Qt::MouseButton button, Qt::KeyboardModifiers shift, const QPoint& p);
    void CellRelease(Qt::MouseButton button, Qt::KeyboardModifiers shift, const QPoint& p);
    void HeaderMove(Qt::MouseButtons buttons, const QPoint& p);
    void CellMove(Qt::KeyboardModifiers shift, const QPoint& p, const QPoint& previousHover);
    void StartColumnMove(const QPoint& p);
    void DragBoxMove(const QPoint& screen);
    void DragBoxDrop(const QPoint& screen);
    bool InMoveBand(const QPoint& p) const;
    void SelectRowRange(int a, int b);
    void SelectRowTo(int row, Qt::KeyboardModifiers shift);
    bool TextFits(int col, int row);
    void ShowHint(int kind, const TRect& rect, const QString& text);
    void HideHint();
    void SetHotColumn(TGxCustomColumn* column);
    void EndInteractions();
    void RepaintDropMarker(int row);
    int DropMarkerY(int row);
    // A touch on the viewport: one point pans both bars, a touch that never
    // moved far enough to pan is a left click.
    bool TouchEvent(QTouchEvent* event);
    void EnterReturn();

    std::unique_ptr<THintWindow> m_hint;
    TColumnDragBox* m_dragBox = nullptr;
    TDragArrow* m_topArrow = nullptr;
    TDragArrow* m_bottomArrow = nullptr;
    QTimer m_typeAheadTimer;
    int m_lastClientWidth = 0;
    int m_lastClientHeight = 0;
    QPoint m_touchStart;
    // The surrogate pair of the key event KeyPress runs for, if it brought one.
    QString m_typedPair;
    bool m_touchTracked = false;
};
