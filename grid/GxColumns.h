// The grid's column model: the column base with its header, footer and slide
// bounds, the collection that keeps the columns in creation and display
// order, and the bases of a column's cell painter and cell click handler.
// A column never paints or handles input itself; every change is reported to
// its grid through the collection.
#pragma once

#include "grid/GxEdit.h"
#include "grid/GxEvents.h"
#include "grid/GxSharedCommon.h"

#include <QFont>
#include <QImage>
#include <QString>
#include <QUuid>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class QPainter;
class QWidget;
class TGxColumns;
class TGxCustomColumn;
class TColumnDisplay;
class TColumnPlay;

// What a column reports to its grid (the value is -1 unless said otherwise).
enum TColumnChange : int {
    ccInputValue = 1,
    ccPosition = 2,   // value: the old display position (Move) or -1 (SetPosition)
    ccResetCells = 3, // the cells take the column's colours again; no setter sends it
    ccSlide = 4,
    ccSorted = 5,
    ccSortOrder = 6,
    ccAppearance = 7,
    ccVisible = 8,
    ccUnsorted = 9,
    ccWidth = 10,     // value: new width minus old width
};

// The band of a column that a repaint request covers.
enum TColumnArea : int {
    caColumn = 0,     // the whole client height
    caCells = 1,
    caFooter = 2,
    caHeader = 3,
    caIndicator = 4,
    caInput = 5,
};

// What the structure-change and columns-change hooks report. Not the column
// change codes: 2 here is "cleared", there "moved".
enum TColumnsChangeKind : int {
    ckAdd = 0,
    ckDelete = 1,
    ckClear = 2,
    ckInsert = 3,
    ckMove = 4,
};

// Column options, one bit per member in declaration order.
enum TColumnOption : uint16_t {
    coAutoSize = 1 << 0,
    coCanClick = 1 << 1,
    coCanInput = 1 << 2,
    coCanSort = 1 << 3,
    coDisableMoving = 1 << 4,
    coDontHighlight = 1 << 5,
    coEditing = 1 << 6,
    coEditorAutoSelect = 1 << 7,
    coFixedSize = 1 << 8,
    coImageForIcon = 1 << 9,
    coPublicUsing = 1 << 10,
    coFullResort = 1 << 11,
    coSearchColumn = 1 << 12,
    coShowTextFitHint = 1 << 13,
    coTextForCaption = 1 << 14,
};
using TColumnOptions = uint16_t;
constexpr TColumnOptions kDefaultColumnOptions = coCanClick | coCanInput | coCanSort | coPublicUsing;

// The widest a column gets, in pixels: far past any screen, and small enough
// that the widths of many columns add up without overflow (a damaged stored
// width cannot take the layout past it).
constexpr int kMaxColumnWidth = 65535;

// What a column kind is able to do.
enum TColumnStyleFlag : uint8_t {
    sfDirectPlay = 1 << 0,  // the click handler acts even without coEditing
    sfEditable = 1 << 1,    // the kind has an in-place editor
    sfNoSort = 1 << 2,
    sfBestFit = 1 << 3,
};
using TColumnStyle = uint8_t;

// GetEditingOptions: may edit cells in place, may take input-line values.
enum TEditingOption : uint8_t {
    eoCellEditing = 1 << 0,
    eoInputEditing = 1 << 1,
};
using TEditingOptions = uint8_t;

enum TFontStyle : uint8_t {
    fsBold = 1 << 0,
    fsItalic = 1 << 1,
    fsUnderline = 1 << 2,
    fsStrikeOut = 1 << 3,
};
using TFontStyles = uint8_t;
TFontStyles FontStylesOf(const QFont& font);
void ApplyFontStyles(QFont& font, TFontStyles styles);

