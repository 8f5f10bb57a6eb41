// The tree header's columns: one column's width limits, options and place,
// and the collection that keeps the display order (position array), the left
// edges, the geometry queries and the auto-size column.
// The collection reaches the tree and the header only through TDTColumnsHost,
// so the layout can be used and tested without a widget.
#pragma once

#include "tree/DataTreeTypes.h"

#include <QByteArray>
#include <QPoint>
#include <QRect>
#include <QString>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

enum TDTColumnOption : uint8_t {
    coAllowClick, coDraggable, coEnabled, coParentBidiMode, coParentColor, coResizable,
    coShowDropMark, coVisible, coAutoSpring, coFixed, coSmartResize, coAllowFocus,
    coDisableAnimatedResize, coWrapCaption, coUseCaptionAlignment, coEditable, coStyleColor
};
using TDTColumnOptions = TFlags<TDTColumnOption, uint32_t>;

enum TAlignment : uint8_t { taLeftJustify, taRightJustify, taCenter };
enum TDataTreeColumnStyle : uint8_t { vsText, vsOwnerDraw };
enum TDTHeaderColumnLayout : uint8_t { blGlyphLeft, blGlyphRight, blGlyphTop, blGlyphBottom };
// Reading order of a column's caption; the grid has a type of the same
// meaning, so the tree's own carries a name of its own.
enum TColumnBiDiMode : uint8_t { cbdLeftToRight, cbdRightToLeft, cbdRightToLeftNoAlign, cbdRightToLeftReadingOnly };
enum TDTEditOptions : uint8_t { toDefaultEdit, toVerticalEdit, toHorizontalEdit };

// A bounded reader of the header's stored record: every read checks the bytes
// left first and raises EDataTreeError on damaged data.
class THeaderRecordReader {
public:
    explicit THeaderRecordReader(const QByteArray& data, qsizetype position = 0) : FData(data), FPosition(position) {}
    qsizetype Position() const { return FPosition; }
    qsizetype Remaining() const { return FData.size() - FPosition; }
    int32_t ReadI32();
    // A number that only makes sense within [low, high]; a damaged record's
    // value is brought into that range, so no sum over it can overflow.
    int32_t ReadBounded(int32_t low, int32_t high) { return std::clamp(ReadI32(), low, high); }
    // Enumerations and Booleans travel as 32-bit values; their low byte counts.
    uint8_t ReadByteValue() { return uint8_t(ReadI32() & 0xFF); }
    // A count of UTF-16 units followed by the units.
    QString ReadUtf16();
    // A byte count followed by that many bytes of UTF-8.
    QString ReadUtf8();
    void StepBack(qsizetype count) { FPosition = std::max<qsizetype>(0, FPosition - count); }
    [[noreturn]] static void Fail(const char* what);

private:
    const QByteArray& FData;
    qsizetype FPosition;
};

// Little-endian writers for the same record.
void WriteRecordI32(QByteArray& stream, int32_t value);
void WriteRecordUtf16(QByteArray& stream, const QString& text);
void WriteRecordUtf8(QByteArray& stream, const QString& text);

class TDataTreeColumns;
class TDataTreeColumn;

// What the columns need from the header and the tree that own them.
class TDTColumnsHost {
public:
    virtual ~TDTColumnsHost() = default;

    virtual int ClientWidth() const = 0;
    virtual int TreeHeight() const = 0;
    // The tree's horizontal scroll offset as the non-fixed columns see it.
    virtual int EffectiveOffsetX() const { return 0; }
    // Extra shift applied when the tree aligns right-to-left.
    virtual int RTLShift() const { return 0; }
    virtual int Indent() const { return 18; }
    // The tree's background colour code (clWindow unless the tree has a colour of its own).
    virtual uint32_t TreeColor() const { return 0xFF000005; }
    // The tree's own reading order, which columns with coParentBidiMode follow.
    virtual bool TreeRightToLeft() const { return false; }

    virtual bool AutoResize() const { return false; }      // hoAutoResize
    virtual bool AnimatedResizeDisabled() const { return false; } // hoDisableAnimatedResize
    virtual TColumnIndex AutoSizeIndex() const { return NoColumn; }
    virtual int FixedMinWidthPercent() const { return 0; }
    virtual int FixedMaxWidthPercent() const { return 0; }
    virtual bool FixingArea() const { return false; }      // hstFixingArea
    virtual bool Resizing() const { return false; }        // hstResizing
    virtual bool Loading() const { return false; }

