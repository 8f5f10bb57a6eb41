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
        connect(bar, &QScrollBar::sliderPressed, this, [this] {
            EnterTreeFromQt([this] { DoStateChange({tsThumbTracking}); });
        });
        connect(bar, &QScrollBar::sliderReleased, this, [this] {
            EnterTreeFromQt([this] {
                if (!FStates.contains(tsThumbTracking))
                    return;
                DoStateChange({}, {tsThumbTracking});
                UpdateScrollBars(true);
            });
        });
    }
}
