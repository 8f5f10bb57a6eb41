// The progress and failure log of "Perform".
#include "ui/DeleteFilesForm.h"

#include "core/dialogs/VXDialogs.h"
#include "core/services/DialogHost.h"
#include "core/services/VXUtils.h"
#include "platform/FileSystem.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QThread>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {
// Runs a list of file operations on a worker thread and reports progress and failures in a dialog.
// Showing the dialog starts the worker, which hands over its position through an atomic and its
// failure lines through a mutex-guarded list, without touching a widget. A timer on the GUI thread
// polls both, and once the worker reports its end it joins the thread, counts the results and
// either closes the dialog or turns Stop into Close. The item list belongs to the caller and must
// outlive the dialog.
constexpr int kPollMs = 50;
constexpr int kStartWidth = 560;
constexpr int kStartHeight = 320;
// The lines that belong to the failure line above them.
const QString kDetailIndent = QStringLiteral("    ");

struct TActionWords {
    const char* Doing;   // the status while a file is in work
    const char* Failed;  // the log's line for a file that failed
};

// Any action other than the three named ones gets the copy wording.
TActionWords wordsOf(int action)
{
    switch (action) {
    case paTrash: return {"Moving to the Trash: ", "Cannot move to the Trash"};
    case paDelete: return {"Deleting: ", "Cannot delete"};
    case paMove: return {"Moving: ", "Cannot move"};
    default: return {"Copying: ", "Cannot copy"};
    }
}
} // namespace

// Builds three lines, or four for a move or copy with a known target. A failed delete with code 5
// starts with "Cannot delete (error 5):", followed by the indented reason and path. The worker
// calls this, so it must stay free of widgets.
QStringList PerformFailureLines(const TPerformItem& item, int action)
{
    QStringList lines{QString::fromLatin1(wordsOf(action).Failed) + QStringLiteral(" (error %1):").arg(item.Error),
                      kDetailIndent + PerformErrorText(item.Error), kDetailIndent + item.Path};
    // A file refused before its target was worked out has none to show.
    if ((action == paMove || action == paCopy) && !item.Target.isEmpty())
        lines << kDetailIndent + QStringLiteral("-> ") + item.Target;
    return lines;
}

// Keeps a reference to the items but its own copy of the options. The window flags ask for a title
// bar without a close button, leaving Stop and Escape as the ways out.
TDeleteFilesForm::TDeleteFilesForm(std::vector<TPerformItem>& items, const TPerformOptions& options, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint), FItems(items), FOptions(options)
{
    setObjectName(QStringLiteral("DeleteFilesForm"));
    setWindowTitle(PerformCaption(FOptions.Action));
    resize(kStartWidth, kStartHeight);
    auto* layout = new QVBoxLayout(this);
    StatusLabel = new QLabel(this);
    StatusLabel->setObjectName(QStringLiteral("StatusLabel"));
    StatusLabel->setAlignment(Qt::AlignCenter);
    // Paths are shown literally, even when they contain characters that look like markup.
    StatusLabel->setTextFormat(Qt::PlainText);
    // Lets the label shrink below its text, so a long path in the status cannot force the whole
    // window wider.
    StatusLabel->setMinimumWidth(1);
    layout->addWidget(StatusLabel);
    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    layout->addWidget(line);
    layout->addWidget(new QLabel(QStringLiteral("Messages:"), this));
    ErrorMemo = new QPlainTextEdit(this);
    ErrorMemo->setObjectName(QStringLiteral("ErrorMemo"));
    ErrorMemo->setReadOnly(true);
    ErrorMemo->setLineWrapMode(QPlainTextEdit::NoWrap);
    layout->addWidget(ErrorMemo, 1);
    ProgressBar = new QProgressBar(this);
    ProgressBar->setObjectName(QStringLiteral("ProgressBar"));
    ProgressBar->setRange(0, static_cast<int>(FItems.size()));
    ProgressBar->setValue(0);
    layout->addWidget(ProgressBar);
    auto* row = new QHBoxLayout;
    SaveLogButton = new QPushButton(QStringLiteral("Save Log..."), this);
    SaveLogButton->setObjectName(QStringLiteral("SaveLogButton"));
    SaveLogButton->setEnabled(false);
    StopButton = new QPushButton(QStringLiteral("Stop"), this);
    StopButton->setObjectName(QStringLiteral("StopButton"));
    ErrorCodesInfoButton = new QPushButton(QStringLiteral("Error Codes Information"), this);
    ErrorCodesInfoButton->setObjectName(QStringLiteral("ErrorCodesInfoButton"));
    ErrorCodesInfoButton->setEnabled(false);
    row->addWidget(SaveLogButton);
    row->addStretch();
    row->addWidget(ErrorCodesInfoButton);
    row->addWidget(StopButton);
    layout->addLayout(row);
    connect(SaveLogButton, &QPushButton::clicked, this, &TDeleteFilesForm::SaveLogButtonClick);
    connect(StopButton, &QPushButton::clicked, this, &TDeleteFilesForm::StopButtonClick);
    connect(ErrorCodesInfoButton, &QPushButton::clicked, this, &TDeleteFilesForm::ErrorCodesInfoButtonClick);
    FPollTimer.setInterval(kPollMs);
    connect(&FPollTimer, &QTimer::timeout, this, &TDeleteFilesForm::Poll);
}

