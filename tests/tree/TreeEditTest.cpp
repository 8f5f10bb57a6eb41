// In-place editing: when a tree edits at all, how an edit ends, is cancelled
// or moves on, and the size of the editor over the cell.
#include "TreeTestSupport.h"

#include "tree/DTHeader.h"
#include "tree/DataTreeColumns.h"
#include "tree/DataTreesEdit.h"

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QPointer>
#include <QStyle>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>

using treetest::InputFixture;
using treetest::CheckInvariants;

namespace {

// Drives in-place editing with synthetic key, mouse and focus events, then checks which text was
// written back, where the focus went and where the editor stands. The fixture builds a tree from
// an outline, makes it editable and gives it an OnNewText handler that records accepted text in
// newTexts and in names, which the tests read. Keys go straight to the widget that editor() finds
// through the tree's current link, so a text edit must be open before type() or editorKey() is
// called. Tests that need an editor to refuse, fail or be counted put their own link in through
// OnCreateEditor. Nodes are reached as n[i], counted in outline order with children included.
struct EditFixture : InputFixture {
    std::vector<std::pair<PDataNode, QString>> newTexts;
    explicit EditFixture(const QString& outline) : InputFixture(outline)
    {
        tree.TreeOptions().SetMiscOptions(tree.TreeOptions().MiscOptions() + TDTMiscOptions{toEditable});
        // A text counts as written back when it arrives here. The count in newTexts shows a text
        // lost or written twice, and names shows which node got it.
        tree.OnNewText = [this](TBaseDataTree*, PDataNode node, TColumnIndex, const QString& text) {
            newTexts.emplace_back(node, text);
            names[node] = text;
        };
        tree.setFocus();
    }
    // Gives null when no edit is open and also when the link is not a TStringEditLink, as with
    // StubbornLink. Ask again after an edit has moved on or begun anew, because the widget may be
    // a different one.
    QLineEdit* editor() const
    {
        auto* link = dynamic_cast<TStringEditLink*>(tree.EditLink());
        return link ? qobject_cast<QLineEdit*>(link->Editor()) : nullptr;
    }
    // Sends one press per character with key code 0, so the editor has just the text to go by. A
    // fresh edit has its whole text selected: the first character replaces it and the rest are
    // appended, so "alpha" becomes "o" and then "omega".
    void type(const QString& text)
    {
        for (QChar c : text) {
            QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
            QApplication::sendEvent(editor(), &press);
        }
    }
    // sendEvent delivers at once, so whatever the key causes, such as the end of the edit, has
    // happened on return. The press carries no text and does not pass through the window's
    // shortcuts.
    void editorKey(int k, Qt::KeyboardModifiers mods = Qt::NoModifier)
    {
        QKeyEvent press(QEvent::KeyPress, k, mods);
        QApplication::sendEvent(editor(), &press);
    }
};

// A link that refuses to end.
class StubbornLink : public IDTEditLink {
public:
    bool BeginEdit() override { return true; }
    // Cancelling is allowed, which leaves a test a way out of an edit that will not end.
    bool CancelEdit() override { return true; }
    // This answer makes EndEditNode return false and keeps IsEditing true.
    bool EndEdit() override { return false; }
    bool PrepareEdit(TBaseDataTree*, TDataNode*, int) override { return true; }
    // There is no widget behind this link, so it has no bounds to report and ignores those it is
    // given.
    QRect GetBounds() const override { return QRect(); }
    void SetBounds(QRect) override {}
};

} // namespace

// Each case breaks one condition for editing, and the outcome is the same for all: EditNode
// returns false and leaves neither the tsEditing state nor a link behind.
TEST(TreeEdit, TreesThatNeverEdit)
{
    struct Case {
        const char* what;
        // Runs on a tree that could otherwise be edited, before EditNode is called.
        std::function<void(EditFixture&)> setup;
    };
    const Case cases[] = {
        {"not editable", [](EditFixture& f) {
             f.tree.TreeOptions().SetMiscOptions(f.tree.TreeOptions().MiscOptions() - TDTMiscOptions{toEditable});
         }},
        {"read-only", [](EditFixture& f) {
             f.tree.TreeOptions().SetMiscOptions(f.tree.TreeOptions().MiscOptions() + TDTMiscOptions{toReadOnly});
         }},
        {"disabled", [](EditFixture& f) { f.tree.setEnabled(false); }},
        {"disabled node", [](EditFixture& f) { f.n[0]->States += vsDisabled; }},
        {"vetoed focus change", [](EditFixture& f) {
             // Editing a node takes the focus to it first, so a refused focus change refuses the
             // edit as well.
             f.tree.OnFocusChanging = [](TBaseDataTree*, PDataNode, PDataNode, TColumnIndex, TColumnIndex, bool& allowed) {
                 allowed = false;
             };
         }},
        {"OnEditing refuses", [](EditFixture& f) {
             f.tree.OnEditing = [](TBaseDataTree*, PDataNode, TColumnIndex, bool& allowed) { allowed = false; };
         }},
        {"a link that cannot begin", [](EditFixture& f) {
             // PrepareEdit still succeeds through the base class, so the refusal comes at the last
             // step, when the tree has already been handed a link that it must let go again.
             struct NoBegin : StubbornLink {
                 bool BeginEdit() override { return false; }
             };
             f.tree.OnCreateEditor = [](TBaseDataTree*, PDataNode, TColumnIndex, PDTEditLink& link) {
                 link = std::make_shared<NoBegin>();
             };
         }},
    };
    for (const Case& c : cases) {
        // A new fixture for each case keeps one case's options and handlers from being the reason
        // another is refused.
        EditFixture f("a\nb");
        c.setup(f);
        EXPECT_FALSE(f.tree.EditNode(f.n[0], NoColumn)) << c.what;
        EXPECT_FALSE(f.tree.TreeStates().contains(tsEditing)) << c.what;
        EXPECT_EQ(f.tree.EditLink(), nullptr) << c.what;
    }
}

