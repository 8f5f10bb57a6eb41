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
#include "ui/MsgDlg.h"
#include "MainWindowFixture.h"

#include <QApplication>
#include <QCheckBox>
#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

namespace {

struct ResultsGrid : uitest::MainWindowTest {
    TGridSeam* grid = nullptr;

    void Prepare() override { form->resize(1200, 800); }
    void SetUp() override
    {
        MainWindowTest::SetUp();
        grid = form->DupGrid();
    }

    // Groups of files given by name and size, numbered from 1.
    void MakeGroups(const std::vector<std::vector<std::pair<QString, qint64>>>& groups)
    {
        std::vector<std::vector<uitest::Member>> made;
        for (const auto& members : groups) {
            made.emplace_back();
            for (const auto& [name, size] : members)
                made.back().push_back({"/music/", name, size});
        }
        uitest::AddResultGroups(made);
        form->DoAutoSelect2();
    }
    QStringList Names() const { return uitest::ColumnTexts(grid, 1); }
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

// Answers the next message dialog shown while `run` runs: records its text,
// ticks its "don't show again" box when asked, and presses OK. Returns the
// texts of the dialogs that came up.
QStringList AnswerNotices(const std::function<void()>& run, bool tick)
{
    QStringList texts;
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* form = qobject_cast<TMessageForm*>(QApplication::activeModalWidget());
        if (!form)
            return;
        texts << form->Message->text();
        if (qEnvironmentVariableIsSet("QM_UI_SHOT_DIR"))
            form->grab().save(qEnvironmentVariable("QM_UI_SHOT_DIR") + "/sort-notice.png");
        if (form->CheckBox)
            form->CheckBox->setChecked(tick);
        form->done(mrOk);
    });
    poll.start();
    run();
    return texts;
}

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

    // Groups kept: members sorted inside each group, groups by their first
    // member, and no row compared (the group sort and rebuild order them).
    int compared = 0;
    auto compare = grid->OnCompare;
    grid->OnCompare = [&](TGxCustomGridControl* g, TCell* a, TCell* b, int& result) {
        ++compared;
        compare(g, a, b, result);
    };
    AppSettings->PreserveGroupOrder = true;
    SortBy(7, true);
    EXPECT_EQ(compared, 0);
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
    EXPECT_GT(compared, 0);
    EXPECT_EQ(Names(), QStringList({"b.mp3", "d.mp3", "c.mp3", "a.mp3"}));
    SortBy(1, false);
    EXPECT_EQ(Names(), QStringList({"d.mp3", "c.mp3", "b.mp3", "a.mp3"}));
}

// Groups broken, the Similarity column orders rows by the percentages they
// show: 95.5 % and 94.9 % differ by less than one point but show 95 and 94.
TEST_F(ResultsGrid, SimilaritySortFollowsTheShownPercentages)
{
    MakeGroups({{{"a.mp3", 5 * MB}, {"b.mp3", 5 * MB}}, {{"c.mp3", 3 * MB}, {"d.mp3", 3 * MB}},
                {{"e.mp3", 2 * MB}, {"f.mp3", 2 * MB}}});
    const float similarity[] = {0.955f, 0.949f, 0.962f};
    for (size_t g = 0; g < 3; ++g)
        for (TDImage* f : Finder->FGroups[g]->FItems)
            f->FSimilarity = similarity[g];
    form->DoAutoSelect2();  // shows the rows again, with their similarities
    AppSettings->PreserveGroupOrder = false;
    const auto shown = [this] { return uitest::ColumnTexts(grid, 9); };
    SortBy(9, true);
    EXPECT_EQ(shown(), QStringList({"94", "94", "95", "95", "96", "96"}));
    SortBy(9, false);
    EXPECT_EQ(shown(), QStringList({"96", "96", "95", "95", "94", "94"}));
}

