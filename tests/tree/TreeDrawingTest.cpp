// The drawing helpers (blending, wrapping, colour values) and the
// owner-draw tree.
#include "TreeTestSupport.h"

#include "tree/DataDrawTree.h"
#include "tree/DataTreeUtils.h"
#include "tree/DataTreesCursors.h"

#include <QFontMetrics>
#include <QPainter>
#include <QRegularExpression>
#include <QTextBoundaryFinder>
#include <QStyle>

#include <gtest/gtest.h>

#include <random>

using treetest::BuildOutline;

namespace {

QImage Filled(int w, int h, QRgb colour)
{
    QImage image(w, h, QImage::Format_ARGB32);
    // The constructor leaves the pixels uninitialised, so the fill is what makes the image's
    // content defined.
    image.fill(colour);
    return image;
}

// The expected byte of one channel, written from the formulas with Qt's
// channel accessors rather than raw memory.
int Expected(TBlendMode mode, int s, int d, int sourceAlpha, int alpha, int bias)
{
    // blConstant takes the given alpha as it is. blPerPixel ignores it and weighs by the source
    // pixel's own alpha. blMaster multiplies the two and drops the fraction at once: 255 * 128 /
    // 256 gives 127, not 127.5, and the later division works from that 127.
    int a = alpha;
    if (mode == blPerPixel)
        a = sourceAlpha;
    else if (mode == blMaster)
        a = sourceAlpha * alpha / 256;
    // The two weights add up to 256, not 255, so alpha 255 is not a plain copy: white over black
    // gives 255 * 255 / 256 = 254. The bias is added after the division and the clamp comes last,
    // so 250 with a bias of 10 ends at 255 instead of wrapping round to 4.
    return std::clamp((s * a + d * (256 - a)) / 256 + bias, 0, 255);
}

} // namespace

// Hand-computed results at the ends of the ranges, which pin down truncation and clamping without
// relying on Expected. They also cover blColor, which Expected does not model.
TEST(TreeDrawing, BlendEdgeValues)
{
    struct Case {
        TBlendMode mode;
        QRgb source;
        QRgb destination;
        int alpha;
        int bias;
        QRgb expected;
    };
    // Two rows worked through: constant alpha 255 turns 100 into 99, and a bias of -120 would make
    // that -21, so 0 is expected. The master row has the weight 255 * 128 / 256 = 127, so 200
    // becomes 99 and the alpha byte 255 becomes 126.
    const Case cases[] = {
        {blConstant, qRgba(10, 20, 30, 40), qRgba(1, 2, 3, 4), 0, 0, qRgba(1, 2, 3, 4)},
        {blConstant, qRgba(10, 20, 30, 40), qRgba(250, 250, 250, 250), 0, 10, qRgba(255, 255, 255, 255)},
        {blConstant, qRgba(255, 255, 255, 255), qRgba(0, 0, 0, 0), 255, 0, qRgba(254, 254, 254, 254)},
        {blConstant, qRgba(100, 100, 100, 100), qRgba(0, 0, 0, 0), 255, -120, qRgba(0, 0, 0, 0)},
        {blPerPixel, qRgba(200, 200, 200, 0), qRgba(7, 8, 9, 10), 255, 0, qRgba(7, 8, 9, 10)},
        {blPerPixel, qRgba(200, 200, 200, 128), qRgba(0, 0, 0, 0), 255, 0, qRgba(100, 100, 100, 64)},
        {blMaster, qRgba(200, 200, 200, 255), qRgba(0, 0, 0, 0), 128, 0, qRgba(99, 99, 99, 126)},
        // The colour 0x00BBGGRR rides in the bias: white over black halves
        // to 127 and the alpha byte is halved.
        {blColor, 0, qRgba(0, 0, 0, 200), 128, 0x00FFFFFF, qRgba(127, 127, 127, 100)},
        {blColor, 0, qRgba(0, 0, 0, 0), 255, 0x000000FF, qRgba(254, 0, 0, 0)},
    };
    for (const Case& c : cases) {
        const QImage source = Filled(2, 2, c.source);
        QImage destination = Filled(2, 2, c.destination);
        BlendImages(source, destination, QRect(0, 0, 2, 2), QPoint(0, 0), c.mode, c.alpha, c.bias);
        // The pixel diagonally opposite the origin is read, so a blend that stopped after the
        // first row or the first column would show up here.
        EXPECT_EQ(destination.pixel(1, 1), c.expected) << "mode " << int(c.mode) << " alpha " << c.alpha;
    }
}

