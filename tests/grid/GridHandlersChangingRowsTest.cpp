// Handlers that change the rows or columns while the grid is still working
// on them: each way into the grid (keys, clicks, an edit begun and ended,
// selection, sort, scroll, paint, row and column changes) is taken with a
// handler that, at one event of the operation, deletes the event's row, its
// neighbour or a column, clears, hides or sorts the rows, clears the
// columns, ends the edit, or fails. Afterwards the grid must be whole: the
// rows it holds are the ones expected, the counts agree, the focused and
// edited cells exist, no error box came up (a failing handler's error is
// reported once), and no error came out of an event Qt delivered. Under
// AddressSanitizer (scripts/asan-tests) the same cases show any read of a
// row, cell or column a handler freed.
#include "GridTestSupport.h"
#include "WorkedGrid.h"
#include "support/TestSupport.h"

#include "grid/GxColumnClasses.h"
#include "grid/GxColumnDragBox.h"
#include "grid/GxDisplays.h"
#include "platform/Registry.h"

#include <cstdio>
#include <stdexcept>

#include <QLineEdit>
#include <QMessageBox>
#include <QAbstractButton>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>
#include <QClipboard>
#include <QPointer>
#include <QScrollBar>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

using namespace gridtest;
using qm::registry::Registry;
using qm::registry::RegValue;

#ifdef QM_ADDRESS_SANITIZER
// A failing handler's error comes up in a message box. Qt's QMessageBox
// leaks a layout item of its icon as it is built (the box itself is freed);
// Qt is not instrumented, so the report ends in Qt's layout code.
extern "C" const char* __lsan_default_suppressions()
{
    // LeakSanitizer looks this hook up by its fixed C name and reads one pattern per line, so each
    // entry needs its newline. A pattern is matched against the function names in the stack of a
    // leak; leaks with another stack are still reported.
    return "leak:QLayoutPrivate::createWidgetItem\n";
}
#endif

namespace {

// Several cases spell out row numbers and names instead of deriving them, such as the doors that
// touch rows 3 to 6 and the expected list a0 to a6. Changing this count means going through those
// as well.
constexpr int kRows = 8;
// Index of the check-box column that makeGrid() adds after its two text columns. Hooks::install(),
// checkBoxCentre() and the check-box cases look the column up by this number, and one of them
// casts it without a check, so a column put before it in makeGrid() must move this too.
constexpr int kCheckColumn = 2;
// What a failing handler raises.
constexpr const char* kHandlerError = "refused by a handler";

// A shown, active window; each case builds its own grid in it.
class HandlerWindow {
public:
    // The window has to be shown and active before a grid is built in it, because Qt hands
    // keyboard focus events to widgets of the active window, and the cases on edits and focus
    // depend on them. The result of the wait is dropped: where activation does not come, the cases
    // still run.
    HandlerWindow()
    {
        window.resize(420, 320);
        other = new QLineEdit(&window);
        // The line edit lies below the grids, which end at y 280, so a grid does not cover it. It
        // is there to take the focus away from an edit, and the window owns it as its child.
        other->setGeometry(0, 290, 100, 24);
        window.show();
        window.activateWindow();
        (void)QTest::qWaitForWindowActive(&window);
        // A handler's fault that reaches an event edge shows an error box:
        // it is answered and recorded, so the case fails instead of hanging.
        boxWatch.setInterval(5);
        // A modal message box runs its own event loop, and timers go on firing inside it, so this
        // check every 5 ms finds the box while the code that opened it is still blocked. The box
        // is expected to have an Ok button.
        QObject::connect(&boxWatch, &QTimer::timeout, [this] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                // The text is copied before the click, since the click ends the box and lets its
                // owner destroy it.
                boxes.push_back(box->text().toStdString());
                box->button(QMessageBox::Ok)->click();
            }
        });
        boxWatch.start();
    }

    QWidget window;
    QLineEdit* other = nullptr;
    QTimer boxWatch;
    // Texts of the boxes answered so far. The list grows over the life of the shared window, so a
    // case clears it just before the step it judges and then looks at what that step added.
    std::vector<std::string> boxes;
};

HandlerWindow& sharedWindow()
{
    // Built at the first call, which must come after the QApplication exists, and not destroyed
    // afterwards: a widget torn down among the statics would go after the application object it
    // needs.
    static HandlerWindow* window = new HandlerWindow;
    return *window;
}

// Two editable text columns and a check-box column, rows "a0".."a7".
std::unique_ptr<TGxGrid> makeGrid(QWidget* parent)
{
    // The grid is a child of the window and also held by the unique_ptr. Resetting the pointer
    // removes it from the window, so the two owners do not clash as long as the pointer lets go
    // first. A handler that deletes the grid does so through this same pointer.
    auto g = std::make_unique<TGxGrid>(parent);
    g->setGeometry(0, 0, 400, 280);
    g->SetOptions(goHeader | goGrid | goSelectFullRow | goMultiSelect);
    // Both text columns can be edited and sorted, which the doors rely on: column 0 carries the
    // names of the rows, column 1 is the one most doors sort, resize or delete.
    for (int i = 0; i < 2; ++i) {
        auto* c = g->Columns()->Add(std::make_unique<TGxTextColumn>());
        c->SetWidth(90);
        c->SetOptions(c->Options() | coEditing | coCanSort);
    }
    auto* check = g->Columns()->Add(std::make_unique<TGxCheckBoxColumn>());
    check->SetWidth(40);
    check->SetOptions(check->Options() | coEditing);
    // Columns come before rows, because a cell belongs to both and the loop below fills cells of
    // columns that must already be there.
    g->AddRow(kRows);
    for (int r = 0; r < kRows; ++r) {
        g->SetCells(0, r, QStringLiteral("a%1").arg(r));
        g->SetCells(1, r, QStringLiteral("b%1").arg(r));
        // The row's name, which no edit changes.
        g->GetCell(0, r)->Hint = QStringLiteral("a%1").arg(r);
    }
    g->show();
    // Key events in the cases are sent straight to the grid, but the doors where the focus leaves
    // need the grid to have had it first.
    g->setFocus();
    return g;
}

// The name is kept in the Hint of the cell in column 0, not in its text, so it survives edits of
// that cell and travels with the row through sorts and moves. A row added later has an empty name,
// and without columns there is no cell to ask, so the name is empty too.
QString rowName(TGxGrid& g, int row)
{
    return g.Columns()->GetCount() > 0 ? g.GetCell(0, row)->Hint : QString();
}

// ---------------------------------------------------------------- the handlers

enum class Act {
    DeleteRow, DeleteNeighbour, Clear, Hide, Sort, EndEdit, DeleteColumn, ClearColumns, AddRows, Copy, DeleteGrid,
    EndEditThenDeleteGrid, Fail
};

// Wording for the failure messages of takeDoorWithEachAction(), where it follows the event's name.
// A new action needs its case here, or the message ends in nothing.
const char* actName(Act a)
{
    switch (a) {
    case Act::DeleteRow: return "deletes the row";
    case Act::DeleteNeighbour: return "deletes the next row";
    case Act::Clear: return "clears the rows";
    case Act::Hide: return "hides the row";
    case Act::Sort: return "sorts the rows";
    case Act::EndEdit: return "ends the edit";
    case Act::DeleteColumn: return "deletes the column";
    case Act::ClearColumns: return "clears the columns";
    case Act::AddRows: return "adds rows";
    case Act::Copy: return "copies the cell to the clipboard";
    case Act::DeleteGrid: return "deletes the grid";
    case Act::EndEditThenDeleteGrid: return "ends the edit, then deletes the grid";
    case Act::Fail: return "fails";
    }
    return "";
}

// Hooks every event of the grid; at the event numbered `fireAt` the action
// runs once (the events it causes itself are not counted).
struct Hooks {
    TGxGrid& g;
    Act act;
    // Position of the event to act at, counted from 0 among the events that pass the filter: 3
    // means the fourth one. As the counter starts at 0 and goes up, -1 is not met and the hooks
    // merely count.
    int fireAt;  // -1: count only
    // When set, only this event is counted and acts; otherwise every event
    // but a row measured, which fires so often it would crowd out the others.
    const char* only = nullptr;
    // Goes on counting after the action has run, so after a dry run it holds the number of places
    // where a later run can act.
    int seen = 0;
    // True while the action runs, which keeps the events it causes from being counted or starting
    // it again. The driver also sets it from outside once a door is done, to silence the hooks for
    // the checks that follow.
    bool acting = false;
    // Names of rows the action took out. The driver subtracts them from the rows the grid began
    // with to get the rows it must still hold.
    std::set<QString> removedByHandler = {};
    // Stays empty when the action did not run. The driver uses that to decide whether a failing
    // handler's error is to be expected at all.
    std::string firedAt = {};
    // Who owns the grid, for a handler that deletes it.
    std::unique_ptr<TGxGrid>* owner = nullptr;

    void event(const char* name, int col, int row)
    {
        // With `only` unset a measured row is passed over and everything else counts; with `only`
        // set to OnMeasuringRowHeight it is the other way round. The comparison is by text, so the
        // names given in install() and by the tests must match letter for letter.
        if (acting || (only ? std::string(only) != name : std::string(name) == "OnMeasuringRowHeight"))
            return;
        // The count goes up whether or not the event matches, which gives each event its own
        // number. With fireAt 2, the events numbered 0 and 1 return here and the third goes on to
        // the action.
        if (seen++ != fireAt)
            return;
        // Set before the action, since deleting a row or ending an edit raises further events that
        // come back into this method at once.
        acting = true;
        firedAt = name;
        run(col, row);
        // This flag belongs to the hooks and not to the grid, so it can be written even when the
        // action has just deleted the grid.
        acting = false;
    }

    // Many events carry no row and pass -1. The action then falls back on the edited row, next the
    // focused row, next row 0, so that it hits the row the grid is most likely working on. An
    // OnKeyDown during an edit of row 3 gives 3; a grid without rows gives -1, and the actions
    // that need a row do nothing.
    int targetRow(int row) const
    {
        if (g.IsValidRow(row))
            return row;
        if (g.IsValidRow(g.FEditRow))
            return g.FEditRow;
        if (g.IsValidRow(g.FSelectedRow))
            return g.FSelectedRow;
        return g.GetRowCount() > 0 ? 0 : -1;
    }

    void run(int col, int row)
    {
        // Settled once before the switch, because the action changes the fields the choice is made
        // from.
        const int r = targetRow(row);
        switch (act) {
        case Act::DeleteRow:
            if (r >= 0) {
                // The name has to be read before the row goes, as it lives in a cell of that row.
                removedByHandler.insert(rowName(g, r));
                g.DeleteRow(r);
            }
            break;
        case Act::DeleteNeighbour:
            // The last row has no neighbour below. The action then changes nothing, though the
            // event still counts as fired.
            if (r >= 0 && g.IsValidRow(r + 1)) {
                removedByHandler.insert(rowName(g, r + 1));
                g.DeleteRow(r + 1);
            }
            break;
        case Act::Clear:
            for (int i = 0; i < g.GetRowCount(); ++i)
                removedByHandler.insert(rowName(g, i));
            g.ClearRows();
            break;
        // A hidden row is still held by the grid, so it is not entered among the removed ones;
        // expectWhole() compares the shown count with the rows' visibility separately.
        case Act::Hide:
            if (r >= 0)
                g.SetRowVisible(r, false);
            break;
        case Act::Sort:
            g.SortColumn(g.Columns()->GetItem(0), false);
            break;
        case Act::EndEdit:
            g.EndEdit();
            break;
        // With three columns, an event of column 2 or 1 deletes that one, while an event of column
        // 0 or of no column (-1) deletes index 2, the last. A single remaining column is left
        // alone, since without column 0 the rows could no longer be told apart.
        case Act::DeleteColumn:
            // The event's column when it has one, never the first (it names the rows).
            if (g.Columns()->GetCount() > 1)
                g.Columns()->Delete(col > 0 && col < g.Columns()->GetCount() ? col : g.Columns()->GetCount() - 1);
            break;
        case Act::ClearColumns:
            // The rows go with the last column.
            for (int i = 0; i < g.GetRowCount(); ++i)
                removedByHandler.insert(rowName(g, i));
            g.Columns()->Clear();
            break;
        // The new rows have no name, so they do not disturb the comparison of names afterwards,
        // while the counts and bounds have to include them.
        case Act::AddRows:
            g.AddRow(2);
            break;
        // Reads a cell and changes no row or column, so the full set of rows is still expected
        // afterwards.
        case Act::Copy:
            if (r >= 0 && g.Columns()->GetCount() > 0)
                QApplication::clipboard()->setText(g.GetCells(0, r));
            break;
        case Act::Fail:
            // The throw skips the line in event() that lowers the flag, so it is lowered here.
            // Events that follow the error are then counted again, but none of them has the
            // matching number any more.
            acting = false;
            throw std::runtime_error(kHandlerError);
        // The events raised by ending the edit find the flag up and do nothing. The grid is
        // therefore still there when control falls through to its deletion.
        case Act::EndEditThenDeleteGrid:
            g.EndEdit();
            [[fallthrough]];
        // Whichever branch runs, the owner's pointer is empty afterwards, and that is how the
        // driver learns that the grid is gone or going. The owner must have been set for this
        // action; the dry run leaves it null but acts at no event.
        case Act::DeleteGrid:
            // As a window closing from the grid's event; Qt's paint or
            // resize does not survive the widget going, so a handler there
            // leaves that to the event loop.
            if (g.IsInQtDelivery())
                owner->release()->deleteLater();
            else
                owner->reset();
            break;
        }
    }

