// Probes of the node store, mouse input, streaming and incremental search
// driven the way a user or another tree would: real events, real chunks.
#include "TreeTestSupport.h"

#include "tree/DataStringTree.h"

#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>
#include <QtEndian>

#include <gtest/gtest.h>

#include <random>
#include <stdexcept>
#include <string>

using treetest::CheckInvariants;

namespace {

// A text tree whose nodes are named by their top-level index; nodes are
// created without being initialised.
struct IndexNamedTree {
    QStringList names;
    TDataStringTree tree;
    explicit IndexNamedTree(const QStringList& captions) : names(captions)
    {
        tree.resize(300, 200);
        tree.TreeOptions().SetAutoOptions({});
        tree.OnGetText = [this](TBaseDataTree*, PDataNode node, TColumnIndex, TDSTTextType, QString& text) {
            text = names.value(int(node->Index));
        };
        tree.SetRootNodeCount(uint32_t(captions.size()));
    }
    PDataNode at(int index)
    {
        PDataNode run = tree.GetFirstNoInit();
        while (run && int(run->Index) != index)
            run = tree.GetNextNoInit(run);
        return run;
    }
};

} // namespace

// Searching "initialised nodes only" must pass over a node that was never
// initialised in either direction: backwards as forwards.
TEST(TreeCoreReading, SearchOverInitialisedNodesSkipsUninitialisedOnesBothWays)
{
    IndexNamedTree t({"apple", "berry", "blue", "cherry"});
    PDataNode apple = t.at(0), berry = t.at(1), blue = t.at(2), cherry = t.at(3);
    for (PDataNode n : {apple, berry, cherry})
        t.tree.InitNode(n);
    ASSERT_FALSE(blue->States.contains(vsInitialized));
    t.tree.SetIncrementalSearch(isInitializedOnly);

    struct Case {
        TDTSearchDirection direction;
        PDataNode start;
    };
    for (const Case& c : {Case{sdForward, apple}, Case{sdBackward, cherry}}) {
        t.tree.SetIncrementalSearchDirection(c.direction);
        t.tree.SetFocusedNode(c.start);
        QKeyEvent key(QEvent::KeyPress, Qt::Key_B, Qt::NoModifier, "b");
        QApplication::sendEvent(&t.tree, &key);
        EXPECT_EQ(t.tree.FocusedNode(), berry) << "direction " << int(c.direction);
        EXPECT_FALSE(blue->States.contains(vsInitialized)) << "direction " << int(c.direction);
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(&t.tree, &escape);
        t.tree.SetIncrementalSearch(isNone);
        t.tree.SetIncrementalSearch(isInitializedOnly);
    }
}

// A node's vertical alignment is a pixel distance under the from-top and
// from-bottom modes, so values above 100 are real and must come back
// unchanged from chunks.
TEST(TreeCoreReading, NodeAlignmentTravelsThroughChunksUnchanged)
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

// A real click (through the window system, as QTest sends it) on a tree
// without nodes must not pull the focus from where it is.
TEST(TreeCoreReading, RealClickOnAnEmptyTreeLeavesTheFocusAlone)
{
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* edit = new QLineEdit(&window);
    auto* tree = new TDataStringTree(&window);
    layout->addWidget(edit);
    layout->addWidget(tree);
    window.resize(300, 300);
    window.show();
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    edit->setFocus();
    QApplication::processEvents();
    ASSERT_TRUE(edit->hasFocus());
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(20, 10));
    EXPECT_TRUE(edit->hasFocus());
    EXPECT_FALSE(tree->hasFocus());
}

// Chunks arrive from other programs through the clipboard and drops: damaged
// bytes either load or fail with the tree's error, and the counts, heights
// and links stay exact either way.
TEST(TreeCoreReading, DamagedChunksLoadOrFailWithTheTreeConsistent)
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

// With variable heights every new child is initialised and measured while
// the count grows; a handler that fails on one of them must leave the
// totals, the visible count and the range exact for the children made.
TEST(TreeCoreReading, FailingMeasureOrInitWhileGrowingKeepsTheTotalsExact)
{
    for (const char* which : {"measure", "init"}) {
        TBaseDataTree tree;
        tree.resize(200, 200);
        tree.show();
        tree.TreeOptions().SetMiscOptions(tree.TreeOptions().MiscOptions() + TDTMiscOptions{toVariableNodeHeight});
        int calls = 0;
        if (std::string(which) == "measure")
            tree.OnMeasureItem = [&](TBaseDataTree*, QPainter*, PDataNode, int& height) {
                if (++calls == 3)
                    throw std::runtime_error("measure");
                height = 30;
            };
        else
            tree.OnInitNode = [&](TBaseDataTree*, PDataNode, PDataNode, TDTInitNodeStates&) {
                if (++calls == 3)
                    throw std::runtime_error("init");
            };
        EXPECT_THROW(tree.SetChildCount(nullptr, 5), std::runtime_error) << which;
        EXPECT_EQ(CheckInvariants(tree), "") << which;
        tree.OnMeasureItem = nullptr;
        tree.OnInitNode = nullptr;
        tree.SetChildCount(nullptr, 7);
        EXPECT_EQ(CheckInvariants(tree), "") << which;
    }
}

// In the oldest format bit 7 of the state byte means selected, and every
// node of it is visible: a selected node must load shown, not hidden.
TEST(TreeCoreReading, SelectedNodeOfTheOldestFormatLoadsVisible)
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

namespace {

// An editor that fails while it is being prepared or started.
class FailingLink : public IDTEditLink {
public:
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

// An editor that fails to start leaves the tree as a refused one does: not
// editing, no link, and the next edit starts afresh.
TEST(TreeCoreReading, AnEditorFailingToStartLeavesTheTreeNotEditing)
{
    for (bool inPrepare : {true, false}) {
        treetest::InputFixture f("a\nb");
        f.tree.TreeOptions().SetMiscOptions(f.tree.TreeOptions().MiscOptions() + TDTMiscOptions{toEditable});
        bool fail = true;
        f.tree.OnCreateEditor = [&](TBaseDataTree*, PDataNode, TColumnIndex, PDTEditLink& link) {
            if (fail)
                link = std::make_shared<FailingLink>(inPrepare);
        };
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
