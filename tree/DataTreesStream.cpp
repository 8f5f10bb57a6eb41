// Node chunks: nodes written as nested little-endian chunks and read back.
// The same bytes carry nodes between trees and, later, through the
// clipboard and drag-and-drop from other programs, so the reader trusts
// nothing: every size is checked against the bytes of its enclosing chunk,
// children are allocated one by one as their chunks arrive, branches of any
// depth are written and read without recursion, only persistent state bits
// are taken over, and on an error the counts of what was read are repaired
// before the error is raised.
#include "tree/DataTrees.h"

#include "tree/DataTreesClipBoard.h"

#include <QFile>
#include <QFileInfo>
#include <QtEndian>

#include <algorithm>
#include <cstring>
#include <exception>
#include <limits>
#include <new>
#include <utility>
#include <vector>

namespace {

constexpr int32_t kNodeChunk = 1;
constexpr int32_t kBaseChunk = 2;
constexpr int32_t kUserChunk = 4;
constexpr int kChunkHeaderSize = 8;
constexpr int kBaseBodySizeV3 = 19;
constexpr int kBaseBodySizeV2 = 17;
constexpr int kBaseBodySizeV1 = 12;

// The states a node keeps across a stream; everything transient is dropped.
constexpr TDataNodeStates kPersistentStates{vsInitialized, vsDisabled, vsExpanded, vsHasChildren, vsVisible,
                                            vsSelected, vsAllChildrenHidden, vsMultiline, vsFiltered};
constexpr TDataNodeStates kNeverWritten{vsChecking, vsCutOrCopy, vsDeleting, vsDataAccessed, vsHeightMeasured, vsDetached,
                                       vsIndexesWaiting};

void appendU32(QByteArray& out, uint32_t value)
{
    char bytes[4];
    qToLittleEndian(value, bytes);
    out.append(bytes, 4);
}

void patchI32(QByteArray& out, qsizetype at, int32_t value)
{
    qToLittleEndian(value, out.data() + at);
}

} // namespace

bool TTreeStreamReader::Read(void* target, qsizetype count)
{
    if (count < 0 || count > Remaining())
        return false;
    std::memcpy(target, m_data.constData() + m_position, size_t(count));
    m_position += count;
    return true;
}

bool TTreeStreamReader::ReadI32(int32_t& value)
{
    char bytes[4];
    if (!Read(bytes, 4))
        return false;
    value = qFromLittleEndian<int32_t>(bytes);
    return true;
}

// ---- writing ---------------------------------------------------------------

namespace {

// A chunk's size is a signed 32-bit field: a body past it cannot be written,
// and a size cut down to 32 bits would make the stream say something else.
constexpr qsizetype kMaxChunkBody = std::numeric_limits<int32_t>::max();

[[noreturn]] void RaiseChunkTooLarge()
{
    RaiseTreeError(QStringLiteral("Unable to save tree structure, a node's data is larger than %1 bytes.")
                       .arg(kMaxChunkBody),
                   hcTFCorruptStream2);
}

} // namespace

void TBaseDataTree::FinishChunkHeader(QByteArray& stream, qsizetype startPos, qsizetype endPos)
{
    if (endPos - startPos - kChunkHeaderSize > kMaxChunkBody)
        RaiseChunkTooLarge();
    patchI32(stream, startPos + 4, int32_t(endPos - startPos - kChunkHeaderSize));
}

