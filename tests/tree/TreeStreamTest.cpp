// Tree stream files: the header and count around the node chunks, loading
// that clears first, old versions, read-only trees and every header and
// node error with its message, and damaged files that raise or load whole.
#include "TreeTestSupport.h"

#include "support/TestSupport.h"
#include "tree/DataStringTree.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

using treetest::AllNodes;
using treetest::BuildOutline;
using treetest::CheckInvariants;
using treetest::NamedTree;
using treetest::BuildSample;
using treetest::Damaged;

namespace {


QByteArray header(uint16_t version, uint16_t first = 0x2045)
{
    QByteArray h(12, '\0');
    const uint16_t units[6] = {first, 0x0056, 0x0054, version, 0x0020, 0x2046};
    for (int i = 0; i < 6; ++i)
        qToLittleEndian(units[i], h.data() + 2 * i);
    return h;
}

QByteArray u32(uint32_t v)
{
    char b[4];
    qToLittleEndian(v, b);
    return QByteArray(b, 4);
}

QByteArray chunk(int32_t type, const QByteArray& body)
{
    return u32(uint32_t(type)) + u32(uint32_t(body.size())) + body;
}

// A version-3 leaf: 18 px, visible, alignment 50.
const QByteArray kLeaf = chunk(1, chunk(2, u32(0) + u32(18) + u32(0x80) + QByteArray("\x32\x00\x00", 3) + u32(0)));

int loadError(TBaseDataTree& tree, const QByteArray& data, QString* message = nullptr)
{
    try {
        tree.LoadFromStream(data);
    } catch (const EDataTreeError& e) {
        if (message)
            *message = e.message();
        return e.helpContext();
    }
    return 0;
}

// Saves the tree "x( y )" to `path`; false when the file could not be written.
bool WriteSavedTree(const QString& path)
{
    NamedTree source;
    source.build("x\n y");
    QByteArray bytes;
    source.tree.SaveToStream(bytes);
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace

TEST(TreeStream, SavedBytesMatchAnIndependentlyBuiltFile)
{
    NamedTree empty;
    QByteArray emptyBytes;
    empty.tree.SaveToStream(emptyBytes);
    const auto expectedEmpty = qmtest::run("python3", {qmtest::fixturePath("/tree_stream.py"), "empty"});
    ASSERT_EQ(expectedEmpty.exitCode, 0) << expectedEmpty.err.constData();
    EXPECT_EQ(emptyBytes.toHex(), expectedEmpty.out.toHex());
    EXPECT_EQ(emptyBytes.size(), 16);

    NamedTree t;
    t.build("a\n b\nc");
    QByteArray bytes;
    int saveTreeCalls = 0;
    t.tree.OnSaveTree = [&](TBaseDataTree*, QByteArray& stream) {
        ++saveTreeCalls;
        EXPECT_EQ(&stream, &bytes);
    };
    t.tree.SaveToStream(bytes);
    const auto expected = qmtest::run("python3", {qmtest::fixturePath("/tree_stream.py")});
    ASSERT_EQ(expected.exitCode, 0) << expected.err.constData();
    EXPECT_EQ(bytes.toHex(), expected.out.toHex());
    EXPECT_EQ(saveTreeCalls, 1);

    // One node: a count of one and its entry alone.
    QByteArray one;
    t.tree.OnSaveTree = nullptr;
    t.tree.SaveToStream(one, t.tree.RootNode()->LastChild);
    EXPECT_EQ(one.mid(12, 4), u32(1));
    EXPECT_EQ(one.mid(16), t.tree.NodeToChunks(t.tree.RootNode()->LastChild));
}

TEST(TreeStream, LoadingClearsFirstAndFiresTheLoadEventsOnce)
{
    NamedTree source;
    source.build("a\n b\n  c\nd");
    source.tree.ToggleNode(source.tree.RootNode()->FirstChild);
    QByteArray bytes;
    source.tree.SaveToStream(bytes);

    NamedTree target;
    target.build("old\nother");
    QStringList events;
    const QByteArray* loading = &bytes;
    target.tree.OnNodeCopied = [&](TBaseDataTree*, PDataNode node) { events << (node ? "copied" : "copied nil"); };
    target.tree.OnLoadTree = [&](TBaseDataTree*, const QByteArray& stream) {
        events << "load";
        EXPECT_EQ(&stream, loading);
    };
    target.tree.LoadFromStream(bytes);
    EXPECT_EQ(target.dump(), source.dump());
    EXPECT_EQ(events, QStringList({"copied nil", "load"}));
    EXPECT_EQ(target.tree.VisibleCount(), source.tree.VisibleCount());
    EXPECT_EQ(CheckInvariants(target.tree), "");

    // An empty stream file empties the tree and still reports the load.
    QByteArray empty;
    TBaseDataTree().SaveToStream(empty);
    events.clear();
    loading = &empty;
    target.tree.LoadFromStream(empty);
    EXPECT_EQ(target.tree.TotalCount(), 1u);
    EXPECT_EQ(events, QStringList({"copied nil", "load"}));
}

TEST(TreeStream, NodesASaveHandlerDeletesAreLeftOutAndTheCountsSaySo)
{
    // The save handler of a node deletes a node not yet written: a sibling
    // at the top or inside a branch. The stream holds the nodes that are
    // left, with counts that say so, and loads back into the same tree.
    struct Case {
        const char* name;
        const char* saved;  // the node whose save deletes
        const char* deleted;
    };
    const Case cases[] = {{"a later top node", "a", "d"}, {"a later child", "b", "e"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NamedTree source;
        source.build("a\n b\n  c\n e\nd\nf");
        bool deleted = false;
        source.tree.OnSaveNode = [&](TBaseDataTree* t, PDataNode node, QByteArray&) {
            if (deleted || source.names.value(node) != c.saved)
                return;
            deleted = true;
            for (PDataNode run : AllNodes(*t))
                if (source.names.value(run) == c.deleted)
                    t->DeleteNode(run);
        };
        QByteArray bytes;
        source.tree.SaveToStream(bytes);
        ASSERT_TRUE(deleted);
        NamedTree target;
        ASSERT_NO_THROW(target.tree.LoadFromStream(bytes));
        EXPECT_EQ(target.dump(), source.dump());
        EXPECT_EQ(CheckInvariants(target.tree), "");
    }
}

TEST(TreeStream, NodesAHandlerDeletesWhileTheyAreReadLeaveWithTheCountsWhole)
{
    // As the caption of "b" is read, its text handler deletes that node, its
    // parent, the node "x" beside the branch being read, or every node.
    // Whatever it deleted is gone once the read is over, and the counts agree.
    enum Victim { Self, Parent, Outside, Every };
    struct Case {
        const char* name;
        Victim victim;
        const char* left; // after a load
    };
    const Case cases[] = {
        {"the node being read", Self, "a; c;x;"},
        {"its parent", Parent, "x;"},
        {"a node outside the branch", Outside, "a; b;  d; c;x;"},
        // The nodes after the branch still come.
        {"every node", Every, "x;"},
    };
    NamedTree source;
    source.build("a\n b\n  d\n c\nx");
    QByteArray bytes;
    source.tree.SaveToStream(bytes);
    enum Door { Load, Add, Paste };
    for (const Door door : {Load, Add, Paste}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (door == Load ? " / load" : door == Add ? " / chunks" : " / paste"));
            NamedTree target;
            if (door != Load)
                target.build("x");
            bool deleted = false;
            target.tree.OnNewText = [&](TBaseDataTree* t, PDataNode node, TColumnIndex, const QString& text) {
                target.names[node] = text;
                if (deleted || text != "b")
                    return;
                deleted = true;
                switch (c.victim) {
                case Self: t->DeleteNode(node); break;
                case Parent: t->DeleteNode(node->Parent); break;
                case Outside:
                    for (PDataNode run : AllNodes(*t))
                        if (target.names.value(run) == "x")
                            t->DeleteNode(run);
                    break;
                case Every: t->Clear(); break;
                }
            };
            if (door == Load) {
                ASSERT_NO_THROW(target.tree.LoadFromStream(bytes));
            } else if (door == Add) {
                const QByteArray chunks = source.tree.NodeToChunks(source.tree.RootNode()->FirstChild);
                ASSERT_NO_THROW(target.tree.AddFromChunks(chunks, nullptr, amAddChildFirst, 3));
            } else {
                source.tree.ClearSelection();
                source.tree.AddToSelection(source.tree.RootNode()->FirstChild);
                source.tree.CopyToClipboard();
                ASSERT_NO_THROW(target.tree.PasteFromClipboard());
            }
            EXPECT_TRUE(deleted);
            EXPECT_EQ(CheckInvariants(target.tree), "");
            if (door == Load) {
                EXPECT_EQ(target.dump(), QString(c.left));
            }
            for (PDataNode run : AllNodes(target.tree))
                EXPECT_FALSE(run->States.containsAny({vsDeleting, vsDetached}));
        }
    }
}

TEST(TreeStream, NodesAHandlerMovesOrTogglesWhileTheyAreReadLeaveTheCountsWhole)
{
    // As the caption (or the user data) of "b" is read, its handler moves
    // that node, moves its parent, collapses or expands every node, in a
    // load, an add from chunks, a paste and a move from another tree. The
    // tree's counts, heights and indexes agree with it afterwards, and every
    // node arrived.
    //   a( b ) c( d )
    struct Action {
        const char* name;
        bool expanded;  // the saved branches open
        std::function<void(TBaseDataTree&, PDataNode)> act;
    };
    const Action actions[] = {
        {"moving the node to the top", true,
         [](TBaseDataTree& t, PDataNode b) { t.MoveTo(b, t.RootNode()->FirstChild, amInsertBefore, false); }},
        {"moving its parent into a new node", true,
         [](TBaseDataTree& t, PDataNode b) { t.MoveTo(b->Parent, t.AddChild(nullptr), amAddChildLast, false); }},
        {"collapsing every node", true, [](TBaseDataTree& t, PDataNode) { t.FullCollapse(); }},
        {"expanding every node", false, [](TBaseDataTree& t, PDataNode) { t.FullExpand(); }},
    };
    enum Door { Load, Add, Paste, Move };
    const char* doorNames[] = {"load", "chunks", "paste", "move from another tree"};
    for (const bool userData : {false, true}) {
        for (const Action& action : actions) {
            for (const Door door : {Load, Add, Paste, Move}) {
                SCOPED_TRACE(std::string(action.name) + " / " + doorNames[door]
                             + (userData ? " / user data" : " / caption"));
                NamedTree source;
                source.tree.TreeOptions().SetSelectionOptions({toMultiSelect});
                auto n = source.build("a\n b\nc\n d");
                if (action.expanded)
                    source.tree.FullExpand();
                source.tree.OnSaveNode = [&](TBaseDataTree*, PDataNode node, QByteArray& s) {
                    s.append(source.names.value(node).toUtf8());
                };
                NamedTree target;
                if (door != Load)
                    target.build("x");
                bool acted = false;
                const auto act = [&](TBaseDataTree* t, PDataNode node, const QString& text) {
                    if (acted || text != "b")
                        return;
                    acted = true;
                    action.act(*t, node);
                };
                if (userData) {
                    target.tree.OnLoadNode = [&](TBaseDataTree* t, PDataNode node, const QByteArray& data) {
                        act(t, node, QString::fromUtf8(data));
                    };
                } else {
                    target.tree.OnNewText = [&](TBaseDataTree* t, PDataNode node, TColumnIndex, const QString& text) {
                        target.names[node] = text;
                        act(t, node, text);
                    };
                }
                size_t arrived = 4;
                if (door == Load) {
                    QByteArray bytes;
                    source.tree.SaveToStream(bytes);
                    ASSERT_NO_THROW(target.tree.LoadFromStream(bytes));
                } else if (door == Add) {
                    const QByteArray chunks = source.tree.NodeToChunks(n[0]) + source.tree.NodeToChunks(n[2]);
                    ASSERT_NO_THROW(target.tree.AddFromChunks(chunks, nullptr, amAddChildLast, 3));
                } else if (door == Paste) {
                    source.select({n[0], n[2]});
                    ASSERT_TRUE(source.tree.CopyToClipboard());
                    ASSERT_NO_THROW(target.tree.PasteFromClipboard());
                } else {
                    ASSERT_NO_THROW(source.tree.MoveTo(n[0], target.tree.RootNode()->FirstChild, amInsertAfter, false));
                    arrived = 2;
                    EXPECT_EQ(source.dump(), QString("c; d;"));
                }
                EXPECT_TRUE(acted);
                EXPECT_EQ(CheckInvariants(target.tree), "");
                // The new node of the second action has no name.
                const size_t expected = arrived + (door != Load) + (&action == &actions[1]);
                EXPECT_EQ(AllNodes(target.tree).size(), expected);
            }
        }
    }
}

TEST(TreeStream, UnknownChunksSkippedAndVersionOneReadToItsEnd)
{
    // Version 1 has no count: every entry up to the end is read.
    const QByteArray v1Leaf = chunk(1, chunk(2, u32(0) + u32(20) + QByteArray("\x01\x32\x00\x00", 4)) + chunk(77, "skip me"));
    TBaseDataTree tree;
    tree.LoadFromStream(header(1) + v1Leaf + v1Leaf + v1Leaf);
    EXPECT_EQ(tree.RootNodeCount(), 3u);
    EXPECT_EQ(tree.RootNode()->FirstChild->NodeHeight, 20);
    // Version 3 stops at its count even when more bytes follow.
    tree.LoadFromStream(header(3) + u32(1) + kLeaf + kLeaf);
    EXPECT_EQ(tree.RootNodeCount(), 1u);
    EXPECT_EQ(CheckInvariants(tree), "");
}

TEST(TreeStream, ReadOnlyTreeNeitherClearsNorReads)
{
    TBaseDataTree tree;
    tree.SetRootNodeCount(2);
    tree.TreeOptions().SetMiscOptions(tree.TreeOptions().MiscOptions() + TDTMiscOptions{toReadOnly});
    bool loaded = false;
    tree.OnLoadTree = [&](TBaseDataTree*, const QByteArray&) { loaded = true; };
    EXPECT_EQ(loadError(tree, header(3) + u32(1) + kLeaf), 0);
    EXPECT_EQ(loadError(tree, "garbage"), 0);
    EXPECT_EQ(tree.RootNodeCount(), 2u);
    EXPECT_FALSE(loaded);
}

TEST(TreeStream, BadStreamsRaiseTheirErrorsWithTheirMessages)
{
    struct Case {
        const char* what;
        QByteArray data;
        int code;
        const char* message;
        uint32_t nodesLeft;
    } cases[] = {
        {"short header", header(3).left(11), 2004, "Unable to load tree structure, not enough data available.", 0},
        {"wrong first unit", header(3, 0x2046) + u32(0), 2002, "Unable to load tree structure, the format is wrong.", 0},
        {"version above 3", header(4) + u32(0), 2003, "Unable to load tree structure, the version is unknown.", 0},
        {"version 0", header(0) + u32(0), 2003, "Unable to load tree structure, the version is unknown.", 0},
        {"count cut off", header(3) + u32(1).left(2), 2004, "Unable to load tree structure, not enough data available.", 0},
        {"entry without anchor", header(3) + u32(2) + kLeaf + chunk(2, "x"), 2005,
         "Stream data corrupt. A node's anchor chunk is missing.", 2},
        {"entry cut off", header(3) + u32(2) + kLeaf + kLeaf.left(kLeaf.size() - 1), 2006,
         "Stream data corrupt. Unexpected data after node's end position.", 2},
    };
    for (const Case& c : cases) {
        TBaseDataTree tree;
        tree.SetRootNodeCount(3);
        QString message;
        EXPECT_EQ(loadError(tree, c.data, &message), c.code) << c.what;
        EXPECT_EQ(message, QString::fromLatin1(c.message)) << c.what;
        // Header errors leave the cleared tree empty; node errors keep what was read.
        EXPECT_EQ(tree.RootNodeCount(), c.nodesLeft) << c.what;
        EXPECT_EQ(tree.UpdateCount(), 0) << c.what;
        EXPECT_EQ(CheckInvariants(tree), "") << c.what;
    }
}

TEST(TreeStream, LoadFromFileReadsTheFileAndReportsAMissingOne)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("tree.dat");
    ASSERT_TRUE(WriteSavedTree(path));
    NamedTree target;
    target.tree.LoadFromFile(path);
    EXPECT_EQ(target.dump(), QString("x; y;"));
    EXPECT_THROW(target.tree.LoadFromFile(dir.filePath("missing.dat")), EDataTreeError);
    EXPECT_EQ(target.dump(), QString("x; y;"));
    // A file that is no tree stream is refused by its first bytes, and the
    // tree keeps what it had.
    struct Case { const char* what; QByteArray bytes; int code; };
    const Case cases[] = {
        {"too short", header(3).left(7), hcTFStreamTooSmall},
        {"another format", header(3, 0x4b50) + QByteArray(4096, 'z'), hcTFWrongStreamFormat},
        {"a later version", header(9) + QByteArray(4, '\0'), hcTFWrongStreamVersion},
    };
    for (const Case& c : cases) {
        const QString other = dir.filePath("other.dat");
        QFile file(other);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(c.bytes);
        file.close();
        try {
            target.tree.LoadFromFile(other);
            ADD_FAILURE() << c.what << ": loaded";
        } catch (const EDataTreeError& e) {
            EXPECT_EQ(e.helpContext(), c.code) << c.what;
        }
        EXPECT_EQ(target.dump(), QString("x; y;")) << c.what;
    }
}