enum TDisplayMode : int { dmImageOnly, dmTextAndImage, dmTextOnly };
enum TDrawingOptions : int { doNormal, doBackgroundOnly, doCustom, doCustomOnly };
enum THeaderOrientation : int { hoHorizontal, hoVertical };
enum TFormulaKind : int { fkNone, fkAverage, fkCount, fkDistinct, fkMaximum, fkMinimum, fkSum, fkCustom };
enum TFormatMaskKind : int { mkText, mkFloat };
enum TSortKind : int { skAscending, skDescending };
enum TSortType : int {
    stAlphabetic, stBoolean, stCaseInsensitive, stCustom, stNumeric, stDate, stIP, stUnicodeAlphabetic
};
enum TBiDiMode : int { bdLeftToRight, bdRightToLeft, bdRightToLeftNoAlign, bdRightToLeftReadingOnly };
enum TWrapKind : int { wkNone, wkEllipsis, wkPathEllipsis, wkWordWrap };
enum TSlideCaptionLocation : int { clLeft, clTop };
enum TSlideOption : uint8_t { soAutoSize = 1 };
using TSlideOptions = uint8_t;
enum TAnchorKind : uint8_t { akLeft = 1, akTop = 2, akRight = 4, akBottom = 8 };
using TAnchors = uint8_t;

// Cell kinds: which cell class the store makes for a column.
enum TCellKind : uint8_t {
    ckIncrement = 0,
    ckBoolean = 1,
    ckDateTime = 3,
    ckFloat = 4,
    ckObject = 5,
    ckGuid = 6,
    ckInteger = 7,
    ckString = 8,
    ckVirtual = 11,
};

// One cell's value as the painters and the text routines read it; the grid
// fills the field that fits the column's cell kind.
struct TCellInfo {
    bool AsBoolean = false;
    double AsDateTime = 0;
    double AsFloat = 0;
    int AsInteger = 0;
    QString AsString;
    void* AsObject = nullptr;
};

// Text drawing flags of a cell, the Qt form of the platform's DrawText flags.
struct TDrawTextFlags {
    int Alignment = 0;                       // Qt::Alignment bits
    Qt::TextElideMode Elide = Qt::ElideNone;
    bool WordWrap = false;
    bool SingleLine = false;
    bool RightToLeft = false;
};

// What the columns ask of their grid. The grid implements it; tests use a
// stand-in.
class TGxColumnsOwner {
public:
    virtual ~TGxColumnsOwner() = default;
    virtual bool ShowsIndicator() const = 0;         // body starts 12 px in
    virtual int ColumnAreaWidth() const = 0;
    virtual bool HasRows() const = 0;
    virtual bool HorzScrollBarShown() const = 0;
    virtual int HorzScrollPosition() const = 0;
    virtual QFont GridFont() const = 0;
    virtual TColor GridFontColor() const = 0;
    virtual int FixedCols() const = 0;
    virtual int SelectedColumn() const = 0;
    virtual const TGxCustomColumn* PressedColumn() const = 0;
    virtual const TGxCustomColumn* HotColumn() const = 0;
    virtual bool IsDestroying() const = 0;
    // A column's band repainted; nothing while updating.
    virtual void RefreshColumnArea(const TGxCustomColumn* column, TColumnArea area) = 0;
    // Band rectangles in client coordinates: footer, header, input line.
    virtual TRect BandRect(int part) const = 0;
    // True while an operation that calls handlers is open: a column deleted
    // meanwhile leaves the collection at once but is freed only when the
    // grid's outermost operation ends (TGxColumns::ReleaseRemoved).
    virtual bool HoldsRemovedColumns() const { return false; }
    // Called when a removed column is kept, so the owner frees it later.
    virtual void RemovedHeld() {}
    // The watches open on the grid (its handlers may destroy it, and the
    // columns with it); nil for an owner no handler can destroy.
    virtual TGxEventWatch** OwnerEventWatchHead() { return nullptr; }
};

// A header or a footer.
class TColumnPart {
public:
    explicit TColumnPart(TGxCustomColumn* column, TColor color);
    virtual ~TColumnPart() = default;

