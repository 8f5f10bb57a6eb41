// Reads one ID3v2.2, 2.3 or 2.4 tag at the start of a file or inside a WAVE,
// RF64, AIFF/AIFC or DSF container, keeping every frame as stored, and
// decodes frame contents (texts, comments, user texts, URLs, pictures, play
// counters) for the tag front end. Read-only.
#pragma once

#include "tags/ByteSource.h"
#include "tags/ID3v2AudioProperties.h"
#include "tags/TagReader.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <vector>

namespace qm::tags {

// Four identifier bytes in file order; a version 2.2 identifier that has no
// four-character counterpart keeps a zero fourth byte.
using TFrameID = std::array<uint8_t, 4>;

struct TID3v2Frame {
    TFrameID ID{};
    // The header's size less the extra header bytes that follow it.
    uint32_t Size = 0;
    QByteArray Data;
    uint16_t FormatFlags = 0;
    // Compressed stays set only while Data is still deflated (a frame that
    // is also encrypted, or whose data does not inflate): the load inflates
    // the others. Data that is compressed or encrypted is not the frame's
    // value, and the front end takes no tag from it.
    bool Compressed = false;
    bool Encrypted = false;
    bool GroupingIdentity = false;
    bool Unsynchronised = false;
    bool DataLengthIndicator = false;
    uint8_t GroupID = 0;
    uint8_t EncryptionMethod = 0;
    uint32_t DataLength = 0;

    // Removes the unsynchronisation bytes from Data and clears the flag.
    bool RemoveUnsynchronisation();
    // Whether Data is the frame's value as stored, not still compressed or
    // encrypted.
    bool HoldsValue() const { return !Compressed && !Encrypted; }
};

struct TID3v2ExtendedHeader3 {
    uint32_t Size = 0;
    uint16_t ExtendedFlags = 0;
    bool CRCPresent = false;
    QByteArray Data;   // padding size and CRC
};

struct TID3v2ExtendedHeader4 {
    uint32_t Size = 0;
    uint8_t FlagByteCount = 0;
    uint8_t ExtendedFlags = 0;
    bool TagIsUpdate = false;
    bool CRCPresent = false;
    bool Restrictions = false;
    QByteArray FlagData;
};

enum TID3v2FrameKind : uint8_t {
    fkText = 1,
    fkUserText = 2,
    fkComment = 3,
    fkPeopleList = 4,
    fkURL = 5,
    fkUserURL = 6,
    fkPlayCounter = 7,
    fkBinary = 8,
};

class TID3v2Tag : public TTagReader, public TID3v2AudioProperties {
public:
    // Result codes of a load.
    static constexpr int kRead = 0;
    static constexpr int kNoTag = 1;
    static constexpr int kCannotOpen = 4;
    static constexpr int kBadVersion = 8;
    static constexpr int kHeaderFailure = 65535;

    TID3v2Tag() { Clear(); }

    TTagFormat Format() const override { return tfID3v2; }
    void Clear() override;

    int FrameCount() const { return static_cast<int>(Frames.size()); }
    void DeleteAllFrames() { Frames.clear(); }
    // In version 2.4, cleans every frame marked unsynchronised. Version 2.2
    // and 2.3 tags are resynchronised as a whole while they load, because
    // their frame sizes count the resynchronised bytes.
    bool RemoveUnsynchronisation();
    int AddFrame(const TFrameID& id);
    bool DeleteFrame(int index);
    bool DeleteFrameByID(const TFrameID& id);
    bool DeleteFrameByName(const QString& name);
    int FrameIndex(const TFrameID& id) const;
    int FrameCountOf(const TFrameID& id) const;
    int FrameCountByName(const QString& name) const;

    // Frame contents. An index outside the list or a frame without data
    // gives empty results. None of these throws.
    QString ReadText(int index) const;
    bool ReadTextLines(int index, QStringList& lines) const;
    QString ReadUserText(int index, QString& description) const;
    bool ReadUserTextLines(int index, QString& description, QStringList& lines) const;
    QString ReadComment(int index, std::array<uint8_t, 3>& language, QString& description) const;
    // Every byte as a character; a final zero byte is dropped.
    QString ReadURL(int index) const;
    QString ReadUserURL(int index, QString& description) const;
    bool ReadPicture(int index, QByteArray& picture, QString& mimeType, QString& description,
                     uint32_t& pictureType) const;
    uint32_t ReadPlayCounter(int index) const;

    uint8_t MajorVersion = 3;
    uint8_t Revision = 0;
    uint8_t Flags = 0;
    bool Unsynchronised = false;
    bool Compressed = false;
    bool ExtendedHeaderPresent = false;
    bool Experimental = false;
    bool FooterPresent = false;
    uint32_t Size = 0;           // the synchsafe size plus the 10 header bytes
    int64_t TagStart = 0;
    std::vector<TID3v2Frame> Frames;
    TID3v2ExtendedHeader3 ExtendedHeader3;
    TID3v2ExtendedHeader4 ExtendedHeader4;

protected:
    int read(ByteSource& src, const QString& fileName) override;
    int failureCode() const override { return kHeaderFailure; }
    int cannotOpenCode(bool) const override { return kCannotOpen; }

private:
    // Finds the tag at the position or in a container; `chunkSize` is the
    // size of the container chunk that holds it (0 for none).
    int locateTag(ByteSource& src, uint64_t& chunkSize);
    int readTag(ByteSource& src);
    void readExtendedHeader(ByteView& body);
    bool readFrame(ByteView& body);
    void convertPictureFrame(TID3v2Frame& frame);
    // Replaces the data of a compressed frame by its inflated value.
    void inflateFrame(TID3v2Frame& frame);
    // Bytes the compressed frames of this load inflated to so far.
    size_t m_inflatedBytes = 0;
    const TID3v2Frame* frameAt(int index) const;
    // How many lines more than one the merge makes of a text or user text
    // frame (one tag per line); 0 for other frames.
    size_t extraLinesOf(const TID3v2Frame& frame) const;
};

// Identifier helpers.
bool IsValidFrameID(const uint8_t* id);    // 4 bytes of A-Z or 0-9
bool IsValidFrameID3(const uint8_t* id);   // 3 bytes of A-Z or 0-9
TFrameID FrameIDFromString(const QString& name);
// Like FrameIDFromString, but a missing character becomes 0x14, so a name
// shorter than four characters matches no frame.
TFrameID NameToFrameID(const QString& name);
QString FrameIDToString(const TFrameID& id);
bool SameFrameID(const TFrameID& a, const TFrameID& b);
bool FrameIDIs(const TFrameID& id, const char* name);

// Drops every 00 that directly follows FF (FF 00 00 gives FF 00).
QByteArray RemoveUnsynchronisationBytes(const QByteArray& data);

TID3v2FrameKind FrameKindOf(const TFrameID& id);
// The non-zero language bytes, each as the character of that code.
QString LanguageToString(const std::array<uint8_t, 3>& language);

} // namespace qm::tags
