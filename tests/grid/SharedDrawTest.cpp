// Colour mixing, positions, rectangles, gradients, alpha drawing and the
// drawing effects of the grid family, checked on images.
#include "grid/GxClasses.h"
#include "grid/GxSharedCommon.h"
#include "grid/GxSharedDraw.h"

#include "GridTestSupport.h"

#include <gtest/gtest.h>

#include <QFontMetrics>

#include <functional>
#include <string>
#include <vector>

#include <QPainter>
#include <QPixmap>
#include <QWidget>

using namespace gridtest;

TEST(BlendColors, DividesBy256AndResolvesSystemColoursFirst)
{
    ClassicLook look;
    struct Case { TColor a, b; int weight; TColor expected; };
    const Case cases[] = {
        {clWhite, clWhite, 255, 0xFEFEFE},
        {clWhite, clWhite, 0, 0xFEFEFE},
        {0x0000FF, 0xFF0000, 128, 0x7E007F},
        {clBlack, clWhite, 10, 0xF4F4F4},   // the sorted column's darker shade
        {clBlack, 0xE0E0E0, 10, 0xD6D6D6},
        {clBlack, 0xDDCCCC, 10, 0xD3C3C3},
        {clBtnFace, clBlack, 255, 0xD3CFC7}, // button face of the pinned palette, 0xD4D0C8
        {clBlack, clBtnFace, 0, 0xD3CFC7},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TGraphicsProvider::BlendColors(c.a, c.b, c.weight), c.expected)
            << std::hex << c.a << " " << c.b << " " << std::dec << c.weight;
        EXPECT_EQ(TMaskProvider::BlendColors(c.a, c.b, c.weight), c.expected);
        EXPECT_EQ(BlendColors(c.a, c.b, c.weight), c.expected);
    }
}

TEST(MixColors, RoundsHalfToEvenAndWeighsTheSecondColourByTheRatio)
{
    ClassicLook look;
    struct Case { TColor a, b; double ratio; TColor expected; };
    const Case cases[] = {
        {0x000001, 0x000002, 0.5, 0x000002}, // 1.5 -> 2
        {0x000000, 0x000001, 0.5, 0x000000}, // 0.5 -> 0
        {0x102030, 0x405060, 0.0, 0x102030},
        {0x102030, 0x405060, 1.0, 0x405060},
        {0xFFFFFF, clHighlight, 0.25, 0xDAC8C2}, // the alpha selection mix of a white cell
    };
    for (const Case& c : cases)
        EXPECT_EQ(TGraphicsProvider::MixColors(c.a, c.b, c.ratio), c.expected) << c.ratio;
}