TEST(TreeDrawing, BlendRandomImagesAgreesWithTheFormulaAndStaysInside)
{
    // A fixed seed gives the same pixels, alphas and biases on each run, so a failure can be
    // reproduced.
    std::mt19937 rng(11);
    // blColor is left out because its bias argument carries a colour, while Expected adds the bias
    // as a signed number.
    for (TBlendMode mode : {blConstant, blPerPixel, blMaster}) {
        QImage source(16, 12, QImage::Format_ARGB32);
        QImage destination(20, 10, QImage::Format_ARGB32);
        for (QImage* image : {&source, &destination})
            for (int y = 0; y < image->height(); ++y)
                for (int x = 0; x < image->width(); ++x)
                    image->setPixel(x, y, rng());
        // The blend writes into destination, so the old pixels are kept here. They serve both as
        // the d of the formula and as the proof that pixels outside the overlap did not change.
        const QImage before = destination;
        const int alpha = int(rng() % 256);
        // The range is -20 to 20, so both darkening and lightening can occur, and the clamp is
        // reached by pixels near 0 or 255.
        const int bias = int(rng() % 41) - 20;
        // Partly outside the destination: only the overlap changes.
        const QRect r(4, 2, 10, 9);
        // Placed here, the 10 x 9 rectangle would cover x 14 to 23 and y 5 to 13. The destination
        // is 20 x 10, so what remains is x 14 to 19 and y 5 to 9.
        const QPoint target(14, 5);
        BlendImages(source, destination, r, target, mode, alpha, bias);
        for (int y = 0; y < destination.height(); ++y) {
            for (int x = 0; x < destination.width(); ++x) {
                // Maps a destination pixel back to the source pixel that lands on it: (14, 5)
                // comes from (4, 2) and (19, 9) from (9, 6). A pixel such as (13, 5) maps to (3,
                // 2), outside r, and has to keep its old value.
                const QPoint from = QPoint(x, y) - target + r.topLeft();
                const QRgb d = before.pixel(x, y);
                if (!r.contains(from)) {
                    ASSERT_EQ(destination.pixel(x, y), d);
                    continue;
                }
                // r lies wholly within the 16 x 12 source, so a point that passed the test above
                // is a valid pixel there.
                const QRgb s = source.pixel(from);
                // The alpha byte goes through the same formula as the colour bytes. In the
                // per-pixel and master modes it is therefore weighted by itself.
                const QRgb expected = qRgba(Expected(mode, qRed(s), qRed(d), qAlpha(s), alpha, bias),
                                            Expected(mode, qGreen(s), qGreen(d), qAlpha(s), alpha, bias),
                                            Expected(mode, qBlue(s), qBlue(d), qAlpha(s), alpha, bias),
                                            Expected(mode, qAlpha(s), qAlpha(d), qAlpha(s), alpha, bias));
                ASSERT_EQ(destination.pixel(x, y), expected) << int(mode) << " at " << x << "," << y;
            }
        }
    }
    // Eight-bit images are not blended.
    QImage grey(4, 4, QImage::Format_Grayscale8);
    grey.fill(9);
    // If these bytes were blended, 9 would become (255 * 255 + 9) / 256 = 254, so an unchanged 9
    // shows that the call left the image alone.
    BlendImages(Filled(4, 4, 0xFFFFFFFF), grey, QRect(0, 0, 4, 4), QPoint(), blConstant, 255, 0);
    EXPECT_EQ(qGray(grey.pixel(2, 2)), 9);
}

