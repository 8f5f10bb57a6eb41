// The flip panel and the button, as real widgets: collapsing and expanding,
// nested panels, AutoCollapse, clicks and the accelerator, the child area,
// the header looks and body backgrounds in classic mode; the button's
// layouts, stay-down state, keys, popup, disabled look and modal result.
#include "ColumnTestSupport.h"
#include "GridTestSupport.h"

#include "grid/GxCollection.h"
#include "grid/GxSharedDraw.h"
#include "grid/GxThemesSupport.h"

#include <QDialog>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>

// This file's helpers keep to a namespace of their own: the suite is
// compiled in one unit with other files of its folder, whose helpers
// may share their names.
namespace flip_panel_test {

using gridtest::ClassicLook;
using gridtest::ClassicPalette;

namespace {

// The point is in the widget's own coordinates, so y 9 is the middle of an 18-pixel header
// wherever the panel stands. Press and release are sent together, with no modifier keys.
void click(QWidget* w, QPoint at, Qt::MouseButton button = Qt::LeftButton)
{
    QTest::mouseClick(w, button, {}, at);
}

// The fixed RGB32 format makes pixels opaque and whole images comparable with ==, whatever format
// the platform grabs in. Grabbing also works on a widget that was not shown, as many tests here
// rely on.
QImage grabImage(QWidget* w)
{
    return w->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// The result is opaque, like the pixels of an RGB32 grab, so the two compare as plain numbers.
QRgb rgb(TColor c)
{
    return ToQColor(c).rgb();
}

// The bounding box of the pixels of one colour.
QRect boxOf(const QImage& img, QRgb colour)
{
    // Starts null, and uniting a null rectangle with a pixel gives that pixel. When the colour
    // does not occur the box stays invalid, which callers test with isValid().
    QRect box;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (img.pixel(x, y) == colour)
                box |= QRect(x, y, 1, 1);
    return box;
}

} // namespace

// The collapsed height is the header plus the top inner margin. FullHeight keeps the height to
// return to, and OnChange fires when the state really changes.
TEST(GxFlipPanel, CollapsesToTheHeaderAndExpandsToItsOldHeight)
{
    QWidget host;
    TGxFlipPanel panel(&host);
    panel.SetPanelHeight(120);
    panel.InnerMargins().SetTop(5);
    int changes = 0;
    panel.OnChange = [&](TGxFlipPanel* sender) {
        EXPECT_EQ(sender, &panel);
        ++changes;
    };
    panel.SetExpanded(false);
    // Header 18 plus top margin 5 gives 23, while the 120 of the expanded panel moves into
    // FullHeight.
    EXPECT_EQ(panel.height(), 18 + 5);
    EXPECT_EQ(panel.FullHeight, 120);
    EXPECT_FALSE(panel.Expanded());
    panel.SetExpanded(false);
    EXPECT_EQ(changes, 1) << "no change, no event";
    panel.SetExpanded(true);
    EXPECT_EQ(panel.height(), 120);
    EXPECT_EQ(changes, 2);

    // A panel lower than its collapsed height remembers at least that.
    panel.SetPanelHeight(10);
    // The panel is 10 high but collapses to 23, so FullHeight becomes the larger of the two, 23,
    // and a later expansion cannot end below the collapsed height.
    panel.SetExpanded(false);
    EXPECT_EQ(panel.FullHeight, 23);

    // Scaling by 3/2 (not called by the program; Qt scales by itself).
    TGxFlipPanel scaled(&host);
    scaled.SetPanelHeight(100);
    // Set apart from the actual height of 100, so the checks below can tell that the two are
    // scaled separately: 100 to 150 and 60 to 90.
    scaled.FullHeight = 60;
    scaled.InnerMargins().SetTop(4);
    QFont f = scaled.HeaderFont();
    f.setPixelSize(12);
    scaled.SetHeaderFont(f);
    // The factor is 144/96, or 1.5. It applies to the header (18 to 27), the top margin (4 to 6)
    // and the header font's pixel size (12 to 18) as well as to the heights.
    scaled.ScalePanel(144, 96);
    EXPECT_EQ(scaled.HeaderHeight(), 27);
    EXPECT_EQ(scaled.height(), 150);
    EXPECT_EQ(scaled.FullHeight, 90);
    EXPECT_EQ(scaled.InnerMargins().Top(), 6);
    EXPECT_EQ(scaled.HeaderFont().pixelSize(), 18);
}

// Heights and margins past what a widget can take are bounded, so the
// collapsed height (header + top margin) never overflows.
TEST(GxFlipPanel, ExtremeHeaderHeightsAndMarginsStayWithinAWidget)
{
    // This is 4194304. Two values of this size still add up well within an int, so header plus
    // margin can be summed first and bounded afterwards.
    const int kBound = 1 << 22;
    struct Case {
        int header, top, border;
        int collapsed;
    };
    // The first row shows that the sum is bounded too: a header at the bound plus 1 stays at the
    // bound. The third lies below it and passes unchanged as 1048579. The negative rows collapse
    // to 0, not to a negative height.
    const Case cases[] = {
        {INT_MAX, 1, 0, kBound},
        {INT_MAX, INT_MAX, INT_MAX, kBound},
        {1 << 20, 3, 0, (1 << 20) + 3},
        {INT_MIN, 0, 0, 0},
        {18, INT_MIN, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.header << " " << c.top << " " << c.border);
        QWidget host;
        TGxFlipPanel panel(&host);
        panel.SetPanelHeight(120);
        panel.SetHeaderHeight(c.header);
        panel.InnerMargins().SetTop(c.top);
        panel.SetBorderWidth(c.border);
        EXPECT_LE(std::abs(panel.HeaderHeight()), kBound);
        EXPECT_LE(std::abs(panel.InnerMargins().Top()), kBound);
        panel.SetExpanded(false);
        EXPECT_EQ(panel.height(), c.collapsed);
        // Where the collapsed height exceeds 120, FullHeight rises to it; where it is smaller,
        // such as 0, the 120 must survive.
        EXPECT_GE(panel.FullHeight, 120);
        panel.SetExpanded(true);
        EXPECT_EQ(panel.height(), panel.FullHeight);
        // Multiplying even the ordinary header of 18 by INT_MAX does not fit an int, so scaling
        // has to keep to the same bound as the setters.
        panel.ScalePanel(INT_MAX, 1);
        EXPECT_LE(panel.HeaderHeight(), kBound);
    }
}

// A panel that flips passes its change in height on to the flip panel around it, so the outer one
// shrinks and grows by the same amount while layouts place both.
TEST(GxFlipPanel, NestedPanelResizesItsAncestorsInALayout)
{
    QWidget host;
    auto* hostLayout = new QVBoxLayout(&host);
    // No parent is given here: adding the widget to the layout makes it a child of the host, which
    // then deletes it. The inner panel gets its parent from the outer panel's layout in the same
    // way.
    auto* outer = new TGxFlipPanel;
    hostLayout->addWidget(outer);
    hostLayout->addStretch();
    auto* inner = new TGxFlipPanel;
    auto* innerLayout = new QVBoxLayout(outer);
    innerLayout->addWidget(inner);
    innerLayout->addStretch();
    outer->SetPanelHeight(300);
    inner->SetPanelHeight(100);
    host.resize(400, 500);
    host.show();
    QCoreApplication::processEvents();

    inner->SetExpanded(false);
    // Layouts do their work when events are processed, so the heights are read after this call, as
    // they are after each later change.
    QCoreApplication::processEvents();
    EXPECT_EQ(inner->height(), 18);
    // The inner panel goes from 100 to 18 and gives up 82, which leaves the outer one at 218.
    EXPECT_EQ(outer->height(), 300 - 82);
    inner->SetExpanded(true);
    QCoreApplication::processEvents();
    EXPECT_EQ(inner->height(), 100);
    EXPECT_EQ(outer->height(), 300);

    // The children sit inside the header and the inner margins.
    outer->InnerMargins().SetLeft(3);
    outer->InnerMargins().SetTop(5);
    outer->InnerMargins().SetRight(7);
    outer->InnerMargins().SetBottom(2);
    QCoreApplication::processEvents();
    const TRect area = outer->ChildArea();
    // The header counts towards the top edge alone: 18 plus margin 5 is 23. Left is the bare
    // margin of 3, and right and bottom are measured back from the panel's size by 7 and 2.
    EXPECT_EQ(area, TRect(3, 18 + 5, outer->width() - 7, outer->height() - 2));
    // The layout's own contents margin is added to the panel's inner margin of 3; neither replaces
    // the other.
    EXPECT_EQ(inner->geometry().left(), 3 + innerLayout->contentsMargins().left());
    EXPECT_GE(inner->geometry().top(), 23);
}

TEST(GxFlipPanel, AllowFlipAutoCollapseAndClickKinds)
{
    QWidget host;
    host.resize(300, 600);
    TGxFlipPanel a(&host), b(&host), c(&host);
    for (TGxFlipPanel* p : {&a, &b, &c})
        p->SetPanelHeight(100);
    // The flag belongs to the panel being expanded: b collapses its siblings although a and c do
    // not have it set themselves.
    b.AutoCollapse = true;

    b.SetExpanded(false);
    EXPECT_TRUE(a.Expanded()) << "collapsing touches no sibling";
    EXPECT_TRUE(c.Expanded());
    b.SetExpanded(true);
    EXPECT_FALSE(a.Expanded());
    EXPECT_FALSE(c.Expanded());
    EXPECT_TRUE(b.Expanded());

    a.SetExpanded(true);
    // Switched off after expanding a, which b had just collapsed. From here both the direct call
    // and a click on the header must leave the panel as it is.
    a.AllowFlip = false;
    a.SetExpanded(false);
    click(&a, QPoint(100, 9));
    EXPECT_TRUE(a.Expanded());
    a.AllowFlip = true;

    // Button at Indent (4), classic 9x9 at y 18/2-5 = 4.
    ClassicPalette palette;
    struct Case {
        TGxFlipPanel::TFlipKind kind;
        QPoint at;
        bool toggles;
    };
    // The button covers 4 to 12 in both directions, as 4 + 9 - 1 = 12. So (4,4) and (12,12) are
    // its outermost hits and (13,13) just misses, although that point still lies in the header.
    // The point at y 40 is in the body, below the header's 18 rows.
    const Case cases[] = {
        {TGxFlipPanel::fkHeaderAndButton, QPoint(150, 9), true},
        {TGxFlipPanel::fkHeaderAndButton, QPoint(8, 8), true},
        {TGxFlipPanel::fkHeaderAndButton, QPoint(150, 40), false},
        {TGxFlipPanel::fkButton, QPoint(150, 9), false},
        {TGxFlipPanel::fkButton, QPoint(4, 4), true},
        {TGxFlipPanel::fkButton, QPoint(12, 12), true},
        {TGxFlipPanel::fkButton, QPoint(13, 13), false},
        {TGxFlipPanel::fkNone, QPoint(8, 8), false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::to_string(k.kind) + " " + std::to_string(k.at.x()));
        // An earlier case may have left the panel collapsed. Starting expanded makes "not
        // expanded" after the click mean that it toggled exactly once.
        a.SetExpanded(true);
        a.SetPanelHeight(100);
        a.FlipKind = k.kind;
        click(&a, k.at);
        EXPECT_EQ(!a.Expanded(), k.toggles);
    }
    a.SetExpanded(true);
    a.FlipKind = TGxFlipPanel::fkButton;
    a.SetShowButtons(false);
    // The same point toggled the panel above while the button was shown; hiding the button takes
    // its click area away too.
    click(&a, QPoint(8, 8));
    EXPECT_TRUE(a.Expanded()) << "no button, no click on it";
}

TEST(GxFlipPanel, AcceleratorTogglesThePanel)
{
    QWidget window;
    window.resize(300, 300);
    TGxFlipPanel panel(&window);
    panel.SetCaption("&Folders");
    QLineEdit edit(&window);
    edit.move(0, 250);
    window.show();
    window.activateWindow();
    // Qt delivers shortcuts to the active window, so without this wait the Alt+F below could go
    // nowhere.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    edit.setFocus();
    // The key is sent to the line edit, which has the focus: the panel answers to the "&F" of its
    // caption without being focused itself.
    QTest::keyClick(&edit, Qt::Key_F, Qt::AltModifier);
    EXPECT_FALSE(panel.Expanded());
    QTest::keyClick(&edit, Qt::Key_F, Qt::AltModifier);
    EXPECT_TRUE(panel.Expanded());
}

// Tab reaches the panel's header and a button that stays down, and both
// show the focus in the styled look; Space and Enter flip the panel.
TEST(GxFlipPanel, TabReachesTheHeaderAndAStayDownButtonShowsItsFocus)
{
    // The focus frames checked below belong to the styled look, so the test stops at once under
    // another theme mode.
    ASSERT_EQ(GetThemeMode(), ThemeMode::Styled);
    QWidget window;
    window.resize(300, 300);
    QLineEdit edit(&window);
    edit.move(0, 250);
    TGxFlipPanel panel(&window);
    panel.SetPanelHeight(120);
    TGxButton button(&window);
    button.move(100, 200);
    button.SetCaption(QStringLiteral("Exclude is ON"));
    button.SetDown(true);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    edit.setFocus();
    // Both pictures are taken while the line edit has the focus, so a later difference comes from
    // the focus moving.
    const QImage headerBefore = grabImage(&panel);
    const QImage buttonBefore = grabImage(&button);

    // With no order set, Qt tabs through widgets in the order they were created: edit, panel,
    // button. Creating them in another order would break the two focus checks.
    QTest::keyClick(&edit, Qt::Key_Tab);
    ASSERT_TRUE(panel.hasFocus());
    const QImage header = grabImage(&panel);
    const int h = panel.HeaderHeight();
    EXPECT_NE(header.copy(0, 0, panel.width(), h), headerBefore.copy(0, 0, panel.width(), h)) << "a focus frame";
    EXPECT_EQ(header.copy(0, h, panel.width(), 40), headerBefore.copy(0, h, panel.width(), 40)) << "on the header only";
    QTest::keyClick(&panel, Qt::Key_Space);
    EXPECT_FALSE(panel.Expanded());
    QTest::keyClick(&panel, Qt::Key_Return);
    EXPECT_TRUE(panel.Expanded());
    // The keys obey FlipKind as clicks do. The panel is expanded at this point, so a flip would
    // show.
    panel.FlipKind = TGxFlipPanel::fkNone;
    QTest::keyClick(&panel, Qt::Key_Space);
    EXPECT_TRUE(panel.Expanded()) << "a panel that never flips";

    QTest::keyClick(&panel, Qt::Key_Tab);
    ASSERT_TRUE(button.hasFocus());
    const QImage focused = grabImage(&button);
    const int w = button.width(), bh = button.height();
    // One point near the middle of each side, 3 pixels in: w - 4 mirrors 3 because the last column
    // is w - 1.
    for (QPoint at : {QPoint(3, bh / 2), QPoint(w - 4, bh / 2), QPoint(w / 2, 3), QPoint(w / 2, bh - 4)})
        EXPECT_NE(focused.pixel(at), buttonBefore.pixel(at)) << "the focus frame at " << at.x() << "," << at.y();
    EXPECT_TRUE(button.IsPressedLook()) << "still shown down";
}

TEST(GxFlipPanel, HeaderLooksBackgroundsDirectionsAndBorderInClassicMode)
{
    ClassicPalette palette;
    QWidget host;
    host.setAutoFillBackground(true);
    // Green is used for nothing else in this test, so finding it in a grab means that the panel
    // left that part of itself transparent.
    QPalette hostPalette = host.palette();
    hostPalette.setColor(QPalette::Window, QColor(0, 0x80, 0));
    host.setPalette(hostPalette);
    host.resize(200, 200);
    TGxFlipPanel panel(&host);
    panel.resize(160, 80);
    panel.SetPanelHeight(80);
    // With adaptive colours on, header and border take theirs from the scheme, as the end of this
    // test shows; the explicit colours set here would not appear.
    panel.SetAdaptiveColors(false);
    panel.SetHeaderColor(clRed);  // the header's brush colour
    panel.SetColor(clWhite);
    panel.SetShowButtons(false);
    const QRgb red = rgb(clRed), white = rgb(clWhite), black = rgb(clBlack), green = qRgb(0, 0x80, 0);

    using P = TGxFlipPanel;
    struct Look {
        P::THeaderStyle style;
        QPoint at;
        QRgb expected;
    };
    // Header rows run from 0 to 17. Opposite styles are probed at the same point: the top row is
    // white for hsGradient and red for hsInverseGradient. Two points tell hsTopGradient, red at
    // row 0 and white by row 6, and hsFramedGlow, a red frame one pixel wide with white inside.
    const Look looks[] = {
        {P::hsAuto, QPoint(80, 9), red},
        {P::hsSolid, QPoint(80, 9), red},
        {P::hsFadeAway, QPoint(0, 9), red},
        {P::hsGradient, QPoint(80, 0), white},
        {P::hsInverseGradient, QPoint(80, 0), red},
        {P::hsTopGradient, QPoint(80, 0), red},
        {P::hsTopGradient, QPoint(80, 6), white},
        {P::hsDarkGloss, QPoint(80, 17), black},
        {P::hsFramedGlow, QPoint(0, 0), red},
        {P::hsFramedGlow, QPoint(1, 1), white},
        {P::hsTransparent, QPoint(150, 9), green},
    };
    for (const Look& l : looks) {
        SCOPED_TRACE(int(l.style));
        panel.SetHeaderStyle(l.style);
        EXPECT_EQ(grabImage(&panel).pixel(l.at), l.expected);
    }
    // The gradients run towards the other colour.
    panel.SetHeaderStyle(P::hsFadeAway);
    QImage img = grabImage(&panel);
    // Red has a green part of 0 and white one of 255, so the green channel measures how far the
    // fade has come: nearly white close to the right end, and below, nearly red on the header's
    // last row.
    EXPECT_GT(qGreen(img.pixel(150, 9)), 200);
    panel.SetHeaderStyle(P::hsGradient);
    img = grabImage(&panel);
    EXPECT_LT(qGreen(img.pixel(80, 17)), 40);
    // The scheme glow is the shared routine over the header.
    panel.SetHeaderStyle(P::hsSchemeGlow);
    img = grabImage(&panel);
    // The expected picture has the header's size, 160 by 18, and starts out white like the panel's
    // colour. The drawing routine gets the same rectangle, so single pixels can be compared
    // directly.
    QImage expected(160, 18, QImage::Format_RGB32);
    expected.fill(Qt::white);
    {
        QPainter p(&expected);
        DrawSchemeGlowHeader(p, TRect(0, 0, 160, 18), GetSchemeColor(4, csDefault), GetSchemeColor(3, csDefault), 18);
    }
    EXPECT_EQ(img.pixel(80, 3), expected.pixel(80, 3));
    EXPECT_EQ(img.pixel(80, 15), expected.pixel(80, 15));

    // Bodies.
    panel.SetHeaderStyle(P::hsSolid);
    panel.SetBackgroundStyle(P::bsSolid);
    EXPECT_EQ(grabImage(&panel).pixel(80, 50), white);
    panel.SetBackgroundStyle(P::bsVertGradient);
    panel.SetBackgroundColor(clBlack);
    img = grabImage(&panel);
    // The body gradient starts right below the header: row 18 is exactly the panel's colour, and
    // row 79, the last of 80, is allowed to fall a little short of black.
    EXPECT_EQ(img.pixel(80, 18), white);
    EXPECT_LT(qRed(img.pixel(80, 79)), 20);
    panel.SetBackgroundStyle(P::bsTransparent);
    EXPECT_EQ(grabImage(&panel).pixel(80, 50), green);
    panel.SetBackgroundStyle(P::bsSolid);

    // The classic button at the left, or at the right when drawn right to left.
    panel.SetShowButtons(true);
    const QRgb gray = rgb(clGrayText);
    img = grabImage(&panel);
    // The button's top-left corner is at (4,4). Its middle row is 4 + 4 = 8, where the minus sign
    // lies.
    EXPECT_EQ(img.pixel(4, 4), gray);
    EXPECT_EQ(img.pixel(6, 8), black) << "minus";
    panel.SetDrawDirection(P::diRightToLeft);
    img = grabImage(&panel);
    // Mirrored, the button keeps its distance of 4 from the right edge, so its left side is the
    // width less the glyph and the indent; a 9-pixel glyph would start at 147.
    const int left = 160 - panel.ExpandGlyph().width() - 4;
    EXPECT_EQ(img.pixel(left, 4), gray);
    EXPECT_NE(img.pixel(4, 4), gray);
    panel.SetDrawDirection(P::diLeftToRight);

    // Border: the scheme's colour 2 with adaptive colours, else BorderColor.
    panel.SetBorderWidth(1);
    panel.SetBorderColor(clBlue);
    // The bottom-left pixel lies on the one-pixel border and far from the header, so the header's
    // colours cannot affect it.
    EXPECT_EQ(grabImage(&panel).pixel(0, 79), rgb(clBlue));
    panel.SetAdaptiveColors(true);
    EXPECT_EQ(grabImage(&panel).pixel(0, 79), rgb(GetSchemeColor(2, csDefault)));
    // Adaptive header colour without themes is the button face.
    EXPECT_EQ(grabImage(&panel).pixel(80, 9), rgb(clBtnFace));
}

TEST(GxFlipPanel, CaptionCollapsedReplacesTheCaptionWhileCollapsed)
{
    ClassicPalette palette;
    QWidget host;
    // The reference panel carries the collapsed text as its normal caption, so its header is the
    // picture the first panel must show once collapsed.
    TGxFlipPanel panel(&host), reference(&host);
    for (TGxFlipPanel* p : {&panel, &reference}) {
        p->resize(200, 60);
        p->SetPanelHeight(60);
        // The button's sign depends on the state, and the reference stays expanded; with buttons
        // shown the headers would differ for that reason alone.
        p->SetShowButtons(false);
    }
    panel.SetCaption("Folders");
    panel.SetCaptionCollapsed("Folders (3)");
    reference.SetCaption("Folders (3)");
    // Both panels are then 18 high when the last comparison is made, although this one has never
    // been collapsed.
    reference.SetPanelHeight(18);
    const QRect header(0, 0, 200, 18);
    EXPECT_NE(grabImage(&panel).copy(header), grabImage(&reference).copy(header));
    panel.SetExpanded(false);
    EXPECT_EQ(grabImage(&panel).copy(header), grabImage(&reference).copy(header));
}

TEST(GxButton, GlyphAndCaptionForTheFourLayouts)
{
    ClassicPalette palette;
    TGxButton button;
    button.resize(100, 40);
    QImage glyph(16, 16, QImage::Format_RGB32);
    glyph.fill(qRgb(0xFF, 0, 0));
    button.SetGlyph(glyph);
    button.SetCaption("OK");
    // Measured in the button's own font, so the expected places follow whatever font the platform
    // supplies.
    const int tw = button.fontMetrics().horizontalAdvance("OK");
    const int th = button.fontMetrics().height();
    // The top-left corner of a 16x16 glyph centred alone on the 100x40 button: (42,12). The
    // caption then pushes the glyph away from its own side by half the text's width or height; a
    // text 20 wide would put a left glyph at x 32.
    const int gx = 50 - 8, gy = 20 - 8;
    struct Case {
        TGxButton::TGxButtonLayout layout;
        QPoint glyphAt;
    };
    const Case cases[] = {
        {TGxButton::blGlyphLeft, QPoint(gx - tw / 2, gy)},
        {TGxButton::blGlyphRight, QPoint(gx + tw / 2, gy)},
        {TGxButton::blGlyphTop, QPoint(gx, gy - th / 2)},
        {TGxButton::blGlyphBottom, QPoint(gx, gy + th / 2)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.layout));
        button.SetLayout(c.layout);
        const QImage img = grabImage(&button);
        // Pure red occurs in the glyph alone, so its bounding box gives both the place and the
        // unscaled size of the glyph.
        EXPECT_EQ(boxOf(img, qRgb(0xFF, 0, 0)), QRect(c.glyphAt, QSize(16, 16)));
        // The caption's ink lies on the side the layout says.
        const QRect ink = boxOf(img, ToQColor(clBtnText).rgb());
        // Without any ink the box would be null and some of the comparisons below could pass for
        // nothing.
        ASSERT_TRUE(ink.isValid());
        switch (c.layout) {
        // The glyph is 16 wide and the gap to the caption 3; the further pixel allows for letters
        // that reach slightly outside their advance width.
        case TGxButton::blGlyphLeft: EXPECT_GE(ink.left(), c.glyphAt.x() + 16 + 3 - 1); break;
        case TGxButton::blGlyphRight: EXPECT_LE(ink.right(), c.glyphAt.x() - 3 + 1); break;
        case TGxButton::blGlyphTop: EXPECT_GE(ink.top(), c.glyphAt.y() + 16 - 2); break;
        case TGxButton::blGlyphBottom: EXPECT_LE(ink.bottom(), c.glyphAt.y() + 2); break;
        }
    }
}

TEST(GxButton, DownStaysPressedWhateverTheMouseDoes)
{
    ClassicPalette palette;
    QWidget window;
    TGxButton button(&window);
    window.show();
    // The corner pixel tells the two states apart in classic mode: highlight colour when raised,
    // shadow colour when pressed.
    const QRgb raised = grabImage(&button).pixel(0, 0);
    EXPECT_EQ(raised, rgb(clBtnHighlight));
    button.SetDown(true);
    EXPECT_EQ(grabImage(&button).pixel(0, 0), rgb(clBtnShadow));
    QTest::mouseMove(&button, QPoint(10, 10));
    // A full press and release, then the mouse leaving the button, are the moments at which an
    // ordinary button would pop up again.
    QTest::mousePress(&button, Qt::LeftButton, {}, QPoint(10, 10));
    QTest::mouseRelease(&button, Qt::LeftButton, {}, QPoint(10, 10));
    QTest::mouseMove(&window, QPoint(150, 150));
    EXPECT_TRUE(button.IsPressedLook());
    button.clearFocus();
    EXPECT_EQ(grabImage(&button).pixel(0, 0), rgb(clBtnShadow));
    button.SetDown(false);
    EXPECT_FALSE(button.IsPressedLook());
}

TEST(GxButton, SpaceEnterAndEscapeInADialog)
{
    QDialog dialog;
    QLineEdit edit(&dialog);
    TGxButton ok(&dialog), cancel(&dialog);
    ok.move(0, 40);
    cancel.move(100, 40);
    // Default and Cancel make these buttons answer Enter and Escape while the focus is elsewhere
    // in the dialog, here in the line edit.
    ok.SetDefault(true);
    cancel.Cancel = true;
    std::vector<std::string> clicks;
    ok.OnClick = [&](TGxButton*) { clicks.push_back("ok"); };
    cancel.OnClick = [&](TGxButton*) { clicks.push_back("cancel"); };
    dialog.show();
    dialog.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));

    edit.setFocus();
    QTest::keyClick(&edit, Qt::Key_Return);
    QTest::keyClick(&edit, Qt::Key_Escape);
    // With Shift held, Enter is not the default button's key: the list below has two entries for
    // three key presses.
    QTest::keyClick(&edit, Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_EQ(clicks, (std::vector<std::string>{"ok", "cancel"}));
    // While no button has the focus, the default one counts as active; focusing another button
    // takes that over, as checked next.
    EXPECT_TRUE(ok.IsActive());

    // The focused button reacts to Enter; the default one then does not.
    clicks.clear();
    cancel.setFocus();
    EXPECT_TRUE(cancel.IsActive());
    EXPECT_FALSE(ok.IsActive());
    QTest::keyClick(&cancel, Qt::Key_Return);
    QTest::keyClick(&cancel, Qt::Key_Space);
    EXPECT_EQ(clicks, (std::vector<std::string>{"cancel", "cancel"}));

    clicks.clear();
    ok.setEnabled(false);
    edit.setFocus();
    QTest::keyClick(&edit, Qt::Key_Return);
    EXPECT_TRUE(clicks.empty()) << "a disabled default button does not click";
    // This also covers the Escape sent earlier: it went to the cancel button's click, and the
    // dialog did not close.
    EXPECT_TRUE(dialog.isVisible());
}

