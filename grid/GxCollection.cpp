// The flip panel, the button and their margin values.
#include "grid/GxCollection.h"

#include "grid/GxSharedDraw.h"

#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QLayout>
#include <QMenu>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <vector>

// The panel's button glyphs live in the program's resources.
static void initGridResources()
{
    // The static local makes the registration run once, however many panels are built. The
    // function stands outside the unnamed namespace because Q_INIT_RESOURCE cannot be used inside
    // one.
    static const bool done = [] {
        Q_INIT_RESOURCE(grid);
        return true;
    }();
    (void)done;
}

namespace {

constexpr int kClassicButtonSize = 9;
constexpr int kButtonGap = 4;        // between the panel's button and its caption
constexpr int kGlyphGap = 2;         // beside the panel's glyph
constexpr int kTopGradientRows = 4;
constexpr int kArrowOffset = 20;     // the drop arrow's left edge from the button's right

void fillRect(QPainter& p, const TRect& r, TColor c)
{
    if (!r.IsEmpty())
        p.fillRect(r.ToQRect(), ToQColor(c));
}

// Draws a frame one pixel thick that lies wholly inside r, whose right and bottom edges are
// exclusive: (0, 0, 10, 10) paints rows 0 and 9 and columns 0 and 9.
void frameRect(QPainter& p, const TRect& r, TColor c)
{
    if (r.IsEmpty())
        return;
    fillRect(p, TRect(r.Left, r.Top, r.Right, r.Top + 1), c);
    fillRect(p, TRect(r.Left, r.Bottom - 1, r.Right, r.Bottom), c);
    fillRect(p, TRect(r.Left, r.Top, r.Left + 1, r.Bottom), c);
    fillRect(p, TRect(r.Right - 1, r.Top, r.Right, r.Bottom), c);
}

// A line without its end point.
void lineTo(QPainter& p, int x1, int y1, int x2, int y2)
{
    // QPainter::drawLine paints its end point, so the end is pulled back one pixel towards the
    // start: from x 2 to x 7 the pixels 2 to 6 are drawn.
    const int dx = x2 > x1 ? -1 : (x2 < x1 ? 1 : 0);
    const int dy = y2 > y1 ? -1 : (y2 < y1 ? 1 : 0);
    p.drawLine(x1, y1, x2 + dx, y2 + dy);
}

// Offsets and heights are kept within what a widget can take (Qt keeps a
// widget below 2^23 pixels high), so sums of a few of them (header + margin
// + border) never overflow and a collapsed panel is as high as they say.
constexpr int kMaxExtent = 1 << 22;

// Takes a long long so that a product too large for int arrives whole and is then limited.
// Negative values are kept, down to -kMaxExtent; callers that need a height of at least 0 add
// their own std::max.
int WidgetExtent(long long value)
{
    return int(std::clamp<long long>(value, -kMaxExtent, kMaxExtent));
}

// Scales by m / d in double, so the product cannot overflow an int, and rounds halves away from
// zero: 21 * 3 / 2 = 31.5 gives 32. A zero divisor returns the value unscaled.
int mulDiv(int value, int m, int d)
{
    return d == 0 ? value : WidgetExtent(std::llround(double(value) * m / d));
}

} // namespace

// ---- Indent and margins ----

void TGxIndent::Changed()
{
    if (OnChange)
        OnChange(this);
}

void TGxIndent::SetLeft(int value)
{
    FLeft = WidgetExtent(value);
    Changed();
}

void TGxIndent::SetTop(int value)
{
    FTop = WidgetExtent(value);
    Changed();
}

// Goes through the setters, so OnChange fires once for each value copied and a listener sees the
// state between the two.
void TGxIndent::Assign(const TGxIndent& source)
{
    SetLeft(source.Left());
    SetTop(source.Top());
}

void TGxMargins::SetBottom(int value)
{
    FBottom = WidgetExtent(value);
    Changed();
}

void TGxMargins::SetRight(int value)
{
    FRight = WidgetExtent(value);
    Changed();
}

// A source that is a plain TGxIndent has no bottom or right, so only left and top are taken over
// and this object's other two values stay.
void TGxMargins::Assign(const TGxIndent& source)
{
    TGxIndent::Assign(source);
    if (const auto* m = dynamic_cast<const TGxMargins*>(&source)) {
        SetBottom(m->Bottom());
        SetRight(m->Right());
    }
}

TGxCollectionControl::TGxCollectionControl(QWidget* parent)
    : QWidget(parent)
{
    grabGesture(Qt::PanGesture);
}

// ---- Flip panel ----

TGxFlipPanel::TGxFlipPanel(QWidget* parent)
    : TGxCollectionControl(parent)
{
    // Has to come before the two images are loaded, since their ":/grid/" paths resolve only once
    // the resource is registered.
    initGridResources();
    FCollapseGlyph = QImage(QStringLiteral(":/grid/COLLAPSE.png"));
    FExpandGlyph = QImage(QStringLiteral(":/grid/FLIPPLUS.png"));
    FHeaderFont = font();
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // Qt no longer clears the widget before a paint, so what paintEvent leaves undrawn is not
    // erased for it.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Reached by Tab (its header shows the focus), never taken by a click.
    setFocusPolicy(Qt::TabFocus);
    // The margins are changed directly through their own object, so this callback is what carries
    // a new value into the contents margins.
    FInnerMargins.OnChange = [this](TGxIndent*) {
        realign();
        update();
    };
    resize(200, 200);
    SetPanelHeight(200);
    realign();
    // The destructor takes the panel off again with RemoveFlipPanel; the two calls must stay
    // paired, or a destroyed panel would remain registered.
    AddFlipPanel(this);
}

