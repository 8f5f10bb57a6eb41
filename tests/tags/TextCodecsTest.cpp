// Text decoders and the ASCII-only case rules of the tag readers.
#include <gtest/gtest.h>

#include "tags/TextCodecs.h"

using namespace qm::tags;

// A single bad sequence discards the good text before it as well: "41c3" gives an empty result,
// not "A". The comparison does not tell a null QString from an empty one, so either passes.
TEST(TextCodecs, StrictUtf8EmptiesTheWholeTextOnAnyFault)
{
    struct Case { const char* hex; QString expected; };
    const Case cases[] = {
        {"636166c3a9", QStringLiteral(u"café")},
        {"f09f8eb5", QString::fromUtf8("\xF0\x9F\x8E\xB5")},   // beyond the BMP: a surrogate pair
        {"efbbbf41", QStringLiteral(u"\uFEFFA")},               // a byte-order mark is kept
        {"41004200", QString(QStringLiteral(u"A")) + QChar(0) + u'B' + QChar(0)},
        {"636166e9", QString()},            // Latin-1 é
        {"c0af", QString()},                // overlong "/"
        {"eda080", QString()},              // a surrogate
        {"f4908080", QString()},            // above U+10FFFF
        {"41c3", QString()},                // cut sequence
        {"", QString()},
    };
    for (const auto& c : cases) {
        QByteArray bytes = QByteArray::fromHex(c.hex);
        EXPECT_EQ(decodeUtf8Strict(bytes), c.expected) << c.hex;
    }
}

TEST(TextCodecs, SingleByteAndUtf16Decoders)
{
    EXPECT_EQ(decodeAnsi(QByteArray::fromHex("e974e9")), QStringLiteral(u"été"));
    // Bytes 80 and 9F map to the euro sign and U+0178, while 8D, which has no character there,
    // passes through as U+008D. Latin-1 below keeps 80 as U+0080.
    EXPECT_EQ(decodeAnsi(QByteArray::fromHex("809f8d")), QStringLiteral(u"\u20AC\u0178\u008D"));
    EXPECT_EQ(decodeLatin1(QByteArray::fromHex("e980")), QStringLiteral(u"\u00E9\u0080"));
    // A character outside the code page becomes 3F, a question mark.
    EXPECT_EQ(encodeAnsi(QStringLiteral(u"\u20ACé\u4E00")), QByteArray::fromHex("80e93f"));
    // Five bytes make two units; the odd byte 42 at the end is dropped.
    EXPECT_EQ(decodeUtf16LE(QByteArray::fromHex("4100e90042")), QStringLiteral(u"Aé"));
    EXPECT_EQ(decodeUtf16BE(QByteArray::fromHex("004100e9")), QStringLiteral(u"Aé"));
}

TEST(TextCodecs, CaseRulesTouchOnlyAsciiLetters)
{
    // The accented letter stays small because only a to z are changed.
    EXPECT_EQ(asciiUpper(u"título"), QStringLiteral(u"TíTULO"));
    EXPECT_EQ(asciiLower(u"ÉTÉ Mix"), QStringLiteral(u"ÉtÉ mix"));
    EXPECT_TRUE(asciiEqualsNoCase(u"Cover Art (Front)", u"COVER ART (FRONT)"));
    EXPECT_FALSE(asciiEqualsNoCase(u"été", u"ÉTÉ"));
    EXPECT_FALSE(asciiEqualsNoCase(u"TITLE", u"TITLES"));
    EXPECT_EQ(asciiIndexOfNoCase(u"my Title", u"TITLE"), 3);
    // The search starts at index 4, past the match at 3.
    EXPECT_EQ(asciiIndexOfNoCase(u"my Title", u"TITLE", 4), -1);
}
