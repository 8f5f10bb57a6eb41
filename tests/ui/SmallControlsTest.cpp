// The small controls: grey images, icon resources, the icon font's gear, the
// button edit's inset and keys, the desktop entry the task-bar progress
// names, and the installed program opening its window.
#include "core/services/VXGlobals.h"
#include "ui/ButtonEdit.h"
#include "ui/IconFont.h"
#include "ui/ImgTools.h"
#include "ui/TaskBarList.h"
#include "ui/WindowPath.h"
#include "support/TestSupport.h"
#include "UiTestSupport.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLineEdit>
#include <QLabel>
#include <QProcess>
#include <QProgressBar>
#include <QRegularExpression>
#include <QTest>
#include <QToolButton>

#include <stdexcept>

TEST(ImgTools, LightenAndGreyArithmetic)
{
    EXPECT_EQ(LightenChannel(0), 20);
    EXPECT_EQ(LightenChannel(234), 254);
    EXPECT_EQ(LightenChannel(235), 255);
    EXPECT_EQ(LightenChannel(255), 255);

    QImage image(2, 1, QImage::Format_ARGB32);
    image.setPixel(0, 0, qRgba(100, 150, 200, 255));
    image.setPixel(1, 0, qRgba(100, 150, 200, 40));
    GrayscaleBitmap(image);
    // Lightened to (120, 170, 220): (77*120 + 150*170 + 29*220) >> 8 = 160.
    EXPECT_EQ(image.pixel(0, 0), qRgba(160, 160, 160, 255));
    EXPECT_EQ(qAlpha(image.pixel(1, 0)), 40);
}

TEST(ImgTools, DisabledListIsAGreyCopyOfEveryImage)
{
    TIconList list(32);
    AddIconResource(32, "P_PLAY", list);
    AddIconResource(32, "P_STOP", list);
    const TIconList grey = MakeDisabledImageList(list);
    ASSERT_EQ(grey.Count(), 2);
    const QImage g = grey.Image(1).toImage();
    const QRgb centre = g.pixel(16, 16);
    EXPECT_EQ(qRed(centre), qGreen(centre));
    EXPECT_EQ(qGreen(centre), qBlue(centre));
    EXPECT_EQ(qAlpha(g.pixel(0, 0)), qAlpha(list.Image(1).toImage().pixel(0, 0)));
}

TEST(ImgTools, MissingResourceRaisesWithItsNameAndAddsNothing)
{
    TIconList list(16);
    AddIconResource(16, "P_HELP", list);
    try {
        AddIconResource(16, "P_NO_SUCH", list);
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Icon resource not found: P_NO_SUCH");
    }
    EXPECT_EQ(list.Count(), 1);
    QLabel label;
    EXPECT_THROW(LoadPngResource("NO_SUCH_PICTURE", &label), std::runtime_error);
    LoadPngResource("P_ABOUT_BIG", &label);
    EXPECT_FALSE(label.pixmap().isNull());
}

TEST(IconFont, GearGlyphIsARingOfTeethWithAHole)
{
    const QImage gear = IconFontInstance().CreateImage(kGearGlyph, 64, 64, Qt::black, Qt::white);
    int opaque = 0;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            opaque += qAlpha(gear.pixel(x, y)) == 255;
    // A gear covers a good part of its square, but not its corners or its hole.
    EXPECT_GT(opaque, 64 * 64 / 5);
    EXPECT_LT(opaque, 64 * 64 * 3 / 4);
    EXPECT_EQ(qAlpha(gear.pixel(0, 0)), 0);
    EXPECT_EQ(qAlpha(gear.pixel(63, 63)), 0);
    EXPECT_EQ(qAlpha(gear.pixel(32, 32)), 0);
    // The ring around the hole is drawn in the glyph colour.
    int ring = 0;
    for (int x = 32; x < 64; ++x)
        if (qAlpha(gear.pixel(x, 32)) == 255) {
            ring = x;
            break;
        }
    ASSERT_GT(ring, 32);
    EXPECT_EQ(gear.pixel(ring + 2, 32) & 0xFFFFFF, 0u);
}

