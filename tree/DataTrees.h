// The owner-data tree control: nodes hold no content of their own, are
// created and initialised on demand through events, and keep exact counts
// and heights so that scrolling and hit testing never walk the whole tree.
// The folder browser's explorer tree derives from the text tree built on it.
//
// The class is spread over several files by concern: DataTreesStore.cpp
// (node record, counts, heights, change events), DataTreesStructure.cpp
// (update brackets, insert, delete, move), DataTreesEvents.cpp (the event
// dispatchers), DataTreesSelection.cpp, DataTreesNavigation.cpp and the
// painting and input files.
#pragma once

#include "tree/DTHeader.h"
#include "tree/DataTreeColors.h"
#include "tree/DataTreeNodePool.h"
#include "tree/DataTreeOptions.h"
#include "tree/DataTreeTypes.h"
#include "tree/DataTreesClipBoard.h"
#include "platform/PartDelivery.h"

#include <QAbstractScrollArea>
#include <QBasicTimer>
#include <QCursor>
#include <QScrollBar>
#include <QDrag>
#include <QEvent>
#include <QPixmap>
#include <QPointer>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <unordered_set>
#include <utility>
#include <vector>

class QPainter;
class QScreen;
class QStyle;
class QMenu;
class QAccessibleInterface;
class TDataTreeHintWindow;
class QAction;
class QMimeData;
class TDTDataObject;
class TDTDragManager;
class TDTDragImage;

// The moments of a drag over a tree.
enum TDTDragState : uint8_t { dsDragEnter, dsDragLeave, dsDragMove };

// The editor of one cell: the tree creates it, places it, starts it and ends
// or cancels it through these operations.
class IDTEditLink {
public:
    virtual ~IDTEditLink() = default;
    virtual bool BeginEdit() = 0;
    virtual bool CancelEdit() = 0;
    virtual bool EndEdit() = 0;
    virtual bool PrepareEdit(TBaseDataTree* tree, TDataNode* node, int column) = 0;
    virtual QRect GetBounds() const = 0;
    virtual void SetBounds(QRect r) = 0;
};
using PDTEditLink = std::shared_ptr<IDTEditLink>;

enum TDTHintMode : uint8_t { hmDefault, hmHint, hmHintAndDefault, hmTooltip };
enum TDTHintKind : uint8_t { vhkText, vhkOwnerDraw };
enum TDTTooltipLineBreakStyle : uint8_t { hlbDefault, hlbForceSingleLine, hlbForceMultiLine };
enum TScrollDirection : uint8_t { sdLeft = 1, sdUp = 2, sdRight = 4, sdDown = 8 };
// What a scroll by DoSetOffsetXY updates besides the offsets (1, 2, 4, 8).
enum TScrollUpdateOption : uint8_t { suoRepaintHeader, suoRepaintScrollBars, suoScrollClientArea, suoUpdateNCArea };
using TScrollUpdateOptions = TFlags<TScrollUpdateOption, uint8_t>;
inline constexpr TScrollUpdateOptions kAllScrollUpdateOptions{suoRepaintHeader, suoRepaintScrollBars,
                                                              suoScrollClientArea, suoUpdateNCArea};
// The shift state a drag event carries: the modifier keys and the mouse
// buttons held down.
struct TDTShiftState {
    Qt::KeyboardModifiers Keys;
    Qt::MouseButtons Buttons;
    friend bool operator==(const TDTShiftState&, const TDTShiftState&) = default;
};

// What the hint window shows: the tree, node and column it is about, a
// precomputed rectangle (empty: the window computes it) and the text.
struct TDTHintData {
    TBaseDataTree* HintTree = nullptr;
    TDataNode* HintNode = nullptr;
    int HintColumn = -1;
    QRect HintRect;
    QString HintText;
    Qt::LayoutDirection HintBidiMode = Qt::LeftToRight;
    Qt::Alignment HintAlignment = Qt::AlignLeft;
    TDTTooltipLineBreakStyle HintLineBreakStyle = hlbDefault;
};

// A rubber-band rectangle in tree coordinates; its corners need not be ordered.
struct TSelRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    TSelRect Ordered() const
    {
        return {std::min(left, right), std::min(top, bottom), std::max(left, right), std::max(top, bottom)};
    }
    QRect ToQRect() const { return QRect(QPoint(left, top), QPoint(right - 1, bottom - 1)); }
    friend bool operator==(const TSelRect& a, const TSelRect& b)
    {
        return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
    }
};

// A list of same-sized images a tree draws beside its nodes.
class TDTImageList {
public:
    TDTImageList(int width, int height) : FWidth(width), FHeight(height) {}
    // A copy shows the same pictures; the holders of a list stay with it.
    TDTImageList(const TDTImageList& other) : FWidth(other.FWidth), FHeight(other.FHeight), FImages(other.FImages) {}
    TDTImageList& operator=(const TDTImageList& other)
    {
        FWidth = other.FWidth;
        FHeight = other.FHeight;
        FImages = other.FImages;
        Changed();
        return *this;
    }
    // Every holder forgets the list.
    ~TDTImageList();
    int Width() const { return FWidth; }
    int Height() const { return FHeight; }
    int Count() const { return int(FImages.size()); }
    int Add(const QPixmap& pixmap);
    void Draw(QPainter& painter, int x, int y, int index, bool enabled, bool ghosted, const QStyle* style) const;
    // The image of an index (greyed through the style when not enabled); null outside the list.
    QPixmap Picture(int index, bool enabled, const QStyle* style) const;

private:
    friend class TDTImageListRef;
    // Tells the holders that the pictures changed.
    void Changed() const;
    int FWidth;
    int FHeight;
    std::vector<QPixmap> FImages;
    mutable std::vector<TDTImageListRef*> FHolders;
};

enum TDTImageSlot { iiNormal, iiState, iiCheck, iiOverlay };
struct TDTImageInfo {
    int Index = -1;
    int XPos = 0;
    int YPos = 0;
    bool Ghosted = false;
    const TDTImageList* Images = nullptr;
};

// One column's cell of a painted row: its left edge in tree coordinates,
// its width and its own background (invalid: the tree's).
struct TDTPaintCell {
    TColumnIndex Column = NoColumn;
    int Left = 0;
    int Width = 0;
    QColor Color;
    // The column's text alignment; without columns the tree's own applies.
    Qt::Alignment Alignment = Qt::AlignLeft;
};

// What every element painter of one cell is handed.
struct TDTPaintInfo {
    QPainter* Canvas = nullptr;
    TDTInternalPaintOptions PaintOptions;
    TDataNode* Node = nullptr;
    TColumnIndex Column = NoColumn;
    QRect CellRect;
    QRect ContentRect;
    int NodeWidth = 0;
    // Already mirrored for a right-to-left cell.
    Qt::Alignment Alignment = Qt::AlignLeft;
    bool RightToLeft = false;
    int BrushOriginX = 0;
    int BrushOriginY = 0;
    TDTImageInfo ImageInfo[4];
    int Offsets[ofsEndOfClientArea + 1] = {};
};

class TBaseDataTree;

// Where the row elements of one cell lie. Element offsets count from the
// cell's reading start: its left edge, or its right edge in a right-to-left
// cell. Painting places elements and hit testing reads points through this
// one mapping, so both always agree.
struct TDTCellGeometry {
    int Left = 0;
    int Width = 0;
    bool RightToLeft = false;
    // The left edge of the slot between two offsets (start <= end).
    int SlotLeft(int start, int end) const { return RightToLeft ? Left + Width - end : Left + start; }
    // A pixel column of the cell and its mirror image.
    int Mirror(int x) const { return RightToLeft ? 2 * Left + Width - 1 - x : x; }
    // A point of the cell as an offset from the reading start.
    int ToOffset(int x) const { return Mirror(x) - Left; }
    // Where a label box of the given width lies in the room [from, to), placed
    // by the alignment: the span [first, end). A box wider than the room fills it.
    static std::pair<int, int> LabelSpan(int from, int to, int width, Qt::Alignment alignment)
    {
        if (width >= to - from)
            return {from, to};
        if (alignment & Qt::AlignRight)
            return {to - width, to};
        if (alignment & Qt::AlignHCenter) {
            const int first = (from + to - width) / 2;
            return {first, first + width};
        }
        return {from, from + width};
    }
};

// Left and right swap; centre stays.
Qt::Alignment MirroredAlignment(Qt::Alignment alignment);

// A bounded view of bytes: every read checks what is left first.
class TTreeStreamReader {
public:
    explicit TTreeStreamReader(const QByteArray& data) : m_data(data), m_end(data.size()) {}
    qsizetype Position() const { return m_position; }
    qsizetype Remaining() const { return m_end - m_position; }
    bool AtEnd() const { return m_position >= m_end; }
    bool Read(void* target, qsizetype count);
    bool ReadI32(int32_t& value);
    void Skip(qsizetype count) { m_position += std::clamp<qsizetype>(count, 0, Remaining()); }
    QByteArray Peek(qsizetype count) const { return m_data.mid(m_position, std::clamp<qsizetype>(count, 0, Remaining())); }

private:
    const QByteArray& m_data;
    qsizetype m_position = 0;
    qsizetype m_end;
};

using TDTInitNodeEvent = TTreeEvent<void(TBaseDataTree*, PDataNode parent, PDataNode node, TDTInitNodeStates& initStates)>;
using TDTInitChildrenEvent = TTreeEvent<void(TBaseDataTree*, PDataNode node, uint32_t& childCount)>;
using TDTNodeEvent = TTreeEvent<void(TBaseDataTree*, PDataNode node)>;
using TDTStructureChangeEvent = TTreeEvent<void(TBaseDataTree*, PDataNode node, TChangeReason reason)>;
using TDTUpdatingEvent = TTreeEvent<void(TBaseDataTree*, TDTUpdateState state)>;
using TDTStateChangeEvent = TTreeEvent<void(TBaseDataTree*, TDataTreeStates enter, TDataTreeStates leave)>;
using TDTGetNodeDataSizeEvent = TTreeEvent<void(TBaseDataTree*, int& nodeDataSize)>;
using TDTMeasureItemEvent = TTreeEvent<void(TBaseDataTree*, QPainter* canvas, PDataNode node, int& nodeHeight)>;
using TDTChangingEvent = TTreeEvent<void(TBaseDataTree*, PDataNode node, bool& allowed)>;
using TDTNodeMovingEvent = TTreeEvent<void(TBaseDataTree*, PDataNode node, PDataNode target, bool& allowed)>;
using TDTCompareEvent = TTreeEvent<void(TBaseDataTree*, PDataNode node1, PDataNode node2, TColumnIndex column, int& result)>;
using TDTOperationEvent = TTreeEvent<void(TBaseDataTree*, TDTOperationKind kind)>;
using TDTFocusChangingEvent = TTreeEvent<void(TBaseDataTree*, PDataNode oldNode, PDataNode newNode,
                                                 TColumnIndex oldColumn, TColumnIndex newColumn, bool& allowed)>;
using TDTFocusChangeEvent = TTreeEvent<void(TBaseDataTree*, PDataNode node, TColumnIndex column)>;
using TDTCheckChangingEvent = TTreeEvent<void(TBaseDataTree*, PDataNode node, TCheckState& newState, bool& allowed)>;
using TDTScrollEvent = TTreeEvent<void(TBaseDataTree*, int deltaX, int deltaY)>;
using TDTGetImageEvent = TTreeEvent<void(TBaseDataTree*, PDataNode node, TDTImageKind kind, TColumnIndex column,
                                            bool& ghosted, int& imageIndex)>;
// As above, and the handler may also name the image list the index belongs to.
using TDTGetImageExEvent = TTreeEvent<void(TBaseDataTree*, PDataNode node, TDTImageKind kind, TColumnIndex column,
                                              bool& ghosted, int& imageIndex, const TDTImageList*& images)>;
using TDTKeyActionEvent = TTreeEvent<void(TBaseDataTree*, int& key, Qt::KeyboardModifiers& modifiers, bool& doDefault)>;
using TDTNodeClickEvent = TTreeEvent<void(TBaseDataTree*, const THitInfo& hitInfo)>;
using TDTIncrementalSearchEvent = TTreeEvent<void(TBaseDataTree*, PDataNode node, const QString& searchText, int& result)>;
using TDTSaveNodeEvent = TTreeEvent<void(TBaseDataTree*, PDataNode node, QByteArray& stream)>;
using TDTLoadNodeEvent = TTreeEvent<void(TBaseDataTree*, PDataNode node, const QByteArray& data)>;
using TDTPaintEvent = TTreeEvent<void(TBaseDataTree*, QPainter* canvas)>;
using TDTBeforeItemPaintEvent = TTreeEvent<void(TBaseDataTree*, QPainter* canvas, PDataNode node, const QRect& itemRect, bool& customDraw)>;
using TDTItemPaintEvent = TTreeEvent<void(TBaseDataTree*, QPainter* canvas, PDataNode node, const QRect& itemRect)>;
using TDTBeforeItemEraseEvent = TTreeEvent<void(TBaseDataTree*, QPainter* canvas, PDataNode node, const QRect& itemRect,
                                                   QColor& color, TItemEraseAction& eraseAction)>;
using TDTAfterCellPaintEvent = TTreeEvent<void(TBaseDataTree*, QPainter* canvas, PDataNode node, TColumnIndex column, const QRect& cellRect)>;
using TDTBackgroundPaintEvent = TTreeEvent<void(TBaseDataTree*, QPainter* canvas, const QRect& r, bool& handled)>;

class TBaseDataTree : public QAbstractScrollArea, public TDTHeaderEvents {
    Q_OBJECT
    friend class TCustomDataTreeOptions;
    friend class TDTHeader;
    friend class TWorkerThread;

public:
    // Stands around a call of Qt's that goes on with one of the tree's
    // widgets after the tree's handlers ran inside it, so the tree cannot go
    // meanwhile: its destructor stops the program with a message instead,
    // and a handler there removes the tree with deleteLater().
    class TQtScope {
    public:
        TQtScope(TBaseDataTree* tree, int TBaseDataTree::*counter) noexcept : FTree(tree), FCounter(counter)
        {
            if (FTree)
                ++(FTree->*FCounter);
        }
        ~TQtScope()
        {
            if (FTree)
                --(FTree->*FCounter);
        }
        TQtScope(const TQtScope&) = delete;
        TQtScope& operator=(const TQtScope&) = delete;

    private:
        TBaseDataTree* FTree;
        int TBaseDataTree::*FCounter;
    };
    // A paint event Qt delivers to one of the tree's widgets (the rows'
    // viewport, the header, a hint), also inside grab() and render(): Qt
    // goes on drawing that widget after the event returns.
    class TQtPaintScope : public TQtScope {
    public:
        explicit TQtPaintScope(TBaseDataTree* tree) noexcept : TQtScope(tree, &TBaseDataTree::FQtPaints) {}
    };
    // Any other event or geometry change Qt goes on with after the tree's
    // handlers ran inside it: the mouse entering or leaving (Qt walks on
    // through the widgets it told) and the header's margins, which resize
    // the rows at once.
    class TQtDeliveryScope : public TQtScope {
    public:
        explicit TQtDeliveryScope(TBaseDataTree* tree) noexcept : TQtScope(tree, &TBaseDataTree::FQtDeliveries) {}
    };

    explicit TBaseDataTree(QWidget* parent = nullptr);
    ~TBaseDataTree() override;

