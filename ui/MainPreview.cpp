// The main window's Preview page: one player for a file of the results (play,
// pause, stop, five-second jumps, seeking and volume, optionally continuing
// at the same position on the next file) and the tag panel, which shows the
// selected file's merged tags, copies and pastes them and saves them into the
// file.
#include "ui/MainUnit.h"

#include "core/scan/DImage.h"
#include "core/services/DialogHost.h"
#include "core/services/SettingsUnit.h"
#include "core/services/VXUtils.h"
#include "grid/GxColumns.h"
#include "platform/AudioLayer.h"
#include "platform/AudioPlayer.h"
#include "tags/Tags.h"
#include "tags/writer/TagWriter.h"
#include "ui/EventPump.h"
#include "ui/GridSeam.h"
#include "ui/PerformFiles.h"
#include "ui/PreviewLoader.h"
#include "ui/VXStatusBar.h"

#include <algorithm>
#include <utility>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QFileInfo>
#include <QLabel>
#include <QMetaObject>
#include <QMenu>
#include <QMouseEvent>
#include <QSlider>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>

#include <cmath>
#include <exception>

namespace {

constexpr int kPositionTimerMs = 500;
// The probe and tag load wait until the selection has rested this long, so
// that holding an arrow key over the results does not start a load per row;
// the load itself runs on a worker thread.
constexpr int kSelectionRestMs = 60;
constexpr double kJumpSeconds = 5.0;
constexpr int kPreviewPage = 1;

const QString kCannotPlay =
    QStringLiteral("Cannot play file. Either the file is corrupt or the decoder library not found.");
const QString kNoOutputDevice = QStringLiteral("Cannot play file. No audio output device is available.");

// A tag row's object says where its value came from: the loaded row it
// shows (index + 1), or the mark of a value the user set on a row that had
// none loaded (typed into an empty panel, or pasted).
void* LoadedRowMark(int index)
{
    return reinterpret_cast<void*>(quintptr(index) + 1);
}

void* const kSetRowMark = reinterpret_cast<void*>(~quintptr(0));

QString NameWithoutFolder(const QString& path)
{
    return QFileInfo(path).fileName();
}

QString MissingFileText(const QString& path)
{
    return QStringLiteral("The file \"%1\" no longer exists.").arg(NameWithoutFolder(path));
}

// Why a file did not open: a file that is gone is no corrupt file.
QString CannotPlayText(const QString& path)
{
    return QFileInfo::exists(path) ? kCannotPlay : MissingFileText(path);
}

// Whether two paths name the same file: compared exactly (Linux file names
// differ by letter case), after links, "." and ".." are resolved, so that
// the file reached through a symbolic link is the file itself. A path that
// no longer resolves is compared as written.
bool SameFilePath(const QString& a, const QString& b)
{
    if (a == b)
        return true;
    const QString ca = QFileInfo(a).canonicalFilePath();
    const QString cb = QFileInfo(b).canonicalFilePath();
    return !ca.isEmpty() && ca == cb;
}

// Hands the position bar's mouse events to the window: the press before the
// bar acts on it, the move and the release after.
class TTrackBarMouse : public QObject {
public:
    TTrackBarMouse(QSlider* bar, std::function<void()> down, std::function<void()> up, std::function<void()> move)
        : QObject(bar), FDown(std::move(down)), FUp(std::move(up)), FMove(std::move(move))
    {
        bar->setMouseTracking(true);
        bar->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
            if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
                FDown();
            return false;
        case QEvent::MouseButtonRelease:
        case QEvent::MouseMove: {
            const bool release = event->type() == QEvent::MouseButtonRelease
                                 && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton;
            static_cast<QWidget*>(watched)->removeEventFilter(this);
            QCoreApplication::sendEvent(watched, event);
            static_cast<QWidget*>(watched)->installEventFilter(this);
            if (release)
                FUp();
            else if (event->type() == QEvent::MouseMove)
                FMove();
            return true;
        }
        default:
            return false;
        }
    }

private:
    std::function<void()> FDown, FUp, FMove;
};

} // namespace

