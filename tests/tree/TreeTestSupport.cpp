/*
 * Builds trees of known shape for tests and checks a tree's stored counts, heights and links
 * against slow, plain recounts. The outline builder also feeds the sample tree, and the flat node
 * list also feeds the lookup of a row by its position. The walks over nodes keep their own stack
 * instead of recursing, so a very deep chain cannot exhaust the call stack. Nothing is kept
 * between calls: all state lives in the tree passed in, and returned node pointers are useful only
 * while that tree keeps those nodes.
 */
#include "TreeTestSupport.h"

#include <sstream>
#include <unordered_map>

namespace treetest {

namespace {

struct Recount {
    uint64_t totalCount = 0;
    uint64_t totalHeight = 0;
};

} // namespace

std::vector<PDataNode> BuildChain(TBaseDataTree& tree, size_t depth)
{
    // Built from the deepest node up: each new top-level node takes the chain
    // made so far, so building costs one step per level.
    std::vector<PDataNode> levels(depth);
    tree.BeginUpdate();
    // The test runs before the decrement, so the body sees depth - 1 down to 0 and the unsigned
    // index never wraps inside it. A depth of 0 adds nothing and returns an empty list.
    for (size_t i = depth; i-- > 0;) {
        levels[i] = tree.AddChild(nullptr);
        if (i + 1 < depth)
            tree.MoveTo(levels[i + 1], levels[i], amAddChildLast, false);
    }
    tree.EndUpdate();
    return levels;
}

std::vector<PDataNode> AllNodes(TBaseDataTree& tree)
{
    std::vector<PDataNode> result;
    std::vector<PDataNode> stack;
    PDataNode root = tree.RootNode();
    // Siblings are pushed last to first, so the first one is popped first. With top nodes a and b,
    // b is pushed, then a; a comes out and its children go above b, which gives parent before
    // children, then the next sibling. The root itself is left out.
    for (PDataNode c = root->LastChild; c; c = c->PrevSibling)
        stack.push_back(c);
    while (!stack.empty()) {
        PDataNode n = stack.back();
        stack.pop_back();
        result.push_back(n);
        for (PDataNode c = n->LastChild; c; c = c->PrevSibling)
            stack.push_back(c);
    }
    return result;
}

std::string CheckInvariants(TBaseDataTree& tree)
{
    std::ostringstream err;
    PDataNode root = tree.RootNode();
    const bool showFiltered = tree.TreeOptions().PaintOptions().contains(toShowFilteredNodes);
    auto effFiltered = [&](PDataNode n) { return n->States.contains(vsFiltered) && !showFiltered; };
    auto effVisible = [&](PDataNode n) { return n->States.contains(vsVisible) && !effFiltered(n); };

    // Post-order recount without recursion.
    std::vector<std::pair<PDataNode, bool>> stack{{root, false}};
    std::unordered_map<PDataNode, Recount> totals;
    // Whether every node above a node is expanded and visible, carried down
    // from the parent so a deep chain is checked in one pass.
    std::unordered_map<PDataNode, bool> pathShown{{root, true}};
    uint64_t visible = 0;
    while (!stack.empty()) {
        // This must be a copy, because pop_back destroys the stack entry.
        auto [n, done] = stack.back();
        stack.pop_back();
        if (!done) {
            // The node goes back under its children, so it returns only after its whole subtree
            // has been totalled and totals holds each child's entry.
            stack.push_back({n, true});
            uint32_t index = 0;
            uint32_t count = 0;
            PDataNode prev = nullptr;
            for (PDataNode c = n->FirstChild; c; c = c->NextSibling) {
                if (c->Parent != n)
                    err << "parent link wrong at index " << index << "; ";
                if (c->PrevSibling != prev)
                    err << "prev link wrong; ";
                if (c->Index != index)
                    err << "index " << c->Index << " expected " << index << "; ";
                ++index;
                ++count;
                prev = c;
                // The root is exempt from the flag tests. The raw vsVisible flag is used, so a
                // filtered parent does not hide its children here.
                pathShown[c] = pathShown[n] && (n == root || (n->States.contains(vsExpanded) && n->States.contains(vsVisible)));
                stack.push_back({c, false});
            }
            if (n->LastChild != prev)
                err << "last child wrong; ";
            if (n->ChildCount != count)
                err << "child count " << n->ChildCount << " expected " << count << "; ";
            continue;
        }
        Recount r;
        r.totalCount = 1;
        // A filtered node loses only its own row height; its children's heights are still added
        // below.
        r.totalHeight = (n != root && effFiltered(n)) ? 0 : n->NodeHeight;
        for (PDataNode c = n->FirstChild; c; c = c->NextSibling) {
            r.totalCount += totals[c].totalCount;
            if (n->States.contains(vsExpanded) && c->States.contains(vsVisible))
                r.totalHeight += totals[c].totalHeight;
        }
        if (r.totalCount != n->TotalCount)
            err << "TotalCount " << n->TotalCount << " expected " << r.totalCount << (n == root ? " (root)" : "") << "; ";
        if (r.totalHeight != n->TotalHeight)
            err << "TotalHeight " << n->TotalHeight << " expected " << r.totalHeight << (n == root ? " (root)" : "") << "; ";
        totals[n] = r;
        if (n != root && effVisible(n) && pathShown[n])
            ++visible;
    }
    if (visible != tree.VisibleCount())
        err << "VisibleCount " << tree.VisibleCount() << " expected " << visible << "; ";
    // The root's total includes its own height, which is no row. With a root of 18, three rows of
    // 18 and no bottom space, 72 - 18 gives 54.
    const int64_t range = int64_t(root->TotalHeight) + tree.BottomSpace() - root->NodeHeight;
    if (range != tree.RangeY())
        err << "RangeY " << tree.RangeY() << " expected " << range << "; ";
    return err.str();
}

std::vector<PDataNode> BuildOutline(TBaseDataTree& tree, const QString& outline)
{
    std::vector<PDataNode> result;
    // Entry L is the parent for a line at level L; the null at entry 0 makes a top-level node.
    std::vector<PDataNode> parents{nullptr};
    for (const QString& line : outline.split('\n', Qt::SkipEmptyParts)) {
        int level = 0;
        while (level < line.size() && line[level] == ' ')
            ++level;
        // Drops parents deeper than this line. After "a" and " a1" the list is null, a, a1; a
        // following "b" cuts it to null, so b starts a new top-level branch. A line may be at most
        // one level deeper than the one before it, since a skipped level would leave a null
        // parent.
        parents.resize(size_t(level) + 1);
        PDataNode node = tree.AddChild(parents[size_t(level)]);
        result.push_back(node);
        parents.push_back(node);
    }
    return result;
}

PDataNode NaiveNodeAt(TBaseDataTree& tree, int y)
{
    int top = 0;
    for (PDataNode n : AllNodes(tree)) {
        if (!tree.GetFullyVisible(n) || !tree.GetEffectivelyVisible(n))
            continue;
        // A row owns its top pixel but not the one after its last. With heights 18 and 40, y 17
        // gives the first row, 18 to 57 the second, and 58 null.
        if (y < top + n->NodeHeight)
            return n;
        top += n->NodeHeight;
    }
    return nullptr;
}

QByteArray Damaged(const QByteArray& data, QRandomGenerator& random)
{
    QByteArray out = data;
    const int edits = 1 + int(random.bounded(4));
    // An edit can cut the data to nothing, and a position can only be drawn from a non-empty
    // array, so the loop stops there. Empty input comes back empty.
    for (int e = 0; e < edits && !out.isEmpty(); ++e) {
        const int at = int(random.bounded(out.size()));
        switch (random.bounded(5)) {
        case 0: out[at] = char(random.bounded(256)); break;
        case 1: out[at] = char(out[at] ^ (1 << random.bounded(8))); break;
        case 2: out.truncate(at); break;
        case 3: out.insert(at, QByteArray(1 + int(random.bounded(8)), char(random.bounded(256)))); break;
        default: out[at] = char(0xFF); break;
        }
    }
    return out;
}

void SetUpHeaderTree(TDataStringTree& tree, int width, int height)
{
    QFont font(QStringLiteral("DejaVu Sans"));
    // A size in pixels keeps text metrics from scaling with the screen's resolution, as a point
    // size would.
    font.setPixelSize(12);
    tree.setFont(font);
    tree.setFrameShape(QFrame::NoFrame);
    tree.ScrollBarOptions().SetScrollBars(ssNone);
    tree.TreeOptions().SetAutoOptions({});
    tree.resize(width, height);
    TDataTreeColumns& columns = tree.Header().Columns();
    for (int i = 0; i < 4; ++i) {
        TDataTreeColumn& c = columns.AddColumn();
        c.SetWidth(100);
        c.SetText(QStringLiteral("Col %1").arg(i));
    }
    tree.Header().SetOptions(tree.Header().Options() + TDTHeaderOptions{hoVisible});
}

void BuildSample(TBaseDataTree& tree)
{
    tree.TreeOptions().SetAutoOptions({});
    tree.TreeOptions().SetSelectionOptions({toMultiSelect});
    const auto n = BuildOutline(tree, "a\n a1\n  a11\n  a12\n a2\nb\n b1\nc\n c1\n  c11\n   c111\nd");
    // Outline order initialises each parent before its children.
    for (PDataNode node : n)
        tree.InitNode(node);
    // Indexes follow the outline's lines from 0: n[2] is a11, n[3] a12, n[5] b and n[7] c. Adding
    // a line in the middle shifts those after it.
    tree.SetNodeHeight(n[2], 40);
    tree.ToggleNode(n[0]);
    tree.ToggleNode(n[1]);
    tree.SetCheckType(n[5], ctTriStateCheckBox);
    tree.SetCheckState(n[5], csMixedNormal);
    tree.AddToSelection(n[3]);
    tree.AddToSelection(n[7]);
}

} // namespace treetest
