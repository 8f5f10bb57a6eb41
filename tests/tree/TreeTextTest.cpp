// The text tree: where texts come from, writing them back, the width cache,
// static text and shortening, the search comparison, and the selection kept
// by text.
#include "TreeTestSupport.h"

#include "tree/DataTreeColumns.h"

#include <QPainter>

#include <map>

#include <gtest/gtest.h>

using treetest::InputFixture;

namespace {

// The x range of pixels in a row that differ from the background.
std::pair<int, int> InkRange(const QImage& image, int x0, int y0, int y1, QColor background)
{
    // An area with no ink comes back as {image width, -1}, so first greater than second is how
    // callers recognise that nothing was drawn.
    int left = image.width();
    int right = -1;
    // Row y1 itself is left out, while x runs to the right edge of the image. A call with y0 = 0
    // and y1 = 18 reads rows 0 to 17.
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < image.width(); ++x)
            if (image.pixelColor(x, y) != background) {
                left = std::min(left, x);
                right = std::max(right, x);
            }
    return {left, right};
}

// The size is set in pixels, and tests that compute expected widths build their QFontMetrics from
// this same font. The tree under test must be given it too, or the two sides measure different
// glyphs.
QFont TestFont()
{
    QFont f("DejaVu Sans");
    f.setPixelSize(12);
    return f;
}

} // namespace

// Goes through the sources in rising priority on one node: no handler gives the default "Node" and
// an empty static text, then OnGetText answers, then OnGetCellText takes over while OnGetText is
// still connected.
TEST(TreeText, WhereTextsComeFrom)
{
    TDataStringTree tree;
    PDataNode node = tree.AddChild(nullptr);
    EXPECT_EQ(tree.GetText(node), "Node");
    EXPECT_EQ(tree.GetStaticText(node), "");
    int plainAsked = 0;
    tree.OnGetText = [&](TBaseDataTree*, PDataNode, TColumnIndex, TDSTTextType type, QString& text) {
        ++plainAsked;
        text = type == ttNormal ? "plain" : "plain static";
    };
    EXPECT_EQ(tree.GetText(node), "plain");
    tree.OnGetCellText = [](TCustomDataStringTree*, TDSTGetCellTextEventArgs& e) {
        e.CellText = "cell";
        e.StaticText = "cell static";
    };
    // The GetText call above already went through the plain event, so the counter starts again
    // from zero before the cell-text event is tried.
    plainAsked = 0;
    EXPECT_EQ(tree.GetText(node), "cell");
    EXPECT_EQ(tree.GetStaticText(node), "cell static");
    EXPECT_EQ(plainAsked, 0) << "the cell-text event wins, also for the static text";

    // The node is initialised before its text is asked.
    TDataStringTree lazy;
    lazy.SetRootNodeCount(1);
    // The node has to be fetched without initialising it. A fetch that initialised it would make
    // the check below pass whatever GetText does.
    PDataNode first = lazy.GetFirstNoInit();
    bool initialisedWhenAsked = false;
    lazy.OnInitNode = [](TBaseDataTree*, PDataNode, PDataNode, TDTInitNodeStates&) {};
    lazy.OnGetText = [&](TBaseDataTree*, PDataNode n, TColumnIndex, TDSTTextType, QString&) {
        // The state is read inside the handler, since looking at it after GetText returns could
        // not tell whether initialisation came before or after the question.
        initialisedWhenAsked = n->States.contains(vsInitialized);
    };
    lazy.GetText(first);
    EXPECT_TRUE(initialisedWhenAsked);
}

