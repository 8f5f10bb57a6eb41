// Helpers of the engine tests: fixed format settings and time zone for the
// length of one test, and the text distance as its plain recurrence gives it.
#pragma once

#include "platform/FormatSettings.h"

#include <QByteArray>
#include <QString>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <vector>

// Uses a fixed, locale-independent date and number format while it lives.
class FixedFormatSettings {
public:
    FixedFormatSettings()
        : m_saved(FormatSettings())
    {
        FormatSettings().DecimalSeparator = u'.';
        FormatSettings().ThousandSeparator = u',';
        FormatSettings().ShortDateFormat = QStringLiteral("yyyy-MM-dd");
        FormatSettings().LongTimeFormat = QStringLiteral("HH:mm:ss");
    }
    ~FixedFormatSettings() { FormatSettings() = m_saved; }

private:
    TFormatSettings m_saved;
};

// Runs the test in the given POSIX time zone (e.g. "CET-1CEST,M3.5.0,M10.5.0/3").
class FixedTimeZone {
public:
    explicit FixedTimeZone(const char* tz)
        : m_had(std::getenv("TZ") != nullptr), m_saved(m_had ? std::getenv("TZ") : "")
    {
        setenv("TZ", tz, 1);
        tzset();
    }
    ~FixedTimeZone()
    {
        if (m_had)
            setenv("TZ", m_saved.constData(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    bool m_had;
    QByteArray m_saved;
};

// The distance of two texts (insertions, deletions, substitutions and
// transpositions of neighbours, on UTF-16 units, case-sensitive) as the
// plain recurrence gives it, over every cell: what the bounded and trimmed
// computations are held against. Takes |a| x |b| cells of memory.
inline std::int32_t PlainDistance(const QString& a, const QString& b)
{
    const QString& s = a.size() >= b.size() ? a : b;
    const QString& t = a.size() >= b.size() ? b : a;
    std::vector<std::vector<std::int32_t>> d(size_t(s.size()) + 1, std::vector<std::int32_t>(size_t(t.size()) + 1));
    for (qsizetype i = 0; i <= s.size(); ++i)
        for (qsizetype j = 0; j <= t.size(); ++j) {
            std::int32_t& v = d[size_t(i)][size_t(j)];
            if (i == 0 || j == 0)
                v = std::int32_t(i + j);
            else if (s[i - 1] == t[j - 1] || (i >= 2 && j >= 2 && s[i - 1] == t[j - 2] && t[j - 1] == s[i - 2]))
                v = d[size_t(i - 1)][size_t(j - 1)];
            else
                v = 1 + std::min({d[size_t(i)][size_t(j - 1)], d[size_t(i - 1)][size_t(j - 1)], d[size_t(i - 1)][size_t(j)]});
        }
    return d.back().back();
}

// The similarity of two texts from the plain distance: 1 when they are
// equal without regard to the case of ASCII letters, else 1 - distance / the
// longer length.
inline double PlainTextSimilarity(const QString& a, const QString& b)
{
    const auto upper = [](QChar c) {
        return c >= u'a' && c <= u'z' ? QChar(c.unicode() - 32) : c;
    };
    if (a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                           [&](QChar x, QChar y) { return upper(x) == upper(y); }))
        return 1;
    return 1 - double(PlainDistance(a, b)) / double(std::max(a.size(), b.size()));
}