    TGxCustomColumn* Column() const { return FColumn; }
    QString Caption() const { return FCaption; }
    void SetCaption(const QString& value);
    TColor Color() const { return FColor; }
    void SetColor(TColor value);
    TDisplayMode DisplayMode() const { return FDisplayMode; }
    void SetDisplayMode(TDisplayMode value);
    TDrawingOptions DrawingOptions() const { return FDrawingOptions; }
    void SetDrawingOptions(TDrawingOptions value);
    // The bottom-left pixel's colour becomes transparent.
    const QImage& Glyph() const { return FGlyph; }
    void SetGlyph(const QImage& value);
    // Whether the glyph as given had an alpha channel: such a glyph is
    // blended by it; any other shows its own colours where not transparent.
    bool GlyphHasAlpha() const { return FGlyphHasAlpha; }
    QString Hint() const { return FHint; }
    void SetHint(const QString& value) { FHint = value; }

    std::function<void()> OnChange;
    void Assign(const TColumnPart& source);

protected:
    void Changed();
    void Refresh(TColumnArea area);

    TGxCustomColumn* FColumn;
    QString FCaption;
    TColor FColor;
    TDisplayMode FDisplayMode = dmTextOnly;
    TDrawingOptions FDrawingOptions = doNormal;
    QImage FGlyph;
    bool FGlyphHasAlpha = false;
    QString FHint;
};

class TColumnHeader : public TColumnPart {
public:
    explicit TColumnHeader(TGxCustomColumn* column);

    TAlignment Alignment() const { return FAlignment; }
    void SetAlignment(TAlignment value);
    const QFont& Font() const { return FFont; }
    TColor FontColor() const { return FFontColor; }
    // A change of the header font reports only while ParentFont is off.
    void SetFont(const QFont& value);
    void SetFontColor(TColor value);
    bool HideArrow() const { return FHideArrow; }
    void SetHideArrow(bool value);
    bool MultiLine() const { return FMultiLine; }
    void SetMultiLine(bool value);
    THeaderOrientation Orientation() const { return FOrientation; }
    void SetOrientation(THeaderOrientation value);
    bool ParentFont() const { return FParentFont; }
    void SetParentFont(bool value);
    // The grid's font, when ParentFont is on.
    void SyncGridFont(const QFont& font, TColor color);

    void Assign(const TColumnHeader& source);

private:
    void fontChanged();

    TAlignment FAlignment = taLeftJustify;
    QFont FFont;
    TColor FFontColor = clWindowText;
    bool FHideArrow = true;
    bool FMultiLine = false;
    THeaderOrientation FOrientation = hoHorizontal;
    bool FParentFont = true;
};

class TColumnFooter : public TColumnPart {
public:
    explicit TColumnFooter(TGxCustomColumn* column);

    TAlignment Alignment() const { return FAlignment; }
    void SetAlignment(TAlignment value);
    QString TextAfter() const { return FTextAfter; }
    void SetTextAfter(const QString& value);
    QString TextBefore() const { return FTextBefore; }
    void SetTextBefore(const QString& value);
    TFormulaKind FormulaKind() const { return FFormulaKind; }
    void SetFormulaKind(TFormulaKind value);
    QString FormatMask() const { return FFormatMask; }
    void SetFormatMask(const QString& value);
    TFormatMaskKind FormatMaskKind() const { return FFormatMaskKind; }
    void SetFormatMaskKind(TFormatMaskKind value);
    double FormulaValue() const { return FFormulaValue; }
    void SetFormulaValue(double value);

    void Assign(const TColumnFooter& source);

private:
    TAlignment FAlignment = taLeftJustify;
    QString FTextAfter;
    QString FTextBefore;
    TFormulaKind FFormulaKind = fkNone;
    QString FFormatMask;
    TFormatMaskKind FFormatMaskKind = mkText;
    double FFormulaValue = 0;
};

