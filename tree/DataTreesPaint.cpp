// Painting the tree: rows and cells over the visible nodes, with the row
// background, selection and focus, tree lines, expand buttons, check boxes,
// images and the node content that descendant trees draw, then the empty
// area below the last row.
#include "tree/DataTrees.h"
#include "tree/DataTreesCursors.h"

#include <qdrawutil.h>
#include <QPaintEvent>
#include <QGuiApplication>
#include <QPainter>
#include <QRegion>
#include <QStyle>
#include <QStyleOption>

#include <algorithm>
#include <cmath>
#include <utility>

// ---- image lists -------------------------------------------------------

TDTImageList::~TDTImageList()
{
    // Every holder forgets the list first, then hears that it went.
    const std::vector<TDTImageListRef*> holders = std::move(FHolders);
    FHolders.clear();
    for (TDTImageListRef* holder : holders)
        holder->FList = nullptr;
    for (TDTImageListRef* holder : holders)
        if (holder->FFreed)
            holder->FFreed();
}

void TDTImageListRef::Reset(const TDTImageList* list)
{
    if (list == FList)
        return;
    if (FList)
        std::erase(FList->FHolders, this);
    FList = list;
    if (FList)
        FList->FHolders.push_back(this);
}

void TBaseDataTree::ImageListFreed(bool checkImages)
{
    if (checkImages)
        FCheckImageKind = ckSystemDefault;
    if (!FDestroying)
        viewport()->update();
}

void TBaseDataTree::ImageListChanged()
{
    if (FDestroying)
        return;
    viewport()->update();
    // A picture that now exists moves the row's text after it.
    KeepEditOnItsRow();
}

void TDTImageList::Changed() const
{
    // A holder may let go of this list, or of another, as it hears of it:
    // each is told only while it still holds the list.
    const std::vector<TDTImageListRef*> holders = FHolders;
    for (TDTImageListRef* holder : holders)
        if (std::find(FHolders.begin(), FHolders.end(), holder) != FHolders.end() && holder->FChanged)
            holder->FChanged();
}

