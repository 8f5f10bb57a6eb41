// Stands in for the user at the "Browse For Folders" dialog in the window
// tests (kept apart from the window's headers: the tree and the grid both
// name their colour and alignment types alike).
#pragma once

#include <QString>
#include <QStringList>

class QDialog;

namespace uitest {

// When dialog is the folder browser: records where it opened (its selected
// path), checks each folder of check and confirms, or cancels when check
// is empty; with QM_UI_SHOT_DIR set it is shown and photographed first.
// The dialog's result; -1 for any other dialog.
int AnswerFolderBrowser(QDialog& dialog, const QStringList& check, QStringList& startPaths);

// How many folders the browser's tree shows; -1 for any other dialog.
int BrowserFoldersShown(QDialog& dialog);

} // namespace uitest
