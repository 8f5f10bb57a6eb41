// The common tag names and the format name maps: the rows that matter
// against what the formats publish for their identifiers, every row both
// ways, and the lookups' case rules.
#include <gtest/gtest.h>

#include "Id3Bytes.h"
#include "tags/TagNames.h"

#include <QSet>

using namespace qm::tags;

namespace {

QSet<QString> commonNames()
{
    QSet<QString> names;
    for (const char16_t* n : CommonTagNames)
        names.insert(QString::fromUtf16(n));
    return names;
}

// What the formats publish for their identifiers, and the common name each
// must give: the title, artist, album and genre that the tag method
// compares, and a few more rows of each map. Written from the formats'
// documentation, not from the code's tables.
struct Published {
    const char16_t* identifier;
    const char* meaning;  // as the format's documentation names it
    const char16_t* name;
};

// ID3v2.3 and ID3v2.4 frame declarations.
const Published kID3v2Published[] = {
    {u"TIT2", "Title/songname/content description", u"TITLE"},
    {u"TPE1", "Lead performer(s)/Soloist(s)", u"ARTIST"},
    {u"TALB", "Album/Movie/Show title", u"ALBUM"},
    {u"TCON", "Content type", u"GENRE"},
    {u"TPE2", "Band/orchestra/accompaniment", u"ALBUMARTIST"},
    {u"TCOM", "Composer", u"COMPOSER"},
    {u"TEXT", "Lyricist/Text writer", u"LYRICIST"},
    {u"TPE3", "Conductor/performer refinement", u"CONDUCTOR"},
    {u"TRCK", "Track number/Position in set", u"TRACKNUMBER"},
    {u"TPOS", "Part of a set", u"DISCNUMBER"},
    {u"TYER", "Year (ID3v2.3)", u"YEAR"},
    {u"TDRC", "Recording time (ID3v2.4)", u"RECORDINGDATE"},
    {u"TDOR", "Original release time", u"ORIGINALRELEASEDATE"},
    {u"TOPE", "Original artist(s)/performer(s)", u"ORIGINALARTIST"},
    {u"TENC", "Encoded by", u"ENCODEDBY"},
    {u"TSRC", "ISRC (international standard recording code)", u"ISRC"},
    {u"COMM", "Comments", u"COMMENT"},
    {u"USLT", "Unsynchronised lyric/text transcription", u"LYRICS"},
    {u"WOAR", "Official artist/performer webpage", u"ARTISTURL"},
};
// The metadata atoms of MPEG-4 audio files (the ilst items).
const Published kMP4Published[] = {
    {u"\u00A9nam", "name (title)", u"TITLE"},
    {u"\u00A9ART", "artist", u"ARTIST"},
    {u"\u00A9alb", "album", u"ALBUM"},
    {u"aART", "album artist", u"ALBUMARTIST"},
    {u"\u00A9wrt", "composer (writer)", u"COMPOSER"},
    {u"\u00A9cmt", "comment", u"COMMENT"},
    {u"\u00A9lyr", "lyrics", u"LYRICS"},
    {u"tmpo", "tempo in beats per minute", u"BPM"},
    {u"cpil", "part of a compilation", u"PARTOFCOMPILATION"},
    {u"soar", "sort artist", u"ARTISTSORT"},
};
// The INFO list of RIFF files.
const Published kRIFFPublished[] = {
    {u"INAM", "Name: the title of the subject of the file", u"TITLE"},
    {u"IART", "Artist: the original artist of the subject of the file", u"ARTIST"},
    {u"IPRD", "Product: the name the subject was intended for, as an album", u"ALBUM"},
    {u"IGNR", "Genre", u"GENRE"},
    {u"ICMT", "Comments", u"COMMENT"},
    {u"ICOP", "Copyright", u"COPYRIGHT"},
    {u"ICRD", "Creation date", u"RECORDINGDATE"},
    {u"ISFT", "Software: the package used to create the file", u"ENCODERTOOL"},
    {u"ISBJ", "Subject", u"SUBJECT"},
    {u"IARL", "Archival location", u"ARCHIVAL LOCATION"},
};
// The attributes of Windows Media audio files.
const Published kWMAPublished[] = {
    {u"Title", "title", u"TITLE"},
    {u"Author", "artist (author)", u"ARTIST"},
    {u"WM/AlbumTitle", "album title", u"ALBUM"},
    {u"WM/Genre", "genre", u"GENRE"},
    {u"WM/AlbumArtist", "album artist", u"ALBUMARTIST"},
    {u"WM/Composer", "composer", u"COMPOSER"},
    {u"WM/TrackNumber", "track number", u"TRACKNUMBER"},
    {u"Description", "description", u"COMMENT"},
    {u"WM/Lyrics", "lyrics", u"LYRICS"},
    {u"Copyright", "copyright", u"COPYRIGHT"},
};

template <size_t N>
void expectPublished(const Published (&rows)[N], QString (*forward)(QStringView),
                     QString (*reverse)(QStringView) = nullptr)
{
    for (const Published& p : rows) {
        const QString id = QString::fromUtf16(p.identifier), name = QString::fromUtf16(p.name);
        EXPECT_EQ(forward(id), name) << id.toStdString() << ": " << p.meaning;
        if (reverse)
            EXPECT_EQ(reverse(name), id) << name.toStdString();
    }
}

// Facts of a map that hold for every row of the code's table: its names are
// common names, each identifier gives the name of its first row, and each
// name leads back to the identifier of its first row.
template <size_t N>
void expectConsistent(const std::array<TTagNamePair, N>& table, QString (*forward)(QStringView),
                      QString (*reverse)(QStringView))
{
    const QSet<QString> common = commonNames();
    QSet<QString> ids, names;
    for (const TTagNamePair& p : table) {
        const QString id = QString::fromUtf16(p.Identifier), name = QString::fromUtf16(p.Name);
        EXPECT_TRUE(common.contains(name)) << name.toStdString();
        if (!ids.contains(id))
            EXPECT_EQ(forward(id), name) << id.toStdString();
        if (reverse && !names.contains(name) && id != u"SEpc") {
            EXPECT_EQ(reverse(name), id) << name.toStdString();
            EXPECT_EQ(reverse(name.toLower()), id) << name.toStdString();
        }
        ids.insert(id);
        names.insert(name);
    }
}

template <size_t N>
int distinctNames(const std::array<TTagNamePair, N>& table)
{
    QSet<QString> names;
    for (const TTagNamePair& p : table)
        names.insert(QString::fromUtf16(p.Name));
    return int(names.size());
}

} // namespace

