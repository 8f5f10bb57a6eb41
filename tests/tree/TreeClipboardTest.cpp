// The data object, its format enumerator and the tree's clipboard: copy,
// cut and paste within and between trees, what other programs see, and
// clipboard data from outside that must fail cleanly.
#include "TreeTestSupport.h"

#include "support/TestSupport.h"
#include "tree/DTDataObject.h"
#include "tree/DataStringTree.h"

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QRandomGenerator>
#include <QSet>
#include <QtEndian>

#include <functional>
#include <memory>
#include <utility>

#include <gtest/gtest.h>

// This file's helpers keep to a namespace of their own: the suite is
// compiled in one unit with other files of its folder, whose helpers
// may share their names.
namespace tree_clipboard_test {

using treetest::AllNodes;
using treetest::BuildOutline;
using treetest::CheckInvariants;
using treetest::BuildSample;
using treetest::Damaged;

namespace {

// A multi-select text tree whose captions travel with the nodes.
// A multi-select named tree.
struct NamedTree : treetest::NamedTree {
    NamedTree() { tree.TreeOptions().SetSelectionOptions({toMultiSelect}); }
};

TFormatEtc formatOf(uint16_t id)
{
    TFormatEtc f;
    f.cfFormat = id;
    return f;
}

void setClipboardText(const QString& text)
{
    QGuiApplication::clipboard()->setText(text);
}

} // namespace

TEST(TreeDataObject, EnumeratorNextSkipResetAndClone)
{
    TEnumFormatEtc e(nullptr, {formatOf(1), formatOf(2), formatOf(3)});
    std::vector<TFormatEtc> out;
    int fetched = -1;
    EXPECT_EQ(e.Next(10, out, &fetched), dtole::S_OK);
    EXPECT_EQ(fetched, 3);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[2].cfFormat, 3);
    EXPECT_EQ(e.Next(1, out, &fetched), dtole::S_FALSE);
    EXPECT_EQ(fetched, 0);
    EXPECT_EQ(e.Reset(), dtole::S_OK);
    EXPECT_EQ(e.Skip(3), dtole::S_OK);
    EXPECT_EQ(e.Skip(1), dtole::S_FALSE);
    EXPECT_EQ(e.CurrentIndex, 3);
    e.Reset();
    e.Skip(1);
    std::unique_ptr<TEnumFormatEtc> clone;
    EXPECT_EQ(e.Clone(clone), dtole::S_OK);
    ASSERT_TRUE(clone);
    EXPECT_EQ(clone->Tree, nullptr);
    EXPECT_EQ(clone->Next(1, out, nullptr), dtole::S_OK);
    EXPECT_EQ(out.front().cfFormat, 2);
}

TEST(TreeDataObject, QueryGetDataTellsWhichFieldDiffersAndServesTheUnlistedReference)
{
    NamedTree t;
    auto n = t.build("a\nb");
    t.select({n[0]});
    TDTDataObject object(&t.tree, false);
    const TTreeGlobals& g = TreeGlobals();
    // The text tree offers its own format and the text formats, not the reference.
    std::unique_ptr<TEnumFormatEtc> e;
    ASSERT_EQ(object.EnumFormatEtc(dtole::DATADIR_GET, e), dtole::S_OK);
    std::vector<uint16_t> ids;
    for (const TFormatEtc& f : e->FormatList)
        ids.push_back(f.cfFormat);
    EXPECT_EQ(ids, (std::vector<uint16_t>{g.TreeDataFormat, g.HtmlFormat, g.RtfNoObjectsFormat, g.RtfFormat,
                                          g.CsvFormat, CF_UNICODETEXT, CF_TEXT}));
    EXPECT_EQ(object.EnumFormatEtc(dtole::DATADIR_SET, e), dtole::OLE_S_USEREG);
    EXPECT_FALSE(e);

    struct Case {
        const char* what;
        TFormatEtc format;
        int32_t query;
    } cases[] = {
        {"listed", formatOf(g.TreeDataFormat), dtole::S_OK},
        {"reference", formatOf(g.TreeReferenceFormat), dtole::DV_E_FORMATETC},
        {"other kind", [&] { auto f = formatOf(g.TreeDataFormat); f.tymed = dtole::TYMED_FILE; return f; }(), dtole::DV_E_TYMED},
        {"other aspect", [&] { auto f = formatOf(g.TreeDataFormat); f.aspect = 4; return f; }(), dtole::DV_E_DVASPECT},
        {"other index", [&] { auto f = formatOf(g.TreeDataFormat); f.index = 0; return f; }(), dtole::DV_E_LINDEX},
    };
    for (const Case& c : cases)
        EXPECT_EQ(object.QueryGetData(c.format), c.query) << c.what;

    TStgMedium medium;
    ASSERT_EQ(object.GetData(formatOf(g.TreeReferenceFormat), medium), dtole::S_OK);
    EXPECT_EQ(TreeFromReference(medium.hGlobal), &t.tree);
    ASSERT_EQ(object.GetData(formatOf(g.TreeDataFormat), medium), dtole::S_OK);
    EXPECT_EQ(qFromLittleEndian<int32_t>(medium.hGlobal.constData()), medium.hGlobal.size() - 4);
    EXPECT_EQ(medium.hGlobal.mid(4), t.tree.NodeToChunks(n[0]));
    EXPECT_EQ(object.GetDataHere(formatOf(g.TreeDataFormat), medium), dtole::E_NOTIMPL);
    TFormatEtc canonical;
    EXPECT_EQ(object.GetCanonicalFormatEtc(formatOf(g.TreeDataFormat), canonical), dtole::DATA_S_SAMEFORMATETC);
}

