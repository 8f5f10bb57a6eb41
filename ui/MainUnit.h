// Quavermint's main window: the folder list and scan settings on the right,
// the results in the middle, the auto-check, file-action and preview pages
// below, with tool bar, menus, status bar, tray icon and help. It creates the
// program-wide engine objects (options, finder, walker, project, progress
// timer) when it is made and saves and frees them when it closes.
#pragma once

#include "ui/FileIcons.h"
#include "ui/ImgTools.h"

#include <QMainWindow>
#include <QMap>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class QAction;
class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QGroupBox;
class QLabel;
class QMenu;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QShortcut;
class QSlider;
class QSystemTrayIcon;
class QTabWidget;
class QTimer;
class QToolBar;
class QToolButton;
class TButtonEdit;
class TDecoSplitter;
class TGxFlipPanel;
class TGridSeam;
class TProjectFile;
struct TProjectOpening;
class TCell;
class TPanelSplitter;
class TProject;
class TSettings;
class TSimpleTimer;
class TVXStatusBar;
class TDFinderThread;
class TDImage;
class TUnreadFiles;
class TDGroup;
class TWindowScanHost;
class TMostRecentFiles;
class TPreviewLoader;
struct TPreviewLoad;
struct TPreviewRequest;
class TTaskbarListProgress;
class QDialog;
class QFontMetrics;
class QRect;
namespace audio {
class AudioPlayer;
}
namespace qm::tags {
class TTags;
}

// Whether a splitter lets its panel take a new size.
bool VertSplitterCanResize(int newSize, int current, int formWidth);
bool HorzSplitterCanResize(int newSize, int current, int formHeight);
bool ScanSplitterCanResize(int newSize, int current, int rightTopPanelHeight);

// The window's web addresses and the recommendation mail.
struct TWebLinks {
    static const QString Home;
    static const QString Support;
    static const QString FAQ;
    // The page about the folder list's two flag columns.
    static const QString FolderFlags;
    static const QString TellAFriendSubject;
    static const QString TellAFriendBody;
};

// Opens an address with the desktop's opener (xdg-open); false when it
// cannot be started. When it ends finding no program for the address, an
// error box says "Cannot open " + `what` and what the opener said.
bool OpenUrlWithDesktop(const QUrl& url, const QString& what);
// The same, telling the user in an error box also when the opener cannot be
// started.
bool OpenUrlOrReport(const QUrl& url, const QString& what);
// The product's home page in the default browser.
void OpenHomePage();
// The local help page at a help context (1000 the window, 1010 its controls).
// Empty, with the reason in error, when its copy cannot be put in place.
QUrl HelpUrl(int context, QString* error = nullptr);
// The help page at a context in the browser, or an error box saying why not.
void OpenHelpPage(int context);

class TMainForm : public QMainWindow {
    Q_OBJECT
public:
    explicit TMainForm(QWidget* parent = nullptr);
    ~TMainForm() override;

    // Title of the window and the application; Modified puts " *" behind it.
    void UpdateCaption(bool modified);
    // The application's title (ApplicationTitle); the caption stays as it is.
    void SetApplicationTitle(const QString& title);
    bool Modified() const { return FModified; }
    TProject* Project() const { return FProject.get(); }

    // The layout events.
    void StatusBarResize();

    // Tray.
    void TrayIconDblClick();
    void MinimizeToTray();
    bool InTray() const { return FInTray; }

    // Help menu.
    void MenuHelpHelpClick();
    void MenuHelpGoToHomepageClick();
    void MenuHelpSupportClick();
    void MenuHelpFAQClick();
    void MenuHelpTellAFriendClick();
    void MenuHelpAboutClick();

