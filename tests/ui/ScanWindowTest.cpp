// A scan from the window: the folder list, the start's refusals, the run to
// the results grid with its texts and group colours, Stop, Pause, a close
// during a scan, and New Project.
#include "MainWindowFixture.h"

#include "core/scan/DFinder.h"
#include "core/scan/DImage.h"
#include "core/scan/Filter.h"
#include "core/scan/UnreadFiles.h"
#include "core/services/DialogHost.h"
#include "core/services/Log.h"
#include "core/services/SettingsUnit.h"
#include "core/services/VXGlobals.h"
#include "core/services/VXUtils.h"
#include "core/storage/Project.h"
#include "core/storage/Storage.h"
#include "platform/FileLock.h"
#include "grid/GxColumnClasses.h"
#include "grid/GxColumns.h"
#include "platform/AudioLayer.h"
#include "support/MockBus.h"
#include "support/ProjectFiles.h"
#include "support/TestSupport.h"
#include "ui/ButtonEdit.h"
#include "ui/DeleteFilesForm.h"
#include "ui/GridSeam.h"
#include "ui/MainUnit.h"
#include "ui/WindowPath.h"
#include "ui/VXStatusBar.h"
#include "ui/SmallDialogs.h"
#include "ui/MruUnit.h"
#include "ui/TaskBarList.h"
#include "grid/GxCollection.h"
#include "platform/FileTime.h"

#include <gtest/gtest.h>




#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDBusConnection>
#include <QCoreApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QDir>
#include <QDoubleSpinBox>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QToolButton>

#include <algorithm>
#include <future>
#include <memory>
#include <utility>

#include <sys/stat.h>
#include <unistd.h>

namespace {

struct ScanWindow : uitest::MainWindowTest {
    QStringList Dialogs;
    QString Summary;
    std::function<int(QDialog&)> DialogAnswer;

    void Prepare() override
    {
        // Dialogs are answered here: recorded, and closed with OK.
        form->ExecDialog = [this](QDialog& dialog) {
            Dialogs << dialog.windowTitle();
            // Minimising a modal dialog would take the window with it.
            EXPECT_TRUE(dialog.windowFlags() & Qt::CustomizeWindowHint) << dialog.windowTitle().toStdString();
            EXPECT_FALSE(dialog.windowFlags() & Qt::WindowMinMaxButtonsHint) << dialog.windowTitle().toStdString();
            if (auto* summary = qobject_cast<TResultForm*>(&dialog))
                Summary = summary->ResultMemo->toPlainText();
            return DialogAnswer ? DialogAnswer(dialog) : int(QDialog::Accepted);
        };
    }
    // Two groups of two identical recordings each (made by sox), and one of
    // its own.
    // `others` more files of sizes of their own keep a scan busy for a while.
    QString MakeMusic(int others = 0)
    {
        const QString folder = dir.path() + "/music";
        QDir().mkpath(folder + "/sub");
        auto tone = [&](const QString& name, const char* freq) {
            const auto r = qmtest::run("sox", {"-n", "-r", "8000", folder + "/" + name, "synth", "2", "sine", freq});
            EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        };
        tone("a1.wav", "440");
        tone("b1.wav", "660");
        tone("c.wav", "880");
        QFile::copy(folder + "/a1.wav", folder + "/a2.wav");
        QFile::copy(folder + "/b1.wav", folder + "/sub/b2.wav");
        const QByteArray c = qmtest::readFile(folder + "/c.wav");
        for (int i = 1; i <= others; ++i)
            dir.write(QString("music/other%1.wav").arg(i), c + QByteArray(i, '\0'));
        return folder;
    }
    // The recordings' folder listed and an identical-files scan started.
    void StartIdenticalFilesScan(int others = 0)
    {
        form->AddFolders({MakeMusic(others)});
        form->findChild<QComboBox*>("CompareMethod")->setCurrentIndex(1);
        form->ActionStartScanExecute();
    }
    void WaitForScanEnd()
    {
        QElapsedTimer clock;
        clock.start();
        while (form->Scanning() && clock.elapsed() < 30000)
            QApplication::processEvents(QEventLoop::AllEvents, 20);
        ASSERT_FALSE(form->Scanning());
    }
    QString Status() const { return form->StatusBar()->Panel(0).Text; }
    // Until a project opened by File > Open, Reopen or at start is read and shown.
    void WaitForOpen()
    {
        QElapsedTimer clock;
        clock.start();
        while (form->OpeningProject() && clock.elapsed() < 30000)
            QApplication::processEvents(QEventLoop::AllEvents, 20);
        ASSERT_FALSE(form->OpeningProject());
    }
    // An acoustic scan started with its cache held by "another run": it
    // waits (and says so) until the returned lock is let go.
    std::unique_ptr<qm::platform::FileLock> StartScanWaitingForTheCache()
    {
        const QString folder = dir.path() + "/caches/";
        AppSettings->CacheFolder = folder;
        AppSettings->CacheName = "Default";
        form->RefreshCacheList();
        form->AddFolders({MakeMusic()});
        form->findChild<QComboBox*>("CompareMethod")->setCurrentIndex(0);
        auto* caches = form->findChild<QComboBox*>("DBComboBox");
        caches->setCurrentIndex(caches->findText("Default"));
        QDir().mkpath(folder);
        auto held = qm::platform::FileLock::Acquire(CacheLockFileName(CacheFileNamesInFolder(folder, "Default")),
                                                    std::chrono::milliseconds(0));
        if (!held)
            return held;
        form->ActionStartScanExecute();
        const QString waiting = "Waiting for the cache \"Default\": another run of Quavermint is using it...";
        QElapsedTimer clock;
        clock.start();
        while (form->Scanning() && Status() != waiting && clock.elapsed() < 10000)
            QApplication::processEvents(QEventLoop::AllEvents, 20);
        EXPECT_EQ(Status(), waiting);
        return held;
    }
    // No scan runs and every command that starts or replaces one is there.
    void ExpectIdle() const
    {
        EXPECT_FALSE(form->Scanning());
        EXPECT_TRUE(form->Action("ActionStartScan")->isEnabled());
        EXPECT_FALSE(form->Action("ActionStopScan")->isEnabled());
        EXPECT_FALSE(form->ToolButton("PauseToolButton")->defaultAction()->isEnabled());
        EXPECT_TRUE(form->Action("ActionOpenProject")->isEnabled());
        EXPECT_TRUE(form->findChild<QMenu*>("MenuFile")->menuAction()->isEnabled());
        EXPECT_TRUE(form->findChild<QComboBox*>("CompareMethod")->isEnabled());
    }
    QAction* ReopenItem(int index) const
    {
        QList<QAction*> items;
        for (QAction* a : form->findChild<QMenu*>("MenuFileReopen")->actions())
            if (!a->data().isNull())
                items << a;
        return items.value(index);
    }
};

} // namespace

TEST_F(ScanWindow, FolderListMirrorsTheFinderAndTellsPathsApartByCase)
{
    dir.write("Music/x.mp3", "x");
    dir.write("music/y.mp3", "y");
    form->AddFolders({dir.path() + "/music", dir.path() + "/Music/", dir.file("music/y.mp3"), dir.path() + "/music/"});
    ASSERT_EQ(Finder->FFolders.size(), 2u);
    EXPECT_EQ(Finder->FFolders[0].Path, dir.path() + "/music/");
    EXPECT_EQ(form->FoldersGrid()->Cell(2, 1).toString(), dir.path() + "/Music/");
    // Adding a listed folder again selects its row.
    EXPECT_EQ(form->FoldersGrid()->FocusedRow(), 0);

    // Header click: mixed states check all, a second click clears all.
    form->FoldersGrid()->SetCell(0, 1, 1);
    Finder->FFolders[1].Flags = 1;
    form->FoldersGridHeaderClick(0);
    EXPECT_EQ(Finder->FFolders[0].Flags & 1, 1);
    EXPECT_EQ(form->FoldersGrid()->Cell(0, 0).toInt(), 1);
    form->FoldersGridHeaderClick(0);
    EXPECT_EQ(Finder->FFolders[0].Flags | Finder->FFolders[1].Flags, 0);

    form->FoldersGrid()->SelectAll();
    form->RemoveSelectedFolders();
    EXPECT_TRUE(Finder->FFolders.empty());
    EXPECT_EQ(form->FoldersGrid()->RowCount(), 0);
}

TEST_F(ScanWindow, EveryRefusalOfTheStartLeavesTheWindowIdle)
{
    form->ActionStartScanExecute();
    ASSERT_EQ(host.Errors.size(), 1);
    EXPECT_EQ(host.Errors[0], "Please add at least one folder to scan.");
    ExpectIdle();

    form->AddFolders({MakeMusic()});
    auto* caches = form->findChild<QComboBox*>("DBComboBox");
    // "< New Cache >" with the project naming a cache whose files are gone.
    caches->setCurrentIndex(1);
    form->Project()->FCacheName = "lost";
    form->ActionStartScanExecute();
    EXPECT_EQ(host.Errors.last(), "Cache file lost doesn't exist!");
    ExpectIdle();

    // An after-scan action the system does not offer.
    if (qmtest::MockBus::available()) {
        qmtest::MockBus bus;
        ASSERT_TRUE(bus.ready());
        ASSERT_TRUE(bus.startMock({"--system", "--template", "logind", "-p", R"({"CanSuspend": "no"})"},
                                  "org.freedesktop.login1"));
        caches->setCurrentIndex(0);
        form->findChild<QComboBox*>("AfterScan")->setCurrentIndex(4);
        form->ActionStartScanExecute();
        EXPECT_EQ(host.Errors.last(), "Stand-by is not supported on this system!\r\nPlease change the after scan setting.");
        ExpectIdle();
    }
}

TEST_F(ScanWindow, IdenticalFilesScanFillsTheGridWithAlternatingGroupColours)
{
    StartIdenticalFilesScan();
    EXPECT_TRUE(form->Scanning());
    EXPECT_FALSE(form->Action("ActionStartScan")->isEnabled());
    WaitForScanEnd();
    EXPECT_EQ(Status(), "Scan finished.");
    EXPECT_EQ(Dialogs, QStringList{"Scan Finished"});
    EXPECT_EQ(Summary, "Scan finished.\n\n2 duplicate groups found.\n4 duplicate files found.");
    TGridSeam* grid = form->DupGrid();
    ASSERT_EQ(grid->RowCount(), 4);
    const QColor first(0xE0, 0xE0, 0xE0), second(0xCC, 0xCC, 0xDD);
    EXPECT_EQ(grid->RowColor(0), first);
    EXPECT_EQ(grid->RowColor(1), first);
    EXPECT_EQ(grid->RowColor(2), second);
    EXPECT_EQ(grid->RowColor(3), second);
    QStringList names;
    for (int row = 0; row < 4; ++row)
        names << grid->Cell(1, row).toString();
    names.sort();
    EXPECT_EQ(names, QStringList({"a1.wav", "a2.wav", "b1.wav", "b2.wav"}));
    EXPECT_EQ(grid->Cell(9, 0).toString(), "100");
    EXPECT_TRUE(form->Action("ActionStartScan")->isEnabled());
    EXPECT_TRUE(form->windowTitle().endsWith("] *"));
    // Under a real X server (scripts/xsession) the window can be looked at.
    if (qEnvironmentVariableIsSet("QM_UI_SHOT_DIR"))
        form->grab().save(qEnvironmentVariable("QM_UI_SHOT_DIR") + "/scan-results.png");

    // A new scan over results asks first; No keeps them.
    host.Answer = false;
    form->ActionStartScanExecute();
    EXPECT_EQ(host.Questions.last(), "Starting a new scan will clear the current results.\r\nDo you want to continue?");
    EXPECT_EQ(grid->RowCount(), 4);

    // Yes, and then a start refused by its cache folder: the results and
    // their header stay, since nothing was started.
    const QString caption = form->findChild<QLabel*>("DupListPanel")->text();
    ASSERT_TRUE(caption.contains("Duplicated files: 4")) << caption.toStdString();
    host.Answer = true;
    form->findChild<QComboBox*>("CompareMethod")->setCurrentIndex(0);
    AppSettings->CacheFolder = dir.write("plain", "x") + "/caches/";
    form->findChild<QComboBox*>("DBComboBox")->setCurrentIndex(2);
    const int errors = host.Errors.size();
    form->ActionStartScanExecute();
    EXPECT_FALSE(form->Scanning());
    EXPECT_EQ(host.Errors.size(), errors + 1);
    EXPECT_EQ(grid->RowCount(), 4);
    EXPECT_EQ(Finder->FGroups.size(), 2u);
    EXPECT_EQ(form->findChild<QLabel*>("DupListPanel")->text(), caption);

    // New Project empties grid, folders and finder.
    form->ActionNewScanExecute();
    EXPECT_EQ(grid->RowCount(), 0);
    EXPECT_EQ(form->FoldersGrid()->RowCount(), 0);
    EXPECT_TRUE(Finder->FFolders.empty());
    EXPECT_TRUE(Finder->FGroups.empty());
}