void TMainForm::ConnectPreview()
{
    FTags = std::make_unique<qm::tags::TTags>();
    FPositionTimer = new QTimer(this);
    FPositionTimer->setObjectName(QStringLiteral("PositionTimer"));
    FPositionTimer->setInterval(kPositionTimerMs);
    connect(FPositionTimer, &QTimer::timeout, this, &TMainForm::PositionTimerTimer);
    FSelectTimer = new QTimer(this);
    FSelectTimer->setSingleShot(true);
    FSelectTimer->setInterval(kSelectionRestMs);
    connect(FSelectTimer, &QTimer::timeout, this, [this] { StartSelectedFileLoad(true); });
    FPreviewLoader = std::make_unique<TPreviewLoader>([this](std::shared_ptr<TPreviewLoad> load) {
        QMetaObject::invokeMethod(this, [this, load] { ApplyPreviewLoad(load); }, Qt::QueuedConnection);
        ++FPreviewLoadsDelivered;
    });

    const std::pair<const char*, void (TMainForm::*)()> buttons[] = {
        {"PlayButton", &TMainForm::PlayButtonClick},     {"PauseButton", &TMainForm::PauseButtonClick},
        {"StopButton", &TMainForm::StopButtonClick},     {"RewindButton", &TMainForm::RewindButtonClick},
        {"ForwardButton", &TMainForm::ForwardButtonClick}};
    for (const auto& [name, handler] : buttons)
        connect(findChild<QToolButton*>(QString::fromLatin1(name)), &QToolButton::clicked, this, handler);
    FPosTrackBar->setEnabled(false);
    new TTrackBarMouse(FPosTrackBar, [this] { PosTrackBarMouseDown(); }, [this] { PosTrackBarMouseUp(); },
                       [this] { PosTrackBarMouseMove(); });
    connect(FPosTrackBar, &QAbstractSlider::actionTriggered, this, &TMainForm::PosTrackBarKeyMove);

    // The tag grid: names fixed and sortable, values edited in place.
    TGxCustomColumn* names = FTagsGrid->Column(0);
    names->SetOptions((names->Options() | coFixedSize | coCanSort) & ~coEditing);
    names->SetSortType(stAlphabetic);
    TGxCustomColumn* values = FTagsGrid->Column(1);
    values->SetOptions(values->Options() | coEditing);
    FTagsGrid->SetRowCount(7);
    int row = 0;
    for (const char* name : {"Artist", "Album", "Year", "Genre", "Title", "Track", "Comment"})
        FTagsGrid->SetCell(0, row++, QString::fromLatin1(name));
    // A row selected a moment ago waits for the selection to rest before its
    // tags are shown; an edit must not go into the panel of the file shown
    // before and then be thrown away by the load. So the load happens now,
    // and the edit goes ahead only where the row still has the name the
    // user pointed at.
    FTagsGrid->OnBeforeEdit = [this](TGxCustomGridControl*, int, int row, bool& accept) {
        if (!PreviewLoadPending())
            return;
        const QString name = FTagsGrid->Cell(0, row).toString();
        LoadSelectedFile();
        accept = row < FTagsGrid->RowCount() && FTagsGrid->Cell(0, row).toString() == name;
    };
    // Clicking into a value and out again is no edit: only a value that
    // differs from the cell's marks the row and enables Save File.
    FTagsGrid->OnEditAccept = [this](TGxCustomGridControl*, int col, int row, const QString& value, bool&) {
        FTagEditChanged = value != FTagsGrid->Cell(col, row).toString();
    };
    FTagsGrid->OnAfterEdit = [this](TGxCustomGridControl*, int, int row, const QString&) {
        if (!std::exchange(FTagEditChanged, false))
            return;
        if (!FTagsGrid->RowObject(row))
            FTagsGrid->SetRowObject(row, kSetRowMark);
        TagsGridAfterEdit();
    };

    FDupGrid->OnSelectCell = [this](TGxCustomGridControl*, int col, int row) { DupGridSelectCell(col, row); };
    FDupGrid->OnCellDblClick = [this](TGxCustomGridControl*, int, int row) { DupGridCellDblClick(row); };
    connect(Action(QStringLiteral("OpenMenu")), &QAction::triggered, this, &TMainForm::OpenMenuClick);
    const std::pair<const char*, void (TMainForm::*)()> tagActions[] = {
        {"ActionCopyTags", &TMainForm::ActionCopyTagsExecute},
        {"ActionPasteTags", &TMainForm::ActionPasteTagsExecute},
        {"ActionSaveTags", &TMainForm::ActionSaveTagsExecute}};
    for (const auto& [name, handler] : tagActions)
        connect(Action(QString::fromLatin1(name)), &QAction::triggered, this, handler);
    // The popup's tag items run the window's actions, which own the keys: the
    // items show them but do not claim them a second time on the grid.
    for (const auto& [item, action] : {std::pair{"CopyTags1", "ActionCopyTags"}, std::pair{"PasteTags1", "ActionPasteTags"},
                                       std::pair{"SaveFile1", "ActionSaveTags"}}) {
        QAction* a = Action(QString::fromLatin1(item));
        FDupGrid->removeAction(a);
        a->setShortcutContext(Qt::WidgetShortcut);
        connect(a, &QAction::triggered, Action(QString::fromLatin1(action)), &QAction::trigger);
    }
}