    // Scan control.
    void ActionStartScanExecute();
    void ActionStopScanExecute();
    // The Scan button and the tray's first item: they show the stop while a
    // scan runs and the start otherwise.
    void StartOrStopScan();
    void PauseToolButtonClick();
    void PollScanProgress();
    // The end of a scan (scanFinished: from the scan thread), or with false
    // the refresh after a project was loaded.
    void ScanFinished(bool fromScan);
    void SetScanControlsEnabled(bool enabled);
    // Closing during a scan asks first; true when the window may close.
    bool FormCloseQuery();
    void ActionNewScanExecute();
    // The progress bar's range, mirrored on the task-bar button (0..0: marquee).
    void SetProgressRange(int min, int max);
    bool Scanning() const { return FScanThread != nullptr; }
    bool ScanPaused() const;

    // Projects: Save As, Save (Save As for the untitled project), Open.
    bool SaveProjectAs(const QString& path);
    void ActionSaveAsProjectExecute();
    void ActionSaveProjectExecute();
    // Reads a project into the window; on failure an error box and nothing changes.
    bool LoadProject(const QString& path);
    // The same with the file read on a thread of its own: the window stays
    // usable and shows how far the reading is, and the results come when it
    // is read (File > Open, Reopen and the last project at start). False
    // when refused: a scan or another opening is running.
    bool OpenProject(const QString& path);
    bool OpeningProject() const { return FOpening != nullptr; }
    // Runs on the reading thread before OpenProject reads the file (tests
    // hold the read there to act on the window while it opens); unset: none.
    std::function<void()> BeforeProjectRead;
    void ActionOpenProjectExecute();
    // A project chosen under File > Reopen: unsaved results are asked about first.
    void ReopenProject(const QString& path);

    // Scan settings and caches.
    void ApplyCompareMethod(bool store);
    void CompareMethodChange(bool fromUser);
    void DBComboBoxChange();
    void RefreshCacheList();
    void DeleteCacheButtonClick();
    // True when the folder exists or could be made; else the error box.
    bool EnsureCacheFolder(const QString& folder);
    bool ChooseNewCache(QString& name, QString& overwrite);
    // Adds a cache name chosen for a new cache to the list and selects it.
    void ShowNewCacheInList(const QString& name);
    // The similar-tags settings for the tag method; Cancel restores the method.
    void ShowTagsSettings();
    // Shows a dialog of the window modally and returns its result (tests
    // answer dialogs through it); unset: exec().
    std::function<int(QDialog&)> ExecDialog;
    int RunDialog(QDialog& dialog);
    TMostRecentFiles* MRU() const { return FMRU; }
    TTaskbarListProgress* TaskbarListProgress() const { return FTaskbarListProgress; }
    // The summary lines after a scan; skipped: the folders the filter left
    // out; unread: the files that could not be read, by reason, and the
    // names the scan passed over (none: every file was read); every list
    // names so many and counts the rest; skippedListWritten: the skipped folders are in
    // SkippedFoldersFile (else the summary lists them itself).
    static QStringList SummaryLines(int groups, int files, const QStringList& skipped,
                                    const TUnreadFiles* unread = nullptr, bool skippedListWritten = true);
    // Writes the skipped-folders list; false when it cannot be written.
    static bool WriteSkippedFolders(const QString& path, const QStringList& skipped);
    // Where a scan's skipped-folders list is written.
    static QString SkippedFoldersFile();
    // The first recent project, when "Load last project" is on and it exists.
    void LoadLastProject();
    // Asks for a new cache's name (tests answer it); unset: AskNewCacheName.
    std::function<QString(bool& ok)> AskCacheName;
    // The input box "Enter Cache Name", wide enough for its caption.
    QString AskNewCacheName(bool& ok);