TEST_F(ScanWindow, ResultTextsFollowTheColumnRules)
{
    TDImage f("/music/", "song.flac", 1048576, FILETIME{}, FILETIME{}, FILETIME{});
    struct Case {
        int length, channels, bits;
        const char* duration;
        const char* resolution;
    };
    const Case cases[] = {
        {185, 1, 16, "3:05", "16 bit (mono)"},
        {59, 2, 24, "0:59", "24 bit (stereo)"},
        {60, 6, 24, "1:00", "24 bit (6ch)"},
        {3600, 2, 16, "60:00", "16 bit (stereo)"},
    };
    for (const Case& c : cases) {
        f.FLength = c.length;
        f.FChannels = static_cast<std::uint8_t>(c.channels);
        f.FBitsPerSample = c.bits;
        EXPECT_EQ(TMainForm::ResultCellText(f, 3), c.duration);
        EXPECT_EQ(TMainForm::ResultCellText(f, 6), c.resolution);
    }
    f.FSimilarity = 0.876f;
    EXPECT_EQ(TMainForm::ResultCellText(f, 9), "87");
    f.FSimilarity = 0;
    EXPECT_EQ(TMainForm::ResultCellText(f, 9), "100");
    // A file that is gone shows no date.
    EXPECT_EQ(TMainForm::ResultCellText(f, 8), "");
}

// The closing message counts the files left out in the right number.
TEST_F(ScanWindow, TheSummarySaysHowManyUnreadFilesWereLeftOut)
{
    const struct {
        int files;
        const char* warning;
    } cases[] = {
        {1, "WARNING: 1 listed file could not be read: 1 permission denied and was left out of the scan."},
        {2, "WARNING: 2 listed files could not be read: 2 permission denied and were left out of the scan."},
    };
    for (const auto& c : cases) {
        TUnreadFiles unread;
        for (int i = 0; i < c.files; ++i)
            unread.Add(TUnreadReason::NoAccess, QStringLiteral("/m/%1.mp3").arg(i));
        const QStringList lines = TMainForm::SummaryLines(0, 0, {}, &unread);
        EXPECT_TRUE(lines.contains(QString::fromUtf8(c.warning))) << lines.join(u'\n').toStdString();
    }
}

// Each list of the closing message names the first twenty and counts the
// rest: 20,000 broken links once made a box of millions of characters.
TEST_F(ScanWindow, TheSummaryBoundsEveryListItShows)
{
    TUnreadFiles unread;
    QStringList skipped;
    for (int i = 0; i < 25; ++i) {
        unread.Add(TUnreadReason::NoAccess, QStringLiteral("/m/unread%1.mp3").arg(i));
        skipped << QStringLiteral("/m/skipped%1/").arg(i);
    }
    for (int i = 0; i < 20000; ++i)
        unread.AddPassedOver(TPassedOver::BrokenLink, QStringLiteral("/m/link%1").arg(i));
    const QStringList lines = TMainForm::SummaryLines(0, 0, skipped, &unread, false);
    const struct {
        const char* first;  // the last name shown
        const char* hidden;  // the first name not shown
        const char* rest;
    } lists[] = {
        {"    /m/unread19.mp3", "    /m/unread20.mp3", "    ... and 5 more"},
        {"/m/skipped19/", "/m/skipped20/", "... and 5 more"},
        {"    /m/link19", "    /m/link20", "    ... and 19980 more"},
    };
    for (const auto& l : lists) {
        const qsizetype shown = lines.indexOf(QString::fromUtf8(l.first));
        EXPECT_NE(shown, -1) << l.first;
        EXPECT_EQ(lines.value(shown + 1), QString::fromUtf8(l.rest)) << l.first;
        EXPECT_FALSE(lines.contains(QString::fromUtf8(l.hidden)));
    }
    EXPECT_TRUE(lines.contains("WARNING: 20000 links lead nowhere and were passed over:"));
    EXPECT_LT(lines.join(u'\n').size(), 4000);
}

// A window minimised while it scanned comes back for the summary: the user
// is not left with a lone box over an empty desktop.
TEST_F(ScanWindow, AWindowMinimisedDuringTheScanIsRestoredForItsEnd)
{
    form->show();
    bool minimisedAtTheSummary = true;
    DialogAnswer = [&](QDialog&) {
        minimisedAtTheSummary = form->isMinimized();
        return int(QDialog::Accepted);
    };
    StartIdenticalFilesScan(20);
    form->setWindowState(form->windowState() | Qt::WindowMinimized);
    ASSERT_TRUE(form->isMinimized());
    WaitForScanEnd();
    EXPECT_EQ(Dialogs, QStringList{"Scan Finished"});
    EXPECT_FALSE(minimisedAtTheSummary);
    EXPECT_FALSE(form->isMinimized());
}

TEST_F(ScanWindow, StopAnsweredYesEndsAbortedWithAnEmptyGrid)
{
    StartIdenticalFilesScan(200);
    // Hold the scan so Stop finds it running.
    form->PauseToolButtonClick();
    if (!form->ScanPaused())
        GTEST_SKIP() << "the scan ended before it could be held";
    // The tray's first item shows the stop and does it.
    QAction* trayItem = form->findChild<QAction*>("StartScanTrayMenu");
    EXPECT_EQ(trayItem->text(), "Stop Scan");
    trayItem->trigger();
    EXPECT_EQ(host.Questions.last(), "Do you want to stop the current operation?");
    WaitForScanEnd();
    EXPECT_EQ(Status(), "Aborted by user.");
    EXPECT_EQ(form->DupGrid()->RowCount(), 0);
    // What the stopped scan had grouped does not come back to be acted on.
    EXPECT_TRUE(Finder->FGroups.empty());
    QAction* autoCheck = form->ToolButton("AutoCheckToolButton")->defaultAction();
    EXPECT_FALSE(autoCheck->isEnabled());
    autoCheck->trigger();
    form->findChild<QPushButton*>("AutoCheckButton")->click();
    EXPECT_EQ(form->DupGrid()->RowCount(), 0);
    EXPECT_FALSE(form->findChild<QPushButton*>("PerformActionButton")->isEnabled());
    // Stop after the end changes nothing.
    const int asked = host.Questions.size();
    form->ActionStopScanExecute();
    EXPECT_EQ(host.Questions.size(), asked);
}

TEST_F(ScanWindow, PauseShowsResumeAndASecondClickResumes)
{
    StartIdenticalFilesScan();
    QAction* pause = form->ToolButton("PauseToolButton")->defaultAction();
    form->PauseToolButtonClick();
    // A short scan may end before it reaches a safe point; then it is not paused.
    if (form->ScanPaused()) {
        EXPECT_EQ(pause->text(), "Resume");
        // Nothing that reads or replaces the finder's data while it works.
        EXPECT_FALSE(form->findChild<QMenu*>("MenuFile")->menuAction()->isEnabled());
        EXPECT_FALSE(form->Action("ActionOpenProject")->isEnabled());
        EXPECT_FALSE(form->LoadProject(dir.write("any.qmpf", "x")));
        form->PauseToolButtonClick();
        EXPECT_EQ(pause->text(), "Pause");
    }
    WaitForScanEnd();
    EXPECT_EQ(Status(), "Scan finished.");
    EXPECT_EQ(pause->text(), "Pause");
    ExpectIdle();
}

TEST_F(ScanWindow, TheTitlesPercentageNeverFallsAndAPauseFreezesIt)
{
    StartIdenticalFilesScan(300);
    const QRegularExpression percent(R"(^\((\d+)% done\) - )");
    QList<int> seen;
    auto look = [&] {
        const auto m = percent.match(form->windowTitle());
        if (m.hasMatch() && (seen.isEmpty() || seen.last() != m.captured(1).toInt()))
            seen << m.captured(1).toInt();
    };
    bool frozen = false;
    QElapsedTimer clock;
    clock.start();
    while (form->Scanning() && clock.elapsed() < 30000) {
        QApplication::processEvents(QEventLoop::AllEvents, 5);
        look();
        if (!frozen && !seen.isEmpty()) {
            form->PauseToolButtonClick();
            if (form->ScanPaused()) {
                // A thing that must not happen: the title changing while the
                // scan is paused. The window polls the scan ten times a
                // second; the title is watched over several polls' time, and
                // a change at any moment of it fails.
                const QString title = form->windowTitle();
                EXPECT_TRUE(uitest::HoldsFor([&] { return form->windowTitle() == title; }, 450))
                    << title.toStdString() << " became " << form->windowTitle().toStdString();
                frozen = true;
                form->PauseToolButtonClick();
            }
        }
    }
    ASSERT_FALSE(form->Scanning());
    QStringList shown;
    for (int p : seen)
        shown << QString::number(p);
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end())) << shown.join(' ').toStdString();
}

// A Stop clicked the moment the scan starts holds (the new thread does not
// clear it), so the scan no longer stops at its safe points; a pause click
// that still waits for one sees the scan end instead, and the end, handled
// while the click waits, frees the scan under it. The tray's Pause is
// disabled with the tool button's.
TEST_F(ScanWindow, AStopRightAfterTheStartHoldsAndAPauseThenSeesTheEnd)
{
    StartIdenticalFilesScan(300);
    QAction* trayPause = form->findChild<QAction*>("PauseTrayMenu");
    ASSERT_TRUE(trayPause->isEnabled());
    form->ActionStopScanExecute();
    EXPECT_FALSE(trayPause->isEnabled());
    // A click already on its way when Stop disabled the item.
    form->PauseToolButtonClick();
    WaitForScanEnd();
    EXPECT_EQ(Status(), "Aborted by user.");
    EXPECT_EQ(trayPause->text(), "Pause");
    EXPECT_FALSE(trayPause->isEnabled());
    ExpectIdle();
}

TEST_F(ScanWindow, CloseDuringAScanWaitsAndSkipsTheEndOfTheScan)
{
    StartIdenticalFilesScan(200);
    form->PauseToolButtonClick();
    if (!form->ScanPaused())
        GTEST_SKIP() << "the scan ended before it could be held";
    form->close();
    EXPECT_TRUE(form->Closed());
    EXPECT_FALSE(form->Scanning());
    EXPECT_EQ(host.Questions.last(), "Do you want to stop the current operation?");
    QApplication::processEvents();
    EXPECT_NE(form->StatusBar()->Panel(0).Text, "Scan finished.");
}

// The close question is modal: the scan can end, and the window take its
// end, while it is open. The close then goes on without a scan to stop.
TEST_F(ScanWindow, CloseWhoseQuestionOutlastsTheScanCloses)
{
    struct EndingHost : uitest::AnsweringHost {
        TMainForm* form = nullptr;
        bool ConfirmBox(const QString& text) override
        {
            QElapsedTimer clock;
            clock.start();
            while (form->Scanning() && clock.elapsed() < 30000)
                QApplication::processEvents(QEventLoop::AllEvents, 20);
            return AnsweringHost::ConfirmBox(text);
        }
    } ending;
    ending.form = form.get();
    StartIdenticalFilesScan();
    SetDialogHost(&ending);
    form->close();
    SetDialogHost(&host);
    EXPECT_TRUE(form->Closed());
    EXPECT_FALSE(form->Scanning());
    EXPECT_EQ(ending.Questions, QStringList{"Do you want to stop the current operation?"});
    EXPECT_EQ(Status(), "Scan finished.");
}

// A project that lists one file twice (by hand, or damaged) is shown with
// the file once, and the status line says how many rows were merged.
TEST_F(ScanWindow, AProjectThatRepeatsAFileSaysHowManyRowsWereMerged)
{
    StartIdenticalFilesScan();
    WaitForScanEnd();
    ASSERT_EQ(form->DupGrid()->RowCount(), 4);
    TDGroup& group = *Finder->FGroups[0];
    group.FItems.push_back(group.FItems[0]);
    const QString path = dir.file("twice.qmpf");
    ASSERT_TRUE(form->SaveProjectAs(path));
    group.FItems.pop_back();

    form->ActionNewScanExecute();
    ASSERT_TRUE(form->LoadProject(path));
    EXPECT_EQ(form->DupGrid()->RowCount(), 4);
    EXPECT_EQ(Status(), "1 row of the project repeated a file shown in another and was merged.");
}