// A focused button that goes away moves the focus as it is destroyed: its
// own focus handler must not run then (the sanitizer run reports a call on an
// object that is no longer a button), and the default button that is left
// turns active again.
TEST(GxButton, AFocusedButtonDestroyedLeavesTheDefaultOneActive)
{
    QDialog dialog;
    TGxButton ok(&dialog);
    // Created on the heap so that it can be deleted while it has the focus and the dialog and the
    // default button live on.
    auto* other = new TGxButton(&dialog);
    other->move(100, 0);
    ok.SetDefault(true);
    dialog.show();
    dialog.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
    other->setFocus();
    ASSERT_TRUE(other->IsActive());
    ASSERT_FALSE(ok.IsActive());
    delete other;
    EXPECT_TRUE(ok.IsActive());
}

TEST(GxButton, ModalResultEndsTheDialog)
{
    QDialog dialog;
    TGxButton keep(&dialog), close(&dialog);
    // The value is 6, unlike both Rejected (0) and Accepted (1), so the dialog's result can only
    // match if it came from this button.
    close.ModalResult = QDialog::Accepted + 5;
    // open() shows the dialog and returns at once; exec() would wait in its own event loop and the
    // clicks below would not be reached.
    dialog.open();
    keep.Click();
    EXPECT_TRUE(dialog.isVisible());
    close.Click();
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Accepted + 5);
}

