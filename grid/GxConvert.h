// Text forms of the values that grid cells and edits hold: integers, floats,
// Booleans, date-times and GUIDs, in the program's format settings. A text
// that is not a valid value raises EConvertError with the message users see.
#pragma once

#include <QString>

#include <cstdint>
#include <stdexcept>

class EConvertError : public std::runtime_error {
public:
    explicit EConvertError(const QString& message);
    QString Message() const { return QString::fromUtf8(what()); }
};

// An optional sign and decimal digits in the 32-bit range; nothing else.
int32_t TextToInteger(const QString& text);
bool TryTextToInteger(const QString& text, int32_t& value);
// A float as an integer: the nearest one with halves to even, or truncated
// toward zero. A value outside the 32-bit range, or not a number, raises the
// integer conversion error: the plain conversion is undefined there.
int32_t FloatToInteger(double value, bool truncate = false);
// Blanks around the text, an optional sign, digits with at most one decimal
// separator (the format settings'), an optional exponent; "NAN", "INF" and
// "-INF" in any case. No thousand separators.
double TextToFloat(const QString& text);
bool TryTextToFloat(const QString& text, double& value);
// The general float text (15 significant digits) with the settings' separator.
QString FloatToText(double value);
// "True"/"False" in any case, or a number (non-zero is True).
bool TextToBoolean(const QString& text);
QString BooleanToText(bool value);
// Days since 30 December 1899 with the time as the fraction; the short date,
// then a blank and the long time unless the time is exactly midnight.
QString DateTimeToTextValue(double value);
double TextToDateTime(const QString& text);
bool TryTextToDateTime(const QString& text, double& value);