TEST_F(ScanWindow, SavedProjectOpensWithItsGroupsStatesAndFolders)
{
    StartIdenticalFilesScan();
    WaitForScanEnd();
    ASSERT_EQ(form->DupGrid()->RowCount(), 4);
    Finder->FFolders[0].Flags = 2;
    static_cast<TDImage*>(form->DupGrid()->RowObject(1))->FState = 2;
    const QString path = dir.file("saved.qmpf");
    ASSERT_TRUE(form->SaveProjectAs(path));
    EXPECT_EQ(form->windowTitle(), AppTitle + " - [" + path + "]");

    form->ActionNewScanExecute();
    ASSERT_TRUE(form->LoadProject(path));
    EXPECT_EQ(form->DupGrid()->RowCount(), 4);
    EXPECT_EQ(form->DupGrid()->Cell(0, 1).toInt(), 1);
    ASSERT_EQ(form->FoldersGrid()->RowCount(), 1);
    EXPECT_EQ(form->FoldersGrid()->Cell(1, 0).toInt(), 1);
    EXPECT_FALSE(form->windowTitle().endsWith("*"));

    // A damaged file changes nothing and says why: a foreign one, and the
    // saved one cut short.
    const QByteArray saved = qmtest::readFile(path);
    for (const QByteArray& content : {QByteArray("not a project"), saved.left(saved.size() / 2)}) {
        const int errors = host.Errors.size();
        EXPECT_FALSE(form->LoadProject(dir.write("bad.qmpf", content)));
        EXPECT_EQ(host.Errors.size(), errors + 1);
        EXPECT_EQ(form->Project()->FFileName, path);
        EXPECT_EQ(form->DupGrid()->RowCount(), 4);
        EXPECT_EQ(Finder->FFolders.size(), 1u);
        EXPECT_EQ(form->MRU()->FileList().value(0), path);
    }

    // The auto-check rebuilds the list with new checks: the title says the
    // project has changed.
    form->findChild<QPushButton*>("AutoCheckButton")->click();
    EXPECT_EQ(form->windowTitle(), AppTitle + " - [" + path + "] *");
}

// Perform acts on the files a real scan found, in the session and in the
// reopened project (which knows their size and time only), and leaves one
// that another recording was moved onto after the scan.
TEST_F(ScanWindow, PerformLeavesAFileReplacedSinceTheScanInTheSessionAndReopened)
{
    QString log;
    DialogAnswer = [&](QDialog& dialog) {
        if (auto* progress = qobject_cast<TDeleteFilesForm*>(&dialog)) {
            progress->RunToEnd();
            log = progress->ErrorMemo->toPlainText();
        }
        return int(QDialog::Accepted);
    };
    AppSettings->ShowMoveWarning = false;
    AppSettings->KeepFolderStructure = false;
    StartIdenticalFilesScan();
    WaitForScanEnd();
    TGridSeam* grid = form->DupGrid();
    ASSERT_EQ(grid->RowCount(), 4);
    for (int row = 0; row < grid->RowCount(); ++row) {
        auto* f = static_cast<TDImage*>(grid->RowObject(row));
        f->FState = f->FFileName == "a2.wav" || f->FFileName == "b2.wav" ? 1 : 0;
    }
    const QString project = dir.file("checked.qmpf");
    ASSERT_TRUE(form->SaveProjectAs(project));
    const QString music = dir.path() + "/music/";
    const QByteArray other = qmtest::readFile(music + "c.wav");
    ASSERT_TRUE(QFile::copy(music + "c.wav", dir.file("other.wav")));
    ASSERT_EQ(::rename(QFile::encodeName(dir.file("other.wav")).constData(),
                       QFile::encodeName(music + "a2.wav").constData()), 0);

    AppSettings->PerformAction = 3;  // copy: the session's files stay for the reopened project
    AppSettings->MoveToFolder = dir.file("out");
    form->PerformActionButtonClick();
    EXPECT_TRUE(log.contains("The file changed since the scan; it was left as it is.")) << log.toStdString();
    EXPECT_FALSE(QFileInfo::exists(dir.file("out/a2.wav")));
    EXPECT_TRUE(QFileInfo::exists(dir.file("out/b2.wav")));
    EXPECT_EQ(Status(), "1 file copied to \"" + dir.file("out") + "/\", 1 failed.");

    ASSERT_TRUE(form->LoadProject(project));
    log.clear();
    AppSettings->PerformAction = 1;  // delete
    form->PerformActionButtonClick();
    EXPECT_TRUE(log.contains("The file changed since the scan; it was left as it is.")) << log.toStdString();
    EXPECT_EQ(qmtest::readFile(music + "a2.wav"), other);
    EXPECT_FALSE(QFileInfo::exists(music + "sub/b2.wav"));
    EXPECT_EQ(Status(), "1 file deleted, 1 failed.");
}

// The Method box says how the next scan compares, not how the opened
// results were found: each member shows the similarity it was saved with.
TEST_F(ScanWindow, AProjectShowsItsStoredSimilaritiesUnderAnyMethod)
{
    uitest::AddResultGroups({{{"/m/", "a.mp3", 10}, {"/m/", "b.mp3", 10}}});
    Finder->FGroups[0]->FItems[1]->FSimilarity = 0.79f;
    form->DoAutoSelect2();
    const QString path = dir.file("acoustic.qmpf");
    ASSERT_TRUE(form->SaveProjectAs(path));
    for (int method : {1, 2}) {
        SCOPED_TRACE(method);
        form->findChild<QComboBox*>("CompareMethod")->setCurrentIndex(method);
        ASSERT_TRUE(form->LoadProject(path));
        EXPECT_EQ(uitest::ColumnTexts(form->DupGrid(), 9), QStringList({"100", "79"}));
        EXPECT_EQ(form->DupGrid()->Cell(9, 1).toInt(), 79);
    }
}

// Identical-file and file-size scans store no similarity, which reads 100;
// a tag pair matched at threshold 0 may truly be 0 alike, and says so.
TEST_F(ScanWindow, ATagMatchOfNoLikenessShowsZeroWhereStoredNothingReads100)
{
    uitest::AddResultGroups({{{"/m/", "a.mp3", 10}, {"/m/", "b.mp3", 10}},
                             {{"/m/", "c.wav", 20}, {"/m/", "d.wav", 20}}});
    // The file that opened the tag group holds 1 in every tag kind.
    TDImage& opener = *Finder->FGroups[0]->FItems[0];
    opener.FArtistSimilarity = opener.FAlbumSimilarity = opener.FTitleSimilarity = opener.FGenreSimilarity = 1;
    opener.FSimilarity = 1;
    Finder->FGroups[0]->FTagMatch = true;
    form->DoAutoSelect2();
    const QStringList shown{"100", "0", "100", "100"};
    EXPECT_EQ(uitest::ColumnTexts(form->DupGrid(), 9), shown);
    EXPECT_EQ(form->DupGrid()->Cell(9, 1).toInt(), 0);
    const QString path = dir.file("tags.qmpf");
    ASSERT_TRUE(form->SaveProjectAs(path));
    for (int method : {1, 3}) {
        SCOPED_TRACE(method);
        form->findChild<QComboBox*>("CompareMethod")->setCurrentIndex(method);
        ASSERT_TRUE(form->LoadProject(path));
        EXPECT_EQ(uitest::ColumnTexts(form->DupGrid(), 9), shown);
    }
}

// Another run holding the cache makes the scan wait: the status bar says why.
TEST_F(ScanWindow, AScanWaitingForTheCacheSaysSo)
{
    auto held = StartScanWaitingForTheCache();
    ASSERT_TRUE(held);
    held.reset();
    WaitForScanEnd();
    EXPECT_EQ(Status(), "Scan finished.");
}

// Esc asks to stop a running scan wherever the focus is; once the scan has
// ended it asks nothing.
TEST_F(ScanWindow, EscAsksToStopOnlyWhileAScanRuns)
{
    auto held = StartScanWaitingForTheCache();
    ASSERT_TRUE(held);
    host.Answer = false;
    auto esc = [&] {
        form->activateWindow();
        QApplication::processEvents();
        QWidget* focus = QApplication::focusWidget();
        QTest::keyClick(focus ? focus : form.get(), Qt::Key_Escape);
    };
    esc();
    EXPECT_EQ(host.Questions, QStringList("Do you want to stop the current operation?"));
    EXPECT_TRUE(form->Scanning());
    held.reset();
    WaitForScanEnd();
    EXPECT_EQ(Status(), "Scan finished.");
    esc();
    EXPECT_EQ(host.Questions.size(), 1);
}

// Pause while another run holds the cache: the click returns at once with
// the pause asked for, taken once the cache is free; Resume then ends it.
// The status says the scan waits while it does, and no longer once the
// cache is free and the scan holds.
TEST_F(ScanWindow, PauseWhileWaitingForTheCacheReturnsAndHoldsTheScanLater)
{
    auto held = StartScanWaitingForTheCache();
    ASSERT_TRUE(held);
    const QString waiting = Status();
    QAction* pause = form->ToolButton("PauseToolButton")->defaultAction();
    form->PauseToolButtonClick();
    EXPECT_TRUE(form->Scanning());
    EXPECT_TRUE(Finder->FWaitingForCache.load());
    EXPECT_EQ(pause->text(), "Resume");
    EXPECT_TRUE(pause->isEnabled());
    EXPECT_TRUE(form->Action("ActionStopScan")->isEnabled());
    EXPECT_EQ(Status(), waiting);
    held.reset();
    QTest::qWaitFor([&] { return (form->ScanPaused() && Status() != waiting) || !form->Scanning(); }, 30000);
    EXPECT_TRUE(form->ScanPaused());
    EXPECT_TRUE(Status().startsWith("Collecting list of possible duplicates... (Files: ")) << Status().toStdString();
    form->PauseToolButtonClick();
    EXPECT_EQ(pause->text(), "Pause");
    WaitForScanEnd();
    EXPECT_EQ(Status(), "Scan finished.");
}

// A project opened after a stopped scan: the status no longer tells of the
// scan, and Open starts in the folder the project was saved to.
TEST_F(ScanWindow, OpeningAProjectAfterAStoppedScan)
{
    QDir().mkpath(GetDocumentsFolder());
    QStringList openedAt;
    QTimer answer;
    answer.setInterval(20);
    QObject::connect(&answer, &QTimer::timeout, [&] {
        if (auto* open = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
            openedAt << open->directory().absolutePath() + u'/';
            open->reject();
        }
    });
    answer.start();
    form->ActionOpenProjectExecute();
    EXPECT_EQ(openedAt, QStringList{GetDocumentsFolder()}) << "nothing opened or saved yet";

    uitest::AddResultGroups({{{"/m/", "a.mp3", 10}, {"/m/", "b.mp3", 10}}});
    form->DoAutoSelect2();
    QDir().mkpath(dir.file("projects"));
    const QString path = dir.file("projects/kept.qmpf");
    ASSERT_TRUE(form->SaveProjectAs(path));
    form->ActionOpenProjectExecute();
    EXPECT_EQ(openedAt.value(1), dir.file("projects/"));

    auto held = StartScanWaitingForTheCache();
    ASSERT_TRUE(held);
    form->ActionStopScanExecute();
    held.reset();
    WaitForScanEnd();
    ASSERT_EQ(Status(), "Aborted by user.");
    ASSERT_TRUE(form->LoadProject(path));
    EXPECT_EQ(form->DupGrid()->RowCount(), 2);
    EXPECT_EQ(Status(), "");
}

// With the list emptied by New Project, Auto Check (the tool button and the
// page's own button alike) and Perform have nothing to act on.
TEST_F(ScanWindow, NewProjectLeavesNothingToAutoCheckOrPerform)
{
    DialogAnswer = [](QDialog&) { return int(QDialog::Rejected); };
    QAction* autoCheck = form->ToolButton("AutoCheckToolButton")->defaultAction();
    auto* pageAutoCheck = form->findChild<QPushButton*>("AutoCheckButton");
    auto* perform = form->findChild<QPushButton*>("PerformActionButton");
    EXPECT_FALSE(pageAutoCheck->isEnabled()) << "with no results yet";
    uitest::AddResultGroups({{{"/m/", "a.mp3", 10}, {"/m/", "b.mp3", 10}}});
    form->DoAutoSelect2();
    ASSERT_TRUE(autoCheck->isEnabled());
    ASSERT_TRUE(pageAutoCheck->isEnabled());
    ASSERT_TRUE(perform->isEnabled());
    form->ActionNewScanExecute();
    EXPECT_EQ(form->DupGrid()->RowCount(), 0);
    EXPECT_FALSE(autoCheck->isEnabled());
    EXPECT_FALSE(pageAutoCheck->isEnabled());
    EXPECT_FALSE(perform->isEnabled());
}

