// The main window through its real widgets: title and store at start and
// close, dpi scaling, the status bar and splitter rules, "U", the help
// items, and a store that cannot be read or written.
#include "BrowserAnswer.h"
#include "UiTestSupport.h"

#include "core/scan/DFinder.h"
#include "core/scan/DImage.h"
#include "core/services/DialogHost.h"
#include "core/services/LongLoopHook.h"
#include "core/services/SettingsUnit.h"
#include "core/services/VXGlobals.h"
#include "platform/AudioLayer.h"
#include "platform/Registry.h"
#include "support/NullSoundServer.h"
#include "support/TestSupport.h"
#include "grid/GxColumnClasses.h"
#include "grid/GxColumns.h"
#include "ui/ButtonEdit.h"
#include "ui/DecoSplitter.h"
#include "ui/FileIcons.h"
#include "ui/GridSeam.h"
#include "ui/MainUnit.h"
#include "ui/VXStatusBar.h"
#include "ui/WindowScanHost.h"
#include "core/scan/DFinderThread.h"
#include "ui/WindowPath.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDir>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QFontInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QProgressBar>
#include <QScrollArea>
#include <QScrollBar>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QStyleOptionComboBox>
#include <QScreen>
#include <QTextDocument>
#include <QToolButton>
#include <QSplitter>
#include <QTest>
#include <QTimer>
#include <QtEndian>
#include <QDialog>
#include <QFileIconProvider>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <array>
#include <functional>
#include <limits>
#include <memory>
#include <optional>

#include <sys/stat.h>
#include <unistd.h>

using qm::registry::Registry;
using qm::registry::RegValue;

namespace {

// The shown controls under root whose text is wider than the room the
// control gives it (for a list, any of its items), as "name: text".
QStringList CutTexts(const QWidget* root)
{
    QStringList cut;
    const auto check = [&cut](const QWidget* w, const QString& text, int room) {
        const QString shown = QString(text).remove(u'&');
        int wanted = 0;
        for (const QString& line : shown.split(u'\n'))
            wanted = std::max(wanted, w->fontMetrics().horizontalAdvance(line));
        if (wanted > room)
            cut << QStringLiteral("%1: %2 (%3 of %4 px)").arg(w->objectName(), shown).arg(room).arg(wanted);
    };
    for (const QWidget* w : root->findChildren<QWidget*>()) {
        if (!w->isVisibleTo(root->window()) || w->width() <= 0)
            continue;
        const QStyle* style = w->style();
        if (const auto* label = qobject_cast<const QLabel*>(w); label && !label->wordWrap())
            check(w, label->text(), label->contentsRect().width());
        else if (const auto* box = qobject_cast<const QCheckBox*>(w))
            check(w, box->text(),
                  w->width() - style->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, w)
                      - style->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, w));
        else if (const auto* button = qobject_cast<const QPushButton*>(w))
            check(w, button->text(),
                  w->width() - (button->icon().isNull() ? 0 : button->iconSize().width() + 4)
                      - 2 * style->pixelMetric(QStyle::PM_ButtonMargin, nullptr, w));
        else if (const auto* combo = qobject_cast<const QComboBox*>(w)) {
            QStyleOptionComboBox option;
            option.initFrom(combo);
            option.rect = combo->rect();
            const int room = style->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, combo).width();
            // Whichever item is chosen.
            for (int i = 0; i < combo->count(); ++i)
                check(w, combo->itemText(i), room);
        }
    }
    return cut;
}

std::unique_ptr<TMainForm> NewWindow()
{
    audio::init();
    auto form = std::make_unique<TMainForm>();
    form->show();
    QApplication::processEvents();
    return form;
}

} // namespace

TEST(MainForm, EmptyStoreGivesUntitledProjectAndCloseSavesEverythingOnce)
{
    uitest::ClearStore();
    auto form = NewWindow();
    EXPECT_EQ(form->windowTitle(), AppTitle + " - [untitled.qmpf] *");
    EXPECT_TRUE(form->Modified());
    ASSERT_TRUE(AppSettings != nullptr);
    ASSERT_TRUE(Finder != nullptr);

    form->close();
    EXPECT_TRUE(form->Closed());
    EXPECT_EQ(AppSettings, nullptr);
    EXPECT_EQ(Finder, nullptr);
    Registry& store = Registry::instance();
    const auto bounds = store.readBinary(RegistryRoot, "MainForm");
    ASSERT_TRUE(bounds.has_value());
    EXPECT_EQ(bounds->size(), 16);
    EXPECT_EQ(store.readDWord(RegistryRoot + "Grid\\Common", "ColumnsCount").value_or(0), 11u);
    EXPECT_TRUE(store.readDWord(RegistryRoot + "Settings", "FindMode").has_value());

    // A second close (the tray's Exit while closing) writes nothing.
    QFile::remove(store.filePath());
    form->FormClose();
    form->close();
    EXPECT_FALSE(QFile::exists(store.filePath()));
}

TEST(MainForm, WindowPathRunsTheWindowUntilItClosesAndEndsWithZero)
{
    uitest::ClearStore();
    QTimer::singleShot(200, [] {
        ASSERT_TRUE(MainForm);
        EXPECT_TRUE(MainForm->isVisible());
        MainForm->close();
    });
    EXPECT_EQ(RunMainWindow(), 0);
    EXPECT_TRUE(qm::registry::Registry::instance().readBinary(RegistryRoot, "MainForm").has_value());
}

