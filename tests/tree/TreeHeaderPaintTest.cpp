// Header cells and tree cells under columns, checked on their pixels
// offscreen: pressed and disabled cells, right edges, images under the sort
// arrow, shortened captions and texts, fixed columns under a horizontal
// offset, column colours, grid lines, spanning over empty cells, and a
// multi-line tooltip that fits its cell.
#include "tree/DTHeader.h"
#include "tree/DataStringTree.h"
#include "tree/DataTreeColumns.h"
#include "tree/DataTreesHint.h"

#include <QApplication>
#include <QHelpEvent>
#include <QImage>
#include <QPainter>
#include <QPixmap>

#include <gtest/gtest.h>

#include <map>

namespace {

// A classic-looking text tree with columns and a visible header; cell
// texts come from a table of (row, column).
struct ColumnTree {
    // Keyed by node index and column. The text callback reads it through operator[], so a cell
    // without an entry gets an empty string, and a test changes a cell by writing here before the
    // next grab. It is declared before the tree and so is destroyed after it, which keeps the
    // callback's table alive for as long as the tree.
    std::map<std::pair<int, int>, QString> texts;
    TDataStringTree tree;
    // This reference and the one below are initialised from the tree, so they have to stay
    // declared after it.
    TDTHeader& header = tree.Header();
    TDataTreeColumns& columns = header.Columns();
    std::vector<PDataNode> rows;

    // Builds one column per entry in widths, with column edges at the running sums: {100, 100,
    // 100} puts column 1 at x 100 to 199. The tests hard-code such positions, so the defaults here
    // cannot change without them.
    ColumnTree(std::vector<int> widths, int rowCount = 3, int width = 400, int height = 150)
    {
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setPixelSize(12);
        // Without antialiasing each glyph pixel has the exact text colour. Count and Ink compare
        // colours for equality and would miss blended pixels.
        font.setStyleStrategy(QFont::NoAntialias);
        tree.setFont(font);
        // With no frame and no scroll bars nothing is taken off the given width, so pixel
        // positions in the grabs match the column sums.
        tree.setFrameShape(QFrame::NoFrame);
        tree.ScrollBarOptions().SetScrollBars(ssNone);
        // Starts with no automatic behaviour at all; the spanning test turns on the one option it
        // needs and can compare before and after.
        tree.TreeOptions().SetAutoOptions({});
        tree.TreeOptions().SetPaintOptions(tree.TreeOptions().PaintOptions() - TDTPaintOptions{toThemeAware, toShowTreeLines, toShowRoot});
        // The first argument holds states to enter, the second states to leave. The theme state is
        // dropped together with the paint option above, and useTheme() sets both again.
        tree.DoStateChange({}, {tsUseThemes});
        tree.resize(width, height);
        for (int w : widths)
            columns.AddColumn().SetWidth(w);
        header.SetFont(font);
        header.SetOptions(header.Options() + TDTHeaderOptions{hoVisible});
        // The lambda keeps a pointer to this object, so a ColumnTree must stay where it was built.
        // Only normal text is answered; other text types keep what the tree passed in.
        tree.OnGetText = [this](TBaseDataTree*, PDataNode node, TColumnIndex column, TDSTTextType type, QString& text) {
            if (type == ttNormal)
                text = texts[{int(node->Index), column}];
        };
        tree.SetRootNodeCount(uint32_t(rowCount));
        // The node pointers are collected once, in row order, and rows[i] is the node of row i.
        // They hold only while the root node count stays as set above.
        for (PDataNode n = tree.GetFirst(); n; n = tree.GetNextSibling(n))
            rows.push_back(n);
        tree.show();
        // Lets the pending show and resize events run, so that a grab right after construction
        // sees the final layout.
        QApplication::processEvents();
    }
    // Drawn through the style, as a theme-aware tree is.
    void useTheme()
    {
        tree.TreeOptions().SetPaintOptions(tree.TreeOptions().PaintOptions() + TDTPaintOptions{toThemeAware});
        tree.DoStateChange({tsUseThemes});
    }
    // RGB32 makes every pixel opaque, so a pixel value can be compared directly with
    // QColor::rgb(), and two grabs compare equal on colour alone.
    QImage headerImage() { return header.Widget()->grab().toImage().convertToFormat(QImage::Format_RGB32); }
    QImage viewImage() { return tree.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32); }
    // The rectangle of the whole row rather than of one column or its text; the tests use it to
    // cut rows out of viewImage().
    QRect rowRect(int row) { return tree.GetDisplayRect(rows[size_t(row)], NoColumn, false); }
    QColor color(QPalette::ColorRole role) const { return tree.palette().color(role); }
};

