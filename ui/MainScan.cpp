// The main window's side of a scan: the folder list, starting, polling,
// pausing and stopping the scan thread, filling the results grid when it
// ends, and New Project.
#include "ui/MainUnit.h"

#include "core/dialogs/VXDialogs.h"
#include "core/services/ShownList.h"
#include "core/scan/DFinder.h"
#include "core/scan/DFinderThread.h"
#include "core/scan/DImage.h"
#include "core/scan/FindFile.h"
#include "core/scan/UnreadFiles.h"
#include "core/services/DialogHost.h"
#include "core/services/FileTimeHelper.h"
#include "core/services/SettingsUnit.h"
#include "core/services/SimpleTimer.h"
#include "ui/EventPump.h"
#include "ui/FolderBrowsing.h"
#include "core/services/VXGlobals.h"
#include "core/services/VXUtils.h"
#include "core/storage/Project.h"
#include "core/storage/Storage.h"
#include "grid/GxColumnClasses.h"
#include "grid/GxCollection.h"
#include "platform/FileSystem.h"
#include "ui/GridSeam.h"
#include "ui/MruUnit.h"
#include "ui/SmallDialogs.h"
#include "ui/TaskBarList.h"
#include "ui/VXStatusBar.h"
#include "ui/WindowScanHost.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QPlainTextEdit>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QToolButton>

#include <atomic>
#include <cmath>
#include <thread>

// A project file read on a thread of its own. The thread touches nothing but
// this; the window takes the result once Done is set.
struct TProjectOpening {
    QString Path;
    TProjectFile File;
    QString Error;
    bool Ok = false;
    std::atomic<int> Progress{0};
    std::atomic<bool> Stop{false};
    std::atomic<bool> Done{false};
    std::thread Thread;

    ~TProjectOpening()
    {
        // A window closed while reading: the read stops at its next step.
        Stop = true;
        if (Thread.joinable())
            Thread.join();
    }
};

namespace {

// How often the window shows the progress of a project being read.
constexpr int kOpeningPollMs = 50;

constexpr int kTrayFrames = 4;  // TRAY_0 .. TRAY_3 of the resources

const QString kProjectFileExtension = QStringLiteral("qmpf");
const QString kProjectFileFilter = QStringLiteral("Quavermint Project Files (*.qmpf);;All Files (*)");

const QColor kGroupColors[2] = {QColor(0xE0, 0xE0, 0xE0), QColor(0xCC, 0xCC, 0xDD)};

int percentOf(double part, double whole)
{
    return whole > 0 ? static_cast<int>(std::lround(100.0 * part / whole)) : 0;
}

} // namespace

// ---- Folder list ----

void TMainForm::RefreshFolderGrid()
{
    FFoldersGrid->SetRowCount(static_cast<int>(Finder->FFolders.size()));
    for (int row = 0; row < FFoldersGrid->RowCount(); ++row) {
        const TFolderItem& folder = Finder->FFolders[row];
        FFoldersGrid->SetCell(0, row, BitIsSet(folder.Flags, kFolderNoAutoCheckBit) ? 1 : 0);
        FFoldersGrid->SetCell(1, row, BitIsSet(folder.Flags, kFolderNoSelfScanBit) ? 1 : 0);
        FFoldersGrid->SetCell(2, row, folder.Path);
    }
}

void TMainForm::AddFolders(const QStringList& folders)
{
    int last = -1;
    for (QString path : folders) {
        if (!QFileInfo(path).isDir())
            continue;
        if (!path.endsWith(u'/'))
            path += u'/';
        // Paths are compared as the file system does: case-sensitively.
        int found = -1;
        for (int i = 0; i < static_cast<int>(Finder->FFolders.size()); ++i)
            if (Finder->FFolders[i].Path == path)
                found = i;
        if (found < 0) {
            Finder->AddFolder(path, 0);
            found = static_cast<int>(Finder->FFolders.size()) - 1;
            UpdateCaption(true);
        }
        last = found;
    }
    RefreshFolderGrid();
    if (last >= 0) {
        FFoldersGrid->ClearMultiSelection();
        FFoldersGrid->SetFocusedRow(last);
    }
}

void TMainForm::AddFolderButtonClick()
{
    const QString start =
        BrowseStartFolder(Finder->FFolders.empty() ? QString() : Finder->FFolders.back().Path);
    const QStringList folders = BrowseForFolders(this, start);
    if (folders.isEmpty())
        return;  // not confirmed
    AddFolders(folders);
    QString last = folders.last();
    if (!last.endsWith(u'/'))
        last += u'/';
    AppSettings->LastFolder = last;
}

void TMainForm::RemoveSelectedFolders()
{
    QList<int> rows = FFoldersGrid->SelectedRows();
    std::sort(rows.begin(), rows.end(), std::greater<>());
    // From the last row up; the row that takes the place of the last one
    // removed (its predecessor when it was the last row) is selected after.
    int position = -1;
    for (int row : rows) {
        const int count = static_cast<int>(Finder->FFolders.size());
        if (row < 0 || row >= count)
            continue;
        Finder->FFolders.erase(Finder->FFolders.begin() + row);
        position = row == count - 1 ? row - 1 : row;
    }
    if (!rows.isEmpty())
        UpdateCaption(true);
    RefreshFolderGrid();
    FFoldersGrid->ClearMultiSelection();
    if (position >= 0 && position < FFoldersGrid->RowCount()) {
        FFoldersGrid->SetFocusedRow(position);
        FFoldersGrid->SelectRows({position});
    }
}

