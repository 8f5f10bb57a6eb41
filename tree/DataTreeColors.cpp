// Scroll-bar options, colours and clipboard-format names of a tree.
#include "tree/DataTreeColors.h"

#include "tree/DataTrees.h"
#include "tree/DataTreesClipBoard.h"

#include <QMetaObject>

// Turns colour codes into drawable colours, and keeps a tree's scroll-bar settings, colour set and
// clipboard-format names. The three objects hold a pointer to their tree and call back to it: for
// new scroll-bar policies, repaints, its palette or its class. Setters store a value first and
// notify the tree only if it changed and the tree is not loading. Colours stay as codes until
// drawing asks for them.
QColor ColorToQColor(TColor color, const QPalette& palette)
{
    if ((color & 0xFF000000u) == 0xFF000000u) {
        switch (color & 0xFF) {
        case 0x03: return palette.color(QPalette::Inactive, QPalette::Highlight);
        case 0x05: return palette.color(QPalette::Base);
        case 0x08: return palette.color(QPalette::WindowText);
        case 0x0D: return palette.color(QPalette::Active, QPalette::Highlight);
        case 0x0E: return palette.color(QPalette::Active, QPalette::HighlightedText);
        case 0x0F: return palette.color(QPalette::Button);
        case 0x10: return palette.color(QPalette::Dark);
        case 0x11: return palette.color(QPalette::Disabled, QPalette::Text);
        case 0x13: return palette.color(QPalette::Inactive, QPalette::HighlightedText);
        case 0x14: return palette.color(QPalette::Light);
        default: return palette.color(QPalette::WindowText);
        }
    }
    if (color == clNone)
        return QColor(255, 255, 255);
    if (color == clDefault)
        return QColor(0, 0, 0);
    // Red sits in the lowest byte, so 0x00FF8000 gives red 0, green 128, blue 255.
    return QColor(int(color & 0xFF), int((color >> 8) & 0xFF), int((color >> 16) & 0xFF));
}

void TScrollBarOptions::SetAlwaysVisible(bool value)
{
    if (value == FAlwaysVisible)
        return;
    FAlwaysVisible = value;
    if (!FOwner->IsLoading())
        FOwner->ApplyScrollBarPolicies();
}

void TScrollBarOptions::SetScrollBars(TScrollStyle value)
{
    if (value == FScrollBars)
        return;
    FScrollBars = value;
    if (!FOwner->IsLoading())
        FOwner->ApplyScrollBarPolicies();
}

// Goes through the setters, so a changed visibility and a changed bar choice each apply the
// policies; the owner stays as it was.
void TScrollBarOptions::Assign(const TScrollBarOptions& source)
{
    SetAlwaysVisible(source.FAlwaysVisible);
    SetHorizontalIncrement(source.FHorizontalIncrement);
    SetScrollBars(source.FScrollBars);
    SetScrollBarStyle(source.FScrollBarStyle);
    SetVerticalIncrement(source.FVerticalIncrement);
}

TDTColors::TDTColors(TBaseDataTree* owner) : FOwner(owner)
{
    // Matched to Index purely by place: the eighth value, clBtnFace, is BorderColor. A new index
    // needs its value at the same place here.
    FColors = {clBtnShadow, clHighlight, clHighlight, clHighlight, clBtnFace, clBtnShadow,
               clInactiveCaption, clBtnFace, clWindowText, clHighlight, clInactiveCaption,
               clHighlight, clHighlight, clHighlight, clBtnShadow, clHighlightText,
               clInactiveCaptionText};
}

void TDTColors::SetColor(Index index, TColor value)
{
    // The range test comes first, so a bad index never reaches the array.
    if (index < 0 || index >= Count || FColors[size_t(index)] == value)
        return;
    FColors[size_t(index)] = value;
    if (FOwner->IsLoading() || !FOwner->HasWindow())
        return;
    // The border band is painted on the tree around the rows' area.
    if (index == BorderColor)
        FOwner->update();
    else
        FOwner->viewport()->update();
}

QColor TDTColors::Resolved(Index index) const
{
    // The palette is read on each call, so a new palette takes effect without changing the stored
    // codes.
    return ColorToQColor(FColors[size_t(index)], FOwner->palette());
}

QColor TDTColors::BackgroundColor() const
{
    return FOwner->palette().color(QPalette::Base);
}

QColor TDTColors::NodeFontColor() const
{
    return FOwner->palette().color(QPalette::Text);
}

QColor TDTColors::SelectedNodeFontColor(bool focused) const
{
    return focused ? Resolved(SelectionTextColor) : Resolved(UnfocusedColor);
}

void TDTColors::Assign(const TDTColors& source)
{
    FColors = source.FColors;
    // The codes are copied even during an update; only the repaint is left out.
    if (FOwner->UpdateCount() == 0 && FOwner->HasWindow()) {
        // The border band around the rows' area too.
        FOwner->update();
        FOwner->viewport()->update();
    }
}

int TClipboardFormats::Add(const QString& name)
{
    const QMetaObject* treeClass = TClipboardFormatList::FindFormat(name);
    // The tree must be of the class registered for the format, or descend from it.
    if (!treeClass || !FOwner->metaObject()->inherits(treeClass))
        return -1;
    for (int i = 0; i < FNames.size(); ++i)
        if (FNames[i].compare(name, Qt::CaseInsensitive) == 0)
            return i;
    FNames << name;
    // Sorting can shift indexes returned earlier: with "B" at 0, adding "a" returns 0 and moves
    // "B" to 1.
    FNames.sort(Qt::CaseInsensitive);
    return int(FNames.indexOf(name));
}

void TClipboardFormats::Insert(int, const QString& name)
{
    // The list is sorted, so the place is its own.
    Add(name);
}
