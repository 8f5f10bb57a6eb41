// The style painters of the grid's fixed parts, pixel by pixel: each
// style's header, corner, strip, indicator and arrow drawn offscreen and set
// against a picture built from the style's own recipe (lines that leave out
// their end point, fills, gradients, blends and the scheme's colours) with
// plain pixel writes. The palette gives every system colour a value of its
// own, so a line in the wrong one shows.
#include "GridTestSupport.h"

#include "grid/GxColumnClasses.h"
#include "grid/GxGrid.h"
#include "grid/GxStyleDisplays.h"

#include <QPainter>
#include <QStyle>
#include <QStyleFactory>

#include <algorithm>

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace gridtest;

namespace {

// System colours, each distinct (0xBBGGRR).
constexpr TColor kFace = 0xD4D0C8;        // clBtnFace
constexpr TColor kLightLine = 0xF4EEE8;   // clBtnHighlight
constexpr TColor kShadowLine = 0x8A8480;  // clBtnShadow
constexpr TColor kFrame = 0x403C38;       // clWindowFrame
constexpr TColor kGray = 0x6D6D6D;        // clGrayText
constexpr TColor kWindowText = 0x100804;  // clWindowText
constexpr TColor kGridColor = 0xE8F0F8;   // the grid's Color
constexpr TColor kHeaderColor = 0x33CC99; // a header's own Color
// What the canvas held before the painter: every pixel the recipe leaves
// alone keeps it.
constexpr TColor kUntouched = 0x3C5A78;

// The scheme colours the recipes name (the blue scheme).
constexpr TColor kScheme2 = 0xCF9365;
constexpr TColor kScheme6 = 0xFFFFFF;
constexpr TColor kScheme7 = 0xFFD2AF;
constexpr TColor kScheme10 = 0xFFC69A;
constexpr TColor kScheme11 = 0xFFD2AF;

class DistinctLook {
public:
    DistinctLook()
    {
        QPalette p = PinnedPalette();
        auto set = [&p](QPalette::ColorRole role, TColor c) { p.setColor(role, ToQColor(c)); };
        set(QPalette::Button, kFace);
        set(QPalette::Light, kLightLine);
        set(QPalette::Dark, kShadowLine);
        set(QPalette::Shadow, kFrame);
        set(QPalette::Text, kWindowText);
        p.setColor(QPalette::Disabled, QPalette::Text, ToQColor(kGray));
        QApplication::setPalette(p);
    }

private:
    ClassicLook m_classic;  // classic path, palette given back afterwards
};

constexpr int kWidth = 70;
constexpr int kHeight = 28;

QImage Blank()
{
    return Filled(kWidth, kHeight, kUntouched);
}

// The recipe's primitives, written pixel by pixel.
class Recipe {
public:
    QImage Image = Blank();

    void Pixel(TColor c, int x, int y)
    {
        if (x >= 0 && y >= 0 && x < kWidth && y < kHeight)
            Image.setPixel(x, y, ToQColor(c).rgb());
    }
    // A two-point line, horizontal or vertical, without its end point.
    void Line(TColor c, int x1, int y1, int x2, int y2)
    {
        const int dx = x2 > x1 ? 1 : x2 < x1 ? -1 : 0;
        const int dy = y2 > y1 ? 1 : y2 < y1 ? -1 : 0;
        ASSERT_TRUE(dx == 0 || dy == 0);
        for (int x = x1, y = y1; x != x2 || y != y2; x += dx, y += dy)
            Pixel(c, x, y);
    }
    void Polyline(TColor c, std::initializer_list<QPoint> points)
    {
        for (auto p = points.begin(); p + 1 != points.end(); ++p)
            Line(c, p->x(), p->y(), (p + 1)->x(), (p + 1)->y());
    }
    void Fill(TColor c, const TRect& r)
    {
        for (int y = r.Top; y < r.Bottom; ++y)
            for (int x = r.Left; x < r.Right; ++x)
                Pixel(c, x, y);
    }
    // One row per pixel, each channel A + (B - A) × (y - top) / height,
    // rounded half to even.
    void Gradient(const TRect& r, TColor a, TColor b)
    {
        const int n = r.Bottom - r.Top;
        for (int y = r.Top; y < r.Bottom; ++y) {
            const double f = double(y - r.Top) / n;
            TColor c = 0;
            for (int shift : {0, 8, 16}) {
                const int ca = (a >> shift) & 0xFF, cb = (b >> shift) & 0xFF;
                c |= int(std::nearbyint(ca + (cb - ca) * f)) << shift;
            }
            Fill(c, TRect(r.Left, y, r.Right, y + 1));
        }
    }
    // A 3D frame around r: top and left in tl, bottom and right in br.
    void Frame(const TRect& r, TColor tl, TColor br)
    {
        Polyline(tl, {QPoint(r.Left, r.Bottom - 1), QPoint(r.Left, r.Top), QPoint(r.Right - 1, r.Top)});
        Polyline(br, {QPoint(r.Right - 1, r.Top), QPoint(r.Right - 1, r.Bottom - 1), QPoint(r.Left - 1, r.Bottom - 1)});
    }
    void Invert(const TRect& r)
    {
        for (int y = r.Top; y < r.Bottom; ++y)
            for (int x = r.Left; x < r.Right; ++x)
                Image.setPixel(x, y, Image.pixel(x, y) ^ 0x00FFFFFF);
    }
    // A filled triangle, pen and brush alike, given as its rows: row y from
    // x0 to x1, both included.
    struct Span {
        int y, x0, x1;
    };
    void Spans(TColor c, const std::vector<Span>& rows)
    {
        for (const Span& s : rows)
            for (int x = s.x0; x <= s.x1; ++x)
                Pixel(c, x, s.y);
    }
};

// (w × A + (255 − w) × B) div 256 per channel.
TColor Blend(TColor a, TColor b, int w)
{
    TColor c = 0;
    for (int shift : {0, 8, 16})
        c |= ((w * ((a >> shift) & 0xFF) + (255 - w) * ((b >> shift) & 0xFF)) / 256) << shift;
    return c;
}

// Where two pictures differ, the first few pixels named.
std::string Differences(const QImage& actual, const QImage& expected)
{
    std::string out;
    int count = 0;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            if (PixelAt(actual, x, y) != PixelAt(expected, x, y) && count++ < 6)
                out += "(" + std::to_string(x) + "," + std::to_string(y) + ") is " +
                       QString::number(PixelAt(actual, x, y), 16).toStdString() + " not " +
                       QString::number(PixelAt(expected, x, y), 16).toStdString() + "; ";
    return count == 0 ? std::string() : std::to_string(count) + " pixels differ: " + out;
}

// The base's arrow without themes: two engraved polylines.
void EngravedArrow(Recipe& r, int X, int Y, bool ascending)
{
    if (ascending) {
        r.Polyline(kShadowLine, {{X + 7, Y + 6}, {X, Y + 6}, {X, Y + 5}, {X + 1, Y + 5}, {X + 1, Y + 3},
                                 {X + 2, Y + 3}, {X + 2, Y + 1}, {X + 3, Y + 1}, {X + 3, Y - 1}});
        r.Polyline(kLightLine, {{X + 7, Y + 5}, {X + 6, Y + 5}, {X + 6, Y + 3}, {X + 5, Y + 3},
                                {X + 5, Y + 1}, {X + 4, Y + 1}, {X + 4, Y - 1}});
    } else {
        r.Polyline(kShadowLine, {{X + 7, Y}, {X, Y}, {X, Y + 1}, {X + 1, Y + 1}, {X + 1, Y + 3},
                                 {X + 2, Y + 3}, {X + 2, Y + 5}, {X + 3, Y + 5}, {X + 3, Y + 7}});
        r.Polyline(kLightLine, {{X + 7, Y + 1}, {X + 6, Y + 1}, {X + 6, Y + 3}, {X + 5, Y + 3},
                                {X + 5, Y + 5}, {X + 4, Y + 5}, {X + 4, Y + 7}});
    }
}

// A grid of three columns (first, middle, last), or of one shown column.
struct StyleGrid {
    DistinctLook look;
    TGxGrid grid;
    explicit StyleGrid(bool onlyOneShown = false)
    {
        grid.resize(300, 200);
        grid.SetColor(kGridColor);
        for (int i = 0; i < 3; ++i) {
            auto* c = grid.Columns()->Add(std::make_unique<TGxTextColumn>());
            c->SetWidth(60);
            c->Header().SetColor(kHeaderColor);
            c->SetOptions(c->Options() | coCanSort);
            if (onlyOneShown && i > 0)
                c->SetVisible(false);
        }
    }
    TGxCustomColumn* Column(int i) { return grid.Columns()->GetItem(i); }
    // What the style draws on a blank canvas.
    QImage Draw(THeaderStyle style, bool themed, const std::function<void(TStyleDisplay&)>& paint)
    {
        TStyleDisplay& d = *grid.Display(style);
        QImage image = Blank();
        QPainter p(&image);
        d.Canvas = &p;
        d.Themed = themed;
        paint(d);
        d.Canvas = nullptr;
        d.Themed = false;
        p.end();
        return image;
    }
};

// The cell the cases paint into: away from the canvas's edges, so a stray
// pixel outside it shows.
const TRect kCell(6, 3, 46, 21);

const char* placeName(int place)
{
    static const char* names[] = {"only", "first", "middle", "last"};
    return names[place];
}

// The column of each place: 0 is the one shown column of its own grid.
TGxCustomColumn* columnAt(StyleGrid& three, StyleGrid& one, int place)
{
    return place == 0 ? one.Column(0) : three.Column(place - 1);
}

} // namespace