TEST(GxButton, DropArrowPopsTheMenuAtTheBottomLeft)
{
    ClassicPalette palette;
    QWidget window;
    window.resize(200, 100);
    TGxButton button(&window);
    button.move(20, 10);
    QMenu menu;
    menu.addAction("Rules...");
    button.PopupMenu = &menu;
    button.SetShowArrow(true);
    window.show();
    const QImage img = grabImage(&button);
    // The button is not resized here, so the point counts on its initial size of 75 by 23: x is 75
    // - 20 + 4 = 59 and y is 23 / 2 = 11.
    EXPECT_EQ(img.pixel(75 - 20 + 4, 23 / 2), qRgb(0, 0, 0)) << "the arrow";
    int clicks = 0;
    button.OnClick = [&](TGxButton*) { ++clicks; };
    // The menu opens on the press, before any release, with its top-left corner at the button's
    // bottom-left in screen coordinates. The release that follows must not count as a click.
    QTest::mousePress(&button, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_TRUE(menu.isVisible());
    EXPECT_EQ(menu.pos(), button.mapToGlobal(QPoint(0, button.height())));
    menu.hide();
    QTest::mouseRelease(&button, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(clicks, 0) << "the popup took the press";
}

TEST(GxButton, DisabledButtonShowsAGreyGlyphAndEmbossedCaption)
{
    ClassicPalette palette;
    TGxButton button;
    button.resize(100, 30);
    QImage glyph(16, 16, QImage::Format_RGB32);
    glyph.fill(qRgb(0xFF, 0, 0));
    glyph.setPixel(0, 15, qRgb(0, 0xFF, 0));  // the corner that Transparent hides
    button.SetGlyph(glyph);
    button.SetCaption("Exclude");
    button.setEnabled(false);
    const QImage img = grabImage(&button);
    const QRect red = boxOf(img, qRgb(0xFF, 0, 0));
    EXPECT_FALSE(red.isValid()) << "no coloured glyph";
    // This pixel was pure red in the glyph; equal red, green and blue parts show that it was
    // turned into a grey.
    const QRgb g = button.DisabledGlyph().pixel(5, 5);
    EXPECT_EQ(qRed(g), qGreen(g));
    EXPECT_EQ(qGreen(g), qBlue(g));
    // Embossed: highlight ink one pixel down-right of the shadow ink.
    EXPECT_TRUE(boxOf(img, rgb(clBtnShadow)).isValid());

    button.SetTransparent(true);
    // The marker pixel at the bottom-left corner becomes fully see-through in the disabled glyph
    // as well, once Transparent is set.
    EXPECT_EQ(qAlpha(button.DisabledGlyph().pixel(0, 15)), 0);
}

TEST(GxIndent, AssignCopiesThroughTheSetters)
{
    TGxMargins a, b;
    a.SetLeft(1);
    a.SetTop(2);
    a.SetBottom(3);
    a.SetRight(4);
    int changes = 0;
    b.OnChange = [&](TGxIndent*) { ++changes; };
    b.Assign(a);
    // One event for each of the four setters, as the four values all differ from the zeros in b.
    EXPECT_EQ(changes, 4);
    EXPECT_EQ(b.Right(), 4);
    TGxIndent plain;
    changes = 0;
    b.Assign(plain);
    // The source has just left and top, so those go from 1 and 2 to 0 with one event each, while
    // right and bottom keep the margins copied before.
    EXPECT_EQ(changes, 2) << "an indent copies left and top only";
    EXPECT_EQ(b.Left(), 0);
    EXPECT_EQ(b.Bottom(), 3);
}

TEST(GxFlipPanel, AutoCollapseSiblingsKeepTheOuterPanelsHeight)
{
    ClassicLook look;
    QWidget window;
    window.resize(300, 700);
    TGxFlipPanel outer(&window);
    outer.SetPanelHeight(600);
    // Both panels are placed by hand inside the outer one, without a layout, so its height changes
    // through the flipping of its children alone.
    TGxFlipPanel a(&outer), b(&outer);
    a.move(0, 20);
    a.SetPanelHeight(200);
    b.move(0, 220);
    b.SetPanelHeight(150);
    a.AutoCollapse = true;
    b.AutoCollapse = true;
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const int outer0 = outer.height();
    // A click on b's header collapses it; the outer panel shrinks by the same.
    QTest::mouseClick(&b, Qt::LeftButton, {}, QPoint(150, 9));
    EXPECT_EQ(b.height(), 18);
    // b gives up 150 - 18 = 132, so an outer height of 600 becomes 468.
    EXPECT_EQ(outer.height(), outer0 - (150 - 18));
    // Expanding b collapses a; the outer panel follows both changes.
    QTest::mouseClick(&b, Qt::LeftButton, {}, QPoint(150, 9));
    EXPECT_EQ(b.height(), 150);
    EXPECT_EQ(a.height(), 18);
    EXPECT_FALSE(a.Expanded());
    // b is back at its full height and a has given up 200 - 18 = 182. Measured from the start just
    // a's loss remains, so 600 becomes 418; missing either change would give another height.
    EXPECT_EQ(outer.height(), outer0 - (200 - 18));
}

}  // namespace flip_panel_test
