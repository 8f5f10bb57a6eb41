// The tree probe builds a tree from an outline and prints its bookkeeping.
#include "support/TestSupport.h"

#include <QColor>
#include <QFile>
#include <QHash>
#include <QImage>

#include <gtest/gtest.h>

TEST(TreeProbe, PrintsLevelsCountsAndHeightsAfterOperations)
{
    qmtest::ScratchDir dir;
    const QString outline = dir.write("outline.txt", "a\n b\n  c\n d\ne\n");
    const auto result = qmtest::run(qmtest::toolPath("treeprobe"),
                                    {outline, "expand:a", "move:e:b:first", "expand:b", "move:a:c:last"});
    ASSERT_EQ(result.exitCode, 0) << result.err.constData();
    const QString out = QString::fromUtf8(result.out);
    EXPECT_TRUE(out.contains("error 2001: Target node cannot be a child node of the node to be moved.")) << qPrintable(out);
    EXPECT_TRUE(out.contains("visible=5 range=90 total=6")) << qPrintable(out);
    EXPECT_TRUE(out.contains("    e level=2 index=0 count=1 height=18")) << qPrintable(out);
    EXPECT_TRUE(out.contains("  b level=1 index=0 count=3 height=54 states=Initialized,Expanded,HasChildren,Visible")) << qPrintable(out);
}

namespace {

struct ProbeRow {
    int top = 0, height = 0, button = 0, box = 0, labelLeft = 0, labelRight = 0;
    bool buttonShown = false, selected = false;
};

// The rows as the probe's "geometry" prints them.
QHash<QString, ProbeRow> ParseGeometry(const QString& out, QColor& highlight)
{
    QHash<QString, ProbeRow> rows;
    for (const QString& line : out.split('\n')) {
        const QStringList f = line.split(' ', Qt::SkipEmptyParts);
        if (f.size() == 2 && f[0] == "highlight")
            highlight = QColor(f[1]);
        if (f.size() < 9 || f[0] != "row")
            continue;
        const auto value = [&](int i) { return f[i].section('=', 1); };
        ProbeRow r;
        r.top = value(2).toInt();
        r.height = value(3).toInt();
        r.button = value(4).toInt();
        r.box = value(5).toInt();
        r.labelLeft = value(6).section('-', 0, 0).toInt();
        r.labelRight = value(6).section('-', 1, 1).toInt();
        r.buttonShown = value(7) == "1";
        r.selected = value(8) == "1";
        rows.insert(f[1], r);
    }
    return rows;
}

// Pixels of the area that differ from the colour of its top-left corner.
int Ink(const QImage& image, const QRect& area)
{
    const QRgb ground = image.pixel(area.topLeft());
    int ink = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            ink += image.pixel(x, y) != ground;
    return ink;
}

} // namespace

