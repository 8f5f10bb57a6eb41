// Properties of the tree as a whole that change how it moves and scales:
// the toggle animation and its duration, scaling to a new pixel density
// and the frame style.
#include "tree/DataTrees.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPainter>
#include <QRegion>
#include <QScreen>
#include <QWindow>

#include <algorithm>
#include <cmath>

namespace {

// Rounds like the platform's multiply-then-divide: halves away from zero.
int MulDiv(int value, int numerator, int denominator)
{
    // A zero denominator gives -1 instead of a division; ChangeScale lets only positive factors
    // through, so it never gets that value.
    if (denominator == 0)
        return -1;
    const int64_t product = int64_t(value) * numerator;
    const int64_t half = std::abs(int64_t(denominator)) / 2;
    // Half the divisor is added in the direction of the quotient's sign, because integer division
    // truncates toward zero. 5 * 3 / 2 becomes (15 + 1) / 2 = 8, and -5 * 3 / 2 becomes (-15 - 1)
    // / 2 = -8.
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
    // Duration and toAnimatedToggle are kept in step: zero takes the option out, and any other
    // value puts it in.
    const TDTAnimationOptions options = FOptions->AnimationOptions();
    FOptions->SetAnimationOptions(value == 0 ? options - TDTAnimationOptions{toAnimatedToggle}
                                             : options + TDTAnimationOptions{toAnimatedToggle});
}

// Blocks until the steps are done or the time is used up, calling back with the step count and the
// step size. Nothing happens for a zero duration, an empty callback or while another animation
// runs. A callback that returns false ends the loop early.
void TBaseDataTree::Animate(uint32_t steps, uint32_t duration, const TDTAnimationCallback& callback)
{
    if (FStates.contains(tsInAnimation) || duration == 0 || !callback)
        return;
    DoStateChange({tsInAnimation});
    RunThenFinish("ending an animation", [&] {
        // There is at most about one step per millisecond, so long distances take bigger steps:
        // 1000 steps in 200 ms give a step size of 5 and 200 rounds, while 100 steps in 200 ms
        // keep size 1 and get 2 ms each.
        uint32_t stepSize = uint32_t(std::lround(std::max(1.0, double(steps) / duration)));
        uint32_t remainingSteps = steps / stepSize;
        uint32_t stepCount = 0;
        int64_t remaining = duration;
        while (remainingSteps > 0 && remaining > 0 && !QCoreApplication::closingDown()) {
            QElapsedTimer clock;
            clock.start();
            if (!callback(stepCount, stepSize))
                break;
            // The share is worked out anew each round from the time left, so a slow callback
            // shortens the waits that follow.
            const int64_t stepTime = remaining / remainingSteps;
            // Busy wait without processing events, so no input reaches the tree between two steps.
            while (clock.elapsed() < stepTime) {
            }
            const int64_t elapsed = clock.elapsed();
            if (elapsed > remaining)
                break;
            --remainingSteps;
            remaining -= elapsed;
            // With less than a millisecond left per step, the step size grows and the number of
            // rounds shrinks until each has at least one. With 90 ms left for 100 rounds at size
            // 1, the size becomes 2 and 45 rounds of 2 ms remain.
            while (remainingSteps > 0 && remaining / remainingSteps == 0) {
                ++stepSize;
                remainingSteps = uint32_t(remaining / stepSize);
            }
            stepCount = steps - remainingSteps;
        }
        // A step size of 0 marks the closing call, which also follows an early break;
        // ToggleCallback ignores it.
        if (!QCoreApplication::closingDown())
            callback(0, 0);
    }, [&] { DoStateChange({}, {tsInAnimation}); });
}

// Slides what lies around a toggled node out of the way of its children (or
// over them when collapsing) before the final rows are painted. Region 1 and
// region 2 are viewport bands; which move, which way and how far depends on
// where the children go (below or above the row), whether the tree must
// scroll to show them and toAdvancedAnimatedToggle.
void TBaseDataTree::AnimateToggle(PDataNode node, int64_t heightDelta, bool expanding)
{
    // heightDelta is positive when expanding and negative when collapsing. Without a visible
    // window, a height change or a duration there is nothing to slide.
    if (!HasWindow() || !isVisible() || heightDelta == 0 || FAnimationDuration == 0
        || FStates.contains(tsInAnimation))
        return;
    const QRect row = GetDisplayRect(node, NoColumn, false);
    if (row.isEmpty())
        return;
    const bool advanced = FOptions->AnimationOptions().contains(toAdvancedAnimatedToggle);
    const bool above = FOptions->PaintOptions().contains(toChildrenAbove);
    const bool autoScroll = FOptions->AutoOptions().contains(toAutoScrollOnExpand);
    const int64_t clientHeight = viewport()->height();
    const int64_t width = viewport()->width();
    const int64_t nodeHeight = node->NodeHeight;
    const int64_t rowTop = row.top();
    const int64_t rowBottom = row.top() + int64_t(row.height());
    // Bands as top and bottom edges (bottom exclusive), clamped when made into rectangles.
    int64_t top1 = rowTop, bottom1 = rowBottom, top2 = 0, bottom2 = 0;
    // Mode 0 slides a band up, 1 slides it down and 2 leaves it where it is.
    int mode1 = 2, mode2 = 2;
    int64_t distance1 = 0, distance2 = 0;
    if (!expanding) {
        if (above) {
            // FOffsetY is zero or negative, the distance scrolled down. Children 200 high with an
            // offset of -300 lie wholly above the window, so they need no sliding row.
            const bool childrenOutOfView = FOffsetY + (int64_t(node->TotalHeight) - nodeHeight) <= 0;
            if (rowTop < clientHeight) {
                if (!childrenOutOfView && advanced) {
                    mode1 = 0;
                    top1 = std::max<int64_t>(rowTop + heightDelta, 0);
                    bottom1 = clientHeight;
                    distance1 = FOffsetY - heightDelta;
                } else {
                    // The row stays and what lies above it slides down over the children, at most
                    // until the band has left the window.
                    mode1 = 1;
                    top1 = 0;
                    bottom1 = rowTop;
                    distance1 = std::min<int64_t>(rowTop + 1, int64_t(node->TotalHeight) - nodeHeight);
                }
            }
        } else if (FRangeY + FOffsetY - rowBottom + heightDelta < clientHeight - rowBottom && FRangeY > clientHeight
                   && FOffsetY != 0 && advanced) {
            // The tree would leave empty space at its bottom: what lies above
            // slides down as the offset will.
            mode1 = 1;
            distance1 = std::min<int64_t>(-FOffsetY, clientHeight - FRangeY - FOffsetY - heightDelta);
            top1 = 0;
            bottom1 = std::min(rowBottom, clientHeight);
        } else {
            // The usual collapse: the rows below move up over the children, no further than their
            // band is high plus one pixel.
            mode1 = 0;
            top1 = rowTop + nodeHeight;
            bottom1 = clientHeight;
            distance1 = std::min<int64_t>(bottom1 - top1 + 1, -heightDelta);
        }
    } else {
        bottom1 = clientHeight;
        const bool fits = nodeHeight + heightDelta <= clientHeight;
        if (above) {
            const bool fitsInRange = fits && FRangeY >= clientHeight;
            const bool roomAbove = rowTop - heightDelta >= 0;
            const bool rowBottomInView = rowBottom <= clientHeight;
            if (!advanced || (fitsInRange && ((rowBottomInView && roomAbove) || !autoScroll))) {
                // The row stays and the rows above it move up to open the gap, at most until they
                // are out of the window.
                mode1 = 0;
                top1 = 0;
                bottom1 = rowTop;
                distance1 = std::min(heightDelta, rowTop);
            } else {
                // The row and everything below it slide down while the rows above slide up, so
                // that the two distances together open the gap. Region 1 keeps its preset edges,
                // from the row's top to the window's bottom.
                mode1 = 1;
                mode2 = 0;
                top2 = 0;
                bottom2 = rowTop;
                if (!autoScroll) {
                    // Only the part that no longer fits the window pushes the upper rows up. With
                    // a range of 300, a window of 400, no offset and a delta of 150, the excess is
                    // 50: the row moves down 100 and the rows above move up 50.
                    const int64_t excess = std::max<int64_t>(0, FRangeY + heightDelta - clientHeight);
                    distance1 = -FOffsetY - excess + heightDelta;
                    if (FRangeY + heightDelta - clientHeight <= 0)
                        mode2 = 2;
                    else
                        distance2 = std::min<int64_t>(FRangeY + heightDelta - clientHeight, bottom2);
                } else {
                    if (fits && rowBottomInView && FRangeY + heightDelta > clientHeight)
                        distance1 = heightDelta < rowTop ? clientHeight - FRangeY : std::abs(rowTop - heightDelta);
                    else if (FRangeY + heightDelta <= clientHeight) {
                        mode2 = 2;
                        distance1 = heightDelta;
                    } else
                        distance1 = clientHeight - rowTop - nodeHeight;
                    // The upper band takes what the row's own movement leaves of the delta. If the
                    // row is already at or below the window's bottom edge it can't move down, so
                    // the upper band does all the sliding.
                    if (mode2 != 2) {
                        if (distance1 > 0) {
                            distance2 = std::min(rowTop, heightDelta - distance1);
                        } else {
                            mode1 = 2;
                            distance2 = std::min(heightDelta, clientHeight);
                        }
                    }
                }
            }
        } else {
            const bool roomBelow = rowBottom + heightDelta <= clientHeight;
            // No scrolling is needed, wanted or possible here, so the row stays and only the rows
            // below it give way.
            if ((fits && roomBelow) || !autoScroll || !advanced || rowTop <= 0) {
                mode1 = 1;
                top1 = rowTop + nodeHeight;
                distance1 = std::min(clientHeight - top1, heightDelta);
            } else {
                // The row and what lies above slide up while the rows below
                // slide down out of the window.
                mode1 = 0;
                mode2 = 1;
                top1 = 0;
                bottom1 = rowTop + nodeHeight + 1;
                top2 = bottom1;
                bottom2 = clientHeight;
                // The lower band uses up the room under the row and the upper band supplies the
                // rest. With a window of 400, a row of 20 at 300 and a delta of 150, the lower
                // band moves 79 and the upper 71.
                distance1 = std::min(heightDelta - (clientHeight - top2), bottom1 - nodeHeight);
                distance2 = clientHeight - top2;
            }
        }
    }
    // Covers a row below the window as well as the cases in which neither band was given a
    // direction.
    if (top1 >= clientHeight || mode1 == 2 && mode2 == 2)
        return;
    const auto band = [width, clientHeight](int64_t top, int64_t bottom) {
        top = std::clamp<int64_t>(top, 0, clientHeight);
        bottom = std::clamp<int64_t>(bottom, top, clientHeight);
        return QRect(0, int(top), int(width), int(bottom - top));
    };
    TToggleAnimationData data;
    data.Region1 = band(top1, bottom1);
    data.Region2 = band(top2, bottom2);
    data.ScrollMode1 = mode1;
    data.ScrollMode2 = mode2;
    RunToggleAnimation(std::move(data), std::max<int64_t>(distance1, 0), std::max<int64_t>(distance2, 0));
}

// Turns the longer distance into the number of steps, one pixel each, and makes the shorter one
// follow in proportion. Both distances must be zero or more.
void TBaseDataTree::RunToggleAnimation(TToggleAnimationData data, int64_t distance1, int64_t distance2)
{
    // Region 1 has to be the one with the longer way, since ToggleCallback moves it by the full
    // step. Distances of 71 and 79 are swapped, giving a scale factor of 71 / 79, about 0.9.
    if (data.ScrollMode1 != 2 && data.ScrollMode2 != 2 && distance1 < distance2) {
        std::swap(data.Region1, data.Region2);
        std::swap(data.ScrollMode1, data.ScrollMode2);
        std::swap(distance1, distance2);
    }
    data.ScaleFactor = distance1 > 0 ? double(distance2) / double(distance1) : 0.0;
    data.MissedSteps = 0;
    const int64_t steps = data.ScrollMode1 == 2 ? distance2 : distance1;
    if (steps <= 0)
        return;
    CancelHint();
    // The picture the regions slide: what the window shows right now.
    data.Picture = viewport()->grab();
    // From here ToggleCallback and PaintToggleAnimation share this one object, so it has to stay
    // in place until Animate has returned.
    FToggleAnimation = std::make_unique<TToggleAnimationData>(std::move(data));
    RunThenFinish("ending a toggle animation", [&] {
        Animate(uint32_t(std::min<int64_t>(steps, UINT32_MAX)), FAnimationDuration,
                [this](uint32_t step, uint32_t stepSize) { return ToggleCallback(step, stepSize, *FToggleAnimation); });
    }, [&] { FToggleAnimation.reset(); });
}

// Advances the moved distances and repaints the bands. The result is always true, so the callback
// itself never cuts the animation short.
bool TBaseDataTree::ToggleCallback(uint32_t, uint32_t stepSize, TToggleAnimationData& data)
{
    if (stepSize == 0)
        return true;
    QRegion changed;
    if (data.ScrollMode1 != 2) {
        // Capped at the band's height, since a distance may be a pixel longer than the band and
        // further movement would show nothing new.
        data.Moved1 = std::min(data.Moved1 + int(stepSize), data.Region1.height());
        changed += data.Region1;
    }
    if (data.ScrollMode2 != 2) {
        int step2 = int(stepSize);
        if (data.ScrollMode1 != 2) {
            // The rounding error is carried into the next step so that it can't add up. At a
            // factor of 0.4 and step size 1 the moves are 0, 1, 0, 1, 0: two pixels in five steps.
            const double exact = double(stepSize) * data.ScaleFactor + data.MissedSteps;
            step2 = int(std::lround(exact));
            data.MissedSteps = exact - step2;
        }
        data.Moved2 = std::min(data.Moved2 + step2, data.Region2.height());
        changed += data.Region2;
    }
    // Painted at once: the animation holds the event loop until it ends.
    if (!changed.isEmpty())
        viewport()->repaint(changed);
    return true;
}

// Draws one frame from the grabbed picture instead of the nodes. FToggleAnimation must be set.
void TBaseDataTree::PaintToggleAnimation(QPainter& p, const QRect& update)
{
    const TToggleAnimationData& a = *FToggleAnimation;
    // Whatever lies outside the moving bands is copied from the picture unchanged.
    QRegion still(update);
    if (a.ScrollMode1 != 2)
        still -= a.Region1;
    if (a.ScrollMode2 != 2)
        still -= a.Region2;
    p.save();
    p.setClipRegion(still);
    p.drawPixmap(0, 0, a.Picture);
    p.restore();
    const std::vector<TDTPaintCell> cells = PaintCells();
    const auto slide = [&](const QRect& region, int mode, int moved) {
        const QRect area = region.intersected(update);
        if (mode == 2 || area.isEmpty())
            return;
        p.save();
        p.setClipRect(area);
        // The uncovered strip takes the background of each column.
        if (FHeader->UseColumns())
            PaintColumnsBelowRows(p, area, -ScrollShiftX(), {poColumnColor}, cells);
        else
            p.fillRect(area, FColors.BackgroundColor());
        // The clip moves along with the picture, so only the band's own pixels show and nothing
        // from next to it slides in. A band from 0 to 100 moved up by 30 draws into 0 to 70 and
        // leaves 70 to 100 as background.
        p.setClipRect(area.intersected(region.translated(0, mode == 0 ? -moved : moved)));
        p.drawPixmap(0, mode == 0 ? -moved : moved, a.Picture);
        p.restore();
    };
    slide(a.Region1, a.ScrollMode1, a.Moved1);
    slide(a.Region2, a.ScrollMode2, a.Moved2);
}

// ---- scaling ----------------------------------------------------------------

void TBaseDataTree::ChangeScale(int numerator, int denominator, bool dpiChange)
{
    // With the option off or the factors equal or not positive, the stored sizes stay, but
    // AutoScale and the repaint below still run.
    if (FOptions->AutoOptions().contains(toAutoChangeScale) && numerator != denominator && numerator > 0
        && denominator > 0) {
        FHeader->ChangeScale(numerator, denominator);
        // The default height is kept at 1 or more, whereas existing nodes may go down to 0. At 120
        // / 96 a height of 18 gives 22.5 and becomes 23.
        FDefaultNodeHeight = std::max(MulDiv(FDefaultNodeHeight, numerator, denominator), 1);
        FIndent = MulDiv(FIndent, numerator, denominator);
        FTextMargin = MulDiv(FTextMargin, numerator, denominator);
        FMargin = MulDiv(FMargin, numerator, denominator);
        FImagesMargin = MulDiv(FImagesMargin, numerator, denominator);
        if (HasWindow())
            UpdateHorizontalScrollBar(false);
        // Every node, created or not, through the setter so the totals follow.
        BeginUpdate();
        // ETreeGone leaves without another call on this tree; for any other exception the update
        // is closed first, so that BeginUpdate stays balanced.
        try {
            for (PDataNode run = GetFirstNoInit(); run; run = GetNextNoInit(run))
                SetNodeHeight(run, uint32_t(std::max(MulDiv(run->NodeHeight, numerator, denominator), 0)));
        } catch (const ETreeGone&) {
            throw;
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
    // The first call only records the density, as there is no earlier one to scale from.
    if (FCurrentDpi == 0)
        FCurrentDpi = dpi;
    if (dpi == FCurrentDpi)
        return;
    const int old = FCurrentDpi;
    // Stored before scaling, so a nested call at the same density returns at once. Going from 96
    // to 144 scales by 144 / 96.
    FCurrentDpi = dpi;
    ChangeScale(dpi, old, true);
}

// Before the native window exists there is no handle to watch, so this has no effect until it is
// called again later.
void TBaseDataTree::WatchDensity()
{
    QWindow* handle = window()->windowHandle();
    if (!handle)
        return;
    // A unique connection needs a member function, not a lambda, and keeps repeated calls from
    // connecting twice.
    connect(handle, &QWindow::screenChanged, this, &TBaseDataTree::ScreenChangedFromQt, Qt::UniqueConnection);
    ScreenChanged(handle->screen());
}

void TBaseDataTree::ScreenChangedFromQt(QScreen* screen)
{
    EnterTreeFromQt([this, screen] { ScreenChanged(screen); });
}

void TBaseDataTree::ScreenChanged(QScreen* screen)
{
    // Only the current screen may report density changes, so the old one is disconnected first. A
    // null screen leaves nothing watched.
    if (FWatchedScreen != screen) {
        if (FWatchedScreen)
            disconnect(FWatchedScreen, nullptr, this, nullptr);
        FWatchedScreen = screen;
        if (screen)
            connect(screen, &QScreen::logicalDotsPerInchChanged, this,
                    [this] { EnterTreeFromQt([this] { CheckDensityChange(); }); });
    }
    // Runs even if the screen is the same, which lets the first call from WatchDensity record the
    // density.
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

void TBaseDataTree::SetBorderWidth(int value)
{
    // Clamped before the comparison, so a negative width on a tree without a border counts as no
    // change.
    value = std::max(value, 0);
    if (value == FBorderWidth)
        return;
    FBorderWidth = value;
    // The band lies around the header and the rows, which move in.
    FHeader->RecalculateHeaderRect();
    update();
}
