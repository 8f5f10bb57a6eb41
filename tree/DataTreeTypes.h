// Types shared by every part of the tree control: the node record, the node
// and tree state sets, the option members, change reasons, attach modes and
// the tree's error type. Nothing here touches a widget.
#pragma once

#include "platform/EventMember.h"
#include "platform/HandlerGate.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>

class TBaseDataTree;

// A set of enumeration members stored as bits; member n is bit n.
template <typename E, typename Bits>
class TFlags {
public:
    constexpr TFlags() = default;
    constexpr TFlags(std::initializer_list<E> members)
    {
        for (E e : members)
            m_bits |= bit(e);
    }
    static constexpr TFlags fromBits(Bits b)
    {
        TFlags f;
        f.m_bits = b;
        return f;
    }
    static constexpr Bits bit(E e) { return Bits(1) << static_cast<unsigned>(e); }

    constexpr Bits bits() const { return m_bits; }
    constexpr bool contains(E e) const { return (m_bits & bit(e)) != 0; }
    constexpr bool containsAny(TFlags o) const { return (m_bits & o.m_bits) != 0; }
    constexpr bool empty() const { return m_bits == 0; }

    constexpr TFlags& operator+=(E e) { m_bits |= bit(e); return *this; }
    constexpr TFlags& operator-=(E e) { m_bits &= ~bit(e); return *this; }
    constexpr TFlags& operator+=(TFlags o) { m_bits |= o.m_bits; return *this; }
    constexpr TFlags& operator-=(TFlags o) { m_bits &= ~o.m_bits; return *this; }
    friend constexpr TFlags operator+(TFlags a, TFlags b) { return fromBits(a.m_bits | b.m_bits); }
    friend constexpr TFlags operator-(TFlags a, TFlags b) { return fromBits(a.m_bits & ~b.m_bits); }
    friend constexpr TFlags operator*(TFlags a, TFlags b) { return fromBits(a.m_bits & b.m_bits); }
    friend constexpr bool operator==(TFlags a, TFlags b) { return a.m_bits == b.m_bits; }
    friend constexpr bool operator!=(TFlags a, TFlags b) { return a.m_bits != b.m_bits; }

private:
    Bits m_bits = 0;
};

enum TDataNodeState : uint8_t {
    vsInitialized, vsChecking, vsCutOrCopy, vsDisabled, vsDeleting, vsExpanded, vsHasChildren,
    vsVisible, vsSelected, vsDataAccessed, vsAllChildrenHidden, vsInterfaceData, vsMultiline,
    vsHeightMeasured, vsToggling, vsFiltered, vsInitializing,
    // Out of the tree, its memory kept until the tree's running operation
    // ends (always together with vsDeleting).
    vsDetached,
    // The indexes of the node's children wait for a batch of moves, pastes
    // or deletions to end (TBaseDataTree::TIndexBatch).
    vsIndexesWaiting
};
using TDataNodeStates = TFlags<TDataNodeState, uint32_t>;

// Bits 6 and 20 are unused; 48–50 are the in-process drag states.
enum TDataTreeState : uint8_t {
    tsChangePending = 0, tsCheckPropagation, tsCollapsing, tsToggleFocusedSelection,
    tsClearPending, tsClearOnNewSelection, tsUnused6, tsCopyPending, tsCutPending,
    tsDrawSelPending, tsDrawSelecting, tsEditing, tsEditPending, tsExpanding,
    tsNodeHeightTracking, tsNodeHeightTrackPending, tsHint, tsInAnimation,
    tsIncrementalSearching, tsIncrementalSearchPending, tsUnused20, tsLeftButtonDown,
    tsLeftDblClick, tsMiddleButtonDown, tsMiddleDblClick, tsNeedRootCountUpdate,
    tsOLEDragging, tsOLEDragPending, tsPainting, tsRightButtonDown, tsRightDblClick,
    tsPopupMenuShown, tsScrolling, tsScrollPending, tsSizing, tsStopValidation,
    tsStructureChangePending, tsSynchMode, tsThumbTracking, tsToggling,
    tsUpdateHiddenChildrenNeeded, tsUpdating, tsUseCache, tsUserDragObject, tsUseThemes,
    tsValidating, tsPreviouslySelectedLocked, tsValidationNeeded, tsInProcessDragging,
    tsInProcessDragPending, tsInProcessDragFinished, tsWheelPanning, tsWheelScrolling,
    tsWindowCreating, tsUseExplorerTheme
};
using TDataTreeStates = TFlags<TDataTreeState, uint64_t>;