void TBaseDataTree::WriteNode(QByteArray& stream, PDataNode node)
{
    // A node's chunk holds its base chunk, which holds its children's node
    // chunks: the chunks are opened going down and closed coming back up,
    // with an explicit stack, so no depth of branch runs out of call stack.
    struct TOpenNode {
        PDataNode Node;
        qsizetype NodeStart;
        qsizetype BaseStart;
        PDataNode NextChild;
        // The children written, which the base chunk's count is set to when
        // the node closes: a handler run while writing may delete nodes.
        uint32_t Written;
        bool Walked;
    };
    std::vector<TOpenNode> open;
    const auto openNode = [&](PDataNode n) {
        if (FOptions->MiscOptions().contains(toInitOnSave)) {
            if (!n->States.contains(vsInitialized))
                InitNode(n);
            if (n->States.contains(vsHasChildren) && n->ChildCount == 0)
                InitChildren(n);
        }
        const qsizetype nodeStart = stream.size();
        appendU32(stream, uint32_t(kNodeChunk));
        appendU32(stream, 0);
        const qsizetype baseStart = stream.size();
        appendU32(stream, uint32_t(kBaseChunk));
        appendU32(stream, 0);
        appendU32(stream, n->ChildCount);
        appendU32(stream, n->NodeHeight);
        appendU32(stream, (n->States - kNeverWritten).bits());
        stream.append(char(n->Align));
        stream.append(char(GetCheckState(n)));
        stream.append(char(n->CheckType));
        appendU32(stream, 0);
        const bool walked = n->States.contains(vsInitialized);
        open.push_back({n, nodeStart, baseStart, walked ? n->FirstChild : nullptr, 0, walked});
    };
    openNode(node);
    while (!open.empty()) {
        if (PDataNode child = open.back().NextChild) {
            // The outermost chunk holds all the others: once it outgrows its
            // size field the save fails now, not after the rest is written.
            if (stream.size() - open.front().NodeStart > kMaxChunkBody)
                RaiseChunkTooLarge();
            open.back().NextChild = child->NextSibling;
            if (IsDeleted(child))
                continue;
            ++open.back().Written;
            openNode(child);
            continue;
        }
        const TOpenNode done = open.back();
        open.pop_back();
        if (done.Walked)
            patchI32(stream, done.BaseStart + kChunkHeaderSize, int32_t(done.Written));
        FinishChunkHeader(stream, done.BaseStart, stream.size());
        WriteChunks(stream, done.Node);
        FinishChunkHeader(stream, done.NodeStart, stream.size());
    }
}

void TBaseDataTree::WriteChunks(QByteArray& stream, PDataNode node)
{
    const qsizetype userStart = stream.size();
    appendU32(stream, uint32_t(kUserChunk));
    appendU32(stream, 0);
    DoSaveUserData(node, stream);
    if (stream.size() > userStart + kChunkHeaderSize)
        FinishChunkHeader(stream, userStart, stream.size());
    else
        stream.truncate(userStart);
}

QByteArray TBaseDataTree::NodeToChunks(PDataNode node)
{
    if (TBaseDataTree* owner = OtherTreeOf(node))
        return owner->NodeToChunks(node);
    QByteArray stream;
    if (node && node != FRoot)
        WriteNode(stream, node);
    return stream;
}

// ---- reading ---------------------------------------------------------------

void TBaseDataTree::ReadNode(TTreeStreamReader& stream, int version, PDataNode node)
{
    // A node chunk holds its base chunk, which holds its children's node
    // chunks, so the chunks nest as deep as the branch. They are read with a
    // stack of their own: one entry per open node chunk, each entry standing
    // for at least the bytes of two chunk headers and a base chunk body, so
    // neither the call stack nor the memory grows beyond what the bytes
    // carry. The chunks are met in stream order, so the handlers that the
    // chunks queue run for the children before their parent, as the bytes
    // place them.
    struct TOpenNode {
        PDataNode Node;
        // Where the node chunk ends.
        qsizetype End;
        // Where the base chunk ends while its children are read, else -1.
        qsizetype ChildrenEnd;
        // The children the base chunk announced and that are not read yet.
        uint32_t ChildrenDue;
    };
    std::vector<TOpenNode> open;
    // A node chunk must fit within limit: the end of the base chunk around
    // it, or of the stream for the first.
    const auto openNode = [&](PDataNode n, qsizetype limit) {
        int32_t type = 0, size = 0;
        if (limit - stream.Position() < kChunkHeaderSize || !stream.ReadI32(type) || !stream.ReadI32(size)
            || type != kNodeChunk)
            RaiseTreeError(hcTFCorruptStream1);
        if (size < 0 || size > limit - stream.Position())
            RaiseTreeError(hcTFCorruptStream2);
        open.push_back({n, stream.Position() + size, -1, 0});
    };
    openNode(node, stream.Position() + stream.Remaining());
    while (!open.empty()) {
        TOpenNode& top = open.back();
        if (top.ChildrenEnd >= 0) {
            // Children arrive one chunk at a time, each within the base chunk.
            if (top.ChildrenDue > 0 && stream.Position() < top.ChildrenEnd) {
                --top.ChildrenDue;
                const qsizetype limit = top.ChildrenEnd;
                openNode(AppendNewChild(top.Node), limit);
                continue;
            }
            if (stream.Position() != top.ChildrenEnd)
                RaiseTreeError(hcTFCorruptStream2);
            if (top.Node->ChildCount > 0)
                top.Node->States += vsHasChildren;
            top.ChildrenEnd = -1;
            continue;
        }
        if (stream.Position() < top.End) {
            int32_t chunkType = 0, chunkSize = 0;
            if (top.End - stream.Position() < kChunkHeaderSize || !stream.ReadI32(chunkType) || !stream.ReadI32(chunkSize))
                RaiseTreeError(hcTFCorruptStream2);
            if (chunkSize < 0 || chunkSize > top.End - stream.Position())
                RaiseTreeError(hcTFCorruptStream2);
            if (chunkType == kBaseChunk) {
                top.ChildrenEnd = stream.Position() + chunkSize;
                top.ChildrenDue = ReadBaseChunk(stream, version, top.Node, chunkSize);
            } else {
                ReadChunk(stream, version, top.Node, chunkType, chunkSize);
            }
            continue;
        }
        if (stream.Position() != top.End)
            RaiseTreeError(hcTFCorruptStream2);
        open.pop_back();
    }
}