TEST(TagNames, HundredCommonNamesOnlyOneWithASpace)
{
    const QSet<QString> names = commonNames();
    EXPECT_EQ(names.size(), 100);
    int withSpace = 0;
    for (const QString& n : names)
        withSpace += n.contains(' ');
    EXPECT_EQ(withSpace, 1);
    EXPECT_TRUE(names.contains("ARCHIVAL LOCATION"));
}

TEST(TagNames, IdentifiersGiveTheNamesOfTheirPublishedMeaning)
{
    expectPublished(kID3v2Published, ID3v2FrameToTagName, TagNameToID3v2Frame);
    expectPublished(kMP4Published, MP4AtomToTagName, TagNameToMP4Atom);
    expectPublished(kRIFFPublished, RIFFInfoToTagName);
    expectPublished(kWMAPublished, WMAAttributeToTagName, TagNameToWMAAttribute);
}

// Every row of every map, through the lookups both ways; and the shape of
// each map: ID3v2 and MP4 one-to-one, RIFF with three names of two items
// each, WMA with one name for each attribute.
TEST(TagNames, EveryRowLooksUpBothWays)
{
    expectConsistent(ID3v2TagNames, ID3v2FrameToTagName, TagNameToID3v2Frame);
    expectConsistent(MP4TagNames, MP4AtomToTagName, TagNameToMP4Atom);
    expectConsistent(RIFFInfoTagNames, RIFFInfoToTagName, nullptr);
    expectConsistent(WMATagNames, WMAAttributeToTagName, TagNameToWMAAttribute);
    EXPECT_EQ(distinctNames(ID3v2TagNames), 53);
    EXPECT_EQ(distinctNames(MP4TagNames), 40);
    EXPECT_EQ(distinctNames(RIFFInfoTagNames), 31);
    EXPECT_EQ(distinctNames(WMATagNames), 67);
    EXPECT_EQ(TagNameToMP4Atom(u"PLAYCOUNT"), "");  // "SEpc" has no way back
}

TEST(TagNames, EdgesOfTheMaps)
{
    struct Case { QString got; const char* expected; };
    const Case cases[] = {
        {ID3v2FrameToTagName(u"TIPL"), "TIPL"},
        {ID3v2FrameToTagName(u"TXXX"), ""},
        {ID3v2FrameToTagName(u"APIC"), ""},
        {ID3v2FrameToTagName(u"PCNT"), ""},
        {ID3v2FrameToTagName(u"tit2"), ""},
        {ID3v2FrameIDToTagName(TFrameID{'T', 'I', 'T', '2'}), "TITLE"},
        {TagNameToID3v2Frame(u"artist"), "TPE1"},
        {TagNameToID3v2Frame(u"TOTALTRACKS"), ""},
        {RIFFInfoToTagName(u"itrk"), "TRACKNUMBER"},
        {RIFFInfoToTagName(u"ITRK"), "TRACKNUMBER"},
        {RIFFInfoToTagName(u"Itrk"), ""},
        {RIFFInfoToTagName(u"iTRK"), ""},
        {RIFFInfoToTagName(u"IPRD"), "ALBUM"},
        {RIFFInfoToTagName(u"IENG"), "PRODUCED"},
        {MP4AtomIDToTagName(TMP4AtomID{0xA9, 0x41, 0x52, 0x54}), "ARTIST"},
        {MP4AtomToTagName(u"SEpc"), "PLAYCOUNT"},
        {TagNameToMP4Atom(u"PLAYCOUNT"), ""},
        {TagNameToMP4Atom(u"title"), "\u00A9nam"},
        {WMAAttributeToTagName(u"WM/Year"), "RECORDINGDATE"},
        {TagNameToWMAAttribute(u"YEAR"), "WM/Year"},
        {TagNameToWMAAttribute(u"year"), "WM/Year"},
        {TagNameToWMAAttribute(u"RECORDINGDATE"), "WM/Year"},
        {WMAAttributeToTagName(u"WM/Track"), ""},
        {WMAAttributeToTagName(u"WM/Picture"), ""},
        {WMAAttributeToTagName(u"WM/TrackNumber"), "TRACKNUMBER"},
        {WMAAttributeToTagName(u"wm/tracknumber"), ""},
        {TagNameToWMAAttribute(u"TRACKNUMBER"), "WM/TrackNumber"},
        {TagNameToWMAAttribute(u"DISCNUMBER"), ""},
        // Only a-z change case: the dotless i does not become I.
        {TagNameToID3v2Frame(u"t\u0131tle"), ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.got, QString::fromUtf8(c.expected));
}