// A stream file larger than the memory left is refused with the tree's own
// error naming the file, and the tree keeps its nodes.
TEST(TreeStream, AFileTooLargeForMemoryIsRefusedByName)
{
    QM_SKIP_WITHOUT_ADDRESS_LIMIT();
    QTemporaryDir dir;
    const QString path = dir.filePath("huge.dat");
    ASSERT_TRUE(WriteSavedTree(path));
    // Sparse: the size without the disk space.
    ASSERT_TRUE(QFile::resize(path, qint64(8) << 30));
    qmtest::expectSoundInChild(120, [&] {
        NamedTree target;
        target.build("a\nb");
        qmtest::limitAddressSpace(qint64(512) << 20);
        bool refused = false;
        try {
            target.tree.LoadFromFile(path);
        } catch (const EDataTreeError& e) {
            refused = e.message().contains(path);
        }
        qmtest::limitAddressSpace(0);
        return refused && target.dump() == QString("a;b;");
    });
}

// A path that is no stream file (a folder, a missing file, a FIFO) raises a
// clear error and leaves the nodes as they were.
TEST(TreeStream, LoadingSomethingThatIsNoStreamFileKeepsTheNodes)
{
    NamedTree t;
    t.build("a\nb");
    for (const QString& path : {QDir::tempPath(), QDir::tempPath() + "/no such file"}) {
        SCOPED_TRACE(path.toStdString());
        EXPECT_THROW(t.tree.LoadFromFile(path), EDataTreeError);
        EXPECT_EQ(t.dump(), QString("a;b;"));
    }
    // A FIFO is refused before it is opened. A writer stands ready with a
    // valid stream, so a load that opened it would take that stream instead
    // of waiting for ever; the writer is released once the load is over.
    NamedTree source;
    source.build("fifo");
    QByteArray bytes;
    source.tree.SaveToStream(bytes);
    QTemporaryDir dir;
    const QByteArray fifo = QFile::encodeName(dir.filePath("stream.fifo"));
    ASSERT_EQ(mkfifo(fifo.constData(), 0600), 0);
    std::thread writer([&] {
        const int fd = ::open(fifo.constData(), O_WRONLY);
        if (fd >= 0) {
            EXPECT_EQ(::write(fd, bytes.constData(), size_t(bytes.size())), bytes.size());
            ::close(fd);
        }
    });
    EXPECT_THROW(t.tree.LoadFromFile(QFile::decodeName(fifo)), EDataTreeError);
    const int reader = ::open(fifo.constData(), O_RDONLY | O_NONBLOCK);
    writer.join();
    if (reader >= 0)
        ::close(reader);
    EXPECT_EQ(t.dump(), QString("a;b;"));
}