int TDTImageList::Add(const QPixmap& pixmap)
{
    FImages.push_back(pixmap.scaled(FWidth, FHeight, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    Changed();
    return int(FImages.size()) - 1;
}

QPixmap TDTImageList::Picture(int index, bool enabled, const QStyle* style) const
{
    if (index < 0 || index >= Count())
        return QPixmap();
    QPixmap pixmap = FImages[size_t(index)];
    if (!enabled && style) {
        QStyleOption option;
        pixmap = style->generatedIconPixmap(QIcon::Disabled, pixmap, &option);
    }
    return pixmap;
}

void TDTImageList::Draw(QPainter& painter, int x, int y, int index, bool enabled, bool ghosted, const QStyle* style) const
{
    const QPixmap pixmap = Picture(index, enabled, style);
    if (pixmap.isNull())
        return;
    const qreal opacity = painter.opacity();
    if (ghosted)
        painter.setOpacity(opacity * 0.5);
    painter.drawPixmap(x, y, pixmap);
    painter.setOpacity(opacity);
}

// ---- images of a node --------------------------------------------------

const TDTImageList* TBaseDataTree::DoGetImageIndex(PDataNode node, TDTImageKind kind, TColumnIndex column, bool& ghosted, int& index)
{
    index = -1;
    ghosted = false;
    const TDTImageList* list = kind == ikState ? FStateImages : FImages;
    if (OnGetImageIndexEx)
        OnGetImageIndexEx(this, node, kind, column, ghosted, index, list);
    else if (OnGetImageIndex)
        OnGetImageIndex(this, node, kind, column, ghosted, index);
    return list;
}

int TBaseDataTree::ImageWidth(PDataNode node, bool stateImage, TColumnIndex column)
{
    const TDTImageList* list = stateImage ? FStateImages : FImages;
    // A handler may supply a list of its own even when the tree has none.
    if ((!list && !OnGetImageIndexEx) || !node)
        return 0;
    bool ghosted = false;
    int index = -1;
    list = DoGetImageIndex(node, stateImage ? ikState : ikNormal, column, ghosted, index);
    if (!list || index < 0)
        return 0;
    return list->Width() + FImagesMargin;
}

QSize TBaseDataTree::GetImageSize(PDataNode node, TDTImageKind kind, TColumnIndex column, bool includePadding)
{
    if (TBaseDataTree* owner = OtherTreeOf(node))
        return owner->GetImageSize(node, kind, column, includePadding);
    const TDTImageList* list = kind == ikState ? FStateImages : FImages;
    if ((!list && !OnGetImageIndexEx) || !node || node == FRoot)
        return QSize(0, 0);
    if (!node->States.contains(vsInitialized))
        InitNode(node);
    bool ghosted = false;
    int index = -1;
    list = DoGetImageIndex(node, kind, column, ghosted, index);
    if (!list || index < 0)
        return QSize(0, 0);
    return QSize(list->Width() + (includePadding ? ScaledPixels(2) : 0), list->Height());
}

QSize TBaseDataTree::GetNodeImageSize(PDataNode node)
{
    if (TBaseDataTree* owner = OtherTreeOf(node))
        return owner->GetNodeImageSize(node);
    return GetImageSize(node, ikNormal, 0, true);
}

bool TBaseDataTree::HasImage(PDataNode node, TDTImageKind kind, TColumnIndex column)
{
    if (TBaseDataTree* owner = OtherTreeOf(node))
        return owner->HasImage(node, kind, column);
    if (!node || node == FRoot)
        return false;
    if (!node->States.contains(vsInitialized))
        InitNode(node);
    bool ghosted = false;
    int index = -1;
    DoGetImageIndex(node, kind, column, ghosted, index);
    return index >= 0;
}

void TBaseDataTree::SetImages(const TDTImageList* images)
{
    FImages = images;
    viewport()->update();
    KeepEditOnItsRow();
}

void TBaseDataTree::SetStateImages(const TDTImageList* images)
{
    FStateImages = images;
    viewport()->update();
    KeepEditOnItsRow();
}

void TBaseDataTree::SetEmptyListMessage(const QString& message)
{
    if (message == FEmptyListMessage)
        return;
    FEmptyListMessage = message;
    if (IsEmpty())
        viewport()->update();
}

void TBaseDataTree::SetButtonStyle(TDTButtonStyle style)
{
    if (style == FButtonStyle)
        return;
    FButtonStyle = style;
    if (!FLoading)
        viewport()->update();
}

void TBaseDataTree::SetButtonFillMode(TDTButtonFillMode value)
{
    if (value == FButtonFillMode)
        return;
    FButtonFillMode = value;
    if (!FLoading)
        viewport()->update();
}

void TBaseDataTree::SetNodeAlignment(TDTNodeAlignment value)
{
    if (value == FNodeAlignment)
        return;
    FNodeAlignment = value;
    if (!FLoading)
        viewport()->update();
}

void TBaseDataTree::SetSelectionBlendFactor(int value)
{
    value = std::clamp(value, 0, 255);
    if (value == FSelectionBlendFactor)
        return;
    FSelectionBlendFactor = value;
    viewport()->update();
}

void TBaseDataTree::SetDrawSelectionMode(TDTDrawSelectionMode value)
{
    if (value == FDrawSelectionMode)
        return;
    FDrawSelectionMode = value;
    viewport()->update();
}

void TBaseDataTree::SetBackGroundImageTransparent(bool value)
{
    if (value == FBackGroundImageTransparent)
        return;
    FBackGroundImageTransparent = value;
    viewport()->update();
}

void TBaseDataTree::SetLineStyle(TDTLineStyle style)
{
    FLineStyle = style;
    // Dots on every other pixel; solid draws all; a custom pattern comes from the handler.
    static constexpr std::array<uint8_t, 8> kDotted{0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA};
    FLinePattern = style == lsSolid ? std::array<uint8_t, 8>{} : kDotted;
    if (style == lsCustomStyle)
        DoGetLineStyle(FLinePattern);
    if (!FLoading)
        viewport()->update();
}

bool TBaseDataTree::LinePatternDraws(int x, int y, int originX, int originY) const
{
    const uint8_t row = FLinePattern[size_t((y - originY) & 7)];
    return (row & (0x80 >> ((x - originX) & 7))) == 0;
}

// ---- lines -------------------------------------------------------------

void TBaseDataTree::SetCheckImageKind(TCheckImageKind value)
{
    if (value > ckSystemDefault)
        value = ckSystemDefault;
    if (value == FCheckImageKind)
        return;
    FCheckImageKind = value;
    if (HasWindow() && FUpdateCount == 0 && !FLoading)
        viewport()->update();
    KeepEditOnItsRow();
}

void TBaseDataTree::SetCustomCheckImages(const TDTImageList* images)
{
    if (images == FCustomCheckImages)
        return;
    FCustomCheckImages = images;
    FCheckImageKind = images ? ckCustom : ckSystemDefault;
    if (!FLoading)
        viewport()->update();
    KeepEditOnItsRow();
}

int TBaseDataTree::AlignVerticalPosition(PDataNode node, int imageHeight) const
{
    const int height = node->NodeHeight;
    switch (FNodeAlignment) {
    case naFromBottom: return height - node->Align;
    case naFromTop: return node->Align;
    default: {
        // A percentage: a larger value (from a stream, say) stays inside the row.
        const int percent = std::min<int>(node->Align, 100);
        if (imageHeight > 0)
            return imageHeight / 2 + percent * (height - imageHeight) / 100;
        // Without an image the button takes its place.
        if (FOptions->PaintOptions().contains(toShowButtons)) {
            const int button = ButtonSize();
            return button / 2 + percent * (height - button) / 100;
        }
        return percent * height / 100;
    }
    }
}

std::vector<TDTLineType> TBaseDataTree::DetermineLineImages(PDataNode node)
{
    const TDTPaintOptions paint = FOptions->PaintOptions();
    const bool showRoot = paint.contains(toShowRoot);
    int levels = int(GetNodeLevel(node)) + (showRoot ? 1 : 0);
    std::vector<TDTLineType> images(size_t(std::max(levels, 0)), ltNone);
    if (levels <= 0)
        return images;
    int index = levels - 1;
    if (paint.contains(toChildrenAbove)) {
        // Children above their parent: the lines run down towards it.
        const bool previous = HasVisiblePreviousSibling(node);
        if (node->Parent != FRoot || HasVisibleNextSibling(node))
            images[size_t(index)] = previous ? ltTopDownRight : ltBottomRight;
        else
            images[size_t(index)] = previous ? ltTopRight : ltRight;
        PDataNode run = node->Parent;
        for (--index; index >= 0 && run != FRoot; --index, run = run->Parent)
            images[size_t(index)] = HasVisiblePreviousSibling(run) ? ltTopDown : ltNone;
        return images;
    }
    // The node's own level.
    if (HasVisibleNextSibling(node))
        images[size_t(index)] = (node->Parent == FRoot && !HasVisiblePreviousSibling(node)) ? ltBottomRight : ltTopDownRight;
    else
        images[size_t(index)] = (node->Parent == FRoot && !HasVisiblePreviousSibling(node)) ? ltRight : ltTopRight;
    // The ancestors' levels carry a line down while more siblings follow them.
    PDataNode run = node->Parent;
    for (--index; index >= 0 && run != FRoot; --index, run = run->Parent)
        images[size_t(index)] = HasVisibleNextSibling(run) ? ltTopDown : ltNone;
    return images;
}

namespace {

// The pixels from a to b (in either order) that the painter's clip lets
// through: a row as wide as a long caption is millions of pixels, of which a
// repaint shows a few hundred.
std::pair<int, int> ClippedSpan(const QPainter& painter, int a, int b, bool across)
{
    int first = std::min(a, b);
    int last = std::max(a, b);
    if (painter.hasClipping()) {
        const QRectF clip = painter.clipBoundingRect();
        const double low = across ? clip.left() : clip.top();
        const double high = across ? clip.right() : clip.bottom();
        first = int(std::max<double>(first, std::floor(low)));
        last = int(std::min<double>(last, std::ceil(high)));
    }
    return {first, last};
}

} // namespace

void TBaseDataTree::DrawDottedHLine(QPainter& painter, int left, int right, int y, int originX, int originY) const
{
    const auto [first, last] = ClippedSpan(painter, left, right, true);
    QPolygon points;
    for (int x = first; x <= last; ++x)
        if (LinePatternDraws(x, y, originX, originY))
            points << QPoint(x, y);
    painter.drawPoints(points);
}

void TBaseDataTree::DrawDottedVLine(QPainter& painter, int top, int bottom, int x, int originX, int originY) const
{
    const auto [first, last] = ClippedSpan(painter, top, bottom, false);
    QPolygon points;
    for (int y = first; y <= last; ++y)
        if (LinePatternDraws(x, y, originX, originY))
            points << QPoint(x, y);
    painter.drawPoints(points);
}

std::vector<TDTLineType> TBaseDataTree::BandLineImages(PDataNode node, const std::vector<TDTLineType>& images) const
{
    std::vector<TDTLineType> bands = images;
    // An open branch draws its band's left edge on every level.
    const bool openBranch = node->States.contains(vsExpanded) && GetFirstVisibleChildNoInit(node);
    for (int i = int(images.size()) - 1; i >= 0; --i) {
        const TDTLineType entry = images[size_t(i)];
        if (openBranch) {
            bands[size_t(i)] = ltLeft;
        } else if (entry == ltRight || entry == ltBottomRight || entry == ltTopDownRight || entry == ltTopRight) {
            bands[size_t(i)] = ltLeftBottom;
        } else if (size_t(i) + 1 < images.size()) {
            const TDTLineType right = images[size_t(i) + 1];
            bands[size_t(i)] = right == ltNone || right == ltTopRight ? bands[size_t(i) + 1] : ltLeft;
        }
    }
    return bands;
}

void TBaseDataTree::PaintTreeLines(TDTPaintInfo& info, int vAlign, const std::vector<TDTLineType>& images)
{
    QPainter& p = *info.Canvas;
    std::vector<TDTLineType> entries = images;
    // The whole row, its grid line's pixel row included (the cell has given
    // that up by now): lines drawn after the grid line run on unbroken.
    int height = info.Node->NodeHeight;
    if (FLineMode == lmBands) {
        // Bands are drawn only with the grid lines, their lower edge on the row's last pixel row.
        if (!info.PaintOptions.contains(poGridLines))
            return;
        p.setPen(FColors.Resolved(TDTColors::GridLineColor));
        height -= 1;
        entries = BandLineImages(info.Node, images);
    } else {
        p.setPen(FColors.Resolved(TDTColors::TreeLineColor));
    }
    const int top = info.CellRect.top();
    // Dots keep their phase across rows: the origin is the row's tree position.
    const int originX = info.BrushOriginX;
    const int originY = info.BrushOriginY;
    // A solid pattern draws plain lines; any other goes point by point.
    const bool dotted = FLinePattern != std::array<uint8_t, 8>{};
    // A right-to-left cell draws every segment at its mirror image.
    const TDTCellGeometry cell{info.CellRect.left(), info.CellRect.width(), info.RightToLeft};
    auto vline = [&](int x, int y1, int y2) {
        x = cell.Mirror(x);
        if (dotted)
            DrawDottedVLine(p, y1, y2, x, originX, originY);
        else
            p.drawLine(x, y1, x, y2);
    };
    auto hline = [&](int x1, int x2, int y) {
        x1 = cell.Mirror(x1);
        x2 = cell.Mirror(x2);
        if (x1 > x2)
            std::swap(x1, x2);
        if (dotted)
            DrawDottedHLine(p, x1, x2, y, originX, originY);
        else
            p.drawLine(x1, y, x2, y);
    };
    // With a fixed indent every node has one indentation level: its own.
    const bool fixedIndent = FOptions->PaintOptions().contains(toFixedIndent);
    for (int i = fixedIndent ? int(entries.size()) - 1 : 0; i >= 0 && i < int(entries.size()); ++i) {
        const int level = fixedIndent ? 0 : i;
        int x = info.CellRect.left() + FMargin + level * FIndent;
        {
            // The handler sees the level's left edge as drawn.
            int drawn = cell.SlotLeft(x - cell.Left, x - cell.Left + FIndent);
            DoBeforeDrawTreeLine(info.Node, FOptions->PaintOptions().contains(toShowRoot) ? i : i + 1, drawn);
            x = cell.SlotLeft(drawn - cell.Left, drawn - cell.Left + FIndent);
        }
        const int mid = x + FIndent / 2;
        // Up to the label's first pixel, on the row of the button's centre.
        const int end = x + FIndent + FImagesMargin;
        const int yAlign = top + vAlign - 1;
        switch (entries[size_t(i)]) {
        case ltLeft:
            vline(x, top, top + height);
            break;
        case ltLeftBottom:
            vline(x, top, top + height);
            hline(x, x + FIndent, top + height);
            break;
        case ltBottomRight:
            vline(mid, yAlign, top + height - 1);
            hline(mid, end, yAlign);
            break;
        case ltTopDown:
            vline(mid, top, top + height - 1);
            break;
        case ltTopDownRight:
            vline(mid, top, top + height - 1);
            hline(mid, end, yAlign);
            break;
        case ltRight:
            hline(mid, end, yAlign);
            break;
        case ltTopRight:
            vline(mid, top, yAlign);
            hline(mid, end, yAlign);
            break;
        default:
            break;
        }
    }
}

// ---- buttons and check boxes -------------------------------------------

void TBaseDataTree::PaintNodeButton(QPainter& p, PDataNode node, int x, int y, bool rightToLeft)
{
    const int size = ButtonSize();
    const bool expanded = node->States.contains(vsExpanded);
    const QRect r(x, y, size, size);
    // The button under the pointer shows hot.
    const bool hot = node == FCurrentHotNode && FHotNodeButtonHit;
    // Theme drawing has one glyph for every button style: triangles,
    // rectangles and their fill modes are the forms drawn without it.
    if (FStates.contains(tsUseThemes)) {
        QStyleOption option;
        option.initFrom(this);
        option.rect = r.adjusted(-3, -3, 3, 3);
        option.state = QStyle::State_Children | QStyle::State_Item;
        if (expanded)
            option.state |= QStyle::State_Open;
        if (hot)
            option.state |= QStyle::State_MouseOver;
        else
            option.state &= ~QStyle::State_MouseOver;
        style()->drawPrimitive(QStyle::PE_IndicatorBranch, &option, &p, this);
        return;
    }
    if (FButtonStyle == bsTriangle) {
        QPolygon triangle;
        // A collapsed node points the reading way.
        if (expanded)
            triangle << QPoint(x + 0, y + 2) << QPoint(x + 8, y + 2) << QPoint(x + 4, y + 6);
        else if (rightToLeft)
            triangle << QPoint(x + 6, y + 0) << QPoint(x + 2, y + 4) << QPoint(x + 6, y + 8);
        else
            triangle << QPoint(x + 2, y + 0) << QPoint(x + 6, y + 4) << QPoint(x + 2, y + 8);
        p.setPen(Qt::black);
        p.setBrush(Qt::black);
        p.drawPolygon(triangle);
        p.setBrush(Qt::NoBrush);
        return;
    }
    switch (FButtonFillMode) {
    case fmTreeColor:
        p.fillRect(r, FColors.BackgroundColor());
        break;
    case fmWindowColor:
        // The system's window colour, not the tree's own (that is fmTreeColor).
        p.fillRect(r, QGuiApplication::palette().color(QPalette::Base));
        break;
    case fmShaded:
        // Shaded buttons are pictures of their own, frame and sign included.
        p.drawPixmap(r.topLeft(), TreeBitmap(expanded ? "DTR_XPBUTTONMINUS" : "DTR_XPBUTTONPLUS"));
        return;
    case fmTransparent:
        break;
    }
    p.setPen(FColors.Resolved(TDTColors::TreeLineColor));
    p.drawRect(r.adjusted(0, 0, -1, -1));
    p.setPen(palette().color(QPalette::WindowText));
    const int mid = size / 2;
    p.drawLine(x + 2, y + mid, x + size - 3, y + mid);
    if (!expanded)
        p.drawLine(x + mid, y + 2, x + mid, y + size - 3);
}

int TBaseDataTree::GetCheckImage(PDataNode node, TCheckType type, TCheckState state, bool hot) const
{
    // 0 empty; 1–8 radio buttons, 9–20 check boxes, 21–24 push buttons;
    // within each group of four: normal, hot, pressed, disabled.
    if (type == ctNone)
        return -1;
    int base;
    bool checked = CheckStateIsChecked(state);
    const bool mixed = state == csMixedNormal || state == csMixedPressed || state == csMixedDisabled;
    if (type == ctRadioButton)
        base = mixed ? 17 : (checked ? 5 : 1);
    else if (type == ctButton)
        base = mixed ? 17 : 21;
    else
        base = mixed ? 17 : (checked ? 13 : 9);
    int variant = 0;
    if (CheckStateIsDisabled(state) || (node && (node->States.contains(vsDisabled) || !isEnabled())))
        variant = 3;
    else if (state == csUncheckedPressed || state == csCheckedPressed || state == csMixedPressed)
        variant = 2;
    else if (hot)
        variant = 1;
    return base + variant;
}

void TBaseDataTree::PaintCheckImage(QPainter& p, const QRect& r, int imageIndex, bool selected)
{
    if (imageIndex <= 0)
        return;
    // On a selected row a box drawn from images takes on the selection's
    // tint, as the row's images do; a themed box is the theme's own.
    const auto tint = [&](QPixmap& picture) {
        if (!selected || picture.isNull())
            return;
        QColor wash = FColors.Resolved(hasFocus() || FOptions->PaintOptions().contains(toPopupMode)
                                           ? TDTColors::FocusedSelectionColor
                                           : TDTColors::UnfocusedSelectionColor);
        wash.setAlpha(128);
        QPainter painter(&picture);
        painter.setCompositionMode(QPainter::CompositionMode_SourceAtop);
        painter.fillRect(QRect(QPoint(0, 0), picture.deviceIndependentSize().toSize()), wash);
    };
    if (UsesCustomCheckImages()) {
        QPixmap picture = FCustomCheckImages->Picture(imageIndex, true, style());
        tint(picture);
        p.drawPixmap(r.left(), r.top() + (r.height() - FCustomCheckImages->Height()) / 2, picture);
        return;
    }
    const bool themed = FStates.contains(tsUseThemes);
    if (themed || !selected || r.isEmpty()) {
        DrawSystemCheckImage(p, r, imageIndex, themed, this);
        return;
    }
    const qreal ratio = devicePixelRatioF();
    QPixmap picture(r.size() * ratio);
    picture.setDevicePixelRatio(ratio);
    picture.fill(Qt::transparent);
    {
        QPainter painter(&picture);
        DrawSystemCheckImage(painter, QRect(QPoint(0, 0), r.size()), imageIndex, false, this);
    }
    tint(picture);
    p.drawPixmap(r.topLeft(), picture);
}

void DrawSystemCheckImage(QPainter& p, const QRect& r, int imageIndex, bool themed, const QWidget* widget)
{
    if (imageIndex <= 0 || imageIndex > 24)
        return;
    if (imageIndex > 20) {
        // A push button: raised, hot or sunken, greyed when disabled.
        const int variant = imageIndex - 21;
        QStyleOptionButton option;
        option.initFrom(widget);
        option.rect = r;
        option.state = QStyle::State_Enabled | (variant == 2 ? QStyle::State_Sunken : QStyle::State_Raised);
        if (variant == 1)
            option.state |= QStyle::State_MouseOver;
        else
            option.state &= ~QStyle::State_MouseOver;
        if (variant == 3) {
            option.state &= ~QStyle::State_Enabled;
            option.palette.setCurrentColorGroup(QPalette::Disabled);
        }
        if (themed) {
            widget->style()->drawPrimitive(QStyle::PE_PanelButtonCommand, &option, &p, widget);
        } else {
            const QPalette& pal = widget->palette();
            qDrawShadePanel(&p, r, pal, variant == 2, 1, &pal.brush(QPalette::Button));
        }
        return;
    }
    const int index = imageIndex - 1;
    const bool radio = index < 8;
    const int variant = index % 4;
    const bool checked = (index >= 4 && index < 8) || (index >= 12 && index < 16);
    const bool mixed = index >= 16;
    if (themed) {
        QStyleOptionButton option;
        option.initFrom(widget);
        option.rect = r;
        option.state = QStyle::State_Enabled;
        option.state |= mixed ? QStyle::State_NoChange : (checked ? QStyle::State_On : QStyle::State_Off);
        if (variant == 1)
            option.state |= QStyle::State_MouseOver;
        if (variant == 2)
            option.state |= QStyle::State_Sunken;
        if (variant == 3) {
            // Styles take the colours of the current group, not of the state.
            option.state &= ~QStyle::State_Enabled;
            option.palette.setCurrentColorGroup(QPalette::Disabled);
        }
        widget->style()->drawPrimitive(radio ? QStyle::PE_IndicatorRadioButton : QStyle::PE_IndicatorCheckBox, &option, &p, widget);
        return;
    }
    // Classic look in palette colours.
    const QPalette& pal = widget->palette();
    const QColor face = variant == 3 || variant == 2 ? pal.color(QPalette::Button) : pal.color(QPalette::Base);
    const QColor mark = variant == 3 ? pal.color(QPalette::Disabled, QPalette::Text) : pal.color(QPalette::Text);
    p.save();
    p.setRenderHint(QPainter::Antialiasing, radio);
    p.setPen(pal.color(QPalette::Dark));
    p.setBrush(face);
    const QRect box = r.adjusted(0, 0, -1, -1);
    if (radio)
        p.drawEllipse(box);
    else
        p.drawRect(box);
    p.setPen(Qt::NoPen);
    p.setBrush(mark);
    if (radio && checked) {
        p.drawEllipse(box.center() + QPointF(0.5, 0.5), box.width() / 4.0, box.height() / 4.0);
    } else if (mixed) {
        p.drawRect(box.adjusted(3, 3, -2, -2));
    } else if (checked) {
        QPen pen(mark, 2);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        const int w = box.width();
        const int h = box.height();
        const QPoint a(box.left() + w / 4, box.top() + h / 2);
        const QPoint b(box.left() + w * 2 / 5, box.top() + h * 3 / 4);
        const QPoint c(box.left() + w * 3 / 4, box.top() + h / 4);
        p.drawPolyline(QPolygon{a, b, c});
    }
    p.restore();
}

std::unique_ptr<TDTImageList> BuildSystemCheckImages(const TBaseDataTree* tree)
{
    // Without a tree the images follow the application's style, drawn for a
    // plain widget that is never shown.
    std::unique_ptr<QWidget> standIn;
    const QWidget* widget = tree;
    if (!widget) {
        standIn = std::make_unique<QWidget>();
        widget = standIn.get();
    }
    const bool themed = tree ? tree->TreeStates().contains(tsUseThemes) : true;
    const int size = widget->style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, widget);
    auto list = std::make_unique<TDTImageList>(size, size);
    for (int index = 0; index <= 20; ++index) {
        QPixmap picture(size, size);
        picture.fill(Qt::transparent);
        QPainter p(&picture);
        DrawSystemCheckImage(p, picture.rect(), index, themed, widget);
        p.end();
        list->Add(picture);
    }
    return list;
}

// ---- the paint loop ----------------------------------------------------

void TBaseDataTree::SetBackground(const QPixmap& picture)
{
    FBackground = picture;
    viewport()->update();
}

void TBaseDataTree::SetBackgroundOffset(int index, int value)
{
    int& field = index == 0 ? FBackgroundOffsetX : FBackgroundOffsetY;
    if (value == field)
        return;
    field = value;
    viewport()->update();
}

// Erases r (painter coordinates; tree = painter + shift) with the background
// colour or, with toShowBackground, the picture: tiled over the tree so it
// scrolls with the rows, its pixel (BackgroundOffsetX, BackgroundOffsetY) at
// the tree's origin, or with toStaticBackground once with its corner at that
// point of the client area.
void TBaseDataTree::PaintBackgroundArea(QPainter& p, const QRect& r, QPoint shift, TDTInternalPaintOptions options)
{
    const TDTPaintOptions paint = FOptions->PaintOptions();
    if (FBackground.isNull() || !paint.contains(toShowBackground) || !options.contains(poBackground)) {
        p.fillRect(r, FColors.BackgroundColor());
        return;
    }
    const int w = FBackground.width();
    const int h = FBackground.height();
    // Clear parts of a picture show the tree's colour; so does the whole
    // area under a picture drawn as transparent.
    if (FBackground.hasAlpha() || FBackGroundImageTransparent)
        p.fillRect(r, FColors.BackgroundColor());
    if (paint.contains(toStaticBackground)) {
        p.fillRect(r, FColors.BackgroundColor());
        const QPoint at = QPoint(FBackgroundOffsetX - ScrollShiftX(), FBackgroundOffsetY - FOffsetY) - shift;
        const QRect placed = QRect(at, FBackground.size()).intersected(r);
        if (!placed.isEmpty())
            p.drawPixmap(placed, FBackground, placed.translated(-at));
        return;
    }
    const auto wrap = [](int v, int m) { return ((v % m) + m) % m; };
    // The picture's pixel under a tree point is that point moved by the offsets.
    const QPoint first(wrap(r.left() + shift.x() + FBackgroundOffsetX, w), wrap(r.top() + shift.y() + FBackgroundOffsetY, h));
    p.drawTiledPixmap(r, FBackground, first);
}

void TBaseDataTree::PaintSelectionBox(QPainter& p, const QRect& r, const QColor& fill, const QColor& border)
{
    p.save();
    p.setPen(border);
    p.setBrush(fill);
    if (FSelectionCurveRadius > 0) {
        p.setRenderHint(QPainter::Antialiasing);
        p.drawRoundedRect(QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5), FSelectionCurveRadius, FSelectionCurveRadius);
    } else {
        p.drawRect(r.adjusted(0, 0, -1, -1));
    }
    p.restore();
}

