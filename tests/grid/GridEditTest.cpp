// In-place editing with the real editors and keys: the event order and its
// refusals, Esc, Ctrl+Enter, a typed key replacing the text, the input line,
// an external editor keeping its events, placement at the body's left edge,
// structural changes ending an edit, and a failing write at an event edge.
#include "ColumnTestSupport.h"
#include "WorkedGrid.h"

#include "grid/GxConvert.h"
#include "grid/GxSpinEdit.h"

#include <QAbstractButton>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <utility>

using namespace gridtest;
using Log = std::vector<std::string>;

namespace {

// A shown, active window holding an editable grid.
struct EditWindow {
    QWidget window;
    WorkedGrid w{3, 6};
    TGxGrid& g = w.grid;

    EditWindow()
    {
        auto* layout = new QVBoxLayout(&window);
        layout->addWidget(&g);
        for (int c = 0; c < 3; ++c) {
            TGxCustomColumn* col = g.Columns()->GetItem(c);
            col->SetOptions(col->Options() | coEditing);
        }
        window.resize(400, 300);
        window.show();
        window.activateWindow();
        (void)QTest::qWaitForWindowActive(&window);
        g.setFocus();
    }

    void logEditing()
    {
        auto& log = w.log;
        g.OnBeforeEdit = [&](TGxCustomGridControl*, int, int, bool&) { log.push_back("before"); };
        g.OnApplyEditText = [&](TGxCustomGridControl*, int, int, QString& v) { log.push_back("text " + v.toStdString()); };
        g.OnEditEnter = [&](TGxCustomGridControl*) { log.push_back("enter"); };
        g.OnEdit = [&](TGxCustomGridControl*, int, int, const QString& v) { log.push_back("edit " + v.toStdString()); };
        g.OnEditAccept = [&](TGxCustomGridControl*, int, int, const QString&, bool&) { log.push_back("accept"); };
        g.OnEditText = [&](TGxCustomGridControl*, int, int, QString&) { log.push_back("edittext"); };
        g.OnAfterEdit = [&](TGxCustomGridControl*, int, int, const QString& v) { log.push_back("after " + v.toStdString()); };
        g.OnEndEditing = [&](TGxCustomGridControl*, int, int, QString&, bool&) { log.push_back("ending"); };
        g.OnEditExit = [&](TGxCustomGridControl*) { log.push_back("exit"); };
    }

    TGxCustomEdit* editor() const { return g.FEditor; }
};

// Presses OK on the next modal message box, returning its text.
QString answerErrorBox()
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 10000) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            const QString text = box->text();
            box->button(QMessageBox::Ok)->click();
            return text;
        }
    }
    return QString();
}

} // namespace

TEST(GridEdit, EventOrderFromStartToEnter)
{
    EditWindow e;
    e.logEditing();
    e.g.EditCell(1, 2, QString());
    ASSERT_NE(e.editor(), nullptr);
    EXPECT_TRUE(e.editor()->isVisible());
    EXPECT_EQ(e.editor()->parentWidget(), e.g.viewport());
    EXPECT_EQ(e.editor()->text(), "b2");
    EXPECT_EQ(e.w.log, Log({"before", "text b2", "enter"})) << "no OnEdit for the cell's own text";
    e.g.EditCell(1, 2, QString());
    EXPECT_EQ(e.w.log.size(), 3u) << "the edited cell again: nothing";

    QTest::keyClicks(e.editor(), "xy");
    QTest::keyClick(e.editor(), Qt::Key_Return);
    EXPECT_EQ(e.w.log, Log({"before", "text b2", "enter", "edit b2x", "edit b2xy", "accept", "edittext",
                            "after b2xy", "ending", "exit"}));
    EXPECT_EQ(e.g.GetCells(1, 2), "b2xy");
    EXPECT_FALSE(e.g.IsEditing());
    EXPECT_TRUE(e.g.hasFocus()) << "the focus is back on the grid";

    // The column's editor, emptied for its next edit, reports no edit of its own.
    e.w.log.clear();
    e.g.EditCell(1, 3, QString());
    EXPECT_EQ(e.w.log, Log({"before", "text b3", "enter"}));
}