TEST(TreeStream, DamagedTreeStreamsRaiseOrLoadAndKeepTheTotals)
{
    TBaseDataTree source;
    BuildSample(source);
    QByteArray saved;
    source.SaveToStream(saved);
    ASSERT_GT(saved.size(), 40);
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
        ASSERT_EQ(CheckInvariants(tree), "") << "round " << round;
        ASSERT_EQ(tree.UpdateCount(), 0) << "round " << round;
        // What was read can be walked, expanded and saved again.
        tree.FullExpand();
        QByteArray again;
        tree.SaveToStream(again);
        ASSERT_EQ(CheckInvariants(tree), "") << "round " << round;
    }
    EXPECT_GT(loaded, 0);
    EXPECT_GT(refused, 0);
}

// A branch of any depth saves and loads whole, and the load handlers run
// for the children before their parent, as for a shallow branch: the stream
// a loaded chain saves is the stream it came from.
TEST(TreeStream, AChainOfAnyDepthSavesAndLoadsWhole)
{
    constexpr size_t kLevels = 200000;
    NamedTree source;
    source.buildChain(kLevels);
    source.tree.OnSaveNode = [&](TBaseDataTree*, PDataNode node, QByteArray& stream) {
        stream += source.names.value(node).toLatin1();
    };
    QByteArray saved;
    ASSERT_NO_THROW(source.tree.SaveToStream(saved));

    NamedTree loaded;
    std::vector<int> loadOrder;
    loaded.tree.OnLoadNode = [&](TBaseDataTree*, PDataNode, const QByteArray& data) {
        loadOrder.push_back(data.toInt());
    };
    ASSERT_NO_THROW(loaded.tree.LoadFromStream(saved));
    EXPECT_EQ(loaded.tree.RootNode()->TotalCount, uint32_t(kLevels + 1));
    EXPECT_TRUE(loaded.chainFrom(loaded.tree.GetFirstNoInit()) == source.chainFrom(source.tree.GetFirstNoInit()));
    ASSERT_EQ(loadOrder.size(), kLevels);
    bool deepestFirst = true;
    for (size_t i = 0; i < kLevels && deepestFirst; ++i)
        deepestFirst = loadOrder[i] == int(kLevels - 1 - i);
    EXPECT_TRUE(deepestFirst);
    EXPECT_EQ(CheckInvariants(loaded.tree), "");

    loaded.tree.OnSaveNode = [&](TBaseDataTree*, PDataNode node, QByteArray& stream) {
        stream += loaded.names.value(node).toLatin1();
    };
    QByteArray again;
    loaded.tree.SaveToStream(again);
    EXPECT_TRUE(again == saved);
}