TGxFlipPanel::~TGxFlipPanel()
{
    RemoveFlipPanel(this);
}

QSize TGxFlipPanel::sizeHint() const
{
    return QSize(200, FPanelHeight);
}

void TGxFlipPanel::SetPanelHeight(int value)
{
    // Fixed, so neither a parent layout nor the children's own layout (whose
    // minimum would keep a collapsed panel open) decide it.
    FPanelHeight = std::max(0, WidgetExtent(value));
    setFixedHeight(FPanelHeight);
}

// Turns border, header and inner margins into the widget's contents margins, which a child layout
// and ChildArea both follow. With border 1, header height 24 and top margin 4, children start at y
// = 29. It must run after a change to any of these values.
void TGxFlipPanel::realign()
{
    const int b = FBorderWidth;
    setContentsMargins(b + FInnerMargins.Left(), b + FHeaderHeight + FInnerMargins.Top(),
                       b + FInnerMargins.Right(), b + FInnerMargins.Bottom());
}

TRect TGxFlipPanel::ChildArea() const
{
    const QMargins m = contentsMargins();
    return TRect(m.left(), m.top(), width() - m.right(), height() - m.bottom());
}

// Serves both painting and hit testing, so the button reacts where it is drawn. The themed size
// comes from the expand glyph in either state, which keeps the spot steady across a flip. With
// header height 24 and a glyph 16 high, top is 12 - 8 - 1 = 3; the classic box spans 7 to 16.
TRect TGxFlipPanel::ButtonRect() const
{
    const int left = FDrawDirection == diRightToLeft ? width() - FExpandGlyph.width() - kButtonGap : FIndent;
    if (!ThemesActive())
        return TRect(left, FHeaderHeight / 2 - 5, left + kClassicButtonSize, FHeaderHeight / 2 - 5 + kClassicButtonSize);
    const int top = FHeaderHeight / 2 - FExpandGlyph.height() / 2 - 1;
    return TRect(left, top, left + FExpandGlyph.width(), top + FExpandGlyph.height());
}

// Adds delta to the height of each flip panel up the parent chain, passing over other widgets in
// between, so that nested panels make room for the flip or give it back.
void TGxFlipPanel::growAncestors(int delta)
{
    if (delta == 0)
        return;
    for (QWidget* w = parentWidget(); w; w = w->parentWidget())
        if (auto* panel = qobject_cast<TGxFlipPanel*>(w))
            panel->SetPanelHeight(panel->FPanelHeight + delta);
}

// Flips the panel, fits the panels around it, reports through OnChange and then collapses its
// siblings if AutoCollapse is set. Nothing happens, and OnChange stays silent, when the state is
// already the one asked for or AllowFlip is off.
void TGxFlipPanel::SetExpanded(bool value)
{
    if (value == FExpanded || !AllowFlip)
        return;
    // The OnChange handlers of this panel and of the siblings it collapses
    // may delete panels: this one, or a sibling not yet collapsed.
    const QPointer<TGxFlipPanel> self(this);
    FFlipping = true;
    // The flip is over however it ends, a handler's failure included: a mark
    // left behind would stop the header repainting when the panel moves.
    struct EndFlip {
        // A reference is enough here: endFlip is declared after self and so is destroyed before
        // it.
        const QPointer<TGxFlipPanel>& panel;
        ~EndFlip()
        {
            if (panel)
                panel->FFlipping = false;
        }
    } endFlip{self};
    if (value) {
        // FullHeight is limited before use, so growAncestors and SetPanelHeight work with the same
        // number. Ancestors grow first here and shrink last in the other branch, so they do not
        // get shorter than the open panel needs.
        const int full = std::max(0, WidgetExtent(FullHeight));
        growAncestors(full - FPanelHeight);
        SetPanelHeight(full);
    } else {
        // The present height is kept for the next opening. A panel 200 high with a collapsed
        // height of 24 stores 200 and hands delta -176 to its ancestors; opening it later hands
        // back +176.
        FullHeight = std::max(FPanelHeight, WidgetExtent(CollapsedHeight()));
        // Taken before SetPanelHeight, which overwrites the FPanelHeight it is computed from.
        const int delta = CollapsedHeight() - FPanelHeight;
        SetPanelHeight(CollapsedHeight());
        growAncestors(delta);
    }
    // Set before OnChange runs, so a handler reads the new state, and a call from it with the same
    // value returns at once.
    FExpanded = value;
    // A panel its handler deleted ends the flip quietly: the panel that
    // collapses its siblings goes on with those left.
    try {
        if (OnChange)
            OnChange(this);
    } catch (const EControlGone&) {
        // EControlGone is swallowed only if this panel is the one that has gone; while it lives,
        // the exception concerns something else and passes on.
        if (self)
            throw;
    }
    if (!self)
        return;
    update(ButtonRect().ToQRect());
    if (value && AutoCollapse && parentWidget()) {
        // The siblings are copied out first because a handler may delete or add children while the
        // loop runs, which would upset a walk over children() itself. The QPointers turn null for
        // those deleted.
        std::vector<QPointer<TGxFlipPanel>> siblings;
        for (QObject* o : parentWidget()->children())
            if (auto* sibling = qobject_cast<TGxFlipPanel*>(o); sibling && sibling != this)
                siblings.emplace_back(sibling);
        for (const QPointer<TGxFlipPanel>& sibling : siblings) {
            if (sibling)
                sibling->SetExpanded(false);
            // A sibling's handler may have deleted this panel, after which no member may be
            // touched, not even for the update below.
            if (!self)
                return;
        }
    }
    if (value)
        realign();
    update();
}

