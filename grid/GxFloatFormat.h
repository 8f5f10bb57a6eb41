// A number formatted by a picture, as number columns show their values:
// sections "positive;negative;zero"; "0" a digit, "#" an optional digit,
// "." the decimal separator, "," thousand grouping, "E+00"/"E-00" scientific
// notation, quoted text literal, anything else copied. The separators come
// from the format settings; halves round away from zero.
#pragma once

#include <QString>

QString FormatFloatPicture(const QString& picture, double value);
