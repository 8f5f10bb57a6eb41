// Item identifier lists: builders, the validator and the "Shell IDList Array"
// reader and writer.
#include "platform/ShellItemIds.h"

#include <cstring>

namespace shellids {

namespace {

// Builds and checks byte lists made of length-prefixed items. Single items are built first, then
// joined and closed with a two-byte zero; reading goes the other way, through views that point
// into the caller's buffer. ReadCida ties the parts together: it cuts each list out of a block by
// its offset, joins parent and child, and passes the result to ValidateIdList before handing it
// on. The functions share no state, and the builders check neither names nor lengths, so callers
// must keep an item's total size within 16 bits.
QByteArray makeItem(uint8_t kind, QByteArrayView payload, int extraByte = -1)
{
    const size_t cb = 3 + payload.size() + (extraByte >= 0 ? 1 : 0);
    QByteArray item;
    item.reserve(int(cb));
    item.append(char(cb & 0xFF));
    item.append(char(cb >> 8));
    item.append(char(kind));
    if (extraByte >= 0)
        item.append(char(extraByte));
    item.append(payload.data(), payload.size());
    return item;
}

uint32_t readU32(const uint8_t* p)
{
    // Each byte is widened before its shift, so a top byte of 0x80 or more never lands in the sign
    // bit of an int. Reading bytewise also lets p sit at any alignment.
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

void appendU32(QByteArray& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.append(char((v >> (8 * i)) & 0xFF));
}

// Size of the list starting at data (terminator included), walking cbs only
// within avail bytes; 0 when it runs out before a terminator or a cb is < 3.
size_t boundedListSize(const uint8_t* data, size_t avail)
{
    size_t pos = 0;
    while (true) {
        // pos never passes avail, because each cb is checked against what is left before it is
        // added; the unsigned subtraction therefore cannot wrap.
        if (avail - pos < 2)
            return 0;
        const uint16_t cb = ReadCb(data + pos);
        if (cb == 0)
            return pos + 2;
        if (cb < 3 || cb > avail - pos)
            return 0;
        pos += cb;
        if (pos > kMaxListBytes)
            return 0;
    }
}

} // namespace

QByteArray VirtualItem(VirtualFolder id)
{
    const char b = char(id);
    return makeItem(kKindVirtual, QByteArrayView(&b, 1));
}

QByteArray AnchorItem(QByteArrayView path)
{
    return makeItem(kKindAnchor, path);
}

QByteArray EntryItem(QByteArrayView name, bool folder)
{
    // The hint goes in ahead of the name and counts towards cb: a folder named "a" becomes 05 00
    // 03 01 61.
    return makeItem(kKindEntry, name, folder ? kHintFolder : kHintOther);
}

QByteArray MakeList(std::initializer_list<QByteArray> items)
{
    QByteArray list;
    for (const QByteArray& item : items)
        list += item;
    list.append(2, '\0');
    return list;
}

QByteArrayView ItemView::name() const
{
    // The first payload byte is the hint, so the name starts one byte later; an entry holding only
    // a hint yields an empty name.
    if (kind == kKindEntry && payloadSize > 1)
        return QByteArrayView(reinterpret_cast<const char*>(payload + 1), qsizetype(payloadSize - 1));
    if (kind == kKindAnchor)
        return QByteArrayView(reinterpret_cast<const char*>(payload), qsizetype(payloadSize));
    return {};
}

// The view borrows the item's bytes and is valid only as long as they are. cb is not compared with
// any buffer size here, so the caller must have done that; a null item or a cb below 3 gives a
// view of kind 0.
ItemView ViewItem(const uint8_t* item)
{
    ItemView v;
    if (!item)
        return v;
    const uint16_t cb = ReadCb(item);
    if (cb < 3)
        return v;
    v.kind = item[2];
    v.payload = item + 3;
    v.payloadSize = cb - 3;
    return v;
}

bool IsValidAnchorPath(QByteArrayView path)
{
    if (path.isEmpty() || size_t(path.size()) > kMaxAnchorBytes || path[0] != '/')
        return false;
    // The root must be accepted before the next test, which refuses a path ending in a slash.
    if (path.size() == 1)
        return true;
    if (path.back() == '/' || path.contains('\0'))
        return false;
    // Every component between slashes: not empty (no "//"), not "." or "..".
    qsizetype start = 1;
    // For "/a/b" the parts are [1,2) and [3,4); start then becomes 5, past the size of 4, and the
    // loop ends.
    while (start <= path.size()) {
        qsizetype end = path.indexOf('/', start);
        if (end < 0)
            end = path.size();
        const QByteArrayView part = path.sliced(start, end - start);
        if (part.isEmpty() || part == "." || part == "..")
            return false;
        start = end + 1;
    }
    return true;
}

bool IsValidEntryName(QByteArrayView name)
{
    return !name.isEmpty() && size_t(name.size()) <= kMaxNameBytes && !name.contains('/')
        && !name.contains('\0') && name != "." && name != "..";
}

bool ValidateIdList(const uint8_t* data, size_t size)
{
    if (!data || size < 2 || size > kMaxListBytes)
        return false;
    // What may come next: 0 the first item, 1 a mount anchor (under Computer
    // or Network), 2 entries only.
    int expect = 0;
    size_t pos = 0;
    while (true) {
        if (size - pos < 2)
            return false;
        const uint16_t cb = ReadCb(data + pos);
        // A terminator is accepted only at the very end, so bytes trailing after it make the whole
        // buffer invalid.
        if (cb == 0)
            return pos + 2 == size;
        if (cb < 3 || cb > size - pos)
            return false;
        const ItemView v = ViewItem(data + pos);
        switch (v.kind) {
        case kKindVirtual:
            // A virtual folder can only come first. The size test runs before payload[0] is read.
            if (expect != 0 || v.payloadSize != 1)
                return false;
            if (v.payload[0] == vfComputer || v.payload[0] == vfNetwork)
                expect = 1;
            else if (v.payload[0] == vfTrash)
                expect = 2;
            else
                return false;
            break;
        case kKindAnchor:
            if (expect == 2 || !IsValidAnchorPath(v.name()))
                return false;
            expect = 2;
            break;
        case kKindEntry:
            // Directly under Computer or Network an entry is refused, since an anchor has to come
            // between. Two payload bytes are the least that hold a hint and a name.
            if (expect == 1 || v.payloadSize < 2)
                return false;
            if (v.payload[0] != kHintFolder && v.payload[0] != kHintOther)
                return false;
            if (!IsValidEntryName(v.name()))
                return false;
            expect = 2;
            break;
        default:
            return false;
        }
        pos += cb;
    }
}

QByteArray JoinLists(QByteArrayView parent, QByteArrayView child)
{
    QByteArray out;
    // The parent's terminator is dropped so the child's items follow on directly, and the child's
    // own terminator closes the result. A parent too short to hold a terminator counts as having
    // no items.
    const qsizetype parentItems = parent.size() >= 2 ? parent.size() - 2 : 0;
    out.reserve(parentItems + child.size());
    out.append(parent.data(), parentItems);
    if (child.size() >= 2)
        out.append(child.data(), child.size());
    else
        out.append(2, '\0');
    return out;
}

QByteArray WriteCida(QByteArrayView parent, const QList<QByteArray>& children)
{
    const uint32_t count = uint32_t(children.size());
    QByteArray out;
    appendU32(out, count);
    // Offsets count from the start of the block. With one child, a 6-byte parent and a 7-byte
    // child, the header takes 12 bytes, the parent starts at 12, the child at 18, and the block
    // ends at 25.
    uint32_t offset = 4 + 4 * (count + 1);
    appendU32(out, offset);
    offset += uint32_t(parent.size());
    for (const QByteArray& child : children) {
        appendU32(out, offset);
        offset += uint32_t(child.size());
    }
    out.append(parent.data(), parent.size());
    for (const QByteArray& child : children)
        out += child;
    return out;
}

bool ReadCida(QByteArrayView block, QList<QByteArray>& absoluteLists)
{
    absoluteLists.clear();
    const auto* data = reinterpret_cast<const uint8_t*>(block.data());
    const size_t size = size_t(block.size());
    if (size < 4)
        return false;
    // A 20-byte block has room for four offsets, so at most three children. Below 8 bytes the
    // quotient is 0 and subtracting 1 wraps to a huge limit, which is why zero is tested
    // separately.
    const uint32_t count = readU32(data);
    // The offsets alone must fit: 4 bytes per child plus the parent's.
    if (count > (size - 4) / 4 - 1 || (size - 4) / 4 == 0)
        return false;
    const size_t headerSize = 4 + 4 * (size_t(count) + 1);
    auto listAt = [&](uint32_t offset, QByteArray& out) {
        // An offset into the header is refused, so the count and offsets are never read as a list.
        if (offset < headerSize || offset >= size)
            return false;
        const size_t len = boundedListSize(data + offset, size - offset);
        if (len == 0)
            return false;
        out = QByteArray(reinterpret_cast<const char*>(data + offset), qsizetype(len));
        return true;
    };
    QByteArray parent;
    if (!listAt(readU32(data + 4), parent) || !ValidateIdList(parent))
        return false;
    // Every absolute list repeats the parent's items, and any number of
    // offsets may name one child: a block of a hundred kilobytes could name
    // gigabytes of lists. A selection that other programs or ours put on the
    // clipboard (one parent, each child stored once) stays far below this.
    const size_t budget = size + kMaxCidaExpansionBytes;
    size_t total = 0;
    QList<QByteArray> result;
    result.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        QByteArray child;
        if (!listAt(readU32(data + 8 + 4 * size_t(i)), child))
            return false;
        // This is the joined size, counted before joining so that an excessive total stops before
        // more memory is taken. The parent has passed validation and holds at least 2 bytes, so
        // the subtraction cannot wrap.
        total += size_t(parent.size()) - 2 + size_t(child.size());
        if (total > budget)
            return false;
        QByteArray joined = JoinLists(parent, child);
        // The joined list is what gets checked, because validity depends on position: an entry
        // that is fine alone fails directly under Computer.
        if (!ValidateIdList(joined))
            return false;
        result.append(std::move(joined));
    }
    // Results are handed over only once every child has passed, so a failure midway leaves the
    // caller's list empty.
    absoluteLists = std::move(result);
    return true;
}

} // namespace shellids
