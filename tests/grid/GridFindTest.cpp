// Finding text in a column: the option matrix on folder-like paths, hidden
// rows and no selection; type-ahead prefixes within and after the timeout.
#include "InputGrid.h"

#include "grid/GxColumnClasses.h"
#include "grid/GxGrid.h"

#include <gtest/gtest.h>

#include <QTest>

using namespace gridtest;

namespace {

struct FindGrid {
    TGxGrid grid;
    explicit FindGrid(const QStringList& paths)
    {
        grid.SetOptions(goHeader | goMultiSelect | goSelectFullRow);
        grid.Columns()->Add(std::make_unique<TGxTextColumn>());
        grid.AddRow(int(paths.size()));
        for (int r = 0; r < paths.size(); ++r)
            grid.SetCells(0, r, paths[r]);
    }
};

const QStringList kPaths = {QStringLiteral("/music/Albums/"), QStringLiteral("/music/singles/"),
                            QStringLiteral("/Music/albums/"), QStringLiteral("/music/live/")};

} // namespace

TEST(FindInColumn, OptionMatrixOnPaths)
{
    struct Case { const char* text; int options; int selectedBefore; bool found; int selected; };
    const Case cases[] = {
        {"/music/albums/", 17, -1, true, 0},  // ignore case, whole text: the first of two
        {"/music/albums/", 16, -1, false, -1}, // case counts
        {"/Music/albums/", 16, -1, true, 2},
        {"SINGLES", 1, -1, true, 1},           // part of the text, any case
        {"singles", 0, -1, true, 1},
        {"Singles", 0, -1, false, -1},
        {"/music/Albums/", 4 | 16, 1, false, 1},     // only below the selection
        {"/music/Albums/", 4 | 2 | 16, 1, true, 0},  // wraps to the top
        {"live", 4, -1, true, 3},                    // no selection: all rows
        {"", 16, -1, false, -1},
    };
    for (const Case& c : cases) {
        FindGrid g(kPaths);
        if (c.selectedBefore >= 0)
            g.grid.SetSelectedRow(c.selectedBefore);
        EXPECT_EQ(g.grid.FindInColumn(0, QString::fromLatin1(c.text), c.options), c.found) << c.text << " " << c.options;
        EXPECT_EQ(g.grid.GetSelectedRow(), c.selected) << c.text << " " << c.options;
    }
    FindGrid empty({});
    EXPECT_FALSE(empty.grid.FindInColumn(0, QStringLiteral("x"), 17));
}

TEST(FindInColumn, HiddenRowsOnlyWithTheirOption)
{
    FindGrid g(kPaths);
    g.grid.SetRowVisible(3, false);
    EXPECT_FALSE(g.grid.FindInColumn(0, QStringLiteral("live"), 0));
    EXPECT_TRUE(g.grid.FindInColumn(0, QStringLiteral("live"), 8));
    EXPECT_EQ(g.grid.GetSelectedRow(), 3);
}

TEST(TypeAhead, PrefixesGrowWithinTheTimeoutAndRestartAfterIt)
{
    FindGrid g({QStringLiteral("alpha"), QStringLiteral("beta"), QStringLiteral("abba"), QStringLiteral("Abc")});
    TGxCustomColumn* c = g.grid.Columns()->GetItem(0);
    c->SetOptions((c->Options() | coSearchColumn) & ~coEditing);
    g.grid.SetSelectedRow(0);
    g.grid.FeedTypeAhead(QLatin1Char('a'));
    EXPECT_EQ(g.grid.GetSelectedRow(), 2);
    g.grid.FeedTypeAhead(QLatin1Char('b'));
    EXPECT_EQ(g.grid.TypeAheadBuffer, QStringLiteral("ab"));
    EXPECT_EQ(g.grid.GetSelectedRow(), 3) << "the next row starting with ab, any case";
    // A short timeout, then wait for it to run out: however late the timer
    // comes on a busy machine, the prefix starts afresh afterwards.
    g.grid.TypeAheadTimer()->setInterval(50);
    EXPECT_TRUE(QTest::qWaitFor([&] { return g.grid.TypeAheadBuffer.isEmpty(); }, 20000));
    g.grid.FeedTypeAhead(QLatin1Char('b'));
    EXPECT_EQ(g.grid.GetSelectedRow(), 1);
    g.grid.SetRowVisible(0, false);
    EXPECT_FALSE(g.grid.TypeAheadSearch(0, QStringLiteral("alp"), true)) << "hidden rows are never looked at";
}

TEST(FindInColumn, FindOnAGridNobodyClickedSelectsTheRow)
{
    InputGrid g(2, 40);
    g.grid.SetOptions(g.grid.Options() | goInput);
    ASSERT_EQ(g.grid.GetSelectedRow(), -1);
    EXPECT_TRUE(g.grid.FindInColumn(1, QStringLiteral("1-35"), 17));
    EXPECT_EQ(g.grid.GetSelectedRow(), 35);
    EXPECT_EQ(g.SelectedRows(), std::vector<int>{35});
    // Scrolled so the row's text shows whole inside the body.
    const TRect row = g.grid.GetRowRect(35);
    const TRect body = g.grid.GetBodyRect();
    EXPECT_GE(row.Top, body.Top);
    EXPECT_LE(row.Top + g.grid.GetRowHeight(35), body.Bottom);
}

TEST(TypeAhead, ACharacterBeyondTheBasicPlaneSearchesWhole)
{
    const QString clef = QString::fromUtf8("\xF0\x9D\x84\x9E");
    const QString other = QString::fromUtf8("\xF0\x9D\x84\xA2");
    FindGrid g({other + QStringLiteral("1"), clef + QStringLiteral("2"), QStringLiteral("x")});
    TGxCustomColumn* c = g.grid.Columns()->GetItem(0);
    c->SetOptions((c->Options() | coSearchColumn) & ~coEditing);
    g.grid.show();
    g.grid.setFocus();
    g.grid.SetSelectedRow(2);
    // The keyboard brings the pair in one event; both halves are the prefix.
    QKeyEvent press(QEvent::KeyPress, 0x1D11E, Qt::NoModifier, clef);
    QApplication::sendEvent(&g.grid, &press);
    EXPECT_EQ(g.grid.TypeAheadBuffer, clef);
    EXPECT_EQ(g.grid.GetSelectedRow(), 1) << "not the row whose character shares only the first half";
}

