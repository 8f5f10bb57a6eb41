// The tree's scroll bars are the scroll area's own, drawn by the current
// style (a style sheet included). What the tree adds: a thumb drag is one
// tracking span that ends exactly once, after which the bars are refreshed.
#include "tree/DataTreesAccessible.h"

#include <QScrollBar>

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