bool TBaseDataTree::HasVertGridLine(TColumnIndex column, int right, bool fixed) const
{
    // A last column sized to the window ends at its edge without a line. On
    // the client's last pixel column a line would read as the window's
    // frame: only a fixed column, whose edge stays put there, draws one.
    if (column == FHeader->Columns().LastVisibleColumn(false) && FHeader->Options().contains(hoAutoResize))
        return false;
    return fixed || right + ScrollShiftX() != viewport()->width();
}

void TBaseDataTree::PaintColumnsBelowRows(QPainter& p, const QRect& area, int shiftX, TDTInternalPaintOptions options,
                                          const std::vector<TDTPaintCell>& cells)
{
    // Below the rows each column keeps its colour (and, with full vertical
    // grid lines, its right edge); right of the last column the tree's colour.
    const TDTPaintOptions paint = FOptions->PaintOptions();
    const bool gridLines = options.contains(poGridLines) && paint.contains(toFullVertGridLines)
        && paint.contains(toShowVertGridLines);
    const QColor background = FColors.BackgroundColor();
    p.fillRect(area, background);
    for (const TDTPaintCell& cell : cells) {
        const QRect r(cell.Left - shiftX, area.top(), cell.Width, area.height());
        const QRect visible = r.intersected(area);
        if (visible.isEmpty())
            continue;
        p.fillRect(visible, options.contains(poColumnColor) && cell.Color.isValid() ? cell.Color : background);
        const bool fixed = FHeader->Columns().IsValidColumn(cell.Column)
            && FHeader->Columns()[cell.Column].Options().contains(coFixed);
        if (gridLines && HasVertGridLine(cell.Column, cell.Left + cell.Width, fixed)) {
            p.setPen(FColors.Resolved(TDTColors::GridLineColor));
            p.drawLine(r.right(), area.top(), r.right(), area.bottom());
        }
    }
}

