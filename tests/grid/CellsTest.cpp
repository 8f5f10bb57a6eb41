// Cells and the cell store: the conversions of each cell class, failing
// setters, change reports at the store's last coordinates, row operations
// keeping the shown count, Sorted and the tree order, virtual cells, and
// the results grid's eleven columns built and filled.
#include "ColumnTestSupport.h"

#include "grid/GxCellClasses.h"
#include "grid/GxColumnClasses.h"
#include "grid/GxConvert.h"
#include "grid/GxVirtualColumn.h"

#include <QDate>

#include <gtest/gtest.h>

#include <cmath>
#include <variant>

// This file's helpers keep to a namespace of their own: the suite is
// compiled in one unit with other files of its folder, whose helpers
// may share their names.
namespace cells_test {

using gridtest::FixedFormat;
using gridtest::StandInGrid;

namespace {

// A column of each kind in a stand-in grid with one row.
struct OneRowGrid {
    StandInGrid g;
    // The handler is set after the row is added, so changes holds only what a test does itself. It
    // captures this, so the object has to stay where it was built.
    OneRowGrid(std::unique_ptr<TGxCustomColumn> column)
    {
        g.Columns.AddColumn(std::move(column));
        g.Cells.AddRows(1);
        g.Cells.OnCellChange = [this](TCells*, int c, int r) { changes.emplace_back(c, r); };
    }
    // Looks the cell up anew on each call, which also puts the store's last coordinates back to 0,
    // 0.
    TCell* cell() { return g.Cells.GetCell(0, 0); }
    // The reported column and row pairs, in the order they came.
    std::vector<std::pair<int, int>> changes;
};

// Gives a text column another cell kind, so that one table of cases can run through several cell
// classes.
class KindColumn : public TGxTextColumn {
public:
    explicit KindColumn(uint8_t kind) { SetColumnType(kind); }
};

using Value = std::variant<bool, double, int, QString>;

// The form a value is written or read in, apart from the cell's own kind: a case can write text
// into an integer cell and read a boolean back. Dates and floats both travel as double, so the
// variant alone could not tell which setter or getter is meant.
enum Form { fBool, fDate, fFloat, fInt, fText };

// The value must hold exactly the type its form takes, or std::get throws std::bad_variant_access.
// A float case therefore needs 2.0, not 2, which would be stored as an int.
void set(TCell* c, Form form, const Value& v)
{
    switch (form) {
    case fBool: c->SetAsBoolean(std::get<bool>(v)); break;
    case fDate: c->SetAsDateTime(std::get<double>(v)); break;
    case fFloat: c->SetAsFloat(std::get<double>(v)); break;
    case fInt: c->SetAsInteger(std::get<int>(v)); break;
    case fText: c->SetAsString(std::get<QString>(v)); break;
    }
}

// Returns the getter's result in the variant. An EConvertError from the getter passes through to
// the caller, which the cases with a "raise:" text rely on.
Value get(TCell* c, Form form)
{
    switch (form) {
    case fBool: return c->GetAsBoolean();
    case fDate: return c->GetAsDateTime();
    case fFloat: return c->GetAsFloat();
    case fInt: return c->GetAsInteger();
    case fText: return c->GetAsString();
    }
    // Reached only for a form outside the enumeration. The empty braces give the variant's first
    // type, a false bool.
    return {};
}

// Turns a value into text for traces and comparisons. Strings are put in quotes, so the text "1"
// differs from the number 1, but a true bool prints as 1 just like the integer.
std::string show(const Value& v)
{
    return std::visit([](const auto& x) -> std::string {
        using T = std::decay_t<decltype(x)>;
        // The choice has to be made at compile time, since std::to_string has no overload for a
        // QString and the other branch would not compile for it.
        if constexpr (std::is_same_v<T, QString>)
            return '"' + x.toStdString() + '"';
        else
            return std::to_string(x);
    }, v);
}

} // namespace

TEST(GxCells, ConversionsOfEachCellClass)
{
    FixedFormat format;
    // Dates are day numbers counted from 30 December 1899, with the time of day as the fraction:
    // noon on 2024-02-29 is 45351.5. A date-time cell given a boolean takes the current date,
    // whatever the boolean's value.
    const double today = double(QDate(1899, 12, 30).daysTo(QDate::currentDate()));
    struct Case {
        uint8_t kind;
        Form setForm;
        Value setValue;
        Form getForm;
        Value expected;  // a QString "raise:..." means the getter raises that message
    };
    // Floats go into an integer cell rounded, halves to the even neighbour: 2.5 gives 2 and 3.5
    // gives 4. A date-time cell read as an integer is cut off instead, so -1.75 gives -1. What
    // counts as true depends on the class: -5 in an integer cell reads false, "-2" in a string
    // cell reads true, and a boolean cell takes "yes" as false but NaN as true. A boolean written
    // to a float cell leaves 0.
    const Case cases[] = {
        {ckBoolean, fText, QString("TRUE"), fBool, true},
        {ckBoolean, fText, QString("yes"), fBool, false},
        {ckBoolean, fText, QString("0"), fBool, false},
        {ckBoolean, fText, QString("1"), fText, QString("True")},
        {ckBoolean, fText, QString(""), fText, QString("False")},
        {ckBoolean, fFloat, std::nan(""), fBool, true},
        {ckBoolean, fDate, 5.0, fInt, 0},
        {ckInteger, fInt, -5, fBool, false},
        {ckInteger, fFloat, 2.5, fInt, 2},
        {ckInteger, fFloat, 3.5, fInt, 4},
        {ckInteger, fText, QString(""), fInt, 0},
        {ckInteger, fBool, true, fText, QString("1")},
        {ckFloat, fFloat, 2.5, fInt, 2},
        {ckFloat, fBool, true, fFloat, 0.0},
        {ckFloat, fText, QString(" 1.5e3 "), fText, QString("1500")},
        {ckFloat, fFloat, 0.1, fText, QString("0.1")},
        {ckDateTime, fText, QString("not a date"), fDate, 0.0},
        {ckDateTime, fBool, false, fDate, today},
        {ckDateTime, fText, QString("2024-02-29 12:00:00"), fDate, 45351.5},
        {ckDateTime, fDate, 45351.0, fText, QString("2024-02-29")},
        {ckDateTime, fDate, 45351.25, fText, QString("2024-02-29 06:00:00")},
        {ckDateTime, fFloat, -1.75, fInt, -1},
        {ckDateTime, fFloat, 1e20, fInt, QString("raise:'1E20' is not a valid integer value")},
        {ckString, fText, QString(""), fDate, 0.0},
        {ckString, fText, QString(""), fInt, QString("raise:'' is not a valid integer value")},
        {ckString, fText, QString("0x10"), fInt, QString("raise:'0x10' is not a valid integer value")},
        {ckString, fText, QString("abc"), fFloat, QString("raise:'abc' is not a valid floating point value")},
        {ckString, fText, QString("31.02.2024"), fDate, QString("raise:'31.02.2024' is not a valid date and time")},
        {ckString, fText, QString(""), fBool, QString("raise:'' is not a valid boolean value")},
        {ckString, fText, QString("false"), fBool, false},
        {ckString, fText, QString("-2"), fBool, true},
        {ckString, fFloat, 2.5, fText, QString("2.5")},
        {ckString, fBool, true, fText, QString("True")},
        {ckString, fInt, -7, fText, QString("-7")},
        {ckGuid, fText, QString("{00000000-0000-0000-0000-000000000000}"), fText,
         QString("{00000000-0000-0000-0000-000000000000}")},
        {ckGuid, fText, QString("{00000000-0000-0000-0000-000000000000}"), fInt,
         QString("raise:'{00000000-0000-0000-0000-000000000000}' is not a valid integer value")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("kind " + std::to_string(c.kind) + " set " + show(c.setValue));
        // A new grid for each case, so no value or change carries over from the one before.
        OneRowGrid grid(std::make_unique<KindColumn>(c.kind));
        set(grid.cell(), c.setForm, c.setValue);
        // Null unless the expected value is a QString; the prefix then tells an expected error
        // from an expected text.
        const QString* text = std::get_if<QString>(&c.expected);
        if (text && text->startsWith("raise:")) {
            try {
                get(grid.cell(), c.getForm);
                // Reached only when the getter did not throw. It records the failure and goes on,
                // so the remaining cases still run.
                ADD_FAILURE() << "no error";
            } catch (const EConvertError& e) {
                // Skips the six characters of "raise:" and compares the whole message, with the
                // offending text in it.
                EXPECT_EQ(e.Message(), text->mid(6));
            }
            continue;
        }
        const Value got = get(grid.cell(), c.getForm);
        // Doubles are compared with a small tolerance because dates and floats pass through text
        // or fractions of a day. Everything else has to match exactly in its shown form.
        if (const double* d = std::get_if<double>(&c.expected))
            EXPECT_NEAR(std::get<double>(got), *d, 1e-9);
        else
            EXPECT_EQ(show(got), show(c.expected));
    }
}

TEST(GxCells, FailingSetterKeepsTheValueAndReportsNothing)
{
    FixedFormat format;
    struct Case {
        uint8_t kind;
        Form form;
        Value bad;
        QString message;
    };
    // The refused values include 4294967296, which is 2 to the power of 32 and too large for a
    // 32-bit integer, and 2958466, the day after 9999-12-31, whose year would need five digits.
    const Case cases[] = {
        {ckFloat, fText, QString("1,5"), "'1,5' is not a valid floating point value"},
        {ckFloat, fText, QString(""), "'' is not a valid floating point value"},
        {ckInteger, fText, QString("12a"), "'12a' is not a valid integer value"},
        {ckInteger, fText, QString("4294967296"), "'4294967296' is not a valid integer value"},
        {ckGuid, fText, QString("{1234}"), "'{1234}' is not a valid GUID value"},
        {ckGuid, fInt, 5, "'5' is not a valid GUID value"},
        // A date-time no date text can name.
        {ckString, fDate, 1e300, "'1E300' is not a valid date and time"},
        {ckString, fDate, 2958466.0, "'2958466' is not a valid date and time"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message.toStdString());
        OneRowGrid grid(std::make_unique<KindColumn>(c.kind));
        // A GUID cell refuses an integer, as the cases above show, so it needs a starting value of
        // its own kind.
        if (c.kind != ckGuid)
            grid.cell()->SetAsInteger(42);
        else
            grid.cell()->SetAsString("{11111111-2222-3333-4444-555555555555}");
        // Drops the report of the starting value, so that any entry left at the end comes from the
        // failed setter.
        grid.changes.clear();
        const QString before = grid.cell()->GetAsString();
        try {
            set(grid.cell(), c.form, c.bad);
            ADD_FAILURE() << "no error";
        } catch (const EConvertError& e) {
            EXPECT_EQ(e.Message(), c.message);
        }
        // The new value has to be checked before the old one is replaced: a setter that stored
        // first and threw afterwards would fail here, and one that reported first would fail on
        // the next line.
        EXPECT_EQ(grid.cell()->GetAsString(), before);
        EXPECT_TRUE(grid.changes.empty());
    }
    // Two GUID cells start different.
    OneRowGrid grid(std::make_unique<KindColumn>(ckGuid));
    // The second row brings a second GUID cell in the same column; each cell gets a value of its
    // own when it is made, not a shared one.
    grid.g.Cells.AddRows(1);
    EXPECT_NE(grid.g.Cells.GetCell(0, 0)->GetAsString(), grid.g.Cells.GetCell(0, 1)->GetAsString());
}

TEST(GxCells, ChangesReportTheStoresLastCoordinates)
{
    StandInGrid g;
    g.Columns.Add(std::make_unique<TGxTextColumn>());
    g.Columns.Add(std::make_unique<TGxTextColumn>());
    g.Columns.Add(std::make_unique<TGxTextColumn>());
    g.Cells.AddRows(6);
    std::vector<std::pair<int, int>> changes;
    g.Cells.OnCellChange = [&](TCells*, int c, int r) { changes.emplace_back(c, r); };

    // Set by hand, as no sort has run, to make it visible that a change clears it.
    g.Cells.Sorted = true;
    TCell* held = g.Cells.GetCell(2, 5);
    held->SetAsString("x");
    // The result is not needed. The call is made only to move the store's last coordinates to 0, 0
    // while held still points to the cell at 2, 5.
    g.Cells.GetCell(0, 0);
    held->SetAsString("y");  // reported where the store last looked
    // The second pair names column 0, row 0 although the cell written is at 2, 5. Code that keeps
    // a cell pointer has to look the cell up again before writing if the report is to name the
    // right place.
    EXPECT_EQ(changes, (std::vector<std::pair<int, int>>{{2, 5}, {0, 0}}));
    EXPECT_FALSE(g.Cells.Sorted);

    // NoNotify silences presentation changes only.
    changes.clear();
    held->SetNoNotify(true);
    held->SetColor(clRed);
    EXPECT_TRUE(changes.empty());
    held->SetNoNotify(false);
    held->SetColor(clBlue);
    EXPECT_EQ(changes.size(), 1u);

    // Without a handler a change still clears Sorted.
    g.Cells.OnCellChange = nullptr;
    // Set again because the earlier text changes cleared it, so the check below is about the write
    // without a handler.
    g.Cells.Sorted = true;
    g.Cells.GetCell(1, 1)->SetAsString("z");
    EXPECT_FALSE(g.Cells.Sorted);

    // Increment cells read the last accessed row.
    StandInGrid h;
    h.Columns.Add(std::make_unique<KindColumn>(ckIncrement));
    h.Cells.AddRows(10);
    // Rows count from 0 and the increment from 1, so the row at index 9 reads 10.
    EXPECT_EQ(h.Cells.GetCell(0, 9)->GetAsInteger(), 10);
    EXPECT_EQ(h.Cells.GetCell(0, 9)->GetAsString(), "10");
}

TEST(GxCells, NewCellsTakeTheColumnsPresentationWithoutReports)
{
    StandInGrid g;
    auto* c = g.Columns.Add(std::make_unique<TGxTextColumn>());
    QFont f;
    f.setBold(true);
    c->SetFont(f);
    c->SetFontColor(0x0000AA);
    c->SetColor(0x00EEEE);
    int changes = 0;
    // Set before the rows are made, so a report sent while a new cell takes over the column's font
    // and colours would be counted.
    g.Cells.OnCellChange = [&](TCells*, int, int) { ++changes; };
    g.Cells.AddRows(2);
    // Puts a child of row 0 at index 1, which pushes the second top row to index 2.
    g.Cells.InsertChildRow(0, 1);
    EXPECT_EQ(changes, 0);
    TCell* top = g.Cells.GetCell(0, 0);
    EXPECT_EQ(top->FontStyle(), fsBold);
    EXPECT_EQ(top->TextColor(), 0x0000AA);
    EXPECT_EQ(top->Color(), 0x00EEEE);
    // If silence were left on after the cell was set up, later colour changes by the user of the
    // store would go unreported.
    EXPECT_FALSE(top->GetNoNotify());
    TCell* child = g.Cells.GetCell(0, 1);
    EXPECT_EQ(child->TextColor(), 0) << "child rows keep black text";
    EXPECT_EQ(child->Color(), 0x00EEEE);
    // Only a new child row keeps black text: a column added later gives
    // every row, child rows too, the column's own font colour.
    auto later = std::make_unique<TGxTextColumn>();
    later->SetFontColor(0x00AA00);
    later->SetColor(0x00DDDD);
    const int col = g.Columns.Add(std::move(later))->GetIndex();
    // Three rows: the two top rows at 0 and 2 and the child at 1.
    for (int row = 0; row < 3; ++row) {
        EXPECT_EQ(g.Cells.GetCell(col, row)->TextColor(), 0x00AA00) << "row " << row;
        EXPECT_EQ(g.Cells.GetCell(col, row)->Color(), 0x00DDDD) << "row " << row;
    }
    EXPECT_EQ(changes, 0);
}

TEST(GxCells, RowOperationsKeepShownCountSortedAndTreeOrder)
{
    // What a and b mean depends on op: a position and a count for insert, a row and a 0 or 1 flag
    // for shown and visible, two rows for exchange and move, a parent and a position for child.
    // The other three fields are the state expected right after the step.
    struct Step {
        const char* op;
        int a, b;
        int rows, shown;
        bool sortedAfter;
    };
    struct Sequence {
        const char* name;
        std::vector<Step> steps;
    };
    // A row counts as shown only while it is both visible and not hidden by its parent. In "hidden
    // and collapsed" row 1 loses both flags but lowers the count once, from 2 to 1, and it takes
    // both flags to bring it back to 2. Hiding row 0 twice also subtracts once. Inserting at 3 in
    // a store of three rows appends, and exchanging a row with itself still clears Sorted.
    const Sequence sequences[] = {
        {"add and insert", {{"add", 3, 0, 3, 3, false}, {"insert", 3, 3, 6, 6, false}, {"insert", 0, 0, 6, 6, false}}},
        {"delete keeps sorted", {{"add", 4, 0, 4, 4, false}, {"sorted", 0, 0, 4, 4, true}, {"delete", 1, 0, 3, 3, true}}},
        {"move and exchange clear sorted",
         {{"add", 3, 0, 3, 3, false}, {"sorted", 0, 0, 3, 3, true}, {"exchange", 1, 1, 3, 3, false},
          {"sorted", 0, 0, 3, 3, true}, {"move", 0, 2, 3, 3, false}}},
        {"hidden and collapsed",
         {{"add", 2, 0, 2, 2, false}, {"shown", 1, 0, 2, 1, false}, {"visible", 1, 0, 2, 1, false},
          {"visible", 1, 1, 2, 1, false}, {"shown", 1, 1, 2, 2, false}, {"visible", 0, 0, 2, 1, false},
          {"visible", 0, 0, 2, 1, false}}},
        {"child under collapsed parent",
         {{"add", 2, 0, 2, 2, false}, {"collapse", 0, 0, 2, 2, false}, {"child", 0, 1, 3, 2, false},
          {"delete", 1, 0, 2, 2, false}}},
        {"clear", {{"add", 5, 0, 5, 5, false}, {"sorted", 0, 0, 5, 5, true}, {"clear", 0, 0, 0, 0, false}}},
        {"adding no rows still clears sorted",
         {{"add", 2, 0, 2, 2, false}, {"sorted", 0, 0, 2, 2, true}, {"add", 0, 0, 2, 2, false},
          {"sorted", 0, 0, 2, 2, true}, {"insert", 1, 0, 2, 2, false}}},
    };
    for (const Sequence& s : sequences) {
        SCOPED_TRACE(s.name);
        // One store for the whole sequence, so each step builds on the steps before it.
        StandInGrid g;
        g.Columns.Add(std::make_unique<TGxTextColumn>());
        TCells& cells = g.Cells;
        for (const Step& st : s.steps) {
            SCOPED_TRACE(st.op);
            // Copied to a std::string so that the comparisons below look at the characters and not
            // at the addresses of the literals.
            const std::string op = st.op;
            if (op == "add")
                cells.AddRows(st.a);
            else if (op == "insert")
                cells.InsertRows(st.a, st.b);
            else if (op == "delete")
                cells.DeleteRow(st.a);
            else if (op == "sorted")
                cells.Sorted = true;
            else if (op == "exchange")
                cells.ExchangeRows(st.a, st.b);
            else if (op == "move")
                cells.MoveRow(st.a, st.b);
            else if (op == "shown")
                cells.SetRowShown(st.a, st.b);
            else if (op == "visible")
                cells.SetRowVisible(st.a, st.b);
            else if (op == "collapse")
                cells.GetRow(st.a)->Expanded = false;
            else if (op == "child")
                cells.InsertChildRow(st.a, st.b);
            else if (op == "clear")
                cells.ClearRows();
            // Checked after each step, not only at the end, so the trace names the step at which a
            // count first went wrong.
            EXPECT_EQ(cells.RowCount(), st.rows);
            EXPECT_EQ(cells.ShownCount(), st.shown);
            EXPECT_EQ(cells.Sorted, st.sortedAfter);
        }
    }
}

TEST(GxCells, TreeRowsAndMovesCarryTheirCells)
{
    StandInGrid g;
    g.Columns.Add(std::make_unique<TGxTextColumn>());
    TCells& cells = g.Cells;
    cells.AddRows(3);
    for (int r = 0; r < 3; ++r)
        cells.GetCell(0, r)->SetAsString(QString::number(r));
    // Row 0 gets children at 1 and 2 (grandchild under 1).
    cells.InsertChildRow(0, 1);
    // A child of a child: its level is 2, as top rows are level 0.
    cells.InsertChildRow(1, 2);
    EXPECT_EQ(cells.GetRow(2)->Level, 2);
    EXPECT_EQ(cells.GetRow(2)->ParentRow, cells.GetRow(1));
    EXPECT_EQ(cells.GetRow(0)->ChildCount, 1);
    // Descendants include the grandchild, children do not, so row 0 has 2 of the former and 1 of
    // the latter.
    EXPECT_EQ(cells.GetDescendantCount(0), 2);
    EXPECT_EQ(cells.GetChildCount(0), 1);
    EXPECT_EQ(cells.GetDescendantCount(4), 0);
    EXPECT_EQ(cells.GetDescendantCount(3), 0);

    // The old rows 1 and 2 are now at 3 and 4, so this puts "2" at 3 and "1" at 4. The exchange
    // then swaps "0" at 0 with "1" at 4.
    cells.MoveRow(4, 3);
    EXPECT_EQ(cells.GetCell(0, 3)->GetAsString(), "2");
    cells.ExchangeRows(0, 4);
    EXPECT_EQ(cells.GetCell(0, 4)->GetAsString(), "0");
    EXPECT_EQ(cells.IndexOfRow(cells.GetRow(2)), 2);
}

// Rows put in among others: every column list and the row list open the
// same gap, so old rows keep their cells and their own state.
TEST(GxCells, InsertedRowsKeepEveryColumnInStepWithItsRows)
{
    StandInGrid g;
    g.Columns.Add(std::make_unique<TGxTextColumn>());
    auto flags = std::make_unique<TGxCheckBoxColumn>();
    flags->SetColor(0x00DDDD);
    g.Columns.Add(std::move(flags));
    TCells& cells = g.Cells;
    // Set before the rows are made, as new rows take their height from it; the inserted rows are
    // checked against 18 further down.
    cells.RowSize = 18;
    cells.AddRows(4);
    for (int r = 0; r < 4; ++r) {
        cells.GetCell(0, r)->SetAsString(QStringLiteral("r%1").arg(r));
        cells.GetCell(1, r)->SetAsBoolean(r % 2 == 1);
    }
    // Old rows 1, 2 and 3 each get a different mark, hidden, height 30 and selected, so a row
    // object that slipped against its cells could be recognised.
    cells.SetRowVisible(1, false);
    cells.GetRow(2)->Height = 30;
    cells.GetRow(3)->Selected = true;

    cells.InsertRows(1, 3);
    ASSERT_EQ(cells.RowCount(), 7);
    // Seven rows less the one hidden above: the inserted rows count as shown.
    EXPECT_EQ(cells.ShownCount(), 6);
    for (int r = 1; r <= 3; ++r) {
        SCOPED_TRACE(r);
        EXPECT_TRUE(cells.GetCell(0, r)->GetAsString().isEmpty());
        // The new cells must be of the class their own column makes, not plain text cells.
        EXPECT_NE(dynamic_cast<TBooleanCell*>(cells.GetCell(1, r)), nullptr);
        EXPECT_FALSE(cells.GetCell(1, r)->GetAsBoolean());
        EXPECT_EQ(cells.GetCell(1, r)->Color(), 0x00DDDD);
        EXPECT_EQ(cells.GetRow(r)->Height, 18);
        EXPECT_TRUE(cells.GetRow(r)->Visible);
        EXPECT_FALSE(cells.GetRow(r)->Selected);
    }
    // Where each old row is after three rows went in at index 1: row 0 stays and rows 1 to 3 move
    // down by three.
    const int moved[] = {0, 4, 5, 6};
    for (int old = 0; old < 4; ++old) {
        SCOPED_TRACE(old);
        const int r = moved[old];
        EXPECT_EQ(cells.GetCell(0, r)->GetAsString(), QStringLiteral("r%1").arg(old));
        EXPECT_EQ(cells.GetCell(1, r)->GetAsBoolean(), old % 2 == 1);
    }
    EXPECT_FALSE(cells.GetRow(4)->Visible);
    EXPECT_EQ(cells.GetRow(5)->Height, 30);
    EXPECT_TRUE(cells.GetRow(6)->Selected);
}

TEST(GxCells, ColumnsFollowTheCollection)
{
    StandInGrid g;
    g.Columns.Add(std::make_unique<TGxTextColumn>());
    g.Cells.AddRows(2);
    // The column arrives when there are rows already, so the store has to make a cell for each of
    // them, which the cell at row 1 proves.
    g.Columns.Add(std::make_unique<TGxCheckBoxColumn>());
    EXPECT_EQ(g.Cells.ColumnCount(), 2);
    EXPECT_NE(dynamic_cast<TBooleanCell*>(g.Cells.GetCell(1, 1)), nullptr);

    // The new cell column goes in at 1 and pushes the check box cells to 2; the move from 1 to 2
    // then brings them back to 1.
    g.Cells.InsertColumn(1);
    EXPECT_EQ(g.Cells.ColumnCount(), 3);
    g.Cells.MoveColumn(1, 2);
    EXPECT_NE(dynamic_cast<TBooleanCell*>(g.Cells.GetCell(1, 0)), nullptr);
    g.Cells.DeleteColumn(1);
    // The same index again: after the first deletion the remaining column has slid down to 1.
    g.Cells.DeleteColumn(1);

    // Deleting the only column empties the rows.
    g.Columns.Delete(0);
    EXPECT_EQ(g.Cells.ColumnCount(), 0);
    EXPECT_EQ(g.Cells.RowCount(), 0);
    EXPECT_EQ(g.Cells.ShownCount(), 0);
    // The emptied store has to stay usable, so a column and a row are added to it again.
    g.Columns.Add(std::make_unique<TGxTextColumn>());
    g.Cells.AddRows(1);
    EXPECT_EQ(g.Cells.RowCount(), 1);
}

TEST(GxCells, BadIndicesRaiseAndChangeNothing)
{
    StandInGrid g;
    g.Columns.Add(std::make_unique<TGxTextColumn>());
    g.Cells.AddRows(2);
    // The text sits in the last row, so a call that removed or moved a row before it threw would
    // be noticed at the end.
    g.Cells.GetCell(0, 1)->SetAsString("kept");
    EXPECT_THROW(g.Cells.GetCell(0, 2), std::out_of_range);
    EXPECT_THROW(g.Cells.GetCell(1, 0), std::out_of_range);
    EXPECT_THROW(g.Cells.GetCell(-1, 0), std::out_of_range);
    EXPECT_THROW(g.Cells.GetRow(-1), std::out_of_range);
    EXPECT_THROW(g.Cells.DeleteRow(2), std::out_of_range);
    // With two rows, position 2 would still be allowed, as it appends; 3 would leave a gap.
    EXPECT_THROW(g.Cells.InsertRows(3, 1), std::out_of_range);
    EXPECT_THROW(g.Cells.MoveRow(0, 2), std::out_of_range);
    EXPECT_THROW(g.Cells.ExchangeRows(-1, 0), std::out_of_range);
    EXPECT_THROW(g.Cells.InsertChildRow(5, 0), std::out_of_range);
    EXPECT_THROW(g.Cells.SetRowVisible(2, false), std::out_of_range);
    EXPECT_THROW(g.Cells.DeleteColumn(1), std::out_of_range);
    EXPECT_THROW(g.Cells.MoveColumn(0, 1), std::out_of_range);
    // The list has the right length but names row 0 twice and row 1 not at all. Applying it would
    // lose a row, so an order must be a true permutation.
    EXPECT_THROW(g.Cells.ApplyRowOrder({0, 0}), std::invalid_argument);
    EXPECT_EQ(g.Cells.RowCount(), 2);
    EXPECT_EQ(g.Cells.ShownCount(), 2);
    EXPECT_EQ(g.Cells.ColumnCount(), 1);
    EXPECT_EQ(g.Cells.GetCell(0, 1)->GetAsString(), "kept");
}

TEST(GxVirtualColumn, TextComesFromTheEventsAtTheStoresCoordinates)
{
    FixedFormat format;
    StandInGrid g;
    g.Columns.Add(std::make_unique<TGxTextColumn>());
    auto* v = g.Columns.Add(std::make_unique<TGxVirtualColumn>());
    g.Cells.AddRows(3);
    TCellInfo info;
    EXPECT_EQ(g.Cells.GetCell(1, 0)->GetAsString(), "") << "no handler: empty";
    // An empty text is no value of any other form, a date and time included
    // (a string cell alone reads an empty text as day zero).
    EXPECT_THROW(g.Cells.GetCell(1, 0)->GetAsBoolean(), EConvertError);
    EXPECT_THROW(g.Cells.GetCell(1, 0)->GetAsDateTime(), EConvertError);
    EXPECT_THROW(g.Cells.GetCell(1, 0)->GetAsFloat(), EConvertError);
    EXPECT_THROW(g.Cells.GetCell(1, 0)->GetAsInteger(), EConvertError);
    v->TextBefore = "[";
    v->TextAfter = "]";
    // The affixes are put around the text even when it is empty.
    EXPECT_EQ(v->GetDrawText(info), "[]");

    std::vector<std::string> calls;
    // The handler captures this by reference, so assigning to it later changes what the cells read
    // without any write to the store.
    QString answer = "42";
    v->OnGetText = [&](TGxVirtualColumn* s, int c, int r, QString& value) {
        EXPECT_EQ(s, v);
        calls.push_back("get " + std::to_string(c) + " " + std::to_string(r));
        value = answer;
    };
    v->OnSetText = [&](TGxVirtualColumn*, int c, int r, const QString& value) {
        calls.push_back("set " + std::to_string(c) + " " + std::to_string(r) + " " + value.toStdString());
    };
    EXPECT_EQ(g.Cells.GetCell(1, 2)->GetAsInteger(), 42);
    // The drawing code gets its text through the cell info, so the test fills it in by hand from
    // the cell.
    info.AsString = g.Cells.GetCell(1, 1)->GetAsString();
    EXPECT_EQ(v->GetDrawText(info), "[42]");
    // The affixes belong to the drawn text only; the cell info keeps the bare value.
    EXPECT_EQ(info.AsString, "42");
    // Two reads, two calls, in the order of the reads: GetDrawText works from the cell info and
    // does not ask the handler again.
    EXPECT_EQ(calls, (std::vector<std::string>{"get 1 2", "get 1 1"}));

    // The text is converted on each read, so an integer read that worked with "42" now raises.
    answer = "4x2";
    EXPECT_THROW(g.Cells.GetCell(1, 0)->GetAsInteger(), EConvertError);

    calls.clear();
    int changes = 0;
    g.Cells.OnCellChange = [&](TCells*, int, int) { ++changes; };
    g.Cells.GetCell(1, 1)->SetAsInteger(7);
    // A virtual cell passes the integer on to the event as text, and the handler gets the column
    // and row of the last lookup.
    EXPECT_EQ(calls, (std::vector<std::string>{"set 1 1 7"}));
    // One write to a virtual cell is reported twice, so a change handler must not take the number
    // of calls for the number of writes.
    EXPECT_EQ(changes, 2);

    // A raising OnSetText reports nothing.
    changes = 0;
    v->OnSetText = [](TGxVirtualColumn*, int, int, const QString&) { throw EConvertError("refused"); };
    EXPECT_THROW(g.Cells.GetCell(1, 1)->SetAsString("x"), EConvertError);
    // The event runs before any report is sent, so an error in it leaves the listeners
    // undisturbed.
    EXPECT_EQ(changes, 0);

    // Assign copies the affixes but not the events.
    TGxVirtualColumn other;
    other.Assign(*v);
    EXPECT_EQ(other.TextBefore, "[");
    EXPECT_FALSE(other.OnGetText);
}

// The results grid's columns: eight virtual ones formatting a record, the
// check box, the similarity bar and the group number.
TEST(GxVirtualColumn, ResultsGridColumnsBuildAndFill)
{
    FixedFormat format;
    struct Record {
        QString name, folder;
        double seconds;
        int bitRate, sampleRate, bits;
        qint64 size;
        QString date;
    };
    // The cells will hold plain pointers into this vector, so it has to be complete before they
    // are set: a later push_back could move the records and leave the pointers dangling.
    std::vector<Record> records;
    for (int i = 0; i < 5; ++i)
        records.push_back({QString("song%1.mp3").arg(i), "/music/", 180.0 + i, 320, 44100, 16, 1000000 + i,
                           "2024-01-0" + QString::number(i + 1)});

    StandInGrid g;
    g.Columns.BeginLoad();
    const char* names[] = {"File Name", "Folder", "Duration", "Bit Rate", "Sample Rate", "Bits", "Size", "Date"};
    std::vector<TGxVirtualColumn*> virtuals;
    // The check box comes first and takes index 0, which puts the eight virtual columns at 1 to 8,
    // the similarity at 9 and the group at 10. The numbers used below depend on this order.
    auto* check = g.Columns.Add(std::make_unique<TGxCheckBoxColumn>());
    check->Header().SetCaption("");
    for (int k = 0; k < 8; ++k) {
        auto* c = g.Columns.Add(std::make_unique<TGxVirtualColumn>());
        c->Header().SetCaption(names[k]);
        c->SetSortType(stCustom);
        // Adds the flag to the options the column already has instead of replacing them.
        c->SetOptions(c->Options() | coFullResort);
        // k is captured by value, because each handler has to keep its own number after the loop
        // has moved on; the grid is captured by reference and outlives the calls.
        c->OnGetText = [&records, &g, k](TGxVirtualColumn*, int, int row, QString& value) {
            // The record is found through the pointer in the row's first cell, not by using the
            // row number as an index into records, so the texts stay with their row when rows are
            // reordered.
            const auto* r = static_cast<const Record*>(g.Cells.GetCell(0, row)->ObjectReference);
            switch (k) {
            case 0: value = r->name; break;
            case 1: value = r->folder; break;
            case 2: value = QString::number(r->seconds); break;
            case 3: value = QString::number(r->bitRate); break;
            case 4: value = QString::number(r->sampleRate); break;
            case 5: value = QString::number(r->bits); break;
            case 6: value = QString::number(r->size); break;
            default: value = r->date; break;
            }
            (void)records;
        };
        virtuals.push_back(c);
    }
    auto* similarity = g.Columns.Add(std::make_unique<TGxProgressColumn>());
    similarity->SetLowValueBound(65);
    auto* group = g.Columns.Add(std::make_unique<TGxNumberColumn>());
    g.Columns.EndLoad();
    ASSERT_EQ(g.Columns.GetCount(), 11);
    ASSERT_EQ(g.Cells.ColumnCount(), 11);

    g.Cells.AddRows(int(records.size()));
    for (int r = 0; r < int(records.size()); ++r) {
        // Each cell of the row gets the same pointer, although the handlers look only at the one
        // in column 0.
        for (int c = 0; c < 11; ++c)
            g.Cells.GetCell(c, r)->ObjectReference = &records[size_t(r)];
        g.Cells.GetCell(0, r)->SetAsBoolean(r % 2 == 0);
        g.Cells.GetCell(9, r)->SetAsFloat(90.0 + r);
        // Integer division pairs the rows: rows 0 to 4 get the groups 1, 1, 2, 2, 3.
        g.Cells.GetCell(10, r)->SetAsInteger(r / 2 + 1);
    }
    EXPECT_EQ(g.Cells.GetCell(1, 3)->GetAsString(), "song3.mp3");
    // Column 3 is the duration, the third virtual column after the check box, and row 4 holds 180
    // + 4 seconds.
    EXPECT_EQ(g.Cells.GetCell(3, 4)->GetAsString(), "184");
    EXPECT_EQ(g.Cells.GetCell(8, 0)->GetAsString(), "2024-01-01");
    EXPECT_EQ(g.Cells.GetCell(0, 2)->GetAsInteger(), 1) << "a checked box reads 1";
    EXPECT_EQ(g.Cells.GetCell(9, 1)->GetAsFloat(), 91.0);
    TCellInfo info;
    // The number column draws from the float in the cell info, so 3.0 has to come out as "3"
    // without decimals.
    info.AsFloat = g.Cells.GetCell(10, 4)->GetAsFloat();
    EXPECT_EQ(group->GetDrawText(info), "3");
    EXPECT_EQ(check->Position(), 0);
    EXPECT_EQ(group->Position(), 10);
    // Eight columns stand to the left of the last virtual one, the check box and seven virtual
    // ones, each 80 wide, so it starts at 640.
    EXPECT_EQ(virtuals[7]->Left, 80 * 8);
}

}  // namespace cells_test
