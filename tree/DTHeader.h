// The tree's header: columns, main and sort column, height and options. The
// tree reaches it only through this class, so a fuller header with columns
// can grow here without touching the tree's own files.
#pragma once

#include "tree/DataTreeTypes.h"

#include <cstdint>

class TBaseDataTree;

enum TDTHeaderOption : uint8_t {
    hoAutoResize, hoColumnResize, hoDblClickResize, hoDrag, hoHotTrack, hoOwnerDraw,
    hoRestrictDrag, hoShowHint, hoShowImages, hoShowSortGlyphs, hoVisible, hoAutoSpring,
    hoFullRepaintOnResize, hoDisableAnimatedResize, hoHeightResize, hoHeightDblClickResize,
    hoHeaderClickAutoSort, hoAutoColumnPopupMenu
};
using TDTHeaderOptions = TFlags<TDTHeaderOption, uint32_t>;

class TDTHeader {
public:
    static constexpr int kDefaultHeight = 19;
    // ColumnResize, Drag and ShowSortGlyphs.
    static constexpr TDTHeaderOptions kDefaultOptions = TDTHeaderOptions::fromBits(522);

    explicit TDTHeader(TBaseDataTree* owner) : FOwner(owner) {}
    virtual ~TDTHeader() = default;

    TBaseDataTree* Treeview() const { return FOwner; }

    // Until columns exist there is no main column and nothing to sort by.
    virtual TColumnIndex GetMainColumn() const { return FMainColumn; }
    TColumnIndex MainColumn() const { return GetMainColumn(); }
    virtual int ColumnCount() const { return 0; }
    bool UseColumns() const { return ColumnCount() > 0; }

    TColumnIndex SortColumn() const { return FSortColumn; }
    virtual void SetSortColumn(TColumnIndex value) { FSortColumn = value < NoColumn ? NoColumn : value; }
    TSortDirection SortDirection() const { return FSortDirection; }
    virtual void SetSortDirection(TSortDirection value) { FSortDirection = value; }

    TDTHeaderOptions Options() const { return FOptions; }
    virtual void SetOptions(TDTHeaderOptions value) { FOptions = value; }
    bool Visible() const { return FOptions.contains(hoVisible); }

    int Height() const { return FHeight; }
    virtual void SetHeight(int value) { FHeight = value; }

    // Left edge and width of a column in the tree's client coordinates;
    // without columns the whole client width is one cell.
    virtual int ColumnLeft(TColumnIndex) const { return 0; }
    virtual int ColumnWidth(TColumnIndex) const { return 0; }

private:
    TBaseDataTree* FOwner;
    TColumnIndex FMainColumn = NoColumn;
    TColumnIndex FSortColumn = NoColumn;
    TSortDirection FSortDirection = sdAscending;
    TDTHeaderOptions FOptions = kDefaultOptions;
    int FHeight = kDefaultHeight;
};