QSize TBaseDataTree::GetBorderDimensions() const
{
    return QSize(-frameWidth(), -frameWidth());
}

void TBaseDataTree::PaintBorder(QPainter& painter)
{
    if (FBorderWidth <= 0)
        return;
    // Inside the frame (and the scroll bars), around the header and the rows.
    QRect inner = viewport()->geometry();
    if (FHeader->Visible())
        inner.setTop(inner.top() - FHeader->Height());
    const QRect outer = inner.adjusted(-FBorderWidth, -FBorderWidth, FBorderWidth, FBorderWidth);
    // Never over the frame itself.
    const QSize frame = GetBorderDimensions();
    const QRect insideFrame = rect().adjusted(-frame.width(), -frame.height(), frame.width(), frame.height());
    painter.save();
    painter.setClipRegion((QRegion(outer) - QRegion(inner)) & QRegion(insideFrame));
    painter.fillRect(outer, FColors.Resolved(TDTColors::BorderColor));
    painter.restore();
}

bool TBaseDataTree::event(QEvent* event)
{
    // Every event Qt hands the tree comes in here (the viewport's through
    // viewportEvent): a handler that destroyed the tree ends the event here,
    // unseen by Qt and without a further touch of the tree, and a handler's
    // error ends it reported.
    return EnterTreeEventFromQt(event, [&] {
        const TDeferredFreeScope scope(this);
        // The frame paints on the tree itself; the viewport's paint comes through paintEvent.
        const bool result = QAbstractScrollArea::event(event);
        if (event->type() == QEvent::Paint && FBorderWidth > 0) {
            QPainter painter(this);
            PaintBorder(painter);
        }
        return result;
    });
}