void TMainForm::FoldersGridHeaderClick(int col)
{
    if (col > 1 || Finder->FFolders.empty())
        return;
    // Mixed or all clear: check every row; all checked: clear every row.
    bool all = true;
    for (const TFolderItem& f : Finder->FFolders)
        all = all && BitIsSet(f.Flags, col);
    for (TFolderItem& f : Finder->FFolders)
        f.Flags = all ? ClearBit(f.Flags, col) : SetBit(f.Flags, col);
    RefreshFolderGrid();
    FFoldersGrid->ClearMultiSelection();
    UpdateCaption(true);
}

void TMainForm::dragEnterEvent(QDragEnterEvent* event)
{
    if (event->mimeData()->hasUrls() && !Scanning() && !OpeningProject())
        event->acceptProposedAction();
}

void TMainForm::dropEvent(QDropEvent* event)
{
    // A drag let in while the window was idle can end after a scan or a
    // project's opening began, which read the folder list meanwhile.
    if (Scanning() || OpeningProject()) {
        event->ignore();
        return;
    }
    DropUrls(event->mimeData()->urls());
    event->acceptProposedAction();
}

void TMainForm::DropUrls(const QList<QUrl>& urls)
{
    QStringList folders;
    for (const QUrl& url : urls)
        if (url.isLocalFile())
            folders << url.toLocalFile();
    AddFolders(folders);
}

// ---- Results grid ----

QString TMainForm::ResultCellText(const TDImage& f, int col)
{
    switch (col) {
    case 1: return f.FFileName;
    case 2: return f.FolderName();
    case 3: {
        const int minutes = f.FLength / 60, seconds = f.FLength % 60;
        return seconds > 9 ? QStringLiteral("%1:%2").arg(minutes).arg(seconds)
                           : QStringLiteral("%1:0%2").arg(minutes).arg(seconds);
    }
    case 4: return QString::number(f.FBitrate);
    case 5: return QString::number(f.FSampleRate);
    case 6: {
        const QString channels = f.FChannels == 1 ? QStringLiteral("(mono)")
                               : f.FChannels == 2 ? QStringLiteral("(stereo)")
                                                  : QStringLiteral("(%1ch)").arg(f.FChannels);
        return QStringLiteral("%1 bit %2").arg(f.FBitsPerSample).arg(channels);
    }
    case 7: return FormatByteSize(f.FSize);
    case 8: return QFileInfo::exists(f.FullName()) ? FileTimeToLocalText(f.FModified) : QString();
    case 9: return QString::number(SimilarityPercent(f));
    case 10: return f.FGroup ? QString::number(f.FGroup->FGroupNumber) : QString();
    default: return {};
    }
}

void TMainForm::DoAutoSelect2(QObject* sender)
{
    if (sender && !AutoCheckMayRun(sender))
        return;
    int rows = 0;
    for (const auto& g : Finder->FGroups)
        rows += static_cast<int>(g->FItems.size());
    // The rows are cleared and added again; the user's place in the list
    // (the focused file, the selection, the scroll position) comes back after.
    const TGridSeam::TRowPlace place = FDupGrid->SaveRowPlace();
    ApplyColumnAutoSize(false);
    FDupGrid->BeginUpdate();
    try {
        FDupGrid->SetRowCount(rows);
        UpdateCaption(true);
        int row = 0, colour = 0;
        for (const auto& g : Finder->FGroups) {
            if (g->FItems.empty())
                continue;
            if (sender)
                ApplyAutoCheckRule(*g);
            for (TDImage* f : g->FItems) {
                FDupGrid->SetCell(10, row, g->FGroupNumber);
                FDupGrid->SetCell(0, row, f->FState != 0 ? 1 : 0);
                FDupGrid->SetCell(9, row, SimilarityPercent(*f, g.get()));
                FDupGrid->SetRowObject(row, f);
                FDupGrid->SetRowColor(row, kGroupColors[colour]);
                ++row;
            }
            colour ^= 1;
        }
        RemoveSingleFileGroups();
    } catch (...) {
        FDupGrid->EndUpdate(true);
        ApplyColumnAutoSize(true);
        throw;
    }
    FDupGrid->EndUpdate(true);
    ApplyColumnAutoSize(true);
    FDupGrid->RestoreRowPlace(place);
    UpdateCheckedSummary();
    UpdateResultCommands();
}

void TMainForm::UpdateResultCommands()
{
    const bool results = FDupGrid->RowCount() > 0 && !Scanning();
    FPerformActionButton->setEnabled(results);
    SetAutoCheckEnabled(results);
}

void TMainForm::SetAutoCheckEnabled(bool enabled)
{
    FAutoCheckButton->setEnabled(enabled);
    ToolButton(QStringLiteral("AutoCheckToolButton"))->defaultAction()->setEnabled(enabled);
}

// ---- Scan control ----

void TMainForm::SetProgressRange(int min, int max)
{
    FProgressBar->setRange(min, max);
    FTaskbarListProgress->RequestTaskbarUpdate();
}

bool TMainForm::ScanPaused() const
{
    return FScanThread && FScanThread->Paused();
}