// A column's cell rectangle in the slides style.
class TGxSlideBounds {
public:
    explicit TGxSlideBounds(TGxCustomColumn* column) : FColumn(column) {}
    int Left() const { return FLeft; }
    int Top() const { return FTop; }
    int Width() const { return FWidth; }
    int Height() const { return FHeight; }
    void SetLeft(int value);
    void SetTop(int value);
    void SetWidth(int value);
    void SetHeight(int value);
    // The setters take any value; the far edges saturate.
    int GetRight() const { return SaturatedSum(FLeft, FWidth); }
    int GetBottom() const { return SaturatedSum(FTop, FHeight); }
    // The cell's rectangle in a slide whose top is slideTop, as the grid
    // lays it out: its edges held within what a widget can span, so the
    // arithmetic of placing, painting and hit-testing around it stays in
    // range whatever the bounds.
    static constexpr int kCellEdgeLimit = 16777215;
    TRect CellRect(int slideTop) const
    {
        const auto held = [](int v) { return std::clamp(v, -kCellEdgeLimit, kCellEdgeLimit); };
        const int top = SaturatedSum(slideTop, FTop);
        return TRect(held(FLeft), held(top), held(GetRight()), held(SaturatedSum(top, FHeight)));
    }
    void Assign(const TGxSlideBounds& source);

private:
    void changed();
    TGxCustomColumn* FColumn;
    int FLeft = 8;
    int FTop = 8;
    int FWidth = 80;
    int FHeight = 16;
};

// The common base of a painter and a click handler: the values of the cell
// being painted or handled, filled by the grid.
class TVXColElement {
public:
    explicit TVXColElement(TGxCustomColumn* column) : Column(column) {}
    virtual ~TVXColElement() = default;

    bool AsBoolean = false;
    double AsDateTime = 0;
    double AsFloat = 0;
    int AsInteger = 0;
    QString AsString;
    QUuid Guid;
    QPainter* Canvas = nullptr;
    TRect ClientRect;
    TGxCustomColumn* Column;
};

// The painter of one column's cells.
class TColumnDisplay : public TVXColElement {
public:
    explicit TColumnDisplay(TGxCustomColumn* column) : TVXColElement(column) {}

    // Filled by the grid before each paint (the tree fields for tree columns only).
    QWidget* WindowHandle = nullptr;
    int ChildCount = 0;
    bool Expanded = false;
    TColor HighlightedTextColor = clHighlightText;
    int ImageIndex = -1;
    bool LastChild = false;
    int Level = 0;
    // Given a row: its next sibling (-1 none) and, in place, its parent row.
    std::function<void(int& row, int& nextSibling)> OnGetRowParent;
    int Row = 0;
    bool Focused = false;
    bool Highlighted = false;
    bool FirstRow = false;

    // The cell rectangle less 2 pixels left and right.
    virtual TRect GetTextRect() const;
    // Text in the column's alignments and wrap kind, transparent background.
    virtual void DrawTextRect(const QString& text, const TRect& rect);
    // A red triangle in the top right corner.
    virtual void DrawHintMark();
    virtual int GetContentOffset() const { return 0; }
    virtual QSize GetContentSize() const { return GetTextSize(); }
    int GetContentWidth() const { return GetContentSize().width(); }
    virtual QSize GetTextSize() const;
    virtual void Paint() = 0;

    void PaintRect(TColor color, bool fill);
};

// The click handler of a column kind (check box, tree button). Coordinates
// are relative to the cell's top-left corner.
class TColumnPlay : public TVXColElement {
public:
    explicit TColumnPlay(TGxCustomColumn* column) : TVXColElement(column) {}

    int Col = -1;
    int Row = -1;
    int Level = 0;
    // Bound by the grid before each use: write the handler's value into the
    // cell; toggle the row's expanded state.
    std::function<void(TColumnPlay&)> OnApply;
    std::function<void(TColumnPlay&)> OnExpand;

    virtual void KeyPress(QChar& key) { (void)key; }
    virtual void MouseDown(Qt::MouseButton, Qt::KeyboardModifiers, int, int) {}
    virtual void MouseLeave() {}
    virtual void MouseMove(Qt::KeyboardModifiers, int, int) {}
    virtual void MouseUp(Qt::MouseButton, Qt::KeyboardModifiers, int, int) {}
    // Copies the painter's Boolean and lets the column's painter paint.
    virtual void Paint();

    virtual void DoChange();
    void DoExpand();
};

