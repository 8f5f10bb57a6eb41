// The common tag names and the format name maps: every table row both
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

// The maps as the format documentation gives them, written out here rather
// than taken from the code's tables, so that a wrong or missing row fails.
struct ExpectedPair {
    const char16_t* identifier;
    const char16_t* name;
};

// ID3v2 frames; the reverse map is the same table read from right to left.
const ExpectedPair kID3v2Rows[] = {
    {u"TPE1", u"ARTIST"}, {u"TIT2", u"TITLE"}, {u"TPE2", u"ALBUMARTIST"},
    {u"TCOM", u"COMPOSER"}, {u"TIT3", u"SUBTITLE"}, {u"TPE4", u"MIXARTIST"},
    {u"TALB", u"ALBUM"}, {u"TCOP", u"COPYRIGHT"}, {u"TIT1", u"GROUPING"},
    {u"TCON", u"GENRE"}, {u"TDRL", u"RELEASEDATE"}, {u"TDRC", u"RECORDINGDATE"},
    {u"TYER", u"YEAR"}, {u"TRCK", u"TRACKNUMBER"}, {u"TPOS", u"DISCNUMBER"},
    {u"TBPM", u"BPM"}, {u"TKEY", u"KEY"}, {u"TPE3", u"CONDUCTOR"},
    {u"TEXT", u"LYRICIST"}, {u"TPRO", u"PRODUCED"}, {u"TSTU", u"STUDIO"},
    {u"TPUB", u"PUBLISHER"}, {u"TENC", u"ENCODEDBY"}, {u"TSSE", u"SOFTWARESETTINGS"},
    {u"TSRC", u"ISRC"}, {u"TSST", u"DISCSUBTITLE"}, {u"TLAN", u"LANGUAGE"},
    {u"TMED", u"MEDIA"}, {u"TIPL", u"TIPL"}, {u"TMCL", u"TMCL"},
    {u"TMOO", u"MOOD"}, {u"COMM", u"COMMENT"}, {u"USLT", u"LYRICS"},
    {u"TSOP", u"ARTISTSORT"}, {u"TSOT", u"TITLESORT"}, {u"TSO2", u"ALBUMARTISTSORT"},
    {u"TSOA", u"ALBUMSORT"}, {u"TOPE", u"ORIGINALARTIST"}, {u"TOAL", u"ORIGINALTITLE"},
    {u"TOLY", u"ORIGINALLYRICIST"}, {u"TOFN", u"ORIGINALFILENAME"}, {u"TDOR", u"ORIGINALRELEASEDATE"},
    {u"WOAR", u"ARTISTURL"}, {u"WOAF", u"AUDIOFILEURL"}, {u"WCOM", u"BUYCDURL"},
    {u"WPUB", u"PUBLISHERURL"}, {u"WORS", u"RADIOSTATIONURL"}, {u"WCOP", u"COPYRIGHTURL"},
    {u"WOAS", u"OFFICIALAUDIOSOURCEURL"}, {u"WPAY", u"PAYMENTURL"}, {u"TOWN", u"FILEOWNER"},
    {u"TRSN", u"RADIOSTATIONNAME"}, {u"TRSO", u"RADIOSTATIONOWNER"},
};
// MP4 atoms; the reverse map is the same without "SEpc".
const ExpectedPair kMP4Rows[] = {
    {u"\u00A9ART", u"ARTIST"}, {u"\u00A9nam", u"TITLE"}, {u"aART", u"ALBUMARTIST"},
    {u"\u00A9wrt", u"COMPOSER"}, {u"\u00A9alb", u"ALBUM"}, {u"cprt", u"COPYRIGHT"},
    {u"\u00A9grp", u"GROUPING"}, {u"\u00A9day", u"RELEASEDATE"}, {u"pgap", u"GAPLESSPLAYBACK"},
    {u"cpil", u"PARTOFCOMPILATION"}, {u"tmpo", u"BPM"}, {u"SErg", u"RATING"},
    {u"tvnn", u"TVNETWORK"}, {u"tvsh", u"SHOW"}, {u"tven", u"EPISODE"},
    {u"tvsn", u"SEASONNUMBER"}, {u"tves", u"EPISODENUMBER"}, {u"hdvd", u"HDVIDEO"},
    {u"desc", u"DESCRIPTION"}, {u"ldes", u"LONGDESCRIPTION"}, {u"\u00A9cmt", u"COMMENT"},
    {u"stdo", u"STUDIO"}, {u"TPUB", u"PUBLISHER"}, {u"\u00A9enc", u"ENCODEDBY"},
    {u"\u00A9too", u"ENCODERTOOL"}, {u"\u00A9lyr", u"LYRICS"}, {u"soar", u"ARTISTSORT"},
    {u"sonm", u"TITLESORT"}, {u"soaa", u"ALBUMARTISTSORT"}, {u"soal", u"ALBUMSORT"},
    {u"soco", u"COMPOSERSORT"}, {u"sosn", u"SHOWSORT"}, {u"pcst", u"PODCAST"},
    {u"purl", u"PODCASTURL"}, {u"keyw", u"PODCASTKEYWORDS"}, {u"catg", u"PODCASTCATEGORY"},
    {u"apID", u"PURCHASEACCOUNT"}, {u"akID", u"PURCHASEACCOUNTTYPE"}, {u"purd", u"PURCHASEDATE"},
    {u"SEpc", u"PLAYCOUNT"},
};
// RIFF INFO items, forward only.
const ExpectedPair kRIFFRows[] = {
    {u"IART", u"ARTIST"}, {u"INAM", u"TITLE"}, {u"ICOM", u"COMPOSER"},
    {u"IURL", u"URL"}, {u"IALB", u"ALBUM"}, {u"IPRD", u"ALBUM"},
    {u"ICOP", u"COPYRIGHT"}, {u"BCPR", u"COPYRIGHT"}, {u"IGNR", u"GENRE"},
    {u"ICRD", u"RECORDINGDATE"}, {u"IYER", u"YEAR"}, {u"ITRK", u"TRACKNUMBER"},
    {u"itrk", u"TRACKNUMBER"}, {u"IBPM", u"BPM"}, {u"BKEY", u"KEY"},
    {u"BTPO", u"TEMPO"}, {u"IENG", u"PRODUCED"}, {u"STDO", u"STUDIO"},
    {u"IPUB", u"PUBLISHER"}, {u"ITCH", u"ENCODEDBY"}, {u"ISFT", u"ENCODERTOOL"},
    {u"IKEY", u"KEYWORDS"}, {u"ISRF", u"MEDIA"}, {u"TIPL", u"TIPL"},
    {u"TMCL", u"TMCL"}, {u"BEND", u"MUSICEND"}, {u"BERG", u"MUSICENERGY"},
    {u"BTXR", u"MUSICTEXTURE"}, {u"HKST", u"HOOKSTART"}, {u"HKEN", u"HOOKEND"},
    {u"ICMT", u"COMMENT"}, {u"ILYR", u"LYRICS"}, {u"ISBJ", u"SUBJECT"},
    {u"IARL", u"ARCHIVAL LOCATION"},
};
// WMA attributes; the reverse map adds YEAR -> "WM/Year" after RECORDINGDATE.
const ExpectedPair kWMARows[] = {
    {u"Author", u"ARTIST"}, {u"Title", u"TITLE"}, {u"WM/AlbumArtist", u"ALBUMARTIST"},
    {u"WM/Composer", u"COMPOSER"}, {u"WM/SubTitle", u"SUBTITLE"}, {u"WM/ModifiedBy", u"MIXARTIST"},
    {u"WM/AlbumTitle", u"ALBUM"}, {u"Copyright", u"COPYRIGHT"}, {u"WM/ContentGroupDescription", u"GROUPING"},
    {u"WM/Genre", u"GENRE"}, {u"WM/ReleaseYear", u"RELEASEDATE"}, {u"WM/Year", u"RECORDINGDATE"},
    {u"WM/TrackNumber", u"TRACKNUMBER"}, {u"WM/PartOfSet", u"DISC"}, {u"WM/BeatsPerMinute", u"BPM"},
    {u"WM/InitialKey", u"KEY"}, {u"WM/Conductor", u"CONDUCTOR"}, {u"WM/Writer", u"LYRICIST"},
    {u"WM/Produced", u"PRODUCED"}, {u"WM/Studio", u"STUDIO"}, {u"WM/Publisher", u"PUBLISHER"},
    {u"WM/EncodedBy", u"ENCODEDBY"}, {u"WM/EncodingSettings", u"SOFTWARESETTINGS"}, {u"WM/ISRC", u"ISRC"},
    {u"WM/CatalogNo", u"CATALOGNUMBER"}, {u"WM/SetSubTitle", u"DISCSUBTITLE"}, {u"WM/PartOfSeries", u"PARTOFSERIES"},
    {u"WM/Language", u"LANGUAGE"}, {u"WM/Media", u"MEDIA"}, {u"WM/Producer", u"PRODUCER"},
    {u"WM/Arranger", u"ARRANGER"}, {u"WM/Engineer", u"ENGINEER"}, {u"WM/DJMixer", u"DJMIXER"},
    {u"WM/Mixer", u"MIXER"}, {u"WM/TIPL", u"TIPL"}, {u"WM/TMCL", u"TMCL"},
    {u"WM/SharedUserRating", u"RATING"}, {u"WM/Popularity", u"POPULARITY"}, {u"WM/Quality", u"QUALITY"},
    {u"WM/Mood", u"MOOD"}, {u"WM/Situation", u"SITUATION"}, {u"WM/Preference", u"PREFERENCE"},
    {u"Description", u"COMMENT"}, {u"WM/Lyrics", u"LYRICS"}, {u"WM/Tempo", u"TEMPO"},
    {u"WM/ArtistSortOrder", u"ARTISTSORT"}, {u"WM/TitleSortOrder", u"TITLESORT"}, {u"WM/AlbumArtistSortOrder", u"ALBUMARTISTSORT"},
    {u"WM/AlbumSortOrder", u"ALBUMSORT"}, {u"WM/OriginalArtist", u"ORIGINALARTIST"}, {u"WM/OriginalTitle", u"ORIGINALTITLE"},
    {u"WM/OriginalLyricist", u"ORIGINALLYRICIST"}, {u"WM/OriginalFilename", u"ORIGINALFILENAME"}, {u"WM/OriginalReleaseYear", u"ORIGINALRELEASEDATE"},
    {u"WM/PromotionURL", u"URL"}, {u"WM/AuthorURL", u"ARTISTURL"}, {u"WM/AudioFileURL", u"AUDIOFILEURL"},
    {u"WM/BuyCDURL", u"BUYCDURL"}, {u"WM/PublisherURL", u"PUBLISHERURL"}, {u"WM/RadioURL", u"RADIOSTATIONURL"},
    {u"CopyrightURL", u"COPYRIGHTURL"}, {u"WM/AudioSourceURL", u"OFFICIALAUDIOSOURCEURL"}, {u"WM/PaymentURL", u"PAYMENTURL"},
    {u"WM/FileOwner", u"FILEOWNER"}, {u"WM/RadioStationName", u"RADIOSTATIONNAME"}, {u"WM/RadioStationOwner", u"RADIOSTATIONOWNER"},
    {u"WM/Playcount", u"PLAYCOUNT"},
};