TEST(TreeDataObject, StoredMediaAreReleasedExactlyOnce)
{
    NamedTree t;
    int released = 0;
    const uint16_t custom = RegisterClipboardFormatName("Test stored format");
    {
        TDTDataObject object(&t.tree, false);
        int advised = 0;
        int connection = 0;
        std::vector<int> connections;
        EXPECT_EQ(object.EnumDAdvise(connections), dtole::OLE_E_ADVISENOTSUPPORTED);
        EXPECT_EQ(object.DAdvise(formatOf(custom), 0, [&](TDTDataObject*, const TFormatEtc&) { ++advised; }, connection),
                  dtole::S_OK);

        TStgMedium owned;
        owned.tymed = dtole::TYMED_HGLOBAL;
        owned.hGlobal = "owned";
        owned.release = [&] { ++released; };
        EXPECT_EQ(object.SetData(formatOf(custom), owned, true), dtole::S_OK);
        EXPECT_FALSE(owned.release);  // taken over
        EXPECT_EQ(advised, 1);

        // Served shared with the object: releasing the copy frees nothing.
        TStgMedium served;
        ASSERT_EQ(object.GetData(formatOf(custom), served), dtole::S_OK);
        EXPECT_EQ(served.hGlobal, QByteArray("owned"));
        EXPECT_EQ(served.releaseOwner, &object);
        ReleaseStgMedium(served);
        EXPECT_EQ(released, 0);

        // Set again without release: the old medium goes once, a copy stays.
        TStgMedium callers;
        callers.tymed = dtole::TYMED_HGLOBAL;
        callers.hGlobal = "caller's";
        int callerReleased = 0;
        callers.release = [&] { ++callerReleased; };
        EXPECT_EQ(object.SetData(formatOf(custom), callers, false), dtole::S_OK);
        EXPECT_EQ(released, 1);
        ReleaseStgMedium(callers);
        EXPECT_EQ(callerReleased, 1);
        ASSERT_EQ(object.GetData(formatOf(custom), served), dtole::S_OK);
        EXPECT_EQ(served.hGlobal, QByteArray("caller's"));

        // A listed format without a slot gets one.
        TStgMedium listed;
        listed.tymed = dtole::TYMED_HGLOBAL;
        listed.hGlobal = "text";
        listed.release = [&] { ++released; };
        EXPECT_EQ(object.SetData(formatOf(CF_TEXT), listed, true), dtole::S_OK);
        ASSERT_EQ(object.GetData(formatOf(CF_TEXT), served), dtole::S_OK);
        EXPECT_EQ(served.hGlobal, QByteArray("text"));
        EXPECT_EQ(object.EnumDAdvise(connections), dtole::S_OK);
        EXPECT_EQ(connections, std::vector<int>{connection});
        EXPECT_EQ(object.DUnadvise(connection), dtole::S_OK);
        EXPECT_EQ(released, 1);
    }
    EXPECT_EQ(released, 2);
}

TEST(TreeDataObject, ASinkThatUnadvisesWhileToldLeavesTheOthersTold)
{
    NamedTree t;
    const uint16_t custom = RegisterClipboardFormatName("Test advised format");
    TDTDataObject object(&t.tree, false);
    QStringList told;
    int first = 0, second = 0, third = 0;
    object.DAdvise(formatOf(custom), 0, [&](TDTDataObject* o, const TFormatEtc&) {
        told << "first";
        o->DUnadvise(first);
    }, first);
    object.DAdvise(formatOf(custom), 0, [&](TDTDataObject* o, const TFormatEtc&) {
        told << "second";
        o->DUnadvise(third);
    }, second);
    object.DAdvise(formatOf(custom), 0, [&](TDTDataObject*, const TFormatEtc&) { told << "third"; }, third);
    TStgMedium medium;
    medium.tymed = dtole::TYMED_HGLOBAL;
    medium.hGlobal = "data";
    ASSERT_EQ(object.SetData(formatOf(custom), medium, false), dtole::S_OK);
    // The second unadvised the third before its turn came.
    EXPECT_EQ(told, QStringList({"first", "second"}));
    std::vector<int> connections;
    object.EnumDAdvise(connections);
    EXPECT_EQ(connections, std::vector<int>{second});
}

