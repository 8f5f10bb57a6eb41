// PIDL manager, PIDL list and the list tests.
#include "shell/ShCommonObjects.h"

#include "platform/ShellItemIds.h"
#include "shell/DODevizOzevuzuzu.h"
#include "shell/IconRegistry.h"

#include <QIODevice>
#include <QSet>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

using shellids::ReadCb;

namespace {

// Bytes the list takes, its two-byte zero terminator included. Each item starts with its own size,
// which counts the size field too, so adding sizes walks from item to item. Items of 20 and 30
// bytes step 0, 20, 50 and give 52; an empty list gives 2 and null gives 0. Nothing bounds the
// walk, so the list must be well formed.
int listSize(PCItemIDList pidl)
{
    if (!pidl)
        return 0;
    int size = 0;
    while (ReadCb(pidl + size) != 0)
        size += ReadCb(pidl + size);
    return size + 2;
}

int itemCount(PCItemIDList pidl)
{
    if (!pidl)
        return 0;
    int n = 0;
    for (PCItemIDList p = pidl; ReadCb(p) != 0; p += ReadCb(p))
        ++n;
    return n;
}

// Byte length of the first n items.
int prefixLength(PCItemIDList pidl, int n)
{
    // The terminator has size 0, so an n beyond the item count stops there instead of running on.
    // With items of 20 and 30 bytes, n = 1 gives 20 and n = 2 gives 50.
    int len = 0;
    for (int i = 0; i < n; ++i)
        len += ReadCb(pidl + len);
    return len;
}

} // namespace

// Copies the bytes as they are into a malloc block that the caller frees. They must already hold a
// complete list with its terminator; only input too short for a terminator is refused.
PItemIDList PIDLFromBytes(QByteArrayView bytes)
{
    if (bytes.size() < 2)
        return nullptr;
    auto* p = static_cast<PItemIDList>(std::malloc(size_t(bytes.size())));
    if (p)
        std::memcpy(p, bytes.data(), size_t(bytes.size()));
    return p;
}

// Borrows the list's memory, terminator included, so the view is good only while the list lives
// unchanged. Null gives an empty view.
QByteArrayView PIDLView(PCItemIDList pidl)
{
    return pidl ? QByteArrayView(pidl, listSize(pidl)) : QByteArrayView();
}

bool ReadInt32(QIODevice* stream, int32_t& value)
{
    uint8_t b[4];
    if (!stream || stream->read(reinterpret_cast<char*>(b), 4) != 4)
        return false;
    // Built byte by byte, lowest first, so the stream reads the same on any processor: 52, 0, 0, 0
    // gives 52. On failure value keeps what it had.
    value = int32_t(uint32_t(b[0]) | (uint32_t(b[1]) << 8) | (uint32_t(b[2]) << 16) | (uint32_t(b[3]) << 24));
    return true;
}

bool WriteInt32(QIODevice* stream, int32_t value)
{
    const auto u = uint32_t(value);
    const char b[4] = {char(u & 0xFF), char((u >> 8) & 0xFF), char((u >> 16) & 0xFF), char(u >> 24)};
    return stream->write(b, 4) == 4;
}

bool ILIsEqual(PCItemIDList a, PCItemIDList b)
{
    if (!a || !b)
        return false;
    const int sa = listSize(a);
    // Sizes are compared first so that memcmp never reads past the shorter list.
    return sa == listSize(b) && std::memcmp(a, b, size_t(sa)) == 0;
}

// A list is not its own parent: the child needs more items, and exactly one more when immediate is
// set. The empty list is thus a parent of every list that has items.
bool ILIsParent(PCItemIDList parent, PCItemIDList child, bool immediate)
{
    if (!parent || !child)
        return false;
    const int np = itemCount(parent);
    const int nc = itemCount(child);
    if (nc <= np || (immediate && nc != np + 1))
        return false;
    const int len = prefixLength(parent, np);
    // Equal prefix lengths are required before the bytes are compared, which keeps memcmp inside
    // the child.
    return prefixLength(child, np) == len && std::memcmp(parent, child, size_t(len)) == 0;
}

// ---------------------------------------------------------------------------

PCItemIDList TCommonPIDLManager::NextID(PCItemIDList pidl) const { return pidl + ReadCb(pidl); }
// On the terminator the step is 0 and the same pointer comes back, so a loop has to test the size
// to end.
PItemIDList TCommonPIDLManager::NextID(PItemIDList pidl) const { return pidl + ReadCb(pidl); }
int TCommonPIDLManager::IDCount(PCItemIDList pidl) const { return itemCount(pidl); }
int TCommonPIDLManager::PIDLSize(PCItemIDList pidl) const { return listSize(pidl); }

bool TCommonPIDLManager::IsDesktopFolder(PCItemIDList pidl) const
{
    return pidl && ReadCb(pidl) == 0;
}

PItemIDList TCommonPIDLManager::CopyPIDL(PCItemIDList pidl) const
{
    if (!pidl)
        return nullptr;
    const int size = listSize(pidl);
    auto* copy = static_cast<PItemIDList>(std::malloc(size_t(size)));
    if (copy)
        std::memcpy(copy, pidl, size_t(size));
    return copy;
}