class TGxCustomColumn {
public:
    TGxCustomColumn();
    virtual ~TGxCustomColumn();
    TGxCustomColumn(const TGxCustomColumn&) = delete;
    TGxCustomColumn& operator=(const TGxCustomColumn&) = delete;

    // ---- Kind operations ----
    virtual TColumnStyle GetColumnStyle() const { return 0; }
    TEditingOptions GetEditingOptions() const;
    virtual void SetColumnType(uint8_t kind) { FCellKind = kind; }
    uint8_t CellKind() const { return FCellKind; }
    virtual int MeasureTextWidth(const QString& text) const;
    virtual bool IsMultiLine(const QString& text, const TRect& rect, const TDrawTextFlags& flags) const;
    virtual QString GetDrawText(const TCellInfo& info) const;
    virtual QString GetDisplayText(const TCellInfo& info) const { return GetDrawText(info); }
    virtual QString GetInputDrawText() const { return FInputValue; }
    virtual QString GetInputEditText() const { return FInputValue; }
    virtual bool IsValidChar(QChar key) const { (void)key; return false; }
    virtual void ApplyLevelIndent(int level, int& x) const { (void)level; (void)x; }
    // Configures the column's editor before the grid opens it.
    virtual void PrepareEdit();
    virtual void AfterPrepareEdit() {}
    // The editor the grid opens: the external one when set, else the own one.
    TGxCustomEdit* GetEditor() const;
    TGxCustomEdit* OwnEditor() const { return FEditor.get(); }
    // Hands the column's own editor to the caller (its grid is going while
    // Qt still delivers an event to the editor).
    std::unique_ptr<TGxCustomEdit> TakeOwnEditor() { return std::move(FEditor); }
    TColumnDisplay* Display() const { return FDisplay.get(); }
    TColumnPlay* Play() const { return FPlay.get(); }

    // ---- Queries ----
    int GetIndex() const;
    int GetDrawLeft() const;
    bool IsFirstColumn() const;
    bool IsLastColumn() const;
    TGxCustomColumn* GetNextColumn();
    TGxCustomColumn* GetPreviousColumn();
    int GetVisiblePlace() const;
    bool IsOnlyColumn() const;
    bool IsSelectedColumn() const;
    bool IsHeaderPressed() const;
    bool IsHeaderHot() const;
    // 0 footer (top + 4), 1 header, 4 input line (bottom - 6).
    TRect GetPartRect(int kind) const;
    TRect GetSlideRect() const;
    void GetDrawTextFlags(const QString& text, TRect& rect, TDrawTextFlags& flags, bool allowEllipsis) const;
    // What a paint lays out of a cell's text: for text of several lines
    // (word wrap, multi-line) the lines the cell can show, so a paint costs
    // what the cell shows, not what the text holds: from the text's top for
    // a cell aligned to its top, else its last lines (bottom) or the lines
    // about its middle (centre), which are then aligned as the column says.
    // Cut is set when lines were left out of a top-aligned text; the rest is
    // then drawn from the cell's top.
    QString ShowableText(const QString& text, const TRect& rect, const QFont& font, bool& cut) const;

    void NotifyChange(TColumnChange kind, int value = -1);
    void RefreshColumn(TColumnArea area);
    void UpdateLayout();
    bool IsReading() const;
    // Deleted from its grid while an operation held it: kept, but no longer
    // the grid's.
    bool Removed() const { return FRemoved; }

    // ---- Properties ----
    TGxColumns* Columns() const { return FColumns; }
    QString Name;
    int Left = 0;
    int VisibleIndex = -1;

