// The results grid's keys as the user types them into the real window:
// Ctrl+A selects every row, Space in the check-box column toggles the box
// and the file's state follows it, and Remove Group on rows of one group
// removes that group once and focuses the row index the user was on.
#include "MainWindowFixture.h"

#include "core/scan/DFinder.h"
#include "core/scan/DImage.h"
#include "core/services/SettingsUnit.h"
#include "ui/GridSeam.h"

#include <QTest>

namespace {

struct ResultKeys : uitest::MainWindowTest {
    TGridSeam* grid = nullptr;

    void SetUp() override
    {
        MainWindowTest::SetUp();
        grid = form->DupGrid();
        const QString music = dir.path() + "/music/";
        Finder->FFolders.push_back({music, 0});
        AppSettings->RemoveSingleFileGroups = false;
        std::vector<std::vector<uitest::Member>> groups;
        for (const char* g : {"a", "b", "c"}) {
            groups.emplace_back();
            for (int k = 1; k <= 2; ++k) {
                const QString name = QString::fromLatin1(g) + QString::number(k) + ".mp3";
                const QFileInfo info(dir.write("music/" + name, name.toUtf8()));
                groups.back().push_back({info.path(), info.fileName(), info.size(), 0});
            }
        }
        uitest::AddResultGroups(groups);
        form->DoAutoSelect2();
        form->activateWindow();
        grid->setFocus();
        QApplication::processEvents();
    }
    TDImage* FileAt(int row) const { return static_cast<TDImage*>(grid->RowObject(row)); }
};

} // namespace

TEST_F(ResultKeys, CtrlASelectsEveryRowAndSpaceInTheBoxColumnFollowsTheBox)
{
    ASSERT_EQ(grid->RowCount(), 6);
    grid->SetFocusedRow(1);
    grid->SelectRows({1});
    QTest::keyClick(grid, Qt::Key_A, Qt::ControlModifier);
    QList<int> rows = grid->SelectedRows();
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ(rows, (QList<int>{0, 1, 2, 3, 4, 5}));

    grid->SelectCell(0, 2, Qt::NoModifier, true, false);
    QTest::keyClick(grid, Qt::Key_Space);
    EXPECT_EQ(grid->Cell(0, 2).toInt(), 1);
    EXPECT_NE(FileAt(2)->FState, 0);
    QTest::keyClick(grid, Qt::Key_Space);
    EXPECT_EQ(grid->Cell(0, 2).toInt(), 0);
    EXPECT_EQ(FileAt(2)->FState, 0);
}

TEST_F(ResultKeys, RemoveGroupOnTwoRowsOfOneGroupRemovesItOnce)
{
    const TDGroup* b = FileAt(2)->FGroup;
    grid->SetFocusedRow(3);
    grid->SelectRows({2, 3});
    form->RemoveGroupMenuClick();
    EXPECT_EQ(host.Questions, QStringList{"Do you want to remove the selected item's group from the list (no files will be deleted)?"});
    ASSERT_EQ(grid->RowCount(), 4);
    EXPECT_EQ(Finder->FGroups.size(), 2u);
    for (int row = 0; row < grid->RowCount(); ++row)
        EXPECT_NE(FileAt(row)->FGroup, b);
    // The remembered row index still exists: it keeps the focus.
    EXPECT_EQ(grid->FocusedRow(), 3);
}