// The worker uses members of this object, and destroying a joinable std::thread terminates the
// program, so the stop request is followed by a join. This can block until the file in work is
// finished.
TDeleteFilesForm::~TDeleteFilesForm()
{
    FStop = true;
    if (FWorker.joinable())
        FWorker.join();
}

void TDeleteFilesForm::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    Start();
}

void TDeleteFilesForm::Start()
{
    // A dialog can be shown more than once, and assigning a new thread over one still joinable
    // would terminate the program.
    if (FStarted)
        return;
    FStarted = true;
    FPollTimer.start();
    FWorker = std::thread([this] { Work(); });
}

// Runs on the worker thread. The first callback publishes the index of the file about to be worked
// on, the second queues the lines of a failure for Poll.
void TDeleteFilesForm::Work()
{
    PerformFiles(
        FItems, FOptions, FStop, [this](std::size_t i) { FCurrent = static_cast<int>(i); },
        [this](TPerformItem& item) {
            if (item.Error == 0)
                return;
            // The text is built before the lock is taken, so the GUI thread never waits for the
            // formatting.
            const QStringList lines = PerformFailureLines(item, FOptions.Action);
            std::lock_guard<std::mutex> lock(FLinesMutex);
            FNewLines << lines;
        });
    // Set last, after PerformFiles has returned, because Poll takes it as leave to join the
    // thread.
    FWorkerDone = true;
}

void TDeleteFilesForm::Poll()
{
    const int current = FCurrent.load();
    // The index equals the number of files before the current one: during the third file the bar
    // stands at 2.
    ProgressBar->setValue(current);
    // Guards the index, since an empty list leaves FCurrent at 0 with no item there.
    if (current < static_cast<int>(FItems.size()))
        StatusLabel->setText(QString::fromLatin1(wordsOf(FOptions.Action).Doing)
                             + FItems[static_cast<std::size_t>(current)].Path);
    QStringList lines;
    {
        std::lock_guard<std::mutex> lock(FLinesMutex);
        // Swapping empties the shared list in one short step; the slower memo updates happen after
        // the lock is released.
        lines.swap(FNewLines);
    }
    for (const QString& l : lines)
        ErrorMemo->appendPlainText(l);
    WidenToShow(lines);
    if (FWorkerDone.load())
        Done();
}

void TDeleteFilesForm::Done()
{
    if (FFinishedShown)
        return;
    FPollTimer.stop();
    // The Error fields below are plain integers written by the worker, so they are read only after
    // the join.
    FWorker.join();
    FFinishedShown = true;
    int processed = 0;
    for (const TPerformItem& item : FItems) {
        // A positive Error is a failure, 0 a success, and a negative one counts as not processed.
        // If 6 of 10 files were reached and 2 failed, the summary is "4 of 10 files done, 2
        // failed, stopped."
        if (item.Error > 0) {
            ++FErrorCount;
            FCodes.insert(item.Error);
        }
        if (item.Error >= 0)
            ++processed;
    }
    ProgressBar->setValue(processed);
    QString summary = QStringLiteral("%1 of %2 files done").arg(processed - FErrorCount).arg(FItems.size());
    if (FErrorCount)
        summary += QStringLiteral(", %1 failed").arg(FErrorCount);
    if (processed < static_cast<int>(FItems.size()))
        summary += QStringLiteral(", stopped");
    StatusLabel->setText(summary + u'.');
    // Only a complete run without failures closes by itself; a stopped run stays open even with no
    // errors.
    if (FErrorCount == 0 && processed == static_cast<int>(FItems.size())) {
        accept();
        return;
    }
    // Failures stay on screen until the user has read them.
    ErrorMemo->appendPlainText(summary + u'.');
    SaveLogButton->setEnabled(true);
    ErrorCodesInfoButton->setEnabled(FErrorCount > 0);
    StopButton->setText(QStringLiteral("Close"));
    // StopButtonClick may have disabled the button, and it is now needed to close the window.
    StopButton->setEnabled(true);
}

