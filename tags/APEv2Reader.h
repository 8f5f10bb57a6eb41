// The APEv2 tag reader: finds the tag by its footer at the end of a file (or
// just before an ID3v1 tag) and lists its text and binary items. WavPack,
// Musepack, APE and TTA files carry their tags this way.
#pragma once

#include "tags/ByteSource.h"
#include "tags/TagReader.h"

#include <QByteArray>
#include <QSet>
#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

namespace qm::tags {

class TAPEv2Tag;

// One item of the tag: its key, its kind and the value bytes as stored.
class TAPEv2Frame {
public:
    static constexpr uint8_t kFormatText = 1;
    static constexpr uint8_t kFormatBinary = 2;

    QString Name;
    uint8_t Format = 0;            // 0 until a load fills the item
    QByteArray Value;
    int32_t Index = 0;             // position in the owner's Frames
    TAPEv2Tag* Owner = nullptr;

    // Text items: every value byte as UTF-8 (zero bytes become U+0000);
    // binary items: "BINARY " and the value's size.
    QString GetAsText() const;
    // A binary item named "Cover Art (Front)", or one holding a picture
    // signature after its description.
    bool IsCoverArt() const;
};

class TAPEv2Tag : public TTagReader {
public:
    // Result codes of a load.
    static constexpr int kResultOk = 0;
    static constexpr int kResultNoFooter = 1;
    static constexpr int kResultCannotOpen = 4;
    static constexpr int kResultBadFlagsOrSize = 7;
    static constexpr int kResultBadVersion = 8;
    static constexpr int kResultShortFooter = 9;
    static constexpr int kResultReadFailed = 65535;

    // Picture formats of GetCoverArt.
    static constexpr uint8_t kPictureNone = 0;
    static constexpr uint8_t kPictureJpeg = 1;
    static constexpr uint8_t kPicturePng = 2;
    static constexpr uint8_t kPictureBmp = 3;
    static constexpr uint8_t kPictureGif = 4;

    TAPEv2Tag() = default;
    TAPEv2Tag(const TAPEv2Tag&) = delete;
    TAPEv2Tag& operator=(const TAPEv2Tag&) = delete;

    // FileName is set by a load that ended with 0 or 8; Loaded when the
    // last load processed at least one item.
    uint32_t Version = 0;
    uint32_t Flags = 0;
    uint32_t Size = 0;             // items plus the 32-byte footer
    std::vector<std::unique_ptr<TAPEv2Frame>> Frames;
    // The first item the tag could not be written back with as it is, and
    // why: a key the format does not allow (not 2 to 255 printable ASCII
    // characters, or ID3, TAG, OggS, MP+ in any case), a key an earlier item
    // already has, item flags beyond read-only and kind, an empty value, a
    // text that is not UTF-8. Such items are read and shown, but a writer
    // that keeps only well-formed items would drop them. Empty when every
    // item the last load went through is well formed.
    QString UnwritableItem;

    TTagFormat Format() const override { return tfAPEv2; }
    void Clear() override;
    void DeleteAllFrames();
    TAPEv2Frame* AddFrame(const QString& name);
    bool DeleteFrame(int index);
    int Count() const { return static_cast<int>(Frames.size()); }

    // The picture of item `index`: the bytes from its first picture signature
    // on, the signature's format and the description before the first zero.
    // False (format 0, empty description) when there is no such item or no
    // signature.
    bool GetCoverArt(int index, QByteArray& destination, uint8_t& format,
                     QString& description) const;

protected:
    // Reads the tag at the end of the source.
    int read(ByteSource& source, const QString& fileName) override;
    int failureCode() const override { return kResultReadFailed; }
    int cannotOpenCode(bool) const override { return kResultCannotOpen; }

private:
    int readTag(ByteSource& source);
    // Keeps the first item that cannot be written back, in UnwritableItem.
    void noteUnwritable(const QByteArray& key, uint32_t itemFlags, uint32_t kind, const QByteArray* text,
                        uint32_t valueSize, QSet<QByteArray>& seen);
};

} // namespace qm::tags