template <size_t N, size_t M>
void expectForwardRows(const ExpectedPair (&expected)[N], const std::array<TTagNamePair, M>& table,
                       QString (*forward)(QStringView))
{
    EXPECT_EQ(table.size(), N) << "rows in the code's table";
    const QSet<QString> common = commonNames();
    for (const ExpectedPair& p : expected) {
        const QString id = QString::fromUtf16(p.identifier), name = QString::fromUtf16(p.name);
        EXPECT_EQ(forward(id), name) << id.toStdString();
        EXPECT_TRUE(common.contains(name)) << name.toStdString();
    }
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

TEST(TagNames, EveryForwardRowGivesItsCommonName)
{
    expectForwardRows(kID3v2Rows, ID3v2TagNames, ID3v2FrameToTagName);
    expectForwardRows(kMP4Rows, MP4TagNames, MP4AtomToTagName);
    expectForwardRows(kRIFFRows, RIFFInfoTagNames, RIFFInfoToTagName);
    expectForwardRows(kWMARows, WMATagNames, WMAAttributeToTagName);
}

// Every name of a reverse map, in lower and in upper case, gives the
// identifier of its row; with several rows of one name the first wins.
TEST(TagNames, ReverseMapsInvertTheirTablesInAnyLetterCase)
{
    struct Map {
        const char* what;
        const ExpectedPair* rows;
        size_t count;
        QString (*reverse)(QStringView);
    };
    const Map maps[] = {
        {"ID3v2", kID3v2Rows, std::size(kID3v2Rows), TagNameToID3v2Frame},
        {"MP4", kMP4Rows, std::size(kMP4Rows), TagNameToMP4Atom},
        {"WMA", kWMARows, std::size(kWMARows), TagNameToWMAAttribute},
    };
    for (const Map& map : maps) {
        SCOPED_TRACE(map.what);
        QSet<QString> seen;
        for (size_t k = 0; k < map.count; ++k) {
            const QString id = QString::fromUtf16(map.rows[k].identifier), name = QString::fromUtf16(map.rows[k].name);
            if (seen.contains(name))
                continue;
            seen.insert(name);
            // "SEpc" is the one MP4 row without a way back.
            const QString expected = id == u"SEpc" ? QString() : id;
            EXPECT_EQ(map.reverse(name.toLower()), expected) << name.toStdString();
            EXPECT_EQ(map.reverse(name), expected) << name.toStdString();
        }
    }
    EXPECT_EQ(TagNameToWMAAttribute(u"year"), "WM/Year");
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
