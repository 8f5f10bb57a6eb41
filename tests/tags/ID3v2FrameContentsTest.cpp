// Decoding frame contents: every text encoding, multi-value texts,
// comments, user texts and URLs, pictures and play counters.
#include <gtest/gtest.h>

#include "Id3Bytes.h"

using namespace qm::tags;
using namespace id3bytes;

namespace {

// One version 2.4 frame with the given data, decoded.
QString decode(const char* id, const QByteArray& data)
{
    // The expected strings are in the form describe() gives: the frame ID, any qualifiers in
    // brackets, then the value, with several values joined by "|".
    auto src = ByteSource::fromMemory(tag(4, 0, frame24(id, data)));
    TID3v2Tag t;
    EXPECT_EQ(t.Load(*src).Code, 0);
    QStringList d = describe(t);
    // A frame that was not listed yields an empty string, so the case fails by comparison instead
    // of calling first() on an empty list.
    return d.isEmpty() ? QString() : d.first();
}

// Hex bytes; blanks group them for reading.
QByteArray h(const char* hex) { return QByteArray::fromHex(QByteArray(hex).replace(' ', "")); }

} // namespace

TEST(ID3v2FrameContents, TextEncodings)
{
    struct Case { const char* what; const char* id; QByteArray data; QString expected; };
    // The first data byte picks the encoding: 0 single-byte, 1 UTF-16 with a mark, 2 UTF-16
    // big-endian, 3 UTF-8. A later UTF-16 value may bring its own mark, or else keeps the byte
    // order before it; with no mark at the start the text is empty. A byte above 3 is kept as the
    // first character of the text.
    const Case cases[] = {
        {"single-byte values split at zeros", "TPE1", h("0041004200"), "TPE1=A|B"},
        {"single-byte is the ANSI page", "TIT2", h("0080e9"), QStringLiteral(u"TIT2=\u20ACé")},
        {"UTF-16 with a little-endian mark", "TIT2", h("01fffe41006500"), "TIT2=Ae"},
        {"UTF-16 with a big-endian mark", "TIT2", h("01feff00410065"), "TIT2=Ae"},
        {"UTF-16 without a mark", "TIT2", h("0141006500"), "TIT2="},
        {"UTF-16 values each with a mark", "TPE1", h("01fffe41000000feff00420000"), "TPE1=A|B"},
        {"UTF-16 later value without a mark", "TPE1", h("01fffe4100000042000000"), "TPE1=A|B"},
        {"UTF-16 big-endian (encoding 2)", "TIT2", h("0200c900740000"), QStringLiteral(u"TIT2=Ét")},
        {"UTF-8 values", "TPE1", h("03c3a90062"), QStringLiteral(u"TPE1=é|b")},
        {"malformed UTF-8 empties the text", "TIT2", h("0341e9"), "TIT2="},
        {"a byte that is no encoding starts the text", "TIT2", h("05414243"), QStringLiteral(u"TIT2=\u0005ABC")},
        {"a final zero adds no line", "TRCK", h("00332f313200"), "TRCK=3/12"},
        {"people list as one text", "TIPL", h("0061006200"), "TIPL=a\r\nb"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(decode(c.id, c.data), c.expected) << c.what;
}

TEST(ID3v2FrameContents, CommentsUserTextsAndUrls)
{
    struct Case { const char* what; const char* id; QByteArray data; QString expected; };
    // Lengths are given wherever the data holds zeros, which would otherwise end the literal. Byte
    // 80 is U+0080 in a user text but the euro sign in a plain text frame, so the two must not
    // share one decoder. An unknown encoding leaves description and value empty, though a comment
    // keeps its language. The URL of WXXX is single-byte even when its description is UTF-16.
    const Case cases[] = {
        {"comment, single-byte", "COMM", QByteArray("\0engd\0hello", 11), "COMM[eng/d]=hello"},
        {"comment, UTF-16 with marks", "COMM", h("01") + "eng" + h("fffe6400 0000 fffe6800 6900"),
         "COMM[eng/d]=hi"},
        {"comment, no description", "USLT", QByteArray("\3deu\0la la", 10), "USLT[deu/]=la la"},
        {"comment, unknown encoding", "COMM", QByteArray("\7engd\0x", 7), "COMM[eng/]="},
        {"comment, zero language bytes", "COMM", QByteArray("\0\0\0\0\0x", 6), "COMM[/]=x"},
        {"user text, UTF-8, two values", "TXXX", QByteArray("\3MOOD\0calm\0slow", 15), "TXXX[MOOD]=calm|slow"},
        {"user text, Latin-1", "TXXX", h("00") + "d" + h("00") + h("80e9"), QStringLiteral(u"TXXX[d]=\u0080é")},
        {"user text, UTF-16", "TXXX", h("01fffe4400 0000 fffe7600"), "TXXX[D]=v"},
        {"user text, unknown encoding", "TXXX", QByteArray("\7d\0v", 4), "TXXX[]="},
        {"URL without terminator", "WOAR", "http://a.example/", "WOAR=http://a.example/"},
        {"URL with a final zero", "WOAR", QByteArray("http://a.example/\0", 18), "WOAR=http://a.example/"},
        {"user URL", "WXXX", QByteArray("\0home\0http://b.example/", 23), "WXXX[home]=http://b.example/"},
        {"user URL, UTF-16 description", "WXXX", h("01fffe68000000") + "http://c/", "WXXX[h]=http://c/"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(decode(c.id, c.data), c.expected) << c.what;
}

TEST(ID3v2FrameContents, PicturesAndPlayCounters)
{
    struct Case { const char* what; const char* id; QByteArray data; QString expected; };
    // A picture shows as its first four bytes in hex and its full size, so six PNG bytes give
    // 89504e47:6. In the UTF-16 case the description is 46 00, its end 00 00 and the picture 00 ff
    // d8: the end must be sought in whole two-byte units, or the zero half of "F" would count
    // towards it. The five-byte counter 0x0100000005 loses its top byte and gives 5.
    const Case cases[] = {
        {"picture, empty description", "APIC", QByteArray("\0image/png\0\x03\0", 13) + h("89504e470d0a"),
         "APIC[image/png/3/]=89504e47:6"},
        {"picture, UTF-16 description", "APIC", QByteArray("\1image/jpeg\0\x04", 13) + h("fffe4600000000ffd8"),
         "APIC[image/jpeg/4/F]=00ffd8:3"},
        {"picture cut in its header", "APIC", QByteArray("\0image/", 7), "APIC[image//0/]=:0"},
        {"counter 256", "PCNT", h("00000100"), "PCNT=256"},
        {"counter of five bytes keeps 32 bits", "PCNT", h("0100000005"), "PCNT=5"},
        {"counter of eight bytes", "PCNT", h("00000000ffffffff"), "PCNT=4294967295"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(decode(c.id, c.data), c.expected) << c.what;
}

TEST(ID3v2FrameContents, OutOfRangeIndexAndEmptyFrameGiveEmptyResults)
{
    // Frame 0 has a value and frame 1 is present without data, so index 2 is the first one past
    // the end.
    auto src = ByteSource::fromMemory(tag(4, 0, frame24("TIT2", "\3x") + frame24("TALB", {})));
    TID3v2Tag t;
    ASSERT_EQ(t.Load(*src).Code, 0);
    QString desc;
    QStringList lines;
    std::array<uint8_t, 3> lang;
    QByteArray pic;
    uint32_t type;
    // One index lies before the list, one names the empty frame and one lies past the end; every
    // read function must give its empty result for all three.
    for (int index : {-1, 1, 2}) {
        EXPECT_TRUE(t.ReadText(index).isEmpty());
        EXPECT_FALSE(t.ReadTextLines(index, lines));
        EXPECT_TRUE(t.ReadComment(index, lang, desc).isEmpty());
        // `desc` stands in for both the MIME type and the description, as only the return value
        // matters here.
        EXPECT_FALSE(t.ReadPicture(index, pic, desc, desc, type));
        EXPECT_EQ(t.ReadPlayCounter(index), 0u);
    }
    // The valid index still reads, so the empty results above do not come from a tag that failed
    // to load.
    EXPECT_EQ(t.ReadText(0), "x");
}

TEST(ID3v2FrameContents, FrameKinds)
{
    struct Case { const char* id; TID3v2FrameKind kind; };
    // The kind follows from the ID alone, with no frame data involved. TXXX and WXXX start like
    // ordinary text and URL frames but carry a description, so they need kinds of their own; COMM
    // and USLT share one because their layout is the same.
    const Case cases[] = {
        {"TIT2", fkText}, {"TXXX", fkUserText}, {"COMM", fkComment}, {"USLT", fkComment},
        {"TIPL", fkPeopleList}, {"TMCL", fkPeopleList}, {"WOAR", fkURL}, {"WXXX", fkUserURL},
        {"APIC", fkBinary}, {"GEOB", fkBinary}, {"PCNT", fkPlayCounter}, {"PRIV", fkBinary},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FrameKindOf(FrameIDFromString(c.id)), c.kind) << c.id;
}