TEST(GridEdit, AnEditEndedAsItsEditorIsPlacedGetsNoEnterAfterItsExit)
{
    // Placing the editor measures the rows; a measuring handler there ends
    // the edit. OnEditEnter then came after OnEditExit, for an edit that
    // was over.
    const std::vector<std::pair<const char*, std::function<void(TGxGrid&)>>> ways = {
        {"EditCell", [](TGxGrid& g) { g.EditCell(1, 2, QString()); }},
        {"EditCellWithKey", [](TGxGrid& g) { g.EditCellWithKey(1, 2, QStringLiteral("k")); }},
    };
    for (const auto& [name, edit] : ways) {
        SCOPED_TRACE(name);
        EditWindow e;
        e.logEditing();
        bool ending = false;
        e.g.OnMeasuringRowHeight = [&](TGxCustomGridControl*, int, int&) {
            if (e.g.IsEditing() && !std::exchange(ending, true))
                e.g.EndEdit();
        };
        edit(e.g);
        ASSERT_TRUE(ending);
        EXPECT_FALSE(e.g.IsEditing());
        EXPECT_EQ(e.editor(), nullptr);
        ASSERT_FALSE(e.w.log.empty());
        EXPECT_EQ(e.w.log.back(), "exit");
        EXPECT_EQ(std::count(e.w.log.begin(), e.w.log.end(), std::string("enter")), 0);
        EXPECT_EQ(e.g.GetCells(1, 2), "b2");
    }
}

TEST(GridEdit, RefusalsEscapeAndCtrlEnter)
{
    EditWindow e;
    // OnEditAccept refuses: nothing written, the editor still closes.
    e.g.OnEditAccept = [](TGxCustomGridControl*, int, int, const QString&, bool& accept) { accept = false; };
    e.g.EditCell(0, 1, "new");
    QTest::keyClick(e.editor(), Qt::Key_Return);
    EXPECT_EQ(e.g.GetCells(0, 1), "a1");
    EXPECT_FALSE(e.g.IsEditing());
    e.g.OnEditAccept = nullptr;

    // OnEndEditing refuses: the editor stays.
    bool refuse = true;
    e.g.OnEndEditing = [&](TGxCustomGridControl*, int, int, QString&, bool& accept) { accept = !refuse; };
    e.g.EditCell(0, 1, QString());
    QTest::keyClick(e.g.FEditor, Qt::Key_Return);
    EXPECT_TRUE(e.g.IsEditing());
    EXPECT_TRUE(e.g.FEditor->isVisible());
    refuse = false;

    // Ctrl+Enter does not end; Esc ends without applying.
    QTest::keyClicks(e.g.FEditor, "Z");
    QTest::keyClick(e.g.FEditor, Qt::Key_Return, Qt::ControlModifier);
    EXPECT_TRUE(e.g.IsEditing());
    TGxCustomEdit* editor = e.g.FEditor;
    QTest::keyClick(editor, Qt::Key_Escape);
    EXPECT_FALSE(e.g.IsEditing());
    EXPECT_FALSE(editor->isVisible());
    EXPECT_EQ(e.g.GetCells(0, 1), "a1") << "Esc discards the typed Z";

    // With goEscClearEdit, Esc empties the editor and editing goes on.
    e.g.SetOptions(e.g.Options() | goEscClearEdit);
    e.g.EditCell(2, 3, QString());
    QTest::keyClick(e.g.FEditor, Qt::Key_Escape);
    EXPECT_TRUE(e.g.IsEditing());
    EXPECT_EQ(e.g.FEditor->text(), "");
}

TEST(GridEdit, TypedKeyReplacesTheTextAndTabEnds)
{
    EditWindow e;
    e.logEditing();
    e.g.EditCellWithKey(2, 4, u'q');
    ASSERT_TRUE(e.g.IsEditing());
    EXPECT_EQ(e.g.FEditor->text(), "q");
    EXPECT_EQ(e.w.log, Log({"before", "edit q", "enter"}));
    QTest::keyClick(e.g.FEditor, Qt::Key_Tab);
    EXPECT_FALSE(e.g.IsEditing());
    EXPECT_EQ(e.g.GetCells(2, 4), "q");
}

TEST(GridEdit, ReadOnlyRefusedColumnsAndBeforeEdit)
{
    EditWindow e;
    e.g.ReadOnly = true;
    e.g.EditCell(0, 0, QString());
    EXPECT_FALSE(e.g.IsEditing());
    e.g.ReadOnly = false;
    TGxCustomColumn* c = e.g.Columns()->GetItem(0);
    c->SetOptions(c->Options() & ~coEditing);
    e.g.EditCell(0, 0, QString());
    EXPECT_FALSE(e.g.IsEditing());
    e.g.OnBeforeEdit = [](TGxCustomGridControl*, int, int, bool& accept) { accept = false; };
    e.g.EditCell(1, 0, QString());
    EXPECT_FALSE(e.g.IsEditing());
    e.g.EditCell(1, 99, QString());
    EXPECT_FALSE(e.g.IsEditing());
}

