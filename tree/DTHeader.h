// The tree's column header: its columns, height and limits, main and sort
// column, the fixed area, width distribution, auto-spring and auto-fit, the
// stored header record, painting and mouse handling. The header is drawn by
// a child widget in the scroll area's top viewport margin, which receives
// the header's mouse events before the tree sees anything.
// The explorer tree replaces the header and column classes with its own
// descendants through the tree's class factories.
#pragma once

#include "tree/DataTreeColumns.h"
#include "tree/DataTreeTypes.h"

#include <QBasicTimer>
#include <QFont>
#include <QMenu>
#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>

class TBaseDataTree;
class TDTHeader;
class TDTDragImage;
class TDTImageList;
class QMenu;
class QPainter;

enum TDTHeaderOption : uint8_t {
    hoAutoResize, hoColumnResize, hoDblClickResize, hoDrag, hoHotTrack, hoOwnerDraw,
    hoRestrictDrag, hoShowHint, hoShowImages, hoShowSortGlyphs, hoVisible, hoAutoSpring,
    hoFullRepaintOnResize, hoDisableAnimatedResize, hoHeightResize, hoHeightDblClickResize,
    hoHeaderClickAutoSort, hoAutoColumnPopupMenu
};
using TDTHeaderOptions = TFlags<TDTHeaderOption, uint32_t>;

enum TDTHeaderStyle : uint8_t { hsThickButtons, hsFlatButtons, hsPlates };

// Transient header states; bit 0 carries none.
enum THeaderState : uint8_t {
    hstDragging = 1, hstDragPending, hstLoading, hstColumnTracking, hstColumnTrackPending,
    hstHeightTracking, hstHeightTrackPending, hstResizing, hstFixingArea, hstFixPending
};
using THeaderStates = TFlags<THeaderState, uint16_t>;

enum TSmartAutoFitType : uint8_t { smaAllColumns, smaNoColumn, smaUseColumnOption };

enum THeaderHitPosition : uint8_t { hhpNowhere, hhpOnColumn, hhpOnImage, hhpOnCheckBox };
using THeaderHitPositions = TFlags<THeaderHitPosition, uint8_t>;

struct TDTHeaderHitInfo {
    int X = 0;
    int Y = 0;
    Qt::MouseButton Button = Qt::NoButton;
    Qt::KeyboardModifiers Shift;
    bool Double = false;
    TColumnIndex Column = NoColumn;
    THeaderHitPositions HitPosition;
};

enum TDTDropMarkMode : uint8_t { dmmNone, dmmLeft, dmmRight };

enum THeaderPaintElement : uint8_t { hpeBackground, hpeDropMark, hpeHeaderGlyph, hpeSortGlyph, hpeText, hpeOverlay };
using THeaderPaintElements = TFlags<THeaderPaintElement, uint8_t>;

struct THeaderPaintInfo {
    QPainter* Canvas = nullptr;
    TDataTreeColumn* Column = nullptr;
    QRect CellRect;
    QRect TextRect;
    bool Hover = false;
    bool Pressed = false;
    bool Enabled = false;
    bool ShowImage = false;
    bool ShowSortArrow = false;
    bool ShowRightEdge = false;
    TDTDropMarkMode DropMark = dmmNone;
    QPoint ImagePos;
    QPoint SortArrowPos;
    QSize SortArrowSize;

    // The sort glyph at SortArrowPos: a triangle pointing up for ascending.
    void PaintSortArrow(TSortDirection direction, const QColor& color) const;
    // The drop arrow inside CellRect on the given side.
    void PaintDropArrow(TDTDropMarkMode mode, int scaledFive, const QColor& color) const;
};

enum TAddPopupItemType : uint8_t { apNormal, apDisabled, apHidden };

