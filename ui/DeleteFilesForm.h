// "Deleting...": carries out "Perform" over the checked files on a worker
// thread while it shows the file in work, a progress bar and each failed
// file (system code, text and path). Stop ends after the current
// file; the messages can be saved as a UTF-8 log, and the codes that occurred
// are explained on request.
#pragma once

#include "ui/PerformFiles.h"

#include <QDialog>
#include <QStringList>
#include <QTimer>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

// A failure as the log shows it: what failed with its code, then the reason,
// the file and its target each on a line of their own. The log does not wrap
// its lines, and after a long path they would stand far out of sight.
QStringList PerformFailureLines(const TPerformItem& item, int action);

class TDeleteFilesForm : public QDialog {
    Q_OBJECT
public:
    // The items are worked on in order; their Error fields tell the outcome.
    TDeleteFilesForm(std::vector<TPerformItem>& items, const TPerformOptions& options, QWidget* parent);
    ~TDeleteFilesForm() override;

    QLabel* StatusLabel;
    QPlainTextEdit* ErrorMemo;
    QProgressBar* ProgressBar;
    QPushButton* SaveLogButton;
    QPushButton* StopButton;
    QPushButton* ErrorCodesInfoButton;

    // Starts the work (once; the form starts it when shown).
    void Start();
    bool Finished() const { return FFinishedShown; }
    int ErrorCount() const { return FErrorCount; }
    // Stop while working (after the current file), Close when done.
    void StopButtonClick();
    // Writes the messages as UTF-8; false, with the reason in error, when the
    // file cannot be written.
    bool SaveLog(const QString& path, QString* error = nullptr) const;
    void SaveLogButtonClick();
    // Each error code that occurred with its system text.
    QString ErrorCodesText() const;
    void ErrorCodesInfoButtonClick();
    // Checks whether a stop was asked for (the worker's test, public for tests).
    bool StopRequested() const { return FStop.load(); }
    // Runs the worker to its end on this thread's event loop (tests and
    // benchmarks drive the form without showing it modally).
    void RunToEnd();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void Work();
    void Poll();
    void Done();
    void WidenToShow(const QStringList& lines);

    std::vector<TPerformItem>& FItems;
    TPerformOptions FOptions;
    std::thread FWorker;
    std::atomic<bool> FStop{false};
    std::atomic<bool> FWorkerDone{false};
    std::atomic<int> FCurrent{0};  // index of the file in work
    std::mutex FLinesMutex;        // guards FNewLines
    QStringList FNewLines;         // failure lines not yet in the memo
    std::set<int> FCodes;          // codes shown so far (GUI thread)
    int FErrorCount = 0;
    bool FStarted = false;
    bool FFinishedShown = false;
    QTimer FPollTimer;
};