TEST(TreeClipboard, CopyWithoutSelectionLeavesTheClipboardAlone)
{
    NamedTree t;
    t.build("a");
    setClipboardText("keep me");
    EXPECT_FALSE(t.tree.CopyToClipboard());
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QString("keep me"));
    EXPECT_FALSE(t.tree.TreeStates().contains(tsCopyPending));
}

TEST(TreeClipboard, CopyAndPasteInsertCopiesInOrderWithTheCopyEvents)
{
    NamedTree t;
    auto n = t.build("a\n a1\nb\nc\ntarget");
    t.select({n[0], n[3]});
    ASSERT_TRUE(t.tree.CopyToClipboard());
    EXPECT_TRUE(t.tree.TreeStates().contains(tsCopyPending));
    EXPECT_TRUE(n[0]->States.contains(vsCutOrCopy));
    EXPECT_FALSE(n[2]->States.contains(vsCutOrCopy));

    QStringList events;
    t.tree.OnNodeCopying = [&](TBaseDataTree*, PDataNode node, PDataNode, bool& allowed) {
        events << "copying " + t.names.value(node);
        allowed = true;
    };
    t.tree.OnNodeCopied = [&](TBaseDataTree*, PDataNode node) { events << "copied " + t.names.value(node); };
    t.tree.OnStructureChange = [&](TBaseDataTree*, PDataNode, TChangeReason reason) {
        events << QString("structure %1").arg(int(reason));
    };
    t.tree.SetFocusedNode(n[4]);
    t.tree.SetDefaultPasteMode(amInsertAfter);
    ASSERT_TRUE(t.tree.PasteFromClipboard());
    EXPECT_EQ(t.dump(), QString("a; a1;b;c;target;a; a1;c;"));
    // Each copy is asked for as it arrives; the copied events follow once
    // the paste has put every copy in its place.
    EXPECT_EQ(events.mid(0, 4), QStringList({"copying a", "copying c", "copied a", "copied c"}));
    // Two nodes copied in one paste: one accumulated structure change.
    EXPECT_TRUE(events.contains(QString("structure %1").arg(int(crAccumulated))));
    // The originals stay marked until the clipboard changes.
    EXPECT_TRUE(n[0]->States.contains(vsCutOrCopy));
    setClipboardText("something else");
    EXPECT_FALSE(n[0]->States.contains(vsCutOrCopy));
    EXPECT_FALSE(t.tree.TreeStates().contains(tsCopyPending));
    EXPECT_EQ(CheckInvariants(t.tree), "");
}

TEST(TreeClipboard, CutAndPasteMoveTheNodesThemselves)
{
    NamedTree t;
    auto n = t.build("a\nb\nc\n c1");
    t.select({n[0], n[1]});
    ASSERT_TRUE(t.tree.CutToClipboard());
    t.tree.SetFocusedNode(n[2]);
    t.tree.SetDefaultPasteMode(amAddChildLast);
    ASSERT_TRUE(t.tree.PasteFromClipboard());
    EXPECT_EQ(t.dump(), QString("c; c1; a; b;"));
    EXPECT_EQ(n[0]->Parent, n[2]);  // the same node, moved
    EXPECT_FALSE(n[0]->States.contains(vsCutOrCopy));
    EXPECT_FALSE(t.tree.TreeStates().contains(tsCutPending));
    EXPECT_EQ(t.tree.TotalCount(), 5u);
    EXPECT_EQ(CheckInvariants(t.tree), "");
}

TEST(TreeClipboard, CutInOneTreePastedInAnotherEndsTheCutThere)
{
    NamedTree source, target;
    auto n = source.build("a\n a1\nb");
    target.build("x");
    source.select({n[0]});
    ASSERT_TRUE(source.tree.CutToClipboard());
    ASSERT_TRUE(target.tree.PasteFromClipboard());
    EXPECT_EQ(target.dump(), QString("x;a; a1;"));
    EXPECT_EQ(source.dump(), QString("b;"));
    EXPECT_FALSE(source.tree.TreeStates().contains(tsCutPending));
    EXPECT_EQ(CheckInvariants(source.tree), "");
    EXPECT_EQ(CheckInvariants(target.tree), "");
}