TEST(StylePainters, EachStyleTakesItsOptionsAndTextRectangle)
{
    StyleGrid g;
    struct Case {
        THeaderStyle style;
        bool themed;
        int options;
        TRect text;  // kCell adjusted
    };
    const Case cases[] = {
        {hsAuto, true, soHotTracking, kCell},
        {hsAuto, false, soPressedInversion, kCell},
        {hsFlatBorders, false, 0, kCell},
        {hsSchemeGradient, false, 0, TRect(8, 3, 46, 21)},
        {hsSchemeLight, false, 0, TRect(8, 3, 46, 21)},
        {hsOldStyle, false, soPressedInversion, kCell},
        {hsShadedBottom, false, soPressedInversion, TRect(6, 3, 46, 18)},
        {hsWhiteBand, false, soOwnSortArrow, TRect(8, 3, 46, 21)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "style " << c.style << (c.themed ? ", themed" : ""));
        TStyleDisplay& d = *g.grid.Display(c.style);
        d.Themed = c.themed;
        EXPECT_EQ(d.GetStyleOptions(), c.options);
        TRect r = kCell;
        d.AdjustHeaderTextRect(r);
        EXPECT_EQ(r, c.text);
        d.Themed = false;
    }
}

// The arrows: the base's engraved pair and themed triangle, and the light
// scheme's triangle in its own pen and brush.
TEST(StylePainters, SortArrowsArePaintedAsTheirPointsSay)
{
    StyleGrid g;
    const int X = 20, Y = 8;
    for (const bool ascending : {true, false}) {
        SCOPED_TRACE(ascending ? "ascending" : "descending");
        Recipe engraved;
        EngravedArrow(engraved, X, Y, ascending);
        const QImage drawn = g.Draw(hsAuto, false, [&](TStyleDisplay& d) { d.DrawSortArrow(X, Y, ascending); });
        EXPECT_EQ(Differences(drawn, engraved.Image), "") << "engraved";

        // (X, Y+4), (X+4, Y), (X+8, Y+4) ascending; (X, Y), (X+4, Y+4), (X+8, Y) descending.
        std::vector<Recipe::Span> rows;
        for (int i = 0; i <= 4; ++i)
            rows.push_back({ascending ? Y + i : Y + 4 - i, X + 4 - i, X + 4 + i});
        Recipe themed;
        themed.Spans(kGray, rows);
        EXPECT_EQ(Differences(g.Draw(hsAuto, true, [&](TStyleDisplay& d) { d.DrawSortArrow(X, Y, ascending); }),
                              themed.Image),
                  "")
            << "themed";
        // Pen black, brush $B5ACA5: the pen draws the outline, the brush the inside.
        Recipe light;
        light.Spans(0xB5ACA5, rows);
        for (int i = 0; i <= 4; ++i) {
            const int y = ascending ? Y + i : Y + 4 - i;
            light.Pixel(clBlack, X + 4 - i, y);
            light.Pixel(clBlack, X + 4 + i, y);
        }
        light.Spans(clBlack, {{ascending ? Y + 4 : Y, X, X + 8}});
        EXPECT_EQ(Differences(g.Draw(hsSchemeLight, false, [&](TStyleDisplay& d) { d.DrawSortArrow(X, Y, ascending); }),
                              light.Image),
                  "")
            << "light scheme";
    }
}