// Three edits run one after the other on the same tree, so each also checks that the one before
// left nothing behind: Return on the first node, Escape on the second, then a link that will not
// end.
TEST(TreeEdit, EnterKeepsEscapeCancelsAndARefusedEndKeepsEditing)
{
    EditFixture f("alpha\nbeta");
    ASSERT_TRUE(f.tree.EditNode(f.n[0], NoColumn));
    ASSERT_NE(f.editor(), nullptr);
    EXPECT_TRUE(f.editor()->isVisible());
    EXPECT_EQ(f.editor()->text(), "alpha");
    // The selection matters to the next step: without it, typing would add to "alpha" instead of
    // replacing it.
    EXPECT_EQ(f.editor()->selectedText(), "alpha");
    f.type("omega");
    f.editorKey(Qt::Key_Return);
    EXPECT_FALSE(f.tree.IsEditing());
    ASSERT_EQ(f.newTexts.size(), 1u);
    EXPECT_EQ(f.newTexts[0].second, "omega");
    EXPECT_EQ(f.tree.GetText(f.n[0]), "omega");

    ASSERT_TRUE(f.tree.EditNode(f.n[1], NoColumn));
    f.type("x");
    f.editorKey(Qt::Key_Escape);
    EXPECT_FALSE(f.tree.IsEditing());
    // The one entry is still "omega" from the first edit; writing "x" back would make it two.
    EXPECT_EQ(f.newTexts.size(), 1u) << "Esc writes nothing back";
    // The focus was in the editor, and it must return to the tree or the next key would not reach
    // it.
    EXPECT_TRUE(f.tree.hasFocus());

    // Ending twice is harmless; a link that refuses to end keeps the tree editing.
    EXPECT_TRUE(f.tree.EndEditNode());
    f.tree.OnCreateEditor = [](TBaseDataTree*, PDataNode, TColumnIndex, PDTEditLink& link) {
        link = std::make_shared<StubbornLink>();
    };
    ASSERT_TRUE(f.tree.EditNode(f.n[0], NoColumn));
    EXPECT_FALSE(f.tree.EndEditNode());
    EXPECT_TRUE(f.tree.IsEditing());
    // Cancelling asks the link's CancelEdit, not its EndEdit, so it gets through where ending did
    // not.
    EXPECT_TRUE(f.tree.CancelEditNode());
    EXPECT_FALSE(f.tree.IsEditing());
}

TEST(TreeEdit, ASortEndsTheEditKeepingTheTextAndDropsAPendingEdit)
{
    EditFixture f("b\nc\na");
    // The order depends on names, which OnNewText changes, so a sort has to end the edit before it
    // compares or it would work with the old text.
    f.tree.OnCompareNodes = [&](TBaseDataTree*, PDataNode x, PDataNode y, TColumnIndex, int& result) {
        result = QString::compare(f.names[x], f.names[y]);
    };
    ASSERT_TRUE(f.tree.EditNode(f.n[1], NoColumn));
    f.type("typed");
    f.tree.SortTree(NoColumn, sdAscending);
    EXPECT_FALSE(f.tree.IsEditing());
    EXPECT_EQ(f.names[f.n[1]], "typed") << "the typed text is kept";
    // With "typed" in place of "c" the order is a, b, typed, which puts n[2] first and n[1] last.
    EXPECT_EQ(f.tree.RootNode()->FirstChild, f.n[2]);
    EXPECT_EQ(f.tree.RootNode()->LastChild, f.n[1]);

    // A link that refuses to end keeps editing, and the order stays as it was.
    f.tree.OnCreateEditor = [](TBaseDataTree*, PDataNode, TColumnIndex, PDTEditLink& link) {
        link = std::make_shared<StubbornLink>();
    };
    // Makes a sort that went ahead visible: "z" comes after "typed", so n[0] would become the last
    // child instead of n[1].
    f.names[f.n[0]] = "z";
    ASSERT_TRUE(f.tree.EditNode(f.n[0], NoColumn));
    f.tree.SortTree(NoColumn, sdAscending);
    EXPECT_TRUE(f.tree.IsEditing());
    EXPECT_EQ(f.tree.RootNode()->LastChild, f.n[1]);
    EXPECT_TRUE(f.tree.CancelEditNode());

    // A pending edit does not open on a row the sort moved.
    f.tree.OnCreateEditor = nullptr;
    f.tree.TreeOptions().SetMiscOptions(f.tree.TreeOptions().MiscOptions() + TDTMiscOptions{toEditOnClick});
    f.tree.SetEditDelay(50);
    // The first click selects the row, and the second, on a row selected already, starts the
    // timer.
    f.click(f.n[2], ofsLabel);
    f.click(f.n[2], ofsLabel, Qt::NoModifier, Qt::LeftButton, 6);
    ASSERT_TRUE(f.tree.EditTimerActive());
    // The texts are now a, z and typed, so the sort gives a, typed, z. The clicked row stays
    // first, and its pending edit is dropped all the same.
    f.tree.SortTree(NoColumn, sdAscending);
    EXPECT_FALSE(f.tree.EditTimerActive());
    EXPECT_FALSE(f.tree.TreeStates().contains(tsEditPending));
    // A stopped timer cannot fire: what is queued already is all there is.
    QApplication::processEvents();
    EXPECT_FALSE(f.tree.IsEditing());
}

