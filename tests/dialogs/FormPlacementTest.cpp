// Window bounds saved to and restored from the settings store, and re-centring.
#include "core/dialogs/FormPlacement.h"
#include "platform/Registry.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTest>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QtEndian>

#include <limits>

using qm::registry::Registry;
using qm::registry::RegValue;

namespace {

const QString kKey = QStringLiteral("Software\\Vellumox\\Quavermint");

QByteArray bounds(qint32 l, qint32 t, qint32 r, qint32 b)
{
    QByteArray bytes(16, '\0');
    const qint32 v[4] = {l, t, r, b};
    for (int i = 0; i < 4; ++i)
        qToLittleEndian<qint32>(v[i], bytes.data() + 4 * i);
    return bytes;
}

class FormPlacement : public ::testing::Test {
protected:
    void SetUp() override { QFile::remove(Registry::instance().filePath()); }
    void TearDown() override { QFile::remove(Registry::instance().filePath()); }

    static std::unique_ptr<QWidget> form(const char* name, QRect geometry)
    {
        auto w = std::make_unique<QWidget>();
        w->setObjectName(name);
        w->setGeometry(geometry);
        return w;
    }
};

} // namespace

TEST_F(FormPlacement, SavedBoundsComeBack)
{
    auto w = form("OptionsForm", QRect(50, 60, 300, 200));
    SaveFormPlacement(w.get(), kKey);
    EXPECT_EQ(Registry::instance().readBinary(kKey, "OptionsForm"), bounds(50, 60, 350, 260));

    w->setGeometry(QRect(1, 2, 100, 100));
    LoadFormPlacement(w.get(), kKey);
    EXPECT_EQ(QRect(w->pos(), w->size()), QRect(50, 60, 300, 200));
    EXPECT_FALSE(w->isMaximized());
}

TEST_F(FormPlacement, MaximizedIsStoredAsTopMinus999)
{
    auto w = form("MainForm", QRect(10, 10, 300, 200));
    w->setWindowState(Qt::WindowMaximized);
    SaveFormPlacement(w.get(), kKey);
    const QByteArray stored = *Registry::instance().readBinary(kKey, "MainForm");
    EXPECT_EQ(qFromLittleEndian<qint32>(stored.constData() + 4), kMaximizedTop);

    // Whatever the other three numbers hold.
    Registry::instance().setValue(kKey, "Other", RegValue::binary(bounds(123456, -999, -5, 7)));
    auto other = form("Other", QRect(10, 10, 300, 200));
    LoadFormPlacement(other.get(), kKey);
    EXPECT_TRUE(other->isMaximized());
}

TEST_F(FormPlacement, WithoutAKeyOnlyTheMainWindowOpensMaximized)
{
    auto main = form("MainForm", QRect(10, 20, 300, 200));
    auto dialog = form("AboutForm", QRect(10, 20, 300, 200));
    LoadFormPlacement(main.get(), kKey);
    LoadFormPlacement(dialog.get(), kKey);
    EXPECT_TRUE(main->isMaximized());
    EXPECT_FALSE(dialog->isMaximized());
    EXPECT_EQ(QRect(dialog->pos(), dialog->size()), QRect(10, 20, 300, 200));
    EXPECT_FALSE(Registry::instance().keyExists(kKey));
}

TEST_F(FormPlacement, BoundsBeyondTheDesktopKeepTheCurrentPosition)
{
    const QRect desktop = QGuiApplication::primaryScreen()->virtualGeometry();
    auto w = form("OptionsForm", QRect(40, 30, 100, 100));
    const int far = desktop.width() + 5000;
    Registry::instance().setValue(kKey, "OptionsForm", RegValue::binary(bounds(far, 50, far + 640, 530)));
    LoadFormPlacement(w.get(), kKey);
    EXPECT_EQ(w->pos(), QPoint(40, 50));       // left kept, top taken
    EXPECT_EQ(w->size(), QSize(640, 480));     // size still taken from right - left
}

TEST_F(FormPlacement, DamagedValueReadsAsMissing)
{
    const RegValue damaged[] = {RegValue::string("10,20,30,40"), RegValue::binary(QByteArray(20, '\x01')),
                                RegValue::binary(QByteArray(3, '\x01')), RegValue::dword(5)};
    for (const RegValue& v : damaged) {
        Registry::instance().setValue(kKey, "OptionsForm", v);
        auto w = form("OptionsForm", QRect(40, 30, 100, 90));
        LoadFormPlacement(w.get(), kKey);   // must not throw
        // A missing value is four zeros: the window moves to the corner and keeps its size.
        EXPECT_EQ(QRect(w->pos(), w->size()), QRect(0, 0, 100, 90));
        EXPECT_FALSE(w->isMaximized());
    }
}

// A window brought back from a screen that is gone keeps its size where the
// work area holds it (it was stretched over the whole work area) and is
// shrunk to the work area only in the direction that is too large.
TEST_F(FormPlacement, CentringKeepsTheSizeTheWorkAreaHolds)
{
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    const struct {
        QSize size, expected;
    } cases[] = {
        {QSize(200, 100), QSize(200, 100)},
        {area.size() + QSize(400, 300), area.size()},
        {QSize(area.width() + 80, 50), QSize(area.width(), 50)},
        {QSize(60, area.height() + 1), QSize(60, area.height())},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.size.width() << "x" << c.size.height());
        auto w = form("OptionsForm", QRect(QPoint(-3000, -3000), c.size));
        CenterFormOnWorkArea(w.get());
        const QPoint middle(area.left() + (area.width() - c.expected.width()) / 2,
                            area.top() + (area.height() - c.expected.height()) / 2);
        EXPECT_EQ(w->frameGeometry(), QRect(middle, c.expected));
    }
}