void TBaseDataTree::paintEvent(QPaintEvent* event)
{
    const TQtPaintScope qtPaint(this);
    QPainter painter(viewport());
    const QRect update = event->rect();
    // A toggle animation slides the picture taken when it began: the rows'
    // final state is not there yet.
    if (FToggleAnimation) {
        PaintToggleAnimation(painter, update);
        return;
    }
    // Right to left the columns may sit against the right edge: the window moves by that too.
    const QRect window(update.left() - ScrollShiftX(), update.top() - FOffsetY, update.width(), update.height());
    PaintTree(painter, window, update.topLeft(),
              {poBackground, poColumnColor, poDrawFocusRect, poDrawSelection, poDrawDropMark, poGridLines});
}

void TBaseDataTree::PaintTree(QPainter& target, const QRect& window, QPoint targetPoint, TDTInternalPaintOptions options)
{
    if (FStates.contains(tsPainting))
        return;
    DoStateChange({tsPainting});
    RunThenFinish("ending a paint", [&] {
        DoBeforePaint(&target);

        const TDTPaintOptions paint = FOptions->PaintOptions();
        const bool focused = hasFocus();
        // A popup tree shows its selection and focus as if it had the focus.
        const bool showsFocused = focused || paint.contains(toPopupMode);
        if (paint.contains(toAlwaysHideSelection) || (!focused && paint.contains(toHideSelection)))
            options -= poDrawSelection;
        if (paint.contains(toHideFocusRect))
            options -= poDrawFocusRect;
        const bool checkSupport = FOptions->MiscOptions().contains(toCheckSupport);
        const int maxRight = std::max(viewport()->width(), FRangeX);
        const QColor background = FColors.BackgroundColor();
        const bool picture = !FBackground.isNull() && paint.contains(toShowBackground) && options.contains(poBackground);
        target.setFont(font());

        int rowTop = 0;
        PDataNode node = GetNodeAtEx(0, window.top(), false, rowTop);
        if (!node)
            rowTop = window.top();
        int targetY = targetPoint.y() - (window.top() - rowTop);
        const int lowestY = targetPoint.y() + window.height();
        const QRect rubberBand = FStates.contains(tsDrawSelecting) ? FSelectRect.normalized() : QRect();
        const TColumnIndex mainColumn = FHeader->MainColumn();
        const std::vector<TDTPaintCell> cells = PaintCells();
        // Whether each cell's column is fixed, taken now: the handlers the
        // rows fire may remove columns, and the cells' indexes then name
        // other columns or none.
        std::vector<bool> fixedCells(cells.size());
        for (size_t i = 0; i < cells.size(); ++i) {
            const TColumnIndex column = cells[i].Column;
            fixedCells[i] = FHeader->Columns().IsValidColumn(column)
                && FHeader->Columns()[column].Options().contains(coFixed);
        }

        while (node && targetY < lowestY) {
            if (!node->States.contains(vsInitialized))
                InitNode(node);
            MeasureItemHeight(&target, node);
            const int height = node->NodeHeight;
            int selectLevel = node->States.contains(vsSelected) ? 1 : 0;
            for (PDataNode run = node->Parent; run && run != FRoot; run = run->Parent)
                if (run->States.contains(vsSelected))
                    ++selectLevel;
            if (!(options.contains(poSelectedOnly) && selectLevel == 0)) {
                target.save();
                // The row's own coordinates: x as in the tree, y from the row top.
                target.translate(targetPoint.x() - window.left(), targetY);
                target.setClipRect(QRect(window.left(), 0, window.width(), height));
                const QRect rowRect(0, 0, maxRight, height);
                if (!DoBeforeItemPaint(&target, node, rowRect)) {
                    QColor eraseColor = background;
                    TItemEraseAction action = eaDefault;
                    DoBeforeItemErase(&target, node, rowRect, eraseColor, action);
                    // A row selected as a whole is one selection box from its
                    // first pixel to its last; its cells are drawn over it.
                    const bool rowSelection = action == eaDefault && !picture && node->States.contains(vsSelected)
                        && FOptions->SelectionOptions().contains(toFullRowSelect) && options.contains(poDrawSelection)
                        && !paint.contains(toUseBlendedSelection);
                    const auto erase = [&](const QRect& area) {
                        if (action == eaColor) {
                            target.fillRect(area, eraseColor);
                        } else if (rowSelection) {
                            target.save();
                            target.setClipRect(area, Qt::IntersectClip);
                            target.fillRect(rowRect, eraseColor);
                            QRect box = rowRect;
                            // The horizontal grid line keeps the row's last pixel row.
                            if (paint.contains(toShowHorzGridLines))
                                box.setBottom(box.bottom() - 1);
                            PaintSelectionBox(target, box,
                                              FColors.Resolved(showsFocused ? TDTColors::FocusedSelectionColor
                                                                            : TDTColors::UnfocusedSelectionColor),
                                              FColors.Resolved(showsFocused ? TDTColors::FocusedSelectionBorderColor
                                                                            : TDTColors::UnfocusedSelectionBorderColor));
                            target.restore();
                        } else if (action != eaNone) {
                            PaintBackgroundArea(target, area, QPoint(0, rowTop), options);
                        }
                    };
                    erase(rowRect);
                    DoAfterItemErase(&target, node, rowRect);

                    std::vector<TColumnIndex> spanned;
                    for (size_t cellIndex = 0; cellIndex < cells.size(); ++cellIndex) {
                        const TDTPaintCell& cell = cells[cellIndex];
                        if (std::find(spanned.begin(), spanned.end(), cell.Column) != spanned.end())
                            continue;
                        if (options.contains(poMainOnly) && cell.Column != NoColumn && cell.Column != mainColumn)
                            continue;
                        TDTPaintInfo info;
                        info.Canvas = &target;
                        info.PaintOptions = options;
                        info.Node = node;
                        info.Column = cell.Column;
                        info.RightToLeft = IsRightToLeft(cell.Column);
                        info.Alignment = info.RightToLeft ? MirroredAlignment(cell.Alignment) : cell.Alignment;
                        info.CellRect = QRect(0, 0, cell.Column == NoColumn ? maxRight : cell.Width, height);
                        if (cell.Column != NoColumn) {
                            const std::vector<TColumnIndex> covered = AdjustPaintCellRect(info);
                            spanned.insert(spanned.end(), covered.begin(), covered.end());
                        }
                        info.ContentRect = info.CellRect;
                        const int cellWidth = info.CellRect.width();
                        if (cell.Column != NoColumn && (cell.Left + cellWidth <= window.left() || cell.Left > window.right()))
                            continue;
                        if (cell.Column != NoColumn && FEffectiveOffsetX != 0 && fixedCells[cellIndex]) {
                            // A fixed column lies over the scrolled ones: what they drew under it goes.
                            erase(QRect(cell.Left, 0, cellWidth, height));
                        }
                        const bool isMain = cell.Column == NoColumn || cell.Column == mainColumn;
                        target.save();
                        target.translate(cell.Left, 0);
                        if (cell.Column != NoColumn)
                            target.setClipRect(QRect(0, 0, cellWidth, height), Qt::IntersectClip);
                        // Dots are in phase with the tree's own x (a fixed column's
                        // with its place in the window, where it stays), never with
                        // where the repaint began: a part repainted meets the rest
                        // without a seam.
                        info.BrushOriginX = -(fixedCells[cellIndex] ? cell.Left - FEffectiveOffsetX : cell.Left);
                        info.BrushOriginY = -(rowTop & 1);
                        if (cell.Column != NoColumn && options.contains(poColumnColor) && cell.Color.isValid() && !rowSelection)
                            target.fillRect(info.CellRect, cell.Color);
                        GetOffsets(node, info.Offsets, ofsEndOfClientArea, cell.Column);
                        info.NodeWidth = DoGetNodeWidth(node, cell.Column);
                        // The editor stands over this cell: the others of its row keep their selection.
                        const bool editedCell = FStates.contains(tsEditing) && node == FFocusedNode
                            && (cell.Column == NoColumn || cell.Column == FEditColumn);
                        if (editedCell)
                            info.PaintOptions -= poDrawSelection;
                        info.ImageInfo[iiCheck].Index = checkSupport && isMain
                            ? GetCheckImage(node, node->CheckType, node->CheckState, node == FCurrentHotNode && FCheckHot) : -1;
                        bool ghosted = false;
                        int index = -1;
                        const TDTImageList* stateList = DoGetImageIndex(node, ikState, cell.Column, ghosted, index);
                        info.ImageInfo[iiState] = {stateList ? index : -1, info.Offsets[ofsStateImage], 0, ghosted, stateList};
                        const TDTImageList* normalList = DoGetImageIndex(node, node->States.contains(vsSelected) ? ikSelected : ikNormal,
                                                                         cell.Column, ghosted, index);
                        if (normalList && index < 0 && node->States.contains(vsSelected))
                            normalList = DoGetImageIndex(node, ikNormal, cell.Column, ghosted, index);
                        info.ImageInfo[iiNormal] = {normalList ? index : -1, info.Offsets[ofsImage], 0, ghosted, normalList};
                        AdjustImageCoordinates(info);
                        const TDTCellGeometry geometry{info.CellRect.left(), info.CellRect.width(), info.RightToLeft};
                        const int level = int(GetNodeLevel(node));
                        // The grid lines are the cell's edges: what is painted into the
                        // cell from here on, handlers included, stays inside them. Right
                        // to left an empty cell runs on into its neighbour without a
                        // line; a last column sized to the window ends at its edge without one.
                        if (cell.Column != NoColumn && options.contains(poGridLines) && paint.contains(toShowVertGridLines)
                            && HasVertGridLine(cell.Column, cell.Left + cellWidth, fixedCells[cellIndex])
                            && !(info.RightToLeft && DoGetCellIsEmpty(node, cell.Column))) {
                            target.setPen(FColors.Resolved(TDTColors::GridLineColor));
                            target.drawLine(cellWidth - 1, 0, cellWidth - 1, height - 1);
                            info.CellRect.setRight(info.CellRect.right() - 1);
                            info.ContentRect.setRight(std::min(info.ContentRect.right(), info.CellRect.right()));
                        }
                        // Each cell has its own horizontal grid line; in the main
                        // column the bands' indentation draws its own edges.
                        if (options.contains(poGridLines) && paint.contains(toShowHorzGridLines)) {
                            int from = 0;
                            int to = cellWidth - 1;
                            if (isMain && FLineMode == lmBands) {
                                const int levels = paint.contains(toFixedIndent) ? 1 : level + (paint.contains(toShowRoot) ? 1 : 0);
                                if (info.RightToLeft)
                                    to -= FIndent * levels;
                                else
                                    from += FIndent * levels;
                            }
                            // Dotted in the tree's line style, its dots in phase with the tree lines.
                            target.setPen(FColors.Resolved(TDTColors::GridLineColor));
                            if (from <= to && FLinePattern == std::array<uint8_t, 8>{})
                                target.drawLine(from, height - 1, to, height - 1);
                            else if (from <= to)
                                DrawDottedHLine(target, from, to, height - 1, info.BrushOriginX, info.BrushOriginY);
                            info.CellRect.setBottom(info.CellRect.bottom() - 1);
                            info.ContentRect.setBottom(info.CellRect.bottom());
                        }

                        PrepareCell(info, showsFocused);
                        const int imageHeight = normalList && info.ImageInfo[iiNormal].Index >= 0 ? normalList->Height() : 0;
                        const int vAlign = AlignVerticalPosition(node, imageHeight);
                        // Check box and images sit on the row's alignment line, like the button and lines.
                        for (TDTImageSlot slot : {iiState, iiNormal})
                            if (info.ImageInfo[slot].Images)
                                info.ImageInfo[slot].YPos = vAlign - info.ImageInfo[slot].Images->Height() / 2;
                        if (isMain && paint.contains(toShowTreeLines) && !(paint.contains(toHideTreeLinesIfThemed) && FStates.contains(tsUseThemes)))
                            PaintTreeLines(info, vAlign, DetermineLineImages(node));
                        const bool hideButton = node->States.contains(vsAllChildrenHidden) && FOptions->AutoOptions().contains(toAutoHideButtons);
                        if (isMain && paint.contains(toShowButtons) && node->States.contains(vsHasChildren) && !hideButton
                            && (paint.contains(toShowRoot) || level > 0)) {
                            const int size = ButtonSize();
                            const int button = info.Offsets[ofsToggleButton];
                            // An odd-sized button centres one pixel above the alignment point, on the lines.
                            PaintNodeButton(target, node, geometry.SlotLeft(button, button + size),
                                            vAlign - size / 2 - (size % 2 ? 1 : 0), info.RightToLeft);
                        }
                        if (info.ImageInfo[iiCheck].Index > 0) {
                            const int size = CheckImageWidth();
                            const QRect box(info.ImageInfo[iiCheck].XPos, vAlign - size / 2, size, size);
                            PaintCheckImage(target, box, info.ImageInfo[iiCheck].Index, node->States.contains(vsSelected));
                        }
                        PaintImage(info, iiState, false, focused);
                        PaintImage(info, iiNormal, true, focused);
                        if (!editedCell)
                            DoPaintNode(info);
                        DoAfterCellPaint(&target, node, cell.Column, info.CellRect);
                        target.restore();
                    }
                    DoAfterItemPaint(&target, node, rowRect);
                    if (node == FDropTargetNode && paint.contains(toShowDropmark) && options.contains(poDrawDropMark))
                        PaintDropMark(target, rowRect);
                }
                if (!rubberBand.isEmpty()) {
                    const QRect band = rubberBand.translated(0, -rowTop);
                    PaintSelectionRectangle(target, band, QRect(window.left(), 0, window.width(), height));
                }
                target.restore();
            }
            rowTop += height;
            targetY += height;
            node = GetNextVisible(node, true);
        }
        if (targetY < lowestY) {
            const QRect area(targetPoint.x(), targetY, window.width(), lowestY - targetY);
            if (!DoPaintBackground(&target, area)) {
                if (picture || !FHeader->UseColumns())
                    PaintBackgroundArea(target, area, QPoint(window.left() - targetPoint.x(), rowTop - targetY), options);
                else
                    PaintColumnsBelowRows(target, area, window.left() - targetPoint.x(), options, cells);
            }
            if (!rubberBand.isEmpty()) {
                target.save();
                target.translate(targetPoint.x() - window.left(), targetY - rowTop);
                PaintSelectionRectangle(target, rubberBand, QRect(window.left(), rowTop, window.width(), lowestY - targetY));
                target.restore();
            }
        }
        if (IsEmpty() && !FEmptyListMessage.isEmpty()) {
            target.setPen(palette().color(QPalette::Disabled, QPalette::Text));
            const QRect r(FOffsetX + 2, 2, width() - 2, height() - 4);
            target.drawText(r, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, FEmptyListMessage);
        }
        DoAfterPaint(&target);
    }, [&] { DoStateChange({}, {tsPainting}); });
}