TEST(CalcProvider, RectanglesPositionsAndPercent)
{
    EXPECT_TRUE(TCalcProvider::IsRectIntersect(TRect(0, 0, 10, 10), TRect(10, 10, 20, 20)));
    EXPECT_FALSE(TCalcProvider::IsRectIntersect(TRect(0, 0, 10, 10), TRect(11, 0, 20, 10)));
    EXPECT_FALSE(TCalcProvider::IsRectIntersect(TRect(0, 12, 10, 20), TRect(0, 0, 10, 10)));
    struct Case { int h, v; QPoint expected; };
    const TRect r(10, 20, 40, 60);
    const Case cases[] = {
        {0, 0, QPoint(12, 22)}, {1, 1, QPoint(40 - 5 - 2, 60 - 7 - 2)}, {2, 2, QPoint(25 - 2, 40 - 3)}, {7, 9, QPoint(0, 0)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TCalcProvider::GetAlignedPosition(5, 7, 2, r, c.h, c.v), c.expected) << c.h;
    EXPECT_EQ(TCalcProvider::GetAlignedPosition(5, 5, 0, TRect(0, 0, 10, 10), 2, 2), QPoint(3, 3));
    EXPECT_EQ(TCalcProvider::ResizeRect(r, 1, 2, -3, -4), TRect(11, 22, 37, 56));
    EXPECT_DOUBLE_EQ(TCalcProvider::GetPercent(1, 4), 25.0);
    EXPECT_FALSE(IsOutsideSquare(QPoint(13, 13), QPoint(10, 10), 3));
    EXPECT_TRUE(IsOutsideSquare(QPoint(14, 10), QPoint(10, 10), 3));
    EXPECT_FALSE(IsOutsideSquare(QPoint(7, 7), QPoint(10, 10), 3));
}

TEST(Gradients, RunFromTheFirstColourToOneStepShortOfTheSecond)
{
    QImage img = Filled(6, 4, 0x123456);
    {
        QPainter p(&img);
        TGraphicsProvider::DrawVerticalGradient(p, TRect(1, 0, 5, 4), 0x000000, 0x0000FF);
        TGraphicsProvider::DrawVerticalGradient(p, TRect(0, 2, 6, 2), clWhite, clWhite); // no rows
    }
    EXPECT_EQ(PixelAt(img, 1, 0), 0x000000);
    EXPECT_EQ(PixelAt(img, 4, 1), 0x000040); // 63.75 -> 64
    EXPECT_EQ(PixelAt(img, 1, 3), 0x0000BF); // 191.25 -> 191, never B itself
    EXPECT_EQ(PixelAt(img, 0, 2), 0x123456);
    EXPECT_EQ(PixelAt(img, 5, 2), 0x123456);

    QImage h = Filled(4, 2, 0x123456);
    {
        QPainter p(&h);
        TGraphicsProvider::DrawHorizontalGradient(p, TRect(0, 0, 4, 2), 0xFF0000, 0x000000);
    }
    EXPECT_EQ(PixelAt(h, 0, 1), 0xFF0000);
    EXPECT_EQ(PixelAt(h, 3, 0), 0x400000);
}

// A gradient draws only the strips the canvas can show: wherever the
// rectangle lies against the image, the clip and the canvas's transform, the
// pixels are those of drawing each of its strips.
TEST(Gradients, ShowTheSamePixelsWhereverTheRectangleLiesAgainstTheCanvas)
{
    const TColor a = 0x204080;
    const TColor b = 0xF0C010;
    auto everyStrip = [&](QPainter& p, const TRect& r, bool vertical) {
        const int n = vertical ? r.Bottom - r.Top : r.Right - r.Left;
        for (int i = 0; i < n; ++i) {
            const QColor c = ToQColor(TGraphicsProvider::MixColors(a, b, double(i) / n));
            p.fillRect(vertical ? QRect(r.Left, r.Top + i, r.Width(), 1) : QRect(r.Left + i, r.Top, 1, r.Height()), c);
        }
    };
    struct Case {
        const char* name;
        TRect rect;
        QRect clip;  // empty: none
        QPoint shift;
        qreal scale;
    };
    const Case cases[] = {
        {"inside the image", TRect(3, 2, 37, 29), QRect(), QPoint(), 1},
        {"over every edge", TRect(-20, -15, 70, 55), QRect(), QPoint(), 1},
        {"clipped", TRect(0, 0, 40, 30), QRect(5, 7, 20, 9), QPoint(), 1},
        {"shifted and clipped", TRect(-30, -40, 30, 40), QRect(-25, -33, 28, 21), QPoint(31, 37), 1},
        {"scaled", TRect(-4, -3, 14, 11), QRect(), QPoint(2, 1), 2.5},
        {"a million strips around the image", TRect(-500000, -500000, 500000, 500000), QRect(), QPoint(), 1},
    };
    for (const Case& c : cases)
        for (bool vertical : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (vertical ? ", vertical" : ", horizontal"));
            QImage drawn = Filled(40, 30, 0x123456);
            QImage expected = drawn.copy();
            for (QImage* img : {&drawn, &expected}) {
                QPainter p(img);
                p.translate(c.shift);
                p.scale(c.scale, c.scale);
                if (!c.clip.isEmpty())
                    p.setClipRect(c.clip);
                if (img == &expected)
                    everyStrip(p, c.rect, vertical);
                else if (vertical)
                    TGraphicsProvider::DrawVerticalGradient(p, c.rect, a, b);
                else
                    TGraphicsProvider::DrawHorizontalGradient(p, c.rect, a, b);
            }
            EXPECT_TRUE(drawn == expected);
        }
}

// A widget painted for a screen of more device pixels than logical ones (a
// 120 dpi desktop scales by 1.25) gets its gradient over its whole width and
// height: a widget's size is in its own coordinates, whatever scale the
// painter carries to reach the pixels.
TEST(Gradients, FillAWidgetPaintedAtAnyDevicePixelRatio)
{
    struct GradientWidget : QWidget {
        bool vertical = false;
        void paintEvent(QPaintEvent*) override
        {
            QPainter p(this);
            const TRect r(0, 0, width(), height());
            if (vertical)
                TGraphicsProvider::DrawVerticalGradient(p, r, 0x204080, 0xF0C010);
            else
                TGraphicsProvider::DrawHorizontalGradient(p, r, 0x204080, 0xF0C010);
        }
    };
    for (qreal ratio : {1.0, 1.25, 2.0})
        for (bool vertical : {false, true}) {
            SCOPED_TRACE(std::to_string(ratio) + (vertical ? " vertical" : " horizontal"));
            GradientWidget w;
            w.vertical = vertical;
            w.setAttribute(Qt::WA_OpaquePaintEvent);
            w.resize(120, 40);
            QPixmap shown(QSize(120, 40) * ratio);
            shown.setDevicePixelRatio(ratio);
            shown.fill(Qt::black);
            w.render(&shown);
            const QImage pixels = shown.toImage();
            int unpainted = 0;
            for (int y = 0; y < pixels.height(); ++y)
                for (int x = 0; x < pixels.width(); ++x)
                    unpainted += (pixels.pixel(x, y) & 0xFFFFFF) == 0;
            EXPECT_EQ(unpainted, 0);
        }
}