void TMainForm::SetScanControlsEnabled(bool enabled)
{
    FActions.value(QStringLiteral("ActionStartScan"))->setEnabled(enabled);
    for (QToolButton* b : FToolButtons)
        if (b->defaultAction() && b->defaultAction()->objectName().endsWith(QStringLiteral("ToolButtonAction"))
            && b->objectName() != QStringLiteral("PauseToolButton"))
            b->defaultAction()->setEnabled(enabled);
    // The menus reach commands that read or replace the finder's folders and
    // results (Reopen, Compare Folders, Export): none of them while a scan runs.
    for (QAction* menu : menuBar()->actions())
        menu->setEnabled(enabled);
    FLeftPanel->setEnabled(enabled);
    // The folder list's controls wait for the scan; its header still folds
    // and opens the right column.
    for (QObject* child : FFoldersPanel->children())
        if (auto* w = qobject_cast<QWidget*>(child))
            w->setEnabled(enabled);
    for (QWidget* w : FScanPanel->findChildren<QWidget*>())
        if (w != FScanButton && w != FAfterScan && w->parentWidget() == FScanPanel->findChild<QWidget*>("ScanInsidePanel"))
            w->setEnabled(enabled);
    for (const char* name : {"ActionOpenProject", "ActionSaveProject", "ActionSaveAsProject", "ActionNewScan",
                             "ActionOptions"})
        FActions.value(QString::fromLatin1(name))->setEnabled(enabled);
    FPerformActionButton->setEnabled(enabled && FDupGrid->RowCount() > 0);
    // Auto Check works on the listed results: with none it has nothing to do.
    SetAutoCheckEnabled(enabled && FDupGrid->RowCount() > 0);
    // The one control that acts during a scan (it stops it) does not show
    // the busy cursor.
    FScanButton->setEnabled(true);
    FScanButton->setCursor(Qt::ArrowCursor);
    FActions.value(QStringLiteral("ActionStopScan"))->setEnabled(!enabled);
    ToolButton(QStringLiteral("PauseToolButton"))->defaultAction()->setEnabled(!enabled);
    if (FEscShortcut)
        FEscShortcut->setEnabled(!enabled);
    if (enabled)
        ApplyCompareMethod(false);
}

// Puts the start or the stop action on the tool button, the scan button and
// the tray menu.
static void showScanAction(QToolButton* tool, QPushButton* button, QAction* tray, QAction* action)
{
    // The button holds the one action it shows: a second one left on it
    // would give it a drop arrow and a press-and-hold menu of both.
    if (QAction* shown = tool->defaultAction(); shown && shown != action)
        tool->removeAction(shown);
    tool->setDefaultAction(action);
    button->setText(action->text());
    button->setIcon(action->icon());
    tray->setText(action->text());
}

void TMainForm::ActionStartScanExecute()
{
    if (Scanning() || OpeningProject())
        return;
    ProcessEventsExceptInput();
    if (Finder->FFolders.empty()) {
        ShowErrorBox(QStringLiteral("Please add at least one folder to scan."));
        return;
    }
    if (FDupGrid->RowCount() > 0
        && !ConfirmBox(QStringLiteral("Starting a new scan will clear the current results.\r\nDo you want to continue?")))
        return;
    ApplyCompareMethod(true);
    AppSettings->Similarity = static_cast<float>(FSimilaritySpinEdit->value());
    // Similarities just above the chosen minimum show red.
    if (AppSettings->Similarity + 1 < 100)
        static_cast<TGxProgressColumn*>(FDupGrid->Column(9))->SetLowValueBound(static_cast<int>(AppSettings->Similarity + 1));
    const bool acoustic = AppSettings->FindMode == 0;
    const int cacheIndex = FDBComboBox->currentIndex();
    if (acoustic && cacheIndex > 0 && !EnsureCacheFolder(AppSettings->CacheFolder))
        return;
    QString cacheName, overwrite;
    if (acoustic && cacheIndex == 1 && !ChooseNewCache(cacheName, overwrite))
        return;
    if (!AppSettings->CheckAfterScanAction(false))
        return;
    if (acoustic && cacheIndex > 1)
        cacheName = FDBComboBox->currentText();
    // The other methods use no cache and keep the project's: back on the
    // acoustic method the cache chosen is still there.
    if (!acoustic)
        cacheName = FProject->FCacheName;
    // The cache is checked before the project, the settings or the list take
    // its name: a refused start leaves them as the user set them.
    if (acoustic && !cacheName.isEmpty()) {
        QString error;
        if (!CheckCacheFile(AppSettings->CacheFolder + cacheName + QStringLiteral(".idx"), &error)) {
            ShowErrorBox(error);
            return;
        }
    }
    // A name asked for goes into the list; the project's own is there.
    const bool asked = acoustic && cacheIndex == 1 && cacheName != FProject->FCacheName;
    FProject->FCacheName = cacheName;
    AppSettings->CacheName = cacheName;
    if (asked)
        ShowNewCacheInList(cacheName);
    // Every check has passed: only now is an old cache of that name replaced.
    if (!overwrite.isEmpty())
        RemoveCacheFiles(AppSettings->CacheFolder, overwrite);
    // The results go only once every check has passed: a refused start
    // leaves the list and its header as they were.
    FDupGrid->SetRowCount(0);
    Finder->Clear();
    FDupListPanel->setText(QStringLiteral("Duplicates"));

    FMainPanel->setCursor(Qt::BusyCursor);
    SetScanControlsEnabled(false);
    PreviewCommand(nullptr, pcStop);
    // Emptied only now: a start the user refuses keeps tag edits not yet saved.
    ClearTagValues();
    SetProgressRange(0, 100);
    FProgressBar->setValue(0);
    FScanHost = std::make_unique<TWindowScanHost>(FProject->FCacheName);
    FScanHost->OnProgressMax = [this](int max) { SetProgressRange(0, qMax(0, max)); };
    FScanHost->OnProgressPosition = [this](int pos) { FProgressBar->setValue(pos); };
    FScanHost->OnStatusText = [this](const QString& text) { SetPanelText(0, text); };
    FScanHost->OnScanFinished = [this] { ScanFinished(true); };
    FScanThread = std::make_unique<TDFinderThread>(*FScanHost, ScanOptionsFromSettings(*AppSettings));
    FScanThread->Start();

    FProgressTimer->SetEnabled(true);
    QAction* stop = FActions.value(QStringLiteral("ActionStopScan"));
    showScanAction(ToolButton(QStringLiteral("StartScanToolButton")), FScanButton,
                   FTrayPopupMenu->findChild<QAction*>(QStringLiteral("StartScanTrayMenu")), stop);
    FTrayPopupMenu->findChild<QAction*>(QStringLiteral("PauseTrayMenu"))->setEnabled(true);
    FTrayIcon->setIcon(LoadIconResource(QStringLiteral("TRAY_0")));
}