// A cut pasted into another tree loses none of the cut nodes that did not
// arrive: when a handler of the pasting tree deletes the paste's target
// midway, or when the cutting tree offers no node data to paste at all,
// ending the cut does not delete them from the source as if they had.
TEST(TreeClipboard, CutNodesThatDidNotArriveStayInTheSource)
{
    const struct Case {
        const char* what;
        bool deleteTarget;
        const char* target;
        const char* source;
    } cases[] = {
        {"the target deleted midway", true, "b;u;", "a;c;"},
        {"no node data offered", false, "t;u;", "a;b;c;"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        NamedTree source, target;
        auto n = source.build("a\nb\nc");
        auto m = target.build("t\nu");
        if (!c.deleteTarget)
            ASSERT_GE(source.tree.ClipboardFormats().Add("CSV"), 0);
        source.select({n[0], n[1]});
        ASSERT_TRUE(source.tree.CutToClipboard());
        auto named = target.tree.OnNewText;
        bool deleted = !c.deleteTarget;
        target.tree.OnNewText = [&, named](TBaseDataTree* tree, PDataNode node, TColumnIndex column, const QString& text) {
            named(tree, node, column, text);
            if (!std::exchange(deleted, true))
                target.tree.DeleteNode(m[0]);
        };
        target.tree.SetFocusedNode(m[0]);
        target.tree.SetDefaultPasteMode(amInsertAfter);
        target.tree.PasteFromClipboard();
        // The nodes go behind t from the last: b arrived, then t went.
        EXPECT_EQ(target.dump(), QString(c.target));
        EXPECT_EQ(source.dump(), QString(c.source));
        EXPECT_EQ(CheckInvariants(source.tree), "");
        EXPECT_EQ(CheckInvariants(target.tree), "");
    }
}

// A branch of any depth travels through the clipboard whole: copied, the
// native format holds all of it and pastes as a copy in another tree; cut,
// it moves there.
TEST(TreeClipboard, ADeepBranchIsCopiedOrCutAndPastedWhole)
{
    constexpr size_t kLevels = 200000;
    for (bool cut : {false, true}) {
        SCOPED_TRACE(cut ? "cut" : "copy");
        NamedTree source, target;
        auto levels = source.buildChain(kLevels);
        const QString chain = source.chainFrom(levels[0]);
        auto m = target.build("x");
        source.select({levels[0]});
        ASSERT_TRUE(cut ? source.tree.CutToClipboard() : source.tree.CopyToClipboard());
        target.tree.SetFocusedNode(m[0]);
        target.tree.SetDefaultPasteMode(amAddChildLast);
        ASSERT_NO_THROW(EXPECT_TRUE(target.tree.PasteFromClipboard()));
        EXPECT_TRUE(target.chainFrom(m[0]) == "x;" + chain);
        EXPECT_EQ(source.tree.RootNode()->TotalCount, cut ? 1u : uint32_t(kLevels + 1));
        EXPECT_EQ(CheckInvariants(source.tree), "");
        EXPECT_EQ(CheckInvariants(target.tree), "");
        QGuiApplication::clipboard()->clear();
    }
}

// A node whose move the source refuses stays in the source, no longer
// cut: finishing the cut there deletes only what moved.
TEST(TreeClipboard, ANodeRefusedToMoveStaysWhereItWas)
{
    for (const bool otherTree : {false, true}) {
        SCOPED_TRACE(otherTree ? "pasted in another tree" : "pasted in the same tree");
        NamedTree source, other;
        NamedTree& target = otherTree ? other : source;
        auto n = source.build("a\nb\nc");
        auto m = otherTree ? other.build("x") : std::vector<PDataNode>{n[2]};
        source.select({n[0], n[1]});
        ASSERT_TRUE(source.tree.CutToClipboard());
        QStringList asked;
        source.tree.OnNodeMoving = [&](TBaseDataTree*, PDataNode node, PDataNode, bool& allowed) {
            asked << source.names.value(node);
            allowed = node != n[1];
        };
        target.tree.SetFocusedNode(m[0]);
        target.tree.SetDefaultPasteMode(amInsertAfter);
        ASSERT_TRUE(target.tree.PasteFromClipboard());
        EXPECT_EQ(asked, QStringList({"b", "a"}));
        EXPECT_EQ(source.dump(), otherTree ? QString("b;c;") : QString("b;c;a;"));
        if (otherTree)
            EXPECT_EQ(other.dump(), QString("x;a;"));
        EXPECT_FALSE(n[1]->States.contains(vsCutOrCopy));
        EXPECT_EQ(CheckInvariants(source.tree), "");
        EXPECT_EQ(CheckInvariants(other.tree), "");
        QGuiApplication::clipboard()->clear();
    }
}

TEST(TreeClipboard, RefusedNodeIsCreatedAndFreedAgain)
{
    // Declared before the tree: its handlers fire while it is destroyed.
    int freed = 0;
    NamedTree t;
    auto n = t.build("a\nb");
    t.select({n[0]});
    ASSERT_TRUE(t.tree.CopyToClipboard());
    t.tree.OnNodeCopying = [](TBaseDataTree*, PDataNode, PDataNode, bool& allowed) { allowed = false; };
    t.tree.OnFreeNode = [&](TBaseDataTree*, PDataNode node) {
        ++freed;
        t.names.remove(node);
    };
    EXPECT_TRUE(t.tree.PasteFromClipboard());
    EXPECT_EQ(freed, 1);
    EXPECT_EQ(t.dump(), QString("a;b;"));
    EXPECT_EQ(CheckInvariants(t.tree), "");
}

TEST(TreeClipboard, ReadOnlyTreeHandlesOnlySelectAllAndCopy)
{
    NamedTree t;
    auto n = t.build("a\nb");
    t.select({n[0]});
    t.tree.TreeOptions().SetMiscOptions(t.tree.TreeOptions().MiscOptions() + TDTMiscOptions{toReadOnly});
    struct Case {
        TBaseDataTree::TDTEditAction kind;
        bool handled;
    } cases[] = {{TBaseDataTree::TDTEditAction::SelectAll, true}, {TBaseDataTree::TDTEditAction::Copy, true}, {TBaseDataTree::TDTEditAction::Cut, false},
                 {TBaseDataTree::TDTEditAction::Paste, false},    {TBaseDataTree::TDTEditAction::Delete, false}};
    for (const Case& c : cases) {
        std::unique_ptr<QAction> action(TBaseDataTree::CreateEditAction(c.kind, nullptr));
        EXPECT_EQ(TBaseDataTree::EditActionOf(action.get()), c.kind);
        EXPECT_EQ(t.tree.ExecuteAction(action.get()), c.handled) << int(c.kind);
    }
    EXPECT_EQ(t.tree.SelectedCount(), 2u);
    EXPECT_TRUE(t.tree.TreeStates().contains(tsCopyPending));
    EXPECT_FALSE(t.tree.PasteFromClipboard());
    EXPECT_EQ(t.tree.TotalCount(), 3u);
    QAction other("Other");
    EXPECT_FALSE(t.tree.ExecuteAction(&other));
}

TEST(TreeClipboard, OtherProgramsReadTheTextFormatsOfTheCopiedNodes)
{
    NamedTree t;
    auto n = t.build("a & b\n <c>\nd");
    t.select({n[0], n[1]});
    ASSERT_TRUE(t.tree.CopyToClipboard());
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    ASSERT_TRUE(data);
    EXPECT_TRUE(data->hasFormat(kMimeDTTreeData));
    EXPECT_TRUE(data->hasFormat(kMimeDTTreeReference));
    EXPECT_EQ(QString::fromUtf8(data->data(kMimeDTText)), QString("a & b\r\n\t<c>\r\n"));
    EXPECT_EQ(QString::fromUtf8(data->data(kMimeDTCsv)), QString("a & b\r\n,<c>\r\n"));
    const QByteArray html = data->data(kMimeDTHtml);
    EXPECT_TRUE(html.startsWith("<!DOCTYPE HTML")) << html.constData();
    EXPECT_TRUE(html.endsWith("</html>"));
    EXPECT_TRUE(html.contains("a &amp; b")) << html.constData();
    EXPECT_TRUE(html.contains("&lt;c&gt;"));
    EXPECT_TRUE(data->data(kMimeDTRtf).startsWith("{\\rtf1"));
}

TEST(TreeClipboard, ForeignNativeDataIsCheckedAndNeverTakenAsAReference)
{
    NamedTree source;
    auto n = source.build("a\nb");
    source.select({n[0]});
    TDTDataObject object(&source.tree, false);
    const QByteArray block = object.data(kMimeDTTreeData);
    ASSERT_FALSE(block.isEmpty());

    auto withSize = [&](int32_t size) {
        QByteArray d = block;
        qToLittleEndian(size, d.data());
        return d;
    };
    QByteArray forgedReference = TreeReferenceOf(&source.tree);
    forgedReference[0] = char(forgedReference[0] ^ 1);
    struct Case {
        const char* what;
        QByteArray data;
        QByteArray reference;
        int error;
        const char* result;
    } cases[] = {
        {"copied", block, QByteArray(), 0, "x;a;"},
        {"reference of another process", block, forgedReference, 0, "x;a;"},
        {"negative size", withSize(-1), QByteArray(), 2002, "x;"},
        {"size beyond the data", withSize(block.size()), QByteArray(), 2004, "x;"},
        {"no size", block.left(3), QByteArray(), 2004, "x;"},
        {"smaller size cuts the entry", withSize(block.size() - 10), QByteArray(), 2006, nullptr},
    };
    for (const Case& c : cases) {
        NamedTree target;
        target.build("x");
        auto* foreign = new QMimeData;
        foreign->setData(kMimeDTTreeData, c.data);
        if (!c.reference.isEmpty())
            foreign->setData(kMimeDTTreeReference, c.reference);
        QGuiApplication::clipboard()->setMimeData(foreign);
        EXPECT_EQ(target.tree.GetTreeFromDataObject(foreign), nullptr) << c.what;
        int error = 0;
        try {
            target.tree.PasteFromClipboard();
        } catch (const EDataTreeError& e) {
            error = e.helpContext();
        }
        EXPECT_EQ(error, c.error) << c.what;
        if (c.result) {
            EXPECT_EQ(target.dump(), QString(c.result)) << c.what;
        }
        EXPECT_EQ(target.tree.UpdateCount(), 0) << c.what;
        EXPECT_EQ(CheckInvariants(target.tree), "") << c.what;
    }
    // The source is untouched by everything pasted from its bytes.
    EXPECT_EQ(source.dump(), QString("a;b;"));
}

TEST(TreeClipboard, ClearingTheTreeTakesOnlyItsOwnDataOffTheClipboard)
{
    NamedTree t;
    auto n = t.build("a");
    t.select({n[0]});
    ASSERT_TRUE(t.tree.CopyToClipboard());
    t.tree.Clear();
    const QMimeData* left = QGuiApplication::clipboard()->mimeData();
    EXPECT_TRUE(!left || left->formats().isEmpty());
    // Another tree's copy replaced this one's, which ended the pending copy; clearing leaves it.
    n = t.build("b");
    t.select({n[0]});
    ASSERT_TRUE(t.tree.CopyToClipboard());
    NamedTree other;
    auto m = other.build("c");
    other.select({m[0]});
    ASSERT_TRUE(other.tree.CopyToClipboard());
    EXPECT_FALSE(t.tree.TreeStates().contains(tsCopyPending));
    t.tree.Clear();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QString("c\r\n"));
}