enum TDTInitNodeState : uint8_t {
    ivsDisabled, ivsExpanded, ivsHasChildren, ivsMultiline, ivsSelected, ivsFiltered, ivsReInit
};
using TDTInitNodeStates = TFlags<TDTInitNodeState, uint8_t>;

enum TCheckState : uint8_t {
    csUncheckedNormal, csUncheckedPressed, csCheckedNormal, csCheckedPressed, csMixedNormal,
    csMixedPressed, csUncheckedDisabled, csCheckedDisabled, csMixedDisabled
};
enum TCheckType : uint8_t { ctNone, ctTriStateCheckBox, ctCheckBox, ctRadioButton, ctButton };

bool CheckStateIsDisabled(TCheckState state);
bool CheckStateIsChecked(TCheckState state);
TCheckState CheckStateGetEnabled(TCheckState state);
TCheckState CheckStateGetUnpressed(TCheckState state);
TCheckState CheckStateGetToggled(TCheckState state);

enum TChangeReason : uint8_t {
    crIgnore, crAccumulated, crChildAdded, crChildDeleted, crNodeAdded, crNodeCopied, crNodeMoved
};
enum TDTNodeAttachMode : uint8_t {
    amNoWhere, amInsertBefore, amInsertAfter, amAddChildFirst, amAddChildLast
};
enum TDTUpdateState : uint8_t { usBegin, usBeginSynch, usSynch, usEndSynch, usUpdate, usEnd };
enum TDTOperationKind : uint8_t {
    okAutoFitColumns, okGetMaxColumnWidth, okSortNode, okSortTree, okExport, okExpand
};
enum TSortDirection : uint8_t { sdAscending, sdDescending };

enum TDTPaintOption : uint8_t {
    toHideFocusRect, toHideSelection, toHotTrack, toPopupMode, toShowBackground, toShowButtons,
    toShowDropmark, toShowHorzGridLines, toShowRoot, toShowTreeLines, toShowVertGridLines,
    toThemeAware, toUseBlendedImages, toGhostedIfUnfocused, toFullVertGridLines,
    toAlwaysHideSelection, toUseBlendedSelection, toStaticBackground, toChildrenAbove,
    toFixedIndent, toUseExplorerTheme, toHideTreeLinesIfThemed, toShowFilteredNodes
};
using TDTPaintOptions = TFlags<TDTPaintOption, uint32_t>;

enum TDTAnimationOption : uint8_t { toAnimatedToggle, toAdvancedAnimatedToggle };
using TDTAnimationOptions = TFlags<TDTAnimationOption, uint8_t>;

enum TDTAutoOption : uint8_t {
    toAutoDropExpand, toAutoExpand, toAutoScroll, toAutoScrollOnExpand, toAutoSort,
    toAutoSpanColumns, toAutoTristateTracking, toAutoHideButtons, toAutoDeleteMovedNodes,
    toDisableAutoscrollOnFocus, toAutoChangeScale, toAutoFreeOnCollapse,
    toDisableAutoscrollOnEdit, toAutoBidiColumnOrdering
};
using TDTAutoOptions = TFlags<TDTAutoOption, uint16_t>;

enum TDTSelectionOption : uint8_t {
    toDisableDrawSelection, toExtendedFocus, toFullRowSelect, toLevelSelectConstraint,
    toMiddleClickSelect, toMultiSelect, toRightClickSelect, toSiblingSelectConstraint,
    toCenterScrollIntoView, toSimpleDrawSelection, toAlwaysSelectNode, toRestoreSelection,
    toSyncCheckboxesWithSelection
};
using TDTSelectionOptions = TFlags<TDTSelectionOption, uint16_t>;

enum TDTMiscOption : uint8_t {
    toAcceptOLEDrop, toCheckSupport, toEditable, toFullRepaintOnResize, toGridExtensions,
    toInitOnSave, toReportMode, toToggleOnDblClick, toWheelPanning, toReadOnly,
    toVariableNodeHeight, toFullRowDrag, toNodeHeightResize, toNodeHeightDblClickResize,
    toEditOnClick, toEditOnDblClick, toReverseFullExpandHotKey
};
using TDTMiscOptions = TFlags<TDTMiscOption, uint32_t>;

