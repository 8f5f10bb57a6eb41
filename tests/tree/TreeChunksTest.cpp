// Node chunks: byte-exact output, round trips, old versions, moving nodes
// between trees, and damaged bytes that must fail cleanly.
#include "TreeTestSupport.h"

#include "support/TestSupport.h"
#include "tree/DataStringTree.h"

#include <QtEndian>

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <random>

// This file's helpers keep to a namespace of their own: the suite is
// compiled in one unit with other files of its folder, whose helpers
// may share their names.
namespace tree_chunks_test {

using treetest::AllNodes;
using treetest::BuildOutline;
using treetest::CheckInvariants;

namespace {

// A named tree whose dump also shows each node's height and check state.
struct NamedTree : treetest::NamedTree {
    QString dump()
    {
        QString out;
        for (PDataNode n : AllNodes(tree))
            out += QString("%1%2/%3/%4;").arg(QString(int(tree.GetNodeLevel(n)), ' '), names.value(n))
                       .arg(n->NodeHeight).arg(int(n->CheckState));
        return out;
    }
};

QByteArray chunk(int32_t type, const QByteArray& body)
{
    char header[8];
    qToLittleEndian<int32_t>(type, header);
    qToLittleEndian<int32_t>(int32_t(body.size()), header + 4);
    return QByteArray(header, 8) + body;
}

QByteArray u32(uint32_t v)
{
    char b[4];
    qToLittleEndian(v, b);
    return QByteArray(b, 4);
}

} // namespace

TEST(TreeChunks, OutputMatchesAnIndependentlyBuiltExpectation)
{
    NamedTree t;
    auto n = t.build("a\n b");
    const QByteArray written = t.tree.NodeToChunks(n[0]);
    const auto expected = qmtest::run("python3", {qmtest::fixturePath("/tree_chunks.py")});
    ASSERT_EQ(expected.exitCode, 0) << expected.err.constData();
    EXPECT_EQ(written.toHex(), expected.out.toHex());
    // A leaf without user data or caption: 8 + 27 bytes.
    TBaseDataTree plain;
    PDataNode leaf = plain.AddChild(nullptr);
    EXPECT_EQ(plain.NodeToChunks(leaf).size(), 35);
}

TEST(TreeChunks, RoundTripKeepsStructureStatesChecksHeightsAndCaptions)
{
    NamedTree source;
    auto n = source.build("a\n b\n  c\n d\ne");
    source.tree.SetNodeHeight(n[1], 30);
    n[3]->CheckType = ctCheckBox;
    n[3]->CheckState = csCheckedNormal;
    source.tree.ToggleNode(n[0]);
    QByteArray data = source.tree.NodeToChunks(n[0]) + source.tree.NodeToChunks(n[4]);

    NamedTree target;
    ASSERT_TRUE(target.tree.AddFromChunks(data, nullptr, amAddChildLast));
    EXPECT_EQ(target.dump(), source.dump());
    EXPECT_TRUE(target.tree.RootNode()->FirstChild->States.contains(vsExpanded));
    EXPECT_EQ(CheckInvariants(target.tree), "");
    EXPECT_EQ(target.tree.VisibleCount(), source.tree.VisibleCount());
}

TEST(TreeChunks, UnknownChunksSkippedAndOldVersionsRead)
{
    // Version 1: 12-byte base; bit 7 of the state byte means selected.
    QByteArray v1Base = u32(0) + u32(20) + QByteArray("\x81\x32\x02\x02", 4);
    QByteArray v1 = chunk(1, chunk(2, v1Base) + chunk(99, "ignored"));
    // Version 2 with a real Align (16-bit states).
    QByteArray v2Base = u32(0) + u32(22) + QByteArray("\x81\x00\x28\x00\x00", 5) + u32(0);
    QByteArray v2 = chunk(1, chunk(2, v2Base));
    // Version 2 whose byte 10 is 0: the 19-byte layout of version 3.
    QByteArray v2AsV3 = chunk(1, chunk(2, u32(0) + u32(24) + u32(0x81) + QByteArray("\x28\x00\x00", 3) + u32(0)));
    for (bool multi : {false, true}) {
        TBaseDataTree tree;
        if (multi)
            tree.TreeOptions().SetSelectionOptions({toMultiSelect});
        ASSERT_TRUE(tree.AddFromChunks(v1, nullptr, amAddChildLast, 1));
        PDataNode node = tree.RootNode()->LastChild;
        EXPECT_EQ(node->NodeHeight, 20);
        EXPECT_EQ(node->Align, 50);
        EXPECT_EQ(node->CheckState, csCheckedNormal);
        // Selected nodes loaded into a single-select tree end unselected.
        EXPECT_EQ(node->States.contains(vsSelected), multi);
        EXPECT_EQ(tree.SelectedCount(), multi ? 1u : 0u);
        ASSERT_TRUE(tree.AddFromChunks(v2, nullptr, amAddChildLast, 2));
        EXPECT_EQ(tree.RootNode()->LastChild->NodeHeight, 22);
        EXPECT_EQ(tree.RootNode()->LastChild->Align, 40);
        ASSERT_TRUE(tree.AddFromChunks(v2AsV3, nullptr, amAddChildLast, 2));
        EXPECT_EQ(tree.RootNode()->LastChild->NodeHeight, 24);
        EXPECT_EQ(tree.RootNode()->LastChild->Align, 40);
        EXPECT_EQ(CheckInvariants(tree), "");
    }
}

TEST(TreeChunks, DamagedEntriesFailCleanlyWithCountsConsistent)
{
    const QByteArray leafBase = u32(0) + u32(18) + u32(129) + QByteArray("\x32\x00\x00", 3) + u32(0);
    const QByteArray good = chunk(1, chunk(2, leafBase));
    // Deep nesting built without recursion on our side.
    QByteArray deep = good;
    for (int i = 0; i < 2000; ++i)
        deep = chunk(1, chunk(2, u32(1) + u32(18) + u32(129) + QByteArray("\x32\x00\x00", 3) + u32(0) + deep));
    struct Case {
        const char* what;
        QByteArray data;
        int code;
    } cases[] = {
        {"truncated", good.left(good.size() - 3), 2006},
        {"no anchor", chunk(2, leafBase), 2005},
        {"oversized node size", [&] { QByteArray d = good; qToLittleEndian<int32_t>(0x7FFFFFF0, d.data() + 4); return d; }(), 2006},
        {"negative size", [&] { QByteArray d = good; qToLittleEndian<int32_t>(-8, d.data() + 4); return d; }(), 2006},
        {"enormous child count", chunk(1, chunk(2, u32(0xFFFFFFFF) + leafBase.mid(4) + good)), 2006},
        {"more children than their bytes hold", chunk(1, chunk(2, u32(2) + leafBase.mid(4) + good)), 2006},
        // Saved before its children were created: the count comes without them.
        {"children announced but never written", chunk(1, chunk(2, u32(3) + leafBase.mid(4))), 0},
        {"child that is not a node", chunk(1, chunk(2, u32(1) + leafBase.mid(4) + chunk(2, leafBase + QByteArray(8, 0)))), 2005},
        // Nesting of any depth is data, not damage.
        {"deep nesting", deep, 0},
        {"stray state bits", chunk(1, chunk(2, u32(0) + u32(18) + u32(0xFFFFFFFF) + QByteArray("\x32\x00\x00", 3) + u32(0))), 0},
    };
    for (const Case& c : cases) {
        TDataStringTree tree;
        tree.TreeOptions().SetAutoOptions({});
        tree.SetRootNodeCount(2);
        int code = 0;
        try {
            tree.AddFromChunks(c.data, nullptr, amAddChildLast);
        } catch (const EDataTreeError& e) {
            code = e.helpContext();
        }
        EXPECT_EQ(code, c.code) << c.what;
        EXPECT_EQ(CheckInvariants(tree), "") << c.what;
        for (PDataNode n : AllNodes(tree)) {
            EXPECT_FALSE(n->States.containsAny({vsChecking, vsDeleting, vsInterfaceData, vsToggling, vsInitializing}))
                << c.what;
        }
    }
}

TEST(TreeChunks, MoveToAnotherTreeCopiesTheSubtreeAndDeletesTheSource)
{
    NamedTree source;
    auto n = source.build("a\n b\n c\nd");
    NamedTree target;
    auto m = target.build("x");
    source.tree.MoveTo(n[0], m[0], amAddChildLast, false);
    EXPECT_EQ(source.tree.RootNodeCount(), 1u);
    EXPECT_EQ(target.dump(), QString("x/18/0; a/18/0;  b/18/0;  c/18/0;"));
    EXPECT_EQ(CheckInvariants(source.tree), "");
    EXPECT_EQ(CheckInvariants(target.tree), "");
    // Children only, behind the target: their order stays.
    auto k = source.build("p\n q\n r");
    source.tree.MoveTo(k[0], m[0], amInsertAfter, true);
    EXPECT_EQ(target.dump(), QString("x/18/0; a/18/0;  b/18/0;  c/18/0;q/18/0;r/18/0;"));
    EXPECT_EQ(k[0]->ChildCount, 0u);

    // Each new node is reported as moved by the tree it left.
    std::vector<std::pair<TBaseDataTree*, PDataNode>> moved;
    const auto record = [&](TBaseDataTree* tree, PDataNode node) { moved.emplace_back(tree, node); };
    source.tree.OnNodeMoved = record;
    target.tree.OnNodeMoved = record;
    source.tree.MoveTo(n[3], m[0], amInsertBefore, false);
    ASSERT_EQ(moved.size(), 1u);
    EXPECT_EQ(moved[0].first, &source.tree);
    EXPECT_EQ(target.names.value(moved[0].second), "d");
    EXPECT_EQ(target.tree.RootNode()->FirstChild, moved[0].second);
    // Pasting chunks into a tree is its own report.
    moved.clear();
    QByteArray chunk;
    target.tree.WriteNode(chunk, m[0]);
    target.tree.AddFromChunks(chunk, nullptr, amAddChildLast);
    ASSERT_EQ(moved.size(), 1u);
    EXPECT_EQ(moved[0].first, &target.tree);
}

TEST(TreeChunks, MoveToAReadOnlyTreeKeepsTheSource)
{
    NamedTree source;
    auto n = source.build("a\n b");
    NamedTree target;
    auto m = target.build("x");
    target.tree.TreeOptions().SetMiscOptions(target.tree.TreeOptions().MiscOptions() + TDTMiscOptions{toReadOnly});
    for (bool childrenOnly : {false, true}) {
        source.tree.MoveTo(n[0], m[0], amAddChildLast, childrenOnly);
        EXPECT_EQ(source.dump(), QString("a/18/0; b/18/0;")) << childrenOnly;
        EXPECT_EQ(target.dump(), QString("x/18/0;")) << childrenOnly;
    }
    EXPECT_EQ(CheckInvariants(source.tree), "");
}

TEST(TreeChunks, AMoveWhoseTargetAHandlerDeletesKeepsWhatTheTargetNeverTook)
{
    // The other tree's text handler deletes the target as the first moved
    // child arrives: that child went into the target (and out with it), the
    // children that never arrived stay in the source.
    NamedTree source;
    auto n = source.build("a\n b\n c\n d");
    NamedTree target;
    auto m = target.build("x\ny");
    bool deleted = false;
    target.tree.OnNewText = [&](TBaseDataTree* t, PDataNode node, TColumnIndex, const QString& text) {
        target.names[node] = text;
        if (!deleted && text == "b") {
            deleted = true;
            t->DeleteNode(m[0]);
        }
    };
    source.tree.MoveTo(n[0], m[0], amAddChildLast, true);
    EXPECT_TRUE(deleted);
    EXPECT_EQ(source.dump(), QString("a/18/0; c/18/0; d/18/0;"));
    EXPECT_EQ(target.dump(), QString("y/18/0;"));
    EXPECT_EQ(CheckInvariants(source.tree), "");
    EXPECT_EQ(CheckInvariants(target.tree), "");
}

// A branch of any depth moves to another tree and back whole, as the node
// and as the children of a node; a move whose save fails at the deepest
// level fails before either tree changes: no truncated copy is left in the
// target, and the source keeps its branch.
TEST(TreeChunks, ADeepBranchMovesBetweenTreesWholeOrNotAtAll)
{
    constexpr size_t kLevels = 200000;
    NamedTree source;
    auto levels = source.buildChain(kLevels);
    const QString chain = source.chainFrom(levels[0]);
    NamedTree target;
    auto m = target.build("x");

    source.tree.MoveTo(levels[0], m[0], amAddChildLast, false);
    EXPECT_EQ(source.tree.RootNode()->TotalCount, 1u);
    EXPECT_TRUE(target.chainFrom(m[0]) == "x;" + chain);
    EXPECT_EQ(CheckInvariants(target.tree), "");

    target.tree.MoveTo(m[0], source.tree.RootNode(), amAddChildLast, true);
    EXPECT_EQ(target.dump(), QString("x/18/0;"));
    ASSERT_EQ(source.tree.RootNodeCount(), 1u);
    EXPECT_TRUE(source.chainFrom(source.tree.GetFirstNoInit()) == chain);
    EXPECT_EQ(CheckInvariants(source.tree), "");

    const QString deepest = QString::number(kLevels - 1);
    source.tree.OnSaveNode = [&](TBaseDataTree*, PDataNode node, QByteArray&) {
        if (source.names.value(node) == deepest)
            throw EDataTreeError(QStringLiteral("cannot save"), 0);
    };
    for (bool childrenOnly : {false, true}) {
        SCOPED_TRACE(childrenOnly ? "children only" : "the node");
        PDataNode top = source.tree.GetFirstNoInit();
        EXPECT_THROW(source.tree.MoveTo(top, m[0], amAddChildLast, childrenOnly), EDataTreeError);
        EXPECT_EQ(target.dump(), QString("x/18/0;"));
        EXPECT_TRUE(source.chainFrom(source.tree.GetFirstNoInit()) == chain);
        EXPECT_EQ(CheckInvariants(source.tree), "");
        EXPECT_EQ(CheckInvariants(target.tree), "");
    }
}

// A chunk's size field holds at most 2^31 - 1 bytes: a larger body is
// refused with the tree's error, instead of a size cut down to 32 bits that
// would make the saved bytes say something other than what was saved.
TEST(TreeChunks, AChunkLargerThanItsSizeFieldHoldsIsRefused)
{
    struct Writer : TBaseDataTree {
        using TBaseDataTree::FinishChunkHeader;
    };
    const qsizetype largest = std::numeric_limits<int32_t>::max();
    QByteArray stream(8, '\0');
    ASSERT_NO_THROW(Writer::FinishChunkHeader(stream, 0, 8 + largest));
    EXPECT_EQ(qFromLittleEndian<int32_t>(stream.constData() + 4), largest);
    try {
        Writer::FinishChunkHeader(stream, 0, 8 + largest + 1);
        ADD_FAILURE() << "a chunk past its size field was written";
    } catch (const EDataTreeError& e) {
        EXPECT_EQ(e.helpContext(), 2006);
    }
}

TEST(TreeChunks, CaptionChunkWrittenForATextAndReadWithoutItsOddByte)
{
    struct WriteCase {
        const char* what;
        QString caption;
        bool saveCaptions;
        qsizetype size;
    };
    const WriteCase writes[] = {
        {"a caption", "abc", true, 35 + 8 + 6},
        {"an empty caption", "", true, 35},
        {"captions not saved", "abc", false, 35},
    };
    for (const WriteCase& c : writes) {
        NamedTree t;
        auto n = t.build("x");
        t.names[n[0]] = c.caption;
        if (!c.saveCaptions)
            t.tree.SetStringOptions(t.tree.StringOptions() - TDTStringOptions{toSaveCaptions});
        EXPECT_EQ(t.tree.NodeToChunks(n[0]).size(), c.size) << c.what;
    }
    const QByteArray base = chunk(2, u32(0) + u32(18) + u32(129) + QByteArray("\x32\x00\x00", 3) + u32(0));
    struct ReadCase {
        const char* what;
        QByteArray caption;
        QString expected;
    };
    const ReadCase reads[] = {
        {"UTF-16LE", QByteArray("a\0b\0", 4), "ab"},
        {"an odd byte dropped", QByteArray("a\0b\0c", 5), "ab"},
        {"empty", QByteArray(), ""},
    };
    for (const ReadCase& c : reads) {
        NamedTree t;
        t.names.clear();
        ASSERT_TRUE(t.tree.AddFromChunks(chunk(1, base + chunk(3, c.caption)), nullptr, amAddChildLast)) << c.what;
        EXPECT_EQ(t.names.value(t.tree.RootNode()->FirstChild, "(none)"), c.expected) << c.what;
    }
}

namespace {

bool InTree(TBaseDataTree& tree, PDataNode node)
{
    const auto nodes = AllNodes(tree);
    return std::find(nodes.begin(), nodes.end(), node) != nodes.end();
}

} // namespace

// A node moved into another tree is freed here; the events this tree fires
// afterwards must not hand that freed block to a handler, now or later.
TEST(TreeChunks, NodesMovedToAnotherTreeAreNeverNamedByTheEventsTheyLeaveBehind)
{
    for (bool bracket : {false, true}) {
        SCOPED_TRACE(bracket ? "inside an update bracket" : "outside a bracket");
        treetest::NamedTree from;
        treetest::NamedTree to;
        const auto n = from.build("a\n b\nc");
        const auto t = to.build("x");
        std::vector<PDataNode> named;
        from.tree.OnStructureChange = [&](TBaseDataTree* tree, PDataNode node, TChangeReason) {
            if (node && !InTree(*tree, node))
                named.push_back(node);
        };
        if (bracket)
            from.tree.BeginUpdate();
        from.tree.MoveTo(n[0], t[0], amAddChildLast, false);
        if (bracket)
            from.tree.EndUpdate();
        EXPECT_TRUE(named.empty()) << "an event named a node that is no longer in the tree";
        EXPECT_EQ(from.dump(), QString("c;"));
        EXPECT_EQ(to.dump(), QString("x; a;  b;"));
        EXPECT_EQ(CheckInvariants(from.tree), "");
        EXPECT_EQ(CheckInvariants(to.tree), "");
    }
}

// Nodes added one after another as first children would come out reversed;
// every way of bringing several nodes in keeps the order they had.
TEST(TreeChunks, SeveralNodesBroughtInAsFirstChildrenKeepTheirOrder)
{
    {
        SCOPED_TRACE("children moved to another tree");
        treetest::NamedTree from;
        treetest::NamedTree to;
        const auto n = from.build("p\n a\n b\n c");
        const auto t = to.build("x\n y");
        from.tree.MoveTo(n[0], t[0], amAddChildFirst, true);
        EXPECT_EQ(to.dump(), QString("x; a; b; c; y;"));
        EXPECT_EQ(from.dump(), QString("p;"));
        EXPECT_EQ(CheckInvariants(to.tree), "");
    }
    {
        SCOPED_TRACE("copied and pasted");
        treetest::NamedTree t;
        const auto n = t.build("a\nb\nc\nx\n y");
        t.tree.TreeOptions().SetSelectionOptions(t.tree.TreeOptions().SelectionOptions() + TDTSelectionOptions{toMultiSelect});
        t.select({n[0], n[1], n[2]});
        ASSERT_TRUE(t.tree.CopyToClipboard());
        t.tree.SetFocusedNode(n[3]);
        t.tree.SetDefaultPasteMode(amAddChildFirst);
        ASSERT_TRUE(t.tree.PasteFromClipboard());
        EXPECT_EQ(t.dump(), QString("a;b;c;x; a; b; c; y;"));
        EXPECT_EQ(CheckInvariants(t.tree), "");
    }
}

// A node's vertical alignment is a pixel distance under the from-top and
// from-bottom modes, so values above 100 are real and must come back
// unchanged from chunks.
TEST(TreeChunks, NodeAlignmentTravelsThroughChunksUnchanged)
{
    TDataStringTree source;
    source.SetRootNodeCount(1);
    PDataNode node = source.GetFirst();
    node->Align = 150;
    const QByteArray chunks = source.NodeToChunks(node);

    TDataStringTree target;
    target.SetNodeAlignment(naFromTop);
    ASSERT_TRUE(target.AddFromChunks(chunks, nullptr, amAddChildLast));
    ASSERT_NE(target.GetFirst(), nullptr);
    EXPECT_EQ(target.GetFirst()->Align, 150);
    EXPECT_EQ(CheckInvariants(target), "");
}

// Chunks arrive from other programs through the clipboard and drops: damaged
// bytes either load or fail with the tree's error, and the counts, heights
// and links stay exact either way.
TEST(TreeChunks, DamagedChunksLoadOrFailWithTheTreeConsistent)
{
    treetest::NamedTree source;
    auto nodes = source.build("a\n a1\n  a11\n a2\nb\n b1");
    source.tree.SetCheckType(nodes[1], ctTriStateCheckBox);
    source.tree.SetExpanded(nodes[0], true);
    source.tree.SetNodeHeight(nodes[3], 31);
    const QByteArray clean = source.tree.NodeToChunks(nodes[0]);
    ASSERT_FALSE(clean.isEmpty());

    std::mt19937 random(64);
    for (int round = 0; round < 400; ++round) {
        QByteArray bytes = clean;
        const int flips = 1 + int(random() % 4);
        for (int i = 0; i < flips; ++i)
            bytes[int(random() % uint32_t(bytes.size()))] = char(random());
        if (round % 5 == 0)
            bytes.truncate(int(random() % uint32_t(bytes.size())));
        treetest::NamedTree target;
        auto into = target.build("x\ny\n y1\nz");
        target.tree.TreeOptions().SetSelectionOptions({toMultiSelect});
        target.tree.SetExpanded(into[1], true);
        target.tree.SetFiltered(into[3], true);
        // Under a collapsed node, an expanded one, a filtered one, at the top.
        const PDataNode targets[] = {into[0], into[1], into[3], nullptr};
        const TDTNodeAttachMode mode = round % 3 == 0 ? amInsertBefore : amAddChildLast;
        for (int version : {1, 2, 3}) {
            try {
                target.tree.AddFromChunks(bytes, targets[(round + version) % 4], mode, version);
            } catch (const EDataTreeError&) {
            }
            ASSERT_EQ(CheckInvariants(target.tree), "") << "round " << round << " version " << version;
        }
    }
}

// In the oldest format bit 7 of the state byte means selected, and every
// node of it is visible: a selected node must load shown, not hidden.
TEST(TreeChunks, SelectedNodeOfTheOldestFormatLoadsVisible)
{
    const auto u32 = [](uint32_t v) {
        QByteArray b(4, '\0');
        qToLittleEndian(v, b.data());
        return b;
    };
    const auto chunk = [&](uint32_t type, const QByteArray& body) { return u32(type) + u32(uint32_t(body.size())) + body; };
    for (uint8_t stateByte : {uint8_t(0x01), uint8_t(0x81)}) {
        TBaseDataTree tree;
        tree.TreeOptions().SetSelectionOptions({toMultiSelect});
        const QByteArray base = u32(0) + u32(20) + QByteArray(1, char(stateByte)) + QByteArray("\x32\x00\x00", 3);
        ASSERT_TRUE(tree.AddFromChunks(chunk(1, chunk(2, base)), nullptr, amAddChildLast, 1));
        PDataNode node = tree.RootNode()->LastChild;
        ASSERT_NE(node, nullptr);
        EXPECT_TRUE(node->States.contains(vsVisible)) << int(stateByte);
        EXPECT_EQ(node->States.contains(vsSelected), stateByte == 0x81);
        EXPECT_EQ(tree.VisibleCount(), 1u) << int(stateByte);
        EXPECT_EQ(tree.RangeY(), 20) << int(stateByte);
        EXPECT_EQ(CheckInvariants(tree), "");
    }
}

}  // namespace tree_chunks_test
