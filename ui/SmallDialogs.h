// The main window's small dialogs: which tags the tag method compares
// ("Find Similar Tags"), renaming one result file ("Rename File"), the scan
// summary ("Scan Finished"), "About", and the countdown before the after-scan
// action ("Warning").
#pragma once

#include <QDialog>
#include <QString>
#include <QTimer>

#include <functional>

class QCheckBox;
class QDoubleSpinBox;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class TSettings;

class TTagsForm : public QDialog {
    Q_OBJECT
public:
    TTagsForm(TSettings& settings, QWidget* parent);
    QCheckBox* TitleCheckBox;
    QCheckBox* AlbumCheckBox;
    QCheckBox* ArtistCheckBox;
    QCheckBox* GenreCheckBox;
    QDoubleSpinBox* TitleSimilarity;
    QDoubleSpinBox* AlbumSimilarity;
    QDoubleSpinBox* ArtistSimilarity;
    QDoubleSpinBox* GenreSimilarity;
    QPushButton* OKButton;

private:
    void CheckboxClick();
    void OKButtonClick();
    TSettings& FSettings;
};

class TRenameFileForm : public QDialog {
    Q_OBJECT
public:
    // path: the file to rename.
    TRenameFileForm(const QString& path, QWidget* parent);
    QString FDirectory;
    QLineEdit* OldFileName;
    QLineEdit* OldExt;
    QLineEdit* NewFileName;
    QLineEdit* NewExt;
    // The new path after OK.
    QString NewPath() const { return FNewPath; }
    // Renames on disk; on a refusal or failure the message and false.
    bool OKButtonClick();
    // How a refusal is shown (tests read it); unset: an error box.
    std::function<void(const QString&)> OnError;

private:
    QString FOldPath;
    QString FNewPath;
};

class TResultForm : public QDialog {
    Q_OBJECT
public:
    explicit TResultForm(QWidget* parent);
    QPlainTextEdit* ResultMemo;
    QPushButton* OKButton;

protected:
    void resizeEvent(QResizeEvent* event) override;
};

class TAboutForm : public QDialog {
    Q_OBJECT
public:
    explicit TAboutForm(QWidget* parent);
    QLabel* Image1;
    QLabel* InfoMemo;
};

// The text of the countdown for an after-scan action (2 .. 6).
QString ShutMessageFormat(int action);

class TShutForm : public QDialog {
    Q_OBJECT
public:
    TShutForm(int action, QWidget* parent);
    QLabel* ShutLabel;
    QPushButton* CancelButton;
    int SecondsLeft() const { return FSecondsLeft; }
    // One second of the countdown; at 0 the action runs when it can.
    void ShutTimerTimer();
    // How many times an action was carried out (tests).
    int ActionsRun() const { return FActionsRun; }

protected:
    // Only Cancel stops the countdown: Esc pressed by chance does not.
    void keyPressEvent(QKeyEvent* event) override;

private:
    int FAction;
    int FSecondsLeft = 30;
    int FActionsRun = 0;
    QString FMessageFormat;
    QTimer FShutTimer;
};
