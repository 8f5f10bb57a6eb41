// The tree's drag manager: Qt's drag events in, the tree's drop-target
// operations out.
#include "tree/DTDragManager.h"

#include "tree/DTDataObject.h"
#include "tree/DataTrees.h"

#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>

namespace {
// At 50 ms a still pointer gets about 20 repeated drag-over calls a second while the tree scrolls.
constexpr int kScrollRepeatMs = 50;
}

// The tree is the QObject parent, so this manager dies with it and the raw FOwner pointer needs no
// null check in the methods below.
TDTDragManager::TDTDragManager(TBaseDataTree* owner) : QObject(owner), FOwner(owner)
{
    // One start gives one expansion, and starting again while it waits begins the delay anew.
    FExpandTimer.setSingleShot(true);
    connect(&FExpandTimer, &QTimer::timeout, this, [this] {
        try {
            FOwner->DoDragExpand();
        } catch (const ETreeGone&) {
            // A handler destroyed the tree, and this manager with it.
        } catch (...) {
            LogDroppedError("expanding the node under a drag");
        }
    });
    FScrollRepeat.setInterval(kScrollRepeatMs);
    connect(&FScrollRepeat, &QTimer::timeout, this, &TDTDragManager::RepeatDragOver);
}

// Climbs from the source itself through its parents, so a viewport resolves to its tree; a null
// source skips the loop and yields nullptr.
TBaseDataTree* TDTDragManager::TreeOfSource(QObject* source)
{
    for (QObject* run = source; run; run = run->parent())
        if (auto* tree = qobject_cast<TBaseDataTree*>(run))
            return tree;
    return nullptr;
}

TBaseDataTree* TDTDragManager::SourceOf(const QDropEvent* event)
{
    if (TBaseDataTree* tree = TreeOfSource(event->source()))
        return tree;
    // Our own data object of a tree that is dragging right now: the object
    // itself is the proof, nothing is read from its bytes.
    auto* own = dynamic_cast<const TDTDataObject*>(event->mimeData());
    // Owner() turns null once that tree is destroyed, and the tsOLEDragging test rejects a data
    // object whose tree is not in a drag.
    if (own && own->Owner() && own->Owner()->TreeStates().contains(tsOLEDragging))
        return own->Owner();
    return nullptr;
}

QMimeData* TDTDragManager::GetDataObject()
{
    if (FDataObject)
        return const_cast<QMimeData*>(FDataObject.data());
    return FOwner->DoCreateDataObject();
}

// Cancel is tested before drop, so Escape wins even when no button is down. Left alone continues,
// left and right together cancel, and releasing both drops; other buttons do not count.
int32_t TDTDragManager::QueryContinueDrag(bool escapePressed, Qt::MouseButtons buttons)
{
    const bool left = buttons.testFlag(Qt::LeftButton);
    const bool right = buttons.testFlag(Qt::RightButton);
    if (escapePressed || (left && right))
        return dtole::DRAGDROP_S_CANCEL;
    if (!left && !right)
        return dtole::DRAGDROP_S_DROP;
    return dtole::S_OK;
}

void TDTDragManager::DragEnter(QDragEnterEvent* event)
{
    // The drag's state is stored before the tree is called, so GetDataObject, GetDragSource and
    // IsDropTarget already answer for this drag inside its handlers.
    FDataObject = event->mimeData();
    FIsDropTarget = true;
    FDragSource = SourceOf(event);
    FLastPoint = event->position().toPoint();
    FLastKeys = event->modifiers();
    FLastButtons = event->buttons();
    FLastAllowed = event->possibleActions();
    Qt::DropAction effect = Qt::IgnoreAction;
    // Qt's event dispatch is no place for a handler's error: the drop is
    // refused here and the drag goes on.
    try {
        FOwner->DragEnter(TDTShiftState{FLastKeys, FLastButtons}, FLastPoint, FLastAllowed, effect);
    } catch (const ETreeGone&) {
        // The manager went with the tree, so no member may be touched from here on; the error
        // passes to the caller.
        throw;
    } catch (...) {
        LogDroppedError("entering the tree with a drag");
        // The handler may have set an effect before it failed, so it is put back to none.
        effect = Qt::IgnoreAction;
    }
    // Entering is always accepted, or no move events follow; the effect says
    // whether a drop here would do anything.
    event->setDropAction(effect);
    event->accept();
}