    // ---- events ---------------------------------------------------------
    TDTInitNodeEvent OnInitNode;
    TDTInitChildrenEvent OnInitChildren;
    TDTNodeEvent OnFreeNode;
    TDTNodeEvent OnChange;
    TDTStructureChangeEvent OnStructureChange;
    TDTUpdatingEvent OnUpdating;
    TDTStateChangeEvent OnStateChange;
    TDTGetNodeDataSizeEvent OnGetNodeDataSize;
    TDTMeasureItemEvent OnMeasureItem;
    TDTChangingEvent OnExpanding;
    TDTChangingEvent OnCollapsing;
    TDTNodeEvent OnExpanded;
    TDTNodeEvent OnCollapsed;
    TDTNodeMovingEvent OnNodeMoving;
    TDTNodeEvent OnNodeMoved;
    TDTNodeMovingEvent OnNodeCopying;
    TDTNodeEvent OnNodeCopied;
    TDTNodeEvent OnResetNode;
    TDTCompareEvent OnCompareNodes;
    TDTOperationEvent OnStartOperation;
    TDTOperationEvent OnEndOperation;
    TDTFocusChangingEvent OnFocusChanging;
    TDTFocusChangeEvent OnFocusChanged;
    TDTNodeEvent OnAddToSelection;
    TDTNodeEvent OnRemoveFromSelection;
    TDTCheckChangingEvent OnChecking;
    TDTNodeEvent OnChecked;
    TDTScrollEvent OnScroll;
    TDTNodeEvent OnBeforeGetCheckState;
    TDTGetImageEvent OnGetImageIndex;
    TDTGetImageExEvent OnGetImageIndexEx;
    TDTKeyActionEvent OnKeyAction;
    TDTNodeClickEvent OnNodeClick;
    TDTNodeClickEvent OnNodeDblClick;
    TDTIncrementalSearchEvent OnIncrementalSearch;
    // Dragging a row's edge in a fixed column sets its height; a double click there restores the default.
    using TDTCanSplitterResizeNodeEvent = TTreeEvent<void(TBaseDataTree*, QPoint p, PDataNode node, TColumnIndex column, bool& allowed)>;
    using TDTNodeHeightDblClickResizeEvent = TTreeEvent<void(TBaseDataTree*, PDataNode node, TColumnIndex column,
                                                                Qt::KeyboardModifiers shift, QPoint p, bool& allowed)>;
    using TDTNodeHeightTrackingEvent = TTreeEvent<void(TBaseDataTree*, PDataNode node, TColumnIndex column,
                                                          Qt::KeyboardModifiers shift, QPoint& trackPoint, QPoint p, bool& allowed)>;
    TDTCanSplitterResizeNodeEvent OnCanSplitterResizeNode;
    TDTNodeHeightDblClickResizeEvent OnNodeHeightDblClickResize;
    TDTNodeHeightTrackingEvent OnNodeHeightTracking;
    // Whether the row edge at p may be dragged; asks DoCanSplitterResizeNode.
    bool CanSplitterResizeNode(QPoint p, PDataNode node, TColumnIndex column);
    virtual bool DoNodeHeightDblClickResize(PDataNode node, TColumnIndex column, Qt::KeyboardModifiers shift, QPoint p);
    virtual bool DoNodeHeightTracking(PDataNode node, TColumnIndex column, Qt::KeyboardModifiers shift, QPoint& trackPoint,
                                      QPoint p);
    // F1 asks it for the focused node and then its parents until one answers a context other than 0.
    using TDTGetHelpContextEvent = TTreeEvent<void(TBaseDataTree*, PDataNode node, TColumnIndex column, int& context)>;
    TDTGetHelpContextEvent OnGetHelpContext;
    TDTSaveNodeEvent OnSaveNode;
    TDTLoadNodeEvent OnLoadNode;

    // ---- node chunks -------------------------------------------------------
    static constexpr int kStreamVersion = 3;
    void WriteNode(QByteArray& stream, PDataNode node);
    QByteArray NodeToChunks(PDataNode node);
    // Reads node chunks into new nodes placed at target by mode; raises
    // 2005/2006 on damaged data, with the counts repaired for what was read.
    // entriesRead, when given, is set to how many of the data's top-level
    // nodes were taken: a handler that deletes the target ends the adding.
    bool AddFromChunks(const QByteArray& data, PDataNode target, TDTNodeAttachMode mode, int version = kStreamVersion,
                       size_t* entriesRead = nullptr);
    void InternalAddFromStream(TTreeStreamReader& stream, int version, PDataNode node);

    // ---- stream files (DataTreesStream.cpp) -------------------------------
    using TDTSaveTreeEvent = TTreeEvent<void(TBaseDataTree*, QByteArray& stream)>;
    using TDTLoadTreeEvent = TTreeEvent<void(TBaseDataTree*, const QByteArray& stream)>;
    TDTSaveTreeEvent OnSaveTree;
    TDTLoadTreeEvent OnLoadTree;
    // Appends the header, the count and the entries of node (nil = every top-level node).
    virtual void SaveToStream(QByteArray& stream, PDataNode node = nullptr);
    // Clears the tree, then reads; raises EDataTreeError 2002-2006 on bad data.
    virtual void LoadFromStream(const QByteArray& stream);
    // Raises EDataTreeError 2004 when the file cannot be read.
    virtual void LoadFromFile(const QString& fileName);

    // ---- clipboard and drag-and-drop (DataTreesTransfer.cpp) ---------------
    using TDTGetUserClipboardFormatsEvent = TTreeEvent<void(TBaseDataTree*, std::vector<TFormatEtc>& formats)>;
    using TDTRenderOLEDataEvent = TTreeEvent<void(TBaseDataTree*, const TFormatEtc& format, TStgMedium& medium,
                                                     bool forClipboard, int32_t& result)>;
    using TDTCreateDataObjectEvent = TTreeEvent<void(TBaseDataTree*, TDTDataObject*& dataObject)>;
    using TDTDragOverEvent = TTreeEvent<void(TBaseDataTree*, QObject* source, TDTShiftState shift,
                                                TDTDragState state, QPoint pt, TDropMode mode,
                                                Qt::DropAction& effect, bool& accept)>;
    using TDTDragDropEvent = TTreeEvent<void(TBaseDataTree*, QObject* source, const QMimeData* dataObject,
                                                const QStringList& formats, TDTShiftState shift, QPoint pt,
                                                Qt::DropAction& effect, TDropMode mode)>;
    // A drag of nodes starts; the handler may hand over an object of its own
    // for the drag, which the tree takes and frees.
    using TDTStartDragEvent = TTreeEvent<void(TBaseDataTree*, QObject*& dragObject)>;
    // A drag of nodes ended: target is the object it was dropped on (nil when
    // cancelled or dropped outside this program), x, y the pointer in client
    // coordinates.
    using TDTEndDragEvent = TTreeEvent<void(TBaseDataTree*, QObject* target, int x, int y)>;
    TDTGetUserClipboardFormatsEvent OnGetUserClipboardFormats;
    TDTRenderOLEDataEvent OnRenderOLEData;
    TDTCreateDataObjectEvent OnCreateDataObject;
    TDTDragOverEvent OnDragOver;
    TDTDragDropEvent OnDragDrop;
    TDTStartDragEvent OnStartDrag;
    TDTEndDragEvent OnEndDrag;

    TDTNodeAttachMode DefaultPasteMode() const { return FDefaultPasteMode; }
    void SetDefaultPasteMode(TDTNodeAttachMode mode) { FDefaultPasteMode = mode; }
    virtual bool CopyToClipboard();
    virtual bool CutToClipboard();
    virtual bool PasteFromClipboard();
    // Turns the native node format of dataObject into nodes at target (nil =
    // root); optimized moves the source's nodes instead. True when the data
    // offered the native format.
    bool ProcessOLEData(TBaseDataTree* source, const QMimeData* dataObject, PDataNode target,
                        TDTNodeAttachMode mode, bool optimized);
    void CancelCutOrCopy();
    // The clipboard let go of this tree's data object: the pending cut or
    // copy ends at once, and the state handler hears of it from the event loop.
    void ClipboardDataReleased();
    void FinishCutOrCopy();
    // Empties the clipboard when it still holds this tree's data object
    // (never another program's data).
    void ReleaseOwnClipboardData();
    // The standard edit actions, told apart by their standard key sequences.
    enum class TDTEditAction : uint8_t { None, SelectAll, Copy, Cut, Paste, Delete };
    static TDTEditAction EditActionOf(const QAction* action);
    static QAction* CreateEditAction(TDTEditAction kind, QObject* parent);
    virtual bool ExecuteAction(QAction* action);
    virtual void MarkCutCopyNodes();
    // The nodes marked for cut or copy in tree order, without descendants of
    // marked nodes when resolve.
    std::vector<PDataNode> GetSortedCutCopySet(bool resolve) const;
    virtual void GetNativeClipboardFormats(std::vector<TFormatEtc>& formats);
    // The live tree of this process that dataObject names, or nil.
    virtual TBaseDataTree* GetTreeFromDataObject(const QMimeData* dataObject) const;
    virtual int32_t RenderOLEData(const TFormatEtc& format, TStgMedium& medium, bool forClipboard);

    // What the picture of dragged nodes shows: whole rows, the main column only, or nothing.
    enum TDTDragImageKind : uint8_t { diComplete, diMainColumnOnly, diNoImage };
    TDTDragImageKind DragImageKind() const { return FDragImageKind; }
    void SetDragImageKind(TDTDragImageKind value) { FDragImageKind = value; }
    int DragWidth() const { return FDragWidth; }
    void SetDragWidth(int value) { FDragWidth = std::max(value, 1); }
    int DragHeight() const { return FDragHeight; }
    void SetDragHeight(int value) { FDragHeight = std::max(value, 1); }
    // A drag leaves through the desktop's drag-and-drop or stays a drag inside this program.
    enum TDTDragType : uint8_t { dtOLE, dtInProcess };
    TDTDragType DragType() const { return FDragType; }
    void SetDragType(TDTDragType value) { FDragType = value; }
    virtual bool CanShowDragImage() const { return FDragImageKind != diNoImage; }
    // The tree's own drag picture (translucent, fading towards its edges).
    TDTDragImage& DragImage();
    // Renders the selected rows around the hot spot (client point) into the
    // drag picture; false when the tree shows none.
    bool PrepareDragImage(QPoint hotSpot);
    Qt::DropActions DragOperations() const { return FDragOperations; }
    void SetDragOperations(Qt::DropActions value) { FDragOperations = value; }
    int AutoExpandDelay() const { return FAutoExpandDelay; }
    void SetAutoExpandDelay(int ms) { FAutoExpandDelay = std::max(ms, 0); }
    // Created on first use; lives as long as the tree.
    TDTDragManager* DragManager();
    const std::vector<PDataNode>& DragSelection() const;
    Qt::DropAction LastDragEffect() const { return FLastDragEffect; }
    virtual Qt::DropAction SuggestDropEffect(QObject* source, TDTShiftState shift, QPoint pt,
                                             Qt::DropActions allowed);
    // The drop-target side, in client coordinates; false when refused.
    // keyState is what the drag event carries (keys and buttons); allowed is
    // what the drag source permits; effect receives the suggestion.
    virtual bool DragEnter(TDTShiftState keyState, QPoint pt, Qt::DropActions allowed, Qt::DropAction& effect);
    virtual bool DragOver(QObject* source, TDTShiftState keyState, TDTDragState state, QPoint pt,
                          Qt::DropActions allowed, Qt::DropAction& effect);
    virtual void DragLeave();
    virtual bool DragDrop(const QMimeData* dataObject, TDTShiftState keyState, QPoint pt, Qt::DropActions allowed,
                          Qt::DropAction& effect);
    virtual void DoDragExpand();
    virtual void DoDragging(QPoint p);
    // Runs the drag loop; the effect is what the drop did. target receives
    // the object dropped on (nil when cancelled or dropped elsewhere).
    virtual void DoDragDrop(Qt::DropActions allowed, QMimeData* dataObject, Qt::DropAction& effect, QObject*& target);
    // The start and end of a drag of nodes: OnStartDrag and OnEndDrag, then
    // the clean-up of DragFinished after the end or a cancel.
    virtual void DoStartDrag(QObject*& dragObject);
    virtual void DoEndDrag(QObject* target, int x, int y);
    virtual void DragCanceled();
    // When a drag ran or was pending: leaves its states and sends the tree
    // the release of the button held (right, else middle, else left) at the
    // pointer, since the drag loop kept the real one.
    virtual void DragFinished();
    // The data object of a drag (OnCreateDataObject may answer nil and so refuse one).
    virtual TDTDataObject* DoCreateDataObject();

    // ---- input -------------------------------------------------------------
    // Whether giving the tree the focus would take: it is on the screen, it
    // and its window are enabled, and it accepts the focus at all. A tree
    // not shown yet would keep the focus for its first show and take it from
    // the control its window focuses then.
    bool CanFocus() const { return isVisible() && isEnabled() && focusPolicy() != Qt::NoFocus; }
    void SelectAll(bool visibleOnly);
    void InvertSelection(bool visibleOnly);
    TDTIncrementalSearch IncrementalSearch() const { return FIncrementalSearch; }
    void SetIncrementalSearch(TDTIncrementalSearch value);
    void SetIncrementalSearchDirection(TDTSearchDirection value) { FSearchDirection = value; }
    void SetIncrementalSearchStart(TDTSearchStart value) { FIncrementalSearchStart = value; }
    void SetIncrementalSearchTimeout(int ms) { FSearchTimeout = std::max(ms, 1); }
    QString SearchBuffer() const { return FSearchBuffer; }
    bool SearchTimerActive() const { return FSearchTimer.isActive(); }
    TDTPaintEvent OnBeforePaint;
    TDTPaintEvent OnAfterPaint;
    TDTBeforeItemPaintEvent OnBeforeItemPaint;
    TDTItemPaintEvent OnAfterItemPaint;
    TDTBeforeItemEraseEvent OnBeforeItemErase;
    TDTItemPaintEvent OnAfterItemErase;
    TDTAfterCellPaintEvent OnAfterCellPaint;
    TDTBackgroundPaintEvent OnPaintBackground;
    // Whether a cell counts as empty, so a neighbour's text may span over it.
    TTreeEvent<void(TBaseDataTree*, PDataNode, TColumnIndex, bool& isEmpty)> OnGetCellIsEmpty;

    // ---- events of the mouse, columns, images, scroll bars ------------------
    using TDTColumnClickEvent = TTreeEvent<void(TBaseDataTree*, TColumnIndex column, Qt::KeyboardModifiers shift)>;
    TDTColumnClickEvent OnColumnClick;
    TDTColumnClickEvent OnColumnDblClick;
    virtual void DoColumnClick(TColumnIndex column, Qt::KeyboardModifiers shift);
    virtual void DoColumnDblClick(TColumnIndex column, Qt::KeyboardModifiers shift);
    using TDTMouseNotifyEvent = TTreeEvent<void(TBaseDataTree*)>;
    TDTMouseNotifyEvent OnMouseEnter;
    TDTMouseNotifyEvent OnMouseLeave;
    // The text an image stands for (read to accessibility clients).
    using TDTGetImageTextEvent = TTreeEvent<void(TBaseDataTree*, PDataNode node, TDTImageKind kind, TColumnIndex column,
                                                    QString& text)>;
    TDTGetImageTextEvent OnGetImageText;
    virtual QString DoGetImageText(PDataNode node, TDTImageKind kind, TColumnIndex column);
    // May hand the tree a drag manager of its own; the tree owns what it gets.
    using TDTCreateDragManagerEvent = TTreeEvent<void(TBaseDataTree*, TDTDragManager*& manager)>;
    TDTCreateDragManagerEvent OnCreateDragManager;
    virtual TDTDragManager* DoCreateDragManager();
    using TDTShowScrollBarEvent = TTreeEvent<void(TBaseDataTree*, Qt::Orientation bar, bool show)>;
    TDTShowScrollBarEvent OnShowScrollBar;
    // Shows or hides a scroll bar, then tells OnShowScrollBar.
    virtual void DoShowScrollBar(Qt::Orientation bar, bool show);
    // Before a cell paints (cpmPaint) or when its content margin is asked
    // (cpmGetContentMargin, nothing shows): the handler may shrink the content rectangle.
    enum TDTCellPaintMode : uint8_t { cpmPaint, cpmGetContentMargin };
    using TDTBeforeCellPaintEvent = TTreeEvent<void(TBaseDataTree*, QPainter* canvas, PDataNode node, TColumnIndex column,
                                                       TDTCellPaintMode mode, const QRect& cellRect, QRect& contentRect)>;
    TDTBeforeCellPaintEvent OnBeforeCellPaint;
    virtual void DoBeforeCellPaint(QPainter* canvas, PDataNode node, TColumnIndex column, TDTCellPaintMode mode,
                                   const QRect& cellRect, QRect& contentRect);
    // The space OnBeforeCellPaint takes from a cell's text rectangle; (0, 0) without a handler.
    virtual QPoint DoGetCellContentMargin(PDataNode node, TColumnIndex column,
                                          TDTCellContentMarginType type = ccmtAllSides, QPainter* canvas = nullptr);
    using TDTBeforeGetMaxColumnWidthEvent = TTreeEvent<void(TDTHeader*, TColumnIndex column, bool& useSmartColumnWidth)>;
    using TDTAfterGetMaxColumnWidthEvent = TTreeEvent<void(TDTHeader*, TColumnIndex column, int& maxWidth)>;
    TDTBeforeGetMaxColumnWidthEvent OnBeforeGetMaxColumnWidth;
    TDTAfterGetMaxColumnWidthEvent OnAfterGetMaxColumnWidth;