namespace {

// A version-3 stream of one chain, levels deep, written top down from the
// sizes alone, each level with the given states; damagedAnchor turns the
// deepest node chunk's type into 7.
QByteArray forgedChain(size_t levels, bool damagedAnchor, uint32_t states)
{
    constexpr uint32_t kLevelBytes = 8 + 8 + 19;
    QByteArray out = header(3) + u32(1);
    out.reserve(out.size() + qsizetype(levels * kLevelBytes));
    for (size_t level = 0; level < levels; ++level) {
        const uint32_t below = uint32_t(levels - 1 - level) * kLevelBytes;
        const bool last = level + 1 == levels;
        out += u32(last && damagedAnchor ? 7 : 1) + u32(8 + 19 + below);
        out += u32(2) + u32(19 + below);
        out += u32(last ? 0 : 1) + u32(18) + u32(states) + QByteArray("\x32\x00\x00", 3) + u32(0);
    }
    return out;
}

} // namespace

// Nesting takes no call stack: a stream nested far deeper than any stack
// holds loads, and one damaged at its deepest chunk raises that chunk's
// error with every level above it read and counted.
TEST(TreeStream, AStreamNestedDeeperThanAnyStackLoadsUpToItsDamage)
{
    constexpr size_t kLevels = 200000;
    const uint32_t shown = TDataNodeStates::bit(vsVisible);
    const uint32_t open = shown | TDataNodeStates::bit(vsExpanded) | TDataNodeStates::bit(vsHasChildren)
                        | TDataNodeStates::bit(vsInitialized);
    struct Case {
        const char* what;
        uint32_t states;
        bool damaged;
        int error;
        uint32_t visible;
    } cases[] = {
        {"whole", shown, false, 0, 1},
        // Every row shown: the heights and the visible count add up over every level.
        {"whole, every level open", open, false, 0, kLevels},
        // The deepest child is created before its missing anchor is found.
        {"deepest anchor missing", shown, true, 2005, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TBaseDataTree tree;
        EXPECT_EQ(loadError(tree, forgedChain(kLevels, c.damaged, c.states)), c.error);
        EXPECT_EQ(tree.RootNode()->TotalCount, kLevels + 1);
        EXPECT_EQ(tree.VisibleCount(), c.visible);
        EXPECT_EQ(CheckInvariants(tree), "");
    }
}