TEST(TreeDrawing, WrapStringAgainstACharacterCountModel)
{
    QFont mono("DejaVu Sans Mono");
    mono.setPixelSize(12);
    const QFontMetrics metrics(mono);
    // In a fixed-pitch font every line of n characters has the same width.
    const auto columns = [&](int n) { return metrics.horizontalAdvance(QString(n, QLatin1Char('x'))); };
    // Qt substitutes another font when the named one is not installed. The expected line breaks
    // count characters, so the test stops here if the font in use is not fixed-pitch.
    ASSERT_EQ(metrics.horizontalAdvance("one two"), columns(7)) << "a fixed-pitch font";
    struct Case {
        const char* text;
        int columns;
        bool rightToLeft;
        const char* expected;
    };
    // Right to left, the lines fill from the end of the text: in 9 columns "two three" fits
    // exactly and "one" follows below, and a long word is cut from its tail. In "a  b" the doubled
    // space makes an empty word between the letters. It still fits after "a", which leaves a
    // trailing space, while "b" would be the fourth column of three. Width 0 still yields one
    // character a line.
    const Case cases[] = {
        {"  one two three  ", 7, false, "one two\nthree"},
        {"one two three", 20, false, "one two three"},
        {"abcdefghij", 4, false, "abcd\nefgh\nij"},
        {"abcdef", 0, false, "a\nb\nc\nd\ne\nf"},
        {"ab cdefghi j", 4, false, "ab\ncdef\nghi\nj"},
        {"one two three", 9, true, "two three\none"},
        {"abcdefghij", 4, true, "ghij\ncdef\nab"},
        {"a  b", 3, false, "a \nb"},
        {"   ", 5, false, ""},
    };
    for (const Case& t : cases)
        EXPECT_EQ(WrapString(metrics, t.text, columns(t.columns), t.rightToLeft), QString(t.expected))
            << t.text << " in " << t.columns;
    // A character outside the basic plane is never cut in half.
    const QString pairs = QStringLiteral("\U0001F600\U0001F600\U0001F600");
    // One pixel is narrower than a character, so each line is cut down to the smallest piece
    // allowed. A line ending in a high surrogate would mean that a pair had been split.
    for (const QString& line : WrapString(metrics, pairs, 1).split('\n'))
        EXPECT_FALSE(line.isEmpty() || line.back().isHighSurrogate());
}

// A word far too long for its line is split after as many characters as
// fit; finding them measures each line's characters a few times over, not
// every start of the whole rest once per line (a 1,000-letter header caption
// in a narrow column took 14 s to paint). One unit per character here.
TEST(TreeDrawing, WrapStringSplitsALongWordMeasuringLittle)
{
    // Adds up the length of each string handed to the measuring function. This stands for the cost
    // of wrapping and, unlike elapsed time, is the same on any machine.
    qint64 measured = 0;
    const auto measure = [&](const QString& s) {
        measured += s.size();
        return int(s.size());
    };
    for (bool rightToLeft : {false, true}) {
        SCOPED_TRACE(rightToLeft);
        for (int perLine : {1, 7}) {
            const int n = 600;
            QString word;
            for (int i = 0; i < n; ++i)
                word += QChar(u'a' + i % 26);
            measured = 0;
            const QStringList lines = WrapString(measure, QStringLiteral("xy ") + word, perLine, rightToLeft).split(u'\n');
            // At one unit a line, "xy" takes two lines and the word 600, so 602. At seven, "xy"
            // stands alone and the word needs 86 lines, so 87. Right to left, the word's last
            // remainder has 5 letters, and "xy " before it would make 8, one too many to share the
            // line.
            ASSERT_EQ(lines.size(), perLine == 1 ? n + 2 : 1 + (n + perLine - 1) / perLine);
            // Whole and in order: read in the lines' order (right to left from the last).
            QString joined;
            for (const QString& line : lines) {
                EXPECT_LE(line.size(), perLine);
                // Right to left, the first line holds the end of the text, so each later line goes
                // in front. The space between "xy" and the word falls on a line break and is
                // missing from the result.
                joined = rightToLeft ? line + joined : joined + line;
            }
            EXPECT_EQ(joined, QStringLiteral("xy") + word);
            // The bound is 12,000 characters. Measuring just the whole rest once per line would
            // already exceed it: about 26,000 at seven a line and 180,300 at one.
            EXPECT_LT(measured, 20 * n);
        }
    }
}

