// The hint window: its size for tooltips and plain hints, a rectangle given
// with the data, owner-drawn hints, and when the tree shows a tooltip at all.
#include "TreeTestSupport.h"

#include "tree/DataTreesHint.h"

#include <QHelpEvent>
#include <algorithm>
#include <QPainter>

#include <gtest/gtest.h>

using treetest::InputFixture;

namespace {

struct HintFixture : InputFixture {
    explicit HintFixture(const QString& outline) : InputFixture(outline)
    {
        QFont f("DejaVu Sans");
        f.setPixelSize(12);
        tree.setFont(f);
        tree.resize(160, 200);
        QApplication::processEvents();
        tree.setFocus();
    }
    bool tooltipAt(QPoint p)
    {
        QHelpEvent help(QEvent::ToolTip, p, tree.viewport()->mapToGlobal(p));
        QApplication::sendEvent(tree.viewport(), &help);
        return tree.HintWindow() && tree.HintWindow()->isVisible();
    }
};

} // namespace

TEST(TreeHint, TooltipOnlyOverACutOffLabelAndSizedFromIt)
{
    HintFixture f("short\nA rather long folder name that does not fit");
    f.tree.SetHintMode(hmTooltip);
    EXPECT_FALSE(f.tooltipAt(f.pointOf(f.n[0], ofsLabel, 6)));
    // The pointer coming to rest over the cut-off label shows it at once,
    // without the desktop's tooltip delay.
    f.moveTo(f.pointOf(f.n[1], ofsLabel, 6), Qt::NoButton);
    ASSERT_TRUE(f.tree.HintWindow() && f.tree.HintWindow()->isVisible());
    EXPECT_TRUE(f.tooltipAt(f.pointOf(f.n[1], ofsLabel, 6)));
    const QRect label = f.tree.LastHintRect();
    EXPECT_EQ(label, f.tree.GetDisplayRect(f.n[1], NoColumn, true, true));
    const QFontMetrics metrics(f.tree.font());
    const int measured = metrics.boundingRect(QRect(0, 0, 2000, metrics.height()), Qt::TextSingleLine, f.names[f.n[1]]).width();
    // The label's rectangle, as wide as the measured text plus the margins, grown by one on each side.
    EXPECT_EQ(f.tree.HintWindow()->size(),
              QSize(measured + f.tree.Margin() + f.tree.TextMargin() + f.tree.ScaledPixels(4) + 2, label.height() + 2));
    EXPECT_EQ(f.tree.HintWindow()->HintData().HintLineBreakStyle, hlbForceSingleLine);
    EXPECT_TRUE(f.tree.TreeStates().contains(tsHint));
    // An arrow key keeps it; another key closes it.
    f.key(Qt::Key_Down);
    EXPECT_TRUE(f.tree.HintWindow()->isVisible());
    f.key(Qt::Key_Escape);
    EXPECT_FALSE(f.tree.HintWindow()->isVisible());
    EXPECT_FALSE(f.tree.TreeStates().contains(tsHint));
    // With hints switched off the same label shows nothing, and switching
    // them off takes down a shown one.
    f.moveTo(f.pointOf(f.n[1], ofsLabel, 8), Qt::NoButton);
    ASSERT_TRUE(f.tree.HintWindow()->isVisible());
    f.tree.SetShowHint(false);
    EXPECT_FALSE(f.tree.HintWindow()->isVisible());
    f.moveTo(f.pointOf(f.n[1], ofsLabel, 6), Qt::NoButton);
    EXPECT_FALSE(f.tree.HintWindow()->isVisible());
    EXPECT_FALSE(f.tooltipAt(f.pointOf(f.n[1], ofsLabel, 6)));
    EXPECT_FALSE(f.tree.TreeStates().contains(tsHint));
}

TEST(TreeHint, PlainHintSizePrecomputedRectangleAndLineBreakStyle)
{
    TDataStringTree tree;
    tree.resize(200, 100);
    TDataTreeHintWindow window;
    TDTHintData data;
    data.HintTree = &tree;
    const QString text = "Plain hint";
    const QRect r = window.CalcHintRect(400, text, &data);
    const QFontMetrics metrics(window.font());
    const QRect measured = metrics.boundingRect(QRect(0, 0, 400, metrics.height()), Qt::TextWordWrap, text);
    // Margin 4 + TextMargin 4 + 4 wider, 6 - 4 taller, at 96 pixels per inch.
    const int scaleExtra = tree.ScaledPixels(4) - 4 + tree.ScaledPixels(6) - 6;
    if (scaleExtra == 0) {
        EXPECT_EQ(r.width(), measured.width() + 12);
        EXPECT_EQ(r.height(), measured.height() + 2);
    }
    EXPECT_TRUE(window.CalcHintRect(400, QString(), &data).isEmpty());
    EXPECT_TRUE(window.CalcHintRect(400, text, nullptr).isEmpty());

    // A node with a precomputed rectangle: used as is.
    PDataNode node = tree.AddChild(nullptr);
    data.HintNode = node;
    data.HintRect = QRect(3, 4, 50, 20);
    EXPECT_EQ(window.CalcHintRect(400, text, &data), QRect(3, 4, 50, 20));

    // A tooltip whose data asks for several lines keeps that style.
    tree.SetHintMode(hmTooltip);
    data.HintRect = QRect();
    data.HintLineBreakStyle = hlbForceMultiLine;
    window.CalcHintRect(400, text, &data);
    EXPECT_EQ(window.HintData().HintLineBreakStyle, hlbForceMultiLine);
}

