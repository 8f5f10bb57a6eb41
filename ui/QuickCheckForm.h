// The quick check: checks, unchecks or selects the result rows whose files
// meet the chosen criteria (folders, extensions, sizes, dates, words), or
// checks and unchecks regardless of them. The criteria are options kept
// between runs; the lists reach them on every command and when it closes.
#pragma once

#include <QDialog>

class QCheckBox;
class QLineEdit;
class QPushButton;
class TExtCheckListBox;
class TFolderListBox;
class TMainForm;

class TQuickCheckForm : public QDialog {
    Q_OBJECT
public:
    explicit TQuickCheckForm(TMainForm* mainForm);

    void CheckButtonClick();
    void UncheckButtonClick();
    void SelectButtonClick();
    void CheckAllButtonClick();
    void CheckAllExceptFirstButtonClick();
    void UncheckAllButtonClick();
    void AddButtonClick();
    void RemoveFolderButtonClick();
    // Takes over the folders the folder browser returned.
    void AddReturnedFolders(const QStringList& folders);
    // Writes the lists, the words and "Match full path" to the options and
    // saves them.
    void StoreLists();

    void done(int result) override;

    TFolderListBox* FoldersListBox = nullptr;
    TExtCheckListBox* ExtCheckListBox = nullptr;
    QLineEdit* ExtEdit = nullptr;
    QLineEdit* ExcludeFileNameWords = nullptr;
    QCheckBox* QuickMatchFullPath = nullptr;

private:
    void SetMatchingStates(int state);
    TMainForm* FMainForm;
};