// The indicator column: the base's classic 3D cell (x from 0), the selected
// row's triangle and the highlighted row's inversion.
TEST(StylePainters, IndicatorCellsAndStates)
{
    StyleGrid g;
    const int T = 3, B = 21, R = 12;
    for (const int row : {0, 3}) {
        SCOPED_TRACE(testing::Message() << "row " << row);
        Recipe r;
        r.Fill(kFace, TRect(1, T + 1, R - 1, B));
        r.Line(kLightLine, 0, T, 0, B + 1);
        if (row <= 0) {
            r.Line(kLightLine, 1, T, R - 1, T);
        } else {
            r.Pixel(kFace, 1, T);
            r.Pixel(kFace, R - 2, T);
            r.Line(kLightLine, 2, T, R - 2, T);
        }
        r.Pixel(kFace, 1, B - 1);
        r.Pixel(kFace, R - 2, B - 1);
        r.Line(kShadowLine, R - 1, T, R - 1, B);
        r.Line(kShadowLine, 2, B - 1, R - 2, B - 1);
        // The default style without style services and the shaded-bottom style keep the base.
        for (const THeaderStyle style : {hsAuto, hsShadedBottom})
            EXPECT_EQ(Differences(g.Draw(style, false,
                                         [&](TStyleDisplay& d) { d.DrawIndicatorCell(TRect(0, T, R, B), row, false, false); }),
                                  r.Image),
                      "")
                << "style " << style;
    }

    // Selected: (x, y), (x+5, y+5), (x, y+10), the 6 × 11 box centred.
    const TRect cell(0, 3, 12, 21);
    const int x = 0 + (12 - 6) / 2, y = 3 + (18 - 11) / 2;
    Recipe selected;
    for (int i = 0; i <= 5; ++i)
        selected.Spans(kWindowText, {{y + i, x, x + i}, {y + 10 - i, x, x + i}});
    EXPECT_EQ(Differences(g.Draw(hsAuto, false, [&](TStyleDisplay& d) { d.DrawIndicatorState(cell, true, false); }),
                          selected.Image),
              "")
        << "selected";
    Recipe highlighted;
    highlighted.Invert(cell);
    EXPECT_EQ(Differences(g.Draw(hsAuto, false, [&](TStyleDisplay& d) { d.DrawIndicatorState(cell, false, true); }),
                          highlighted.Image),
              "")
        << "highlighted";
}

// The default style without style services or themes: the classic header
// by the column's place, the corner's button frame and footer frame, the
// tail in the grid's colour.
TEST(StylePainters, DefaultStyleClassicPartsFollowTheirRecipes)
{
    StyleGrid three;
    StyleGrid one(true);
    const int L = kCell.Left, T = kCell.Top, R = kCell.Right, B = kCell.Bottom;
    for (int place = 0; place < 4; ++place) {
        SCOPED_TRACE(placeName(place));
        TGxCustomColumn* column = columnAt(three, one, place);
        ASSERT_EQ(column->GetVisiblePlace(), place);
        Recipe r;
        r.Fill(kHeaderColor, kCell.Inflate(-1, -1));
        if (place == 0) {
            r.Frame(kCell, kLightLine, kShadowLine);
        } else {
            r.Line(kLightLine, L, T, R, T);
            if (place == 1) {
                r.Line(kLightLine, L, T + 1, L, B - 1);
            } else {
                r.Line(kLightLine, L, T + 2, L, B - 2);
                r.Pixel(kHeaderColor, L, T + 1);
                r.Pixel(kHeaderColor, L, B - 2);
            }
            r.Line(kShadowLine, L, B - 1, R, B - 1);
            if (place == 3) {
                r.Line(kShadowLine, R - 1, T, R - 1, B - 1);
            } else {
                r.Line(kShadowLine, R - 1, T + 2, R - 1, B - 2);
                r.Pixel(kHeaderColor, R - 1, T + 1);
                r.Pixel(kHeaderColor, R - 1, B - 2);
            }
        }
        StyleGrid& g = place == 0 ? one : three;
        EXPECT_EQ(Differences(g.Draw(hsAuto, false, [&](TStyleDisplay& d) { d.DrawHeaderBackground(column, kCell); }),
                              r.Image),
                  "");
    }

    Recipe button;
    button.Fill(kFace, kCell.Inflate(-1, -1));
    button.Frame(kCell, kLightLine, kShadowLine);
    EXPECT_EQ(Differences(three.Draw(hsAuto, false, [&](TStyleDisplay& d) { d.DrawIndicatorCorner(kCell, false); }),
                          button.Image),
              "")
        << "corner";
    EXPECT_EQ(Differences(three.Draw(hsAuto, false, [&](TStyleDisplay& d) { d.DrawStripBackground(kCell); }),
                          button.Image),
              "")
        << "strip";

    // The footer frame, x from 0.
    const TRect corner(0, 3, 12, 21);
    const int cr = corner.Right;
    Recipe footer;
    footer.Fill(kFace, TRect(1, T + 1, cr - 1, B));
    footer.Line(kLightLine, 0, T, 0, B);
    footer.Pixel(kFace, 1, T + 1);
    footer.Pixel(kFace, cr - 2, T + 1);
    footer.Line(kLightLine, 2, T + 1, cr - 2, T + 1);
    footer.Pixel(kFace, 1, T);
    footer.Pixel(kFace, cr - 2, T);
    footer.Polyline(kShadowLine, {{cr - 1, T}, {cr - 1, B - 1}, {corner.Left - 1, B - 1}});
    footer.Line(kShadowLine, 2, T, cr - 2, T);
    EXPECT_EQ(Differences(three.Draw(hsAuto, false, [&](TStyleDisplay& d) { d.DrawIndicatorCorner(corner, true); }),
                          footer.Image),
              "")
        << "footer corner";

    Recipe tail;
    tail.Fill(kGridColor, kCell);
    EXPECT_EQ(Differences(three.Draw(hsAuto, false, [&](TStyleDisplay& d) { d.DrawHeaderTail(kCell); }), tail.Image),
              "")
        << "tail";
}