namespace {
// Plays the user at Save Project As: types `name` into the dialog and
// presses Enter; answers the question about replacing a file with `replace`
// (recording its text); a dialog still open after a No is cancelled.
struct SaveAsUser {
    QString name;
    bool replace = false;
    QStringList asked;
    bool typed = false;
    QTimer timer;
    SaveAsUser(const QString& typedName, bool replaceAnswer) : name(typedName), replace(replaceAnswer)
    {
        timer.setInterval(50);
        QObject::connect(&timer, &QTimer::timeout, [this] { Step(); });
        timer.start();
    }
    void Step()
    {
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            asked << box->text();
            box->button(replace ? QMessageBox::Yes : QMessageBox::No)->click();
        } else if (auto* dialog = qobject_cast<QFileDialog*>(modal)) {
            if (typed) {
                dialog->reject();
                return;
            }
            // A user types into the name box with the focus in it; only then
            // does the dialog drop the file it preselected, which would
            // otherwise win over the typed name once the listing arrives.
            auto* edit = dialog->findChild<QLineEdit*>("fileNameEdit");
            if (!edit->hasFocus()) {
                dialog->activateWindow();
                edit->setFocus(Qt::OtherFocusReason);
                return;
            }
            typed = true;
            edit->setText(name);
            // Pressed once this step has returned: the question it may
            // bring up runs its own loop, and the timer goes on meanwhile.
            QMetaObject::invokeMethod(edit, [edit] { QTest::keyClick(edit, Qt::Key_Return); }, Qt::QueuedConnection);
        }
    }
};
} // namespace

// A name typed at Save Project As, bare ("name", saved as "name.qmpf") or
// whole (a long one with its ".qmpf"), that names an existing file replaces
// it only after the program's own question, which names the whole path (the
// file dialog's own question cut a long name); No keeps the file.
TEST_F(ScanWindow, SaveAsNeverReplacesAFileWithoutAsking)
{
    DialogAnswer = [](QDialog& dialog) { return dialog.exec(); };
    uitest::AddResultGroups({{{"/m/", "a.mp3", 10}, {"/m/", "b.mp3", 10}}});
    form->DoAutoSelect2();
    const QString longName = QStringLiteral("Album ") + QString(200, u'x') + QStringLiteral(".qmpf");
    const std::vector<std::pair<QString, QString>> cases = {{dir.file("name"), dir.file("name.qmpf")},
                                                            {dir.file(longName), dir.file(longName)}};
    for (const auto& [typed, existing] : cases) {
        SCOPED_TRACE(typed.toStdString());
        dir.write(QFileInfo(existing).fileName(), "keep me");
        const QString before = form->Project()->FFileName;
        for (const bool yes : {false, true}) {
            host.Questions.clear();
            host.Answer = yes;
            SaveAsUser user(typed, false);
            form->ActionSaveAsProjectExecute();
            EXPECT_TRUE(user.asked.isEmpty()) << "the file dialog asked: " << user.asked.value(0).toStdString();
            EXPECT_EQ(host.Questions, QStringList{existing + " already exists.\r\nDo you want to replace it?"});
            EXPECT_EQ(form->Project()->FFileName, yes ? existing : before);
        }
        TDFinder loaded;
        TProject project;
        QString error;
        EXPECT_TRUE(project.Load(existing, error, &loaded)) << error.toStdString();
        EXPECT_EQ(loaded.FFiles.size(), 2u);
    }
    // A new name is written without a question.
    host.Questions.clear();
    {
        SaveAsUser user(dir.file("fresh"), false);
        form->ActionSaveAsProjectExecute();
        EXPECT_TRUE(user.asked.isEmpty());
    }
    EXPECT_TRUE(host.Questions.isEmpty());
    EXPECT_EQ(form->Project()->FFileName, dir.file("fresh.qmpf"));
    EXPECT_TRUE(QFileInfo::exists(dir.file("fresh.qmpf")));
}

// A project the user named "untitled.qmpf" is saved through Save As every
// time, like the project that has no name yet; any other name is saved in place.
TEST_F(ScanWindow, SaveOfAProjectNamedUntitledGoesThroughSaveAs)
{
    uitest::AddResultGroups({{{"/m/", "a.mp3", 10}, {"/m/", "b.mp3", 10}}});
    form->DoAutoSelect2();
    QStringList shown;
    DialogAnswer = [&](QDialog& dialog) {
        shown << dialog.objectName();
        return int(QDialog::Rejected);
    };
    for (const QString& name : {QStringLiteral("untitled.qmpf"), QStringLiteral("kept.qmpf")}) {
        SCOPED_TRACE(name.toStdString());
        shown.clear();
        ASSERT_TRUE(form->SaveProjectAs(dir.file(name)));
        form->UpdateCaption(true);
        form->ActionSaveProjectExecute();
        if (name.startsWith("untitled")) {
            EXPECT_EQ(shown, QStringList{"SaveDialog"});
            EXPECT_TRUE(form->Modified()) << "a cancelled Save As saves nothing";
        } else {
            EXPECT_TRUE(shown.isEmpty());
            EXPECT_FALSE(form->Modified());
        }
    }
}

// A save keeps the window painted but lets no command in; a key pressed
// meanwhile is handled as soon as the save ends, not at the next mouse
// movement. On a real X server: Ctrl+S on a large saved project, Ctrl+O
// while it saves, and the Open dialog comes up.
TEST_F(ScanWindow, AKeyPressedDuringASaveIsHandledWhenTheSaveEnds)
{
    if (!uitest::OnRealX()) {
        if (!qmtest::haveProgram("xdotool"))
            GTEST_SKIP() << "needs xdotool (scripts/setup installs it)";
        uitest::RunCurrentTestUnderX();
        return;
    }
    // Enough members for the save to pass through its event loop many times.
    std::vector<std::vector<uitest::Member>> groups;
    for (int g = 0; g < 100000; ++g)
        groups.push_back({{"/m/", QString("a%1.mp3").arg(g), 10}, {"/m/", QString("b%1.mp3").arg(g), 10}});
    uitest::AddResultGroups(groups);
    const QString path = dir.file("big.qmpf");
    QElapsedTimer save;
    save.start();
    ASSERT_TRUE(form->SaveProjectAs(path));
    const qint64 saveMs = save.elapsed();
    form->activateWindow();
    form->raise();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get(), 5000));

    bool opened = false;
    QTimer answer;
    answer.setInterval(20);
    QObject::connect(&answer, &QTimer::timeout, [&] {
        if (auto* open = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
            opened = true;
            open->reject();
        }
    });
    answer.start();
    // Ctrl+O goes while the save (of the project as it is: the title stays
    // the same) still runs.
    const int gapMs = int(std::clamp<qint64>(saveMs / 3, 50, 500));
    QProcess keys;
    keys.start("sh", {"-c", QString("xdotool key ctrl+s; sleep %1; xdotool key ctrl+o").arg(gapMs / 1000.0)});
    QElapsedTimer clock;
    clock.start();
    // The save runs once more before Ctrl+O is taken: on a loaded machine it
    // can take longer than any fixed wait, so the wait follows what it took.
    const qint64 waitMs = std::max<qint64>(10000, 3 * saveMs);
    while (!opened && clock.elapsed() < waitMs)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    keys.waitForFinished(5000);
    EXPECT_TRUE(opened) << "the Open dialog did not come up within " << waitMs << " ms (a save takes " << saveMs << " ms)";
}

// The last comparison is not the end of the scan: until the groups are
// built the title does not say 100% done.
TEST_F(ScanWindow, TheTitleSaysDoneOnlyOnceTheScanIsDone)
{
    Finder->FFileCount = 10;
    Finder->FProgress = 20;
    form->SetProgressRange(0, 20);
    form->ProgressBar()->setValue(20);
    Finder->FPhase = spComparing;
    form->PollScanProgress();
    EXPECT_EQ(form->windowTitle(), "(99% done) - " + AppTitle + " - Press ESC to abort");
    Finder->FPhase = spDone;
    form->PollScanProgress();
    EXPECT_EQ(form->windowTitle(), "(100% done) - " + AppTitle);
    Finder->FPhase = spIdle;
}

// The new cache's name is asked in a box wide enough for its whole caption
// beside the title bar's icon and buttons.
TEST_F(ScanWindow, TheNewCacheBoxShowsItsWholeCaption)
{
    AppSettings->CacheFolder = dir.path() + "/caches/";
    form->AddFolders({MakeMusic()});
    form->findChild<QComboBox*>("CompareMethod")->setCurrentIndex(0);
    form->findChild<QComboBox*>("DBComboBox")->setCurrentIndex(1);
    QString title;
    int width = 0, captionWidth = 0;
    DialogAnswer = [&](QDialog& dialog) {
        title = dialog.windowTitle();
        dialog.show();
        QApplication::processEvents();
        width = dialog.width();
        QFont bold = dialog.font();
        bold.setBold(true);
        captionWidth = QFontMetrics(bold).horizontalAdvance(title);
        return int(QDialog::Rejected);
    };
    form->ActionStartScanExecute();
    EXPECT_FALSE(form->Scanning());
    EXPECT_EQ(title, "Enter Cache Name");
    // An icon and three buttons of about 24 pixels each.
    EXPECT_GE(width, captionWidth + 4 * 24) << "caption " << captionWidth;
}

TEST_F(ScanWindow, ReopenAsksBeforeUnsavedResultsGo)
{
    StartIdenticalFilesScan();
    WaitForScanEnd();
    const QString path = dir.file("reopen.qmpf");
    ASSERT_TRUE(form->SaveProjectAs(path));
    form->ActionStartScanExecute();
    WaitForScanEnd();
    ASSERT_TRUE(form->windowTitle().endsWith("] *"));
    const int asked = host.Questions.size();
    host.Answer = false;
    ReopenItem(0)->trigger();
    ASSERT_EQ(host.Questions.size(), asked + 1);
    EXPECT_EQ(host.Questions.last(), "The current results are not saved.\r\nDo you want to open another project?");
    EXPECT_TRUE(form->windowTitle().endsWith("] *"));
    host.Answer = true;
    ReopenItem(0)->trigger();
    WaitForOpen();
    EXPECT_EQ(form->windowTitle(), AppTitle + " - [" + path + "]");
    EXPECT_EQ(form->DupGrid()->RowCount(), 4);
    // Saved results go without a question.
    ReopenItem(0)->trigger();
    EXPECT_TRUE(form->OpeningProject());
    WaitForOpen();
    EXPECT_EQ(host.Questions.size(), asked + 2);
}

TEST_F(ScanWindow, AProjectWithVanishedFilesAndAMissingCacheOpens)
{
    StartIdenticalFilesScan();
    WaitForScanEnd();
    form->Project()->FCacheName = "vanished-cache";
    const QString path = dir.file("vanished.qmpf");
    ASSERT_TRUE(form->SaveProjectAs(path));
    ASSERT_TRUE(QFile::remove(dir.path() + "/music/a2.wav"));
    form->ActionNewScanExecute();
    ASSERT_TRUE(form->LoadProject(path));
    TGridSeam* grid = form->DupGrid();
    ASSERT_EQ(grid->RowCount(), 4);
    for (int row = 0; row < 4; ++row) {
        const auto* f = static_cast<const TDImage*>(grid->RowObject(row));
        SCOPED_TRACE(f->FFileName.toStdString());
        EXPECT_EQ(TMainForm::ResultCellText(*f, 8).isEmpty(), f->FFileName == "a2.wav");
    }
    EXPECT_EQ(form->findChild<QComboBox*>("DBComboBox")->currentText(), "Default");
    EXPECT_EQ(form->Project()->FCacheName, "Default");
}

namespace {
void MakeCache(const QString& folder, const QString& name, bool withDat = true)
{
    QDir().mkpath(folder);
    QFile idx(folder + name + ".idx");
    idx.open(QIODevice::WriteOnly);
    if (withDat) {
        QFile dat(folder + name + ".dat");
        dat.open(QIODevice::WriteOnly);
    }
}
QStringList Items(const QComboBox* box)
{
    QStringList items;
    for (int i = 0; i < box->count(); ++i)
        items << box->itemText(i);
    return items;
}
} // namespace

TEST_F(ScanWindow, CacheListShowsCachesWithBothFilesAndFallsBackToDefault)
{
    // A folder of this test's own: caches other tests made in the shared
    // default folder must not show here.
    const QString folder = dir.path() + "/caches/";
    AppSettings->CacheFolder = folder;
    MakeCache(folder, "jazz");
    MakeCache(folder, "half", false);
    AppSettings->CacheName = "gone";
    form->RefreshCacheList();
    auto* box = form->findChild<QComboBox*>("DBComboBox");
    EXPECT_EQ(Items(box), QStringList({"< No Cache >", "< New Cache >", "jazz", "Default"}));
    EXPECT_EQ(box->currentText(), "Default");
    EXPECT_EQ(form->Project()->FCacheName, "Default");

    // Deleting leaves three items: the last one is chosen.
    box->setCurrentIndex(2);
    form->DeleteCacheButtonClick();
    EXPECT_FALSE(QFile::exists(folder + "jazz.idx"));
    EXPECT_FALSE(QFile::exists(folder + "jazz.dat"));
    EXPECT_EQ(box->currentText(), "Default");
    EXPECT_EQ(form->Project()->FCacheName, "Default");
    // Fewer than three left: "< New Cache >" and no cache name.
    form->DeleteCacheButtonClick();
    EXPECT_EQ(box->currentIndex(), 1);
    EXPECT_EQ(form->Project()->FCacheName, "");
}

