// Properties of the tree as a whole that change how it moves and scales:
// the toggle animation and its duration, scaling to a new pixel density
// and the frame style.
#include "tree/DataTrees.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPainter>
#include <QScreen>
#include <QWindow>

#include <algorithm>
#include <cmath>

namespace {

// Rounds like the platform's multiply-then-divide: halves away from zero.
int MulDiv(int value, int numerator, int denominator)
{
    if (denominator == 0)
        return -1;
    const int64_t product = int64_t(value) * numerator;
    const int64_t half = std::abs(int64_t(denominator)) / 2;
    const int64_t rounded = (product >= 0) == (denominator > 0) ? product + (denominator > 0 ? half : -half)
                                                                 : product - (denominator > 0 ? half : -half);
    return int(rounded / denominator);
}

} // namespace

// ---- animation -------------------------------------------------------------

void TBaseDataTree::SetAnimationDuration(uint32_t value)
{
    if (value == FAnimationDuration)
        return;
    FAnimationDuration = value;
    const TDTAnimationOptions options = FOptions->AnimationOptions();
    FOptions->SetAnimationOptions(value == 0 ? options - TDTAnimationOptions{toAnimatedToggle}
                                             : options + TDTAnimationOptions{toAnimatedToggle});
}

void TBaseDataTree::Animate(uint32_t steps, uint32_t duration, const TDTAnimationCallback& callback)
{
    if (FStates.contains(tsInAnimation) || duration == 0 || !callback)
        return;
    DoStateChange({tsInAnimation});
    RunThenFinish("ending an animation", [&] {
        uint32_t stepSize = uint32_t(std::lround(std::max(1.0, double(steps) / duration)));
        uint32_t remainingSteps = steps / stepSize;
        uint32_t stepCount = 0;
        int64_t remaining = duration;
        while (remainingSteps > 0 && remaining > 0 && !QCoreApplication::closingDown()) {
            QElapsedTimer clock;
            clock.start();
            if (!callback(stepCount, stepSize))
                break;
            const int64_t stepTime = remaining / remainingSteps;
            while (clock.elapsed() < stepTime) {
            }
            const int64_t elapsed = clock.elapsed();
            if (elapsed > remaining)
                break;
            --remainingSteps;
            remaining -= elapsed;
            while (remainingSteps > 0 && remaining / remainingSteps == 0) {
                ++stepSize;
                remainingSteps = uint32_t(remaining / stepSize);
            }
            stepCount = steps - remainingSteps;
        }
        if (!QCoreApplication::closingDown())
            callback(0, 0);
    }, [&] { DoStateChange({}, {tsInAnimation}); });
}

// Slides the rows below a toggled node: down by the children's height when
// expanding, up when collapsing, as far as the client area shows them. The
// strip uncovered meanwhile shows the background; the toggle's repaint
// afterwards draws the final rows.
void TBaseDataTree::AnimateToggle(PDataNode node, int64_t heightDelta)
{
    if (!HasWindow() || !isVisible() || heightDelta == 0 || FAnimationDuration == 0
        || FOptions->PaintOptions().contains(toChildrenAbove))
        return;
    const int clientHeight = viewport()->height();
    const QRect row = GetDisplayRect(node, NoColumn, false);
    if (row.isEmpty())
        return;
    QRect region(0, row.top() + node->NodeHeight, viewport()->width(), 0);
    region.setBottom(clientHeight - 1);
    if (region.top() >= clientHeight || region.height() <= 0)
        return;
    const bool down = heightDelta > 0;
    const int64_t distance = down ? std::min<int64_t>(clientHeight - region.top(), heightDelta)
                                  : std::min<int64_t>(region.height() + 1, -heightDelta);
    if (distance <= 0)
        return;
    CancelHint();
    viewport()->repaint();
    Animate(uint32_t(distance), FAnimationDuration, [this, region, down](uint32_t, uint32_t stepSize) {
        if (stepSize == 0)
            return true;
        viewport()->scroll(0, down ? int(stepSize) : -int(stepSize), region);
        viewport()->repaint(region);
        return true;
    });
}

// ---- scaling ----------------------------------------------------------------

void TBaseDataTree::ChangeScale(int numerator, int denominator, bool dpiChange)
{
    if (FOptions->AutoOptions().contains(toAutoChangeScale) && numerator != denominator && numerator > 0
        && denominator > 0) {
        FHeader->ChangeScale(numerator, denominator);
        FDefaultNodeHeight = std::max(MulDiv(FDefaultNodeHeight, numerator, denominator), 1);
        FIndent = MulDiv(FIndent, numerator, denominator);
        FTextMargin = MulDiv(FTextMargin, numerator, denominator);
        FMargin = MulDiv(FMargin, numerator, denominator);
        FImagesMargin = MulDiv(FImagesMargin, numerator, denominator);
        if (HasWindow())
            UpdateHorizontalScrollBar(false);
        // Every node, created or not, through the setter so the totals follow.
        BeginUpdate();
        try {
            for (PDataNode run = GetFirstNoInit(); run; run = GetNextNoInit(run))
                SetNodeHeight(run, uint32_t(std::max(MulDiv(run->NodeHeight, numerator, denominator), 0)));
        } catch (...) {
            EndUpdate();
            throw;
        }
        EndUpdate();
    }
    AutoScale(dpiChange || numerator != denominator);
    viewport()->update();
}

void TBaseDataTree::CheckDensityChange()
{
    const int dpi = logicalDpiY() > 0 ? logicalDpiY() : 96;
    if (FCurrentDpi == 0)
        FCurrentDpi = dpi;
    if (dpi == FCurrentDpi)
        return;
    const int old = FCurrentDpi;
    FCurrentDpi = dpi;
    ChangeScale(dpi, old, true);
}

void TBaseDataTree::WatchDensity()
{
    QWindow* handle = window()->windowHandle();
    if (!handle)
        return;
    connect(handle, &QWindow::screenChanged, this, &TBaseDataTree::ScreenChanged, Qt::UniqueConnection);
    ScreenChanged(handle->screen());
}

void TBaseDataTree::ScreenChanged(QScreen* screen)
{
    if (FWatchedScreen != screen) {
        if (FWatchedScreen)
            disconnect(FWatchedScreen, nullptr, this, nullptr);
        FWatchedScreen = screen;
        if (screen)
            connect(screen, &QScreen::logicalDotsPerInchChanged, this, [this] { CheckDensityChange(); });
    }
    CheckDensityChange();
}

// ---- frame ------------------------------------------------------------------

void TBaseDataTree::SetBorderStyle(TDTBorderStyle value)
{
    if (value == FBorderStyle)
        return;
    FBorderStyle = value;
    // Recreating the window here means applying the frame and the bars again;
    // nodes, selection and offsets stay.
    setFrameStyle(value == bsSingleBorder ? int(QFrame::StyledPanel) | int(QFrame::Sunken) : int(QFrame::NoFrame));
    ApplyScrollBarPolicies();
}