void TMainForm::ActionStopScanExecute()
{
    if (!Scanning() || AbortScan)
        return;
    if (!ConfirmBox(QStringLiteral("Do you want to stop the current operation?")))
        return;
    // The scan may have ended while the question was open.
    if (!Scanning() || FScanThread->Finished())
        return;
    FActions.value(QStringLiteral("ActionStopScan"))->setEnabled(false);
    ToolButton(QStringLiteral("PauseToolButton"))->defaultAction()->setEnabled(false);
    // The tray's Pause goes with the button: pausing a scan that is stopping
    // would hold the stop until someone resumed it.
    FTrayPopupMenu->findChild<QAction*>(QStringLiteral("PauseTrayMenu"))->setEnabled(false);
    AbortScan = true;
    FScanThread->Resume();
    SetPanelText(0, QStringLiteral("Aborting..."));
}

void TMainForm::StartOrStopScan()
{
    // Decided before acting: a scan this click starts is not stopped by it.
    if (Scanning())
        ActionStopScanExecute();
    else
        FActions.value(QStringLiteral("ActionStartScan"))->trigger();
}

void TMainForm::PauseToolButtonClick()
{
    if (!FScanThread)
        return;
    QAction* pause = ToolButton(QStringLiteral("PauseToolButton"))->defaultAction();
    QAction* trayPause = FTrayPopupMenu->findChild<QAction*>(QStringLiteral("PauseTrayMenu"));
    pause->setEnabled(false);
    trayPause->setEnabled(false);
    if (!FScanThread->Paused() && pause->text() == QStringLiteral("Pause")) {
        FScanThread->Pause();
        FProgressTimer->SetEnabled(false);
        // The scan holds at its next safe point. While we wait it can also
        // end, and its end (handled in these events) frees the thread and
        // puts the window back as after any scan: nothing is left to do.
        // A scan waiting for a cache another run holds reaches no safe point
        // until that run lets go: the pause stays asked for and is taken
        // then, and the window is not held (Stop and Resume stay usable).
        while (FScanThread && !FScanThread->Paused() && !FScanThread->Finished() && !Finder->FWaitingForCache)
            ProcessEventsExceptInput(20);
        if (!FScanThread)
            return;
        if (!FScanThread->Paused() && FScanThread->Finished()) {
            // The scan ended before it reached a safe point: nothing is held.
            FScanThread->Resume();
            FProgressTimer->SetEnabled(true);
            pause->setEnabled(true);
            trayPause->setEnabled(true);
            return;
        }
        // Still waiting for the cache: the scan is not held yet, and the
        // status is to say what it does when it is (the wait can end first).
        FPauseAwaited = !FScanThread->Paused();
        FProgressTimer->SetEnabled(FPauseAwaited);
        pause->setText(QStringLiteral("Resume"));
        pause->setIcon(FImageList32.Icon(7));
        trayPause->setText(QStringLiteral("Resume"));
        FMainPanel->unsetCursor();
    } else {
        FPauseAwaited = false;
        FScanThread->Resume();
        FProgressTimer->SetEnabled(true);
        pause->setText(QStringLiteral("Pause"));
        pause->setIcon(FImageList32.Icon(12));
        trayPause->setText(QStringLiteral("Pause"));
        FMainPanel->setCursor(Qt::BusyCursor);
    }
    if (FScanThread) {
        pause->setEnabled(true);
        trayPause->setEnabled(true);
    }
}