// The methods other than the acoustic one use no cache, and a scan by one of
// them keeps the cache the project has: back on the acoustic method it is
// still chosen, and its next scan reads and fills it.
TEST_F(ScanWindow, AScanByAnotherMethodKeepsTheProjectsCache)
{
    AppSettings->CacheFolder = dir.path() + "/caches/";
    AppSettings->CacheName = "Default";
    form->RefreshCacheList();
    auto* caches = form->findChild<QComboBox*>("DBComboBox");
    ASSERT_EQ(caches->currentText(), "Default");
    auto* method = form->findChild<QComboBox*>("CompareMethod");
    form->AddFolders({MakeMusic()});
    for (const int other : {1, 2, 3}) {
        SCOPED_TRACE(other);
        method->setCurrentIndex(other);
        form->ActionStartScanExecute();
        WaitForScanEnd();
        EXPECT_EQ(AppSettings->CacheName, "Default");
        EXPECT_EQ(form->Project()->FCacheName, "Default");
    }
    const QString saved = dir.file("kept.qmpf");
    ASSERT_TRUE(form->SaveProjectAs(saved));
    TProjectFile file;
    QString error;
    ASSERT_TRUE(file.Read(saved, error)) << error.toStdString();
    EXPECT_EQ(file.CacheName(), "Default");
    method->setCurrentIndex(0);
    EXPECT_EQ(caches->currentText(), "Default");
}

// Runs inside a private mount namespace (see below), where the cache folder
// is mounted read-only: deleting a cache fails, says so, and the cache stays
// listed and chosen.
TEST_F(ScanWindow, CacheDeleteInsideReadOnlyMountInChild)
{
    const QString folder = qEnvironmentVariable("QM_CACHE_FOLDER");
    if (folder.isEmpty())
        GTEST_SKIP() << "runs only as the child of ACacheThatCannotBeDeletedStaysListed";
    AppSettings->CacheFolder = folder;
    AppSettings->CacheName = "jazz";
    form->RefreshCacheList();
    auto* box = form->findChild<QComboBox*>("DBComboBox");
    ASSERT_EQ(box->currentText(), "jazz");
    form->DeleteCacheButtonClick();
    EXPECT_TRUE(QFile::exists(folder + "jazz.idx"));
    EXPECT_TRUE(QFile::exists(folder + "jazz.dat"));
    ASSERT_EQ(host.Errors.size(), 1);
    EXPECT_TRUE(host.Errors[0].startsWith("Cannot delete cache jazz:\r\n" + folder + "jazz.idx"))
        << host.Errors[0].toStdString();
    EXPECT_EQ(Items(box), QStringList({"< No Cache >", "< New Cache >", "jazz", "rock", "Default"}));
    EXPECT_EQ(box->currentText(), "jazz");
    EXPECT_EQ(form->Project()->FCacheName, "jazz");
    EXPECT_EQ(AppSettings->CacheName, "jazz");
}

// Root ignores permission bits: the folder is a read-only bind mount in a
// namespace of the child's own.
TEST_F(ScanWindow, ACacheThatCannotBeDeletedStaysListed)
{
    if (!qEnvironmentVariableIsEmpty("QM_CACHE_FOLDER"))
        GTEST_SKIP();
    const QString folder = dir.path() + "/caches/";
    MakeCache(folder, "jazz");
    MakeCache(folder, "rock");
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QM_CACHE_FOLDER", folder);
    child.setProcessEnvironment(env);
    const QString program = QCoreApplication::applicationFilePath();
    child.start("unshare", {"-m", "sh", "-c",
                            "mount --bind '" + folder + "' '" + folder + "' && mount -o remount,ro,bind '" + folder + "' '"
                                + folder + "' && exec '" + program
                                + "' --gtest_filter=ScanWindow.CacheDeleteInsideReadOnlyMountInChild"});
    ASSERT_TRUE(child.waitForFinished(120000));
    const QString out = QString::fromLocal8Bit(child.readAllStandardOutput() + child.readAllStandardError());
    if (out.contains("unshare failed") || out.contains("Operation not permitted"))
        GTEST_SKIP() << "no private mount namespace here: " << out.toStdString();
    EXPECT_EQ(child.exitCode(), 0) << out.toStdString();
    EXPECT_TRUE(out.contains("[  PASSED  ] 1 test")) << out.toStdString();
}

TEST_F(ScanWindow, IdenticalFilesMethodTurnsASizeRuleIntoOlderDates)
{
    AppSettings->AutoCheckType = 4;
    form->findChild<QComboBox*>("CompareMethod")->setCurrentIndex(1);
    EXPECT_EQ(AppSettings->AutoCheckType, 6);
    EXPECT_EQ(form->findChild<QComboBox*>("AutoCheckCombo")->currentIndex(), 6);
    EXPECT_FALSE(form->findChild<QComboBox*>("DBComboBox")->isVisible());
    form->findChild<QComboBox*>("CompareMethod")->setCurrentIndex(0);
    EXPECT_TRUE(form->findChild<QComboBox*>("DBComboBox")->isVisible());
}

TEST_F(ScanWindow, CacheFolderErrorNamesTheSystemError)
{
    const QString text = CacheFolderErrorText("/x/", 13);
    EXPECT_TRUE(text.startsWith("Cannot create cache folder: /x/\r\n"));
    EXPECT_TRUE(text.contains("running Quavermint as root does not imply"));
    EXPECT_TRUE(text.endsWith("\r\n\r\nError : 0x0D - Permission denied")) << text.toStdString();
    // A folder under a regular file cannot be made.
    const QString file = dir.write("plain", "x");
    form->AddFolders({MakeMusic()});
    AppSettings->CacheFolder = file + "/caches/";
    form->findChild<QComboBox*>("DBComboBox")->setCurrentIndex(2);
    form->ActionStartScanExecute();
    EXPECT_FALSE(form->Scanning());
    ASSERT_FALSE(host.Errors.isEmpty());
    EXPECT_TRUE(host.Errors.last().endsWith("Not a directory")) << host.Errors.last().toStdString();
}

TEST_F(ScanWindow, NewCacheNameIsCheckedAndAnOldCacheGoesOnlyWhenTheScanStarts)
{
    form->AddFolders({MakeMusic()});
    auto* box = form->findChild<QComboBox*>("DBComboBox");
    const QString folder = AppSettings->CacheFolder;
    struct Case {
        QString answer;
        QString error;
    };
    const Case refused[] = {
        {"   ", "Cache name cannot be empty string."},
        {"a/b", "Cache name cannot contain any of the following characters: \n\r / \\ : * ? \" < > | "},
    };
    for (const Case& c : refused) {
        box->setCurrentIndex(1);
        form->AskCacheName = [&](bool& ok) { ok = true; return c.answer; };
        form->ActionStartScanExecute();
        EXPECT_FALSE(form->Scanning());
        EXPECT_EQ(host.Errors.last(), c.error);
    }
    // An existing cache, and No: nothing starts and the files stay.
    MakeCache(folder, "old");
    QFile(folder + "old.dat").open(QIODevice::WriteOnly | QIODevice::Append);
    form->AskCacheName = [](bool& ok) { ok = true; return QString("old"); };
    box->setCurrentIndex(1);
    host.Answer = false;
    form->ActionStartScanExecute();
    EXPECT_FALSE(form->Scanning());
    EXPECT_EQ(host.Questions.last(), "Cache file old already exists!\r\nDo you want to overwrite it?");
    EXPECT_TRUE(QFile::exists(folder + "old.idx"));
    // Yes: the scan starts with a fresh cache of that name.
    host.Answer = true;
    box->setCurrentIndex(1);
    form->ActionStartScanExecute();
    EXPECT_EQ(form->Project()->FCacheName, "old");
    WaitForScanEnd();
    EXPECT_EQ(box->currentText(), "old");
}

// A new cache whose index cannot be made (a folder stands in its place)
// refuses the start before anything the user set changes: the project and
// the settings keep their cache name, the list its items, and the old cache
// the user agreed to overwrite is still there.
TEST_F(ScanWindow, ARefusedCacheChangesNoNameAndRemovesNoCache)
{
    form->AddFolders({MakeMusic()});
    const QString folder = dir.path() + "/caches/";
    AppSettings->CacheFolder = folder;
    MakeCache(folder, "jazz");
    form->RefreshCacheList();
    auto* box = form->findChild<QComboBox*>("DBComboBox");
    box->setCurrentIndex(1);
    ASSERT_TRUE(QDir().mkpath(folder + "bad.idx"));
    MakeCache(folder, "bad-data");
    ASSERT_TRUE(QFile::rename(folder + "bad-data.dat", folder + "bad.dat"));
    const QStringList items = Items(box);
    const QString projectName = form->Project()->FCacheName, settingsName = AppSettings->CacheName;
    form->AskCacheName = [](bool& ok) { ok = true; return QString("bad"); };
    host.Answer = true;  // overwrite the old cache
    const qsizetype errors = host.Errors.size();
    form->ActionStartScanExecute();
    EXPECT_FALSE(form->Scanning());
    ASSERT_EQ(host.Errors.size(), errors + 1);
    EXPECT_TRUE(host.Errors.last().startsWith("Cannot create cache: \r\n" + folder + "bad.idx")) << host.Errors.last().toStdString();
    EXPECT_EQ(form->Project()->FCacheName, projectName);
    EXPECT_EQ(AppSettings->CacheName, settingsName);
    EXPECT_EQ(Items(box), items);
    EXPECT_EQ(box->currentIndex(), 1);
    EXPECT_TRUE(QFile::exists(folder + "bad.dat"));
}

TEST_F(ScanWindow, AfterScanSavesTheProjectAndCloseAfterTheCountdownEndsTheProgram)
{
    form->AddFolders({MakeMusic()});
    form->findChild<QComboBox*>("CompareMethod")->setCurrentIndex(1);
    form->findChild<QComboBox*>("AfterScan")->setCurrentIndex(1);
    form->ActionStartScanExecute();
    WaitForScanEnd();
    const QString autoSave = GetDocumentsFolder() + "Quavermint_AutoSave.qmpf";
    EXPECT_TRUE(QFile::exists(autoSave));
    EXPECT_EQ(form->MRU()->FileList().value(0), autoSave);
    EXPECT_EQ(Dialogs.last(), "Scan Finished");

    // Action 2: the countdown instead of the summary; its OK closes the window.
    form->findChild<QComboBox*>("AfterScan")->setCurrentIndex(2);
    form->ActionStartScanExecute();
    WaitForScanEnd();
    EXPECT_EQ(Dialogs.last(), "Warning");
    EXPECT_TRUE(form->Closed());
}

TEST_F(ScanWindow, CancelInTheTagSettingsRestoresTheMethod)
{
    auto* method = form->findChild<QComboBox*>("CompareMethod");
    DialogAnswer = [](QDialog&) { return int(QDialog::Rejected); };
    method->setCurrentIndex(3);
    EXPECT_EQ(Dialogs, QStringList{"Find Similar Tags"});
    EXPECT_EQ(method->currentIndex(), 0);
    EXPECT_EQ(AppSettings->FindMode, 0);
    DialogAnswer = nullptr;
    method->setCurrentIndex(3);
    EXPECT_EQ(AppSettings->FindMode, 3);
}

