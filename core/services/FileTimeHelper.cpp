// File-time conversions and comparison.
#include "core/services/FileTimeHelper.h"

#include "platform/FormatSettings.h"

#include <QDateTime>

#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string>

namespace {

constexpr uint64_t kTicksPerMillisecond = 10000;
constexpr uint64_t kMillisecondsPerDay = 86400000;
constexpr uint64_t kFirstInvalidValue = uint64_t(1) << 63;

struct CalendarTime {
    int64_t year;
    int32_t month, day, hour, minute, second, millisecond;
};

// Days from 1970-01-01 to a proleptic Gregorian date, and back.
constexpr int64_t daysFromCivil(int64_t y, int64_t m, int64_t d)
{
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

void civilFromDays(int64_t z, int64_t& y, int32_t& m, int32_t& d)
{
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    d = int32_t(doy - (153 * mp + 2) / 5 + 1);
    m = int32_t(mp < 10 ? mp + 3 : mp - 9);
    y = yoe + era * 400 + (m <= 2);
}

constexpr int64_t kDays1601To1970 = -daysFromCivil(1601, 1, 1);
constexpr int64_t kDays1601To1899 = daysFromCivil(1899, 12, 30) - daysFromCivil(1601, 1, 1);

CalendarTime breakDown(uint64_t ticks)
{
    const uint64_t ms = ticks / kTicksPerMillisecond;
    const uint64_t days = ms / kMillisecondsPerDay;
    uint64_t rest = ms % kMillisecondsPerDay;
    CalendarTime t{};
    civilFromDays(int64_t(days) - kDays1601To1970, t.year, t.month, t.day);
    t.millisecond = int32_t(rest % 1000);
    rest /= 1000;
    t.second = int32_t(rest % 60);
    rest /= 60;
    t.minute = int32_t(rest % 60);
    t.hour = int32_t(rest / 60);
    return t;
}

// Days since 1899-12-30 plus the time of day; before that day the time of
// day counts away from zero (-1.25 is 29 December 1899, 06:00), as the
// date-time values kept in the settings always have.
double dateTimeValue(uint64_t ticks)
{
    const uint64_t ms = ticks / kTicksPerMillisecond;
    const int64_t day = int64_t(ms / kMillisecondsPerDay) - kDays1601To1899;
    const double fraction = double(ms % kMillisecondsPerDay) / double(kMillisecondsPerDay);
    return day >= 0 ? double(day) + fraction : double(day) - fraction;
}

} // namespace

QString FileTimeToText(FILETIME value)
{
    return QString::number(int32_t(value.Low)) + u',' + QString::number(int32_t(value.High));
}

int32_t CompareFileTimes(FILETIME a, FILETIME b)
{
    const CalendarTime x = breakDown(a.Value());
    const CalendarTime y = breakDown(b.Value());
    if (x.year != y.year)
        return int32_t(x.year - y.year);
    if (x.month != y.month)
        return x.month - y.month;
    if (x.day != y.day)
        return x.day - y.day;
    if (x.hour != y.hour)
        return x.hour - y.hour;
    if (x.minute != y.minute)
        return x.minute - y.minute;
    if (x.second != y.second)
        return x.second - y.second;
    return x.millisecond - y.millisecond;
}

QString FileTimeToLocalText(FILETIME value)
{
    const QString unknown = QStringLiteral("Unknown.");
    const uint64_t ticks = value.Value();
    if (ticks >= kFirstInvalidValue)
        return unknown;
    const int64_t msSinceUnix = int64_t(ticks / kTicksPerMillisecond) - kFileTimeUnixEpochSeconds * 1000;
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(msSinceUnix, Qt::LocalTime);
    if (!local.isValid())
        return unknown;
    return DateTimeToText(local);
}

double DateTimeValueNow()
{
    const QDateTime now = QDateTime::currentDateTime();
    const int64_t localMs = now.toMSecsSinceEpoch() + int64_t(now.offsetFromUtc()) * 1000;
    return dateTimeValue(uint64_t(localMs + kFileTimeUnixEpochSeconds * 1000) * kTicksPerMillisecond);
}

namespace {

// The offset of local time from UTC now, in file-time ticks. Asking the
// time-zone database reads the zone file's status each time, which made a
// filtered walk of many files slow: the answer is kept for the rest of the
// second, and asked again at once when TZ changes.
int64_t CurrentBiasTicks()
{
    static std::mutex guard;  // guards the three values below
    static time_t keptSecond = -1;
    static std::string keptZone;
    static int64_t keptBias = 0;
    const time_t second = std::time(nullptr);
    const char* tz = std::getenv("TZ");
    const std::string zone = tz ? std::string("=") + tz : std::string();
    const std::lock_guard<std::mutex> lock(guard);
    if (second != keptSecond || zone != keptZone) {
        keptBias = int64_t(QDateTime::currentDateTime().offsetFromUtc()) * 10000000;
        keptSecond = second;
        keptZone = zone;
    }
    return keptBias;
}

} // namespace

double FileTimeToLocalDateTime(FILETIME value)
{
    const uint64_t ticks = value.Value();
    if (ticks == 0)
        return 0;
    if (ticks >= kFirstInvalidValue)
        return DateTimeValueNow();
    const int64_t bias = CurrentBiasTicks();
    if (bias > 0 && int64_t(ticks) > INT64_MAX - bias)
        return DateTimeValueNow();
    const int64_t local = int64_t(ticks) + bias;
    if (local < 0)
        return DateTimeValueNow();
    return dateTimeValue(uint64_t(local));
}
