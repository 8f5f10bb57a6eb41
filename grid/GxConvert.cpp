// Text forms of the values that grid cells and edits hold.
#include "grid/GxConvert.h"

#include "core/services/VXUtils.h"
#include "platform/FormatSettings.h"

#include <QDate>
#include <QDateTime>
#include <QTime>

#include <cmath>
#include <cstdlib>
#include <limits>

namespace {

const QDate kDayZero(1899, 12, 30);
constexpr double kMsPerDay = 86400000.0;
// The first and the last day a date text can name, counted from day zero:
// 1 January 0001 and 31 December 9999.
constexpr qint64 kFirstDay = -693593;
constexpr qint64 kLastDay = 2958465;

[[noreturn]] void Fail(const char* pattern, const QString& text)
{
    throw EConvertError(QString::fromLatin1(pattern).arg(text));
}

} // namespace

EConvertError::EConvertError(const QString& message)
    : std::runtime_error(message.toStdString())
{
}

bool TryTextToInteger(const QString& text, int32_t& value)
{
    qsizetype i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == QLatin1Char('+') || text[i] == QLatin1Char('-'))) {
        negative = text[i] == QLatin1Char('-');
        ++i;
    }
    if (i >= text.size())
        return false;
    int64_t v = 0;
    for (; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
        v = v * 10 + (c.unicode() - '0');
        if (v > int64_t(std::numeric_limits<int32_t>::max()) + 1)
            return false;
    }
    if (negative)
        v = -v;
    if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
        return false;
    value = int32_t(v);
    return true;
}

int32_t FloatToInteger(double value, bool truncate)
{
    const double r = truncate ? std::trunc(value) : std::nearbyint(value);
    if (!(r >= double(std::numeric_limits<int32_t>::min()) && r <= double(std::numeric_limits<int32_t>::max())))
        Fail("'%1' is not a valid integer value", FloatToText(value));
    return int32_t(r);
}

int32_t TextToInteger(const QString& text)
{
    int32_t v = 0;
    if (!TryTextToInteger(text, v))
        Fail("'%1' is not a valid integer value", text);
    return v;
}

bool TryTextToFloat(const QString& text, double& value)
{
    const QString t = text.trimmed();
    const QString upper = t.toUpper();
    if (upper == QLatin1String("NAN")) {
        value = std::numeric_limits<double>::quiet_NaN();
        return true;
    }
    if (upper == QLatin1String("INF") || upper == QLatin1String("+INF")) {
        value = std::numeric_limits<double>::infinity();
        return true;
    }
    if (upper == QLatin1String("-INF")) {
        value = -std::numeric_limits<double>::infinity();
        return true;
    }
    const QChar sep = FormatSettings().DecimalSeparator;
    // Rebuilt in C form for strtod, after checking the shape ourselves.
    QByteArray c;
    qsizetype i = 0;
    if (i < t.size() && (t[i] == QLatin1Char('+') || t[i] == QLatin1Char('-')))
        c.append(char(t[i++].unicode()));
    int digits = 0;
    bool seenSep = false;
    for (; i < t.size(); ++i) {
        const QChar ch = t[i];
        if (ch.isDigit() && ch.unicode() < 128) {
            c.append(char(ch.unicode()));
            ++digits;
        } else if (ch == sep && !seenSep) {
            seenSep = true;
            c.append('.');
        } else {
            break;
        }
    }
    if (digits == 0)
        return false;
    if (i < t.size() && (t[i] == QLatin1Char('e') || t[i] == QLatin1Char('E'))) {
        c.append('e');
        ++i;
        if (i < t.size() && (t[i] == QLatin1Char('+') || t[i] == QLatin1Char('-')))
            c.append(char(t[i++].unicode()));
        int expDigits = 0;
        for (; i < t.size() && t[i].isDigit() && t[i].unicode() < 128; ++i, ++expDigits)
            c.append(char(t[i].unicode()));
        if (expDigits == 0)
            return false;
    }
    if (i != t.size())
        return false;
    char* end = nullptr;
    double v = std::strtod(c.constData(), &end);
    if (!end || *end != '\0')
        return false;
    if (std::isinf(v)) {
        // The general format rounds the largest doubles to 15 digits, which
        // lands just past the range ("1.79769313486232E308"): such a text is
        // the largest value, so what is written reads back. Beyond that
        // rounding a number is out of range.
        const long double wide = std::strtold(c.constData(), nullptr);
        constexpr long double kRoundingOfLargest = 1e-14L;
        if (std::fabs(wide) > std::numeric_limits<double>::max() * (1 + kRoundingOfLargest))
            return false;
        v = std::copysign(std::numeric_limits<double>::max(), v);
    }
    value = v;
    return true;
}