// A painted cell's two texts come from one query: the cell-text event is
// asked once for both, the text event once for each, and the texts painted
// are that query's answer.
TEST(TreeText, PaintingAsksEachCellForItsTextsInOneQuery)
{
    // The three query numbers are what one cell is expected to ask during one paint, not totals
    // over the tree.
    struct Case {
        const char* what;
        bool cellEvent;
        bool showStatic;
        int cellQueries;
        int normalQueries;
        int staticQueries;
    };
    const Case cases[] = {
        {"cell-text event, static text shown", true, true, 1, 0, 0},
        {"cell-text event, static text hidden", true, false, 1, 0, 0},
        {"text event, static text shown", false, true, 0, 1, 1},
    };
    for (const Case& c : cases) {
        // Two nodes and the two columns added below make four cells, which is the 4 expected of
        // the counts map and of the static paints.
        InputFixture f("a\nb");
        f.tree.setFont(TestFont());
        for (int i = 0; i < 2; ++i)
            f.tree.Header().Columns().AddColumn().SetWidth(140);
        if (c.showStatic)
            f.tree.SetStringOptions(f.tree.StringOptions() + TDTStringOptions{toShowStaticText});
        struct Count {
            int cell = 0;
            int normal = 0;
            int statics = 0;
        };
        // Queries are counted only inside a cell's paint, between the
        // events before and after it; the rest (widths) is not the paint's.
        using Cell = std::pair<PDataNode, TColumnIndex>;
        // Inserting into a std::map leaves its existing elements where they are, so the pointer
        // kept in painting stays good while entries for further cells are added.
        std::map<Cell, Count> counts;
        Count* painting = nullptr;
        f.tree.OnBeforeCellPaint = [&](TBaseDataTree*, QPainter*, PDataNode node, TColumnIndex column,
                                       TBaseDataTree::TDTCellPaintMode, const QRect&, QRect&) {
            // The subscript creates a zeroed entry as soon as a cell's paint begins, so a cell
            // that asked for nothing still appears in the map and fails the expected count.
            painting = &counts[{node, column}];
        };
        f.tree.OnAfterCellPaint = [&](TBaseDataTree*, QPainter*, PDataNode, TColumnIndex, const QRect&) {
            painting = nullptr;
        };
        // Each cell gets its own text, for example "n1c0" for the node with index 1 in column 0,
        // so an answer painted in the wrong cell shows up in the comparison.
        const auto textOf = [](PDataNode node, TColumnIndex column) {
            return QString("n%1c%2").arg(node->Index).arg(column);
        };
        if (c.cellEvent) {
            f.tree.OnGetCellText = [&](TCustomDataStringTree*, TDSTGetCellTextEventArgs& e) {
                if (painting)
                    ++painting->cell;
                e.CellText = textOf(e.Node, e.Column);
                e.StaticText = "static " + textOf(e.Node, e.Column);
            };
        } else {
            // One handler serves both kinds of text here and is called once per kind, so the type
            // decides which counter goes up and whether the "static " prefix is added.
            f.tree.OnGetText = [&](TBaseDataTree*, PDataNode node, TColumnIndex column, TDSTTextType type, QString& text) {
                if (painting)
                    ++(type == ttNormal ? painting->normal : painting->statics);
                text = (type == ttNormal ? "" : "static ") + textOf(node, column);
            };
        }
        std::map<Cell, QString> drawn;
        f.tree.OnDrawText = [&](TBaseDataTree*, QPainter*, PDataNode node, TColumnIndex column, const QString& text,
                                const QRect&, bool&) { drawn[{node, column}] = text; };
        int staticPaints = 0;
        f.tree.OnPaintText = [&](TBaseDataTree*, QPainter*, PDataNode, TColumnIndex, TDSTTextType type) {
            // The condition adds 0 or 1. Requiring painting to be set leaves out calls of this
            // event made while measuring widths outside a cell's paint.
            staticPaints += painting && type == ttStatic;
        };
        // Grabbing the viewport renders it at once, so all the handlers above have run by the time
        // the counts are read.
        f.tree.viewport()->grab();
        ASSERT_EQ(counts.size(), 4u) << c.what;
        for (const auto& [cell, count] : counts) {
            EXPECT_EQ(count.cell, c.cellQueries) << c.what << ", column " << cell.second;
            EXPECT_EQ(count.normal, c.normalQueries) << c.what << ", column " << cell.second;
            EXPECT_EQ(count.statics, c.staticQueries) << c.what << ", column " << cell.second;
            // A cell whose text was not drawn gets an empty string from the subscript, which
            // differs from the expected text and so fails as well.
            EXPECT_EQ(drawn[cell], textOf(cell.first, cell.second)) << c.what;
        }
        EXPECT_EQ(staticPaints, c.showStatic ? 4 : 0) << c.what;
    }
}

TEST(TreeText, SetTextStoresOnlyThroughTheEventAndClearsTheWidth)
{
    InputFixture f("abc\ndef");
    // Asking for the display rectangle measures the text and so fills the width cache, which the
    // assertions below depend on. The value is kept to compare with the longer text at the end.
    const int width = f.tree.GetDisplayRect(f.n[0], NoColumn, true, true).width();
    ASSERT_GT(f.tree.CachedTextWidth(f.n[0]), 0);
    // The cache holds the text alone; the display rectangle is its label box.
    EXPECT_EQ(f.tree.CachedTextWidth(f.n[0]) + 2 * f.tree.TextMargin(), width);
    // With no OnNewText handler the new text has nowhere to go, yet the cached width is still
    // dropped. The two expectations below check these effects separately.
    f.tree.SetText(f.n[0], NoColumn, "a much longer text");
    EXPECT_EQ(f.tree.GetText(f.n[0]), "abc") << "no OnNewText: nothing stored";
    EXPECT_EQ(f.tree.CachedTextWidth(f.n[0]), 0);
    // The handler writes into the fixture's names, which is where GetText finds the text
    // afterwards. The tree itself only passes the new text on.
    f.tree.OnNewText = [&](TBaseDataTree*, PDataNode node, TColumnIndex, const QString& text) { f.names[node] = text; };
    f.tree.SetText(f.n[0], NoColumn, "a much longer text");
    EXPECT_EQ(f.tree.GetText(f.n[0]), "a much longer text");
    // The width was cleared by SetText, so this call measures again and must see the stored longer
    // text rather than the old width.
    EXPECT_GT(f.tree.GetDisplayRect(f.n[0], NoColumn, true, true).width(), width);
}