    // Notifications towards the header and the tree.
    virtual void ColumnResized(TColumnIndex) {}
    virtual void ColumnVisibilityChanged(TColumnIndex, bool /*visible*/) {}
    virtual void FixedAreaChanged() {}
    virtual void CancelEdit() {}
    // A column was removed: the header moves its auto-size, sort and main
    // column indexes (see AdjustIndexForRemoval and MainColumnAfterRemoval).
    virtual void ColumnRemoved(TColumnIndex /*index*/, int /*remaining*/) {}
    virtual void ColumnsChanged() {}
    // A single column's header cell needs repainting.
    virtual void ColumnChanged(TColumnIndex) {}
    // The column class: a descendant tree answers with its own column type.
    virtual std::unique_ptr<TDataTreeColumn> CreateColumn(TDataTreeColumns& owner, TColumnIndex index);
};

class TDataTreeColumn {
public:
    static constexpr int kDefaultMinWidth = 10;
    static constexpr int kDefaultMaxWidth = 10000;
    static constexpr int kDefaultMargin = 4;
    static constexpr int kDefaultSpacing = 3;
    // The largest margin or spacing a stored record may give, in pixels.
    static constexpr int kMaxRecordGap = 10000;
    // The widest column and width limit, in pixels, set from code or read
    // from a stored record: ten times a wide screen, and the most columns a record may hold times
    // this still fits an int with room for the gaps.
    static constexpr int kMaxRecordWidth = 100000;
    // The most columns a header holds, whether added from code or read: what
    // is saved can always be loaded again.
    static constexpr int kMaxRecordColumns = 10000;
    // AllowClick, Draggable, Enabled, ParentBidiMode, ParentColor, Resizable,
    // ShowDropMark, Visible, AllowFocus, Editable and StyleColor.
    static constexpr TDTColumnOptions kDefaultOptions = TDTColumnOptions::fromBits(100607);

    TDataTreeColumn(TDataTreeColumns& owner, TColumnIndex index);
    virtual ~TDataTreeColumn() = default;

    TDataTreeColumns& Owner() const { return FOwner; }
    TColumnIndex Index() const { return FIndex; }
    // The column left the collection while an operation held it (see
    // TDataTreeColumns::TOperationScope): its index, position and edges are
    // stale, its setters store without telling anyone, and code that held it
    // across a handler lets it be.
    bool Removed() const { return FRemoved; }

    virtual QString GetText() const { return FText; }
    const QString& Text() const { return FText; }
    virtual void SetText(const QString& value);
    const QString& Hint() const { return FHint; }
    void SetHint(const QString& value) { FHint = value; }
    // The caption broken into lines by the last header layout (coWrapCaption).
    const QString& WrappedCaption() const { return FWrappedCaption; }
    void SetWrappedCaption(const QString& value) { FWrappedCaption = value; }

    int Width() const { return FWidth; }
    void SetWidth(int value);
    int PreviousWidth() const { return FPreviousWidth; }
    int MinWidth() const { return FMinWidth; }
    void SetMinWidth(int value);
    int MaxWidth() const { return FMaxWidth; }
    void SetMaxWidth(int value);
    int Margin() const { return FMargin; }
    void SetMargin(int value);
    int Spacing() const { return FSpacing; }
    void SetSpacing(int value);

    uint32_t Position() const { return FPosition; }
    void SetPosition(uint32_t value);

    TDTColumnOptions Options() const { return FOptions; }
    void SetOptions(TDTColumnOptions value);
    bool Visible() const { return FOptions.contains(coVisible); }

    TAlignment Alignment() const { return FAlignment; }
    void SetAlignment(TAlignment value);
    // Alignment as the painter takes it.
    Qt::Alignment TextAlignment() const
    {
        return FAlignment == taRightJustify ? Qt::AlignRight : FAlignment == taCenter ? Qt::AlignHCenter : Qt::AlignLeft;
    }
    TSortDirection DefaultSortDirection() const { return FDefaultSortDirection; }
    void SetDefaultSortDirection(TSortDirection value) { FDefaultSortDirection = value; }