TEST(MainForm, TitleFollowsTheModifiedFlag)
{
    auto form = NewWindow();
    // The application's title (dialogs without a caption of their own) takes
    // the caption's text.
    EXPECT_EQ(ApplicationTitle(), form->windowTitle());
    form->UpdateCaption(false);
    EXPECT_EQ(form->windowTitle(), AppTitle + " - [untitled.qmpf]");
    EXPECT_FALSE(form->Modified());
    form->UpdateCaption(true);
    EXPECT_EQ(form->windowTitle(), AppTitle + " - [untitled.qmpf] *");
    EXPECT_EQ(ApplicationTitle(), form->windowTitle());
}

TEST(MainForm, StoredOptionsAndLayoutComeBack)
{
    uitest::ClearStore();
    {
        auto form = NewWindow();
        AppSettings->AfterScan = 1;
        form->DupGrid()->SetColumnWidth(2, 333);
        form->close();
    }
    auto form = NewWindow();
    EXPECT_EQ(AppSettings->AfterScan, 1);
    EXPECT_EQ(form->findChild<QComboBox*>("AfterScan")->currentIndex(), 1);
    EXPECT_EQ(form->DupGrid()->ColumnWidth(2), 333);
}

TEST(MainForm, WronglyTypedOrDamagedStoreValuesGiveDefaults)
{
    uitest::ClearStore();
    int durationWidth = 0;
    {
        auto fresh = NewWindow();
        durationWidth = fresh->DupGrid()->ColumnWidth(3);
    }
    EXPECT_GE(durationWidth, 50);
    uitest::ClearStore();
    Registry& store = Registry::instance();
    store.setValue(RegistryRoot + "Settings", "AfterScan", RegValue::string("two"));
    store.setValue(RegistryRoot, "MainForm", RegValue::binary("short"));
    store.setValue(RegistryRoot + "Grid\\Columns Sizes", "Column3", RegValue::binary(QByteArray(7, '\xff')));
    store.setValue(RegistryRoot + "Grid\\Positions", "Column3", RegValue::string("many"));
    // The check boxes are what Perform acts on: no stored layout hides them.
    store.setValue(RegistryRoot + "Grid\\Visible Columns", "Column0", RegValue::string("0"));
    auto form = NewWindow();
    EXPECT_EQ(AppSettings->AfterScan, 0);
    EXPECT_EQ(form->DupGrid()->ColumnWidth(3), durationWidth);
    EXPECT_TRUE(form->DupGrid()->ColumnVisible(0));
    EXPECT_EQ(form->findChild<QComboBox*>("AfterScan")->currentIndex(), 0);
}

// Choices a damaged store holds out of range read as their defaults, and the
// window shows what the program then does: an after-scan action of 200 had
// shown as "Save project and Shutdown Computer" and ended the scan in an
// empty countdown; an auto-check rule of 77 showed as "Longer paths" and
// checked nothing.
TEST(MainForm, OutOfRangeChoicesInTheStoreReadAsTheirDefaults)
{
    uitest::ClearStore();
    struct Choice {
        const char* value;
        const char* control;
        uint8_t TSettings::*setting;
        int expected;
    };
    const Choice choices[] = {
        {"AfterScan", "AfterScan", &TSettings::AfterScan, 0},
        {"AutoCheckType", "AutoCheckCombo", &TSettings::AutoCheckType, 3},
        {"FindMode", "CompareMethod", &TSettings::FindMode, 0},
        {"PerformAction", "PerformActionComboBox", &TSettings::PerformAction, 0},
    };
    for (const Choice& c : choices)
        Registry::instance().setValue(RegistryRoot + "Settings", c.value, RegValue::dword(200));
    auto form = NewWindow();
    for (const Choice& c : choices) {
        EXPECT_EQ(AppSettings->*c.setting, c.expected) << c.value;
        EXPECT_EQ(form->findChild<QComboBox*>(c.control)->currentIndex(), c.expected) << c.value;
    }
}

TEST(MainForm, BoundsOnNoScreenComeUpCentredAndOnlyAtTheFirstShow)
{
    uitest::ClearStore();
    QByteArray bounds(16, '\0');
    const qint32 values[4] = {5000, 5000, 6100, 5800};
    for (int i = 0; i < 4; ++i)
        qToLittleEndian(values[i], bounds.data() + 4 * i);
    Registry::instance().setValue(RegistryRoot, "MainForm", RegValue::binary(bounds));
    auto form = NewWindow();
    QApplication::processEvents();
    const QRect work = form->screen()->availableGeometry();
    const QRect frame = form->frameGeometry();
    // Centred on the work area; a window wider than the screen (the test
    // screen is small) keeps its title bar on it.
    EXPECT_TRUE(work.contains(frame.topLeft())) << frame.x() << "," << frame.y();
    if (frame.width() <= work.width())
        EXPECT_NEAR(frame.center().x(), work.center().x(), 2);
    else
        EXPECT_EQ(frame.left(), work.left());

    // Moved by the user, then hidden (the tray) and shown again: it stays.
    form->move(work.topLeft());
    const QPoint moved = form->pos();
    form->hide();
    form->show();
    QApplication::processEvents();
    EXPECT_EQ(form->pos(), moved) << form->pos().x() << "," << form->pos().y() << " vs " << moved.x() << "," << moved.y();
}