void TGxFlipPanel::SetAdaptiveColors(bool value)
{
    FAdaptiveColors = value;
    update();
}

void TGxFlipPanel::SetBackgroundColor(TColor value)
{
    FBackgroundColor = value;
    update();
}

void TGxFlipPanel::SetBackgroundStyle(TFlipBackgroundStyle value)
{
    FBackgroundStyle = value;
    update();
}

void TGxFlipPanel::SetBorderColor(TColor value)
{
    FBorderColor = value;
    update();
}

void TGxFlipPanel::SetBorderWidth(int value)
{
    FBorderWidth = std::max(0, WidgetExtent(value));
    realign();
    update();
}

// The old shortcut is released before a new one is grabbed, or the former caption's key would go
// on flipping the panel. "&Details" grabs Alt+D; a caption without a mnemonic leaves the id at 0,
// meaning none.
void TGxFlipPanel::grabMnemonic()
{
    if (FShortcutId)
        releaseShortcut(FShortcutId);
    FShortcutId = 0;
    const QKeySequence key = QKeySequence::mnemonic(FCaption);
    if (!key.isEmpty())
        FShortcutId = grabShortcut(key);
}

void TGxFlipPanel::SetCaption(const QString& value)
{
    FCaption = value;
    grabMnemonic();
    update();
}

void TGxFlipPanel::SetCaptionCollapsed(const QString& value)
{
    // The collapsed caption is on screen only while the panel is closed, so an open one needs no
    // repaint.
    FCaptionCollapsed = value;
    if (!FExpanded)
        update();
}

void TGxFlipPanel::SetCollapseGlyph(const QImage& value)
{
    FCollapseGlyph = value;
}

void TGxFlipPanel::SetColor(TColor value)
{
    FColor = value;
    update();
}

void TGxFlipPanel::SetColorScheme(TColorScheme value)
{
    FColorScheme = value;
    update();
}

void TGxFlipPanel::SetDrawDirection(TDirection value)
{
    FDrawDirection = value;
    update();
}

void TGxFlipPanel::SetExpandGlyph(const QImage& value)
{
    FExpandGlyph = value;
    update(ButtonRect().ToQRect());
}

void TGxFlipPanel::SetGlyph(const QImage& value)
{
    // The glyph is stored in its converted form, so paintEvent can draw it as it is.
    FGlyph = FTransparentGlyph ? WithTransparentCorner(value) : value;
    update();
}

void TGxFlipPanel::SetHeaderColor(TColor value)
{
    FHeaderColor = value;
    update(HeaderRect().ToQRect());
}

void TGxFlipPanel::SetHeaderFont(const QFont& value)
{
    FHeaderFont = value;
    // A font set from outside ends the link to the panel's own font. SetParentHeaderFont and
    // changeEvent raise FFontSync around their calls, so their copying of font() does not break
    // the link it serves.
    if (!FFontSync)
        FParentHeaderFont = false;
    update();
}

void TGxFlipPanel::SetHeaderHeight(int value)
{
    // The height is part of the top contents margin, so the children have to be moved along with
    // the header.
    FHeaderHeight = WidgetExtent(value);
    realign();
    update();
}

void TGxFlipPanel::SetHeaderStyle(THeaderStyle value)
{
    FHeaderStyle = value;
    update(HeaderRect().ToQRect());
}

void TGxFlipPanel::SetIndent(int value)
{
    FIndent = WidgetExtent(value);
    update();
}

void TGxFlipPanel::SetParentHeaderFont(bool value)
{
    FParentHeaderFont = value;
    if (value) {
        FFontSync = true;
        SetHeaderFont(font());
        FFontSync = false;
    }
}

void TGxFlipPanel::SetShowButtons(bool value)
{
    FShowButtons = value;
    update();
}

void TGxFlipPanel::SetShowGlyph(bool value)
{
    FShowGlyph = value;
    update();
}

void TGxFlipPanel::SetTransparentButtons(bool value)
{
    FTransparentButtons = value;
    update();
}

void TGxFlipPanel::SetTransparentGlyph(bool value)
{
    FTransparentGlyph = value;
    if (value)
        FGlyph = WithTransparentCorner(FGlyph);
    update();
}

