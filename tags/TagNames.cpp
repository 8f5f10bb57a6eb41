// Common tag names and the format name maps. MP4 identifiers are written
// with U+00A9 for the byte A9, as MP4AtomIDToText turns each byte into the
// character of the same code.
#include "tags/TagNames.h"

#include "tags/TextCodecs.h"

#include <QHash>

namespace qm::tags {

// None of the lookups below consults this list; they work from the pair tables. The length is part
// of the type here and in the header, so a new name means changing 100 in both. A list shorter
// than its length still compiles and ends in null pointers.
const std::array<const char16_t*, 100> CommonTagNames = {
    u"ALBUM", u"ALBUMARTIST", u"ALBUMARTISTSORT", u"ALBUMSORT", u"ARCHIVAL LOCATION", u"ARRANGER", u"ARTIST",
    u"ARTISTSORT", u"ARTISTURL", u"AUDIOFILEURL", u"BPM", u"BUYCDURL", u"CATALOGNUMBER", u"COMMENT", u"COMPOSER",
    u"COMPOSERSORT", u"CONDUCTOR", u"COPYRIGHT", u"COPYRIGHTURL", u"DESCRIPTION", u"DISC", u"DISCNUMBER",
    u"DISCSUBTITLE", u"DJMIXER", u"ENCODEDBY", u"ENCODERTOOL", u"ENGINEER", u"EPISODE", u"EPISODENUMBER",
    u"FILEOWNER", u"GAPLESSPLAYBACK", u"GENRE", u"GROUPING", u"HDVIDEO", u"HOOKEND", u"HOOKSTART", u"ISRC", u"KEY",
    u"KEYWORDS", u"LANGUAGE", u"LONGDESCRIPTION", u"LYRICIST", u"LYRICS", u"MEDIA", u"MIXARTIST", u"MIXER", u"MOOD",
    u"MUSICEND", u"MUSICENERGY", u"MUSICTEXTURE", u"OFFICIALAUDIOSOURCEURL", u"ORIGINALARTIST",
    u"ORIGINALFILENAME", u"ORIGINALLYRICIST", u"ORIGINALRELEASEDATE", u"ORIGINALTITLE", u"PARTOFCOMPILATION",
    u"PARTOFSERIES", u"PAYMENTURL", u"PLAYCOUNT", u"PODCAST", u"PODCASTCATEGORY", u"PODCASTKEYWORDS",
    u"PODCASTURL", u"POPULARITY", u"PREFERENCE", u"PRODUCED", u"PRODUCER", u"PUBLISHER", u"PUBLISHERURL",
    u"PURCHASEACCOUNT", u"PURCHASEACCOUNTTYPE", u"PURCHASECOUNTRY", u"PURCHASEDATE", u"QUALITY",
    u"RADIOSTATIONNAME", u"RADIOSTATIONOWNER", u"RADIOSTATIONURL", u"RATING", u"RECORDINGDATE", u"RELEASEDATE",
    u"SEASONNUMBER", u"SHOW", u"SHOWSORT", u"SITUATION", u"SOFTWARESETTINGS", u"STUDIO", u"SUBJECT", u"SUBTITLE",
    u"TEMPO", u"TIPL", u"TITLE", u"TITLESORT", u"TMCL", u"TOTALDISCS", u"TOTALTRACKS", u"TRACKNUMBER",
    u"TVNETWORK", u"URL", u"YEAR",
};

// Each identifier and each name stands in one row only, so the forward and the reverse lookup undo
// each other: "TPE1" gives ARTIST and ARTIST gives "TPE1". A second row for a name would be read
// forward but never be the answer of a reverse lookup.
const std::array<TTagNamePair, 53> ID3v2TagNames = {{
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
}};

const std::array<TTagNamePair, 40> MP4TagNames = {{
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
}};

const std::array<TTagNamePair, 34> RIFFInfoTagNames = {{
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
}};

const std::array<TTagNamePair, 67> WMATagNames = {{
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
    {u"WM/ArtistSortOrder", u"ARTISTSORT"}, {u"WM/TitleSortOrder", u"TITLESORT"},
    {u"WM/AlbumArtistSortOrder", u"ALBUMARTISTSORT"},
    {u"WM/AlbumSortOrder", u"ALBUMSORT"}, {u"WM/OriginalArtist", u"ORIGINALARTIST"},
    {u"WM/OriginalTitle", u"ORIGINALTITLE"},
    {u"WM/OriginalLyricist", u"ORIGINALLYRICIST"}, {u"WM/OriginalFilename", u"ORIGINALFILENAME"},
    {u"WM/OriginalReleaseYear", u"ORIGINALRELEASEDATE"},
    {u"WM/PromotionURL", u"URL"}, {u"WM/AuthorURL", u"ARTISTURL"}, {u"WM/AudioFileURL", u"AUDIOFILEURL"},
    {u"WM/BuyCDURL", u"BUYCDURL"}, {u"WM/PublisherURL", u"PUBLISHERURL"}, {u"WM/RadioURL", u"RADIOSTATIONURL"},
    {u"CopyrightURL", u"COPYRIGHTURL"}, {u"WM/AudioSourceURL", u"OFFICIALAUDIOSOURCEURL"},
    {u"WM/PaymentURL", u"PAYMENTURL"},
    {u"WM/FileOwner", u"FILEOWNER"}, {u"WM/RadioStationName", u"RADIOSTATIONNAME"},
    {u"WM/RadioStationOwner", u"RADIOSTATIONOWNER"},
    {u"WM/Playcount", u"PLAYCOUNT"},
}};

namespace {

// A lookup table built once from a map's rows: identifier to name, or name
// to identifier. The first row of a key wins, as a walk in table order
// would find it; `skip` names an identifier whose row is left out.
template <size_t N>
QHash<QString, QString> makeIndex(const std::array<TTagNamePair, N>& table, bool byName,
                                  const char16_t* skip = nullptr)
{
    QHash<QString, QString> index;
    for (const TTagNamePair& p : table) {
        // The views compare the text, not the pointers, so a caller may pass its own literal. The
        // test is on the identifier in both directions, even when the index is keyed by name.
        if (skip && QStringView(p.Identifier) == QStringView(skip))
            continue;
        const QString key = QString::fromUtf16(byName ? p.Name : p.Identifier);
        // QHash::insert replaces the value of a key that is already there, so without this check
        // the last row would win instead of the first.
        if (!index.contains(key))
            index.insert(key, QString::fromUtf16(byName ? p.Identifier : p.Name));
    }
    return index;
}

// QHash::value gives a default QString for a key that is absent; this is where the empty text for
// an unknown identifier or name comes from.
QString lookup(const QHash<QString, QString>& index, const QString& key) { return index.value(key); }

} // namespace

QString ID3v2FrameIDToTagName(const TFrameID& id) { return ID3v2FrameToTagName(FrameIDToString(id)); }
QString ID3v2FrameToTagName(QStringView frame)
{
    // Built on the first call and only read afterwards. C++ initialises a local static once even
    // when several threads arrive together, so the lookups need no lock.
    static const auto index = makeIndex(ID3v2TagNames, false);
    return lookup(index, frame.toString());
}
QString TagNameToID3v2Frame(QStringView name)
{
    static const auto index = makeIndex(ID3v2TagNames, true);
    // Only the caller's name is raised to upper case, not the keys: "Artist" becomes ARTIST and
    // finds "TPE1". The names in the tables must therefore be upper case themselves, or no reverse
    // lookup could reach them.
    return lookup(index, asciiUpper(name));
}

QString MP4AtomIDToTagName(const TMP4AtomID& id) { return MP4AtomToTagName(MP4AtomIDToText(id)); }
QString MP4AtomToTagName(QStringView atom)
{
    // Built without a skipped row, unlike the reverse index: "SEpc" still reads as PLAYCOUNT here,
    // although PLAYCOUNT leads to no atom in TagNameToMP4Atom.
    static const auto index = makeIndex(MP4TagNames, false);
    return lookup(index, atom.toString());
}
QString TagNameToMP4Atom(QStringView name)
{
    // PLAYCOUNT has no atom of its own to delete.
    static const auto index = makeIndex(MP4TagNames, true, u"SEpc");
    // An empty result covers two cases, a name that MP4TagNames does not hold and PLAYCOUNT, whose
    // row was left out.
    return lookup(index, asciiUpper(name));
}

QString RIFFInfoToTagName(QStringView info)
{
    static const auto index = makeIndex(RIFFInfoTagNames, false);
    // The key goes in as it was read, with no change of case or trimming: "ITRK" and "itrk" are
    // found, "Itrk" is not.
    return lookup(index, info.toString());
}

QString WMAAttributeToTagName(QStringView attribute)
{
    static const auto index = makeIndex(WMATagNames, false);
    // The prefix and the case are part of the key, so "WM/Genre" gives GENRE, but "Genre" and
    // "wm/genre" give an empty text.
    return lookup(index, attribute.toString());
}
QString TagNameToWMAAttribute(QStringView name)
{
    // RECORDINGDATE finds "WM/Year" in the table; YEAR has a reverse entry
    // of its own to the same attribute, after it.
    static const auto index = [] {
        auto i = makeIndex(WMATagNames, true);
        // WMATagNames has no YEAR row, so this adds a key. Were one added there, this insert would
        // replace its value. The way back is not symmetric: "WM/Year" read forward gives
        // RECORDINGDATE, never YEAR.
        i.insert(QStringLiteral("YEAR"), QStringLiteral("WM/Year"));
        return i;
    }();
    // By now the index holds the 67 names of the table and YEAR, so RECORDINGDATE and YEAR both
    // answer "WM/Year", and deleting by either name reaches the same attribute.
    return lookup(index, asciiUpper(name));
}

} // namespace qm::tags
