// Item identifier lists of the folder browser's namespace: the byte layout of
// one item, builders for the three kinds of item, and the one validator that
// every list from outside our own memory (streams, clipboard, drops) passes
// before anything walks it. Also the reader and writer of the "Shell IDList
// Array" block that carries several lists at once.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

#include <cstddef>
#include <cstdint>

namespace shellids {

// A list is items of (u16 cb little-endian, counting itself) + cb - 2 bytes,
// ended by a u16 0. The empty list (the terminator alone) is the Desktop.
// Byte 2 of every item is its kind.
constexpr uint8_t kKindVirtual = 0x01;  // payload: 1 byte, one of VirtualFolder
constexpr uint8_t kKindAnchor = 0x02;   // payload: an absolute normalised path
constexpr uint8_t kKindEntry = 0x03;    // payload: type hint + one raw name

enum VirtualFolder : uint8_t {
    vfComputer = 0x01,
    vfNetwork = 0x02,
    vfTrash = 0x03,
};

// Type hint of an entry, so folders sort first without touching the disk.
constexpr uint8_t kHintFolder = 0x01;  // a directory, or a link to one
constexpr uint8_t kHintOther = 0x02;

constexpr size_t kMaxListBytes = 64 * 1024;  // cap on any list read from outside
constexpr size_t kMaxAnchorBytes = 4095;     // PATH_MAX less the NUL
constexpr size_t kMaxNameBytes = 255;        // NAME_MAX

// One item (cb prefix + content, no terminator).
QByteArray VirtualItem(VirtualFolder id);
QByteArray AnchorItem(QByteArrayView path);
QByteArray EntryItem(QByteArrayView name, bool folder);
// Items joined and terminated into a list.
QByteArray MakeList(std::initializer_list<QByteArray> items);

// The parts of one item of our own memory (already validated).
struct ItemView {
    uint8_t kind = 0;
    const uint8_t* payload = nullptr;
    size_t payloadSize = 0;

    // Entry items only.
    bool isFolderHint() const { return kind == kKindEntry && payloadSize > 0 && payload[0] == kHintFolder; }
    QByteArrayView name() const;  // the entry's raw name, or the anchor's path
    uint8_t virtualId() const { return kind == kKindVirtual && payloadSize == 1 ? payload[0] : 0; }
};
ItemView ViewItem(const uint8_t* item);

inline uint16_t ReadCb(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }

bool IsValidAnchorPath(QByteArrayView path);
bool IsValidEntryName(QByteArrayView name);

// Whether data[0 .. size) is exactly one valid list: within the cap, every cb
// at least 3 and inside the buffer, a known kind with a payload valid for its
// kind and position, and the terminator as the last two bytes.
bool ValidateIdList(const uint8_t* data, size_t size);
inline bool ValidateIdList(QByteArrayView bytes)
{
    return ValidateIdList(reinterpret_cast<const uint8_t*>(bytes.data()), size_t(bytes.size()));
}

// The "Shell IDList Array" block: u32 count C, C + 1 u32 offsets (the parent
// folder first), then the lists. Writing takes an absolute parent and child
// lists relative to it.
QByteArray WriteCida(QByteArrayView parent, const QList<QByteArray>& children);
// Reads every child as an absolute list (parent + child). False, with nothing
// returned, when any count, offset or list fails the checks against the
// block's size, or when the lists together would exceed the block's size by
// more than kMaxCidaExpansionBytes.
inline constexpr size_t kMaxCidaExpansionBytes = size_t(64) << 20;
bool ReadCida(QByteArrayView block, QList<QByteArray>& absoluteLists);

// The absolute list of a parent joined with a relative one; both valid.
QByteArray JoinLists(QByteArrayView parent, QByteArrayView child);

// The private clipboard and drag type that carries a "Shell IDList Array".
inline constexpr char kShellIdListMimeType[] = "application/x-quavermint-shell-idlist";

} // namespace shellids
