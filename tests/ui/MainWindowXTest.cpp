// The main window on a real X server with a window manager (each test runs
// itself again inside scripts/xsession: Xvfb and openbox): where the window
// comes back after a restart, the right column's flip panels, and captions
// that read whole at the smallest and the largest size.
#include "UiTestSupport.h"

#include "core/dialogs/FormPlacement.h"
#include "core/services/SettingsUnit.h"
#include "core/services/VXGlobals.h"
#include "platform/AudioLayer.h"
#include "platform/Registry.h"
#include "grid/GxCollection.h"
#include "grid/GxColumns.h"
#include "ui/GridSeam.h"
#include "ui/MainUnit.h"
#include "ui/SmallDialogs.h"
#include "ui/WindowPath.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QScreen>
#include <QPushButton>
#include <QTabBar>
#include <QElapsedTimer>
#include <QTest>
#include <QDialog>
#include <QComboBox>
#include <QStyleOptionComboBox>
#include <QProcess>
#include <QRegularExpression>
#include <QtEndian>

#include <array>
#include <memory>

// This file's helpers keep to a namespace of their own: the suite is
// compiled in one unit with other files of its folder, whose helpers
// may share their names.
namespace main_window_x_test {

using qm::registry::Registry;
using qm::registry::RegValue;

namespace {

using Bounds = std::array<qint32, 4>;

Bounds StoredBounds()
{
    Bounds b{0, 0, 0, 0};
    const auto bytes = Registry::instance().readBinary(RegistryRoot, QStringLiteral("MainForm"));
    if (bytes && bytes->size() == 16)
        for (int i = 0; i < 4; ++i)
            b[i] = qFromLittleEndian<qint32>(bytes->constData() + 4 * i);
    return b;
}

void StoreBounds(const Bounds& b)
{
    QByteArray bytes(16, '\0');
    for (int i = 0; i < 4; ++i)
        qToLittleEndian<qint32>(b[i], bytes.data() + 4 * i);
    Registry::instance().setValue(RegistryRoot, QStringLiteral("MainForm"), RegValue::binary(bytes));
}

// Waits until the window manager has framed the window and its place has
// stayed the same for a while (the stored bounds are restored after the show).
void Settle(QWidget* window)
{
    QElapsedTimer clock;
    clock.start();
    QRect last;
    qint64 stableSince = 0;
    while (clock.elapsed() < 10000) {
        QTest::qWait(50);
        const QRect now = window->frameGeometry();
        const bool framed = now != window->geometry();
        if (now != last || !framed) {
            last = now;
            stableSince = clock.elapsed();
        } else if (clock.elapsed() - stableSince >= 400) {
            return;
        }
    }
}

struct StartResult {
    QRect client;
    QRect frame;
    bool maximized = false;
    Bounds stored{};
};

// The window as the program starts it, shown, framed and at its stored place.
std::unique_ptr<TMainForm> StartWindow()
{
    audio::init();
    auto form = std::make_unique<TMainForm>();
    form->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    Settle(form.get());
    return form;
}

// The window started from an empty store that holds only these bounds.
std::unique_ptr<TMainForm> StartWindowAt(const Bounds& bounds)
{
    uitest::ClearStore();
    StoreBounds(bounds);
    return StartWindow();
}

// One start of the window as the program makes it, and its close by the user.
StartResult StartAndClose()
{
    auto form = StartWindow();
    StartResult run{form->geometry(), form->frameGeometry(), form->isMaximized(), {}};
    form->close();
    form.reset();
    QApplication::processEvents();
    run.stored = StoredBounds();
    return run;
}

} // namespace

// The window's place and size survive restarts unchanged: a normal window
// comes back where it was left, with its title bar on the screen, and a
// maximised one comes back maximised; five starts change nothing.
TEST(MainWindowX, StoredBoundsSurviveFiveRestarts)
{
    if (!uitest::OnRealX())
        return uitest::RunCurrentTestUnderX();

    uitest::ClearStore();
    const Bounds normal{120, 140, 120 + 1100, 140 + 760};
    StoreBounds(normal);
    for (int start = 1; start <= 5; ++start) {
        const StartResult run = StartAndClose();
        EXPECT_FALSE(run.maximized);
        EXPECT_EQ(run.client, QRect(120, 140, 1100, 760)) << "start " << start;
        EXPECT_GE(run.frame.top(), 0) << "start " << start;
        EXPECT_EQ(run.stored, normal) << "start " << start;
    }

    // An empty store opens the window maximised; it stays so.
    uitest::ClearStore();
    const StartResult first = StartAndClose();
    EXPECT_TRUE(first.maximized);
    EXPECT_EQ(first.stored[1], kMaximizedTop);
    for (int start = 2; start <= 5; ++start) {
        const StartResult run = StartAndClose();
        EXPECT_TRUE(run.maximized) << "start " << start;
        EXPECT_EQ(run.stored, first.stored) << "start " << start;
    }
}

namespace {

// The window as the screen shows it.
QImage ScreenShot(const QWidget& window)
{
    const QRect frame = window.frameGeometry();
    return QGuiApplication::primaryScreen()
        ->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

// Kept for a person to look at when QM_UI_SHOT_DIR names a folder.
void KeepShot(const QImage& shot, const QString& name)
{
    if (qEnvironmentVariableIsSet("QM_UI_SHOT_DIR"))
        shot.save(qEnvironmentVariable("QM_UI_SHOT_DIR") + u'/' + name + QStringLiteral(".png"));
}

// The screen's colour at a point of the screen.
QRgb ScreenPixel(const QImage& shot, const QWidget& window, QPoint global)
{
    return shot.pixel(global - window.frameGeometry().topLeft());
}

} // namespace

// A click on the Scan panel's header folds it to the header and the folder
// list takes the room; a second click opens it again at the height it had.
// A click on the Folders panel's header flips the Scan panel with it while
// the folder list keeps filling its side.
TEST(MainWindowX, FlipPanelsFoldToTheirHeaderAndBack)
{
    if (!uitest::OnRealX())
        return uitest::RunCurrentTestUnderX();

    auto form = StartWindowAt({40, 60, 40 + 1200, 60 + 820});
    TGxFlipPanel* folders = form->FoldersPanel();
    TGxFlipPanel* scan = form->ScanPanel();
    // The method box at the top of the scan settings.
    auto* method = form->findChild<QWidget*>("CompareMethod");
    const int foldersOpen = folders->height();
    const int scanOpen = scan->height();
    const QPoint methodCentre = method->mapToGlobal(method->rect().center());
    const QImage before = ScreenShot(*form);
    const QRgb methodColour = ScreenPixel(before, *form, methodCentre);
    QWidget* list = form->FoldersGrid()->viewport();
    const QRgb listColour = ScreenPixel(before, *form, list->mapToGlobal(list->rect().center()));
    ASSERT_NE(methodColour, listColour);

    // The panels fold and lay out within the click; the screen follows once
    // the window's paint has reached the X server.
    auto clickHeader = [&](TGxFlipPanel* panel) {
        QTest::mouseClick(panel, Qt::LeftButton, {}, QPoint(panel->width() / 2, panel->HeaderHeight() / 2));
        QCoreApplication::sendPostedEvents();
    };
    auto screenShows = [&](QPoint global, QRgb colour) {
        return QTest::qWaitFor([&] { return ScreenPixel(ScreenShot(*form), *form, global) == colour; }, 10000);
    };
    clickHeader(scan);
    EXPECT_FALSE(scan->Expanded());
    EXPECT_TRUE(folders->Expanded());
    EXPECT_EQ(scan->height(), scan->CollapsedHeight());
    EXPECT_EQ(folders->height(), foldersOpen + scanOpen - scan->CollapsedHeight());
    // On the screen, the folder list now lies where the method box was.
    EXPECT_TRUE(screenShows(methodCentre, listColour));
    const QImage folded = ScreenShot(*form);
    KeepShot(folded, QStringLiteral("flip-scan-folded"));
    EXPECT_FALSE(method->isVisible());
    EXPECT_EQ(ScreenPixel(folded, *form, methodCentre), listColour);
    clickHeader(scan);
    EXPECT_TRUE(scan->Expanded());
    // The Scan panel's auto-collapse has no flip panel beside it: opening it
    // leaves the folder list as it was.
    EXPECT_TRUE(folders->Expanded());
    EXPECT_EQ(scan->height(), scanOpen);
    EXPECT_EQ(folders->height(), foldersOpen);
    EXPECT_TRUE(screenShows(methodCentre, methodColour));
    EXPECT_EQ(ScreenPixel(ScreenShot(*form), *form, methodCentre), methodColour);

    clickHeader(folders);
    EXPECT_FALSE(folders->Expanded());
    EXPECT_FALSE(scan->Expanded());
    EXPECT_EQ(folders->height(), foldersOpen + scanOpen - scan->CollapsedHeight());
    KeepShot(ScreenShot(*form), QStringLiteral("flip-folders-folded"));
    clickHeader(folders);
    EXPECT_TRUE(folders->Expanded());
    EXPECT_TRUE(scan->Expanded());
    EXPECT_EQ(scan->height(), scanOpen);
    EXPECT_EQ(folders->height(), foldersOpen);
    form->close();
}

namespace {

// Every caption of the window that is shown must fit the room it has:
// labels, buttons, check boxes, group box titles, page tabs and the column
// headers of the two lists. Returns what does not fit.
QStringList ClippedCaptions(TMainForm& form)
{
    QStringList clipped;
    auto check = [&](const QWidget* w, const QString& text, int needed, int room) {
        if (needed > room)
            clipped << QStringLiteral("%1 \"%2\": needs %3, has %4").arg(w->objectName(), text).arg(needed).arg(room);
    };
    for (const QLabel* label : form.findChildren<QLabel*>()) {
        if (!label->isVisible() || label->text().isEmpty() || label->wordWrap() || label->textFormat() == Qt::RichText)
            continue;
        check(label, label->text(), label->fontMetrics().horizontalAdvance(label->text()),
              label->contentsRect().width() - 2 * label->margin());
    }
    for (const QAbstractButton* button : form.findChildren<QAbstractButton*>()) {
        // Tabs are checked below; an edit's "..." is a glyph, not a caption.
        if (!button->isVisible() || button->text().isEmpty() || button->parent()->inherits("QTabBar")
            || button->parent()->inherits("QLineEdit"))
            continue;
        // Text and icon as the style lays them out. A push button's text
        // with its icon and margins: the style's least width for a button
        // (80 px here) is more than a short caption needs to read whole.
        const auto* push = qobject_cast<const QPushButton*>(button);
        const int needed = push ? button->fontMetrics().horizontalAdvance(QString(button->text()).remove(u'&'))
                                      + (button->icon().isNull() ? 0 : button->iconSize().width() + 4)
                                      + 2 * button->style()->pixelMetric(QStyle::PM_ButtonMargin, nullptr, button)
                                : button->minimumSizeHint().width();
        check(button, button->text(), needed, button->width());
    }
    for (const TGxButton* button : form.findChildren<TGxButton*>()) {
        if (button->isVisible() && !button->Caption().isEmpty())
            check(button, button->Caption(), button->fontMetrics().horizontalAdvance(button->Caption()) + 8,
                  button->width());
    }
    for (const QGroupBox* box : form.findChildren<QGroupBox*>()) {
        if (box->isVisible())
            check(box, box->title(), box->minimumSizeHint().width(), box->width());
    }
    // A drop-down list shows its chosen item whole in its text field (the
    // auto-check rule "...if bitrates are equal" among them).
    for (const QComboBox* box : form.findChildren<QComboBox*>()) {
        if (!box->isVisible() || box->currentText().isEmpty())
            continue;
        QStyleOptionComboBox option;
        option.initFrom(box);
        option.editable = box->isEditable();
        option.currentText = box->currentText();
        const QRect field = box->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, box);
        check(box, box->currentText(), box->fontMetrics().horizontalAdvance(box->currentText()), field.width());
    }
    for (const QTabBar* tabs : form.findChildren<QTabBar*>()) {
        if (!tabs->isVisible())
            continue;
        for (int i = 0; i < tabs->count(); ++i)
            check(tabs, tabs->tabText(i), tabs->fontMetrics().horizontalAdvance(QString(tabs->tabText(i)).remove(u'&')),
                  tabs->tabRect(i).width() - 8);
    }
    for (TGridSeam* grid : {form.DupGrid(), form.FoldersGrid()}) {
        for (int c = 0; c < grid->Columns()->GetCount(); ++c) {
            const TGxCustomColumn* column = grid->Column(c);
            const TColumnHeader& header = column->Header();
            if (!column->Visible() || header.Caption().isEmpty())
                continue;
            const int glyph = header.DisplayMode() == dmTextAndImage ? header.Glyph().width() + 4 : 0;
            check(grid, header.Caption(),
                  QFontMetrics(header.Font()).horizontalAdvance(header.Caption()) + glyph + 8, column->Width());
        }
    }
    return clipped;
}

} // namespace

// At the smallest size the window allows and maximised, every caption reads
// whole and the File Name column keeps room for a name.
TEST(MainWindowX, EveryCaptionReadsWholeAtTheMinimumSizeAndMaximised)
{
    if (!uitest::OnRealX())
        return uitest::RunCurrentTestUnderX();

    auto form = StartWindowAt({40, 60, 40 + 1085, 60 + 738});
    ASSERT_EQ(form->size(), form->minimumSize());
    constexpr int kUsefulNameWidth = 160;
    for (const char* size : {"minimum", "maximised"}) {
        if (QLatin1String(size) == QLatin1String("maximised")) {
            form->showMaximized();
            Settle(form.get());
            ASSERT_TRUE(form->isMaximized());
        }
        const QStringList clipped = ClippedCaptions(*form);
        EXPECT_TRUE(clipped.isEmpty()) << size << ":\n" << clipped.join(u'\n').toStdString();
        EXPECT_GE(form->DupGrid()->ColumnWidth(1), kUsefulNameWidth) << size;
        KeepShot(ScreenShot(*form), QStringLiteral("captions-") + QString::fromLatin1(size));
    }
    form->close();
}

namespace {

// The title the window manager got for a window (its _NET_WM_NAME).
QString TitleOnScreen(const QWidget& window)
{
    QProcess xprop;
    xprop.start(QStringLiteral("xprop"), {QStringLiteral("-id"), QString::number(window.winId()),
                                          QStringLiteral("_NET_WM_NAME")});
    xprop.waitForFinished(5000);
    const QString out = QString::fromUtf8(xprop.readAllStandardOutput()).trimmed();
    const auto match = QRegularExpression(QStringLiteral("= \"(.*)\"$")).match(out);
    return match.hasMatch() ? match.captured(1) : out;
}

} // namespace

// Every window's title bar shows its own caption whole: the main window its
// caption (also while the application's title differs from it, after a
// scan's end), and a dialog its own, with nothing appended that the window
// manager would cut ("Find Simil....0 (64-bit)").
TEST(MainWindowX, EveryWindowShowsItsOwnCaptionWhole)
{
    if (!uitest::OnRealX())
        return uitest::RunCurrentTestUnderX();

    // The title goes to the window manager as the caption is set.
    auto titleBecomes = [](const QWidget& window, const QString& expected) {
        QElapsedTimer clock;
        clock.start();
        QString shown = TitleOnScreen(window);
        while (shown != expected && clock.elapsed() < 5000) {
            QApplication::processEvents(QEventLoop::AllEvents, 20);
            shown = TitleOnScreen(window);
        }
        return shown;
    };
    auto form = StartWindowAt({40, 60, 40 + 1200, 60 + 820});
    const QString caption = AppTitle + QStringLiteral(" - [untitled.qmpf] *");
    EXPECT_EQ(form->windowTitle(), caption);
    EXPECT_EQ(titleBecomes(*form, caption), caption);

    form->ScanFinished(false);
    EXPECT_EQ(ApplicationTitle(), AppTitle);
    EXPECT_EQ(titleBecomes(*form, caption), caption);
    TTagsForm tags(*AppSettings, form.get());
    tags.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&tags));
    EXPECT_EQ(titleBecomes(tags, QStringLiteral("Find Similar Tags")), QStringLiteral("Find Similar Tags"));
    KeepShot(ScreenShot(tags), QStringLiteral("dialog-title"));
    tags.hide();

    // A caption set while the application's title differs shows alone too.
    form->UpdateCaption(false);
    const QString saved = AppTitle + QStringLiteral(" - [untitled.qmpf]");
    EXPECT_EQ(titleBecomes(*form, saved), saved);
    form->close();
}

}  // namespace main_window_x_test
