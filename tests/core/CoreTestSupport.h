// Helpers of the engine tests: fixed format settings and time zone for the
// length of one test.
#pragma once

#include "platform/FormatSettings.h"

#include <QByteArray>

#include <cstdlib>
#include <ctime>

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
