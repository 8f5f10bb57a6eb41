// The main window's menu items and buttons that open the setup dialogs.
#include "ui/MainUnit.h"

#include "ui/CompareFoldersForm.h"
#include "ui/FilterForm.h"
#include "ui/OptionsForm.h"

#include <QToolButton>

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

void TMainForm::FilterToolButtonClick()
{
    QAction* filter = ToolButton(QStringLiteral("FilterToolButton"))->defaultAction();
    TFilterForm form(this);
    // Cancel and Esc alike leave the filter off and the button up.
    if (RunDialog(form) != QDialog::Accepted)
        filter->setChecked(false);
    UpdateFilterCaption();
}

void TMainForm::ActionOptionsExecute()
{
    TOptionsForm form(this);
    RunDialog(form);
}

void TMainForm::ConnectDialogs()
{
    connect(Action(QStringLiteral("ActionOptions")), &QAction::triggered, this, &TMainForm::ActionOptionsExecute);
    // The button goes down by the user's click before the dialog opens.
    connect(ToolButton(QStringLiteral("FilterToolButton"))->defaultAction(), &QAction::triggered, this,
            [this](bool down) {
                if (down)
                    FilterToolButtonClick();
            });
    auto* compare = findChild<QAction*>(QStringLiteral("CompareFolders1"));
    compare->setEnabled(true);
    connect(compare, &QAction::triggered, this, &TMainForm::CompareFolders1Click);
}