// The header's events; the tree carries them (it derives from this), the
// header fires them with itself as the sender.
struct TDTHeaderEvents {
    TTreeEvent<void(TDTHeader*, const TDTHeaderHitInfo&)> OnHeaderClick;
    TTreeEvent<void(TDTHeader*, const TDTHeaderHitInfo&)> OnHeaderDblClick;
    TTreeEvent<void(TDTHeader*, Qt::MouseButton, Qt::KeyboardModifiers, int x, int y)> OnHeaderMouseDown;
    TTreeEvent<void(TDTHeader*, Qt::MouseButton, Qt::KeyboardModifiers, int x, int y)> OnHeaderMouseUp;
    TTreeEvent<void(TDTHeader*, Qt::KeyboardModifiers, int x, int y)> OnHeaderMouseMove;
    TTreeEvent<void(TDTHeader*, TColumnIndex, bool& allowed)> OnHeaderDragging;
    TTreeEvent<void(TDTHeader*, TColumnIndex, int oldPosition)> OnHeaderDragged;
    TTreeEvent<void(TDTHeader*, TColumnIndex, QPoint dropPoint)> OnHeaderDraggedOut;
    TTreeEvent<void(TDTHeader*, TColumnIndex)> OnColumnResize;
    TTreeEvent<void(TBaseDataTree*, TColumnIndex, bool visible)> OnColumnVisibilityChanged;
    TTreeEvent<void(TBaseDataTree*, TColumnIndex, TAddPopupItemType&)> OnHeaderAddPopupItem;
    TTreeEvent<void(TBaseDataTree*, TColumnIndex, QPoint, bool& askParent, QMenu*& popupMenu)> OnGetHeaderPopupMenu;
    TTreeEvent<void(TDTHeader*, QPoint, TColumnIndex, bool& allowed)> OnCanSplitterResizeColumn;
    TTreeEvent<void(TDTHeader*, QPoint, bool& allowed)> OnCanSplitterResizeHeader;
    TTreeEvent<void(TDTHeader*, TColumnIndex, Qt::KeyboardModifiers)> OnBeforeColumnWidthTracking;
    TTreeEvent<void(TDTHeader*, TColumnIndex, Qt::KeyboardModifiers, QPoint& trackPoint, QPoint p, bool& allowed)> OnColumnWidthTracking;
    TTreeEvent<void(TDTHeader*, TColumnIndex)> OnAfterColumnWidthTracking;
    TTreeEvent<void(TDTHeader*, TColumnIndex, Qt::KeyboardModifiers, QPoint, bool& allowed)> OnColumnWidthDblClickResize;
    TTreeEvent<void(TDTHeader*, Qt::KeyboardModifiers)> OnBeforeHeaderHeightTracking;
    TTreeEvent<void(TDTHeader*, QPoint& p, Qt::KeyboardModifiers, bool& allowed)> OnHeaderHeightTracking;
    TTreeEvent<void(TDTHeader*)> OnAfterHeaderHeightTracking;
    TTreeEvent<void(TDTHeader*, QPoint& p, Qt::KeyboardModifiers, bool& allowed)> OnHeaderHeightDblClickResize;
    TTreeEvent<void(TDTHeader*, TSmartAutoFitType&)> OnBeforeAutoFitColumns;
    TTreeEvent<void(TDTHeader*)> OnAfterAutoFitColumns;
    TTreeEvent<void(TDTHeader*, TColumnIndex, TSmartAutoFitType, bool& allowed)> OnBeforeAutoFitColumn;
    TTreeEvent<void(TDTHeader*, TColumnIndex)> OnAfterAutoFitColumn;
    TTreeEvent<void(TDTHeader*, QPainter*, TDataTreeColumn*, const QRect&, bool hover, bool pressed, TDTDropMarkMode)> OnHeaderDraw;
    TTreeEvent<void(TDTHeader*, THeaderPaintInfo&, THeaderPaintElements&)> OnHeaderDrawQueryElements;
    TTreeEvent<void(TDTHeader*, THeaderPaintInfo&, THeaderPaintElements)> OnAdvancedHeaderDraw;
    TTreeEvent<void(TDTHeader*, Qt::CursorShape&)> OnGetHeaderCursor;
};

// The four limits of the fixed area and the header height, in percent (0 = none).
class TDTFixedAreaConstraints {
public:
    enum Index { MaxHeightPercent, MaxWidthPercent, MinHeightPercent, MinWidthPercent };
    explicit TDTFixedAreaConstraints(std::function<void()> changed) : FChanged(std::move(changed)) {}
    int Get(Index index) const { return FValues[index]; }
    void SetConstraint(Index index, int value);
    void Assign(const TDTFixedAreaConstraints& source);

private:
    std::function<void()> FChanged;
    int FValues[4] = {0, 0, 0, 0};
};

// The widget in the tree's top viewport margin that shows the header and
// takes its mouse events.
class TDTHeaderWidget : public QWidget {
    Q_OBJECT

public:
    TDTHeaderWidget(TDTHeader& header, QWidget* parent);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool event(QEvent* event) override;

private:
    bool FilterTreeEvent(QObject* watched, QEvent* event);
    bool HeaderEvent(QEvent* event);
    TDTHeader& FHeader;
};

