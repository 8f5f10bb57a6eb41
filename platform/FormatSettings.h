// The one set of number and date formats that every text of Quavermint follows:
// the engine's log lines and file dates, the tag reader's size texts and the
// grids. Filled from the user's locale at first use; tests set it explicitly.
#pragma once

#include <QChar>
#include <QString>

class QDateTime;
class QLocale;

struct TFormatSettings {
    QChar DecimalSeparator;
    QChar ThousandSeparator;
    QString ShortDateFormat;  // QDateTime format syntax, e.g. "dd.MM.yyyy"
    QString LongTimeFormat;   // with seconds and no time zone, e.g. "HH:mm:ss"
};

// The program's settings. Changed only on the main thread while no worker
// runs (at start, or by a test); read from any thread.
TFormatSettings& FormatSettings();

// The settings a locale gives. Its long time format is taken without the
// time-zone field, which the locale's own long format carries.
TFormatSettings FormatSettingsFromLocale(const QLocale& locale);

// A date and time as short date, a blank and long time, in the program's settings.
QString DateTimeToText(const QDateTime& value);