namespace {

// Wrapping as a plain search does it: each line of a word too wide takes
// the longest part that fits, tried from the longest down, one grapheme at
// the least; the rest is wrapped again. Slow, and plainly right.
QString WrapByPlainSearch(const QFontMetrics& metrics, const QString& text, int width, bool rightToLeft)
{
    // Spaces are stripped from the two ends only. Doubled spaces inside stay and become empty
    // words in the split, so that they keep their width on the line.
    const QString trimmed = QString(text).remove(QRegularExpression("^ +| +$"));
    if (trimmed.isEmpty())
        return QString();
    QStringList words = trimmed.split(u' ');
    // With the words reversed, one loop serves both directions: the first line takes the last
    // words, and each further word is put in front.
    if (rightToLeft)
        std::reverse(words.begin(), words.end());
    const auto fits = [&](const QString& s) { return metrics.horizontalAdvance(s) <= width; };
    // Cuts a word into the units that must not be separated, such as a letter with its combining
    // accent or a surrogate pair. The finder answers -1 past the end, which stops the loop, and an
    // empty word gives an empty list.
    const auto graphemes = [](const QString& word) {
        QStringList parts;
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, word);
        for (int from = 0, to = finder.toNextBoundary(); to > 0; from = to, to = finder.toNextBoundary())
            parts << word.mid(from, to - from);
        return parts;
    };
    QStringList lines;
    QString line;
    // Needed besides line itself, because an empty word from a doubled space can begin a line.
    // That line is empty and yet has to be written out.
    bool started = false;
    for (QString word : words) {
        if (started && fits(rightToLeft ? word + ' ' + line : line + ' ' + word)) {
            line = rightToLeft ? word + ' ' + line : line + ' ' + word;
            continue;
        }
        if (started)
            lines << line;
        QStringList rest = graphemes(word);
        // Ends when the rest fits or is down to one grapheme, which is accepted even if too wide.
        // Each round removes at least one grapheme, so the loop terminates at width 0 as well.
        while (rest.size() > 1 && !fits(rest.join(QString()))) {
            // The whole rest has just been found too wide, so the search starts one grapheme
            // shorter.
            qsizetype keep = rest.size() - 1;
            while (keep > 1 && !fits((rightToLeft ? rest.mid(rest.size() - keep) : rest.mid(0, keep)).join(QString())))
                --keep;
            // Left to right the piece comes off the front of the word, right to left off its back;
            // the next statement keeps the opposite part.
            lines << (rightToLeft ? rest.mid(rest.size() - keep) : rest.mid(0, keep)).join(QString());
            rest = rightToLeft ? rest.mid(0, rest.size() - keep) : rest.mid(keep);
        }
        // The remainder stays open instead of being written out, so the next word may still join
        // it if both fit.
        line = rest.join(QString());
        started = true;
    }
    lines << line;
    return lines.join('\n');
}

} // namespace

