// The drag picture: its fade alpha against an independent computation, the
// colour key, the move logic, the header's darkening blend, and what the
// tree paints into it.
#include "TreeTestSupport.h"
#include "tree/DTDragImage.h"
#include "tree/DTHeader.h"

#include <QApplication>
#include <QGuiApplication>
#include <QPalette>
#include <QRegion>
#include <QWidget>

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Round half to even by hand, from the fractional part.
int RoundHalfEven(long double v)
{
    const long double f = std::floor(v);
    const long double frac = v - f;
    if (frac > 0.5L)
        return int(f) + 1;
    if (frac < 0.5L)
        return int(f);
    return (long long)(f) % 2 == 0 ? int(f) : int(f) + 1;
}

QImage Picture(int w, int h, QRgb color)
{
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(color);
    return image;
}

} // namespace

TEST(TreeDragImage, FadeAlphaAgreesWithAnIndependentComputation)
{
    for (const QSize size : {QSize(32, 32), QSize(40, 17), QSize(1, 9)}) {
        SCOPED_TRACE(size.width());
        const QImage source = Picture(size.width(), size.height(), qRgb(10, 20, 30));
        QImage target = source;
        TDTDragImage::BuildFadeAlpha(source, target, clNone);
        const long double m = std::max(size.width(), size.height());
        for (int y = 0; y < size.height(); ++y)
            for (int x = 0; x < size.width(); ++x) {
                const long double d = std::hypot((x - size.width() / 2) / m, (y - size.height() / 2) / m);
                const int expect = RoundHalfEven(255.0L * std::exp(-8.0L * d));
                ASSERT_EQ(qAlpha(target.pixel(x, y)), expect) << x << "," << y;
                // The colour bytes stay as copied.
                ASSERT_EQ(target.pixel(x, y) & 0xFFFFFF, source.pixel(x, y) & 0xFFFFFF);
            }
    }
    QImage square = Picture(32, 32, qRgb(0, 0, 0));
    TDTDragImage::BuildFadeAlpha(square, square, clNone);
    EXPECT_EQ(qAlpha(square.pixel(16, 16)), 255);
    EXPECT_EQ(qAlpha(square.pixel(0, 16)), 5);
}

TEST(TreeDragImage, ColourKeyedPixelsAreFullyTransparent)
{
    QImage source = Picture(20, 20, qRgb(1, 2, 3));
    source.setPixel(10, 10, qRgb(0xAA, 0xBB, 0xCC)); // the centre: alpha 255 without the key
    source.setPixel(0, 0, qRgb(0xAA, 0xBB, 0xCC));
    QImage target = source;
    // The colour is given as red in the low byte, as stored colours are.
    TDTDragImage::BuildFadeAlpha(source, target, 0xCCBBAA);
    EXPECT_EQ(qAlpha(target.pixel(10, 10)), 0);
    EXPECT_EQ(qAlpha(target.pixel(0, 0)), 0);
    // Other pixels keep their fade.
    QImage plain = source;
    TDTDragImage::BuildFadeAlpha(source, plain, clNone);
    EXPECT_EQ(qAlpha(target.pixel(11, 10)), qAlpha(plain.pixel(11, 10)));
    EXPECT_GT(qAlpha(target.pixel(11, 10)), 0);
    // A system colour as the key stands for the colour the palette gives it.
    const QColor window = QGuiApplication::palette().color(QPalette::Base);
    QImage keyed = Picture(20, 20, window.rgb());
    TDTDragImage::BuildFadeAlpha(keyed, keyed, clWindow);
    EXPECT_EQ(qAlpha(keyed.pixel(10, 10)), 0);
}

TEST(TreeDragImage, MovesByRestrictionAndState)
{
    QWidget owner;
    TDTDragImage image(&owner);
    EXPECT_TRUE(image.GetImageRect().isNull());
    image.PrepareDrag(Picture(30, 20, qRgb(200, 200, 200)), QPoint(100, 100), QPoint(110, 105));
    // Prepared but hidden: nothing to show yet.
    EXPECT_FALSE(image.IsVisible());
    EXPECT_EQ(image.GetImageRect(), QRect(0, 0, 0, 0));
    image.ShowDragImage();
    ASSERT_TRUE(image.IsVisible());
    EXPECT_EQ(image.GetImageRect(), QRect(100, 100, 30, 20));

    // A move of nothing answers false but the last point follows.
    EXPECT_FALSE(image.DragTo(QPoint(110, 105), false));
    EXPECT_TRUE(image.DragTo(QPoint(110, 105), true));
    image.Restriction = mrHorizontalOnly;
    EXPECT_FALSE(image.WouldMove(QPoint(110, 140)));
    EXPECT_FALSE(image.DragTo(QPoint(110, 140), false));
    EXPECT_EQ(image.LastPoint(), QPoint(110, 140));
    EXPECT_TRUE(image.WouldMove(QPoint(120, 140)));
    EXPECT_TRUE(image.DragTo(QPoint(120, 140), false));
    EXPECT_EQ(image.Position(), QPoint(110, 100));
    image.Restriction = mrVerticalOnly;
    EXPECT_FALSE(image.DragTo(QPoint(150, 140), false));
    EXPECT_TRUE(image.DragTo(QPoint(150, 150), false));
    EXPECT_EQ(image.Position(), QPoint(110, 110));
    ASSERT_NE(image.Window(), nullptr);
    EXPECT_EQ(image.Window()->pos(), QPoint(110, 110));

    image.EndDrag();
    EXPECT_FALSE(image.IsVisible());
    EXPECT_FALSE(image.Window()->isVisible());
    image.ShowDragImage(); // nothing after the end
    EXPECT_FALSE(image.IsVisible());
    EXPECT_FALSE(image.WouldMove(QPoint(0, 0)));
}