uint32_t TBaseDataTree::ReadBaseChunk(TTreeStreamReader& stream, int version, PDataNode node, int size)
{
    const qsizetype end = stream.Position() + size;
    char body[kBaseBodySizeV3] = {};
    int bodySize = version == 1 ? kBaseBodySizeV1 : (version == 2 ? kBaseBodySizeV2 : kBaseBodySizeV3);
    if (size < bodySize || !stream.Read(body, bodySize))
        RaiseTreeError(hcTFCorruptStream2);
    uint32_t states = 0;
    uint8_t align = 0, checkState = 0, checkType = 0;
    if (version == 1) {
        const uint8_t bits = uint8_t(body[8]);
        // Bit 7 meant selected then; every node of that format is shown.
        states = (bits & 0x7F) | TDataNodeStates::bit(vsVisible);
        if (bits & 0x80)
            states |= TDataNodeStates::bit(vsSelected);
        align = uint8_t(body[9]);
        checkState = uint8_t(body[10]);
        checkType = uint8_t(body[11]);
    } else if (version == 2 && body[10] != 0) {
        states = qFromLittleEndian<uint16_t>(body + 8);
        align = uint8_t(body[10]);
        checkState = uint8_t(body[11]);
        checkType = uint8_t(body[12]);
    } else {
        if (version == 2) {
            // Align 0 in the old layout cannot be told from the new one: read it as the new.
            if (size < kBaseBodySizeV3 || !stream.Read(body + kBaseBodySizeV2, kBaseBodySizeV3 - kBaseBodySizeV2))
                RaiseTreeError(hcTFCorruptStream2);
        }
        states = qFromLittleEndian<uint32_t>(body + 8);
        align = uint8_t(body[12]);
        checkState = uint8_t(body[13]);
        checkType = uint8_t(body[14]);
    }
    const uint32_t childCount = qFromLittleEndian<uint32_t>(body);
    // A node saved before its children were created announces them with
    // no bytes behind: none is read. Any other count must fit the bytes
    // left at the size of the smallest child entry, before anything is
    // allocated for it.
    const qsizetype childBytes = end - stream.Position();
    const qsizetype smallestChild = 2 * kChunkHeaderSize + bodySize;
    if (childBytes > 0 && childCount > uint64_t(childBytes / smallestChild))
        RaiseTreeError(hcTFCorruptStream2);
    node->States = (node->States - kPersistentStates) + (TDataNodeStates::fromBits(states) * kPersistentStates);
    const uint32_t height = std::min<uint32_t>(qFromLittleEndian<uint32_t>(body + 4), 0xFFFF);
    node->NodeHeight = uint16_t(height);
    node->TotalHeight = height;
    // Kept as read: under the from-top and from-bottom modes it is a pixel distance.
    node->Align = align;
    node->CheckState = checkState <= csMixedDisabled ? TCheckState(checkState) : csUncheckedNormal;
    node->CheckType = checkType <= ctButton ? TCheckType(checkType) : ctNone;
    return childBytes > 0 ? childCount : 0;
}