// Scales by m / d, so 144 and 96 turn a header of 24 into 36. FullHeight is scaled along with the
// current height, or a closed panel would later open to its old size. Of the inner margins only
// the top one is scaled.
void TGxFlipPanel::ScalePanel(int m, int d)
{
    if (d == 0)
        return;
    FullHeight = mulDiv(FullHeight, m, d);
    FHeaderHeight = mulDiv(FHeaderHeight, m, d);
    SetPanelHeight(mulDiv(FPanelHeight, m, d));
    FInnerMargins.SetTop(mulDiv(FInnerMargins.Top(), m, d));
    // A header font that follows the panel's own is left alone here, because it changes through
    // changeEvent when that font does.
    if (m != d && !FParentHeaderFont) {
        // QFont gives pixelSize() as -1 when the size was set in points, so the test finds which
        // unit the font uses and scales in that unit.
        if (FHeaderFont.pixelSize() > 0)
            FHeaderFont.setPixelSize(mulDiv(FHeaderFont.pixelSize(), m, d));
        else
            FHeaderFont.setPointSize(mulDiv(FHeaderFont.pointSize(), m, d));
    }
    realign();
    update();
}

bool TGxFlipPanel::event(QEvent* e)
{
    return EnterControlEventFromQt(this, e, [&] { return PanelEvent(e); });
}

bool TGxFlipPanel::PanelEvent(QEvent* e)
{
    // The id is compared because a shortcut event says only which grabbed shortcut fired; others
    // go on to the base class.
    if (e->type() == QEvent::Shortcut && static_cast<QShortcutEvent*>(e)->shortcutId() == FShortcutId) {
        Toggle();
        return true;
    }
    return TGxCollectionControl::event(e);
}

void TGxFlipPanel::keyPressEvent(QKeyEvent* e)
{
    // From the keyboard the header is the panel's one button: Space or Enter
    // flips it where a click on the header or its button would.
    const int key = e->key();
    // Enter on the numeric keypad carries KeypadModifier, so that one modifier is let through.
    // Ctrl+Enter, for example, goes to the base class instead.
    if ((key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter) &&
        !(e->modifiers() & ~Qt::KeypadModifier) && FlipKind != fkNone) {
        Toggle();
        e->accept();
        return;
    }
    TGxCollectionControl::keyPressEvent(e);
}

void TGxFlipPanel::focusInEvent(QFocusEvent* e)
{
    update(HeaderRect().ToQRect());
    TGxCollectionControl::focusInEvent(e);
}

void TGxFlipPanel::focusOutEvent(QFocusEvent* e)
{
    update(HeaderRect().ToQRect());
    TGxCollectionControl::focusOutEvent(e);
}

void TGxFlipPanel::mousePressEvent(QMouseEvent* e)
{
    FMouseDown = true;
    FDownPoint = e->position().toPoint();
    TGxCollectionControl::mousePressEvent(e);
}

void TGxFlipPanel::mouseReleaseEvent(QMouseEvent* e)
{
    FMouseDown = false;
    if (e->button() != Qt::LeftButton)
        return;
    const QPoint at = e->position().toPoint();
    // With fkButton a hidden button cannot be hit, hence the test of FShowButtons. With
    // fkHeaderAndButton a click in HeaderRect is enough, whether or not the button is shown.
    if ((FlipKind == fkButton && FShowButtons && ButtonRect().Contains(at))
        || (FlipKind == fkHeaderAndButton && HeaderRect().Contains(at)))
        Toggle();
}

// The gradient is stretched over the body, so a new size shifts the colours of rows that were
// already visible.
void TGxFlipPanel::resizeEvent(QResizeEvent* e)
{
    if (FBackgroundStyle == bsVertGradient)
        update(BodyRect().ToQRect());
    TGxCollectionControl::resizeEvent(e);
}

// These header styles are redrawn at a new position. During a flip the moves are left out, since
// SetExpanded asks for a full repaint itself.
void TGxFlipPanel::moveEvent(QMoveEvent* e)
{
    if ((FHeaderStyle == hsTransparent || FHeaderStyle == hsDarkGloss) && !FFlipping)
        update();
    TGxCollectionControl::moveEvent(e);
}

void TGxFlipPanel::changeEvent(QEvent* e)
{
    // Keeps a linked header font in step with the widget's font; FFontSync stops SetHeaderFont
    // from taking this as a font chosen by the caller.
    if (e->type() == QEvent::FontChange && FParentHeaderFont) {
        FFontSync = true;
        SetHeaderFont(font());
        FFontSync = false;
    } else if (e->type() == QEvent::StyleChange || e->type() == QEvent::PaletteChange) {
        update();
    }
    TGxCollectionControl::changeEvent(e);
}

// With adaptive colours off the set header colour is used as it is. Otherwise a panel placed
// directly in another flip panel uses its own FColor, and the rest take a scheme colour, or the
// button face without themes.
TColor TGxFlipPanel::headerBrushColor() const
{
    if (!FAdaptiveColors)
        return FHeaderColor;
    if (qobject_cast<const TGxFlipPanel*>(parentWidget()))
        return FColor;
    return ThemesActive() ? GetSchemeColor(18, FColorScheme) : clBtnFace;
}