    // ---- painting ----------------------------------------------------------
    const TDTImageList* Images() const { return FImages; }
    void SetImages(const TDTImageList* images);
    const TDTImageList* StateImages() const { return FStateImages; }
    void SetStateImages(const TDTImageList* images);
    // The picture behind the rows with toShowBackground (see PaintBackgroundArea).
    QPixmap Background() const { return FBackground; }
    void SetBackground(const QPixmap& picture);
    int BackgroundOffsetX() const { return FBackgroundOffsetX; }
    int BackgroundOffsetY() const { return FBackgroundOffsetY; }
    // Index 0 sets the x offset, 1 the y offset.
    void SetBackgroundOffset(int index, int value);
    QString EmptyListMessage() const { return FEmptyListMessage; }
    void SetEmptyListMessage(const QString& message);
    TDTButtonStyle ButtonStyle() const { return FButtonStyle; }
    void SetButtonStyle(TDTButtonStyle style);
    // lmBands draws the levels as bands in the grid line colour, only with grid lines.
    enum TDTLineMode : uint8_t { lmNormal, lmBands };
    TDTLineMode LineMode() const { return FLineMode; }
    void SetLineMode(TDTLineMode value)
    {
        if (value != FLineMode) {
            FLineMode = value;
            viewport()->update();
        }
    }
    TDTLineStyle LineStyle() const { return FLineStyle; }
    void SetLineStyle(TDTLineStyle style);
    // lsCustomStyle asks it for the 8 x 8 pattern of the tree lines (one byte
    // per row, the highest bit leftmost; a 0 bit is drawn).
    using TDTGetLineStyleEvent = TTreeEvent<void(TBaseDataTree*, std::array<uint8_t, 8>& pattern)>;
    TDTGetLineStyleEvent OnGetLineStyle;
    // Whether the tree-line pattern draws the point (x, y) of a line whose dots start at origin.
    bool LinePatternDraws(int x, int y, int originX, int originY) const;
    // Lets a handler move a level's line sideways: level counts from 1 without ShowRoot.
    using TDTBeforeDrawTreeLineEvent = TTreeEvent<void(TBaseDataTree*, PDataNode node, int level, int& x)>;
    TDTBeforeDrawTreeLineEvent OnBeforeDrawTreeLine;
    enum TDTButtonFillMode : uint8_t { fmTreeColor, fmWindowColor, fmShaded, fmTransparent };
    TDTButtonFillMode ButtonFillMode() const { return FButtonFillMode; }
    void SetButtonFillMode(TDTButtonFillMode value);
    TDTNodeAlignment NodeAlignment() const { return FNodeAlignment; }
    void SetNodeAlignment(TDTNodeAlignment value);
    // The cursor over a hot node with toHotTrack; Qt::ArrowCursor (the default) keeps the tree's own.
    QCursor HotCursor() const { return FHotCursor; }
    void SetHotCursor(const QCursor& cursor) { FHotCursor = cursor; }
    using TDTGetCursorEvent = TTreeEvent<void(TBaseDataTree*, QCursor& cursor)>;
    TDTGetCursorEvent OnGetCursor;
    int SelectionBlendFactor() const { return FSelectionBlendFactor; }
    void SetSelectionBlendFactor(int value);
    // The rubber band: a dotted focus frame, or a blended rectangle with a border.
    enum TDTDrawSelectionMode : uint8_t { smDottedRectangle, smBlendedRectangle };
    TDTDrawSelectionMode DrawSelectionMode() const { return FDrawSelectionMode; }
    void SetDrawSelectionMode(TDTDrawSelectionMode value);
    // A transparent background picture shows the tree colour through its clear parts.
    bool BackGroundImageTransparent() const { return FBackGroundImageTransparent; }
    void SetBackGroundImageTransparent(bool value);
    int SelectionCurveRadius() const { return FSelectionCurveRadius; }
    void SetSelectionCurveRadius(int value) { FSelectionCurveRadius = std::max(value, 0); viewport()->update(); }
    PDataNode DropTargetNode() const { return FDropTargetNode; }
    TDropMode LastDropMode() const { return FLastDropMode; }
    // Paints the rows of the window (tree coordinates) onto the canvas at target.
    virtual void PaintTree(QPainter& target, const QRect& window, QPoint targetPoint, TDTInternalPaintOptions options);
    int GetCheckImage(PDataNode node, TCheckType type, TCheckState state, bool hot) const;
    std::vector<TDTLineType> DetermineLineImages(PDataNode node);
    int AlignVerticalPosition(PDataNode node, int imageHeight) const;

    // ---- header and columns (DTHeader*.cpp) ---------------------------------
    // Class factories: a descendant answers with its own header or column
    // class (its constructor calls ReplaceHeader(GetHeaderClass())).
    virtual std::unique_ptr<TDTHeader> GetHeaderClass();
    virtual std::unique_ptr<TDataTreeColumn> GetColumnClass(TDataTreeColumns& owner, TColumnIndex index);
    // The widest content of the column over the visible nodes, or over the
    // nodes in view only when smart.
    virtual int GetMaxColumnWidth(TColumnIndex column, bool useSmartColumnWidth = false);
    // The header fires these events through the tree: a descendant that
    // overrides one calls the inherited operation, so the application's
    // handler still runs beside the descendant's own work.
    virtual void DoHeaderClick(const TDTHeaderHitInfo& hit);
    virtual void DoHeaderMouseUp(Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y);
    virtual void DoHeaderDragged(TColumnIndex column, int oldPosition);
    virtual void DoColumnResize(TColumnIndex column);

    // ---- options, header, plain properties -------------------------------
    TCustomDataTreeOptions& TreeOptions() const { return *FOptions; }
    void SetTreeOptions(const TCustomDataTreeOptions& value);
    TDTHeader& Header() const { return *FHeader; }
    TScrollBarOptions& ScrollBarOptions() { return FScrollBarOptions; }
    TDTColors& Colors() { return FColors; }
    const TDTColors& Colors() const { return FColors; }
    TClipboardFormats& ClipboardFormats() { return FClipboardFormats; }
    // The tree keeps its own header, bar options, colours and formats: a
    // setter takes over the values of the one given.
    void SetHeader(const TDTHeader& value);
    void SetScrollBarOptions(const TScrollBarOptions& value) { FScrollBarOptions.Assign(value); }
    void SetColors(const TDTColors& value) { FColors.Assign(value); }
    // The names the tree's class can render, in the order given; others are left out.
    void SetClipboardFormats(const QStringList& names)
    {
        FClipboardFormats.Clear();
        for (const QString& name : names)
            FClipboardFormats.Add(name);
    }
    // Re-applies which scroll bars show; nodes, selection and offsets stay.
    void ApplyScrollBarPolicies();

    // ---- lifecycle: animation, scaling, frame (DataTreesLifecycle.cpp) ------
    // Called with (step count, step size) while it runs and (0, 0) at the end;
    // false stops it.
    using TDTAnimationCallback = std::function<bool(uint32_t step, uint32_t stepSize)>;
    uint32_t AnimationDuration() const { return FAnimationDuration; }
    // 0 also switches toAnimatedToggle off, any other value on.
    void SetAnimationDuration(uint32_t value);
    // Runs steps over duration ms; nothing while another runs or for 0 ms.
    virtual void Animate(uint32_t steps, uint32_t duration, const TDTAnimationCallback& callback);
    // One toggle animation: the viewport's picture when it began and two
    // regions of it that slide up (mode 0), down (1) or stay (2); the second
    // moves ScaleFactor times as far as the first, MissedSteps carrying what
    // rounding lost.
    struct TToggleAnimationData {
        QPixmap Picture;
        QRect Region1, Region2;
        int ScrollMode1 = 2, ScrollMode2 = 2;
        double ScaleFactor = 0;
        double MissedSteps = 0;
        int Moved1 = 0, Moved2 = 0;
    };
    // A step of the toggle animation: moves the regions by the step and shows
    // them; the uncovered strips show the background. Always true.
    bool ToggleCallback(uint32_t step, uint32_t stepSize, TToggleAnimationData& data);
    // Scales the spacing, the default and every node height and the header by
    // numerator / denominator (with toAutoChangeScale), then AutoScale.
    virtual void ChangeScale(int numerator, int denominator, bool dpiChange);
    enum TDTBorderStyle : uint8_t { bsNoBorder, bsSingleBorder };
    TDTBorderStyle BorderStyle() const { return FBorderStyle; }
    void SetBorderStyle(TDTBorderStyle value);
    // A band of Colors.BorderColor this wide between the frame and the rows.
    int BorderWidth() const { return FBorderWidth; }
    void SetBorderWidth(int value);
    // How far the frame reaches in from each edge, as negative sizes.
    virtual QSize GetBorderDimensions() const;
    // Fills the border band (nothing without a border width).
    virtual void PaintBorder(QPainter& painter);

    // Check boxes come from the style (ckSystemDefault) or from an image
    // list of the application (ckCustom) holding the 21 images in the order
    // of GetCheckImage.
    enum TCheckImageKind : uint8_t { ckCustom, ckSystemDefault };
    TCheckImageKind CheckImageKind() const { return FCheckImageKind; }
    void SetCheckImageKind(TCheckImageKind value);
    const TDTImageList* CustomCheckImages() const { return FCustomCheckImages; }
    // A list selects ckCustom, nil ckSystemDefault.
    void SetCustomCheckImages(const TDTImageList* images);

    int ChangeDelay() const { return FChangeDelay; }
    void SetChangeDelay(int ms) { FChangeDelay = ms < 0 ? 0 : ms; }
    int BottomSpace() const { return FBottomSpace; }
    void SetBottomSpace(int value);
    int DefaultNodeHeight() const { return FDefaultNodeHeight; }
    void SetDefaultNodeHeight(int value);
    int NodeDataSize() const { return FNodeDataSize; }
    void SetNodeDataSize(int value);
    uint32_t RootNodeCount() const { return FRoot->ChildCount + FPendingRootCount.value_or(0); }
    void SetRootNodeCount(uint32_t value);

    // The component-loading pair of form-building code; the end runs Loaded.
    void BeginLoading() { FLoading = true; }
    void EndLoading();
    bool IsLoading() const { return FLoading; }
    bool IsDestroying() const { return FDestroying; }
    bool HasWindow() const { return testAttribute(Qt::WA_WState_Created); }

    // ---- node record -----------------------------------------------------
    PDataNode RootNode() const { return FRoot; }
    TDataTreeStates TreeStates() const { return FStates; }
    uint32_t VisibleCount() const { return FVisibleCount; }
    int RangeY() const { return FRangeY; }
    int UpdateCount() const { return FUpdateCount; }
    uint32_t TotalCount() const { return FRoot->TotalCount; }

    void* GetNodeData(PDataNode node);
    template <typename T> T* GetNodeData(PDataNode node) { return static_cast<T*>(GetNodeData(node)); }
    // The object a node's data holds a reference to (the node carries
    // vsInterfaceData), with a reference taken for the caller, who releases
    // it; nil for nil, the root or a node that holds none.
    TDTInterfaceData* GetInterfaceFromNodeData(PDataNode node);
    // Reserves a per-node area for a descendant class; returns its offset for InternalData.
    int AllocateInternalDataArea(int size);
    void* InternalData(PDataNode node, int offset) const;

    uint32_t GetChildCount(PDataNode node);
    virtual void SetChildCount(PDataNode node, uint32_t newCount);
    bool GetChildrenInitialized(PDataNode node) const;
    bool GetExpanded(PDataNode node) const;
    void SetExpanded(PDataNode node, bool value);
    bool GetHasChildren(PDataNode node) const;
    void SetHasChildren(PDataNode node, bool value);
    bool GetVisible(PDataNode node);
    void SetVisible(PDataNode node, bool value);
    bool GetFullyVisible(PDataNode node) const;
    void SetFullyVisible(PDataNode node, bool value);
    bool GetVisiblePath(PDataNode node) const;
    bool GetEffectivelyFiltered(PDataNode node) const;
    bool GetEffectivelyVisible(PDataNode node) const;
    bool GetSelected(PDataNode node) const { return node && node->States.contains(vsSelected); }
    bool GetDisabled(PDataNode node) const { return node && node->States.contains(vsDisabled); }
    void SetDisabled(PDataNode node, bool value);
    bool GetFiltered(PDataNode node) const { return node && node->States.contains(vsFiltered); }
    void SetFiltered(PDataNode node, bool value);
    uint32_t GetNodeHeight(PDataNode node);
    void SetNodeHeight(PDataNode node, uint32_t value);
    uint32_t GetNodeLevel(PDataNode node) const;
    int CountLevelDifference(PDataNode node1, PDataNode node2) const;
    uint32_t CountVisibleChildren(PDataNode node) const;
    int CompareNodePositions(PDataNode node1, PDataNode node2, bool considerChildrenAbove = false) const;
    bool HasAsParent(PDataNode node, PDataNode potentialParent) const;
    bool IsFirstVisibleChild(PDataNode parent, PDataNode node) const;
    bool IsLastVisibleChild(PDataNode parent, PDataNode node) const;
    bool HasVisibleNextSibling(PDataNode node) const;
    bool HasVisiblePreviousSibling(PDataNode node) const;
    bool IsEmpty() const { return FRoot->ChildCount == 0; }

    void InitNode(PDataNode node);
    // The size of a node's image of a kind ((0, 0) for none), optionally with the room beside it.
    virtual QSize GetImageSize(PDataNode node, TDTImageKind kind, TColumnIndex column, bool includePadding);
    virtual QSize GetNodeImageSize(PDataNode node);
    virtual bool HasImage(PDataNode node, TDTImageKind kind, TColumnIndex column);
    void InitChildren(PDataNode node);
    void DetermineHiddenChildrenFlag(PDataNode node);
    void DetermineHiddenChildrenFlagAllNodes();

    // ---- structure -------------------------------------------------------
    virtual void BeginUpdate();
    virtual void EndUpdate();
    // Closes a bracket whose work already failed: an error of the closing
    // events is logged and dropped, so the first error is the one that propagates;
    // only ETreeGone, from a handler that destroyed the tree, goes on instead.
    void EndUpdateAfterError();
    PDataNode InsertNode(PDataNode node, TDTNodeAttachMode mode, void* userData = nullptr);
    virtual PDataNode AddChild(PDataNode parent, void* userData = nullptr);
    void DeleteNode(PDataNode node, bool reindex = true, bool parentClearing = false);
    void DeleteChildren(PDataNode node, bool resetHasChildren = false);
    void DeleteNodes(const std::vector<PDataNode>& nodes);
    virtual void DeleteSelectedNodes();
    virtual void Clear();
    void MoveTo(PDataNode source, PDataNode target, TDTNodeAttachMode mode, bool childrenOnly);
    virtual void ReinitNode(PDataNode node, bool recursive);
    virtual void ReinitChildren(PDataNode node, bool recursive);
    virtual void ResetNode(PDataNode node);
    void ValidateNode(PDataNode node, bool recursive);
    void ValidateChildren(PDataNode node, bool recursive);

