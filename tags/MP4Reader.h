// Reads the metadata items of MP4 files (M4A, M4B, M4R, AAC in MP4 and the
// like): the children of the ilst in moov/udta/meta, or in a meta straight
// under moov as some writers place it, with their "data" atoms, and the
// decoded track, disc, genre, media kind and store country the tag front end
// imports next to the mapped items.
#pragma once

#include "tags/TagReader.h"

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace qm::tags {

class ByteSource;
class TMP4Tag;
class TMP4Atom;

// A four-byte atom type as it stands in the file ("\xA9nam", "covr", "----").
using TMP4AtomID = std::array<uint8_t, 4>;

// Each byte as the character of the same code, so 0xA9 becomes U+00A9.
QString MP4AtomIDToText(const TMP4AtomID& id);
// The low byte of each of the first four characters; missing ones give 0.
TMP4AtomID MP4NameToAtomID(QStringView name);

// One "data" sub-atom of an item: type indicator, locale and payload.
class TMP4AtomData {
public:
    QByteArray Data;            // payload after the data atom's header
    uint32_t DataType = 0;      // version byte on top, type indicator below
    std::array<uint8_t, 4> Locale{};
    TMP4Atom* Parent = nullptr;
    int Index = 0;

    // The payload as strict UTF-8 when DataType is 1, else empty.
    QString GetAsText() const;
    // By payload size: 1, 2, 4, 6 (pair) or 8 bytes; any other size gives 0.
    int64_t GetAsInteger() const;
    // Numeric reads work for type indicators 0 (implicit) and 21 (integer)
    // only; otherwise the first three give 0 and the last two -1. Bytes
    // missing from a short payload read as zero, so a one-byte payload reads
    // as that byte times 256 in GetAsUInt16.
    uint8_t GetAsByte() const;
    uint16_t GetAsUInt16() const;
    uint32_t GetAsUInt32() const;
    // Bytes 0-1 as a 16-bit high part, bytes 2-5 as a 32-bit value written
    // to `low`; the result is high * 2^32 + low.
    int64_t GetAsPair(uint32_t& low) const;
    int64_t GetAsInt64() const;

private:
    bool isNumeric() const;
    uint64_t readBE(int count) const;
};

// One ilst item: its identifier, the "mean" and "name" payloads of a
// freeform ("----") item, and its data atoms in file order.
class TMP4Atom {
public:
    TMP4AtomID ID{};
    uint32_t Size = 0;          // the item atom's size, header included
    QByteArray Mean;            // payload of the "mean" sub-atom, as stored
    QByteArray Name;            // payload of the "name" sub-atom, as stored
    std::vector<std::unique_ptr<TMP4AtomData>> Datas;
    TMP4Tag* Parent = nullptr;
    int Index = 0;

    // Of the first data item: its text when DataType is 1, else its number
    // in decimal (empty when that is -1). No data item gives empty text.
    QString GetAsText() const;
    // GetAsInteger of the first data item; 0 when there is none.
    int64_t GetAsInteger() const;
    TMP4AtomData* AddData();
    bool Delete();
};

// The bytes of the media data ("mdat" atom bodies) of the MP4 file behind
// the source; 0 when the file is not MP4 or has no media data. Throws
// ReadError when a top-level atom is damaged.
uint64_t MP4MediaDataBytes(ByteSource& src);

class TMP4Tag : public TTagReader {
public:
    // Result codes of a load.
    enum : int {
        ResultRead = 0,        // at least one ilst item was read
        ResultNoItems = 1,     // an MP4 file without ilst items
        ResultCannotOpen = 4,
        ResultWalkFailed = 5,  // damaged atoms; what was read before stays
        ResultNotMP4 = 9,      // the first atom is not "ftyp"
    };

    TMP4Tag();
    ~TMP4Tag();
    TMP4Tag(const TMP4Tag&) = delete;
    TMP4Tag& operator=(const TMP4Tag&) = delete;

    TTagFormat Format() const override { return tfMP4; }
    void Clear() override;

    // FileName is set at the start of every load; Loaded when at least one
    // ilst item was read.
    std::vector<std::unique_ptr<TMP4Atom>> Atoms;   // in file order
    uint8_t MetaVersion = 0;    // version and flags of the meta atom, as read
    std::array<uint8_t, 3> MetaFlags{};
    int PaddingSize = 4088;     // kept for the front end; reading ignores it

    int Count() const { return static_cast<int>(Atoms.size()); }
    TMP4Atom* AddAtom(const TMP4AtomID& id);
    bool DeleteAtom(int index);
    bool DeleteAtomByID(const TMP4AtomID& id);
    bool DeleteAtomByName(QStringView name);
    TMP4Atom* FindAtom(const TMP4AtomID& id) const;

    QString GetText(const TMP4AtomID& id) const;
    int64_t GetInteger(const TMP4AtomID& id) const;
    uint16_t GetUInt16(const TMP4AtomID& id) const;
    int64_t GetPair(const TMP4AtomID& id, uint32_t& value) const;

    // The two 16-bit halves of "trkn" and "disk" (3 of 12 is 00 03 00 0C
    // in bytes 2-5 of the payload); 0 when absent.
    int TrackNumber() const;
    int TrackTotal() const;
    int DiscNumber() const;
    int DiscTotal() const;
    // The ID3v1 name of a "gnre" number 1..148, else the "\xA9gen" text.
    QString Genre() const;
    // The "stik" media kind ("Music", "Audiobook", ...); empty without one.
    QString MediaKind() const;
    // The "sfID" store country, its number in decimal when it is not one
    // we know, empty for 0 or no atom.
    QString StoreCountry() const;

protected:
    int read(ByteSource& source, const QString& fileName) override;
    int failureCode() const override { return ResultWalkFailed; }
    int cannotOpenCode(bool) const override { return ResultCannotOpen; }
    int openFailed(const QString& fileName, bool exists) override
    {
        Clear();
        Loaded = false;
        FileName = fileName;
        return cannotOpenCode(exists);
    }

private:
    int pairHalf(const char* id, bool high) const;
};

} // namespace qm::tags