// Tab goes on to the next visible row, Shift+Tab (Backtab from the window
// system, or Tab with Shift) back to the one before, the edit kept.
TEST(TreeEdit, TabMovesToTheNextVisibleNodeAndShiftTabToThePrevious)
{
    struct Case {
        const char* what;
        // Indices count the hidden child too: a is 0, a1 is 1, b is 2 and c is 3. Tab from 0
        // therefore has to land on 2, not on 1.
        int from;
        Qt::Key key;
        Qt::KeyboardModifiers mods;
        int to;  // index of the node edited afterwards
    };
    // a1 is under a collapsed node: b follows a, a comes before b.
    const Case cases[] = {
        {"Tab", 0, Qt::Key_Tab, Qt::NoModifier, 2},
        {"Backtab", 3, Qt::Key_Backtab, Qt::ShiftModifier, 2},
        {"Shift+Tab", 2, Qt::Key_Tab, Qt::ShiftModifier, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EditFixture f("a\n a1\nb\nc");
        ASSERT_TRUE(f.tree.EditNode(f.n[c.from], NoColumn));
        f.type("X");
        // The edit moves on within this call, so the checks below ask the fixture for the editor
        // again.
        QTest::keyClick(f.editor(), c.key, c.mods);
        EXPECT_EQ(f.tree.FocusedNode(), f.n[c.to]);
        ASSERT_TRUE(f.tree.IsEditing());
        // The editor now shows the text of the row it came to, not the "X" typed in the row it
        // left.
        EXPECT_EQ(f.editor()->text(), f.names[f.n[c.to]]);
        // Moving on writes the text back just as Return does.
        EXPECT_EQ(f.names[f.n[c.from]], "X");
        f.editorKey(Qt::Key_Escape);
    }
}

// Both runs type the same text and lose the focus in the same way. The edit ends in both, and the
// option alone decides between keeping "typed" and going back to "a".
TEST(TreeEdit, FocusLossKeepsTheTextOnlyWhenChangesAreAccepted)
{
    for (bool accept : {true, false}) {
        EditFixture f("a\nb");
        QLineEdit other(nullptr);
        other.show();
        // This replaces the whole set of string options, so the empty set of the second run surely
        // lacks toAutoAcceptEditChange.
        f.tree.SetStringOptions(accept ? TDTStringOptions{toAutoAcceptEditChange} : TDTStringOptions{});
        ASSERT_TRUE(f.tree.EditNode(f.n[0], NoColumn));
        f.type("typed");
        // The focus loss is sent by hand, so the test does not depend on the window system
        // activating the other window.
        QFocusEvent out(QEvent::FocusOut, Qt::MouseFocusReason);
        QApplication::sendEvent(f.editor(), &out);
        EXPECT_FALSE(f.tree.IsEditing()) << accept;
        EXPECT_EQ(f.names[f.n[0]], accept ? "typed" : "a") << accept;
    }
}

TEST(TreeEdit, KeysStartAndDelayEdits)
{
    EditFixture f("a\nb");
    // Selects the node and gives it the focus, so that F2 has a node to edit. Click editing is
    // still off here, and this click starts no timer.
    f.click(f.n[0], ofsLabel);
    f.key(Qt::Key_F2);
    EXPECT_TRUE(f.tree.IsEditing());
    f.editorKey(Qt::Key_Escape);
    // A second click on the only selected node's caption edits after the delay.
    f.tree.TreeOptions().SetMiscOptions(f.tree.TreeOptions().MiscOptions() + TDTMiscOptions{toEditOnClick});
    // Checked first because the next click has to land on a tree that is already focused;
    // otherwise it could count as the click that brings the focus.
    ASSERT_TRUE(f.tree.hasFocus());
    f.click(f.n[0], ofsLabel, Qt::NoModifier, Qt::LeftButton, 6);
    // The click has started the timer but not the edit, so both must be checked to tell a delayed
    // edit from an immediate one.
    EXPECT_FALSE(f.tree.IsEditing());
    EXPECT_TRUE(f.tree.EditTimerActive());
    // A key stops the pending edit.
    f.key(Qt::Key_Down);
    // The timer and the tsEditPending state belong together. A state left behind would claim an
    // edit that no timer will open.
    EXPECT_FALSE(f.tree.EditTimerActive());
    EXPECT_FALSE(f.tree.TreeStates().contains(tsEditPending));
}

TEST(TreeEdit, EditorMinimumWidthAndHeight)
{
    EditFixture f("a\nb");
    f.tree.TreeOptions().SetPaintOptions(f.tree.TreeOptions().PaintOptions() + TDTPaintOptions{toShowHorzGridLines});
    ASSERT_TRUE(f.tree.EditNode(f.n[0], NoColumn));
    auto* edit = qobject_cast<TDTEdit*>(f.editor());
    ASSERT_NE(edit, nullptr);
    EXPECT_GE(edit->width(), TStringEditLink::kMinEditWidth);
    const int h = edit->CalcTextSize().height();
    const int frame = 2 * edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, edit);
    // The least height is the text height, a twentieth of it with the fraction cut off, and the
    // frame above and below. With a text 30 high and a frame of 1 that is 30 + 1 + 2 = 33.
    EXPECT_EQ(edit->CalcMinHeight(), h + int(h * 0.05) + frame);
    EXPECT_GE(edit->height(), edit->CalcMinHeight());
    // A narrow cell still gets 30 pixels; typing widens up to the client width.
    f.tree.EditLink()->SetBounds(QRect(10, 0, 5, 18));
    EXPECT_EQ(edit->width(), TStringEditLink::kMinEditWidth);
    f.type(QString(200, 'w'));
    // 200 letters need far more room than there is, so growth stops at the client edge. right() is
    // the last pixel inside, hence the width less one.
    EXPECT_EQ(edit->geometry().right(), f.tree.viewport()->width() - 1);
    f.editorKey(Qt::Key_Escape);
}

TEST(TreeEdit, EnterGoesOnByTheColumnsEditMode)
{
    EditFixture f("a\nb");
    TDataTreeColumns& columns = f.tree.Header().Columns();
    for (int i = 0; i < 3; ++i) {
        TDataTreeColumn& c = columns.AddColumn();
        c.SetWidth(80);
        // Columns 0 and 2 may be edited and column 1 may not, which leaves a gap that Return has
        // to jump.
        c.SetOptions(i == 1 ? c.Options() - TDTColumnOptions{coEditable} : c.Options() + TDTColumnOptions{coEditable});
    }
    f.tree.SetEditOptions(toHorizontalEdit);
    f.tree.SetFocusedColumn(0);
    ASSERT_TRUE(f.tree.EditNode(f.n[0], 0));
    f.editorKey(Qt::Key_Return);
    EXPECT_TRUE(f.tree.IsEditing());
    EXPECT_EQ(f.tree.FocusedColumn(), 2) << "column 1 may not be edited";
    // From column 2 the horizontal mode finds no further column. It ends the edit rather than
    // going on in the next row.
    f.editorKey(Qt::Key_Return);
    EXPECT_FALSE(f.tree.IsEditing()) << "nothing after the last column";
    // The focused column's own mode wins over the tree's and may name the next column.
    columns[0].SetEditOptions(toVerticalEdit);
    columns[0].SetEditNextColumn(2);
    // The edits above left column 2 focused, so the focus is put back before column 0's own mode
    // is tried.
    f.tree.SetFocusedColumn(0);
    ASSERT_TRUE(f.tree.EditNode(f.n[0], 0));
    f.editorKey(Qt::Key_Return);
    EXPECT_TRUE(f.tree.IsEditing());
    // Both settings take effect in one step: the vertical mode leads down from n[0] to n[1], and
    // the named next column leads from 0 to 2.
    EXPECT_EQ(f.tree.FocusedNode(), f.n[1]);
    EXPECT_EQ(f.tree.FocusedColumn(), 2);
    f.editorKey(Qt::Key_Escape);
}