void TMainForm::PollScanProgress()
{
    // Asked before the counters are read: a scan that holds changes them no more.
    const bool heldNow = FPauseAwaited && ScanPaused();
    const int phase = Finder->FPhase;
    const int count = Finder->FFileCount;
    const int progress = Finder->FProgress;
    if (!AbortScan) {
        switch (phase) {
        case spCollecting:
            if (Finder->FWaitingForCache)
                SetPanelText(0, QStringLiteral("Waiting for the cache \"%1\": another run of %2 is using it...")
                                    .arg(FProject->FCacheName, AppName));
            else
                SetPanelText(0, QStringLiteral("Collecting list of possible duplicates... (Files: %1)").arg(count));
            SetProgressRange(0, 0);
            break;
        case spLoading:
            if (FProgressBar->maximum() == 0)
                SetProgressRange(0, 2 * count);
            FProgressBar->setValue(progress);
            if (count > 0)
                SetPanelText(0, QStringLiteral("Preprocessing files...(%1%)").arg(percentOf(progress, 2.0 * count)));
            break;
        case spComparing:
            FProgressBar->setValue(progress);
            if (count > 0)
                SetPanelText(0, QStringLiteral("Comparing files... (%1%)").arg(percentOf(progress, 2.0 * count)));
            break;
        case spDone:
            FTrayIcon->setToolTip(QStringLiteral("100% done"));
            setWindowTitle(QStringLiteral("(100% done) - ") + AppTitle);
            SetApplicationTitle(windowTitle());
            SetProgressRange(0, 100);
            FProgressBar->setValue(0);
            break;
        default:
            break;
        }
    }
    if (FProgressBar->maximum() > 0 && (phase == spLoading || phase == spComparing)) {
        // The last comparison is not the end: the groups are built after it,
        // and only the finished scan says "100% done".
        const int p = qBound(0, percentOf(FProgressBar->value(), FProgressBar->maximum()), 99);
        FTrayIcon->setToolTip(QStringLiteral("%1% done").arg(p));
        setWindowTitle(QStringLiteral("(%1% done) - ").arg(p) + AppTitle + QStringLiteral(" - Press ESC to abort"));
        SetApplicationTitle(windowTitle());
    }
    if (FPauseAwaited) {
        // A pause is asked for: the tray stands still. Once the scan holds,
        // the status tells where, and the poll rests with it.
        if (heldNow) {
            FPauseAwaited = false;
            FProgressTimer->SetEnabled(false);
        }
        return;
    }
    if (FTrayIcon->isVisible()) {
        FTrayFrame = (FTrayFrame + 1) % kTrayFrames;
        FTrayIcon->setIcon(LoadIconResource(QStringLiteral("TRAY_%1").arg(FTrayFrame)));
    }
}

void TMainForm::ScanFinished(bool fromScan)
{
    if (FInScanFinished)
        return;
    FInScanFinished = true;
    FProgressTimer->SetEnabled(false);
    FPauseAwaited = false;
    const bool aborted = AbortScan;
    if (fromScan && FScanThread) {
        // The thread has called us as its last act: the wait returns at once.
        FScanThread->WaitFor();
    }
    int countdownResult = QDialog::Rejected;
    // The window is unlocked below whatever happens here: a step that fails
    // is reported once the window is usable again.
    QString failure;
    try {
        QAction* filter = ToolButton(QStringLiteral("FilterToolButton"))->defaultAction();
        filter->setChecked(AppSettings->Filter().EnableFilter);
        UpdateFilterCaption();
        // Nothing is left to pause from here on, also behind the summary box.
        QAction* pause = ToolButton(QStringLiteral("PauseToolButton"))->defaultAction();
        pause->setEnabled(false);
        pause->setText(QStringLiteral("Pause"));
        pause->setIcon(FImageList32.Icon(12));
        QAction* trayPause = FTrayPopupMenu->findChild<QAction*>(QStringLiteral("PauseTrayMenu"));
        trayPause->setText(QStringLiteral("Pause"));
        trayPause->setEnabled(false);
        SetProgressRange(0, 100);
        FProgressBar->setValue(0);
        if (fromScan && !aborted) {
            PollScanProgress();
            ReapplySort();
            Finder->FPhase = spDone;
            PollScanProgress();
        }
        if (FInTray)
            TrayIconDblClick();
        if (fromScan) {
            FlashAppWindow(this);
            // A window the user minimised during the scan comes back for its
            // end, keeping maximised if it was, so the summary or countdown is
            // not shown alone over whatever else is on the screen.
            if (isMinimized()) {
                setWindowState(windowState() & ~Qt::WindowMinimized);
                show();
            }
        }
        if (!aborted) {
            DoAutoSelect2(fromScan ? this : nullptr);
            // Rows sorted by a column regardless of the groups are sorted again
            // now that they are there (the re-sort above ran over an empty list).
            if (fromScan && !AppSettings->PreserveGroupOrder)
                ReapplySort();
            if (FDupGrid->RowCount() > 0)
                FDupGrid->SetFocusedRow(0);
            const int afterScan = AppSettings->AfterScan;
            if (fromScan) {
                SetPanelText(0, QStringLiteral("Scan finished."));
                FBottomPageControl->setCurrentIndex(0);
                if (afterScan != 0) {
                    const QString folder = GetDocumentsFolder();
                    QDir().mkpath(folder);
                    QString error;
                    if (FProject->SaveAs(folder + QStringLiteral("Quavermint_AutoSave.qmpf"), error))
                        FMRU->AddFile(FProject->FFileName);
                    else
                        ShowErrorBox(error);
                }
            }
            if (fromScan && afterScan >= 2) {
                TShutForm countdown(afterScan, this);
                countdownResult = RunDialog(countdown);
            } else if (fromScan) {
                const QStringList skipped = FileFinder ? FileFinder->FilterSkippedFolders : QStringList();
                const bool listWritten = !skipped.isEmpty() && WriteSkippedFolders(SkippedFoldersFile(), skipped);
                TResultForm summary(this);
                const QStringList lines = SummaryLines(static_cast<int>(Finder->FGroups.size()),
                                                       Finder->FilesInGroups(), skipped, &Finder->FUnreadFiles,
                                                       listWritten);
                summary.ResultMemo->setPlainText(lines.join(u'\n'));
                RunDialog(summary);
            }
        } else {
            // A stopped scan leaves groups of the files it reached: they are not
            // results, and nothing may bring them back to be checked, saved or acted on.
            Finder->Clear();
            if (fromScan)
                SetPanelText(0, QStringLiteral("Aborted by user."));
        }
        if (!fromScan)
            RefreshFolderGrid();
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    }
    FScanThread.reset();
    FScanHost.reset();
    FMainPanel->unsetCursor();
    UpdateCaption(true);
    // The caption names the project again; the application is itself again.
    SetApplicationTitle(AppTitle);
    FTrayIcon->setToolTip(AppName);
    FTrayIcon->setIcon(FAppIcon);
    if (FileFinder)
        FileFinder->FAbort = false;
    SetScanControlsEnabled(true);
    // The keyboard goes back to the list whatever the scan found; the
    // control that started the scan would take the next Space for itself.
    if (isVisible()) {
        FDupGrid->setFocus();
        if (FDupGrid->RowCount() > 0)
            FDupGrid->SetFocusedRow(0);
    }
    {
        // The player's controls are reset (Play follows the selected first
        // row), but the scan's own status text stays: nothing was playing.
        const QString status = FStatusBar->Panel(0).Text;
        PreviewCommand(nullptr, pcStop);
        SetPanelText(0, status);
    }
    QAction* start = FActions.value(QStringLiteral("ActionStartScan"));
    showScanAction(ToolButton(QStringLiteral("StartScanToolButton")), FScanButton,
                   FTrayPopupMenu->findChild<QAction*>(QStringLiteral("StartScanTrayMenu")), start);
    AbortScan = false;
    FInScanFinished = false;
    if (!failure.isEmpty()) {
        ShowErrorBox(QStringLiteral("The results of the scan could not be shown completely:\r\n") + failure);
        return;
    }
    if (countdownResult == QDialog::Accepted && AppSettings->AfterScan == 2)
        close();
}