    void ToggleNode(PDataNode node);
    // After a toggle outside an update: the view follows the children as the
    // auto options ask; true when the whole window needs a repaint.
    bool ToggleScrollAfter(PDataNode node, const QRect& rowRect, int64_t heightDelta);

    // ---- check boxes -----------------------------------------------------
    TCheckState GetCheckState(PDataNode node);
    void SetCheckState(PDataNode node, TCheckState value);
    TCheckType GetCheckType(PDataNode node) const { return node ? node->CheckType : ctNone; }
    void SetCheckType(PDataNode node, TCheckType value);
    void SetCheckStateForAll(TCheckState value, bool selectedOnly, bool skipDisabled);
    bool GetSyncCheckstateWithSelection(PDataNode node) const;
    TCheckState DetermineNextCheckState(TCheckType type, TCheckState state) const;
    bool ChangeCheckState(PDataNode node, TCheckState value);

    // ---- change events ---------------------------------------------------
    void Change(PDataNode node);
    void StructureChange(PDataNode node, TChangeReason reason);

    // ---- long operations -------------------------------------------------
    void StartOperation(TDTOperationKind kind);
    void EndOperation(TDTOperationKind kind);
    void CancelOperation() { FOperationCanceled = true; }
    bool OperationCanceled() const { return FOperationCanceled && FOperationCount > 0; }

    // ---- selection and focus --------------------------------------------
    PDataNode FocusedNode() const { return FFocusedNode; }
    void SetFocusedNode(PDataNode node);
    TColumnIndex FocusedColumn() const { return FFocusedColumn; }
    uint32_t SelectedCount() const { return FSelectionCount; }
    void SetSelected(PDataNode node, bool value);
    virtual void ClearSelection() { ClearSelection(true); }
    void ClearSelection(bool fireChange);
    virtual bool AddToSelection(PDataNode node, bool notifyAtOnce = false);
    bool AddNodesToSelection(const std::vector<PDataNode>& nodes, bool forceInsert);
    virtual void RemoveFromSelection(PDataNode node);
    std::vector<PDataNode> GetSortedSelection(bool resolve) const;
    virtual void EnsureNodeSelected();
    PDataNode GetFirstSelected() const { return GetFirstSelected(false); }

    // ---- operations built out by the navigation, painting and input parts
    virtual void Sort(PDataNode node, TColumnIndex column, TSortDirection direction, bool doInit = true);
    virtual void SortTree(TColumnIndex column, TSortDirection direction, bool doInit = true);
    virtual void UpdateScrollBars(bool doRepaint);
    virtual void InvalidateNode(PDataNode node);
    void InvalidateToBottom(PDataNode node);
    // The row at y (tree coordinates) and its top, measuring rows as it passes them.
    PDataNode WalkToNodeAt(int y, int& top);
    // The top of a shown row in tree coordinates, measuring rows as it passes them.
    int RowTop(PDataNode node);
    // The height of a row a lookup passes, initialising and measuring it; a
    // row its initialisation filters or hides has the lookup made again.
    int LookupRowHeight(PDataNode row);
    virtual void MeasureItemHeight(QPainter* canvas, PDataNode node);
    virtual bool CancelEditNode();
    // The header's main column changed: editing ends and cached main-column measures go.
    virtual void MainColumnChanged();
    void InvalidateCache();
    // Hands the tree to the validation thread when the cache is stale and
    // more than kCacheThreshold nodes are visible.
    void ValidateCache();
    // Stops the thread's walk over this tree and waits until it let go.
    void InterruptValidation();
    bool CacheValidationQueued() const;
    // Walks the visible nodes into cache: every kCacheThreshold-th with its
    // top and a closing entry. False when stopped or over fewer than two
    // nodes. Runs on the validation thread; reads nodes, changes nothing.
    bool DoValidateCache(std::vector<std::pair<PDataNode, int>>& cache, const std::atomic<bool>* stop) const;

    static TBaseDataTree* TreeFromNode(PDataNode node);
    // The other tree a node belongs to; nil for this tree's own nodes, for
    // nil and for a block no tree made. Every public operation handed a node
    // asks this first and, for a node of another tree, leaves the work to
    // that tree: its counts, selection, focus and events are the ones the
    // node touches, and this tree's are not.
    TBaseDataTree* OtherTreeOf(PDataNode node) const
    {
        return node && node->OwnerTree && node->OwnerTree != this ? node->OwnerTree : nullptr;
    }
    // The same for an operation on two nodes, where nil stands for either
    // side: the other tree that holds both. Two nodes of two trees set
    // `apart`, and such an operation does nothing.
    TBaseDataTree* OtherTreeOf(PDataNode node1, PDataNode node2, bool& apart) const
    {
        TBaseDataTree* const tree1 = node1 ? OtherTreeOf(node1) : OtherTreeOf(node2);
        TBaseDataTree* const tree2 = node2 ? OtherTreeOf(node2) : tree1;
        apart = tree1 != tree2;
        return apart ? nullptr : tree1;
    }

    // ---- walks (NoInit forms never create or initialise anything) --------
    PDataNode GetFirst(bool considerChildrenAbove = false);
    PDataNode GetFirstNoInit(bool considerChildrenAbove = false) const;
    PDataNode GetFirstInitialized(bool considerChildrenAbove = false) const;
    PDataNode GetFirstChild(PDataNode node);
    PDataNode GetFirstChildNoInit(PDataNode node) const;
    PDataNode GetLastChild(PDataNode node);
    PDataNode GetLastChildNoInit(PDataNode node) const;
    PDataNode GetLast(PDataNode node = nullptr, bool considerChildrenAbove = false);
    PDataNode GetLastNoInit(PDataNode node = nullptr, bool considerChildrenAbove = false) const;
    PDataNode GetNext(PDataNode node, bool considerChildrenAbove = false);
    PDataNode GetNextNoInit(PDataNode node, bool considerChildrenAbove = false) const;
    PDataNode GetNextInitialized(PDataNode node, bool considerChildrenAbove = false) const;
    PDataNode GetPrevious(PDataNode node, bool considerChildrenAbove = false);
    PDataNode GetPreviousNoInit(PDataNode node, bool considerChildrenAbove = false) const;
    PDataNode GetNextSibling(PDataNode node);
    PDataNode GetPreviousSibling(PDataNode node);
    PDataNode GetFirstChecked(TCheckState state = csCheckedNormal, bool considerChildrenAbove = false);
    PDataNode GetNextChecked(PDataNode node, TCheckState state = csCheckedNormal, bool considerChildrenAbove = false);
    PDataNode GetFirstSelected(bool considerChildrenAbove) const;
    PDataNode GetNextSelected(PDataNode node, bool considerChildrenAbove = false) const;
    PDataNode GetFirstCutCopy(bool considerChildrenAbove = false) const;
    PDataNode GetNextCutCopy(PDataNode node, bool considerChildrenAbove = false) const;
    PDataNode GetFirstVisible(PDataNode node = nullptr, bool considerChildrenAbove = true, bool includeFiltered = false);
    PDataNode GetFirstVisibleNoInit(PDataNode node = nullptr, bool considerChildrenAbove = true, bool includeFiltered = false) const;
    PDataNode GetFirstVisibleChild(PDataNode node, bool includeFiltered = false);
    PDataNode GetFirstVisibleChildNoInit(PDataNode node, bool includeFiltered = false) const;
    PDataNode GetNextVisible(PDataNode node, bool considerChildrenAbove = true);
    PDataNode GetNextVisibleNoInit(PDataNode node, bool considerChildrenAbove = true) const;
    PDataNode GetPreviousVisible(PDataNode node, bool considerChildrenAbove = true);
    PDataNode GetPreviousVisibleNoInit(PDataNode node, bool considerChildrenAbove = true) const;
    PDataNode GetLastVisible(PDataNode node = nullptr, bool considerChildrenAbove = true);
    PDataNode GetLastVisibleNoInit(PDataNode node = nullptr, bool considerChildrenAbove = true, bool includeFiltered = false) const;
    PDataNode GetLastVisibleChildNoInit(PDataNode node, bool includeFiltered = false) const;
    PDataNode GetNextVisibleSibling(PDataNode node, bool includeFiltered = false);
    PDataNode GetPreviousVisibleSibling(PDataNode node, bool includeFiltered = false);
    PDataNode GetPreviousVisibleSiblingNoInit(PDataNode node, bool includeFiltered = false) const;
    PDataNode GetVisibleParent(PDataNode node, bool includeFiltered = false) const;
    int GetNodeLevelForSelectConstraint(PDataNode node) const;
    uint32_t GetCheckedCount();

    // ---- geometry ----------------------------------------------------------
    int Indent() const { return FIndent; }
    void SetIndent(int value);
    int Margin() const { return FMargin; }
    void SetMargin(int value);
    int TextMargin() const { return FTextMargin; }
    void SetTextMargin(int value);
    int ImagesMargin() const { return FImagesMargin; }
    int RangeX() const { return FRangeX; }
    int OffsetX() const { return FOffsetX; }
    // How far the rows are scrolled to the left, whatever the reading order:
    // -OffsetX left to right; right to left OffsetX counts from the right end
    // (RangeX + OffsetX - client width, at least 0).
    int EffectiveOffsetX() const { return FEffectiveOffsetX; }
    // Right to left, columns narrower than the client area lie against its
    // right edge: the room left of them. The vertical scroll bar lies outside
    // the viewport here, so excluding it changes nothing.
    virtual int ComputeRTLOffset(bool excludeScrollBar = false) const;
    // The shift of the whole column block in a right-to-left tree with columns, else 0.
    int RTLShift() const;
    // Client x minus tree x for the scrolling part of the rows.
    int ScrollShiftX() const { return RTLShift() - FEffectiveOffsetX; }
    int OffsetY() const { return FOffsetY; }
    void SetOffsetX(int value);
    void SetOffsetY(int value);
    // Clamps each offset between (client size - range) and 0; false when
    // nothing changed. options says what follows the new offsets; a clip
    // rectangle (client coordinates) limits the part of the rows that moves.
    virtual bool DoSetOffsetXY(int x, int y, TScrollUpdateOptions options = kAllScrollUpdateOptions,
                               const QRect* clipRect = nullptr);
    PDataNode GetNodeAt(int x, int y);
    PDataNode GetNodeAtEx(int x, int y, bool relative, int& nodeTop);
    PDataNode TopNode();
    void SetTopNode(PDataNode node);
    PDataNode BottomNode();
    void SetBottomNode(PDataNode node);
    QRect GetDisplayRect(PDataNode node, TColumnIndex column, bool textOnly, bool unclipped = false,
                         bool applyCellContentMargin = false);
    QRect GetTreeRect() const;
    // The horizontal alignment of a cell's text: its column's, or the tree's own without columns.
    Qt::Alignment CellTextAlignment(TColumnIndex column) const;
    // The reading order of a cell: its column's under columns, else the tree's
    // layout direction. A right-to-left cell mirrors its row elements.
    bool IsRightToLeft(TColumnIndex column) const;
    virtual Qt::Alignment TreeAlignment() const { return Qt::AlignLeft; }
    virtual void GetHitTestInfoAt(int x, int y, bool relative, THitInfo& hitInfo);
    // Offsets of a row's elements from the cell's left edge, up to the given index.
    // level: the node's level when the caller knows it, else -1 (found by a climb to the root).
    void GetOffsets(PDataNode node, int offsets[ofsEndOfClientArea + 1], TDTElement upTo, TColumnIndex column = NoColumn,
                    int level = -1);
    int GetOffset(TDTElement element, PDataNode node);
    TDropMode DetermineDropMode(int y, const THitInfo& hitInfo, const QRect& nodeRect) const;
    bool ScrollIntoView(PDataNode node, bool center, bool horizontally = false);
    // Brings a column into view (or with toCenterScrollIntoView the node's
    // text when there are no columns); false when nothing could be done.
    bool ScrollIntoView(TColumnIndex column, bool center, PDataNode node = nullptr);
    virtual void FullExpand(PDataNode node = nullptr);
    virtual void FullCollapse(PDataNode node = nullptr);
    virtual void UpdateHorizontalRange();
    // The right edge of the widest row in view: the horizontal range without columns.
    virtual int GetMaxRightExtend();
    void UpdateRanges();
    void UpdateVerticalScrollBar(bool doRepaint);
    void UpdateHorizontalScrollBar(bool doRepaint);
    void InvalidateColumn(TColumnIndex column);
    void InvalidateColumnWithSpans(TColumnIndex column, PDataNode node);
    // The column whose text is shown in a node's cell: itself, or the filled cell an empty one is spanned by.
    TColumnIndex SpanningColumn(PDataNode node, TColumnIndex column);
    // Position cache lookups: the last cached node at or before the key, with its top.
    PDataNode FindInPositionCache(PDataNode node, int& position);
    PDataNode FindInPositionCache(int position, int& cachedTop);
    const std::vector<std::pair<PDataNode, int>>& PositionCache() const { return FPositionCache; }
    static constexpr uint32_t kCacheThreshold = 2000;

    // ---- selection ranges, rubber band and focus -----------------------
    virtual void SelectNodes(PDataNode startNode, PDataNode endNode, bool addOnly);
    virtual void ToggleSelection(PDataNode startNode, PDataNode endNode);
    virtual void UnselectNodes(PDataNode startNode, PDataNode endNode);
    void HandleClickSelection(PDataNode lastFocused, PDataNode newNode, Qt::KeyboardModifiers shift, bool dragPending);
    // Starts a pending rubber band at a client point.
    void BeginRubberBand(QPoint clientPoint, Qt::KeyboardModifiers shift);
    // Ends a pending or running rubber band where it is, keeping what it selected.
    void EndRubberBand();
    virtual bool CalculateSelectionRect(int x, int y);
    bool HandleDrawSelection(int x, int y);
    PDataNode RangeAnchor() const { return FRangeAnchor; }
    void SetFocusedColumn(TColumnIndex column);
    virtual void SetFocusedNodeAndColumn(PDataNode node, TColumnIndex column);
    virtual void EnsureNodeFocused();
    // Tab and Shift+Tab move between cells (with extended focus and columns) instead of leaving the tree.
    bool WantTabs() const { return FWantTabs; }
    void SetWantTabs(bool value) { FWantTabs = value; }
    bool SelectionLocked() const { return FSelectionLocked; }
    void SetSelectionLocked(bool value) { FSelectionLocked = value; }

    // ---- in-place editing ------------------------------------------------
    using TDTEditingEvent = TTreeEvent<void(TBaseDataTree*, PDataNode node, TColumnIndex column, bool& allowed)>;
    using TDTEditChangeEvent = TTreeEvent<void(TBaseDataTree*, PDataNode node, TColumnIndex column)>;
    using TDTEditCancelEvent = TTreeEvent<void(TBaseDataTree*, TColumnIndex column)>;
    using TDTCreateEditorEvent = TTreeEvent<void(TBaseDataTree*, PDataNode node, TColumnIndex column, PDTEditLink& editLink)>;
    TDTEditingEvent OnEditing;
    TDTEditChangeEvent OnEdited;
    TDTEditCancelEvent OnEditCancelled;
    TDTCreateEditorEvent OnCreateEditor;
    virtual bool EditNode(PDataNode node, TColumnIndex column);
    bool EndEditNode();
    virtual bool CanEdit(PDataNode node, TColumnIndex column);
    bool IsEditing() const { return FStates.contains(tsEditing); }
    IDTEditLink* EditLink() const { return FEditLink.get(); }
    TColumnIndex EditColumn() const { return FEditColumn; }
    int EditDelay() const { return FEditDelay; }
    void SetEditDelay(int ms) { FEditDelay = std::max(ms, 0); }
    bool EditTimerActive() const { return FEditTimer.isActive(); }
    virtual void UpdateEditBounds();
    // After rows were hidden, filtered, moved or folded away, or their text
    // moved sideways or changed size (indent, margins, font, check boxes,
    // images, options): an edit whose row is no longer shown ends (or is
    // cancelled when it may not end), so typing never goes to a node the
    // user cannot see; otherwise the editor moves along with its row.
    void KeepEditOnItsRow();
    // The cell's text, its rectangle and font, for an editor placed over it.
    virtual void GetTextInfo(PDataNode node, TColumnIndex column, QFont& font, QRect& r, QString& text);
    virtual void DoEdit();
    virtual bool DoEndEdit();
    virtual bool DoCancelEdit();