TEST(TreeEdit, InAGridTheEditorsTextStartsWhereTheCellsTextDid)
{
    // The grid editor covers the whole cell; its text must not jump over the column's image.
    EditFixture f("a\nb");
    TDataTreeColumns& columns = f.tree.Header().Columns();
    for (int i = 0; i < 2; ++i)
        columns.AddColumn().SetWidth(120);
    f.tree.Header().SetOptions(f.tree.Header().Options() + TDTHeaderOptions{hoVisible});
    TDTImageList images(16, 16);
    QPixmap red(16, 16);
    red.fill(Qt::red);
    images.Add(red);
    f.tree.SetImages(&images);
    // Just column 1 gets an image. Both kinds are answered so that the image is there whether or
    // not the node is selected.
    f.tree.OnGetImageIndex = [](TBaseDataTree*, PDataNode, TDTImageKind kind, TColumnIndex column, bool&, int& index) {
        if (column == 1 && (kind == ikNormal || kind == ikSelected))
            index = 0;
    };
    f.tree.TreeOptions().SetMiscOptions(f.tree.TreeOptions().MiscOptions() + TDTMiscOptions{toGridExtensions});
    ASSERT_TRUE(f.tree.EditNode(f.n[0], 1));
    QLineEdit* edit = f.editor();
    ASSERT_NE(edit, nullptr);
    // With false the rectangle is the whole cell; with true it would be the label's part of it.
    const QRect cell = f.tree.GetDisplayRect(f.n[0], 1, false);
    EXPECT_EQ(edit->geometry().left(), cell.left()) << "the editor covers the cell";
    edit->setText(QStringLiteral("WWW"));
    // A selection paints its own background, which the search for dark pixels below could take for
    // text.
    edit->deselect();
    // Indexed by the ofs constants, so it needs one place more than the highest of them. The
    // offsets count from the left edge of the cell.
    int offsets[ofsEndOfClientArea + 1] = {};
    f.tree.GetOffsets(f.n[0], offsets, ofsLabel, 1);
    // Where the first ink of the text lies, in the tree's coordinates.
    const QImage shot = edit->grab().toImage();
    // Goes through the pixel columns from left to right and stops at the first dark pixel, since
    // both loops also test ink. Three pixels are left out on each side to keep the editor's frame
    // from counting as text.
    int ink = -1;
    for (int x = 3; x < shot.width() - 3 && ink < 0; ++x)
        for (int y = 3; y < shot.height() - 3 && ink < 0; ++y)
            if (qGray(shot.pixel(x, y)) < 100)
                ink = x;
    ASSERT_GE(ink, 0);
    const int textX = edit->x() + ink;
    // The two limits form a narrow band. With a label offset of 20 and a text margin of 4, the
    // first ink must lie between 20 and 26 pixels from the cell's left edge.
    EXPECT_GE(textX, cell.left() + offsets[ofsLabel]) << "the text starts past the column's image";
    EXPECT_LE(textX, cell.left() + offsets[ofsLabel] + f.tree.TextMargin() + 2);
    f.editorKey(Qt::Key_Escape);

    // In the main column the text keeps clear of an expand button that lies left of the cell.
    const auto mainMargin = [&](bool showRoot) {
        TDTPaintOptions paint = f.tree.TreeOptions().PaintOptions();
        f.tree.TreeOptions().SetPaintOptions(showRoot ? paint + TDTPaintOptions{toShowRoot} : paint - TDTPaintOptions{toShowRoot});
        EXPECT_TRUE(f.tree.EditNode(f.n[0], 0));
        // An ASSERT cannot be used in a function that returns a value. This return keeps a failed
        // edit from going on with a null editor.
        if (!f.editor())
            return -1;
        const int margin = f.editor()->textMargins().left();
        f.editorKey(Qt::Key_Escape);
        return margin;
    };
    const int shown = mainMargin(true);
    // Must come last: it leaves toShowRoot off, and the offsets read next have to belong to that
    // state, in which the button lies left of the cell.
    const int hidden = mainMargin(false);
    f.tree.GetOffsets(f.n[0], offsets, ofsToggleButton, 0);
    ASSERT_LT(offsets[ofsToggleButton], -2);
    // The button's offset is negative here. At -18 the margin must be wider by 16 when the root's
    // buttons are hidden, and the check above makes sure the expected difference is more than
    // zero.
    EXPECT_EQ(hidden - shown, -(offsets[ofsToggleButton] + 2));
}

