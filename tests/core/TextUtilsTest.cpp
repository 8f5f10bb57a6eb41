// Text helpers: edit distance and similarity, byte-size and float texts,
// bits and sets, digits and command-line switches, the system summary.
#include <gtest/gtest.h>

#include "core/services/VXUtils.h"
#include "CoreTestSupport.h"

#include <QRegularExpression>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

// Checks the text helpers mostly through tables of inputs and exact expected results, with the
// failing input printed beside a mismatch. The edit distance is tested first on fixed pairs, then
// against PlainDistance on random texts, and the similarity cases build on the same distance.
// Number formatting is checked for truncation, rounding and the decimal separator, which
// FormatByteSize takes from the shared FormatSettings() and FloatToStrSep takes as an argument.
// The system summary varies by machine, so only its shape is checked.
TEST(TextUtils, DamerauLevenshteinDistance)
{
    struct Case { const char* a; const char* b; int32_t expected; };
    // Two rows pin the variant of the distance. "abc" to "ca" is 3, not the 2 that swapping and
    // then inserting between the swapped letters would give. For "bab" and "aba" the first two
    // letters already cost 1 as a swap, and the overlapping swap at the third letter adds nothing.
    const Case cases[] = {
        {"kitten", "sitting", 3},
        {"ca", "ac", 1},
        {"abc", "ca", 3},
        {"bab", "aba", 1},  // a transposition costs what the diagonal holds
        {"abcd", "abdc", 1},
        {"", "", 0},
        {"abc", "", 3},
        {"", "abc", 3},
        {"same", "same", 0},
        {"Beatles", "beatles", 1},  // case-sensitive
        {"prefix-X-suffix", "prefix-YZ-suffix", 2},
        {"abc", "abcdef", 3},
    };
    for (const Case& c : cases) {
        const QString a = QString::fromUtf8(c.a), b = QString::fromUtf8(c.b);
        EXPECT_EQ(DamerauLevenshteinDistance(a, b), c.expected) << c.a << " / " << c.b;
        EXPECT_EQ(DamerauLevenshteinDistance(b, a), c.expected) << c.b << " / " << c.a;
    }
}

// Bounded by a limit, the distance is exact up to the limit and limit + 1
// beyond it, whatever the texts: random texts over two to four letters (so
// that matches, transpositions and common ends abound), every limit from 0
// to past the longer length.
TEST(TextUtils, DistanceWithinALimitIsExactUpToIt)
{
    // The fixed seed gives the same texts in every run, so a failure can be repeated.
    std::mt19937 random(81);
    for (int round = 0; round < 4000; ++round) {
        const int letters = 2 + round % 3;
        const auto text = [&] {
            QString t;
            // The length is drawn once, from 0 to 12, so empty texts occur and the limits up to 14
            // below go past any possible distance.
            for (int n = int(random() % 13); n > 0; --n)
                t += QChar(char16_t(u'a' + random() % letters));
            return t;
        };
        const QString a = text(), b = text();
        const int32_t full = PlainDistance(a, b);
        ASSERT_EQ(DamerauLevenshteinDistance(a, b), full) << a.toStdString() << " / " << b.toStdString();
        // With a full distance of 3, limit 1 must give 2 and limit 3 or more must give 3. Limit 0
        // amounts to an equality test: 0 or 1.
        for (int32_t limit = 0; limit <= 14; ++limit)
            ASSERT_EQ(DamerauLevenshteinDistanceWithin(a, b, limit), std::min(full, limit + 1))
                << a.toStdString() << " / " << b.toStdString() << " within " << limit;
    }
}

