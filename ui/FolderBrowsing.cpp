// Opening the folder browser.
#include "ui/FolderBrowsing.h"

#include "core/services/SettingsUnit.h"
#include "shell/BrowseForFolderUnit.h"
#include "ui/MainUnit.h"

#include <QFileInfo>

// Chooses where the folder browser starts, preferring the remembered folder, then runs the browser
// modally and returns the confirmed selection.
QString BrowseStartFolder(const QString& candidate)
{
    // Without settings, or when the remembered path is empty, gone or not a folder, candidate is
    // returned without being checked.
    if (AppSettings && !AppSettings->LastFolder.isEmpty() && QFileInfo(AppSettings->LastFolder).isDir())
        return AppSettings->LastFolder;
    return candidate;
}

QStringList BrowseForFolders(QWidget* owner, const QString& startFolder, bool* confirmed)
{
    TBrowseForFoldersForm form(owner);
    if (!startFolder.isEmpty())
        form.SelectFolder(startFolder);
    // Through the main window, so its tests can answer the dialog.
    const int result = MainForm ? MainForm->RunDialog(form) : form.exec();
    if (confirmed)
        *confirmed = result == QDialog::Accepted;
    return result == QDialog::Accepted ? form.GetFolders() : QStringList();
}
