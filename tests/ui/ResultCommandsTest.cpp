// Acting on the results in the real window, on files in a scratch folder:
// the popup menu and its enabling, the grid's keys, rename, Delete from
// Disk into the scratch trash, Perform with each action and its warnings,
// the failure log, and the CSV export read back.
#include "MainWindowFixture.h"

#include "core/scan/DFinder.h"
#include "core/scan/DImage.h"
#include "core/dialogs/VXDialogs.h"
#include "core/services/DialogHost.h"
#include "core/services/SettingsUnit.h"
#include "core/services/VXUtils.h"
#include "platform/AudioLayer.h"
#include "support/TestSupport.h"
#include "ui/DeleteFilesForm.h"
#include "ui/GridSeam.h"
#include "ui/MainUnit.h"
#include "ui/PerformFiles.h"
#include "ui/SmallDialogs.h"
#include "ui/VXStatusBar.h"
#include "ui/YesNoForm.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using uitest::AnsweringHost;

// Splits CSV text (RFC 4180) into records of fields.
QList<QStringList> ParseCsv(const QString& text)
{
    QList<QStringList> records;
    QStringList record;
    QString field;
    bool quoted = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (quoted) {
            if (c == u'"' && i + 1 < text.size() && text.at(i + 1) == u'"') {
                field += u'"';
                ++i;
            } else if (c == u'"') {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == u'"') {
            quoted = true;
        } else if (c == u',') {
            record << field;
            field.clear();
        } else if (c == u'\r' && i + 1 < text.size() && text.at(i + 1) == u'\n') {
            record << field;
            records << record;
            record.clear();
            field.clear();
            ++i;
        } else {
            field += c;
        }
    }
    return records;
}

struct ResultCommands : uitest::MainWindowTest {
    TGridSeam* grid = nullptr;
    QString music;  // the listed folder, ending with "/"

    // What the dialogs showed and how they are answered.
    bool YesNoAnswer = true;
    QString YesNoText, LogText, NewName;
    int YesNoShown = 0;
    std::function<void()> WhileAsking;  // runs while the list of files is shown

    void Prepare() override
    {
        form->ExecDialog = [this](QDialog& dialog) {
            if (auto* yesNo = qobject_cast<TYesNoForm*>(&dialog)) {
                ++YesNoShown;
                YesNoText = yesNo->Memo->toPlainText();
                if (WhileAsking)
                    WhileAsking();
                return int(YesNoAnswer ? QDialog::Accepted : QDialog::Rejected);
            }
            if (auto* progress = qobject_cast<TDeleteFilesForm*>(&dialog)) {
                progress->RunToEnd();
                LogText = progress->ErrorMemo->toPlainText();
                return int(QDialog::Accepted);
            }
            if (auto* rename = qobject_cast<TRenameFileForm*>(&dialog)) {
                rename->NewFileName->setText(NewName);
                rename->OnError = [this](const QString& text) { host.Errors << text; };
                return int(rename->OKButtonClick() ? QDialog::Accepted : QDialog::Rejected);
            }
            return int(QDialog::Rejected);
        };
        form->resize(1200, 800);
    }
    void SetUp() override
    {
        MainWindowTest::SetUp();
        grid = form->DupGrid();
        music = dir.path() + "/music/";
        Finder->FFolders.push_back({music, 0});
        AppSettings->RemoveSingleFileGroups = false;
        AppSettings->ShowMoveWarning = true;
        AppSettings->ShowDelWholeGroupWarning = true;
    }

    // Groups of real files below the listed folder, given as relative paths;
    // a name starting with "*" is checked (state 1).
    void MakeGroups(const std::vector<std::vector<QString>>& groups)
    {
        std::vector<std::vector<uitest::Member>> made;
        for (const auto& members : groups) {
            made.emplace_back();
            for (QString name : members) {
                const bool checked = name.startsWith(u'*');
                if (checked)
                    name.remove(0, 1);
                const QFileInfo info(dir.write("music/" + name, name.toUtf8()));
                made.back().push_back({info.path(), info.fileName(), info.size(), checked ? 1 : 0});
            }
        }
        uitest::AddResultGroups(made);
        uitest::RecordFilesAsScanned();
        form->DoAutoSelect2();
    }
    // Behind the program's back: another file put in the place of the
    // listed "b.mp3" (a sync tool, another program), or the file edited.
    void ReplaceOrEditB(bool replace)
    {
        if (replace) {
            dir.write("newer.mp3", "the user's newer recording");
            ASSERT_EQ(::rename(QFile::encodeName(dir.file("newer.mp3")).constData(),
                               QFile::encodeName(music + "b.mp3").constData()), 0);
        } else {
            QFile edited(music + "b.mp3");
            ASSERT_TRUE(edited.open(QIODevice::Append));
            edited.write(" and more");
        }
    }
    QStringList Names() const { return uitest::ColumnTexts(grid, 1); }
    TDImage* FileAt(int row) const { return static_cast<TDImage*>(grid->RowObject(row)); }
    void Focus(int row)
    {
        grid->SetFocusedRow(row);
        grid->SelectRows({row});
    }
    void Perform(int action, const QString& destination = {})
    {
        AppSettings->PerformAction = static_cast<uint8_t>(action);
        AppSettings->MoveToFolder = destination;
        form->PerformActionButtonClick();
    }
    // A key as the user types it into the focused grid (item keys included).
    void Key(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        form->activateWindow();
        grid->setFocus();
        QApplication::processEvents();
        QTest::keyClick(grid, Qt::Key(key), modifiers);
    }
};

TEST_F(ResultCommands, PopupMenuItemsAreEnabledOnlyWithAFocusedRow)
{
    QMenu* menu = form->DupGridPopupMenu();
    ASSERT_NE(menu, nullptr);
    QStringList captions;
    for (QAction* a : menu->actions())
        captions << (a->isSeparator() ? QStringLiteral("-") : a->text());
    EXPECT_EQ(captions, QStringList({"Play", "Open with Associated Program", "-", "Rename...", "-",
                                     "Remove from List...", "Remove Group from List...", "-", "Delete from Disk...",
                                     "-", "Copy Tags", "Paste Tags", "Save File", "-", "Locate in File Manager", "-",
                                     "Check", "Uncheck Selected", "Invert Selected", "-", "Properties"}));
    EXPECT_EQ(menu->defaultAction()->text(), "Play");
    EXPECT_EQ(form->Action("DeleteImageMenu")->shortcut(), QKeySequence(Qt::SHIFT | Qt::Key_Delete));
    QStringList check;
    for (QAction* a : menu->findChild<QMenu*>("CheckMenu")->actions())
        check << (a->isSeparator() ? QStringLiteral("-") : a->text());
    EXPECT_EQ(check, QStringList({"All Except Excluded", "Selected", "-", "All in This Folder",
                                  "All in This Folder and Subfolders"}));

    auto enabledItems = [&] {
        int n = 0;
        for (QAction* a : menu->actions())
            n += !a->isSeparator() && a->isEnabled();
        return n;
    };
    form->DupGridPopupMenuPopup();
    EXPECT_EQ(enabledItems(), 0) << "an empty grid has no focused row";
    emit menu->aboutToHide();
    MakeGroups({{"a.mp3", "b.mp3"}});
    Focus(1);
    form->DupGridPopupMenuPopup();
    EXPECT_EQ(enabledItems(), 14);
    // The check items run the check commands.
    menu->findChild<QAction*>("CheckSelectedPopup")->trigger();
    EXPECT_EQ(FileAt(1)->FState, 2);
    emit menu->aboutToHide();
}