// Flat: a fill and a gray edge on the right and bottom. Old: a face with a
// raised frame, whatever the header's colour.
TEST(StylePainters, FlatAndOldStylesDrawEveryPartAlike)
{
    StyleGrid g;
    const int L = kCell.Left, T = kCell.Top, R = kCell.Right, B = kCell.Bottom;
    auto flat = [&](TColor fill) {
        Recipe r;
        r.Fill(fill, kCell);
        r.Polyline(kGray, {{R - 1, T}, {R - 1, B - 1}, {L - 1, B - 1}});
        return r.Image;
    };
    Recipe old;
    old.Fill(kFace, kCell.Inflate(-1, -1));
    old.Frame(kCell, kLightLine, kFrame);
    Recipe strip;
    strip.Fill(kFace, kCell);
    struct Case {
        const char* part;
        THeaderStyle style;
        std::function<void(TStyleDisplay&)> paint;
        QImage expected;
    };
    TGxCustomColumn* column = g.Column(1);
    const Case cases[] = {
        {"header", hsFlatBorders, [&](TStyleDisplay& d) { d.DrawHeaderBackground(column, kCell); }, flat(kHeaderColor)},
        {"corner", hsFlatBorders, [&](TStyleDisplay& d) { d.DrawIndicatorCorner(kCell, false); }, flat(kFace)},
        {"indicator", hsFlatBorders, [&](TStyleDisplay& d) { d.DrawIndicatorCell(kCell, 2, false, false); }, flat(kFace)},
        {"strip", hsFlatBorders, [&](TStyleDisplay& d) { d.DrawStripBackground(kCell); }, strip.Image},
        {"header", hsOldStyle, [&](TStyleDisplay& d) { d.DrawHeaderBackground(column, kCell); }, old.Image},
        {"corner", hsOldStyle, [&](TStyleDisplay& d) { d.DrawIndicatorCorner(kCell, false); }, old.Image},
        {"indicator", hsOldStyle, [&](TStyleDisplay& d) { d.DrawIndicatorCell(kCell, 2, false, false); }, old.Image},
        {"strip", hsOldStyle, [&](TStyleDisplay& d) { d.DrawStripBackground(kCell); }, old.Image},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Differences(g.Draw(c.style, false, c.paint), c.expected), "") << "style " << c.style << ", " << c.part;
}

// The two scheme styles: gradients from their scheme colours, separators by
// the column's place, the pressed header's gradient reversed.
TEST(StylePainters, SchemeStylesGradientsAndSeparators)
{
    StyleGrid three;
    StyleGrid one(true);
    const int L = kCell.Left, T = kCell.Top, R = kCell.Right, B = kCell.Bottom;
    struct Scheme {
        THeaderStyle style;
        TColor top, bottom;
    };
    for (const Scheme s : {Scheme{hsSchemeGradient, clWhite, kScheme11}, Scheme{hsSchemeLight, kScheme6, kScheme7}}) {
        SCOPED_TRACE(testing::Message() << "style " << s.style);
        Recipe corner;
        corner.Gradient(kCell, s.top, s.bottom);
        corner.Polyline(kScheme2, {{R - 1, T}, {R - 1, B - 1}, {L - 1, B - 1}});
        EXPECT_EQ(Differences(three.Draw(s.style, false, [&](TStyleDisplay& d) { d.DrawIndicatorCorner(kCell, false); }),
                              corner.Image),
                  "")
            << "corner";
        EXPECT_EQ(Differences(three.Draw(s.style, false,
                                         [&](TStyleDisplay& d) { d.DrawIndicatorCell(kCell, 2, false, false); }),
                              corner.Image),
                  "")
            << "indicator";
        Recipe strip;
        strip.Fill(kScheme11, kCell);
        EXPECT_EQ(Differences(three.Draw(s.style, false, [&](TStyleDisplay& d) { d.DrawStripBackground(kCell); }),
                              strip.Image),
                  "")
            << "strip";

        for (int place = 0; place < 4; ++place)
            for (const bool pressed : {false, true}) {
                SCOPED_TRACE(testing::Message() << placeName(place) << (pressed ? ", pressed" : ""));
                StyleGrid& g = place == 0 ? one : three;
                TGxCustomColumn* column = columnAt(three, one, place);
                g.grid.FPressedColumn = pressed ? column : nullptr;
                Recipe r;
                r.Gradient(kCell, pressed ? s.bottom : s.top, pressed ? s.top : s.bottom);
                if (place == 1 || place == 2)
                    r.Line(kScheme10, R - 1, T + 2, R - 1, B - 3);
                else
                    r.Line(kScheme2, R - 1, T, R - 1, B - 1);
                r.Line(kScheme2, L, B - 1, R, B - 1);
                EXPECT_EQ(Differences(g.Draw(s.style, false,
                                             [&](TStyleDisplay& d) { d.DrawHeaderBackground(column, kCell); }),
                                      r.Image),
                          "");
                g.grid.FPressedColumn = nullptr;
            }
    }
}

// The shaded-bottom style: three blended lines at the bottom of the corner
// and the headers, the header's sides by its place, a button-face strip.
TEST(StylePainters, ShadedBottomStyleBlendsItsBottomLines)
{
    StyleGrid three;
    StyleGrid one(true);
    const int L = kCell.Left, T = kCell.Top, R = kCell.Right, B = kCell.Bottom;
    auto bottomLines = [&](Recipe& r, TColor base) {
        const int weights[] = {50, 100, 150};
        for (int i = 0; i < 3; ++i)
            r.Line(Blend(kShadowLine, base, weights[i]), L, B - 3 + i, R, B - 3 + i);
    };
    Recipe corner;
    corner.Fill(kFace, TRect(L, T, R, B - 3));
    corner.Line(kShadowLine, R - 1, T, R - 1, B - 1);
    bottomLines(corner, kFace);
    EXPECT_EQ(Differences(three.Draw(hsShadedBottom, false, [&](TStyleDisplay& d) { d.DrawIndicatorCorner(kCell, false); }),
                          corner.Image),
              "")
        << "corner";
    Recipe strip;
    strip.Fill(kFace, kCell.Inflate(-1, -1));
    strip.Frame(kCell, kLightLine, kShadowLine);
    EXPECT_EQ(Differences(three.Draw(hsShadedBottom, false, [&](TStyleDisplay& d) { d.DrawStripBackground(kCell); }),
                          strip.Image),
              "")
        << "strip";

    for (int place = 0; place < 4; ++place) {
        SCOPED_TRACE(placeName(place));
        StyleGrid& g = place == 0 ? one : three;
        TGxCustomColumn* column = columnAt(three, one, place);
        Recipe r;
        r.Fill(kHeaderColor, TRect(L, T, R, B - 3));
        if (place == 2 || place == 3)
            r.Line(kLightLine, L, T + 2, L, B - 4);
        else
            r.Line(kLightLine, L, T, L, B - 3);
        if (place == 1 || place == 2)
            r.Line(kShadowLine, R - 1, T + 2, R - 1, B - 4);
        else
            r.Line(kShadowLine, R - 1, T, R - 1, B - 1);
        bottomLines(r, kHeaderColor);
        EXPECT_EQ(Differences(g.Draw(hsShadedBottom, false, [&](TStyleDisplay& d) { d.DrawHeaderBackground(column, kCell); }),
                              r.Image),
                  "");
    }
}