// Damaged bounds, which overflowed as they were read and brought the window
// up 16,777,215 pixels wide: it comes up on the screen, no wider than the
// desktop (or than its own least width).
TEST(MainForm, DamagedBoundsBringTheWindowUpOnTheScreen)
{
    constexpr qint32 kMin = std::numeric_limits<qint32>::min();
    constexpr qint32 kMax = std::numeric_limits<qint32>::max();
    const std::array<qint32, 4> damaged[] = {{-1, 0, kMax, 500}, {0, 0, kMax, 500}, {kMin, 0, kMin + 1100, 800}};
    for (const auto& values : damaged) {
        SCOPED_TRACE(testing::Message() << values[0] << ", " << values[1] << ", " << values[2] << ", " << values[3]);
        uitest::ClearStore();
        QByteArray bounds(16, '\0');
        for (int i = 0; i < 4; ++i)
            qToLittleEndian(values[i], bounds.data() + 4 * i);
        Registry::instance().setValue(RegistryRoot, "MainForm", RegValue::binary(bounds));
        auto form = NewWindow();
        QApplication::processEvents();
        const QRect frame = form->frameGeometry();
        EXPECT_TRUE(form->screen()->availableGeometry().intersects(frame)) << frame.x() << "," << frame.y();
        // The test screen is narrower than the window can be made.
        EXPECT_LE(form->width(), std::max({form->screen()->virtualGeometry().width(), form->minimumWidth(),
                                           form->minimumSizeHint().width()}));
    }
}

// On a screen smaller than the window's designed least size (1085 x 738) the
// window fits the screen's work area, maximised or restored from bounds kept
// on a larger screen, and every panel can be scrolled into view at the width
// its controls need. Each screen size runs in a child whose offscreen screen
// (with window frames) has that size.
TEST(MainForm, OnASmallScreenTheWindowFitsAndEveryPanelIsWithinReach)
{
    if (!uitest::InChild("QM_SMALL_SCREEN")) {
        const qmtest::ScratchDir dir;
        for (const char* size : {"800x600", "1024x768"}) {
            SCOPED_TRACE(size);
            const QStringList wh = QString::fromLatin1(size).split(u'x');
            const QString config = dir.write(
                QStringLiteral("screen-%1.json").arg(size),
                QStringLiteral(R"({"windowFrameMargins": true, "screens": [{"name": "small", "x": 0, "y": 0,)"
                               R"( "width": %1, "height": %2, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})")
                    .arg(wh[0], wh[1])
                    .toUtf8());
            QProcessEnvironment env;
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen:configfile=") + config);
            env.insert(QStringLiteral("QM_SMALL_SCREEN"), QString::fromLatin1(size));
            QString output;
            EXPECT_EQ(uitest::RunChildTest(QString::fromLatin1(
                                               ::testing::UnitTest::GetInstance()->current_test_info()->test_suite_name())
                                               + u'.' + ::testing::UnitTest::GetInstance()->current_test_info()->name(),
                                           env, &output),
                      0)
                << output.toStdString();
        }
        return;
    }

    const QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_EQ(QStringLiteral("%1x%2").arg(screen->size().width()).arg(screen->size().height()),
              qEnvironmentVariable("QM_SMALL_SCREEN"));
    const QRect area = screen->availableGeometry();
    const struct {
        const char* what;
        std::optional<std::array<qint32, 4>> stored;
    } cases[] = {
        {"nothing stored: maximised", std::nullopt},
        {"kept on a larger screen", std::array<qint32, 4>{40, 60, 40 + 1200, 60 + 820}},
        {"kept at the least size the window had", std::array<qint32, 4>{0, 0, 1085, 738}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        uitest::ClearStore();
        if (c.stored) {
            QByteArray bounds(16, '\0');
            for (int i = 0; i < 4; ++i)
                qToLittleEndian((*c.stored)[i], bounds.data() + 4 * i);
            Registry::instance().setValue(RegistryRoot, "MainForm", RegValue::binary(bounds));
        }
        auto form = NewWindow();
        QTest::qWaitFor([&] { return area.contains(form->frameGeometry()); }, 10000);
        EXPECT_TRUE(area.contains(form->frameGeometry()))
            << form->frameGeometry().width() << "x" << form->frameGeometry().height() << " at "
            << form->frameGeometry().x() << "," << form->frameGeometry().y();
        EXPECT_LE(form->minimumWidth() + form->frameGeometry().width() - form->width(), area.width());
        EXPECT_LE(form->minimumHeight() + form->frameGeometry().height() - form->height(), area.height());

        auto* scroll = form->findChild<QScrollArea*>("MainScrollArea");
        ASSERT_NE(scroll, nullptr);
        for (const char* name : {"FoldersPanel", "ScanPanel", "BottomPanel", "DupGrid"}) {
            SCOPED_TRACE(name);
            auto* panel = form->findChild<QWidget*>(name);
            ASSERT_NE(panel, nullptr);
            scroll->ensureWidgetVisible(panel, 0, 0);
            QApplication::processEvents();
            const QRect shown(panel->mapTo(scroll->viewport(), QPoint(0, 0)), panel->size());
            const QRect seen = shown.intersected(scroll->viewport()->rect());
            // As much of it as the view can hold, and no narrower than it needs.
            EXPECT_EQ(seen.width(), std::min(shown.width(), scroll->viewport()->width()));
            EXPECT_EQ(seen.top(), shown.top());
            EXPECT_GE(panel->width(), std::min(panel->minimumSizeHint().width(), scroll->viewport()->width()));
        }
        // Every label, button and list shows its text whole, and where the
        // screen is as wide as the common 1024 the panels need no sideways
        // scroll at all.
        EXPECT_EQ(CutTexts(scroll->widget()).join(u'\n').toStdString(), "");
        if (area.width() >= 1024)
            EXPECT_EQ(scroll->horizontalScrollBar()->maximum(), 0)
                << "panels " << scroll->widget()->width() << " in a view of " << scroll->viewport()->width();
        // The divider's rule counts the window's least width, not the smaller
        // window's: the right column may grow as in a window of that size,
        // and one dragged narrower than its controls need can be dragged back.
        auto* splitter = form->findChild<TPanelSplitter*>("VertSplitterBox");
        ASSERT_NE(splitter, nullptr);
        EXPECT_TRUE(splitter->OnCanResize(1085 - 660 - 1, 300));
        EXPECT_FALSE(splitter->OnCanResize(1085 - 660, 300));
        const int needed = splitter->PanelSize();
        const auto handleAtPanelSize = [&](int size) { return splitter->width() - size - splitter->handleWidth(); };
        ASSERT_TRUE(splitter->DragHandleTo(handleAtPanelSize(needed - 40)));
        EXPECT_TRUE(splitter->DragHandleTo(handleAtPanelSize(needed)));
        EXPECT_EQ(splitter->PanelSize(), needed);
        form->close();
    }
}

TEST(MainForm, StatusBarPlacesTheProgressBarAfterItsText)
{
    auto form = NewWindow();
    form->resize(1200, 800);
    QApplication::processEvents();
    TVXStatusBar* bar = form->StatusBar();
    ASSERT_EQ(bar->PanelCount(), 2);
    EXPECT_EQ(bar->Panel(1).Text, "Progress:");
    EXPECT_EQ(bar->Panel(1).Width, 380);
    EXPECT_EQ(bar->Panel(0).Width, bar->width() - 380);
    const QProgressBar* progress = form->ProgressBar();
    EXPECT_EQ(progress->x(), bar->Panel(0).Width + bar->fontMetrics().horizontalAdvance("Progress:") + 10);
    EXPECT_EQ(progress->width(), 380 - 76);
}

TEST(MainForm, SplitterRules)
{
    struct Case {
        int newSize, current, extent;
        bool vert, horz, scan;
    };
    // extent: window width (vert), window height (horz), top panel height (scan).
    const Case cases[] = {
        {250, 300, 1200, true, true, true},     // shrinking from a size above every floor
        {250, 279, 1200, false, true, true},    // right panel already below 280
        {150, 175, 1200, false, false, false},  // below every floor
        {539, 400, 1200, true, true, true},     // growing up to width - 661
        {540, 400, 1200, false, true, true},    // growing to width - 660 is refused
        {400, 300, 699, false, false, true},    // growth refused near the window's size; a top panel of 699 gives room
        {400, 300, 259, false, false, false},   // the top panel too small to give room
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.newSize << " from " << c.current << " in " << c.extent);
        EXPECT_EQ(VertSplitterCanResize(c.newSize, c.current, c.extent), c.vert);
        EXPECT_EQ(HorzSplitterCanResize(c.newSize, c.current, c.extent), c.horz);
        EXPECT_EQ(ScanSplitterCanResize(c.newSize, c.current, c.extent), c.scan);
    }
}