void TMainForm::ShowPreviewTime(QLabel* label, const QString& caption, int seconds)
{
    const int minutes = seconds / 60;
    const int rest = seconds % 60;
    label->setText(rest < 10 ? QStringLiteral("%1: %2:0%3").arg(caption).arg(minutes).arg(rest)
                             : QStringLiteral("%1: %2:%3").arg(caption).arg(minutes).arg(rest));
}

void TMainForm::SetPreviewButtons(bool playing)
{
    findChild<QToolButton*>(QStringLiteral("PlayButton"))->setEnabled(!playing && !FDupGrid->SelectedRows(false).isEmpty());
    for (const char* name : {"StopButton", "PauseButton", "RewindButton", "ForwardButton"})
        findChild<QToolButton*>(QString::fromLatin1(name))->setEnabled(playing);
    findChild<QToolButton*>(QStringLiteral("PauseButton"))->setText(QStringLiteral("Pause"));
}

void TMainForm::PreviewCommand(TDImage* file, int command)
{
    switch (command) {
    case pcPlay: {
        const double resumeAt = ReleasePreviewStream();
        if (!file)
            return;
        const QString path = file->FullName();
        StartPreview(path, audio::AudioPlayer::open(path, audio::kUnicode | audio::kSampleFloat), resumeAt);
        return;
    }
    case pcStop:
        FPositionTimer->stop();
        FPosTrackBar->setEnabled(false);
        if (FPreviewStream) {
            if (FPreviewStream->state() != audio::kPlaybackStopped)
                FPreviewStream->stop();
            FPreviewStream.reset();
            FPreviewFileName.clear();
        }
        FSeeking = false;
        FPosTrackBar->setValue(0);
        SetPanelText(0, QString());
        SetPreviewButtons(false);
        FTotalLabel->clear();
        FPosLabel->clear();
        ProcessEventsExceptInput();
        return;
    case pcPause: {
        if (!FPreviewStream)
            return;
        auto* pause = findChild<QToolButton*>(QStringLiteral("PauseButton"));
        if (FPreviewStream->state() == audio::kPlaybackPlaying) {
            FPositionTimer->stop();
            FPreviewStream->pause();
            SetPanelText(0, QStringLiteral("Paused..."));
            pause->setText(QStringLiteral("Resume"));
        } else {
            FPreviewStream->play(false);
            SetPanelText(0, QStringLiteral("Playing: ") + NameWithoutFolder(FPreviewFileName));
            pause->setText(QStringLiteral("Pause"));
            FPositionTimer->start();
        }
        return;
    }
    case pcRewind:
    case pcForward: {
        if (!FPreviewStream || FPreviewStream->state() == audio::kPlaybackStopped)
            return;
        const uint64_t position = FPreviewStream->position();
        const uint64_t jump = FPreviewStream->secondsToBytes(kJumpSeconds);
        if (command == pcRewind) {
            const uint64_t start = FPreviewStream->secondsToBytes(0);
            const uint64_t target = position > jump ? position - jump : 0;
            FPreviewStream->setPosition(std::max(target, start));
        } else if (position + jump < FPreviewStream->lengthBytes()) {
            FPreviewStream->setPosition(position + jump);
        }
        return;
    }
    default:
        return;
    }
}