// The white-band style: a white line left, a face line right, a light gray
// inside; the sorted header gets a 6-pixel band and its own white arrow at
// the top centre.
TEST(StylePainters, WhiteBandStyleAndItsOwnArrow)
{
    StyleGrid g;
    const int L = kCell.Left, T = kCell.Top, R = kCell.Right, B = kCell.Bottom;
    const TRect inner(L + 1, T, R - 1, B);
    auto frame = [&](Recipe& r) {
        r.Line(clWhite, L, T, L, B);
        r.Line(kFace, R - 1, T, R - 1, B);
    };
    Recipe plain;
    frame(plain);
    plain.Fill(0xF0F0F0, inner);
    TGxCustomColumn* column = g.Column(1);
    EXPECT_EQ(Differences(g.Draw(hsWhiteBand, false, [&](TStyleDisplay& d) { d.DrawHeaderBackground(column, kCell); }),
                          plain.Image),
              "")
        << "header";
    EXPECT_EQ(Differences(g.Draw(hsWhiteBand, false, [&](TStyleDisplay& d) { d.DrawIndicatorCell(kCell, 2, false, false); }),
                          plain.Image),
              "")
        << "indicator";

    for (const bool ascending : {true, false}) {
        SCOPED_TRACE(ascending ? "ascending" : "descending");
        column->SetSorted(true);
        column->SetSortKind(ascending ? skAscending : skDescending);
        ASSERT_TRUE(column->Sorted());
        ASSERT_EQ(column->SortKind() == skAscending, ascending);
        Recipe r;
        frame(r);
        r.Gradient(TRect(inner.Left, inner.Top, inner.Right, inner.Top + 6), 0xF0DCAF, clWhite);
        r.Fill(clWhite, TRect(inner.Left, inner.Top + 6, inner.Right, inner.Bottom));
        // (x+3, y), (x+6, y+3), (x, y+3) or (x, y), (x+3, y+3), (x+6, y), at y = 0.
        const int x = L + (R - L) / 2 - 3;
        std::vector<Recipe::Span> rows;
        for (int i = 0; i <= 3; ++i)
            rows.push_back({ascending ? i : 3 - i, x + 3 - i, x + 3 + i});
        r.Spans(clWhite, rows);
        EXPECT_EQ(Differences(g.Draw(hsWhiteBand, false, [&](TStyleDisplay& d) { d.DrawHeaderBackground(column, kCell); }),
                              r.Image),
                  "");
    }
}

// The header's content with an empty caption (its extent C is 2, 0 for an
// image only): where the glyph and the sort arrow go by the alignment, the
// sort and the room left, and the pressed header's inversion.
TEST(StylePainters, HeaderContentPlacesTheGlyphTheArrowAndTheInversion)
{
    StyleGrid three;
    StyleGrid one(true);
    // 5 × 4, its bottom-left pixel the transparent colour.
    QImage glyph(5, 4, QImage::Format_RGB32);
    glyph.fill(ToQColor(0x2040F0));
    glyph.setPixel(0, 3, ToQColor(0x00FF00).rgb());
    // The same with an alpha channel, opaque but for that corner: blended.
    QImage alphaGlyph = glyph.convertToFormat(QImage::Format_ARGB32);
    alphaGlyph.setPixel(0, 3, 0);
    struct Case {
        const char* name;
        TAlignment alignment;
        bool withGlyph, sorted, hideArrow, pressed, only;
        TRect rect;
        TDisplayMode mode = dmTextAndImage;
        bool alpha = false;
    };
    const TRect narrow(6, 3, 30, 21);
    const Case cases[] = {
        {"left, sorted", taLeftJustify, false, true, false, false, false, kCell},
        {"right, sorted", taRightJustify, false, true, false, false, false, TRect(6, 3, 66, 21)},
        {"centre, sorted, descending", taCenter, false, true, false, false, false, kCell},
        {"narrow, sorted, arrow hidden", taLeftJustify, false, true, true, false, false, narrow},
        {"narrow, sorted, arrow kept", taLeftJustify, false, true, false, false, false, narrow},
        {"glyph left", taLeftJustify, true, false, false, false, false, kCell},
        {"glyph right", taRightJustify, true, false, false, false, false, kCell},
        {"glyph right, sorted", taRightJustify, true, true, false, false, false, TRect(6, 3, 66, 21)},
        {"glyph right, sorted, no room", taRightJustify, true, true, false, false, false, kCell},
        {"glyph centre", taCenter, true, false, false, false, false, kCell},
        {"glyph only, centre", taCenter, true, false, false, false, false, kCell, dmImageOnly},
        {"glyph with alpha, left", taLeftJustify, true, false, false, false, false, kCell, dmTextAndImage, true},
        {"pressed", taLeftJustify, false, false, false, true, false, kCell},
        {"pressed, the only column", taLeftJustify, false, false, false, true, true, kCell},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StyleGrid& g = c.only ? one : three;
        TGxCustomColumn* column = c.only ? one.Column(0) : three.Column(1);
        TColumnHeader& h = column->Header();
        h.SetAlignment(c.alignment);
        h.SetHideArrow(c.hideArrow);
        h.SetDisplayMode(c.mode);
        h.SetGlyph(!c.withGlyph ? QImage() : c.alpha ? alphaGlyph : glyph);
        column->SetSorted(c.sorted);
        const bool ascending = std::string(c.name).find("descending") == std::string::npos;
        column->SetSortKind(ascending ? skAscending : skDescending);
        g.grid.FPressedColumn = c.pressed ? column : nullptr;

        const int L = c.rect.Left, T = c.rect.Top, R = c.rect.Right, B = c.rect.Bottom;
        const int C = c.mode == dmImageOnly ? 0 : 2;
        Recipe r;
        int X = L + 2;
        if (!c.withGlyph) {
            if (c.alignment == taRightJustify)
                X = std::max(R - C - 2, L) - (c.sorted ? 31 : 0);
            else if (c.alignment == taCenter)
                X = C < R - L ? L + (R - L - C) / 2 : L + 2;
        } else {
            const int top = T + (B - T) / 2 - 4 / 2;
            int left = L + 3;
            if (c.alignment == taRightJustify)
                left = R - 5 - C - 2 - (c.sorted ? 31 : 0);
            else if (c.alignment == taCenter)
                left = L + (R - L) / 2 - (C + 5) / 2;
            X = std::max(left + 5 + 2, c.alignment == taRightJustify ? L : INT_MIN);
            if (left >= L) {
                r.Fill(c.alpha ? Blend(0x2040F0, kUntouched, 255) : 0x2040F0, TRect(left, top, left + 5, top + 4));
                // Alpha 0 blends to almost the background (a division by 256).
                r.Pixel(c.alpha ? Blend(0, kUntouched, 0) : kUntouched, left, top + 3);
            }
        }
        if (c.sorted && (C + X + 27 < R || !c.hideArrow))
            EngravedArrow(r, C + X + 19, T + (B - T) / 2 - 4, ascending);
        if (c.pressed)
            r.Invert(c.only ? TRect(L - 1, T - 1, R, B) : TRect(L, T, R - 1, B));
        EXPECT_EQ(Differences(g.Draw(hsAuto, false, [&](TStyleDisplay& d) { d.DrawHeaderContent(column, c.rect); }),
                              r.Image),
                  "");
        g.grid.FPressedColumn = nullptr;
        column->SetSorted(false);
    }
}