double TextToFloat(const QString& text)
{
    double v = 0;
    if (!TryTextToFloat(text, v))
        Fail("'%1' is not a valid floating point value", text);
    return v;
}

QString FloatToText(double value)
{
    return FloatToStrSep(value, FormatSettings().DecimalSeparator);
}

bool TextToBoolean(const QString& text)
{
    if (text.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0)
        return true;
    if (text.compare(QLatin1String("False"), Qt::CaseInsensitive) == 0)
        return false;
    double v = 0;
    if (TryTextToFloat(text, v))
        return v != 0;
    Fail("'%1' is not a valid boolean value", text);
}

QString BooleanToText(bool value)
{
    return value ? QStringLiteral("True") : QStringLiteral("False");
}

QString DateTimeToTextValue(double value)
{
    // The whole value is rounded to the millisecond before it is split, so a
    // time within half a millisecond of midnight carries into the next day
    // instead of showing the day it is about to leave at 00:00:00. Before day
    // zero the date is the whole part toward zero and the fraction is the time
    // of that day: -1.25 is 29 December 1899, 06:00.
    //
    // Only the days from 1 January 0001 to 31 December 9999 have a text that
    // reads back (a four-digit year); a value outside them (or NaN, an
    // infinity) raises the conversion error, as a text that is no date does,
    // instead of showing a year far out of range.
    const qint64 msPerDay = qint64(kMsPerDay);
    const double rounded = std::nearbyint(value * kMsPerDay);
    if (!(rounded > double(kFirstDay - 1) * kMsPerDay && rounded < double(kLastDay + 1) * kMsPerDay))
        Fail("'%1' is not a valid date and time", FloatToText(value));
    const qint64 total = qint64(rounded);
    const QDate date = kDayZero.addDays(total / msPerDay);
    const qint64 ms = std::llabs(total % msPerDay);
    const TFormatSettings& fs = FormatSettings();
    QString text = date.toString(fs.ShortDateFormat);
    if (value != std::trunc(value))
        text += QLatin1Char(' ') + QTime(0, 0).addMSecs(int(ms)).toString(fs.LongTimeFormat);
    return text;
}

bool TryTextToDateTime(const QString& text, double& value)
{
    const TFormatSettings& fs = FormatSettings();
    const QString t = text.trimmed();
    QDate date = QDate::fromString(t, fs.ShortDateFormat);
    QTime time(0, 0);
    if (!date.isValid()) {
        const qsizetype blank = t.indexOf(QLatin1Char(' '));
        if (blank < 0)
            return false;
        date = QDate::fromString(t.left(blank), fs.ShortDateFormat);
        time = QTime::fromString(t.mid(blank + 1), fs.LongTimeFormat);
        if (!date.isValid() || !time.isValid())
            return false;
    }
    // The time of a day before day zero counts away from zero, as the text
    // form splits it.
    const double days = double(kDayZero.daysTo(date));
    const double fraction = time.msecsSinceStartOfDay() / kMsPerDay;
    value = days < 0 ? days - fraction : days + fraction;
    return true;
}

double TextToDateTime(const QString& text)
{
    double v = 0;
    if (!TryTextToDateTime(text, v))
        Fail("'%1' is not a valid date and time", text);
    return v;
}