TEST_F(ResultCommands, KeysWalkGroupsToggleChecksAndPlay)
{
    MakeGroups({{"a1.mp3", "a2.mp3"}, {"b1.mp3", "b2.mp3", "b3.mp3"}, {"c1.mp3", "c2.mp3"}});
    struct Case {
        int from;
        int key;
        int to;
    };
    const Case cases[] = {
        {3, Qt::Key_B, 0},     {1, Qt::Key_B, 0},     {5, Qt::Key_Left, 2}, {0, Qt::Key_B, 0},
        {0, Qt::Key_F, 2},     {2, Qt::Key_Right, 5}, {5, Qt::Key_F, 6},    {6, Qt::Key_F, 6},
    };
    for (const Case& c : cases) {
        Focus(c.from);
        Key(c.key);
        EXPECT_EQ(grid->FocusedRow(), c.to) << "from " << c.from << " key " << c.key;
    }

    // Space away from the check-box column: 1 -> 0 -> 2.
    FileAt(3)->FState = 1;
    grid->SetCell(0, 3, 1);
    grid->SelectCell(2, 3, Qt::NoModifier, true, false);
    Key(Qt::Key_Space);
    EXPECT_EQ(FileAt(3)->FState, 0);
    EXPECT_EQ(grid->Cell(0, 3).toInt(), 0);
    Key(Qt::Key_Space);
    EXPECT_EQ(FileAt(3)->FState, 2);
    EXPECT_EQ(grid->Cell(0, 3).toInt(), 1);
    EXPECT_TRUE(form->Modified());

    // Enter plays the focused row through the Play item.
    int played = 0;
    QObject::connect(form->Action("OpenMenu"), &QAction::triggered, [&] { ++played; });
    Key(Qt::Key_Return);
    EXPECT_EQ(played, 1);
}

// Return held down in a dialog over the window (picking a project from its
// completer) closes the dialog and goes on repeating into the list the focus
// returns to: those repeats never play the focused row. The window system
// repeats a held key as a release and a press with the same time stamp,
// flagged as a repeat or not. Return pressed in the list plays it, also when
// held there.
TEST_F(ResultCommands, AKeyHeldFromADialogDoesNotActOnTheList)
{
    MakeGroups({{"a1.mp3", "a2.mp3"}});
    Focus(0);
    int played = 0;
    QObject::connect(form->Action("OpenMenu"), &QAction::triggered, [&] { ++played; });
    const auto send = [this](QEvent::Type type, bool flagged, quint64 time) {
        QKeyEvent event(type, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"), flagged);
        event.setTimestamp(time);
        QApplication::sendEvent(grid, &event);
    };
    // A held key from time t: repeats every 40 ms, flagged or not, then let go.
    const auto repeats = [&](quint64 t) {
        for (int i = 1; i <= 4; ++i) {
            send(QEvent::KeyRelease, i == 2, t + 40 * i);
            send(QEvent::KeyPress, i == 2, t + 40 * i);
        }
        send(QEvent::KeyRelease, false, t + 190);
    };

    QDialog dialog(form.get());
    auto* edit = new QLineEdit(&dialog);
    QObject::connect(edit, &QLineEdit::returnPressed, &dialog, &QDialog::accept);
    QTimer::singleShot(0, edit, [edit] {
        edit->setFocus();
        QTest::keyPress(edit, Qt::Key_Return);
    });
    ASSERT_EQ(dialog.exec(), QDialog::Accepted);
    Key(Qt::Key_Shift); // the list has the focus again
    repeats(1000);
    EXPECT_EQ(played, 0);

    send(QEvent::KeyPress, false, 2000);
    repeats(2000);
    EXPECT_EQ(played, 5);
}

TEST_F(ResultCommands, RemovingFromTheListDropsSingleFileGroupsWhenAsked)
{
    AppSettings->RemoveSingleFileGroups = true;
    MakeGroups({{"a.mp3", "b.mp3"}, {"c.mp3", "d.mp3", "e.mp3"}});
    Focus(0);
    form->RemoveFromListMenuClick();
    EXPECT_EQ(Names(), QStringList({"c.mp3", "d.mp3", "e.mp3"}));
    EXPECT_EQ(Finder->FGroups.size(), 1u);
    EXPECT_EQ(Finder->FFiles.size(), 5u) << "records stay in the finder";
    EXPECT_EQ(grid->FocusedRow(), 0);

    // Del on the grid is the same command.
    Focus(2);
    Key(Qt::Key_Delete);
    EXPECT_EQ(Names(), QStringList({"c.mp3", "d.mp3"}));
    EXPECT_EQ(grid->FocusedRow(), 1);
}

TEST_F(ResultCommands, RemovingManyRowsKeepsTheRestInOrder)
{
    std::vector<std::vector<QString>> groups;
    for (int g = 0; g < 100; ++g)
        groups.push_back({QString("g%1a.mp3").arg(g), QString("g%1b.mp3").arg(g)});
    MakeGroups(groups);
    QList<int> rows;
    for (int row = 0; row < grid->RowCount(); row += 2)
        rows << row;
    grid->SetFocusedRow(150);
    grid->SelectRows(rows);
    const QColor second = grid->RowColor(3);
    form->RemoveSelectedRows(false);
    ASSERT_EQ(grid->RowCount(), 100);
    for (int row = 0; row < 100; ++row) {
        EXPECT_EQ(grid->Cell(1, row).toString(), QString("g%1b.mp3").arg(row));
        EXPECT_EQ(grid->Cell(10, row).toInt(), row + 1);
    }
    EXPECT_EQ(grid->RowColor(1), second);
    EXPECT_EQ(grid->FocusedRow(), 99);
    EXPECT_EQ(Finder->FGroups[5]->Count(), 1);
}

// The user's confirm boxes: the real box, answered by pressing Enter on it.
class EnterOnConfirmHost : public TDialogHost {
public:
    QStringList Errors;
    void ShowErrorBox(const QString& text) override { Errors << text; }
    bool ConfirmBox(const QString& text) override
    {
        QTimer press;
        QObject::connect(&press, &QTimer::timeout, [&] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                press.stop();
                QTest::keyClick(box, Qt::Key_Return);
            }
        });
        press.start(10);
        return ::ConfirmBox(text, nullptr);
    }
};