TEST(TreeDrawing, WrapStringCutsWordsAsAPlainLongestFitSearch)
{
    QFont mono("DejaVu Sans Mono");
    mono.setPixelSize(12);
    QFont proportional;
    proportional.setPixelSize(13);
    // Besides plain words, these hold empty and blank text, a doubled space, text with few spaces,
    // combining accents, surrogate pairs with modifiers, and runs of wide and narrow letters. In
    // the last, the number of characters that fit changes along the word.
    const QString texts[] = {
        "",
        "   ",
        "  one two  three ",
        "supercalifragilisticexpialidocious",
        "a bb ccccccccccccccccccccc dd eeeeeeeeeeeeeeeeeeeeeeeeeeeeeee",
        QStringLiteral("\u6f22\u5b57\u304b\u306a\u4ea4\u3058\u308a\u6587\u3092\u6298\u308a\u8fd4\u3059 \u65e5\u672c\u8a9e"),
        QStringLiteral("e\u0301e\u0301e\u0301e\u0301e\u0301 a\u0308o\u0308u\u0308"),
        QStringLiteral("\U0001F600\U0001F600x\U0001F600\U0001F600\U0001F600 \U0001F44D\U0001F3FD\U0001F44D\U0001F3FD"),
        "WWWWiiiiWWWWiiii.....MMMM",
    };
    // The proportional font matters because there the break depends on which characters a piece
    // holds and not just on how many.
    for (const QFont& font : {mono, proportional}) {
        const QFontMetrics metrics(font);
        // Below one character, about one, a few, a line's worth, and all.
        const int widths[] = {0,
                              1,
                              metrics.horizontalAdvance(u'i'),
                              metrics.horizontalAdvance(u'W'),
                              metrics.horizontalAdvance(QStringLiteral("abc")),
                              metrics.horizontalAdvance(QStringLiteral("abcdefghij")),
                              10000};
        for (const QString& text : texts)
            for (const int width : widths)
                for (const bool rightToLeft : {false, true})
                    EXPECT_EQ(WrapString(metrics, text, width, rightToLeft), WrapByPlainSearch(metrics, text, width, rightToLeft))
                        << font.family().toStdString() << ": \"" << text.toStdString() << "\" in " << width
                        << (rightToLeft ? " right to left" : "");
    }
}

TEST(TreeDrawing, ConvertColorValues)
{
    QPalette palette;
    // The base colour is given three different bytes so that a swapped channel order would show.
    palette.setColor(QPalette::Base, QColor(1, 2, 3));
    EXPECT_EQ(ConvertColor(clNone, palette), 0xFFFFFFFFu);
    EXPECT_EQ(ConvertColor(clDefault, palette), 0xFF000000u);
    EXPECT_EQ(ConvertColor(0x00332211, palette), 0x00332211u);
    // The system colour is looked up in the palette's Base role and returned with red in the low
    // byte: 1, 2, 3 becomes 0x030201.
    EXPECT_EQ(ConvertColor(clWindow, palette), 0x00030201u);
}