TEST(MainForm, VerticalSplitterRefusesADragThatBreaksItsRule)
{
    auto form = NewWindow();
    form->resize(1200, 800);
    QApplication::processEvents();
    auto* splitter = form->findChild<TPanelSplitter*>("VertSplitterBox");
    ASSERT_TRUE(splitter);
    const int before = splitter->PanelSize();
    // The right panel may not grow to the window width - 660.
    const int tooWide = form->width() - 660 + 10;
    EXPECT_FALSE(splitter->DragHandleTo(splitter->width() - tooWide - splitter->handleWidth()));
    EXPECT_EQ(splitter->PanelSize(), before);
    EXPECT_TRUE(splitter->DragHandleTo(splitter->width() - (before + 20) - splitter->handleWidth()));
    EXPECT_EQ(splitter->PanelSize(), before + 20);
}

TEST(MainForm, DecoSplitterCollapsesRestoresAndKeepsADraggedSize)
{
    auto form = NewWindow();
    form->resize(1200, 800);
    QApplication::processEvents();
    auto* splitter = form->findChild<TPanelSplitter*>("VertSplitterBox");
    TDecoSplitter* deco = form->DecoSplitter();
    QWidget* handle = splitter->handle(1);
    const int original = splitter->PanelSize();

    QTest::mouseDClick(handle, Qt::LeftButton, {}, QPoint(3, 5));
    EXPECT_TRUE(deco->Collapsed);
    EXPECT_EQ(splitter->PanelSize(), splitter->MinSize());
    QTest::mouseDClick(handle, Qt::LeftButton, {}, QPoint(3, 5));
    EXPECT_FALSE(deco->Collapsed);
    EXPECT_EQ(splitter->PanelSize(), original);

    // Collapse, then drag it open to a new width: that width is the one restored.
    QTest::mouseDClick(handle, Qt::LeftButton, {}, QPoint(3, 5));
    splitter->setSizes({splitter->width() - 300, 300});
    emit splitter->Moved();
    EXPECT_FALSE(deco->Collapsed);
    QTest::mouseDClick(handle, Qt::LeftButton, {}, QPoint(3, 5));
    QTest::mouseDClick(handle, Qt::LeftButton, {}, QPoint(3, 5));
    EXPECT_EQ(splitter->PanelSize(), 300);
}

TEST(MainForm, UUnchecksTheFocusedGroupsRunAndNothingFromAnEdit)
{
    auto form = NewWindow();
    // Rows: A A B A A (group A split by a sort), every file checked.
    TDGroup a, b;
    std::vector<std::unique_ptr<TDImage>> files;
    const TDGroup* order[] = {&a, &a, &b, &a, &a};
    TGridSeam* grid = form->DupGrid();
    grid->SetRowCount(5);
    for (int row = 0; row < 5; ++row) {
        files.push_back(std::make_unique<TDImage>("/music/", QString("f%1.mp3").arg(row), 1000, FILETIME{}, FILETIME{}, FILETIME{}));
        files.back()->FGroup = const_cast<TDGroup*>(order[row]);
        files.back()->FState = 2;
        grid->SetCell(0, row, 1);
        grid->SetRowObject(row, files.back().get());
    }
    auto states = [&] {
        QString s;
        for (int row = 0; row < 5; ++row)
            s += QString::number(files[row]->FState) + QString::number(grid->Cell(0, row).toInt());
        return s;
    };

    // Typed into the destination edit, "u" is text.
    auto* edit = form->findChild<TButtonEdit*>("MoveToFolder");
    edit->setFocus();
    QTest::keyClick(edit, Qt::Key_U);
    EXPECT_EQ(states(), "2121212121");
    EXPECT_EQ(edit->text(), "u");

    grid->setFocus();
    grid->SetFocusedRow(4);
    QTest::keyClick(grid, Qt::Key_U);
    EXPECT_EQ(states(), "2121210000");
    grid->SetRowCount(0);
}