TEST(TreeEdit, TheEditorFollowsItsRowAndIsCancelledWithTheTree)
{
    auto f = std::make_unique<EditFixture>("a\nb");
    ASSERT_TRUE(f->tree.EditNode(f->n[1], NoColumn));
    QLineEdit* edit = f->editor();
    ASSERT_NE(edit, nullptr);
    const int top = edit->geometry().top();
    // The row above grows: the editor moves down with its own row.
    f->tree.SetNodeHeight(f->n[0], 40);
    // The row above grows from 18 to 40, so the editor must be 22 lower.
    EXPECT_EQ(edit->geometry().top(), top + 40 - 18);
    f->editorKey(Qt::Key_Escape);

    // Right to left the label lies against the right edge: when the tree
    // narrows, the editor moves with it.
    f->tree.setLayoutDirection(Qt::RightToLeft);
    // Lets the change of direction be laid out before the label and the editor are measured.
    QApplication::processEvents();
    ASSERT_TRUE(f->tree.EditNode(f->n[1], NoColumn));
    edit = f->editor();
    ASSERT_NE(edit, nullptr);
    const int right = edit->geometry().right();
    const int labelRight = f->tree.GetDisplayRect(f->n[1], NoColumn, true).right();
    f->tree.resize(200, 200);
    QApplication::processEvents();
    // Measures how far the label itself went, so the editor is compared with its text and not with
    // the width of the tree.
    const int moved = f->tree.GetDisplayRect(f->n[1], NoColumn, true).right() - labelRight;
    ASSERT_EQ(moved, -100);
    EXPECT_EQ(edit->geometry().right(), right + moved);
    f->editorKey(Qt::Key_Escape);
    f->tree.setLayoutDirection(Qt::LeftToRight);

    // Destroying a tree cancels its edit, and a failing handler on the way out does not take
    // the program with it.
    struct CountingLink : StubbornLink {
        // The counter belongs to the test and not to the link, because it is read after the tree
        // and its link are gone.
        int* cancels;
        explicit CountingLink(int* c) : cancels(c) {}
        // Counts the call and agrees to it in one expression, as the raised count is above zero.
        bool CancelEdit() override { return ++*cancels > 0; }
    };
    int cancels = 0, reported = 0;
    {
        // The tree lives in a block of its own, so the closing brace destroys it while the edit is
        // still open.
        TBaseDataTree tree;
        tree.TreeOptions().SetMiscOptions(tree.TreeOptions().MiscOptions() + TDTMiscOptions{toEditable});
        auto n = treetest::BuildOutline(tree, "a");
        tree.show();
        tree.OnCreateEditor = [&](TBaseDataTree*, PDataNode, TColumnIndex, PDTEditLink& link) {
            link = std::make_shared<CountingLink>(&cancels);
        };
        ASSERT_TRUE(tree.EditNode(n[0], NoColumn));
        // An exception that left the tree's destructor would end the program through
        // std::terminate, so reaching the checks below is part of the test.
        tree.OnEditCancelled = [&](TBaseDataTree*, TColumnIndex) {
            ++reported;
            throw std::runtime_error("handler failed");
        };
    }
    // Exactly one: zero would mean the link was dropped without being told, two that it was
    // cancelled again on the way out.
    EXPECT_EQ(cancels, 1);
    EXPECT_EQ(reported, 1);
}