// Regardless of the groups, the check-box column orders by the three check
// states: unchecked, checked by the program, checked by the user.
TEST_F(ResultsGrid, CheckColumnSortsByTheThreeCheckStates)
{
    uitest::AddResultGroups({{{"/music/", "user.mp3", MB, 2}, {"/music/", "none.mp3", MB, 0},
                              {"/music/", "auto.mp3", MB, 1}, {"/music/", "user2.mp3", MB, 2}}});
    form->DoAutoSelect2();
    AppSettings->PreserveGroupOrder = false;
    SortBy(0, true);
    EXPECT_EQ(Names(), QStringList({"none.mp3", "auto.mp3", "user.mp3", "user2.mp3"}));
    SortBy(0, false);
    QStringList users = Names().mid(0, 2);
    users.sort();
    EXPECT_EQ(users, QStringList({"user.mp3", "user2.mp3"}));
    EXPECT_EQ(Names().mid(2), QStringList({"auto.mp3", "none.mp3"}));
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
    uitest::AnsweringHost host;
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

TEST_F(ResultsGrid, NameCellsShowRowNumbersAndOneIconPerExtension)
{
    MakeGroups({{{"a.mp3", MB}, {"b.mp3", MB}}, {{"c.flac", MB}, {"d.FLAC", MB}, {"e", MB}}});
    grid->ClearMultiSelection();
    grid->clearFocus();
    const QImage shot = grid->viewport()->grab().toImage();
    // Each extension was looked up once, whatever the letter case and
    // however often the rows were painted.
    EXPECT_EQ(form->FileIcons().Lookups(), 3);
    grid->viewport()->grab();
    EXPECT_EQ(form->FileIcons().Lookups(), 3);

    // The row number ends before the icon, the icon before the name; both
    // leave marks of their own on the group colour.
    const QFontMetrics metrics(grid->Column(1)->Font());
    const int w = form->RowNumberWidth(metrics);
    EXPECT_EQ(w, metrics.horizontalAdvance("0") + 2) << "five files: one digit";
    const TRect cell = grid->GetCellRect(1, 0);
    const QColor background(0xE0, 0xE0, 0xE0);
    auto marked = [&](int from, int to) {
        for (int x = cell.Left + from; x < cell.Left + to; ++x)
            for (int y = cell.Top + 1; y < cell.Bottom - 1; ++y)
                if (shot.pixelColor(x, y) != background)
                    return true;
        return false;
    };
    if (form->FileIcons().Count() > 0) {
        EXPECT_TRUE(marked(w + 2, w + 17)) << "icon";
    }
    EXPECT_TRUE(marked(0, w + 1)) << "row number";
    EXPECT_TRUE(marked(w + 18, w + 18 + metrics.horizontalAdvance("a.mp3"))) << "name";
}

TEST_F(ResultsGrid, RowNumberFieldFollowsTheFileCountAndWidensAutoSize)
{
    MakeGroups({{{"a-rather-long-name.mp3", MB}, {"b.mp3", MB}}});
    // 12345 files in the finder: a field five "0" wide.
    while (Finder->FFiles.size() < 12345)
        Finder->FFiles.push_back(std::make_unique<TDImage>("/x/", "f.mp3", 1, FILETIME{}, FILETIME{}, FILETIME{}));
    const QFontMetrics metrics(grid->Column(1)->Font());
    EXPECT_EQ(form->RowNumberWidth(metrics), metrics.horizontalAdvance("00000") + 2);
    int width = 100;
    form->DupGridGetContentWidth(1, 0, width);
    EXPECT_EQ(width, 100 + metrics.horizontalAdvance("00000") + 20);
    for (auto [col, row] : {std::pair{2, 0}, std::pair{1, 7}}) {
        int other = 100;
        form->DupGridGetContentWidth(col, row, other);
        EXPECT_EQ(other, 100) << "column " << col << " row " << row;
    }
    // A best fit of the column makes room for number, icon and name.
    grid->BestFitColumn(1, 1, false);
    EXPECT_GE(grid->ColumnWidth(1), metrics.horizontalAdvance("a-rather-long-name.mp3")
                                        + metrics.horizontalAdvance("00000") + 20);
}

TEST_F(ResultsGrid, GroupNoticeShowsUntilTickedForThisRunOnly)
{
    MakeGroups({{{"a.mp3", 5 * MB}, {"b.mp3", MB}}, {{"c.mp3", 3 * MB}, {"d.mp3", 2 * MB}}});
    AppSettings->PreserveGroupOrder = true;
    Finder->FPhase = spDone;
    QStringList shown = AnswerNotices([&] { SortBy(7, true); }, false);
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown[0], "Items are sorted without breaking the groups.\nIf you want to sort regardless of the groups, "
                        "go to File->Options->Columns and un-tick \"Preserve group integrity on sort\".");
    EXPECT_EQ(AnswerNotices([&] { SortBy(1, true); }, true).size(), 1);
    EXPECT_TRUE(form->SortWarningSuppressed());
    EXPECT_TRUE(AnswerNotices([&] { SortBy(7, false); }, false).isEmpty());
    // Nothing was stored: a new window shows it again.
    EXPECT_FALSE(uitest::StoreText().contains("HidePreserveGroupsWarning"));
    form.reset();
    Finder.reset();
    form = std::make_unique<TMainForm>();
    form->show();
    grid = form->DupGrid();
    MakeGroups({{{"a.mp3", 5 * MB}, {"b.mp3", MB}}, {{"c.mp3", 3 * MB}, {"d.mp3", 2 * MB}}});
    Finder->FPhase = spDone;
    EXPECT_EQ(AnswerNotices([&] { SortBy(7, true); }, false).size(), 1);

    // No notice for the check-box column, a single group, or before a scan ended.
    EXPECT_TRUE(AnswerNotices([&] { SortBy(0, true); }, false).isEmpty());
    Finder->FPhase = spComparing;
    EXPECT_TRUE(AnswerNotices([&] { SortBy(1, true); }, false).isEmpty());
}

TEST_F(ResultsGrid, SingleFileGroupsLeaveTheListWhenTheSettingAsks)
{
    uitest::AnsweringHost host;
    SetDialogHost(&host);
    // Off: a removal may leave a group of one.
    MakeGroups({{{"a.mp3", MB}, {"b.mp3", MB}}, {{"c.mp3", MB}, {"d.mp3", MB}}, {{"e.mp3", MB}}});
    EXPECT_EQ(grid->RowCount(), 5);
    grid->SelectRows({0});
    form->RemoveFromListMenuClick();
    EXPECT_EQ(Names(), QStringList({"b.mp3", "c.mp3", "d.mp3", "e.mp3"}));

    // On: the rebuild drops the groups of one, and a removal takes the
    // group's other row with it; the records stay, without a group.
    AppSettings->RemoveSingleFileGroups = true;
    form->DoAutoSelect2();
    EXPECT_EQ(Names(), QStringList({"c.mp3", "d.mp3"}));
    grid->SelectRows({1});
    form->RemoveFromListMenuClick();
    EXPECT_EQ(grid->RowCount(), 0);
    EXPECT_TRUE(Finder->FGroups.empty());
    EXPECT_EQ(Finder->FFiles.size(), 5u);
    for (const auto& f : Finder->FFiles)
        EXPECT_EQ(f->FGroup, nullptr) << f->FFileName.toStdString();
    SetDialogHost(nullptr);
}