    // ---- mouse: hot tracking, auto-scroll, wheel panning, menus -----------
    using TDTHotNodeChangeEvent = TTreeEvent<void(TBaseDataTree*, PDataNode oldNode, PDataNode newNode)>;
    using TDTGetPopupMenuEvent = TTreeEvent<void(TBaseDataTree*, PDataNode node, TColumnIndex column, QPoint p,
                                                    bool& askParent, QMenu*& popupMenu)>;
    TDTHotNodeChangeEvent OnHotChange;
    TDTGetPopupMenuEvent OnGetPopupMenu;
    PDataNode HotNode() const { return FCurrentHotNode; }
    int AutoScrollDelay() const { return FAutoScrollDelay; }
    void SetAutoScrollDelay(int ms) { FAutoScrollDelay = std::max(ms, 0); }
    int AutoScrollInterval() const { return FAutoScrollInterval; }
    void SetAutoScrollInterval(int ms) { FAutoScrollInterval = std::clamp(ms, 1, 1000); }
    uint8_t ScrollDirections() const { return FScrollDirections; }
    bool ScrollTimerActive() const { return FScrollTimer.isActive(); }
    QWidget* PanningWindow() const { return FPanningWindow.data(); }
    // Auto-scroll is on (or wheel panning runs), the header is idle, and a
    // rubber band, a drag over the tree or wheel panning is under way.
    virtual bool CanAutoScroll() const;
    virtual uint8_t DetermineScrollDirections(int x, int y);
    virtual void DoAutoScroll(int x, int y);
    virtual void DoTimerScroll();
    virtual void StartWheelPanning(QPoint position);
    virtual void StopWheelPanning();
    // The panning cursor for the pointer at x, y: which way the tree would
    // scroll from the panning origin, of the ways it can scroll at all.
    virtual void AdjustPanningCursor(int x, int y);
    virtual bool HasPopupMenu(PDataNode node, TColumnIndex column, QPoint p);
    virtual QMenu* DoGetPopupMenu(PDataNode node, TColumnIndex column, QPoint p);
    virtual void DoPopupMenu(PDataNode node, TColumnIndex column, QPoint p);
    virtual void HandleHotTrack(int x, int y);
    // Marks a drag over the tree, which makes auto-scroll wait its delay.
    void SetDragOverTree(bool value) { FDragOverTree = value; if (!value) FDragScrollStart = 0; }
    int ScaledPixels(int value) const;
    // Raises DefaultNodeHeight to the font's "Tg" height + 2 (never lowers it).
    virtual void AutoScale(bool dpiChange = false);
    // Copies the tree settings from another tree (nothing on a read-only tree).
    virtual void Assign(const TBaseDataTree& source);
    void BeginDrag(bool immediate, int threshold = -1);
    // A drag of nodes is pending or running, through the desktop or in-process.
    bool Dragging() const
    {
        return FStates.containsAny({tsOLEDragPending, tsOLEDragging, tsInProcessDragPending, tsInProcessDragging});
    }
    enum TDTDragMode : uint8_t { dmManual, dmAutomatic };
    using TDTDragAllowedEvent = TTreeEvent<void(TBaseDataTree*, PDataNode node, TColumnIndex column, bool& allowed)>;
    TDTDragAllowedEvent OnDragAllowed;
    TDTDragMode DragMode() const { return FDragMode; }
    void SetDragMode(TDTDragMode value) { FDragMode = value; }
    virtual bool DoDragAllowed(PDataNode node, TColumnIndex column);
    int DragThreshold() const { return FDragThreshold; }

    // ---- hints -------------------------------------------------------------
    using TDTGetHintSizeEvent = TTreeEvent<void(TBaseDataTree*, PDataNode node, TColumnIndex column, QRect& r)>;
    using TDTGetHintKindEvent = TTreeEvent<void(TBaseDataTree*, PDataNode node, TColumnIndex column, TDTHintKind& kind)>;
    using TDTDrawHintEvent = TTreeEvent<void(TBaseDataTree*, QPainter* canvas, PDataNode node, const QRect& r, TColumnIndex column)>;
    TDTGetHintSizeEvent OnGetHintSize;
    TDTGetHintKindEvent OnGetHintKind;
    TDTDrawHintEvent OnDrawHint;
    TDTHintMode HintMode() const { return FHintMode; }
    void SetHintMode(TDTHintMode value) { FHintMode = value; }
    // Off, neither the nodes nor the header columns show a hint.
    bool ShowHint() const { return FShowHint; }
    void SetShowHint(bool value);
    QRect LastHintRect() const { return FLastHintRect; }
    TDataTreeHintWindow* HintWindow() const;
    void DoDrawHint(QPainter* canvas, PDataNode node, const QRect& r, TColumnIndex column);
    virtual void DoGetHintSize(PDataNode node, TColumnIndex column, QRect& r);
    TDTHintKind DoGetHintKind(PDataNode node, TColumnIndex column);
    // What a hint is without OnGetHintKind: text, owner-drawn for a draw tree.
    virtual TDTHintKind GetDefaultHintKind(PDataNode, TColumnIndex) const { return vhkText; }
    virtual QString DoGetNodeHint(PDataNode node, TColumnIndex column, TDTTooltipLineBreakStyle& lineBreakStyle);
    virtual QString DoGetNodeTooltip(PDataNode node, TColumnIndex column, TDTTooltipLineBreakStyle& lineBreakStyle);
    // Shows the hint for a client point as a tooltip event would; false when none shows.
    bool ShowHintAt(QPoint clientPoint);
    void CancelHint();
    // Ends what a press or a typed letter left pending: the hint, wheel
    // panning, the edit, scroll and search timers and the search text.
    void StopPendingInput();
    // A text tree lets the hint font follow its paint-text event.
    virtual void PrepareHintFont(PDataNode, TColumnIndex, QFont&) {}

    // ---- accessibility -----------------------------------------------------
    // The rectangle of a node's row (or its text), false for a hidden node.
    bool AccessibleItemRect(PDataNode node, bool textOnly, QRect& r);
    // The eleven tree-view navigation codes (0 root … 10 last visible); only
    // nodes of this tree are accepted and handed out.
    PDataNode AccessibleNextItem(int code, PDataNode node);
    bool OwnsNode(PDataNode node) const;
    // Differs whenever which nodes are rows, or their order, may have
    // changed: one who keeps the rows (a screen reader's interface) walks
    // them again only then.
    struct TRowsStamp {
        uint64_t Shape = 0;  // links, toggles, nodes shown, hidden or filtered
        uint64_t Nodes = 0;  // nodes made or freed
        uint64_t Order = 0;  // sibling lists sorted
        uint32_t Visible = 0;
        uint32_t Total = 0;
        uint32_t PaintOptions = 0;  // filtered rows shown, children above
        bool operator==(const TRowsStamp&) const = default;
    };
    TRowsStamp RowsStamp() const;
    // The name a screen reader reads for a node (a text tree gives its text).
    virtual QString AccessibleText(PDataNode) { return QString(); }
    void SetEditColumn(TColumnIndex column) { FEditColumn = column; }
    void NotifyAccessibleFocus(PDataNode node);
    void NotifyAccessibleSelection(PDataNode node);
    void NotifyAccessibleCheck(PDataNode node);
    void NotifyAccessibleExpansion(PDataNode node);
    int NodeImageIndex(PDataNode node, TDTImageKind kind)
    {
        bool ghosted = false;
        int index = -1;
        DoGetImageIndex(node, kind, NoColumn, ghosted, index);
        return index;
    }
    // Scroll-bar tracking and the accessibility factory; run once by the constructor.
    void InitInputParts();

    // The key handler's cell moves: Left and Right within the row, Tab across rows.
    void MoveFocusedColumn(bool forward);
    // Ends what input had started when another window takes the input.
    void CancelMode();
    void TabToCell(bool forward);

    // Every change of the tree's states goes through here.
    virtual void DoStateChange(TDataTreeStates enter, TDataTreeStates leave = {});

Q_SIGNALS:
    // F1 found a help context (from OnGetHelpContext, or a "helpContext"
    // property of the tree or a widget around it); the program opens its help there.
    void HelpRequested(int context);

protected:
    // Frees now the nodes a handler or an operation left to be freed later
    // (deleted by a handler, detached by a deletion a handler cut short). A
    // descendant that keeps data in its nodes calls it from its destructor,
    // while its FreeNodeInternalData still runs: the base destructor frees
    // them only after that part of the tree is gone.
    void FreeNodesHeldForLater();

    // Nodes a toggle or a loop holds across handler calls. A freed node is
    // cleared from every watch (DoFreeNode), so the holder sees it gone
    // instead of following a freed pointer.
    class TNodeWatch {
    public:
        TNodeWatch(TBaseDataTree& tree, std::vector<PDataNode> nodes);
        ~TNodeWatch();
        TNodeWatch(const TNodeWatch&) = delete;
        TNodeWatch& operator=(const TNodeWatch&) = delete;
        // The node at i, nil once it was freed.
        PDataNode operator[](size_t i) const { return FNodes[i]; }
        const std::vector<PDataNode>& Nodes() const { return FNodes; }
        void Forget(PDataNode node) { std::replace(FNodes.begin(), FNodes.end(), node, PDataNode(nullptr)); }
        // Watches another node at i (a loop moving on).
        void Reset(size_t i, PDataNode node) { FNodes[i] = node; }
        // Grows and shrinks with a walk that keeps its own stack: returns the slot.
        size_t Add(PDataNode node)
        {
            FNodes.push_back(node);
            return FNodes.size() - 1;
        }
        void Truncate(size_t size) { FNodes.resize(size); }

    private:
        friend class TBaseDataTree;
        // Nil once the tree was destroyed under the watch.
        TBaseDataTree* FTree;
        std::vector<PDataNode> FNodes;
    };

    // Spans a public operation or a handler's dispatch. While one is open a
    // deleted node leaves the tree at once (counts, selection, focus and every
    // reference the tree keeps) but its memory, and its OnFreeNode, wait until
    // the outermost one closes; so code that goes on after a handler never
    // reads a freed node, it sees vsDeleting on it instead. Scopes nest on the
    // stack; the tree's destructor cuts them loose, so a tree freed by a
    // handler is not touched again.
    // A deletion's own scope holds nothing back by itself: a deletion begun
    // outside every operation frees its nodes as it goes until a handler runs
    // within it, as only a handler can delete what the deletion still holds.
    enum TScopeKind : uint8_t { skOperation, skDeletion };
    class TDeferredFreeScope {
    public:
        // reportsGone: a free handler that destroys the tree as this scope
        // frees the nodes ends the operation with ETreeGone; false for a
        // scope over another tree than the caller's, whose going the
        // caller does not hear of.
        explicit TDeferredFreeScope(TBaseDataTree* tree, TScopeKind kind = skOperation, bool reportsGone = true) noexcept
            : FTree(tree), FOuter(tree->FInnermostScope), FKind(kind),
              // Asked by the outermost scope only, the one that may report the
              // tree gone: a scope is opened around every handler call, and
              // over a range the question cost more than the rest of it.
              FUnwinding(FOuter && kind != skDeletion ? 0 : std::uncaught_exceptions()), FReportsGone(reportsGone)
        {
            tree->FInnermostScope = this;
            if (kind == skDeletion)
                ++tree->FOpenDeletions;
            if (kind == skOperation) {
                ++tree->FOpenOperations;
                ++tree->FHandlerEpoch;
            } else if (!FOuter) {
                tree->FDeletionEpoch = tree->FHandlerEpoch;
            }
        }
        ~TDeferredFreeScope() noexcept(false);
        TDeferredFreeScope(const TDeferredFreeScope&) = delete;
        TDeferredFreeScope& operator=(const TDeferredFreeScope&) = delete;

    private:
        friend class TBaseDataTree;
        TBaseDataTree* FTree;
        TDeferredFreeScope* FOuter;
        TScopeKind FKind;
        int FUnwinding;
        bool FReportsGone;
    };
    // Held by a position lookup or walk over the rows: a row measured on the
    // way changes only its own height; the repaint, cache and scroll range
    // that follow are done once when the outermost lookup ends, so measuring
    // never starts a second walk inside the first (one per unmeasured row
    // above, which ran out of stack) nor moves rows the walk has passed.
    class TLookupScope {
    public:
        explicit TLookupScope(TBaseDataTree* tree) noexcept : FScope(tree), FRowsMoved(tree->RowsEpoch())
        {
            ++tree->FLookupDepth;
        }
        ~TLookupScope();
        // True when the walk is to be done again: a handler it ran resized,
        // opened, closed, hid, filtered, added, removed or sorted rows since
        // it began, which may have moved the rows it passed. The outermost
        // lookup also refreshes what measured rows changed (which may measure
        // the rows in view, above the row found); a lookup run from a handler
        // inside another leaves that to the outermost one.
        bool Refreshed();
        TLookupScope(const TLookupScope&) = delete;
        TLookupScope& operator=(const TLookupScope&) = delete;

    private:
        TDeferredFreeScope FScope;
        uint64_t FRowsMoved;
    };
    // Whether a node a caller held across a handler has left the tree (or is leaving it).
    // (vsDetached stays when something clears vsDeleting on a node held across a handler.)
    // A node that was never there (the sibling after the last) has not left.
    static bool IsDeleted(PDataNode node) { return node && node->States.containsAny({vsDeleting, vsDetached}); }