// A footer's cell: its colour inside, the grid lines in the face colour on
// its right and bottom (the right one a pixel past the bottom).
TEST(StylePainters, FooterCellsFillAndLineTheirCell)
{
    StyleGrid g;
    TGxCustomColumn* column = g.Column(1);
    column->Footer().SetColor(0x5080B0);
    const int L = kCell.Left, T = kCell.Top, R = kCell.Right, B = kCell.Bottom;
    for (const bool gridLines : {false, true}) {
        SCOPED_TRACE(gridLines ? "grid lines" : "no grid lines");
        Recipe r;
        r.Fill(0x5080B0, gridLines ? TRect(L, T, R - 1, B - 1) : kCell);
        if (gridLines) {
            r.Line(kFace, L, B - 1, R - 1, B - 1);
            r.Line(kFace, R - 1, T, R - 1, B + 1);
        }
        EXPECT_EQ(Differences(g.Draw(hsAuto, false, [&](TStyleDisplay& d) { d.DrawFooterCell(column, kCell, gridLines); }),
                              r.Image),
                  "");
    }

    // A glyph, left: at (L + 3, middle) of the inner cell, its own colours
    // but for its transparent corner.
    QImage glyph(5, 4, QImage::Format_RGB32);
    glyph.fill(ToQColor(0x2040F0));
    glyph.setPixel(0, 3, ToQColor(0x00FF00).rgb());
    column->Footer().SetGlyph(glyph);
    column->Footer().SetDisplayMode(dmImageOnly);
    Recipe r;
    const TRect inner(L, T, R - 1, B - 1);
    r.Fill(0x5080B0, inner);
    r.Line(kFace, L, B - 1, R - 1, B - 1);
    r.Line(kFace, R - 1, T, R - 1, B + 1);
    const int top = T + (inner.Bottom - T) / 2 - 2;
    r.Fill(0x2040F0, TRect(L + 3, top, L + 8, top + 4));
    r.Pixel(0x5080B0, L + 3, top + 3);
    EXPECT_EQ(Differences(g.Draw(hsAuto, false, [&](TStyleDisplay& d) { d.DrawFooterCell(column, kCell, true); }),
                          r.Image),
              "")
        << "glyph";
}

// The input line's cells, without texts: filled, or framed while the cell
// is the one being typed in, in the colour the line's state gives; grid
// lines in the selection colour while the line is active.
TEST(StylePainters, InputCellsTakeTheColourOfTheLinesState)
{
    StyleGrid g;
    TGxCustomColumn* column = g.Column(1);
    column->SetColor(0x90A0B0);
    const int L = kCell.Left, T = kCell.Top, R = kCell.Right, B = kCell.Bottom;
    const TColor highlight = kHighlight;
    struct Case {
        const char* name;
        bool active, focused, selected, edited;
        TColor brush;
    };
    const Case cases[] = {
        {"inactive", false, false, false, false, 0x90A0B0},
        {"active, focused", true, true, false, false, highlight},
        {"active, not focused", true, false, false, false, kFace},
        {"active, the selected column", true, true, true, false, 0x90A0B0},
        {"being typed in", true, true, false, true, 0x90A0B0},
    };
    for (const bool gridLines : {false, true})
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << (gridLines ? ", grid lines" : ""));
            g.grid.FSelectedColumn = c.selected ? 1 : 0;
            g.grid.FInputColumn = c.edited ? 1 : -1;
            g.grid.GridState = c.edited ? (g.grid.GridState | gsInputEditing) : (g.grid.GridState & ~gsInputEditing);
            Recipe r;
            const TRect back = gridLines && c.active ? TRect(L, T, R - 1, B - 1) : kCell;
            if (c.edited)
                r.Frame(back, c.brush, c.brush);
            else
                r.Fill(c.brush, back);
            if (gridLines && c.active) {
                r.Line(highlight, L, B - 1, R - 1, B - 1);
                r.Line(highlight, R - 1, T, R - 1, B + 1);
            }
            EXPECT_EQ(Differences(g.Draw(hsAuto, false,
                                         [&](TStyleDisplay& d) {
                                             d.DrawInputCell(column, kCell, gridLines, c.active, c.focused);
                                         }),
                                  r.Image),
                      "");
        }
    g.grid.FInputColumn = -1;
    g.grid.GridState = g.grid.GridState & ~gsInputEditing;
}