class TDTHeader : public TDTColumnsHost {
public:
    static constexpr int kDefaultHeight = 19;
    // ColumnResize, Drag and ShowSortGlyphs.
    static constexpr TDTHeaderOptions kDefaultOptions = TDTHeaderOptions::fromBits(522);
    static constexpr int kHeaderTimerMs = 50;
    static constexpr int kStreamVersion = 6;

    explicit TDTHeader(TBaseDataTree* owner);
    ~TDTHeader() override;
    TDTHeader(const TDTHeader&) = delete;
    TDTHeader& operator=(const TDTHeader&) = delete;

    TBaseDataTree* Treeview() const { return FOwner; }
    TDataTreeColumns& Columns() const { return *FColumns; }
    TDTHeaderWidget* Widget() const { return FWidget; }
    TDTDragImage& DragImage() const { return *FDragImage; }

    // ---- main and sort column --------------------------------------------
    // -1 while there are no columns.
    virtual TColumnIndex GetMainColumn() const;
    TColumnIndex MainColumn() const { return GetMainColumn(); }
    void SetMainColumn(TColumnIndex value);
    void ClampMainColumn();
    // Once the tree has loaded: the main and sort column stored meanwhile
    // brought into the columns there are.
    void ClampColumnIndexes();
    int ColumnCount() const { return FColumns->Count(); }
    bool UseColumns() const { return ColumnCount() > 0; }
    bool HasColumns() const { return UseColumns(); }
    bool ColumnAllowsFocus(TColumnIndex index) const;

    TColumnIndex SortColumn() const { return FSortColumn; }
    void SetSortColumn(TColumnIndex value);
    TSortDirection SortDirection() const { return FSortDirection; }
    void SetSortDirection(TSortDirection value);
    // Makes C the sort column with direction D; the same column changes nothing.
    virtual void ApplySortColumn(TColumnIndex column, TSortDirection direction);

    // ---- settings ----------------------------------------------------------
    TDTHeaderOptions Options() const { return FOptions; }
    void SetOptions(TDTHeaderOptions value);
    bool Visible() const { return FOptions.contains(hoVisible); }
    TDTHeaderStyle Style() const { return FStyle; }
    void SetStyle(TDTHeaderStyle value);
    uint32_t Background() const { return FBackground; }
    void SetBackground(uint32_t value);
    TColumnIndex GetAutoSizeIndex() const { return FAutoSizeIndex; }
    void SetAutoSizeIndex(TColumnIndex value);
    int SplitterHitTolerance() const { return FSplitterHitTolerance; }
    void SetSplitterHitTolerance(int value) { FSplitterHitTolerance = value; }
    const TDTImageList* Images() const { return FImages; }
    void SetImages(const TDTImageList* images);
    QMenu* PopupMenu() const { return FPopupMenu; }
    void SetPopupMenu(QMenu* menu) { FPopupMenu = menu; }
    THeaderStates States() const { return FStates; }

    const QFont& Font() const { return FFont; }
    void SetFont(const QFont& font);
    bool ParentFont() const { return FParentFont; }
    void SetParentFont(bool value);
    virtual void FontChanged();
    // The tree's reading order changed: columns with coParentBidiMode follow it.
    virtual void ParentBiDiModeChanged();

    // ---- height ------------------------------------------------------------
    int Height() const { return FHeight; }
    void SetHeight(int value);
    int DefaultHeight() const { return FDefaultHeight; }
    void SetDefaultHeight(int value);
    int MinHeight() const { return FMinHeight; }
    void SetMinHeight(int value);
    int MaxHeight() const { return FMaxHeight; }
    void SetMaxHeight(int value);
    TDTFixedAreaConstraints& FixedAreaConstraints() { return FFixedAreaConstraints; }
    virtual void RecalculateHeaderRect();
    // Repairs the fixed area after a resize or a change of its limits.
    void FixedAreaChanged() override;

    // ---- widths ------------------------------------------------------------
    int DistributeWidthChange(int changeBy, TColumnIndex first, TColumnIndex last, TDTColumnOptions required);
    void DistributeSpring();
    // An auto-fit is running: cached text widths are measured anew.
    bool DoingAutoFit() const { return FDoingAutoFit; }
    virtual void AutoFitColumns(bool animated = true, TSmartAutoFitType kind = smaUseColumnOption,
                                int firstPosition = -1, int lastPosition = -1);
    void RestoreColumnWidths();
    virtual void ChangeScale(int m, int d);