double TMainForm::ReleasePreviewStream()
{
    double resumeAt = 0;
    if (FPreviewStream) {
        if (AppSettings->ContPlayback)
            resumeAt = FPreviewStream->bytesToSeconds(FPreviewStream->position());
        if (FPreviewStream->state() != audio::kPlaybackStopped)
            FPreviewStream->stop();
        FPreviewStream.reset();
        FPreviewFileName.clear();
    }
    return resumeAt;
}

void TMainForm::StartPreview(const QString& path, std::unique_ptr<audio::AudioPlayer> stream, double resumeAt)
{
    if (!stream) {
        SetPanelText(0, CannotPlayText(path));
        return;
    }
    stream->setVolume(float(100 - FVolTrackBar->value()) / 100.0f);
    // Playback starts before the controls change, so that a missing
    // output device leaves the player idle.
    if (!stream->play(true)) {
        const bool noDevice = audio::lastError() == audio::kAudioErrorNoOutput;
        PreviewCommand(nullptr, pcStop);
        SetPanelText(0, noDevice ? kNoOutputDevice : kCannotPlay);
        return;
    }
    FPreviewStream = std::move(stream);
    FPreviewFileName = path;
    const uint64_t length = FPreviewStream->lengthBytes();
    SetPanelText(0, QStringLiteral("Playing: ") + NameWithoutFolder(path));
    SetPreviewButtons(true);
    const int seconds = int(FPreviewStream->bytesToSeconds(length));
    FPosTrackBar->setMaximum(seconds);
    FPosTrackBar->setTickInterval(seconds / 50);
    FPosTrackBar->setValue(0);
    ShowPreviewTime(FTotalLabel, QStringLiteral("Total Time"), seconds);
    if (AppSettings->ContPlayback) {
        if (!(resumeAt < FPreviewStream->bytesToSeconds(length)))
            resumeAt = 0;
        FPreviewStream->setPosition(FPreviewStream->secondsToBytes(resumeAt));
    }
    FPositionTimer->start();
    FPosTrackBar->setEnabled(true);
}

void TMainForm::PlayButtonClick()
{
    DupGridCellDblClick(FDupGrid->FocusedRow() < FDupGrid->RowCount() ? FDupGrid->FocusedRow() : -1);
}

void TMainForm::PauseButtonClick()
{
    PreviewCommand(nullptr, pcPause);
}

void TMainForm::StopButtonClick()
{
    PreviewCommand(nullptr, pcStop);
}

void TMainForm::RewindButtonClick()
{
    PreviewCommand(nullptr, pcRewind);
}

void TMainForm::ForwardButtonClick()
{
    PreviewCommand(nullptr, pcForward);
}

void TMainForm::DupGridCellDblClick(int row)
{
    if (row < 0)
        PreviewCommand(nullptr, pcStop);
    else
        PreviewCommand(static_cast<TDImage*>(FDupGrid->RowObject(row)), pcPlay);
}

void TMainForm::OpenMenuClick()
{
    TDImage* file = SelectedFile();
    if (!file)
        return;
    PreviewCommand(file, pcPlay);
    FBottomPageControl->setCurrentIndex(kPreviewPage);
}

void TMainForm::PositionTimerTimer()
{
    if (!FPreviewStream || FSeeking)
        return;
    // An output that stopped taking data is replaced, or reports a stall.
    FPreviewStream->keepPlaying();
    FPosTrackBar->setValue(int(std::nearbyint(FPreviewStream->bytesToSeconds(FPreviewStream->position()))));
    ShowPreviewTime(FPosLabel, QStringLiteral("Position"), FPosTrackBar->value());
    const audio::PlaybackState state = FPreviewStream->state();
    // A stream that reached its end or ran dry ends the preview.
    if (state == audio::kPlaybackStopped || state == audio::kPlaybackStalled)
        PreviewCommand(nullptr, pcStop);
}