TEST(GridEdit, EnterInTheInputLineAddsARowWithDefaults)
{
    EditWindow e;
    e.g.SetOptions(e.g.Options() | goInput);
    e.g.Columns()->GetItem(2)->SetDefaultValue("dflt");
    int added = 0;
    e.g.OnInputAdded = [&](TGxCustomGridControl*) { ++added; };
    e.g.EditInputCell(e.g.Columns()->GetItem(0), QString());
    ASSERT_TRUE(e.g.GridState & gsInputEditing);
    EXPECT_TRUE(e.g.InputSelected());
    EXPECT_TRUE(e.g.Columns()->GetItem(0)->InputMark);
    QTest::keyClicks(e.g.FEditor, "new");
    QTest::keyClick(e.g.FEditor, Qt::Key_Return);
    ASSERT_EQ(e.g.GetRowCount(), 7);
    EXPECT_EQ(e.g.GetCells(0, 6), "new");
    EXPECT_EQ(e.g.GetCells(1, 6), "");
    EXPECT_EQ(e.g.GetCells(2, 6), "dflt");
    EXPECT_EQ(added, 1);
    EXPECT_EQ(e.g.Columns()->GetItem(0)->InputValue(), "");
    EXPECT_EQ(e.g.FEditor->text(), "") << "the editor shows the emptied input value";

    // A refused input adds nothing.
    e.g.OnInputAccept = [](TGxCustomGridControl*, bool& accept) { accept = false; };
    QTest::keyClicks(e.g.FEditor, "x");
    QTest::keyClick(e.g.FEditor, Qt::Key_Return);
    EXPECT_EQ(e.g.GetRowCount(), 7);
    EXPECT_EQ(added, 1);
}

// The handlers of a row added from the input line, or of the cells it
// writes, may take the row away: the addition ends quietly, and what was
// not written stays in the input line.
TEST(GridEdit, InputRowHandlersThatTakeTheRowAwayEndTheAdditionQuietly)
{
    struct Case {
        const char* name;
        bool onData;  // else on the first cell written
        bool clear;   // else delete the new row
    };
    for (const Case& c : {Case{"data change clears", true, true}, Case{"data change deletes the row", true, false},
                          Case{"cell change clears", false, true}, Case{"cell change deletes the row", false, false}}) {
        SCOPED_TRACE(c.name);
        EditWindow e;
        e.g.SetOptions(e.g.Options() | goInput | goUseDefaultValues);
        e.g.Columns()->GetItem(0)->SetInputValue("x0");
        e.g.Columns()->GetItem(1)->SetInputValue("x1");
        e.g.Columns()->GetItem(2)->SetDefaultValue("dflt");
        int added = 0;
        e.g.OnInputAdded = [&](TGxCustomGridControl*) { ++added; };
        bool done = false;
        auto act = [&](int row) {
            if (std::exchange(done, true))
                return;
            if (c.clear)
                e.g.ClearRows();
            else
                e.g.DeleteRow(row);
        };
        if (c.onData)
            e.g.OnDataChange = [&](TGxCustomGridControl*, TDataChange, int row) { act(row); };
        else
            e.g.OnChange = [&](TGxCustomGridControl*, int, int row) { act(row); };
        EXPECT_NO_THROW(e.g.AddInputRow());
        EXPECT_EQ(e.g.GetRowCount(), c.clear ? 0 : 6);
        EXPECT_EQ(added, 0);
        EXPECT_TRUE(e.g.FSelectedRow == -1 || e.g.IsValidRow(e.g.FSelectedRow));
        // The value of the second column was never written anywhere.
        EXPECT_EQ(e.g.Columns()->GetItem(1)->InputValue(), "x1");
    }
}