    // Folder list.
    // Adds folders (local folders only; one already listed is selected instead).
    void AddFolders(const QStringList& folders);
    // Add: the folder browser at the last listed folder (or the last one
    // used); what it returns joins the list and becomes LastFolder.
    void AddFolderButtonClick();
    void RemoveSelectedFolders();
    // What a drop on the window adds: local folders only.
    void DropUrls(const QList<QUrl>& urls);
    void RefreshFolderGrid();
    void FoldersGridHeaderClick(int col);
    // The Folders panel flipped: the Scan panel flips with it.
    void FoldersPanelChange();
    // The help button beside "Scan subfolders": the page about the flags.
    void HelpFolderButtonClick();
    // The "..." of the destination folder: the folder picker at the edit's
    // folder; the answer, with a trailing "/", goes into the edit.
    void MoveToFolderButtonClick();
    // Asks for a folder (tests answer it); unset: the folder picker.
    std::function<QString(const QString& caption, const QString& start)> AskFolder;

    // The results grid from the finder's groups; with a sender (the Autocheck
    // buttons, the scan end, the quick check) the auto-check rule runs first.
    void DoAutoSelect2(QObject* sender = nullptr);
    // Texts of one results cell.
    static QString ResultCellText(const TDImage& file, int col);
    // The similarity column's percent of a file shown in group (none: the
    // file's own group).
    static int SimilarityPercent(const TDImage& file, const TDGroup* group = nullptr);
    // Whether `rows` results rows, filled as DoAutoSelect2 fills them, fit
    // in the memory left with room for the window to go on working.
    static bool ResultRowsFit(std::int64_t rows);
    // The results grid's comparison of two rows' cells by the sorted column
    // (0 for every pair while groups are kept together).
    int DupGridCompare(TCell* a, TCell* b) const;
    // After a header sort that keeps groups: the groups sorted by the column
    // and the grid rebuilt.
    void DupGridAfterSort(int col, bool descending);
    // Sorts again by the sorted column in its direction.
    void ReapplySort();
    // Remove from List (asks first) and its work: the selected rows leave
    // the list and their files their groups; the records stay in the finder.
    void RemoveFromListMenuClick();
    // With DeleteFiles each selected file first goes to the trash; a file
    // that cannot go keeps its row and is reported. `ask`, when given, asks
    // the user first (false: nothing happens); a file changed or replaced
    // while asked is not the one the user chose and stays.
    void RemoveSelectedRows(bool DeleteFiles = false, const std::function<bool()>& ask = {});
    // Remove Group (asks first): every row of the selected rows' groups
    // leaves the list, and those records and groups are freed.
    void RemoveGroupMenuClick();
    void FocusRowAfterRemoval(int focused);
    // The auto-size option of each results column after the settings, or off.
    void ApplyColumnAutoSize(bool enable);
    // With the setting on, groups left with one file leave the list (the
    // file stays in the finder, without a group).
    void RemoveSingleFileGroups();
    // The File Name cell: row number, file-type icon and name.
    void DupGridCustomDrawCell(int row, const QRect& rect, bool selected);
    // The File Name column's auto-size width grows by the row number and icon.
    void DupGridGetContentWidth(int col, int row, int& width) const;
    // The width of the row numbers: as many "0" as the finder's file count has digits.
    int RowNumberWidth(const QFontMetrics& metrics) const;
    // The sort notice was ticked away for this run.
    bool SortWarningSuppressed() const { return FSuppressSortWarning; }
    const TFileIcons& FileIcons() const { return FFileIcons; }

    // Auto-check and check commands.
    void AutoCheckComboChange();
    void AutoAdvancedClick(QObject* sender);
    void DupGridChange(int col, int row);
    // With no sender every row is checked, else the selected rows.
    void CheckSelectedMenuClick(QObject* sender);
    void UncheckSelectedMenuClick();
    void InvertSelectedMenuClick();
    void CheckAllExceptExcludedMenuClick();
    void CheckAllInCurrentFolderMenuClick();
    void CheckAllInCurrentFolderandSubfoldersMenuClick();
    void ClearButtonClick();
    void CheckFilesInFolder(const QString& folder, bool withSubfolders);
    bool SelectionHasManualChecks() const;
    void UpdateCheckedSummary();
    void QuickCheckToolButtonClick();
    // Compare Folders: on OK the folder list is replaced and the scan starts.
    void CompareFolders1Click();
    // The filter button pressed down: the filter dialog; its Cancel lets the button up.
    void FilterToolButtonClick();
    void ActionOptionsExecute();
    // Every result row whose file matches gets the state (the quick check);
    // marks the project modified and updates the summary.
    void SetStatesWhere(const std::function<bool(const TDImage&)>& match, int state);
    // Selects exactly the result rows whose file matches.
    void SelectRowsWhere(const std::function<bool(const TDImage&)>& match);