// Joins the items of both into a new block and leaves the inputs alone. Only second's terminator
// is kept: lists of 52 and 22 bytes give 50 + 22 = 72. A null on one side gives a copy of the
// other.
PItemIDList TCommonPIDLManager::AppendPIDL(PCItemIDList first, PCItemIDList second) const
{
    if (!second)
        return first ? CopyPIDL(first) : nullptr;
    const int a = first ? listSize(first) - 2 : 0;
    const int b = listSize(second);
    auto* out = static_cast<PItemIDList>(std::malloc(size_t(a + b)));
    if (!out)
        return nullptr;
    if (a > 0)
        std::memcpy(out, first, size_t(a));
    std::memcpy(out + a, second, size_t(b));
    return out;
}

void TCommonPIDLManager::FreePIDL(PItemIDList pidl) const { std::free(pidl); }

void TCommonPIDLManager::FreeAndNilPIDL(PItemIDList& pidl) const
{
    PItemIDList p = pidl;
    pidl = nullptr;
    std::free(p);
}

void TCommonPIDLManager::FreeShellMemory(void* block) const { std::free(block); }

PItemIDList TCommonPIDLManager::GetPointerToLastID(PItemIDList pidl) const
{
    return const_cast<PItemIDList>(GetPointerToLastID(static_cast<PCItemIDList>(pidl)));
}

// Points into the given list, so the result must not be freed on its own. A list of one item or
// none is returned itself.
PCItemIDList TCommonPIDLManager::GetPointerToLastID(PCItemIDList pidl) const
{
    if (!pidl)
        return nullptr;
    const int n = itemCount(pidl);
    if (n < 2)
        return pidl;
    return pidl + prefixLength(pidl, n - 1);
}

PItemIDList TCommonPIDLManager::StripLastID(PItemIDList pidl) const
{
    uint16_t saved = 0;
    PItemIDList last = nullptr;
    return StripLastIDKeep(pidl, saved, last);
}

// Shortens the list in place by zeroing the last item's size, which turns that item into the
// terminator. The rest of its bytes stay, so writing savedCb back at lastItem restores the list.
// An empty list is returned unchanged, with lastItem null.
PItemIDList TCommonPIDLManager::StripLastIDKeep(PItemIDList pidl, uint16_t& savedCb, PItemIDList& lastItem) const
{
    savedCb = 0;
    lastItem = nullptr;
    if (!pidl)
        return nullptr;
    const int n = itemCount(pidl);
    if (n == 0)
        return pidl;
    lastItem = pidl + prefixLength(pidl, n - 1);
    savedCb = ReadCb(lastItem);
    lastItem[0] = 0;
    lastItem[1] = 0;
    return pidl;
}

bool TCommonPIDLManager::EqualPIDL(PCItemIDList a, PCItemIDList b) const
{
    return a && b && ILIsEqual(a, b);
}

// Whether full begins with all the items of sub. Unlike ILIsParent, the longer list comes first
// and equal lists count.
bool TCommonPIDLManager::IsSubPIDL(PCItemIDList full, PCItemIDList sub) const
{
    if (!full || !sub)
        return false;
    const int n = itemCount(sub);
    if (itemCount(full) < n)
        return false;
    const int len = prefixLength(sub, n);
    return prefixLength(full, n) == len && std::memcmp(full, sub, size_t(len)) == 0;
}

// Reads one record as writeRecord lays it out: the size, then that many bytes. A size of 0 or less
// gives null, while a short or malformed record throws EPIDLStreamError. The caller owns the
// result.
PItemIDList TCommonPIDLManager::LoadFromStream(QIODevice* stream) const
{
    if (!stream)
        return nullptr;
    int32_t size = 0;
    if (!ReadInt32(stream, size))
        throw EPIDLStreamError("stream ends before a list's size");
    if (size <= 0)
        return nullptr;
    if (size < 2 || size_t(size) > shellids::kMaxListBytes)
        throw EPIDLStreamError("list size out of range");
    // Checked before reading, so a wrong size does not ask for a large buffer. A sequential device
    // cannot tell what remains and relies on the length check after the read.
    if (!stream->isSequential() && stream->size() - stream->pos() < size)
        throw EPIDLStreamError("stream ends inside a list");
    const QByteArray bytes = stream->read(size);
    if (bytes.size() != size)
        throw EPIDLStreamError("stream ends inside a list");
    // Must pass before the list is handed out, since the other functions follow its item sizes
    // without a bound.
    if (!shellids::ValidateIdList(bytes))
        throw EPIDLStreamError("list is not valid");
    auto* pidl = static_cast<PItemIDList>(std::malloc(size_t(size)));
    if (!pidl)
        throw EPIDLStreamError("out of memory");
    std::memcpy(pidl, bytes.constData(), size_t(size));
    return pidl;
}