// What the tree can no longer render is not offered, and a paste of it, or
// of an empty clipboard, inserts nothing and raises nothing: after the cut
// was pasted, after the copied nodes or the copying tree went.
TEST(TreeClipboard, DataNoLongerRenderableIsNotOfferedAndPastesNothing)
{
    const struct Case {
        const char* what;
        bool cut;
        bool pasteFirst;
        bool mayStayListed;  // the pending copy still lists what it turns out to hold no more
        std::function<void(std::unique_ptr<NamedTree>&, std::vector<PDataNode>&)> afterwards;
    } cases[] = {
        {"cut and pasted", true, true, false, [](auto&, auto&) {}},
        {"cut and pasted, tree destroyed", true, true, false, [](auto& source, auto&) { source.reset(); }},
        {"copied, tree destroyed", false, false, false, [](auto& source, auto&) { source.reset(); }},
        {"copied, the nodes deleted", false, false, true, [](auto& source, auto& n) { source->tree.DeleteNode(n[0]); }},
        {"clipboard emptied", false, false, false, [](auto&, auto&) { QGuiApplication::clipboard()->clear(); }},
    };
    for (const Case& c : cases) {
        auto source = std::make_unique<NamedTree>();
        auto n = source->build("a\nb");
        source->select({n[0]});
        ASSERT_TRUE(c.cut ? source->tree.CutToClipboard() : source->tree.CopyToClipboard()) << c.what;
        if (c.pasteFirst) {
            source->tree.SetFocusedNode(n[1]);
            ASSERT_TRUE(source->tree.PasteFromClipboard()) << c.what;
        }
        c.afterwards(source, n);
        const QMimeData* offered = QGuiApplication::clipboard()->mimeData();
        if (offered && !c.mayStayListed)
            EXPECT_EQ(offered->formats().join(" ").toStdString(), "") << c.what << (dynamic_cast<const TDTDataObject*>(offered) ? " own" : " foreign");
        NamedTree target;
        target.build("x");
        EXPECT_NO_THROW(EXPECT_FALSE(target.tree.PasteFromClipboard()) << c.what) << c.what;
        EXPECT_EQ(target.dump(), QString("x;")) << c.what;
        if (source) {
            EXPECT_NO_THROW(EXPECT_FALSE(source->tree.PasteFromClipboard()) << c.what) << c.what;
            EXPECT_EQ(CheckInvariants(source->tree), "") << c.what;
        }
    }
}