    // Result-list commands: the grid's popup menu and keys, rename, open,
    // locate, properties, Delete from Disk, Perform over the checked files
    // and the export of the results.
    QMenu* DupGridPopupMenu() const { return FDupGridPopupMenu; }
    void DupGridPopupMenuPopup();
    // The popup opened from the keyboard: below the focused row.
    void DupGridPopupAtFocusedRow();
    void DupGridKeyDown(int& key, Qt::KeyboardModifiers shift);
    void RenameFileMenuClick();
    void PropertiesPopupMenuClick();
    void OpenShellMenuClick();
    void ExploreFolderMenuClick();
    void DeleteImageMenuClick();
    void PerformActionButtonClick();
    // Writes the results as UTF-8 CSV; false with the reason on failure.
    bool ExportResults(const QString& path, QString* error = nullptr) const;
    void MenuFileExportClick();
    // Asks where to export, given the proposed path (tests answer it);
    // unset: a save dialog.
    std::function<QString(const QString& start)> AskExportFileName;
    // Where Open Project and Export start: the folder of the project or
    // export last opened or saved, else the documents folder; ends with "/".
    QString LastFileFolder() const;

    // "U" on the results grid: uncheck the focused row's run of its group.
    void UncheckFocusedGroup();

    // Preview player and tag panel (MainPreview.cpp).
    enum TPreviewCommand : int { pcPlay = 1, pcStop = 2, pcPause = 3, pcRewind = 4, pcForward = 5 };
    void PreviewCommand(TDImage* file, int command);
    void PlayButtonClick();
    void PauseButtonClick();
    void StopButtonClick();
    void RewindButtonClick();
    void ForwardButtonClick();
    // A row plays that file; below 0 stops the preview.
    void DupGridCellDblClick(int row);
    void OpenMenuClick();
    void PositionTimerTimer();
    void PosTrackBarMouseDown();
    void PosTrackBarMouseUp();
    void PosTrackBarMouseMove();
    void PosTrackBarKeyMove();
    void VolTrackBarChange();
    void ContPlaybackClick();
    // Enables the tag commands at once; the probe and the tag load follow
    // once the selection rests (LoadSelectedFile).
    void DupGridSelectCell(int col, int row);
    // Runs a pending probe and tag load of the selected row now, also one
    // that is under way in the background (whose own result is then dropped).
    void LoadSelectedFile();
    // The selection rested (the select timer): the load of the pending row,
    // on the worker thread or here and now.
    void StartSelectedFileLoad(bool inBackground);
    // True while the selected row's probe and tag load waits or runs.
    bool PreviewLoadPending() const { return FPendingRow >= 0 || FLoadInFlight; }
    // How many background loads the worker has finished and handed to the
    // window's event queue (read from any thread; tests wait on it).
    int PreviewLoadsDelivered() const { return FPreviewLoadsDelivered.load(); }
    void ClearTagValues();
    void ActionCopyTagsExecute();
    void ActionPasteTagsExecute();
    void ActionSaveTagsExecute();
    void TagsGridAfterEdit();
    audio::AudioPlayer* PreviewStream() const { return FPreviewStream.get(); }
    // The path the preview stream was opened from.
    QString PreviewFileName() const { return FPreviewFileName; }
    TGridSeam* TagsGrid() const { return FTagsGrid; }
    const QMap<QString, QString>& CopiedTags() const { return FCopiedTags; }
    QTimer* PositionTimer() const { return FPositionTimer; }

