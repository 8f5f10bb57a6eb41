// The FLAC metadata reader: STREAMINFO, the Vorbis comments and the pictures
// of a native FLAC file or of FLAC carried in Ogg pages.
#pragma once

#include "tags/ByteSource.h"
#include "tags/ID3v2TagSize.h"
#include "tags/OggStream.h"
#include "tags/TagReader.h"

#include <QByteArray>
#include <QString>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace qm::tags {

class TFlacTag;

// One NAME=value comment; the name is in upper case.
class TVorbisComment {
public:
    QString Name;
    uint8_t Format = 0;            // 1 text; 0 no value yet
    QByteArray Stream;             // the value's UTF-8 bytes
    TFlacTag* Parent = nullptr;

    // The value as text: control characters other than CR and LF become
    // spaces; invalid UTF-8 reads as an empty text.
    QString GetAsText() const;
};

// The fields of a FLAC PICTURE block body; the Ogg reader's base64 pictures
// hold the same block.
struct TFlacTagCoverArtInfo {
    uint32_t PictureType = 0;
    QString MIMEType;
    QString Description;
    uint32_t Width = 0;
    uint32_t Height = 0;
    uint32_t ColorDepth = 0;
    uint32_t ColorCount = 0;
    int32_t PictureDataOffset = 0;  // where the picture bytes start in the block body
    int32_t SizeOfPictureData = 0;
};

// How the MIME type of a picture block is decoded: FLAC takes each byte as
// one character, the Ogg comment pictures read it as UTF-8.
enum class PictureMimeText { Latin1, Utf8 };

// Reads a PICTURE block body from the view's start; the picture data must
// lie wholly inside the view. Throws ReadError otherwise.
TFlacTagCoverArtInfo ReadPictureInfo(ByteView& body, PictureMimeText mimeText);

// A stored metadata block: a picture or any block the reader keeps raw.
struct TMetaData {
    std::array<uint8_t, 4> Header{};   // as read; a picture's is 6 0 0 0
    QByteArray Data;                   // the block body
    int32_t BlockType = 0;             // of an entry of OtherBlocks; 0 for pictures
    TFlacTagCoverArtInfo CoverArtInfo; // filled for pictures
};

class TFlacTag : public TTagReader {
public:
    // Result codes of a load and of ReadMetadata.
    static constexpr int kResultOk = 0;
    static constexpr int kResultStreamInfoLast = 1;
    static constexpr int kResultCannotOpen = 4;
    static constexpr int kResultOggNotFlac = 7;
    static constexpr int kResultNotFlac = 8;
    // The metadata ends inside a block (the file or the Ogg pages run out,
    // or a length overruns its block): this reader fails, what it read
    // before stays in it and Loaded is false.
    static constexpr int kResultDamaged = 65535;

    static constexpr uint8_t kContainerNone = 0;
    static constexpr uint8_t kContainerFlac = 1;
    static constexpr uint8_t kContainerOgg = 2;

    enum BlockType : uint8_t {
        kStreamInfo = 0,
        kPadding = 1,
        kApplication = 2,
        kSeekTable = 3,
        kVorbisComment = 4,
        kCueSheet = 5,
        kPicture = 6,
    };

    TFlacTag() = default;
    TFlacTag(const TFlacTag&) = delete;
    TFlacTag& operator=(const TFlacTag&) = delete;

    std::array<uint8_t, 42> StreamInfoHeader{};  // "fLaC", block header, STREAMINFO body
    std::array<uint8_t, 51> OggFlacHeader{};     // first packet of Ogg FLAC
    int64_t AudioStart = 0;
    uint8_t Channels = 0;
    int32_t SampleRate = 0;
    uint8_t BitsPerSample = 0;
    int32_t Bitrate = 0;                         // kbit/s, for a valid stream
    int64_t FileSize = 0;
    int64_t TotalSamples = 0;                    // low 32 bits of the 36-bit count
    std::vector<std::unique_ptr<TVorbisComment>> Comments;
    QString Vendor;
    // Loaded: the walk reached the last block.
    std::vector<TMetaData> Pictures;
    // Every other block of the walk, its header and type as read. Nothing
    // reads their bodies (seek tables, application data, cue sheets, later
    // padding), so a load keeps them only up to kMaxOtherBlockBytes in all;
    // a block past that is listed with an empty Data, and its bytes are not
    // read: a file of many large such blocks is never held whole.
    std::vector<TMetaData> OtherBlocks;
    static constexpr uint64_t kMaxOtherBlockBytes = 1 << 20;
    int32_t PaddingSize = 4092;                  // never consulted by reading
    uint8_t Container = kContainerNone;

    TTagFormat Format() const override { return tfFlac; }
    // Without `parseItems` pictures are skipped and comments are read past.
    int ReadMetadata(const QString& fileName, bool parseItems);
    int ReadMetadata(ByteSource& source, bool parseItems);

    void Clear() override;
    void ClearParts(bool streamInfo, bool tags);
    bool IsValid() const;
    double Duration() const;

    int CommentCount() const { return static_cast<int>(Comments.size()); }
    TVorbisComment* AddComment(const QString& name);
    bool DeleteComment(int index);
    void DeleteAllComments();

    int PictureCount() const { return static_cast<int>(Pictures.size()); }
    // The picture bytes of picture `index` and its fields; false (info empty)
    // for an index outside Pictures.
    bool GetCoverArt(int index, QByteArray& destination, TFlacTagCoverArtInfo& info) const;

protected:
    int read(ByteSource& source, const QString& fileName) override;
    int failureCode() const override { return kResultDamaged; }
    int cannotOpenCode(bool) const override { return kResultCannotOpen; }

private:
    class BlockInput;
    int walk(BlockInput& input, bool parseItems);
    void decodeStreamInfo(const uint8_t* body);
    void ReadVorbisComment(ByteView& body, bool parseItems);
    void AddPictureBlock(QByteArray body);
};

} // namespace qm::tags