void TBaseDataTree::AdjustImageCoordinates(TDTPaintInfo& info)
{
    // Each element keeps its slot between two offsets; a right-to-left cell
    // takes the slots from its right edge.
    const TDTCellGeometry cell{info.CellRect.left(), info.CellRect.width(), info.RightToLeft};
    const int* o = info.Offsets;
    info.ContentRect = info.CellRect;
    if (info.RightToLeft)
        info.ContentRect.setRight(cell.SlotLeft(0, o[ofsLabel]) - 1);
    else
        info.ContentRect.setLeft(cell.SlotLeft(o[ofsLabel], o[ofsLabel]));
    info.ImageInfo[iiCheck].XPos = cell.SlotLeft(o[ofsCheckBox], o[ofsStateImage]);
    info.ImageInfo[iiState].XPos = cell.SlotLeft(o[ofsStateImage], o[ofsImage]);
    info.ImageInfo[iiNormal].XPos = cell.SlotLeft(o[ofsImage], o[ofsLabel]);
}

QRect TBaseDataTree::CellContentRect(PDataNode node, TColumnIndex column)
{
    // Laid out across as the paint loop lays the cell out, one pixel high.
    TDTPaintInfo info;
    info.Node = node;
    info.Column = FHeader->UseColumns() && FHeader->Columns().IsValidColumn(column) ? column : NoColumn;
    info.RightToLeft = IsRightToLeft(info.Column);
    info.CellRect = QRect(0, 0, info.Column == NoColumn ? std::max(viewport()->width(), FRangeX) : FHeader->ColumnWidth(column), 1);
    if (info.Column != NoColumn)
        AdjustPaintCellRect(info);
    GetOffsets(node, info.Offsets, ofsEndOfClientArea, info.Column);
    AdjustImageCoordinates(info);
    // The vertical grid line's pixel is taken whether or not the cell's edge
    // meets the client's: what is laid out here must fit wherever it scrolls.
    if (info.Column != NoColumn && FOptions->PaintOptions().contains(toShowVertGridLines)
        && !(info.Column == FHeader->Columns().LastVisibleColumn(false) && FHeader->Options().contains(hoAutoResize)))
        info.ContentRect.setRight(std::min(info.ContentRect.right(), info.CellRect.right() - 1));
    return info.ContentRect;
}