TEST(GridEdit, KeysTypedInTheEditorGoThroughTheGridsKeyHandling)
{
    EditWindow e;
    Log keys;
    e.g.OnKeyDown = [&](TGxCustomGridControl*, int& key, Qt::KeyboardModifiers) {
        keys.push_back("down " + std::to_string(key));
        if (key == Qt::Key_F5)
            key = 0;
    };
    e.g.OnKeyPress = [&](TGxCustomGridControl*, QChar& key) {
        keys.push_back("press " + QString(key).toStdString());
        if (key == u'#')
            key = QChar();  // swallowed
        else if (key == u'a')
            key = u'A';  // typed as another character
    };
    e.g.OnKeyUp = [&](TGxCustomGridControl*, int& key, Qt::KeyboardModifiers) {
        keys.push_back("up " + std::to_string(key));
    };
    int dblClicks = 0;
    e.g.OnDblClick = [&](TGxCustomGridControl*) { ++dblClicks; };

    e.g.EditCell(1, 2, QString());
    ASSERT_NE(e.editor(), nullptr);
    QTest::keyClick(e.editor(), Qt::Key_X);
    EXPECT_EQ(keys, Log({"down " + std::to_string(Qt::Key_X), "press x", "up " + std::to_string(Qt::Key_X)}));
    keys.clear();
    QTest::keyClick(e.editor(), Qt::Key_NumberSign, Qt::NoModifier);
    QTest::keyClick(e.editor(), Qt::Key_A);
    QTest::keyClick(e.editor(), Qt::Key_F5);
    EXPECT_EQ(e.editor()->text(), "b2xA") << "the grid's handlers swallow and replace characters";
    // An arrow the editor keeps (no goArrowKeyExitEditing) still reaches OnKeyDown.
    keys.clear();
    QTest::keyClick(e.editor(), Qt::Key_Left);
    EXPECT_EQ(keys.front(), "down " + std::to_string(Qt::Key_Left));
    EXPECT_TRUE(e.g.IsEditing());

    // A double click in the editor is the grid's double click.
    QTest::mouseDClick(e.editor(), Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(dblClicks, 1);

    // Enter ends the edit, and the grid's handler sees it too.
    keys.clear();
    QTest::keyClick(e.editor(), Qt::Key_Return);
    EXPECT_FALSE(e.g.IsEditing());
    EXPECT_EQ(keys.front(), "down " + std::to_string(Qt::Key_Return));
    EXPECT_EQ(e.g.GetCells(1, 2), "b2xA");
}

TEST(GridEdit, ExternalEditorWithItsOwnEventsIsNotHooked)
{
    EditWindow e;
    TGxEdit external;
    int ownChanges = 0;
    external.OnChange = [&](TGxCustomEdit*) { ++ownChanges; };
    TGxCustomColumn* c = e.g.Columns()->GetItem(0);
    c->InplaceEdit = &external;
    e.g.SetOptions(e.g.Options() | goInplaceEditEvents);
    int gridEdits = 0;
    e.g.OnEdit = [&](TGxCustomGridControl*, int, int, const QString&) { ++gridEdits; };
    e.g.EditCell(0, 0, QString());
    ASSERT_EQ(e.g.FEditor, &external);
    QTest::keyClicks(&external, "k");
    EXPECT_EQ(gridEdits, 0);
    EXPECT_GT(ownChanges, 0);
    QTest::keyClick(&external, Qt::Key_Escape);
    EXPECT_TRUE(e.g.IsEditing()) << "the grid's keys do not apply";
    e.g.ApplyEdit();
    e.g.EndEdit();
    EXPECT_EQ(e.g.GetCells(0, 0), "a0k");
    external.setParent(nullptr);
}

TEST(GridEdit, AnExternalEditorOutlivesTheGridThatShowedIt)
{
    // The grid takes the program's editor as a child to show it; going, it
    // took the editor down with its children, and the program's own
    // pointer was left dangling.
    for (const bool open : {false, true}) {
        SCOPED_TRACE(open ? "edit open" : "edit ended");
        QWidget form;
        auto* external = new TGxEdit(&form);
        const QPointer<TGxEdit> alive(external);
        auto grid = std::make_unique<TGxGrid>(&form);
        grid->Columns()->Add(std::make_unique<TGxTextColumn>())->SetOptions(coEditing | kDefaultColumnOptions);
        grid->AddRow(2);
        grid->Columns()->GetItem(0)->InplaceEdit = external;
        form.show();
        grid->EditCell(0, 1, QString());
        ASSERT_EQ(grid->FEditor, external);
        if (!open)
            grid->EndEdit();
        grid.reset();
        ASSERT_TRUE(alive);
        EXPECT_EQ(external->parentWidget(), &form);
        EXPECT_FALSE(external->isVisible());
    }
}

TEST(GridEdit, EditorStartsAtTheBodysLeftEdgeWhenScrolled)
{
    EditWindow e;
    e.g.SetOptions(e.g.Options() | goIndicator);
    e.g.Columns()->GetItem(0)->SetWidth(300);
    e.g.Columns()->GetItem(1)->SetWidth(300);
    QApplication::processEvents();
    e.g.HorzScrollBar()->SetPosition(350);
    QApplication::processEvents();
    const TRect cell = e.g.GetCellRect(1, 2);
    ASSERT_LT(cell.Left, e.g.GetBodyRect().Left);
    e.g.EditCell(1, 2, QString());
    const QRect r = e.g.FEditor->geometry();
    EXPECT_EQ(r.left(), e.g.GetBodyRect().Left + 1) << "at the body's edge, one pixel in like every side";
    EXPECT_EQ(r.right() + 1, cell.Right - 1 - 1) << "right edge kept (less the missing grid line and a pixel)";
}

TEST(GridEdit, StructuralChangesEndAnEditAnyway)
{
    EditWindow e;
    e.g.OnEndEditing = [](TGxCustomGridControl*, int, int, QString&, bool& accept) { accept = false; };
    struct Case {
        const char* what;
        std::function<void()> change;
    };
    const Case cases[] = {
        {"delete", [&] { e.g.DeleteRow(2); }},
        {"delete column", [&] { e.g.Columns()->Delete(2); }},
        {"clear", [&] { e.g.ClearRows(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        e.g.AddRow(3);
        e.g.EditCell(0, 2, QString());
        ASSERT_TRUE(e.g.IsEditing());
        c.change();
        EXPECT_FALSE(e.g.IsEditing());
        EXPECT_EQ(e.g.FEditor, nullptr);
    }
}

// Rows put in or moved end an open edit as any edit ends: OnEndEditing
// hears of it, and when it refuses, the edit stays open on its own row,
// with the editor over it and the typed text going there on Enter.
TEST(GridEdit, RowsInsertedOrMovedEndTheEditAsAnyEditEnds)
{
    struct Case {
        const char* what;
        std::function<void(TGxGrid&)> change;
        int editRowAfter;  // where the edited row "a2" is afterwards
    };
    const Case cases[] = {
        {"insert above", [](TGxGrid& g) { g.InsertRows(0, 2); }, 4},
        {"insert below", [](TGxGrid& g) { g.InsertRows(4, 1); }, 2},
        {"move the row down", [](TGxGrid& g) { g.MoveRow(2, 4); }, 4},
        {"move a row from above", [](TGxGrid& g) { g.MoveRow(0, 3); }, 1},
        {"exchange the row", [](TGxGrid& g) { g.ExchangeRows(2, 5); }, 5},
    };
    for (const Case& c : cases) {
        for (bool refuse : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (refuse ? ", ending refused" : ""));
            EditWindow e;
            int endings = 0;
            e.g.OnEndEditing = [&](TGxCustomGridControl*, int, int row, QString&, bool& accept) {
                ++endings;
                EXPECT_EQ(row, 2);
                accept = !refuse;
            };
            e.g.EditCell(0, 2, QString());
            ASSERT_TRUE(e.g.IsEditing());
            QTest::keyClicks(e.editor(), "typed");
            c.change(e.g);
            const bool exchange = std::string(c.what) == "exchange the row";
            // An exchange keeps the rows and the edit on its own.
            EXPECT_EQ(endings, exchange ? 0 : 1);
            if (!refuse && !exchange) {
                EXPECT_FALSE(e.g.IsEditing());
                EXPECT_EQ(e.g.GetCells(0, c.editRowAfter), "a2") << "ending drops what was typed";
                continue;
            }
            ASSERT_TRUE(e.g.IsEditing());
            EXPECT_EQ(e.g.FEditRow, c.editRowAfter);
            const TRect cell = e.g.GetCellRect(0, c.editRowAfter);
            EXPECT_LE(std::abs(e.editor()->geometry().center().y() - (cell.Top + cell.Bottom) / 2), 2);
            e.g.OnEndEditing = nullptr;
            QTest::keyClick(e.editor(), Qt::Key_Return);
            EXPECT_EQ(e.g.GetCells(0, c.editRowAfter), "a2typed");
        }
    }
}

TEST(GridEdit, FailingWriteShowsTheErrorBoxAndKeepsTheEditOpen)
{
    EditWindow e;
    // A number column whose float cells refuse free text, edited through an
    // external plain edit.
    auto* number = e.g.Columns()->Add(std::make_unique<TGxNumberColumn>());
    number->SetOptions(number->Options() | coEditing);
    TGxEdit external;
    number->InplaceEdit = &external;
    e.g.EditCell(3, 1, QString());
    ASSERT_EQ(e.g.FEditor, &external);
    external.setText("abc");
    QString shown;
    QTimer::singleShot(0, [&] { shown = answerErrorBox(); });
    QTest::keyClick(&external, Qt::Key_Return);
    EXPECT_EQ(shown, "'abc' is not a valid floating point value");
    EXPECT_TRUE(e.g.IsEditing());
    EXPECT_TRUE(external.isVisible());
    EXPECT_EQ(e.g.GetCells(3, 1), "0");
    external.setText("2.5");
    QTest::keyClick(&external, Qt::Key_Return);
    EXPECT_FALSE(e.g.IsEditing());
    EXPECT_EQ(e.g.GetCells(3, 1), "2.5");
    external.setParent(nullptr);
}

TEST(GridEdit, EnterAndExitFollowTheFocusIntoAndOutOfTheGridAndItsEditor)
{
    EditWindow e;
    QLineEdit other;
    e.window.layout()->addWidget(&other);
    other.setFocus();
    QApplication::processEvents();
    e.logEditing();
    auto& log = e.w.log;
    e.g.OnEnter = [&](TGxCustomGridControl*) { log.push_back("grid enter"); };
    e.g.OnExit = [&](TGxCustomGridControl*) { log.push_back("grid exit"); };

    // A click (below the rows) brings the focus in; the editor taking it
    // over is no exit of the grid, and Esc handing it back is no enter.
    QTest::mouseClick(e.g.viewport(), Qt::LeftButton, {}, QPoint(30, e.g.GetRowRect(5).Bottom + 10));
    EXPECT_TRUE(e.g.hasFocus());
    EXPECT_EQ(log, Log({"grid enter"}));
    log.clear();
    e.g.EditCell(1, 2, QString());
    ASSERT_TRUE(e.editor() && e.editor()->hasFocus());
    QTest::keyClick(e.editor(), Qt::Key_Escape);
    EXPECT_TRUE(e.g.hasFocus());
    EXPECT_EQ(log, Log({"before", "text b2", "enter", "ending", "exit"}));

    // Another window taking the focus in the middle of an edit moves
    // nothing: the edit stays open and coming back is no enter.
    e.g.EditCell(0, 3, QString());
    QTest::keyClicks(e.editor(), "z");
    log.clear();
    QWidget popup;
    popup.resize(100, 50);
    popup.show();
    popup.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&popup));
    e.window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&e.window));
    EXPECT_TRUE(e.g.IsEditing());
    EXPECT_TRUE(log.empty());

    // Clicking another control leaves the editor and the grid: the edit is
    // applied and ended first, then the grid's exit fires.
    QTest::mouseClick(&other, Qt::LeftButton);
    ASSERT_TRUE(other.hasFocus());
    EXPECT_EQ(e.g.GetCells(0, 3), "a3z");
    EXPECT_EQ(log, Log({"accept", "edittext", "after a3z", "ending", "exit", "grid exit"}));
    log.clear();
    QTest::keyClick(&other, Qt::Key_Backtab);
    EXPECT_TRUE(e.g.hasFocus());
    EXPECT_EQ(log, Log({"grid enter"}));
}

