// Damaged bytes from outside (files, the clipboard, drops of other
// programs) and real input events against the tree: whatever arrives, the
// tree raises its own error or takes the data, and its totals stay exact.
#include "TreeTestSupport.h"

#include "tree/DTHeader.h"
#include "tree/DataTreeColumns.h"
#include "tree/DataTreesHint.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTest>

#include <cstring>

#include <gtest/gtest.h>

using treetest::BuildOutline;
using treetest::CheckInvariants;

namespace {

// A copy of data with a few random bytes changed, cut short or grown.
QByteArray Damaged(const QByteArray& data, QRandomGenerator& random)
{
    QByteArray out = data;
    // One to four edits are made. A truncation at 0 can empty the array, and the loop then ends,
    // as there is no byte left to pick an index from.
    const int edits = 1 + int(random.bounded(4));
    for (int e = 0; e < edits && !out.isEmpty(); ++e) {
        const int at = int(random.bounded(out.size()));
        // Five kinds of damage, equally likely. The first may draw the byte that was there
        // already, so a copy can come back unchanged.
        switch (random.bounded(5)) {
        case 0: out[at] = char(random.bounded(256)); break;
        case 1: out[at] = char(out[at] ^ (1 << random.bounded(8))); break;
        case 2: out.truncate(at); break;
        // Inserting one to eight copies of one byte shifts all that follows, so a reader that goes
        // by offsets or lengths loses its place.
        case 3: out.insert(at, QByteArray(1 + int(random.bounded(8)), char(random.bounded(256)))); break;
        default: out[at] = char(0xFF); break;
        }
    }
    return out;
}

void BuildSample(TBaseDataTree& tree)
{
    // With the automatic options off, only the calls below shape the sample.
    tree.TreeOptions().SetAutoOptions({});
    // Multi-selection has to be on before the two AddToSelection calls at the end, which select a
    // node under "a1" and a root.
    tree.TreeOptions().SetSelectionOptions({toMultiSelect});
    // The nodes come in outline order: 0 is "a", 1 "a1", 2 "a11", 3 "a12", 5 "b", 7 "c". The
    // numbers used below depend on this text, so a line added in the middle shifts them.
    const auto n = BuildOutline(tree, "a\n a1\n  a11\n  a12\n a2\nb\n b1\nc\n c1\n  c11\n   c111\nd");
    for (PDataNode node : n)
        tree.InitNode(node);
    // One odd height, two open levels, a mixed check box and two selected nodes give the saved
    // data something besides default values to carry.
    tree.SetNodeHeight(n[2], 40);
    tree.ToggleNode(n[0]);
    tree.ToggleNode(n[1]);
    // The type is set before the state, because a mixed state has a meaning only for a tri-state
    // box.
    tree.SetCheckType(n[5], ctTriStateCheckBox);
    tree.SetCheckState(n[5], csMixedNormal);
    tree.AddToSelection(n[3]);
    tree.AddToSelection(n[7]);
}

} // namespace

// One good stream is saved once, and each round loads a freshly damaged copy of it into a new
// tree, so no round inherits the state of another. An exception of a type other than
// EDataTreeError is not caught here and fails the test.
TEST(TreeReadingProbe, DamagedTreeStreamsRaiseOrLoadAndKeepTheTotals)
{
    TBaseDataTree source;
    BuildSample(source);
    QByteArray saved;
    source.SaveToStream(saved);
    ASSERT_GT(saved.size(), 40);
    // A fixed seed, so that the round number in a failure message leads back to the same bytes on
    // the next run.
    QRandomGenerator random(64);
    int loaded = 0, refused = 0;
    for (int round = 0; round < 3000; ++round) {
        const QByteArray bytes = Damaged(saved, random);
        TBaseDataTree tree;
        tree.TreeOptions().SetSelectionOptions({toMultiSelect});
        try {
            tree.LoadFromStream(bytes);
            ++loaded;
        } catch (const EDataTreeError&) {
            ++refused;
        }
        // Checked after a refusal as well as after a load: nodes read before the error was raised
        // must not leave wrong totals behind.
        ASSERT_EQ(CheckInvariants(tree), "") << "round " << round;
        // An update bracket opened for loading has to be closed on the error path too, or the
        // count would stay above 0.
        ASSERT_EQ(tree.UpdateCount(), 0) << "round " << round;
        // What was read can be walked, expanded and saved again.
        tree.FullExpand();
        QByteArray again;
        tree.SaveToStream(again);
        ASSERT_EQ(CheckInvariants(tree), "") << "round " << round;
    }
    // Both outcomes must occur. If all rounds were refused or all were loaded, the loop would have
    // tried only one of the two paths.
    EXPECT_GT(loaded, 0);
    EXPECT_GT(refused, 0);
}