    // Assigns the handlers anew, replacing what a set-up may have put there. Each lambda keeps a
    // pointer to this object, so it must stay in its place while the grid can still raise events.
    // References handed in for an answer, such as the bool of OnBeforeEdit, are left as they are,
    // so the hooks neither veto nor alter anything. A missing column or row is passed on as -1.
    void install()
    {
        using S = TGxCustomGridControl*;
        g.OnBeforeEdit = [this](S, int c, int r, bool&) { event("OnBeforeEdit", c, r); };
        g.OnBeforeSelect = [this](S, int c, int r, bool&) { event("OnBeforeSelect", c, r); };
        g.OnDeselectCell = [this](S, int c, int r) { event("OnDeselectCell", c, r); };
        g.OnSelectCell = [this](S, int c, int r) { event("OnSelectCell", c, r); };
        g.OnCellClick = [this](S, int c, int r) { event("OnCellClick", c, r); };
        g.OnChange = [this](S, int c, int r) { event("OnChange", c, r); };
        g.OnDataChange = [this](S, TDataChange, int r) { event("OnDataChange", -1, r); };
        g.OnApplyEditText = [this](S, int c, int r, QString&) { event("OnApplyEditText", c, r); };
        g.OnEditEnter = [this](S) { event("OnEditEnter", -1, -1); };
        g.OnEdit = [this](S, int c, int r, const QString&) { event("OnEdit", c, r); };
        g.OnEditAccept = [this](S, int c, int r, const QString&, bool&) { event("OnEditAccept", c, r); };
        g.OnEditText = [this](S, int c, int r, QString&) { event("OnEditText", c, r); };
        g.OnAfterEdit = [this](S, int c, int r, const QString&) { event("OnAfterEdit", c, r); };
        g.OnEndEditing = [this](S, int c, int r, QString&, bool&) { event("OnEndEditing", c, r); };
        g.OnEditExit = [this](S) { event("OnEditExit", -1, -1); };
        g.OnSortColumn = [this](S, int c, bool) { event("OnSortColumn", c, -1); };
        g.OnAfterSort = [this](S, int c) { event("OnAfterSort", c, -1); };
        g.OnHeaderClick = [this](S, int c) { event("OnHeaderClick", c, -1); };
        g.OnCellColoring = [this](S, int c, int r, TColor&, TColor&, TCellState) { event("OnCellColoring", c, r); };
        g.OnKeyDown = [this](TGxCustomGridControl*, int&, Qt::KeyboardModifiers) { event("OnKeyDown", -1, -1); };
        g.OnKeyPress = [this](TGxCustomGridControl*, QChar&) { event("OnKeyPress", -1, -1); };
        g.OnExit = [this](S) { event("OnExit", -1, -1); };
        g.OnMeasuringRowHeight = [this](S, int r, int&) { event("OnMeasuringRowHeight", -1, r); };
        g.OnMouseDown = [this](S, Qt::MouseButton, TShiftState, int, int) { event("OnMouseDown", -1, -1); };
        g.OnMouseUp = [this](S, Qt::MouseButton, TShiftState, int, int) { event("OnMouseUp", -1, -1); };
        g.OnDblClick = [this](S) { event("OnDblClick", -1, -1); };
        g.OnCellDblClick = [this](S, int c, int r) { event("OnCellDblClick", c, r); };
        g.OnHeaderDblClick = [this](S, int c) { event("OnHeaderDblClick", c, -1); };
        g.OnRowMove = [this](S, int from, int, bool&) { event("OnRowMove", -1, from); };
        // The row is reported at the place it has moved to, while OnRowMove above reports where it
        // starts. The action thus aims at the moved row in both.
        g.OnAfterRowMove = [this](S, int, int to) { event("OnAfterRowMove", -1, to); };
        g.OnColumnMove = [this](S, int c, int, int) { event("OnColumnMove", c, -1); };
        g.OnColumnResize = [this](S, int c) { event("OnColumnResize", c, -1); };
        g.OnEnter = [this](S) { event("OnEnter", -1, -1); };
        g.OnExpand = [this](S, int r) { event("OnExpand", -1, r); };
        g.OnChangeRowHeight = [this](S, int r, int) { event("OnChangeRowHeight", -1, r); };
        g.OnInputSelectCell = [this](S, int c) { event("OnInputSelectCell", c, -1); };
        g.OnInputAccept = [this](S, bool&) { event("OnInputAccept", -1, -1); };
        g.OnInputAdded = [this](S) { event("OnInputAdded", -1, -1); };
        g.OnGetContentWidth = [this](int c, int r, int&) { event("OnGetContentWidth", c, r); };
        // The cells are read and the answer is written before the event is counted, because the
        // action may delete the rows that hold both cells. The sort gets a proper order from the
        // text even when no action runs.
        g.OnCompare = [this](S, TCell* a, TCell* b, int& compare) {
            compare = QString::compare(a->GetAsString(), b->GetAsString());
            event("OnCompare", -1, -1);
        };
        g.OnCalculateRow = [this](S, int r, bool&) { event("OnCalculateRow", -1, r); };
        g.OnFooterCalculate = [this](S, int c, double&) { event("OnFooterCalculate", c, -1); };
        g.OnFooterClick = [this](S, int c) { event("OnFooterClick", c, -1); };
        g.OnMouseEnter = [this](S) { event("OnMouseEnter", -1, -1); };
        g.OnMouseLeave = [this](S) { event("OnMouseLeave", -1, -1); };
        // The check-box column tells of a change through its own handler, not the grid's. The cast
        // gives null if another kind of column stands at this index, and the hook is then left
        // out, but a column must exist there when this runs.
        if (auto* check = dynamic_cast<TGxCheckBoxColumn*>(g.Columns()->GetItem(kCheckColumn)))
            check->OnChange = [this](TGxCheckBoxColumn* c) { event("check OnChange", c->GetIndex(), -1); };
        g.OnVerticalScroll = [this](TGxScrollControl*, int) { event("OnVerticalScroll", -1, -1); };
        g.OnHorizontalScroll = [this](TGxScrollControl*, int) { event("OnHorizontalScroll", -1, -1); };
        // A number column's editor: its spin and its button (the editor of
        // the cell being edited when the door is taken).
        for (int i = 0; i < g.Columns()->GetCount(); ++i)
            if (auto* number = dynamic_cast<TGxNumberColumn*>(g.Columns()->GetItem(i)))
                number->OnButtonClick = [this](TGxNumberColumn* c) { event("number OnButtonClick", c->GetIndex(), -1); };
        // The editor exists only once the set-up has opened the edit, so install() has to be
        // called after it. Any other editor, or none, fails the cast and is left alone. The weak
        // pointer to the grid is tested at each spin before the edited cell is read from it.
        if (auto* spin = dynamic_cast<TGxSpinEdit*>(g.FEditor))
            // The editor may outlive its grid (handed to the event loop).
            spin->OnSpin = [this, grid = QPointer<TGxGrid>(&g)](TGxSpinEdit*, int) {
                if (grid)
                    event("spin OnSpin", grid->FEditCol, grid->FEditRow);
            };
    }
};

// ---------------------------------------------------------------- the doors

struct Door {
    // Appears in the failure messages and, with its punctuation replaced, as the name of the
    // parameterised test.
    const char* name;
    // Brings the grid to where the door is taken (not counted).
    std::function<void(TGxGrid&, HandlerWindow&)> setUp;
    // Takes the door; returns the names of rows it removes itself.
    std::function<std::set<QString>(TGxGrid&, HandlerWindow&)> take;
};

// The row goes through the setter, with all that selecting a row entails, while the column is
// written straight into the field. Set-ups run before the hooks are installed, so the selection
// made here is not counted as an event of the door.
void focusRow(TGxGrid& g, int col, int row)
{
    g.SetSelectedRow(row);
    g.FSelectedColumn = col;
}

// The row and column are focused first, so that the edited and the focused cell are the same when
// the door is taken, as they would be for a user.
void editAt(TGxGrid& g, int col, int row)
{
    focusRow(g, col, row);
    g.EditCell(col, row, QString());
}

// A point in the viewport's coordinates, from the cell's place at the moment of the call. It must
// be asked for after any scroll or change of rows in the set-up and before the door's first event.
QPoint cellCentre(TGxGrid& g, int col, int row)
{
    const TRect r = g.GetCellRect(col, row);
    return QPoint((r.Left + r.Right) / 2, (r.Top + r.Bottom) / 2);
}

QPoint checkBoxCentre(TGxGrid& g, int row)
{
    auto* check = g.Columns()->GetItem(kCheckColumn);
    const TRect cell = g.GetCellRect(kCheckColumn, row);
    // The box is placed in a rectangle with the cell's corner at 0, 0 and one pixel more on every
    // side: for a cell 40 wide it runs from -1 to 41. The answer is therefore relative to the
    // cell, and the cell's left and top are added back below.
    const QPoint box = TCheckBoxColumnDisplay::BoxPosition(check, TRect(-1, -1, cell.Width() + 1, cell.Height() + 1));
    const int half = TCheckBoxColumnDisplay::BoxSize() / 2;
    return QPoint(cell.Left + box.x() + half, cell.Top + box.y() + half);
}

// Errors that came out of an event Qt delivered: in Qt's own event loop
// such an error ends the program.
std::vector<std::string>& escapedIntoQt()
{
    // Filled by deliveredByQt() and shared by all cases, so the driver empties it before each door
    // and expects it empty after.
    static std::vector<std::string> escaped;
    return escaped;
}

template <class Deliver>
void deliveredByQt(Deliver&& deliver)
{
    // Both kinds of error are recorded and not passed on, so the caller continues as if the event
    // had ended; the driver judges the record afterwards. The going of the grid gets a fixed text
    // of its own to tell it from a handler's error.
    try {
        deliver();
    } catch (const EControlGone&) {
        escapedIntoQt().push_back("the grid's going");
    } catch (const std::exception& e) {
        escapedIntoQt().push_back(e.what());
    }
}

// The press and release of a click or key are sent only while the grid is
// there.
void click(TGxGrid& g, QPoint at, Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    deliveredByQt([&] {
        // A QPointer turns null when the widget is destroyed. Testing it between the press and the
        // release also covers the viewport, which is a child of the grid and goes with it.
        const QPointer<QWidget> grid(&g);
        QWidget* vp = g.viewport();
        Send(vp, QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, at, mods);
        if (grid)
            Send(vp, QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton, at, mods);
    });
}

void doubleClick(TGxGrid& g, QPoint at)
{
    deliveredByQt([&] {
        const QPointer<QWidget> grid(&g);
        QWidget* vp = g.viewport();
        // The order in which Qt reports a double click: the first press and release, then the
        // double-click event in place of the second press, then its release. On a release no
        // button is held any more, so the held buttons are none. The grid is tested before each of
        // the four.
        for (QEvent::Type t : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease, QEvent::MouseButtonDblClick,
                               QEvent::MouseButtonRelease})
            if (grid)
                Send(vp, t, Qt::LeftButton, t == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, at);
    });
}

// A press at `from`, a move to `to` and a release there.
void drag(TGxGrid& g, QPoint from, QPoint to)
{
    deliveredByQt([&] {
        const QPointer<QWidget> grid(&g);
        QWidget* vp = g.viewport();
        Send(vp, QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, from);
        // The way is covered in three moves, so the grid sees the mouse between the ends too: a
        // drag of 90 pixels down passes 30 and 60 and ends at 90. Moves carry no button of their
        // own, with the left one held.
        for (int step = 1; step <= 3 && grid; ++step)
            Send(vp, QEvent::MouseMove, Qt::NoButton, Qt::LeftButton, from + (to - from) * step / 3);
        if (grid)
            Send(vp, QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton, to);
    });
}

// A column taken by its header and dropped at `to`: the drag box follows the
// mouse once the move began.
void columnDrag(TGxGrid& g, QPoint from, QPoint to)
{
    deliveredByQt([&] {
        const QPointer<QWidget> grid(&g);
        QWidget* vp = g.viewport();
        // The target is turned into screen coordinates before the press, while the viewport is
        // known to be there. The drag box is another widget, so the point is mapped back into its
        // coordinates later.
        const QPoint screen = vp->mapToGlobal(to);
        Send(vp, QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, from);
        // Ten pixels to the side, so that the press turns into a drag and the box comes up.
        if (grid)
            Send(vp, QEvent::MouseMove, Qt::NoButton, Qt::LeftButton, from + QPoint(10, 0));
        // The box holds the mouse (a grab where the platform has one).
        const QPointer<QWidget> box(grid ? g.DragBox() : nullptr);
        // A hidden box means the drag did not begin or a handler ended it, and the box is then
        // passed over. It is tested again before the release, because the move just sent may have
        // run a handler.
        if (box && box->isVisible())
            Send(box, QEvent::MouseMove, Qt::NoButton, Qt::LeftButton, box->mapFromGlobal(screen));
        if (box && box->isVisible())
            Send(box, QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton, box->mapFromGlobal(screen));
        // Sent whether or not the box took a release of its own, so that the viewport does not
        // stay in a pressed state.
        if (grid)
            Send(vp, QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton, to);
    });
}

