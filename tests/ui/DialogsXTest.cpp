// The window's dialogs on a real X server with a window manager (the test
// runs itself again inside scripts/xsession: Xvfb and openbox): each one,
// shown at the size it opens with, fits the screen, shows every caption,
// list item and choice whole, and keeps its size unless it is sizeable. With QM_UI_SHOT_DIR set, a picture of each is
// kept for a person to look at.
#include "MainWindowFixture.h"

#include "core/dialogs/VXDialogs.h"
#include "core/services/SettingsUnit.h"
#include "platform/AudioLayer.h"
#include "support/TestSupport.h"
#include "ui/CompareFoldersForm.h"
#include "ui/ExcludeForm.h"
#include "ui/FilterForm.h"
#include "ui/GridSeam.h"
#include "shell/DODevizOzevuzuzu.h"
#include "ui/MainUnit.h"
#include "ui/MruUnit.h"
#include "ui/MsgDlg.h"
#include "ui/OptionsForm.h"
#include "ui/QuickCheckForm.h"
#include "ui/SmallDialogs.h"
#include "ui/YesNoForm.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTextEdit>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>

namespace {

QImage ScreenShot(const QWidget& window)
{
    const QRect frame = window.frameGeometry();
    return QGuiApplication::primaryScreen()
        ->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height())
        .toImage();
}

void KeepShot(const QWidget& window, const QString& name)
{
    if (qEnvironmentVariableIsSet("QM_UI_SHOT_DIR"))
        ScreenShot(window).save(qEnvironmentVariable("QM_UI_SHOT_DIR") + u'/' + name + QStringLiteral(".png"));
}

// Shows the dialog as its owner would and waits until the window manager
// has framed it.
void ShowFramed(QWidget& dialog)
{
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    // Now and then a dialog never learns the frame the window manager gave
    // it; what is checked below holds framed or not, so that wait is short.
    (void)QTest::qWaitFor([&] { return dialog.frameGeometry() != dialog.geometry(); }, 3000);
}

// The modal box of kind T once it has come up, been framed and (given the
// window manager time to place it) come to lie inside `area`; none when no
// such box came up.
template <typename T>
T* FramedModal(const QRect& area)
{
    (void)QTest::qWaitFor([] { return qobject_cast<T*>(QApplication::activeModalWidget()); }, 10000);
    auto* box = qobject_cast<T*>(QApplication::activeModalWidget());
    if (!box)
        return nullptr;
    ShowFramed(*box);
    (void)QTest::qWaitFor([&] { return area.contains(box->frameGeometry()); }, 10000);
    return box;
}

// What of the dialog does not fit the room it has: the caption of a label,
// button, check box, group box or page tab, the longest choice of a drop-down
// list, or an item of a list that needs a sideways scroll bar.
QStringList Cut(const QWidget& dialog)
{
    QStringList cut;
    auto check = [&](const QWidget* w, const QString& text, int needed, int room) {
        if (needed > room)
            cut << QStringLiteral("%1 \"%2\": needs %3, has %4").arg(w->objectName(), text).arg(needed).arg(room);
    };
    for (const QLabel* label : dialog.findChildren<QLabel*>()) {
        if (!label->isVisible() || label->text().isEmpty() || label->wordWrap() || !label->pixmap().isNull())
            continue;
        const QSize text = label->fontMetrics().size(0, label->text());
        check(label, label->text(), text.width(), label->contentsRect().width() - 2 * label->margin());
        check(label, label->text(), text.height(), label->contentsRect().height() - 2 * label->margin());
    }
    for (const QAbstractButton* button : dialog.findChildren<QAbstractButton*>()) {
        if (!button->isVisible() || button->text().isEmpty() || button->parent()->inherits("QTabBar")
            || button->parent()->inherits("QLineEdit"))
            continue;
        check(button, button->text(), button->minimumSizeHint().width(), button->width());
    }
    for (const QGroupBox* box : dialog.findChildren<QGroupBox*>())
        if (box->isVisible())
            check(box, box->title(), box->minimumSizeHint().width(), box->width());
    for (const QTabBar* tabs : dialog.findChildren<QTabBar*>())
        for (int i = 0; tabs->isVisible() && i < tabs->count(); ++i)
            check(tabs, tabs->tabText(i), tabs->fontMetrics().horizontalAdvance(QString(tabs->tabText(i)).remove(u'&')),
                  tabs->tabRect(i).width() - 8);
    for (const QComboBox* combo : dialog.findChildren<QComboBox*>())
        if (combo->isVisible())
            check(combo, combo->currentText(), combo->sizeHint().width(), combo->width());
    for (const QListWidget* list : dialog.findChildren<QListWidget*>())
        if (list->isVisible() && list->horizontalScrollBar()->isVisible())
            check(list, list->count() ? list->item(0)->text() : QString(), list->horizontalScrollBar()->maximum(), 0);
    return cut;
}