    // Left edge (client coordinates) and width of a column; without columns
    // the whole client width is one cell.
    int ColumnLeft(TColumnIndex column) const;
    int ColumnWidth(TColumnIndex column) const;

    // ---- streaming ---------------------------------------------------------
    // False in the explorer tree's column mode 2: its columns are not stored.
    virtual bool CanWriteColumns() const { return true; }
    virtual void LoadFromStream(THeaderRecordReader& stream);
    void LoadFromStream(const QByteArray& data);
    virtual void SaveToStream(QByteArray& stream) const;
    void Assign(const TDTHeader& source);

    // ---- painting ----------------------------------------------------------
    void InvalidateHeader(const TDataTreeColumn* column = nullptr, bool expandToBorder = false, bool updateNow = false);
    // Paints the header part r (header coordinates, before scrolling) onto the painter.
    virtual void PaintHeader(QPainter& painter, const QRect& r, int hOffset);
    // Paints the columns inside r (header coordinates) so that r's top-left lands at target.
    virtual void PaintHeaderToCanvas(QPainter& painter, const QRect& r, QPoint target, int rtlOffset);
    void LayoutHeaderCell(TDataTreeColumn& column, THeaderPaintInfo& info, Qt::Alignment textFormat) const;
    // A single-line caption is shortened with "..."; a wrapped one breaks at words.
    // A right-to-left caption reads right to left inside the same bounds.
    void DrawCaptionText(QPainter& painter, const QString& caption, const QRect& bounds, bool enabled, bool hot,
                         bool wrapped = false, bool rightToLeft = false) const;

    // ---- mouse -------------------------------------------------------------
    // Points are in tree client coordinates: the header lies at -Height..-1.
    virtual bool FindSplitterColumn(QPoint p);
    virtual bool IsInHeader(QPoint p) const;
    virtual bool IsOnHeightSplitter(QPoint p) const;
    bool CanSplitterResize(QPoint p);
    bool OnColumnSplitter(QPoint p);
    bool OnHeightSplitter(QPoint p);
    bool HandleHeaderClick(QPoint p, Qt::MouseButton button, bool force, bool dblClick);
    bool UpdateHoverColumn(QPoint p);
    TColumnIndex PressColumnAt(QPoint p);
    bool CanResizeWithSplitter(QPoint p, TColumnIndex index);
    TColumnIndex DraggedIndex() const { return FDraggedIndex; }
    TColumnIndex DropIndex() const { return FDropIndex; }
    bool DropLeft() const { return FDropLeft; }
    QMenu* ColumnPopupMenu() const { return FColumnPopupMenu; }

    // Widget events come here first.
    void MousePress(QMouseEvent* event);
    void MouseMove(QMouseEvent* event);
    void MouseRelease(QMouseEvent* event);
    void MouseDoubleClick(QMouseEvent* event);
    bool CancelTracking();
    void HeaderTimer();
    bool HeaderTimerActive() const { return FHeaderTimer.isActive(); }
    void StopHeaderTimer() { FHeaderTimer.stop(); }
    // The mouse left the tree: no column stays hot or pressed.
    void ForgetMouse();
    void ViewportResized();