namespace {

QPoint CellCentre(TGxGrid& g, int col, int row)
{
    return g.GetCellRect(col, row).ToQRect().center();
}

} // namespace

// The editor holds what the cell holds, however long, and a click in and a
// click out writes that back unchanged; the column's limit bounds typing only.
TEST(GridEdit, EnteringAndLeavingACellLeavesItsTextWhole)
{
    EditWindow e;
    auto* text = static_cast<TGxTextColumn*>(e.g.Columns()->GetItem(1));
    struct Case {
        int maxLength;
        int length;
    };
    // The handler outlives the loop (the typing below applies edits too), so
    // what it writes to must as well.
    QString applied;
    e.g.OnAfterEdit = [&](TGxCustomGridControl*, int, int, const QString& v) { applied = v; };
    for (const Case c : {Case{0, 40000}, Case{10, 20}}) {
        SCOPED_TRACE(::testing::Message() << "MaxLength " << c.maxLength << ", " << c.length << " characters");
        text->SetMaxLength(c.maxLength);
        const QString whole = QString(c.length - 3, u'x') + QStringLiteral("end");
        e.g.SetCells(1, 2, whole);
        applied.clear();
        QTest::mouseClick(e.g.viewport(), Qt::LeftButton, {}, CellCentre(e.g, 1, 2));
        ASSERT_TRUE(e.g.IsEditing());
        EXPECT_EQ(e.editor()->text().size(), c.length);
        QTest::mouseClick(e.g.viewport(), Qt::LeftButton, {}, CellCentre(e.g, 0, 4));
        ASSERT_NE(e.g.FEditRow, 2);
        EXPECT_EQ(applied.size(), c.length);
        EXPECT_EQ(e.g.GetCells(1, 2), whole);
    }
    // Typing stops at the limit, or at the length of a longer text it started with.
    QTest::mouseClick(e.g.viewport(), Qt::LeftButton, {}, CellCentre(e.g, 1, 2));
    ASSERT_TRUE(e.g.IsEditing());
    QTest::keyClicks(e.editor(), QStringLiteral("yz"));
    QTest::keyClick(e.editor(), Qt::Key_Return);
    EXPECT_EQ(e.g.GetCells(1, 2), QString(17, u'x') + QStringLiteral("end"));
    text->SetMaxLength(4);
    QTest::mouseClick(e.g.viewport(), Qt::LeftButton, {}, CellCentre(e.g, 1, 3));
    ASSERT_TRUE(e.g.IsEditing());
    QTest::keyClicks(e.editor(), QStringLiteral("12345"));
    QTest::keyClick(e.editor(), Qt::Key_Return);
    EXPECT_EQ(e.g.GetCells(1, 3), QStringLiteral("b312"));
}