enum TDTExportMode : uint8_t { emAll, emChecked, emUnchecked, emVisibleDueToExpansion, emSelected };

enum THitPosition : uint8_t {
    hiAbove, hiBelow, hiNowhere, hiOnItem, hiOnItemButton, hiOnItemButtonExact, hiOnItemCheckbox,
    hiOnItemIndent, hiOnItemLabel, hiOnItemLeft, hiOnItemRight, hiOnNormalIcon, hiOnStateIcon,
    hiToLeft, hiToRight, hiUpperSplitter, hiLowerSplitter
};
using THitPositions = TFlags<THitPosition, uint32_t>;

enum TDropMode : uint8_t { dmNowhere, dmAbove, dmOnNode, dmBelow };

using TColumnIndex = int;
constexpr TColumnIndex NoColumn = -1;
constexpr TColumnIndex InvalidColumn = -2;

// One node: a fixed header, then NodeDataSize bytes of caller data, then the
// internal areas of descendant classes, all in one zero-filled block.
struct TDataNode {
    // The place among the siblings, 0 for the first. While a batch of moves,
    // pastes or deletions runs, a sibling list it changed is numbered again
    // when the batch ends (handlers the batch runs may see the old numbers).
    uint32_t Index;
    uint32_t ChildCount;
    uint16_t NodeHeight;
    uint16_t Spare;
    TDataNodeStates States;
    uint8_t Align;
    TCheckState CheckState;
    TCheckType CheckType;
    uint8_t Dummy;
    uint32_t TotalCount;
    uint32_t TotalHeight;
    TDataNode* Parent;
    TDataNode* PrevSibling;
    TDataNode* NextSibling;
    TDataNode* FirstChild;
    TDataNode* LastChild;
    // The tree that made the node, set once: a node never changes trees (a
    // move to another tree makes new nodes there). Kept apart from Parent so
    // no link ever has to hold something that is not a node.
    TBaseDataTree* OwnerTree;
};
using PDataNode = TDataNode*;

// A node the tree keeps hold of from one call to the next: the focus, the
// range anchor, the hot and drop-target rows, the last hit or search. A node
// already deleted is never taken. A handler may delete a node while the very
// operation that is about to store it still runs; such a node is freed once
// control is back in the event loop, and the reference would outlive it.
class THeldNode {
public:
    THeldNode() = default;
    THeldNode(const THeldNode&) = default;
    THeldNode& operator=(const THeldNode&) = default;
    THeldNode& operator=(PDataNode node)
    {
        FNode = node && node->States.containsAny({vsDeleting, vsDetached}) ? nullptr : node;
        return *this;
    }
    operator PDataNode() const { return FNode; }
    PDataNode operator->() const { return FNode; }

private:
    PDataNode FNode = nullptr;
};

// Caller data is aligned like the header; internal areas follow the caller
// data rounded up to 8, so pointers stored there stay aligned.
constexpr int kNodeHeaderSize = (sizeof(TDataNode) + 7) & ~7;

struct THitInfo {
    TDataNode* HitNode = nullptr;
    THitPositions HitPositions;
    int HitColumn = -1;
    int HitPointX = 0;
    int HitPointY = 0;
};

// Indexes of the element offsets of a node row.
enum TDTElement : uint8_t {
    ofsMargin, ofsToggleButton, ofsCheckBox, ofsStateImage, ofsImage, ofsLabel, ofsText,
    ofsRightOfText, ofsEndOfClientArea
};

enum TDTImageKind : uint8_t { ikNormal, ikSelected, ikState, ikOverlay };
// Which sides of a cell's content margin are asked for.
enum TDTCellContentMarginType : uint8_t { ccmtAllSides, ccmtTopLeftOnly, ccmtBottomRightOnly };
enum TDTLineType : uint8_t { ltNone, ltBottomRight, ltTopDown, ltTopDownRight, ltRight, ltTopRight, ltLeft, ltLeftBottom };
enum TDTLineStyle : uint8_t { lsCustomStyle, lsDotted, lsSolid };
enum TDTButtonStyle : uint8_t { bsRectangle, bsTriangle };
enum TDTNodeAlignment : uint8_t { naFromBottom, naFromTop, naProportional };
enum TItemEraseAction : uint8_t { eaColor, eaDefault, eaNone };