    TAlignment Alignment() const { return FAlignment; }
    void SetAlignment(TAlignment value);
    bool AutoEdit = false;
    TBiDiMode BiDiMode() const { return FBiDiMode; }
    void SetBiDiMode(TBiDiMode value);
    TColor Color() const { return FColor; }
    void SetColor(TColor value);
    int Cursor() const { return FCursor; }
    void SetCursor(int value);
    QString DefaultValue() const { return FDefaultValue; }
    void SetDefaultValue(const QString& value) { FDefaultValue = value; }
    int DefaultWidth = 80;
    TDrawingOptions DrawingOptions() const { return FDrawingOptions; }
    void SetDrawingOptions(TDrawingOptions value);
    bool Enabled = true;
    const QFont& Font() const { return FFont; }
    TColor FontColor() const { return FFontColor; }
    void SetFont(const QFont& value);
    void SetFontColor(TColor value);
    TColumnFooter& Footer() { return *FFooter; }
    const TColumnFooter& Footer() const { return *FFooter; }
    TColumnHeader& Header() { return *FHeader; }
    const TColumnHeader& Header() const { return *FHeader; }
    // An external editor, not owned; whoever frees it clears it first.
    TGxCustomEdit* InplaceEdit = nullptr;
    QString InputCaption() const { return FInputCaption; }
    void SetInputCaption(const QString& value);
    QString InputValue() const { return FInputValue; }
    void SetInputValue(const QString& value);
    bool InputMark = false;
    int MinWidth = 8;
    void* ObjectReference = nullptr;
    TColumnOptions Options() const { return FOptions; }
    void SetOptions(TColumnOptions value);
    int Padding() const { return FPadding; }
    void SetPadding(int value);
    bool ParentFont() const { return FParentFont; }
    void SetParentFont(bool value);
    bool ParentCellColor() const { return FParentCellColor; }
    void SetParentCellColor(bool value);
    int Position() const { return FPosition; }
    void SetPosition(int value);
    TAnchors SlideAnchors = akLeft | akTop;
    TGxSlideBounds& SlideBounds() { return *FSlideBounds; }
    const TGxSlideBounds& SlideBounds() const { return *FSlideBounds; }
    QString SlideCaption() const { return FSlideCaption; }
    void SetSlideCaption(const QString& value);
    TSlideCaptionLocation SlideCaptionLocation() const { return FSlideCaptionLocation; }
    void SetSlideCaptionLocation(TSlideCaptionLocation value);
    TSlideOptions SlideOptions() const { return FSlideOptions; }
    void SetSlideOptions(TSlideOptions value);
    bool Sorted() const { return FSorted; }
    void SetSorted(bool value);
    TSortKind SortKind() const { return FSortKind; }
    void SetSortKind(TSortKind value);
    TSortType SortType() const { return FSortType; }
    void SetSortType(TSortType value);
    QString StyleClass;
    intptr_t Tag = 0;
    QString TagString;
    TVerticalAlignment VerticalAlignment() const { return FVerticalAlignment; }
    void SetVerticalAlignment(TVerticalAlignment value);
    bool Visible() const { return FVisible; }
    void SetVisible(bool value);
    int Width() const { return FWidth; }
    void SetWidth(int value);
    // Width clamped to MinWidth, relayout and the ccWidth report, without
    // sharing what is left among the auto-size columns.
    void ApplyWidth(int value);
    TWrapKind WrapKind() const { return FWrapKind; }
    void SetWrapKind(TWrapKind value);

    TGxEvent<void(TGxCustomColumn* sender, QString& text)> OnGetDrawText;
    // Fired while the grid paints one of this column's cells, after the
    // background and before the content; the grid holds its updates meanwhile,
    // so a handler may set cell values without starting another paint.
    TGxEvent<void(TGxCustomColumn* sender, int col, int row, const TRect& cellRect, uint32_t cellState)> OnSetCell;

    // The grid's font, for a column whose ParentFont is on (ParentFont stays).
    void SyncGridFont(const QFont& font, TColor color);

    // Copies the base settings; kinds add their own.
    virtual void Assign(const TGxCustomColumn& source);

protected:
    // Makes the painter, click handler and editor of the kind; each kind's
    // constructor calls it once its own overrides are in place.
    void CreateElements();
    virtual std::unique_ptr<TColumnDisplay> NewDisplay() { return nullptr; }
    virtual std::unique_ptr<TColumnPlay> NewPlay() { return nullptr; }
    virtual std::unique_ptr<TGxCustomEdit> NewInplaceEdit() { return nullptr; }
    TGxColumnsOwner* Owner() const;

private:
    friend class TGxColumns;
    friend TGxEventWatch** GxEventWatchHead(const TGxCustomColumn* column);
    void fontChanged();