    // ---- event dispatchers ----------------------------------------------
    virtual void DoInitNode(PDataNode parent, PDataNode node, TDTInitNodeStates& initStates);
    virtual bool DoInitChildren(PDataNode node, uint32_t& childCount);
    virtual void DoFreeNode(PDataNode node);
    virtual void DoChange(PDataNode node);
    virtual void DoStructureChange(PDataNode node, TChangeReason reason);
    virtual void DoUpdating(TDTUpdateState state);
    virtual void DoGetNodeDataSize(int& size);
    virtual void DoMeasureItem(QPainter* canvas, PDataNode node, int& nodeHeight);
    virtual bool DoExpanding(PDataNode node);
    virtual bool DoCollapsing(PDataNode node);
    virtual void DoExpanded(PDataNode node);
    virtual void DoCollapsed(PDataNode node);
    virtual bool DoNodeMoving(PDataNode node, PDataNode target);
    virtual void DoNodeMoved(PDataNode node);
    virtual bool DoNodeCopying(PDataNode node, PDataNode target);
    virtual void DoNodeCopied(PDataNode node);
    virtual void DoResetNode(PDataNode node);
    virtual int DoCompare(PDataNode node1, PDataNode node2, TColumnIndex column);
    virtual void DoStartOperation(TDTOperationKind kind);
    virtual void DoEndOperation(TDTOperationKind kind);
    virtual bool DoFocusChanging(PDataNode oldNode, PDataNode newNode, TColumnIndex oldColumn, TColumnIndex newColumn);
    virtual void DoFocusChange(PDataNode node, TColumnIndex column);
    virtual void DoFocusNode(PDataNode node, bool ask);
    virtual void DoAddToSelection(PDataNode node);
    virtual void DoRemoveFromSelection(PDataNode node);
    virtual bool DoChecking(PDataNode node, TCheckState& newState);
    // Called for the node a change starts at; the parents a change reaches
    // are clicked by the change's own steps (RunCheckChange), which ask
    // DoChecking and report through DoChecked as this does.
    virtual void DoCheckClick(PDataNode node, TCheckState newState);
    virtual void DoChecked(PDataNode node);
    // While DoChecked runs: whether the node's state follows a child's
    // change (tri-state tracking going up) rather than a change made to the
    // node or to a folder above it.
    bool CheckFollowsAChild() const { return FCheckFollowsChild; }
    // Painting: a row, its erase, each cell, the whole pass and the area below the rows.
    virtual void DoBeforePaint(QPainter* canvas);
    virtual void DoAfterPaint(QPainter* canvas);
    // True when the handler drew the row itself.
    virtual bool DoBeforeItemPaint(QPainter* canvas, PDataNode node, const QRect& itemRect);
    virtual void DoAfterItemPaint(QPainter* canvas, PDataNode node, const QRect& itemRect);
    virtual void DoBeforeItemErase(QPainter* canvas, PDataNode node, const QRect& itemRect, QColor& color,
                                   TItemEraseAction& eraseAction);
    virtual void DoAfterItemErase(QPainter* canvas, PDataNode node, const QRect& itemRect);
    virtual void DoAfterCellPaint(QPainter* canvas, PDataNode node, TColumnIndex column, const QRect& cellRect);
    // True when the handler filled the area.
    virtual bool DoPaintBackground(QPainter* canvas, const QRect& r);
    virtual void DoBeforeDrawTreeLine(PDataNode node, int level, int& x);
    virtual void DoGetLineStyle(std::array<uint8_t, 8>& pattern);
    // Mouse, keys and scrolling.
    virtual void DoHotChange(PDataNode oldNode, PDataNode newNode);
    virtual void DoGetCursor(QCursor& cursor);
    virtual void DoMouseEnter();
    virtual void DoMouseLeave();
    virtual void DoNodeDblClick(const THitInfo& hitInfo);
    // False when the handler took the key.
    virtual bool DoKeyAction(int& key, Qt::KeyboardModifiers& shift);
    virtual void DoScroll(int deltaX, int deltaY);
    virtual void DoCanSplitterResizeNode(QPoint p, PDataNode node, TColumnIndex column, bool& allowed);
    // The header's events, fired with the header as the sender.
    virtual void DoHeaderDblClick(const TDTHeaderHitInfo& hit);
    virtual void DoHeaderMouseDown(Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y);
    virtual void DoHeaderMouseMove(Qt::KeyboardModifiers shift, int x, int y);
    // False when the handler refused the column's drag.
    virtual bool DoHeaderDragging(TColumnIndex column);
    virtual void DoHeaderDraggedOut(TColumnIndex column, QPoint dropPoint);
    virtual void DoGetHeaderCursor(Qt::CursorShape& cursor);
    virtual void DoColumnVisibilityChanged(TColumnIndex column, bool visible);
    virtual void DoHeaderAddPopupItem(TColumnIndex column, TAddPopupItemType& cmd);
    virtual void DoHeaderDraw(QPainter* canvas, TDataTreeColumn* column, const QRect& r, bool hover, bool pressed,
                              TDTDropMarkMode dropMark);
    virtual void DoHeaderDrawQueryElements(THeaderPaintInfo& paintInfo, THeaderPaintElements& elements);
    virtual void DoAdvancedHeaderDraw(THeaderPaintInfo& paintInfo, THeaderPaintElements elements);
    // The state the parent of node takes when node takes newState, from the
    // check boxes among its siblings.
    TCheckState CheckParentCheckState(PDataNode node, TCheckState newState);
    // The state a tri-state parent takes from the check boxes of its
    // children, changed taking changedState (changed may be nil).
    TCheckState CheckStateFromChildren(PDataNode parent, PDataNode changed, TCheckState changedState);
    // SetCheckState, DoCheckClick and ChangeCheckState call each other once
    // per level a change travels, down the children and up the parents; they
    // run as steps on a stack of their own (one frame per call), so a branch
    // of any depth is changed in the order of those calls.
    struct TCheckFrame;
    enum TCheckEntry : uint8_t { ceSetCheckState, ceDoCheckClick, ceChangeCheckState };
    bool RunCheckChange(TCheckEntry entry, PDataNode node, TCheckState value);
    // The first node after the node's branch, in tree order, without initialising.
    PDataNode NextAfterBranch(PDataNode node) const;
    // The node after run in the branch of top, in tree order, by the links
    // alone (no initialising, no recursion); nil past the branch.
    static PDataNode NextInBranch(PDataNode run, PDataNode top)
    {
        if (run->FirstChild)
            return run->FirstChild;
        while (run != top && !run->NextSibling)
            run = run->Parent;
        return run == top ? nullptr : run->NextSibling;
    }
    // Descendants destroy what their internal areas own here.
    virtual void FreeNodeInternalData(PDataNode) {}
    virtual void Loaded();

    // ---- bookkeeping shared by the parts --------------------------------
    PDataNode MakeNewNode();
    PDataNode AppendNewChild(PDataNode parent);
    // Initialises the node (nil = root) and creates its children; returns the node.
    PDataNode InitNodeAndChildren(PDataNode node);
    void FreeNodeBlock(PDataNode node);
    void AdjustTotalCount(PDataNode node, int64_t value, bool relative = false);
    void AdjustTotalHeight(PDataNode node, int64_t value, bool relative = false);
    void UpdateVerticalRange();
    virtual void InternalConnectNode(PDataNode node, PDataNode destination, TBaseDataTree* tree, TDTNodeAttachMode mode);
    virtual void InternalDisconnectNode(PDataNode node, bool keepFocus, bool reindex = true, bool parentClearing = false);
    void SetUpdateState(bool updating);
    // Redrawing was stopped by SetUpdateState and waits to be resumed.
    bool FRedrawStopped = false;
    // The chunks of a node that follow its base chunk (which WriteNode writes with the children).
    virtual void WriteChunks(QByteArray& stream, PDataNode node);
    static void FinishChunkHeader(QByteArray& stream, qsizetype startPos, qsizetype endPos);
    // Reads one node chunk into node and its children's chunks into new
    // children, as deep as they nest, without recursion.
    void ReadNode(TTreeStreamReader& stream, int version, PDataNode node);
    // The base chunk's fields, by version; returns the children it announces,
    // whose chunks follow within its size (ReadNode reads them).
    uint32_t ReadBaseChunk(TTreeStreamReader& stream, int version, PDataNode node, int size);
    // The chunks of a node around its base chunk: the user chunk here, a
    // descendant's own chunks in its override. False for a chunk skipped.
    virtual bool ReadChunk(TTreeStreamReader& stream, int version, PDataNode node, int type, int size);
    void RepairAfterRead(PDataNode node, uint32_t lastTotalHeight, bool wasVisible, bool hadVisibleFlag);
    virtual void DoSaveUserData(PDataNode node, QByteArray& stream);
    virtual bool DoLoadUserData(PDataNode node, const QByteArray& data);
    // Runs a handler of a node being read (its user data, a text tree's
    // caption) once the read is over and its counts are repaired, or at once
    // outside a read: whatever the handler does to the tree (moving,
    // toggling, inserting, deleting) then works on whole counts.
    // The chunk type names what the handler is given: the user chunk's bytes
    // (OnLoadNode) here, a descendant's own chunks in RunReadHandler of its own.
    struct TReadHandlerCall {
        PDataNode Node;
        int ChunkType;
        QString Text;
        QByteArray Data;
    };
    void CallAfterRead(TReadHandlerCall call);
    virtual void RunReadHandler(const TReadHandlerCall& call);
    // Each sibling in its place from 0 on.
    static void RenumberChildren(PDataNode parent);
    // A batch of moves, pastes or deletions of many nodes: each sibling list
    // it changes is numbered once, when the outermost batch ends, instead of
    // from the changed place on for every node (over many nodes in long
    // lists that was quadratic). Meanwhile the list's parent carries
    // vsIndexesWaiting, and the tree's own order comparisons number a
    // waiting list they meet first. The moved and copied events of the
    // batch's nodes wait too (ReportArrival), so their handlers read true
    // indexes; they fire once the outermost batch has numbered the lists.
    // A batch over a tree a handler destroyed leaves it alone; a nil tree
    // opens no batch.
    class TIndexBatch {
    public:
        explicit TIndexBatch(TBaseDataTree* tree) noexcept;
        // A handler's error reaches the caller, unless another error is
        // already on its way (it is logged then).
        ~TIndexBatch() noexcept(false);
        TIndexBatch(const TIndexBatch&) = delete;
        TIndexBatch& operator=(const TIndexBatch&) = delete;

    private:
        TBaseDataTree* FTree;
        TTreeEventWatch FWatch;
        int FUnwinding;
    };
    // The siblings from `from` on take index, index + 1, ... (none for a nil
    // from); inside a batch their list waits instead, `from` alone taking
    // its index at once (a node linked in takes its place from the one
    // before it, so a run of nodes linked one behind another is numbered
    // as it grows).
    void RenumberSiblingsFrom(PDataNode from, uint32_t index);
    // A waiting list numbered now, as a comparison needs it.
    static void NumberIfWaiting(PDataNode parent);
    uint32_t FIndexBatchDepth = 0;
    // The parents whose lists wait, each once; a freed one leaves the list.
    std::vector<PDataNode> FIndexesWaiting;
    // A node that arrived by a move or a paste: the reporter's DoNodeMoved
    // or DoNodeCopied fires for it now, or, inside a batch of this tree
    // (the node's), once the outermost batch has numbered the lists. The
    // reporter is the tree the node came from when it moved in from
    // another tree, else this one.
    enum class TArrival : uint8_t { Moved, Copied };
    void ReportArrival(TBaseDataTree* reporter, PDataNode node, TArrival kind);
    // MoveTo; with asked, OnNodeMoving already allowed the move (a paste
    // asks for all its nodes before it moves the first).
    void MoveNode(PDataNode source, PDataNode target, TDTNodeAttachMode mode, bool childrenOnly, bool asked);
    struct TQueuedArrival {
        QPointer<TBaseDataTree> Reporter;
        PDataNode Node;
        TArrival Kind;
    };
    std::vector<TQueuedArrival> FQueuedArrivals;
    // Fires the waiting arrivals in the order they came, skipping nodes
    // deleted meanwhile and those of a reporter that went. Every one is
    // told even when an earlier handler fails; the first error follows
    // (logged instead while unwinding is true). A handler destroying this
    // tree ends it with ETreeGone (not while unwinding).
    void FireQueuedArrivals(bool unwinding);
    // Moves nodes into another tree by writing and reading node chunks.
    virtual void MoveToOtherTree(PDataNode source, PDataNode target, TBaseDataTree* targetTree,
                                 TDTNodeAttachMode mode, bool childrenOnly);

    // Selection internals; entries are node addresses with bit 0 as the
    // "removed during an update" mark, sorted by address.
    bool InternalAddToSelection(PDataNode node, bool forceInsert);
    void InternalRemoveFromSelection(PDataNode node);
    // Many nodes at once, in one pass over the array: a range toggled off.
    void InternalRemoveNodesFromSelection(std::vector<PDataNode>& nodes);
    virtual void InternalClearSelection();
    // Tells of and unmarks every selected node, from the highest address
    // down, when the marks alone hold the selection and every selected node
    // is in the tree; otherwise changes nothing.
    void TellMarkedNodesInTreeOrder();
    void PackSelection();
    virtual void ResetRangeAnchor();
    bool FindNodeInSelection(PDataNode node, int& index, int lowBound, int highBound) const;
    bool FindNodeInSelectionAnyMark(PDataNode node, int& index) const;
    // Adds the nodes of items; items is left holding those it added, sorted by address.
    bool InternalAddToSelection(std::vector<PDataNode>& items, bool forceInsert);
    void InternalCacheAddToSelection(PDataNode node);
    // Visits the rows strictly between two rows, read along the position
    // cache's stretches at once, in no particular order; false where the
    // cache is not in use or a row on the way would need initialising (some
    // rows may have been visited by then).
    // unvisit, when given, is called on every row visited before the walk gave up.
    bool CollectRowsBetween(PDataNode from, PDataNode to, const std::function<void(PDataNode)>& visit,
                            const std::function<void(PDataNode)>& unvisit = {});
    // A range toggled where nothing is told of each row: the marks change as
    // the walk meets the rows, and the array stops listing the selection.
    void ToggleRangeMarks(PDataNode from, PDataNode to);
    // Gives toggle each row of the range from from to to, the range anchor
    // aside; where the walk along the cache gives up, the restore that
    // checkpoint gave runs and unvisit is given the rows the lanes met.
    // True when the rows went along the cache, out of their order on screen.
    template <typename Toggle, typename Checkpoint>
    bool WalkRangeRows(PDataNode from, PDataNode to, Toggle& toggle, Checkpoint checkpoint,
                       const std::function<void(PDataNode)>& unvisit);
    // The array lists the selection again, in address order, from the marks.
    void ListSelection();
    // AddNodesToSelection of the nodes in list, which is left as InternalAddToSelection leaves it.
    bool AddNodeListToSelection(std::vector<PDataNode>& list, bool forceInsert);
    // AddNodeListToSelection of the nodes collected in FTempNodeCache.
    bool AddNodeCacheToSelection();
    // Range lists are lent out and given back with their room: a range over a
    // million rows reuses it instead of growing a list from nothing each time,
    // and a handler that selects in between gets a list of its own.
    static std::vector<PDataNode> BorrowNodeList(std::vector<PDataNode>& keeper);
    static void ReturnNodeList(std::vector<PDataNode>& keeper, std::vector<PDataNode>& list);
    void UpdateNextNodeToSelect(PDataNode node);
    // Marks of removed entries collect inside a batch and are packed at its end.
    void BeginSelectionBatch();
    void EndSelectionBatch();
    // Runs body inside a batch that is closed also when a handler fails in
    // it; left open, the update it counts would never end.
    template <typename Body>
    void InSelectionBatch(Body&& body);
    bool CollectSelectedNodes(int nodeLeft, int nodeRight, const TSelRect& oldRect, const TSelRect& newRect);
    std::vector<PDataNode> FTempNodeCache;
    // The nodes a range toggles off (ToggleSelection), kept for their room.
    std::vector<PDataNode> FTempRemovedNodes;
    int FLastSelectionLevel = -1;
    TSelRect FNewSelRect;
    TSelRect FLastSelRect;
    Qt::KeyboardModifiers FDrawSelShiftState;

    // Replace the options or the header object (a descendant's own classes).
    void ReplaceOptions(std::unique_ptr<TCustomDataTreeOptions> options);
    void ReplaceHeader(std::unique_ptr<TDTHeader> header);

    // Hook of the options setters: a paint option that changes what is drawn.
    virtual void OptionsChanged() { viewport()->update(); }

    void timerEvent(QTimerEvent* event) override;

    // ---- fields ---------------------------------------------------------
    PDataNode FRoot = nullptr;
    // Nodes made or freed since: the accessibility lookup of owned nodes is rebuilt only then.
    // Where the node blocks (not the root's) come from; freed after the
    // destructor has freed every node.
    TDataTreeNodePool FNodePool;
    uint64_t FNodeGeneration = 1;
    mutable uint64_t FOwnedNodesGeneration = 0;
    mutable std::unordered_set<const TDataNode*> FOwnedNodes;
    std::unique_ptr<TCustomDataTreeOptions> FOptions;
    std::unique_ptr<TDTHeader> FHeader;
    int FDefaultNodeHeight = 18;
    int FNodeDataSize = -1;
    int FTotalInternalDataSize = 0;
    uint32_t FVisibleCount = 0;
    int FRangeY = 0;
    int FBottomSpace = 0;
    int FUpdateCount = 0;
    TDataTreeStates FStates;
    int FChangeDelay = 0;
    THeldNode FLastChangedNode;
    THeldNode FLastStructureChangeNode;
    TChangeReason FLastStructureChangeReason = crIgnore;
    int FOperationCount = 0;
    bool FOperationCanceled = false;
    bool FLoading = false;
    // A root count given while an empty tree loads: its nodes are made when
    // loading ends, so the root's own count always matches its children.
    std::optional<uint32_t> FPendingRootCount;
    bool FDestroying = false;
    QBasicTimer FChangeTimer;            // timer 5
    QBasicTimer FStructureChangeTimer;   // timer 6