// Shows the dialog, checks that it lies on the screen, that nothing of it
// is cut and that a fixed dialog cannot be resized, and keeps its picture.
void Look(QWidget& dialog, const QString& name, bool fixed = true)
{
    ShowFramed(dialog);
    if (fixed) {
        EXPECT_EQ(dialog.minimumSize(), dialog.maximumSize()) << name.toStdString();
    }
    // The window manager may still be placing the framed dialog.
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    (void)QTest::qWaitFor([&] { return screen.contains(dialog.frameGeometry()); }, 10000);
    EXPECT_TRUE(screen.contains(dialog.frameGeometry())) << name.toStdString();
    const QStringList cut = Cut(dialog);
    EXPECT_TRUE(cut.isEmpty()) << name.toStdString() << ":\n" << cut.join(u'\n').toStdString();
    KeepShot(dialog, name);
}

struct DialogsX : uitest::MainWindowTest {
    void Prepare() override { form->resize(1200, 800); }
};

} // namespace

TEST_F(DialogsX, EveryDialogReadsWholeAtTheSizeItOpensWith)
{
    if (!uitest::OnRealX())
        return uitest::RunCurrentTestUnderX();

    {
        TOptionsForm options(form.get());
        for (int page = 0; page < options.PageControl->count(); ++page) {
            options.PageControl->setCurrentIndex(page);
            Look(options, QStringLiteral("options-%1").arg(page));
        }
    }
    {
        TQuickCheckForm quick(form.get());
        Look(quick, QStringLiteral("quickcheck"));
    }
    {
        // A folder of an everyday path length: the test runner's scratch
        // folders nest deep enough to need the list's sideways scroll bar.
        qmtest::SharedScratchDir shortRoot;
        AppSettings->Filter().SetFolders({shortRoot.path() + QStringLiteral("/music/")});
        TFilterForm filter(form.get());
        Look(filter, QStringLiteral("filter"));
    }
    {
        TExcludeForm exclude(form.get());
        Look(exclude, QStringLiteral("exclude"));
    }
    {
        TCompareFoldersForm compare(form.get());
        Look(compare, QStringLiteral("comparefolders"));
    }
    {
        TTagsForm tags(*AppSettings, form.get());
        Look(tags, QStringLiteral("tags"));
    }
    {
        const QString song = dir.write("Some song.mp3", "audio");
        TRenameFileForm rename(song, form.get());
        Look(rename, QStringLiteral("rename"));
    }
    {
        TResultForm result(form.get());
        result.ResultMemo->setPlainText(TMainForm::SummaryLines(3, 7, {}, {}).join(u'\n'));
        Look(result, QStringLiteral("result"), false);
        EXPECT_EQ(result.minimumSize(), QSize(400, 100));
    }
    {
        TAboutForm about(form.get());
        Look(about, QStringLiteral("about"));
    }
    for (int action = 2; action <= 6; ++action) {
        TShutForm shut(action, form.get());
        Look(shut, QStringLiteral("countdown-%1").arg(action));
        shut.CancelButton->click();
    }
    {
        TMessageDlg dlg;
        dlg.SetCheckBox(true);
        dlg.IniSection = QStringLiteral("Test");
        dlg.SetIniItem(QStringLiteral("Shown"));
        QTimer::singleShot(0, [&] {
            (void)QTest::qWaitFor([&] { return dlg.Form() && dlg.Form()->isVisible(); }, 10000);
            if (TMessageForm* shown = dlg.Form()) {
                Look(*shown, QStringLiteral("message"));
                shown->done(mrOk);
            }
        });
        dlg.Execute(QStringLiteral("Items are sorted without breaking the groups.\r\nIf you want to sort regardless "
                                   "of the groups, go to File->Options->Columns and un-tick \"Preserve group "
                                   "integrity on sort\"."),
                    mtInformation, MsgButtons({mbOK}));
    }
}