bool TBaseDataTree::ReadChunk(TTreeStreamReader& stream, int version, PDataNode node, int type, int size)
{
    Q_UNUSED(version);
    switch (type) {
    case kUserChunk: {
        if (size <= 0)
            return true;
        const QByteArray data = stream.Peek(size);
        const bool handled = DoLoadUserData(node, data);
        stream.Skip(size);
        return handled;
    }
    default:
        stream.Skip(size);
        return false;
    }
}

void TBaseDataTree::RepairAfterRead(PDataNode node, uint32_t lastTotalHeight, bool wasVisible, bool hadVisibleFlag)
{
    // Subtree totals bottom-up, without recursion.
    std::vector<PDataNode> order;
    for (PDataNode run = node; run; run = NextInBranch(run, node))
        order.push_back(run);
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
        PDataNode n = *it;
        uint64_t count = 1;
        uint64_t height = GetEffectivelyFiltered(n) ? 0 : n->NodeHeight;
        for (PDataNode child = n->FirstChild; child; child = child->NextSibling) {
            count += child->TotalCount;
            if (n->States.contains(vsExpanded) && child->States.contains(vsVisible))
                height += child->TotalHeight;
        }
        n->TotalCount = uint32_t(count);
        n->TotalHeight = uint32_t(height);
        if (n->ChildCount == 0)
            n->States -= vsExpanded;
    }
    AdjustTotalCount(node->Parent, int64_t(node->TotalCount) - 1, true);
    // The parent counted the node's height before the read if it was shown then.
    const bool parentExpanded = node->Parent->States.contains(vsExpanded);
    const int64_t before = parentExpanded && hadVisibleFlag ? int64_t(lastTotalHeight) : 0;
    const int64_t after = parentExpanded && node->States.contains(vsVisible) ? int64_t(node->TotalHeight) : 0;
    AdjustTotalHeight(node->Parent, after - before, true);
    const bool nowVisible = GetFullyVisible(node) && !GetEffectivelyFiltered(node);
    if (nowVisible && !wasVisible)
        FVisibleCount += 1;
    else if (!nowVisible && wasVisible)
        FVisibleCount -= 1;
    if (GetFullyVisible(node))
        FVisibleCount += CountVisibleChildren(node);
    // Selection: kept only where the tree can hold more than one, and added
    // in one batch, as one by one each node would cost a pass over the
    // selection already there.
    const bool multi = FOptions->SelectionOptions().contains(toMultiSelect);
    std::vector<PDataNode> selected;
    for (PDataNode n : order) {
        if (!n->States.contains(vsSelected))
            continue;
        n->States -= vsSelected;
        if (multi && !n->States.contains(vsDisabled))
            selected.push_back(n);
    }
    if (!selected.empty())
        InternalAddToSelection(selected, true);
    InvalidateCache();
}

void TBaseDataTree::InternalAddFromStream(TTreeStreamReader& stream, int version, PDataNode node)
{
    // The handlers run after the read may delete nodes that later ones are called for.
    const TDeferredFreeScope scope(this);
    const uint32_t lastTotalHeight = node->TotalHeight;
    const bool wasVisible = GetFullyVisible(node) && !GetEffectivelyFiltered(node);
    const bool hadVisibleFlag = node->States.contains(vsVisible);
    // The node's children are read anew; any it had are not counted by the repair.
    InterruptValidation();
    const PDataNode outerReading = std::exchange(FReadingNode, node);
    try {
        ReadNode(stream, version, node);
    } catch (const ETreeGone&) {
        throw;
    } catch (...) {
        FReadingNode = outerReading;
        RepairAfterRead(node, lastTotalHeight, wasVisible, hadVisibleFlag);
        if (!FReadingNode) {
            RunDeletesAfterRead();
            // The nodes read before the error stay, with their handlers run;
            // the read's own error is the one reported.
            try {
                RunHandlersAfterRead();
            } catch (const ETreeGone&) {
                throw;
            } catch (...) {
            }
        }
        throw;
    }
    FReadingNode = outerReading;
    RepairAfterRead(node, lastTotalHeight, wasVisible, hadVisibleFlag);
    if (!FReadingNode) {
        RunDeletesAfterRead();
        RunHandlersAfterRead();
    }
}

void TBaseDataTree::CallAfterRead(TReadHandlerCall call)
{
    if (FReadingNode && !FDestroying)
        FHandlersAfterRead.push_back(std::move(call));
    else
        RunReadHandler(call);
}

