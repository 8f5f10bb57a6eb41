// The tree's go-between for drags: it receives the viewport's drag events
// and hands them to the tree's drop-target operations, keeps what belongs to
// the drag currently over the tree (its data, its source tree, the
// auto-expand and auto-scroll timers) and answers the drag loop's questions.
#pragma once

#include "tree/DataTreesClipBoard.h"

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QTimer>

class QDragEnterEvent;
class QDragMoveEvent;
class QDragLeaveEvent;
class QDropEvent;
class QMimeData;
class TBaseDataTree;
class TDTDataObject;

class TDTDragManager : public QObject {
    Q_OBJECT

public:
    explicit TDTDragManager(TBaseDataTree* owner);

    // Ends what a drag helper shows over the tree after the drag loop. There
    // is no shell drag helper here (the desktop draws the drag picture), so
    // nothing is left to end.
    void ForceDragLeave() {}
    // The data of the drag over the owner (that drag's, never to be freed
    // or handed to a drag of the caller's), else a new data object of the
    // owner's (nil when OnCreateDataObject refuses one; the caller owns it).
    QMimeData* GetDataObject();
    TBaseDataTree* GetDragSource() const { return FDragSource.data(); }
    bool HasDropTargetHelper() const { return false; }
    bool IsDropTarget() const { return FIsDropTarget; }

    // Drop target: the viewport's drag events.
    void DragEnter(QDragEnterEvent* event);
    void DragOver(QDragMoveEvent* event);
    void DragLeave(QDragLeaveEvent* event);
    void Drop(QDropEvent* event);

    // Drop source: what the drag loop does on a key or button change.
    static int32_t QueryContinueDrag(bool escapePressed, Qt::MouseButtons buttons);
    static int32_t GiveFeedback(Qt::DropAction) { return dtole::DRAGDROP_S_USEDEFAULTCURSORS; }

    // The tree's auto-expand delay (timer 1 of the tree).
    void StartExpandTimer(int ms) { FExpandTimer.start(ms); }
    void StopExpandTimer() { FExpandTimer.stop(); }
    bool ExpandTimerActive() const { return FExpandTimer.isActive(); }
    // Drag events come only when the pointer moves; this repeats the last
    // one while the tree scrolls under a still pointer.
    void UpdateScrollRepeat(bool scrolling);
    void StopScrollRepeat() { FScrollRepeat.stop(); }

    // The tree a drag event's source object stands for (the tree or its viewport).
    static TBaseDataTree* TreeOfSource(QObject* source);
    // The tree of this process a drag event comes from, or nil.
    static TBaseDataTree* SourceOf(const QDropEvent* event);

private:
    void RepeatDragOver();
    TBaseDataTree* FOwner;
    QPointer<TBaseDataTree> FDragSource;
    bool FIsDropTarget = false;
    // The drag's data goes with the drag, also without a leave or drop here.
    QPointer<const QMimeData> FDataObject;
    QTimer FExpandTimer;
    QTimer FScrollRepeat;
    QPoint FLastPoint;
    Qt::KeyboardModifiers FLastKeys;
    Qt::MouseButtons FLastButtons;
    Qt::DropActions FLastAllowed;
};