namespace {

// Files below folders of long names, as a deep music collection has them.
QString LongPath(const QString& root, int i)
{
    return root + QStringLiteral("/%1/").arg(QString(70, QChar('a' + i)))
         + QStringLiteral("Some Artist - Some Album (Deluxe Edition, Remastered)/")
         + QStringLiteral("%1 - A Track Whose Name Goes On And On Without End.mp3").arg(i + 1, 2, 10, QChar('0'));
}

// What of a text view is off its right edge, and whether it lies on the screen.
void ExpectReadsWhole(const QWidget& window, const QAbstractScrollArea& view, const QTextDocument& text,
                      const QString& name)
{
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_TRUE(screen.contains(window.frameGeometry())) << name.toStdString();
    EXPECT_EQ(qmtest::lineCutAtTheRightEdge(view.viewport(), &text).toStdString(), "") << name.toStdString();
    EXPECT_FALSE(view.horizontalScrollBar()->isVisible()) << name.toStdString();
}

} // namespace

// The boxes that list files: Delete from Disk's error box for eight files of
// long paths that stayed, and Perform's list of files to confirm. Each lies
// on the screen with its buttons, and every path reads whole across lines.
TEST_F(DialogsX, BoxesThatListLongPathsStayOnTheScreenAndReadWhole)
{
    if (!uitest::OnRealX())
        return uitest::RunCurrentTestUnderX();
    const QString root = dir.path() + QStringLiteral("/music");
    std::vector<uitest::Member> members;
    for (int i = 0; i < 8; ++i) {
        const QFileInfo file(dir.write(LongPath(root, i).mid(dir.path().size() + 1), "audio"));
        members.push_back({file.path() + u'/', file.fileName(), file.size(), 1});
    }
    uitest::AddResultGroups({{members[0], members[1], members[2], members[3]},
                             {members[4], members[5], members[6], members[7]}});
    form->DoAutoSelect2();
    TGridSeam* grid = form->DupGrid();

    // The files go behind the program's back after the question, and the
    // error box is the real one.
    struct Host : uitest::AnsweringHost {
        std::function<void()> BeforeYes;
        bool ConfirmBox(const QString&) override
        {
            BeforeYes();
            return true;
        }
        void ShowErrorBox(const QString& text) override { ::ShowErrorBox(text, nullptr); }
    } real;
    real.BeforeYes = [&] { QDir(root).removeRecursively(); };
    SetDialogHost(&real);
    bool looked = false;
    QTimer::singleShot(0, [&] {
        const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
        auto* box = FramedModal<QMessageBox>(screen);
        if (!box)
            return;
        QAbstractButton* ok = box->button(QMessageBox::Ok);
        EXPECT_TRUE(screen.contains(QRect(ok->mapToGlobal(QPoint(0, 0)), ok->size())));
        if (auto* text = box->findChild<QTextEdit*>(); text && text->isVisible()) {
            ExpectReadsWhole(*box, *text, *text->document(), QStringLiteral("delete-from-disk-error"));
            looked = text->toPlainText().contains(members[7].name);
        }
        KeepShot(*box, QStringLiteral("delete-from-disk-error"));
        ok->click();
    });
    grid->SelectAll();
    form->DeleteImageMenuClick();
    SetDialogHost(&host);
    EXPECT_TRUE(looked) << "the error box did not show every failure";
    EXPECT_EQ(grid->RowCount(), 8);

    // Perform's confirmation, as a move would ask it.
    QStringList paths;
    for (int i = 0; i < 8; ++i)
        paths << LongPath(root, i);
    TYesNoForm confirm(QStringLiteral("Do you want to move these 8 files to \"%1\"?")
                           .arg(dir.path() + QStringLiteral("/A destination folder with a long name of its own/")),
                       paths, form.get());
    ShowFramed(confirm);
    ExpectReadsWhole(confirm, *confirm.Memo, *confirm.Memo->document(), QStringLiteral("perform-confirmation"));
    KeepShot(confirm, QStringLiteral("perform-confirmation"));
}