// Icons of the theme are settled by the first look-up: the folder browser,
// opened before any result is listed, must not leave the results with the
// bare theme's blank pages. A fresh process on a real X server, where the
// desktop's theme is the bare one.
TEST(MainForm, FileTypeIconsAfterTheFolderBrowserWasOpenedFirst)
{
    if (!uitest::OnRealX()) {
        uitest::RunCurrentTestUnderX();
        return;
    }
    auto form = NewWindow();
    bool browsed = false;
    form->ExecDialog = [&](QDialog& dialog) {
        // The browser drawn on the screen with its folders listed: their
        // icons have been looked up.
        dialog.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        EXPECT_TRUE(QTest::qWaitFor([&] { return uitest::BrowserFoldersShown(dialog) > 0; }, 10000));
        dialog.grab();
        browsed = true;
        return int(QDialog::Rejected);
    };
    form->AddFolderButtonClick();
    ASSERT_TRUE(browsed);

    auto drawn = [](const std::function<void(QPainter&)>& draw) {
        QImage image(TFileIcons::kIconSize, TFileIcons::kIconSize, QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        draw(painter);
        return image;
    };
    TFileIcons icons;
    const int wav = icons.IndexOf("song.wav");
    ASSERT_GE(wav, 0);
    const QImage audio = drawn([&](QPainter& p) { icons.Draw(p, wav, 0, 0, false); });
    const QImage page = drawn([](QPainter& p) {
        p.drawPixmap(0, 0, QFileIconProvider().icon(QFileIconProvider::File).pixmap(TFileIcons::kIconSize));
    });
    EXPECT_NE(audio, page) << "the audio file shows the plain page";
    int opaque = 0;
    for (int y = 0; y < audio.height(); ++y)
        for (int x = 0; x < audio.width(); ++x)
            opaque += qAlpha(audio.pixel(x, y)) > 0;
    EXPECT_GT(opaque, 20) << "the audio file's icon is empty";
}

TEST(MainForm, HelpItemsReachTheDesktopOpener)
{
    qmtest::ScratchDir dir;
    const QString log = uitest::InstallFakeOpener(dir.path());
    auto form = NewWindow();
    form->findChild<QAction*>("MenuHelpHelp")->trigger();
    form->findChild<QAction*>("MenuHelpGoToHomepage")->trigger();
    form->findChild<QAction*>("MenuHelpSupport")->trigger();
    form->findChild<QAction*>("MenuHelpFAQ")->trigger();
    form->findChild<QAction*>("MenuHelpTellAFriend")->trigger();
    QStringList opened = uitest::WaitForOpened(log, 5);
    ASSERT_EQ(opened.size(), 5);
    opened.sort();
    EXPECT_TRUE(opened[0].startsWith("file://") && opened[0].endsWith("#context-1000")) << opened[0].toStdString();
    EXPECT_EQ(opened[1], TWebLinks::Home);
    EXPECT_EQ(opened[2], TWebLinks::FAQ);
    EXPECT_EQ(opened[3], TWebLinks::Support);
    EXPECT_TRUE(opened[4].startsWith("mailto:?subject=")) << opened[4].toStdString();
    // The page it opens is there.
    EXPECT_TRUE(QFile::exists(QUrl(opened[0]).toLocalFile()));
}

// Without the desktop's opener every help link says so instead of doing nothing.
TEST(MainForm, HelpLinksSayWhenTheDesktopOpenerIsMissing)
{
    qmtest::ScratchDir empty;
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(empty.path()));
    uitest::AnsweringHost host;
    SetDialogHost(&host);
    auto form = NewWindow();
    for (const char* name : {"MenuHelpHelp", "MenuHelpGoToHomepage", "MenuHelpSupport", "MenuHelpFAQ",
                             "MenuHelpTellAFriend"})
        form->findChild<QAction*>(name)->trigger();
    form->findChild<QToolButton*>("HelpFolderButton")->click();
    SetDialogHost(nullptr);
    qputenv("PATH", path);
    ASSERT_EQ(host.Errors.size(), 6) << host.Errors.join(" | ").toStdString();
    for (const QString& e : host.Errors)
        EXPECT_TRUE(e.startsWith("Cannot open ") && e.endsWith("The desktop's opener (xdg-open) could not be started."))
            << e.toStdString();
    EXPECT_TRUE(host.Errors[0].contains("quavermint-help.html")) << host.Errors[0].toStdString();
    EXPECT_TRUE(host.Errors[1].contains(TWebLinks::Home));
    EXPECT_TRUE(host.Errors[5].contains(TWebLinks::FolderFlags));
}