// With themes the default style's header is the theme's header item in the
// column's state: pressed while pressed (over hot), normal otherwise; the
// corner and the tail are normal items. The windows style draws a pressed
// section sunken (neither it nor the fusion style shows the hot state).
TEST(StylePainters, DefaultStyleThemedHeaderTakesItsColumnsState)
{
    // Made before the grid, so it outlives the grid that uses it.
    const std::unique_ptr<QStyle> style(QStyleFactory::create(QStringLiteral("windows")));
    ASSERT_TRUE(style);
    StyleGrid g;
    g.grid.setStyle(style.get());
    TGxCustomColumn* column = g.Column(1);
    auto header = [&](TGxCustomColumn* hot, TGxCustomColumn* pressed) {
        g.grid.FHotColumn = hot;
        g.grid.FPressedColumn = pressed;
        const QImage image = g.Draw(hsAuto, true, [&](TStyleDisplay& d) { d.DrawHeaderBackground(column, kCell); });
        g.grid.FHotColumn = nullptr;
        g.grid.FPressedColumn = nullptr;
        return image;
    };
    const QImage normal = header(nullptr, nullptr);
    const QImage pressed = header(nullptr, column);
    EXPECT_NE(Differences(normal, Blank()), "") << "the theme draws the header";
    EXPECT_NE(Differences(pressed, normal), "") << "pressed";
    EXPECT_EQ(Differences(header(column, column), pressed), "") << "pressed wins over hot";
    EXPECT_EQ(Differences(header(g.Column(0), g.Column(2)), normal), "") << "another column's state";
    EXPECT_EQ(Differences(g.Draw(hsAuto, true, [&](TStyleDisplay& d) { d.DrawIndicatorCorner(kCell, false); }), normal),
              "")
        << "corner";
    EXPECT_EQ(Differences(g.Draw(hsAuto, true, [&](TStyleDisplay& d) { d.DrawHeaderTail(kCell); }), normal), "")
        << "tail";
}

// Per style, a sorted header's content gets the style's arrow unless the
// style draws its own, and a pressed header is inverted only where the
// style asks for it.
TEST(StylePainters, StylesArrowsAndPressedInversionInTheHeaderContent)
{
    StyleGrid g;
    TGxCustomColumn* column = g.Column(1);
    // Empty caption: C = 2, X = L + 2, the arrow at (C + X + 19, T + (B - T) / 2 - 4).
    const int L = kCell.Left, T = kCell.Top, R = kCell.Right, B = kCell.Bottom;
    const int xa = 2 + L + 2 + 19, ya = T + (B - T) / 2 - 4;
    std::vector<Recipe::Span> light;
    for (int i = 0; i <= 4; ++i)
        light.push_back({ya + i, xa + 4 - i, xa + 4 + i});
    struct Case {
        THeaderStyle style;
        int arrow;  // 0 none, 1 engraved, 2 the light scheme's
        bool inverts;
    };
    const Case cases[] = {
        {hsAuto, 1, true},          {hsFlatBorders, 1, false}, {hsSchemeGradient, 1, false},
        {hsSchemeLight, 2, false},  {hsOldStyle, 1, true},     {hsShadedBottom, 1, true},
        {hsWhiteBand, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "style " << c.style);
        column->SetSorted(true);
        column->SetSortKind(skAscending);
        Recipe sorted;
        if (c.arrow == 1)
            EngravedArrow(sorted, xa, ya, true);
        if (c.arrow == 2) {
            sorted.Spans(0xB5ACA5, light);
            for (const Recipe::Span& s : light) {
                sorted.Pixel(clBlack, s.x0, s.y);
                sorted.Pixel(clBlack, s.x1, s.y);
            }
            sorted.Spans(clBlack, {light.back()});
        }
        EXPECT_EQ(Differences(g.Draw(c.style, false, [&](TStyleDisplay& d) { d.DrawHeaderContent(column, kCell); }),
                              sorted.Image),
                  "")
            << "sorted";
        column->SetSorted(false);
        g.grid.FPressedColumn = column;
        Recipe pressed;
        if (c.inverts)
            pressed.Invert(TRect(L, T, R - 1, B));
        EXPECT_EQ(Differences(g.Draw(c.style, false, [&](TStyleDisplay& d) { d.DrawHeaderContent(column, kCell); }),
                              pressed.Image),
                  "")
            << "pressed";
        g.grid.FPressedColumn = nullptr;
    }
}

// A header's drawing options: the background unless custom only, the
// content for normal and custom, the custom-draw call always.
TEST(StylePainters, HeaderCellsFollowTheirDrawingOptions)
{
    StyleGrid g;
    TGxCustomColumn* column = g.Column(1);
    column->SetSorted(true);
    const int L = kCell.Left, T = kCell.Top, B = kCell.Bottom;
    struct Case {
        TDrawingOptions options;
        bool background, content;
    };
    for (const Case c : {Case{doNormal, true, true}, Case{doBackgroundOnly, true, false}, Case{doCustom, true, true},
                         Case{doCustomOnly, false, false}}) {
        SCOPED_TRACE(testing::Message() << "options " << c.options);
        column->Header().SetDrawingOptions(c.options);
        Recipe r;
        if (c.background) {
            r.Fill(kFace, kCell);
            r.Polyline(kGray, {{kCell.Right - 1, T}, {kCell.Right - 1, B - 1}, {L - 1, B - 1}});
        }
        if (c.content)
            EngravedArrow(r, 2 + L + 2 + 19, T + (B - T) / 2 - 4, true);
        std::vector<int> custom;
        column->Header().SetColor(kFace);
        const QImage drawn = g.Draw(hsFlatBorders, false, [&](TStyleDisplay& d) {
            d.OnDrawHeader = [&](int index, const TRect& rect) {
                EXPECT_EQ(rect, kCell);
                custom.push_back(index);
            };
            d.DrawHeaderCell(column, kCell);
            d.OnDrawHeader = nullptr;
        });
        EXPECT_EQ(Differences(drawn, r.Image), "");
        EXPECT_EQ(custom, std::vector<int>{1});
    }
}