// A plain hint is sized for every line of its text and shows every line.
TEST(TreeHint, APlainHintShowsEachLineOfItsText)
{
    TDataStringTree tree;
    tree.resize(200, 200);
    tree.show();
    TDataTreeHintWindow window(&tree);
    TDTHintData data;
    data.HintTree = &tree;
    data.HintColumn = -1;
    const QRect r = window.CalcHintRect(400, QStringLiteral("first line\nsecond line"), &data);
    window.resize(r.size());
    window.show();
    const QImage image = window.grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QRgb background = image.pixel(image.width() - 3, image.height() - 3);
    const int lineHeight = window.TextHeight();
    ASSERT_GE(image.height(), 2 * lineHeight) << "sized for two lines";
    auto inkBetween = [&](int top, int bottom) {
        int n = 0;
        for (int y = std::max(top, 1); y < std::min(bottom, image.height() - 1); ++y)
            for (int x = 2; x < image.width() - 2; ++x)
                n += image.pixel(x, y) != background && qGray(image.pixel(x, y)) < 128;
        return n;
    };
    const int middle = image.height() / 2;
    EXPECT_GT(inkBetween(1, middle), 0) << "first line";
    EXPECT_GT(inkBetween(middle, image.height()), 0) << "second line";
}

TEST(TreeHint, ReadingOrderAndAlignmentComeFromTheHintsColumn)
{
    TDataStringTree tree;
    tree.resize(300, 100);
    tree.SetHintMode(hmTooltip);
    // Column 0 keeps a left-to-right order of its own; it does not follow the tree.
    TDataTreeColumn& leftToRight = tree.Header().Columns().AddColumn();
    leftToRight.SetOptions(leftToRight.Options() - TDTColumnOptions{coParentBidiMode});
    TDataTreeColumn& rightToLeft = tree.Header().Columns().AddColumn();
    rightToLeft.SetBiDiMode(cbdRightToLeft);
    PDataNode node = tree.AddChild(nullptr);
    struct Case {
        const char* what;
        TColumnIndex column;
        Qt::LayoutDirection treeDirection;
        Qt::LayoutDirection direction;
        Qt::Alignment alignment;
    };
    const Case cases[] = {
        {"no column: the tree's order", NoColumn, Qt::RightToLeft, Qt::RightToLeft, Qt::AlignRight},
        {"a left-to-right column in a right-to-left tree", 0, Qt::RightToLeft, Qt::LeftToRight, Qt::AlignLeft},
        {"a right-to-left column mirrors its alignment", 1, Qt::LeftToRight, Qt::RightToLeft, Qt::AlignRight},
    };
    for (const Case& c : cases) {
        tree.setLayoutDirection(c.treeDirection);
        TDataTreeHintWindow window;
        TDTHintData data;
        data.HintTree = &tree;
        data.HintNode = node;
        data.HintColumn = c.column;
        data.HintLineBreakStyle = hlbForceMultiLine;
        window.CalcHintRect(400, "a text", &data);
        EXPECT_EQ(window.HintData().HintBidiMode, c.direction) << c.what;
        EXPECT_EQ(window.HintData().HintAlignment, c.alignment) << c.what;
    }
}

TEST(TreeHint, OwnerDrawnHintPaintsOnlyWhatTheEventDraws)
{
    TDataStringTree tree;
    tree.resize(200, 100);
    PDataNode node = tree.AddChild(nullptr);
    tree.OnGetHintKind = [](TBaseDataTree*, PDataNode, TColumnIndex, TDTHintKind& kind) { kind = vhkOwnerDraw; };
    int drawn = 0;
    tree.OnDrawHint = [&](TBaseDataTree*, QPainter* canvas, PDataNode, const QRect& r, TColumnIndex) {
        ++drawn;
        canvas->fillRect(r, Qt::green);
    };
    TDataTreeHintWindow window;
    TDTHintData data;
    data.HintTree = &tree;
    data.HintNode = node;
    data.HintRect = QRect(0, 0, 30, 10);
    window.CalcHintRect(400, "text", &data);
    window.resize(30, 10);
    const QImage image = window.grab().toImage();
    EXPECT_EQ(drawn, 1);
    for (QPoint p : {QPoint(0, 0), QPoint(15, 5), QPoint(29, 9)})
        EXPECT_EQ(image.pixelColor(p), QColor(Qt::green));
}

