// The exclusion rules of the auto-check: files with one of the chosen
// extensions, sizes, dates or words are never checked by it. The criteria
// reach the options at once, the extension list and the words on OK.
#pragma once

#include <QDialog>

class QCheckBox;
class QLineEdit;
class TExtCheckListBox;

class TExcludeForm : public QDialog {
    Q_OBJECT
public:
    explicit TExcludeForm(QWidget* parent);
    // The twenty extensions the list offers.
    static const QStringList& Extensions();

    void OKButtonClick();
    void UncheckAllButtonClick();

    TExtCheckListBox* ExtCheckListBox = nullptr;
    QLineEdit* ExcludeFileNameWords = nullptr;
};