void TGxFlipPanel::paintHeader(QPainter& p)
{
    const TRect h = HeaderRect();
    const TColor brush = headerBrushColor();
    switch (FHeaderStyle) {
    case hsAuto:
        if (ThemesActive())
            ThemedDraw(this, p, h, QStringLiteral("explorerbar"), 0, 1);
        else
            fillRect(p, h, brush);
        break;
    case hsFadeAway:
        TGraphicsProvider::DrawHorizontalGradient(p, h, brush, FColor);
        break;
    case hsGradient:
        DrawVerticalGradient(p, h, FColor, brush);
        break;
    case hsInverseGradient:
        DrawVerticalGradient(p, h, brush, FColor);
        break;
    case hsSchemeGlow:
        DrawSchemeGlowHeader(p, h, GetSchemeColor(4, FColorScheme), GetSchemeColor(3, FColorScheme), FHeaderHeight);
        break;
    case hsSolid:
        fillRect(p, h, brush);
        break;
    case hsTopGradient:
        // Only the first 4 rows carry the gradient. The fill below it reaches to the bottom of the
        // widget, past the header, which works because paintBody runs afterwards and draws the
        // body over it.
        DrawVerticalGradient(p, TRect(0, 0, width(), kTopGradientRows), brush, FColor);
        fillRect(p, TRect(0, kTopGradientRows, width(), height()), FColor);
        break;
    case hsTransparent:
        DrawParentBackground(this, p);
        break;
    case hsDarkGloss:
        fillRect(p, h, clBlack);
        DrawDarkGlossHeader(p, h);
        break;
    case hsFramedGlow:
        frameRect(p, h, brush);
        frameRect(p, h.Inflate(-1, -1), FColor);
        DrawFramedGlowHeader(p, h, brush, FColor);
        break;
    }
}

void TGxFlipPanel::paintBody(QPainter& p)
{
    const TRect body = BodyRect();
    switch (FBackgroundStyle) {
    case bsSolid:
        fillRect(p, body, FColor);
        break;
    case bsVertGradient:
        DrawVerticalGradient(p, body, FColor, FBackgroundColor);
        break;
    case bsTransparent:
        if (FHeaderStyle != hsTransparent && FHeaderStyle != hsDarkGloss)
            DrawParentBackground(this, p);
        break;
    }
}

QImage TGxFlipPanel::buttonGlyph(const QImage& glyph) const
{
    return FTransparentButtons ? WithTransparentCorner(glyph) : glyph;
}

// x goes in as the indent and comes out as the place where a glyph or the caption may start:
// indent 4 and a glyph 16 wide give 4 + 16 + 4 = 24. Right to left the button stands at the far
// edge, so x is left unchanged.
void TGxFlipPanel::paintButton(QPainter& p, int& x)
{
    const TRect button = ButtonRect();
    if (FDrawDirection != diRightToLeft)
        x = FIndent + FExpandGlyph.width() + kButtonGap;
    if (ThemesActive()) {
        p.drawImage(button.Left, button.Top, buttonGlyph(FExpanded ? FCollapseGlyph : FExpandGlyph));
        return;
    }
    frameRect(p, button, clGrayText);
    p.save();
    p.setPen(ToQColor(clBlack));
    const int bx = button.Left;
    const int by = button.Top;
    // Since lineTo leaves out the end point, the minus covers columns 2 to 6 of the 9 pixel box on
    // row 4, its middle. The upright that makes it a plus covers rows 2 to 6 on column 4.
    lineTo(p, bx + 2, by + 4, bx + 7, by + 4);
    if (!FExpanded)
        lineTo(p, bx + 4, by + 2, bx + 4, by + 7);
    p.restore();
}

// The order of the layers matters: header, focus frame and body lie beneath the button, glyph and
// caption, and the border comes last so that nothing covers it.
void TGxFlipPanel::paintEvent(QPaintEvent*)
{
    const TPaintHold hold(this);
    QPainter p(this);
    p.setFont(font());
    paintHeader(p);
    if (hasFocus())
        TGraphicsProvider::DrawFocusFrame(p, HeaderRect(), false);
    paintBody(p);

    p.setFont(FHeaderFont);
    int x = FIndent;
    if (FShowButtons)
        paintButton(p, x);
    if (!FGlyph.isNull() && FShowGlyph) {
        const int top = FHeaderHeight / 2 - FGlyph.height() / 2;
        // Left to right, the glyph sits 2 pixels from the right edge and leaves the caption where
        // it is. In the other case it is drawn at x and pushes the caption on by its own width
        // plus 2.
        if (FDrawDirection == diLeftToRight) {
            p.drawImage(width() - FGlyph.width() - kGlyphGap, top, FGlyph);
        } else {
            p.drawImage(x, top, FGlyph);
            x += FGlyph.width() + kGlyphGap;
        }
    }
    const QString caption = !FCaptionCollapsed.isEmpty() && !FExpanded ? FCaptionCollapsed : FCaption;
    p.setPen(palette().color(QPalette::WindowText));
    DrawTextRectEx(p, TRect(x, 0, width(), FHeaderHeight), taLeftJustify, caption, false);

    const TColor border = FAdaptiveColors ? GetSchemeColor(2, FColorScheme) : FBorderColor;
    TRect frame(0, 0, width(), height());
    // Each pass draws a frame one pixel thick and moves one pixel inwards, so a width of 3 paints
    // rings 0, 1 and 2. Once the rectangle is used up, frameRect ignores it.
    for (int i = 0; i < FBorderWidth; ++i) {
        frameRect(p, frame, border);
        frame = frame.Inflate(-1, -1);
    }
}