TEST(TreeText, WidthCacheGoesWithAChildCountOrAMainColumnChange)
{
    InputFixture f("abc\ndef\nghi");
    const auto measureAll = [&] {
        for (PDataNode node : f.n)
            f.tree.GetDisplayRect(node, NoColumn, true, true);
    };
    measureAll();
    // The middle node is changed so that the nodes on both sides can show that only its own width
    // is dropped, not the whole cache.
    f.tree.SetChildCount(f.n[1], 2);
    EXPECT_GT(f.tree.CachedTextWidth(f.n[0]), 0);
    EXPECT_EQ(f.tree.CachedTextWidth(f.n[1]), 0) << "the node whose children changed";
    EXPECT_GT(f.tree.CachedTextWidth(f.n[2]), 0);

    f.tree.Header().Columns().AddColumn();
    f.tree.Header().Columns().AddColumn();
    // The widths have to be filled again here, since the cache of the middle node was just emptied
    // and a zero left over from before would make the last check meaningless.
    measureAll();
    ASSERT_GT(f.tree.CachedTextWidth(f.n[2]), 0);
    // Column 1 exists only because two columns were added above. Moving the main column there
    // makes the widths measured for the former one useless for all three nodes.
    f.tree.Header().SetMainColumn(1);
    for (PDataNode node : f.n)
        EXPECT_EQ(f.tree.CachedTextWidth(node), 0) << "every width measured the old main column";
}

// An auto-fit measures the main column's texts anew: a text that changed
// without the node being told still gets its room.
TEST(TreeText, AnAutoFitMeasuresTheCachedWidthsAnew)
{
    InputFixture f("abc\ndef");
    TDataTreeColumns& columns = f.tree.Header().Columns();
    columns.AddColumn().SetWidth(100);
    f.tree.Header().SetOptions(f.tree.Header().Options() + TDTHeaderOptions{hoVisible});
    QApplication::processEvents();
    f.tree.Header().AutoFitColumns(false, smaNoColumn, 0, 0);
    const int fitted = columns[0].Width();
    ASSERT_GT(f.tree.CachedTextWidth(f.n[0]), 0);
    // The name is changed behind the tree's back, without SetText, so the cached width is now out
    // of date on purpose. A fit that trusted the cache would leave the column as it was.
    f.names[f.n[0]] = "a much longer text than before";
    f.tree.Header().AutoFitColumns(false, smaNoColumn, 0, 0);
    EXPECT_GT(columns[0].Width(), fitted + 50);
    // The cache holds the bare text, while MeasureTextWidth includes a text margin on both sides,
    // hence the two margins added on the left of the comparison.
    EXPECT_EQ(f.tree.CachedTextWidth(f.n[0]) + 2 * f.tree.TextMargin(),
              f.tree.MeasureTextWidth(nullptr, f.n[0], NoColumn, f.names[f.n[0]]));
}

// The editor's and the hint's text information asked for no node, or for
// the hidden root, is the base's empty answer, not a read through nothing.
TEST(TreeText, TextInfoOfNoNodeOrTheRootIsEmpty)
{
    InputFixture f("abc");
    // The null pointer is given the node pointer type explicitly because a braced list in a
    // range-for needs elements of one type.
    for (PDataNode node : {PDataNode(nullptr), f.tree.RootNode()}) {
        QFont font;
        // The rectangle and the text start with recognisable old values, so a call that returned
        // without writing its outputs would fail just as a wrong answer would.
        QRect r(1, 2, 3, 4);
        QString text = QStringLiteral("old");
        f.tree.GetTextInfo(node, NoColumn, font, r, text);
        EXPECT_TRUE(r.isNull());
        EXPECT_TRUE(text.isEmpty());
        EXPECT_EQ(font, f.tree.font());
    }
}

TEST(TreeText, FontChangedWhilePaintingGivesTheNewWidth)
{
    InputFixture f("Folder name");
    f.tree.setFont(TestFont());
    const int plain = f.tree.MeasureTextWidth(nullptr, f.n[0], NoColumn, "Folder name");
    // The event may change the painter's font, and measuring has to take that change into account.
    // MeasureTextWidth is given no canvas below, yet the handler still receives one it can use.
    f.tree.OnPaintText = [](TBaseDataTree*, QPainter* canvas, PDataNode, TColumnIndex, TDSTTextType) {
        QFont bold = canvas->font();
        bold.setBold(true);
        bold.setPixelSize(20);
        canvas->setFont(bold);
    };
    EXPECT_GT(f.tree.MeasureTextWidth(nullptr, f.n[0], NoColumn, "Folder name"), plain);
    // An empty text has no glyphs, so the larger font makes no difference and just the two margins
    // remain.
    EXPECT_EQ(f.tree.MeasureTextWidth(nullptr, f.n[0], NoColumn, ""), 2 * f.tree.TextMargin());
}