void TDTDragManager::DragOver(QDragMoveEvent* event)
{
    FLastPoint = event->position().toPoint();
    FLastKeys = event->modifiers();
    FLastButtons = event->buttons();
    FLastAllowed = event->possibleActions();
    Qt::DropAction effect = Qt::IgnoreAction;
    bool accepted = false;
    try {
        accepted = FOwner->DragOver(FDragSource.data(), TDTShiftState{FLastKeys, FLastButtons}, dsDragMove,
                                    FLastPoint, FLastAllowed, effect);
    } catch (const ETreeGone&) {
        throw;
    } catch (...) {
        LogDroppedError("dragging over the tree");
        effect = Qt::IgnoreAction;
    }
    event->setDropAction(effect);
    // Both answers must agree: accepted with an effect of IgnoreAction still refuses. After an
    // error accepted is still false, which refuses too.
    if (accepted && effect != Qt::IgnoreAction)
        event->accept();
    else
        event->ignore();
}

// Replays the last stored point, keys and buttons. The resulting effect is dropped because there
// is no event to answer.
void TDTDragManager::RepeatDragOver()
{
    if (!FIsDropTarget) {
        FScrollRepeat.stop();
        return;
    }
    Qt::DropAction effect = Qt::IgnoreAction;
    try {
        FOwner->DragOver(FDragSource.data(), TDTShiftState{FLastKeys, FLastButtons}, dsDragMove, FLastPoint,
                         FLastAllowed, effect);
    } catch (const ETreeGone&) {
        // A handler destroyed the tree, and this manager with it.
    } catch (...) {
        LogDroppedError("scrolling the tree under a drag");
    }
}

void TDTDragManager::UpdateScrollRepeat(bool scrolling)
{
    // An active timer is left alone, since start() would begin its interval again: calls every 20
    // ms would keep a 50 ms tick from ever coming.
    if (scrolling && FIsDropTarget && !FScrollRepeat.isActive())
        FScrollRepeat.start();
    else if (!scrolling)
        FScrollRepeat.stop();
}

void TDTDragManager::DragLeave(QDragLeaveEvent*)
{
    FScrollRepeat.stop();
    try {
        FOwner->DragLeave();
    } catch (const ETreeGone&) {
        throw;
    } catch (...) {
        LogDroppedError("leaving the tree with a drag");
    }
    // Cleared only after the tree's DragLeave, which can still ask for the source and data, and
    // also after a logged error.
    FIsDropTarget = false;
    FDragSource = nullptr;
    FDataObject = nullptr;
}

void TDTDragManager::Drop(QDropEvent* event)
{
    FScrollRepeat.stop();
    // The source is worked out again from the drop event itself before the tree's handlers can ask
    // for it.
    FDragSource = SourceOf(event);
    Qt::DropAction effect = Qt::IgnoreAction;
    bool dropped = false;
    try {
        dropped = FOwner->DragDrop(event->mimeData(), TDTShiftState{event->modifiers(), event->buttons()},
                                   event->position().toPoint(), event->possibleActions(), effect);
    } catch (const ETreeGone&) {
        throw;
    } catch (...) {
        LogDroppedError("dropping onto the tree");
        effect = Qt::IgnoreAction;
    }
    FIsDropTarget = false;
    FDataObject = nullptr;
    event->setDropAction(effect);
    if (dropped)
        event->accept();
    else
        event->ignore();
}