// The block comes from a real copy of the sample's selection, but the damaged versions go straight
// to ProcessOLEData in a local QMimeData, without passing through the system clipboard.
TEST(TreeReadingProbe, DamagedNativeClipboardDataIsRefusedOrPastedWholly)
{
    TBaseDataTree source;
    BuildSample(source);
    ASSERT_TRUE(source.CopyToClipboard());
    const QMimeData* offered = QGuiApplication::clipboard()->mimeData();
    ASSERT_TRUE(offered);
    const QString format = QStringLiteral("application/x-qm-datatree");
    // The bytes are taken out once, since the object behind the pointer belongs to the clipboard
    // and need not outlive its next change.
    const QByteArray block = offered->data(format);
    ASSERT_GT(block.size(), 8);
    QRandomGenerator random(6464);
    int taken = 0;
    for (int round = 0; round < 2000; ++round) {
        QMimeData data;
        // Only the native format is offered, so there is no text or other format that could be
        // pasted in place of the damaged block.
        data.setData(format, Damaged(block, random));
        TBaseDataTree target;
        target.TreeOptions().SetAutoOptions({});
        // The target already has two nodes, so a paste has to fit into existing totals and sibling
        // links, not just fill an empty tree.
        BuildOutline(target, "x\ny");
        try {
            target.ProcessOLEData(nullptr, &data, nullptr, amAddChildLast, false);
            ++taken;
        } catch (const EDataTreeError&) {
        }
        ASSERT_EQ(CheckInvariants(target), "") << "round " << round;
        ASSERT_EQ(target.UpdateCount(), 0) << "round " << round;
    }
    EXPECT_GT(taken, 0);
    // The copy is ended while source still exists; it is destroyed at the end of the test.
    source.CancelCutOrCopy();
}

TEST(TreeReadingProbe, DamagedHeaderRecordsLeaveAValidColumnOrder)
{
    TBaseDataTree source;
    TDTHeader& header = source.Header();
    for (int i = 0; i < 4; ++i) {
        TDataTreeColumn& column = header.Columns().AddColumn();
        column.SetText(QStringLiteral("col %1").arg(i));
        column.SetWidth(40 + 10 * i);
    }
    // Moving column 2 to the front makes the shown order 2, 0, 1, 3, so the stored positions (1,
    // 2, 0, 3 by column) differ from the column indexes.
    header.Columns()[2].SetPosition(0);
    QByteArray saved;
    header.SaveToStream(saved);
    ASSERT_GT(saved.size(), 40);
    QRandomGenerator random(164);
    for (int round = 0; round < 3000; ++round) {
        TBaseDataTree tree;
        try {
            // Any standard exception is let pass here, unlike in the tree stream test: what counts
            // is the state the header is left in, whether or not the record was taken.
            tree.Header().LoadFromStream(Damaged(saved, random));
        } catch (const EDataTreeError&) {
        } catch (const std::exception&) {
        }
        TDTHeader& loaded = tree.Header();
        if (loaded.Height() < 0 || loaded.Height() > 10000) {
            // A height the record brought outside every limit is limited once
            // the tree has a window (the percentages may still win over
            // MinHeight and MaxHeight).
            loaded.SetOptions(loaded.Options() + TDTHeaderOptions{hoVisible});
            // The limits are applied only after the tree has a size, is shown and its events have
            // run, so the height is read again after these steps.
            tree.resize(200, 150);
            tree.show();
            QApplication::processEvents();
            ASSERT_GE(loaded.Height(), 0) << "round " << round;
            ASSERT_LE(loaded.Height(), 10000) << "round " << round;
            // The viewport lies below the header, so a negative header height would show as a
            // viewport moved up past the top.
            ASSERT_GE(tree.viewport()->y(), 0) << "round " << round;
        }
        TDataTreeColumns& columns = tree.Header().Columns();
        const int count = columns.Count();
        // With count columns, positions that all lie in 0 to count - 1 and do not repeat form a
        // complete order. Positions 1, 2, 0, 3 pass; 1, 1, 0, 3 stop at the second column. A
        // header left with no columns passes without a check.
        std::vector<bool> seen(size_t(count), false);
        for (int i = 0; i < count; ++i) {
            const int position = int(columns[i].Position());
            // The two range checks must come before the lookup, because the position is used as an
            // index into seen.
            ASSERT_GE(position, 0) << "round " << round;
            ASSERT_LT(position, count) << "round " << round;
            ASSERT_FALSE(seen[size_t(position)]) << "round " << round;
            seen[size_t(position)] = true;
        }
    }
}

