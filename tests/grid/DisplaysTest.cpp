// Cell painters drawn into images in classic mode with a pinned palette, and
// the check-box and tree click handlers.
#include "ColumnTestSupport.h"
#include "InputGrid.h"

#include "grid/GxColumnClasses.h"
#include "grid/GxDisplays.h"

#include <QImage>
#include <QPainter>
#include <QTest>

#include <gtest/gtest.h>

using gridtest::ClassicPalette;
using gridtest::FixedFormat;
using gridtest::InputGrid;
using gridtest::kText;
using gridtest::PixelAt;
using gridtest::Shot;

namespace {

constexpr QRgb kBackground = 0xFFFFFFFF;

// Paints one cell of the column into a fresh white image.
QImage paintCell(TGxCustomColumn& column, const TRect& cell, const std::function<void(TColumnDisplay&)>& fill,
                 QSize size = QSize(120, 24))
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(kBackground);
    QPainter p(&image);
    TColumnDisplay& d = *column.Display();
    d.Canvas = &p;
    d.ClientRect = cell;
    fill(d);
    d.Paint();
    d.Canvas = nullptr;
    return image;
}

QRgb rgb(TColor c)
{
    return ToQColor(c).rgb();
}

// The first and last x of pixels in row y that differ from the background.
std::pair<int, int> inkSpan(const QImage& img, int y, QRgb background = kBackground)
{
    int first = -1, last = -1;
    for (int x = 0; x < img.width(); ++x)
        if (img.pixel(x, y) != background) {
            if (first < 0)
                first = x;
            last = x;
        }
    return {first, last};
}

} // namespace

TEST(GxDisplays, CheckBoxIsPlacedByTheColumnsAlignments)
{
    ClassicPalette palette;
    TGxCheckBoxColumn column;
    struct Case {
        TAlignment h;
        TVerticalAlignment v;
        int x, y;
    };
    // Cell (10, 0)-(110, 24): margin 2, box 11.
    const Case cases[] = {
        {taLeftJustify, taAlignTop, 12, 2},
        {taRightJustify, taAlignBottom, 110 - 11 - 2, 24 - 11 - 2},
        {taCenter, taVerticalCenter, 60 - 5, 12 - 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.h));
        column.SetAlignment(c.h);
        column.SetVerticalAlignment(c.v);
        const QImage img = paintCell(column, TRect(10, 0, 110, 24), [](TColumnDisplay& d) { d.AsBoolean = true; });
        const QRgb frame = rgb(clBtnShadow);
        EXPECT_EQ(img.pixel(c.x, c.y), frame);
        EXPECT_EQ(img.pixel(c.x + 10, c.y + 10), frame);
        EXPECT_EQ(img.pixel(c.x + 11, c.y + 11), kBackground) << "11 wide";
        EXPECT_EQ(img.pixel(c.x + 1, c.y + 1), rgb(clWindow));
        // The mark: (x+2,y+4) .. (x+4,y+6) .. (x+9,y+1), three rows thick.
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(img.pixel(c.x + 2, c.y + 4 + i), rgb(clWindowText));
            EXPECT_EQ(img.pixel(c.x + 4, c.y + 6 + i), rgb(clWindowText));
        }
    }
    // Unchecked: no mark.
    column.SetAlignment(taLeftJustify);
    column.SetVerticalAlignment(taAlignTop);
    const QImage off = paintCell(column, TRect(10, 0, 110, 24), [](TColumnDisplay& d) { d.AsBoolean = false; });
    EXPECT_EQ(off.pixel(14, 8), rgb(clWindow));
    EXPECT_EQ(column.Display()->GetContentWidth(), 11);
}