// The clipboard lets go of a tree's data object from inside its own code
// (another copy, another program's text, the tree clearing itself). A state
// handler of that tree that sets the clipboard again as it hears of the end
// of its copy made the clipboard free the object a second time.
TEST(TreeClipboard, AStateHandlerMaySetTheClipboardAsTheTreesDataLeavesIt)
{
    const struct Case {
        const char* what;
        std::function<void(NamedTree& owner, NamedTree& other)> replace;
    } cases[] = {
        {"another tree copies", [](NamedTree&, NamedTree& other) { ASSERT_TRUE(other.tree.CopyToClipboard()); }},
        {"another program's text", [](NamedTree&, NamedTree&) { setClipboardText("elsewhere"); }},
        {"the clipboard emptied", [](NamedTree&, NamedTree&) { QGuiApplication::clipboard()->clear(); }},
        {"the tree cleared", [](NamedTree& owner, NamedTree&) { owner.tree.Clear(); }},
    };
    for (const Case& c : cases) {
        NamedTree owner, other;
        auto n = owner.build("a\nb");
        other.select({other.build("x")[0]});
        owner.select({n[0]});
        ASSERT_TRUE(owner.tree.CopyToClipboard()) << c.what;
        int told = 0;
        owner.tree.OnStateChange = [&](TBaseDataTree*, TDataTreeStates, TDataTreeStates leave) {
            if (leave.contains(tsCopyPending) && told++ == 0)
                setClipboardText("from the handler");
        };
        c.replace(owner, other);
        // The copy ends at once; its handler hears of it from the event loop.
        EXPECT_FALSE(owner.tree.TreeStates().contains(tsCopyPending)) << c.what;
        if (owner.tree.RootNode()->FirstChild)
            EXPECT_FALSE(n[0]->States.contains(vsCutOrCopy)) << c.what;
        QCoreApplication::processEvents();
        EXPECT_EQ(told, 1) << c.what;
        EXPECT_EQ(QGuiApplication::clipboard()->text(), QString("from the handler")) << c.what;
        EXPECT_FALSE(other.tree.TreeStates().contains(tsCopyPending)) << c.what;
        EXPECT_EQ(CheckInvariants(owner.tree), "") << c.what;
    }
}