// After each command that removes rows the list keeps the keyboard focus:
// the next Down moves in the list and Space checks a file there, never
// reaching a tool button (Space on New Project would clear the results).
TEST_F(ResultCommands, TheListKeepsTheFocusAfterRowsAreRemoved)
{
    EnterOnConfirmHost boxes;
    SetDialogHost(&boxes);
    MakeGroups({{"a1.mp3", "a2.mp3", "a3.mp3"}, {"b1.mp3", "b2.mp3", "b3.mp3"}, {"c1.mp3", "c2.mp3", "c3.mp3"}});
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    // Keys as the window receives them: to whichever control has the focus.
    auto press = [&](Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::keyClick(form->windowHandle(), key, modifiers);
        QApplication::processEvents();
    };
    struct Case {
        const char* command;
        int row;  // clicked
        std::function<void()> run;
        QStringList left;
    };
    const Case cases[] = {
        {"Remove from List", 1, [&] { press(Qt::Key_Delete); }, {"a1.mp3", "a3.mp3", "b1.mp3", "b2.mp3", "b3.mp3",
                                                                   "c1.mp3", "c2.mp3", "c3.mp3"}},
        {"Remove Group from List", 3, [&] { form->Action("RemoveGroupMenu")->trigger(); },
         {"a1.mp3", "a3.mp3", "c1.mp3", "c2.mp3", "c3.mp3"}},
        {"Delete from Disk", 2, [&] { press(Qt::Key_Delete, Qt::ShiftModifier); },
         {"a1.mp3", "a3.mp3", "c2.mp3", "c3.mp3"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        const TRect cell = grid->GetCellRect(1, c.row);
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, Qt::NoModifier,
                          QPoint((cell.Left + cell.Right) / 2, (cell.Top + cell.Bottom) / 2));
        ASSERT_EQ(grid->FocusedRow(), c.row);
        c.run();
        ASSERT_EQ(Names(), c.left);
        // The window manager makes the window active again once the box is gone.
        form->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
        EXPECT_EQ(QApplication::focusWidget(), grid);
        const int focused = grid->FocusedRow();
        press(Qt::Key_Down);
        EXPECT_EQ(grid->FocusedRow(), focused + 1);
        TDImage* file = FileAt(grid->FocusedRow());
        const int state = file->FState;
        press(Qt::Key_Space);
        EXPECT_NE(file->FState, state) << "Space checks the file in the list";
        EXPECT_EQ(Names(), c.left) << "the results are still there";
    }
    EXPECT_TRUE(boxes.Errors.isEmpty()) << boxes.Errors.join('\n').toStdString();
    SetDialogHost(&host);
}

// Remove Group frees its records through the finder: the size table that
// the identical and size methods group by keeps none of them.
TEST_F(ResultCommands, RemoveGroupLeavesNoFreedRecordInTheSizeTable)
{
    MakeGroups({{"a.mp3", "b.mp3"}, {"c.mp3", "d.mp3"}});
    for (const auto& f : Finder->FFiles)
        Finder->AddToSizeGroup(f.get());
    Focus(0);
    form->RemoveGroupMenuClick();
    EXPECT_EQ(Names(), QStringList({"c.mp3", "d.mp3"}));
    ASSERT_EQ(Finder->FFiles.size(), 2u);
    const TDGroup* sameSize = Finder->SizeGroup(Finder->FFiles[0]->FSize);
    ASSERT_NE(sameSize, nullptr);
    EXPECT_EQ(sameSize->FItems, std::vector<TDImage*>({Finder->FFiles[0].get(), Finder->FFiles[1].get()}));
}

// Whatever empties the list leaves Perform and Auto Check nothing to act
// on: both are disabled, as after a scan that found nothing.
TEST_F(ResultCommands, EmptyingTheListDisablesPerformAndAutoCheck)
{
    auto* perform = form->findChild<QPushButton*>("PerformActionButton");
    QAction* autoCheck = form->ToolButton("AutoCheckToolButton")->defaultAction();
    const struct {
        const char* what;
        std::function<void()> empty;
    } cases[] = {
        {"Remove Group", [&] {
             form->DupGridPopupMenuPopup();
             form->Action("RemoveGroupMenu")->trigger();
             emit form->DupGridPopupMenu()->aboutToHide();
         }},
        {"Remove from List", [&] {
             grid->SelectAll();
             Key(Qt::Key_Delete);
         }},
        {"Delete from Disk", [&] {
             grid->SelectAll();
             Key(Qt::Key_Delete, Qt::ShiftModifier);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Finder->FGroups.clear();
        MakeGroups({{"a.mp3", "b.mp3"}});
        Focus(0);
        ASSERT_TRUE(perform->isEnabled());
        ASSERT_TRUE(autoCheck->isEnabled());
        c.empty();
        ASSERT_EQ(grid->RowCount(), 0);
        EXPECT_FALSE(perform->isEnabled());
        EXPECT_FALSE(autoCheck->isEnabled());
        EXPECT_TRUE(host.Errors.isEmpty());
    }
}

TEST_F(ResultCommands, RenameNeedsOneRowAndNeverReplaces)
{
    MakeGroups({{"a.mp3", "b.mp3", "c.mp3"}});
    NewName = "renamed";
    grid->SetFocusedRow(0);
    grid->SelectRows({0, 1});
    form->RenameFileMenuClick();
    EXPECT_EQ(Names(), QStringList({"a.mp3", "b.mp3", "c.mp3"})) << "no rename for a multi-selection";

    Focus(0);
    form->RenameFileMenuClick();
    EXPECT_EQ(Names(), QStringList({"renamed.mp3", "b.mp3", "c.mp3"}));
    EXPECT_EQ(FileAt(0)->FullName(), music + "renamed.mp3");
    EXPECT_TRUE(QFileInfo::exists(music + "renamed.mp3"));
    EXPECT_TRUE(form->Modified());

    // A taken name: refused, both files as they were.
    NewName = "c";
    Focus(1);
    form->RenameFileMenuClick();
    EXPECT_EQ(Names(), QStringList({"renamed.mp3", "b.mp3", "c.mp3"}));
    EXPECT_EQ(qmtest::readFile(music + "c.mp3"), QByteArray("c.mp3"));
    EXPECT_EQ(qmtest::readFile(music + "b.mp3"), QByteArray("b.mp3"));
    EXPECT_TRUE(host.Errors.value(0).contains("already exists"));
}

TEST_F(ResultCommands, DeleteFromDiskTrashesTheFileAndKeepsTheRowOfAFailure)
{
    // An a.mp3 trashed by an earlier test of this process would take the
    // trash's name.
    QDir(QString::fromLocal8Bit(qgetenv("XDG_DATA_HOME")) + "/Trash").removeRecursively();
    MakeGroups({{"a.mp3", "b.mp3", "c.mp3"}});
    Focus(0);
    form->DeleteImageMenuClick();
    EXPECT_EQ(host.Questions.value(0), "Do you want to move the selected files to the Trash?");
    EXPECT_EQ(Names(), QStringList({"b.mp3", "c.mp3"}));
    EXPECT_FALSE(QFileInfo::exists(music + "a.mp3"));
    const QString trash = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + "/Trash/";
    EXPECT_EQ(qmtest::readFile(trash + "files/a.mp3"), QByteArray("a.mp3"));
    EXPECT_TRUE(qmtest::readFile(trash + "info/a.mp3.trashinfo").contains("Path=" + QFile::encodeName(music) + "a.mp3"));

    // Deleted behind the program's back: the row stays and the error names it.
    QFile::remove(music + "c.mp3");
    Focus(1);
    Key(Qt::Key_Delete, Qt::ShiftModifier);
    EXPECT_EQ(Names(), QStringList({"b.mp3", "c.mp3"}));
    ASSERT_EQ(host.Errors.size(), 1);
    EXPECT_TRUE(host.Errors[0].startsWith(music + "c.mp3\r\n\r\n")) << host.Errors[0].toStdString();
    EXPECT_TRUE(host.Errors[0].contains("No such file")) << host.Errors[0].toStdString();

    // No, and nothing goes.
    host.Answer = false;
    Focus(0);
    form->DeleteImageMenuClick();
    EXPECT_TRUE(QFileInfo::exists(music + "b.mp3"));
}

TEST_F(ResultCommands, DeleteFromDiskLeavesAFileReplacedOrEditedWhileAsked)
{
    // As with Perform: the user chose the file of the list, so another file
    // put in its place, or an edit, before the yes is not trashed.
    for (const bool replace : {true, false}) {
        SCOPED_TRACE(replace ? "replaced" : "edited");
        QDir(dir.path()).removeRecursively();
        Finder->FGroups.clear();
        Finder->FFiles.clear();
        MakeGroups({{"a.mp3", "b.mp3", "c.mp3"}});
        host.Errors.clear();
        host.WhileConfirming = [&] { ReplaceOrEditB(replace); };
        grid->SetFocusedRow(1);
        grid->SelectRows({1, 2});
        form->DeleteImageMenuClick();
        host.WhileConfirming = nullptr;
        EXPECT_EQ(qmtest::readFile(music + "b.mp3"), replace ? "the user's newer recording" : "b.mp3 and more");
        EXPECT_FALSE(QFileInfo::exists(music + "c.mp3")) << "the unchanged file went as asked";
        EXPECT_EQ(Names(), QStringList({"a.mp3", "b.mp3"}));
        ASSERT_EQ(host.Errors.size(), 1);
        EXPECT_TRUE(host.Errors[0].startsWith(music + "b.mp3\r\n\r\n")) << host.Errors[0].toStdString();
        EXPECT_TRUE(host.Errors[0].contains("changed or replaced")) << host.Errors[0].toStdString();
    }
    QDir(QString::fromLocal8Bit(qgetenv("XDG_DATA_HOME")) + "/Trash").removeRecursively();
}

TEST_F(ResultCommands, RowsThatAreNoFileAreRefusedByEveryAction)
{
    // A project can hold a row whose path is now a folder or a pipe: trash,
    // delete, move and copy refuse it at once and say why; the row stays.
    MakeGroups({{"a.mp3", "*b.mp3"}, {"c.mp3", "*d.mp3"}});
    AppSettings->KeepFolderStructure = false;
    QFile::remove(music + "b.mp3");
    dir.write("music/b.mp3/inside.mp3", "inside");
    QFile::remove(music + "d.mp3");
    ASSERT_EQ(::mkfifo(QFile::encodeName(music + "d.mp3").constData(), 0644), 0);
    // Should an action wait on the pipe, play its writer after a while so
    // that the test fails instead of hanging.
    std::atomic<bool> done{false}, waited{false};
    std::thread guard([&] {
        for (int i = 0; i < 600 && !done; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (done)
            return;
        waited = true;
        const int writer = ::open(QFile::encodeName(music + "d.mp3").constData(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0)
            ::close(writer);
    });

    Focus(1);
    form->DeleteImageMenuClick();
    ASSERT_EQ(host.Errors.size(), 1);
    EXPECT_TRUE(host.Errors[0].startsWith(music + "b.mp3\r\n\r\nNot a file")) << host.Errors[0].toStdString();
    for (const int action : {paTrash, paDelete, paMove, paCopy}) {
        SCOPED_TRACE(action);
        LogText.clear();
        Perform(action, dir.file("out"));
        EXPECT_EQ(LogText.count("Not a file"), 2) << LogText.toStdString();
        EXPECT_EQ(Names(), QStringList({"a.mp3", "b.mp3", "c.mp3", "d.mp3"}));
    }
    done = true;
    guard.join();
    EXPECT_FALSE(waited) << "an action waited on the pipe";
    EXPECT_EQ(qmtest::readFile(music + "b.mp3/inside.mp3"), QByteArray("inside"));
    struct stat st {};
    ASSERT_EQ(::lstat(QFile::encodeName(music + "d.mp3").constData(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_TRUE(QDir(dir.file("out")).isEmpty());
    const QString trash = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + "/Trash/files";
    EXPECT_TRUE(QDir(trash).isEmpty());
}

TEST_F(ResultCommands, PerformEachActionOverTheCheckedFiles)
{
    struct Case {
        int action;
        bool keep;
        QStringList rowsAfter;
        QStringList onDisk;  // relative to the scratch folder
        QStringList gone;
        QString status;  // what the status bar says was done
    };
    const QString dest = "out/";
    const QString out = "\"" + dir.file("out") + "/\"";
    const Case cases[] = {
        {0, true, {"a.mp3", "c.mp3"}, {"music/a.mp3", "music/c.mp3"}, {"music/x/b.mp3", "music/d.mp3"},
         "2 files moved to the Trash."},
        {1, true, {"a.mp3", "c.mp3"}, {"music/a.mp3"}, {"music/x/b.mp3", "music/d.mp3"}, "2 files deleted."},
        {2, true, {"a.mp3", "c.mp3"}, {"out" + dir.path() + "/music/x/b.mp3", "out" + dir.path() + "/music/d.mp3"},
         {"music/x/b.mp3", "music/d.mp3"}, "2 files moved to " + out + "."},
        {2, false, {"a.mp3", "c.mp3"}, {"out/b.mp3", "out/d.mp3"}, {"music/x/b.mp3"}, "2 files moved to " + out + "."},
        {3, false, {"a.mp3", "b.mp3", "c.mp3", "d.mp3"}, {"out/b.mp3", "out/d.mp3", "music/x/b.mp3", "music/d.mp3"}, {},
         "2 files copied to " + out + "."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action);
        QDir(dir.path()).removeRecursively();
        QDir().mkpath(dir.path());
        Finder->FGroups.clear();
        Finder->FFiles.clear();
        MakeGroups({{"a.mp3", "*x/b.mp3"}, {"c.mp3", "*d.mp3"}});
        AppSettings->KeepFolderStructure = c.keep;
        YesNoShown = 0;
        Perform(c.action, dir.file(dest));
        EXPECT_EQ(Names(), c.rowsAfter);
        for (const QString& f : c.onDisk)
            EXPECT_TRUE(QFileInfo::exists(dir.file(f))) << f.toStdString();
        for (const QString& f : c.gone)
            EXPECT_FALSE(QFileInfo::exists(dir.file(f))) << f.toStdString();
        // Every action lists the files first, a copy too, and tells what it did.
        EXPECT_EQ(YesNoShown, 1);
        EXPECT_EQ(form->StatusBar()->Panel(0).Text, c.status);
        EXPECT_TRUE(LogText.isEmpty()) << LogText.toStdString();
        EXPECT_TRUE(host.Errors.isEmpty()) << host.Errors.join("|").toStdString();
    }
    // The copies kept their marks.
    EXPECT_EQ(FileAt(1)->FState, 1);
    EXPECT_EQ(qmtest::readFile(dir.file("out/b.mp3")), QByteArray("x/b.mp3"));
}

TEST_F(ResultCommands, PerformWarnsListsAndRefuses)
{
    MakeGroups({{"*a.mp3", "*b.mp3"}, {"c.mp3", "*d.mp3"}, {"*e.mp3", "*f.mp3"}});

    // Whole groups are named; No ends it before anything happens.
    host.Answer = false;
    Perform(paTrash);
    EXPECT_EQ(host.Questions.value(0), "Every file of these groups is checked: 1, 3.\r\nNo copy of them will be left in "
                                       "the list.\r\n\r\nDo you want to continue?");
    EXPECT_EQ(grid->RowCount(), 6);
    EXPECT_EQ(YesNoShown, 0);

    // The move warning, then the list of files; No in the list stops it too.
    host.Answer = true;
    host.Questions.clear();
    YesNoAnswer = false;
    Perform(paMove, dir.file("out"));
    EXPECT_EQ(host.Questions.value(1), "Moved files will be removed from the list.\r\n\r\nDo you want to continue?");
    EXPECT_TRUE(YesNoText.startsWith("Do you want to move these 5 files to \"" + dir.file("out") + "/\"?\n\n" + music
                                     + "a.mp3\n"))
        << YesNoText.toStdString();
    EXPECT_TRUE(QFileInfo::exists(music + "a.mp3"));
    // The destination is made only after the yes.
    EXPECT_FALSE(QFileInfo::exists(dir.file("out")));

    // Hidden warnings are not asked.
    AppSettings->ShowMoveWarning = false;
    AppSettings->ShowDelWholeGroupWarning = false;
    host.Questions.clear();
    Perform(paMove, dir.file("out"));
    EXPECT_TRUE(host.Questions.isEmpty());

    // A destination that cannot be made (known after the list's yes), a
    // relative one, nothing checked.
    YesNoAnswer = true;
    dir.write("plain-file", "x");
    Perform(paCopy, dir.file("plain-file/sub"));
    EXPECT_TRUE(host.Errors.value(0).startsWith("Cannot create the destination folder " + dir.file("plain-file/sub/")))
        << host.Errors.value(0).toStdString();
    Perform(paCopy, "relative/folder");
    EXPECT_EQ(host.Errors.size(), 2);
    form->ClearButtonClick();
    Perform(paDelete);
    EXPECT_EQ(host.Errors.value(2), "There are no checked files.\r\nCheck the files to be moved or deleted first.");
    EXPECT_EQ(grid->RowCount(), 6);
}

TEST_F(ResultCommands, TheMoveWarningStaysAwayOnceTickedWithAYes)
{
    MakeGroups({{"a.mp3", "*b.mp3"}, {"c.mp3", "*d.mp3"}});
    YesNoAnswer = false;  // no file moves: only the warning is looked at
    const QString warning = "Moved files will be removed from the list.\r\n\r\nDo you want to continue?";
    // Ticked, but the move called off: asked again next time.
    host.Hide = true;
    host.Answer = false;
    Perform(paMove, dir.file("out"));
    EXPECT_EQ(host.Questions, QStringList{warning});
    EXPECT_EQ(YesNoShown, 0);
    EXPECT_TRUE(AppSettings->ShowMoveWarning);
    // Ticked with a yes: not asked again, now or after a restart.
    host.Answer = true;
    Perform(paMove, dir.file("out"));
    EXPECT_EQ(host.Questions, QStringList({warning, warning}));
    EXPECT_EQ(YesNoShown, 1);
    EXPECT_FALSE(AppSettings->ShowMoveWarning);
    Perform(paMove, dir.file("out"));
    EXPECT_EQ(host.Questions.size(), 2);
    EXPECT_EQ(YesNoShown, 2);
    AppSettings->Save();
    EXPECT_FALSE(TSettings().ShowMoveWarning);
    EXPECT_EQ(Names(), QStringList({"a.mp3", "b.mp3", "c.mp3", "d.mp3"}));
}

// The list of files asks in words that fit how many there are, and a move
// names the folder the files go to.
TEST_F(ResultCommands, PerformAsksInWordsThatFitTheCountAndNamesTheDestination)
{
    AppSettings->ShowMoveWarning = false;
    YesNoAnswer = false;
    const QString out = dir.file("out") + "/";
    struct Case {
        int action;
        int checked;
        QString question;
    };
    const Case cases[] = {
        {paTrash, 1, "Do you want to move this file to the Trash?"},
        {paTrash, 2, "Do you want to move these 2 files to the Trash?"},
        {paDelete, 1, "Do you want to delete this file? It cannot be restored."},
        {paDelete, 2, "Do you want to delete these 2 files? They cannot be restored."},
        {paMove, 1, "Do you want to move this file to \"" + out + "\"?"},
        {paMove, 2, "Do you want to move these 2 files to \"" + out + "\"?"},
        {paCopy, 1, "Do you want to copy this file to \"" + out + "\"?"},
        {paCopy, 2, "Do you want to copy these 2 files to \"" + out + "\"?"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.question.toStdString());
        Finder->FGroups.clear();
        Finder->FFiles.clear();
        if (c.checked == 1)
            MakeGroups({{"a.mp3", "*b.mp3"}});
        else
            MakeGroups({{"a.mp3", "*b.mp3"}, {"c.mp3", "*d.mp3"}});
        Perform(c.action, dir.file("out"));
        EXPECT_TRUE(YesNoText.startsWith(c.question + "\n\n" + music + "b.mp3")) << YesNoText.toStdString();
        EXPECT_TRUE(QFileInfo::exists(music + "b.mp3"));
    }
}

TEST_F(ResultCommands, PerformReportsFailuresAndNeverOverwrites)
{
    AppSettings->DeleteEmptyFolders = true;
    AppSettings->KeepFolderStructure = false;
    MakeGroups({{"keep.mp3", "*deep/er/x.mp3"}, {"other.mp3", "*y.mp3"}, {"z1.mp3", "*sub/z.mp3"}});
    dir.write("out/y.mp3", "already here");
    QFile::remove(music + "sub/z.mp3");  // gone behind the program's back
    Perform(paMove, dir.file("out"));

    // x moved (its empty folders removed up to the listed folder); y clashed
    // and z was missing: both keep their rows.
    EXPECT_EQ(Names(), QStringList({"keep.mp3", "other.mp3", "y.mp3", "z1.mp3", "z.mp3"}));
    EXPECT_EQ(qmtest::readFile(dir.file("out/x.mp3")), QByteArray("deep/er/x.mp3"));
    EXPECT_FALSE(QFileInfo::exists(music + "deep"));
    EXPECT_TRUE(QFileInfo::exists(music + "sub"));
    EXPECT_TRUE(QFileInfo::exists(music + "keep.mp3"));
    EXPECT_EQ(qmtest::readFile(dir.file("out/y.mp3")), QByteArray("already here"));
    EXPECT_EQ(qmtest::readFile(music + "y.mp3"), QByteArray("y.mp3"));
    // The reason and the paths each on a line of their own, where the log shows them.
    EXPECT_TRUE(LogText.contains("Cannot move (error 17):\n    File exists\n    " + music + "y.mp3\n    -> "
                                 + dir.file("out/y.mp3")))
        << LogText.toStdString();
    EXPECT_TRUE(LogText.contains("Cannot move (error 2):\n    No such file or directory\n    " + music + "sub/z.mp3"))
        << LogText.toStdString();
    EXPECT_TRUE(LogText.contains("1 of 3 files done, 2 failed.")) << LogText.toStdString();
    EXPECT_EQ(form->StatusBar()->Panel(0).Text, "1 file moved to \"" + dir.file("out") + "/\", 2 failed.");

    // Moving every file out of the listed folder leaves the folder itself.
    Finder->FGroups.clear();
    Finder->FFiles.clear();
    Finder->FFolders = {{music + "only/", 0}};
    MakeGroups({{"*only/a/one.mp3", "*only/two.mp3"}});
    AppSettings->ShowDelWholeGroupWarning = false;
    Perform(paDelete);
    EXPECT_EQ(grid->RowCount(), 0);
    EXPECT_TRUE(QFileInfo(music + "only").isDir());
    EXPECT_FALSE(QFileInfo::exists(music + "only/a"));
}

// A checked row whose file an unchecked row shows too (the same path twice,
// a hard link, a symbolic link to it), in its own group or in another one,
// is the copy the user keeps: no action that removes or moves it touches it,
// and the log says why. Other files go on. A copy leaves its source in
// place, so it takes such files like any other.
TEST_F(ResultCommands, PerformLeavesAFileThatAKeptRowShows)
{
    for (const char* name : {"song.wav", "other.wav", "x.wav", "y.wav", "z.wav", "w.wav", "p.wav", "q.wav", "r.wav"})
        dir.write(QStringLiteral("music/") + name, name);
    ASSERT_EQ(::link(QFile::encodeName(music + "song.wav").constData(),
                     QFile::encodeName(music + "hard.wav").constData()), 0);
    ASSERT_EQ(::symlink("x.wav", QFile::encodeName(music + "soft.wav").constData()), 0);
    ASSERT_EQ(::symlink("p.wav", QFile::encodeName(music + "softp.wav").constData()), 0);
    AppSettings->KeepFolderStructure = false;
    const auto member = [&](const QString& name, int state) { return uitest::Member{music, name, 1, state}; };
    const QStringList rows = {"song.wav", "hard.wav", "other.wav", "x.wav", "soft.wav", "y.wav", "y.wav",
                              "w.wav", "p.wav", "q.wav", "softp.wav"};
    for (int action : {paTrash, paDelete, paMove, paCopy}) {
        SCOPED_TRACE(action);
        QDir(dir.file("out")).removeRecursively();
        Finder->FGroups.clear();
        Finder->FFiles.clear();
        // p.wav is checked in its group, and a group after it keeps it
        // through a link.
        uitest::AddResultGroups({{member("song.wav", 1), member("hard.wav", 0), member("other.wav", 0)},
                                 {member("x.wav", 1), member("soft.wav", 0)},
                                 {member("y.wav", 1), member("y.wav", 0)},
                                 {member("z.wav", 1), member("w.wav", 0)},
                                 {member("p.wav", 1), member("q.wav", 0)},
                                 {member("softp.wav", 0), member("r.wav", 1)}});
        form->DoAutoSelect2();
        dir.write("music/z.wav", "z.wav");
        dir.write("music/r.wav", "r.wav");
        uitest::RecordFilesAsScanned();
        Perform(action, dir.file("out"));

        for (const char* name : {"song.wav", "hard.wav", "x.wav", "y.wav", "p.wav"})
            EXPECT_EQ(qmtest::readFile(music + name), QByteArray(name[0] == 'h' ? "song.wav" : name)) << name;
        if (action == paCopy) {
            for (const char* name : {"song.wav", "x.wav", "y.wav", "z.wav", "p.wav", "r.wav"}) {
                EXPECT_EQ(qmtest::readFile(dir.file("out/") + name), QByteArray(name)) << name;
                EXPECT_EQ(qmtest::readFile(music + name), QByteArray(name)) << name;
                EXPECT_TRUE(YesNoText.contains(music + name)) << YesNoText.toStdString();
            }
            EXPECT_FALSE(LogText.contains("error 1103")) << LogText.toStdString();
            EXPECT_EQ(form->StatusBar()->Panel(0).Text, "6 files copied to \"" + dir.file("out") + "/\".");
            EXPECT_EQ(Names(), QStringList({"song.wav", "hard.wav", "other.wav", "x.wav", "soft.wav", "y.wav",
                                            "y.wav", "z.wav", "w.wav", "p.wav", "q.wav", "softp.wav", "r.wav"}));
            continue;
        }
        EXPECT_FALSE(QFileInfo::exists(music + "z.wav"));
        EXPECT_FALSE(QFileInfo::exists(music + "r.wav"));
        // Only the files that may go were in the list the user was asked about.
        EXPECT_TRUE(YesNoText.contains(music + "z.wav")) << YesNoText.toStdString();
        EXPECT_TRUE(YesNoText.contains(music + "r.wav")) << YesNoText.toStdString();
        EXPECT_FALSE(YesNoText.contains(music + "song.wav")) << YesNoText.toStdString();
        EXPECT_FALSE(YesNoText.contains(music + "p.wav")) << YesNoText.toStdString();
        for (const char* name : {"song.wav", "x.wav", "y.wav", "p.wav"})
            EXPECT_TRUE(LogText.contains("(error 1103):\n    The same file is shown by a row that is not checked; "
                                         "nothing was done to it\n    " + music + name + "\n"))
                << LogText.toStdString();
        EXPECT_EQ(Names(), rows);
        EXPECT_TRUE(form->StatusBar()->Panel(0).Text.endsWith(", 4 failed.")) << form->StatusBar()->Panel(0).Text.toStdString();
    }
}

TEST_F(ResultCommands, PerformTakesOddNamesAndADestinationInsideTheListedFolder)
{
    // Line breaks and quotes in names, and a destination below the listed
    // folder itself: each file arrives whole, nothing is left behind or lost.
    const QString odd = "line\nbreak \"q\", 'x'.mp3";
    AppSettings->DeleteEmptyFolders = true;
    AppSettings->ShowDelWholeGroupWarning = false;
    for (const bool keep : {false, true}) {
        SCOPED_TRACE(keep);
        QDir(dir.path()).removeRecursively();
        QDir().mkpath(dir.path());
        Finder->FGroups.clear();
        Finder->FFiles.clear();
        MakeGroups({{"a.mp3", "*sub/" + odd}, {"*c\r.mp3", "d.mp3"}});
        AppSettings->KeepFolderStructure = keep;
        Perform(paMove, music + "kept");
        const QString target = keep ? music + "kept" + music + "sub/" + odd : music + "kept/" + odd;
        EXPECT_EQ(qmtest::readFile(target), ("sub/" + odd).toUtf8());
        EXPECT_FALSE(QFileInfo::exists(music + "sub")) << "its emptied folder went";
        EXPECT_TRUE(QFileInfo::exists(keep ? music + "kept" + music + "c\r.mp3" : music + "kept/c\r.mp3"));
        EXPECT_EQ(Names(), QStringList({"a.mp3", "d.mp3"}));
        EXPECT_TRUE(LogText.isEmpty()) << LogText.toStdString();
        // The list shows each name on one line of its own.
        EXPECT_TRUE(YesNoText.contains(music + "sub/line\u240Abreak \"q\", 'x'.mp3\n" + music + "c\u240D.mp3"))
            << YesNoText.toStdString();
    }
}

TEST_F(ResultCommands, KeptFolderStructureStaysInsideTheDestination)
{
    // A hand-edited project names a file by a path that climbs with "..":
    // joined as it is to the destination it would climb out of it (here to
    // the scratch folder itself). Normalised, the file lands below the
    // destination under its real path.
    AppSettings->KeepFolderStructure = true;
    AppSettings->ShowDelWholeGroupWarning = false;
    dir.write("music/sub/keep.txt", "keeps sub a folder");
    const QString real = dir.write("music/b.mp3", "b");
    dir.write("music/a.mp3", "a");
    const int depth = int(dir.path().split(u'/', Qt::SkipEmptyParts).size());
    const QString climbing = music + "sub/" + QString("../").repeated(depth + 3) + dir.path().mid(1) + "/music/";
    ASSERT_TRUE(QFileInfo(climbing + "b.mp3").isFile());
    uitest::AddResultGroups({{{music, "a.mp3", 1, 0}, {climbing, "b.mp3", 1, 1}}});
    uitest::RecordFilesAsScanned();
    form->DoAutoSelect2();
    Perform(paCopy, dir.file("out"));
    EXPECT_TRUE(QFileInfo::exists(dir.file("out") + real)) << LogText.toStdString();
    EXPECT_FALSE(QFileInfo::exists(dir.path() + dir.path())) << "nothing was made outside the destination";

    // Where no real path is left below the destination, the file is refused
    // and left alone.
    const TPerformOptions options{paCopy, "/dest/", true, false};
    const struct {
        QString path;
        QString target;
    } cases[] = {
        {"/a/./b/../c.mp3", "/dest/a/c.mp3"},
        {"/../../etc/x.mp3", "/dest/etc/x.mp3"},
        {"../x.mp3", ""},
        {"a/../../x.mp3", ""},
        {"/", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PerformTargetPath(c.path, options), c.target) << c.path.toStdString();
    TPerformItem item{"../../x.mp3", {}, {}, -1, {}};
    EXPECT_EQ(PerformFile(item, options), kErrorOutsideDestination);
    EXPECT_TRUE(PerformErrorLine(item, options).contains("leads outside the destination folder; nothing was done to it)"));
}

// "Delete empty folders" after a move walks up the file's real folders: a
// path with ".." that leads out of the listed folder removes nothing out
// there, and one that stays inside it still has its emptied folder removed.
TEST_F(ResultCommands, EmptyFoldersGoOnlyInsideTheListedFolderWhateverThePathSays)
{
    AppSettings->KeepFolderStructure = false;
    AppSettings->DeleteEmptyFolders = true;
    AppSettings->ShowDelWholeGroupWarning = false;
    AppSettings->ShowMoveWarning = false;
    dir.write("music/sub/keep.txt", "keeps sub a folder");
    dir.write("music/a.mp3", "a");
    dir.write("elsewhere/x/music/b.mp3", "b");
    dir.write("music/deep/c.mp3", "c");
    const QString outside = music + "sub/../../elsewhere/x/music/";
    const QString inside = music + "sub/../deep/";
    ASSERT_TRUE(QFileInfo(outside + "b.mp3").isFile());
    ASSERT_TRUE(QFileInfo(inside + "c.mp3").isFile());
    uitest::AddResultGroups({{{music, "a.mp3", 1, 0}, {outside, "b.mp3", 1, 1}, {inside, "c.mp3", 1, 1}}});
    uitest::RecordFilesAsScanned();
    form->DoAutoSelect2();
    Perform(paMove, dir.file("dest"));
    EXPECT_TRUE(QFileInfo::exists(dir.file("dest/b.mp3"))) << LogText.toStdString();
    EXPECT_TRUE(QFileInfo::exists(dir.file("dest/c.mp3"))) << LogText.toStdString();
    EXPECT_TRUE(QFileInfo(dir.file("elsewhere/x/music")).isDir()) << "a folder outside the listed one was removed";
    EXPECT_FALSE(QFileInfo::exists(dir.file("music/deep"))) << "the emptied folder inside the listed one stays";
    EXPECT_TRUE(QFileInfo(dir.file("music/sub")).isDir());
}

// The system resolves a link before a ".." that follows it: a file listed as
// "link/../C/e.mp3" lies in the folder C beside the link's target, not in
// the listed folder's C. "Delete empty folders" judges the folders the
// system means, so it removes the one really emptied inside the listed folder
// and nothing elsewhere, and never the user's own empty folder of that name.
TEST_F(ResultCommands, EmptyFoldersAreTheFoldersTheSystemReachesThroughLinks)
{
    AppSettings->KeepFolderStructure = false;
    AppSettings->DeleteEmptyFolders = true;
    AppSettings->ShowDelWholeGroupWarning = false;
    AppSettings->ShowMoveWarning = false;
    dir.write("music/a.mp3", "a");
    QDir().mkpath(music + "C");                       // the user's, empty
    dir.write("outside/C/e.mp3", "e");                // reached as music/out/../C/e.mp3
    QDir().mkpath(dir.file("outside/deep"));
    dir.write("music/sub/D/f.mp3", "f");              // reached as music/in/../D/f.mp3
    QDir().mkpath(music + "sub/deep");
    dir.write("music/sub/keep.txt", "keeps sub");
    ASSERT_EQ(::symlink("../outside/deep", QFile::encodeName(music + "out").constData()), 0);
    ASSERT_EQ(::symlink("sub/deep", QFile::encodeName(music + "in").constData()), 0);
    uitest::AddResultGroups({{{music, "a.mp3", 1, 0}, {music + "out/../C/", "e.mp3", 1, 1},
                              {music + "in/../D/", "f.mp3", 1, 1}}});
    uitest::RecordFilesAsScanned();
    form->DoAutoSelect2();
    Perform(paMove, dir.file("dest"));
    EXPECT_TRUE(QFileInfo::exists(dir.file("dest/e.mp3"))) << LogText.toStdString();
    EXPECT_TRUE(QFileInfo::exists(dir.file("dest/f.mp3"))) << LogText.toStdString();
    EXPECT_TRUE(QFileInfo(music + "C").isDir()) << "the user's empty folder went";
    EXPECT_TRUE(QFileInfo(dir.file("outside/C")).isDir()) << "a folder outside the listed one went";
    EXPECT_FALSE(QFileInfo::exists(music + "sub/D")) << "the folder emptied inside the listed one stays";
    EXPECT_TRUE(QFileInfo(music + "sub").isDir());
}

// "Keep folder structure" makes the file's folders below the destination
// and follows no link there: a link inside the destination that stands where
// a folder of the path would be leads elsewhere, and nothing is made or
// written through it. The file stays where it was and its row stays.
TEST_F(ResultCommands, KeptFolderStructureFollowsNoLinkInsideTheDestination)
{
    AppSettings->KeepFolderStructure = true;
    AppSettings->ShowDelWholeGroupWarning = false;
    AppSettings->ShowMoveWarning = false;
    const QString dest = dir.file("dest") + "/";
    const QString elsewhere = dir.file("elsewhere");
    QDir().mkpath(dest);
    QDir().mkpath(elsewhere);
    // The first folder of every kept path is the first of the scratch path.
    const QString first = music.split(u'/', Qt::SkipEmptyParts).first();
    ASSERT_EQ(::symlink(QFile::encodeName(elsewhere).constData(), QFile::encodeName(dest + first).constData()), 0);
    for (const int action : {int(paCopy), int(paMove)}) {
        SCOPED_TRACE(action);
        Finder->FGroups.clear();
        Finder->FFiles.clear();
        MakeGroups({{"a.mp3", "*b.mp3"}});
        Perform(action, dest);
        EXPECT_TRUE(QDir(elsewhere).isEmpty()) << "something was made through the link";
        EXPECT_EQ(qmtest::readFile(music + "b.mp3"), QByteArray("b.mp3"));
        EXPECT_EQ(Names(), QStringList({"a.mp3", "b.mp3"}));
        EXPECT_TRUE(LogText.contains("symbolic link")) << LogText.toStdString();
    }
}

TEST_F(ResultCommands, AFileReplacedWhileTheUserIsAskedIsLeftAlone)
{
    // Between the list of files and the yes, another file is put in a checked
    // file's place (a sync tool, another program), the file is edited, or a
    // file comes where there was none when the list was shown: the user
    // chose the file of the list, so the new one is neither trashed, deleted
    // nor moved, and its row stays.
    AppSettings->ShowDelWholeGroupWarning = false;
    AppSettings->ShowMoveWarning = false;
    for (const int action : {int(paTrash), int(paDelete), int(paMove)}) {
        for (const std::string change : {"replaced", "edited", "came back"}) {
            SCOPED_TRACE(std::to_string(action) + " " + change);
            const bool replace = change != "edited";
            QDir(dir.path()).removeRecursively();
            QDir().mkpath(dir.path());
            Finder->FGroups.clear();
            Finder->FFiles.clear();
            MakeGroups({{"a.mp3", "*b.mp3", "*c.mp3"}});
            if (change == "came back") {
                ASSERT_TRUE(QFile::remove(music + "b.mp3"));
            }
            WhileAsking = [&] { ReplaceOrEditB(replace); };
            Perform(action, dir.file("out"));
            WhileAsking = nullptr;
            const QByteArray expected = replace ? "the user's newer recording" : "b.mp3 and more";
            EXPECT_EQ(qmtest::readFile(music + "b.mp3"), expected);
            EXPECT_FALSE(QFileInfo::exists(dir.file("out/b.mp3")));
            EXPECT_FALSE(QFileInfo::exists(music + "c.mp3")) << "the unchanged file went as asked";
            EXPECT_EQ(Names(), QStringList({"a.mp3", "b.mp3"}));
            EXPECT_TRUE(LogText.contains("changed or replaced after the list of files was shown")) << LogText.toStdString();
        }
    }
    QDir(QString::fromLocal8Bit(qgetenv("XDG_DATA_HOME")) + "/Trash").removeRecursively();
}

TEST_F(ResultCommands, AFileThatIsNotTheOneTheScanFoundIsLeftAlone)
{
    // After the scan, before Perform: the checked b.mp3 is no longer the file
    // its row recorded. Every action, and Delete from Disk, leaves it as it
    // is, keeps its row and counts it as failed; the untouched c.mp3 is
    // acted on. A row of a reopened project knows no device and inode, so
    // there size and time tell.
    AppSettings->ShowDelWholeGroupWarning = false;
    AppSettings->ShowMoveWarning = false;
    AppSettings->KeepFolderStructure = false;
    const QByteArray b = QFile::encodeName(music + "b.mp3");
    const auto setTime = [](const QByteArray& path, const timespec& time) {
        const timespec times[2] = {time, time};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.constData(), times, 0), 0);
    };
    const struct {
        const char* change;
        bool reopened;  // the row knows no device and inode
        QByteArray content;
    } cases[] = {
        {"another recording moved over it", false, "the user's other recording"},
        {"another recording moved over it", true, "the user's other recording"},
        {"a file of the same size and time moved over it", false, "B.MP3"},
        {"rewritten in place, same size, new time", true, "B.MP3"},
    };
    const int deleteFromDisk = -1;
    for (const auto& c : cases) {
        for (const int action : {int(paTrash), int(paDelete), int(paMove), int(paCopy), deleteFromDisk}) {
            SCOPED_TRACE(std::string(c.change) + (c.reopened ? ", reopened " : " ") + std::to_string(action));
            QDir(dir.path()).removeRecursively();
            QDir().mkpath(dir.path());
            Finder->FGroups.clear();
            Finder->FFiles.clear();
            host.Errors.clear();
            LogText.clear();
            YesNoText.clear();
            MakeGroups({{"a.mp3", "*b.mp3", "*c.mp3"}});
            if (c.reopened)
                for (int row = 0; row < grid->RowCount(); ++row)
                    FileAt(row)->SetIdentity(0, 0, FILETIME{});
            struct stat scanned {};
            ASSERT_EQ(::stat(b.constData(), &scanned), 0);
            if (QByteArray(c.change).contains("moved over")) {
                const QString other = dir.write("other.mp3", c.content);
                if (QByteArray(c.change).contains("same size"))
                    setTime(QFile::encodeName(other), scanned.st_mtim);
                ASSERT_EQ(::rename(QFile::encodeName(other).constData(), b.constData()), 0);
            } else {
                dir.write("music/b.mp3", c.content);
                setTime(b, timespec{scanned.st_mtim.tv_sec - 3600, 0});
            }

            if (action == deleteFromDisk) {
                grid->SetFocusedRow(1);
                grid->SelectRows({1, 2});
                form->DeleteImageMenuClick();
                EXPECT_EQ(host.Errors, QStringList(music + "b.mp3\r\n\r\nThe file changed since the scan; it was left as it is."));
            } else {
                Perform(action, dir.file("out"));
                EXPECT_TRUE(LogText.contains("The file changed since the scan; it was left as it is.")) << LogText.toStdString();
                EXPECT_FALSE(YesNoText.contains(music + "b.mp3")) << YesNoText.toStdString();
                EXPECT_TRUE(YesNoText.contains(music + "c.mp3")) << YesNoText.toStdString();
                EXPECT_TRUE(form->StatusBar()->Panel(0).Text.startsWith("1 file "))
                    << form->StatusBar()->Panel(0).Text.toStdString();
                EXPECT_TRUE(form->StatusBar()->Panel(0).Text.endsWith(", 1 failed."))
                    << form->StatusBar()->Panel(0).Text.toStdString();
            }
            EXPECT_EQ(qmtest::readFile(music + "b.mp3"), c.content);
            EXPECT_FALSE(QFileInfo::exists(dir.file("out/b.mp3")));
            if (action == paCopy) {
                EXPECT_EQ(qmtest::readFile(dir.file("out/c.mp3")), QByteArray("c.mp3"));
                EXPECT_EQ(Names(), QStringList({"a.mp3", "b.mp3", "c.mp3"}));
            } else {
                EXPECT_FALSE(QFileInfo::exists(music + "c.mp3")) << "the untouched file went as asked";
                EXPECT_EQ(Names(), QStringList({"a.mp3", "b.mp3"}));
            }
        }
    }
    QDir(QString::fromLocal8Bit(qgetenv("XDG_DATA_HOME")) + "/Trash").removeRecursively();
}

TEST_F(ResultCommands, DeletingFormStopsAfterTheCurrentFileAndSavesItsLog)
{
    // Stopped before the worker takes a file: nothing is touched.
    std::vector<TPerformItem> items;
    for (const char* name : {"one.mp3", "two.mp3"})
        items.push_back({dir.write(QString("in/") + name, "data"), QString(), QString(), -1});
    items.push_back({dir.file("in/missing.mp3"), QString(), QString(), -1});
    TPerformOptions options;
    options.Action = paDelete;
    {
        TDeleteFilesForm form(items, options, nullptr);
        form.StopButtonClick();
        form.RunToEnd();
        EXPECT_EQ(form.StatusLabel->text(), "0 of 3 files done, stopped.");
        EXPECT_EQ(form.StopButton->text(), "Close");
    }
    for (const TPerformItem& item : items)
        EXPECT_EQ(item.Error, -1);
    EXPECT_TRUE(QFileInfo::exists(items[0].Path));

    // Run to the end: the failure is logged with its code and saved as UTF-8.
    items[2].Path = dir.file("in/missing ü.mp3");
    TDeleteFilesForm form(items, options, nullptr);
    form.RunToEnd();
    EXPECT_EQ(form.ErrorCount(), 1);
    EXPECT_FALSE(QFileInfo::exists(items[0].Path));
    EXPECT_TRUE(form.SaveLogButton->isEnabled());
    EXPECT_EQ(form.ErrorCodesText(), "2: No such file or directory");
    ASSERT_TRUE(form.SaveLog(dir.file("log.txt")));
    const QByteArray log = qmtest::readFile(dir.file("log.txt"));
    EXPECT_TRUE(log.startsWith(
        ("Cannot delete (error 2):\n    No such file or directory\n    " + dir.file("in/missing ü.mp3") + "\n").toUtf8()))
        << log.constData();

    // "Save Log" onto a file that is there replaces it only after the
    // program's own question, which names the whole path.
    const QString existing = dir.write("kept " + QString(200, u'x') + ".txt", "the user's own file");
    for (const bool yes : {false, true}) {
        host.Questions.clear();
        host.Answer = yes;
        // The user: names the file in the dialog, and says No to any box
        // of the dialog's own (from a timer of its own: the dialog's box
        // runs its loop inside the first timer's tick).
        QStringList dialogAsked;
        QTimer user, boxes;
        QObject::connect(&user, &QTimer::timeout, [&] {
            if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
                // Typed with the focus in the name box, as a user does: the
                // name the dialog proposed then no longer wins over it.
                auto* edit = dialog->findChild<QLineEdit*>("fileNameEdit");
                if (!edit->hasFocus()) {
                    dialog->activateWindow();
                    edit->setFocus(Qt::OtherFocusReason);
                    return;
                }
                user.stop();
                edit->setText(existing);
                static_cast<QDialog*>(dialog)->accept();
                // Still open after a No to its own box.
                if (dialog->isVisible())
                    dialog->reject();
            }
        });
        QObject::connect(&boxes, &QTimer::timeout, [&] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                dialogAsked << box->text();
                box->button(QMessageBox::No)->click();
            }
        });
        user.start(50);
        boxes.start(50);
        form.SaveLogButtonClick();
        EXPECT_TRUE(dialogAsked.isEmpty()) << dialogAsked.value(0).toStdString();
        EXPECT_EQ(host.Questions, QStringList{existing + " already exists.\r\nDo you want to replace it?"});
        EXPECT_EQ(qmtest::readFile(existing) == "the user's own file", !yes);
    }

    // Under a real X server (scripts/xsession) the log can be looked at.
    if (qEnvironmentVariableIsSet("QM_UI_SHOT_DIR")) {
        form.show();
        (void)QTest::qWaitForWindowExposed(&form);
        form.grab().save(qEnvironmentVariable("QM_UI_SHOT_DIR") + "/perform-log.png");
    }

    // The window says what it does: a move is no deletion.
    const struct {
        int action;
        const char* title;
    } titles[] = {{paTrash, "Deleting..."}, {paDelete, "Deleting..."}, {paMove, "Moving..."}, {paCopy, "Copying..."}};
    for (const auto& t : titles) {
        options.Action = t.action;
        EXPECT_EQ(TDeleteFilesForm(items, options, nullptr).windowTitle(), t.title);
    }
}

TEST_F(ResultCommands, ExportWritesCsvThatReadsBack)
{
    MakeGroups({{"*plain.mp3", "comma, \"quoted\".mp3"}, {"line\nbreak.mp3", "b.mp3"}});
    QString proposed;
    form->AskExportFileName = [&](const QString& start) {
        proposed = start;
        return dir.file("results.csv");
    };
    form->MenuFileExportClick();
    EXPECT_EQ(proposed, GetDocumentsFolder() + "results.csv") << "nothing opened, saved or exported yet";
    const QString text = QString::fromUtf8(qmtest::readFile(dir.file("results.csv")));
    const QList<QStringList> records = ParseCsv(text);
    ASSERT_EQ(records.size(), 5);
    EXPECT_EQ(records[0], QStringList({"Group", "Checked", "File Name", "Folder", "Duration", "Bit Rate", "Sample Rate",
                                       "Bit Resolution", "Size", "Date/Time", "Similarity"}));
    EXPECT_EQ(records[1].mid(0, 4), QStringList({"1", "1", "plain.mp3", music}));
    EXPECT_EQ(records[1].value(8), "9");
    EXPECT_EQ(records[2].value(2), "comma, \"quoted\".mp3");
    EXPECT_EQ(records[3].value(2), "line\nbreak.mp3");
    EXPECT_EQ(records[3].value(0), "2");
    for (const QStringList& r : records)
        EXPECT_EQ(r.size(), 11);

    // A bare name is written with ".csv", starting in the folder of the last
    // export; the same bare name again replaces that file only after a Yes.
    const QByteArray first = qmtest::readFile(dir.file("results.csv"));
    form->AskExportFileName = [&](const QString& start) {
        proposed = start;
        return dir.file("bare");
    };
    form->MenuFileExportClick();
    EXPECT_EQ(proposed, dir.file("results.csv"));
    EXPECT_FALSE(QFileInfo::exists(dir.file("bare")));
    EXPECT_EQ(qmtest::readFile(dir.file("bare.csv")), first);
    dir.write("bare.csv", "the user's own file");
    host.Answer = false;
    form->MenuFileExportClick();
    EXPECT_EQ(host.Questions.value(0), dir.file("bare.csv") + " already exists.\r\nDo you want to replace it?");
    EXPECT_EQ(qmtest::readFile(dir.file("bare.csv")), "the user's own file");
    host.Answer = true;

    // A place that cannot be written: an error box, nothing else.
    form->AskExportFileName = [&](const QString&) { return dir.file("no/such/folder/results.csv"); };
    form->MenuFileExportClick();
    ASSERT_EQ(host.Errors.size(), 1);
    EXPECT_TRUE(host.Errors[0].startsWith("Error while saving " + dir.file("no/such/folder/results.csv")));
}

// A file name a spreadsheet would run as a formula reads as text there: it is
// written with an apostrophe in front; every other name is written as it is.
TEST_F(ResultCommands, ExportKeepsFileNamesFromBecomingFormulas)
{
    const struct {
        QString name, written;
    } cases[] = {
        {"=HYPERLINK(\"x\").mp3", "'=HYPERLINK(\"x\").mp3"},
        {"+1.mp3", "'+1.mp3"},
        {"-2.mp3", "'-2.mp3"},
        {"@a.mp3", "'@a.mp3"},
        {"a=b.mp3", "a=b.mp3"},
        {"'quoted'.mp3", "'quoted'.mp3"},
    };
    std::vector<QString> names;
    for (const auto& c : cases)
        names.push_back(c.name);
    MakeGroups({names});
    form->AskExportFileName = [&](const QString&) { return dir.file("results.csv"); };
    form->MenuFileExportClick();
    const QList<QStringList> records = ParseCsv(QString::fromUtf8(qmtest::readFile(dir.file("results.csv"))));
    QStringList written;
    for (const QStringList& r : records.mid(1))
        written << r.value(2);
    for (const auto& c : cases)
        EXPECT_TRUE(written.contains(c.written)) << c.name.toStdString() << " written as one of: "
                                                 << written.join(" | ").toStdString();
}

} // namespace