void TMainForm::PosTrackBarMouseDown()
{
    FSeeking = true;
}

void TMainForm::PosTrackBarMouseUp()
{
    if (FPreviewStream)
        FPreviewStream->setPosition(FPreviewStream->secondsToBytes(FPosTrackBar->value()));
    FSeeking = false;
}

void TMainForm::PosTrackBarKeyMove()
{
    // A key or the wheel moved the handle; a move while the mouse holds
    // it waits for the release.
    if (FSeeking || !FPreviewStream)
        return;
    // The value follows only after this signal; the handle is already there.
    const int seconds = FPosTrackBar->sliderPosition();
    FPreviewStream->setPosition(FPreviewStream->secondsToBytes(seconds));
    ShowPreviewTime(FPosLabel, QStringLiteral("Position"), seconds);
}

void TMainForm::PosTrackBarMouseMove()
{
    ShowPreviewTime(FPosLabel, QStringLiteral("Position"), FPosTrackBar->value());
}

void TMainForm::VolTrackBarChange()
{
    // While paused the new volume waits for the next Play.
    if (FPreviewStream && FPreviewStream->state() == audio::kPlaybackPlaying)
        FPreviewStream->setVolume(float(100 - FVolTrackBar->value()) / 100.0f);
    AppSettings->Volume = FVolTrackBar->value();
}

void TMainForm::ContPlaybackClick()
{
    AppSettings->ContPlayback = FContPlayback->isChecked();
}

TDImage* TMainForm::SelectedFile() const
{
    const int row = FDupGrid->FocusedRow();
    return row >= 0 && row < FDupGrid->RowCount() ? static_cast<TDImage*>(FDupGrid->RowObject(row)) : nullptr;
}

void TMainForm::DupGridSelectCell(int, int row)
{
    const bool hasFile = row >= 0 && row < FDupGrid->RowCount() && FDupGrid->RowObject(row);
    Action(QStringLiteral("ActionCopyTags"))->setEnabled(hasFile);
    Action(QStringLiteral("ActionPasteTags"))->setEnabled(hasFile);
    Action(QStringLiteral("ActionSaveTags"))->setEnabled(false);
    // What was loading for the row selected before is of no use now.
    CancelPreviewLoad();
    FPendingRow = hasFile ? row : -1;
    if (hasFile)
        FSelectTimer->start();
    else
        FSelectTimer->stop();
}

void TMainForm::LoadSelectedFile()
{
    FSelectTimer->stop();
    if (FPendingRow >= 0) {
        StartSelectedFileLoad(false);
        return;
    }
    if (!FLoadInFlight)
        return;
    // The panel is wanted now: the load under way is done again here, and
    // what the worker brings back for it is dropped.
    auto load = std::make_shared<TPreviewLoad>();
    load->Request = *FLoadInFlight;
    CancelPreviewLoad();
    load->Request.Id = FPreviewLoadId;
    RunPreviewLoad(*load);
    ApplyPreviewLoad(load);
}

void TMainForm::StartSelectedFileLoad(bool inBackground)
{
    FSelectTimer->stop();
    const int row = std::exchange(FPendingRow, -1);
    if (FClosed || row < 0 || row >= FDupGrid->RowCount())
        return;
    auto* file = static_cast<TDImage*>(FDupGrid->RowObject(row));
    if (!file)
        return;
    const QString path = file->FullName();
    // The file already playing or paused stays as it is, panel and all.
    if (FPreviewStream && FPreviewStream->state() != audio::kPlaybackStopped && SameFilePath(FPreviewFileName, path))
        return;
    ClearTagValues();
    CancelPreviewLoad();
    // A player that goes on to the next file keeps playing the old one
    // until the new one is open; one that does not stops now.
    bool openPlayer = false;
    if (FPreviewStream) {
        if (AppSettings->ContPlayback)
            openPlayer = true;
        else
            PreviewCommand(nullptr, pcStop);
    }
    // Stopping let events run: a new selection there makes this load moot.
    if (FPendingRow >= 0)
        return;
    auto load = std::make_shared<TPreviewLoad>();
    load->Request = {++FPreviewLoadId, row, file, path, openPlayer};
    if (inBackground) {
        FLoadInFlight = std::make_unique<TPreviewRequest>(load->Request);
        FPreviewLoader->Post(std::move(load));
        return;
    }
    RunPreviewLoad(*load);
    ApplyPreviewLoad(load);
}