    std::vector<uintptr_t> FSelection;
    // False after a range toggled without listing its rows: the nodes' marks
    // and the count are the selection, and the array is made from the marks
    // when something needs the nodes in address order.
    bool FSelectionListed = true;
    uint32_t FSelectionCount = 0;
    bool FSelectionLocked = false;
    int FCheckPropagationCount = 0;
    bool FCheckFollowsChild = false;
    // Set for one change started by SetCheckStateForAll and taken by it as
    // it begins: the parent that change would go up to is added here instead,
    // to follow its children once, after all of them are set.
    TNodeWatch* FParentChecksLater = nullptr;
    // The parents left for later, each once its children are all set.
    void FollowParentsLater(TNodeWatch& later);
    // Runs change (one SetCheckState or DoCheckClick) with its step up left to later.
    void LeavingParentsTo(TNodeWatch& later, const std::function<void()>& change);
    THeldNode FFocusedNode;
    TColumnIndex FFocusedColumn = NoColumn;
    THeldNode FRangeAnchor;
    THeldNode FCurrentHotNode;
    THeldNode FDropTargetNode;
    PDataNode FNextNodeToSelect = nullptr;
    THeldNode FLastHitNode;
    THeldNode FLastSearchNode;
    THeldNode FLastDropTarget;
    int FOffsetX = 0;
    int FEffectiveOffsetX = 0;
    void UpdateEffectiveOffsetX();
    // The OffsetX that scrolls the rows left by an effective offset.
    int OffsetXForEffective(int effective) const;
    int FOffsetY = 0;
    int FRangeX = 0;
    int FIndent = 18;
    int FMargin = 4;
    int FTextMargin = 4;
    int FImagesMargin = 2;
    std::vector<std::pair<PDataNode, int>> FPositionCache;
    TScrollBarOptions FScrollBarOptions{this};
    TDTColors FColors{this};
    TClipboardFormats FClipboardFormats{this};