// An opener that finds no program for an address (no browser, no mail
// program) is not taken for success: the help items say so, with the
// opener's last line; an opener that hands the address on says nothing.
TEST(MainForm, HelpLinksSayWhenNoProgramOpensThem)
{
    const struct {
        const char* opener;
        bool told;
    } cases[] = {
        {"#!/bin/sh\necho \"xdg-open: no method available for opening '$1'\" >&2\nexit 3\n", true},
        {"#!/bin/sh\nexit 0\n", false},
    };
    const QByteArray path = qgetenv("PATH");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.opener);
        qmtest::ScratchDir bin;
        bin.write("xdg-open", c.opener);
        QFile(bin.file("xdg-open")).setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("PATH", QFile::encodeName(bin.path()) + ':' + path);
        uitest::AnsweringHost host;
        SetDialogHost(&host);
        auto form = NewWindow();
        form->findChild<QAction*>("MenuHelpSupport")->trigger();
        form->findChild<QAction*>("MenuHelpTellAFriend")->trigger();
        // Each opener's end is handled, and the opener let go, once the
        // program has said what it has to say.
        auto openersRunning = [] {
            int running = 0;
            for (const QProcess* p : QCoreApplication::instance()->findChildren<QProcess*>(Qt::FindDirectChildrenOnly))
                running += p->program() == "xdg-open";
            return running;
        };
        EXPECT_TRUE(QTest::qWaitFor([&] { return openersRunning() == 0; }, 20000)) << "an opener never ended";
        SetDialogHost(nullptr);
        qputenv("PATH", path);
        if (!c.told) {
            EXPECT_TRUE(host.Errors.isEmpty()) << host.Errors.join(" | ").toStdString();
            continue;
        }
        ASSERT_EQ(host.Errors.size(), 2) << host.Errors.join(" | ").toStdString();
        EXPECT_TRUE(host.Errors.contains("Cannot open " + TWebLinks::Support
                                         + "\r\nNo program to open it was found (xdg-open ended with code 3):\r\n"
                                           "xdg-open: no method available for opening '"
                                         + TWebLinks::Support + "'"))
            << host.Errors.join(" | ").toStdString();
        EXPECT_EQ(host.Errors.filter("Cannot open a new mail message\r\nNo program to open it was found").size(), 1)
            << host.Errors.join(" | ").toStdString();
    }
}

namespace {

QByteArray ShippedHelpPage()
{
    QFile shipped(":/help.html");
    return shipped.open(QIODevice::ReadOnly) ? shipped.readAll() : QByteArray();
}

} // namespace

// The help page names every command of the window: each menu and popup
// item, each button and each choice of the window's drop-down lists.
TEST(MainForm, HelpPageNamesEveryCommandOfTheWindow)
{
    auto form = NewWindow();
    QTextDocument document;
    document.setHtml(QString::fromUtf8(ShippedHelpPage()));
    const QString help = document.toPlainText().simplified();
    ASSERT_FALSE(help.isEmpty());
    QStringList captions;
    for (const QAction* a : form->findChildren<QAction*>())
        if (a->isVisible())  // not the tool bar's hidden show/hide item
            captions << a->text();
    for (const QAbstractButton* b : form->findChildren<QAbstractButton*>())
        captions << b->text();
    for (const QComboBox* box : form->findChildren<QComboBox*>())
        if (box->objectName() != "DBComboBox")  // the cache names are the user's
            for (int i = 0; i < box->count(); ++i)
                captions << box->itemText(i);
    QStringList missing;
    for (QString caption : captions) {
        caption.remove(u'&');
        caption = caption.trimmed();
        if (caption.endsWith("..."))
            caption.chop(3);
        if (!caption.isEmpty() && !help.contains(caption, Qt::CaseInsensitive) && !missing.contains(caption))
            missing << caption;
    }
    EXPECT_TRUE(missing.isEmpty()) << missing.join(" | ").toStdString();
}

// The copy of the help page the browser opens is the shipped page whenever
// it differs, also when a stale copy has the same size.
TEST(MainForm, TheHelpPageCopyFollowsTheShippedPage)
{
    const QByteArray page = ShippedHelpPage();
    const QUrl url = HelpUrl(1010);
    EXPECT_EQ(url.fragment(), "context-1010");
    const QString copy = url.toLocalFile();
    EXPECT_EQ(qmtest::readFile(copy), page);
    for (const QByteArray& stale : {QByteArray(page.size(), 'x'), QByteArray("old")}) {
        ASSERT_TRUE(qmtest::writeFile(copy, stale));
        EXPECT_EQ(HelpUrl(1000).toLocalFile(), copy);
        EXPECT_EQ(qmtest::readFile(copy), page);
    }
    // Both contexts lead somewhere on the page.
    for (const char* anchor : {"id=\"context-1000\"", "id=\"context-1010\""})
        EXPECT_TRUE(page.contains(anchor)) << anchor;
}

// A pipe in the copy's place is not read (the window would wait for a
// writer for ever) but replaced by the page; a folder there cannot be, and
// the reason names the copy. An alarm fails the test if the pipe is read.
TEST(MainForm, TheHelpPageCopyIsNeverReadFromAPipeNorHandedOnWhenItCannotBePut)
{
    const QByteArray page = ShippedHelpPage();
    const QString copy = HelpUrl(1000).toLocalFile();
    QFile::remove(copy);
    ASSERT_EQ(::mkfifo(QFile::encodeName(copy).constData(), 0600), 0);
    ::alarm(20);
    QString error;
    EXPECT_EQ(HelpUrl(1000, &error).toLocalFile(), copy);
    ::alarm(0);
    EXPECT_TRUE(error.isEmpty()) << error.toStdString();
    EXPECT_TRUE(QFileInfo(copy).isFile());
    EXPECT_EQ(qmtest::readFile(copy), page);

    ASSERT_TRUE(QFile::remove(copy));
    ASSERT_TRUE(QDir().mkpath(copy));
    EXPECT_TRUE(HelpUrl(1000, &error).isEmpty());
    EXPECT_TRUE(error.startsWith("Cannot write the help page to " + copy + "\r\n")) << error.toStdString();
    ASSERT_TRUE(QDir().rmdir(copy));
    EXPECT_EQ(qmtest::readFile(HelpUrl(1000).toLocalFile()), page);
}

