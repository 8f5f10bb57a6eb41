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

template <size_t N>
void expectForwardRows(const std::array<TTagNamePair, N>& table, QString (*forward)(QStringView))
{
    const QSet<QString> common = commonNames();
    for (const TTagNamePair& p : table) {
        const QString id = QString::fromUtf16(p.Identifier), name = QString::fromUtf16(p.Name);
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
    expectForwardRows(ID3v2TagNames, ID3v2FrameToTagName);
    expectForwardRows(MP4TagNames, MP4AtomToTagName);
    expectForwardRows(RIFFInfoTagNames, RIFFInfoToTagName);
    expectForwardRows(WMATagNames, WMAAttributeToTagName);
}

TEST(TagNames, ReverseMapsInvertTheirTablesInAnyLetterCase)
{
    for (const TTagNamePair& p : ID3v2TagNames)
        EXPECT_EQ(TagNameToID3v2Frame(QString::fromUtf16(p.Name).toLower()), QString::fromUtf16(p.Identifier));
    for (const TTagNamePair& p : WMATagNames)
        EXPECT_EQ(TagNameToWMAAttribute(QString::fromUtf16(p.Name)), QString::fromUtf16(p.Identifier));
    int mp4Reversed = 0;
    for (const TTagNamePair& p : MP4TagNames)
        mp4Reversed += TagNameToMP4Atom(QString::fromUtf16(p.Name)) == QString::fromUtf16(p.Identifier);
    EXPECT_EQ(mp4Reversed, 39);   // every row but "SEpc"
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