namespace {

// One record; false when the device took less than all of it.
bool writeRecord(QIODevice* stream, PCItemIDList pidl)
{
    const int size = listSize(pidl);
    if (!WriteInt32(stream, size))
        return false;
    // Null is written as size 0 with no bytes, the empty list as size 2 with its terminator, so
    // loading tells them apart.
    return size == 0 || stream->write(reinterpret_cast<const char*>(pidl), size) == size;
}

} // namespace

void TCommonPIDLManager::SaveToStream(QIODevice* stream, PCItemIDList pidl) const
{
    writeRecord(stream, pidl);
}

// ---------------------------------------------------------------------------

TCommonPIDLList::~TCommonPIDLList()
{
    Destroying = true;
    Clear();
}

void TCommonPIDLList::Clear()
{
    // With SharePIDLs set the entries belong to someone else, and only the pointers are dropped.
    if (!SharePIDLs) {
        for (PItemIDList p : *this)
            PIDLManager.FreePIDL(p);
    }
    clear();
}

int TCommonPIDLList::CopyAdd(PCItemIDList pidl)
{
    append(PIDLManager.CopyPIDL(pidl));
    return int(size()) - 1;
}

// Adds to the entries already there. When a record fails, those read before it stay in the list
// although the result is false; null records become null entries.
bool TCommonPIDLList::LoadFromStream(QIODevice* stream)
{
    try {
        int32_t count = 0;
        if (!ReadInt32(stream, count) || count < 0)
            return false;
        for (int32_t i = 0; i < count; ++i)
            append(PIDLManager.LoadFromStream(stream));
        return true;
    } catch (const EPIDLStreamError&) {
        return false;
    }
}

bool TCommonPIDLList::SaveToStream(QIODevice* stream) const
{
    // A device that takes less than all of it (not open for writing, full)
    // is a failed save, never reported as done.
    if (!stream || !WriteInt32(stream, int32_t(size())))
        return false;
    for (PItemIDList p : *this) {
        if (!writeRecord(stream, p))
            return false;
    }
    return true;
}

// ---------------------------------------------------------------------------

void RemoveDuplicateNamespaces(QList<TNamespace*>& list)
{
    TCommonPIDLManager m;
    // Deepest items first, so item counts of 2, 3, 2 become 3, 2, 2. The stable sort keeps the
    // given order among items of equal depth.
    std::stable_sort(list.begin(), list.end(), [&](TNamespace* a, TNamespace* b) {
        return m.IDCount(a->AbsolutePIDL()) > m.IDCount(b->AbsolutePIDL());
    });
    if (list.isEmpty())
        return;
    // Each item once, the first of equal ones kept, found by its bytes: a
    // copy of a hundred thousand files must not compare every pair.
    QSet<QByteArrayView> seen;
    // The set holds views, not copies, so the namespaces' lists must stay in place until the loop
    // ends. Dropped namespaces are only left out, not deleted; the Desktop is dropped too.
    seen.reserve(list.size());
    QList<TNamespace*> kept;
    for (TNamespace* ns : std::as_const(list)) {
        PCItemIDList p = ns->AbsolutePIDL();
        if (m.IsDesktopFolder(p))
            continue;
        if (!seen.contains(PIDLView(p))) {
            seen.insert(PIDLView(p));
            kept.append(ns);
        }
    }
    list = std::move(kept);
}

// ---------------------------------------------------------------------------

int TCommonSysImages::IconSize() const
{
    switch (FImageListSize) {
    case 1: return 32;
    case 2: return 48;
    case 3: return 256;
    default: return 16;
    }
}

int TCommonSysImages::ShilValue() const
{
    static const int kShil[] = {1, 0, 2, 4};
    // Indexed by FImageListSize; a value out of range gets the entry of size 0, just as IconSize
    // falls back to 16.
    return FImageListSize >= 0 && FImageListSize < 4 ? kShil[FImageListSize] : 1;
}

int TCommonSysImages::Count() const
{
    return IconRegistry::Instance().Count();
}

QPixmap TCommonSysImages::Pixmap(int index) const
{
    // Both sizes share the registry's indices; only the pixel size asked for differs.
    return IconRegistry::Instance().Pixmap(index, IconSize());
}

void TCommonSysImages::Flush()
{
    IconRegistry::Instance().FlushPixmaps();
    Rebind();
}

namespace {
std::unique_ptr<TCommonSysImages> g_small;  // GUI thread only
std::unique_ptr<TCommonSysImages> g_large;
}

// Made on first use and owned here, so the pointer is good until FreeSysImages. A call after that
// makes a new one.
TCommonSysImages* SmallSysImages()
{
    if (!g_small)
        g_small = std::make_unique<TCommonSysImages>(0);
    return g_small.get();
}

TCommonSysImages* LargeSysImages()
{
    if (!g_large)
        g_large = std::make_unique<TCommonSysImages>(1);
    return g_large.get();
}

// Touches only the lists already made, so flushing creates none.
void FlushSysImages()
{
    if (g_small)
        g_small->Flush();
    if (g_large)
        g_large->Flush();
}

void FreeSysImages()
{
    g_small.reset();
    g_large.reset();
}
