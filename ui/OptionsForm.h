// The program's options: behaviour, the audio file types a scan looks for,
// the cache folder, and the results columns shown and sized automatically.
// OK stores, saves and refreshes the window; Cancel and Esc store nothing.
#pragma once

#include <QDialog>

class QCheckBox;
class QComboBox;
class QListWidget;
class QSpinBox;
class QTabWidget;
class TButtonEdit;
class TMainForm;

class TOptionsForm : public QDialog {
    Q_OBJECT
public:
    explicit TOptionsForm(TMainForm* mainForm);

    // The file-type items by list index, with their type bits.
    static const QStringList& FileTypeTexts();
    static const int kFileTypeBits[12];
    static const QString kBadFolderMessage;

    void FormShow();
    // True when the options were stored and the dialog closed.
    bool OKButtonClick();

    QTabWidget* PageControl = nullptr;
    QComboBox* PriorityComboBox = nullptr;
    QSpinBox* NotDuplicateDiff = nullptr;
    TButtonEdit* CacheFolder = nullptr;
    QListWidget* FileTypesListBox = nullptr;
    QCheckBox* PreserveGroupOrder = nullptr;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QCheckBox* Check(const QString& name) const;
    TMainForm* FMainForm;
};