void TBaseDataTree::RunReadHandler(const TReadHandlerCall& call)
{
    if (call.ChunkType == kUserChunk && OnLoadNode)
        OnLoadNode(this, call.Node, call.Data);
}

void TBaseDataTree::RunHandlersAfterRead()
{
    // The nodes a handler deletes stay marked until all have run, so each
    // later handler can tell that its node went.
    if (FHandlersAfterRead.empty())
        return;
    const TDeferredFreeScope scope(this);
    std::vector<TReadHandlerCall> calls;
    calls.swap(FHandlersAfterRead);
    // Every node gets its handler even when an earlier one fails; the first
    // error is reported once all have run. A node an earlier handler deleted
    // gets none.
    std::exception_ptr error;
    for (const TReadHandlerCall& call : calls) {
        if (IsDeleted(call.Node))
            continue;
        try {
            RunReadHandler(call);
        } catch (const ETreeGone&) {
            throw;
        } catch (...) {
            if (!error)
                error = std::current_exception();
        }
    }
    if (error)
        std::rethrow_exception(error);
    // The list keeps its room for the next node read.
    calls.clear();
    if (FHandlersAfterRead.empty())
        FHandlersAfterRead.swap(calls);
}

bool TBaseDataTree::TouchesTheNodeBeingRead(PDataNode node) const
{
    if (!FReadingNode || FDestroying || !node)
        return false;
    return node == FReadingNode || node == FRoot || HasAsParent(FReadingNode, node) || HasAsParent(node, FReadingNode);
}

void TBaseDataTree::RunDeletesAfterRead()
{
    // The nodes are only marked while the deletions run, so one that an
    // earlier deletion took along is still there to be asked.
    const TDeferredFreeScope scope(this);
    std::vector<TDeleteAfterRead> deletes = std::move(FDeletesAfterRead);
    FDeletesAfterRead.clear();
    if (std::exchange(FClearAfterRead, false)) {
        Clear();
        return;
    }
    for (const TDeleteAfterRead& d : deletes) {
        if (IsDeleted(d.Node))
            continue;
        if (d.ChildrenOnly)
            DeleteChildren(d.Node, d.ResetHasChildren);
        else
            DeleteNode(d.Node);
    }
}

namespace {

// While nodes move into another tree, the tree they left reports each arrival.
struct TCrossTreeMove {
    TBaseDataTree* Source = nullptr;
    TBaseDataTree* Target = nullptr;
    // Tells the target when a handler of either tree destroyed the source.
    const TTreeWatch* SourceWatch = nullptr;
};
TCrossTreeMove gCrossTreeMove;

class TCrossTreeMoveScope
{
public:
    TCrossTreeMoveScope(TBaseDataTree* source, TBaseDataTree* target, const TTreeWatch& sourceWatch)
        : FOuter(gCrossTreeMove)
    {
        gCrossTreeMove = {source, target, &sourceWatch};
    }
    ~TCrossTreeMoveScope() { gCrossTreeMove = FOuter; }
    TCrossTreeMoveScope(const TCrossTreeMoveScope&) = delete;
    TCrossTreeMoveScope& operator=(const TCrossTreeMoveScope&) = delete;

private:
    TCrossTreeMove FOuter;
};

} // namespace

bool TBaseDataTree::AddFromChunks(const QByteArray& data, PDataNode target, TDTNodeAttachMode mode, int version,
                                  size_t* entriesRead)
{
    if (TBaseDataTree* owner = OtherTreeOf(target))
        return owner->AddFromChunks(data, target, mode, version, entriesRead);
    if (entriesRead)
        *entriesRead = 0;
    if (FOptions->MiscOptions().contains(toReadOnly) || mode == amNoWhere)
        return false;
    if (!target)
        target = FRoot;
    if (target == FRoot)
        mode = AttachModeForRoot(mode);
    // A handler may delete the nodes read, or the target, while they are read.
    const TDeferredFreeScope scope(this);
    TTreeStreamReader stream(data);
    const TTreeWatch self(this);
    // Nodes moving in from another tree stop coming once that tree went: the
    // rest went with it.
    const TTreeWatch* movingFrom = gCrossTreeMove.Target == this ? gCrossTreeMove.SourceWatch : nullptr;
    WithUpdateBracket(*this, [&] {
        PDataNode destination = target;
        while (!stream.AtEnd() && !IsDeleted(destination) && !(movingFrom && movingFrom->Gone())) {
            PDataNode node = MakeNewNode();
            InternalConnectNode(node, destination, this, mode);
            InternalAddFromStream(stream, version, node);
            if (entriesRead)
                ++*entriesRead;
            if (IsDeleted(node))
                continue;
            // The next node goes behind this one, so several nodes keep their
            // order (as first children they would come out reversed).
            if (mode == amInsertAfter || mode == amAddChildFirst) {
                destination = node;
                mode = amInsertAfter;
            }
            if (!movingFrom) {
                ReportArrival(this, node, TArrival::Moved);
                continue;
            }
            if (movingFrom->Gone())
                break;
            // The tree the node left reports its arrival; its handler may
            // destroy this tree.
            ReportArrival(movingFrom->Tree(), node, TArrival::Moved);
            self.ThrowIfGone();
        }
    });
    return true;
}