// The last project at start, Reopen and File > Open read the file on a
// thread of their own: the window is usable at once and says what it is
// doing, nothing meanwhile starts a scan or replaces the results, and the
// results come when the file is read.
TEST_F(ScanWindow, AProjectOpensWhileTheWindowStaysUsable)
{
    StartIdenticalFilesScan();
    WaitForScanEnd();
    const QString path = dir.file("last.qmpf");
    ASSERT_TRUE(form->SaveProjectAs(path));
    AppSettings->LoadLastProject = true;
    form->close();
    form = std::make_unique<TMainForm>();
    Prepare();
    form->show();

    // The calls queued by the first show, without the poll that takes the
    // read project over.
    QCoreApplication::sendPostedEvents(form.get(), QEvent::MetaCall);
    ASSERT_TRUE(form->OpeningProject());
    EXPECT_EQ(Status(), "Opening project last.qmpf...");
    EXPECT_EQ(form->DupGrid()->RowCount(), 0);
    EXPECT_FALSE(form->Action("ActionStartScan")->isEnabled());
    EXPECT_FALSE(form->findChild<QPushButton*>("ScanButton")->isEnabled());
    EXPECT_FALSE(form->Action("ActionOpenProject")->isEnabled());
    EXPECT_FALSE(form->LoadProject(path));
    form->ReopenProject(path);
    WaitForOpen();
    EXPECT_EQ(form->Project()->FFileName, path);
    EXPECT_EQ(form->DupGrid()->RowCount(), 4);
    EXPECT_EQ(form->DupGrid()->FocusedRow(), 0);
    EXPECT_EQ(form->FoldersGrid()->RowCount(), 1);
    EXPECT_EQ(Status(), "");
    EXPECT_TRUE(form->Action("ActionStartScan")->isEnabled());
    EXPECT_TRUE(form->findChild<QPushButton*>("ScanButton")->isEnabled());
    EXPECT_FALSE(form->windowTitle().endsWith("*"));

    // A damaged project chosen under Reopen: the error comes once it is
    // read, and the results shown stay.
    const int errors = host.Errors.size();
    form->ReopenProject(dir.write("bad.qmpf", "not a project"));
    EXPECT_TRUE(form->OpeningProject());
    WaitForOpen();
    ASSERT_EQ(host.Errors.size(), errors + 1);
    EXPECT_TRUE(host.Errors.last().startsWith("Error while reading " + dir.file("bad.qmpf")));
    EXPECT_EQ(form->Project()->FFileName, path);
    EXPECT_EQ(form->DupGrid()->RowCount(), 4);
    EXPECT_TRUE(form->Action("ActionStartScan")->isEnabled());

    // The window closed while reading: the read ends with it.
    form->ReopenProject(path);
    ASSERT_TRUE(form->OpeningProject());
    form->close();
    EXPECT_FALSE(form->OpeningProject());
}

// The last project opened at start cannot be read (here a text of no sane
// length, which would take memory without end): the refusal names the file
// and the window goes on, ready for a scan.
TEST_F(ScanWindow, ALastProjectThatCannotBeReadIsNamedAndTheWindowGoesOn)
{
    const QString path = dir.write("long.qmpf", qmtest::ProjectFileOf("<?xml version=\"1.0\" encoding=\"UTF-8\"?><Project><CacheName>"
                                                              + QString(4 << 20, u'n') + "</CacheName><Folders></Folders></Project>"));
    AppSettings->LoadLastProject = true;
    form->MRU()->AddFile(path);
    form->LoadLastProject();
    WaitForOpen();
    EXPECT_EQ(host.Errors.value(0), "Error while reading " + path
                                        + "\r\nThe project is damaged: it holds a text longer than 1048576 characters.");
    EXPECT_EQ(form->Project()->FFileName, "untitled.qmpf");
    ExpectIdle();
}

// A project that can be read but whose rows would take more memory than is
// left (here 200,000 files with 128 MiB to spare) is refused with its file
// named, before the rows shown are replaced; the window goes on, and so does
// a start that opens it as the last project.
TEST_F(ScanWindow, AProjectTooLargeToShowIsRefusedAndTheWindowGoesOn)
{
    QM_SKIP_WITHOUT_ADDRESS_LIMIT();
    const QString small = dir.file("small.qmpf");
    const QString large = dir.file("large.qmpf");
    QDir().mkpath(dir.path() + "/music");
    for (const auto& [path, pairs] : {std::pair{small, "2"}, std::pair{large, "100000"}}) {
        const auto made = qmtest::run(qmtest::toolPath("mkproject"), {"--pairs", pairs, path, dir.path() + "/music"});
        ASSERT_EQ(made.exitCode, 0) << made.err.toStdString();
    }
    // Under the limit either the rows or, when less of it is left when the
    // read starts (other threads' stacks), the read itself runs short first:
    // either way the project is refused by name and the window goes on.
    const QStringList refusals{
        "Error while opening " + large + "\r\nThere is not enough memory to show the 200000 files of this project.",
        "Error while reading " + large + "\r\nThere is not enough memory to open this project."};
    const auto waitForOpen = [this] {
        QElapsedTimer clock;
        clock.start();
        while (form->OpeningProject() && clock.elapsed() < 60000)
            QApplication::processEvents(QEventLoop::AllEvents, 20);
        return !form->OpeningProject();
    };
    qmtest::expectSoundInChild(240, [&] {
        if (!form->LoadProject(small) || form->DupGrid()->RowCount() != 4)
            return false;
        // Read once without a limit: the heap it took is free again but kept,
        // so the read under the limit fits where the rows do not.
        {
            TProjectFile file;
            QString error;
            if (!file.Read(large, error))
                return false;
        }
        qmtest::limitAddressSpace(128ull << 20);
        bool sound = true;
        const auto check = [&](const char* how) {
            const bool kept = refusals.contains(host.Errors.value(host.Errors.size() - 1)) && form->DupGrid()->RowCount() == 4
                              && form->Project()->FFileName == small && Finder->FFiles.size() == 4
                              && form->Action("ActionStartScan")->isEnabled()
                              && form->Action("ActionOpenProject")->isEnabled();
            if (!kept)
                std::fprintf(stderr, "%s: %s, %d rows\n", how, qPrintable(host.Errors.value(host.Errors.size() - 1)),
                             form->DupGrid()->RowCount());
            sound = sound && kept;
        };
        form->ReopenProject(large);
        sound = waitForOpen() && sound;
        check("reopen");
        AppSettings->LoadLastProject = true;
        form->MRU()->AddFile(large);
        form->LoadLastProject();
        sound = waitForOpen() && sound;
        check("last project at start");
        // The window still paints.
        form->repaint();
        QApplication::processEvents();
        return sound;
    });
}

// The rows shown while a project is read point into the results the read
// replaces: a command begun on them (its confirm box still open when the read
// is taken over) would act on the new project's rows at the same places.
// So nothing takes a key meant for them while the project opens: not the
// list, not the window's own tag keys, and not the control the keyboard
// would fall to. The window is unlocked only once the new rows are shown,
// and the list takes the keys again.
TEST_F(ScanWindow, TheShownResultsTakeNoKeyWhileAProjectOpens)
{
    StartIdenticalFilesScan();
    WaitForScanEnd();
    const QString path = dir.file("shown.qmpf");
    ASSERT_TRUE(form->SaveProjectAs(path));
    TGridSeam* grid = form->DupGrid();
    auto* tags = form->findChild<TGridSeam*>("TagsGrid");
    const int asked = host.Questions.size();
    const int dialogs = Dialogs.size();
    host.Answer = false;
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    // As a user would: the list clicked, then keys typed where the keyboard is.
    const TRect cell = grid->GetCellRect(1, 0);
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {},
                      QPoint((cell.Left + cell.Right) / 2, (cell.Top + cell.Bottom) / 2));
    auto type = [](Qt::Key key, Qt::KeyboardModifiers modifiers = {}) {
        QTest::keyClick(static_cast<QWidget*>(nullptr), key, modifiers);
    };
    const int tagRows = tags->RowCount();
    ASSERT_GT(tagRows, 0);
    const bool foldersOpen = form->FoldersPanel()->Expanded();
    const bool scanOpen = form->ScanPanel()->Expanded();
    // The window is unlocked (Open enabled again) with the rows of the
    // project read, never over the old ones.
    const TDImage* oldFirst = Finder->FFiles.front().get();
    int unlockedOverOldRows = -1;
    QObject::connect(form->Action("ActionOpenProject"), &QAction::changed, form.get(), [&] {
        if (unlockedOverOldRows < 0 && form->Action("ActionOpenProject")->isEnabled())
            unlockedOverOldRows = !Finder->FFiles.empty() && Finder->FFiles.front().get() == oldFirst;
    });

    // The small project is read in no time: its read waits until the keys
    // are typed, whatever runs the events meanwhile.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    form->BeforeProjectRead = [released] { released.wait(); };
    struct Release {
        std::promise<void>& promise;
        bool done = false;
        void operator()()
        {
            if (!std::exchange(done, true))
                promise.set_value();
        }
        ~Release() { (*this)(); }
    } releaseRead{release};
    form->ReopenProject(path);
    ASSERT_TRUE(form->OpeningProject());
    ASSERT_EQ(grid->RowCount(), 4);
    const QString opening = Status();
    type(Qt::Key_Delete);
    type(Qt::Key_Delete, Qt::ShiftModifier);
    type(Qt::Key_Space);
    type(Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier);
    type(Qt::Key_W, Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_TRUE(form->OpeningProject());
    EXPECT_EQ(host.Questions.size(), asked);
    EXPECT_EQ(Dialogs.size(), dialogs);
    EXPECT_EQ(tags->RowCount(), tagRows) << "Paste Tags emptied the tag rows";
    EXPECT_EQ(Status(), opening) << "Save File wrote over the opening message";
    EXPECT_EQ(form->FoldersPanel()->Expanded(), foldersOpen);
    EXPECT_EQ(form->ScanPanel()->Expanded(), scanOpen);
    for (const char* tagCommand : {"ActionCopyTags", "ActionPasteTags", "ActionSaveTags"})
        EXPECT_FALSE(form->Action(tagCommand)->isEnabled()) << tagCommand;

    releaseRead();
    WaitForOpen();
    EXPECT_EQ(unlockedOverOldRows, 0);
    ASSERT_EQ(grid->RowCount(), 4);
    EXPECT_TRUE(form->Action("ActionCopyTags")->isEnabled());
    EXPECT_TRUE(form->Action("ActionOpenProject")->isEnabled());
    ASSERT_TRUE(grid->hasFocus());
    type(Qt::Key_Delete);
    ASSERT_EQ(host.Questions.size(), asked + 1);
    EXPECT_EQ(host.Questions.last(), "Do you want to remove the selected items from the list (no files will be deleted)?");
}