TEST(MainForm, MinimisingWithoutATrayOnlyMinimises)
{
    auto form = NewWindow();
    AppSettings->MinimizeToTray = true;
    form->showMinimized();
    QApplication::processEvents();
    EXPECT_FALSE(form->InTray());
    EXPECT_FALSE(form->TrayIcon()->isVisible());
}

namespace {

// The pixel heights the results columns draw with, by column.
QList<int> ColumnFontPixels(TMainForm& form)
{
    QList<int> pixels;
    for (int c = 0; c < 11; ++c)
        pixels << QFontInfo(form.DupGrid()->Column(c)->Font()).pixelSize();
    return pixels;
}

} // namespace

// The results columns' fonts follow the screen: at 96 dpi all of them draw
// at the application font's height; at 120 dpi (in a child process whose
// screen has that DPI) every one is 1.25 times as high, the similarity
// column's 7 points excepted, and so is the row height.
TEST(MainFormDpi, At120DpiTheSimilarityFontAndRowHeightScale)
{
    const double points = QApplication::font().pointSizeF();
    if (uitest::InChild("QM_UI_DPI_CHILD")) {
        auto form = NewWindow();
        ASSERT_EQ(qRound(form->screen()->logicalDotsPerInch()), 120);
        const QList<int> pixels = ColumnFontPixels(*form);
        const int scaled = qRound(points * 96.0 / 72.0 * 1.25);
        for (int c = 0; c < 11; ++c)
            EXPECT_EQ(pixels[c], c == 9 ? qRound(7 * 120.0 / 72.0) : scaled) << "column " << c;
        EXPECT_EQ(form->DupGridRowHeight(), 23);  // 18 x 1.25 rounded
        return;
    }
    {
        auto form = NewWindow();
        ASSERT_EQ(qRound(form->screen()->logicalDotsPerInch()), 96);
        EXPECT_EQ(ColumnFontPixels(*form), QList<int>(11, qRound(points * 96.0 / 72.0)));
    }
    // The off-screen platform takes its screen's logical DPI from a file.
    qmtest::ScratchDir dir;
    const QString config = dir.write("screen.json",
        R"({"screens": [{"name": "Dpi120", "x": 0, "y": 0, "width": 1600, "height": 1000,
                         "logicalDpi": 120, "logicalBaseDpi": 96, "dpr": 1}]})");
    QProcessEnvironment env;
    env.insert("QM_UI_DPI_CHILD", "1");
    env.insert("QT_QPA_PLATFORM", "offscreen:configfile=" + config);
    // Unscaled, so the screen's DPI is the logical DPI the window sees.
    env.insert("QT_ENABLE_HIGHDPI_SCALING", "0");
    QString out;
    EXPECT_EQ(uitest::RunChildTest("MainFormDpi.*", env, &out), 0) << out.toStdString();
}

// A store that cannot be written at close is reported, and the close ends.
TEST(MainFormStore, UnwritableStoreIsReportedAtClose)
{
    if (uitest::InChild("QM_UI_STORE_CHILD")) {
        // The test program points every run at a scratch store; this run
        // takes the unwritable one before anything opens the store.
        qputenv("QUAVERMINT_REGISTRY_FILE", qgetenv("QM_UI_STORE_CHILD"));
        auto form = NewWindow();
        form->close();
        EXPECT_TRUE(form->Closed());
        EXPECT_TRUE(form->CloseError().contains("could not be saved")) << form->CloseError().toStdString();
        return;
    }
    QProcessEnvironment env;
    // Nothing, not even root, can make a folder under /proc.
    env.insert("QM_UI_STORE_CHILD", "/proc/quavermint-no-store/registry.reg");
    QString out;
    EXPECT_EQ(uitest::RunChildTest("MainFormStore.*", env, &out), 0) << out.toStdString();
}

TEST(MainForm, LongEngineLoopsKeepTheWindowPaintedWithoutUserInput)
{
    auto form = NewWindow();
    bool ran = false;
    QMetaObject::invokeMethod(form.get(), [&ran] { ran = true; }, Qt::QueuedConnection);
    LongLoopStep();
    EXPECT_TRUE(ran);
    form->close();
    // After the close the engine's loops no longer reach the window.
    ran = false;
    QMetaObject::invokeMethod(QCoreApplication::instance(), [&ran] { ran = true; }, Qt::QueuedConnection);
    LongLoopStep();
    EXPECT_FALSE(ran);
    QCoreApplication::processEvents();
}

// The window manager's close also arrives while a command lets the other
// events run in its middle (New Project and Start Scan stopping the
// preview, an engine loop sorting the results): the command runs to its
// end with the finder and the settings still there, and the window closes
// once it has returned. A close taken at once freed them under the command.
TEST(MainForm, ACloseInTheMiddleOfACommandWaitsForTheCommandToReturn)
{
    uitest::ClearStore();
    uitest::AnsweringHost host;
    SetDialogHost(&host);
    const std::vector<std::pair<const char*, std::function<void(TMainForm&)>>> commands = {
        {"New Project", [](TMainForm& form) { form.ActionNewScanExecute(); }},
        {"Start Scan", [](TMainForm& form) { form.ActionStartScanExecute(); }},
        {"an engine loop", [](TMainForm&) { LongLoopStep(); }},
    };
    for (const auto& [what, command] : commands) {
        auto form = NewWindow();
        // New Project ends in the folder browser, which is cancelled.
        form->ExecDialog = [](QDialog&) { return int(QDialog::Rejected); };
        TMainForm* window = form.get();
        QMetaObject::invokeMethod(window, [window] { window->close(); }, Qt::QueuedConnection);
        command(*form);
        EXPECT_FALSE(form->Closed()) << what;
        EXPECT_TRUE(qmtest::RunEventsUntil([&] { return form->Closed(); }, 10000)) << what;
    }
    EXPECT_EQ(host.Errors, QStringList{"Please add at least one folder to scan."});
    SetDialogHost(nullptr);
}

