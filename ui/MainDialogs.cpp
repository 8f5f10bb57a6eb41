// The main window's menu items and buttons that open the setup dialogs.
#include "ui/MainUnit.h"

#include "ui/CompareFoldersForm.h"

#include <QAction>
#include <QDialog>

void TMainForm::CompareFolders1Click()
{
    TCompareFoldersForm form(this);
    if (RunDialog(form) != QDialog::Accepted)
        return;
    RefreshFolderGrid();
    UpdateCaption(true);
    ActionStartScanExecute();
}

void TMainForm::ConnectDialogs()
{
    auto* compare = findChild<QAction*>(QStringLiteral("CompareFolders1"));
    compare->setEnabled(true);
    connect(compare, &QAction::triggered, this, &TMainForm::CompareFolders1Click);
}