TEST(ButtonEdit, FlatSingleBorderKeepsOnePixelAroundTheButton)
{
    TButtonEdit edit;
    edit.resize(200, 24);
    edit.show();
    EXPECT_EQ(edit.Button()->geometry(), QRect(200 - 24, 0, 24, 24));
    edit.SetFlat(true);
    EXPECT_EQ(edit.Button()->geometry(), QRect(200 - 22 - 1, 1, 22, 22));
    int clicked = 0;
    edit.OnButtonClick = [&](TButtonEdit* sender) { clicked += sender == &edit; };
    QTest::mouseClick(edit.Button(), Qt::LeftButton);
    EXPECT_EQ(clicked, 1);
    edit.setEnabled(false);
    EXPECT_FALSE(edit.Button()->isEnabled());
}

// The keyboard reaches the button: Tab from the edit, then Space presses it.
TEST(ButtonEdit, TabReachesTheButtonAndSpacePressesIt)
{
    QWidget window;
    auto* edit = new TButtonEdit(&window);
    auto* next = new QLineEdit(&window);
    next->move(0, 40);
    int clicked = 0;
    edit->OnButtonClick = [&](TButtonEdit*) { ++clicked; };
    window.show();
    QApplication::setActiveWindow(&window);
    edit->setFocus();
    QTest::keyClick(edit, Qt::Key_Tab);
    ASSERT_TRUE(edit->Button()->hasFocus());
    QTest::keyClick(edit->Button(), Qt::Key_Space);
    EXPECT_EQ(clicked, 1);
    edit->Button()->setFocus();
    QTest::keyClick(edit->Button(), Qt::Key_Tab);
    EXPECT_TRUE(next->hasFocus());
}

TEST(TaskbarListProgress, FollowsTheBarAndCoalescesUpdates)
{
    QProgressBar bar;
    TTaskbarListProgress progress;
    QVector<TTaskbarProgressView> sent;
    progress.OnUpdate = [&](const TTaskbarProgressView& v) { sent << v; };
    progress.SetProgressBar(&bar);
    bar.setRange(0, 200);
    progress.RequestTaskbarUpdate();
    bar.setValue(0);
    QCoreApplication::processEvents();
    ASSERT_EQ(sent.size(), 1);
    EXPECT_FALSE(sent.last().Visible);  // at Min nothing shows

    bar.setValue(50);
    bar.setValue(100);
    QCoreApplication::processEvents();
    ASSERT_EQ(sent.size(), 2);  // two changes, one update
    EXPECT_TRUE(sent.last().Visible);
    EXPECT_DOUBLE_EQ(sent.last().Progress, 0.5);

    // Marquee (range 0..0) shows without changing the value; back to a value.
    bar.setRange(0, 0);
    progress.RequestTaskbarUpdate();
    QCoreApplication::processEvents();
    EXPECT_TRUE(sent.last().Visible);
    EXPECT_DOUBLE_EQ(sent.last().Progress, 0.5);
    bar.setRange(0, 100);
    progress.RequestTaskbarUpdate();
    bar.setValue(25);
    QCoreApplication::processEvents();
    EXPECT_DOUBLE_EQ(sent.last().Progress, 0.25);

    // Unlinked, the bar goes on working and nothing more is sent.
    progress.SetProgressBar(nullptr);
    const int count = sent.size();
    bar.setValue(90);
    QCoreApplication::processEvents();
    EXPECT_EQ(bar.value(), 90);
    EXPECT_EQ(sent.size(), count);
}

// The desktop takes a share from 0 to 1: a bar whose range starts below 0
// and a position set past Max are told as the share they stand for.
TEST(TaskbarListProgress, ANegativeRangeAndAPositionPastMaxGiveTheirShare)
{
    QProgressBar bar;
    bar.setRange(-100, 100);
    bar.setValue(0);
    TTaskbarListProgress progress;
    QVector<TTaskbarProgressView> sent;
    progress.OnUpdate = [&](const TTaskbarProgressView& v) { sent << v; };
    progress.SetProgressBar(&bar);
    QCoreApplication::processEvents();
    ASSERT_EQ(sent.size(), 1);
    EXPECT_TRUE(sent.last().Visible);
    EXPECT_DOUBLE_EQ(sent.last().Progress, 0.5);

    progress.SetProgressBar(nullptr);
    progress.SetMin(0);
    progress.SetMax(100);
    progress.SetPosition(150);
    QCoreApplication::processEvents();
    ASSERT_EQ(sent.size(), 2);
    EXPECT_DOUBLE_EQ(sent.last().Progress, 1.0);
}