TEST(TreeText, StaticTextPlacementAndClippingWithoutColumns)
{
    struct Case {
        const char* what;
        Qt::Alignment alignment;
        bool multiline;
        bool staticDrawn;
    };
    // Only the left-aligned, single-line case draws a static text. Centring the tree or marking
    // the node as multi-line is each enough to leave it out.
    const Case cases[] = {
        {"left", Qt::AlignLeft, false, true},
        {"centred", Qt::AlignHCenter, false, false},
        {"multi-line", Qt::AlignLeft, true, false},
    };
    for (const Case& c : cases) {
        InputFixture f("abc");
        f.tree.setFont(TestFont());
        f.tree.SetAlignment(c.alignment);
        f.tree.SetStringOptions(f.tree.StringOptions() + TDTStringOptions{toShowStaticText});
        if (c.multiline)
            f.n[0]->States += vsMultiline;
        int staticPaints = 0;
        f.tree.OnGetText = [&](TBaseDataTree*, PDataNode, TColumnIndex, TDSTTextType type, QString& text) {
            text = type == ttNormal ? "abc" : "(static)";
        };
        f.tree.OnPaintText = [&](TBaseDataTree*, QPainter*, PDataNode, TColumnIndex, TDSTTextType type) {
            if (type == ttStatic)
                ++staticPaints;
        };
        f.tree.viewport()->grab();
        // The check is for more than zero paints rather than an exact number, so it does not
        // depend on how often the grab makes the text event fire.
        EXPECT_EQ(staticPaints > 0, c.staticDrawn) << c.what;
    }
    // The static text follows the normal text; a too-wide text is clipped, not shortened.
    InputFixture f("x");
    f.tree.setFont(TestFont());
    // The tree is made much narrower than the text. Had the text been shortened, the draw event
    // would have received a version ending in dots instead of the full string compared below.
    f.tree.resize(120, 60);
    const QString longText = "A folder name far too long for this narrow tree";
    f.tree.OnGetText = [&](TBaseDataTree*, PDataNode, TColumnIndex, TDSTTextType type, QString& text) {
        text = type == ttNormal ? longText : QString();
    };
    QStringList drawn;
    f.tree.OnDrawText = [&](TBaseDataTree*, QPainter*, PDataNode, TColumnIndex, const QString& text, const QRect&, bool&) {
        drawn << text;
    };
    f.tree.viewport()->grab();
    ASSERT_FALSE(drawn.isEmpty());
    EXPECT_EQ(drawn.last(), longText);

    // The static text stands after the normal text, or before it when right-aligned.
    for (Qt::Alignment alignment : {Qt::AlignLeft, Qt::AlignRight}) {
        InputFixture g("abc");
        g.tree.setFont(TestFont());
        g.tree.SetAlignment(alignment);
        g.tree.SetStringOptions(g.tree.StringOptions() + TDTStringOptions{toShowStaticText});
        g.tree.OnGetText = [&](TBaseDataTree*, PDataNode, TColumnIndex, TDSTTextType type, QString& text) {
            text = type == ttNormal ? "abc" : "static";
        };
        // Two pictures are taken of the same tree: first with the normal text held back so only
        // static ink remains, then with static text switched off so only normal ink remains.
        // Comparing the two ranges gives the order.
        bool suppressNormal = true;
        g.tree.OnDrawText = [&](TBaseDataTree*, QPainter*, PDataNode, TColumnIndex, const QString&, const QRect&,
                                bool& defaultDraw) { defaultDraw = !suppressNormal; };
        const QColor background = g.tree.viewport()->palette().color(QPalette::Base);
        // Scanning starts at the label so that lines and buttons standing before it are not
        // counted as text.
        const int labelLeft = g.tree.GetOffset(ofsLabel, g.n[0]);
        const auto staticInk = InkRange(g.tree.viewport()->grab().toImage(), labelLeft, 0, 18, background);
        suppressNormal = false;
        g.tree.SetStringOptions(g.tree.StringOptions() - TDTStringOptions{toShowStaticText});
        const auto normalInk = InkRange(g.tree.viewport()->grab().toImage(), labelLeft, 0, 18, background);
        ASSERT_LE(staticInk.first, staticInk.second) << "static text drawn";
        ASSERT_LE(normalInk.first, normalInk.second) << "normal text drawn";
        if (alignment == Qt::AlignLeft)
            EXPECT_GT(staticInk.first, normalInk.second + g.tree.TextMargin()) << "after the normal text";
        else
            EXPECT_LT(staticInk.second, normalInk.first) << "before the right-aligned normal text";
    }
}