// Counts the pixels in the area that match the colour exactly. QRect's right and bottom are
// inclusive, hence the <= in both loops. The area must lie inside the image, as the coordinates
// are not clipped.
int Count(const QImage& image, const QRect& area, QColor color)
{
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            n += image.pixel(x, y) == color.rgb();
    return n;
}

// The bounding box of the pixels of one colour.
QRect Ink(const QImage& image, const QRect& area, QColor color)
{
    // Starts as a null rectangle, and uniting that with the first hit gives just the hit. If no
    // pixel matches, the result stays empty, so callers assert that it is not empty before they
    // rely on its edges.
    QRect box;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (image.pixel(x, y) == color.rgb())
                box |= QRect(x, y, 1, 1);
    return box;
}

} // namespace

TEST(TreeHeaderPaint, APressedFlatCellIsSunkenWithItsCaptionMovedByOne)
{
    ColumnTree t({100, 100, 100});
    t.header.SetStyle(hsFlatButtons);
    t.columns[1].SetText(QStringLiteral("Name"));
    const QImage normal = t.headerImage();
    // Sets the pressed state directly, with no mouse events, so the two grabs differ by this state
    // alone.
    t.columns.SetPressedIndex(1);
    const QImage pressed = t.headerImage();
    const int h = t.header.Height();
    // Raised: light at the top left, dark at the bottom right; sunken the other way.
    EXPECT_EQ(QColor(normal.pixel(100, h / 2)).name(), QColor(t.color(QPalette::Light)).name());
    EXPECT_EQ(QColor(normal.pixel(199, h / 2)).name(), QColor(t.color(QPalette::Dark)).name());
    EXPECT_EQ(QColor(pressed.pixel(100, h / 2)).name(), QColor(t.color(QPalette::Dark)).name());
    EXPECT_EQ(QColor(pressed.pixel(199, h / 2)).name(), QColor(t.color(QPalette::Light)).name());
    // The other cells do not change.
    EXPECT_EQ(pressed.copy(0, 0, 100, h), normal.copy(0, 0, 100, h));
    // Cell 1 without a 2 pixel border, x 102 to 197. The border keeps the edge lines out of the
    // ink and still leaves room for the caption to move by one.
    const QRect inner(102, 2, 96, h - 4);
    const QRect before = Ink(normal, inner, t.color(QPalette::ButtonText));
    ASSERT_FALSE(before.isEmpty());
    // Comparing whole boxes checks the size as well as the shift: a caption box starting at (110,
    // 5) has to start at (111, 6) when pressed.
    EXPECT_EQ(Ink(pressed, inner, t.color(QPalette::ButtonText)), before.translated(1, 1));
}

