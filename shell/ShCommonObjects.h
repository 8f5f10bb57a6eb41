// Item ID lists (PIDLs) of the shell layer: the one manager through which
// every list is made, copied, joined, compared, stored and freed, a list of
// PIDLs that owns them, and the equality and ancestry tests.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QPixmap>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <stdexcept>

class QIODevice;
class TNamespace;

// A list of items in malloc'd memory; nullptr is the absent list.
using PItemIDList = uint8_t*;
using PCItemIDList = const uint8_t*;

// A list read from a stream that fails its checks, or a stream cut short.
class EPIDLStreamError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A list this code owns: freed when the holder goes, also when a handler's
// error or a destroyed control passes through the call that uses it.
struct FreePIDL {
    void operator()(uint8_t* pidl) const { std::free(pidl); }
};
using OwnedPIDL = std::unique_ptr<uint8_t, FreePIDL>;

// A list copied into new memory (nullptr for fewer than 2 bytes), and the
// bytes of a list (empty for nullptr).
PItemIDList PIDLFromBytes(QByteArrayView bytes);
QByteArrayView PIDLView(PCItemIDList pidl);
inline QByteArray PIDLToBytes(PCItemIDList pidl) { return PIDLView(pidl).toByteArray(); }

// Byte equality is item equality in our namespace.
bool ILIsEqual(PCItemIDList a, PCItemIDList b);
// Whether parent is a proper item-wise prefix of child (exactly one item
// shorter when immediate); equal lists give false.
bool ILIsParent(PCItemIDList parent, PCItemIDList child, bool immediate);

class TCommonPIDLManager {
public:
    // Every manager shares the process allocator (malloc), so a list made
    // through one may be freed through any other.
    PCItemIDList NextID(PCItemIDList pidl) const;
    PItemIDList NextID(PItemIDList pidl) const;
    int IDCount(PCItemIDList pidl) const;
    int PIDLSize(PCItemIDList pidl) const;
    bool IsDesktopFolder(PCItemIDList pidl) const;
    PItemIDList CopyPIDL(PCItemIDList pidl) const;
    PItemIDList AppendPIDL(PCItemIDList first, PCItemIDList second) const;
    void FreePIDL(PItemIDList pidl) const;
    void FreeAndNilPIDL(PItemIDList& pidl) const;
    void FreeShellMemory(void* block) const;
    PItemIDList GetPointerToLastID(PItemIDList pidl) const;
    PCItemIDList GetPointerToLastID(PCItemIDList pidl) const;
    PItemIDList StripLastID(PItemIDList pidl) const;
    PItemIDList StripLastIDKeep(PItemIDList pidl, uint16_t& savedCb, PItemIDList& lastItem) const;
    bool EqualPIDL(PCItemIDList a, PCItemIDList b) const;
    // Compares by prefix length, never writing into full.
    bool IsSubPIDL(PCItemIDList full, PCItemIDList sub) const;
    // nullptr for a size of 0 or less (nothing more is read); throws
    // EPIDLStreamError when the size or the list fails its checks.
    PItemIDList LoadFromStream(QIODevice* stream) const;
    void SaveToStream(QIODevice* stream, PCItemIDList pidl) const;
};

class TCommonPIDLList : public QList<PItemIDList> {
public:
    TCommonPIDLList() = default;
    TCommonPIDLList(const TCommonPIDLList&) = delete;
    TCommonPIDLList& operator=(const TCommonPIDLList&) = delete;
    ~TCommonPIDLList();

    TCommonPIDLManager PIDLManager;
    bool SharePIDLs = false;
    bool Destroying = false;

    void Clear();
    int CopyAdd(PCItemIDList pidl);
    bool LoadFromStream(QIODevice* stream);
    bool SaveToStream(QIODevice* stream) const;
};

// Drops the Desktop and repeated items, leaving the deepest first; the
// removed objects stay the caller's.
void RemoveDuplicateNamespaces(QList<TNamespace*>& list);

// The shared image lists of the shell items' icons, over the icon registry:
// kind 0 small (16 px), 1 large (32), 2 extra large (48), 3 jumbo (256).
class TCommonSysImages {
public:
    explicit TCommonSysImages(int kind = 0) : FImageListSize(kind) {}
    int ImageListSize() const { return FImageListSize; }
    void SetImageListSize(int kind) { FImageListSize = kind; Rebind(); }
    int IconSize() const;   // pixels of the kind
    int ShilValue() const;  // the platform's size code of the kind
    int Count() const;
    QPixmap Pixmap(int index) const;  // GUI thread only
    void Rebind() {}
    void Flush();

private:
    int FImageListSize = 0;
};
TCommonSysImages* SmallSysImages();
TCommonSysImages* LargeSysImages();
void FlushSysImages();
void FreeSysImages();

// Reads and writes the little-endian 32-bit numbers of the streams.
bool ReadInt32(QIODevice* stream, int32_t& value);
bool WriteInt32(QIODevice* stream, int32_t value);  // false when not all 4 bytes went