TEST(AlphaDrawing, ExactDivisionBy255AgainstTheIntegerMixBy256)
{
    QImage src(3, 1, QImage::Format_ARGB32);
    src.setPixel(0, 0, qRgba(255, 255, 255, 255));
    src.setPixel(1, 0, qRgba(255, 0, 0, 0));
    src.setPixel(2, 0, qRgba(255, 255, 255, 128));
    QImage exact = Filled(3, 1, 0xFFFFFF);
    exact.setPixel(2, 0, qRgb(0, 0, 0));
    QImage integer = exact.copy();
    {
        QPainter p(&exact);
        TDrawProvider::DrawBitmap(p, 0, 0, src);
    }
    {
        QPainter p(&integer);
        DrawAlphaBitmap(p, 0, 0, src);
    }
    EXPECT_EQ(PixelAt(exact, 0, 0), 0xFFFFFF); // alpha 255: the source
    EXPECT_EQ(PixelAt(exact, 1, 0), 0xFFFFFF); // alpha 0: the background
    EXPECT_EQ(PixelAt(exact, 2, 0), 0x808080); // 255 * 128 / 255 = 128
    EXPECT_EQ(PixelAt(integer, 0, 0), 0xFEFEFE); // 255 * 255 div 256
    EXPECT_EQ(PixelAt(integer, 1, 0), 0xFEFEFE);
    EXPECT_EQ(PixelAt(integer, 2, 0), 0x7F7F7F); // 255 * 128 div 256

    // A picture without alpha is drawn as it is, offset included.
    QImage rgb(2, 2, QImage::Format_RGB888);
    rgb.fill(QColor(10, 20, 30));
    QImage canvas = Filled(4, 4, 0);
    {
        QPainter p(&canvas);
        p.translate(1, 1);
        DrawAlphaBitmap(p, 1, 1, rgb);
    }
    EXPECT_EQ(PixelAt(canvas, 2, 2), 0x1E140A);
    EXPECT_EQ(PixelAt(canvas, 1, 1), 0);
}

TEST(GlowAndGloss, RowsFollowTheBlendRules)
{
    const TColor top = 0x0000FF, bottom = 0xFF0000;
    QImage plain = Filled(4, 10, 0);
    QImage glow = plain.copy();
    {
        QPainter p(&plain);
        DrawGlowGradient(p, TRect(0, 0, 4, 10), top, bottom, 0);
    }
    {
        QPainter p(&glow);
        DrawGlowGradient(p, TRect(0, 0, 4, 10), top, bottom, 4);
    }
    for (int r = 0; r < 10; ++r) {
        const TColor c = BlendColors(bottom, top, int(std::nearbyint(r / 10.0 * 255)));
        EXPECT_EQ(PixelAt(plain, 3, r), c) << r; // GlowRows 0 is the plain two-colour gradient
        if (r >= 4) {
            EXPECT_EQ(PixelAt(glow, 0, r), c) << r;
        }
    }
    EXPECT_EQ(PixelAt(glow, 0, 0), BlendColors(BlendColors(bottom, top, 0), clWhite, 0));
    EXPECT_EQ(PixelAt(glow, 0, 2), BlendColors(BlendColors(bottom, top, 51), clWhite, 64)); // 63.75 -> 64

    QImage shaded = Filled(10, 2, 0);
    {
        QPainter p(&shaded);
        DrawShadedGlowGradient(p, TRect(0, 0, 10, 2), top, bottom, 0);
    }
    const TColor row0 = BlendColors(bottom, top, 0);
    EXPECT_EQ(PixelAt(shaded, 5, 0), BlendColors(row0, clWhite, 100));
    EXPECT_EQ(PixelAt(shaded, 0, 0), BlendColors(row0, clWhite, 110));

    QImage gloss = Filled(5, 100, 0x000000);
    {
        QPainter p(&gloss);
        DrawGloss(p, TRect(0, 0, 5, 100));
    }
    EXPECT_EQ(PixelAt(gloss, 2, 0), 0x959595);  // 255 * 150 div 256 = 149
    EXPECT_EQ(PixelAt(gloss, 2, 21), 0x020202); // weight 3
    for (int r = 22; r < 100; ++r)
        ASSERT_EQ(PixelAt(gloss, 2, r), 0) << r;
}