// Where the texts start: a header caption at X by its alignment and the
// sort (through the style's text rectangle), a footer caption at X by its
// alignment and the column's padding, the input line's value by the
// column's alignment and its caption centred. Each is set against the same
// text drawn by the text routine into the rectangle the recipe gives.
TEST(StylePainters, TextsStartWhereTheRecipesPutThem)
{
    StyleGrid g;
    TGxCustomColumn* column = g.Column(1);
    const QString caption = QStringLiteral("Wide");
    const TRect cell(6, 3, 66, 21);
    const int L = cell.Left, T = cell.Top, R = cell.Right, B = cell.Bottom;
    auto textWidth = [&](const QString& text) {
        QImage scratch = Blank();
        QPainter p(&scratch);
        return GetTextWidthW(p, text);
    };
    const int C = textWidth(caption) + 2;

    struct HeaderCase {
        THeaderStyle style;
        TAlignment alignment;
        bool sorted;
    };
    for (const HeaderCase c : {HeaderCase{hsAuto, taLeftJustify, false}, HeaderCase{hsAuto, taRightJustify, false},
                               HeaderCase{hsAuto, taRightJustify, true}, HeaderCase{hsAuto, taCenter, false},
                               HeaderCase{hsShadedBottom, taCenter, false}, HeaderCase{hsSchemeLight, taRightJustify, false},
                               HeaderCase{hsWhiteBand, taLeftJustify, false}}) {
        SCOPED_TRACE(testing::Message() << "header, style " << c.style << ", alignment " << c.alignment
                                        << (c.sorted ? ", sorted" : ""));
        column->Header().SetCaption(caption);
        column->Header().SetAlignment(c.alignment);
        column->Header().SetHideArrow(true);
        column->SetSorted(c.sorted);
        int X = L + 2;
        if (c.alignment == taRightJustify)
            X = std::max(R - C - 2, L) - (c.sorted ? 31 : 0);
        else if (c.alignment == taCenter)
            X = L + (R - L - C) / 2;
        TRect text(X, T, R, B);
        g.grid.Display(c.style)->AdjustHeaderTextRect(text);
        QImage expected = g.Draw(c.style, false, [&](TStyleDisplay& d) { d.DrawHeaderText(text, caption, false); });
        ASSERT_NE(Differences(expected, Blank()), "") << "the caption shows";
        // The sorted right-aligned caption leaves the arrow its room.
        if (c.sorted && C + X + 27 < R) {
            Recipe arrow;
            arrow.Image = expected;
            EngravedArrow(arrow, C + X + 19, T + (B - T) / 2 - 4, true);
            expected = arrow.Image;
        }
        EXPECT_EQ(Differences(g.Draw(c.style, false, [&](TStyleDisplay& d) { d.DrawHeaderContent(column, cell); }),
                              expected),
                  "");
        column->SetSorted(false);
    }

    column->SetPadding(5);
    for (const TAlignment alignment : {taLeftJustify, taRightJustify, taCenter}) {
        SCOPED_TRACE(testing::Message() << "footer, alignment " << alignment);
        column->Footer().SetCaption(caption);
        column->Footer().SetAlignment(alignment);
        const int E = textWidth(caption);
        const int X = alignment == taRightJustify ? R - E - 5 : alignment == taCenter ? L + (R - L) / 2 - E / 2 : L + 2;
        const QImage expected = g.Draw(hsAuto, false, [&](TStyleDisplay& d) {
            d.Canvas->setPen(ToQColor(column->FontColor()));
            d.DrawHeaderText(TRect(X, T, R, B), caption, false);
        });
        EXPECT_EQ(Differences(g.Draw(hsAuto, false, [&](TStyleDisplay& d) { d.DrawFooterContent(column, cell); }),
                              expected),
                  "");
    }

    // The input line, inactive: the column's colour, gray text in (L + 2, T, R - 1, B - 1).
    column->SetColor(0x90A0B0);
    column->SetAlignment(taRightJustify);
    struct InputCase {
        const char* name;
        QString value;
        TAlignment alignment;
        QString shown;
    };
    for (const InputCase& c : {InputCase{"a value, by the column's alignment", QStringLiteral("42"), taRightJustify,
                                         QStringLiteral("42")},
                               InputCase{"no value: the caption, centred", QString(), taCenter, caption}}) {
        SCOPED_TRACE(c.name);
        column->SetInputValue(c.value);
        column->SetInputCaption(caption);
        const QImage expected = g.Draw(hsAuto, false, [&](TStyleDisplay& d) {
            QFont font = column->Font();
            font.setBold(false);
            font.setItalic(false);
            font.setUnderline(false);
            font.setStrikeOut(false);
            d.Canvas->setFont(font);
            d.Canvas->fillRect(cell.ToQRect(), ToQColor(0x90A0B0));
            d.Canvas->setPen(ToQColor(kGray));
            TGraphicsProvider::DrawTextRect(*d.Canvas, TRect(L + 2, T, R - 1, B - 1), c.alignment, c.shown, false);
        });
        EXPECT_EQ(Differences(g.Draw(hsAuto, false,
                                     [&](TStyleDisplay& d) { d.DrawInputCell(column, cell, false, false, false); }),
                              expected),
                  "");
    }
}

// What the styles keep of the base: the tail right of the last column in the
// grid's colour (the default style without themes too), and the white-band
// style's corner and strips in it as well.
TEST(StylePainters, TheBaseFillsKeepTheGridsColour)
{
    StyleGrid g;
    Recipe filled;
    filled.Fill(kGridColor, kCell);
    for (const THeaderStyle style : {hsAuto, hsFlatBorders, hsSchemeGradient, hsSchemeLight, hsOldStyle, hsShadedBottom,
                                     hsWhiteBand})
        EXPECT_EQ(Differences(g.Draw(style, false, [&](TStyleDisplay& d) { d.DrawHeaderTail(kCell); }), filled.Image), "")
            << "tail, style " << style;
    EXPECT_EQ(Differences(g.Draw(hsWhiteBand, false, [&](TStyleDisplay& d) { d.DrawIndicatorCorner(kCell, true); }),
                          filled.Image),
              "")
        << "white-band corner";
    EXPECT_EQ(Differences(g.Draw(hsWhiteBand, false, [&](TStyleDisplay& d) { d.DrawStripBackground(kCell); }),
                          filled.Image),
              "")
        << "white-band strip";
}