TEST(GxDisplays, ProgressBars)
{
    ClassicPalette palette;
    FixedFormat format;
    const QRgb highlight = rgb(clHighlight);
    // Cell 0..100 x 0..20, margin 2: frame 2..97, bar from 4 to at most 96.
    struct Case {
        double value;
        int max;
        int barLastX;  // -1: no bar
    };
    const Case cases[] = {{50, 100, 4 + 46 - 1}, {150, 100, 95}, {-20, 100, -1}, {30, 0, -1}, {30, -5, -1}, {0, 100, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        TGxProgressColumn column;
        column.SetMax(c.max);
        const QImage img = paintCell(column, TRect(0, 0, 100, 20), [&](TColumnDisplay& d) { d.AsFloat = c.value; });
        EXPECT_EQ(img.pixel(2, 10), rgb(clGray)) << "frame";
        EXPECT_EQ(img.pixel(97, 10), rgb(clGray));
        EXPECT_EQ(img.pixel(98, 10), kBackground);
        if (c.barLastX < 0) {
            EXPECT_NE(img.pixel(4, 10), highlight);
        } else {
            EXPECT_EQ(img.pixel(4, 10), highlight);
            EXPECT_EQ(img.pixel(c.barLastX, 10), highlight);
            EXPECT_NE(img.pixel(c.barLastX + 1, 10), highlight);
        }
    }
}

TEST(GxDisplays, ProgressBoundColoursBoxesGradientAndText)
{
    ClassicPalette palette;
    FixedFormat format;
    TGxProgressColumn column;
    column.SetLowValueBound(65);
    column.SetHighValueBound(80);
    column.SetLowValueColor(clRed);
    column.SetHighValueColor(clGreen);
    column.SetProgressColor(clBlue);
    const std::pair<double, TColor> bounds[] = {{80, clGreen}, {90, clGreen}, {65, clRed}, {10, clRed}, {70, clBlue}};
    for (auto [value, colour] : bounds) {
        SCOPED_TRACE(value);
        const QImage img = paintCell(column, TRect(0, 0, 100, 20), [v = value](TColumnDisplay& d) { d.AsFloat = v; });
        EXPECT_EQ(img.pixel(5, 10), rgb(colour));
    }
    column.SetLowValueBound(0);
    column.SetHighValueBound(0);
    const QImage plain = paintCell(column, TRect(0, 0, 100, 20), [](TColumnDisplay& d) { d.AsFloat = 10; });
    EXPECT_EQ(plain.pixel(5, 10), rgb(clBlue));

    // Boxes on a 12-pixel bar: 8 wide, 2-pixel gaps. Cell height 20, margin 2,
    // inset 2: bar rows 4..15.
    column.SetProgressStyle(psBoxes);
    const QImage boxes = paintCell(column, TRect(0, 0, 100, 20), [](TColumnDisplay& d) { d.AsFloat = 100; });
    EXPECT_EQ(boxes.pixel(4, 10), rgb(clBlue));
    EXPECT_EQ(boxes.pixel(11, 10), rgb(clBlue));
    EXPECT_NE(boxes.pixel(12, 10), rgb(clBlue));
    EXPECT_NE(boxes.pixel(13, 10), rgb(clBlue));
    EXPECT_EQ(boxes.pixel(14, 10), rgb(clBlue));
    // Boxes at 4, 14, ... 84; the one at 94 would reach the bar's end.
    EXPECT_EQ(boxes.pixel(91, 10), rgb(clBlue));
    for (int x = 92; x < 96; ++x)
        EXPECT_NE(boxes.pixel(x, 10), rgb(clBlue)) << x;

    // Gradient: from the column colour at the left towards the bar colour.
    column.SetProgressStyle(psGradient);
    column.SetColor(clWhite);
    column.SetProgressColor(clBlack);
    const QImage grad = paintCell(column, TRect(0, 0, 100, 20), [](TColumnDisplay& d) { d.AsFloat = 100; });
    EXPECT_EQ(grad.pixel(4, 10), 0xFFFFFFFFu);
    EXPECT_LT(qRed(grad.pixel(90, 10)), qRed(grad.pixel(20, 10)));

    // Text beside the bar: the frame moves 30 px right; "150%" is drawn.
    column.SetProgressStyle(psSolid);
    column.SetShowText(true);
    column.SetMax(100);
    const QImage text = paintCell(column, TRect(0, 0, 100, 20), [](TColumnDisplay& d) { d.AsFloat = 150; },
                                  QSize(120, 24));
    EXPECT_EQ(text.pixel(40, 2), rgb(clGray)) << "frame starts 30 px in";
    EXPECT_NE(text.pixel(31, 2), rgb(clGray));
    EXPECT_EQ(inkSpan(text, 10).first < 30, true) << "text at the left";
}

TEST(GxDisplays, TreeLinesAndButtons)
{
    ClassicPalette palette;
    TGxTreeColumn tree;
    tree.SetShowLines(true);
    const QRgb gray = rgb(clGrayText);
    // Rows of a little tree: 0 (children, expanded), 1 child of 0, 2 root.
    auto parents = [](int& row, int& next) {
        const int nextOf[] = {2, -1, -1};
        const int parentOf[] = {-1, 0, -1};
        next = row >= 0 ? nextOf[row] : -1;
        row = row >= 0 ? parentOf[row] : -1;
    };
    // First row, with children, not last: a button and no line above it.
    const QImage first = paintCell(tree, TRect(0, 0, 120, 16), [&](TColumnDisplay& d) {
        d.Row = 0;
        d.Level = 0;
        d.ChildCount = 1;
        d.Expanded = true;
        d.FirstRow = true;
        d.LastChild = false;
        d.OnGetRowParent = parents;
    });
    // Button 9x9 at (2, 16/2 - 5 = 3).
    EXPECT_EQ(first.pixel(2, 3), gray);
    EXPECT_EQ(first.pixel(10, 11), gray);
    EXPECT_EQ(first.pixel(4, 7), rgb(clBlack)) << "minus";
    EXPECT_NE(first.pixel(6, 5), rgb(clBlack)) << "no plus stroke when expanded";
    EXPECT_EQ(first.pixel(6, 0), kBackground) << "no line above the first shown row";
    EXPECT_EQ(first.pixel(6, 14), gray) << "line to the next sibling";

    // Collapsed: the plus stroke.
    const QImage collapsed = paintCell(tree, TRect(0, 0, 120, 16), [&](TColumnDisplay& d) {
        d.Row = 0;
        d.ChildCount = 1;
        d.Expanded = false;
        d.FirstRow = true;
        d.OnGetRowParent = parents;
    });
    EXPECT_EQ(collapsed.pixel(6, 5), rgb(clBlack));

    // A last child at level 1 without children: line from the top to the
    // middle and the branch; the parent's level has no next sibling line.
    const QImage child = paintCell(tree, TRect(0, 0, 120, 16), [&](TColumnDisplay& d) {
        d.Row = 1;
        d.Level = 1;
        d.ChildCount = 0;
        d.LastChild = true;
        d.FirstRow = false;
        d.OnGetRowParent = parents;
    });
    EXPECT_EQ(child.pixel(25, 0), gray);
    EXPECT_EQ(child.pixel(25, 7), gray);
    EXPECT_EQ(child.pixel(25, 12), kBackground) << "nothing below a last child";
    EXPECT_EQ(child.pixel(30, 7), gray) << "branch";
    EXPECT_EQ(child.pixel(6, 4), gray) << "the parent's sibling line runs through";
}

TEST(GxDisplays, CheckBoxClicksAndSpace)
{
    ClassicPalette palette;
    TGxCheckBoxColumn column;
    TColumnPlay& play = *column.Play();
    std::vector<std::string> order;
    play.OnApply = [&](TColumnPlay& p) { order.push_back(p.AsBoolean ? "apply True" : "apply False"); };
    column.OnChange = [&](TGxCheckBoxColumn*) { order.push_back("change"); };
    play.ClientRect = TRect(0, 0, 40, 16);

    QChar space(u' ');
    play.KeyPress(space);
    EXPECT_EQ(order, (std::vector<std::string>{"apply True", "change"}));
    EXPECT_EQ(play.AsString, "True");
    QChar other(u'x');
    play.KeyPress(other);
    EXPECT_EQ(order.size(), 2u);

    // Hit box: 11 px at (rect grown by 1).left + 2 = 1, centre y 8 - 5 = 3.
    struct Hit {
        int x, y;
        bool toggles;
    };
    const Hit hits[] = {{1, 3, true}, {11, 13, true}, {12, 8, false}, {0, 8, false}, {5, 14, false}};
    for (const Hit& h : hits) {
        SCOPED_TRACE(std::to_string(h.x) + "," + std::to_string(h.y));
        order.clear();
        play.MouseUp(Qt::LeftButton, {}, h.x, h.y);
        EXPECT_EQ(!order.empty(), h.toggles);
    }

    // Without coCanClick a click does nothing, Space still toggles.
    column.SetOptions(column.Options() & ~coCanClick);
    order.clear();
    play.MouseUp(Qt::LeftButton, {}, 5, 8);
    EXPECT_TRUE(order.empty());
    play.KeyPress(space);
    EXPECT_EQ(order.size(), 2u);
}

TEST(GxDisplays, TreeExpandsByKeysAndButton)
{
    TGxTreeColumn tree;
    tree.SetPadding(4);
    TColumnPlay& play = *tree.Play();
    int expands = 0;
    play.OnExpand = [&](TColumnPlay&) { ++expands; };
    play.ClientRect = TRect(0, 0, 100, 16);
    play.Level = 1;
    for (QChar k : {QChar(u'+'), QChar(u'-'), QChar(u'a')})
        play.KeyPress(k);
    EXPECT_EQ(expands, 2);
    // Button at (19 + 4 + 2, 3), 9x9.
    play.MouseUp(Qt::LeftButton, {}, 25, 3);
    play.MouseUp(Qt::LeftButton, {}, 33, 11);
    play.MouseUp(Qt::LeftButton, {}, 34, 11);
    play.MouseUp(Qt::LeftButton, {}, 24, 5);
    EXPECT_EQ(expands, 4);
    tree.ExpandLock = true;
    QChar plus(u'+');
    play.KeyPress(plus);
    play.MouseUp(Qt::LeftButton, {}, 25, 3);
    EXPECT_EQ(expands, 4);
}

TEST(GxDisplays, TextCellsDrawTheColumnsDrawText)
{
    ClassicPalette palette;
    TGxTextColumn column;
    column.SetPasswordChar(u'*');
    const QImage img = paintCell(column, TRect(0, 0, 100, 20), [](TColumnDisplay& d) { d.AsString = "abc"; });
    const auto [first, last] = inkSpan(img, 10);
    EXPECT_GE(first, 2) << "2 px in from the left";
    EXPECT_GT(last, first);

    column.SetAlignment(taRightJustify);
    const QImage right = paintCell(column, TRect(0, 0, 100, 20), [](TColumnDisplay& d) { d.AsString = "abc"; });
    EXPECT_LE(inkSpan(right, 10).second, 97);
    EXPECT_GT(inkSpan(right, 10).first, 50);

    // The hint mark: a red triangle in the top right corner.
    QImage mark(40, 20, QImage::Format_RGB32);
    mark.fill(kBackground);
    QPainter p(&mark);
    column.Display()->Canvas = &p;
    column.Display()->ClientRect = TRect(0, 0, 40, 20);
    column.Display()->DrawHintMark();
    p.end();
    EXPECT_EQ(mark.pixel(38, 0), rgb(clRed));
    EXPECT_EQ(mark.pixel(39, 3), rgb(clRed));
    EXPECT_EQ(mark.pixel(34, 2), kBackground);
}

TEST(GxDisplays, ProgressAndCheckBoxCellsThroughTheGrid)
{
    InputGrid g(0, 0);
    g.grid.SetOptions(goHeader | goGrid);
    auto* check = static_cast<TGxCheckBoxColumn*>(g.grid.Columns()->Add(std::make_unique<TGxCheckBoxColumn>()));
    auto* bar = static_cast<TGxProgressColumn*>(g.grid.Columns()->Add(std::make_unique<TGxProgressColumn>()));
    check->SetWidth(40);
    bar->SetWidth(100);
    bar->SetProgressColor(0x0000FF);
    int changes = 0;
    check->OnChange = [&](TGxCustomColumn*) { ++changes; };
    g.grid.AddRow(3);
    g.grid.SetCells(1, 0, QStringLiteral("150"));
    g.grid.SetCells(1, 1, QStringLiteral("-20"));
    g.grid.SetCells(1, 2, QStringLiteral("50"));
    QImage shot = Shot(g.grid);
    auto cell = [&](int col, int row) { return g.grid.GetCellRect(col, row); };
    // Frame inset by Margin 2, bar inset 2 more: 150 % reaches the frame's inner right edge.
    const TRect r0 = cell(1, 0);
    const int midY0 = (r0.Top + r0.Bottom) / 2;
    EXPECT_EQ(PixelAt(shot, r0.Left + 4, midY0), 0x0000FFu);
    // The cell's right grid line is not the painter's: its rectangle ends at Right - 1.
    EXPECT_EQ(PixelAt(shot, r0.Right - 6, midY0), 0x0000FFu);
    EXPECT_NE(PixelAt(shot, r0.Right - 5, midY0), 0x0000FFu);
    // A negative value: frame only.
    const TRect r1 = cell(1, 1);
    EXPECT_NE(PixelAt(shot, r1.Left + 4, (r1.Top + r1.Bottom) / 2), 0x0000FFu);
    // Half way: the bar ends near the middle of the inner width.
    const TRect r2 = cell(1, 2);
    const int inner = r2.Width() - 8;
    EXPECT_EQ(PixelAt(shot, r2.Left + 4 + inner / 2 - 2, (r2.Top + r2.Bottom) / 2), 0x0000FFu);
    EXPECT_NE(PixelAt(shot, r2.Left + 4 + inner / 2 + 2, (r2.Top + r2.Bottom) / 2), 0x0000FFu);

    // A click on the classic 11-px box toggles it and draws the mark.
    const TRect c0 = cell(0, 0);
    const QPoint box = TCheckBoxColumnDisplay::BoxPosition(check, c0);
    ASSERT_EQ(g.grid.GetCells(0, 0), QStringLiteral("False"));
    QTest::mouseClick(g.grid.viewport(), Qt::LeftButton, {}, QPoint(box.x() + 5, box.y() + 5));
    EXPECT_EQ(g.grid.GetCells(0, 0), QStringLiteral("True"));
    EXPECT_EQ(changes, 1);
    shot = Shot(g.grid);
    EXPECT_EQ(PixelAt(shot, box.x() + 4, box.y() + 7), kText);
    // Space toggles back.
    QTest::keyClick(&g.grid, Qt::Key_Space);
    EXPECT_EQ(g.grid.GetCells(0, 0), QStringLiteral("False"));
    EXPECT_EQ(changes, 2);
}