enum TDTInternalPaintOption : uint8_t {
    poBackground, poColumnColor, poDrawFocusRect, poDrawSelection, poDrawDropMark, poGridLines,
    poMainOnly, poSelectedOnly, poUnbuffered
};
using TDTInternalPaintOptions = TFlags<TDTInternalPaintOption, uint16_t>;

enum TDTIncrementalSearch : uint8_t { isAll, isNone, isInitializedOnly, isVisibleOnly };
enum TDTSearchDirection : uint8_t { sdForward, sdBackward };
enum TDTSearchStart : uint8_t { ssAlwaysStartOver, ssLastHit, ssFocusedNode };

// Error of the tree control with its help context (2001–2007).
class EDataTreeError : public std::runtime_error {
public:
    EDataTreeError(const QString& message, int helpContext)
        : std::runtime_error(message.toStdString()), m_message(message), m_helpContext(helpContext)
    {
    }
    const QString& message() const { return m_message; }
    int helpContext() const { return m_helpContext; }

private:
    QString m_message;
    int m_helpContext;
};

// Raised when a handler destroyed the tree that called it (a window closed
// from one of its own events). It leaves through the tree's code without
// touching the freed tree: every clean-up that would touch the tree lets it
// pass, the tree's entry points from Qt end quietly on it, and an operation
// the application called ends with it as the tree's error.
class ETreeGone : public EDataTreeError {
public:
    ETreeGone() : EDataTreeError(QStringLiteral("The tree was destroyed by one of its own event handlers."), 0) {}
};

// Logs the error in flight of a step whose error has no caller to reach: a
// destructor, or an entry point Qt's event dispatch calls.
void LogDroppedError(const char* step) noexcept;

// Stands on the stack while control is out of the tree's hands (a handler,
// a nested event loop) and learns whether the tree was destroyed meanwhile.
// The tree keeps the innermost open watch; its destructor marks every watch
// open on the stack.
using TTreeEventWatch = THandlerWatch<ETreeGone>;

// Sets a member of a tree for the length of a scope and puts its value back
// at the end, also when an exception passes, unless a handler run meanwhile
// destroyed the tree: the member went with it then.
template <typename T>
class TTreeMemberScope {
public:
    TTreeMemberScope(TTreeEventWatch** head, T& member, T value)
        : FMember(member), FRestore(member), FWatch(head)
    {
        member = std::move(value);
    }
    ~TTreeMemberScope()
    {
        if (!FWatch.Gone())
            FMember = std::move(FRestore);
    }
    void ThrowIfGone() const { FWatch.ThrowIfGone(); }
    TTreeMemberScope(const TTreeMemberScope&) = delete;
    TTreeMemberScope& operator=(const TTreeMemberScope&) = delete;

private:
    T& FMember;
    T FRestore;
    TTreeEventWatch FWatch;
};

// The tree's event members. A handler is the one way control leaves the tree
// for application code, so each call watches the sender's tree: when the
// handler destroyed it, the call ends in ETreeGone instead of returning into
// code that would go on with the freed tree. Otherwise it is a plain
// std::function: assigned from any callable, copied, tested and called alike.
// The sender (first parameter) names the tree: a tree, or its header, whose
// TreeEventWatchHead the tree's header declares.
// A handler that Qt's own paint of the tree runs (the rows, the header, a
// hint, grab() or render()) removes the tree with deleteLater(), never with
// delete: Qt goes on drawing the widget after the paint event returns, and
// the tree's destructor stops the program when it is deleted meanwhile. A
// paint into a picture the application asked for (PaintTree) ends in
// ETreeGone like any other operation.
template <typename Signature>
class TTreeEvent;

template <typename R, typename Sender, typename... Args>
class TTreeEvent<R(Sender, Args...)> : public TEventMember<TTreeEvent<R(Sender, Args...)>, std::function<R(Sender, Args...)>> {
public:
    using TEventMember<TTreeEvent, std::function<R(Sender, Args...)>>::TEventMember;
    using TEventMember<TTreeEvent, std::function<R(Sender, Args...)>>::operator=;

