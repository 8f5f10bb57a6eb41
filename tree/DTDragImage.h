// The translucent picture that follows the mouse while header columns (and
// tree nodes) are dragged. The picture is shown in a frameless tool-tip
// window that the window system blends and repaints behind, so a move needs
// no strips of saved background; the pure parts (the fade alpha, the move
// logic) are kept so their results can be checked without a screen.
#pragma once

#include "tree/DataTreeColors.h"

#include <QImage>
#include <QPoint>
#include <QPointer>
#include <QRect>

#include <cstdint>

class QWidget;

enum TDTDragMoveRestriction : uint8_t { mrNone, mrHorizontalOnly, mrVerticalOnly };

enum TDTDragImageState : uint8_t { disHidden, disInDrag, disPrepared, disSystemSupport };

class TDTDragImage {
public:
    explicit TDTDragImage(QWidget* owner);
    ~TDTDragImage();
    TDTDragImage(const TDTDragImage&) = delete;
    TDTDragImage& operator=(const TDTDragImage&) = delete;

    uint8_t Transparency = 128;
    int8_t PreBlendBias = 0;
    int8_t PostBlendBias = 0;
    bool Fade = false;
    TDTDragMoveRestriction Restriction = mrNone;
    TColor ColorKey = clNone;

    uint8_t States() const { return FStates; }
    bool IsVisible() const;
    QPoint Position() const { return FPosition; }
    QPoint LastPoint() const { return FLastPoint; }
    // The picture with the fade in its alpha channel.
    const QImage& Image() const { return FImage; }
    // What the window shows: the picture with the blend's alpha applied.
    QImage Composite() const;
    QWidget* Window() const;

    void PrepareDrag(const QImage& picture, QPoint imagePosition, QPoint hotSpot);
    void ShowDragImage();
    void HideDragImage();
    bool DragTo(QPoint p, bool forceRepaint);
    bool WouldMove(QPoint p) const;
    void EndDrag();
    QRect GetImageRect() const;

    // Alpha = round-half-even(255 * e^(-8 D)), D the distance from the centre
    // over the larger side; pixels of the colour key get 0.
    static void BuildFadeAlpha(const QImage& source, QImage& target, TColor colorKey);

private:
    void UpdateWindow();

    QPointer<QWidget> FOwner;
    QPointer<QWidget> FWindow;
    QImage FImage;
    QPoint FPosition;
    QPoint FLastPoint;
    uint8_t FStates = 0;
};