TEST(TreeReadingProbe, ATooltipShowsOnTheFirstMoveAndAResizeCarriesTheEditor)
{
    treetest::InputFixture f("a very long caption that the narrow tree cuts off somewhere\nb\nc");
    // The width of 120 is what cuts off the first caption, while "b" and "c" still fit; both
    // halves of the tooltip check rely on that.
    f.tree.resize(120, 150);
    f.tree.SetHintMode(hmTooltip);
    f.tree.setToolTip(QString()); // no control hint in the way
    f.tree.activateWindow();
    QApplication::processEvents();
    // One move over the cut-off label shows the tooltip at once, with no pause.
    f.moveTo(f.pointOf(f.n[0], ofsLabel, 20), Qt::NoButton);
    EXPECT_TRUE(f.tree.TreeStates().contains(tsHint));
    ASSERT_TRUE(f.tree.HintWindow());
    EXPECT_TRUE(f.tree.HintWindow()->isVisible());
    // A move over a label that fits hides it again.
    f.moveTo(f.pointOf(f.n[1], ofsLabel, 2), Qt::NoButton);
    EXPECT_FALSE(f.tree.TreeStates().contains(tsHint));
    // Any hint still pending is dropped before the editor part begins.
    f.tree.CancelHint();

    // An editor open in a tree without columns follows the tree's new width.
    f.tree.TreeOptions().SetMiscOptions(f.tree.TreeOptions().MiscOptions() + TDTMiscOptions{toEditable});
    // The tree is widened first, so that the later step from 300 to 160 leaves the editor room to
    // shrink.
    f.tree.resize(300, 150);
    QApplication::processEvents();
    ASSERT_TRUE(f.tree.EditNode(f.n[1], NoColumn));
    const QRect before = f.tree.EditLink()->GetBounds();
    f.tree.resize(160, 150);
    QApplication::processEvents();
    const QRect after = f.tree.EditLink()->GetBounds();
    EXPECT_LE(after.right(), f.tree.viewport()->width()) << before.right();
    // The right edge alone would not prove that the editor followed, since a short editor might
    // fit the new width anyway; it must also have become narrower.
    EXPECT_LT(after.width(), before.width());
    f.tree.CancelEditNode();
}