void TMainForm::ApplyPreviewLoad(const std::shared_ptr<TPreviewLoad>& load)
{
    const TPreviewRequest& request = load->Request;
    // A load for a row no longer selected, or from before the window closed.
    if (FClosed || request.Id != FPreviewLoadId)
        return;
    FLoadInFlight.reset();
    // The rows may have changed under the load (removed, sorted, a new
    // scan): only the row still showing that file takes it.
    if (request.Row >= FDupGrid->RowCount() || FDupGrid->RowObject(request.Row) != request.File
        || request.File->FullName() != request.Path)
        return;
    if (request.OpenPlayer && FPreviewStream
        && !(FPreviewStream->state() != audio::kPlaybackStopped && SameFilePath(FPreviewFileName, request.Path))) {
        const double resumeAt = ReleasePreviewStream();
        StartPreview(request.Path, std::move(load->Player), resumeAt);
    }
    // A file the player holds open needs no probe.
    if (!FPreviewStream && !load->Playable)
        SetPanelText(0, load->Missing ? MissingFileText(request.Path) : kCannotPlay);
    FTags = std::move(load->Tags);
    ShowLoadedTags();
}

void TMainForm::CancelPreviewLoad()
{
    ++FPreviewLoadId;
    FLoadInFlight.reset();
    if (FPreviewLoader)
        FPreviewLoader->DropWaiting();
}

void TMainForm::StopPreviewLoads()
{
    CancelPreviewLoad();
    FPendingRow = -1;
    // Waits for a load under way; what it posts is dropped.
    FPreviewLoader.reset();
}

void TMainForm::LoadTagsOf(TDImage* file)
{
    try {
        FTags->LoadFromFile(file->FullName());
    } catch (const std::exception& e) {
        // A damaged tag shows as no tags; the reader is left empty.
        qWarning("Cannot read the tags of %s: %s", qPrintable(file->FullName()), e.what());
        FTags->Clear();
    }
    ShowLoadedTags();
}

void TMainForm::ShowLoadedTags()
{
    // While a file with a damaged tag is shown, the status says that its
    // tags are not all there and will not be saved.
    const QString note = qm::tags::TagsReadIncompletelyText();
    QString status = StatusBar()->Panel(0).Text;
    if (status.endsWith(note))
        status = status.chopped(note.size()).trimmed();
    if (!FTags->IncompleteReason().isEmpty())
        status = status.isEmpty() ? note : status + QStringLiteral("  ") + note;
    SetPanelText(0, status);
    if (!FTags->Loaded) {
        ClearTagValues();
        return;
    }
    {
        TGridChangeScope scope(FTagsGrid);
        FTagsGrid->SetRowCount(FTags->Count());
        FLoadedTags.clear();
        for (int i = 0; i < FTags->Count(); ++i) {
            FTagsGrid->SetCell(0, i, FTags->Tags[size_t(i)]->Name);
            FTagsGrid->SetCell(1, i, FTags->Tags[size_t(i)]->Value);
            FTagsGrid->SetRowObject(i, LoadedRowMark(i));
            FLoadedTags.append({FTags->Tags[size_t(i)]->Name, FTags->Tags[size_t(i)]->Value});
        }
    }
    FitTagNameColumn();
}

void TMainForm::FitTagNameColumn()
{
    FTagsGrid->BestFitColumn(0, 1, false);
    // A name of no format's making (a free-form key of hundreds of letters)
    // leaves the values their room; every name in use fits well within it.
    FTagsGrid->SetColumnWidth(0, std::clamp(FTagsGrid->ColumnWidth(0), kTagNameWidth, kTagNameMostWidth));
}

void TMainForm::ClearTagValues()
{
    for (int row = 0; row < FTagsGrid->RowCount(); ++row) {
        FTagsGrid->SetCell(1, row, QString());
        FTagsGrid->SetRowObject(row, nullptr);
    }
    FLoadedTags.clear();
    FTagsGrid->viewport()->update();
}

