// Colour schemes, themed parts, the flip-panel list, text measuring, the hint
// window and the text forms of values.
#include "grid/GxClasses.h"
#include "grid/GxConvert.h"
#include "grid/GxThemesSupport.h"
#include "platform/FormatSettings.h"

#include "GridTestSupport.h"

#include <gtest/gtest.h>

#include <limits>

#include <QFontMetrics>
#include <QObject>
#include <QPainter>
#include <QWidget>

#include <cmath>

using namespace gridtest;

// Each test here calls the grid's free functions directly and compares the results with literal
// values, with QFontMetrics or with painted pixels. Several of these functions read state that
// outlives a test: the global colour scheme, the theme mode, the flip-panel list and the format
// settings. A test that changes such state sets it first, checks against it and puts it back at
// its end, so the order of the tests does not matter. The value tests are mostly tables, where one
// row holds an input, its expected text or number, and whether the conversion succeeds.
TEST(ColorSchemes, TableEntriesAndTheGlobalScheme)
{
    EXPECT_EQ(GlobalColorScheme(), csBlue);
    EXPECT_EQ(GetSchemeColor(2, csDefault), 0xCF9365);
    EXPECT_EQ(GetSchemeColor(2, csDefault), GetSchemeColor(2, csBlue));
    struct Case { int index; TColorScheme scheme; TColor expected; };
    const Case cases[] = {
        {5, csBlack, 0x3C8CFB}, {5, csSilver, 0}, {13, csBlack, 0xB6ADA7}, {13, csBlueLight, 0xBD9D84},
        {23, csBlackLight, 0x977778}, {3, csBlackLight, 0x858585}, {18, csBlue, 0xE9CFB8}, {10, csSilver, 0x8F6D6E},
        {24, csBlue, 0}, {-1, csBlue, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GetSchemeColor(c.index, c.scheme), c.expected) << c.index << " " << c.scheme;
    // The loop casts plain integers back to the enum, so it relies on csBlack to csBlackLight
    // being consecutive values.
    for (int s = csBlack; s <= csBlackLight; ++s) {
        for (int i : {0, 15, 16, 17})
            EXPECT_EQ(GetSchemeColor(i, TColorScheme(s)), 0);
        // Index 13 repeats the colour of index 2 in the other schemes; csBlack is left out, and
        // its own value for index 13 is in the table above.
        if (s != csBlack) {
            EXPECT_EQ(GetSchemeColor(13, TColorScheme(s)), GetSchemeColor(2, TColorScheme(s)));
        }
    }
    // csDefault is resolved at each call, not once: the same query gave 0xCF9365 under csBlue and
    // gives 0x74706F after this assignment.
    GlobalColorScheme() = csSilver;
    EXPECT_EQ(GetSchemeColor(2, csDefault), 0x74706F);
    // The first check of this test expects csBlue, so a repeated run in the same process needs it
    // restored.
    GlobalColorScheme() = csBlue;
}

TEST(ThemedDraw, EveryNamedClassDrawsInStyledModeAndUnknownDrawsNothing)
{
    ClassicLook look;
    SetThemeMode(ThemeMode::Styled);
    EXPECT_TRUE(ThemesActive());
    EXPECT_TRUE(StyleServicesEnabled());
    QWidget w;
    w.resize(60, 30);
    struct Case { const char* cls; int part, state; bool draws; };
    const Case cases[] = {
        {"header", 1, 1, true}, {"header", 1, 3, true}, {"button", 1, 1, true}, {"button", 3, 5, true},
        {"treeview", 2, 2, true}, {"edit", 1, 0, true}, {"spin", 1, 1, true}, {"spin", 2, 3, true},
        {"listview", 1, 1, true}, {"explorerbar", 1, 1, true}, {"nosuchclass", 1, 1, false},
    };
    for (const Case& c : cases) {
        // The fill colour serves as a marker: a pixel that still has it counts as not drawn. The
        // image is larger than the target rectangle, which leaves a border where stray drawing
        // shows up.
        QImage img = Filled(40, 30, 0xFF00FF);
        {
            // The inner scope ends the painter before the pixels are read, so that all drawing has
            // reached the image.
            QPainter p(&img);
            ThemedDraw(&w, p, TRect(5, 5, 25, 25), QString::fromLatin1(c.cls), c.part, c.state);
        }
        // One changed pixel inside is enough to count as drawn, while a single changed pixel
        // outside fails the row. The unknown class must leave both flags false.
        bool changed = false, outside = false;
        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < 40; ++x) {
                const bool differs = PixelAt(img, x, y) != 0xFF00FF;
                if (TRect(5, 5, 25, 25).Contains(x, y))
                    changed |= differs;
                else
                    outside |= differs;
            }
        EXPECT_EQ(changed, c.draws) << c.cls << " " << c.part;
        EXPECT_FALSE(outside) << c.cls << " is clipped to its rectangle";
    }
    SetThemeMode(ThemeMode::Classic);
    EXPECT_FALSE(ThemesActive());
}

