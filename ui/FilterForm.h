// The scan filter: folders, names, extensions, sizes and dates that a scan
// skips, or takes alone. The dialog edits a copy in its controls; OK stores
// every value and keeps the filter on, Cancel and Esc switch it off.
#pragma once

#include <QDialog>

class QCheckBox;
class QComboBox;
class QDateTimeEdit;
class QLineEdit;
class QRadioButton;
class QSpinBox;
class TExtCheckListBox;
class TFilter;
class TFolderListBox;

class TFilterForm : public QDialog {
    Q_OBJECT
public:
    explicit TFilterForm(QWidget* parent);

    // Shows the filter's values; Reset shows the values of a filter with
    // nothing stored.
    void FormShow(const TFilter& filter);
    void ResetButtonClick();
    // Stores every control into the filter, keeps it on and saves the options.
    void OKButtonClick();
    void AddButtonClick();
    void RemoveFolderButtonClick();
    void AddReturnedFolders(const QStringList& folders);

    TFolderListBox* FoldersListBox = nullptr;
    TExtCheckListBox* ExtCheckListBox = nullptr;
    QLineEdit* ExtEdit = nullptr;
    QCheckBox* DoNotMarkFolderNames = nullptr;
    QLineEdit* ExcludeFolderNameWords = nullptr;
    QCheckBox* DoNotMarkSmallerFileSize = nullptr;
    QSpinBox* SmallerFileSize = nullptr;
    QComboBox* SmallerFileSizeType = nullptr;
    QCheckBox* DoNotMarkBiggerFileSize = nullptr;
    QSpinBox* BiggerFileSize = nullptr;
    QComboBox* BiggerFileSizeType = nullptr;
    QCheckBox* DoNotMarkOlderFiles = nullptr;
    QDateTimeEdit* OlderFilesDateTime = nullptr;
    QCheckBox* DoNotMarkNewerFiles = nullptr;
    QDateTimeEdit* NewerFilesDateTime = nullptr;
    QCheckBox* DoNotMarkFileNames = nullptr;
    QLineEdit* ExcludeFileNameWords = nullptr;
    QRadioButton* ExcludeRadioButton = nullptr;
    QRadioButton* IncludeRadioButton = nullptr;
};