TEST(TreeDragImage, EachMoveAndAForcedRepaintBlendAgainWithTheSettingsOfNow)
{
    QWidget owner;
    TDTDragImage image(&owner);
    image.PrepareDrag(Picture(30, 20, qRgb(200, 200, 200)), QPoint(100, 100), QPoint(110, 105));
    image.ShowDragImage();
    ASSERT_NE(image.Window(), nullptr);
    const auto shownAlpha = [&] { return qAlpha(image.Window()->grab().toImage().pixel(15, 10)); };
    EXPECT_NEAR(shownAlpha(), 128, 2);
    // Nothing moves, but the repaint is forced.
    image.Transparency = 255;
    EXPECT_TRUE(image.DragTo(image.LastPoint(), true));
    EXPECT_NEAR(shownAlpha(), 255, 2);
    // A plain move blends again too.
    image.Transparency = 60;
    EXPECT_TRUE(image.DragTo(image.LastPoint() + QPoint(5, 0), false));
    EXPECT_NEAR(shownAlpha(), 60, 2);
}

TEST(TreeDragImage, TheHeadersBlendDarkensAndKeepsItsTransparency)
{
    QWidget owner;
    TDTDragImage image(&owner);
    image.Transparency = 140;
    image.PreBlendBias = -50;
    image.PrepareDrag(Picture(10, 4, qRgb(200, 100, 40)), QPoint(), QPoint());
    const QImage shown = image.Composite();
    // Darkened by 50 (after the blend at 255/256) and constant alpha without fade.
    EXPECT_EQ(qRed(shown.pixel(0, 0)), 149);
    EXPECT_EQ(qGreen(shown.pixel(0, 0)), 49);
    EXPECT_EQ(qBlue(shown.pixel(0, 0)), 0);
    EXPECT_EQ(qAlpha(shown.pixel(0, 0)), 140);
    EXPECT_EQ(qAlpha(shown.pixel(5, 2)), 140);
}

TEST(TreeDragImage, ThePictureHoldsTheSelectedRowsAndOnlyTheMainColumnWhenAsked)
{
    treetest::NamedTree t;
    t.tree.resize(300, 200);
    t.tree.Header().Columns().AddColumn().SetWidth(100);
    t.tree.Header().Columns().AddColumn().SetWidth(100);
    t.tree.Header().SetMainColumn(0);
    const auto n = t.build("a\nb\nc");
    t.tree.AddToSelection(n[1]);
    // Pixels the picture shows (the background is keyed out) within a rectangle.
    const auto shown = [](const QImage& image, const QRect& area) {
        int count = 0;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                count += qAlpha(image.pixel(x, y)) > 0;
        return count;
    };
    // The hot spot is b's row; the drag rectangle (200 x 350 around it) is
    // cut at the tree's top left, so the picture starts at the tree's origin
    // and reaches 175 pixels below the hot spot.
    const QPoint hotSpot(100, 27);
    struct Case {
        TBaseDataTree::TDTDragImageKind kind;
        bool secondColumnShown;
    };
    for (const Case c : {Case{TBaseDataTree::diComplete, true}, Case{TBaseDataTree::diMainColumnOnly, false}}) {
        t.tree.SetDragImageKind(c.kind);
        ASSERT_TRUE(t.tree.PrepareDragImage(hotSpot)) << int(c.kind);
        const QImage image = t.tree.DragImage().Image();
        ASSERT_EQ(image.size(), QSize(200, 27 + 175)) << int(c.kind);
        EXPECT_EQ(t.tree.DragImage().Position(), QPoint(0, 0)) << int(c.kind);
        // a and c are not selected and leave nothing; b's main cell shows.
        EXPECT_EQ(shown(image, QRect(0, 0, 200, 18)), 0) << int(c.kind);
        EXPECT_EQ(shown(image, QRect(0, 36, 200, 18)), 0) << int(c.kind);
        EXPECT_GT(shown(image, QRect(0, 18, 100, 18)), 20) << int(c.kind);
        EXPECT_EQ(shown(image, QRect(100, 18, 100, 18)) > 0, c.secondColumnShown) << int(c.kind);
    }
    t.tree.SetDragImageKind(TBaseDataTree::diNoImage);
    EXPECT_FALSE(t.tree.PrepareDragImage(hotSpot));
}