TEST(FlipPanels, AddAndRemoveKeepTheList)
{
    QObject a, b, never;
    // The list is shared by the whole process and may already hold entries, so the test checks
    // differences from this starting size rather than absolute counts.
    const qsizetype base = FlipPanels().size();
    AddFlipPanel(&a);
    AddFlipPanel(&b);
    // Removing an object that was never added must leave the list as it is, hence base + 2 on the
    // next line.
    RemoveFlipPanel(&never);
    EXPECT_EQ(FlipPanels().size(), base + 2);
    RemoveFlipPanel(&a);
    EXPECT_EQ(FlipPanels().size(), base + 1);
    EXPECT_TRUE(FlipPanels().contains(&b));
    // The panels are local objects and the list outlives them, so both have to be taken out before
    // the test returns.
    RemoveFlipPanel(&b);
    EXPECT_EQ(FlipPanels().size(), base);
}

TEST(TextMeasuring, WidthsHeightsAndMultiLineWidth)
{
    ClassicLook look;
    QFont f(QStringLiteral("DejaVu Sans"));
    // A size in pixels keeps the metrics independent of the resolution of the paint device, so the
    // painter on the image and the QFontMetrics built from the font alone can be compared.
    f.setPixelSize(12);
    // The image is much smaller than the measured texts; the widths must not be limited by it.
    QImage img(10, 10, QImage::Format_RGB32);
    QPainter p(&img);
    p.setFont(f);
    const QFontMetrics fm(f);
    EXPECT_EQ(GetTextWidthW(p, QString()), 0);
    EXPECT_EQ(GetDrawTextWidth(p, QString()), 0);
    EXPECT_EQ(GetTextWidthW(p, QStringLiteral("Track 01")), fm.horizontalAdvance(QStringLiteral("Track 01")));
    EXPECT_EQ(GetTextHeightW(p, QStringLiteral("x")), fm.height());
    EXPECT_EQ(GetTextWidthW(f, QStringLiteral("Track 01")), GetTextWidthW(p, QStringLiteral("Track 01")));
    const int longer = fm.horizontalAdvance(QStringLiteral("a much longer second line"));
    // GetDrawTextWidth breaks the text at the line end and returns the width of its widest line,
    // here the second.
    EXPECT_NEAR(GetDrawTextWidth(p, QStringLiteral("short\r\na much longer second line")), longer, 1);
    // GetTextWidthW does not break lines: it measures both parts as one run, so the result exceeds
    // the longer line alone.
    EXPECT_GT(GetTextWidthW(p, QStringLiteral("short\r\na much longer second line")), longer);
}

TEST(HintWindow, SizeForAMaximumWidthAndPlace)
{
    ClassicLook look;
    ActivateHintW(nullptr, TRect(0, 0, 10, 10), QStringLiteral("x")); // no window: nothing
    ReleaseHintWindow(nullptr);
    EXPECT_EQ(CalcHintRectW(nullptr, 100, QStringLiteral("x")), TRect());

    THintWindow hint;
    const QFontMetrics fm(hint.font());
    const QString shortText = QStringLiteral("Short");
    const TRect one = CalcHintRectW(&hint, 300, shortText);
    EXPECT_EQ(one.Left, 0);
    EXPECT_EQ(one.Top, 0);
    // The hint adds 6 pixels to the text width and, below, 2 to the height; the tolerance of 2
    // applies to the width only.
    EXPECT_NEAR(one.Width(), fm.horizontalAdvance(shortText) + 6, 2);
    EXPECT_EQ(one.Height(), fm.height() + 2);

    const QString longText = QStringLiteral("/music/albums/some artist/a rather long album title/01 the first track.flac");
    const TRect wrapped = CalcHintRectW(&hint, 120, longText);
    // The maximum width limits the text, not the window, so the margin of 6 comes on top: 126
    // pixels for a limit of 120.
    EXPECT_LE(wrapped.Width(), 120 + 6);
    EXPECT_GE(wrapped.Height(), 2 * fm.height() + 2);

    // The rectangle is calculated at the origin and then moved, so its size stays the one that
    // fits the text. The window must take exactly this rectangle as its geometry.
    const TRect at = wrapped.Offset(200, 150);
    ActivateHintW(&hint, at, longText);
    EXPECT_TRUE(hint.isVisible());
    EXPECT_EQ(TRect::FromQRect(hint.geometry()), at);
    ReleaseHintWindow(&hint);
    EXPECT_FALSE(hint.isVisible());
}