// Every kind of message box the program shows, given a text taller than the
// screen, over a maximised main window (whose frame is not a box's frame):
// once the window manager has framed it, the whole box lies on the screen
// with every button it has, and its text reads whole.
TEST_F(DialogsX, EveryMessageBoxKeepsItsFrameAndButtonsOnTheScreen)
{
    if (!uitest::OnRealX())
        return uitest::RunCurrentTestUnderX();
    form->showMaximized();
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->isMaximized() && form->frameGeometry() != form->geometry(); }, 10000));
    QStringList lines;
    for (int i = 0; i < 150; ++i)
        lines << LongPath(dir.path(), i % 26);
    const QString tall = lines.join(u'\n');
    TMostRecentFiles recent;
    QMenu menu;
    recent.SetOwnerMenu(&menu);
    recent.OnMenuClick = [](const QString&) {};
    // A recent project that is gone, its name as long as a path may be.
    recent.AddFile(dir.path() + u'/' + QString(4000, u'x') + QStringLiteral(".qmp"));

    const std::vector<std::pair<QString, std::function<void()>>> boxes = {
        {QStringLiteral("error"), [&] { ::ShowErrorBox(tall, form.get()); }},
        {QStringLiteral("confirmation"), [&] { (void)::ConfirmBox(tall, nullptr); }},
        {QStringLiteral("shell report"), [&] { ShellActionReport(QStringLiteral("Error"), tall); }},
        {QStringLiteral("message dialog"),
         [&] {
             // With what sits below its text: the check box and the gauge.
             TMessageDlg dlg;
             dlg.SetCheckBox(true);
             dlg.IniSection = QStringLiteral("Test");
             dlg.SetIniItem(QStringLiteral("Tall"));
             dlg.GaugeMaxValue = 10;
             dlg.Execute(tall, mtInformation, MsgButtons({mbYes, mbNo}));
         }},
        {QStringLiteral("recent file gone"), [&] { recent.Choose(0); }},
    };
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    for (const auto& [name, show] : boxes) {
        bool looked = false;
        QTimer::singleShot(0, [&, name = name] {
            auto* box = FramedModal<QDialog>(screen);
            if (!box)
                return;
            EXPECT_TRUE(screen.contains(box->frameGeometry()))
                << name.toStdString() << ": frame " << box->frameGeometry().y() << "+" << box->frameGeometry().height()
                << " on a work area " << screen.y() << "+" << screen.height();
            int buttons = 0;
            for (const QPushButton* button : box->findChildren<QPushButton*>()) {
                if (!button->isVisible())
                    continue;
                ++buttons;
                EXPECT_TRUE(screen.contains(QRect(button->mapToGlobal(QPoint(0, 0)), button->size())))
                    << name.toStdString() << ": " << button->text().toStdString();
            }
            EXPECT_GT(buttons, 0) << name.toStdString();
            for (const QWidget* child : box->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
                if (child->isVisible())
                    EXPECT_TRUE(box->rect().contains(child->geometry()))
                        << name.toStdString() << ": " << child->objectName().toStdString() << " lies outside the box";
            const auto* text = box->findChild<QTextEdit*>();
            EXPECT_TRUE(text && text->isVisible()) << name.toStdString() << ": the text is not one that wraps long paths";
            if (text && text->isVisible())
                ExpectReadsWhole(*box, *text, *text->document(), name);
            KeepShot(*box, QStringLiteral("tall-") + QString(name).replace(u' ', u'-'));
            looked = true;
            box->done(0);
        });
        show();
        EXPECT_TRUE(looked) << name.toStdString();
    }
}

// Two monitors side by side: a box over the main window on the right one
// is fitted to and kept on that monitor's work area, not the first one's.
TEST_F(DialogsX, ABoxFitsTheMonitorOfItsOwner)
{
    if (!uitest::OnRealX())
        return uitest::RunCurrentTestUnderX({"--two-screens"});
    if (QGuiApplication::screens().size() < 2)
        GTEST_SKIP() << "the X server shows one monitor";
    QScreen* right = QGuiApplication::screens().at(1);
    form->move(right->geometry().topLeft() + QPoint(50, 50));
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->screen() == right; }, 10000));
    QStringList lines;
    for (int i = 0; i < 150; ++i)
        lines << LongPath(dir.path(), i % 26);
    bool looked = false;
    QTimer::singleShot(0, [&] {
        const QRect area = right->availableGeometry();
        auto* box = FramedModal<QMessageBox>(area);
        if (!box)
            return;
        EXPECT_TRUE(area.contains(box->frameGeometry()))
            << box->frameGeometry().x() << "," << box->frameGeometry().y() << " " << box->frameGeometry().width()
            << "x" << box->frameGeometry().height();
        looked = true;
        box->done(0);
    });
    ::ShowErrorBox(lines.join(u'\n'), form.get());
    EXPECT_TRUE(looked);
}