// The key events QTest sends for a click (each modifier down, the key down
// and up, each modifier up), each sent only while the widget is there: a
// handler of any of them may delete it.
void keyClick(QWidget* w, Qt::Key k, Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    deliveredByQt([&] {
        const QPointer<QWidget> alive(w);
        const std::pair<Qt::KeyboardModifier, Qt::Key> modifierKeys[] = {
            {Qt::ShiftModifier, Qt::Key_Shift}, {Qt::ControlModifier, Qt::Key_Control}, {Qt::AltModifier, Qt::Key_Alt}};
        // Modifiers held so far while they are pressed one by one. For Shift and Ctrl, the press
        // of Shift is sent with nothing held and the press of Ctrl with Shift held.
        Qt::KeyboardModifiers down;
        for (const auto& [modifier, key] : modifierKeys)
            if (alive && (mods & modifier)) {
                QTest::simulateEvent(w, true, key, down, QString(), false);
                down |= modifier;
            }
        // The text a key would type, which the grid needs to begin an edit: Key_X gives "x". Keys
        // without a character, such as the arrows, give 0 and so an empty text.
        const char ascii = QTest::keyToAscii(k);
        const QString text = ascii ? QString(QChar::fromLatin1(ascii)) : QString();
        if (alive)
            QTest::simulateEvent(w, true, k, mods, text, false);
        if (alive)
            QTest::simulateEvent(w, false, k, mods, text, false);
        // Released in the opposite order to the presses: Alt, Ctrl, then Shift. The 2 is the last
        // index of the table above and has to follow it.
        for (int i = 2; i >= 0; --i)
            if (alive && (mods & modifierKeys[i].first))
                QTest::simulateEvent(w, false, modifierKeys[i].second, mods, QString(), false);
    });
}

// A grid too small for its rows and columns: both scroll bars show.
void scrolling(TGxGrid& g, HandlerWindow&)
{
    // The columns are 90, 90 and 40 wide, 220 together, against a grid of 150, and eight rows do
    // not fit into 90 pixels with a header above them.
    g.resize(150, 90);
    // Lets the resize and the layout it asks for be delivered, so that the scroll bars are visible
    // and in place before a door aims at them.
    QApplication::processEvents();
    focusRow(g, 0, 0);
}

// A press and release on a widget of the grid (a scroll bar, a spin button):
// the release only while the widget is there. A widget that a handler's
// going of the grid took out of it is there still.
void clickOn(QWidget* w, QPoint at)
{
    deliveredByQt([&] {
        // Watches the widget itself rather than the grid, since a scroll bar or spin button may be
        // kept alive for its own event after the grid is gone.
        const QPointer<QWidget> alive(w);
        QTest::mousePress(w, Qt::LeftButton, {}, at);
        if (alive)
            QTest::mouseRelease(w, Qt::LeftButton, {}, at);
    });
}

// An edit of a number column with spin buttons and a button, added after the others.
void editingANumber(TGxGrid& g, HandlerWindow&)
{
    // Comes after the three columns of makeGrid(), so its index is 3 and the check box keeps index
    // 2. Add() hands back the general column type, hence the cast to reach ShowButton.
    auto* number = static_cast<TGxNumberColumn*>(g.Columns()->Add(std::make_unique<TGxNumberColumn>()));
    number->SetWidth(110);
    number->SetOptions(number->Options() | coEditing);
    // Set before the edit opens, so that the editor is built with the button that one of the doors
    // clicks.
    number->ShowButton = true;
    // The spin doors start from this 5; the one that holds the button down waits for 9, which is
    // four steps on.
    g.SetCells(number->GetIndex(), 3, QStringLiteral("5"));
    editAt(g, number->GetIndex(), 3);
}

void typeInEditor(TGxGrid& g, const char* text)
{
    // Without an editor nothing is typed and no failure is raised. It is called from set-ups, so
    // the text changes it causes come before the hooks are there to count them.
    if (g.FEditor)
        QTest::keyClicks(g.FEditor, text);
}