TEST(TreeDrawing, DrawTreePaintsOnlyThroughItsEventAndIsTwoMarginsWide)
{
    TDataDrawTree tree;
    tree.resize(200, 120);
    tree.TreeOptions().SetAutoOptions({});
    const auto n = BuildOutline(tree, "a\nb\nc");
    tree.show();
    // Delivers the events that showing the widget has queued, so that the measurements below are
    // taken from a tree already on screen.
    QApplication::processEvents();
    // Without OnGetNodeWidth a node is two text margins wide.
    EXPECT_EQ(tree.GetDisplayRect(n[0], NoColumn, true, true).width(), 2 * tree.TextMargin());
    // The width depends on the node's index, so the value 32 expected for n[2] also proves that
    // the event was asked about the right node.
    tree.OnGetNodeWidth = [](TBaseDataTree*, QPainter*, PDataNode node, TColumnIndex, int& width) {
        width = 30 + int(node->Index);
    };
    EXPECT_EQ(tree.GetDisplayRect(n[2], NoColumn, true, true).width(), 32);
    // The width holds both text margins: the label takes clicks over that
    // width and no further, with or without the event.
    for (const int width : {2 * tree.TextMargin(), 32}) {
        SCOPED_TRACE(width);
        // The width is captured by value because the tree keeps the handler after the loop
        // variable is gone.
        tree.OnGetNodeWidth = [width](TBaseDataTree*, QPainter*, PDataNode, TColumnIndex, int& w) { w = width; };
        const QRect label = tree.GetDisplayRect(n[1], NoColumn, true, true);
        EXPECT_EQ(label.width(), width);
        const int y = label.center().y();
        THitInfo hit;
        // QRect::right() is the last column inside the rectangle, so these are the label's two
        // outermost pixels and right() + 1 below is the first one beyond it.
        for (const int x : {label.left(), label.right()}) {
            tree.GetHitTestInfoAt(x, y, true, hit);
            EXPECT_TRUE(hit.HitPositions.contains(hiOnItemLabel)) << x;
        }
        tree.GetHitTestInfoAt(label.right() + 1, y, true, hit);
        // The whole set is compared, so a leftover hiOnItemLabel one pixel past the label would
        // fail.
        EXPECT_EQ(hit.HitPositions, (THitPositions{hiOnItem, hiOnItemRight}));
        // The column's width counts from the left edge up to and including the label's last pixel.
        // The nodes are siblings of equal width here, so n[1] can stand for the widest.
        EXPECT_EQ(tree.GetMaxColumnWidth(NoColumn), label.right() + 1);
    }
    tree.OnGetNodeWidth = [](TBaseDataTree*, QPainter*, PDataNode node, TColumnIndex, int& width) {
        width = 30 + int(node->Index);
    };
    std::vector<PDataNode> drawn;
    tree.OnDrawNode = [&](TBaseDataTree*, const TDTPaintInfo& info) {
        drawn.push_back(info.Node);
        info.Canvas->fillRect(info.ContentRect, Qt::red);
    };
    // Grabbing paints the viewport before it returns, so the draw event has run and filled drawn
    // by the next statement.
    const QImage image = tree.viewport()->grab().toImage();
    // Equality with n asks for one call per node in tree order: a node drawn twice, skipped or out
    // of turn fails.
    EXPECT_EQ(drawn, n);
    const QRect label = tree.GetDisplayRect(n[1], NoColumn, true, true);
    EXPECT_EQ(image.pixelColor(label.center()), QColor(Qt::red));
    // Hints default to owner-drawn.
    EXPECT_EQ(tree.DoGetHintKind(n[0], NoColumn), vhkOwnerDraw);
    TBaseDataTree plain;
    EXPECT_EQ(plain.DoGetHintKind(nullptr, NoColumn), vhkText);
}

TEST(TreeDrawing, CursorAndBitmapResources)
{
    struct Case {
        const char* name;
        QPoint hotSpot;
    };
    // The split cursors have hot spots off the centre of their 32 x 32 picture, so the hot spot
    // has to be given for each name.
    for (const Case& c : {Case{"DTR_HEADERSPLIT", {15, 14}}, Case{"DTR_VERTSPLIT", {14, 16}},
                          Case{"DTR_MOVEALL", {16, 16}}, Case{"DTR_MOVESW", {16, 16}}}) {
        const QCursor cursor = TreeCursor(c.name);
        EXPECT_EQ(cursor.shape(), Qt::BitmapCursor) << c.name;
        EXPECT_EQ(cursor.pixmap().size(), QSize(32, 32)) << c.name;
        EXPECT_EQ(cursor.hotSpot(), c.hotSpot) << c.name;
    }
    EXPECT_EQ(TreeBitmap("DTR_XPBUTTONPLUS").size(), QSize(9, 9));
    EXPECT_EQ(TreeBitmap("DTR_XPBUTTONMINUS").size(), QSize(9, 9));
    const QImage marker = TreeBitmap("DTR_MOVENS").toImage();
    ASSERT_EQ(marker.size(), QSize(32, 32));
    EXPECT_EQ(marker.pixelColor(0, 0), QColor(255, 0, 255)) << "the key colour the marker window masks";
    EXPECT_EQ(marker.pixelColor(16, 16), QColor(Qt::black));
}