QRect TBaseDataTree::SelectionBoxRect(const TDTPaintInfo& info) const
{
    // From the label to the cell's end, narrowed to the content where the
    // text's alignment puts it.
    QRect inner = info.ContentRect;
    const TDTCellGeometry cell{info.CellRect.left(), info.CellRect.width(), info.RightToLeft};
    if (info.RightToLeft)
        inner.setRight(std::min(inner.right(), cell.SlotLeft(0, info.Offsets[ofsLabel]) - 1));
    else
        inner.setLeft(std::max(inner.left(), cell.SlotLeft(info.Offsets[ofsLabel], info.Offsets[ofsLabel])));
    if (FOptions->MiscOptions().contains(toGridExtensions))
        return inner;
    // Placed counting from the cell's reading start, as the hit test places
    // it; the paint info's alignment is already mirrored for right to left.
    const int from = cell.ToOffset(info.RightToLeft ? inner.right() : inner.left());
    const int to = cell.ToOffset(info.RightToLeft ? inner.left() : inner.right()) + 1;
    const Qt::Alignment alignment = info.RightToLeft ? MirroredAlignment(info.Alignment) : info.Alignment;
    const auto [first, end] = TDTCellGeometry::LabelSpan(from, to, LabelBoxWidth(info.NodeWidth), alignment);
    inner.setLeft(cell.SlotLeft(first, end));
    inner.setWidth(end - first);
    return inner;
}

void TBaseDataTree::PrepareCell(TDTPaintInfo& info, bool focused)
{
    PDataNode node = info.Node;
    QPainter& p = *info.Canvas;
    DoBeforeCellPaint(&p, node, info.Column, cpmPaint, info.CellRect, info.ContentRect);
    const bool fullRow = FOptions->SelectionOptions().contains(toFullRowSelect);
    // Selection and focus belong to the focused column (the main column while
    // none is focused), or to every cell of a row selected as a whole.
    const bool focusedCell = fullRow || info.Column == FFocusedColumn
        || (!FHeader->Columns().IsValidColumn(FFocusedColumn) && (info.Column == NoColumn || info.Column == FHeader->MainColumn()));
    if (!focusedCell)
        return;
    QRect inner = SelectionBoxRect(info);
    if (info.PaintOptions.contains(poDrawSelection)) {
        // A selected row under an above/below mark still shows that it is the target.
        const bool dropTarget = node == FDropTargetNode && (FLastDropMode == dmOnNode || node->States.contains(vsSelected));
        const bool marked = dropTarget || node->States.contains(vsSelected);
        if (marked && (fullRow || FOptions->MiscOptions().contains(toGridExtensions)))
            inner = info.CellRect;
        // A handler that left the cell no content leaves no label box to mark.
        if (marked && !inner.isEmpty()) {
            QColor fill, border;
            if (dropTarget) {
                fill = FColors.Resolved(TDTColors::DropTargetColor);
                border = FColors.Resolved(TDTColors::DropTargetBorderColor);
            } else if (focused) {
                fill = FColors.Resolved(TDTColors::FocusedSelectionColor);
                border = FColors.Resolved(TDTColors::FocusedSelectionBorderColor);
            } else {
                fill = FColors.Resolved(TDTColors::UnfocusedSelectionColor);
                border = FColors.Resolved(TDTColors::UnfocusedSelectionBorderColor);
            }
            p.save();
            if (FOptions->PaintOptions().contains(toUseBlendedSelection)) {
                // Washed over what is there, so the cell's colour shows through.
                fill.setAlpha(FSelectionBlendFactor);
                p.fillRect(inner, fill);
            } else {
                PaintSelectionBox(p, inner, fill, border);
            }
            p.restore();
        }
    }
    // A row selected as a whole still has one focused cell.
    const bool focusColumn = info.Column == FFocusedColumn
        || (!FHeader->Columns().IsValidColumn(FFocusedColumn) && (info.Column == NoColumn || info.Column == FHeader->MainColumn()));
    if (info.PaintOptions.contains(poDrawFocusRect) && focused && node == FFocusedNode && focusColumn) {
        // Drawn by the tree itself: a style may show it only after keyboard
        // use, and a focused tree always shows where its focus is.
        DrawFocusFrame(p, FOptions->MiscOptions().contains(toGridExtensions) ? info.CellRect : inner);
    }
}