TEST(TreeText, StaticTextStandsByTheCellsAlignmentAndReadsLeftToRight)
{
    // Whether there is a static text is the tree's alignment's to say; where
    // it stands, the cell's: after the normal text's width, or before it (from
    // the content's left) where the cell puts that text at its right end, so
    // the two never overprint. A centred text has no side of its own: the
    // static text counts the normal text's width from the left.
    enum Place { After, Before, FromTheLeft };
    // In the cases where no static text is drawn, the loop goes on to the next case before place
    // is read, so the value given there has no effect.
    struct Case {
        const char* what;
        Qt::Alignment treeAlignment;
        TAlignment columnAlignment;
        bool rightToLeft;
        bool staticDrawn;
        Place place;
    };
    const Case cases[] = {
        {"left tree, right column", Qt::AlignLeft, taRightJustify, false, true, Before},
        {"right tree, left column", Qt::AlignRight, taLeftJustify, false, true, After},
        {"left tree, centred column", Qt::AlignLeft, taCenter, false, true, FromTheLeft},
        {"centred tree, left column", Qt::AlignHCenter, taLeftJustify, false, false, After},
        {"left tree, right to left", Qt::AlignLeft, taLeftJustify, true, true, Before},
        // A tree alignment given with a vertical part is its horizontal part.
        {"centred tree given as Qt::AlignCenter", Qt::AlignCenter, taLeftJustify, false, false, After},
        {"right tree given with AlignVCenter", Qt::AlignRight | Qt::AlignVCenter, taLeftJustify, false, true, After},
    };
    for (const Case& c : cases) {
        InputFixture f("abc");
        f.tree.setFont(TestFont());
        if (c.rightToLeft)
            f.tree.setLayoutDirection(Qt::RightToLeft);
        TDataTreeColumn& column = f.tree.Header().Columns().AddColumn();
        column.SetWidth(250);
        column.SetAlignment(c.columnAlignment);
        f.tree.Header().SetMainColumn(0);
        f.tree.SetAlignment(c.treeAlignment);
        // No lines or buttons: every pixel of ink is text.
        f.tree.TreeOptions().SetPaintOptions(f.tree.TreeOptions().PaintOptions()
                                             - TDTPaintOptions{toShowTreeLines, toShowButtons, toShowRoot});
        f.tree.SetStringOptions(f.tree.StringOptions() + TDTStringOptions{toShowStaticText});
        f.tree.OnGetText = [&](TBaseDataTree*, PDataNode, TColumnIndex, TDSTTextType type, QString& text) {
            text = type == ttNormal ? "abc" : "static";
        };
        // The normal text left out, what ink remains is the static text's.
        bool drawNormal = false;
        f.tree.OnDrawText = [&](TBaseDataTree*, QPainter*, PDataNode, TColumnIndex, const QString&, const QRect&,
                                bool& defaultDraw) { defaultDraw = drawNormal; };
        QApplication::processEvents();
        const QColor background = f.tree.viewport()->palette().color(QPalette::Base);
        const int rowHeight = int(f.n[0]->NodeHeight);
        // The scan starts at x = 0 here, not at the label, because right to left the text may
        // stand anywhere in the row. This works only since lines and buttons were switched off
        // above.
        const auto staticInk = InkRange(f.tree.viewport()->grab().toImage(), 0, 0, rowHeight, background);
        EXPECT_EQ(staticInk.first <= staticInk.second, c.staticDrawn) << c.what;
        if (!c.staticDrawn)
            continue;
        // The draw handler holds this variable by reference, so setting it is enough to let the
        // normal text through in the second picture.
        drawNormal = true;
        f.tree.SetStringOptions(f.tree.StringOptions() - TDTStringOptions{toShowStaticText});
        const auto normalInk = InkRange(f.tree.viewport()->grab().toImage(), 0, 0, rowHeight, background);
        ASSERT_LE(normalInk.first, normalInk.second) << c.what;
        // The text area begins at the label in either reading order.
        const QRect row = f.tree.GetDisplayRect(f.n[0], 0, false);
        const int contentLeft = c.rightToLeft ? row.left() : f.tree.GetOffset(ofsLabel, f.n[0]);
        // This rebuilds the width of the normal text's label box, its advance plus a margin on
        // both sides, independently of the tree's own measuring.
        const int textWidth = QFontMetrics(TestFont()).horizontalAdvance("abc") + 2 * f.tree.TextMargin();
        // Drawn from the left of what the normal text leaves free.
        const int from = c.place == Before ? contentLeft : contentLeft + textWidth + f.tree.TextMargin();
        EXPECT_GE(staticInk.first, from) << c.what;
        // A glyph's first ink may lie slightly right of where its drawing starts, so a few pixels
        // are allowed.
        EXPECT_LT(staticInk.first, from + 4) << c.what;
        // A centred column falls through both branches: its static text is placed by the normal
        // text's width only, so no order between the two inks is claimed.
        if (c.place == Before)
            EXPECT_LT(staticInk.second, normalInk.first) << c.what;
        else if (c.place == After)
            EXPECT_GT(staticInk.first, normalInk.second) << c.what;
    }
}

