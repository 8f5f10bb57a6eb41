// The window under the path box that holds a list while the user picks from
// it: a frameless top-most tool window that never takes the focus (the
// box's edit keeps the keyboard), placed below or above its anchor within
// the screen's available area, with its own scroll bar and size grabber. It
// runs a nested event loop until the user chooses, cancels or clicks away.
#pragma once

#include "shell/VXScrollbars.h"

#include <QBasicTimer>
#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>

class QEventLoop;
class QKeyEvent;
class QVariantAnimation;
class TBaseDataTree;
class TDropDownWnd;

enum TPopupOption : uint8_t {
    poAnimated = 1u << 0,
    poEnabled = 1u << 1,
    poPersistentSizing = 1u << 2,
    poSizeable = 1u << 3,
    poRespectSysAnimationFlag = 1u << 4,
    poThemeAware = 1u << 5,
};
using TPopupOptions = uint8_t;

enum TDropState : uint16_t {
    dsDropped = 1u << 0,
    dsDroppedUp = 1u << 2,
    dsDroppedDown = 1u << 3,
    dsSized = 1u << 4,
    dsScrollUp = 1u << 5,
    dsScrollDown = 1u << 6,
    dsScrollFast = 1u << 7,
    dsScrollSlow = 1u << 8,
    dsRightToLeft = 1u << 9,
};

using TRollDownEvent = std::function<void(TDropDownWnd* sender, bool& allow)>;
using TRollUpEvent = std::function<void(TDropDownWnd* sender, bool selected)>;
using TRollDownInitEvent = std::function<void(TDropDownWnd* sender)>;

// The corner control that resizes the drop-down.
class TSizeGrabber : public QWidget {
public:
    explicit TSizeGrabber(TDropDownWnd* dropDown);
    TDropDownWnd* DropDown() const { return FDropDown; }
    bool Dragging() const { return FDragging; }
    bool Themed() const { return FThemed; }
    // The scroll bar is hidden and the list draws the grip itself.
    bool GripOnList = false;
    // Draws the size grip for the drop-down's placement into rect.
    void PaintGrip(QPainter& painter, const QRect& rect);
    // The grip's cursor for the current placement.
    void UpdateCursor();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    TDropDownWnd* FDropDown;
    bool FDragging = false;
    QPoint FDownPos;
    bool FThemed = true;
};

class TDropDownWnd : public QWidget {
public:
    explicit TDropDownWnd(QWidget* parent);
    ~TDropDownWnd() override;

    TPopupOptions Options() const { return FOptions; }
    virtual void SetOptions(TPopupOptions value) { FOptions = value; }
    int AnimationSpeed = 200;
    uint16_t DropState() const { return FDropState; }
    TOwnerDrawScrollbar* ScrollBar() const { return FScrollBar; }
    TSizeGrabber* Grabber() const { return FGrabber; }
    int DropDownCount() const { return FDropDownCount; }
    void SetDropDownCount(int value);
    TRollDownEvent OnRollDown;
    TRollUpEvent OnRollUp;
    TRollDownInitEvent OnRollDownInit;
    int AutoScrollTimerID() const { return FAutoScrollTimerID; }
    int AutoScrollTimeSlow = 200;
    int AutoScrollTimeFast = 10;
    TBaseDataTree* ScrollTarget = nullptr;
    QPointer<QWidget> FocusTarget;
    QWidget* OwnerControl() const { return FOwnerControl; }
    QPoint LastMousePos{-1, -1};

    // Opens below (or above) anchor (owner when none) and returns when the
    // drop-down has closed; size entries above 0 replace the computed ones.
    void RollDown(QWidget* owner, QWidget* anchor, QSize size = QSize());
    void RollUp(bool selected);
    void StartAutoScroll(bool fast);
    void StopAutoScroll(bool clearDirection);
    bool IsAutoScrolling() const { return FDropState & (dsScrollFast | dsScrollSlow); }
    void SetDropStateBits(uint16_t set, uint16_t clear) { FDropState = (FDropState | set) & ~clear; }

    // The area the drop-down may use: the available geometry of the screen
    // that holds the anchor's bottom-left corner.
    static QRect AvailableAreaFor(QWidget* anchor);
    // The rectangle the drop-down takes for an anchor whose bottom-left
    // corner is p (global), anchorHeight high, within area; up tells
    // whether it went above.
    static QRect Placement(QPoint p, int anchorHeight, QSize size, const QRect& area, bool& up);

    virtual bool OwnsWindow(QWidget* window);
    virtual void DoRollDown(bool& allow);
    virtual void DoRollDownInit();
    virtual void DoRollUp(bool selected);
    // A key the loop met while the drop-down is open; handled keeps it from
    // the focused control.
    virtual void DropDownKeyPress(QKeyEvent* key, bool& handled);
    virtual void UpdateScrollBar() {}
    virtual int GetItemHeight() { return 17; }
    virtual void LayoutChildren(int width, int height);
    // The scroll bar's report (the codes of a vertical scroll bar).
    virtual void DoVScroll(int code, int position);

    // Geometry that keeps at least the grabber's size.
    void SetBounds(const QRect& r);
    // The grip's triangle in the grabber's bounds, in list coordinates
    // of the given list.
    QPolygon GrabberRegion(QWidget* list) const;
    // Draws the grip onto a list that shows it (GripOnList), its triangle
    // cleared to the list's colour first.
    void PaintGrabberOnList(QPainter& painter, QWidget* list, const QColor& colour);
    // The content's origin inside the one-pixel border.
    static constexpr int kBorder = 1;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void PositionAndSize(QWidget* anchor, QSize size);
    void ShowAnimated();
    void RunModalLoop();
    // Closes without a choice after an opening or a loop that failed.
    void closeAfterFailure();

    TPopupOptions FOptions = poEnabled | poRespectSysAnimationFlag | poThemeAware;
    uint16_t FDropState = 0;
    TOwnerDrawScrollbar* FScrollBar = nullptr;
    TSizeGrabber* FGrabber = nullptr;
    int FDropDownCount = 0;
    int FAutoScrollTimerID = 0;
    QBasicTimer FAutoScrollTimer;
    QPointer<QWidget> FOwnerControl;
    QEventLoop* FLoop = nullptr;
    bool FChosen = false;
    bool FClose = false;
    const QEvent* FLastKey = nullptr;
    QVariantAnimation* FAnimation = nullptr;
};

// Scrolls a tree as a vertical scroll bar's code asks.
void ScrollTreeByCode(TBaseDataTree* tree, int code, int position);