// The editor never stands over a row other than its node's: when the node
// is hidden, filtered or moved out of sight the edit ends with what was
// typed, and when rows above it come, go or are deleted the editor moves with
// its row.
TEST(TreeEdit, TheEditEndsWithItsRowOrMovesWithIt)
{
    struct Case {
        const char* what;
        // Runs while c, which is n[2], is being edited and "z" has been typed. The other rows are
        // a = 0, b = 1, d = 3 and d1 = 4.
        std::function<void(EditFixture&)> change;
        // False means that the change itself must end the edit and write "z" back; true means that
        // the editor must still be open, over its row's new place.
        bool stillEditing;
    };
    // c is edited; d's child is out of sight while d is closed.
    const Case cases[] = {
        {"the node hidden", [](EditFixture& f) { f.tree.SetVisible(f.n[2], false); }, false},
        {"the node filtered", [](EditFixture& f) { f.tree.SetFiltered(f.n[2], true); }, false},
        {"the node moved into a closed branch", [](EditFixture& f) { f.tree.MoveTo(f.n[2], f.n[3], amAddChildLast, false); },
         false},
        {"a row above hidden", [](EditFixture& f) { f.tree.SetVisible(f.n[0], false); }, true},
        {"a row above filtered", [](EditFixture& f) { f.tree.SetFiltered(f.n[1], true); }, true},
        {"the node moved to the top", [](EditFixture& f) { f.tree.MoveTo(f.n[2], f.n[0], amInsertBefore, false); }, true},
        {"a row above moved below it", [](EditFixture& f) { f.tree.MoveTo(f.n[0], f.n[3], amInsertAfter, false); }, true},
        {"a row above deleted", [](EditFixture& f) { f.tree.DeleteNode(f.n[0]); }, true},
        {"the children of a row above deleted",
         [](EditFixture& f) {
             // The branch has to be built and opened first. Cancelling writes nothing, so the edit
             // begun afterwards can still be the one that brings the single entry expected in
             // newTexts.
             f.tree.CancelEditNode();
             f.tree.AddChild(f.n[1]);
             f.tree.AddChild(f.n[1]);
             f.tree.SetExpanded(f.n[1], true);
             ASSERT_TRUE(f.tree.EditNode(f.n[2], NoColumn));
             f.type("z");
             f.tree.DeleteChildren(f.n[1]);
         },
         true},
        {"a row above shown again",
         [](EditFixture& f) {
             f.tree.CancelEditNode();
             // Hides b before the edit is begun again, so that showing it pushes the edited row
             // down under an open editor.
             f.tree.SetVisible(f.n[1], false);
             ASSERT_TRUE(f.tree.EditNode(f.n[2], NoColumn));
             f.type("z");
             f.tree.SetVisible(f.n[1], true);
         },
         true},
        {"an open row above given more children",
         [](EditFixture& f) {
             // The edit stays open through all three steps. The last one adds four rows at once
             // above the edited row.
             f.tree.SetChildCount(f.n[1], 1);
             f.tree.SetExpanded(f.n[1], true);
             f.tree.SetChildCount(f.n[1], 5);
         },
         true},
        {"a filtered row above shown by the option",
         [](EditFixture& f) {
             // Filtering takes b out of sight and moves c up; the option then brings b back and
             // moves c down again without any node being changed.
             f.tree.SetFiltered(f.n[1], true);
             TDTPaintOptions paint = f.tree.TreeOptions().PaintOptions();
             f.tree.TreeOptions().SetPaintOptions(paint + TDTPaintOptions{toShowFilteredNodes});
         },
         true},
        {"the filtered node hidden by the option",
         [](EditFixture& f) {
             TDTPaintOptions paint = f.tree.TreeOptions().PaintOptions();
             f.tree.TreeOptions().SetPaintOptions(paint + TDTPaintOptions{toShowFilteredNodes});
             // With the option on, a filtered node is still shown, so the edit has to outlast this
             // step. Taking the option away is what removes the row.
             f.tree.SetFiltered(f.n[2], true);
             ASSERT_TRUE(f.tree.IsEditing());
             f.tree.TreeOptions().SetPaintOptions(paint - TDTPaintOptions{toShowFilteredNodes});
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EditFixture f("a\nb\nc\nd\n d1");
        ASSERT_TRUE(f.tree.EditNode(f.n[2], NoColumn));
        f.type("z");
        // The change may delete the editor. A QPointer then reads null, where a plain pointer
        // would dangle in the check below.
        QPointer<QLineEdit> edit = f.editor();
        ASSERT_FALSE(edit.isNull());
        c.change(f);
        EXPECT_EQ(f.tree.IsEditing(), c.stillEditing);
        if (c.stillEditing) {
            // A case that began the edit again has an editor of its own.
            edit = f.editor();
            ASSERT_FALSE(edit.isNull());
            // Asks where the row is now, so one check serves every case that goes on editing,
            // however far the row has moved.
            const QRect row = f.tree.GetDisplayRect(f.n[2], NoColumn, false);
            EXPECT_TRUE(row.contains(edit->geometry().center()))
                << "editor at " << edit->geometry().center().y() << ", row from " << row.top() << " to " << row.bottom();
            // Ends the surviving edits too, so that both branches can be held to the same result:
            // one text, written to n[2].
            f.editorKey(Qt::Key_Return);
        } else {
            EXPECT_TRUE(edit.isNull() || !edit->isVisible());
        }
        // The text typed went to the edited node, and to no other.
        EXPECT_EQ(f.names.value(f.n[2]), QString("z"));
        ASSERT_EQ(f.newTexts.size(), 1u);
        EXPECT_EQ(f.newTexts[0].first, f.n[2]);
    }
}

// Whatever moves the edited row's text sideways or changes its size moves
// and sizes the open editor with it, as bounds worked out afresh would.
TEST(TreeEdit, TheEditorFollowsItsTextSidewaysAndInSize)
{
    struct Case {
        const char* what;
        // Applied while c is being edited. None of these changes may end the edit or replace the
        // editor.
        std::function<void(EditFixture&)> change;
    };
    const Case cases[] = {
        {"a wider indent", [](EditFixture& f) { f.tree.SetIndent(60); }},
        {"a wider margin", [](EditFixture& f) { f.tree.SetMargin(30); }},
        {"a wider text margin", [](EditFixture& f) { f.tree.SetTextMargin(30); }},
        {"a check box",
         [](EditFixture& f) {
             f.tree.TreeOptions().SetMiscOptions(f.tree.TreeOptions().MiscOptions() + TDTMiscOptions{toCheckSupport});
             f.tree.SetCheckType(f.n[2], ctCheckBox);
         }},
        {"the root's lines hidden",
         [](EditFixture& f) {
             // Without the root's lines and buttons the text starts further left, so this case
             // moves the editor the other way from a wider indent.
             f.tree.TreeOptions().SetPaintOptions(f.tree.TreeOptions().PaintOptions() - TDTPaintOptions{toShowRoot});
         }},
        {"a larger font",
         [](EditFixture& f) {
             QFont font = f.tree.font();
             // A font set in points reports -1 as its pixel size. QFontInfo gives the size really
             // used, which can be multiplied.
             font.setPixelSize(3 * QFontInfo(font).pixelSize());
             f.tree.setFont(font);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EditFixture f("a\nb\nc\nd\n d1");
        ASSERT_TRUE(f.tree.EditNode(f.n[2], NoColumn));
        QPointer<QLineEdit> edit = f.editor();
        ASSERT_FALSE(edit.isNull());
        const QRect before = edit->geometry();
        c.change(f);
        ASSERT_TRUE(f.tree.IsEditing());
        // The same widget must have followed; a new editor would get fresh bounds when it opens
        // and prove nothing.
        ASSERT_EQ(f.editor(), edit.data());
        const QRect followed = edit->geometry();
        f.tree.UpdateEditBounds();
        // UpdateEditBounds works the bounds out from the present layout. If that changes nothing,
        // the editor had already been placed correctly by the change itself.
        EXPECT_EQ(followed, edit->geometry());
        EXPECT_NE(before, edit->geometry()) << "the change did not move the text";
    }
}

TEST(TreeEdit, InATallRowTheEditorsTextStaysWhereTheCellsTextWas)
{
    EditFixture f("abc\nb");
    QFont font("DejaVu Sans");
    font.setPixelSize(12);
    f.tree.setFont(font);
    f.tree.SetNodeHeight(f.n[0], 40);
    QApplication::processEvents();
    // The first row of dark pixels in an area.
    const auto inkTop = [](const QImage& image, const QRect& area) {
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                if (QColor(image.pixel(x, y)).lightness() < 90)
                    return y;
        return -1;
    };
    const QRect label = f.tree.GetDisplayRect(f.n[0], NoColumn, true);
    const int cellTop = inkTop(f.tree.viewport()->grab().toImage(), label.adjusted(2, 0, -2, 0));
    // The node is the top row, so this is also the distance from the top of its 40 pixels. Text
    // drawn against the top edge would fail here, and so would a search that found nothing.
    ASSERT_GT(cellTop, 8) << "the text sits low in its tall row";
    ASSERT_TRUE(f.tree.EditNode(f.n[0], NoColumn));
    QLineEdit* edit = f.editor();
    ASSERT_NE(edit, nullptr);
    // The selection's colour could count as dark, and the search would then find the highlight
    // instead of the letters.
    edit->deselect();
    const QRect bounds = edit->geometry();
    // The inset leaves the editor's frame out of the search. One pixel of difference is allowed
    // between the text drawn by the tree and by the editor.
    EXPECT_NEAR(inkTop(f.tree.viewport()->grab().toImage(), bounds.adjusted(3, 2, -3, -2)), cellTop, 1);
    f.editorKey(Qt::Key_Escape);
}

namespace {

// An editor that fails while it is being prepared or started.
class FailingLink : public IDTEditLink {
public:
    // The flag chooses the step that throws. When true, PrepareEdit throws; when false,
    // PrepareEdit succeeds and the exception comes from BeginEdit.
    explicit FailingLink(bool inPrepare) : m_inPrepare(inPrepare) {}
    bool BeginEdit() override
    {
        if (!m_inPrepare)
            throw std::runtime_error("begin");
        return true;
    }
    bool CancelEdit() override { return true; }
    bool EndEdit() override { return true; }
    bool PrepareEdit(TBaseDataTree*, TDataNode*, int) override
    {
        if (m_inPrepare)
            throw std::runtime_error("prepare");
        return true;
    }
    QRect GetBounds() const override { return QRect(); }
    void SetBounds(QRect) override {}

private:
    bool m_inPrepare;
};

} // namespace

// Enter under the horizontal edit mode goes on to the next cell the user
// sees: hidden columns are passed over and moved columns keep their place.
TEST(TreeEdit, EnterEditsTheNextShownColumnInTheOrderTheHeaderShowsThem)
{
    InputFixture f("a\nb");
    f.tree.TreeOptions().SetMiscOptions(f.tree.TreeOptions().MiscOptions() + TDTMiscOptions{toEditable});
    TDataTreeColumns& columns = f.tree.Header().Columns();
    for (int i = 0; i < 4; ++i) {
        TDataTreeColumn& c = columns.AddColumn();
        c.SetWidth(60);
        c.SetOptions(c.Options() + TDTColumnOptions{coEditable});
    }
    f.tree.Header().SetOptions(f.tree.Header().Options() + TDTHeaderOptions{hoVisible});
    // Shown order: 0, 3, 2; column 1 is hidden.
    columns[1].SetOptions(columns[1].Options() - TDTColumnOptions{coVisible});
    // Moving column 3 to position 1 gives the order 0, 3, 1, 2. With column 1 hidden, 0, 3 and 2
    // remain.
    columns[3].SetPosition(1);
    f.tree.SetEditOptions(toHorizontalEdit);
    f.tree.setFocus();
    QApplication::processEvents();

    // Looks the link up at every call because the edit moves to another cell in between. A failed
    // ASSERT leaves just this lambda, so the callers check the state themselves.
    const auto enter = [&] {
        auto* link = dynamic_cast<TStringEditLink*>(f.tree.EditLink());
        ASSERT_NE(link, nullptr);
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QApplication::sendEvent(link->Editor(), &press);
    };
    f.tree.SetFocusedColumn(0);
    ASSERT_TRUE(f.tree.EditNode(f.n[0], 0));
    enter();
    ASSERT_TRUE(f.tree.IsEditing());
    // Going by index would lead to column 2 here, as column 1 is hidden; the shown order leads to
    // 3.
    EXPECT_EQ(f.tree.FocusedColumn(), 3) << "the column shown right of column 0";
    auto* link = dynamic_cast<TStringEditLink*>(f.tree.EditLink());
    ASSERT_NE(link, nullptr);
    EXPECT_TRUE(link->Editor()->isVisible());
    enter();
    ASSERT_TRUE(f.tree.IsEditing());
    // From 3 the edit goes to a lower index, which shows that position counts and that a higher
    // index does not end the row.
    EXPECT_EQ(f.tree.FocusedColumn(), 2);
    enter();
    EXPECT_FALSE(f.tree.IsEditing()) << "column 2 is the last one shown";
}

// Closing the branch of the node being edited ends the edit, keeping what
// was typed: no editor stays behind over the row that moved up into its place.
TEST(TreeEdit, CollapsingTheEditedNodesParentEndsTheEdit)
{
    InputFixture f("a\n b\nc");
    f.tree.TreeOptions().SetMiscOptions(f.tree.TreeOptions().MiscOptions() + TDTMiscOptions{toEditable});
    f.tree.OnNewText = [&](TBaseDataTree*, PDataNode node, TColumnIndex, const QString& text) { f.names[node] = text; };
    f.tree.setFocus();
    // The branch starts closed, so this opens it and brings b into sight. The same call further
    // down closes it.
    f.tree.ToggleNode(f.n[0]);
    ASSERT_TRUE(f.tree.EditNode(f.n[1], NoColumn));
    auto* link = dynamic_cast<TStringEditLink*>(f.tree.EditLink());
    ASSERT_NE(link, nullptr);
    auto* edit = qobject_cast<QLineEdit*>(link->Editor());
    ASSERT_NE(edit, nullptr);
    QPointer<QWidget> editor = edit;
    QKeyEvent typed(QEvent::KeyPress, 0, Qt::NoModifier, QStringLiteral("z"));
    QApplication::sendEvent(edit, &typed);
    f.tree.ToggleNode(f.n[0]);
    EXPECT_FALSE(f.tree.IsEditing());
    EXPECT_TRUE(editor.isNull() || !editor->isVisible());
    EXPECT_EQ(f.names.value(f.n[1]), QString("z"));
    // c now stands where b was edited, so a text written to the row under the editor would have
    // ended up here.
    EXPECT_EQ(f.names.value(f.n[2]), QString("c"));
}

// An editor that fails to start leaves the tree as a refused one does: not
// editing, no link, and the next edit starts afresh.
TEST(TreeEdit, AnEditorFailingToStartLeavesTheTreeNotEditing)
{
    for (bool inPrepare : {true, false}) {
        treetest::InputFixture f("a\nb");
        f.tree.TreeOptions().SetMiscOptions(f.tree.TreeOptions().MiscOptions() + TDTMiscOptions{toEditable});
        // Captured by reference, so one handler serves both edits. Once this is false it leaves
        // the link alone, and the tree makes its own.
        bool fail = true;
        f.tree.OnCreateEditor = [&](TBaseDataTree*, PDataNode, TColumnIndex, PDTEditLink& link) {
            if (fail)
                link = std::make_shared<FailingLink>(inPrepare);
        };
        // The exception comes through to the caller of EditNode, and the checks that follow show
        // that the tree has undone the started edit by then.
        EXPECT_THROW(f.tree.EditNode(f.n[0], NoColumn), std::runtime_error) << inPrepare;
        EXPECT_FALSE(f.tree.TreeStates().contains(tsEditing)) << inPrepare;
        EXPECT_EQ(f.tree.EditLink(), nullptr) << inPrepare;
        // The next edit gets the text tree's own editor.
        fail = false;
        EXPECT_TRUE(f.tree.EditNode(f.n[1], NoColumn)) << inPrepare;
        EXPECT_EQ(dynamic_cast<FailingLink*>(f.tree.EditLink()), nullptr);
        f.tree.CancelEditNode();
    }
}

// Where hiding a row keeps the typed text, freeing its node must drop it: the edit is cancelled
// once, and OnNewText is not called for a node that is going away.
TEST(TreeEdit, FreeingTheEditedNodeOrItsBranchCancelsTheEdit)
{
    // The order matches the cases of the switch below, where the last one is the default.
    const char* ways[] = {"DeleteNode", "DeleteChildren of the parent", "collapse with auto-free", "Clear"};
    for (int way = 0; way < 4; ++way) {
        treetest::InputFixture f("a\n a1\n a2\nb");
        f.tree.TreeOptions().SetMiscOptions(f.tree.TreeOptions().MiscOptions() + TDTMiscOptions{toEditable});
        // Makes the collapse free the children. A plain collapse would keep the node and write the
        // text back.
        if (way == 2)
            f.tree.TreeOptions().SetAutoOptions({toAutoFreeOnCollapse});
        int written = 0, cancelled = 0;
        f.tree.OnNewText = [&](TBaseDataTree*, PDataNode, TColumnIndex, const QString&) { ++written; };
        f.tree.OnEditCancelled = [&](TBaseDataTree*, TColumnIndex) { ++cancelled; };
        // Opens a, so that a1 can be seen and edited; in the third way the same call closes it
        // again.
        f.tree.ToggleNode(f.n[0]);
        f.tree.setFocus();
        ASSERT_TRUE(f.tree.EditNode(f.n[1], NoColumn)) << ways[way];
        // The editor is found through the focus, which also shows that opening an edit moves the
        // focus away from the tree.
        QWidget* editor = QApplication::focusWidget();
        ASSERT_TRUE(editor && editor != &f.tree) << ways[way];
        QKeyEvent typed(QEvent::KeyPress, 0, Qt::NoModifier, QStringLiteral("z"));
        QApplication::sendEvent(editor, &typed);
        switch (way) {
        case 0: f.tree.DeleteNode(f.n[1]); break;
        case 1: f.tree.DeleteChildren(f.n[0]); break;
        case 2: f.tree.ToggleNode(f.n[0]); break;
        default: f.tree.Clear(); break;
        }
        // Lets queued events run first, so a late write or a second cancel would still be counted.
        QApplication::processEvents();
        EXPECT_FALSE(f.tree.TreeStates().contains(tsEditing)) << ways[way];
        EXPECT_EQ(written, 0) << "the typed text went to a node being freed: " << ways[way];
        EXPECT_EQ(cancelled, 1) << ways[way];
        // An empty answer means no broken invariant was found, so dropping the edit has not
        // disturbed the freeing of the nodes.
        EXPECT_EQ(CheckInvariants(f.tree), "") << ways[way];
    }
}

// An editor open in a tree without columns follows the tree's new width.
TEST(TreeEdit, AnEditorWithoutColumnsFollowsTheTreesWidth)
{
    treetest::InputFixture f("a very long caption that the narrow tree cuts off somewhere\nb\nc");
    f.tree.TreeOptions().SetMiscOptions(f.tree.TreeOptions().MiscOptions() + TDTMiscOptions{toEditable});
    f.tree.resize(300, 150);
    QApplication::processEvents();
    ASSERT_TRUE(f.tree.EditNode(f.n[1], NoColumn));
    // The bounds are taken from the link, so the test checks the area the tree has given the
    // editor and not what the widget makes of it.
    const QRect before = f.tree.EditLink()->GetBounds();
    f.tree.resize(160, 150);
    QApplication::processEvents();
    const QRect after = f.tree.EditLink()->GetBounds();
    EXPECT_LE(after.right(), f.tree.viewport()->width()) << before.right();
    // Narrowing the tree from 300 to 160 must shrink the bounds. Sliding the editor left at its
    // old width would not do.
    EXPECT_LT(after.width(), before.width());
    f.tree.CancelEditNode();
}

// A one-line editor takes Up and Down as Left and Right, modifiers and all:
// Ctrl jumps a word, Shift selects. Ctrl+A selects the whole text before
// any shortcut of the window sees it; Ctrl+Shift+A types nothing.
TEST(TreeEdit, OneLineEditorKeys)
{
    EditFixture f("one two three\nbeta");
    QAction selectRows(QStringLiteral("Select all rows"), &f.tree);
    // The action waits for the same keys as the editor, so Ctrl+A has two possible takers.
    selectRows.setShortcut(QKeySequence::SelectAll);
    int rowsSelected = 0;
    QObject::connect(&selectRows, &QAction::triggered, [&] { ++rowsSelected; });
    f.tree.addAction(&selectRows);
    ASSERT_TRUE(f.tree.EditNode(f.n[0], NoColumn));
    QLineEdit* e = f.editor();
    ASSERT_NE(e, nullptr);
    // The field as holds the key whose effect is copied, and from is where the cursor starts: 13
    // is the end of "one two three", 0 its start.
    struct Case { int key; int as; Qt::KeyboardModifiers mods; int from; };
    const Case cases[] = {
        {Qt::Key_Up, Qt::Key_Left, Qt::NoModifier, 13},
        {Qt::Key_Up, Qt::Key_Left, Qt::ControlModifier, 13},
        {Qt::Key_Up, Qt::Key_Left, Qt::ShiftModifier, 13},
        {Qt::Key_Up, Qt::Key_Left, Qt::ControlModifier | Qt::ShiftModifier, 13},
        {Qt::Key_Down, Qt::Key_Right, Qt::NoModifier, 0},
        {Qt::Key_Down, Qt::Key_Right, Qt::ControlModifier, 0},
        {Qt::Key_Down, Qt::Key_Right, Qt::ControlModifier | Qt::ShiftModifier, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.key << " with " << int(k.mods));
        // Setting the position also clears the selection, so both keys start from the same state.
        e->setCursorPosition(k.from);
        // The ordinary key sets the standard. Shift+Left from 13 selects the last "e" and leaves
        // the cursor at 12, and Shift+Up must then do the same.
        QTest::keyClick(e, Qt::Key(k.as), k.mods);
        const int position = e->cursorPosition();
        const QString selected = e->selectedText();
        e->setCursorPosition(k.from);
        QTest::keyClick(e, Qt::Key(k.key), k.mods);
        EXPECT_EQ(e->cursorPosition(), position);
        EXPECT_EQ(e->selectedText(), selected);
    }
    e->setCursorPosition(13);
    // keyClick offers the key to shortcuts as a real press would. Unless the editor claims it
    // first, the action fires and rowsSelected becomes 1.
    QTest::keyClick(e, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(e->selectedText(), "one two three");
    EXPECT_EQ(rowsSelected, 0);
    QTest::keyClick(e, Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier);
    // The whole text is still selected, so a character typed here would have replaced it.
    EXPECT_EQ(e->text(), "one two three");
    QTest::keyClick(e, Qt::Key_A);
    // A plain A does replace the selected text, which shows that the selection was still there and
    // the editor still takes letters.
    EXPECT_EQ(e->text(), "a");
    EXPECT_TRUE(f.tree.IsEditing());
}