// Builds the whole list anew at each call. The tests refer to a door by its index, so the order
// must come out the same every time. It is also called while the tests are being registered,
// before any runs, so building it must not touch a widget: it may only make lambdas, and the work
// waits until a door is set up or taken.
std::vector<Door> doors()
{
    // The key and modifiers are captured by value, because the lambda handed back outlives the
    // call that made it.
    auto key = [](Qt::Key k, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        return [k, mods](TGxGrid& g, HandlerWindow&) {
            keyClick(&g, k, mods);
            return std::set<QString>();
        };
    };
    auto editorKey = [](Qt::Key k) {
        return [k](TGxGrid& g, HandlerWindow&) {
            // The editor is looked up when the door is taken, not when the list is built, because
            // the set-up opens it in between.
            if (g.FEditor)
                keyClick(g.FEditor, k);
            return std::set<QString>();
        };
    };
    auto focus = [](int col, int row) { return [col, row](TGxGrid& g, HandlerWindow&) { focusRow(g, col, row); }; };
    auto editing = [](int col, int row) {
        return [col, row](TGxGrid& g, HandlerWindow&) {
            editAt(g, col, row);
            // Text is typed so that the edit has a change to write. Ending it then goes through
            // the events of accepting a text, and not merely through closing the editor.
            typeInEditor(g, "typed");
        };
    };
    return {
        {"key Down", focus(0, 2), key(Qt::Key_Down)},
        {"key Up", focus(0, 5), key(Qt::Key_Up)},
        {"key End", focus(0, 2), key(Qt::Key_End)},
        {"key Shift+Down", focus(0, 2), key(Qt::Key_Down, Qt::ShiftModifier)},
        {"key PageDown", focus(0, 1), key(Qt::Key_PageDown)},
        {"key Space on a check box", focus(kCheckColumn, 3), key(Qt::Key_Space)},
        {"typing begins an edit", focus(1, 3), key(Qt::Key_X)},
        {"key Home", focus(0, 5), key(Qt::Key_Home)},
        {"key Shift+End", focus(0, 2), key(Qt::Key_End, Qt::ShiftModifier)},
        {"key Shift+PageUp", focus(0, 6), key(Qt::Key_PageUp, Qt::ShiftModifier)},
        {"key F2", focus(1, 3), key(Qt::Key_F2)},
        {"key Down into an edit by itself", [](TGxGrid& g, HandlerWindow&) {
             // The focus is already in the column that edits by itself, so moving from row 2 down
             // to row 3 is enough to open an edit there.
             g.Columns()->GetItem(1)->AutoEdit = true;
             focusRow(g, 1, 2);
         }, key(Qt::Key_Down)},
        {"key Right into an edit by itself", [](TGxGrid& g, HandlerWindow&) {
             // Here the row stays and the column changes: Right leads from column 0 into column 1,
             // which edits by itself.
             g.Columns()->GetItem(1)->AutoEdit = true;
             focusRow(g, 0, 2);
         }, key(Qt::Key_Right)},
        {"key Ctrl+A", focus(0, 3), key(Qt::Key_A, Qt::ControlModifier)},
        {"key Tab on the last column", focus(kCheckColumn, 3), key(Qt::Key_Tab)},
        {"key Shift+Tab on the first column", focus(0, 3), key(Qt::Key_Backtab, Qt::ShiftModifier)},
        {"key Up into the input line", [](TGxGrid& g, HandlerWindow&) {
             // With the input line shown and the focus on row 0, there is no row above, so Up
             // leads out of the rows and into the line.
             g.SetOptions(g.Options() | goInput);
             focusRow(g, 1, 0);
         }, key(Qt::Key_Up)},
        {"key Enter", focus(1, 3), key(Qt::Key_Return)},
        {"Shift+click", focus(0, 1), [](TGxGrid& g, HandlerWindow&) {
             click(g, cellCentre(g, 0, 5), Qt::ShiftModifier);
             return std::set<QString>();
         }},
        {"double click on a cell", focus(0, 1), [](TGxGrid& g, HandlerWindow&) {
             doubleClick(g, cellCentre(g, 1, 4));
             return std::set<QString>();
         }},
        {"double click on a header", focus(0, 1), [](TGxGrid& g, HandlerWindow&) {
             const TRect h = g.GetHeaderRect();
             doubleClick(g, QPoint(g.Columns()->GetItem(1)->Left + 20, (h.Top + h.Bottom) / 2));
             return std::set<QString>();
         }},
        {"row drag", [](TGxGrid& g, HandlerWindow&) {
             g.SetOptions(g.Options() | goRowMoving);
             focusRow(g, 0, 2);
         }, [](TGxGrid& g, HandlerWindow&) {
             const QPoint from = cellCentre(g, 0, 2);
             // Ends two pixels above the bottom of row 5, in its lower part. The x stays the same,
             // so the movement is purely along the rows.
             drag(g, from, QPoint(from.x(), g.GetCellRect(0, 5).Bottom - 2));
             return std::set<QString>();
         }},
        {"row sizing in the indicator", [](TGxGrid& g, HandlerWindow&) {
             g.SetOptions(g.Options() | goIndicator | goRowResizing);
             focusRow(g, 0, 5);
         }, [](TGxGrid& g, HandlerWindow&) {
             // The lower edge of row 2 is where its height is taken hold of. The press is at x 5,
             // inside the indicator that the set-up turned on, and the edge is pulled down by 20
             // pixels.
             const int edge = g.GetCellRect(0, 2).Bottom;
             drag(g, QPoint(5, edge), QPoint(5, edge + 20));
             return std::set<QString>();
         }},
        {"a drag across cells too narrow for their text", [](TGxGrid& g, HandlerWindow&) {
             // Each cell the mouse enters is measured for its text-fit hint.
             auto* column = g.Columns()->GetItem(1);
             column->SetOptions(column->Options() | coShowTextFitHint);
             for (int r = 0; r < kRows; ++r)
                 g.SetCells(1, r, QStringLiteral("b%1 a text far wider than its column").arg(r));
             focusRow(g, 0, 1);
         }, [](TGxGrid& g, HandlerWindow&) {
             drag(g, cellCentre(g, 1, 1), cellCentre(g, 1, 5));
             return std::set<QString>();
         }},
        {"column drag", focus(0, 2), [](TGxGrid& g, HandlerWindow&) {
             const TRect h = g.GetHeaderRect();
             const int y = (h.Top + h.Bottom) / 2;
             // Column 1 is taken 20 pixels inside its header, clear of the edge that would resize
             // it, and dropped at x 5, over the start of the first column.
             columnDrag(g, QPoint(g.Columns()->GetItem(1)->Left + 20, y), QPoint(5, y));
             return std::set<QString>();
         }},
        {"column resize by its header edge", focus(0, 2), [](TGxGrid& g, HandlerWindow&) {
             const TRect h = g.GetHeaderRect();
             // The last pixel of column 0: with its left at 0 and its width of 90 this is x 89.
             // The drag widens the column by 30.
             const int edge = g.Columns()->GetItem(0)->Left + g.Columns()->GetItem(0)->Width() - 1;
             drag(g, QPoint(edge, (h.Top + h.Bottom) / 2), QPoint(edge + 30, (h.Top + h.Bottom) / 2));
             return std::set<QString>();
         }},
        {"click on a footer", [](TGxGrid& g, HandlerWindow&) {
             // The footer has to be turned on in the set-up, because the door asks for its
             // rectangle to find the place to click.
             g.SetOptions(g.Options() | goFooter);
             focusRow(g, 0, 2);
         }, [](TGxGrid& g, HandlerWindow&) {
             const TRect f = g.GetFooterRect();
             click(g, QPoint(g.Columns()->GetItem(1)->GetDrawLeft() + 10, (f.Top + f.Bottom) / 2));
             return std::set<QString>();
         }},
        {"the mouse entering and leaving the grid", focus(0, 2), [](TGxGrid& g, HandlerWindow&) {
             deliveredByQt([&] {
                 const QPointer<QWidget> grid(&g);
                 QWidget* vp = g.viewport();
                 // Over a header first, so that it is the hot one when the mouse leaves.
                 Send(vp, QEvent::MouseMove, Qt::NoButton, Qt::NoButton, QPoint(g.Columns()->GetItem(1)->Left + 10, 5));
                 for (QEvent::Type t : {QEvent::Enter, QEvent::Leave})
                     if (grid) {
                         // Leave is a plain event without a position, so this object serves for it
                         // alone. Enter needs a QEnterEvent, since Qt casts the event to that type
                         // and reads the positions from it. Both go to the grid itself, not to its
                         // viewport.
                         QEvent e(t);
                         if (t == QEvent::Enter) {
                             QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(vp->mapToGlobal(QPoint(5, 5))));
                             QApplication::sendEvent(&g, &enter);
                         } else {
                             QApplication::sendEvent(&g, &e);
                         }
                     }
             });
             return std::set<QString>();
         }},
        {"wheel", focus(0, 2), [](TGxGrid& g, HandlerWindow&) {
             const QPoint at = cellCentre(g, 0, 3);
             // A wheel notch is 120 units in Qt, so -240 turns two notches down, over row 3.
             QWheelEvent e(QPointF(at), QPointF(g.viewport()->mapToGlobal(at)), QPoint(), QPoint(0, -240),
                           Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
             QApplication::sendEvent(g.viewport(), &e);
             return std::set<QString>();
         }},
        {"FindInColumn", focus(0, 1), [](TGxGrid& g, HandlerWindow&) {
             // The search begins at the focused row 1 and finds its text in row 5, so the
             // selection has to jump over several rows.
             g.FindInColumn(1, QStringLiteral("b5"), TGxCustomGrid::foWrap | TGxCustomGrid::foFromSelected);
             return std::set<QString>();
         }},
        {"the window resized", focus(0, 6), [](TGxGrid& g, HandlerWindow&) {
             // Made 90 pixels high with row 6 focused, so that the rows which were visible no
             // longer fit. The events are then run so that the resize and the paint take place
             // inside the door.
             g.resize(300, 90);
             QApplication::processEvents();
             return std::set<QString>();
         }},
        {"Enter in the input line adds a row", [](TGxGrid& g, HandlerWindow&) {
             g.SetOptions(g.Options() | goInput);
             focusRow(g, 0, 2);
             // The edit is opened in the set-up, so the door is Enter alone: accepting the text
             // and adding the row it makes.
             g.EditInputCell(g.Columns()->GetItem(1), QStringLiteral("typed"));
         }, editorKey(Qt::Key_Return)},
        {"typing in the input line", [](TGxGrid& g, HandlerWindow&) {
             g.SetOptions(g.Options() | goInput);
             focusRow(g, 0, 2);
         }, [](TGxGrid& g, HandlerWindow&) {
             g.EditInputCellWithKey(1, QChar('k'));
             return std::set<QString>();
         }},
        {"a tree row collapsed and expanded", [](TGxGrid& g, HandlerWindow&) {
             g.AddChildRow(1, true);
             g.AddChildRow(1, true);
             g.SetExpanded(1, true);
             // Row 1 now has its two children right below it, so row 2 is one of them. Collapsing
             // row 1 hides the row that has the focus, which the grid must deal with while
             // handlers run.
             focusRow(g, 0, 2);
         }, [](TGxGrid& g, HandlerWindow&) {
             // The door makes two calls, and a handler of the first may delete the grid or leave
             // fewer than two rows. Both are tested again before row 1 is expanded.
             const QPointer<QWidget> grid(&g);
             if (g.IsValidRow(1))
                 g.SetExpanded(1, false);
             if (grid && g.IsValidRow(1))
                 g.SetExpanded(1, true);
             return std::set<QString>();
         }},
        {"keys - and + on a tree cell", [](TGxGrid& g, HandlerWindow&) {
             auto* tree = g.Columns()->Add(std::make_unique<TGxTreeColumn>());
             tree->SetWidth(90);
             g.AddChildRow(1, true);
             g.AddChildRow(1, true);
             g.SetExpanded(1, true);
             // The tree column was added last, so the focus goes to the highest column index, on
             // the parent row that the keys collapse and expand.
             focusRow(g, g.Columns()->GetCount() - 1, 1);
         }, [](TGxGrid& g, HandlerWindow&) {
             const QPointer<QWidget> grid(&g);
             keyClick(&g, Qt::Key_Minus);
             if (grid)
                 keyClick(&g, Qt::Key_Plus);
             return std::set<QString>();
         }},
        {"click on a cell", focus(0, 1), [](TGxGrid& g, HandlerWindow&) {
             click(g, cellCentre(g, 1, 4));
             return std::set<QString>();
         }},
        {"Ctrl+click", focus(0, 1), [](TGxGrid& g, HandlerWindow&) {
             click(g, cellCentre(g, 0, 4), Qt::ControlModifier);
             return std::set<QString>();
         }},
        {"click on a check box", focus(0, 1), [](TGxGrid& g, HandlerWindow&) {
             click(g, checkBoxCentre(g, 3));
             return std::set<QString>();
         }},
        {"click on another cell while editing", editing(0, 2), [](TGxGrid& g, HandlerWindow&) {
             click(g, cellCentre(g, 1, 5));
             return std::set<QString>();
         }},
        {"EditCell", focus(0, 3), [](TGxGrid& g, HandlerWindow&) {
             g.EditCell(0, 3, QString());
             return std::set<QString>();
         }},
        {"EditCell while another edit is open", editing(0, 2), [](TGxGrid& g, HandlerWindow&) {
             g.EditCell(1, 4, QString());
             return std::set<QString>();
         }},
        {"Enter ends an edit", editing(0, 3), editorKey(Qt::Key_Return)},
        {"Tab ends an edit", editing(0, 3), editorKey(Qt::Key_Tab)},
        {"Esc ends an edit", editing(0, 3), editorKey(Qt::Key_Escape)},
        {"Down leaves an edit", editing(0, 3), editorKey(Qt::Key_Down)},
        {"an arrow leaves an edit at its end", [](TGxGrid& g, HandlerWindow&) {
             g.SetOptions(g.Options() | goArrowKeyExitEditing);
             editAt(g, 0, 3);
             typeInEditor(g, "typed");
         }, editorKey(Qt::Key_Right)},
        {"a second click edits", [](TGxGrid& g, HandlerWindow&) {
             g.SetOptions(g.Options() | goSecondClickEdit);
             focusRow(g, 1, 3);
         }, [](TGxGrid& g, HandlerWindow&) {
             // The set-up has focused this very cell, so the click is the second one on it, and
             // with goSecondClickEdit it opens an edit and not just a selection.
             click(g, cellCentre(g, 1, 3));
             return std::set<QString>();
         }},
        {"right click on an unselected row", focus(0, 1), [](TGxGrid& g, HandlerWindow&) {
             const QPointer<QWidget> grid(&g);
             QWidget* vp = g.viewport();
             const QPoint at = cellCentre(g, 0, 4);
             Send(vp, QEvent::MouseButtonPress, Qt::RightButton, Qt::RightButton, at);
             if (grid)
                 Send(vp, QEvent::MouseButtonRelease, Qt::RightButton, Qt::NoButton, at);
             return std::set<QString>();
         }},
        {"the focus leaves an edit", editing(0, 3), [](TGxGrid&, HandlerWindow& w) {
             w.other->setFocus();
             QApplication::processEvents();
             return std::set<QString>();
         }},
        {"EndEdit", editing(0, 3), [](TGxGrid& g, HandlerWindow&) {
             const QPointer<QWidget> grid(&g);
             // Writing the text and closing the edit are two separate calls, with a handler
             // possible in the first. The grid is tested in between because that handler may have
             // deleted it.
             g.ApplyEdit();
             if (grid)
                 g.EndEdit();
             return std::set<QString>();
         }},
        {"SetSelectedRow", focus(0, 2), [](TGxGrid& g, HandlerWindow&) {
             g.SetSelectedRow(5);
             return std::set<QString>();
         }},
        {"header click sorts", focus(0, 2), [](TGxGrid& g, HandlerWindow&) {
             const TRect h = g.GetHeaderRect();
             click(g, QPoint(g.Columns()->GetItem(1)->Left + 20, (h.Top + h.Bottom) / 2));
             return std::set<QString>();
         }},
        {"SortColumn while editing", editing(0, 3), [](TGxGrid& g, HandlerWindow&) {
             g.SortColumn(g.Columns()->GetItem(1), false);
             return std::set<QString>();
         }},
        {"scroll and paint", focus(0, 2), [](TGxGrid& g, HandlerWindow&) {
             const QPointer<QWidget> grid(&g);
             // Scrolls by code and not by the mouse, then paints at once with repaint(), so the
             // handlers of both are reached before the door returns.
             g.VertScrollBar()->SetPosition(2);
             if (grid)
                 g.repaint();
             return std::set<QString>();
         }},
        {"paint while editing", editing(0, 3), [](TGxGrid& g, HandlerWindow&) {
             g.repaint();
             return std::set<QString>();
         }},
        {"DeleteRow of the focused last row", focus(0, kRows - 1), [](TGxGrid& g, HandlerWindow&) {
             // Read before the deletion, since the name goes with the row. Should a handler have
             // removed the same row as well, its name is simply in both sets and is taken off
             // once.
             const QString name = rowName(g, kRows - 1);
             g.DeleteRow(kRows - 1);
             return std::set<QString>{name};
         }},
        {"DeleteRow of the edited row", editing(0, 3), [](TGxGrid& g, HandlerWindow&) {
             const QString name = rowName(g, 3);
             g.DeleteRow(3);
             return std::set<QString>{name};
         }},
        {"ClearRows while editing", editing(0, 3), [](TGxGrid& g, HandlerWindow&) {
             std::set<QString> names;
             // All names are collected first, because handlers run during the clearing and no name
             // can be read from a row that has gone.
             for (int r = 0; r < g.GetRowCount(); ++r)
                 names.insert(rowName(g, r));
             g.ClearRows();
             return names;
         }},
        {"AddChildRow", focus(0, 2), [](TGxGrid& g, HandlerWindow&) {
             g.AddChildRow(2, true);
             return std::set<QString>();
         }},
        {"AddChildRow under the last row", focus(0, kRows - 1), [](TGxGrid& g, HandlerWindow&) {
             g.AddChildRow(kRows - 1, true);
             return std::set<QString>();
         }},
        {"InsertRows while editing", editing(0, 3), [](TGxGrid& g, HandlerWindow&) {
             g.InsertRows(1, 2);
             return std::set<QString>();
         }},
        {"MoveRow while editing", editing(0, 3), [](TGxGrid& g, HandlerWindow&) {
             g.MoveRow(1, 5);
             return std::set<QString>();
         }},
        {"hiding a row above the edit", editing(0, 3), [](TGxGrid& g, HandlerWindow&) {
             g.SetRowVisible(1, false);
             return std::set<QString>();
         }},
        {"hiding the edited row", editing(0, 3), [](TGxGrid& g, HandlerWindow&) {
             g.SetRowVisible(3, false);
             return std::set<QString>();
         }},
        {"deleting the edited column", editing(1, 3), [](TGxGrid& g, HandlerWindow&) {
             g.Columns()->Delete(1);
             return std::set<QString>();
         }},
        {"a click on the vertical scroll bar's down arrow", scrolling, [](TGxGrid& g, HandlerWindow&) {
             QScrollBar* bar = g.verticalScrollBar();
             // Without a visible bar the click would land nowhere and the door would test nothing,
             // so this is checked in the door itself.
             EXPECT_TRUE(bar->isVisible());
             // Three pixels from the lower end and halfway across, which is on the arrow button in
             // a style that puts one there.
             clickOn(bar, QPoint(bar->width() / 2, bar->height() - 3));
             return std::set<QString>();
         }},
        {"a click on the horizontal scroll bar's right arrow", scrolling, [](TGxGrid& g, HandlerWindow&) {
             QScrollBar* bar = g.horizontalScrollBar();
             EXPECT_TRUE(bar->isVisible());
             clickOn(bar, QPoint(bar->width() - 3, bar->height() / 2));
             return std::set<QString>();
         }},
        {"a wheel turn over the vertical scroll bar", scrolling, [](TGxGrid& g, HandlerWindow&) {
             QScrollBar* bar = g.verticalScrollBar();
             EXPECT_TRUE(bar->isVisible());
             const QPoint at(bar->width() / 2, bar->height() / 2);
             QWheelEvent e(QPointF(at), QPointF(bar->mapToGlobal(at)), QPoint(), QPoint(0, -120), Qt::NoButton,
                           Qt::NoModifier, Qt::NoScrollPhase, false);
             QApplication::sendEvent(bar, &e);
             return std::set<QString>();
         }},
        {"a click on the number editor's up spin button", editingANumber, [](TGxGrid& g, HandlerWindow&) {
             auto* spin = dynamic_cast<TGxSpinEdit*>(g.FEditor);
             EXPECT_NE(spin, nullptr);
             if (spin)
                 clickOn(spin->SpinButtonsControl(), QPoint(5, 2));
             return std::set<QString>();
         }},
        {"the number editor's spin repeating", editingANumber, [](TGxGrid& g, HandlerWindow&) {
             // Both the editor and its buttons are held by weak pointers, because the door runs
             // the event loop and a handler may take them away at any step of it.
             const QPointer<TGxSpinEdit> spin = dynamic_cast<TGxSpinEdit*>(g.FEditor);
             EXPECT_NE(spin, nullptr);
             if (!spin)
                 return std::set<QString>();
             // Held down: the steps after the first come from the buttons' timer.
             const QPointer<TGxSpinButtons> buttons = spin->SpinButtonsControl();
             Send(buttons, QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, QPoint(5, 2));
             if (spin && buttons && buttons->Pressed() != 0) {
                 // The repeat is shortened to 1 ms so that the door need not sit through the usual
                 // delay. It is changed only while a button is still held, as a handler of the
                 // first step may already have let go of it.
                 buttons->RepeatTimer.setInterval(1);
                 buttons->RepeatTimer.start();
                 (void)QTest::qWaitFor(
                     [&] { return !spin || !buttons || !buttons->RepeatTimer.isActive() || spin->GetValue() >= 9; },
                     5000);
             }
             // The release follows however the wait ended: the value reached 9, the timer stopped,
             // five seconds passed. It is left out when the buttons are gone.
             if (buttons)
                 Send(buttons, QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton, QPoint(5, 2));
             return std::set<QString>();
         }},
        {"a click on the number editor's button", editingANumber, [](TGxGrid& g, HandlerWindow&) {
             auto* spin = dynamic_cast<TGxSpinEdit*>(g.FEditor);
             EXPECT_NE(spin, nullptr);
             if (spin) {
                 EXPECT_TRUE(spin->ExecuteButton()->isVisible());
                 clickOn(spin->ExecuteButton(), QPoint(3, 3));
             }
             return std::set<QString>();
         }},
        {"hiding the edited column", editing(1, 3), [](TGxGrid& g, HandlerWindow&) {
             g.Columns()->GetItem(1)->SetVisible(false);
             return std::set<QString>();
         }},
        {"a stored layout loaded while editing", editing(0, 3), [](TGxGrid& g, HandlerWindow&) {
             // Column 1 sorted descending and widened, the first two columns swapped.
             const QString key = QStringLiteral("\\Software\\Test\\HandlerLayout");
             // Joins the key and the name of a section with a backslash. The values are written
             // again for each case, with the same content, so cases do not depend on one another
             // through the store.
             auto section = [&](const char* name) { return key + QLatin1Char('\\') + QString::fromLatin1(name); };
             Registry& store = Registry::instance();
             store.setValue(section("Columns Sort Kind"), QStringLiteral("Column1"), RegValue::string(QStringLiteral("Descending")));
             store.setValue(section("Sorted"), QStringLiteral("Column1"), RegValue::string(QStringLiteral("1")));
             store.setValue(section("Columns Sizes"), QStringLiteral("Column1"), RegValue::dword(130));
             store.setValue(section("Positions"), QStringLiteral("Column0"), RegValue::dword(1));
             store.setValue(section("Positions"), QStringLiteral("Column1"), RegValue::dword(0));
             g.LoadColumnLayout(key, QString());
             return std::set<QString>();
         }},
        {"the sorted column's sort kind changed", [](TGxGrid& g, HandlerWindow&) {
             // The column is made the sorted one before the edit opens, so that changing its sort
             // kind in the door has to sort rows that are being edited.
             g.Columns()->GetItem(1)->SetSorted(true);
             editAt(g, 0, 3);
         }, [](TGxGrid& g, HandlerWindow&) {
             g.Columns()->GetItem(1)->SetSortKind(skDescending);
             return std::set<QString>();
         }},
        {"a column's width set while editing", editing(1, 3), [](TGxGrid& g, HandlerWindow&) {
             // Column 0 lies to the left of the edited column 1, so going from 90 to 140 pushes
             // the edited cell, and the editor over it, 50 pixels to the right.
             g.Columns()->GetItem(0)->SetWidth(140);
             return std::set<QString>();
         }},
        {"BestFitColumn", focus(0, 2), [](TGxGrid& g, HandlerWindow&) {
             g.BestFitColumn(1, 0, false);
             return std::set<QString>();
         }},
        {"BestFitRow", focus(0, 2), [](TGxGrid& g, HandlerWindow&) {
             g.BestFitRow(3);
             return std::set<QString>();
         }},
        {"the slides style taken while editing", editing(0, 3), [](TGxGrid& g, HandlerWindow&) {
             g.SetGridStyle(gsSlides);
             return std::set<QString>();
         }},
        {"the input line left while editing it", [](TGxGrid& g, HandlerWindow&) {
             g.SetOptions(g.Options() | goInput);
             focusRow(g, 0, 2);
             g.EditInputCell(g.Columns()->GetItem(1), QStringLiteral("typed"));
         }, [](TGxGrid& g, HandlerWindow&) {
             g.SetInputSelected(false);
             return std::set<QString>();
         }},
        {"a custom sort while editing", [](TGxGrid& g, HandlerWindow&) {
             g.Columns()->GetItem(1)->SetSortType(stCustom);
             editAt(g, 0, 3);
         }, [](TGxGrid& g, HandlerWindow&) {
             // The sort type was set to custom in the set-up, so the order comes from OnCompare.
             // That brings the hooks into the middle of the sort, between two comparisons.
             g.SortColumn(g.Columns()->GetItem(1), false);
             return std::set<QString>();
         }},
        {"EndUpdate while editing", [](TGxGrid& g, HandlerWindow&) {
             editAt(g, 0, 3);
             // Opened in the set-up and closed in the door, so that the work put off during the
             // update falls into the counted part.
             g.BeginUpdate();
         }, [](TGxGrid& g, HandlerWindow&) {
             g.EndUpdate(true);
             return std::set<QString>();
         }},
        {"footers added up", [](TGxGrid& g, HandlerWindow&) {
             // Each kind of formula walks the rows in its own way; with one on either text column,
             // the door covers both.
             g.Columns()->GetItem(0)->Footer().SetFormulaKind(fkDistinct);
             g.Columns()->GetItem(1)->Footer().SetFormulaKind(fkCount);
         }, [](TGxGrid& g, HandlerWindow&) {
             g.CalculateFooter(false);
             return std::set<QString>();
         }},
        {"the start row count lowered", [](TGxGrid& g, HandlerWindow&) {
             focusRow(g, 0, 1);
             g.SetStartRowCount(3);
         }, [](TGxGrid& g, HandlerWindow&) {
             // The top rows go; which ones depends on what the handlers took.
             std::set<QString> before;
             for (int r = 0; r < g.GetRowCount(); ++r)
                 before.insert(rowName(g, r));
             g.SetStartRowCount(0);
             // Whatever is left is struck off, so the result is the rows that went. Rows a handler
             // removed meanwhile are in it too, which does no harm, as the driver takes names off
             // a set.
             for (int r = 0; r < g.GetRowCount(); ++r)
                 before.erase(rowName(g, r));
             return before;
         }},
        // A key to the editor: its text change reaches the grid's handlers
        // while Qt is inside the editor's own event.
        {"typing in an edit", editing(0, 3), editorKey(Qt::Key_X)},
        {"Up spins a number editor", editingANumber, editorKey(Qt::Key_Up)},
    };
}