TEST_F(ScanWindow, DroppingAFileAndAFolderAddsOnlyTheFolder)
{
    const QString song = dir.write("drop/song.wav", "x");
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(song), QUrl::fromLocalFile(dir.path() + "/drop"),
                  QUrl("https://quavermint.example/folder")});
    QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(form.get(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(20, 20), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(form.get(), &drop);
    ASSERT_EQ(Finder->FFolders.size(), 1u);
    EXPECT_EQ(Finder->FFolders[0].Path, dir.path() + "/drop/");
    EXPECT_EQ(form->FoldersGrid()->Cell(2, 0).toString(), dir.path() + "/drop/");
}

// A drag let in while the window was idle and dropped once a scan runs
// leaves the folder list the scan reads as it was.
TEST_F(ScanWindow, AFolderDroppedDuringAScanIsRefused)
{
    QDir().mkpath(dir.path() + "/late");
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(dir.path() + "/late")});
    QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(form.get(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    StartIdenticalFilesScan(200);
    form->PauseToolButtonClick();
    ASSERT_TRUE(form->Scanning());
    const auto folders = Finder->FFolders.size();
    QDropEvent drop(QPointF(20, 20), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(form.get(), &drop);
    EXPECT_FALSE(drop.isAccepted());
    EXPECT_EQ(Finder->FFolders.size(), folders);
    if (form->ScanPaused())
        form->PauseToolButtonClick();
    WaitForScanEnd();
    EXPECT_EQ(Finder->FFolders.size(), folders);
}

// Whatever a scan found, the keyboard is at the list when it ends: a Space
// pressed then acts there, not on the button that started the scan.
TEST_F(ScanWindow, TheListHasTheFocusWhenAScanEnds)
{
    dir.write("unique/one.wav", "one");
    dir.write("unique/two.wav", "two, not the same");
    form->findChild<QComboBox*>("CompareMethod")->setCurrentIndex(1);
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    auto* scan = form->findChild<QPushButton*>("ScanButton");
    const struct {
        const char* what;
        QString folder;
        bool results;
    } cases[] = {{"nothing found", dir.path() + "/unique", false}, {"duplicates found", MakeMusic(), true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        form->AddFolders({c.folder});
        QTest::mouseClick(scan, Qt::LeftButton);
        ASSERT_TRUE(form->Scanning() || form->DupGrid()->RowCount() > 0);
        WaitForScanEnd();
        EXPECT_EQ(form->DupGrid()->RowCount() > 0, c.results);
        EXPECT_EQ(QApplication::focusWidget(), form->DupGrid());
    }
}

TEST_F(ScanWindow, VanishedFolderAndEmptyFilesEndTheScanQuietly)
{
    const QString music = MakeMusic();
    dir.write("music/empty1.wav", "");
    dir.write("music/empty2.wav", "");
    dir.write("gone/x.wav", "x");
    form->AddFolders({music, dir.path() + "/gone"});
    QDir(dir.path() + "/gone").removeRecursively();
    form->findChild<QComboBox*>("CompareMethod")->setCurrentIndex(1);
    form->ActionStartScanExecute();
    WaitForScanEnd();
    EXPECT_EQ(Status(), "Scan finished.");
    EXPECT_EQ(form->DupGrid()->RowCount(), 4);
    EXPECT_TRUE(form->Action("ActionStartScan")->isEnabled());
}

TEST_F(ScanWindow, ProjectThatCannotBeWrittenSaysSoAndKeepsTheMark)
{
    // Nothing, not even root, can write under /proc.
    EXPECT_FALSE(form->SaveProjectAs("/proc/quavermint-no-such/p.qmpf"));
    ASSERT_FALSE(host.Errors.isEmpty());
    EXPECT_TRUE(host.Errors.last().startsWith("Error while saving /proc/quavermint-no-such/p.qmpf\r\n"))
        << host.Errors.last().toStdString();
    EXPECT_TRUE(form->windowTitle().endsWith("[untitled.qmpf] *"));
}

TEST_F(ScanWindow, TheSortChosenBeforeAScanOrdersItsResults)
{
    TGridSeam* grid = form->DupGrid();
    form->AddFolders({MakeMusic()});
    form->findChild<QComboBox*>("CompareMethod")->setCurrentIndex(1);
    for (bool preserve : {true, false}) {
        SCOPED_TRACE(preserve ? "groups kept" : "groups broken");
        AppSettings->PreserveGroupOrder = preserve;
        grid->Column(1)->SetSortKind(skDescending);
        grid->Column(1)->SetSorted(true);
        form->ActionStartScanExecute();
        WaitForScanEnd();
        QStringList names;
        for (int row = 0; row < grid->RowCount(); ++row)
            names << grid->Cell(1, row).toString();
        EXPECT_EQ(names, QStringList({"b2.wav", "b1.wav", "a2.wav", "a1.wav"}));
        // The program's own re-sort shows no notice.
        EXPECT_FALSE(form->SortWarningSuppressed());
    }
}

TEST_F(ScanWindow, AFilteredScanNamesTheSkippedFoldersInItsSummary)
{
    const QString music = MakeMusic();
    TFilter& filter = AppSettings->Filter();
    filter.SetFolders({music + "/sub/"});
    filter.EnableFilter = true;
    form->AddFolders({music});
    form->findChild<QComboBox*>("CompareMethod")->setCurrentIndex(1);
    form->ActionStartScanExecute();
    WaitForScanEnd();
    const QString list = GetDocumentsFolder() + "Quavermint_SkippedFolders.txt";
    const QString found = "Scan finished.\n\n1 duplicate groups found.\n2 duplicate files found.\n\n"
                          "WARNING: Files from some folders were not scanned, because Filter is activated.\n";
    EXPECT_EQ(Summary, found + "The following file contains the skipped folders list: \n" + list);
    EXPECT_EQ(qmtest::readFile(list), ("Skipped (Filter): " + music + "/sub/\r\n").toUtf8());
    EXPECT_TRUE(form->ToolButton("FilterToolButton")->defaultAction()->isChecked());

    // A list that cannot be written (a folder has its name) is not named as
    // holding the folders: the summary lists them itself.
    ASSERT_TRUE(QFile::remove(list));
    ASSERT_TRUE(QDir().mkpath(list));
    form->ActionStartScanExecute();
    WaitForScanEnd();
    EXPECT_EQ(Summary, found + "The skipped folders list could not be saved to " + list
                           + ". The skipped folders are:\n" + music + "/sub/");
}

// Copies whose names are not valid UTF-8 cannot be scanned; the summary
// counts and names them (the log may be off), instead of a silent "0 groups".
TEST_F(ScanWindow, TheSummaryNamesTheNamesThatAreNotValidUtf8)
{
    const QString music = MakeMusic();
    const QByteArray raw = QFile::encodeName(music);
    const QByteArray c = QFile::encodeName(music + "/c.wav");
    ASSERT_EQ(::mkdir(QByteArray(raw + "/caf\xe9").constData(), 0755), 0);
    ASSERT_EQ(::link(c.constData(), QByteArray(raw + "/caf\xe9/Sad.wav").constData()), 0);
    ASSERT_EQ(::link(c.constData(), QByteArray(raw + "/\xff.wav").constData()), 0);
    AppSettings->EnableLog = false;
    form->AddFolders({music});
    form->findChild<QComboBox*>("CompareMethod")->setCurrentIndex(1);
    form->ActionStartScanExecute();
    WaitForScanEnd();
    EXPECT_EQ(Summary, "Scan finished.\n\n2 duplicate groups found.\n4 duplicate files found.\n\n"
                       "WARNING: 2 file or folder names are not valid UTF-8 and were passed over; what they name "
                       "was not scanned:\n    "
                           + music + "/caf\\xE9/\n    " + music + "/\\xFF.wav");
}

// A fresh account has no documents folder: the scan's log makes it.
TEST_F(ScanWindow, TheScanLogIsWrittenWhenTheDocumentsFolderIsMissing)
{
    struct HomeBack {
        QByteArray home = qgetenv("HOME");
        ~HomeBack() { qputenv("HOME", home); }
    } homeBack;
    qputenv("HOME", dir.file("fresh-home").toLocal8Bit());
    const QString log = GetDocumentsFolder() + "Quavermint_Log.txt";
    ASSERT_TRUE(log.startsWith(dir.file("fresh-home/"))) << log.toStdString();
    ASSERT_FALSE(QFileInfo::exists(GetDocumentsFolder()));
    AppSettings->EnableLog = true;
    StartIdenticalFilesScan();
    WaitForScanEnd();
    EXPECT_TRUE(qmtest::readFile(log).contains("Retreiving file list...")) << log.toStdString();
}

// A pipe where the scan's log goes: the scan neither waits for a reader
// nor stops; it finds what it finds, and the user is told the log is
// missing and why. The alarm fails the test if the scan thread waits.
TEST_F(ScanWindow, APipeWhereTheScanLogGoesIsNamedAndTheScanGoesOn)
{
    const QString log = RunLogFileName();
    const qmtest::PipeInPlace pipe(log);
    ASSERT_TRUE(pipe.made());
    AppSettings->EnableLog = true;
    ::alarm(60);
    StartIdenticalFilesScan();
    WaitForScanEnd();
    ::alarm(0);
    EXPECT_TRUE(host.Errors.contains("The log file " + log + " is not a regular file; the run goes on without a log."))
        << host.Errors.join(" | ").toStdString();
    EXPECT_EQ(Finder->FGroups.size(), 2u);
    EXPECT_TRUE(QFileInfo(log).exists() && !QFileInfo(log).isFile());
}

TEST_F(ScanWindow, AfterScanPowerActionsReachLogindOnceWhenTheCountdownEnds)
{
    if (!qmtest::MockBus::available())
        GTEST_SKIP() << "dbus-daemon or python3-dbusmock missing (scripts/setup installs them)";
    // A logind of our own on a private bus: nothing here reaches the machine.
    qmtest::MockBus bus;
    ASSERT_TRUE(bus.ready());
    ASSERT_TRUE(bus.startMock({"--system", "--template", "logind", "-p",
                               R"({"CanPowerOff": "yes", "CanSuspend": "yes", "CanHibernate": "yes"})"},
                              "org.freedesktop.login1"));
    qputenv("XDG_SESSION_ID", "c9");
    int ticks = 30;
    DialogAnswer = [&ticks](QDialog& dialog) {
        auto* countdown = qobject_cast<TShutForm*>(&dialog);
        if (!countdown)
            return int(QDialog::Accepted);
        for (int i = 0; i < ticks; ++i)
            countdown->ShutTimerTimer();
        if (countdown->result() != QDialog::Accepted)
            countdown->CancelButton->click();
        return countdown->result();
    };
    form->AddFolders({MakeMusic()});
    form->findChild<QComboBox*>("CompareMethod")->setCurrentIndex(1);
    struct Case {
        int afterScan;
        QByteArray logged;
    };
    const Case cases[] = {
        {3, "TerminateSession \"c9\""}, {4, "Suspend False"}, {5, "Hibernate False"}, {6, "PowerOff False"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.afterScan);
        form->findChild<QComboBox*>("AfterScan")->setCurrentIndex(c.afterScan);
        // Cancelled halfway: nothing is sent.
        ticks = 15;
        form->ActionStartScanExecute();
        WaitForScanEnd();
        EXPECT_EQ(Dialogs.last(), "Warning");
        EXPECT_EQ(bus.callLog().count(c.logged), 0);
        // Run to the end: the action goes to logind once, and the window
        // keeps its results.
        ticks = 30;
        form->ActionStartScanExecute();
        WaitForScanEnd();
        EXPECT_EQ(bus.callLog().count(c.logged), 1) << bus.callLog().constData();
        EXPECT_EQ(form->DupGrid()->RowCount(), 4);
        EXPECT_FALSE(form->Closed());
    }
    qunsetenv("XDG_SESSION_ID");
}

TEST_F(ScanWindow, TaskBarProgressShowsDuringTheScanAndHidesAtItsEnd)
{
    if (!qmtest::MockBus::available())
        GTEST_SKIP() << "dbus-daemon or python3-dbusmock missing (scripts/setup installs them)";
    // A session bus of our own, watched by a bus monitor.
    qmtest::MockBus bus;
    ASSERT_TRUE(bus.ready());
    if (!QDBusConnection::sessionBus().isConnected())
        GTEST_SKIP() << "this process made its session bus connection earlier, for another bus";
    QProcess monitor;
    monitor.start("dbus-monitor", {"--address", bus.address(), "type='signal',interface='com.canonical.Unity.LauncherEntry'"});
    ASSERT_TRUE(monitor.waitForStarted(5000));
    monitor.waitForReadyRead(2000);  // its own name arrives first
    StartIdenticalFilesScan(300);
    // Held now and then, so that the poll finds it showing progress whatever
    // the machine's speed.
    bool shown = false;
    for (int tries = 0; tries < 50 && !shown && form->Scanning(); ++tries) {
        form->PauseToolButtonClick();
        if (!form->ScanPaused())
            break;
        form->PollScanProgress();
        for (int i = 0; i < 3; ++i)
            QApplication::processEvents(QEventLoop::AllEvents, 10);
        shown = form->TaskbarListProgress()->View().Visible;
        form->PauseToolButtonClick();
        QThread::msleep(2);
    }
    WaitForScanEnd();
    if (!shown)
        GTEST_SKIP() << "the scan ended before it showed progress";
    // The last update is sent on a later turn of the event loop and reaches
    // the monitor some time after: read until it hides the bar after showing it.
    QString out;
    QList<double> progress;
    QList<bool> visible;
    const QRegularExpression entry(R"(double ([-0-9.e+]+)\s*\)\s*dict entry\(\s*string "progress-visible"\s*variant\s*boolean (true|false))");
    auto hiddenAfterShown = [&] {
        out += QString::fromUtf8(monitor.readAll());
        progress.clear();
        visible.clear();
        for (auto it = entry.globalMatch(out); it.hasNext();) {
            const auto m = it.next();
            progress << m.captured(1).toDouble();
            visible << (m.captured(2) == "true");
        }
        return visible.contains(true) && !visible.last();
    };
    (void)QTest::qWaitFor(hiddenAfterShown, 10000);
    monitor.terminate();
    monitor.waitForFinished(3000);
    ASSERT_FALSE(visible.isEmpty()) << out.toStdString();
    EXPECT_TRUE(visible.contains(true)) << out.toStdString();
    EXPECT_FALSE(visible.last()) << "hidden at the end";
    // While it shows, the value never falls.
    double last = 0;
    for (int i = 0; i < progress.size(); ++i) {
        if (!visible[i])
            continue;
        EXPECT_GE(progress[i], last);
        EXPECT_LE(progress[i], 1.0);
        last = progress[i];
    }
}

TEST_F(ScanWindow, ADroppedFolderIsScannedFromTheStartButton)
{
    const QString folder = MakeMusic();
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(folder)});
    QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(form.get(), &enter);
    QDropEvent drop(QPointF(20, 20), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(form.get(), &drop);
    ASSERT_EQ(Finder->FFolders.size(), 1u);

    form->resize(1200, 800);
    QApplication::processEvents();
    auto* start = form->findChild<QPushButton*>("ScanButton");
    form->findChild<QComboBox*>("CompareMethod")->setCurrentIndex(1);
    QTest::mouseClick(start, Qt::LeftButton);
    EXPECT_TRUE(form->Scanning());
    EXPECT_EQ(start->text(), "Stop Scan");
    // The click that started the scan does not ask to stop it.
    EXPECT_FALSE(host.Questions.contains("Do you want to stop the current operation?"));
    WaitForScanEnd();
    EXPECT_EQ(Status(), "Scan finished.");
    EXPECT_EQ(start->text(), "Start Scan");
    ASSERT_EQ(form->DupGrid()->RowCount(), 4);
    EXPECT_NE(form->DupGrid()->RowColor(0), form->DupGrid()->RowColor(2));
    if (qEnvironmentVariableIsSet("QM_UI_SHOT_DIR"))
        form->grab().save(qEnvironmentVariable("QM_UI_SHOT_DIR") + "/scan-start-button.png");
}

TEST_F(ScanWindow, AnAcousticScanColoursSimilaritiesJustAboveItsMinimumRed)
{
    form->AddFolders({MakeMusic()});
    form->findChild<QComboBox*>("CompareMethod")->setCurrentIndex(0);
    form->findChild<QComboBox*>("DBComboBox")->setCurrentIndex(0);
    form->findChild<QDoubleSpinBox*>("SimilaritySpinEdit")->setValue(75.5);
    form->ActionStartScanExecute();
    WaitForScanEnd();
    EXPECT_EQ(static_cast<TGxProgressColumn*>(form->DupGrid()->Column(9))->LowValueBound(), 76);
}

// At the end of a scan nothing is left to pause, also while the summary box
// is up; the Start Scan tool button holds the one action it shows, so no
// drop arrow or press-and-hold menu grows on it, scan after scan.
TEST_F(ScanWindow, ScanEndDisablesPauseAndLeavesTheStartButtonOneAction)
{
    QToolButton* startButton = form->ToolButton("StartScanToolButton");
    QStringList pauseAtSummary;
    DialogAnswer = [&](QDialog&) {
        pauseAtSummary << QString("%1/%2")
                              .arg(form->ToolButton("PauseToolButton")->defaultAction()->isEnabled())
                              .arg(form->findChild<QAction*>("PauseTrayMenu")->isEnabled());
        return int(QDialog::Accepted);
    };
    for (int scan = 1; scan <= 2; ++scan) {
        StartIdenticalFilesScan();
        EXPECT_EQ(startButton->actions(), QList<QAction*>{form->Action("ActionStopScan")}) << "scan " << scan;
        WaitForScanEnd();
        EXPECT_EQ(startButton->actions(), QList<QAction*>{form->Action("ActionStartScan")}) << "scan " << scan;
        EXPECT_EQ(startButton->defaultAction(), form->Action("ActionStartScan"));
        EXPECT_EQ(startButton->menu(), nullptr);
    }
    EXPECT_EQ(pauseAtSummary, QStringList({"0/0", "0/0"}));
}

// The folder list: a glyph heads each flag column and a folder image the
// folder column; the help button beside "Scan subfolders" opens the page
// about the flags; after Remove the row now in the removed row's place is
// selected (the new last row when the last one went).
TEST_F(ScanWindow, FolderListHeadersHelpAndTheSelectionAfterRemove)
{
    TGridSeam* grid = form->FoldersGrid();
    const QImage shot = grid->viewport()->grab().toImage();
    const TRect header = grid->GetHeaderRect();
    auto colouredIn = [&](int col) {
        const TGxCustomColumn* c = grid->Column(col);
        int n = 0;
        for (int x = c->GetDrawLeft(); x < c->GetDrawLeft() + c->Width(); ++x)
            for (int y = header.Top; y < header.Bottom; ++y)
                n += QColor(shot.pixel(x, y)).hsvSaturation() > 80;
        return n;
    };
    EXPECT_GT(colouredIn(0), 20);
    EXPECT_GT(colouredIn(1), 20);
    EXPECT_GT(colouredIn(2), 20);

    const QString log = uitest::InstallFakeOpener(dir.path());
    QTest::mouseClick(form->findChild<QToolButton*>("HelpFolderButton"), Qt::LeftButton);
    EXPECT_EQ(uitest::WaitForOpened(log, 1), QStringList{"https://quavermint.example/folder-flags"});

    QStringList folders;
    for (const char* name : {"a", "b", "c", "d"}) {
        QDir().mkpath(dir.path() + "/" + name);
        folders << dir.path() + "/" + name;
    }
    form->AddFolders(folders);
    auto listed = [&] { return uitest::ColumnTexts(grid, 2).join(',').remove(dir.path() + "/"); };
    grid->SelectRows({1});
    form->RemoveSelectedFolders();
    EXPECT_EQ(listed(), "a/,c/,d/");
    EXPECT_EQ(grid->SelectedRows(false), QList<int>{1});
    grid->SelectRows({2});
    form->RemoveSelectedFolders();
    EXPECT_EQ(listed(), "a/,c/");
    EXPECT_EQ(grid->SelectedRows(false), QList<int>{1});
    grid->SelectAll();
    form->RemoveSelectedFolders();
    EXPECT_EQ(grid->RowCount(), 0);
    EXPECT_TRUE(grid->SelectedRows(false).isEmpty());
}

// The "..." of the destination folder opens the folder picker at the edit's
// folder (none when it does not exist); the answer, with a trailing "/",
// becomes the edit's text and the setting; Cancel changes nothing.
TEST_F(ScanWindow, DestinationFolderButtonAsksForTheTargetFolder)
{
    auto* edit = form->findChild<TButtonEdit*>("MoveToFolder");
    QDir().mkpath(dir.path() + "/target");
    edit->setText(dir.path() + "/target");
    QStringList asked;
    QString answer = dir.path() + "/chosen";
    form->AskFolder = [&](const QString& caption, const QString& start) {
        asked << caption << start;
        return answer;
    };
    QTest::mouseClick(edit->Button(), Qt::LeftButton);
    EXPECT_EQ(asked, QStringList({"Select target folder", dir.path() + "/target"}));
    EXPECT_EQ(edit->text(), dir.path() + "/chosen/");
    EXPECT_EQ(AppSettings->MoveToFolder, dir.path() + "/chosen/");

    asked.clear();
    answer.clear();
    edit->setText(dir.path() + "/missing");
    QTest::mouseClick(edit->Button(), Qt::LeftButton);
    EXPECT_EQ(asked, QStringList({"Select target folder", ""}));
    EXPECT_EQ(edit->text(), dir.path() + "/missing");
}

TEST_F(ScanWindow, AFolderListedThroughALinkKeepsItsFlagsInTheScanAndTheAutoCheck)
{
    // A linked ~/Music listed with "Exclude from auto-check" and "Disable
    // self-scan": its files are found under the link's target, and still
    // none of them is compared with another of its own or auto-checked.
    const QString music = MakeMusic();
    ASSERT_TRUE(QFile::link(music, dir.file("linked")));
    QDir().mkpath(dir.file("other"));
    ASSERT_TRUE(QFile::copy(music + "/a1.wav", dir.file("other/a3.wav")));
    form->AddFolders({dir.file("linked"), dir.file("other")});
    ASSERT_EQ(Finder->FFolders.size(), 2u);
    Finder->FFolders[0].Flags = (1 << kFolderNoAutoCheckBit) | (1 << kFolderNoSelfScanBit);
    form->findChild<QComboBox*>("CompareMethod")->setCurrentIndex(1);
    form->ActionStartScanExecute();
    WaitForScanEnd();

    auto* grid = form->DupGrid();
    auto expectOnlyOtherChecked = [&] {
        QStringList names;
        for (int row = 0; row < grid->RowCount(); ++row) {
            const auto* f = static_cast<const TDImage*>(grid->RowObject(row));
            ASSERT_NE(f, nullptr);
            names << f->FFileName;
            if (!f->FullName().startsWith(dir.file("other/"))) {
                EXPECT_EQ(f->FState, 0) << f->FullName().toStdString();
            }
        }
        // b1 and b2 lie only in the linked folder: never compared, no group.
        names.sort();
        EXPECT_EQ(names, QStringList({"a1.wav", "a2.wav", "a3.wav"}));
    };
    expectOnlyOtherChecked();
    QTest::mouseClick(form->findChild<QPushButton*>("AutoCheckButton"), Qt::LeftButton);
    expectOnlyOtherChecked();
}

// The application's title follows the caption until the scan has ended;
// then the caption names the project and the application's title is
// AppTitle alone.
TEST_F(ScanWindow, TheApplicationTitleIsItselfAgainWhenTheScanEnds)
{
    QStringList titlesAtSummary;
    DialogAnswer = [&](QDialog&) {
        titlesAtSummary << form->windowTitle() << ApplicationTitle();
        return int(QDialog::Accepted);
    };
    EXPECT_EQ(ApplicationTitle(), form->windowTitle());
    StartIdenticalFilesScan();
    WaitForScanEnd();
    // The results are in the list when the summary shows: the caption names
    // the project, and the application's title still follows it.
    const QString caption = AppTitle + " - [untitled.qmpf] *";
    EXPECT_EQ(titlesAtSummary, QStringList({caption, caption}));
    EXPECT_EQ(form->windowTitle(), caption);
    EXPECT_EQ(ApplicationTitle(), AppTitle);
}

// A step of the scan's end that fails (here the summary box) still leaves
// the window unlocked, and the failure is reported.
TEST_F(ScanWindow, TheEndOfAScanUnlocksTheWindowWhenAStepFails)
{
    DialogAnswer = [](QDialog&) -> int { throw std::runtime_error("no room for the summary"); };
    StartIdenticalFilesScan();
    WaitForScanEnd();
    ExpectIdle();
    EXPECT_EQ(form->ToolButton("StartScanToolButton")->defaultAction(), form->Action("ActionStartScan"));
    EXPECT_EQ(form->DupGrid()->RowCount(), 4);
    ASSERT_FALSE(host.Errors.isEmpty());
    EXPECT_TRUE(host.Errors.last().endsWith("no room for the summary")) << host.Errors.last().toStdString();
    // The next scan runs and ends as any other.
    DialogAnswer = nullptr;
    host.Answer = true;
    form->ActionStartScanExecute();
    WaitForScanEnd();
    EXPECT_EQ(Status(), "Scan finished.");
}

// While a scan runs the folder list and its buttons wait, but the Folders
// header still folds the right column; the Scan button, which stops the
// scan, keeps the arrow cursor.
TEST_F(ScanWindow, TheFoldersHeaderFoldsDuringAScan)
{
    form->AddFolders({MakeMusic()});
    form->SetScanControlsEnabled(false);
    EXPECT_FALSE(form->FoldersGrid()->isEnabled());
    EXPECT_FALSE(form->findChild<QPushButton*>("AddFolderButton")->isEnabled());
    EXPECT_EQ(form->findChild<QPushButton*>("ScanButton")->cursor().shape(), Qt::ArrowCursor);
    TGxFlipPanel* folders = form->FoldersPanel();
    QTest::mouseClick(folders, Qt::LeftButton, {}, QPoint(folders->width() / 2, folders->HeaderHeight() / 2));
    EXPECT_FALSE(folders->Expanded());
    EXPECT_FALSE(form->ScanPanel()->Expanded());
    form->SetScanControlsEnabled(true);
    EXPECT_TRUE(form->FoldersGrid()->isEnabled());
}

// The Date/Time column shows every date whole at its default width, in the
// locale's date format.
TEST_F(ScanWindow, DateTimeReadsWholeAtItsDefaultWidth)
{
    StartIdenticalFilesScan();
    WaitForScanEnd();
    TGridSeam* grid = form->DupGrid();
    ASSERT_EQ(grid->RowCount(), 4);
    // The latest date of the year, at an evening hour.
    const QString latest = dir.path() + "/music/a1.wav";
    QFile file(latest);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(QDateTime(QDate(2024, 12, 28), QTime(22, 58, 58)), QFileDevice::FileModificationTime));
    file.close();
    // Only the check boxes, names and dates in view.
    for (int col = 2; col <= 10; ++col)
        grid->SetColumnVisible(col, col == 8);
    const int defaultWidth = grid->ColumnWidth(8);
    auto cellImage = [&](int row) {
        QApplication::processEvents();
        return grid->viewport()->grab(grid->GetCellRect(8, row).ToQRect()).toImage().convertToFormat(QImage::Format_RGB32);
    };
    for (int row = 0; row < grid->RowCount(); ++row) {
        auto* f = static_cast<TDImage*>(grid->RowObject(row));
        if (f->FullName() == latest)
            f->FModified = FileTimeFromUnix(QFileInfo(latest).lastModified().toSecsSinceEpoch(), 0);
        SCOPED_TRACE(grid->Cell(8, row).toString().toStdString());
        // No focus mark on the cell looked at.
        grid->SetFocusedRow((row + 1) % grid->RowCount());
        grid->SetColumnWidth(8, defaultWidth);
        const QImage cell = cellImage(row);
        grid->SetColumnWidth(8, defaultWidth + 200);
        const QImage wide = cellImage(row);
        // Right-aligned, the whole text ends the same way in a wider cell...
        EXPECT_EQ(cell, wide.copy(wide.width() - cell.width(), 0, cell.width(), cell.height()));
        // ...and starts inside the cell: its left edge shows the background.
        int inked = 0;
        for (int y = 1; y < cell.height() - 1; ++y)
            for (int x = 1; x <= 3; ++x)
                inked += cell.pixel(x, y) != cell.pixel(1, 1);
        EXPECT_EQ(inked, 0);
    }
}