// Only ever widens the form. If the longest line takes 700 pixels, margins 8, cursor 1 and scroll
// bar 16, 725 are needed; with a viewport of 520 the form grows by 205, from 560 to 765.
void TDeleteFilesForm::WidenToShow(const QStringList& lines)
{
    // The log does not wrap: the form grows, around its centre and within
    // the screen, until its longest line reads whole without scrolling.
    int widest = 0;
    const QFontMetrics metrics = ErrorMemo->fontMetrics();
    for (const QString& line : lines)
        widest = std::max(widest, metrics.horizontalAdvance(line));
    // The document's margins and the text cursor's width beside the text;
    // the vertical scroll bar may come with the next lines.
    const int needed = widest + 2 * int(std::ceil(ErrorMemo->document()->documentMargin())) + ErrorMemo->cursorWidth()
                     + style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, ErrorMemo);
    const int missing = needed - ErrorMemo->viewport()->width();
    if (missing <= 0)
        return;
    const QRect screenRect = screen()->availableGeometry();
    // The limit leaves room for the window frame, which also keeps the bounds of the clamp below
    // in order, as std::clamp requires.
    const int width = std::min(this->width() + missing, screenRect.width() - (frameGeometry().width() - this->width()));
    if (width <= this->width())
        return;
    QRect place = geometry();
    // Moving the left edge changes the rectangle's width too, so the final width is set
    // afterwards.
    place.setLeft(place.left() - (width - place.width()) / 2);
    place.setWidth(width);
    if (isVisible()) {
        // Within the screen, the frame included.
        const int frameLeft = geometry().left() - frameGeometry().left();
        // The position is that of the client area, so each bound is moved inwards by the frame on
        // its side. The + 1 is there because QRect::right() is one less than left plus width.
        place.moveLeft(std::clamp(place.left(), screenRect.left() + frameLeft,
                                  screenRect.right() + 1 - (frameGeometry().width() - this->width() - frameLeft) - width));
        setGeometry(place);
    } else {
        resize(width, height());
    }
}

// Serves both the button and Escape, with FFinishedShown deciding between closing and stopping. A
// stop only raises the flag; the window stays until Poll sees the worker finish.
void TDeleteFilesForm::StopButtonClick()
{
    if (FFinishedShown) {
        accept();
        return;
    }
    FStop = true;
    StopButton->setEnabled(false);
}

// Needs the event loop because the timer behind Poll is what finally sets FFinishedShown; blocking
// on the thread instead would never end the loop.
void TDeleteFilesForm::RunToEnd()
{
    Start();
    while (!FFinishedShown) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, kPollMs);
        // processEvents returns at once when nothing is pending, so this pause keeps the loop from
        // using a whole core.
        QThread::msleep(1);
    }
}

bool TDeleteFilesForm::SaveLog(const QString& path, QString* error) const
{
    QString text = ErrorMemo->toPlainText();
    // The memo's text has no line break after its last line, so the file gets one; an empty log is
    // written as a single line break.
    if (!text.endsWith(u'\n'))
        text += u'\n';
    return qm::fs::replaceFile(path, text.toUtf8(), error);
}

void TDeleteFilesForm::SaveLogButtonClick()
{
    // No separator is inserted, so the folder text has to end with one.
    const QString start = GetDocumentsFolder() + QStringLiteral("quavermint-log.txt");
    // The question about replacing a file is the program's own box, which
    // names the whole path however long.
    const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Save Log"), start,
                                                      QStringLiteral("Text files (*.txt);;All files (*)"), nullptr,
                                                      QFileDialog::DontConfirmOverwrite);
    // An empty path means the user cancelled; the existence test and the question are then
    // skipped.
    if (path.isEmpty()
        || (QFileInfo::exists(path) && !ConfirmBox(path + QStringLiteral(" already exists.\r\nDo you want to replace it?"))))
        return;
    QString why;
    if (!SaveLog(path, &why))
        ShowErrorBox(QStringLiteral("Error while saving ") + path + QStringLiteral("\r\n") + why);
}

// The set yields each code once in ascending order: failures 13, 2, 13 give a line for 2 and then
// one for 13. It is filled in Done, so the text is empty before that.
QString TDeleteFilesForm::ErrorCodesText() const
{
    QStringList lines;
    for (int code : FCodes)
        lines << QStringLiteral("%1: %2").arg(code).arg(PerformErrorText(code));
    return lines.join(QStringLiteral("\n"));
}

void TDeleteFilesForm::ErrorCodesInfoButtonClick()
{
    ShowMessageBox(QMessageBox::Information, QStringLiteral("Error Codes Information"), ErrorCodesText(),
                   QMessageBox::Ok, this);
}

void TDeleteFilesForm::closeEvent(QCloseEvent* event)
{
    // The window closes only when the work is over.
    if (!FFinishedShown) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void TDeleteFilesForm::keyPressEvent(QKeyEvent* event)
{
    // QDialog would answer Escape with reject(), hiding the dialog while the worker still runs, so
    // the key is handled here and not passed on.
    if (event->key() == Qt::Key_Escape) {
        StopButtonClick();
        return;
    }
    QDialog::keyPressEvent(event);
}