// The probe's real window under Xvfb: what reaches the screen is what the
// widget renders, with lines, buttons, checked, mixed and unchecked boxes
// and the selected row where the geometry says, in both looks.
TEST(TreeProbe, RealWindowShowsLinesButtonsBoxesAndSelection)
{
    const QString xsession = qmtest::sourcePath("/scripts/xsession");
    if (!qmtest::haveProgram("Xvfb") || !qmtest::haveProgram("openbox"))
        GTEST_SKIP() << "needs Xvfb and openbox";
    qmtest::ScratchDir dir;
    const QString outline = dir.write("outline.txt", "Music\n Rock\n  Live\n  Studio\n Jazz\nBooks\n Audio\n");
    for (const QString look : {"themed", "classic"}) {
        const QString screen = dir.file(look + "-screen.png");
        const QString render = dir.file(look + "-render.png");
        QStringList args{qmtest::toolPath("treeprobe"), outline, "checkboxes", "fullexpand", "check:Live", "select:Jazz"};
        if (look == "classic")
            args << "classic";
        args << "window:600" << "geometry" << ("screen:" + screen) << ("grab:" + render);
        const auto result = qmtest::run(xsession, args);
        ASSERT_EQ(result.exitCode, 0) << result.err.constData();
        QColor highlight;
        const auto rows = ParseGeometry(QString::fromUtf8(result.out), highlight);
        ASSERT_EQ(rows.size(), 7) << result.out.constData();
        QImage shot(screen);
        const QImage drawn = QImage(render).convertToFormat(QImage::Format_RGB32);
        ASSERT_FALSE(shot.isNull());
        shot = shot.convertToFormat(QImage::Format_RGB32);
        // The render includes the frame: the viewport sits inside it.
        const QPoint inset((drawn.width() - shot.width()) / 2, (drawn.height() - shot.height()) / 2);
        const QImage viewRender = drawn.copy(QRect(inset, shot.size()));
        int differing = 0;
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x)
                differing += shot.pixel(x, y) != viewRender.pixel(x, y);
        EXPECT_LT(differing, shot.width() * shot.height() / 100) << qPrintable(look) << ": screen and render differ " << result.err.constData();

        const auto boxArea = [&](const ProbeRow& r) { return QRect(r.box, r.top + 1, 13, r.height - 2); };
        // Buttons beside the parents, none beside the leaves.
        EXPECT_GT(Ink(shot, QRect(rows["Rock"].button - 1, rows["Rock"].top + 4, 11, 10)), 8) << qPrintable(look);
        // Three different boxes: checked, mixed (its parent) and unchecked.
        const QImage live = shot.copy(boxArea(rows["Live"]));
        const QImage rock = shot.copy(boxArea(rows["Rock"]));
        const QImage books = shot.copy(boxArea(rows["Books"]));
        EXPECT_NE(live, rock) << qPrintable(look);
        EXPECT_NE(live, books) << qPrintable(look);
        EXPECT_NE(rock, books) << qPrintable(look);
        EXPECT_GT(Ink(shot, boxArea(rows["Books"])), 10) << qPrintable(look) << ": an unchecked box is drawn";
        // The dotted line to a nested row runs left of its box.
        const ProbeRow& studio = rows["Studio"];
        EXPECT_GT(Ink(shot, QRect(0, studio.top, studio.box - 1, studio.height)), 3) << qPrintable(look);
        // The selected row's label is filled with the highlight colour.
        const ProbeRow& jazz = rows["Jazz"];
        ASSERT_TRUE(jazz.selected);
        EXPECT_EQ(QColor(shot.pixel(jazz.labelLeft + 2, jazz.top + 2)), highlight) << qPrintable(look);
        EXPECT_NE(QColor(shot.pixel(rows["Books"].labelLeft + 2, rows["Books"].top + 2)), highlight);
        const QString keep = qEnvironmentVariable("QM_TREE_SCREENSHOT_DIR");
        if (!keep.isEmpty())
            shot.save(keep + "/tree-" + look + ".png");
    }
}