// ---- Button ----

TGxButton::TGxButton(QWidget* parent)
    : TGxCollectionControl(parent)
{
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_OpaquePaintEvent);
    resize(75, 23);
    // The connection is kept so that the destructor can cut it. The signal comes for focus changes
    // throughout the application, which is how a default button learns that another button took or
    // lost the focus.
    FFocusWatch = connect(qApp, &QApplication::focusChanged, this,
                          [this](QWidget*, QWidget* now) { EnterControlFromQt(this, [&] { focusMoved(now); }); });
}

TGxButton::~TGxButton()
{
    // The widget's own destruction moves the focus on, while this part of it
    // is gone already: the focus watch ends first.
    disconnect(FFocusWatch);
    if (FWatchedWindow)
        FWatchedWindow->removeEventFilter(this);
}

bool TGxButton::IsPressedLook() const
{
    return FSpaceDown || (FHot && FMouseDown) || FDown;
}

// FActive marks a button that answers Enter. While a TGxButton has the focus it is that one alone;
// when the focus is on anything else, or nowhere, it is the button with FDefault set.
void TGxButton::focusMoved(QWidget* now)
{
    if (auto* button = qobject_cast<TGxButton*>(now))
        FActive = button == this;
    else
        FActive = FDefault;
    update();
}

void TGxButton::SetDefault(bool value)
{
    FDefault = value;
    // Works FActive out again from the present focus, so the new setting counts without waiting
    // for the focus to move.
    focusMoved(QApplication::focusWidget());
}

void TGxButton::SetDown(bool value)
{
    FDown = value;
    update();
}

// The grey image is made from the shown one, so both share the same transparent parts. FGlyph
// itself stays untouched, which lets SetTransparent be switched either way and rebuild from the
// original.
void TGxButton::rebuildGlyphs()
{
    FShownGlyph = FTransparent ? WithTransparentCorner(FGlyph) : FGlyph;
    FDisabledGlyph = FShownGlyph.isNull() ? QImage() : FShownGlyph.convertToFormat(QImage::Format_ARGB32);
    if (!FDisabledGlyph.isNull())
        GrayBitmap(FDisabledGlyph);
    update();
}

void TGxButton::SetGlyph(const QImage& value)
{
    FGlyph = value;
    rebuildGlyphs();
}

void TGxButton::SetGlyphSpacing(int value)
{
    FGlyphSpacing = value;
    update();
}

void TGxButton::SetLayout(TGxButtonLayout value)
{
    FLayout = value;
    update();
}

void TGxButton::SetShowArrow(bool value)
{
    FShowArrow = value;
    update();
}

void TGxButton::SetTransparent(bool value)
{
    FTransparent = value;
    if (!FGlyph.isNull())
        rebuildGlyphs();
}

void TGxButton::SetCaption(const QString& value)
{
    FCaption = value;
    if (FShortcutId)
        releaseShortcut(FShortcutId);
    FShortcutId = 0;
    const QKeySequence key = QKeySequence::mnemonic(value);
    if (!key.isEmpty())
        FShortcutId = grabShortcut(key);
    update();
}

void TGxButton::SetColor(TColor value)
{
    FColor = value;
    update();
}

// Runs a click from mouse, keyboard or shortcut alike: the dialog gets its result, OnClick runs,
// and a nonzero ModalResult then closes the dialog. In a window that is not a QDialog only OnClick
// takes effect.
void TGxButton::Click()
{
    // OnClick may delete the button, or the dialog with it.
    const QPointer<QDialog> dialog = qobject_cast<QDialog*>(window());
    // Copied because the button may be gone after OnClick. A handler that changes ModalResult
    // therefore affects the next click, not this one.
    const int result = ModalResult;
    // Set ahead of OnClick, so a handler that reads the dialog's result finds the value of this
    // click.
    if (dialog && result != 0)
        dialog->setResult(result);
    // A button its handler deleted still closes its dialog, if that is left.
    const QPointer<TGxButton> self(this);
    try {
        if (OnClick)
            OnClick(this);
    } catch (const EControlGone&) {
        if (self)
            throw;
    }
    if (dialog && result != 0)
        dialog->done(result);
}

bool TGxButton::event(QEvent* e)
{
    return EnterControlEventFromQt(this, e, [&] { return ButtonEvent(e); });
}

bool TGxButton::ButtonEvent(QEvent* e)
{
    if (e->type() == QEvent::Shortcut && static_cast<QShortcutEvent*>(e)->shortcutId() == FShortcutId) {
        // A disabled button still consumes its shortcut event but does not click.
        if (isEnabled())
            Click();
        return true;
    }
    return TGxCollectionControl::event(e);
}