namespace {

using Effect = std::function<void(QPainter&, const TRect&)>;

const TColor kGlowTop = 0x0000FF, kGlowBottom = 0xFF0000;

struct NamedEffect {
    const char* name;
    Effect draw;
};

const NamedEffect kEffects[] = {
    {"glow", [](QPainter& p, const TRect& r) { DrawGlowGradient(p, r, kGlowTop, kGlowBottom, 30); }},
    {"shaded glow", [](QPainter& p, const TRect& r) { DrawShadedGlowGradient(p, r, kGlowTop, kGlowBottom, 30); }},
    {"gloss", [](QPainter& p, const TRect& r) { DrawGloss(p, r); }},
};

// A background with a different colour at every pixel, for the gloss to mix.
QImage Patterned(int w, int h, int dx = 0, int dy = 0)
{
    QImage img(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            img.setPixel(x, y, qRgb((x + dx) * 7 % 256, (y + dy) * 5 % 256, (x + y + dx + dy) % 256));
    return img;
}

// The first pixel of `view` (drawn shifted by (dx, dy)) that differs from
// `whole`, as text; empty when none does.
std::string FirstDifference(const QImage& whole, const QImage& view, int dx, int dy)
{
    for (int y = 0; y < view.height(); ++y)
        for (int x = 0; x < view.width(); ++x)
            if (view.pixel(x, y) != whole.pixel(x + dx, y + dy))
                return "at " + std::to_string(x) + "," + std::to_string(y);
    return {};
}

} // namespace

// The effects work only on what the canvas shows, and show there what a
// drawing of the whole rectangle shows: through a translated painter onto a
// smaller canvas, within a clip, and for rectangles far larger than any
// canvas (whose whole bitmap could not even be made).
TEST(GlowAndGloss, OnlyTheShownPartIsWorkedAndItMatchesTheWholeDrawing)
{
    for (const NamedEffect& e : kEffects) {
        SCOPED_TRACE(e.name);
        const TRect rect(0, 0, 300, 120);
        QImage whole = Patterned(300, 120);
        {
            QPainter p(&whole);
            e.draw(p, rect);
        }
        for (const QPoint shift : {QPoint(0, 0), QPoint(130, 10), QPoint(200, 70), QPoint(250, 100)}) {
            QImage view = Patterned(50, 20, shift.x(), shift.y());
            {
                QPainter p(&view);
                p.translate(-shift.x(), -shift.y());
                e.draw(p, rect);
            }
            EXPECT_EQ(FirstDifference(whole, view, shift.x(), shift.y()), "") << shift.x() << "," << shift.y();
        }
        QImage clipped = Patterned(300, 120);
        {
            QPainter p(&clipped);
            p.setClipRect(QRect(40, 5, 60, 30));
            e.draw(p, rect);
        }
        const QImage background = Patterned(300, 120);
        for (int y = 0; y < 120; ++y)
            for (int x = 0; x < 300; ++x) {
                const bool inside = x >= 40 && x < 100 && y >= 5 && y < 35;
                ASSERT_EQ(clipped.pixel(x, y), (inside ? whole : background).pixel(x, y)) << x << "," << y;
            }
    }

    // Huge rectangles on a 100 x 100 canvas. Along the rows only the shaded
    // glow changes, symmetric about the middle; so each compares with a
    // normal-size rectangle that draws the same there.
    const int huge = 1000 * 1000 * 1000;
    struct Huge {
        int effect;
        TRect big, same;
    };
    const Huge cases[] = {
        {0, TRect(-huge, 0, huge, 100), TRect(0, 0, 100, 100)},
        {1, TRect(-huge, 0, huge, 100), TRect(-200, 0, 200, 100)},
        {2, TRect(-huge, 0, huge, 200), TRect(0, 0, 100, 200)},
        {2, TRect(0, 0, 100, 2 * huge), TRect(0, 0, 100, 200)},
    };
    for (const Huge& c : cases) {
        SCOPED_TRACE(kEffects[c.effect].name);
        QImage big = Patterned(100, 100), same = Patterned(100, 100);
        {
            QPainter p(&big);
            kEffects[c.effect].draw(p, c.big);
        }
        {
            QPainter p(&same);
            kEffects[c.effect].draw(p, c.same);
        }
        ASSERT_EQ(FirstDifference(same, big, 0, 0), "") << c.big.Width() << " x " << c.big.Height();
    }
    // A glow of a huge height, with no glow rows: its shown rows are all of
    // the top colour's first step.
    QImage tall = Filled(100, 100, 0);
    {
        QPainter p(&tall);
        DrawGlowGradient(p, TRect(0, 0, 100, 2 * huge), kGlowTop, kGlowBottom, 0);
    }
    EXPECT_EQ(PixelAt(tall, 50, 99), BlendColors(kGlowBottom, kGlowTop, 0));
}

TEST(GrayBitmap, AveragesTrueColourAndEmbossesSmallPalettes)
{
    ClassicLook look;
    QImage rgb32(1, 1, QImage::Format_ARGB32);
    rgb32.setPixel(0, 0, qRgba(30, 60, 91, 77));
    GrayBitmap(rgb32);
    EXPECT_EQ(rgb32.pixel(0, 0), qRgba(60, 60, 60, 77));
    // A picture's usual 32-bit form (QPixmap::toImage) is premultiplied.
    QImage premultiplied(1, 1, QImage::Format_ARGB32_Premultiplied);
    premultiplied.setPixel(0, 0, qRgba(30, 60, 90, 255));
    GrayBitmap(premultiplied);
    EXPECT_EQ(premultiplied.pixel(0, 0), qRgba(60, 60, 60, 255));

    QImage rgb24(1, 1, QImage::Format_RGB888);
    rgb24.setPixel(0, 0, qRgb(0, 0, 255));
    GrayBitmap(rgb24);
    EXPECT_EQ(QColor(rgb24.pixel(0, 0)), QColor(85, 85, 85));

    QImage eight(2, 2, QImage::Format_Indexed8);
    QList<QRgb> table;
    for (int i = 0; i < 256; ++i)
        table.append(qRgb(i, 0, 0));
    eight.setColorTable(table);
    eight.fill(200);
    const QImage before = eight.copy();
    GrayBitmap(eight);
    EXPECT_EQ(eight, before);

    // 4 x 4, transparent = bottom-left colour (white here), one black pixel at (1, 1).
    QImage four(4, 4, QImage::Format_Indexed8);
    four.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0), qRgb(255, 0, 0)});
    four.fill(0);
    four.setPixel(1, 1, 1);
    GrayBitmap(four);
    EXPECT_EQ(PixelAt(four, 1, 1), kDark);  // shadow at the pixel
    EXPECT_EQ(PixelAt(four, 2, 2), kLight); // highlight one down-right
    EXPECT_EQ(PixelAt(four, 0, 0), kButton);
    EXPECT_EQ(PixelAt(four, 3, 3), kButton);
}