TEST(TreeHint, NodeHintsTakeTheEventText)
{
    HintFixture f("a\nb");
    f.tree.SetHintMode(hmHint);
    f.tree.OnGetHint = [](TBaseDataTree*, PDataNode, TColumnIndex, TDTTooltipLineBreakStyle&, QString& text) {
        text = "about this folder";
    };
    EXPECT_TRUE(f.tooltipAt(f.pointOf(f.n[0], ofsLabel, 2)));
    EXPECT_EQ(f.tree.HintWindow()->HintData().HintText, "about this folder");
    // A rubber band or a grabbed mouse shows none.
    f.tree.CancelHint();
    f.tree.DoStateChange({tsDrawSelecting});
    EXPECT_FALSE(f.tooltipAt(f.pointOf(f.n[0], ofsLabel, 2)));
}

TEST(TreeHint, HintAndDefaultShowsTheTreesOwnHintAwayFromTheNodes)
{
    HintFixture f("a\nb");
    f.tree.SetHintMode(hmHintAndDefault);
    f.tree.OnGetHint = [](TBaseDataTree*, PDataNode, TColumnIndex, TDTTooltipLineBreakStyle&, QString& text) {
        text = "about this folder";
    };
    const QPoint below(20, f.tree.viewport()->height() - 5);
    ASSERT_EQ(f.tree.GetNodeAt(below.x(), below.y()), nullptr);
    f.tree.setToolTip("the folders");
    struct Case {
        const char* what;
        QPoint at;
        const char* shown;  // nil: no hint
    };
    const Case cases[] = {
        {"over a node", f.pointOf(f.n[0], ofsLabel, 2), "about this folder"},
        {"below the nodes", below, "the folders"},
    };
    for (const Case& c : cases) {
        f.tree.CancelHint();
        EXPECT_TRUE(f.tooltipAt(c.at)) << c.what;
        EXPECT_EQ(f.tree.HintWindow()->HintData().HintText, c.shown) << c.what;
    }
    // Without a hint of its own the tree shows none there.
    f.tree.CancelHint();
    f.tree.setToolTip(QString());
    EXPECT_FALSE(f.tooltipAt(below));
}