    TGxColumns* FColumns = nullptr;
    bool FRemoved = false;
    uint8_t FCellKind = ckString;
    std::unique_ptr<TGxCustomEdit> FEditor;
    std::unique_ptr<TColumnDisplay> FDisplay;
    std::unique_ptr<TColumnPlay> FPlay;
    TAlignment FAlignment = taLeftJustify;
    TBiDiMode FBiDiMode = bdLeftToRight;
    TColor FColor = clWindow;
    int FCursor = 0;
    QString FDefaultValue;
    TDrawingOptions FDrawingOptions = doNormal;
    QFont FFont;
    TColor FFontColor = clWindowText;
    std::unique_ptr<TColumnFooter> FFooter;
    std::unique_ptr<TColumnHeader> FHeader;
    QString FInputCaption;
    QString FInputValue;
    TColumnOptions FOptions = kDefaultColumnOptions;
    int FPadding = 0;
    bool FParentFont = true;
    bool FParentCellColor = false;
    int FPosition = -1;
    std::unique_ptr<TGxSlideBounds> FSlideBounds;
    QString FSlideCaption;
    TSlideCaptionLocation FSlideCaptionLocation = clTop;
    TSlideOptions FSlideOptions = 0;
    bool FSorted = false;
    TSortKind FSortKind = skAscending;
    TSortType FSortType = stAlphabetic;
    TVerticalAlignment FVerticalAlignment = taVerticalCenter;
    bool FVisible = true;
    int FWidth = 80;
    TWrapKind FWrapKind = wkEllipsis;
    bool FFontSync = false;
};

// The columns of one grid. It owns them.
// A column's handlers watch the grid the column belongs to: destroying the
// grid takes the column with it.
inline TGxEventWatch** GxEventWatchHead(const TGxCustomColumn* column)
{
    TGxColumnsOwner* owner = column ? column->Owner() : nullptr;
    return owner ? owner->OwnerEventWatchHead() : nullptr;
}

class TGxColumns {
public:
    explicit TGxColumns(TGxColumnsOwner* grid);
    ~TGxColumns();
    TGxColumns(const TGxColumns&) = delete;
    TGxColumns& operator=(const TGxColumns&) = delete;

    TGxColumnsOwner* Grid() const { return FGrid; }

    // Hooks the grid sets: a column's change; a column added or removed (for
    // the cell store); the collection changed (repaint). The grid clears the
    // first two before its columns die.
    std::function<void(TGxCustomColumn* column, TColumnChange kind, int value)> OnColumnChange;
    std::function<void(TColumnsChangeKind kind, int index, int index2)> OnStructureChange;
    std::function<void(TColumnsChangeKind kind, int index)> OnColumnsChange;

    int GetCount() const { return int(FItems.size()); }
    // Out-of-range indices raise std::out_of_range.
    TGxCustomColumn* GetItem(int index) const;
    TGxCustomColumn* operator[](int index) const { return GetItem(index); }
    TGxCustomColumn* GetPositionItem(int index) const;
    void SetPositionItem(int index, TGxCustomColumn* column);
    bool IsValidIndex(int index) const { return !FItems.empty() && index >= 0 && index < GetCount(); }
    int IndexOf(const TGxCustomColumn* column) const;
    int GetVisibleCount() const;
    int GetTotalWidth() const;
    TGxCustomColumn* GetFirstColumn() const;
    TGxCustomColumn* GetLastColumn() const;
    bool IsFirstColumn(const TGxCustomColumn* column) const { return column && column == GetFirstColumn(); }
    bool IsLastColumn(const TGxCustomColumn* column) const { return column && column == GetLastColumn(); }
    TGxCustomColumn* GetNextColumn(TGxCustomColumn* column) const;
    TGxCustomColumn* GetPreviousColumn(TGxCustomColumn* column) const;
    TGxCustomColumn* LastAdded() const { return FLastAdded; }

