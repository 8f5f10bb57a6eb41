// Public operations that concern the tree as a whole: copying the settings
// of another tree and fitting the default row height to the font.
#include "tree/DataTrees.h"

#include <QFontMetrics>

// Takes over another tree's settings, some through setters that also repaint, others straight into
// the fields. Of the nodes only the top-level count is taken, not their data, and the On...
// handlers stay as they are.
void TBaseDataTree::Assign(const TBaseDataTree& source)
{
    // The read-only test looks at this tree's own options, before the source's replace them.
    if (&source == this || FOptions->MiscOptions().contains(toReadOnly))
        return;
    FAutoScrollDelay = source.FAutoScrollDelay;
    FAutoScrollInterval = source.FAutoScrollInterval;
    SetBackground(source.FBackground);
    setLayoutDirection(source.layoutDirection());
    SetBorderStyle(source.FBorderStyle);
    setFrameShape(source.frameShape());
    SetChangeDelay(source.FChangeDelay);
    SetCheckImageKind(source.FCheckImageKind);
    SetColors(source.FColors);
    setPalette(source.palette());
    SetDefaultNodeHeight(source.FDefaultNodeHeight);
    FDefaultPasteMode = source.FDefaultPasteMode;
    FDragImageKind = source.FDragImageKind;
    FDragMode = source.FDragMode;
    setEnabled(source.isEnabled());
    // Qt answers a changed font with a FontChange event, whose handler may call AutoScale and
    // raise the default height copied above.
    setFont(source.font());
    SetHeader(*source.FHeader);
    FHintMode = source.FHintMode;
    FHotCursor = source.FHotCursor;
    // Only the pointer is taken, so both trees draw from one list.
    SetImages(source.FImages);
    SetIndent(source.FIndent);
    SetMargin(source.FMargin);
    FNodeAlignment = source.FNodeAlignment;
    SetNodeDataSize(source.FNodeDataSize);
    SetTreeOptions(*source.FOptions);
    setContextMenuPolicy(source.contextMenuPolicy());
    SetRootNodeCount(source.RootNodeCount());
    SetScrollBarOptions(source.FScrollBarOptions);
    setToolTip(source.toolTip());
    SetStateImages(source.FStateImages);
    setFocusPolicy(source.focusPolicy());
    SetSelectionCurveRadius(source.FSelectionCurveRadius);
    FSelectionBlendFactor = source.FSelectionBlendFactor;
    SetEmptyListMessage(source.FEmptyListMessage);
}

void TBaseDataTree::SetHeader(const TDTHeader& value)
{
    FHeader->Assign(value);
}

void TBaseDataTree::AutoScale(bool dpiChange)
{
    // With dpiChange set, nothing is measured or changed here.
    if (!HasWindow() || !FOptions->AutoOptions().contains(toAutoChangeScale) || dpiChange)
        return;
    // A text height of 17 gives 19: a default of 18 is raised to 19, one of 24 stays.
    const int height = QFontMetrics(font()).size(Qt::TextSingleLine, QStringLiteral("Tg")).height() + 2;
    // Only ever raised: a larger height set by the application stays.
    if (FDefaultNodeHeight < height)
        SetDefaultNodeHeight(height);
}