// What must hold of any grid after any case.
// partOfTheRows: the operation ended in an error part way, and the rows it
// removes itself may or may not be gone.
void expectWhole(TGxGrid& g, const std::set<QString>& expectedRows, const std::string& where,
                 bool partOfTheRows = false)
{
    // Puts the case's description on every failure below, since the same checks run for all doors
    // and actions.
    SCOPED_TRACE(where);
    const int count = g.GetRowCount();
    // The rows the grid began with that are left: each once (rows a door
    // inserts have no name).
    std::multiset<QString> rows;
    int shown = 0;
    for (int r = 0; r < count; ++r) {
        // A named row is entered each time it is met. In the multiset a row held twice appears
        // twice and differs from the expected set, which a plain set would hide.
        if (const QString name = rowName(g, r); !name.isEmpty())
            rows.insert(name);
        if (g.GetRowVisible(r))
            ++shown;
    }
    if (partOfTheRows) {
        EXPECT_EQ(rows.size(), std::set<QString>(rows.begin(), rows.end()).size()) << "a row twice";
        // std::includes needs both ranges in ascending order, which sets and multisets give. It
        // holds when every row found is among the expected ones, so rows may be missing but none
        // may be foreign.
        EXPECT_TRUE(std::includes(expectedRows.begin(), expectedRows.end(), rows.begin(), rows.end()))
            << "a row that was not there";
    } else {
        EXPECT_EQ(rows, std::multiset<QString>(expectedRows.begin(), expectedRows.end()));
    }
    // The grid keeps its own count of shown rows; here it is compared with a fresh count over the
    // visibility of each row, so an update forgotten on any path shows up.
    EXPECT_EQ(g.GetShownRowCount(), shown);
    EXPECT_TRUE(g.FSelectedRow == -1 || g.IsValidRow(g.FSelectedRow)) << "focused row " << g.FSelectedRow;
    EXPECT_GE(g.FAnchorRow, -1);
    // The anchor of a range selection may be -1 for none. With 5 rows it must be at most 4, and on
    // an empty grid 0 is let through as well, hence the maximum with 1.
    EXPECT_LT(g.FAnchorRow, std::max(count, 1));
    EXPECT_TRUE(count == 0 || g.IsValidRow(g.FFirstRow)) << "top row " << g.FFirstRow;
    // The visible bounds lie on rows (End and Home focus them).
    EXPECT_TRUE(count == 0 || (g.IsValidRow(g.GetFirstVisibleRow()) && g.IsValidRow(g.GetLastVisibleRow())))
        << "visible rows " << g.GetFirstVisibleRow() << ".." << g.GetLastVisibleRow() << " of " << count;
    // The state bit, the edited cell and the editor have to agree: while editing, the cell exists,
    // its row is shown and there is an editor; otherwise the edited row is back at -1.
    if (g.GridState & gsEditing) {
        EXPECT_TRUE(g.IsValidCell(g.FEditCol, g.FEditRow)) << "editing " << g.FEditCol << ", " << g.FEditRow;
        EXPECT_NE(g.FEditor, nullptr);
        if (g.IsValidRow(g.FEditRow)) {
            EXPECT_TRUE(g.GetRowVisible(g.FEditRow)) << "editing a hidden row";
        }
    } else {
        EXPECT_EQ(g.FEditRow, -1);
    }
    if (g.FEditor && g.FEditor->isVisible() && g.IsValidCell(g.FEditCol, g.FEditRow)) {
        // The editor lies over its own cell.
        const TRect cell = g.GetCellRect(g.FEditCol, g.FEditRow);
        const QRect at = g.FEditor->geometry();
        // Two pixels are allowed, because the editor need not fill its cell exactly and both
        // centres are rounded to whole pixels. An editor left at its old place after a row went
        // would be off by a whole row's height.
        EXPECT_LE(std::abs(at.center().y() - (cell.Top + cell.Bottom) / 2), 2) << "editor off its row";
    }
    // Three pointers the grid keeps to its columns. Each must be null or found in the list; the
    // pointer is just looked up here and not read through, as it might belong to a column already
    // freed.
    for (const char* e : {"FSortedColumn", "FHotColumn", "FPressedColumn"}) {
        const TGxCustomColumn* c = std::string(e) == "FSortedColumn" ? g.LastSortedColumn()
                                   : std::string(e) == "FHotColumn" ? g.FHotColumn
                                                                    : g.FPressedColumn;
        EXPECT_TRUE(!c || g.Columns()->IndexOf(c) >= 0) << e << " keeps a removed column";
    }
}

// The rows' names, top to bottom.
QStringList names(TGxGrid& g)
{
    QStringList out;
    for (int r = 0; r < g.GetRowCount(); ++r)
        out << rowName(g, r);
    return out;
}

TEST(GridHandlers, ADeselectHandlerThatDeletesTheRowBeingDeletedLeavesEveryOtherRow)
{
    HandlerWindow& w = sharedWindow();
    auto g = makeGrid(&w.window);
    // The row to be deleted has the focus, so its deletion must deselect it, and that is what
    // calls the handler.
    focusRow(*g, 0, kRows - 1);
    // Once: the deletion it starts tells of the same row again.
    bool deleted = false;
    g->OnDeselectCell = [&](TGxCustomGridControl*, int, int row) {
        // std::exchange returns the old value and sets the new one in a single step, so the first
        // call sees false and acts, and calls from within the action see true and pass.
        if (!std::exchange(deleted, true))
            g->DeleteRow(row);
    };
    g->DeleteRow(kRows - 1);
    // One row has gone, not two: the outer deletion must notice that its row was taken by the
    // inner one and not remove whatever stands at that index now. The focus ends on a6, the new
    // last row.
    EXPECT_EQ(names(*g), QStringList({"a0", "a1", "a2", "a3", "a4", "a5", "a6"}));
    EXPECT_EQ(g->FSelectedRow, kRows - 2);
}

// A column that edits by itself opens its edit after OnSelectCell: a
// handler there that deleted or moved the row, or selected another, leaves
// no edit on whatever row took the old place.
TEST(GridHandlers, ASelectHandlerThatChangesTheRowsLeavesNoEditOnAnotherRow)
{
    struct Case {
        const char* name;
        std::function<void(TGxGrid&, int row)> act;
        const char* edited;  // the row edited afterwards, "" for none
    };
    const Case cases[] = {
        {"deletes the row", [](TGxGrid& g, int row) { g.DeleteRow(row); }, ""},
        {"deletes the row above", [](TGxGrid& g, int row) { g.DeleteRow(row - 1); }, "a3"},
        {"moves the row", [](TGxGrid& g, int row) { g.MoveRow(row, 6); }, "a3"},
        {"selects another row", [](TGxGrid& g, int) { g.SetSelectedRow(5); }, ""},
    };
    HandlerWindow& w = sharedWindow();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto g = makeGrid(&w.window);
        g->Columns()->GetItem(1)->AutoEdit = true;
        // Down then leads from row 2 to row 3, so the handler is called with row 3, named a3.
        // Deleting the row above moves a3 to index 2, and moving it takes it to 6; in both cases
        // the edit has to open there.
        focusRow(*g, 1, 2);
        bool acted = false;
        g->OnSelectCell = [&](TGxCustomGridControl*, int, int row) {
            if (!std::exchange(acted, true))
                c.act(*g, row);
        };
        keyClick(g.get(), Qt::Key_Down);
        ASSERT_TRUE(acted);
        // Compared by name and not by index, since the point is that the edit follows its row
        // wherever the handler put it. With no edit open, the name is empty like the expected
        // text.
        EXPECT_EQ((g->GridState & gsEditing) ? rowName(*g, g->FEditRow) : QString(), QString(c.edited));
    }
}