    TDataTreeColumnStyle Style() const { return FStyle; }
    void SetStyle(TDataTreeColumnStyle value);
    int ImageIndex() const { return FImageIndex; }
    void SetImageIndex(int value);
    TDTHeaderColumnLayout Layout() const { return FLayout; }
    void SetLayout(TDTHeaderColumnLayout value);
    TColumnBiDiMode BiDiMode() const { return FBiDiMode; }
    void SetBiDiMode(TColumnBiDiMode value);
    bool IsRightToLeftReading() const { return FBiDiMode != cbdLeftToRight; }
    // With coParentBidiMode the column takes the tree's reading order.
    void SyncBiDiMode();
    TAlignment CaptionAlignment() const { return FCaptionAlignment; }
    void SetCaptionAlignment(TAlignment value);
    // CaptionAlignment with coUseCaptionAlignment, else Alignment.
    TAlignment GetCaptionAlignment() const;
    uint32_t Color() const { return FColor; }
    void SetColor(uint32_t value);
    // With coParentColor the column takes the tree's colour.
    void SyncColor();
    int64_t Tag() const { return FTag; }
    void SetTag(int64_t value) { FTag = value; }
    TDTEditOptions EditOptions() const { return FEditOptions; }
    void SetEditOptions(TDTEditOptions value) { FEditOptions = value; }
    int EditNextColumn() const { return FEditNextColumn; }
    void SetEditNextColumn(int value) { FEditNextColumn = value; }
    bool CheckBox() const { return FCheckBox; }
    void SetCheckBox(bool value);
    TCheckType CheckType() const { return FCheckType; }
    void SetCheckType(TCheckType value);
    TCheckState CheckState() const { return FCheckState; }
    void SetCheckState(TCheckState value);
    // Where the image or check box went in the last header paint.
    QRect ImageBounds() const { return FImageBounds; }
    bool ImageDrawn() const { return FImageDrawn; }
    void SetImageDrawn(bool drawn, const QRect& bounds = QRect()) { FImageDrawn = drawn; FImageBounds = bounds; }
    // Animated resize back to the width before the last change.
    void RevertWidth();

    bool Equals(const TDataTreeColumn& other) const;
    // A descendant column class copies its own fields after these.
    virtual void Assign(const TDataTreeColumn& source);
    // The stored column record; V is the version of the enclosing header record.
    // Reading it whole comes apart from applying it, so a damaged list is
    // found before any column is replaced.
    struct TRecord {
        QString Text;
        QString Hint;
        int Width = 0;
        int MinWidth = 0;
        int MaxWidth = 0;
        uint8_t Style = 0;
        int ImageIndex = -1;
        uint8_t Layout = 0;
        int Margin = 0;
        int Spacing = 0;
        uint8_t BiDiMode = 0;
        uint32_t Options = 0;
        int32_t Tag = 0;
        uint8_t Alignment = 0;
        uint32_t Color = 0;
        uint8_t CaptionAlignment = 0;
    };
    static TRecord ReadRecord(THeaderRecordReader& stream, int version);
    void ApplyRecord(const TRecord& record, int version);
    void LoadFromStream(THeaderRecordReader& stream, int version) { ApplyRecord(ReadRecord(stream, version), version); }
    void SaveToStream(QByteArray& stream) const;

    bool TookRemainder() const { return FTookRemainder; }
    void SetTookRemainder(bool value) { FTookRemainder = value; }
    float SpringRemainder() const { return FSpringRemainder; }
    void SetSpringRemainder(float value) { FSpringRemainder = value; }

    // Left edge in client coordinates: fixed columns do not scroll.
    int GetLeft() const;
    int LeftEdge() const { return FLeftEdge; }

    // The caption when every character is below 256, else "Column N".
    QString GetDisplayName() const;

private:
    friend class TDataTreeColumns;
    void Changed();