// A small palette's pixel may name an index past its colour table (a
// picture read from a damaged file): it has no colour and counts as
// transparent, wherever it lies.
TEST(GrayBitmap, PixelsPastTheColourTableAreTransparent)
{
    ClassicLook look;
    // 4 x 4 on white (the bottom-left colour), black at (2, 0), index 200 at
    // (1, 1) and (0, 2), beyond the table of two colours.
    QImage four(4, 4, QImage::Format_Indexed8);
    four.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});
    four.fill(0);
    four.setPixel(2, 0, 1);
    four.scanLine(1)[1] = 200;
    four.scanLine(2)[0] = 200;
    GrayBitmap(four);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            const TColor expected = x == 2 && y == 0 ? kDark : x == 3 && y == 1 ? kLight : kButton;
            EXPECT_EQ(PixelAt(four, x, y), expected) << x << ", " << y;
        }
}

TEST(TextDrawing, EmbossedVerticalAndEllipsis)
{
    ClassicLook look;
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setPixelSize(12);
    f.setStyleStrategy(QFont::NoAntialias);

    QImage img = Filled(80, 20, kButton);
    {
        QPainter p(&img);
        p.setFont(f);
        DrawEmbossedText(p, TRect(0, 0, 80, 20), QStringLiteral("Disabled"), 0, true);
    }
    int light = 0, dark = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            light += PixelAt(img, x, y) == kLight;
            dark += PixelAt(img, x, y) == kDark;
        }
    EXPECT_GT(light, 5);
    EXPECT_GT(dark, 5);

    QImage vert = Filled(20, 100, clWhite);
    {
        QPainter p(&vert);
        p.setFont(f);
        p.setPen(Qt::black);
        DrawVerticalText(p, TRect(0, 0, 20, 100), QStringLiteral("Vertical"), true);
    }
    int minX = 100, maxX = -1, minY = 100, maxY = -1;
    for (int y = 0; y < vert.height(); ++y)
        for (int x = 0; x < vert.width(); ++x)
            if (PixelAt(vert, x, y) != clWhite) {
                minX = std::min(minX, x); maxX = std::max(maxX, x);
                minY = std::min(minY, y); maxY = std::max(maxY, y);
            }
    ASSERT_GE(maxX, 0);
    EXPECT_GT(maxY - minY, 2 * (maxX - minX)); // runs up, not across
    EXPECT_GT(minY, 40);                       // starts from the bottom
    const int lineHeight = QFontMetrics(f).height();
    EXPECT_LT(maxX, lineHeight) << "in the strip at the rectangle's left edge";

    // Two lines stand side by side, each in its own strip one text height wide.
    QImage two = Filled(60, 100, clWhite);
    {
        QPainter p(&two);
        p.setFont(f);
        p.setPen(Qt::black);
        DrawVerticalText(p, TRect(0, 0, 60, 100), QStringLiteral("WWW\rWWW"), true);
    }
    std::vector<int> inkInStrip(3, 0);
    for (int y = 0; y < two.height(); ++y)
        for (int x = 0; x < two.width(); ++x)
            if (PixelAt(two, x, y) != clWhite)
                ++inkInStrip[size_t(std::min(x / lineHeight, 2))];
    EXPECT_GT(inkInStrip[0], 0);
    EXPECT_EQ(inkInStrip[1], inkInStrip[0]) << "the second line in the second strip";
    EXPECT_EQ(inkInStrip[2], 0);

    // Lines that do not fit beside each other in the rectangle are cut at its
    // right edge, and those past it are not drawn.
    QImage narrow = Filled(60, 100, clWhite);
    const int right = lineHeight + lineHeight / 2;
    {
        QPainter p(&narrow);
        p.setFont(f);
        p.setPen(Qt::black);
        DrawVerticalText(p, TRect(0, 0, right, 100), QStringLiteral("WWW\r\nWWW\rWWW\rWWW"), true);
    }
    int inkInside = 0;
    for (int y = 0; y < narrow.height(); ++y)
        for (int x = 0; x < narrow.width(); ++x)
            if (PixelAt(narrow, x, y) != clWhite) {
                ASSERT_LT(x, right) << x << "," << y;
                ++inkInside;
            }
    EXPECT_GT(inkInside, inkInStrip[0]) << "the first line whole and part of the second";

    // A text too wide for its rectangle ends in an ellipsis and stays inside it.
    QImage cut = Filled(40, 16, clWhite);
    {
        QPainter p(&cut);
        p.setFont(f);
        p.setPen(Qt::black);
        TGraphicsProvider::DrawTextRect(p, TRect(0, 0, 30, 16), 0, QStringLiteral("A long text that does not fit"), false);
    }
    for (int y = 0; y < 16; ++y)
        for (int x = 30; x < 40; ++x)
            ASSERT_EQ(PixelAt(cut, x, y), clWhite) << x << "," << y;

    // Right-to-left reading changes the order of the text, not the side its
    // alignment puts it on: left stays left and right stays right.
    for (const bool rightToLeft : {false, true})
        for (const int alignment : {0, 1}) {
            SCOPED_TRACE(std::to_string(alignment) + (rightToLeft ? " right to left" : ""));
            QImage line = Filled(200, 16, clWhite);
            {
                QPainter p(&line);
                p.setFont(f);
                p.setPen(Qt::black);
                TGraphicsProvider::DrawTextRect(p, TRect(0, 0, 200, 16), alignment, QStringLiteral("abc"), rightToLeft);
            }
            int inkLeft = 0, inkRight = 0;
            for (int y = 0; y < 16; ++y)
                for (int x = 0; x < 200; ++x)
                    if (PixelAt(line, x, y) != clWhite)
                        ++(x < 100 ? inkLeft : inkRight);
            EXPECT_GT(alignment == 0 ? inkLeft : inkRight, 0);
            EXPECT_EQ(alignment == 0 ? inkRight : inkLeft, 0);
        }
}

