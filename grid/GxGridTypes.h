// The option sets and enumerations of the grid: options, appearance, line
// and header styles, cell states and the kinds of data change it reports.
// A set's bit n is member n.
#pragma once

#include <Qt>

#include <cstdint>

enum TGridOption : uint32_t {
    goArrowKeyExitEditing = 1u << 0,
    goCanHideColumn = 1u << 1,
    goDisableColumnMoving = 1u << 2,
    goDisableKeys = 1u << 3,
    goEscClearEdit = 1u << 4,
    goFooter = 1u << 5,
    goGrid = 1u << 6,
    goHeader = 1u << 7,
    goIndicator = 1u << 8,
    goInput = 1u << 9,
    goLockFixedCols = 1u << 10,
    goMultiSelect = 1u << 11,
    goRowResizing = 1u << 12,
    goRowMoving = 1u << 13,
    goSecondClickEdit = 1u << 14,
    goSelectFullRow = 1u << 15,
    goUseDefaultValues = 1u << 16,
    goInplaceEditEvents = 1u << 17,
};
using TGridOptions = uint32_t;

enum TAppearanceOption : uint32_t {
    ao3DGridLines = 1u << 0,
    aoAlphaBlendedSelection = 1u << 1,
    aoBoldTextSelection = 1u << 2,
    aoDontFillCells = 1u << 3,
    aoHideFocus = 1u << 4,
    aoHideSelection = 1u << 5,
    aoHighlightSlideCells = 1u << 6,
    aoHintMarks = 1u << 7,
    aoIndicateSelectedCell = 1u << 8,
    aoIndicateSortedColumn = 1u << 9,
};
using TAppearanceOptions = uint32_t;

enum TGridSlideOption : uint32_t { soFrame = 1u << 0, soHideSelection = 1u << 1 };
using TGridSlideOptions = uint32_t;

enum TGridStyle : int { gsReport, gsSlides };
enum TGridLinesStyle : int { lsNormal, lsActiveHorzOnly, lsActiveRows, lsFramed, lsHorizontalOnly, lsVerticalOnly };
enum THeaderStyle : int {
    hsAuto,
    hsFlatBorders,
    hsSchemeGradient,
    hsSchemeLight,
    hsOldStyle,
    hsShadedBottom,
    hsWhiteBand,
};
constexpr int kHeaderStyleCount = 7;
enum TSortedStyle : int { soDefault, soDarker, soWhite };
enum TInputEnterMode : int { imAllways, imEditing };
enum TSelectionMoveDirection : int { mdNone, mdUp, mdDown, mdLeft, mdRight };
enum THomeEndBehaviour : int { hebTopBottom, hebLeftRight };
enum TGridLinePosition : int { lpLeft, lpTop, lpRight, lpBottom, lpTopBottom };

enum TCellStateFlag : uint32_t {
    csBoldTextSelection = 1u << 0,
    csEmpty = 1u << 1,
    csFocused = 1u << 2,
    csSelected = 1u << 3,
};
using TCellState = uint32_t;

enum TSlideStateFlag : uint32_t { stFocused = 1u << 0, stSelected = 1u << 1 };
using TSlideState = uint32_t;

enum TDataChange : int {
    dcAddColumn,
    dcAddChildRow,
    dcAddRow,
    dcInsertColumn,
    dcInsertRow,
    dcDeleteColumn,
    dcDeleteRow,
    dcClearRows,
};

enum TMoveSelectionKey : int { mkUndefined, mkArrows, mkTab, mkEnter };

// The interaction flags of the grid; the editing flags are set and cleared
// by the grid base, the others by the input layer.
enum TGridStateFlag : uint32_t {
    gsColumnSizing = 0x1,
    gsHeaderPressed = 0x2,
    gsColumnMoving = 0x4,
    gsEditing = 0x8,
    gsInputEditing = 0x40,
    gsRangeSelected = 0x80,
    gsRowMoving = 0x200,
};

// Hit areas of a point in the grid.
enum THitArea : int { haNone = 0, haCells = 1, haFooter = 2, haHeader = 3, haIndicator = 4, haInput = 5 };
using TGridState = uint32_t;

// Band codes of RefreshArea and RefreshColumn.
enum TGridArea : int { gaClient = 0, gaBody = 1, gaFooter = 2, gaHeader = 3, gaIndicator = 4, gaInput = 5 };

// Width of the indicator column at the grid's left edge.
constexpr int kIndicatorWidth = 12;
// The tallest a row gets, in pixels, and the least is 0: far past any
// screen, and small enough that the rows of a page add up without overflow.
constexpr int kMaxRowHeight = 65535;

// What a mouse event carries besides its point: the modifier keys, the
// buttons held, and whether the press is the second one of a double click.
struct TShiftState {
    Qt::KeyboardModifiers Keys;
    Qt::MouseButtons Buttons;
    bool Double = false;
};
