// Opening the "Browse For Folders" dialog from the main window and its
// dialogs: where it starts, and the folders it gives back.
#pragma once

#include <QString>
#include <QStringList>

class QWidget;

// The folder the browser opens at: candidate, replaced by the settings'
// LastFolder when that names an existing folder.
QString BrowseStartFolder(const QString& candidate);

// Shows the browser modally over owner, walked to startFolder unless it is
// empty; the folders chosen, or none when the user did not confirm. With
// confirmed, it also tells whether the user confirmed.
QStringList BrowseForFolders(QWidget* owner, const QString& startFolder, bool* confirmed = nullptr);