// Damaged or far-off bounds: each is bounded as it is read (no sum of two
// overflows, as (-1, 0, INT_MAX, 500) did), a window is never restored
// larger than the desktop (it was 16,777,215 pixels wide), and one that
// would lie on no screen (at x = -2147483648) comes back in the middle of
// the work area at its size.
TEST_F(FormPlacement, DamagedBoundsRestoreAWindowOnAScreenNoLargerThanTheDesktop)
{
    const QRect desktop = QGuiApplication::primaryScreen()->virtualGeometry();
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    const auto centred = [&area](QSize size) {
        size = size.boundedTo(area.size());
        return QRect(QPoint(area.left() + (area.width() - size.width()) / 2,
                            area.top() + (area.height() - size.height()) / 2), size);
    };
    constexpr qint32 kMin = std::numeric_limits<qint32>::min();
    constexpr qint32 kMax = std::numeric_limits<qint32>::max();
    const QRect current(40, 30, 100, 90);
    const struct {
        qint32 left, top, right, bottom;
        QRect expected;
    } cases[] = {
        {-1, 0, kMax, 500, QRect(-1, 0, desktop.width(), 500)},
        {0, 0, kMax, kMax, QRect(QPoint(0, 0), desktop.size())},
        {kMax, kMax, kMin, kMin, current},                          // nothing in them is taken
        {kMin, 0, 640, 480, centred(QSize(desktop.width(), 480))},
        {kMin, kMin, kMin + 640, kMin + 480, centred(current.size())},
        {-5000, -5000, -4000, -4200, centred(current.size())},     // a screen that is gone
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.left << ", " << c.top << ", " << c.right << ", " << c.bottom);
        Registry::instance().setValue(kKey, "OptionsForm", RegValue::binary(bounds(c.left, c.top, c.right, c.bottom)));
        auto w = form("OptionsForm", current);
        LoadFormPlacement(w.get(), kKey);
        EXPECT_EQ(QRect(w->pos(), w->size()), c.expected);
        EXPECT_TRUE(area.intersects(w->frameGeometry()));
    }
}

// The frame counts: a window's title bar is never placed above the work area
// (a stored top of 0 put it there), and bounds from a larger screen are
// fitted to the work area with the frame around them. A window that fits
// stays where it is, partly off a side or not.
TEST_F(FormPlacement, AFramedWindowIsFittedToTheWorkAreaWithItsTitleBarOnIt)
{
    const QMargins frame(4, 24, 4, 4);
    const QRect area(0, 0, 1600, 1000);
    const struct {
        QRect client, expected;
    } cases[] = {
        {QRect(0, 0, 800, 600), QRect(0, 24, 800, 600)},            // stored top 0
        {QRect(100, -300, 800, 600), QRect(100, 24, 800, 600)},
        {QRect(0, 0, 1600, 1000), QRect(4, 24, 1592, 972)},         // bounds of a screen that is gone
        {QRect(100, 200, 1600, 1000), QRect(4, 24, 1592, 972)},
        {QRect(300, 200, 800, 990), QRect(300, 24, 800, 972)},      // too high only
        {QRect(300, 200, 800, 900), QRect(300, 200, 800, 900)},     // fits, partly below the bottom
        {QRect(100, 50, 800, 600), QRect(100, 50, 800, 600)},       // fits
        {QRect(-200, 50, 800, 600), QRect(-200, 50, 800, 600)},     // partly off the left side
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.client.x() << "," << c.client.y() << " " << c.client.width() << "x"
                                        << c.client.height());
        const QRect fitted = ClientWithinWorkArea(c.client, frame, area);
        EXPECT_EQ(fitted, c.expected);
        EXPECT_GE(fitted.top() - frame.top(), area.top());
    }
}

// Restored before it is shown, a window has no frame yet: the frame of a
// window shown before stands in for it, and the window is fitted again once
// its own frame is known, so its title bar ends on the screen either way.
TEST_F(FormPlacement, AWindowRestoredBeforeItIsShownKeepsItsTitleBarOnTheScreen)
{
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    for (const bool anotherShownBefore : {false, true}) {
        SCOPED_TRACE(anotherShownBefore ? "another window shown before" : "the first window");
        std::unique_ptr<QWidget> before;
        if (anotherShownBefore) {
            before = form("AboutForm", QRect(100, 100, 200, 100));
            before->show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(before.get()));
            ASSERT_GT(before->geometry().top(), before->frameGeometry().top()) << "no frame to try with";
        }
        const struct {
            QRect stored;
            bool keepsLeft;
        } cases[] = {
            {QRect(50, 0, 300, 200), true},                                     // stored top 0
            {QRect(QPoint(0, 0), area.size() + QSize(800, 400)), false},        // from a larger screen
        };
        for (const auto& c : cases) {
            const QRect r = c.stored;
            Registry::instance().setValue(
                kKey, "OptionsForm", RegValue::binary(bounds(r.left(), r.top(), r.right() + 1, r.bottom() + 1)));
            auto w = form("OptionsForm", QRect(10, 10, 100, 100));
            LoadFormPlacement(w.get(), kKey);
            w->show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
            EXPECT_TRUE(QTest::qWaitFor([&] { return area.contains(w->frameGeometry()); }))
                << "frame " << w->frameGeometry().x() << "," << w->frameGeometry().y() << " "
                << w->frameGeometry().width() << "x" << w->frameGeometry().height();
            if (c.keepsLeft)
                EXPECT_EQ(w->geometry().left(), r.left());
        }
    }
}