TEST(TreeText, ShorteningKeepsWholeCharactersAndCountsTheDots)
{
    const QFontMetrics metrics(TestFont());
    const int dots = metrics.horizontalAdvance("...");
    const QString six = "abcdef";
    const int full = metrics.horizontalAdvance(six);
    struct Case {
        const char* what;
        QString text;
        int width;
        int ellipsisWidth;
        QString expected;
    };
    // An ellipsis width of 0 makes the function measure the dots itself, while another value is
    // used as given: "ab" plus 40 with a given 40 leaves room for exactly "ab". At exactly the
    // width of the dots the result is empty, and one pixel more gives the dots alone.
    const Case cases[] = {
        {"fits with the dots", six, full + dots, 0, six},
        {"room for three letters and the dots", six, metrics.horizontalAdvance("abc") + dots, 0, "abc..."},
        {"only the dots fit", six, dots + 1, 0, "..."},
        {"the dots exactly", six, dots, 0, ""},
        {"below the dots", six, dots - 1, 0, ""},
        {"empty text", "", 100, 0, ""},
        {"zero width", six, 0, 0, ""},
        {"negative width", six, -5, 0, ""},
        {"a given ellipsis width", six, metrics.horizontalAdvance("ab") + 40, 40, "ab..."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ShortenString(metrics, c.text, c.width, c.ellipsisWidth), c.expected) << c.what;

    // Against a plain model: the longest whole-character prefix that fits
    // with the dots, also where the whole text would fit without them.
    const auto model = [&](const QString& text, int width) {
        // The prefix starts empty, so the model's smallest answer is the dots alone. It therefore
        // holds only for widths above that of the dots, which is why the sweep below begins at
        // dots + 1.
        QString prefix;
        // A prefix ending in a high surrogate would cut a character in half. In "Folder \U0001F600
        // name" the emoji takes units 7 and 8, so n = 8 is skipped and n = 9 takes it whole.
        for (qsizetype n = 0; n <= text.size(); ++n)
            if (!(n > 0 && text[n - 1].isHighSurrogate()) && metrics.horizontalAdvance(text.left(n)) + dots <= width)
                prefix = text.left(n);
        return prefix + "...";
    };
    EXPECT_EQ(ShortenString(metrics, six, full), model(six, full)) << "fits only without the dots";
    EXPECT_NE(ShortenString(metrics, six, full), six);
    const QString text = "Folder \U0001F600 name";
    // The sweep stops before the width that holds the whole text and the dots. From there on the
    // function returns the text unchanged, while the model would still append dots.
    for (int width = dots + 1; width < metrics.horizontalAdvance(text) + dots; width += 3)
        EXPECT_EQ(ShortenString(metrics, text, width), model(text, width)) << width;
}

TEST(TreeText, AShortenedCentredTextGoesToTheLeftEdge)
{
    // "ab..." fits with almost a "W" to spare, so where the shortened text
    // stands in its cell shows.
    const QFontMetrics metrics(TestFont());
    // One pixel less than a "W" is the largest spare room that still keeps the next letter out:
    // "abW..." would need a full "W" more than "ab...".
    const int spare = metrics.horizontalAdvance("W") - 1;
    const auto paint = [&](bool rightToLeft, TAlignment alignment) {
        InputFixture f("x");
        f.tree.setFont(TestFont());
        f.tree.TreeOptions().SetPaintOptions(f.tree.TreeOptions().PaintOptions()
                                             - TDTPaintOptions{toShowTreeLines, toShowButtons, toShowRoot});
        TDataTreeColumn& column = f.tree.Header().Columns().AddColumn();
        column.SetAlignment(alignment);
        f.tree.Header().SetMainColumn(0);
        f.tree.OnGetText = [&](TBaseDataTree*, PDataNode, TColumnIndex, TDSTTextType, QString& text) { text = "abWWWW"; };
        // The text's offset in its cell is the same in either reading order.
        const int textArea = metrics.horizontalAdvance("ab...") + spare;
        // The column is built up from the text's offset, the room for the shortened text and the
        // margin after it. The offset is asked after the main column and paint options are set,
        // since both affect it.
        column.SetWidth(f.tree.GetOffset(ofsText, f.n[0]) + textArea + f.tree.TextMargin());
        if (rightToLeft)
            f.tree.setLayoutDirection(Qt::RightToLeft);
        QApplication::processEvents();
        return f.tree.viewport()->grab().toImage();
    };
    // Left to right a left-aligned cell, right to left one whose left edge is
    // its far end (a right-aligned column, mirrored).
    EXPECT_EQ(paint(false, taCenter), paint(false, taLeftJustify));
    EXPECT_EQ(paint(true, taCenter), paint(true, taRightJustify));
    // This guards the comparisons above: if the spare room made no visible difference, equal
    // pictures would prove nothing about the position.
    EXPECT_NE(paint(true, taCenter), paint(true, taLeftJustify)) << "the spare room shows";
}

TEST(TreeText, MultiLineHeightInTheMainColumnCountsItsLineImages)
{
    // A text that fits its column on one line only when no indent is taken.
    const QString text = "Folder name";
    TDataStringTree tree;
    tree.setFont(TestFont());
    // The two extra pixels let the text fit on one line when nothing stands before it, but they
    // are too few to absorb an indent, so any indent forces a second line.
    const int width = QFontMetrics(TestFont()).horizontalAdvance(text) + 2 * tree.TextMargin() + tree.Margin() + 2;
    tree.Header().Columns().AddColumn().SetWidth(width);
    PDataNode node = tree.AddChild(nullptr);
    node->States += vsMultiline;
    const int line = QFontMetrics(TestFont()).height();
    // Only the root option changes between the two measurements, so the difference in height comes
    // from the indent it adds to a top-level node.
    tree.TreeOptions().SetPaintOptions(tree.TreeOptions().PaintOptions() - TDTPaintOptions{toShowRoot});
    EXPECT_EQ(tree.ComputeNodeHeight(nullptr, node, 0, text), line) << "a top-level node without root lines";
    tree.TreeOptions().SetPaintOptions(tree.TreeOptions().PaintOptions() + TDTPaintOptions{toShowRoot});
    EXPECT_GT(tree.ComputeNodeHeight(nullptr, node, 0, text), line) << "one indent for the root lines";
}

TEST(TreeText, AMultiLineNodeIsMeasuredAtTheWidthItIsPaintedIn)
{
    // Over a sweep of widths the text block measured for the row fits the
    // rectangle the text is then drawn in, whatever stands before the text.
    struct Case {
        const char* what;
        bool child;
        TColumnIndex column;
        bool gridLines;
    };
    const Case cases[] = {
        {"a top-level node in the main column", false, 0, false},
        {"a child in the main column", true, 0, false},
        {"the second column", false, 1, false},
        {"with vertical grid lines", false, 0, true},
        {"without columns", false, NoColumn, false},
    };
    const QString text = QStringLiteral("multi line text that wraps over several lines in the column end");
    for (const Case& c : cases) {
        // Line breaks shift from pixel to pixel, and a small mismatch between the measured and
        // painted width shows only where a word just fits or just fails to. Hence each width from
        // 90 to 129 is tried.
        for (int width = 90; width < 130; ++width) {
            TDataStringTree tree;
            tree.setFont(TestFont());
            // Without columns the tree's own width limits the text, so that is what the sweep
            // varies. With columns the tree stays at 400, wide enough for two columns of at most
            // 129 each.
            tree.resize(c.column == NoColumn ? width : 400, 400);
            if (c.column != NoColumn)
                for (int i = 0; i < 2; ++i)
                    tree.Header().Columns().AddColumn().SetWidth(width);
            tree.TreeOptions().SetMiscOptions(tree.TreeOptions().MiscOptions() + TDTMiscOptions{toVariableNodeHeight});
            if (c.gridLines)
                tree.TreeOptions().SetPaintOptions(tree.TreeOptions().PaintOptions() + TDTPaintOptions{toShowVertGridLines});
            const auto n = BuildOutline(tree, QStringLiteral("a\n b"));
            PDataNode node = n[c.child ? 1 : 0];
            // The first node is expanded so that its child is among the painted rows. Otherwise
            // the child case would have no drawn rectangle to check.
            tree.ToggleNode(n[0]);
            tree.InitNode(node);
            node->States += vsMultiline;
            // Clearing the measured flag makes the tree ask for the height again, now with the
            // multi-line state and the handlers below in place.
            node->States -= vsHeightMeasured;
            // Text is given only to the cell under test, so the neighbouring cells have nothing
            // that could be drawn for this node or change its height.
            tree.OnGetText = [&](TBaseDataTree*, PDataNode which, TColumnIndex column, TDSTTextType type, QString& s) {
                s = type == ttNormal && which == node && column == c.column ? text : QString();
            };
            tree.OnMeasureItem = [&](TBaseDataTree*, QPainter* canvas, PDataNode which, int& height) {
                if (which == node)
                    height = tree.ComputeNodeHeight(canvas, which, c.column);
            };
            QRect drawn;
            tree.OnDrawText = [&](TBaseDataTree*, QPainter*, PDataNode which, TColumnIndex, const QString&, const QRect& r, bool&) {
                if (which == node)
                    drawn = r;
            };
            QImage image(400, 400, QImage::Format_RGB32);
            QPainter painter(&image);
            tree.PaintTree(painter, QRect(0, 0, 400, 400), QPoint(0, 0), {poGridLines});
            ASSERT_FALSE(drawn.isEmpty()) << c.what << " width " << width;
            // The text is wrapped again at the width it was really drawn in, with practically
            // unlimited height, so the result is the full height those lines need.
            const int needed = QFontMetrics(TestFont()).boundingRect(QRect(0, 0, drawn.width(), 0x7FFFFFFF),
                                                                     Qt::TextWordWrap, text).height();
            EXPECT_LE(needed, drawn.height()) << c.what << " width " << width;
        }
    }
}

TEST(TreeText, SearchIsACaselessPrefix)
{
    // "xab" contains the typed letters but not at its start, and "ABC" starts with them in the
    // other case. Ending on the second node therefore needs both a prefix match and a comparison
    // that ignores case.
    InputFixture f("xab\nABC");
    f.tree.SetIncrementalSearch(isAll);
    f.tree.setFocus();
    f.key(Qt::Key_A, Qt::NoModifier, "a");
    f.key(Qt::Key_B, Qt::NoModifier, "b");
    EXPECT_EQ(f.tree.FocusedNode(), f.n[1]);
}

TEST(TreeText, SelectionRestoredByText)
{
    InputFixture f("alpha\nbeta\ngamma");
    f.tree.TreeOptions().SetSelectionOptions({toMultiSelect, toRestoreSelection});
    for (PDataNode node : f.n)
        f.tree.AddToSelection(node);
    EXPECT_EQ(f.tree.PreviouslySelected(), (QStringList{"alpha", "beta", "gamma"}));
    f.tree.RemoveFromSelection(f.n[1]);
    EXPECT_EQ(f.tree.PreviouslySelected(), (QStringList{"alpha", "gamma"}));
    f.tree.RemoveFromSelection(f.n[0]);
    EXPECT_EQ(f.tree.PreviouslySelected(), QStringList{"gamma"});
    // A new child whose text is listed comes up selected, listed once, and shown.
    f.tree.OnGetText = [&](TBaseDataTree*, PDataNode node, TColumnIndex, TDSTTextType, QString& text) {
        // A node the fixture does not know gets "GAMMA", which matches the listed "gamma" only
        // when case is ignored. The handler must be in place before AddChild, as the new node's
        // state is checked straight after it.
        text = f.names.value(node, "GAMMA");
    };
    PDataNode added = f.tree.AddChild(f.n[0]);
    EXPECT_TRUE(added->States.contains(vsSelected));
    // The entry that brought the selection back is kept as it was, neither doubled nor replaced by
    // the new node's spelling.
    EXPECT_EQ(f.tree.PreviouslySelected(), QStringList{"gamma"});
    EXPECT_TRUE(f.n[0]->States.contains(vsExpanded));
}

TEST(TreeText, StringAndEditOptionsTravelWithTheTreeOptions)
{
    TDataStringTree source;
    source.SetStringOptions({toShowStaticText});
    source.SetEditOptions(toHorizontalEdit);
    TDataStringTree byOptions;
    byOptions.SetTreeOptions(source.TreeOptions());
    TDataStringTree byAssign;
    byAssign.Assign(source);
    // Both ways of copying, handing over the options object and assigning the whole tree, must
    // bring along the options that belong to the text tree.
    for (TDataStringTree* target : {&byOptions, &byAssign}) {
        EXPECT_EQ(target->StringOptions(), TDTStringOptions{toShowStaticText});
        EXPECT_EQ(target->EditOptions(), toHorizontalEdit);
    }
}

TEST(TreeText, AMultiLineHeightCountsTheEmptyColumnsItsTextSpans)
{
    TDataStringTree tree;
    tree.resize(400, 200);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(12);
    tree.setFont(font);
    for (int i = 0; i < 3; ++i)
        tree.Header().Columns().AddColumn().SetWidth(90);
    PDataNode node = tree.AddChild(nullptr);
    tree.InitNode(node);
    node->States += vsMultiline;
    const QString text = QStringLiteral("one two three four five six seven eight nine ten");
    // Columns 1 and 2 answer with an empty text, which is what lets the text of column 0 extend
    // over them once spanning is switched on.
    tree.OnGetText = [&](TBaseDataTree*, PDataNode, TColumnIndex column, TDSTTextType, QString& s) {
        s = column == 0 ? text : QString();
    };
    // The empty string passed here does not stand for the text: the height is worked out from what
    // OnGetText supplies. A literally empty text would give the same height in both calls.
    const int alone = tree.ComputeNodeHeight(nullptr, node, 0, QString());
    tree.TreeOptions().SetAutoOptions(tree.TreeOptions().AutoOptions() + TDTAutoOptions{toAutoSpanColumns});
    // The same node now has 270 pixels to wrap in instead of 90, so its words fall on fewer lines.
    const int spanning = tree.ComputeNodeHeight(nullptr, node, 0, QString());
    EXPECT_LT(spanning, alone) << "over three columns the text needs fewer lines";
}