    // Saves layout, bounds and options and frees the engine objects; runs once.
    void FormClose();
    bool Closed() const { return FClosed; }
    // The error of the last save at close, "" when it went well.
    QString CloseError() const { return FCloseError; }

    TVXStatusBar* StatusBar() const { return FStatusBar; }
    QProgressBar* ProgressBar() const { return FProgressBar; }
    TGridSeam* DupGrid() const { return FDupGrid; }
    TGridSeam* FoldersGrid() const { return FFoldersGrid; }
    TGxFlipPanel* FoldersPanel() const { return FFoldersPanel; }
    TGxFlipPanel* ScanPanel() const { return FScanPanel; }
    TDecoSplitter* DecoSplitter() const { return FDecoSplitter; }
    QSystemTrayIcon* TrayIcon() const { return FTrayIcon; }

    // A size at 96 dpi scaled to a logical DPI.
    static int ScaledByDpi(int value, double dpi);
    int SimilarityFontSize() const { return FSimilarityFontSize; }
    int DupGridRowHeight() const { return FDupGridRowHeight; }

    // Results columns shown after the Columns setting.
    void ApplyColumnVisibility();
    void UpdateFilterCaption();

protected:
    void showEvent(QShowEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FormCreate();
    void CreateDupGrid(QWidget* parent);
    // The Date/Time column's default width: its widest date text whole.
    void FitDateColumn();
    void ConnectCommands();
    void CreateActions();
    void CreateMenus();
    void CreateToolBar();
    void CreateStatusBar();
    void CreatePanels();
    TGxFlipPanel* CreateFoldersPanel();
    TGxFlipPanel* CreateScanPanel();
    // The Scan panel's pane follows the panel's height (its header alone
    // while collapsed), and its settings are hidden while collapsed.
    void AlignScanPanel();
    QWidget* CreateBottomPages();
    void CreateTray();
    void RestoreBounds();
    void FitRightPanel();
    int RightPanelNeededWidth() const;
    // The designed least size, or less on a screen whose work area is smaller
    // than that (with the window's frame): a window that can always be made
    // to fit its screen, whose layout then squeezes or scrolls.
    void FitMinimumSizeToScreen();
    void ShowSettings();
    QAction* NewAction(const QString& name, const QString& caption, const QString& hint, int image);
    QToolButton* NewToolButton(const QString& name, QAction* action);
    void SetPanelText(int panel, const QString& text);
    void ConnectCheckCommands();
    void ConnectDialogs();
    static bool FilesInGroupsHaveUserChecks();
    bool AutoCheckMayRun(QObject* sender);
    // No scan runs, and results not saved may go (asked when there are any).
    bool MayReplaceResults();
    // The save dialog of Save Project As and Export, opened at `start`.
    // Empty when cancelled.
    QString AskSaveFileName(const QString& dialogName, const QString& start, const QString& filter,
                            const QString& extension);
    // A bare name gets the extension; a file of that name the user was not
    // asked about yet is replaced only after a Yes. Empty on No.
    QString SavePathWithExtension(const QString& chosen, const QString& extension);
    // Perform and Auto Check act on the listed results: enabled only with
    // rows and no scan.
    void UpdateResultCommands();
    // Both Autocheck controls, the page's button and the tool button, run
    // the same command and are enabled together.
    void SetAutoCheckEnabled(bool enabled);
    static void ApplyAutoCheckRule(TDGroup& group);
    QList<int> SelectedResultRows() const;
    bool SetResultState(int row, int state);
    void ConnectResultCommands();
    // Rows whose flag is set leave the grid and their files their groups
    // (records stay); then the single-file groups when the setting asks.
    void RemoveResultRows(const std::vector<char>& remove);
    QMenu* FDupGridPopupMenu = nullptr;
    QMap<QAction*, bool> FPopupEnabled;  // the items' states before the popup

    // Engine objects, alive from FormCreate to FormClose.
    std::unique_ptr<TSettings> FSettings;
    std::unique_ptr<TProject> FProject;
    std::unique_ptr<TSimpleTimer> FProgressTimer;
    // A pause asked for while the scan waits for its cache: the progress
    // poll goes on, so that the status follows the scan, until it holds.
    bool FPauseAwaited = false;
    bool FModified = false;
    // The project being read by OpenProject, and the poll that shows its
    // progress and takes it over when read.
    std::shared_ptr<TProjectOpening> FOpening;
    QTimer* FOpeningTimer = nullptr;
    void PollOpenProject();
    void SetOpeningControls(bool opening);
    // The tag commands' states before the opening, given back when the
    // project could not be read and the rows they act on stay.
    QMap<QAction*, bool> FTagCommandsBeforeOpening;
    // Shows a project read. When its rows would not fit in the memory left,
    // the rows shown stay as they were and the refusal, naming the file, is
    // returned; empty once the project is shown.
    QString ShowOpenedProject(const QString& path, TProjectFile& file);
    bool FClosed = false;
    QTimer* FDeferredClose = nullptr;  // retries a close that came in the middle of a command
    bool FBoundsRestored = false;
    bool FInTray = false;
    QString FLastFileFolder;  // of the project or export last opened or saved
    QString FCloseError;
    std::unique_ptr<TWindowScanHost> FScanHost;
    std::unique_ptr<TDFinderThread> FScanThread;
    bool FInScanFinished = false;
    // The notice that sorting keeps the groups is not shown again this run.
    bool FSuppressSortWarning = false;
    TFileIcons FFileIcons;
    int FTrayFrame = 0;  // the tray animation's frame during a scan
    int FSimilarityFontSize = 0;
    int FDupGridRowHeight = 0;

    TIconList FImageList16{16};
    TIconList FImageList32{32};
    TIconList FDisabled32{32};
    QIcon FAppIcon;

    QToolBar* FToolBar = nullptr;
    TVXStatusBar* FStatusBar = nullptr;
    QProgressBar* FProgressBar = nullptr;
    QWidget* FMainPanel = nullptr;
    QScrollArea* FMainScrollArea = nullptr;
    QWidget* FLeftPanel = nullptr;
    QWidget* FRightPanel = nullptr;
    QWidget* FRightTopPanel = nullptr;
    QWidget* FBottomPanel = nullptr;
    TGxFlipPanel* FFoldersPanel = nullptr;
    TGxFlipPanel* FScanPanel = nullptr;
    QWidget* FScanPane = nullptr;  // the splitter's pane under the Scan panel
    QLabel* FDupListPanel = nullptr;
    TGridSeam* FDupGrid = nullptr;
    TGridSeam* FFoldersGrid = nullptr;
    TGridSeam* FTagsGrid = nullptr;
    TPanelSplitter* FVertSplitter = nullptr;
    TPanelSplitter* FHorzSplitter = nullptr;
    TPanelSplitter* FScanSplitter = nullptr;
    TDecoSplitter* FDecoSplitter = nullptr;
    QTabWidget* FBottomPageControl = nullptr;
    QGroupBox* FAutoCheckGroupBox = nullptr;
    QGroupBox* FAfterScanGroupBox = nullptr;

    // Scan panel.
    QComboBox* FDBComboBox = nullptr;
    QComboBox* FCompareMethod = nullptr;
    QDoubleSpinBox* FSimilaritySpinEdit = nullptr;
    QComboBox* FAfterScan = nullptr;
    QPushButton* FScanButton = nullptr;
    // Esc asks to stop the scan; while none runs, Esc is left to the
    // focused control (an editor takes back what was typed in it).
    QShortcut* FEscShortcut = nullptr;
    QToolButton* FTagsSpeedButton = nullptr;
    QCheckBox* FScanSubFolders = nullptr;

    // Auto-check and file-action page.
    QComboBox* FAutoCheckCombo = nullptr;
    QPushButton* FAutoCheckButton = nullptr;
    QComboBox* FPerformActionComboBox = nullptr;
    QPushButton* FPerformActionButton = nullptr;
    TButtonEdit* FMoveToFolder = nullptr;
    QCheckBox* FKeepFolderStructure = nullptr;
    QCheckBox* FDeleteEmptyFolders = nullptr;

    // Preview page.
    void CreatePreviewControls();
    void ConnectPreview();
    void SetPreviewButtons(bool playing);
    void ShowPreviewTime(QLabel* label, const QString& caption, int seconds);
    void LoadTagsOf(TDImage* file);
    void ShowLoadedTags();
    // The tag names are shown whole: the name column takes the longest of
    // them, never narrower than it starts and leaving the values room.
    void FitTagNameColumn();
    static constexpr int kTagNameWidth = 100;
    static constexpr int kTagNameMostWidth = 3 * kTagNameWidth;
    void ApplyPreviewLoad(const std::shared_ptr<TPreviewLoad>& load);
    void CancelPreviewLoad();
    void StopPreviewLoads();
    // Play's first step: frees the stream; the position to go on at.
    double ReleasePreviewStream();
    // Play's other steps with the file's stream opened (null when it could not be).
    void StartPreview(const QString& path, std::unique_ptr<audio::AudioPlayer> stream, double resumeAt);
    TDImage* SelectedFile() const;
    std::unique_ptr<audio::AudioPlayer> FPreviewStream;
    QString FPreviewFileName;
    bool FSeeking = false;
    QMap<QString, QString> FCopiedTags;
    // The tag rows as they were loaded: Save File writes only what differs.
    QList<QPair<QString, QString>> FLoadedTags;
    std::unique_ptr<qm::tags::TTags> FTags;
    QTimer* FPositionTimer = nullptr;
    QTimer* FSelectTimer = nullptr;  // the selection has rested
    int FPendingRow = -1;            // the row whose probe and tag load wait for it
    std::unique_ptr<TPreviewLoader> FPreviewLoader;
    std::unique_ptr<TPreviewRequest> FLoadInFlight;  // the background load the panel waits for
    uint64_t FPreviewLoadId = 0;                     // of the latest load; older results are dropped
    std::atomic<int> FPreviewLoadsDelivered{0};      // counted on the worker thread
    bool FTagEditChanged = false;                    // the tag edit being applied changes its cell
    QLabel* FPosLabel = nullptr;
    QLabel* FTotalLabel = nullptr;
    QSlider* FPosTrackBar = nullptr;
    QSlider* FVolTrackBar = nullptr;
    QCheckBox* FContPlayback = nullptr;

    QMap<QString, QAction*> FActions;
    QMap<QString, QToolButton*> FToolButtons;
    QMenu* FMenuFileReopen = nullptr;
    TMostRecentFiles* FMRU = nullptr;
    TTaskbarListProgress* FTaskbarListProgress = nullptr;
    QSystemTrayIcon* FTrayIcon = nullptr;
    QMenu* FTrayPopupMenu = nullptr;

public:
    QAction* Action(const QString& name) const { return FActions.value(name); }
    QToolButton* ToolButton(const QString& name) const { return FToolButtons.value(name); }
};

// The cache-folder error: the folder, the advice, and the errno of the
// failed creation in hexadecimal with its system text.
QString CacheFolderErrorText(const QString& folder, int error);
// Removes a cache's index, data and checksum files; its lock file stays.
// Returns the files that could not be removed, one a line with the reason,
// or nothing when all went.
QString RemoveCacheFiles(const QString& folder, const QString& name);

// The one main window while it exists.
extern QPointer<TMainForm> MainForm;