// Both halves send a single move and then no more drag events, so whatever happens afterwards has
// to come from the tree's own timers.
TEST(TreeReadingProbe, ADragRestingNearTheTopScrollsUpAndAHoverExpandsWithoutMoreEvents)
{
    QString outline;
    // Sixty rows make the tree taller than its window and put "p" at index 60 of the fixture's
    // nodes.
    for (int i = 0; i < 60; ++i)
        outline += QStringLiteral("n%1\n").arg(i);
    outline += QStringLiteral("p\n p1\n p2\n");
    treetest::InputFixture f(outline);
    f.tree.TreeOptions().SetAutoOptions({toAutoScroll, toAutoDropExpand});
    f.tree.TreeOptions().SetMiscOptions(f.tree.TreeOptions().MiscOptions() + TDTMiscOptions{toAcceptOLEDrop});
    // The handler accepts each position, so the drag is not turned down before scrolling or
    // expanding can start.
    f.tree.OnDragOver = [](TBaseDataTree*, QObject*, Qt::KeyboardModifiers, TDTDragState, QPoint, TDropMode,
                           Qt::DropAction&, bool& accept) { accept = true; };
    f.tree.SetAutoScrollDelay(150);
    f.tree.SetAutoExpandDelay(150);
    f.tree.SetOffsetY(-400);
    // The offset is negative when scrolled down. If the rows were too few, it would be limited to
    // less than 400 and the wait for 0 below would prove little.
    ASSERT_EQ(f.tree.OffsetY(), -400);
    QMimeData data;
    data.setText("x");
    // The drag enters at y 80, well below the top edge, and only the following move to y 2 comes
    // to rest near it.
    QDragEnterEvent enter(QPoint(50, 80), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(f.tree.viewport(), &enter);
    QDragMoveEvent move(QPoint(50, 2), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(f.tree.viewport(), &move);
    // sendEvent delivers at once and the event loop has not run since, so no timer can have fired
    // yet.
    EXPECT_EQ(f.tree.OffsetY(), -400) << "not before the delay";
    EXPECT_TRUE(QTest::qWaitFor([&] { return f.tree.OffsetY() == 0; }, 5000)) << f.tree.OffsetY();
    // Leaving ends the first drag, so that its scrolling does not run on into the second half.
    QDragLeaveEvent leave;
    QApplication::sendEvent(f.tree.viewport(), &leave);

    // Resting on the collapsed "p" opens it once the expand delay has passed.
    PDataNode p = f.n[60];
    // After the first half the tree stands at its top, with "p" far below. It must be scrolled in
    // before its point is asked for, as that point is in viewport coordinates.
    f.tree.ScrollIntoView(p, false);
    QApplication::processEvents();
    const QPoint onP = f.pointOf(p, ofsLabel, 3);
    // Entering over another row first: the row the drag enters on is the
    // target already and starts no expand timer.
    QDragEnterEvent enter2(onP - QPoint(0, 18), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(f.tree.viewport(), &enter2);
    QDragMoveEvent rest(onP, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(f.tree.viewport(), &rest);
    // Again read before the event loop runs: the move by itself must not expand the node.
    EXPECT_FALSE(f.tree.GetExpanded(p));
    EXPECT_TRUE(QTest::qWaitFor([&] { return f.tree.GetExpanded(p); }, 3000));
    // data is declared after f and is therefore destroyed first; the drag is ended while its data
    // still exists.
    QDragLeaveEvent leave2;
    QApplication::sendEvent(f.tree.viewport(), &leave2);
}

namespace {

// Every node marked selected is in the selection and the count agrees.
std::string SelectionAgrees(TBaseDataTree& tree)
{
    std::string err;
    size_t marked = 0;
    // Adds 1 for each node that carries the mark, which gives a count independent of the selection
    // list.
    for (PDataNode n : treetest::AllNodes(tree))
        marked += n->States.contains(vsSelected);
    const auto listed = tree.GetSortedSelection(false);
    if (listed.size() != marked || tree.SelectedCount() != marked)
        err += "selection count " + std::to_string(tree.SelectedCount()) + " listed " + std::to_string(listed.size())
            + " marked " + std::to_string(marked) + "; ";
    // Equal counts can still hide a wrong entry: with "a" and "b" marked but "a" and "c" listed,
    // both sides count 2, and only this loop finds "c".
    for (PDataNode n : listed)
        if (!n->States.contains(vsSelected))
            err += "listed node without vsSelected; ";
    // No focused node is fine. Otherwise its address is only compared with those of the nodes in
    // the tree and not read through, because a stale pointer would lead to freed memory.
    PDataNode focused = tree.FocusedNode();
    if (focused) {
        bool found = false;
        for (PDataNode n : treetest::AllNodes(tree))
            found |= n == focused;
        if (!found)
            err += "focused node not in the tree; ";
    }
    return err;
}

} // namespace

// The seed has two jobs: it starts the random sequence and, by its remainders, picks the options.
// Seed 1, for example, has multi-selection, editing and columns; seed 12 has the sibling
// constraint, full row selection and check box syncing, but no multi-selection.
TEST(TreeReadingProbe, RandomKeysClicksAndDragsKeepTheTreeWhole)
{
    const int keys[] = {Qt::Key_Up, Qt::Key_Down, Qt::Key_Left, Qt::Key_Right, Qt::Key_PageUp, Qt::Key_PageDown,
                        Qt::Key_Home, Qt::Key_End, Qt::Key_Space, Qt::Key_Return, Qt::Key_Escape, Qt::Key_F2,
                        Qt::Key_Backspace, Qt::Key_Tab, Qt::Key_Plus, Qt::Key_Minus, Qt::Key_Asterisk, Qt::Key_A,
                        Qt::Key_B, Qt::Key_Delete};
    const Qt::KeyboardModifiers mods[] = {Qt::NoModifier, Qt::ShiftModifier, Qt::ControlModifier,
                                          Qt::ControlModifier | Qt::ShiftModifier, Qt::AltModifier, Qt::KeypadModifier};
    for (unsigned seed = 1; seed <= 12; ++seed) {
        QRandomGenerator random(seed);
        QString outline;
        for (int i = 0; i < 25; ++i) {
            // Each line gets 0 to 2 leading spaces as its level and a name such as "c7" for i = 7.
            // The initials run from a to e, so the A and B keys below have names to search for.
            outline += QStringLiteral("%1%2\n").arg(QString(int(random.bounded(3)), ' '), QChar('a' + i % 5) + QString::number(i));
        }
        // Without the multiline option, ^ matches only at the very start of the text, so this
        // strips the first line alone and makes it a root.
        outline = outline.replace(QRegularExpression("^ +"), QString());
        // A child level may only follow its parent level: flatten jumps.
        QStringList lines = outline.split('\n', Qt::SkipEmptyParts);
        // Starting at -1 allows the first line level 0 only.
        int last = -1;
        for (QString& line : lines) {
            int level = 0;
            while (level < line.size() && line[level] == ' ')
                ++level;
            // Cuts off just the spaces that skip a level: after a line at level 0, a line at level
            // 2 loses 2 - 0 - 1 = 1 space and becomes level 1.
            if (level > last + 1) {
                line = line.mid(level - last - 1);
                level = last + 1;
            }
            last = level;
        }
        treetest::InputFixture f(lines.join('\n'));
        TDataStringTree& tree = f.tree;
        TDTSelectionOptions sel;
        if (seed % 2)
            sel += toMultiSelect;
        if (seed % 3 == 0)
            sel += toSiblingSelectConstraint;
        if (seed % 4 == 0)
            sel += toFullRowSelect;
        if (seed % 5 == 0)
            sel += toExtendedFocus;
        if (seed % 6 == 0)
            sel += toSyncCheckboxesWithSelection;
        tree.TreeOptions().SetSelectionOptions(sel);
        TDTMiscOptions misc = tree.TreeOptions().MiscOptions() + TDTMiscOptions{toCheckSupport, toToggleOnDblClick};
        if (seed % 3 == 1)
            misc += toEditable;
        tree.TreeOptions().SetMiscOptions(misc);
        // Odd seeds scroll and expand by themselves, even seeds free the children of a collapsed
        // node. Pointers in f.n may therefore go stale during the steps, which is why they are
        // used only for the setup before them.
        tree.TreeOptions().SetAutoOptions(seed % 2 ? TDTAutoOptions{toAutoScroll, toAutoTristateTracking, toAutoExpand}
                                                   : TDTAutoOptions{toAutoDeleteMovedNodes, toAutoFreeOnCollapse});
        tree.SetIncrementalSearch(seed % 2 ? isAll : isVisibleOnly);
        // One millisecond, so that an edit started by a click can open within the short waits
        // between steps.
        tree.SetEditDelay(1);
        if (seed % 4 == 1) {
            for (int c = 0; c < 3; ++c)
                tree.Header().Columns().AddColumn().SetWidth(90);
            tree.Header().SetOptions(tree.Header().Options() + TDTHeaderOptions{hoVisible});
        }
        // The types repeat every four nodes: check box, tri-state, check box, radio button.
        for (size_t i = 0; i < f.n.size(); ++i)
            tree.SetCheckType(f.n[i], TCheckType(i % 4 == 3 ? ctRadioButton : (i % 2 ? ctTriStateCheckBox : ctCheckBox)));
        QApplication::processEvents();
        for (int step = 0; step < 250; ++step) {
            // Of ten equally likely values, 0 to 4 press a key, 5 to 7 click, 8 double-clicks and
            // 9 drags.
            const int what = int(random.bounded(10));
            const Qt::KeyboardModifiers m = mods[random.bounded(int(std::size(mods)))];
            const QPoint p(int(random.bounded(tree.viewport()->width())), int(random.bounded(tree.viewport()->height())));
            if (what < 5) {
                const int k = keys[random.bounded(int(std::size(keys)))];
                // The letters and the space carry text, as typing would; the other keys are sent
                // without any.
                const QString text = k == Qt::Key_A ? "a" : k == Qt::Key_B ? "b" : k == Qt::Key_Space ? " " : QString();
                f.key(k, m, text);
                // The release goes to the tree itself, even if the key press has moved the focus
                // to an editor.
                QKeyEvent up(QEvent::KeyRelease, k, m, text);
                QApplication::sendEvent(&tree, &up);
            } else if (what < 8) {
                f.clickAt(p, m, random.bounded(4) == 0 ? Qt::RightButton : Qt::LeftButton);
            } else if (what == 8) {
                QMouseEvent dbl(QEvent::MouseButtonDblClick, p, tree.viewport()->mapToGlobal(p), Qt::LeftButton,
                                Qt::LeftButton, m);
                QApplication::sendEvent(tree.viewport(), &dbl);
                // The double click is followed by a release, so the next step does not begin with
                // the button held down.
                f.release(p, m);
            } else {
                // A short rubber band or node drag, ended where it went.
                const QPoint q(int(random.bounded(tree.viewport()->width())), int(random.bounded(tree.viewport()->height())));
                f.press(p, m);
                // A stop half way gives the drag a move between its two ends, as a real mouse
                // would.
                f.moveTo((p + q) / 2, Qt::LeftButton, m);
                f.moveTo(q, Qt::LeftButton, m);
                f.release(q, m);
            }
            // About one step in eight lets the event loop run for longer than the edit delay, so
            // timers fire at varying points between the inputs; the other steps follow without
            // this pause.
            if (random.bounded(8) == 0)
                QTest::qWait(3);
            if (QWidget* popup = QApplication::activePopupWidget())
                popup->close();
            // Checked after each step and fatal at the first failure, so the message names the
            // very input that broke the tree, not a later one.
            ASSERT_EQ(CheckInvariants(tree), "") << "seed " << seed << " step " << step;
            ASSERT_EQ(SelectionAgrees(tree), "") << "seed " << seed << " step " << step;
        }
        // Closes an editor the last steps may have left open, without writing its text, before the
        // fixture goes.
        tree.CancelEditNode();
    }
}

// Four ways of removing the edited node "a1" run against a fresh tree each. In all of them the
// edit must be cancelled and not finished, since OnNewText would be handed a node on its way out.
TEST(TreeReadingProbe, FreeingTheEditedNodeOrItsBranchCancelsTheEdit)
{
    const char* ways[] = {"DeleteNode", "DeleteChildren of the parent", "collapse with auto-free", "Clear"};
    for (int way = 0; way < 4; ++way) {
        treetest::InputFixture f("a\n a1\n a2\nb");
        f.tree.TreeOptions().SetMiscOptions(f.tree.TreeOptions().MiscOptions() + TDTMiscOptions{toEditable});
        // Without this option, collapsing keeps the children and ends the edit by storing the
        // typed text; only with it does the collapse free the edited node.
        if (way == 2)
            f.tree.TreeOptions().SetAutoOptions({toAutoFreeOnCollapse});
        int written = 0, cancelled = 0;
        f.tree.OnNewText = [&](TBaseDataTree*, PDataNode, TColumnIndex, const QString&) { ++written; };
        f.tree.OnEditCancelled = [&](TBaseDataTree*, TColumnIndex) { ++cancelled; };
        // Opens "a" so that its child can be edited. In the third way the second toggle closes it
        // again.
        f.tree.ToggleNode(f.n[0]);
        f.tree.setFocus();
        ASSERT_TRUE(f.tree.EditNode(f.n[1], NoColumn)) << ways[way];
        // The editor is found through the focus, and the check makes sure the key below reaches it
        // and not the tree.
        QWidget* editor = QApplication::focusWidget();
        ASSERT_TRUE(editor && editor != &f.tree) << ways[way];
        // Typing changes the text, so there is something that a wrongly finished edit would write.
        QKeyEvent typed(QEvent::KeyPress, 0, Qt::NoModifier, QStringLiteral("z"));
        QApplication::sendEvent(editor, &typed);
        switch (way) {
        case 0: f.tree.DeleteNode(f.n[1]); break;
        case 1: f.tree.DeleteChildren(f.n[0]); break;
        case 2: f.tree.ToggleNode(f.n[0]); break;
        default: f.tree.Clear(); break;
        }
        // Lets posted events run first, so a write or a second cancel that came late is counted
        // too.
        QApplication::processEvents();
        EXPECT_FALSE(f.tree.TreeStates().contains(tsEditing)) << ways[way];
        EXPECT_EQ(written, 0) << "the typed text went to a node being freed: " << ways[way];
        // Exactly one: the handler must neither be skipped nor be called again while the rest of
        // the branch goes.
        EXPECT_EQ(cancelled, 1) << ways[way];
        EXPECT_EQ(CheckInvariants(f.tree), "") << ways[way];
    }
}

TEST(TreeReadingProbe, AHeaderRecordWithANegativeHeightCannotKeepTheHeaderNegative)
{
    // Where the height lies in the record: two records that differ only there.
    const auto record = [](int height) {
        TBaseDataTree tree;
        tree.Header().Columns().AddColumn().SetWidth(60);
        tree.Header().SetHeight(height);
        tree.Header().FixedAreaConstraints().SetConstraint(TDTFixedAreaConstraints::MaxHeightPercent, 50);
        QByteArray bytes;
        tree.Header().SaveToStream(bytes);
        return bytes;
    };
    QByteArray bytes = record(33);
    const QByteArray other = record(34);
    // Offsets in the two records can be compared only if both have the same length.
    ASSERT_EQ(bytes.size(), other.size());
    int at = 0;
    // 33 is 0x21 and 34 is 0x22, so a height stored with its low byte first differs in its first
    // byte alone, and the search stops where the four bytes of the height begin.
    while (at < bytes.size() && bytes[at] == other[at])
        ++at;
    // If the records did not differ at all, the copy below would write past the end.
    ASSERT_LT(at, bytes.size());
    const int32_t damaged = -9382115;
    std::memcpy(bytes.data() + at, &damaged, 4);

    TBaseDataTree tree;
    // Not wrapped in a try block: this record is expected to load, and an exception would fail the
    // test.
    tree.Header().LoadFromStream(bytes);
    // Read once before the tree has a window and again after it is shown, as the height limits are
    // worked out anew by then.
    EXPECT_GE(tree.Header().Height(), 0);
    tree.Header().SetOptions(tree.Header().Options() + TDTHeaderOptions{hoVisible});
    tree.resize(200, 150);
    tree.show();
    QApplication::processEvents();
    EXPECT_GE(tree.Header().Height(), 0);
    EXPECT_GE(tree.viewport()->y(), 0);
    // Set from code on a tree without a window, the same height is no better.
    TBaseDataTree fresh;
    fresh.Header().SetHeight(-40);
    EXPECT_GE(fresh.Header().Height(), 0);
}