// Returns true if the key clicked this button, which tells both callers that it is used up. Shift,
// Ctrl or Alt rule it out, while Enter on the keypad passes. Enter needs FActive and Escape needs
// Cancel, so the button need not have the focus.
bool TGxButton::dialogKey(QKeyEvent* e)
{
    if (!isEnabled() || !isVisible() || (e->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier)))
        return false;
    const bool enter = e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter;
    if ((enter && FActive) || (e->key() == Qt::Key_Escape && Cancel)) {
        Click();
        return true;
    }
    return false;
}

bool TGxButton::eventFilter(QObject* watched, QEvent* e)
{
    // Enter and Escape that no control of the window took reach the window.
    if (watched == FWatchedWindow && e->type() == QEvent::KeyPress)
        return EnterControlEventFromQt(this, e, [&] { return dialogKey(static_cast<QKeyEvent*>(e)); });
    return TGxCollectionControl::eventFilter(watched, e);
}

void TGxButton::showEvent(QShowEvent* e)
{
    // The window is looked up on each show because the button may have been moved to another one
    // since; the filter then leaves the old window and goes to the new.
    if (FWatchedWindow != window()) {
        if (FWatchedWindow)
            FWatchedWindow->removeEventFilter(this);
        FWatchedWindow = window();
        // A button that is its own window needs no filter, since its keyPressEvent already calls
        // dialogKey.
        if (FWatchedWindow != this)
            FWatchedWindow->installEventFilter(this);
    }
    TGxCollectionControl::showEvent(e);
}

void TGxButton::keyPressEvent(QKeyEvent* e)
{
    // Space only presses the button here; the click follows on release. Auto-repeat is left out so
    // that holding the key counts as one press.
    if (e->key() == Qt::Key_Space && !e->isAutoRepeat()) {
        FSpaceDown = true;
        update();
        return;
    }
    if (dialogKey(e))
        return;
    // An ignored key travels up through the parents to the window, where the filters of other
    // buttons can still take it.
    e->ignore();
}

void TGxButton::keyReleaseEvent(QKeyEvent* e)
{
    // FSpaceDown ties the release to a press this button received; a Space pressed elsewhere and
    // let go here does not click.
    if (e->key() == Qt::Key_Space && !e->isAutoRepeat() && FSpaceDown) {
        FSpaceDown = false;
        update();
        // Comes last because the handler may delete the button, so its state is reset and
        // repainted beforehand.
        Click();
        return;
    }
    e->ignore();
}

void TGxButton::mousePressEvent(QMouseEvent* e)
{
    if (e->button() != Qt::LeftButton)
        return;
    FMouseDown = true;
    if (!hasFocus())
        setFocus(Qt::MouseFocusReason);
    update();
    // The menu opens at the button's lower left corner. FMouseDown is cleared so that the mouse
    // release that follows does not count as a click too.
    if (FShowArrow && PopupMenu) {
        PopupMenu->popup(mapToGlobal(QPoint(0, height())));
        FMouseDown = false;
    }
}

void TGxButton::mouseReleaseEvent(QMouseEvent* e)
{
    if (e->button() != Qt::LeftButton)
        return;
    // Remembered before the flag is reset. A click needs both a press that began here and a
    // release inside the button, so dragging off cancels it.
    const bool wasDown = FMouseDown;
    FMouseDown = false;
    update();
    if (wasDown && rect().contains(e->position().toPoint()))
        Click();
}

void TGxButton::mouseDoubleClickEvent(QMouseEvent* e)
{
    // The second press is a press like any other; the double click is
    // reported only while switched on.
    if (EnableDblClick && e->button() == Qt::LeftButton && OnDblClick)
        OnDblClick(this);
    // Qt sends a double click in place of the second press. Without this call FMouseDown would
    // stay unset and the second release would not click.
    mousePressEvent(e);
}

void TGxButton::enterEvent(QEnterEvent* e)
{
    FHot = true;
    update();
    TGxCollectionControl::enterEvent(e);
}

void TGxButton::leaveEvent(QEvent* e)
{
    FHot = false;
    update();
    TGxCollectionControl::leaveEvent(e);
}

void TGxButton::focusInEvent(QFocusEvent* e)
{
    update();
    TGxCollectionControl::focusInEvent(e);
}

void TGxButton::focusOutEvent(QFocusEvent* e)
{
    update();
    TGxCollectionControl::focusOutEvent(e);
}

void TGxButton::changeEvent(QEvent* e)
{
    if (e->type() == QEvent::EnabledChange || e->type() == QEvent::StyleChange || e->type() == QEvent::PaletteChange)
        update();
    TGxCollectionControl::changeEvent(e);
}