TEST(GridHandlers, AnEndEditingHandlerThatEmptiesTheGridEndsTheEditQuietly)
{
    HandlerWindow& w = sharedWindow();
    const std::vector<std::pair<const char*, std::function<void(TGxGrid&)>>> handlers = {
        {"clear", [](TGxGrid& g) { g.ClearRows(); }},
        {"delete every row", [](TGxGrid& g) { while (g.GetRowCount() > 0) g.DeleteRow(0); }},
    };
    // Two ways for an edit to end: a key in the editor, and the loss of focus, which arrives
    // through the event loop.
    const std::vector<std::pair<const char*, std::function<void(TGxGrid&)>>> endings = {
        {"Enter", [](TGxGrid& g) { QTest::keyClick(g.FEditor, Qt::Key_Return); }},
        {"the focus leaving", [&w](TGxGrid&) {
             w.other->setFocus();
             QApplication::processEvents();
         }},
    };
    for (const auto& [handlerName, emptyGrid] : handlers)
        for (const auto& [endingName, ending] : endings) {
            SCOPED_TRACE(std::string(handlerName) + " on " + endingName);
            // A lambda cannot capture a structured binding in C++17, so the handler is given an
            // ordinary name first.
            const auto& handler = emptyGrid;
            auto g = makeGrid(&w.window);
            editAt(*g, 0, 3);
            ASSERT_NE(g->FEditor, nullptr);
            QTest::keyClicks(g->FEditor, "typed");
            g->OnEndEditing = [&](TGxCustomGridControl*, int, int, QString&, bool&) { handler(*g); };
            // Cleared after the set-up, so that the check at the end concerns the ending of the
            // edit alone.
            w.boxes.clear();
            ending(*g);
            EXPECT_EQ(g->GetRowCount(), 0);
            EXPECT_FALSE(g->IsEditing());
            // The editor must be gone as well as the edit; an editor left over a grid without rows
            // would write to a cell that does not exist.
            EXPECT_EQ(g->FEditor, nullptr);
            EXPECT_TRUE(w.boxes.empty());
        }
}

TEST(GridHandlers, ABeforeEditHandlerThatEmptiesTheGridStartsNoEdit)
{
    HandlerWindow& w = sharedWindow();
    auto g = makeGrid(&w.window);
    g->OnBeforeEdit = [&](TGxCustomGridControl*, int, int, bool&) { g->ClearRows(); };
    // Row 4 is valid when the call is made and gone when the handler returns, so the call has to
    // look at the cell again before it opens an editor on it.
    EXPECT_NO_THROW(g->EditCell(1, 4, QString()));
    EXPECT_FALSE(g->IsEditing());

    g = makeGrid(&w.window);
    focusRow(*g, 1, 4);
    g->OnBeforeEdit = [&](TGxCustomGridControl*, int, int, bool&) { g->ClearRows(); };
    w.boxes.clear();
    // The same through a typed key: here the call comes from within the grid's own event handling,
    // where an error would show up as a box and not reach the test.
    QTest::keyClick(g.get(), Qt::Key_X);
    EXPECT_FALSE(g->IsEditing());
    EXPECT_EQ(g->FEditor, nullptr);
    EXPECT_TRUE(w.boxes.empty());

    // A handler that deletes a row above opens the edit on the same cell, now one higher.
    g = makeGrid(&w.window);
    g->OnBeforeEdit = [&](TGxCustomGridControl*, int, int, bool&) { g->DeleteRow(0); };
    g->EditCell(1, 4, QString());
    ASSERT_TRUE(g->IsEditing());
    // The edit was asked for on row 4. With row 0 deleted, the same row has index 3, and the
    // editor's text b4 proves that it is the same one.
    EXPECT_EQ(g->FEditRow, 3);
    EXPECT_EQ(g->FEditor->text(), "b4");
}

// Entering the input line selects the input cell first; a handler of that
// selection that deletes a column leaves the edit to open on its own column
// where it is now, or not at all when it was that column.
TEST(GridHandlers, AnInputSelectHandlerThatDeletesAColumnLeavesTheInputEditOnItsColumn)
{
    HandlerWindow& w = sharedWindow();
    struct Case {
        const char* name;
        int deleted;
        bool typed;
    };
    for (const Case c : {Case{"a column before it, a typed key", 0, true}, Case{"a column before it", 0, false},
                         Case{"its own column, a typed key", 1, true}, Case{"its own column", 1, false}}) {
        SCOPED_TRACE(c.name);
        auto g = makeGrid(&w.window);
        g->SetOptions(g->Options() | goInput);
        // The column is remembered by its pointer, because its index changes from 1 to 0 when the
        // column before it is deleted.
        TGxCustomColumn* edited = g->Columns()->GetItem(1);
        // Lets the column take part in the input line; the set-up options alone turn on the line
        // but not the column's use of it.
        edited->SetOptions(edited->Options() | coCanInput);
        bool fired = false;
        g->OnInputSelectCell = [&](TGxCustomGridControl*, int) {
            // The deletion is done at the first selection only, since a second one would take
            // another column and spoil the expected result.
            if (!std::exchange(fired, true))
                g->Columns()->Delete(c.deleted);
        };
        w.boxes.clear();
        if (c.typed)
            EXPECT_NO_THROW(g->EditInputCellWithKey(1, QChar('k')));
        else
            EXPECT_NO_THROW(g->EditInputCell(edited, QStringLiteral("k")));
        EXPECT_TRUE(fired);
        EXPECT_TRUE(w.boxes.empty());
        // Its own column went, so there is nothing to edit. In the other cases the edit must be
        // open on index 0, where the column has moved, with the k in the editor whichever way it
        // was given.
        if (c.deleted == 1) {
            EXPECT_FALSE(g->IsEditing());
            continue;
        }
        ASSERT_TRUE(g->GridState & gsInputEditing);
        ASSERT_EQ(g->FInputColumn, 0);
        EXPECT_EQ(g->Columns()->GetItem(0), edited);
        ASSERT_NE(g->FEditor, nullptr);
        EXPECT_EQ(g->FEditor->text(), "k");
    }
}

// Row operations that tell a handler on the way (a default value written, a
// cell's look reset, a height changed) go on with the rows as the handler
// left them, and end quietly when it took theirs.
TEST(GridHandlers, RowOperationsWhoseHandlersChangeTheRowsEndQuietly)
{
    HandlerWindow& w = sharedWindow();
    using S = TGxCustomGridControl*;
    struct Case {
        const char* name;
        // Three separate steps: `hook` ties an action to one event of the grid, `act` is what the
        // handler does, and `take` is the row operation under which it happens. They can be
        // combined freely in the table below.
        std::function<void(TGxGrid&, std::function<void()>)> hook;
        std::function<void(TGxGrid&)> act;
        std::function<void(TGxGrid&)> take;
    };
    const auto onChange = [](TGxGrid& g, std::function<void()> a) { g.OnChange = [a](S, int, int) { a(); }; };
    const auto onHeight = [](TGxGrid& g, std::function<void()> a) { g.OnChangeRowHeight = [a](S, int, int) { a(); }; };
    const auto onMeasure = [](TGxGrid& g, std::function<void()> a) { g.OnMeasuringRowHeight = [a](S, int, int&) { a(); }; };
    const auto clear = [](TGxGrid& g) { g.ClearRows(); };
    const auto deleteFirst = [](TGxGrid& g) { g.DeleteRow(0); };
    // With default values in use, the new child row gets "d1" in column 1. Writing it raises
    // OnChange, while AddChildRow() still has work to do on that row.
    const auto addChild = [](TGxGrid& g) {
        g.SetOptions(g.Options() | goUseDefaultValues);
        g.Columns()->GetItem(1)->SetDefaultValue(QStringLiteral("d1"));
        g.AddChildRow(2, true);
    };
    const auto reset = [](TGxGrid& g) { g.ResetColumnCells(1); };
    const auto height = [](TGxGrid& g) { g.SetRowHeight(3, 40); };
    const auto onDataChange = [](TGxGrid& g, std::function<void()> a) {
        g.OnDataChange = [a](S, TDataChange, int) { a(); };
    };
    // Three rows kept for the start count (quietly), then none.
    const auto startRowsLowered = [](TGxGrid& g) {
        // The handler is taken off while the three rows are set up and put back before the count
        // drops to 0. Otherwise its single action would be spent on the wrong step.
        auto handler = std::exchange(g.OnDataChange, nullptr);
        g.SetStartRowCount(3);
        g.OnDataChange = handler;
        g.SetStartRowCount(0);
    };
    const Case cases[] = {
        {"the start row count lowered, clearing", onDataChange, clear, startRowsLowered},
        {"a default value of a child row, clearing", onChange, clear, addChild},
        {"a default value of a child row, deleting a row above", onChange, deleteFirst, addChild},
        {"a column's look reset, clearing", onChange, clear, reset},
        {"a column's look reset, a measured row deleting every column", onMeasure,
         [](TGxGrid& g) { g.Columns()->Clear(); }, reset},
        {"a row's height, clearing", onHeight, clear, height},
        {"a row's height measured, clearing", onMeasure, clear, height},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto g = makeGrid(&w.window);
        bool fired = false;
        TGxGrid* grid = g.get();
        const auto act = c.act;
        c.hook(*g, [grid, act, &fired] {
            if (!std::exchange(fired, true))
                act(*grid);
        });
        w.boxes.clear();
        EXPECT_NO_THROW(c.take(*g));
        // Guards against a case that passes because its handler was not reached at all.
        EXPECT_TRUE(fired);
        EXPECT_TRUE(w.boxes.empty());
        const int count = g->GetRowCount();
        EXPECT_TRUE(count == 0 || (g->IsValidRow(g->GetFirstVisibleRow()) && g->IsValidRow(g->GetLastVisibleRow())))
            << g->GetFirstVisibleRow() << ".." << g->GetLastVisibleRow() << " of " << count;
    }
    // The child row's default value lands in the child, found where it is now.
    auto g = makeGrid(&w.window);
    bool fired = false;
    g->OnChange = [&](S, int, int) {
        if (!std::exchange(fired, true))
            g->DeleteRow(0);
    };
    addChild(*g);
    ASSERT_TRUE(fired);
    // The child of row 2 is created at index 3. The handler then deletes row 0, so the child
    // stands at index 2, and both its value and its level of 1 must be found there.
    EXPECT_EQ(g->GetCells(1, 2), "d1");
    EXPECT_EQ(g->GetRowLevel(2), 1);
}

// Children deleted through the store alone still leave the last visible
// row on a row: End then focuses the last row.
TEST(GridHandlers, DeletingChildrenKeepsTheVisibleBoundsOnRows)
{
    HandlerWindow& w = sharedWindow();
    auto g = makeGrid(&w.window);
    g->AddChildRow(kRows - 1, true);
    g->AddChildRow(kRows - 1, true);
    // The two children take the indexes 8 and 9 below the last of eight rows, so the last visible
    // row is 9, one above kRows. After the deletion it has to come back to 7.
    ASSERT_EQ(g->GetLastVisibleRow(), kRows + 1);
    g->DeleteChildren(kRows - 1);
    ASSERT_EQ(g->GetRowCount(), kRows);
    EXPECT_EQ(g->GetLastVisibleRow(), kRows - 1);
    focusRow(*g, 0, 2);
    QTest::keyClick(g.get(), Qt::Key_End);
    // End goes to the last visible row, so a stale bound would send the focus to a row that is no
    // longer there.
    EXPECT_EQ(g->FSelectedRow, kRows - 1);
}

TEST(GridHandlers, HidingARowMovesTheEditorWithItsRowOrEndsTheEditOnIt)
{
    HandlerWindow& w = sharedWindow();
    // A row above: the editor moves up with its row, and Enter writes there.
    auto g = makeGrid(&w.window);
    editAt(*g, 1, 3);
    // Hiding does not change indexes: the edited row stays number 3 and only moves up on the
    // screen. The rectangle is therefore read after the hiding.
    g->SetRowVisible(1, false);
    const TRect cell = g->GetCellRect(1, 3);
    EXPECT_LE(std::abs(g->FEditor->geometry().center().y() - (cell.Top + cell.Bottom) / 2), 2);
    QTest::keyClicks(g->FEditor, "new");
    QTest::keyClick(g->FEditor, Qt::Key_Return);
    // The typed text is added behind what the cell held, b3, which gives b3new. The row below is
    // checked too, because an editor tied to a place on the screen would have written there.
    EXPECT_EQ(g->GetCells(1, 3), "b3new");
    EXPECT_EQ(g->GetCells(1, 4), "b4");

    // The edited row itself: the edit ends with what was typed in its row.
    g = makeGrid(&w.window);
    editAt(*g, 1, 3);
    QTest::keyClicks(g->FEditor, "new");
    // A hidden row cannot show an editor, so the edit has to end, and it ends by accepting the
    // text and not by dropping it.
    g->SetRowVisible(3, false);
    EXPECT_FALSE(g->IsEditing());
    EXPECT_EQ(g->FEditor, nullptr);
    EXPECT_EQ(g->GetCells(1, 3), "b3new");
    EXPECT_EQ(g->GetCells(1, 4), "b4");
}