TEST(TreeHint, AWheelOrAButtonTakesTheHintDown)
{
    // The wheel moves other rows under a resting pointer: a hint left up
    // would name a folder no longer there, and stay while the pointer stays
    // over its old place. A button going down ends it too.
    QString outline;
    for (int i = 0; i < 40; ++i)
        outline += QString("A rather long folder name number %1 that does not fit\n").arg(i);
    HintFixture f(outline);
    f.tree.SetHintMode(hmTooltip);
    const QPoint p = f.pointOf(f.n[1], ofsLabel, 6);
    const auto wheel = [&] {
        QWheelEvent event(QPointF(p), QPointF(f.tree.viewport()->mapToGlobal(p)), QPoint(), QPoint(0, -120),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(f.tree.viewport(), &event);
    };
    const std::pair<const char*, Qt::MouseButton> ways[] = {
        {"wheel", Qt::NoButton},
        {"left press", Qt::LeftButton},
        {"right press", Qt::RightButton},
    };
    for (const auto& [what, button] : ways) {
        f.tree.SetOffsetY(0);
        f.moveTo(p, Qt::NoButton);
        ASSERT_TRUE(f.tree.HintWindow() && f.tree.HintWindow()->isVisible()) << what;
        if (button == Qt::NoButton)
            wheel();
        else
            f.press(p, Qt::NoModifier, button);
        EXPECT_FALSE(f.tree.HintWindow()->isVisible()) << what;
        EXPECT_FALSE(f.tree.TreeStates().contains(tsHint)) << what;
        if (button != Qt::NoButton)
            f.release(p, Qt::NoModifier, button);
    }
    // So does a row above it deleted: the rows after it move up.
    f.tree.SetOffsetY(0);
    f.moveTo(p, Qt::NoButton);
    ASSERT_TRUE(f.tree.HintWindow()->isVisible());
    f.tree.DeleteNode(f.n[0]);
    EXPECT_FALSE(f.tree.HintWindow()->isVisible());
    // Back at rest after the wheel, the row now under the pointer has its own hint.
    f.tree.SetOffsetY(0);
    f.moveTo(p, Qt::NoButton);
    wheel();
    f.moveTo(p, Qt::NoButton);
    ASSERT_TRUE(f.tree.HintWindow()->isVisible());
    EXPECT_EQ(f.tree.HintWindow()->HintData().HintNode, f.tree.GetNodeAt(p.x(), p.y()));
}

TEST(TreeHint, TheTreesOwnHintStaysWhileThePointerMovesOverTheTree)
{
    // The tree's own hint is about the whole tree: it stays up while the
    // pointer moves about, and goes when the pointer leaves.
    HintFixture f("a\nb");
    f.tree.setToolTip("the folders");
    const QPoint start = f.pointOf(f.n[0], ofsLabel, 2);
    ASSERT_TRUE(f.tooltipAt(start));
    f.moveTo(start + QPoint(20, 25), Qt::NoButton);
    EXPECT_TRUE(f.tree.HintWindow()->isVisible());
    EXPECT_TRUE(f.tree.TreeStates().contains(tsHint));
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(f.tree.viewport(), &leave);
    EXPECT_FALSE(f.tree.HintWindow()->isVisible());
}

TEST(TreeHint, ATextRunningOnOverEmptyCellsIsNotCutOff)
{
    HintFixture f("A label wider than its column\nb");
    f.tree.resize(400, 200);
    TDataTreeColumns& columns = f.tree.Header().Columns();
    columns.AddColumn().SetWidth(90);
    columns.AddColumn().SetWidth(250);
    f.tree.OnGetText = [&](TBaseDataTree*, PDataNode node, TColumnIndex column, TDSTTextType, QString& text) {
        text = column == 0 ? f.names.value(node) : QString();
    };
    f.tree.SetHintMode(hmTooltip);
    QApplication::processEvents();
    const QPoint label = f.pointOf(f.n[0], ofsLabel, 6);
    EXPECT_TRUE(f.tooltipAt(label)) << "cut off at its own column";
    f.tree.CancelHint();
    f.tree.TreeOptions().SetAutoOptions({toAutoSpanColumns});
    EXPECT_FALSE(f.tooltipAt(label)) << "painted on over the empty column: nothing hidden";
}

TEST(TreeHint, TheTextIsInsetOnlyWhereItsLinesBegin)
{
    TDataStringTree tree;
    tree.resize(300, 100);
    tree.SetHintMode(hmHint);
    TDataTreeColumn& column = tree.Header().Columns().AddColumn();
    column.SetWidth(200);
    PDataNode node = tree.AddChild(nullptr);
    for (TAlignment alignment : {taLeftJustify, taRightJustify}) {
        SCOPED_TRACE(alignment == taLeftJustify ? "left" : "right");
        column.SetAlignment(alignment);
        TDataTreeHintWindow window;
        TDTHintData data;
        data.HintTree = &tree;
        data.HintNode = node;
        data.HintColumn = 0;
        const QRect r = window.CalcHintRect(400, "Wide", &data);
        window.resize(r.size() + QSize(40, 0));
        const QImage image = window.grab().toImage();
        // The ink of the text, inside the one-pixel frame.
        int left = image.width(), right = -1;
        for (int y = 1; y < image.height() - 1; ++y)
            for (int x = 1; x < image.width() - 1; ++x)
                if (QColor(image.pixel(x, y)).lightness() < 100) {
                    left = std::min(left, x);
                    right = std::max(right, x);
                }
        ASSERT_GE(right, 0);
        if (alignment == taLeftJustify)
            EXPECT_GE(left, 4) << "three pixels in from the frame";
        else
            EXPECT_GE(right, image.width() - 4) << "right against the frame";
    }
}

TEST(TreeHint, ATooltipShowsOnTheFirstMoveOverACutOffLabel)
{
    treetest::InputFixture f("a very long caption that the narrow tree cuts off somewhere\nb\nc");
    f.tree.resize(120, 150);
    f.tree.SetHintMode(hmTooltip);
    f.tree.setToolTip(QString()); // no control hint in the way
    f.tree.activateWindow();
    QApplication::processEvents();
    // One move over the cut-off label shows the tooltip at once, with no pause.
    f.moveTo(f.pointOf(f.n[0], ofsLabel, 20), Qt::NoButton);
    EXPECT_TRUE(f.tree.TreeStates().contains(tsHint));
    ASSERT_TRUE(f.tree.HintWindow());
    EXPECT_TRUE(f.tree.HintWindow()->isVisible());
    // A move over a label that fits hides it again.
    f.moveTo(f.pointOf(f.n[1], ofsLabel, 2), Qt::NoButton);
    EXPECT_FALSE(f.tree.TreeStates().contains(tsHint));
    f.tree.CancelHint();
}
