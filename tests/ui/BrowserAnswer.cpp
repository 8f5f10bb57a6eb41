// Answering the folder browser in the window tests.
#include "BrowserAnswer.h"

#include "shell/BrowseForFolderUnit.h"
#include "shell/VXExplorerTree.h"

#include <QApplication>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>

namespace uitest {

// Appends to startPaths without clearing it, so one list can gather the openings of several
// dialogs; any other dialog leaves it untouched.
int AnswerFolderBrowser(QDialog& dialog, const QStringList& check, QStringList& startPaths)
{
    auto* browser = qobject_cast<TBrowseForFoldersForm*>(&dialog);
    if (!browser)
        return -1;
    // Read before the loop below browses to other folders.
    startPaths << browser->XET->GetSelectedPath();
    if (check.isEmpty())
        return int(QDialog::Rejected);
    for (const QString& path : check) {
        EXPECT_TRUE(browser->XET->BrowseTo(path)) << path.toStdString();
        PItemIDList pidl = PathToPIDL(path);
        browser->XET->SetCheckState(browser->XET->FindNodeByPIDL(pidl), csCheckedNormal);
        // The list from PathToPIDL is owned here, so each pass frees its own once the node lookup
        // is done.
        std::free(pidl);
    }
    // Under a real X server (scripts/xsession) the dialog can be looked at.
    if (qEnvironmentVariableIsSet("QM_UI_SHOT_DIR")) {
        browser->show();
        QApplication::processEvents();
        QTest::qWait(500);
        browser->grab().save(qEnvironmentVariable("QM_UI_SHOT_DIR") + "/browse-for-folders.png");
    }
    // Clicking goes through the form's own OK handling, so the result read next is what that left.
    browser->OKButton->click();
    return browser->result();
}

int BrowserFoldersShown(QDialog& dialog)
{
    auto* browser = qobject_cast<TBrowseForFoldersForm*>(&dialog);
    // -1 keeps a wrong dialog distinct from a tree showing 0 folders.
    return browser ? static_cast<int>(browser->XET->VisibleCount()) : -1;
}

} // namespace uitest