TEST(TreeHeaderPaint, TheLastColumnOfAnAutoSizingPlatesHeaderOnABevelHasNoRightEdge)
{
    // A pressed cell is drawn with all its sides, the last one's right edge included.
    struct Case { const char* what; TDTHeaderStyle style; bool bevel; bool lastEdge; bool pressed = false; };
    const Case cases[] = {
        {"plates on a bevel", hsPlates, true, false},
        {"plates without a bevel", hsPlates, false, true},
        {"thick buttons on a bevel", hsThickButtons, true, true},
        {"pressed plates on a bevel", hsPlates, true, true, true},
        {"pressed flat buttons on a bevel", hsFlatButtons, true, true, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        ColumnTree t({80, 80, 80});
        // The panel frame is the bevel of the case names. It changes the room left for the header,
        // which is why events are processed again before the grab.
        if (k.bevel)
            t.tree.setFrameShape(QFrame::Panel);
        t.header.SetStyle(k.style);
        // Column 0 takes up the spare width, so the last column ends at the header's right end. In
        // a header 400 pixels wide it grows from 80 to 240, leaving 80 for each of the others.
        t.header.SetAutoSizeIndex(0);
        t.header.SetOptions(t.header.Options() + TDTHeaderOptions{hoAutoResize});
        if (k.pressed)
            t.columns.SetPressedIndex(2);
        QApplication::processEvents();
        const QImage image = t.headerImage();
        const int h = t.header.Height();
        const int lastRight = t.columns[2].LeftEdge() + t.columns[2].Width() - 1;
        // The case is only meaningful if the last cell touches the right end; otherwise the pixel
        // sampled below would not be the edge in question.
        ASSERT_EQ(lastRight, image.width() - 1);
        const QColor face = t.color(QPalette::Button);
        // An edge counts as present when the pixel at half height differs from the plain button
        // face, whatever colour the style draws it in.
        EXPECT_EQ(image.pixel(lastRight, h / 2) != face.rgb(), k.lastEdge);
        // The middle column must show its edge in every case. This proves that the style draws
        // dividers at all, so a missing last edge is a decision about the last column.
        const int middleRight = t.columns[1].LeftEdge() + t.columns[1].Width() - 1;
        EXPECT_NE(QColor(image.pixel(middleRight, h / 2)).name(), QColor(face).name());
    }
}

TEST(TreeHeaderPaint, AHotPlateStandsOutOnlyWhenItCanBeClicked)
{
    ColumnTree t({100, 100, 100});
    t.header.SetStyle(hsPlates);
    t.header.SetOptions(t.header.Options() + TDTHeaderOptions{hoHotTrack});
    const QImage rest = t.headerImage();
    t.columns.SetHotIndex(1);
    const QImage hot = t.headerImage();
    const int h = t.header.Height();
    EXPECT_NE(hot.copy(100, 0, 100, h), rest.copy(100, 0, 100, h)) << "the hot plate has its own edge";
    EXPECT_EQ(hot.copy(0, 0, 100, h), rest.copy(0, 0, 100, h));
    // Column 1 is still the hot index here. Taking away only its permission to be clicked must
    // bring the cell back to the resting picture.
    t.columns[1].SetOptions(t.columns[1].Options() - TDTColumnOptions{coAllowClick});
    EXPECT_EQ(t.headerImage().copy(100, 0, 100, h), rest.copy(100, 0, 100, h));
}

TEST(TreeHeaderPaint, DropArrowsPointToTheSideTheColumnLandsOn)
{
    for (TDTDropMarkMode mode : {dmmLeft, dmmRight}) {
        // The arrow is painted straight onto an image, without a tree; the paint info gets only a
        // canvas and a cell rectangle for it.
        QImage image(40, 30, QImage::Format_RGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        THeaderPaintInfo info;
        info.Canvas = &painter;
        info.CellRect = image.rect();
        info.PaintDropArrow(mode, 5, Qt::black);
        // Painting has to be finished before the image's pixels are read.
        painter.end();
        const QRect ink = Ink(image, image.rect(), Qt::black);
        ASSERT_FALSE(ink.isEmpty());
        // The tip is expected on the side the mode names and the base opposite. The one pixel wide
        // column at the tip must hold fewer black pixels than the one at the base, which tells the
        // two directions apart.
        const int tipX = mode == dmmLeft ? ink.left() : ink.right();
        const int baseX = mode == dmmLeft ? ink.right() : ink.left();
        const auto column = [&](int x) { return Count(image, QRect(x, 0, 1, image.height()), Qt::black); };
        EXPECT_LT(column(tipX), column(baseX)) << (mode == dmmLeft ? "left" : "right");
    }
}

TEST(TreeHeaderPaint, AnImageUnderTheSortArrowIsLeftOut)
{
    // Declared outside the loop, so the list outlives each tree that is given a pointer to it.
    TDTImageList images(16, 16);
    QPixmap red(16, 16);
    red.fill(Qt::red);
    images.Add(red);
    struct Case { const char* what; int width; bool sorted; bool drawn; };
    // The picture is 16 pixels wide and so is the sort arrow. Together they need 32, more than the
    // narrow column's 30 even before margins, while 120 has room for both.
    const Case cases[] = {
        {"narrow and sorted", 30, true, false},
        {"narrow, not sorted", 30, false, true},
        {"wide and sorted", 120, true, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        ColumnTree t({k.width, 100});
        t.header.SetImages(&images);
        t.header.SetOptions(t.header.Options() + TDTHeaderOptions{hoShowImages});
        t.columns[0].SetImageIndex(0);
        if (k.sorted)
            t.header.SetSortColumn(0);
        const QImage image = t.headerImage();
        // The column's own record and the red pixels in the grab are checked against the same
        // expectation, so the flag cannot drift from what is painted.
        EXPECT_EQ(t.columns[0].ImageDrawn(), k.drawn);
        EXPECT_EQ(Count(image, QRect(0, 0, k.width, t.header.Height()), QColor(Qt::red)) > 0, k.drawn);
        // The sort arrow itself is there either way.
        if (k.sorted) {
            EXPECT_GT(Count(image, QRect(0, 0, k.width, t.header.Height()), QColor(0x80, 0x80, 0x80)), 4);
        }
    }
}

// Embossed with the classic edges and under the theme alike: a disabled
// caption in the button text colour would look like an enabled one.
TEST(TreeHeaderPaint, ADisabledCaptionIsEmbossed)
{
    for (bool themed : {false, true}) {
        SCOPED_TRACE(themed);
        ColumnTree t({100, 100});
        if (themed)
            t.useTheme();
        t.columns[0].SetText(QStringLiteral("Wide"));
        t.columns[1].SetText(QStringLiteral("Wide"));
        t.columns[1].SetOptions(t.columns[1].Options() - TDTColumnOptions{coEnabled});
        const QImage image = t.headerImage();
        const int h = t.header.Height();
        // Both areas stay 3 pixels inside their cells, x 3 to 96 and 103 to 196. Cell edges can
        // use the same light and dark colours as the embossing and would otherwise be counted as
        // caption.
        const QRect enabled(3, 3, 94, h - 6);
        const QRect disabled(103, 3, 94, h - 6);
        EXPECT_GT(Count(image, enabled, t.color(QPalette::ButtonText)), 10);
        EXPECT_EQ(Count(image, disabled, t.color(QPalette::ButtonText)), 0);
        const QRect light = Ink(image, disabled, t.color(QPalette::Light));
        const QRect dark = Ink(image, disabled, t.color(QPalette::Dark));
        ASSERT_FALSE(light.isEmpty());
        ASSERT_FALSE(dark.isEmpty());
        // The light copy lies one pixel right and down of the dark one.
        EXPECT_EQ(light.bottomRight(), dark.bottomRight() + QPoint(1, 1));
    }
}

TEST(TreeHeaderPaint, AHotCaptionTakesTheHotColourOnlyWithoutTheme)
{
    for (bool themed : {false, true}) {
        SCOPED_TRACE(themed);
        ColumnTree t({100, 100});
        if (themed)
            t.useTheme();
        // Stored colours keep red in the lowest byte, unlike QRgb, which is why this value is
        // matched against Qt::red below.
        t.tree.Colors().SetColor(TDTColors::HeaderHotColor, 0x0000FF); // red
        t.header.SetOptions(t.header.Options() + TDTHeaderOptions{hoHotTrack});
        t.columns[0].SetText(QStringLiteral("Wide"));
        t.columns.SetHotIndex(0);
        const QImage image = t.headerImage();
        const QRect cell(3, 3, 94, t.header.Height() - 6);
        // The themed header shows the hover by its background; its caption keeps the header's colour.
        if (themed)
            EXPECT_EQ(Count(image, cell, QColor(Qt::red)), 0);
        else
            EXPECT_GT(Count(image, cell, QColor(Qt::red)), 10);
    }
}

TEST(TreeHeaderPaint, ALongCaptionIsShortenedWithThreeDots)
{
    ColumnTree t({70, 70, 100});
    const QString caption = QStringLiteral("Abcdefghijklmnopqrstuvwxyz");
    t.columns[0].SetText(caption);
    const int h = t.header.Height();
    // Only column 0's cell is kept. Column 1 has the same width, so a trial caption there can be
    // compared with it pixel for pixel.
    const QImage shown = t.headerImage().copy(0, 0, 70, h);
    // Some prefix with the dots, drawn whole in a column of the same width, looks the same.
    int found = -1;
    // Tries prefixes from 25 letters downwards and stops at the first whose cell looks the same.
    // If none does, found stays -1 and the check after the loop fails.
    for (int k = int(caption.size()) - 1; k >= 0 && found < 0; --k) {
        t.columns[1].SetText(caption.left(k) + QStringLiteral("..."));
        if (t.headerImage().copy(70, 0, 70, h) == shown)
            found = k;
    }
    EXPECT_GT(found, 2);
}

TEST(TreeHeaderPaint, AWrappedCaptionBreaksAtWordsInsteadOfShortening)
{
    ColumnTree t({70, 70, 40});
    // Tall enough for two lines of the 12 pixel font, so that wrapping has somewhere to go. Column
    // 0 has the same caption without the wrap option and serves as the one-line reference.
    t.header.SetHeight(44);
    const QString caption = QStringLiteral("Bit rate kbit/s");
    t.columns[0].SetText(caption);
    t.columns[1].SetText(caption);
    t.columns[1].SetOptions(t.columns[1].Options() + TDTColumnOptions{coWrapCaption});
    // One word wider than its cell is split over lines too.
    t.columns[2].SetText(QStringLiteral("Samplerates"));
    // The word has no space to break at and is wider than the 40 pixel cell, so more than one line
    // of ink means that it was split inside the word.
    t.columns[2].SetOptions(t.columns[2].Options() + TDTColumnOptions{coWrapCaption});
    const QImage image = t.headerImage();
    const QColor text = t.color(QPalette::ButtonText);
    const int lineHeight = QFontMetrics(t.header.Font()).height();
    const QRect single = Ink(image, QRect(2, 2, 66, 40), text);
    const QRect wrapped = Ink(image, QRect(72, 2, 66, 40), text);
    EXPECT_LT(single.height(), lineHeight);
    // Two lines: the wrapped caption reaches below a single line's height.
    EXPECT_GT(wrapped.height(), lineHeight);
    const QRect word = Ink(image, QRect(142, 2, 36, 40), text);
    EXPECT_GT(word.height(), lineHeight);
    EXPECT_LE(word.right(), 178) << "nothing runs past the cell";
}

// Beside a sort arrow the caption has less room than its cell: it is
// wrapped to that room, not to the cell and then cut off at the arrow.
TEST(TreeHeaderPaint, AWrappedCaptionBesideTheSortArrowWrapsToItsRoom)
{
    ColumnTree t({110, 100});
    t.header.SetHeight(60);
    const QString caption = QStringLiteral("one two six ten red big old new");
    t.columns[0].SetText(caption);
    t.columns[0].SetOptions(t.columns[0].Options() + TDTColumnOptions{coWrapCaption});
    t.header.SetSortColumn(0);
    const QImage image = t.headerImage();
    // The cell's content lies within 2 pixels of its edge and its margins;
    // the arrow, 16 pixels wide, keeps its spacing from the caption.
    const TDataTreeColumn& c = t.columns[0];
    // From 110 pixels, 4 go to the cell's edges and 16 to the arrow, which leaves 90; two margins
    // and one spacing come off that. Each wrapped line is measured against the result.
    const int room = 110 - 4 - 2 * c.Margin() - 16 - c.Spacing();
    const QFontMetrics metrics(t.header.Font());
    const QStringList lines = c.WrappedCaption().split(u'\n');
    // Joining the lines with spaces must give back the full caption, so no word was dropped or
    // replaced by dots to make it fit.
    EXPECT_EQ(lines.join(u' '), caption);
    for (const QString& line : lines)
        EXPECT_LE(metrics.horizontalAdvance(line), room) << line.toStdString();
    const QRect arrow = Ink(image, QRect(2, 2, 106, 56), QColor(0x80, 0x80, 0x80));
    const QRect ink = Ink(image, QRect(2, 2, 106, 56), t.color(QPalette::ButtonText));
    ASSERT_FALSE(arrow.isEmpty());
    EXPECT_LT(ink.right(), arrow.left());
    // Ink taller than two full line heights can only come from a third line.
    EXPECT_GT(ink.height(), 2 * metrics.height()) << "three lines";
}

TEST(TreeHeaderPaint, TheFixedPartStaysWhenScrolled)
{
    // Four columns make 400 pixels in a 300 pixel wide tree, so there are 100 pixels to scroll and
    // an offset of -30 is within range.
    ColumnTree t({100, 100, 100, 100}, 3, 300);
    for (int i = 0; i < 4; ++i)
        t.columns[i].SetText(QStringLiteral("Column %1").arg(i));
    t.columns[0].SetOptions(t.columns[0].Options() + TDTColumnOptions{coFixed});
    const QImage before = t.headerImage();
    t.tree.SetOffsetX(-30);
    QApplication::processEvents();
    // Confirms that the offset was taken as given and not limited; the shifts compared below
    // depend on exactly 30.
    ASSERT_EQ(t.tree.OffsetX(), -30);
    const QImage after = t.headerImage();
    const int h = t.header.Height();
    EXPECT_EQ(after.copy(0, 0, 100, h), before.copy(0, 0, 100, h));
    // What was at x 130 to 299 now lies at 100 to 269. The width of 170 is 300 - 130, the part of
    // the scrolling columns visible in both grabs.
    EXPECT_EQ(after.copy(100, 0, 170, h), before.copy(130, 0, 170, h));
    // Guards against a trivial pass: if the header looked alike everywhere, the shifted comparison
    // above would hold without any scrolling.
    EXPECT_NE(after.copy(100, 0, 170, h), before.copy(100, 0, 170, h));
}

TEST(TreeColumnCells, ColumnColoursAndVerticalGridLines)
{
    ColumnTree t({100, 100, 100}, 3, 300);
    t.texts[{0, 1}] = QStringLiteral("x");
    t.columns[1].SetColor(0x00FF00); // green as a stored colour
    t.tree.TreeOptions().SetPaintOptions(t.tree.TreeOptions().PaintOptions() + TDTPaintOptions{toShowVertGridLines});
    const QImage image = t.viewImage();
    // Row 1 has no texts, so the sampled pixels at its middle height cannot land on a glyph.
    const QRect row = t.rowRect(1);
    const int y = row.center().y();
    const QColor grid = t.tree.Colors().Resolved(TDTColors::GridLineColor);
    EXPECT_EQ(QColor(image.pixel(150, y)).name(), QColor(0, 255, 0).name());
    EXPECT_EQ(QColor(image.pixel(50, y)).name(), QColor(t.tree.Colors().BackgroundColor()).name());
    EXPECT_EQ(QColor(image.pixel(250, y)).name(), QColor(t.tree.Colors().BackgroundColor()).name());
    // A grid line takes the last pixel of its column, x 99 for column 0 and 199 for column 1. The
    // check at 98 shows that it is one pixel wide.
    EXPECT_EQ(QColor(image.pixel(99, y)).name(), QColor(grid).name());
    EXPECT_EQ(QColor(image.pixel(199, y)).name(), QColor(grid).name());
    EXPECT_NE(QColor(image.pixel(98, y)).name(), QColor(grid).name());
    // The column's own colour fills its cells of every row, not the rows' background below.
    EXPECT_EQ(QColor(image.pixel(150, t.rowRect(0).top() + 1)), QColor(0, 255, 0));
}

TEST(TreeColumnCells, FixedColumnsStayWhileTheRestScrolls)
{
    ColumnTree t({100, 100, 100, 100}, 3, 300);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c)
            t.texts[{r, c}] = QStringLiteral("r%1c%2").arg(r).arg(c);
    t.columns[0].SetOptions(t.columns[0].Options() + TDTColumnOptions{coFixed});
    const QImage before = t.viewImage();
    t.tree.SetOffsetX(-30);
    QApplication::processEvents();
    ASSERT_EQ(t.tree.OffsetX(), -30);
    const QImage after = t.viewImage();
    const int h = before.height();
    EXPECT_EQ(after.copy(0, 0, 100, h), before.copy(0, 0, 100, h));
    EXPECT_EQ(after.copy(100, 0, 170, h), before.copy(130, 0, 170, h));
}

TEST(TreeColumnCells, TooWideTextsEndInDotsRightStaysRightCentreGoesLeft)
{
    // A text too wide for column 1 is drawn with the shown alignment and compared with trial texts
    // in column 2, drawn with the reference alignment. For the centred case the reference is left,
    // which is how a shortened centred text has to look.
    struct Case { const char* what; TAlignment shown; TAlignment reference; };
    const Case cases[] = {
        {"left", taLeftJustify, taLeftJustify},
        {"right stays right", taRightJustify, taRightJustify},
        {"centred goes left", taCenter, taLeftJustify},
    };
    const QString text = QStringLiteral("a rather long file name.flac");
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // Columns 1 and 2 are both 100 wide and start at x 60 and 160, so their cells can be
        // compared as equal-sized cut-outs.
        ColumnTree t({60, 100, 100, 40}, 1);
        t.columns[1].SetAlignment(k.shown);
        t.columns[2].SetAlignment(k.reference);
        t.texts[{0, 1}] = text;
        const QRect row = t.rowRect(0);
        const QImage shown = t.viewImage().copy(60, row.top(), 100, row.height());
        int found = -1;
        for (int n = int(text.size()) - 1; n >= 0 && found < 0; --n) {
            t.texts[{0, 2}] = text.left(n) + QStringLiteral("...");
            if (t.viewImage().copy(160, row.top(), 100, row.height()) == shown)
                found = n;
        }
        EXPECT_GT(found, 3);
    }
    // A text that fits keeps its alignment: right-aligned ends at the right.
    ColumnTree t({60, 100}, 1, 160);
    t.columns[1].SetAlignment(taRightJustify);
    t.texts[{0, 1}] = QStringLiteral("ab");
    const QRect row = t.rowRect(0);
    const QRect ink = Ink(t.viewImage(), QRect(60, row.top(), 100, row.height()), t.tree.Colors().NodeFontColor());
    ASSERT_FALSE(ink.isEmpty());
    // The short text must start beyond x 110, the middle of the column, which a left-aligned one
    // would not.
    EXPECT_GT(ink.left(), 60 + 50);
}

TEST(TreeColumnCells, ATextSpansExactlyTheEmptyColumnsAfterIt)
{
    // The columns start at x 0, 40, 120 and 200 and fill the 280 pixels exactly. A text in column
    // 1 that spans column 2 therefore has 160 pixels, from 40 to 199.
    ColumnTree t({40, 80, 80, 80}, 3, 280);
    const QString text = QStringLiteral("a text far too wide for one or two columns");
    const QColor ink = t.tree.Colors().NodeFontColor();
    t.texts[{0, 1}] = text;        // row 0: long text, empty column 2, then "z"
    t.texts[{0, 3}] = QStringLiteral("z");
    t.texts[{2, 3}] = QStringLiteral("z"); // row 2: "z" alone
    const QRect r0 = t.rowRect(0);
    const QRect r2 = t.rowRect(2);
    const QRect column2(120, r0.top(), 80, r0.height());
    EXPECT_EQ(Count(t.viewImage(), column2, ink), 0) << "no span without the option";

    t.tree.TreeOptions().SetAutoOptions({toAutoSpanColumns});
    QImage image = t.viewImage();
    EXPECT_GT(Count(image, column2, ink), 5);
    // Column 3 of row 0 shows its own text only, as row 2 does.
    EXPECT_EQ(image.copy(200, r0.top(), 80, r0.height()), image.copy(200, r2.top(), 80, r2.height()));
    // The spanned text ends in dots at the end of column 2: row 1 with a
    // prefix and the dots in column 1 and nothing after looks the same.
    const QImage spanned = image.copy(40, r0.top(), 160, r0.height());
    int found = -1;
    // Row 1 is empty in column 3 as well, so a trial may spread further than the text in row 0.
    // Only the first 160 pixels are compared, which rejects a prefix that runs on past column 2.
    for (int n = int(text.size()) - 1; n >= 0 && found < 0; --n) {
        t.texts[{1, 1}] = text.left(n) + QStringLiteral("...");
        if (t.viewImage().copy(40, t.rowRect(1).top(), 160, r0.height()) == spanned)
            found = n;
    }
    EXPECT_GT(found, 10);
    // A text in column 2 stops the span.
    t.texts[{0, 2}] = QStringLiteral("y");
    image = t.viewImage();
    const QRect column1(40, r0.top(), 80, r0.height());
    EXPECT_LE(Ink(image, column1, ink).right(), 119);
}

TEST(TreeColumnCells, AMultiLineTooltipThatFitsItsCellShowsNoWindow)
{
    ColumnTree t({200, 100}, 2, 300, 200);
    t.tree.OnInitNode = [](TBaseDataTree*, PDataNode, PDataNode, TDTInitNodeStates& states) { states += ivsMultiline; };
    // The constructor has already created the nodes, before this handler was set, so they are
    // initialised again to pick up the multi-line state.
    t.tree.ReinitNode(nullptr, true);
    t.texts[{0, 0}] = QStringLiteral("one\ntwo");
    t.texts[{1, 0}] = QStringLiteral("a line too long for its column of two hundred pixels\ntwo\nthree\nfour");
    for (PDataNode n : t.rows)
        t.tree.SetNodeHeight(n, 40);
    t.tree.SetHintMode(hmTooltip);
    t.tree.activateWindow();
    t.tree.setFocus();
    QApplication::processEvents();
    // Sends the tooltip event straight to the viewport, at a point just inside the cell's text, so
    // the answer comes at once and without a hover delay. The hint window may not exist yet, hence
    // the null check before asking whether it is visible.
    auto tooltipAt = [&](int row) {
        const QRect label = t.tree.GetDisplayRect(t.rows[size_t(row)], 0, true);
        const QPoint p = label.topLeft() + QPoint(3, 8);
        QHelpEvent help(QEvent::ToolTip, p, t.tree.viewport()->mapToGlobal(p));
        QApplication::sendEvent(t.tree.viewport(), &help);
        return t.tree.HintWindow() && t.tree.HintWindow()->isVisible();
    };
    ASSERT_TRUE(t.rows[0]->States.contains(vsMultiline));
    // The row without a tooltip is asked first, so a window opened for the other row cannot still
    // be visible and spoil the answer.
    EXPECT_FALSE(tooltipAt(0));
    EXPECT_TRUE(tooltipAt(1));
}

namespace {
// A Qt message handler is a plain function pointer and cannot capture anything, so the collected
// texts need a variable outside the test.
QStringList g_warnings;
void CollectWarning(QtMsgType type, const QMessageLogContext&, const QString& text)
{
    // Other message types are dropped without being printed while this handler is installed.
    if (type == QtWarningMsg)
        g_warnings << text;
}
} // namespace

TEST(TreeHeaderPaint, AHeaderCheckBoxIsAsLargeAsTheTreesCheckImages)
{
    TDataStringTree tree;
    tree.setFrameShape(QFrame::NoFrame);
    TDTHeader& header = tree.Header();
    TDataTreeColumn& column = header.Columns().AddColumn();
    column.SetWidth(200);
    column.SetText(QStringLiteral("Checked"));
    column.SetCheckBox(true);
    header.SetHeight(40);
    header.SetOptions(header.Options() + TDTHeaderOptions{hoVisible, hoShowImages});
    TDTImageList images(24, 24);
    // All the pictures look the same, so the test does not depend on which one the tree picks for
    // the check state.
    for (int i = 0; i < 21; ++i) {
        QPixmap p(24, 24);
        p.fill(QColor(200, 20, 20));
        images.Add(p);
    }
    tree.SetCustomCheckImages(&images);
    tree.resize(300, 120);
    tree.show();
    QApplication::processEvents();
    const QImage shot = header.Widget()->grab().toImage();
    // The bounds below say something only if the picture was drawn in the grab just taken.
    ASSERT_TRUE(column.ImageDrawn());
    const QRect box = column.ImageBounds();
    // The picture's own size has to come through. The corner pixels checked next lie 23 pixels
    // apart in both directions, so a smaller or shifted picture would miss one of them.
    EXPECT_EQ(box.size(), QSize(24, 24));
    // The bounds a click is tested against cover the whole picture.
    EXPECT_EQ(shot.pixelColor(box.topLeft()), QColor(200, 20, 20));
    EXPECT_EQ(shot.pixelColor(box.bottomRight()), QColor(200, 20, 20));
}

TEST(TreeHeaderPaint, AColumnNarrowedToNothingPaintsQuietly)
{
    TDataStringTree tree;
    TDTHeader& header = tree.Header();
    // The empty column sits between two ordinary ones, so its neighbours are painted on both sides
    // of it.
    for (int width : {80, 0, 80}) {
        TDataTreeColumn& column = header.Columns().AddColumn();
        // The minimum is lowered before the width is set, so that it does not hold the middle
        // column above 0.
        column.SetMinWidth(0);
        column.SetWidth(width);
        column.SetText(QStringLiteral("Caption"));
    }
    header.SetOptions(header.Options() + TDTHeaderOptions{hoVisible});
    tree.resize(300, 100);
    tree.show();
    QApplication::processEvents();
    // Clearing here, after the tree is shown, limits the check to warnings raised by the grab
    // itself.
    g_warnings.clear();
    const QtMessageHandler previous = qInstallMessageHandler(CollectWarning);
    (void)header.Widget()->grab();
    // The former handler is put back before the check, so later messages and tests are not
    // swallowed by the collector.
    qInstallMessageHandler(previous);
    EXPECT_TRUE(g_warnings.isEmpty()) << qPrintable(g_warnings.join('\n'));
}