TEST(TextUtils, TextSimilarity)
{
    struct Case { const char* a; const char* b; double expected; };
    // The result is 1 minus distance / longer length: one edit in four letters gives 0.75. Texts
    // equal but for ASCII case count as 1.0, yet otherwise case matters: "Ä" and "ä" keep "ÄBC"
    // from matching "äbc", so all three letters differ and the result is 0.
    const Case cases[] = {
        {"Beatles", "beatles", 1.0},
        {"", "", 1.0},
        {"abc", "", 0.0},
        {"abcd", "abdc", 0.75},
        {"abcdefghij", "abcdefghiX", 0.9},
        {"ÄBC", "äbc", 0.0},
        {"Über", "über", 0.75},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(TextSimilarity(QString::fromUtf8(c.a), QString::fromUtf8(c.b)), c.expected)
            << c.a << " / " << c.b;
}

TEST(TextUtils, FormatByteSizeRule)
{
    FixedFormatSettings formats;
    struct Case { int64_t size; const char* text; };
    // Values show three digits, with two decimals below 10, one below 100 and none from there on.
    // Cutting instead of rounding keeps 1048575 at "1023 KB" rather than 1024, and the largest
    // int64_t at 7.99 rather than 8.00 EB.
    const Case cases[] = {
        {0, "0 bytes"},
        {1, "1 bytes"},
        {1023, "1023 bytes"},
        {1024, "1.00 KB"},
        {1535, "1.49 KB"},  // truncated, not rounded
        {10239, "9.99 KB"},
        {10240, "10.0 KB"},
        {10752, "10.5 KB"},
        {102400, "100 KB"},
        {1048575, "1023 KB"},
        {1048576, "1.00 MB"},
        {5368709120, "5.00 GB"},
        {1099511627776, "1.00 TB"},
        {int64_t(1) << 50, "1.00 PB"},
        {std::numeric_limits<int64_t>::max(), "7.99 EB"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FormatByteSize(c.size), QString::fromLatin1(c.text)) << c.size;
    FormatSettings().DecimalSeparator = u',';
    EXPECT_EQ(FormatByteSize(1536), QStringLiteral("1,50 KB"));
}

TEST(TextUtils, FloatToStrSepGeneralFormat)
{
    struct Case { double value; const char* text; };
    // At most 15 significant digits are kept, so 0.1 + 0.2 loses its binary error, while the float
    // 0.85 shows its own once widened to double. The exponent form starts at 1E15 and is used for
    // 1E-5, but 0.0001 stays plain. Exponents carry no plus sign or padding, and negative zero
    // loses its sign.
    const Case cases[] = {
        {0.5, "0.5"},
        {1, "1"},
        {0, "0"},
        {-0.0, "0"},
        {double(0.85f), "0.850000023841858"},
        {0.7, "0.7"},
        {-2.5, "-2.5"},
        {100, "100"},
        {123456789012345.0, "123456789012345"},
        {1e15, "1E15"},
        {1e20, "1E20"},
        {1234567890123456789.0, "1.23456789012346E18"},
        {0.0001, "0.0001"},
        {0.00012345, "0.00012345"},
        {1e-5, "1E-5"},
        {1.5e-5, "1.5E-5"},
        {-2.5e-7, "-2.5E-7"},
        {0.1 + 0.2, "0.3"},
        {999999999999999.9, "1E15"},  // rounding carries into the next decade
        {std::nan(""), "NAN"},
        {std::numeric_limits<double>::infinity(), "INF"},
        {-std::numeric_limits<double>::infinity(), "-INF"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FloatToStrSep(c.value, u'.'), QString::fromLatin1(c.text)) << c.text;
    EXPECT_EQ(FloatToStrSep(0.5, u','), QStringLiteral("0,5"));
    EXPECT_EQ(FloatToStrSep(1.5e-5, u','), QStringLiteral("1,5E-5"));
}

TEST(TextUtils, BitsAndSets)
{
    EXPECT_TRUE(BitIsSet(5, 2));
    EXPECT_FALSE(BitIsSet(5, 1));
    EXPECT_TRUE(BitIsSet(int32_t(0x80000000u), 31));
    EXPECT_TRUE(BitIsSet(5, 34));  // n modulo 32
    // 33 modulo 32 is bit 1, hence 2.
    EXPECT_EQ(SetBit(0, 33), 2);
    EXPECT_EQ(SetBit(0, 31), int32_t(0x80000000u));
    EXPECT_EQ(ClearBit(7, 1), 5);
    // 63 modulo 32 is bit 31, so only the sign bit of -1 is cleared.
    EXPECT_EQ(ClearBit(-1, 63), int32_t(0x7FFFFFFF));

    const unsigned char tagTypes = 0x0B;
    EXPECT_EQ(SetToInt(&tagTypes, 1), 0x0B);
    unsigned char back = 0;
    // The size of 1 limits the write to the single byte of back: just the low byte 0x0D of the
    // integer arrives.
    IntToSet(0x1234560D, &back, 1);
    EXPECT_EQ(back, 0x0D);
}

TEST(TextUtils, DigitsAndSwitches)
{
    EXPECT_TRUE(IsAllDigits(QStringLiteral("70")));
    EXPECT_FALSE(IsAllDigits(QStringLiteral("7a")));
    EXPECT_FALSE(IsAllDigits(QString()));
    EXPECT_FALSE(IsAllDigits(QStringLiteral("-7")));
    EXPECT_FALSE(IsAllDigits(QStringLiteral("\u0667")));  // other scripts' digits are not "0" to "9"

    struct Case { QStringList params; const char* name; bool found; const char* value; };
    // Names match without regard to case but only as a whole parameter, so "-logfile" is not
    // "-log". A switch in last place is found with an empty value.
    const Case cases[] = {
        {{"-LOG", "out.txt"}, "-log", true, "out.txt"},
        {{"-src_list", "a.txt", "-log"}, "-log", true, ""},
        {{"-log", "-db", "x"}, "-log", true, "-db"},  // the next parameter, whatever it is
        {{"-s", "80", "-s", "90"}, "-S", true, "80"},  // the first match
        {{"-logfile", "x"}, "-log", false, ""},
        {{}, "-p", false, ""},
    };
    for (const Case& c : cases) {
        // The old text must be gone in every case, also when the switch is missing or has no value
        // after it.
        QString value = QStringLiteral("stale");
        EXPECT_EQ(GetSwitchValue(QString::fromLatin1(c.name), value, c.params), c.found) << c.name;
        EXPECT_EQ(value, QString::fromLatin1(c.value)) << c.name;
        EXPECT_EQ(HasSwitch(QString::fromLatin1(c.name), c.params), c.found) << c.name;
    }
}

TEST(TextUtils, SystemInfoTextHasFiveLines)
{
    const QString text = GetSystemInfoText();
    ASSERT_TRUE(text.endsWith(QStringLiteral("\r\n")));
    const QStringList lines = text.split(QStringLiteral("\r\n"));
    // Five lines each ending in "\r\n" split into six pieces, the last one empty. The assertion
    // stops the test before the indexing below could go out of range.
    ASSERT_EQ(lines.size(), 6);
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("Application Directory: /")));
    EXPECT_TRUE(lines[0].endsWith(u'/'));
    EXPECT_FALSE(lines[1].isEmpty());
    EXPECT_TRUE(lines[2].endsWith(QStringLiteral("Mhz")));
    EXPECT_TRUE(QRegularExpression(QStringLiteral(R"(^\d+ MB of RAM$)")).match(lines[3]).hasMatch());
    EXPECT_TRUE(QRegularExpression(QStringLiteral(R"(^\d+% memory in use$)")).match(lines[4]).hasMatch());
}