QString TMainForm::SkippedFoldersFile()
{
    return GetDocumentsFolder() + QStringLiteral("Quavermint_SkippedFolders.txt");
}

QStringList TMainForm::SummaryLines(int groups, int files, const QStringList& skipped, const TUnreadFiles* unread,
                                    bool skippedListWritten)
{
    QStringList lines{QStringLiteral("Scan finished."), QString(), QStringLiteral("%1 duplicate groups found.").arg(groups),
                      QStringLiteral("%1 duplicate files found.").arg(files)};
    if (!skipped.isEmpty()) {
        lines << QString() << QStringLiteral("WARNING: Files from some folders were not scanned, because Filter is activated.");
        // A list that could not be written is not named as if it held the
        // folders: they are shown here instead.
        if (skippedListWritten)
            lines << QStringLiteral("The following file contains the skipped folders list: ") << SkippedFoldersFile();
        else
            lines << QStringLiteral("The skipped folders list could not be saved to ") + SkippedFoldersFile()
                         + QStringLiteral(". The skipped folders are:")
                  << ShownList(skipped);
    }
    // Every list is bounded: thousands of unreadable files or broken links
    // would otherwise make a box of millions of characters.
    const QStringList unreadLines = unread ? unread->SummaryLines(kItemsShownInAMessage) : QStringList();
    if (!unreadLines.isEmpty())
        lines << QString()
              << QStringLiteral("WARNING: ") + unreadLines.first()
                     + (unread->Total() == 1 ? QStringLiteral(" and was left out of the scan.")
                                             : QStringLiteral(" and were left out of the scan."))
              << unreadLines.mid(1);
    if (const QStringList passedOver = unread ? unread->PassedOverSummaryLines(kItemsShownInAMessage) : QStringList();
        !passedOver.isEmpty())
        lines << QString() << passedOver;
    return lines;
}

bool TMainForm::WriteSkippedFolders(const QString& path, const QStringList& skipped)
{
    QDir().mkpath(QFileInfo(path).path());
    QByteArray text;
    for (const QString& folder : skipped)
        text += (QStringLiteral("Skipped (Filter): ") + folder + QStringLiteral("\r\n")).toUtf8();
    return qm::fs::replaceFile(path, text);
}

void TMainForm::LoadLastProject()
{
    if (!AppSettings || !AppSettings->LoadLastProject || FMRU->FileList().isEmpty())
        return;
    // A project that is gone is passed over without a word.
    const QString last = FMRU->FileList().first();
    if (QFileInfo::exists(last))
        OpenProject(last);
}

