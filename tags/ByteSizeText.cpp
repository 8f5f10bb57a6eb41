// Byte-size texts of binary tag items.
#include "tags/ByteSizeText.h"

#include "platform/FormatSettings.h"

#include <cmath>

namespace qm::tags {

QString ByteSizeText(int64_t bytes)
{
    if (bytes < 1024)
        return QString::number(bytes) + QStringLiteral(" Byte");
    static const char* const kUnits[] = {" KB", " MB", " GB", " TB", " PB", " EB", " ZB", " YB"};
    double x = static_cast<double>(bytes);
    int unit = 0;
    while (unit < 7 && x >= std::ldexp(1.0, 10 * (unit + 2)))
        ++unit;
    double q = x / std::ldexp(1.0, 10 * (unit + 1));   // 1 <= q < 1024

    // Round to four significant digits, then show two decimals. Integer
    // arithmetic keeps binary fractions from shifting a half either way.
    int intDigits = q < 10 ? 1 : q < 100 ? 2 : q < 1000 ? 3 : 4;
    int decimals = 4 - intDigits;                       // 0..3
    long long scaled = std::llround(q * std::pow(10.0, decimals));
    long long hundredths;
    if (decimals >= 2) {
        long long div = decimals == 3 ? 10 : 1;
        hundredths = (scaled + div / 2) / div;
    } else {
        hundredths = scaled * (decimals == 1 ? 10 : 100);
    }
    QString text = QString::number(hundredths / 100) + FormatSettings().DecimalSeparator
                   + QStringLiteral("%1").arg(hundredths % 100, 2, 10, QChar('0'));
    return text + QLatin1String(kUnits[unit]);
}

} // namespace qm::tags