// Two real processes under a private X server: the second pastes the
// first one's nodes as copies, other programs read the text and HTML, and a
// reference kept after the first exits names no tree.
TEST(TreeClipboard, AnotherProcessPastesCopiesAndAStaleReferenceNamesNoTree)
{
    if (qmtest::run("sh", {"-c", "command -v xclip && command -v Xvfb"}).exitCode != 0)
        GTEST_SKIP() << "xclip or Xvfb is not installed (scripts/setup installs both)";
    qmtest::ScratchDir dir;
    const auto result = qmtest::run(qmtest::sourcePath("/scripts/xsession"),
                                    {qmtest::fixturePath("/tree_clipboard_x.sh"), qmtest::toolPath("treeprobe"),
                                     dir.path()});
    ASSERT_EQ(result.exitCode, 0) << result.err.constData();
    const QString out = QString::fromUtf8(result.out);
    auto section = [&](const QString& name) {
        const qsizetype start = out.indexOf("== " + name + "\n");
        const qsizetype end = out.indexOf("\n== ", start + 1);
        return start < 0 ? QString() : out.mid(start + name.size() + 4, end - start - name.size() - 4);
    };
    EXPECT_TRUE(section("targets").contains("application/x-qm-datatree\n")) << qPrintable(out);
    EXPECT_TRUE(section("targets").contains("text/html")) << qPrintable(out);
    // The text formats hold the copied node; the native format its subtree.
    EXPECT_EQ(section("text"), QString("a\r\n")) << qPrintable(out);
    EXPECT_TRUE(section("html").startsWith("<!DOCTYPE HTML")) << qPrintable(out);
    EXPECT_TRUE(section("html").contains(">a</td>")) << qPrintable(out);
    // Pasted as copies: never recognised as a tree of the pasting process.
    EXPECT_TRUE(section("second").contains("paste from outside: inserted")) << qPrintable(out);
    EXPECT_TRUE(section("second").contains("\na level=0 index=1")) << qPrintable(out);
    EXPECT_TRUE(section("second").contains("\n  a1 level=1")) << qPrintable(out);
    EXPECT_TRUE(section("first").contains("copy done")) << qPrintable(out);
    EXPECT_TRUE(section("first").contains("CutOrCopy")) << qPrintable(out);
    EXPECT_TRUE(section("third").contains("paste from outside: nothing")) << qPrintable(out);
    EXPECT_TRUE(section("third").contains("total=2")) << qPrintable(out);
}

