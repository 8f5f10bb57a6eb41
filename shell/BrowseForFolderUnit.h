// The "Browse For Folders" dialog: the one door from the main window and its
// dialogs into the shell namespace. The user checks any number of folders
// in a tri-state explorer tree, or selects one, or types a path; the result
// is the list of chosen folder paths.
#pragma once

#include "shell/NodeStorage.h"

#include <QDialog>
#include <QStringList>

class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;
class TNamespace;
class TSizeGrip;
class TVXExplorerTree;

class TBrowseForFoldersForm : public QDialog {
    Q_OBJECT
public:
    explicit TBrowseForFoldersForm(QWidget* owner = nullptr);
    ~TBrowseForFoldersForm() override;

    // Walks the tree to a folder before the dialog shows; a path without an
    // item or out of reach leaves the tree as it is.
    void SelectFolder(const QString& path);
    // The chosen paths: checked folders end in "/", a selected folder comes
    // as it is. Empty unless the dialog closed with OK; owned by the form.
    const QStringList& GetFolders() const { return FSelectedFolders; }

    TVXExplorerTree* XET = nullptr;
    QWidget* TopPanel = nullptr;
    QLabel* Label1 = nullptr;
    QWidget* BottomPanel = nullptr;
    QPushButton* OKButton = nullptr;
    QPushButton* CancelButton = nullptr;
    QWidget* EditPanel = nullptr;
    QLineEdit* FolderEdit = nullptr;
    QLabel* Label2 = nullptr;
    QPushButton* GotoButton = nullptr;

    // Closing deactivates the tree and keeps the window's placement.
    void done(int result) override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void GoToTypedFolder();
    void OKButtonClick();
    // Checked folders renamed from outside: shown under their new names.
    void showRenamedCheckedFolders(const std::vector<TRootNodeStorage::TRenamedItem>& renames);
    // Names checked folders that cannot be added (gone, or no longer
    // folders) under the heading and unchecks them; false when there are none.
    bool uncheckAndReport(const std::vector<TRootNodeStorage::TMissingItem>& items, const QString& heading);
    void BottomPanelResize();
    void XETChange();
    void XETChecked();
    bool OKAllowed();
    bool XETEnumFolder(TNamespace* ns);
    void installKeyPreview(QWidget* widget);

    QStringList FSelectedFolders;
    TSizeGrip* FSizeGrip = nullptr;
    bool FClosed = false;
};

// The settings key under which the dialog keeps its placement.
QString BrowseFormKey();