// A number cell opens with the value it holds, in the form it shows it, and a
// plain Enter stores that value again.
TEST(GridEdit, ANumberCellKeepsItsValueThroughAnEdit)
{
    EditWindow e;
    auto* number = e.g.Columns()->Add(std::make_unique<TGxNumberColumn>());
    number->SetOptions(number->Options() | coEditing);
    const int col = number->GetIndex();
    for (double value : {0.00001, 1e20, 2.5e-7}) {
        SCOPED_TRACE(value);
        e.g.SetCells(col, 1, FloatToText(value));
        QTest::mouseClick(e.g.viewport(), Qt::LeftButton, {}, CellCentre(e.g, col, 1));
        ASSERT_TRUE(e.g.IsEditing());
        EXPECT_EQ(e.editor()->text(), FloatToText(value));
        QTest::keyClick(e.editor(), Qt::Key_Return);
        ASSERT_FALSE(e.g.IsEditing());
        EXPECT_EQ(e.g.GetCells(col, 1), FloatToText(value));
    }
}

// Entering a number cell and leaving it, by Enter or by a click elsewhere,
// leaves the cell as it was, also when its editor cannot show the value as it
// is: a sign the column does not take, a value outside the column's range.
// What the user types is still taken as the editor makes it.
TEST(GridEdit, ANumberCellIsUnchangedByEnteringAndLeavingIt)
{
    EditWindow e;
    auto* number = e.g.Columns()->Add(std::make_unique<TGxNumberColumn>());
    number->SetOptions(number->Options() | coEditing);
    const int col = number->GetIndex();
    struct Case {
        TGxNumberEditOptions options;
        double min;
        double max;
        double value;
    };
    const Case cases[] = {
        {eoAllowFloat, 0, 0, -5},                 // no signs: the editor still shows -5
        {eoAllowFloat | eoAllowSigns, 0, 10, 25}, // above the range: the editor shows 10
        {eoAllowFloat | eoAllowSigns, 1, 10, -2.5},
    };
    for (const Case& c : cases) {
        for (bool byEnter : {true, false}) {
            SCOPED_TRACE(::testing::Message() << c.value << (byEnter ? " left by Enter" : " left by a click"));
            number->EditOptions = c.options;
            number->Min = c.min;
            number->Max = c.max;
            e.g.SetCells(col, 1, FloatToText(c.value));
            QTest::mouseClick(e.g.viewport(), Qt::LeftButton, {}, CellCentre(e.g, col, 1));
            ASSERT_TRUE(e.g.IsEditing());
            if (byEnter)
                QTest::keyClick(e.editor(), Qt::Key_Return);
            else
                QTest::mouseClick(e.g.viewport(), Qt::LeftButton, {}, CellCentre(e.g, 0, 4));
            ASSERT_NE(e.g.FEditRow, 1);
            EXPECT_EQ(e.g.GetCells(col, 1), FloatToText(c.value));
        }
    }
    number->EditOptions = eoAllowFloat;
    number->Min = number->Max = 0;
    e.g.SetCells(col, 1, QStringLiteral("-5"));
    QTest::mouseClick(e.g.viewport(), Qt::LeftButton, {}, CellCentre(e.g, col, 1));
    ASSERT_TRUE(e.g.IsEditing());
    QTest::keyClick(e.editor(), Qt::Key_End);
    QTest::keyClick(e.editor(), Qt::Key_7);
    QTest::keyClick(e.editor(), Qt::Key_Return);
    // Without signs the sign cannot be typed, but the cell's own is kept:
    // what the editor showed is what is written.
    EXPECT_EQ(e.g.GetCells(col, 1), QStringLiteral("-57"));
}