// A handler that destroys the grid and then fails: the error has no grid
// left to be shown over, and the grid's code it would pass through is not
// run on the freed grid. The event ends quietly and the error is logged.
TEST(GridHandlers, AHandlerThatDestroysTheGridAndThenFailsEndsTheEventQuietly)
{
    HandlerWindow& w = sharedWindow();
    using S = TGxCustomGridControl*;
    struct Case {
        const char* name;
        std::function<void(TGxGrid&, std::function<void()>)> hook;
        std::function<void(TGxGrid&, HandlerWindow&)> setUp;
        std::function<void(TGxGrid&)> take;
    };
    const auto focused = [](TGxGrid& g, HandlerWindow&) { focusRow(g, 0, 2); };
    const Case cases[] = {
        {"a key's selection", [](TGxGrid& g, std::function<void()> act) {
             g.OnSelectCell = [act](S, int, int) { act(); };
         }, focused, [](TGxGrid& g) { keyClick(&g, Qt::Key_Down); }},
        {"a click on a cell", [](TGxGrid& g, std::function<void()> act) {
             g.OnCellClick = [act](S, int, int) { act(); };
         }, focused, [](TGxGrid& g) { click(g, cellCentre(g, 1, 4)); }},
        {"the scroll bar's arrow", [](TGxGrid& g, std::function<void()> act) {
             g.OnVerticalScroll = [act](TGxScrollControl*, int) { act(); };
         }, scrolling, [](TGxGrid& g) {
             QScrollBar* bar = g.verticalScrollBar();
             clickOn(bar, QPoint(bar->width() / 2, bar->height() - 3));
         }},
    };
    // A Qt message handler is a plain function pointer, so its lambda can capture nothing. The
    // list has to be static to be reached from it.
    static std::vector<std::string> warnings;
    const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& m) {
        if (m.contains(QLatin1String("refused by a handler")))
            warnings.push_back(m.toStdString());
    });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto g = makeGrid(&w.window);
        c.setUp(*g, w);
        // The case keeps a weak pointer of its own, because the owner is emptied by the handler,
        // perhaps before the object is destroyed. The door is taken through it while the grid is
        // still whole.
        const QPointer<TGxGrid> alive(g.get());
        c.hook(*g, [&g] {
            // Going away, the grid may raise the event once more, and after the first call there
            // is nothing left to delete.
            if (!g)
                return;
            if (g->IsInQtDelivery())
                g.release()->deleteLater();
            else
                g.reset();
            // The error is thrown when the owner has already let the grid go, so whatever catches
            // it cannot count on a grid to show it over.
            throw std::runtime_error("refused by a handler");
        });
        w.boxes.clear();
        warnings.clear();
        std::string thrown;
        try {
            c.take(*alive);
        } catch (const std::exception& e) {
            thrown = e.what();
        }
        // Gives events already posted the chance to arrive, so a late fault or a box would still
        // be seen by the checks below.
        QApplication::processEvents();
        EXPECT_EQ(thrown, "");
        EXPECT_TRUE(w.boxes.empty()) << (w.boxes.empty() ? "" : w.boxes.front());
        EXPECT_FALSE(g);
        // Exactly one: the error may be neither lost nor reported again on its way out.
        EXPECT_EQ(warnings.size(), 1u);
        // Deletes a grid that deleteLater() has left for an event loop yet to come. If it has gone
        // already, the weak pointer is null, and deleting null does nothing.
        if (!g)
            delete alive.data();
    }
    qInstallMessageHandler(previous);
}

// A handler whose error interrupts a column's removal: the column leaves
// every list and is never read freed by the paint that follows.
TEST(GridHandlers, AColumnWhoseRemovalAHandlerInterruptsIsNotReadFreed)
{
    HandlerWindow& w = sharedWindow();
    auto g = makeGrid(&w.window);
    // A paint beforehand, so that anything the grid keeps from painting its columns refers to the
    // column about to go.
    g->repaint();
    TGxColumns* columns = g->Columns();
    // The list reports changes to its grid through this one callback. It is copied and called
    // first inside the replacement, so the grid does its own part before the error interrupts the
    // removal.
    const auto gridOwn = columns->OnStructureChange;
    columns->OnStructureChange = [&](TColumnsChangeKind kind, int index, int index2) {
        gridOwn(kind, index, index2);
        if (kind == ckDelete)
            throw std::runtime_error("refused by a handler");
    };
    EXPECT_THROW(columns->Delete(1), std::runtime_error);
    // Put back before the later paints, as the replacement refers to a local variable and would go
    // on failing at each deletion.
    columns->OnStructureChange = gridOwn;
    // The error reached the caller, yet the removal has been completed: of three columns, two are
    // left.
    EXPECT_EQ(columns->GetCount(), 2);
    g->repaint();
    QApplication::processEvents();
    EXPECT_EQ(g->GetCells(0, 3), "a3");
    EXPECT_TRUE(w.boxes.empty());
}

// A column deleted while it is edited ends the edit and reports the change:
// handlers there that remove columns too leave each remaining column with
// its own cells, and the deletion ends without an error.
TEST(GridHandlers, AColumnDeletionWhoseHandlersRemoveColumnsKeepsEachCellWithItsColumn)
{
    HandlerWindow& w = sharedWindow();
    using S = TGxCustomGridControl*;
    struct Case {
        const char* name;
        bool onExit;  // else when the deletion is reported
        std::function<void(TGxGrid&)> act;
    };
    const auto clear = [](TGxGrid& g) { g.Columns()->Clear(); };
    const auto deleteFirst = [](TGxGrid& g) { g.Columns()->Delete(0); };
    const auto deleteLast = [](TGxGrid& g) { g.Columns()->Delete(g.Columns()->GetCount() - 1); };
    for (const Case& c : {Case{"the edit's exit clears the columns", true, clear},
                          Case{"the edit's exit deletes the first column", true, deleteFirst},
                          Case{"the edit's exit deletes the last column", true, deleteLast},
                          Case{"the change reported clears the columns", false, clear},
                          Case{"the change reported deletes the first column", false, deleteFirst}}) {
        SCOPED_TRACE(c.name);
        auto g = makeGrid(&w.window);
        // A fourth column with texts of its own, so that each text column left over can be
        // recognised by its cells: a, b or d with the row's number.
        auto* last = g->Columns()->Add(std::make_unique<TGxTextColumn>());
        for (int r = 0; r < kRows; ++r)
            g->SetCells(last->GetIndex(), r, QStringLiteral("d%1").arg(r));
        // Each column's cells, by the column.
        std::vector<std::pair<const TGxCustomColumn*, QStringList>> texts;
        // Taken down by column and not by index, because indexes shift as columns go. After the
        // deletion a pointer is looked up in the list and not read through, so one to a deleted
        // column is simply not found.
        for (int col = 0; col < g->Columns()->GetCount(); ++col) {
            QStringList cells;
            for (int r = 0; r < kRows; ++r)
                cells << g->GetCells(col, r);
            texts.emplace_back(g->Columns()->GetItem(col), cells);
        }
        // The edit lies in the column to be deleted, so its deletion must first end the edit. That
        // raises OnEditExit in the middle of the removal.
        editAt(*g, 1, 3);
        ASSERT_TRUE(g->IsEditing());
        bool acted = false;
        const auto once = [&] {
            if (!std::exchange(acted, true))
                c.act(*g);
        };
        if (c.onExit)
            g->OnEditExit = [&](S) { once(); };
        else
            g->OnDataChange = [&](S, TDataChange change, int) {
                // OnDataChange tells of other changes as well, such as those of ending the edit,
                // so the action waits for the one that reports the deleted column.
                if (change == dcDeleteColumn)
                    once();
            };
        w.boxes.clear();
        std::string thrown;
        try {
            g->Columns()->Delete(1);
        } catch (const std::exception& e) {
            thrown = e.what();
        }
        EXPECT_TRUE(acted);
        EXPECT_EQ(thrown, "");
        EXPECT_FALSE(g->IsEditing());
        // The rows disappear with the last column. As long as any column is left, all eight must
        // still be there.
        EXPECT_EQ(g->GetRowCount(), g->Columns()->GetCount() > 0 ? kRows : 0);
        for (const auto& [column, cells] : texts) {
            const int col = g->Columns()->IndexOf(column);
            if (col < 0)
                continue;
            QStringList now;
            for (int r = 0; r < g->GetRowCount(); ++r)
                now << g->GetCells(col, r);
            EXPECT_EQ(now, cells) << "column " << col;
        }
        g->repaint();
        QApplication::processEvents();
        EXPECT_TRUE(w.boxes.empty()) << (w.boxes.empty() ? "" : w.boxes.front());
    }
}

TEST(GridHandlers, ACheckBoxToggleWhoseHandlersDeleteItsColumnOrEmptyTheGridEndsQuietly)
{
    HandlerWindow& w = sharedWindow();
    struct Case {
        const char* name;
        bool click;
        bool clearOnAccept;  // else the column goes after the edit
    };
    for (const Case& c : {Case{"Space, column deleted after the edit", false, false},
                          Case{"click, column deleted after the edit", true, false},
                          Case{"Space, rows cleared on accept", false, true},
                          Case{"click, rows cleared on accept", true, true}}) {
        SCOPED_TRACE(c.name);
        auto g = makeGrid(&w.window);
        auto* check = static_cast<TGxCheckBoxColumn*>(g->Columns()->GetItem(kCheckColumn));
        // Counts what the column itself reports, apart from the grid's own events.
        int changes = 0;
        check->OnChange = [&](TGxCheckBoxColumn*) { ++changes; };
        // Accepting comes before the new value is written, and the after-edit event once it has
        // been. The two handlers thus take the cell away on either side of the change.
        if (c.clearOnAccept)
            g->OnEditAccept = [&](TGxCustomGridControl*, int, int, const QString&, bool&) { g->ClearRows(); };
        else
            g->OnAfterEdit = [&](TGxCustomGridControl*, int col, int, const QString&) { g->Columns()->Delete(col); };
        focusRow(*g, kCheckColumn, 3);
        w.boxes.clear();
        if (c.click)
            click(*g, checkBoxCentre(*g, 3));
        else
            QTest::keyClick(g.get(), Qt::Key_Space);
        EXPECT_TRUE(w.boxes.empty()) << (w.boxes.empty() ? "" : w.boxes.front());
        if (c.clearOnAccept) {
            EXPECT_EQ(g->GetRowCount(), 0);
        } else {
            EXPECT_EQ(g->Columns()->GetCount(), 2);
            // The column was deleted between the change of the cell and the report of it, so the
            // report must be left out and not be made through a column that is gone.
            EXPECT_EQ(changes, 0) << "a column gone reports no change";
        }
    }
}