void TMainForm::ActionCopyTagsExecute()
{
    LoadSelectedFile();
    if (!FTags->Loaded)
        return;
    FCopiedTags.clear();
    for (int row = 0; row < FTagsGrid->RowCount(); ++row) {
        const QString name = FTagsGrid->Cell(0, row).toString();
        if (!FCopiedTags.contains(name))
            FCopiedTags.insert(name, FTagsGrid->Cell(1, row).toString());
    }
}

void TMainForm::ActionPasteTagsExecute()
{
    LoadSelectedFile();
    TGxCustomColumn* names = FTagsGrid->Column(0);
    {
        TGridChangeScope scope(FTagsGrid);
        names->SetSorted(false);
        FTagsGrid->SetRowCount(int(FCopiedTags.size()));
        int row = 0;
        for (auto it = FCopiedTags.cbegin(); it != FCopiedTags.cend(); ++it, ++row) {
            FTagsGrid->SetCell(0, row, it.key());
            FTagsGrid->SetCell(1, row, it.value());
            FTagsGrid->SetRowObject(row, kSetRowMark);
        }
    }
    names->SetSorted(true);
    FitTagNameColumn();
    Action(QStringLiteral("ActionSaveTags"))->setEnabled(true);
}

void TMainForm::TagsGridAfterEdit()
{
    Action(QStringLiteral("ActionSaveTags"))->setEnabled(true);
}

void TMainForm::ActionSaveTagsExecute()
{
    LoadSelectedFile();
    TDImage* file = SelectedFile();
    if (!file)
        return;
    if (FTagsGrid->Editing())
        FTagsGrid->ApplyEdit();
    // Each row says which loaded value it shows; rows the user never set
    // (the empty names of a panel with nothing loaded) are not written.
    std::vector<qm::tags::TTagEdit> loaded;
    for (const auto& [name, value] : FLoadedTags)
        loaded.push_back({name, value});
    std::vector<qm::tags::TTagRow> rows;
    for (int row = 0; row < FTagsGrid->RowCount(); ++row) {
        void* source = FTagsGrid->RowObject(row);
        if (!source)
            continue;
        const int index = source == kSetRowMark ? -1 : int(reinterpret_cast<quintptr>(source) - 1);
        rows.push_back({FTagsGrid->Cell(0, row).toString(), FTagsGrid->Cell(1, row).toString(), index});
    }
    const QString path = file->FullName();
    // The row's record follows the user's own edit only when the file was
    // the one the scan found: a file put in its place stays a stranger that
    // Perform leaves alone.
    qm::fs::FileStatus before;
    const bool wasListed =
        qm::fs::fileStatus(StripLongPathPrefix(path), before, qm::fs::Links::DoNotFollow)
        && IsListedFile(ListedFileOf(*file), before);
    QString error;
    bool written = false;
    if (!qm::tags::SaveTagsToFile(path, loaded, rows, &error, &written)) {
        ShowErrorBox(QStringLiteral("Error while saving ") + path + QStringLiteral("\r\n") + error);
        return;
    }
    if (!written) {
        // Not a success to report: the file was left alone.
        SetPanelText(0, QStringLiteral("Nothing saved: every tag is as in the file."));
        Action(QStringLiteral("ActionSaveTags"))->setEnabled(false);
        return;
    }
    // The copy that replaced the file is a new file with a new size and time.
    file->FSize = QFileInfo(path).size();
    if (qm::fs::FileStatus after;
        wasListed && qm::fs::fileStatus(StripLongPathPrefix(path), after, qm::fs::Links::DoNotFollow)) {
        file->FSize = after.Size;
        file->FModified = after.LastWriteTime;
        if (file->HasIdentity())
            file->SetIdentity(after.Device, after.Inode, after.ChangeTime);
    }
    FDupGrid->viewport()->update();
    UpdateCaption(true);
    ClearTagValues();
    LoadTagsOf(file);
    Action(QStringLiteral("ActionSaveTags"))->setEnabled(false);
}