// A number is typed into a cell or the input line of a number column from
// its first character on, also the first time that column's editor shows
// (the editor then writes its value, 0, into itself): "-5" is -5, never 5.
// An edit begun by a typed key is prepared as one begun on the cell: the
// number column's precision reaches its editor either way.
TEST(GridEdit, EveryWayIntoANumberEditShowsTheColumnsPrecision)
{
    FixedFormat stop(u'.');
    enum Way { Cell, CellKey, Input, InputKey };
    for (Way way : {Cell, CellKey, Input, InputKey}) {
        SCOPED_TRACE(int(way));
        EditWindow e;
        e.g.SetOptions(e.g.Options() | goInput);
        auto* number = e.g.Columns()->Add(std::make_unique<TGxNumberColumn>());
        number->SetOptions(number->Options() | coEditing);
        number->EditOptions = eoAllowFloat | eoAllowSigns;
        number->Precision = 2;
        const int col = number->GetIndex();
        e.g.SetCells(col, 2, QStringLiteral("1"));
        number->SetInputValue(QStringLiteral("1"));
        switch (way) {
        case Cell:
            e.g.EditCell(col, 2, QString());
            break;
        case CellKey:
            e.g.EditCellWithKey(col, 2, QStringLiteral("1"));
            break;
        case Input:
            e.g.SetInputSelected(true);
            e.g.EditInputCell(number, QString());
            break;
        case InputKey:
            e.g.SetInputSelected(true);
            e.g.SelectInputColumn(col);
            e.g.EditInputCellWithKey(col, QStringLiteral("1"));
            break;
        }
        ASSERT_NE(e.editor(), nullptr);
        if (way == CellKey || way == InputKey)
            EXPECT_EQ(e.editor()->text(), QStringLiteral("1")) << "the typed text stays as typed";
        QTest::keyClick(e.editor(), Qt::Key_Up);
        EXPECT_EQ(e.editor()->text(), QStringLiteral("2.00"));
    }
}

