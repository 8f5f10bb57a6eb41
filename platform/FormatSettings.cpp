// The program-wide number and date formats.
#include "platform/FormatSettings.h"

#include <QDateTime>
#include <QLocale>

namespace {

// Removes the time-zone field ("t", "tt", ...) of a Qt time format, with the
// blanks that separate it, leaving quoted literal text alone.
QString withoutTimeZone(const QString& format)
{
    QString out;
    bool quoted = false;
    for (qsizetype i = 0; i < format.size(); ++i) {
        const QChar c = format.at(i);
        if (c == u'\'') {
            // The quote is copied as well as flipping the flag, so literals stay quoted in the
            // result; a doubled quote flips twice and changes nothing.
            quoted = !quoted;
            out += c;
        } else if (!quoted && c == u't') {
            // Skips the rest of the run, so "tttt" goes as one field.
            while (i + 1 < format.size() && format.at(i + 1) == u't')
                ++i;
        } else {
            out += c;
        }
    }
    // "HH:mm:ss t" has become "HH:mm:ss " by now; this trims the blank left behind, or merges the
    // two around a zone in the middle.
    return out.simplified();
}

} // namespace

TFormatSettings FormatSettingsFromLocale(const QLocale& locale)
{
    TFormatSettings s;
    const QString decimal = locale.decimalPoint();
    const QString group = locale.groupSeparator();
    // The locale gives strings but the field holds one QChar, so only the first is kept.
    s.DecimalSeparator = decimal.isEmpty() ? QChar(u'.') : decimal.at(0);
    s.ThousandSeparator = group.isEmpty() ? QChar(u',') : group.at(0);
    s.ShortDateFormat = locale.dateFormat(QLocale::ShortFormat);
    s.LongTimeFormat = withoutTimeZone(locale.timeFormat(QLocale::LongFormat));
    if (s.LongTimeFormat.isEmpty())
        s.LongTimeFormat = QStringLiteral("HH:mm:ss");
    return s;
}

TFormatSettings& FormatSettings()
{
    // Built once, on the first call; later changes go through the returned reference.
    static TFormatSettings settings = FormatSettingsFromLocale(QLocale::system());
    return settings;
}

QString DateTimeToText(const QDateTime& value)
{
    const TFormatSettings& s = FormatSettings();
    return value.toString(s.ShortDateFormat + u' ' + s.LongTimeFormat);
}