// The similarity bar turns red at or below the chosen minimum from the
// start, not only after the first scan.
TEST(MainForm, SimilarityLowBoundFollowsTheStoredSimilarityFromCreation)
{
    uitest::ClearStore();
    {
        auto form = NewWindow();
        EXPECT_EQ(static_cast<TGxProgressColumn*>(form->DupGrid()->Column(9))->LowValueBound(), 71);
        AppSettings->Similarity = 85.5f;
        form->close();
    }
    auto form = NewWindow();
    EXPECT_EQ(static_cast<TGxProgressColumn*>(form->DupGrid()->Column(9))->LowValueBound(), 86);
}

// From the keyboard the results popup opens below the focused row: with the
// Menu key (a keyboard context-menu event, as the platform sends it) and
// with Shift+F10, which the platform leaves to the program.
TEST(MainForm, KeyboardOpensTheResultsPopupAtTheFocusedRow)
{
    uitest::ClearStore();
    auto form = NewWindow();
    form->resize(1200, 800);
    QApplication::setActiveWindow(form.get());
    std::vector<uitest::Member> members;
    for (int i = 0; i < 12; ++i)
        members.push_back({"/music/", QString("song%1.mp3").arg(i), 1000 + i});
    uitest::AddResultGroups({members});
    form->DoAutoSelect2();
    TGridSeam* grid = form->DupGrid();
    grid->setFocus();
    grid->SetFocusedRow(9);
    QMenu* popup = form->DupGridPopupMenu();
    const TRect row = grid->GetRowRect(9);
    const QPoint rowBottom = grid->viewport()->mapToGlobal(QPoint(0, row.Bottom));
    auto expectAtRow = [&](const char* how) {
        ASSERT_TRUE(popup->isVisible()) << how;
        EXPECT_NEAR(popup->pos().y(), rowBottom.y(), 2) << how;
        EXPECT_GE(popup->pos().x(), grid->viewport()->mapToGlobal(QPoint(0, 0)).x()) << how;
        popup->hide();
    };

    const QPoint centre = grid->rect().center();
    QContextMenuEvent menuKey(QContextMenuEvent::Keyboard, centre, grid->mapToGlobal(centre));
    QApplication::sendEvent(grid, &menuKey);
    expectAtRow("Menu key");

    QTest::keyClick(grid, Qt::Key_F10, Qt::ShiftModifier);
    expectAtRow("Shift+F10");
    grid->SetRowCount(0);
}

// A list with the keyboard focus shows it even before a row is current: the
// folder list (empty, or with rows of which none is current) and the tag list.
TEST(MainForm, FolderAndTagListsShowTheFocusWithoutACurrentRow)
{
    uitest::ClearStore();
    auto form = NewWindow();
    QApplication::setActiveWindow(form.get());
    qmtest::ScratchDir dir;
    QDir().mkpath(dir.path() + "/a");
    for (TGridSeam* grid : {form->FoldersGrid(), form->TagsGrid()}) {
        ASSERT_FALSE(grid->IsValidRow(grid->FocusedRow())) << grid->objectName().toStdString();
        form->DupGrid()->setFocus();
        const QImage unfocused = grid->viewport()->grab().toImage();
        grid->setFocus();
        ASSERT_TRUE(grid->hasFocus());
        const QImage focused = grid->viewport()->grab().toImage();
        // The mark runs along the body's edge, below the header.
        const TRect body = grid->GetBodyRect();
        int changed = 0;
        for (int x = body.Left; x < body.Right; ++x)
            for (int y : {body.Top + 1, body.Bottom - 2})
                changed += focused.pixel(x, y) != unfocused.pixel(x, y);
        EXPECT_GT(changed, (body.Right - body.Left) / 2) << grid->objectName().toStdString();
    }
    // Once a row is current, its own focus frame takes over.
    form->AddFolders({dir.path() + "/a"});
    EXPECT_TRUE(form->FoldersGrid()->IsValidRow(form->FoldersGrid()->FocusedRow()));
}

TEST(MainForm, ASettingsFileDamagedAtStartIsKeptAsideAndNamedOnceTheWindowShows)
{
    uitest::ClearStore();
    const QString path = Registry::instance().filePath();
    const QByteArray damaged = "Windows Registry Editor Version 5.00\n[HKEY_CURRENT_USER\\Software\n\"Volume\"=dword:5\n";
    ASSERT_TRUE(qmtest::writeFile(path, damaged));
    uitest::AnsweringHost host;
    SetDialogHost(&host);
    audio::init();
    auto form = std::make_unique<TMainForm>();
    // Kept aside at start, before anything can be written over it.
    const QString copy = Registry::instance().lastDamagedCopy();
    ASSERT_FALSE(copy.isEmpty());
    EXPECT_EQ(qmtest::readFile(copy), damaged);
    EXPECT_NE(qmtest::readFile(path), damaged);
    EXPECT_TRUE(host.Errors.isEmpty()) << "told before the window shows";

    form->show();
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents();
    ASSERT_EQ(host.Errors.size(), 1);
    EXPECT_TRUE(host.Errors[0].contains(copy)) << host.Errors[0].toStdString();
    EXPECT_TRUE(host.Errors[0].contains(path)) << host.Errors[0].toStdString();
    // Once only: a later show (back from the tray) says nothing again.
    form->hide();
    form->show();
    QApplication::processEvents();
    EXPECT_EQ(host.Errors.size(), 1);
    form.reset();
    SetDialogHost(nullptr);
    EXPECT_EQ(qmtest::readFile(copy), damaged);
}