TEST(TreeDrawing, CustomCheckImagesReplaceTheStyleAndNilGoesBack)
{
    treetest::InputFixture f("a\nb");
    f.tree.TreeOptions().SetMiscOptions(f.tree.TreeOptions().MiscOptions() + TDTMiscOptions{toCheckSupport});
    f.tree.SetCheckType(f.n[0], ctCheckBox);
    f.tree.SetCheckState(f.n[0], csCheckedNormal);
    // 21 images, each a colour of its own.
    TDTImageList images(14, 14);
    // Red is ten times the index, so a sampled colour tells which image was drawn. Blue stays 40
    // throughout, which lets the tint check below work without knowing the index.
    for (int i = 0; i < 21; ++i) {
        QPixmap p(14, 14);
        p.fill(QColor(10 * i, 255 - 10 * i, 40));
        images.Add(p);
    }
    f.tree.SetCustomCheckImages(&images);
    EXPECT_EQ(f.tree.CheckImageKind(), TBaseDataTree::ckCustom);
    const int index = f.tree.GetCheckImage(f.n[0], ctCheckBox, csCheckedNormal, false);
    const QRect row = f.tree.GetDisplayRect(f.n[0], NoColumn, false);
    // Half of the 14 pixel image is added to its left edge, so the sample falls in the middle of
    // the box.
    const QPoint inBox(f.tree.GetOffset(ofsCheckBox, f.n[0]) + 7, row.center().y());
    EXPECT_EQ(f.tree.viewport()->grab().toImage().pixelColor(inBox), QColor(10 * index, 255 - 10 * index, 40));
    // The next element starts one image width plus one margin further on, so the layout follows
    // the custom list's size.
    EXPECT_EQ(f.tree.GetOffset(ofsStateImage, f.n[0]) - f.tree.GetOffset(ofsCheckBox, f.n[0]), 14 + f.tree.ImagesMargin());
    // On a selected row the box is tinted with the selection colour, as the row's images are.
    f.tree.AddToSelection(f.n[0]);
    const QColor tinted = f.tree.viewport()->grab().toImage().pixelColor(inBox);
    EXPECT_NE(tinted, QColor(10 * index, 255 - 10 * index, 40));
    const QColor selection = f.tree.Colors().Resolved(TDTColors::UnfocusedSelectionColor);
    // An even mix of the image's blue and the selection's blue is expected, with a tolerance of 3
    // for rounding.
    EXPECT_NEAR(tinted.blue(), (40 + selection.blue()) / 2, 3);
    // The selection has to go first. Its tint alone would make the last comparison differ, even if
    // the custom images were still being drawn.
    f.tree.RemoveFromSelection(f.n[0]);
    f.tree.SetCustomCheckImages(nullptr);
    EXPECT_EQ(f.tree.CheckImageKind(), TBaseDataTree::ckSystemDefault);
    EXPECT_NE(f.tree.viewport()->grab().toImage().pixelColor(inBox), QColor(10 * index, 255 - 10 * index, 40));
}

TEST(TreeDrawing, SystemCheckImagesHoldTwentyOneDistinctGroups)
{
    // Without a tree the application's style draws them.
    const auto withoutTree = BuildSystemCheckImages(nullptr);
    ASSERT_EQ(withoutTree->Count(), 21);
    EXPECT_GT(withoutTree->Width(), 0);
    for (bool themed : {true, false}) {
        TBaseDataTree tree;
        if (!themed) {
            // For the classic pass both the option and the state flag are taken away, so that
            // neither leaves the tree themed.
            tree.TreeOptions().SetPaintOptions(tree.TreeOptions().PaintOptions() - TDTPaintOptions{toThemeAware});
            tree.DoStateChange({}, {tsUseThemes});
        }
        const auto list = BuildSystemCheckImages(&tree);
        ASSERT_EQ(list->Count(), 21);
        EXPECT_EQ(list->Width(), tree.style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, &tree));
        // Draws one image on a transparent canvas of the list's size, so that two images can be
        // compared pixel by pixel.
        const auto picture = [&](int index) {
            QImage image(list->Width(), list->Height(), QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::transparent);
            QPainter p(&image);
            list->Draw(p, 0, 0, index, true, false, nullptr);
            return image;
        };
        // Same size and format as the canvas in picture, since images of different sizes never
        // compare equal.
        QImage empty(list->Width(), list->Height(), QImage::Format_ARGB32_Premultiplied);
        empty.fill(Qt::transparent);
        EXPECT_EQ(picture(0), empty) << "image 0 is empty";
        // Unchecked, checked and mixed boxes and both radio states differ.
        for (int a : {1, 5, 9, 13, 17}) {
            for (int b : {1, 5, 9, 13, 17}) {
                // Takes each pair once and skips comparing an image with itself: ten pairs from
                // five images.
                if (a < b) {
                    EXPECT_NE(picture(a), picture(b)) << a << " vs " << b << (themed ? " themed" : " classic");
                }
            }
        }
        // A disabled box is not its normal one.
        EXPECT_NE(picture(13), picture(16));
    }
}

