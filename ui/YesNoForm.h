// "Confirm" with a list: the files a delete or move is about to touch, in a
// read-only memo above Yes and No, so the user sees every name first.
#pragma once

#include <QDialog>

class QPlainTextEdit;
class QPushButton;

class TYesNoForm : public QDialog {
    Q_OBJECT
public:
    // question: the first lines of the memo; files: one line each below it.
    TYesNoForm(const QString& question, const QStringList& files, QWidget* parent);
    QPlainTextEdit* Memo;
    QPushButton* YesButton;
    QPushButton* NoButton;
};