// Real input in the probe's real window under Xvfb: xdotool checks a box,
// clicks an expand button, types the first letters of a folder and presses
// an arrow key; the dump shows the result and the screen shows it drawn.
TEST(TreeProbe, XdotoolDrivesTheRealWindow)
{
    const QString xsession = qmtest::sourcePath("/scripts/xsession");
    if (!qmtest::haveProgram("Xvfb") || !qmtest::haveProgram("openbox") || !qmtest::haveProgram("xdotool"))
        GTEST_SKIP() << "needs Xvfb, openbox and xdotool";
    qmtest::ScratchDir dir;
    const QString outline = dir.write("outline.txt", "Music\n Rock\n Jazz\nBooks\n Audio\nVideo\n");
    const QString screen = dir.file("screen.png");
    const QString out = dir.file("out.txt");
    // The probe prints where the rows are, then serves input until the driver is done.
    const QString driver = QStringLiteral(R"(
probe=$1; outline=$2; shot=$3; done=$4; out=$5
"$probe" "$outline" checkboxes search window:300 geometry "until:$done" geometry "screen:$shot" >"$out" 2>&1 &
pid=$!
for _ in $(seq 300); do grep -q '^origin ' "$out" && break; sleep 0.1; done
read -r ox oy < <(awk '/^origin /{print $2, $3; exit}' "$out")
field() { awk -v n="$1" -v k="$2" '$1=="row" && $2==n { for (i = 3; i <= NF; i++) { split($i, a, "="); if (a[1] == k) { print a[2]; exit } } }' "$out"; }
centre() { echo $(( $(field "$1" top) + $(field "$1" height) / 2 )); }
xdotool mousemove $((ox + $(field Music box) + 6)) $((oy + $(centre Music))) click 1
sleep 0.3
xdotool mousemove $((ox + $(field Books button) + 4)) $((oy + $(centre Books))) click 1
sleep 0.3
xdotool type --delay 60 au
sleep 0.3
xdotool key Down
sleep 0.3
touch "$done"
wait $pid
)");
    const auto result = qmtest::run(xsession, {"bash", "-c", driver, "driver", qmtest::toolPath("treeprobe"), outline,
                                               screen, dir.file("done"), out});
    ASSERT_EQ(result.exitCode, 0) << result.err.constData();
    QFile file(out);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString dump = QString::fromUtf8(file.readAll());
    const auto line = [&](const QString& name) {
        for (const QString& l : dump.split('\n'))
            if (l.trimmed().startsWith(name + " level="))
                return l;
        return QString();
    };
    EXPECT_TRUE(line("Music").contains(" check=2")) << qPrintable(dump);
    EXPECT_TRUE(line("Rock").contains(" check=2")) << "the box's children follow";
    EXPECT_TRUE(line("Books").contains(" check=0")) << qPrintable(dump);
    EXPECT_TRUE(line("Books").contains("Expanded")) << qPrintable(dump);
    EXPECT_FALSE(line("Music").contains("Expanded")) << qPrintable(dump);
    // "au" found Audio under the expanded folder, Down moved on to Video.
    EXPECT_TRUE(dump.contains("focused=Video")) << qPrintable(dump);
    EXPECT_TRUE(line("Video").contains("Selected")) << qPrintable(dump);
    EXPECT_FALSE(line("Audio").contains("Selected")) << qPrintable(dump);

    QColor highlight;
    const auto rows = ParseGeometry(dump, highlight);  // the later geometry, after the input
    ASSERT_EQ(rows.size(), 4) << qPrintable(dump);  // Rock and Jazz stay collapsed
    QImage shot(screen);
    ASSERT_FALSE(shot.isNull());
    shot = shot.convertToFormat(QImage::Format_RGB32);
    const ProbeRow& video = rows["Video"];
    EXPECT_EQ(QColor(shot.pixel(video.labelLeft + 2, video.top + 2)), highlight);
    EXPECT_NE(QColor(shot.pixel(rows["Audio"].labelLeft + 2, rows["Audio"].top + 2)), highlight);
    EXPECT_GT(Ink(shot, QRect(rows["Audio"].labelLeft, rows["Audio"].top, 20, rows["Audio"].height)), 10)
        << "the expanded folder's child is drawn";
    const auto boxArea = [&](const ProbeRow& r) { return QRect(r.box, r.top + 1, 13, r.height - 2); };
    const auto buttonArea = [&](const ProbeRow& r) { return QRect(r.button - 1, r.top + 4, 11, 10); };
    EXPECT_NE(shot.copy(boxArea(rows["Music"])), shot.copy(boxArea(rows["Books"]))) << "checked and unchecked boxes";
    EXPECT_NE(shot.copy(buttonArea(rows["Music"])), shot.copy(buttonArea(rows["Books"]))) << "collapsed and expanded buttons";
    const QString keep = qEnvironmentVariable("QM_TREE_SCREENSHOT_DIR");
    if (!keep.isEmpty())
        shot.save(keep + "/tree-xdotool.png");
}