void TBaseDataTree::MoveToOtherTree(PDataNode source, PDataNode target, TBaseDataTree* targetTree,
                                    TDTNodeAttachMode mode, bool childrenOnly)
{
    // A save handler of this tree may destroy the target, a handler of the
    // target this tree: each side stops where its tree went.
    const TTreeWatch self(this);
    const TTreeWatch targetWatch(targetTree);
    QByteArray stream;
    std::vector<PDataNode> moving;
    if (childrenOnly) {
        for (PDataNode child = source->FirstChild; child; child = child->NextSibling)
            moving.push_back(child);
    } else {
        moving.push_back(source);
    }
    // The entries in the stream, in order (a save handler may delete a node
    // before its turn).
    std::vector<PDataNode> written;
    for (PDataNode node : moving) {
        if (IsDeleted(node) || targetWatch.Gone())
            continue;
        WriteNode(stream, node);
        written.push_back(node);
    }
    // A target that takes nothing (read-only), or only part (a handler
    // deleted it while the nodes arrived), leaves what it did not take in
    // the source: deleting that would lose the nodes from both trees.
    targetWatch.ThrowIfGone();
    bool added = false;
    size_t taken = 0;
    bool targetGone = false;
    {
        TCrossTreeMoveScope scope(this, targetTree, self);
        try {
            added = targetTree->AddFromChunks(stream, target == targetTree->FRoot ? nullptr : target, mode,
                                              kStreamVersion, &taken);
        } catch (const ETreeGone&) {
            if (self.Gone() || !targetWatch.Gone())
                throw;
            // The nodes it took went with it; those it did not stay here.
            added = true;
            targetGone = true;
        }
    }
    self.ThrowIfGone();
    if (!added || taken == 0) {
        targetWatch.ThrowIfGone();
        return;
    }
    WithUpdateBracket(*this, [&] {
        if (childrenOnly && taken == written.size()) {
            DeleteChildren(source, false);
            return;
        }
        for (size_t i = 0; i < taken && i < written.size(); ++i)
            if (!IsDeleted(written[i]))
                DeleteNode(written[i], true);
    });
    // The caller (MoveTo) ends the move without the target.
    if (targetGone || targetWatch.Gone())
        throw ETreeGone();
}

void TBaseDataTree::DoSaveUserData(PDataNode node, QByteArray& stream)
{
    const TDeferredFreeScope scope(this);
    if (OnSaveNode)
        OnSaveNode(this, node, stream);
}

bool TBaseDataTree::DoLoadUserData(PDataNode node, const QByteArray& data)
{
    if (!OnLoadNode)
        return false;
    const TDeferredFreeScope scope(this);
    CallAfterRead({node, kUserChunk, QString(), data});
    return true;
}

// ---- stream files ------------------------------------------------------------

namespace {

// The six 16-bit header units; unit 3 is the version and unit 4 is not checked.
constexpr uint16_t kHeaderUnits[6] = {0x2045, 0x0056, 0x0054, 3, 0x0020, 0x2046};
constexpr int kHeaderSize = 12;

// The stream version of a header, or the error that rejects it.
int CheckStreamHeader(const char* header)
{
    for (int unit : {0, 1, 2, 5})
        if (qFromLittleEndian<uint16_t>(header + 2 * unit) != kHeaderUnits[unit])
            RaiseTreeError(hcTFWrongStreamFormat);
    const int version = qFromLittleEndian<uint16_t>(header + 6);
    // Version 0 has no node layout at all.
    if (version < 1 || version > TBaseDataTree::kStreamVersion)
        RaiseTreeError(hcTFWrongStreamVersion);
    return version;
}

} // namespace

