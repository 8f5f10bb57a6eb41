// The explorer tree's own option sets, bit by bit as they are stored.
#pragma once

#include "tree/DataTreeTypes.h"

#include <cstdint>

// Names the explorer tree's own options as single bits in five separate sets, and gives the value
// each set starts with. A set is a plain unsigned integer, so flags are joined with | and tested
// with &. The sets are stored bit by bit, so moving a flag to another position would change what
// stored settings mean.
enum TXETFolderOption : uint8_t {
    toFoldersExpandable = 1u << 0,
    toHideRootFolder = 1u << 1,
    toForceHideRecycleBin = 1u << 2,
    toForceShowMyDocuments = 1u << 3,
    toShowOpenIconOnSelect = 1u << 4,
    toDisableGhostedFolders = 1u << 5,
    toNoUseXETColorsProp = 1u << 6,
    toThreadedExpandMark = 1u << 7,
};
using TXETFolderOptions = uint8_t;

enum TXETImageOption : uint8_t {
    toHideOverlay = 1u << 0,
    toImages = 1u << 1,
    toThreadedImages = 1u << 2,
    toLargeImages = 1u << 3,
    toMarkCutAndCopy = 1u << 4,
};
using TXETImageOptions = uint8_t;

// The flags run up to bit 16, one more than 16 bits can hold, so this set needs the 32-bit type.
enum TXETMiscOption : uint32_t {
    toBrowseExecuteFolder = 1u << 0,
    toBrowseExecuteFolderShortcut = 1u << 1,
    toBrowseExecuteZipFolder = 1u << 2,
    toChangeNotifierThread = 1u << 3,
    toListviewLimitBrowseToRoot = 1u << 4,
    toNoRebuildIconListOnAssocChange = 1u << 5,
    toTrackChangesInMappedDrives = 1u << 6,
    toPersistentColumns = 1u << 7,
    toExecuteOnDblClk = 1u << 8,
    toExecuteOnDblClkFullRow = 1u << 9,
    toRightButtonSelect = 1u << 10,
    toRemoveContextMenuShortCut = 1u << 11,
    toUserSort = 1u << 12,
    toAutoScrollHorz = 1u << 13,
    toXETReadOnly = 1u << 14,
    toRestoreTopNodeOnRefresh = 1u << 15,
    toPersistListviewColumnSort = 1u << 16,
};
using TXETMiscOptions = uint32_t;

enum TXETShellOption : uint8_t {
    toRightAlignSizeColumn = 1u << 0,
    toContextMenus = 1u << 1,
    toDragDrop = 1u << 2,
    toShellHints = 1u << 3,
    toShellColumnMenu = 1u << 4,
    toFullRowContextMenuActivate = 1u << 5,
};
using TXETShellOptions = uint8_t;

enum TXETSyncOption : uint8_t {
    toCollapseTargetFirst = 1u << 0,
    toExpandTarget = 1u << 1,
    toSelectTarget = 1u << 2,
};
using TXETSyncOptions = uint8_t;

// What a new explorer tree starts with.
// The tree control's paint options an explorer tree starts with (14882).
inline const TDTPaintOptions kExplorerPaintOptions{toHideSelection,  toShowButtons,      toShowTreeLines,
                                                   toThemeAware,     toUseBlendedImages, toGhostedIfUnfocused};
// 65 = 1 + 64: toFoldersExpandable and toNoUseXETColorsProp.
constexpr TXETFolderOptions kDefaultXETFolderOptions = 65;
// 3 = 1 + 2: toRightAlignSizeColumn and toContextMenus.
constexpr TXETShellOptions kDefaultXETShellOptions = 3;
// 263 = 1 + 2 + 4 + 256: the three toBrowseExecute flags and toExecuteOnDblClk.
constexpr TXETMiscOptions kDefaultXETMiscOptions = 263;
// 18 = 2 + 16: toImages and toMarkCutAndCopy.
constexpr TXETImageOptions kDefaultXETImageOptions = 18;
// 7 = 1 + 2 + 4: the whole set.
constexpr TXETSyncOptions kDefaultXETSyncOptions = 7;
