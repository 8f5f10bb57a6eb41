// The results grid on the grid control: a rebuild from the finder's groups,
// header sorts that keep the groups together or break them, the check-box
// column, and the colour of files the user checked.
#include "core/scan/DFinder.h"
#include "core/scan/DImage.h"
#include "core/services/DialogHost.h"
#include "core/services/SettingsUnit.h"
#include "core/services/VXGlobals.h"
#include "grid/GxColumns.h"
#include "platform/AudioLayer.h"
#include "ui/GridSeam.h"
#include "ui/MainUnit.h"
#include "UiTestSupport.h"

#include <QApplication>
#include <QImage>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace {

struct ResultsGrid : ::testing::Test {
    std::unique_ptr<TMainForm> form;
    TGridSeam* grid = nullptr;

    void SetUp() override
    {
        uitest::ClearStore();
        audio::init();
        form = std::make_unique<TMainForm>();
        form->resize(1200, 800);
        form->show();
        QApplication::processEvents();
        grid = form->DupGrid();
    }
    void TearDown() override { form.reset(); }

    // Groups of files given by name and size, numbered from 1.
    void MakeGroups(const std::vector<std::vector<std::pair<QString, qint64>>>& groups)
    {
        int number = 0;
        for (const auto& members : groups) {
            auto g = std::make_unique<TDGroup>();
            g->FGroupNumber = ++number;
            for (const auto& [name, size] : members) {
                Finder->FFiles.push_back(std::make_unique<TDImage>("/music/", name, size, FILETIME{}, FILETIME{}, FILETIME{}));
                TDImage* f = Finder->FFiles.back().get();
                f->FGroup = g.get();
                g->Add(f);
            }
            Finder->FGroups.push_back(std::move(g));
        }
        form->DoAutoSelect2();
    }
    QStringList Names() const
    {
        QStringList names;
        for (int row = 0; row < grid->RowCount(); ++row)
            names << grid->Cell(1, row).toString();
        return names;
    }
    // As a header click sorts: the column's sort kind, then the sort.
    void SortBy(int col, bool ascending)
    {
        grid->Column(col)->SetSortKind(ascending ? skAscending : skDescending);
        grid->SortColumn(grid->Column(col), ascending);
    }
    QList<int> Groups() const
    {
        QList<int> groups;
        for (int row = 0; row < grid->RowCount(); ++row)
            groups << grid->Cell(10, row).toInt();
        return groups;
    }
};

constexpr qint64 MB = 1024 * 1024;

} // namespace

TEST_F(ResultsGrid, RebuildHoldsEveryMemberWithItsGroupColourAndComputedTexts)
{
    MakeGroups({{{"a.mp3", 5 * MB}, {"b.mp3", MB}}, {{"c.mp3", 3 * MB}, {"d.mp3", 2 * MB}}});
    ASSERT_EQ(grid->RowCount(), 4);
    EXPECT_EQ(Names(), QStringList({"a.mp3", "b.mp3", "c.mp3", "d.mp3"}));
    EXPECT_EQ(Groups(), QList<int>({1, 1, 2, 2}));
    EXPECT_EQ(grid->RowColor(1), QColor(0xE0, 0xE0, 0xE0));
    EXPECT_EQ(grid->RowColor(2), QColor(0xCC, 0xCC, 0xDD));
    EXPECT_EQ(grid->Cell(2, 0).toString(), "/music/");
    // Texts follow the record: a rename shows at once, nothing is copied.
    Finder->FGroups[0]->FItems[0]->SetFullName("/music/renamed.mp3");
    EXPECT_EQ(grid->Cell(1, 0).toString(), "renamed.mp3");
}

TEST_F(ResultsGrid, SortsKeepGroupsTogetherOrBreakThemAfterTheSetting)
{
    MakeGroups({{{"a.mp3", 5 * 1024 * MB}, {"b.mp3", MB}}, {{"c.mp3", 3 * MB}, {"d.mp3", 2 * MB}}});

    // Groups kept: members sorted inside each group, groups by their first member.
    AppSettings->PreserveGroupOrder = true;
    SortBy(7, true);
    EXPECT_EQ(Names(), QStringList({"b.mp3", "a.mp3", "d.mp3", "c.mp3"}));
    EXPECT_EQ(Groups(), QList<int>({1, 1, 2, 2}));
    SortBy(1, false);
    EXPECT_EQ(Names(), QStringList({"d.mp3", "c.mp3", "b.mp3", "a.mp3"}));
    EXPECT_EQ(Groups(), QList<int>({2, 2, 1, 1}));
    EXPECT_EQ(grid->RowColor(0), QColor(0xE0, 0xE0, 0xE0)) << "colours follow the new group order";
    EXPECT_EQ(grid->RowColor(2), QColor(0xCC, 0xCC, 0xDD));

    // The check-box column neither re-sorts the groups nor rebuilds.
    const QStringList before = Names();
    Finder->FGroups[0]->FItems[0]->FState = 2;  // not shown until a rebuild
    SortBy(0, false);
    EXPECT_EQ(Names(), before);
    EXPECT_EQ(grid->Cell(0, 0).toInt(), 0);

    // Groups broken: rows go by the column alone (5 GB after 1 MB ascending).
    AppSettings->PreserveGroupOrder = false;
    SortBy(7, true);
    EXPECT_EQ(Names(), QStringList({"b.mp3", "d.mp3", "c.mp3", "a.mp3"}));
    SortBy(1, false);
    EXPECT_EQ(Names(), QStringList({"d.mp3", "c.mp3", "b.mp3", "a.mp3"}));
}

