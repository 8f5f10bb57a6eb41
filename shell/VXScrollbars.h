// The vertical scroll bar of the path box's drop-downs. It never takes the
// focus or activates its window, so a drop-down stays a passive popup while
// the user scrolls it, and it reports scrolling to its owner with the codes
// of a standard vertical scroll bar.
#pragma once

#include <QBasicTimer>
#include <QColor>
#include <QWidget>

#include <cstdint>
#include <functional>

class QPainter;
class TCustomOwnerDrawScrollbar;

// The scroll codes the bar reports (the grid has its own set of the same
// numbers, so these live in a namespace).
namespace vxscroll {
enum TScrollCode : int {
    SB_LINEUP = 0,
    SB_LINEDOWN = 1,
    SB_PAGEUP = 2,
    SB_PAGEDOWN = 3,
    SB_THUMBPOSITION = 4,
    SB_THUMBTRACK = 5,
    SB_ENDSCROLL = 8,
};
} // namespace vxscroll

enum TScrollOption : uint8_t { soThemeAware = 1u << 0 };
using TScrollOptions = uint8_t;
enum TScrollPaintCycle { pcBackground, pcScrollUp, pcScrollDown, pcThumb };
enum TScrollPaintState { psNormal, psHot, psPressed, psScrolling, psDisabled };
using TOnScrollCustomPaint = std::function<void(TCustomOwnerDrawScrollbar* sender, TScrollPaintCycle cycle,
                                                TScrollPaintState state, const QRect& rect, QPainter* canvas,
                                                bool& handled)>;
// Receives what a standard scroll bar would send its owner: the code and
// the position (meaningful for SB_THUMBTRACK).
using TScrollNotifyTarget = std::function<void(TCustomOwnerDrawScrollbar* sender, int code, int position)>;

// Bits of the bar's state.
enum TScrollStateBit : uint16_t {
    ssThumbDragged = 0x0001,
    ssDownPressed = 0x0002,
    ssDownHot = 0x0004,
    ssThumbHot = 0x0008,
    ssUpHot = 0x0010,
    ssLButtonHeld = 0x0020,
    ssTrackBelowPressed = 0x0040,
    ssOverPressedTrack = 0x0080,
    ssTrackAbovePressed = 0x0100,
    ssUpPressed = 0x0800,
    ssThemesActive = 0x1000,
};

class TScrollBarColors {
public:
    explicit TScrollBarColors(TCustomOwnerDrawScrollbar* owner);
    QColor PageScrollHot() const { return FPageScrollHot; }
    void SetPageScrollHot(const QColor& value) { FPageScrollHot = value; }
    QColor Background() const { return FBackground; }
    void SetBackground(const QColor& value);
    QColor BackgroundBlend() const { return FBackgroundBlend; }
    void SetBackgroundBlend(const QColor& value);
    QColor ThumbButton() const { return FThumbButton; }
    void SetThumbButton(const QColor& value);

private:
    void changed(QColor& field, const QColor& value);
    QColor FThumbButton;
    QColor FBackground;
    QColor FPageScrollHot{Qt::black};
    TCustomOwnerDrawScrollbar* FOwner;
    QColor FBackgroundBlend{Qt::white};
};

class TCustomOwnerDrawScrollbar : public QWidget {
public:
    explicit TCustomOwnerDrawScrollbar(QWidget* parent = nullptr);
    ~TCustomOwnerDrawScrollbar() override;

    // The highest position: the stored maximum less the page.
    int Max() const { return FMax - FPageSize; }
    void SetMax(int value);
    int Min() const { return FMin; }
    void SetMin(int value);
    int PageSize() const { return FPageSize; }
    void SetPageSize(int value);
    int Position() const { return FPosition; }
    void SetPosition(int value);
    bool Flat() const { return FFlat; }
    void SetFlat(bool value);
    int LargeChange = 1;
    int SmallChange = 1;
    TScrollOptions Options = soThemeAware;
    TOnScrollCustomPaint OnScrollCustomPaint;
    TScrollNotifyTarget NotifyTarget;
    TScrollBarColors* Colors() { return &FColors; }

    uint16_t ScrollState() const { return FScrollState; }
    void SetScrollState(uint16_t value);

    // System metrics in the current style: the bar's width, the arrow
    // button's height and the smallest thumb.
    int VScrollWidth() const;
    int VArrowHeight() const;
    int VThumbHeight() const;

    // Geometry in client coordinates.
    int ButtonHeight() const;
    int TrackLength() const;
    int ThumbHeight() const;
    QRect UpButtonRect() const;
    QRect DownButtonRect() const;
    QRect TrackRect() const;
    QRect ThumbRect() const;
    QRect TrackAboveRect() const;
    QRect TrackBelowRect() const;
    int ThumbCentre() const;
    // The position a mouse y gives while the thumb is dragged.
    int PositionFromY(int y) const;

    // Rebuilds the 8 x 8 checker of the track and repaints.
    void RebuildPattern();
    const QImage& Pattern() const { return FPattern; }

    // Timers, for tests that drive them with their own timer events.
    enum TTimerKind { tkHover, tkRepeat, tkDelay };
    bool TimerRunning(TTimerKind kind) const;
    int TimerId(TTimerKind kind) const;
    int TimerInterval(TTimerKind kind) const;
    int RepeatInterval = 100;
    static constexpr int kHoverIntervalMs = 50;
    static constexpr int kDelayIntervalMs = 500;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    enum TPart { ptNone, ptUp, ptDown, ptThumb, ptTrackAbove, ptTrackBelow };
    TPart partAt(const QPoint& p) const;
    // Both false when the notify target freed the bar.
    bool actOn(const QPoint& p);
    bool scrollAction(int code, int position);
    void startDelayTimer();
    void updateHot(const QPoint& p, bool forced);
    bool themed() const;
    void paintBackground(QPainter& painter);
    void paintUp(QPainter& painter);
    void paintDown(QPainter& painter);
    void paintThumb(QPainter& painter);
    void paintButton(QPainter& painter, bool up);
    bool customPaint(QPainter& painter, TScrollPaintCycle cycle, const QRect& rect);

    TScrollBarColors FColors;
    QImage FPattern;
    uint16_t FScrollState = 0;
    bool FFlat = false;
    int FMin = 0;
    int FMax = 100;
    int FPosition = 0;
    int FPageSize = 1;
    QBasicTimer FHoverTimer;
    QBasicTimer FRepeatTimer;
    QBasicTimer FDelayTimer;
};

class TOwnerDrawScrollbar : public TCustomOwnerDrawScrollbar {
public:
    using TCustomOwnerDrawScrollbar::TCustomOwnerDrawScrollbar;
};
