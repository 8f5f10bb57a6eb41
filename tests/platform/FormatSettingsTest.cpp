// The shared format settings: what a locale gives, and the date-time text.
#include <gtest/gtest.h>

#include "platform/FormatSettings.h"

#include <QDateTime>
#include <QLocale>

// Checks two sides of the shared format settings: what is derived from a locale, and the text
// built from the program-wide settings. The second test changes state that the whole process
// shares, so it saves that state first and puts it back last.
TEST(FormatSettings, FromLocaleHasSecondsAndNoTimeZone)
{
    struct Case { QLocale locale; QChar decimal; QChar thousand; };
    const Case cases[] = {
        {QLocale(QLocale::German, QLocale::Germany), u',', u'.'},
        {QLocale(QLocale::English, QLocale::UnitedStates), u'.', u','},
        {QLocale::c(), u'.', u','},
    };
    for (const Case& c : cases) {
        const TFormatSettings s = FormatSettingsFromLocale(c.locale);
        EXPECT_EQ(s.DecimalSeparator, c.decimal) << c.locale.name().toStdString();
        EXPECT_EQ(s.ThousandSeparator, c.thousand) << c.locale.name().toStdString();
        EXPECT_TRUE(s.LongTimeFormat.contains(QStringLiteral("ss"))) << s.LongTimeFormat.toStdString();
        // In Qt time formats an unquoted t stands for the time zone, so none may remain in the
        // pattern.
        EXPECT_FALSE(s.LongTimeFormat.contains(u't')) << s.LongTimeFormat.toStdString();
        EXPECT_FALSE(s.ShortDateFormat.isEmpty());
    }
}

TEST(FormatSettings, DateTimeTextFollowsTheProgramSettings)
{
    const TFormatSettings saved = FormatSettings();
    // FormatSettings() hands out the shared object itself, so this assignment is what
    // DateTimeToText sees.
    FormatSettings().ShortDateFormat = QStringLiteral("dd.MM.yyyy");
    FormatSettings().LongTimeFormat = QStringLiteral("HH:mm:ss");
    const QDateTime t(QDate(2021, 6, 15), QTime(14, 5, 9));
    EXPECT_EQ(DateTimeToText(t), QStringLiteral("15.06.2021 14:05:09"));
    FormatSettings() = saved;
}