// The handlers a measure or a paint of a cell calls (colouring, formatting,
// the text, the column's own, custom drawing of cells, headers, footers and
// the indicator, the content width, the hint) that take the cell
// away: a best fit by a double click on a column's edge or a row's, and a
// paint of rows or of slides, end quietly with what is left; the paint fails
// in no part.
TEST(GridHandlers, MeasuringAndPaintingHandlersThatTakeTheCellAwayEndQuietly)
{
    HandlerWindow& w = sharedWindow();
    using S = TGxCustomGridControl*;
    using Hook = std::function<void(TGxGrid&, std::function<void()>)>;
    const std::vector<std::pair<const char*, Hook>> events = {
        {"OnCellColoring", [](TGxGrid& g, std::function<void()> act) {
             g.OnCellColoring = [act](S, int, int, TColor&, TColor&, TCellState) { act(); };
         }},
        {"OnCellColoring of an empty row below the rows", [](TGxGrid& g, std::function<void()> act) {
             g.OnCellColoring = [act](S, int, int, TColor&, TColor&, TCellState state) {
                 // Limited to cells below the last row, which have no row behind them. Without the
                 // test on the state the action would be used up at the first real cell.
                 if (state & csEmpty)
                     act();
             };
         }},
        {"OnCellFormating", [](TGxGrid& g, std::function<void()> act) {
             g.OnCellFormating = [act](S, int, int, TColor&, TFontStyles&, TCellState) { act(); };
         }},
        {"OnApplyCell", [](TGxGrid& g, std::function<void()> act) {
             g.OnApplyCell = [act](S, int, int, QString&) { act(); };
         }},
        {"column OnGetDrawText", [](TGxGrid& g, std::function<void()> act) {
             g.Columns()->GetItem(1)->OnGetDrawText = [act](TGxCustomColumn*, QString&) { act(); };
         }},
        {"column OnSetCell", [](TGxGrid& g, std::function<void()> act) {
             g.Columns()->GetItem(1)->OnSetCell = [act](TGxCustomColumn*, int, int, const TRect&, uint32_t) { act(); };
         }},
        {"OnCellHint", [](TGxGrid& g, std::function<void()> act) {
             g.OnCellHint = [act](S, int, int, QString&) { act(); };
         }},
        {"OnCustomDrawHeader", [](TGxGrid& g, std::function<void()> act) {
             g.OnCustomDrawHeader = [act](S, int, const TRect&) { act(); };
         }},
        {"OnCustomDrawFooter", [](TGxGrid& g, std::function<void()> act) {
             g.OnCustomDrawFooter = [act](S, int, const TRect&) { act(); };
         }},
        {"OnCustomDrawIndicator", [](TGxGrid& g, std::function<void()> act) {
             g.OnCustomDrawIndicator = [act](S, int, const TRect&, bool, bool) { act(); };
         }},
        {"OnCustomDrawCell", [](TGxGrid& g, std::function<void()> act) {
             g.OnCustomDrawCell = [act](S, int, int, const TRect&, TCellState) { act(); };
         }},
        {"OnGetContentWidth", [](TGxGrid& g, std::function<void()> act) {
             g.OnGetContentWidth = [act](int, int, int&) { act(); };
         }},
    };
    const std::vector<std::pair<const char*, std::function<void(TGxGrid&)>>> acts = {
        {"clears the rows", [](TGxGrid& g) { g.ClearRows(); }},
        {"deletes the column", [](TGxGrid& g) { g.Columns()->Delete(1); }},
        {"deletes every column", [](TGxGrid& g) { g.Columns()->Clear(); }},
        {"deletes the first row", [](TGxGrid& g) { g.DeleteRow(0); }},
    };
    const std::vector<std::pair<const char*, std::function<void(TGxGrid&)>>> doors = {
        {"a double click on the column's edge", [](TGxGrid& g) {
             const TGxCustomColumn* c = g.Columns()->GetItem(1);
             // The last pixel of column 1, at half the header's height. A double click there asks
             // for the best width, for which the cells of the column are measured.
             const QPoint edge(c->GetDrawLeft() + c->Width() - 1, g.HeaderSize() / 2);
             Send(g.viewport(), QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, edge);
             Send(g.viewport(), QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton, edge);
             Send(g.viewport(), QEvent::MouseButtonDblClick, Qt::LeftButton, Qt::LeftButton, edge);
             Send(g.viewport(), QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton, edge);
         }},
        {"a double click on the row's edge", [](TGxGrid& g) {
             // The last pixel of row 2, at x 5 in the indicator, where a double click asks for the
             // best height of the row. No first press is sent, as it would begin a resize by hand.
             const QPoint edge(5, g.GetRowRect(2).Bottom - 1);
             Send(g.viewport(), QEvent::MouseButtonDblClick, Qt::LeftButton, Qt::LeftButton, edge);
             Send(g.viewport(), QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton, edge);
         }},
        {"a paint", [](TGxGrid& g) { g.viewport()->repaint(); }},
        {"a paint of slides", [](TGxGrid& g) {
             // The style and the captions are changed within one update, so the slides are laid
             // out once, at its end, and the paint that follows sees them complete.
             g.BeginUpdate();
             g.SetGridStyle(gsSlides);
             for (int i = 0; i < g.Columns()->GetCount(); ++i)
                 g.Columns()->GetItem(i)->SetSlideCaption(QStringLiteral("caption"));
             g.EndUpdate(false);
             g.viewport()->repaint();
         }},
    };
    static std::vector<std::string> warnings;
    // Gathered over all combinations. Not every door reaches every handler, so a single miss is no
    // failure, but an event that no door reaches is one.
    std::set<std::string> fired;
    const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& m) {
        if (m.contains(QLatin1String("painting failed")))
            warnings.push_back(m.toStdString());
    });
    // Twelve events, four actions and four doors make 192 grids, each built fresh, because an
    // action can leave a grid without rows or columns.
    for (const auto& [eventName, hook] : events)
        for (const auto& [actName, act] : acts)
            for (const auto& [doorName, door] : doors) {
                const std::string where = std::string(doorName) + ": " + eventName + " " + actName;
                SCOPED_TRACE(where);
                auto g = makeGrid(&w.window);
                g->SetOptions(g->Options() | goIndicator | goRowResizing | goGrid | goFooter);
                // Custom drawing is turned on for the indicator here and for column 1 below; the
                // handlers that draw them have to be asked for by these options.
                g->SetIndicatorDrawingOptions(doCustom);
                g->SetAppearanceOptions(g->AppearanceOptions() | aoHintMarks);
                g->Columns()->GetItem(1)->SetDrawingOptions(doCustom);
                // Paints still waiting from the set-up are carried out before the handler is
                // installed, so that its one action is left for the door.
                QApplication::processEvents();
                bool done = false;
                TGxGrid& grid = *g;
                const auto& once = act;
                hook(grid, [&grid, &done, &once] {
                    if (!std::exchange(done, true))
                        once(grid);
                });
                w.boxes.clear();
                warnings.clear();
                std::string thrown;
                try {
                    door(grid);
                } catch (const std::exception& e) {
                    thrown = e.what();
                }
                EXPECT_EQ(thrown, "");
                EXPECT_TRUE(w.boxes.empty()) << (w.boxes.empty() ? "" : w.boxes.front());
                EXPECT_EQ(warnings, std::vector<std::string>());
                if (done)
                    fired.insert(eventName);
            }
    qInstallMessageHandler(previous);
    EXPECT_EQ(fired.size(), events.size()) << "every handler is reached by a door";
}

// The failures of a failing handler the grid logs (a paint's).
std::vector<std::string>& failuresLogged()
{
    // Kept apart from ownPaintFailures(), since an error that a failing handler raised is expected
    // in the log, while one of the grid's own is not.
    static std::vector<std::string> logged;
    return logged;
}

// Paint failures of the grid's own: a handler that only changes the rows or
// columns must not make a paint fail.
std::vector<std::string>& ownPaintFailures()
{
    static std::vector<std::string> logged;
    return logged;
}

class GridHandlersChangingRows : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override
    {
        // Replaces Qt's message output for the length of one test; messages of other kinds are
        // dropped. A fatal one is still printed, because Qt ends the program after it and nothing
        // else would tell why.
        m_previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& m) {
            // A named stop (a widget freed while Qt delivers to it) says why.
            if (type == QtFatalMsg)
                fprintf(stderr, "%s\n", qPrintable(m));
            // Tested first: a failed paint's message can contain the text of the handler's error,
            // and it is then counted as the handler's and not as the grid's own.
            if (m.contains(QLatin1String(kHandlerError)))
                failuresLogged().push_back(m.toStdString());
            else if (m.contains(QLatin1String("painting failed")))
                ownPaintFailures().push_back(m.toStdString());
        });
    }
    // Gives Qt back the handler that was there before, so the other tests keep their output.
    void TearDown() override { qInstallMessageHandler(m_previous); }

private:
    QtMessageHandler m_previous = nullptr;
};

// Takes the door once for each event the handlers see (a sample of them when
// there are many) with each action at that event; `only` limits the events.
void takeDoorWithEachAction(const Door& door, const std::vector<Act>& acts, const char* only)
{
    HandlerWindow& w = sharedWindow();
    int cases = 0;
    for (Act act : acts) {
        // A dry run counts the events the door fires; then the handler acts
        // at each of them in turn (a sample of them when there are many).
        int events = 0;
        {
            auto g = makeGrid(&w.window);
            door.setUp(*g, w);
            Hooks hooks{*g, act, -1, only};
            hooks.install();
            door.take(*g, w);
            events = hooks.seen;
        }
        // The first case has no handler act: the door alone leaves the grid whole too.
        const int step = std::max(1, events / 16);
        // The first action starts at -1, where no handler acts, and goes on to 0; the others start
        // at 0. A door that raises no counted event still gets that one plain run, as -1 is below
        // 0.
        for (int at = act == acts.front() ? -1 : 0; at < events; at += at < 0 ? 1 : step) {
            ++cases;
            auto g = makeGrid(&w.window);
            door.setUp(*g, w);
            std::set<QString> rows;
            // Rows the set-up added have no name.
            for (int r = 0; r < g->GetRowCount(); ++r)
                if (const QString name = rowName(*g, r); !name.isEmpty())
                    rows.insert(name);
            Hooks hooks{*g, act, at, only};
            hooks.owner = &g;
            hooks.install();
            // The door works on this pointer, because the action may empty the owner while the
            // door is still running.
            const QPointer<TGxGrid> alive(g.get());
            w.boxes.clear();
            failuresLogged().clear();
            ownPaintFailures().clear();
            escapedIntoQt().clear();
            std::string thrown;
            bool goneReported = false;
            std::set<QString> removedByDoor;
            try {
                removedByDoor = door.take(*alive, w);
            } catch (const EControlGone&) {
                // What the application called ends with the grid's going.
                goneReported = true;
            } catch (const std::exception& e) {
                thrown = e.what();
            }
            const std::string where = at < 0 ? std::string(door.name) + ", no handler acting"
                                             : std::string(door.name) + ", the handler of " + hooks.firedAt +
                                                   " (event " + std::to_string(at) + ") " + actName(act);
            // Checked for every action, the failing one included: the grid must turn an error into
            // a box or a log entry before it reaches Qt.
            EXPECT_EQ(escapedIntoQt(), std::vector<std::string>()) << where << ": out of an event Qt delivered";
            EXPECT_EQ(ownPaintFailures(), std::vector<std::string>()) << where;
            if (act == Act::Fail && !hooks.firedAt.empty()) {
                // The error reaches the application's call, a box when Qt
                // made the call, or the log when Qt paints; once, and
                // nothing else fails.
                const int reports = int(w.boxes.size() + failuresLogged().size()) + (thrown.empty() ? 0 : 1);
                EXPECT_EQ(reports, 1) << where << ": error box " << (w.boxes.empty() ? "" : w.boxes.front());
                if (!thrown.empty())
                    EXPECT_EQ(thrown, kHandlerError) << where;
                for (const std::string& box : w.boxes)
                    EXPECT_EQ(box, kHandlerError) << where;
            } else {
                EXPECT_EQ(thrown, "") << where;
                EXPECT_TRUE(w.boxes.empty()) << where << ": error box " << (w.boxes.empty() ? "" : w.boxes.front());
            }
            if (act == Act::DeleteGrid || act == Act::EndEditThenDeleteGrid) {
                // The exception for a vanished grid may come out of a door only if the grid is
                // really gone. The reverse is allowed, as some doors end without it.
                EXPECT_TRUE(!goneReported || !g) << where << ": the grid is there, but its going was reported";
                // A grid a handler removed with deleteLater() goes now.
                if (!g)
                    delete alive.data();
                // The door is done: what the event loop still delivers acts no more.
                hooks.acting = true;
                QApplication::processEvents();
                EXPECT_TRUE(w.boxes.empty()) << where << ": error box " << (w.boxes.empty() ? "" : w.boxes.front());
                // Without a grid there is nothing to compare, so the case ends here. If the action
                // had no effect and the grid is still there, the usual checks below apply.
                if (!g) {
                    if (::testing::Test::HasFailure())
                        return;
                    continue;
                }
            }
            // Every other action must leave the owner's pointer as it was; going on without a grid
            // would crash in the checks.
            ASSERT_TRUE(g) << where;
            for (const QString& r : hooks.removedByHandler)
                rows.erase(r);
            // Names found in both sets are erased twice without harm, which lets a handler and a
            // door remove the same row.
            for (const QString& r : removedByDoor)
                rows.erase(r);
            // Handlers are done; what follows must not find anything stale.
            g->OnDataChange = nullptr;
            g->OnMeasuringRowHeight = nullptr;
            hooks.acting = true;
            // The names are kept in the cells of column 0. Once all columns are cleared they
            // cannot be read, so only the paint below is tried. An error that came out of the door
            // means its own removals may be incomplete, which loosens the comparison.
            if (g->Columns()->GetCount() > 0)
                expectWhole(*g, rows, where, !thrown.empty());
            // A paint and a round of events with the hooks silenced: anything stale that the
            // operation left behind is read now, by the grid's ordinary code.
            g->repaint();
            QApplication::processEvents();
            EXPECT_EQ(ownPaintFailures(), std::vector<std::string>()) << where << ", painted afterwards";
            // The first failing case ends the test, because the shared window and lists may carry
            // its effects into the next ones and hide the cause.
            if (::testing::Test::HasFailure())
                return;
        }
    }
    ::testing::Test::RecordProperty("cases", cases);
}

TEST_P(GridHandlersChangingRows, LeaveTheGridWhole)
{
    // The action listed first also brings the run without a handler acting. Adding rows is left to
    // the test on measured rows.
    takeDoorWithEachAction(doors()[size_t(GetParam())],
                           {Act::DeleteRow, Act::DeleteNeighbour, Act::Clear, Act::Hide, Act::Sort, Act::EndEdit,
                            Act::DeleteColumn, Act::ClearColumns, Act::Copy, Act::DeleteGrid, Act::EndEditThenDeleteGrid,
                            Act::Fail},
                           nullptr);
}

// A row measured is asked for in the middle of every walk over the rows
// (placing, scrolling, painting): a handler there that changes the rows
// leaves the walk on rows that are no longer there.
TEST_P(GridHandlersChangingRows, LeaveTheGridWholeWhenTheRowsChangeAsARowIsMeasured)
{
    // Naming the event turns the filter round: only measured rows are counted and acted on. They
    // come in the middle of other work, so an action there hits a loop over the rows that has
    // begun with the old count.
    takeDoorWithEachAction(doors()[size_t(GetParam())],
                           {Act::DeleteRow, Act::DeleteNeighbour, Act::Clear, Act::Hide, Act::AddRows, Act::DeleteGrid},
                           "OnMeasuringRowHeight");
}

// The range leaves out its end, so the parameters run from 0 to the last index of the list, and a
// new door gets its tests without a change here.
INSTANTIATE_TEST_SUITE_P(Doors, GridHandlersChangingRows, ::testing::Range(0, int(doors().size())),
                         [](const ::testing::TestParamInfo<int>& info) {
                             std::string name = doors()[size_t(info.param)].name;
                             // GoogleTest accepts letters, digits and underscores in a test's
                             // name, so "key Shift+Down" becomes key_Shift_Down. Names must still
                             // differ after this: two doors that differ only in punctuation would
                             // clash when the tests are registered.
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return name;
                         });

} // namespace