// `cmake --install` puts the program, its desktop entry and its icon in the
// XDG places; the entry carries the id the task-bar progress names
// (application://quavermint.desktop), starts the installed program and shows
// the installed icon.
TEST(DesktopEntry, InstallPutsProgramEntryAndIconInTheXdgPlaces)
{
    qmtest::ScratchDir prefix;
    const auto r = qmtest::run(QStringLiteral("cmake"), {"--install", qmtest::binaryPath(""), "--prefix", prefix.path()});
    ASSERT_EQ(r.exitCode, 0) << r.out.constData() << r.err.constData();
    EXPECT_TRUE(QFileInfo(prefix.path() + "/bin/quavermint").isExecutable());

    const QString entry = prefix.path() + "/share/applications/" + QString::fromLatin1(kDesktopFileId) + ".desktop";
    QFile file(entry);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << entry.toStdString();
    const QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n');
    EXPECT_EQ(lines.value(0), "[Desktop Entry]");
    EXPECT_TRUE(lines.contains("Type=Application"));
    EXPECT_TRUE(lines.contains("Exec=quavermint"));
    EXPECT_TRUE(lines.contains("Icon=quavermint"));
    if (qmtest::haveProgram(QStringLiteral("desktop-file-validate"))) {
        const auto v = qmtest::run(QStringLiteral("desktop-file-validate"), {entry});
        EXPECT_EQ(v.exitCode, 0) << v.out.constData() << v.err.constData();
    }

    for (int size : {32, 64}) {
        const QString path = prefix.path() + QStringLiteral("/share/icons/hicolor/%1x%1/apps/quavermint.png").arg(size);
        const QImage icon(path);
        ASSERT_FALSE(icon.isNull()) << path.toStdString();
        EXPECT_EQ(icon.size(), QSize(size, size));
        // A picture, not an empty square: the plate's colour fills its centre.
        EXPECT_GT(qAlpha(icon.pixel(size / 2, size / 4)), 200);
    }
}

// The installed program finds its window module from its own folder (not
// from the build tree) and opens the main window; closed by the window
// manager, it ends with 0.
TEST(DesktopEntry, TheInstalledProgramOpensItsWindow)
{
    if (!uitest::OnRealX())
        return uitest::RunCurrentTestUnderX();
    if (!qmtest::haveProgram(QStringLiteral("xdotool")))
        GTEST_SKIP() << "needs xdotool (scripts/setup installs it)";
    qmtest::ScratchDir prefix;
    const auto installed = qmtest::run(QStringLiteral("cmake"), {"--install", qmtest::binaryPath(""), "--prefix", prefix.path()});
    ASSERT_EQ(installed.exitCode, 0) << installed.out.constData() << installed.err.constData();

    QProcess program;
    program.start(prefix.path() + "/bin/quavermint", {});
    ASSERT_TRUE(program.waitForStarted(10000));
    const QString pid = QString::number(program.processId());
    QString window;
    for (int i = 0; i < 150 && window.isEmpty() && program.state() == QProcess::Running; ++i) {
        const auto found = qmtest::run(QStringLiteral("xdotool"),
                                       {"search", "--onlyvisible", "--pid", pid, "--name", "^Quavermint "});
        window = QString::fromLatin1(found.out).section(u'\n', 0, 0).trimmed();
        if (window.isEmpty())
            QTest::qWait(200);
    }
    ASSERT_FALSE(window.isEmpty()) << program.readAllStandardError().constData();
    const auto title = qmtest::run(QStringLiteral("xdotool"), {"getwindowname", window});
    EXPECT_TRUE(QString::fromUtf8(title.out).startsWith(AppTitle)) << title.out.constData();
    const QStringList maps = QString::fromLatin1(qmtest::readFile("/proc/" + pid + "/maps")).split(u'\n');
    EXPECT_FALSE(maps.filter(QRegularExpression(" " + QRegularExpression::escape(prefix.path()) +
                                                "/\\S*/quavermint-window\\.so$")).isEmpty());

    // On a busy machine the key can reach the screen before the window
    // manager has handed the window the focus; the user would press it again.
    for (int attempt = 0; attempt < 3 && program.state() == QProcess::Running; ++attempt) {
        qmtest::run(QStringLiteral("xdotool"), {"windowactivate", "--sync", window, "key", "--clearmodifiers", "alt+F4"});
        program.waitForFinished(10000);
    }
    ASSERT_EQ(program.state(), QProcess::NotRunning) << "the window did not close";
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0) << program.readAllStandardError().constData();
}
