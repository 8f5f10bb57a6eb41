// The scrolling base of the grid: two scroll bars that keep the classic
// Max/PageSize/Position model (highest position Max - PageSize + 1) and mirror
// it onto Qt's bars, scroll requests from the bars turned into positions,
// window scrolling over two scroll rectangles, the wheel hook and
// middle-button roll mode.
#pragma once

#include "grid/GxEvents.h"
#include "grid/GxSharedCommon.h"

#include <QAbstractScrollArea>
#include <QPoint>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <memory>

class QScrollBar;
class TGxScrollControl;
class TRollShadow;

// Scroll requests of a bar, numbered as the classic bar messages number them.
enum TScrollRequest : int {
    SB_LINEUP = 0,
    SB_LINEDOWN = 1,
    SB_PAGEUP = 2,
    SB_PAGEDOWN = 3,
    SB_THUMBPOSITION = 4,
    SB_THUMBTRACK = 5,
    SB_TOP = 6,
    SB_BOTTOM = 7,
    SB_ENDSCROLL = 8,
};

class TGxCustomScrollBar {
public:
    TGxCustomScrollBar(TGxScrollControl* control, int spare);
    virtual ~TGxCustomScrollBar() = default;
    TGxCustomScrollBar(const TGxCustomScrollBar&) = delete;
    TGxCustomScrollBar& operator=(const TGxCustomScrollBar&) = delete;

    virtual void SetVisible(bool value);
    virtual void Update();
    virtual void PageDown();
    virtual void PageUp();
    virtual void SetParams(int max, int pageSize, int largeChange);

    void SetKind(int kind);
    void SetAutoHide(bool value);
    void SetMax(int value);
    void SetPageSize(int value);
    void SetPosition(int value);
    void SetEnabled(bool value);
    void First();
    void Last();
    void MoveBy(int delta);
    void LineUp();
    void LineDown();
    void BeginUpdate() { ++UpdateCount; }
    void EndUpdate() { --UpdateCount; }
    bool NeedsBar() const;
    bool IsAtStart() const { return Position == 0; }
    bool IsPastEnd() const { return Position + PageSize > Max; }
    int GetTrackPosition() const;

    int GetKind() const { return Kind; }
    int GetMax() const { return Max; }
    int GetPageSize() const { return PageSize; }
    int GetPosition() const { return Position; }
    bool GetVisible() const { return Visible; }
    bool GetAutoHide() const { return AutoHide; }
    TGxScrollControl* GetControl() const { return Control; }

    bool AutoHide = true;
    int BarCode = -1;
    bool Enabled = true;
    int LargeChange = 1;
    int Min = 0;
    int PrevPosition = 0;
    int SmallChange = 1;
    int UpdateCount = 0;

protected:
    // The Qt bar that shows this model.
    QScrollBar* QtBar() const;

    int Kind = 0;
    int Max = 0;
    TGxScrollControl* Control;
    int PageSize = 0;
    int Position = 0;
    bool Visible = false;
    bool Updating = false;
};

class TGxScrollBar : public TGxCustomScrollBar {
public:
    using TGxCustomScrollBar::TGxCustomScrollBar;
    void SetVisible(bool value) override;
    void Update() override;
    // Whether the Qt bar is enabled, as the model decided it.
    bool IsBarEnabled() const;
};

class TGxScrollControl : public QAbstractScrollArea, public TGxWatched {
    Q_OBJECT
public:
    explicit TGxScrollControl(QWidget* parent = nullptr);
    ~TGxScrollControl() override;

    TGxScrollBar* HorzScrollBar() const { return m_horz.get(); }
    TGxScrollBar* VertScrollBar() const { return m_vert.get(); }

    // Parts of the viewport that move when scrolling horizontally / vertically.
    TRect HorzScrollRect;
    TRect VertScrollRect;

    bool MouseWheelEnabled = true;
    bool RollEnabled = true;
    TGxEvent<void(TGxScrollControl* sender, int position)> OnHorizontalScroll;
    TGxEvent<void(TGxScrollControl* sender, int position)> OnVerticalScroll;
    // Fired for wheel turns when MouseWheelEnabled is off; Handled by reference.
    TGxEvent<void(TGxScrollControl* sender, Qt::KeyboardModifiers, const QPoint&, bool& handled)> OnMouseWheelDown;
    TGxEvent<void(TGxScrollControl* sender, Qt::KeyboardModifiers, const QPoint&, bool& handled)> OnMouseWheelUp;

    // Roll mode state: bit 0 of RollState rolling now; RollDirection bit 0 up, bit 1 down.
    int RollState = 0;
    int RollDirection = 0;
    QPoint RollOrigin;
    TRollShadow* RollShadow() const;
    QTimer* RollTimer() { return &m_rollTimer; }
    // The cursor number shown during roll mode (4003 to 4005), 0 outside it.
    int RollCursorId() const { return m_rollCursorId; }

    // A scroll request of a bar, as the bar's buttons, track and keys make it.
    void ScrollRequest(int kind, int request);

    void FocusSelf();
    void FocusNextControl();
    void FocusPreviousControl();

    virtual int GetHorzScrollDistance(int oldPos, int newPos);
    virtual int GetVertScrollDistance(int oldPos, int newPos);
    virtual void AfterScroll(int kind);
    virtual void BeforeScroll(int kind);
    virtual void ScrollClientArea(TGxCustomScrollBar* bar, int deltaX, int deltaY);
    // Moves a bar's position by delta, kept within the bar's range as the
    // line and page requests keep it (kind 0 horizontal, 1 vertical).
    void ScrollBy(int kind, int delta);

    virtual void DoHorizontalScroll(int position);
    virtual void DoVerticalScroll(int position);
    // True when the turn is handled here; descendants scroll only then.
    virtual bool DoMouseWheelDown(Qt::KeyboardModifiers modifiers, const QPoint& pos);
    virtual bool DoMouseWheelUp(Qt::KeyboardModifiers modifiers, const QPoint& pos);

protected:
    void scrollContentsBy(int dx, int dy) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void changeEvent(QEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    // Called per wheel notch after DoMouseWheelDown/Up said it is handled.
    virtual void MouseWheelScroll(bool down, Qt::KeyboardModifiers modifiers, const QPoint& pos);
    // Called when the user works a bar (buttons, track, thumb), before it scrolls.
    virtual void BarScrollStarting(int kind) { (void)kind; }
    void EndRoll();

private:
    bool BarEvent(QObject* watched, QEvent* event);
    void BarAction(int kind, int action);
    // The end of a bar's use, as the mouse lets go of it.
    void BarReleased(int kind, bool thumb);
    void RollTick();
    void SetRollCursor(int id);

    std::unique_ptr<TGxScrollBar> m_horz;
    std::unique_ptr<TGxScrollBar> m_vert;
    QPointer<TRollShadow> m_rollShadow;
    QTimer m_rollTimer;
    int m_rollCursorId = 0;
    int m_wheelRemainder = 0;
    bool m_barActed[2] = {false, false}; // a bar acted since its button went down
};
