// Reads the ID3v1 tag in the last 128 bytes of a file and the Lyrics3 v2.00
// block in front of it, whose extended title, artist and album replace the
// 30-character ID3v1 texts. The lowest-priority source of the tag front end.
#pragma once

#include "tags/ByteSource.h"
#include "tags/TagReader.h"

#include <QString>

#include <array>
#include <cstdint>
#include <vector>

namespace qm::tags {

// One Lyrics3 field: its 3-character identifier and its content.
struct TID3LyricsFrame {
    QString ID;
    QString Data;
};

class TID3v1Tag : public TTagReader {
public:
    // Result codes of a load, ReadFromStream and ReadLyrics3.
    static constexpr int kRead = 0;
    static constexpr int kFileMissing = 3;
    static constexpr int kReadFailure = 4;
    static constexpr int kNotFound = 65535;   // also: unreadable Lyrics3 digits

    static constexpr int kTagBytes = 128;

    TID3v1Tag() { Clear(); }

    TTagFormat Format() const override { return tfID3v1; }
    // Reads the 128 bytes at the source's position.
    int ReadFromStream(ByteSource& src);
    // Reads a Lyrics3 v2.00 block ending 128 bytes before the end. Throws
    // ReadError when its size digits are not decimal.
    int ReadLyrics3(ByteSource& src);
    void Clear() override;
    TID3LyricsFrame* AddLyricsFrame(const QString& id);

    uint32_t LyricsSize = 0;
    bool Version11 = false;
    QString Title;
    QString Artist;
    QString Album;
    QString Year;
    QString Comment;
    uint8_t Track = 0;
    QString TrackText;
    QString Genre;
    std::vector<TID3LyricsFrame> LyricsFrames;
    bool LyricsTimeStamps = false;
    bool LyricsInhibitRandom = false;

protected:
    int read(ByteSource& src, const QString& fileName) override;
    int failureCode() const override { return kNotFound; }
    int cannotOpenCode(bool exists) const override { return exists ? kNotFound : kFileMissing; }
};

// The 148 genre names of the numbers 0..147 (the ID3v1 list and its
// extension), spelled exactly as this program shows them.
extern const std::array<const char16_t*, 148> ID3v1Genres;

// Bytes up to the first zero (at most `width`), decoded as ANSI, untrimmed.
QString ID3v1FieldText(const uint8_t* bytes, size_t width);
// The genre's name; numbers above 147 (255 included) give "Other".
QString ID3v1GenreName(uint8_t genre);

} // namespace qm::tags