TEST(ValueTexts, DatesAroundMidnightAndBeforeDayZero)
{
    TFormatSettings saved = FormatSettings();
    FormatSettings().ShortDateFormat = QStringLiteral("dd.MM.yyyy");
    FormatSettings().LongTimeFormat = QStringLiteral("HH:mm:ss");
    struct Case { double value; const char* text; bool readsBack; };
    // The whole part counts days from 30.12.1899 and the fraction is the time of day, added
    // forward even for negative values: -1.25 is day -1, 29.12.1899, plus a quarter day, 06:00.
    // Rounding to the millisecond comes before the split, so -0.9999999999 becomes day -1 at
    // midnight. In the second row 0.6 ms before midnight rounds to 23:59:59.999, and the text then
    // drops the milliseconds instead of rounding them up.
    const Case cases[] = {
        {0.9999999999, "31.12.1899 00:00:00", false}, // within half a millisecond of midnight
        {1.0 - 0.6 / 86400000.0, "30.12.1899 23:59:59", false},
        {2.5, "01.01.1900 12:00:00", true},
        {-1.0, "29.12.1899", true},
        {-1.25, "29.12.1899 06:00:00", true},
        {-2.75, "28.12.1899 18:00:00", true},
        {-0.9999999999, "29.12.1899 00:00:00", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DateTimeToTextValue(c.value), QString::fromLatin1(c.text)) << c.value;
        // The text holds whole seconds at most, so values that were rounded or cut cannot be
        // recovered from it and are checked in one direction only.
        if (c.readsBack) {
            EXPECT_DOUBLE_EQ(TextToDateTime(QString::fromLatin1(c.text)), c.value) << c.text;
        }
    }
    FormatSettings() = saved;
}

