// The Ogg Vorbis and Opus comment reader: the vendor string and NAME=value
// items of the comment header on the second Ogg page (read on across pages),
// and the base64 FLAC picture blocks stored as METADATA_BLOCK_PICTURE.
#pragma once

#include "tags/ByteSource.h"
#include "tags/FlacReader.h"
#include "tags/TagReader.h"

#include <QByteArray>
#include <QString>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace qm::tags {

class TOpusTag;

// One NAME=value item; the name is in upper case.
class TOpusTagFrame {
public:
    static constexpr uint8_t kFormatText = 1;
    static constexpr uint8_t kFormatCoverArt = 2;
    static constexpr uint8_t kFormatBinary = 3;

    QString Name;
    uint8_t Format = 0;            // 0 no value yet
    QByteArray Stream;             // UTF-8 text, or a picture's base64 text
    TOpusTag* Parent = nullptr;

    // Text as strict UTF-8 (control characters kept); a picture as
    // "COVER ART BINARY " and the size of its base64 text.
    QString GetAsText() const;
    bool IsCoverArt() const { return Format == kFormatCoverArt; }
};

// A base64 picture holds a FLAC PICTURE block, so its fields are the same.
using TOpusVorbisCoverArtInfo = TFlacTagCoverArtInfo;

class TOpusTag : public TTagReader {
public:
    // Result codes of a load.
    static constexpr int kResultOk = 0;
    static constexpr int kResultCannotOpen = 4;
    static constexpr int kResultNotFound = 65535;

    static constexpr uint8_t kStreamNone = 0;
    static constexpr uint8_t kStreamVorbis = 1;
    static constexpr uint8_t kStreamOpus = 2;

    TOpusTag() = default;
    TOpusTag(const TOpusTag&) = delete;
    TOpusTag& operator=(const TOpusTag&) = delete;

    // FileName is set by a load that ended with 0; Loaded when a Vorbis or
    // Opus comment header was read whole.
    std::vector<std::unique_ptr<TOpusTagFrame>> Frames;
    std::array<uint8_t, 19> OpusHead{};
    int32_t CommentCount = 0;      // the item count as the header declares it
    std::array<uint8_t, 30> VorbisIdentification{};
    int64_t FileSize = 0;
    int64_t ID3v2Size = 0;
    QString Vendor;
    int32_t PaddingSize = 2048;    // never consulted by reading
    uint8_t StreamKind = kStreamNone;

    TTagFormat Format() const override { return tfOgg; }
    void Clear() override;
    int FrameCount() const { return static_cast<int>(Frames.size()); }
    TOpusTagFrame* AddFrame(const QString& name);
    bool DeleteFrame(int index);
    void DeleteAllFrames();
    // First frame named `name`, ASCII letters compared without case; -1 when none.
    int IndexOfFrame(const QString& name) const;

    // Decodes the picture of a METADATA_BLOCK_PICTURE frame; false (info
    // empty) for any other frame or a broken picture.
    bool GetCoverArt(int index, QByteArray& destination, TOpusVorbisCoverArtInfo& info) const;

protected:
    // Reads the comment header of the Ogg stream in the source (after a
    // leading ID3v2 tag). 0 or 65535.
    int read(ByteSource& source, const QString& fileName) override;
    int failureCode() const override { return kResultNotFound; }
    int cannotOpenCode(bool) const override { return kResultCannotOpen; }
    // The frames of an earlier load stay.
    int openFailed(const QString&, bool exists) override
    {
        Loaded = false;
        StreamKind = kStreamNone;
        return cannotOpenCode(exists);
    }

private:
    bool readCommentHeader(ByteSource& source);
};

// Base64 of the standard alphabet with "=" padding; every other character
// (line breaks, blanks) is skipped.
QByteArray decodeBase64Lenient(const QByteArray& text);

} // namespace qm::tags