TEST(TreeClipboard, DamagedNativeClipboardDataIsRefusedOrPastedWholly)
{
    TBaseDataTree source;
    BuildSample(source);
    ASSERT_TRUE(source.CopyToClipboard());
    const QMimeData* offered = QGuiApplication::clipboard()->mimeData();
    ASSERT_TRUE(offered);
    const QString format = QStringLiteral("application/x-qm-datatree");
    const QByteArray block = offered->data(format);
    ASSERT_GT(block.size(), 8);
    QRandomGenerator random(6464);
    int taken = 0;
    for (int round = 0; round < 2000; ++round) {
        QMimeData data;
        data.setData(format, Damaged(block, random));
        TBaseDataTree target;
        target.TreeOptions().SetAutoOptions({});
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
    source.CancelCutOrCopy();
}

// Data that breaks off in its second node: the copy made of the first is
// still told of, and the reader's error reaches the caller, also when the
// copied handler fails as well.
TEST(TreeClipboard, APasteBreakingOffTellsOfTheCopiesItMade)
{
    for (const bool handlerFails : {false, true}) {
        SCOPED_TRACE(handlerFails ? "the handler fails too" : "the handler succeeds");
        NamedTree t;
        auto n = t.build("a\nb");
        t.select({n[0], n[1]});
        ASSERT_TRUE(t.tree.CopyToClipboard());
        const QString format = QStringLiteral("application/x-qm-datatree");
        const QByteArray block = QGuiApplication::clipboard()->mimeData()->data(format);
        ASSERT_GT(block.size(), 8);
        QByteArray broken = block.left(block.size() - 3);
        qToLittleEndian<int32_t>(int32_t(broken.size() - 4), broken.data());
        QMimeData data;
        data.setData(format, broken);
        QStringList copied;
        t.tree.OnNodeCopied = [&](TBaseDataTree*, PDataNode node) {
            copied << t.names.value(node);
            if (handlerFails)
                throw std::runtime_error("handler");
        };
        EXPECT_THROW(t.tree.ProcessOLEData(nullptr, &data, n[1], amInsertAfter, false), EDataTreeError);
        EXPECT_EQ(copied, QStringList({"a"}));
        EXPECT_EQ(t.tree.UpdateCount(), 0);
        EXPECT_EQ(CheckInvariants(t.tree), "");
        t.tree.OnNodeCopied = nullptr;
        QGuiApplication::clipboard()->clear();
    }
}

// A text far longer than any buffer a reader might assume comes back whole,
// as text, as bytes and in every text format the tree offers.
TEST(TreeClipboard, ALongTextComesBackWhole)
{
    NamedTree t;
    auto n = t.build("a\nb");
    QString longText;
    for (int i = 0; longText.size() < 100000; ++i)
        longText += QString::number(i) + QChar(u'\u00e9');
    t.names[n[0]] = longText;
    t.names[n[1]] = QString(5000, QChar(u'\u4e2d'));
    t.select({n[0], n[1]});
    ASSERT_TRUE(t.tree.CopyToClipboard());
    const QString expected = longText + "\r\n" + t.names[n[1]] + "\r\n";
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(QGuiApplication::clipboard()->text().size(), expected.size());
    EXPECT_EQ(QGuiApplication::clipboard()->text(), expected);
    EXPECT_EQ(QString::fromUtf8(data->data("text/plain")), expected);
    EXPECT_EQ(QString::fromUtf8(data->data("text/plain;charset=utf-8")), expected);
    EXPECT_TRUE(data->data("text/html").contains(longText.right(50).toUtf8()));
}

}  // namespace tree_clipboard_test

// Registered names take the ids from C000 up. When those run out a name
// gets no id, as the platform refuses it, instead of an id that wrapped
// round onto a predefined format or one already given to another name. Run
// in a child process: the names stay registered for the life of a process.
TEST(TreeClipboardFormatNames, RunningOutOfIdsGivesNoIdInsteadOfAnotherFormatsId)
{
    EXPECT_EXIT(
        {
            QSet<uint16_t> seen;
            uint16_t last = 1;
            for (int i = 0; i < 0x4100; ++i) {
                last = RegisterClipboardFormatName(QStringLiteral("Exhausting format %1").arg(i));
                if (last != 0 && (last < 0xC000 || seen.contains(last)))
                    std::_Exit(1);
                seen.insert(last);
            }
            std::_Exit(last == 0 ? 0 : 2);
        },
        ::testing::ExitedWithCode(0), "");
}
