// ID3v1 tag and Lyrics3 v2.00 block reader.
#include "tags/ID3v1Reader.h"

#include "tags/TextCodecs.h"

#include <cstring>

namespace qm::tags {

namespace {

// The Lyrics3 v2.00 footer: 6 size digits then "LYRICS200", right before the
// ID3v1 tag.
constexpr uint64_t kLyricsSizeFromEnd = 143;
// The ID3v1 tag takes the last 128 bytes and the mark is 9 bytes long, so it starts 137 from the
// end; the 6 digits before it start at 143.
constexpr uint64_t kLyricsMarkFromEnd = 137;
constexpr int kLyricsSizeDigits = 6;
constexpr int kFieldSizeDigits = 5;

// Reads `count` ASCII digits as a decimal number; anything else throws.
uint32_t readDecimal(ByteSource& src, int count)
{
    // Room for 8 digits at most, so count must not exceed 8. The callers pass 6 and 5, and the
    // largest result, 999999, fits the 32-bit value.
    char digits[8];
    src.readExact(digits, static_cast<size_t>(count));
    uint32_t value = 0;
    // Leading zeros count as digits: "00042" gives 42. A space or a sign throws, and the digits
    // are consumed by then.
    for (int k = 0; k < count; ++k) {
        if (digits[k] < '0' || digits[k] > '9')
            throw ReadError("Lyrics3 size is not decimal");
        value = value * 10 + static_cast<uint32_t>(digits[k] - '0');
    }
    return value;
}

// An extended Lyrics3 text replaces the ID3v1 text it contains.
void extend(QString& field, const QString& data)
{
    // Every text contains the empty one, so without the first test an empty ID3v1 field would be
    // filled too. A field that the new text does not contain, letter case included, keeps its
    // ID3v1 value.
    if (!field.isEmpty() && data.contains(field, Qt::CaseSensitive))
        field = data;
}

} // namespace

// The index is the genre byte of the tag, so the order is fixed. Entry 12 is also the fallback of
// ID3v1GenreName.
const std::array<const char16_t*, 148> ID3v1Genres = {
    u"Blues", u"Classic Rock", u"Country", u"Dance", u"Disco", u"Funk", u"Grunge",
    u"Hip-Hop", u"Jazz", u"Metal", u"New Age", u"Oldies", u"Other", u"Pop", u"R&B",
    u"Rap", u"Reggae", u"Rock", u"Techno", u"Industrial", u"Alternative", u"Ska",
    u"Death Metal", u"Pranks", u"Soundtrack", u"Euro-Techno", u"Ambient", u"Trip-Hop",
    u"Vocal", u"Jazz+Funk", u"Fusion", u"Trance", u"Classical", u"Instrumental",
    u"Acid", u"House", u"Game", u"Sound Clip", u"Gospel", u"Noise", u"AlternRock",
    u"Bass", u"Soul", u"Punk", u"Space", u"Meditative", u"Instrumental Pop",
    u"Instrumental Rock", u"Ethnic", u"Gothic", u"Darkwave", u"Techno-Industrial",
    u"Electronic", u"Pop-Folk", u"Eurodance", u"Dream", u"Southern Rock", u"Comedy",
    u"Cult", u"Gangsta", u"Top 40", u"Christian Rap", u"Pop/Funk", u"Jungle",
    u"Native American", u"Cabaret", u"New Wave", u"Psychadelic", u"Rave", u"Showtunes",
    u"Trailer", u"Lo-Fi", u"Tribal", u"Acid Punk", u"Acid Jazz", u"Polka", u"Retro",
    u"Musical", u"Rock & Roll", u"Hard Rock",
    // The extension, 80..147.
    u"Folk", u"Folk-Rock", u"National Folk", u"Swing", u"Fast Fusion", u"Bebob",
    u"Latin", u"Revival", u"Celtic", u"Bluegrass", u"Avantgarde", u"Gothic Rock",
    u"Progressive Rock", u"Psychedelic Rock", u"Symphonic Rock", u"Slow Rock",
    u"Big Band", u"Chorus", u"Easy Listening", u"Acoustic", u"Humour", u"Speech",
    u"Chanson", u"Opera", u"Chamber Music", u"Sonata", u"Symphony", u"Booty Bass",
    u"Primus", u"Porn Groove", u"Satire", u"Slow Jam", u"Club", u"Tango", u"Samba",
    u"Folklore", u"Ballad", u"Power Ballad", u"Rhythmic Soul", u"Freestyle", u"Duet",
    u"Punk Rock", u"Drum Solo", u"A capella", u"Euro-House", u"Dance Hall", u"Goa",
    u"Drum & Bass", u"Club-House", u"Hardcore", u"Terror", u"Indie", u"BritPop",
    u"Negerpunk", u"Polsk Punk", u"Beat", u"Christian Gangsta Rap", u"Heavy Metal",
    u"Black Metal", u"Crossover", u"Contemporary Christian", u"Christian Rock",
    u"Merengue", u"Salsa", u"Trash Metal", u"Anime", u"JPop", u"SynthPop",
};

QString ID3v1FieldText(const uint8_t* bytes, size_t width)
{
    size_t n = 0;
    // A text that fills its field has no terminating zero, so the width must end the scan as well.
    while (n < width && bytes[n] != 0)
        ++n;
    return decodeAnsi(bytes, n);
}

QString ID3v1GenreName(uint8_t genre)
{
    // Bytes 148 to 255 lie outside the table and read as "Other".
    return QString::fromUtf16(genre < ID3v1Genres.size() ? ID3v1Genres[genre] : ID3v1Genres[12]);
}

void TID3v1Tag::Clear()
{
    LyricsSize = 0;
    FileName.clear();
    Loaded = false;
    Version11 = false;
    Title.clear();
    Artist.clear();
    Album.clear();
    Year.clear();
    Comment.clear();
    Track = 0;
    TrackText.clear();
    Genre.clear();
    LyricsFrames.clear();
    LyricsTimeStamps = false;
    LyricsInhibitRandom = false;
}

TID3LyricsFrame* TID3v1Tag::AddLyricsFrame(const QString& id)
{
    // The frame starts with an empty text, which the caller fills through the returned pointer.
    // The pointer refers to the element inside LyricsFrames and dies when Clear empties it.
    LyricsFrames.push_back(TID3LyricsFrame{id, QString()});
    return &LyricsFrames.back();
}

int TID3v1Tag::read(ByteSource& src, const QString& fileName)
{
    // The ID3v1 fields must be read before the Lyrics3 block, because extend compares its texts
    // with them. The block is looked for even when no "TAG" was found, but its own result is not
    // used: the returned code speaks for the ID3v1 tag.
    Clear();
    int result = kNotFound;
    try {
        if (src.size() >= kTagBytes) {
            src.seek(src.size() - kTagBytes);
            result = ReadFromStream(src);
            if (result == kRead)
                FileName = fileName;
        }
        ReadLyrics3(src);
    } catch (const ReadError& error) {
        // Unreadable Lyrics3 digits: what was read stays, Loaded included.
        return failed(kNotFound, error);
    }
    return result;
}

// Reads from the current position, so the caller must first seek to the start of the tag. When
// "TAG" is absent only Loaded has been reset; the other fields keep what they held.
int TID3v1Tag::ReadFromStream(ByteSource& src)
{
    Loaded = false;
    uint8_t tag[kTagBytes] = {};
    try {
        src.readExact(tag, kTagBytes);
    } catch (const ReadError& error) {
        Clear();
        return failed(kReadFailure, error);
    }
    if (std::memcmp(tag, "TAG", 3) != 0)
        return kNotFound;
    Title = ID3v1FieldText(tag + 3, 30);
    Artist = ID3v1FieldText(tag + 33, 30);
    Album = ID3v1FieldText(tag + 63, 30);
    Year = ID3v1FieldText(tag + 93, 4);
    // The field spans bytes 97 to 126. When byte 125 is zero the text ends there at the latest,
    // after 28 bytes, so the track number in byte 126 never shows up in the comment.
    Comment = ID3v1FieldText(tag + 97, 30);
    Genre = ID3v1GenreName(tag[127]);
    // A zero in byte 125 marks byte 126 as the track number. If that is zero too, Track is 0 and
    // TrackText is "0", not empty.
    if (tag[125] == 0) {
        Track = tag[126];
        TrackText = QString::number(Track);
        Version11 = true;
    } else {
        Track = 0;
        TrackText.clear();
        Version11 = false;
    }
    Loaded = true;
    return kRead;
}

// Works backwards from the end of the file: the mark, then the size digits before it, then the
// start of the block, and from there forward through the fields.
int TID3v1Tag::ReadLyrics3(ByteSource& src)
{
    const uint64_t size = src.size();
    if (size < kLyricsSizeFromEnd)
        return kNotFound;
    src.seek(size - kLyricsMarkFromEnd);
    if (!src.readTag4("LYRI") || !src.readTag4("CS20") || src.u8() != '0')
        return kNotFound;
    src.seek(size - kLyricsSizeFromEnd);
    // LyricsSize keeps this value even when a later check rejects the block.
    LyricsSize = readDecimal(src, kLyricsSizeDigits);
    if (LyricsSize > size - kLyricsSizeFromEnd)
        return kNotFound;   // the block would start before the file
    // The size covers everything from "LYRICSBEGIN" up to the size digits. In a file of 5000 bytes
    // with the digits "000200" the block starts at 4657, its first field at 4668, and the fields
    // end at 4857. The check above keeps this unsigned subtraction from wrapping round.
    src.seek(size - kLyricsSizeFromEnd - LyricsSize);
    char begin[11];
    if (src.readUpTo(begin, sizeof begin) != sizeof begin
        || std::memcmp(begin, "LYRICSBEGIN", sizeof begin) != 0)
        return kNotFound;

    int result = kNotFound;
    // The field loop runs at least once; each pass consumes at least the
    // 8 header bytes, so it always advances.
    do {
        char id[3];
        src.readExact(id, 3);
        // The size is read before the frame is added, so bad digits leave no half-made frame,
        // while the frames of earlier passes stay.
        uint32_t n = readDecimal(src, kFieldSizeDigits);
        TID3LyricsFrame* frame = AddLyricsFrame(decodeLatin1(reinterpret_cast<uint8_t*>(id), 3));
        // A field that claims more bytes than the file holds ends at its end.
        QByteArray data(static_cast<qsizetype>(std::min<uint64_t>(n, src.remaining())), 0);
        // The array is cut to the count really read, so that the size test at the end of the pass
        // can tell a short field.
        data.truncate(static_cast<qsizetype>(src.readUpTo(data.data(), static_cast<size_t>(data.size()))));
        frame->Data = decodeLatin1(data);
        const QString& d = frame->Data;
        if (frame->ID == u"IND") {
            // The flags are the second and third characters: "110" sets LyricsTimeStamps and
            // clears LyricsInhibitRandom. A text too short to hold a flag reads as false.
            LyricsTimeStamps = d.size() > 1 && d[1] == u'1';
            LyricsInhibitRandom = d.size() > 2 && d[2] == u'1';
        } else if (frame->ID == u"EAL") {
            extend(Album, d);
        } else if (frame->ID == u"EAR") {
            extend(Artist, d);
        } else if (frame->ID == u"ETT") {
            extend(Title, d);
        }
        result = kRead;
        // A short field means the source has run out: with 500 declared and 300 left, those 300
        // are kept and the loop ends here, before another header read could throw.
        if (data.size() < static_cast<qsizetype>(n))
            break;
    } while (src.pos() < size - kLyricsSizeFromEnd);
    return result;
}

} // namespace qm::tags