    R operator()(Sender sender, Args... args) const
    {
        // Nothing of this object is touched after the handler: it went with
        // the tree when the handler destroyed the tree.
        const TTreeEventWatch watch(TreeEventWatchHead(sender), true);
        // A handler's ETreeGone goes on as it is when this tree went;
        // another tree's (destroyed by a handler of its own that this tree's
        // handler ran) is this tree's handler failing, no more.
        const auto gonePassing = [&watch] {
            if (!watch.Gone())
                throw EDataTreeError(
                    QStringLiteral("An event handler failed: another tree was destroyed by its own event handler."), 0);
        };
        const auto failedAfterGone = [] { LogDroppedError("an event handler that destroyed its tree"); };
        const auto handler = [&]() -> R { return this->FHandler(sender, std::forward<Args>(args)...); };
        if constexpr (std::is_void_v<R>) {
            CallWatchedHandler(watch, handler, gonePassing, failedAfterGone);
            TreeHandlerReturned(sender);
        } else {
            R result = CallWatchedHandler(watch, handler, gonePassing, failedAfterGone);
            TreeHandlerReturned(sender);
            return result;
        }
    }
};

// A reference-counted object whose reference a node's caller data may hold
// (the node then carries vsInterfaceData); the tree drops the reference when
// it frees the node.
class TDTInterfaceData {
public:
    virtual ~TDTInterfaceData() = default;
    void AddRef() { ++m_refs; }
    void Release()
    {
        if (--m_refs == 0)
            delete this;
    }

private:
    int m_refs = 1;
};

// Logs the error in flight. For a clean-up step that fails while an earlier
// error is already on its way to the caller: the first error is the one the
// caller can act on.
void LogFailedCleanUp(const char* step) noexcept;


// Runs a step a destructor has to take. An error leaving a destructor ends
// the program, so a failing step -- a handler it fires that throws -- is
// logged and the destruction goes on.
template <typename Step>
void RunInDestructor(const char* step, Step&& run) noexcept
{
    try {
        run();
    } catch (const ETreeGone&) {
        // A handler destroyed the tree: the step's caller checks for that.
    } catch (...) {
        LogDroppedError(step);
    }
}

// Runs body, then finish, and returns what body returned. The clean-up is a
// plain call rather than a destructor, so an error of finish (a handler it
// fires) reaches the caller when body succeeded. When body failed, finish
// still runs; its own error is then only logged and body's error goes on.
template <typename Body, typename Finish>
auto RunThenFinish(const char* step, Body&& body, Finish&& finish) -> std::invoke_result_t<Body&>
{
    using Result = std::invoke_result_t<Body&>;
    // When finish's handler destroyed the tree, that is what goes on instead.
    const auto finishAfterError = [&] {
        bool gone = false;
        try {
            finish();
        } catch (const ETreeGone&) {
            gone = true;
        } catch (...) {
            LogFailedCleanUp(step);
        }
        if (gone)
            throw ETreeGone();
    };
    // A destroyed tree has nothing left to finish.
    if constexpr (std::is_void_v<Result>) {
        try {
            body();
        } catch (const ETreeGone&) {
            throw;
        } catch (...) {
            finishAfterError();
            throw;
        }
        finish();
    } else {
        std::optional<Result> result;
        try {
            result.emplace(body());
        } catch (const ETreeGone&) {
            throw;
        } catch (...) {
            finishAfterError();
            throw;
        }
        finish();
        return std::move(*result);
    }
}

class TDTImageList;

// A caller-owned image list that a tree or header shows. The list outlives
// no holder by surprise: when it is destroyed first, the holder forgets it
// and hears of it through the first callback given at construction; a
// change of its pictures is told through the second.
class TDTImageListRef {
public:
    explicit TDTImageListRef(std::function<void()> freed = {}, std::function<void()> changed = {})
        : FFreed(std::move(freed)), FChanged(std::move(changed))
    {
    }
    TDTImageListRef(const TDTImageListRef&) = delete;
    TDTImageListRef& operator=(const TDTImageListRef&) = delete;
    ~TDTImageListRef() { Reset(nullptr); }
    TDTImageListRef& operator=(const TDTImageList* list)
    {
        Reset(list);
        return *this;
    }
    operator const TDTImageList*() const { return FList; }
    const TDTImageList* operator->() const { return FList; }

private:
    friend class TDTImageList;
    void Reset(const TDTImageList* list);
    const TDTImageList* FList = nullptr;
    std::function<void()> FFreed;
    std::function<void()> FChanged;
};