    // Widths the row layout needs; the painting part gives them their look.
    virtual int ButtonSize() const { return 9; }
    virtual int CheckImageWidth() const;
    virtual int ImageWidth(PDataNode node, bool stateImage, TColumnIndex column);
    virtual const TDTImageList* DoGetImageIndex(PDataNode node, TDTImageKind kind, TColumnIndex column, bool& ghosted, int& index);
    virtual void DoPaintNode(TDTPaintInfo&) {}
    virtual void PrepareCell(TDTPaintInfo& info, bool focused);
    // The selection box of a cell: its content where the text's alignment puts it.
    QRect SelectionBoxRect(const TDTPaintInfo& info) const;
    // A cell's content rectangle across (after its images) as it is painted,
    // for measuring what it will hold.
    QRect CellContentRect(PDataNode node, TColumnIndex column);
    // A label's box holds the node's content with a text margin on each side;
    // the selection is painted over it and a click inside it hits the label.
    int LabelBoxWidth(int contentWidth) const { return contentWidth + 2 * FTextMargin; }
    virtual void PaintTreeLines(TDTPaintInfo& info, int vAlign, const std::vector<TDTLineType>& images);
    virtual void PaintNodeButton(QPainter& painter, PDataNode node, int x, int y, bool rightToLeft = false);
    // The content rectangle and the x of the check, state and normal images of a cell.
    virtual void AdjustImageCoordinates(TDTPaintInfo& info);
    virtual void PaintCheckImage(QPainter& painter, const QRect& r, int imageIndex, bool selected = false);
    // The state or normal image of a cell, washed and ghosted as the paint
    // options say, with the node's overlay over the normal one.
    virtual void PaintImage(TDTPaintInfo& info, TDTImageSlot slot, bool doOverlay, bool focused);
    void PaintDropMark(QPainter& painter, const QRect& rowRect);
    // The rubber band r, painted only inside clip.
    void PaintSelectionRectangle(QPainter& painter, const QRect& r, const QRect& clip);
    void PaintSelectionRectangleIn(QPainter& painter, const QRect& r);
    static void DrawFocusFrame(QPainter& painter, const QRect& r);
    // Whether a cell ending at right (the rows' coordinates) draws its vertical grid line.
    bool HasVertGridLine(TColumnIndex column, int right, bool fixed) const;
    void DrawDottedHLine(QPainter& painter, int left, int right, int y, int originX, int originY) const;
    void DrawDottedVLine(QPainter& painter, int top, int bottom, int x, int originX, int originY) const;
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    virtual int DoIncrementalSearch(PDataNode node, const QString& text);
    void DoIncrementalSearchKey(const QString& text, bool backspace);
    PDataNode SearchStep(PDataNode node, bool forward);
    bool InputTimerEvent(QTimerEvent* event);
    void HandleCheckClick(PDataNode node);
    virtual void HandleMouseDown(QMouseEvent* event, THitInfo& hitInfo);
    virtual void HandleMouseUp(QMouseEvent* event, const THitInfo& hitInfo);
    virtual void HandleMouseDblClick(QMouseEvent* event, const THitInfo& hitInfo);
    virtual void DoNodeClick(const THitInfo& hitInfo);
    virtual PDTEditLink DoCreateEditor(PDataNode node, TColumnIndex column);
    virtual bool DoEditing(PDataNode node, TColumnIndex column);
    void mouseMoveEvent(QMouseEvent* event) override;
    // Hands a press on a fixed column's splitter over the rows, and the
    // moves and release of that tracking, to the header; true when it did.
    bool ForwardToHeader(QMouseEvent* event);
    void contextMenuEvent(QContextMenuEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    bool focusNextPrevChild(bool next) override;
    void InputTimer(int id);
    THitInfo FLastHitInfo;
    // The column a press hit; a release or double click on the same column is a column click.
    TColumnIndex FClickIndex = NoColumn;
    QPoint FLastClickPos;
    THeldNode FHeightTrackNode;
    TColumnIndex FHeightTrackColumn = NoColumn;
    QPoint FHeightTrackPoint;
    bool FHotNodeButtonHit = false;
    TColumnIndex FCurrentHotColumn = NoColumn;
    PDTEditLink FEditLink;
    TColumnIndex FEditColumn = NoColumn;
    int FEditDelay = 1000;
    QBasicTimer FEditTimer;              // timer 2
    QBasicTimer FScrollTimer;            // timer 4
    uint8_t FScrollDirections = 0;
    int FAutoScrollDelay = 1000;
    int FAutoScrollInterval = 1;
    int64_t FDragScrollStart = 0;
    // The pointer rests near an edge during a drag but the auto-scroll delay
    // has not passed yet: the drag manager keeps asking until it has.
    bool FDragScrollWaiting = false;
    bool FDragOverTree = false;
    int FDragThreshold = 5;
    TDTDragMode FDragMode = dmManual;
    QPointer<QWidget> FPanningWindow;
    TDTHintMode FHintMode = hmDefault;
    bool FShowHint = true;
    TDTHintData FHintData;
    QRect FLastHintRect;
    QPointer<QWidget> FHintWindow;
    void FocusAndSelect(PDataNode node);
    // The keys that move the focus, and the selection that follows them.
    void HandleNavigationKey(int key, Qt::KeyboardModifiers modifiers);
    // Set while a Shift key extends a range: the focus moves without taking the anchor along.
    bool FRangeAnchorHeld = false;
    TDTIncrementalSearch FIncrementalSearch = isNone;
    TDTSearchDirection FSearchDirection = sdForward;
    TDTSearchStart FIncrementalSearchStart = ssFocusedNode;
    int FSearchTimeout = 1000;
    bool FWantTabs = false;
    QBasicTimer FSearchTimer;            // timer 7
    QBasicTimer FThemeTimer;             // timer 8
    QString FSearchBuffer;
    void changeEvent(QEvent* event) override;
    TDTImageListRef FImages{[this] { ImageListFreed(false); }, [this] { ImageListChanged(); }};
    TDTImageListRef FStateImages{[this] { ImageListFreed(false); }, [this] { ImageListChanged(); }};
    QString FEmptyListMessage;
    TDTButtonStyle FButtonStyle = bsRectangle;
    TDTLineStyle FLineStyle = lsDotted;
    std::array<uint8_t, 8> FLinePattern{0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA};
    TDTButtonFillMode FButtonFillMode = fmTreeColor;
    QCursor FHotCursor;
    TDTDrawSelectionMode FDrawSelectionMode = smDottedRectangle;
    bool FBackGroundImageTransparent = false;
    TDTNodeAlignment FNodeAlignment = naProportional;
    int FSelectionCurveRadius = 0;
    int FSelectionBlendFactor = 128;
    TDropMode FLastDropMode = dmNowhere;
    bool FCheckHot = false;
    QRect FSelectRect;
    // The cells of a row in paint order: the scrolling columns, then the
    // fixed ones over them; one cell of column -1 without columns.
    std::vector<TDTPaintCell> PaintCells() const;
    // True unless OnGetCellIsEmpty says otherwise.
    virtual bool DoGetCellIsEmpty(PDataNode node, TColumnIndex column);
    // Fixes the cell about to be painted and answers the columns it covers
    // beyond its own; the text tree widens it over empty neighbours.
    virtual std::vector<TColumnIndex> AdjustPaintCellRect(TDTPaintInfo& info);
    virtual int DoGetNodeWidth(PDataNode, TColumnIndex) { return 0; }
    // The width of the rectangle GetDisplayRect gives a node's text.
    virtual int DisplayTextWidth(PDataNode node, TColumnIndex column) { return DoGetNodeWidth(node, column); }
    virtual int DoGetNodeExtraWidth(PDataNode, TColumnIndex) { return 0; }
    virtual void DetermineHitPositionLTR(THitInfo& hitInfo, int x, int right, Qt::Alignment alignment);
    // The same for a right-to-left cell: x is a point of the mirrored cell.
    virtual void DetermineHitPositionRTL(THitInfo& hitInfo, int x, int right, Qt::Alignment alignment);
    void scrollContentsBy(int dx, int dy) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

    // ---- clipboard and drag-and-drop -------------------------------------
    virtual bool DoDragOver(QObject* source, TDTShiftState shift, TDTDragState state, QPoint pt,
                            TDropMode mode, Qt::DropAction& effect);
    virtual void DoDragDrop(QObject* source, const QMimeData* dataObject, const QStringList& formats,
                            TDTShiftState shift, QPoint pt, Qt::DropAction& effect, TDropMode mode);
    // The shift state of a drop-target call: the event's keys and buttons
    // plus the buttons the tree holds down.
    TDTShiftState DropTargetShiftState(TDTShiftState keyState) const;
    virtual void DoGetUserClipboardFormats(std::vector<TFormatEtc>& formats);
    virtual int32_t DoRenderOLEData(const TFormatEtc& format, TStgMedium& medium, bool forClipboard);
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    // Puts the tree's data object on the clipboard and marks the selection.
    bool PlaceCutOrCopy(TDataTreeState pending, TDataTreeState other);
    TDTNodeAttachMode FDefaultPasteMode = amAddChildLast;
    Qt::DropActions FDragOperations = Qt::CopyAction | Qt::MoveAction;
    Qt::DropAction FLastDragEffect = Qt::IgnoreAction;
    int FAutoExpandDelay = 1000;
    // The nodes of the drag under way, in tree order. A node freed meanwhile
    // is marked in FDragSelectionByAddress (made at the first such free) and
    // leaves this list, all of them in one pass, before it is read again.
    mutable std::vector<PDataNode> FDragSelection;
    mutable std::vector<uintptr_t> FDragSelectionByAddress;
    mutable size_t FDragSelectionFreed = 0;
    void SetDragSelection(std::vector<PDataNode> nodes);
    void ForgetDraggedNode(PDataNode node);
    void DropFreedFromDragSelection() const;
    TDTDragManager* FDragManager = nullptr;
    // The drag this tree started, while Qt's drag loop runs it.
    QPointer<QDrag> FRunningDrag;
    std::unique_ptr<TDTDragImage> FDragImage;
    TDTDragImageKind FDragImageKind = diComplete;
    int FDragWidth = 200;
    int FDragHeight = 350;
    TDTDragType FDragType = dtOLE;

private:
    friend TTreeEventWatch** TreeEventWatchHead(TBaseDataTree* tree) noexcept;
    friend void TreeHandlerReturned(TBaseDataTree* tree);
    std::vector<TNodeWatch*> FNodeWatches;
    // The watches open on the stack across handlers and nested event loops,
    // innermost first; the destructor marks them all.
    TTreeEventWatch* FInnermostEventWatch = nullptr;
    // The scroll bars Qt is delivering a signal of to the tree, innermost
    // first: a handler that destroys the tree leaves them to the event loop.
    TPartDelivery* FInnermostPartDelivery = nullptr;
    // A scroll bar's signal: the bar outlives a handler destroying the tree.
    template <typename Call>
    void EnterScrollBarFromQt(QScrollBar* bar, Call&& call);
    // Paint events Qt is delivering to the tree's widgets (TQtPaintScope),
    // and other calls of Qt's that go on with them (TQtDeliveryScope).
    int FQtPaints = 0;
    int FQtDeliveries = 0;
    // The rows whose measure handler runs now, innermost last.
    std::vector<PDataNode> FMeasuringNodes;
    // Nodes a deletion has taken out of their parent and not freed yet: no
    // walk from the root reaches them while their own handlers run.
    std::vector<PDataNode> FUnlinkedBranches;
    // The innermost open scope (nil outside every operation) and the nodes
    // detached under it, freed in this order from FPendingFreeNext on.
    TDeferredFreeScope* FInnermostScope = nullptr;
    // Open deletion scopes, and the first error a handler raised within them:
    // the outermost one passes it on once what the deletion began is done.
    uint32_t FOpenDeletions = 0;
    std::exception_ptr FDeletionError;
    std::vector<PDataNode> FPendingFree;
    size_t FPendingFreeNext = 0;
    // Open operation scopes; operations opened and handlers run so far; that
    // count when the outermost open deletion began.
    uint32_t FOpenOperations = 0;
    // Open lookups (TLookupScope), and whether a row measured inside one
    // still waits for its repaint and scroll range.
    uint32_t FLookupDepth = 0;
    bool FHeightRefreshPending = false;
    // Counts the rows moved inside lookups; with the shape and order epochs
    // it tells each lookup whether its own walk went stale.
    uint64_t FRowsMovedInLookup = 0;
    void RowsMovedInLookup()
    {
        FHeightRefreshPending = true;
        ++FRowsMovedInLookup;
    }
    // Grows whenever rows may have moved (each part only grows).
    uint64_t RowsEpoch() const { return FRowsMovedInLookup + FShapeEpoch + FOrderEpoch; }
    uint64_t FHandlerEpoch = 0;
    uint64_t FDeletionEpoch = 0;
    // The node a stream read fills (nil outside a read). Its branch's counts
    // only hold once the read is over, so deleting that branch, a node above
    // it or every node from a handler during the read waits until then.
    struct TDeleteAfterRead {
        PDataNode Node;
        bool ChildrenOnly;
        bool ResetHasChildren;
    };
    PDataNode FReadingNode = nullptr;
    std::vector<TDeleteAfterRead> FDeletesAfterRead;
    bool FClearAfterRead = false;
    bool TouchesTheNodeBeingRead(PDataNode node) const;
    void RunDeletesAfterRead();
    std::vector<TReadHandlerCall> FHandlersAfterRead;
    // Counts the changes that decide which nodes are rows (a toggle, a node
    // shown, hidden or filtered, a node linked or unlinked), so a walk that
    // keeps such answers sees when a handler changed them under it.
    uint64_t FShapeEpoch = 0;
    // Counts the sorts that relinked a sibling list.
    uint64_t FOrderEpoch = 0;
    // ---- a full expand or collapse, toggle after toggle ----
    // When nothing outside the tree can look at it between two of those
    // toggles (no handler, override or accessibility client to call), each
    // toggle puts its height change on the toggled node only; the change
    // waits in FPendingHeights for the ancestors above it until the next
    // toggle or the end carries it up. Waiting changes lie on one path from
    // the root, the deepest last; each has already reached its node. A chain
    // of single children then costs one step per level, instead of a climb
    // to the root per level.
    struct TPendingHeight {
        PDataNode Node;
        int64_t Delta;
    };
    std::vector<TPendingHeight> FPendingHeights;
    // Set by a full expand or collapse just before it toggles this node.
    PDataNode FBulkToggle = nullptr;
    // Within a full expand or collapse: a node whose ancestors were all
    // expanded and visible when last asked, so that the next toggle, at its
    // parent or its child, need not climb to the root to know its own.
    PDataNode FKnownShownPath = nullptr;
    bool FPendingRanges = false;
    bool CanToggleInBulk(PDataNode node) const;
    // Whether initialising the node would run a handler.
    bool InitCallsOut(PDataNode node) const;
    void LiftPendingHeight();
    void LiftPendingHeightsTo(PDataNode node);
    void AdjustTotalHeightPending(PDataNode node, int64_t value, bool relative);
    void FlushPendingHeights();
    bool GetFullyVisibleInBulk(PDataNode node);
    void RunHandlersAfterRead();
    // Hands a detached node to OnFreeNode and releases its memory.
    void ReleaseNode(PDataNode node);
    void ReleasePendingNodes();
    // Whether one of the tree's handlers runs (somewhere up the stack).
    bool HandlerRunning() const noexcept { return TTreeEventWatch::AnyHandler(FInnermostEventWatch); }
    // Nodes a handler deleted: whatever code of the tree called the handler
    // may still read them, whether an operation encloses it or not, so they
    // are freed once control is back in the event loop, the way Qt defers a
    // widget's deletion. Nodes an operation deletes itself go as it ends.
    std::vector<PDataNode> FFreeLater;
    bool FReleaseLaterPosted = false;
    // Receives the posted release, so it does not come through the tree's
    // own event(), which opens an operation around everything it handles;
    // it goes with the tree, taking a release still posted along.
    QObject FReleaseLaterContext;
    void ReleasePendingNodesLater();
    void SetLayoutValue(int& field, int value, bool affectsScrollBars);
    void AnimateToggle(PDataNode node, int64_t heightDelta, bool expanding);
    void RunToggleAnimation(TToggleAnimationData data, int64_t distance1, int64_t distance2);
    void PaintToggleAnimation(QPainter& p, const QRect& update);
    std::unique_ptr<TToggleAnimationData> FToggleAnimation;
    void PaintBackgroundArea(QPainter& p, const QRect& r, QPoint shift, TDTInternalPaintOptions options);
    // A selection's box: filled and framed, its corners rounded by SelectionCurveRadius.
    void PaintSelectionBox(QPainter& p, const QRect& r, const QColor& fill, const QColor& border);
    void PaintColumnsBelowRows(QPainter& p, const QRect& area, int shiftX, TDTInternalPaintOptions options,
                               const std::vector<TDTPaintCell>& cells);
    TDTLineMode FLineMode = lmNormal;
    std::vector<TDTLineType> BandLineImages(PDataNode node, const std::vector<TDTLineType>& images) const;
    QPixmap FBackground;
    int FBackgroundOffsetX = 0;
    int FBackgroundOffsetY = 0;
    // Scaling follows the logical density of the screen the window is on.
    void WatchDensity();
    void ScreenChanged(QScreen* screen);
    void ScreenChangedFromQt(QScreen* screen);
    void CheckDensityChange();
    uint32_t FAnimationDuration = 200;
    TCheckImageKind FCheckImageKind = ckSystemDefault;
    TDTImageListRef FCustomCheckImages{[this] { ImageListFreed(true); }, [this] { ImageListChanged(); }};
    // A list the tree shows was destroyed by its owner.
    void ImageListFreed(bool checkImages);
    void ImageListChanged();
    bool UsesCustomCheckImages() const { return FCheckImageKind == ckCustom && FCustomCheckImages; }
    TDTBorderStyle FBorderStyle = bsSingleBorder;
    int FBorderWidth = 0;
    int FCurrentDpi = 0;
    QPointer<QScreen> FWatchedScreen;
    // A lookup builds the cache in place when the thread has not got it.
    bool NeedsCacheInPlace() const
    {
        return !FStates.contains(tsUseCache) && FVisibleCount > kCacheThreshold && !CacheValidationQueued();
    }
    void BuildPositionCache();
    // The row after `row`, which the caller knows is shown: a walk over rows
    // steps with it.
    PDataNode NextShownRowNoInit(PDataNode row, bool considerChildrenAbove = true) const;
    // The shown row before a row that is shown itself (GetPreviousVisibleNoInit
    // without asking that again).
    PDataNode PreviousShownRowNoInit(PDataNode row, bool considerChildrenAbove = true) const;
    // GetNextVisible of a row known to be shown (one a visible walk just
    // gave, with no handler run since): no climb to the root to ask it again,
    // so a walk over a chain thousands of levels deep costs a step per row.
    PDataNode NextShownRow(PDataNode row, bool considerChildrenAbove = true);
    PDataNode NextVisibleAfter(PDataNode node, bool shown, bool considerChildrenAbove);
    // The level of node, met in a walk after previous of level previousLevel.
    int LevelAfter(PDataNode previous, int previousLevel, PDataNode node) const;
    // The deletion of a node's children, below the node that began it.
    void DeleteBranchBelow(PDataNode top, bool childrenVisible);
    void FinishBranchNodeDeletion(PDataNode node);
    void ForgetUnlinkedBranch(PDataNode node);
    // Runs a step of a deletion under way; a handler's error it raises is
    // kept for the outermost deletion's end, and the deletion goes on.
    template <typename Step>
    void KeepDeleting(Step&& step);
    void EmptyBranch(PDataNode node);
    // The children of each node a sort tree ordered, in their new order,
    // while SortTree runs (nil otherwise).
    std::vector<std::pair<PDataNode, std::vector<PDataNode>>>* FSortedOrders = nullptr;
    // The position cache from those orders, without a walk along the links.
    bool PositionCacheFromSortedOrders(const std::vector<std::pair<PDataNode, std::vector<PDataNode>>>& orders);
    // For a lookup that would otherwise walk far while the thread still
    // builds the cache: the thread lets go and the cache is built here, once.
    // Answers whether the cache can be used now.
    bool TakeOverPositionCache();
    // Rows after `node` moved by `delta` pixels: the cache follows in place
    // when it holds no entry for the node itself, else it is dropped.
    void ShiftCachedRowsAfter(PDataNode node, int delta);
    // A single change outside an update keeps a valid cache by moving the
    // cached rows instead of dropping it, so the rows in view are found again
    // without a walk over every row. What a removal does to the cache is
    // worked out while the rows are still there and applied right after they
    // went; any other change in between (a handler's) leaves the cache
    // dropped, and every adjustment advances the generation, so a result the
    // thread computed before is refused.
    struct TCacheRowsRemoval {
        bool Valid = false;
        uint64_t Generation = 0;
        // The entries that name the rows going.
        size_t First = 0;
        size_t End = 0;
        // The row after them, which takes their place, and its top once they went.
        PDataNode Next = nullptr;
        int NextTop = 0;
        // Pixels the rows after them move up.
        int Height = 0;
    };
    // The generation a change may adjust the cache from; none when it cannot.
    std::optional<uint64_t> CacheAdjustableFrom() const;
    // Which rows of a node go: its own, those below it, or both.
    enum class TRowsOfNode { Own, Below, Branch };
    // Those rows of `node` are about to go.
    bool PlanCacheRowsRemoval(PDataNode node, TRowsOfNode going, TCacheRowsRemoval& plan);
    // After they went: the generation the cache is kept at, or none (dropped).
    // A cache set aside (out of use while handlers ran) comes back into use.
    std::optional<uint64_t> ApplyCacheRowsRemoval(const TCacheRowsRemoval& plan);
    // `rows` rows of `height` pixels were shown right after `row` (or are
    // `row` itself, new): the generation the cache is kept at, or none.
    std::optional<uint64_t> CacheRowsAdded(PDataNode row, std::optional<uint64_t> from, uint32_t rows, int64_t height);
    // Nothing changed the rows since the cache was kept at that generation.
    bool CacheKeptSince(std::optional<uint64_t> generation) const
    {
        return generation && FStates.contains(tsUseCache) && FValidationGeneration.load() == *generation;
    }
    // Rows added in place since the cache was built: they widen its gaps, so
    // past a gap's worth it is built anew.
    uint32_t FCacheRowsAddedInPlace = 0;
    // Every change to the rows' heights or visibility, and every cache the
    // tree makes itself, passes here: a result the thread computed before is
    // then refused when it is handed over.
    void AdvanceValidationGeneration() { FValidationGeneration.fetch_add(1); }
    // The validation thread's run over this tree and its result on the GUI
    // thread; beforeWalk (a test's probe, may be empty) runs on the thread
    // once the tree has been told it is being validated, before the walk.
    void RunValidation(const std::function<void(const std::atomic<bool>&)>& beforeWalk);
    void FinishValidation(uint64_t generation, bool complete, std::vector<std::pair<PDataNode, int>> cache);
    // A state change the validation thread asks for, made later on the GUI
    // thread unless the rows changed since generation.
    void ChangeTreeStatesAsync(TDataTreeStates enter, TDataTreeStates leave, uint64_t generation);
    // Cheap where the thread has nothing of this tree; for paths that change nodes.
    void StopValidationWalk()
    {
        if (CacheValidationQueued())
            InterruptValidation();
        // The thread's word that its walk ended comes through the event
        // queue: until it arrives the tree still says it is validating, and
        // a change made meanwhile would wait for a walk that is over. The
        // walk's result is refused anyway once a change has made it stale.
        else if (FStates.contains(tsValidating))
            DoStateChange({}, {tsValidating});
    }
    std::atomic<bool> FStopValidation{false};
    std::atomic<bool> FWorkerQueued{false};
    std::atomic<uint64_t> FValidationGeneration{0};
    bool FApplyingScrollBar = false;
    // What OnShowScrollBar was last told: horizontal, vertical.
    bool FScrollBarShown[2] = {false, false};
    void InitRootNode(int oldSize = 0);
    void ScheduleChangeEvent(bool structure, PDataNode node, TChangeReason reason);
    void FreeInterfaceData(PDataNode node);
    void FixupAfterDisconnectDeep(PDataNode node);
    size_t NodeBlockSize() const;
};

// A deletion that has begun taking nodes out finishes that, whatever a
// handler on the way raises: stopped half way, it would leave nodes taken
// out of their parent and never freed, or freed and still listed, and the
// counts of the branches above wrong. Outside a deletion the error goes on
// at once.
template <typename Body>
inline void TBaseDataTree::InSelectionBatch(Body&& body)
{
    BeginSelectionBatch();
    RunThenFinish("closing a selection batch", body, [this] { EndSelectionBatch(); });
}

template <typename Step>
inline void TBaseDataTree::KeepDeleting(Step&& step)
{
    if (FOpenDeletions == 0)
        return step();
    try {
        step();
    } catch (const ETreeGone&) {
        // A handler destroyed the tree: the deletion stops here, and the
        // tree's destructor frees what it had taken out.
        throw;
    } catch (...) {
        if (!FDeletionError)
            FDeletionError = std::current_exception();
        else
            LogDroppedError("deleting nodes");
    }
}

// The tree a node is attached to, or nil for nil and a node never attached.
TBaseDataTree* OwnerTreeOfNode(PDataNode node);

// Draws check image imageIndex (1-20 in the order of GetCheckImage) through
// the widget's style when themed, in palette colours otherwise.
void DrawSystemCheckImage(QPainter& p, const QRect& r, int imageIndex, bool themed, const QWidget* widget);
// The 21 check images in the tree's look and size, image 0 empty.
std::unique_ptr<TDTImageList> BuildSystemCheckImages(const TBaseDataTree* tree);
// The watch list of the tree a handler's sender names (TTreeEvent).
inline TTreeEventWatch** TreeEventWatchHead(TBaseDataTree* tree) noexcept
{
    return tree ? &tree->FInnermostEventWatch : nullptr;
}

inline TTreeEventWatch** TreeEventWatchHead(TDTHeader* header) noexcept
{
    return header ? TreeEventWatchHead(header->Treeview()) : nullptr;
}

// Held by code on a tree it does not run in, or runs in across calls that
// may run that tree's handlers: the other tree of a paste, a drop or a move
// between trees, the tree a header belongs to. The tree's destructor clears
// it; after every call that can run handlers the holder asks Gone() before
// it touches the tree again. Lives on the stack, as every tree watch does.
class TTreeWatch {
public:
    explicit TTreeWatch(TBaseDataTree* tree) noexcept : FTree(tree), FWatch(TreeEventWatchHead(tree)) {}
    TTreeWatch(const TTreeWatch&) = delete;
    TTreeWatch& operator=(const TTreeWatch&) = delete;
    bool Gone() const noexcept { return FWatch.Gone(); }
    // The tree while it lives, nil once it went (and for none).
    TBaseDataTree* Tree() const noexcept { return FWatch.Gone() ? nullptr : FTree; }
    void ThrowIfGone() const { FWatch.ThrowIfGone(); }

private:
    TBaseDataTree* FTree;
    TTreeEventWatch FWatch;
};

// Runs body between BeginUpdate and EndUpdate. An error of the body or of
// the events EndUpdate fires reaches the caller. When the body failed the
// bracket is still closed; an error of the closing events is then only
// logged, so the caller sees the first error and nothing throws on unwinding.
// A tree the body's handlers destroyed is not closed: whatever the body
// raised then (an error of a Qt boundary that swallowed the news included),
// the caller hears ETreeGone. Another tree's ETreeGone closes this one.
template <typename Body>
auto WithUpdateBracket(TBaseDataTree& tree, Body&& body) -> std::invoke_result_t<Body&>
{
    using Result = std::invoke_result_t<Body&>;
    const TTreeWatch watch(&tree);
    tree.BeginUpdate();
    const auto failed = [&] {
        if (watch.Gone())
            throw ETreeGone();
        tree.EndUpdateAfterError();
    };
    if constexpr (std::is_void_v<Result>) {
        try {
            body();
        } catch (...) {
            failed();
            throw;
        }
        watch.ThrowIfGone();
        tree.EndUpdate();
    } else {
        std::optional<Result> result;
        try {
            result.emplace(body());
        } catch (...) {
            failed();
            throw;
        }
        watch.ThrowIfGone();
        tree.EndUpdate();
        return std::move(*result);
    }
}

// After each handler that returned: nodes it deleted where no operation
// encloses it (a query's handler) are handed to the event loop to free, now
// that no handler may still hold them on the way back.
inline void TreeHandlerReturned(TBaseDataTree* tree)
{
    if (tree && !tree->FFreeLater.empty() && !tree->FReleaseLaterPosted)
        tree->ReleasePendingNodesLater();
}

inline void TreeHandlerReturned(TDTHeader* header)
{
    if (header)
        TreeHandlerReturned(header->Treeview());
}

// Runs a call Qt makes into the tree (an event, a slot, a timer, a queued
// call, an event of a child widget): a handler that destroyed the tree ends
// the call here, unseen by Qt. Any other error is logged and ends the call:
// Qt's event loop cannot take an exception and ends the program. The event
// form answers an event that ended so handled and accepted (the event
// object is Qt's, not the tree's), so Qt hands it to no parent.
template <typename Call>
void EnterTreeFromQt(Call&& call)
{
    EnterFromQt<ETreeGone>([] { LogDroppedError("answering a call from the event loop"); }, std::forward<Call>(call));
}

template <typename Call>
bool EnterTreeEventFromQt(QEvent* event, Call&& call)
{
    return EnterEventFromQt<ETreeGone>(event, [] { LogDroppedError("handling an event"); }, std::forward<Call>(call));
}

template <typename Call>
bool EnterTreeEventFromQt(Call&& call)
{
    return EnterTreeEventFromQt(nullptr, std::forward<Call>(call));
}

template <typename Call>
void TBaseDataTree::EnterScrollBarFromQt(QScrollBar* bar, Call&& call)
{
    const TPartDelivery delivery(&FInnermostPartDelivery, bar);
    EnterTreeFromQt(std::forward<Call>(call));
}

// Before and after the root mean its first and last child.
inline TDTNodeAttachMode AttachModeForRoot(TDTNodeAttachMode mode)
{
    return mode == amInsertBefore ? amAddChildFirst : mode == amInsertAfter ? amAddChildLast : mode;
}