void TBaseDataTree::SaveToStream(QByteArray& stream, PDataNode node)
{
    if (TBaseDataTree* owner = OtherTreeOf(node))
        return owner->SaveToStream(stream, node);
    // The save handlers may delete nodes the writer still holds.
    const TDeferredFreeScope scope(this);
    // A save that fails leaves the stream as it was given.
    const qsizetype entry = stream.size();
    for (uint16_t unit : kHeaderUnits) {
        char bytes[2];
        qToLittleEndian(unit, bytes);
        stream.append(bytes, 2);
    }
    try {
        if (node && node != FRoot) {
            appendU32(stream, 1);
            WriteNode(stream, node);
        } else {
            // The count is set to the nodes written: a handler may delete some.
            const qsizetype countAt = stream.size();
            appendU32(stream, FRoot->ChildCount);
            uint32_t written = 0;
            for (PDataNode run = FRoot->FirstChild; run; run = run->NextSibling) {
                if (IsDeleted(run))
                    continue;
                WriteNode(stream, run);
                ++written;
            }
            patchI32(stream, countAt, int32_t(written));
        }
    } catch (const ETreeGone&) {
        throw;
    } catch (...) {
        stream.truncate(entry);
        throw;
    }
    if (OnSaveTree)
        OnSaveTree(this, stream);
}

void TBaseDataTree::LoadFromStream(const QByteArray& data)
{
    if (FOptions->MiscOptions().contains(toReadOnly))
        return;
    // The load and text handlers may delete nodes the reader still fills.
    const TDeferredFreeScope scope(this);
    Clear();
    TTreeStreamReader stream(data);
    char header[kHeaderSize];
    if (!stream.Read(header, kHeaderSize))
        RaiseTreeError(hcTFStreamTooSmall);
    const int version = CheckStreamHeader(header);
    WithUpdateBracket(*this, [&] {
        uint32_t count = 0x7FFFFFFF;
        if (version >= 2) {
            char bytes[4];
            if (!stream.Read(bytes, 4))
                RaiseTreeError(hcTFStreamTooSmall);
            count = qFromLittleEndian<uint32_t>(bytes);
        }
        while (!stream.AtEnd() && count > 0) {
            --count;
            PDataNode node = MakeNewNode();
            InternalConnectNode(node, FRoot, this, amAddChildLast);
            InternalAddFromStream(stream, version, node);
        }
        DoNodeCopied(nullptr);
        if (OnLoadTree)
            OnLoadTree(this, data);
    });
}

void TBaseDataTree::LoadFromFile(const QString& fileName)
{
    if (FOptions->MiscOptions().contains(toReadOnly))
        return;
    // Only a regular file is read: opening a FIFO or a device would block
    // until some other program writes to it, or read without end.
    const QFileInfo info(fileName);
    if (info.exists() && !info.isFile())
        RaiseTreeError(QStringLiteral("Cannot open \"%1\": not a regular file").arg(fileName), hcTFStreamTooSmall);
    // Read-only: nothing here ever writes back to the file.
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        RaiseTreeError(QStringLiteral("Cannot open \"%1\": %2").arg(fileName, file.errorString()), hcTFStreamTooSmall);
    // A file that is no tree stream is turned away before it is read, and
    // before the tree lets go of its nodes.
    if (!file.isSequential() && file.size() < kHeaderSize)
        RaiseTreeError(hcTFStreamTooSmall);
    char header[kHeaderSize];
    if (file.peek(header, kHeaderSize) != kHeaderSize)
        RaiseTreeError(hcTFStreamTooSmall);
    CheckStreamHeader(header);
    QByteArray data;
    try {
        data = file.readAll();
    } catch (const std::bad_alloc&) {
        // A file larger than the memory left is refused by name, before the
        // tree lets go of its nodes.
        RaiseTreeError(QStringLiteral("Cannot read \"%1\": the file is too large to load (%2 bytes)")
                           .arg(fileName)
                           .arg(file.size()),
                       hcTFStreamTooSmall);
    }
    if (file.error() != QFileDevice::NoError)
        RaiseTreeError(QStringLiteral("Cannot read \"%1\": %2").arg(fileName, file.errorString()), hcTFStreamTooSmall);
    file.close();
    LoadFromStream(data);
}
