// Node chunks: byte-exact output, round trips, old versions, moving nodes
// between trees, and damaged bytes that must fail cleanly.
#include "TreeTestSupport.h"

#include "support/TestSupport.h"
#include "tree/DataStringTree.h"

#include <QtEndian>

#include <gtest/gtest.h>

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
        {"deep nesting", deep, 2006},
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