TEST(GridEdit, ANumberTypedFromItsFirstCharacterIsTakenWhole)
{
    FixedFormat stop(u'.');
    struct Case {
        const char* typed;
        const char* cell;
    };
    const Case cases[] = {{"-5", "-5"}, {".5", "0.5"}, {"5", "5"}, {"-.25", "-0.25"}};
    for (bool inputLine : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::Message() << c.typed << (inputLine ? " in the input line" : " in a cell"));
            EditWindow e;  // a new column, whose editor has never been shown
            e.g.SetOptions(e.g.Options() | goInput);
            auto* number = e.g.Columns()->Add(std::make_unique<TGxNumberColumn>());
            number->SetOptions(number->Options() | coEditing);
            number->EditOptions = eoAllowFloat | eoAllowSigns;
            const int col = number->GetIndex();
            const QString typed = QString::fromLatin1(c.typed);
            if (inputLine) {
                e.g.SetInputSelected(true);
                e.g.SelectInputColumn(col);
                e.g.EditInputCellWithKey(col, typed.left(1));
                ASSERT_TRUE(e.g.GridState & gsInputEditing);
            } else {
                e.g.EditCellWithKey(col, 2, typed.left(1));
                ASSERT_TRUE(e.g.IsEditing());
            }
            QTest::keyClicks(e.editor(), typed.mid(1));
            EXPECT_EQ(e.editor()->text(), typed);
            if (inputLine) {
                QTest::keyClick(e.editor(), Qt::Key_Return);
                ASSERT_EQ(e.g.GetRowCount(), 7);
                EXPECT_EQ(e.g.GetCells(col, 6), QString::fromLatin1(c.cell));
            } else {
                QTest::keyClick(e.editor(), Qt::Key_Return);
                EXPECT_EQ(e.g.GetCells(col, 2), QString::fromLatin1(c.cell));
            }
        }
    }
}