TEST_F(ResultsGrid, UserCheckedRowsAreTintedGreenWhileTheSettingIsOn)
{
    MakeGroups({{{"a.mp3", MB}, {"b.mp3", MB}, {"c.mp3", MB}}});
    Finder->FGroups[0]->FItems[1]->FState = 2;
    Finder->FGroups[0]->FItems[2]->FState = 1;
    form->DoAutoSelect2();
    grid->ClearMultiSelection();
    grid->clearFocus();
    auto pixel = [&](int row) {
        const TRect r = grid->GetCellRect(2, row);
        const QImage shot = grid->viewport()->grab().toImage();
        return shot.pixelColor(r.Right - 3, r.Top + 2);
    };
    const QColor plain = pixel(0);
    const QColor user = pixel(1);
    const QColor automatic = pixel(2);
    EXPECT_EQ(automatic, plain);
    EXPECT_GT(user.green() - user.red(), plain.green() - plain.red());
    AppSettings->ShowUserCheckedColor = false;
    grid->viewport()->update();
    EXPECT_EQ(pixel(1), plain);
}

TEST_F(ResultsGrid, ClickAndSpaceOnTheCheckBoxAreUserChecksAndAHeaderClickSorts)
{
    MakeGroups({{{"a.mp3", 5 * MB}, {"b.mp3", MB}}, {{"c.mp3", 3 * MB}, {"d.mp3", 2 * MB}}});
    form->UpdateCaption(false);
    TDImage* b = Finder->FGroups[0]->FItems[1];
    const TRect box = grid->GetCellRect(0, 1);
    const QPoint centre((box.Left + box.Right) / 2, (box.Top + box.Bottom) / 2);
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, Qt::NoModifier, centre);
    EXPECT_EQ(b->FState, 2);
    EXPECT_EQ(grid->Cell(0, 1).toInt(), 1);
    EXPECT_TRUE(form->Modified());
    grid->setFocus();
    QTest::keyClick(grid, Qt::Key_Space);
    EXPECT_EQ(b->FState, 0);

    // A click on the "File Size" header sorts with the groups kept together.
    AppSettings->PreserveGroupOrder = true;
    const TRect header = grid->GetCellRect(7, 0);
    const int headerY = grid->GetHeaderRect().Top + 3;
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint((header.Left + header.Right) / 2, headerY));
    EXPECT_EQ(Names(), QStringList({"b.mp3", "a.mp3", "d.mp3", "c.mp3"}));
}

TEST_F(ResultsGrid, RemoveFromListKeepsTheRecordsAndRemoveGroupFreesThem)
{
    struct Yes : TDialogHost {
        QStringList Questions;
        void ShowErrorBox(const QString&) override {}
        bool ConfirmBox(const QString& text) override { Questions << text; return true; }
    } host;
    SetDialogHost(&host);
    MakeGroups({{{"a.mp3", MB}, {"b.mp3", MB}}, {{"c.mp3", MB}, {"d.mp3", MB}, {"e.mp3", MB}}});

    // The last row removed: the new last row takes the focus.
    grid->SetFocusedRow(4);
    grid->SelectRows({4});
    form->RemoveFromListMenuClick();
    EXPECT_EQ(Names(), QStringList({"a.mp3", "b.mp3", "c.mp3", "d.mp3"}));
    EXPECT_EQ(grid->FocusedRow(), 3);
    EXPECT_EQ(Finder->FFiles.size(), 5u);
    EXPECT_EQ(Finder->FGroups[1]->Count(), 2);
    EXPECT_EQ(host.Questions.value(0), "Do you want to remove the selected items from the list (no files will be deleted)?");

    // Two rows of one group remove that group once, records and all.
    grid->SelectRows({2, 3});
    form->RemoveGroupMenuClick();
    EXPECT_EQ(Names(), QStringList({"a.mp3", "b.mp3"}));
    EXPECT_EQ(Finder->FGroups.size(), 1u);
    EXPECT_EQ(Finder->FFiles.size(), 3u);
    EXPECT_TRUE(form->Modified());
    SetDialogHost(nullptr);
}
