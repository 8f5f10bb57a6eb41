// Compare Folders: one source folder against target folders. On OK the
// window's folder list becomes the source (never auto-checked, not compared
// with itself) followed by the targets, and the window starts the scan.
#pragma once

#include <QDialog>

class QLineEdit;
class TFolderListBox;

class TCompareFoldersForm : public QDialog {
    Q_OBJECT
public:
    explicit TCompareFoldersForm(QWidget* parent);

    void BrowseSourceClick();
    // Targets from the folder browser; a valid source folder comes first.
    void BrowseTargetClick();
    // Takes over the folders the folder browser returned: each with a
    // trailing "/", the source and what lies inside it skipped, none twice.
    // False (and an error box) when the source is not an existing folder.
    bool AddTargets(const QStringList& folders);
    void RemoveButtonClick();
    void ClearButtonClick();
    // The checks, then the finder's folder list; true when it closed with OK.
    bool OKButtonClick();

    QLineEdit* SourceFolder = nullptr;
    TFolderListBox* TargetFolders = nullptr;
};