    // Takes ownership; returns the column.
    template <class T>
    T* Add(std::unique_ptr<T> column)
    {
        T* c = column.get();
        AddColumn(std::unique_ptr<TGxCustomColumn>(std::move(column)));
        return c;
    }
    virtual void AddColumn(std::unique_ptr<TGxCustomColumn> column);
    // Takes the column out and hands it back (or frees it with Delete).
    std::unique_ptr<TGxCustomColumn> Remove(TGxCustomColumn* column);
    void Delete(int index);
    // Frees every column, last first.
    void Clear();
    void Move(int from, int to);
    // Frees the columns deleted while the grid held them (not while a
    // column's own setter still runs).
    void ReleaseRemoved();
    // Every column the collection holds: its items, then the deleted ones
    // it keeps until the operation that deleted them ends.
    template <typename Visit>
    void ForEachHeld(Visit&& visit) const
    {
        for (const auto& column : FItems)
            visit(column.get());
        for (const auto& column : FRemovedColumns)
            visit(column.get());
    }
    // Spans a column's setter that reports to the grid and then goes on with
    // the column: a handler that deletes the column meanwhile leaves it kept
    // until the setter ends.
    class TCallScope {
    public:
        explicit TCallScope(TGxColumns* columns) noexcept
            : FColumns(columns)
            , FWatch(columns && columns->FGrid ? columns->FGrid->OwnerEventWatchHead() : nullptr)
        {
            if (columns)
                ++columns->FCallDepth;
        }
        ~TCallScope();
        TCallScope(const TCallScope&) = delete;
        TCallScope& operator=(const TCallScope&) = delete;

    private:
        TGxColumns* FColumns;
        // A handler that destroyed the grid took the columns with it.
        TGxEventWatch FWatch;
    };

    int FixedCount() const { return FFixedCount; }
    void SetFixedCount(int value);
    int FixedWidth = 0;
    void UpdatePositions(bool renumber);
    void UpdateFixedWidth();
    void AutoSizeColumns(TGxCustomColumn* column, bool include);
    // Relayout and auto-size after a change of the grid's size or options;
    // nothing while loading.
    void UpdateLayout(TGxCustomColumn* column, bool include);
    void RefreshColumn(const TGxCustomColumn* column, TColumnArea area);
    void AnchorSlides(int oldSize, int newSize);

    // Columns built in bulk: values are stored only; EndLoad orders the
    // display list by Position and lays out.
    void BeginLoad() { ++FLoading; }
    void EndLoad();
    bool IsReading() const { return FLoading > 0; }

    // Every ParentFont column and header takes the grid's font.
    void GridFontChanged(const QFont& font, TColor color);

private:
    friend class TGxCustomColumn;
    void checkPosition(int index) const;
    // Frees a deleted column, or keeps it while the grid holds it.
    void drop(std::unique_ptr<TGxCustomColumn> column);

    TGxColumnsOwner* FGrid;
    std::vector<std::unique_ptr<TGxCustomColumn>> FItems;  // creation order
    std::vector<TGxCustomColumn*> FPositions;               // display order
    TGxCustomColumn* FLastAdded = nullptr;
    int FFixedCount = 0;
    int FLoading = 0;
    std::vector<std::unique_ptr<TGxCustomColumn>> FRemovedColumns;
    int FCallDepth = 0;
    // Kept so adding a column costs the same however many there are: the
    // sum of the visible widths (valid until a width, visibility or member
    // changes other than by an add), and where UpdatePositions ended (valid
    // until anything moves or resizes a column without it).
    mutable long long FTotalWidth = 0;
    mutable bool FTotalWidthValid = false;
    int FBodyLeft = 0;
    int FEndLeft = 0;
    int FEndVisibleIndex = 0;
    bool FPositionsCurrent = false;
    int BodyLeft() const;
    void ColumnsResized();
    void PlaceAddedColumn(TGxCustomColumn* column);
};