    TDataTreeColumns& FOwner;
    TColumnIndex FIndex;
    QString FText;
    QString FHint;
    QString FWrappedCaption;
    int FWidth;
    uint32_t FPosition;
    int FMinWidth = kDefaultMinWidth;
    int FMaxWidth = kDefaultMaxWidth;
    int FMargin = kDefaultMargin;
    int FSpacing = kDefaultSpacing;
    TDTColumnOptions FOptions = kDefaultOptions;
    TAlignment FAlignment = taLeftJustify;
    TSortDirection FDefaultSortDirection = sdAscending;
    TDataTreeColumnStyle FStyle = vsText;
    int FImageIndex = -1;
    TDTHeaderColumnLayout FLayout = blGlyphLeft;
    TColumnBiDiMode FBiDiMode = cbdLeftToRight;
    TAlignment FCaptionAlignment = taLeftJustify;
    uint32_t FColor = 0xFF000005; // clWindow
    int64_t FTag = 0;
    TDTEditOptions FEditOptions = toDefaultEdit;
    int FEditNextColumn = -1;
    bool FCheckBox = false;
    TCheckType FCheckType = ctCheckBox;
    TCheckState FCheckState = csUncheckedNormal;
    QRect FImageBounds;
    bool FImageDrawn = false;
    int FPreviousWidth;
    bool FTookRemainder = false;
    float FSpringRemainder = 0;
    int FLeftEdge = 0;
    bool FRemoved = false;
};

class TDataTreeColumns {
public:
    static constexpr int kDefaultNewColumnWidth = 50;

    explicit TDataTreeColumns(TDTColumnsHost& host) : FHost(host) {}
    TDataTreeColumns(const TDataTreeColumns&) = delete;
    TDataTreeColumns& operator=(const TDataTreeColumns&) = delete;
    virtual ~TDataTreeColumns();

    // Spans a header or column operation that calls handlers and goes on with
    // the columns it holds. While one is open a removed column leaves the
    // collection at once (count, indexes, positions, edges, and through the
    // host every index the header and the tree keep) but its object waits
    // until the outermost scope closes, flagged Removed(); so code that goes
    // on after a handler never reads a freed column. Scopes nest on the
    // stack; the collection's destructor cuts them loose.
    class TOperationScope {
    public:
        explicit TOperationScope(TDataTreeColumns& columns) noexcept
            : FColumns(&columns), FOuter(columns.FInnermostScope)
        {
            columns.FInnermostScope = this;
        }
        ~TOperationScope();
        TOperationScope(const TOperationScope&) = delete;
        TOperationScope& operator=(const TOperationScope&) = delete;

    private:
        friend class TDataTreeColumns;
        TDataTreeColumns* FColumns;
        TOperationScope* FOuter;
    };
    bool InOperation() const { return FInnermostScope != nullptr; }

    TDTColumnsHost& Host() const { return FHost; }

    int Count() const { return int(FItems.size()); }
    TDataTreeColumn& operator[](TColumnIndex index) const { return *FItems[size_t(index)]; }
    bool IsValidColumn(TColumnIndex index) const { return index >= 0 && index < Count(); }

    // Raises the tree's error when the header already holds
    // TDataTreeColumn::kMaxRecordColumns columns.
    virtual TDataTreeColumn& AddColumn();
    void DeleteColumn(TColumnIndex index);
    virtual void Clear();

    void BeginUpdate() { ++FUpdateCount; }
    void EndUpdate();
    bool Updating() const { return FUpdateCount > 0; }
    // Brackets a run of width changes that each still fire the tree's
    // column-resize handling (an auto-fit over thousands of columns): the
    // edges of the columns are laid out once, at the end, instead of once per
    // width. Inside, the total width stays exact; the left edges of the
    // columns are those from before the run until it ends. Runs nest.
    void BeginWidthRun() { ++FWidthRuns; }
    void EndWidthRun();

    // Positions: FOrder[position] = column index.
    const std::vector<TColumnIndex>& PositionArray() const { return FOrder; }
    virtual TColumnIndex ColumnAtPosition(uint32_t position) const;
    void ResetPositions(bool reversed);
    void RecalculatePositions(bool force = false);
    // Rebuilds the array from the columns' own positions; a set of positions
    // that is not a permutation of 0..N-1 falls back to index order.
    void RebuildPositionArray();
    // Ends the loading state: positions deferred while loading are rebuilt.
    void Loaded();