void TBaseDataTree::PaintImage(TDTPaintInfo& info, TDTImageSlot slot, bool doOverlay, bool focused)
{
    const TDTImageInfo& image = info.ImageInfo[slot];
    if (image.Index < 0 || !image.Images)
        return;
    PDataNode node = info.Node;
    const TDTPaintOptions paint = FOptions->PaintOptions();
    const bool cutNode = node->States.contains(vsCutOrCopy) && FStates.contains(tsCutPending);
    const bool paintFocused = focused || paint.contains(toGhostedIfUnfocused);
    const bool selected = node->States.contains(vsSelected);
    const TDTSelectionOptions selection = FOptions->SelectionOptions();
    int overlayIndex = -1;
    const TDTImageList* overlayList = nullptr;
    if (doOverlay) {
        bool overlayGhosted = false;
        overlayList = DoGetImageIndex(node, ikOverlay, info.Column, overlayGhosted, overlayIndex);
    }
    const bool drawEnabled = !node->States.contains(vsDisabled) && isEnabled();
    // Ghosted, cut and (drawn in their own box) selected images are washed
    // with the colour behind them, only while the tree shows as focused.
    QColor blendColor = FColors.BackgroundColor();
    if (selected && !image.Ghosted && !cutNode)
        blendColor = FColors.Resolved(paintFocused || paint.contains(toPopupMode) ? TDTColors::FocusedSelectionColor
                                                                                  : TDTColors::UnfocusedSelectionColor);
    const bool blend = paint.contains(toUseBlendedImages) && paintFocused
        && (image.Ghosted || cutNode
            || (selected && !selection.contains(toFullRowSelect) && !FOptions->MiscOptions().contains(toGridExtensions)));
    QPixmap picture = image.Images->Picture(image.Index, drawEnabled, style());
    const bool ownOverlay = overlayIndex >= 0 && overlayList == image.Images;
    if (ownOverlay && !picture.isNull()) {
        // An emblem from the image's own list is part of the picture (washed with it) and
        // marks its lower left corner, so the picture under it stays recognisable.
        const QPixmap overlay = overlayList->Picture(overlayIndex, drawEnabled, style());
        const int w = std::max(8, image.Images->Width() / 2);
        const int h = std::max(8, image.Images->Height() / 2);
        QPainter emblem(&picture);
        emblem.drawPixmap(QRect(0, image.Images->Height() - h, w, h), overlay);
    }
    if (blend) {
        QPainter wash(&picture);
        wash.setCompositionMode(QPainter::CompositionMode_SourceAtop);
        blendColor.setAlpha(128);
        wash.fillRect(picture.rect(), blendColor);
    }
    QPainter& p = *info.Canvas;
    const int y = image.YPos;
    p.drawPixmap(image.XPos, y, picture);
    if (overlayIndex < 0 || !overlayList || ownOverlay)
        return;
    // Another list's overlay is drawn over the picture, unwashed.
    p.drawPixmap(image.XPos, y, overlayList->Picture(overlayIndex, drawEnabled, style()));
}

void TBaseDataTree::PaintDropMark(QPainter& p, const QRect& rowRect)
{
    const QColor color = FColors.Resolved(TDTColors::DropMarkColor);
    const int l = rowRect.left(), r = rowRect.right() + 1;
    const int t = rowRect.top(), b = rowRect.bottom() + 1;
    QPolygon mark;
    if (FLastDropMode == dmAbove)
        mark << QPoint(l + 2, t) << QPoint(r - 2, t) << QPoint(r - 2, t + 6) << QPoint(r - 6, t + 2)
             << QPoint(l + 6, t + 2) << QPoint(l + 2, t + 6);
    else if (FLastDropMode == dmBelow)
        mark << QPoint(l + 2, b - 1) << QPoint(r - 2, b - 1) << QPoint(r - 2, b - 8) << QPoint(r - 7, b - 3)
             << QPoint(l + 7, b - 3) << QPoint(l + 2, b - 8);
    else
        return;
    p.save();
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawPolygon(mark);
    p.restore();
}

void TBaseDataTree::PaintSelectionRectangle(QPainter& p, const QRect& r, const QRect& clip)
{
    if (r.isEmpty() || !r.intersects(clip))
        return;
    // One rectangle for the whole band: each row paints the part it holds.
    p.save();
    p.setClipRect(clip, Qt::IntersectClip);
    PaintSelectionRectangleIn(p, r);
    p.restore();
}

void TBaseDataTree::PaintSelectionRectangleIn(QPainter& p, const QRect& r)
{
    if (FDrawSelectionMode == smBlendedRectangle || FStates.contains(tsUseThemes)) {
        QColor blend = FColors.Resolved(TDTColors::SelectionRectangleBlendColor);
        blend.setAlpha(FSelectionBlendFactor);
        p.fillRect(r, blend);
        p.setPen(FColors.Resolved(TDTColors::SelectionRectangleBorderColor));
        p.drawRect(r.adjusted(0, 0, -1, -1));
        return;
    }
    DrawFocusFrame(p, r);
}

void TBaseDataTree::DrawFocusFrame(QPainter& p, const QRect& r)
{
    // The dotted frame of a focus rectangle, white on black: it shows on any
    // background, a selection's included. An empty box has no frame.
    if (r.isEmpty())
        return;
    p.save();
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(Qt::black, 1));
    p.drawRect(r.adjusted(0, 0, -1, -1));
    p.setPen(QPen(Qt::white, 1, Qt::DotLine));
    p.drawRect(r.adjusted(0, 0, -1, -1));
    p.restore();
}

void TBaseDataTree::changeEvent(QEvent* event)
{
    QAbstractScrollArea::changeEvent(event);
    switch (event->type()) {
    case QEvent::StyleChange:
    case QEvent::ThemeChange:
        if (HasWindow() && FOptions->PaintOptions().contains(toThemeAware))
            DoStateChange({tsUseThemes});
        else if (HasWindow())
            DoStateChange({}, {tsUseThemes});
        // A theme change often comes in a burst; the scroll bars are applied
        // again once it has settled.
        FThemeTimer.start(500, this);
        viewport()->update();
        break;
    case QEvent::PaletteChange:
        viewport()->update();
        break;
    case QEvent::LayoutDirectionChange:
        if (!FHeader)
            break;
        // The new reading order reaches the columns that follow the tree,
        // the horizontal offset (counted from the other edge now) and the header.
        FHeader->ParentBiDiModeChanged();
        if (FOptions->AutoOptions().contains(toAutoBidiColumnOrdering))
            FHeader->Columns().ResetPositions(layoutDirection() == Qt::RightToLeft);
        UpdateHorizontalScrollBar(false);
        viewport()->update();
        break;
    case QEvent::EnabledChange:
    case QEvent::ActivationChange:
        if (!isEnabled() || !isActiveWindow())
            CancelMode();
        break;
    case QEvent::FontChange:
        // A larger font must not squeeze the rows: the default height grows to fit it.
        if (!IsLoading() && HasWindow()) {
            AutoScale();
            viewport()->update();
        }
        // The text is measured anew: the editor takes its new size.
        KeepEditOnItsRow();
        break;
    default:
        break;
    }
}