TEST(TreeDrawing, BackgroundPictureTiledWithTheRowsOrStaticInTheWindow)
{
    // A 6 x 5 picture whose every pixel says where it lies.
    QImage tile(6, 5, QImage::Format_RGB32);
    // Red holds the column in steps of 40 and green the row in steps of 50, up to 200 each, so the
    // 30 pixels all differ.
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 6; ++x)
            tile.setPixel(x, y, qRgb(40 * x, 50 * y, 200));
    treetest::InputFixture f("a\nb\nc\nd\ne\nf\ng\nh\ni\nj\nk\nl\nm\nn\no");
    f.tree.SetBackground(QPixmap::fromImage(tile));
    f.tree.SetBackgroundOffset(0, 2);
    f.tree.SetBackgroundOffset(1, 3);
    f.tree.TreeOptions().SetPaintOptions(f.tree.TreeOptions().PaintOptions() + TDTPaintOptions{toShowBackground});
    f.tree.SetOffsetY(-30);
    // Confirms that the fifteen rows are tall enough to scroll this far. Had the offset been
    // limited, the points below would test another position.
    ASSERT_EQ(f.tree.OffsetY(), -30);
    const auto expectTiled = [&](const QImage& image, QPoint client) {
        // Subtracting the scroll offset gives the position in the tree, which is what the tiles
        // are anchored to. With offsets 0 and -30, client (250, 7) is tree point (250, 37). Adding
        // the background offsets 2 and 3 gives 252 % 6 = 0 and 40 % 5 = 0, the tile's top left
        // pixel.
        const QPoint treePoint = client - QPoint(f.tree.OffsetX(), f.tree.OffsetY());
        const int x = (treePoint.x() + 2) % 6;
        const int y = (treePoint.y() + 3) % 5;
        EXPECT_EQ(image.pixel(client), tile.pixel(x, y)) << client.x() << "," << client.y();
    };
    // Right of the labels in a row, and below the last row.
    QImage shot = f.tree.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    for (QPoint p : {QPoint(250, 7), QPoint(251, 40), QPoint(263, 41)})
        expectTiled(shot, p);
    f.tree.SetOffsetY(0);
    // With two rows left, the points at y 120 and 131 lie below the last row, where the tiling has
    // to continue.
    f.tree.SetRootNodeCount(2);
    shot = f.tree.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    for (QPoint p : {QPoint(250, 7), QPoint(10, 120), QPoint(97, 131)})
        expectTiled(shot, p);

    // Static: once, at the offsets of the client area; the colour elsewhere.
    f.tree.TreeOptions().SetPaintOptions(f.tree.TreeOptions().PaintOptions() + TDTPaintOptions{toStaticBackground});
    // In static mode the offsets are the picture's place in the client area. It now covers x 100
    // to 105 and y 120 to 124.
    f.tree.SetBackgroundOffset(0, 100);
    f.tree.SetBackgroundOffset(1, 120);
    shot = f.tree.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(shot.pixel(101, 121), tile.pixel(1, 1));
    // The picture's bottom right pixel, which shows that it is drawn to its full size.
    EXPECT_EQ(shot.pixel(105, 124), tile.pixel(5, 4));
    // Two columns past the picture's right edge; a tiled background would show a picture pixel
    // here.
    EXPECT_EQ(QColor(shot.pixel(107, 121)), f.tree.Colors().BackgroundColor());
}