    // ---- the host interface of the columns ---------------------------------
    int ClientWidth() const override;
    uint32_t TreeColor() const override;
    bool TreeRightToLeft() const override;
    int TreeHeight() const override;
    int EffectiveOffsetX() const override;
    int RTLShift() const override;
    int Indent() const override;
    bool AutoResize() const override { return FOptions.contains(hoAutoResize); }
    bool AnimatedResizeDisabled() const override { return FOptions.contains(hoDisableAnimatedResize); }
    TColumnIndex AutoSizeIndex() const override { return FAutoSizeIndex; }
    int FixedMinWidthPercent() const override { return FFixedAreaConstraints.Get(TDTFixedAreaConstraints::MinWidthPercent); }
    int FixedMaxWidthPercent() const override { return FFixedAreaConstraints.Get(TDTFixedAreaConstraints::MaxWidthPercent); }
    bool FixingArea() const override { return FStates.contains(hstFixingArea); }
    bool Resizing() const override { return FStates.contains(hstResizing); }
    bool Loading() const override;
    void ColumnResized(TColumnIndex index) override;
    void ColumnVisibilityChanged(TColumnIndex index, bool visible) override;
    void CancelEdit() override;
    void ColumnRemoved(TColumnIndex index, int remaining) override;
    void ColumnsChanged() override;
    void ColumnChanged(TColumnIndex index) override;
    std::unique_ptr<TDataTreeColumn> CreateColumn(TDataTreeColumns& owner, TColumnIndex index) override;

protected:
    // The fixed area's repair itself; false when the header may not repair
    // now (loading, destroying, no window).
    bool RepairFixedArea();
    // Sorts the tree by the sort column and direction when the tree follows
    // them (its automatic sort or the header's click sort, outside an update
    // and outside loading).
    void SortTreeWhenItFollows();
    // The collection class; a descendant header may answer with its own.
    virtual std::unique_ptr<TDataTreeColumns> ColumnsClass();
    // The header's own events, each fired by one dispatcher a descendant header
    // may override; those answering bool return the handler's Allowed.
    virtual void DoAfterAutoFitColumn(TColumnIndex column);
    virtual void DoAfterColumnWidthTracking(TColumnIndex column);
    virtual void DoAfterHeightTracking();
    virtual bool DoBeforeAutoFitColumn(TColumnIndex column, TSmartAutoFitType kind);
    virtual void DoBeforeColumnWidthTracking(TColumnIndex column, Qt::KeyboardModifiers shift);
    virtual void DoBeforeHeightTracking(Qt::KeyboardModifiers shift);
    virtual void DoCanSplitterResize(QPoint p, bool& allowed);
    virtual bool DoColumnWidthDblClickResize(TColumnIndex column, Qt::KeyboardModifiers shift, QPoint p);
    virtual bool DoColumnWidthTracking(TColumnIndex column, Qt::KeyboardModifiers shift, QPoint& trackPoint, QPoint p);
    virtual bool DoHeightTracking(QPoint& p, Qt::KeyboardModifiers shift);
    virtual bool DoHeightDblClickResize(QPoint& p, Qt::KeyboardModifiers shift);
    void SetStates(THeaderStates enter, THeaderStates leave = {});
    void StartDragImage(QPoint screenPoint, QPoint start);
    void UpdateDrag(QPoint screenPoint);
    void EndDrag(bool drop, QPoint screenPoint);
    void PaintColumn(QPainter& painter, TDataTreeColumn& column, const QRect& cell, bool advanced, bool simple,
                     bool showRightEdge);
    void ShowColumnPopupMenu(QPoint p);
    QPoint ToClient(QPoint widgetPoint) const { return widgetPoint - QPoint(0, FHeight); }

    TBaseDataTree* FOwner;
    std::unique_ptr<TDataTreeColumns> FColumns;
    QPointer<TDTHeaderWidget> FWidget;
    QPointer<QWidget> FScrollBarSpacer;
    std::unique_ptr<TDTDragImage> FDragImage;
    int FHeight = kDefaultHeight;
    QFont FFont;
    bool FParentFont = true;
    TDTHeaderOptions FOptions = kDefaultOptions;
    TDTHeaderStyle FStyle = hsThickButtons;
    uint32_t FBackground = 0xFF00000F; // clBtnFace
    TColumnIndex FAutoSizeIndex = 0;
    QPointer<QMenu> FPopupMenu;
    TColumnIndex FMainColumn = NoColumn;
    int FMaxHeight = 10000;
    int FMinHeight = 10;
    int FDefaultHeight = kDefaultHeight;
    TDTFixedAreaConstraints FFixedAreaConstraints;
    // A list whose pictures change, or that its owner destroys, repaints the captions that show it.
    TDTImageListRef FImages{[this] { ImagesChanged(); }, [this] { ImagesChanged(); }};
    void ImagesChanged();
    int FSplitterHitTolerance = 8;
    TColumnIndex FSortColumn = NoColumn;
    TSortDirection FSortDirection = sdAscending;
    int FLastHeaderWidth = 0;
    THeaderStates FStates;
    QPoint FDragStart;
    QPoint FTrackStart;
    QPoint FTrackPoint;
    bool FDoingAutoFit = false;
    TColumnIndex FDraggedIndex = NoColumn;
    TColumnIndex FDropIndex = NoColumn;
    bool FDropLeft = false;
    bool FPressedOnCheckBox = false;
    // The last left press started no tracking or drag: its release is a click
    // on whatever lies under it, a column or none.
    bool FFreePress = false;
    QPointer<QMenu> FColumnPopupMenu;
    QBasicTimer FHeaderTimer; // the tree's timer 3

    friend class TDTHeaderWidget;
};
