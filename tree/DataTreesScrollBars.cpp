// The tree's scroll bars are the scroll area's own, drawn by the current
// style (a style sheet included). What the tree adds: a thumb drag is one
// tracking span that ends exactly once, after which the bars are refreshed.
#include "tree/DataTreesAccessible.h"

#include <QScrollBar>

#include <algorithm>

void TBaseDataTree::InitInputParts()
{
    InstallDataTreeAccessibility();
    // Hot tracking and hints follow the pointer with no button down.
    viewport()->setMouseTracking(true);
    for (QScrollBar* bar : {verticalScrollBar(), horizontalScrollBar()}) {
        connect(bar, &QScrollBar::sliderPressed, this, [this, bar] {
            EnterScrollBarFromQt(bar, [this] { DoStateChange({tsThumbTracking}); });
        });
        // The offset follows the bar here rather than in scrollContentsBy:
        // the scroll area's own slot calling that reads its state after the
        // call, and a scroll handler may have destroyed the tree by then.
        connect(bar, &QScrollBar::valueChanged, this, [this, bar] {
            if (FApplyingScrollBar)
                return;
            EnterScrollBarFromQt(bar, [this] {
                DoSetOffsetXY(-horizontalScrollBar()->value(), -verticalScrollBar()->value());
            });
        });
        // A page sideways is the width beside the fixed columns, which stay
        // in place over the rows: a whole width would pass over what they
        // cover. Qt has moved the slider by its page step already and takes
        // the position set here instead.
        if (bar->orientation() == Qt::Horizontal)
            connect(bar, &QAbstractSlider::actionTriggered, this, [this, bar](int action) {
                if (action != QAbstractSlider::SliderPageStepAdd && action != QAbstractSlider::SliderPageStepSub)
                    return;
                const int fixed = FHeader->UseColumns() ? FHeader->Columns().FixedColumnsWidth() : 0;
                const int page = std::max(1, viewport()->width() - fixed);
                bar->setSliderPosition(bar->value() + (action == QAbstractSlider::SliderPageStepAdd ? page : -page));
            });
        connect(bar, &QScrollBar::sliderReleased, this, [this, bar] {
            EnterScrollBarFromQt(bar, [this] {
                if (!FStates.contains(tsThumbTracking))
                    return;
                DoStateChange({}, {tsThumbTracking});
                UpdateScrollBars(true);
            });
        });
    }
}