void TGxButton::paintBackground(QPainter& p)
{
    TRect r(0, 0, width(), height());
    if (ThemesActive()) {
        fillRect(p, r, FColor);
        int state = 1;
        // The first match wins: pressed comes before hover, hover before a button merely held
        // down, and that before focus. The enabled test afterwards overrides them all.
        if (FSpaceDown || (FHot && (FMouseDown || FDown)))
            state = 3;
        else if (FHot)
            state = 2;
        else if (FDown)
            state = 3;
        else if (hasFocus())
            state = 5;
        if (!isEnabled())
            state = 4;
        ThemedDraw(this, p, r, QStringLiteral("button"), 1, state);
        // A button that stays down (or is pressed) still shows that it has
        // the focus: the pressed look alone would hide it from the keyboard.
        if (hasFocus() && isEnabled())
            TGraphicsProvider::DrawFocusFrame(p, r.Inflate(-3, -3), false);
        return;
    }
    // The focus frame takes the outermost pixel, and the classic button is drawn one pixel smaller
    // inside it.
    if (hasFocus()) {
        frameRect(p, r, clWindowFrame);
        r = r.Inflate(-1, -1);
    }
    fillRect(p, r, clBtnFace);
    if (IsPressedLook()) {
        frameRect(p, r, clBtnShadow);
        return;
    }
    // Raised: light top-left, dark bottom-right, and a shadow line inside.
    fillRect(p, TRect(r.Left, r.Top, r.Right - 1, r.Top + 1), clBtnHighlight);
    fillRect(p, TRect(r.Left, r.Top, r.Left + 1, r.Bottom - 1), clBtnHighlight);
    fillRect(p, TRect(r.Left, r.Bottom - 1, r.Right, r.Bottom), cl3DDkShadow);
    fillRect(p, TRect(r.Right - 1, r.Top, r.Right, r.Bottom), cl3DDkShadow);
    fillRect(p, TRect(r.Left + 1, r.Bottom - 2, r.Right - 1, r.Bottom - 1), clBtnShadow);
    fillRect(p, TRect(r.Right - 2, r.Top + 1, r.Right - 1, r.Bottom - 1), clBtnShadow);
}

void TGxButton::paintEvent(QPaintEvent*)
{
    const TPaintHold hold(this);
    QPainter p(this);
    paintBackground(p);
    p.setFont(font());
    p.setPen(palette().color(QPalette::ButtonText));
    const bool enabled = isEnabled();
    const QImage& g = enabled ? FShownGlyph : FDisabledGlyph;
    const int w = width();
    const int h = height();
    // Draws with the font and pen set above; a disabled button gets embossed text, to go with the
    // grey glyph chosen for it.
    auto caption = [&](const TRect& r, int alignment) {
        if (enabled)
            DrawTextRectEx(p, r, alignment, FCaption, false);
        else
            DrawEmbossedText(p, r, FCaption, alignment, false);
    };
    if (g.isNull()) {
        caption(TRect(0, 0, w, h - 1), taCenter);
    } else {
        QString plain = FCaption;
        // Strips the mnemonic marks so that only visible characters are measured. Doubled
        // ampersands are parked as \x01 first, or they would be removed too: "Save && &Exit"
        // becomes "Save & Exit".
        plain.replace(QStringLiteral("&&"), QStringLiteral("\x01")).remove(u'&').replace(u'\x01', u'&');
        const int tw = plain.isEmpty() ? 0 : p.fontMetrics().horizontalAdvance(plain);
        const int th = plain.isEmpty() ? 0 : p.fontMetrics().height();
        // Without a caption text size and spacing are 0, so the glyph ends up centred in each
        // layout.
        const int s = plain.isEmpty() ? 0 : FGlyphSpacing;
        const int gw = g.width();
        const int gh = g.height();
        const int gx = w / 2 - gw / 2;
        const int gy = h / 2 - gh / 2;
        switch (FLayout) {
        case blGlyphLeft: {
            // Glyph and text share the middle: in a width of 100, with a glyph 16 wide, text 40
            // wide and spacing 4, gx is 42, the glyph starts at 22 and the caption at 42.
            const int x = gx - tw / 2;
            p.drawImage(x, gy, g);
            caption(TRect(x + gw + s, 0, w, h), taLeftJustify);
            break;
        }
        case blGlyphRight: {
            // With the same numbers the glyph starts at 42 + 20 = 62 and the caption at 62 - 40 -
            // 4 = 18.
            const int x = gx + tw / 2;
            p.drawImage(x, gy, g);
            caption(TRect(x - tw - s, 0, w, h), taLeftJustify);
            break;
        }
        case blGlyphTop: {
            // The glyph moves up by half the text height and the caption starts right below it. At
            // height 60, with a glyph 16 high and text 14 high, the glyph covers 15 to 31 and the
            // text 31 to 45.
            p.drawImage(gx, gy - th / 2, g);
            const int y = gy + gh - th / 2;
            caption(TRect(0, y, w, y + th), taCenter);
            break;
        }
        case blGlyphBottom: {
            p.drawImage(gx, gy + th / 2, g);
            const int y = gy + th / 2 - th;
            caption(TRect(0, y, w, y + th), taCenter);
            break;
        }
        }
    }
    if (FShowArrow) {
        // For a width of 100 and a height of 30, x0 is 80 and the triangle points down from (81,
        // 13) and (88, 13) to (84, 17).
        const int x0 = w - kArrowOffset;
        const QPoint arrow[3] = {QPoint(x0 + 1, h / 2 - 2), QPoint(x0 + 8, h / 2 - 2), QPoint(x0 + 4, h / 2 + 2)};
        p.setPen(Qt::black);
        p.setBrush(Qt::black);
        p.drawPolygon(arrow, 3);
    }
}