void TMainForm::ActionNewScanExecute()
{
    if (Scanning() || OpeningProject())
        return;
    PreviewCommand(nullptr, pcStop);
    FDupGrid->SetRowCount(0);
    FFoldersGrid->SetRowCount(0);
    Finder->Reset();
    FProject = std::make_unique<TProject>();
    FProject->FFileName = kUntitledProjectName;
    FProject->FCacheName = AppSettings->CacheName;
    UpdateCaption(true);
    // The new project takes the cache the list shows.
    DBComboBoxChange();
    UpdateCheckedSummary();
    UpdateResultCommands();
    // A new project starts by choosing its folders.
    AddFolderButtonClick();
}

// Closing while a scan runs: ask, then let the scan end without its end
// handler and wait for it.
bool TMainForm::FormCloseQuery()
{
    if (!Scanning())
        return true;
    if (!ConfirmBox(QStringLiteral("Do you want to stop the current operation?")))
        return false;
    // The scan may have ended, and its end freed it, while the question was open.
    if (!Scanning())
        return true;
    FScanHost->Detach();
    FScanThread->DetachFinishedHandler();
    AbortScan = true;
    FScanThread->Resume();
    FScanThread->Terminate();
    FScanThread->WaitFor();
    FScanThread.reset();
    FScanHost.reset();
    FProgressTimer->SetEnabled(false);
    SetPanelText(0, QStringLiteral("Aborted by user..."));
    FProgressBar->setValue(0);
    AbortScan = false;
    SetScanControlsEnabled(true);
    return true;
}

// ---- Projects ----

bool TMainForm::SaveProjectAs(const QString& path)
{
    QString error;
    if (!FProject->SaveAs(path, error)) {
        ShowErrorBox(error);
        return false;
    }
    UpdateCaption(false);
    FMRU->AddFile(FProject->FFileName);
    FLastFileFolder = QFileInfo(path).absolutePath();
    return true;
}

QString TMainForm::LastFileFolder() const
{
    // Across runs the most recent project tells where the user keeps them.
    const QString recent = FMRU && !FMRU->FileList().isEmpty() ? QFileInfo(FMRU->FileList().first()).absolutePath()
                                                               : QString();
    for (const QString& folder : {FLastFileFolder, recent})
        if (!folder.isEmpty() && QFileInfo(folder).isDir())
            return folder.endsWith(u'/') ? folder : folder + u'/';
    return GetDocumentsFolder();
}