    // Geometry; InvalidColumn (-2) means no column there.
    virtual TColumnIndex ColumnAtPoint(QPoint p, bool relative) const;
    TColumnIndex ColumnAndBoundsAt(int x, int& left, int& right, bool relative) const;
    void GetColumnBounds(TColumnIndex index, int& left, int& right) const;
    TColumnIndex FirstVisibleColumn(bool considerAllowFocus = false) const;
    TColumnIndex LastVisibleColumn(bool considerAllowFocus = false) const;
    TColumnIndex NextColumn(TColumnIndex index) const;
    TColumnIndex PreviousColumn(TColumnIndex index) const;
    TColumnIndex NextVisibleColumn(TColumnIndex index, bool considerAllowFocus = false) const;
    TColumnIndex PreviousVisibleColumn(TColumnIndex index, bool considerAllowFocus = false) const;
    std::vector<TDataTreeColumn*> VisibleColumns() const;
    int FixedColumnsWidth() const;
    int GetTotalWidth() const;
    int HorizontalScrollStep() const;

    void AdjustAutoSizeColumn(TColumnIndex current, bool force);
    // Width change clamped to the column's limits.
    void ResizeAnimated(TColumnIndex index, int width);
    // Animation of ResizeAnimated: the tree scrolls what lies right of the
    // column by each step (32 steps, 1 ms apart); none without a window.
    std::function<void(int right, int step)> AnimateStep;

    // The column list record: count, the records, the position array and
    // the width of new columns (version > 4). The list is read whole before
    // the columns are replaced: a damaged list raises and leaves them as
    // they were.
    void LoadFromStream(THeaderRecordReader& stream, int version);
    void SaveToStream(QByteArray& stream) const;
    bool Equals(const TDataTreeColumns& other) const;
    void Assign(const TDataTreeColumns& source);

    int NewColumnWidth() const { return FNewColumnWidth; }
    void SetNewColumnWidth(int value) { FNewColumnWidth = value; }

    TColumnIndex HotIndex() const { return FHotIndex; }
    TColumnIndex PressedIndex() const { return FPressedIndex; }
    TColumnIndex SizingIndex() const { return FSizingIndex; }
    TColumnIndex ClickedIndex() const { return FClickedIndex; }
    void SetHotIndex(TColumnIndex v) { FHotIndex = v; }
    void SetPressedIndex(TColumnIndex v) { FPressedIndex = v; }
    void SetSizingIndex(TColumnIndex v) { FSizingIndex = v; }
    void SetClickedIndex(TColumnIndex v) { FClickedIndex = v; }

    // Index bookkeeping when column `removed` goes away: equal becomes -1,
    // greater is decremented.
    static TColumnIndex AdjustIndexForRemoval(TColumnIndex index, TColumnIndex removed);
    // The main column moves to the first remaining column when it is removed.
    static TColumnIndex MainColumnAfterRemoval(TColumnIndex main, TColumnIndex removed, int remaining);

private:
    friend class TDataTreeColumn;
    void Update(TDataTreeColumn* item);
    void SyncPositionArrayLength();
    void MoveInPositionArray(TDataTreeColumn& column, uint32_t position);
    void AdjustPositionsForIndex(TColumnIndex index);
    bool Shown(TColumnIndex index, bool considerAllowFocus) const;

    TDTColumnsHost& FHost;
    std::vector<std::unique_ptr<TDataTreeColumn>> FItems;
    std::vector<TColumnIndex> FOrder;
    int FNewColumnWidth = kDefaultNewColumnWidth;
    int FUpdateCount = 0;
    int FWidthRuns = 0;
    // A width changed inside a run: the edges wait for its end, the total
    // width is kept here meanwhile.
    bool FEdgesStale = false;
    bool FAutoSizeStale = false;
    int FRunTotalWidth = 0;
    bool FNeedPositionsFix = false;
    bool FClearing = false;
    TColumnIndex FHotIndex = NoColumn;
    TColumnIndex FPressedIndex = NoColumn;
    TColumnIndex FSizingIndex = NoColumn;
    TColumnIndex FClickedIndex = NoColumn;
    // Columns removed while an operation is open, freed when the outermost closes.
    std::vector<std::unique_ptr<TDataTreeColumn>> FRemovedColumns;
    // The last added column when a handler removed it while it was added.
    std::unique_ptr<TDataTreeColumn> FRemovedAddedColumn;
    TOperationScope* FInnermostScope = nullptr;
};