// Eliding measures only the part of a text a line could show: the result is
// Qt's own elision wherever that was right, a cut text always shows the
// ellipsis, and a cut never splits a surrogate pair.
TEST(TextElision, LongTextsCutToWhatTheLineCanShow)
{
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setPixelSize(12);
    const QFontMetrics fm(f);
    const auto wholeElision = [&](const QString& t, Qt::TextElideMode mode, int w) {
        return fm.horizontalAdvance(t) <= w ? t : fm.elidedText(t, mode, w);
    };
    const QChar ellipsis(0x2026);
    const QString emoji = QString::fromUcs4(U"\U0001F3B5");
    const int w = 60;
    const qsizetype showable = w * 4 + 64;
    QString longText;
    for (int i = 0; longText.size() < 20000; ++i)
        longText += QString::number(i) + QLatin1Char(' ');
    QString huge = longText.repeated(150); // 3 MB
    const QString zeroWidth(2000, QChar(0x200B));
    const QString fits = QStringLiteral("abcdef");
    const int fitsWidth = fm.horizontalAdvance(fits);

    struct Case {
        const char* name;
        QString text;
        Qt::TextElideMode mode;
        int width;
        QString expected; // empty: only an ellipsis and valid text are checked
    };
    const std::vector<Case> cases = {
        {"short", QStringLiteral("abc"), Qt::ElideRight, w, QStringLiteral("abc")},
        {"exactly fitting", fits, Qt::ElideRight, fitsWidth, fits},
        {"one pixel short", fits, Qt::ElideRight, fitsWidth - 1, wholeElision(fits, Qt::ElideRight, fitsWidth - 1)},
        {"long right", longText, Qt::ElideRight, w, wholeElision(longText, Qt::ElideRight, w)},
        {"long left", longText, Qt::ElideLeft, w, wholeElision(longText, Qt::ElideLeft, w)},
        {"long middle", longText, Qt::ElideMiddle, w, wholeElision(longText, Qt::ElideMiddle, w)},
        {"3 MB right", huge, Qt::ElideRight, w, wholeElision(longText, Qt::ElideRight, w)},
        {"3 MB left", huge, Qt::ElideLeft, w,
         wholeElision(huge.right(longText.size()), Qt::ElideLeft, w)},
        {"zero-width run right", QStringLiteral("ab") + zeroWidth, Qt::ElideRight, w, {}},
        {"zero-width run left", zeroWidth + QStringLiteral("ab"), Qt::ElideLeft, w, {}},
        {"zero-width run middle", QStringLiteral("ab") + zeroWidth + QStringLiteral("cd"), Qt::ElideMiddle, w, {}},
        // The cut falls between the halves of a pair right after the run.
        {"surrogate pair at the right cut", QStringLiteral("a") + QString(showable - 2, QChar(0x200B)) + emoji.repeated(50),
         Qt::ElideRight, w, {}},
        {"surrogate pair at the left cut", emoji.repeated(50) + QString(showable - 2, QChar(0x200B)) + QStringLiteral("a"),
         Qt::ElideLeft, w, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString shown = ElideToWidth(fm, c.text, c.mode, c.width);
        EXPECT_TRUE(shown.isValidUtf16());
        if (!c.expected.isEmpty())
            EXPECT_EQ(shown, c.expected);
        else
            EXPECT_TRUE(shown.contains(ellipsis)) << shown.size();
        EXPECT_LE(shown.size(), showable + 1);
    }
}

// A text of many lines cut to what a block of lines shows is drawn exactly as
// the whole text: wrapped at spaces, tabs and between ideographs, with words
// longer than a line, hard lines, and each horizontal alignment; and what is
// kept is bounded by the block, not by the text.
TEST(TextElision, ManyLinesCutToWhatTheBlockShowsDrawTheSame)
{
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setPixelSize(12);
    const QSize block(150, 60);
    const int lines = block.height() / QFontMetrics(f).height() + 2;
    const auto repeat = [](const QString& piece, int size) {
        QString t;
        for (int i = 0; t.size() < size; ++i)
            t += piece.arg(i);
        return t;
    };
    const QString words = repeat(QStringLiteral("word%1 "), 200000);
    const QString giant = QString(50000, QLatin1Char('x')) + QLatin1Char(' ') + words;
    struct Case {
        const char* name;
        QString text;
        bool wrap;
        int align;
    };
    const std::vector<Case> cases = {
        {"words", words, true, Qt::AlignLeft},
        {"words right", words, true, Qt::AlignRight},
        {"words centred", words, true, Qt::AlignHCenter},
        {"a word longer than the block first", giant, true, Qt::AlignLeft},
        {"a long word after a short one", QStringLiteral("ab ") + giant, true, Qt::AlignLeft},
        {"a long word right", giant, true, Qt::AlignRight},
        {"spaces, tabs and no-break spaces",
         repeat(QStringLiteral("a%1   \tb\u00a0c%1    "), 100000), true, Qt::AlignLeft},
        {"leading spaces and a long space run",
         QString(5, QLatin1Char(' ')) + QStringLiteral("head") + QString(3000, QLatin1Char(' ')) + words, true,
         Qt::AlignLeft},
        {"ideographs", repeat(QStringLiteral("\u6f22\u5b57%1"), 100000), true, Qt::AlignLeft},
        {"surrogate pairs", repeat(QString::fromUcs4(U"\U0001F3B5") + QStringLiteral("%1 "), 100000), true,
         Qt::AlignLeft},
        {"wrapped hard lines", repeat(QStringLiteral("line %1 of some words\n"), 200000), true, Qt::AlignLeft},
        {"hard lines", repeat(QStringLiteral("line %1\n"), 200000), false, Qt::AlignLeft},
        {"long hard lines", repeat(QString(3000, QLatin1Char('y')) + QStringLiteral("%1\n"), 200000), false,
         Qt::AlignLeft},
        {"long hard lines right", repeat(QString(3000, QLatin1Char('y')) + QStringLiteral("%1\n"), 200000), false,
         Qt::AlignRight},
        {"short", QStringLiteral("two\nlines"), false, Qt::AlignLeft},
    };
    const auto draw = [&](const QString& text, int flags) {
        QImage img(block, QImage::Format_RGB32);
        img.fill(Qt::white);
        QPainter p(&img);
        p.setFont(f);
        p.setPen(Qt::black);
        p.drawText(QRect(QPoint(), block), flags, text);
        return img;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool keepHead = c.align == Qt::AlignLeft;
        const QString part = CutToShowableLines(c.text, block.width(), lines, c.wrap, keepHead);
        EXPECT_TRUE(part.isValidUtf16());
        // A word longer than the block drawn from the right is kept whole:
        // which of its characters show is known only from its whole width.
        if (c.text.size() > 100000 && (keepHead || !c.text.startsWith(giant)))
            EXPECT_LT(part.size(), 40000) << "what is kept grows with the block, not the text";
        const int flags = c.align | Qt::AlignTop | (c.wrap ? Qt::TextWordWrap : 0);
        EXPECT_TRUE(draw(part, flags) == draw(c.text, flags));
    }
    EXPECT_EQ(CutToShowableLines(QStringLiteral("a\nb"), 100, 5, false, true), QStringLiteral("a\nb"))
        << "a text that fits stays whole";
}

TEST(FocusFrame, SolidIsHighlightAndDottedInvertsEveryOtherPixel)
{
    ClassicLook look;
    QImage img = Filled(10, 10, clWhite);
    {
        QPainter p(&img);
        TGraphicsProvider::DrawFocusFrame(p, TRect(0, 0, 10, 10), true);
        TGraphicsProvider::DrawFocusFrame(p, TRect(2, 2, 8, 8), false);
    }
    EXPECT_EQ(PixelAt(img, 0, 0), kHighlight);
    EXPECT_EQ(PixelAt(img, 9, 9), kHighlight);
    EXPECT_EQ(PixelAt(img, 2, 2), clBlack);
    EXPECT_EQ(PixelAt(img, 3, 2), clWhite);
    EXPECT_EQ(PixelAt(img, 4, 2), clBlack);
    EXPECT_EQ(PixelAt(img, 5, 5), clWhite);
    {
        QPainter p(&img);
        TGraphicsProvider::DrawFocusFrame(p, TRect(2, 2, 8, 8), false); // a second draw removes it
    }
    EXPECT_EQ(PixelAt(img, 2, 2), clWhite);
    EXPECT_EQ(PixelAt(img, 4, 2), clWhite);
}

TEST(ButtonFace, FillsInsideAndFramesIn3D)
{
    ClassicLook look;
    QImage img = Filled(6, 6, 0x123456);
    {
        QPainter p(&img);
        TGraphicsProvider::DrawButtonFace(p, TRect(0, 0, 6, 6), false);
    }
    EXPECT_EQ(PixelAt(img, 0, 0), kLight);
    EXPECT_EQ(PixelAt(img, 5, 5), kDark);
    EXPECT_EQ(PixelAt(img, 5, 0), kDark);
    EXPECT_EQ(PixelAt(img, 2, 3), kButton);
    {
        QPainter p(&img);
        TGraphicsProvider::DrawButtonFace(p, TRect(0, 0, 6, 6), true);
    }
    EXPECT_EQ(PixelAt(img, 5, 5), kShadow);
}

TEST(SmallRoutines, ClampSwapAndNoCell)
{
    int v = 5;
    ClampInteger(v, 10, 3);
    EXPECT_EQ(v, 3);
    v = -4;
    ClampInteger(v, 0, 255);
    EXPECT_EQ(v, 0);
    int a = 1, b = 2;
    SwapIntegers(a, b);
    EXPECT_EQ(a, 2);
    EXPECT_EQ(b, 1);
    EXPECT_TRUE(IsNoCell(QPoint(-1, 4)));
    EXPECT_TRUE(IsNoCell(QPoint(2, -1)));
    EXPECT_FALSE(IsNoCell(QPoint(0, 0)));
}