// The text form names the days from 1 January 0001 to 31 December 9999;
// a value beyond them, after the rounding to the millisecond, raises the
// conversion error instead of showing a year out of that range.
TEST(ValueTexts, DatesAtTheEndsOfTheRangeAndBeyond)
{
    TFormatSettings saved = FormatSettings();
    FormatSettings().ShortDateFormat = QStringLiteral("dd.MM.yyyy");
    FormatSettings().LongTimeFormat = QStringLiteral("HH:mm:ss");
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const double lastSecond = 2958465.0 + 86399.0 / 86400.0;
    struct Case { double value; const char* text; };  // text nil: raises
    // Since the fraction runs forward for negative values too, the first day reaches below its own
    // number: -693593.5 is noon of 01.01.0001, and values down to just above -693594 still belong
    // to that day. On the upper side the last day runs from 2958465 to just under 2958466.
    const Case cases[] = {
        {-693593.0, "01.01.0001"},
        {-693593.5, "01.01.0001 12:00:00"},
        {-693593.0 - 86399.0 / 86400.0, "01.01.0001 23:59:59"},
        {-693593.9999999999, nullptr},  // rounds to the day before
        {-693594.0, nullptr},
        {2958465.0, "31.12.9999"},
        {lastSecond, "31.12.9999 23:59:59"},
        {2958465.9999999999, nullptr},  // rounds to the day after
        {2958466.0, nullptr},
        {1e300, nullptr},
        {-1e300, nullptr},
        {1e15, nullptr},
        {inf, nullptr},
        {-inf, nullptr},
        {nan, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        if (c.text) {
            EXPECT_EQ(DateTimeToTextValue(c.value), QString::fromLatin1(c.text));
            EXPECT_DOUBLE_EQ(TextToDateTime(QString::fromLatin1(c.text)), c.value);
            continue;
        }
        // The exception is caught by hand because its message is checked as well; a conversion
        // that returns normally is reported with the text it produced.
        try {
            const QString shown = DateTimeToTextValue(c.value);
            ADD_FAILURE() << "shown as " << shown.toStdString();
        } catch (const EConvertError& e) {
            // The message quotes the value through FloatToText, so the expected text follows the
            // same format settings as the conversion, also for infinities and NaN.
            EXPECT_EQ(e.Message(), QStringLiteral("'%1' is not a valid date and time").arg(FloatToText(c.value)));
        }
    }
    FormatSettings() = saved;
}

TEST(ValueTexts, IntegersFloatsBooleansAndDates)
{
    TFormatSettings saved = FormatSettings();
    // The comma makes the float rows below depend on the setting: a parser with a fixed point
    // would accept "3.5" and refuse "3,5".
    FormatSettings().DecimalSeparator = QLatin1Char(',');
    FormatSettings().ShortDateFormat = QStringLiteral("dd.MM.yyyy");
    FormatSettings().LongTimeFormat = QStringLiteral("HH:mm:ss");

    struct IntCase { const char* text; bool ok; int32_t value; };
    // The text must be a decimal number in full, with an optional sign. Spaces, hexadecimal and
    // exponents are refused, and 2147483648, one above the 32-bit maximum, fails instead of
    // wrapping round.
    const IntCase ints[] = {
        {"42", true, 42}, {"-7", true, -7}, {"+3", true, 3}, {"2147483647", true, 2147483647},
        {"-2147483648", true, INT32_MIN}, {"2147483648", false, 0}, {"", false, 0}, {" 1", false, 0},
        {"0x10", false, 0}, {"-", false, 0}, {"1e3", false, 0},
    };
    for (const IntCase& c : ints) {
        int32_t v = 0;
        EXPECT_EQ(TryTextToInteger(QString::fromLatin1(c.text), v), c.ok) << c.text;
        // The output is compared only after success; the test demands nothing of it when the
        // conversion fails.
        if (c.ok) {
            EXPECT_EQ(v, c.value);
        }
    }
    try {
        TextToInteger(QStringLiteral("abc"));
        ADD_FAILURE();
    } catch (const EConvertError& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("'abc' is not a valid integer value"));
    }

    struct FloatCase { const char* text; bool ok; double value; };
    // Unlike integers, floats may have spaces around them. One side of the separator may be empty,
    // as in ",5", but not both, and an exponent needs digits. A point is refused both as decimal
    // and as thousands separator.
    const FloatCase floats[] = {
        {"3,5", true, 3.5}, {" -2,25 ", true, -2.25}, {"1E20", true, 1e20}, {"1,5e-3", true, 0.0015},
        {"7", true, 7}, {",5", true, 0.5}, {"3.5", false, 0}, {"1.000,5", false, 0}, {",", false, 0},
        {"-,", false, 0}, {"", false, 0}, {"1e", false, 0}, {"1,2,3", false, 0},
    };
    for (const FloatCase& c : floats) {
        double v = 0;
        EXPECT_EQ(TryTextToFloat(QString::fromLatin1(c.text), v), c.ok) << c.text;
        if (c.ok) {
            EXPECT_DOUBLE_EQ(v, c.value) << c.text;
        }
    }
    double v = 0;
    EXPECT_TRUE(TryTextToFloat(QStringLiteral("nan"), v));
    // NaN is unequal even to itself, so it needs isnan instead of a comparison.
    EXPECT_TRUE(std::isnan(v));
    EXPECT_TRUE(TryTextToFloat(QStringLiteral("-INF"), v));
    EXPECT_TRUE(std::isinf(v) && v < 0);
    EXPECT_EQ(FloatToText(2.5), QStringLiteral("2,5"));
    // FloatToText keeps 15 significant digits, so one third comes back as 0.333333333333333. That
    // is about six representable steps from 1.0 / 3.0, more than the four EXPECT_DOUBLE_EQ allows,
    // so the check does tell the two apart.
    EXPECT_DOUBLE_EQ(TextToFloat(FloatToText(1.0 / 3.0)), 0.333333333333333);

    struct BoolCase { const char* text; bool ok; bool value; };
    // The words are accepted in either case; other text is read as a number, where nonzero means
    // true. "2,5" shows that this number follows the decimal separator too.
    const BoolCase bools[] = {
        {"TRUE", true, true}, {"false", true, false}, {"0", true, false}, {"-1", true, true},
        {"2,5", true, true}, {"yes", false, false}, {"", false, false},
    };
    for (const BoolCase& c : bools) {
        if (c.ok) {
            EXPECT_EQ(TextToBoolean(QString::fromLatin1(c.text)), c.value) << c.text;
        } else {
            EXPECT_THROW(TextToBoolean(QString::fromLatin1(c.text)), EConvertError) << c.text;
        }
    }
    EXPECT_EQ(BooleanToText(true), QStringLiteral("True"));

    // A value without a fraction shows the date alone, and a date without a time reads back as a
    // whole number, as 31.12.1899 does below with 1.0.
    EXPECT_EQ(DateTimeToTextValue(0), QStringLiteral("30.12.1899"));
    EXPECT_EQ(DateTimeToTextValue(2.5), QStringLiteral("01.01.1900 12:00:00"));
    EXPECT_DOUBLE_EQ(TextToDateTime(QStringLiteral("01.01.1900 12:00:00")), 2.5);
    EXPECT_DOUBLE_EQ(TextToDateTime(QStringLiteral("31.12.1899")), 1.0);
    EXPECT_THROW(TextToDateTime(QStringLiteral("yesterday")), EConvertError);
    FormatSettings() = saved;
}