QString TMainForm::AskSaveFileName(const QString& dialogName, const QString& start, const QString& filter,
                                   const QString& extension)
{
    // The question about replacing a file is the program's own box, which
    // names the whole path however long, and comes once the extension is
    // added, so it is about the file written.
    QFileDialog dialog(this, QString(), start, filter);
    dialog.setObjectName(dialogName);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setDefaultSuffix(extension);
    if (RunDialog(dialog) != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return QString();
    return SavePathWithExtension(dialog.selectedFiles().first(), extension);
}

QString TMainForm::SavePathWithExtension(const QString& chosen, const QString& extension)
{
    if (chosen.isEmpty())
        return QString();
    QString path = chosen;
    if (QFileInfo(path).suffix().isEmpty())
        path += u'.' + extension;
    if (QFileInfo::exists(path)
        && !ConfirmBox(path + QStringLiteral(" already exists.\r\nDo you want to replace it?")))
        return QString();
    return path;
}

void TMainForm::ActionSaveAsProjectExecute()
{
    // The untitled project is proposed in the folder last used.
    const QString name = FProject->FFileName;
    const QString path = AskSaveFileName(QStringLiteral("SaveDialog"),
                                         QFileInfo(name).isAbsolute() ? name : LastFileFolder() + name,
                                         kProjectFileFilter, kProjectFileExtension);
    if (!path.isEmpty())
        SaveProjectAs(path);
}

void TMainForm::ActionSaveProjectExecute()
{
    // The untitled project always goes through Save As, also when the user
    // gave it that name in a folder of their own.
    if (QFileInfo(FProject->FFileName).fileName() == kUntitledProjectName)
        ActionSaveAsProjectExecute();
    else
        SaveProjectAs(FProject->FFileName);
}

bool TMainForm::LoadProject(const QString& path)
{
    // The scan thread works on the finder that a project would refill.
    if (Scanning() || OpeningProject())
        return false;
    TProjectFile file;
    QString error;
    if (!file.Read(path, error)) {
        ShowErrorBox(error);
        return false;
    }
    if (const QString refused = ShowOpenedProject(path, file); !refused.isEmpty()) {
        ShowErrorBox(refused);
        return false;
    }
    return true;
}

bool TMainForm::OpenProject(const QString& path)
{
    if (Scanning() || OpeningProject())
        return false;
    if (!FOpeningTimer) {
        FOpeningTimer = new QTimer(this);
        FOpeningTimer->setInterval(kOpeningPollMs);
        connect(FOpeningTimer, &QTimer::timeout, this, &TMainForm::PollOpenProject);
    }
    auto opening = std::make_shared<TProjectOpening>();
    opening->Path = path;
    TProjectOpening* o = opening.get();
    FOpening = std::move(opening);
    SetOpeningControls(true);
    SetPanelText(0, QStringLiteral("Opening project %1...").arg(QFileInfo(path).fileName()));
    o->Thread = std::thread([o, before = BeforeProjectRead] {
        // Nothing may leave this thread as an exception: it would end the
        // program, and a project opened at start would end every start.
        try {
            if (before)
                before();
            o->Ok = o->File.Read(o->Path, o->Error, &o->Progress, &o->Stop);
        } catch (const std::exception& e) {
            o->Ok = false;
            o->Error = QStringLiteral("Error while reading ") + o->Path + QStringLiteral("\r\n") + QString::fromUtf8(e.what());
        }
        o->Done = true;
    });
    FOpeningTimer->start();
    return true;
}

void TMainForm::PollOpenProject()
{
    if (!FOpening) {
        FOpeningTimer->stop();
        return;
    }
    FProgressBar->setValue(FOpening->Progress.load());
    FTaskbarListProgress->RequestTaskbarUpdate();
    if (!FOpening->Done)
        return;
    FOpeningTimer->stop();
    const std::shared_ptr<TProjectOpening> opening = std::move(FOpening);
    opening->Thread.join();
    if (!opening->Ok) {
        SetOpeningControls(false);
        SetPanelText(0, QString());
        ShowErrorBox(opening->Error);
        return;
    }
    // The window keeps the look of an opening until the new rows are shown:
    // unlocked over the old rows it would invite commands on what goes.
    // The rows shown now set the tag commands.
    const QString refused = ShowOpenedProject(opening->Path, opening->File);
    SetOpeningControls(false);
    if (!refused.isEmpty()) {
        // The rows shown before stay, with the commands they had.
        SetPanelText(0, QString());
        ShowErrorBox(refused);
    }
}

void TMainForm::SetOpeningControls(bool opening)
{
    // As during a scan nothing may start a scan or replace the results, and
    // there is nothing to stop or pause; the window still paints, moves and closes.
    if (opening) {
        // The keyboard goes to the window itself: from a control that is
        // disabled now it would pass to the next one that takes it (a panel's
        // header, which a Space folds).
        setFocus(Qt::OtherFocusReason);
        // The tag commands' keys work wherever the focus is, and would act on
        // the rows being replaced (Save File on a file of those results).
        for (const char* name : {"ActionCopyTags", "ActionPasteTags", "ActionSaveTags"}) {
            QAction* action = FActions.value(QString::fromLatin1(name));
            FTagCommandsBeforeOpening.insert(action, action->isEnabled());
            action->setEnabled(false);
        }
    }
    SetScanControlsEnabled(!opening);
    if (opening) {
        FScanButton->setEnabled(false);
        FActions.value(QStringLiteral("ActionStopScan"))->setEnabled(false);
        ToolButton(QStringLiteral("PauseToolButton"))->defaultAction()->setEnabled(false);
        FEscShortcut->setEnabled(false);
        FMainPanel->setCursor(Qt::BusyCursor);
    } else {
        FMainPanel->unsetCursor();
        for (auto it = FTagCommandsBeforeOpening.cbegin(); it != FTagCommandsBeforeOpening.cend(); ++it)
            it.key()->setEnabled(it.value());
        FTagCommandsBeforeOpening.clear();
        if (focusWidget() == this && isVisible())
            FDupGrid->setFocus(Qt::OtherFocusReason);
    }
    SetProgressRange(0, opening ? 1000 : 100);
    FProgressBar->setValue(0);
}

QString TMainForm::ShowOpenedProject(const QString& path, TProjectFile& file)
{
    // Rows that would take the memory the window needs to go on would end
    // the program in its next paint: such a project is refused while the
    // rows shown still stand.
    if (!ResultRowsFit(file.FileCount())) {
        const std::int64_t files = file.FileCount();
        file.Clear();
        return QStringLiteral("Error while opening ") + path
             + QStringLiteral("\r\nThere is not enough memory to show the %1 files of this project.").arg(files);
    }
    // The rows shown now set the tag commands.
    FTagCommandsBeforeOpening.clear();
    // The rows point into the finder that is refilled now.
    FDupGrid->SetRowCount(0);
    auto project = std::make_unique<TProject>();
    project->FFileName = path;
    project->FCacheName = file.CacheName();
    const int repeated = file.MoveInto(*Finder);
    FProject = std::move(project);
    AppSettings->CacheName = FProject->FCacheName;
    RefreshCacheList();
    ScanFinished(false);
    UpdateCaption(false);
    FMRU->AddFile(FProject->FFileName);
    FLastFileFolder = QFileInfo(path).absolutePath();
    // What the status told of the last scan ("Aborted by user.") is not
    // about the project now shown; rows it listed twice are.
    SetPanelText(0, repeated == 0 ? QString()
                    : repeated == 1
                        ? QStringLiteral("1 row of the project repeated a file shown in another and was merged.")
                        : QStringLiteral("%1 rows of the project repeated files shown in others and were merged.")
                              .arg(repeated));
    return QString();
}

bool TMainForm::MayReplaceResults()
{
    if (Scanning() || OpeningProject())
        return false;
    return !FModified || FDupGrid->RowCount() == 0
        || ConfirmBox(QStringLiteral("The current results are not saved.\r\nDo you want to open another project?"));
}

void TMainForm::ReopenProject(const QString& path)
{
    if (MayReplaceResults())
        OpenProject(path);
}

void TMainForm::ActionOpenProjectExecute()
{
    if (!MayReplaceResults())
        return;
    const QString path = QFileDialog::getOpenFileName(this, QString(), LastFileFolder(), kProjectFileFilter);
    if (!path.isEmpty())
        OpenProject(path);
}
