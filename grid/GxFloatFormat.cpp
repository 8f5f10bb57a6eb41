// The float picture formatter of the number columns.
#include "grid/GxFloatFormat.h"

#include "grid/GxConvert.h"
#include "platform/FormatSettings.h"

#include <QStringList>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Sections split at ";" outside quotes.
QStringList splitSections(const QString& picture)
{
    QStringList sections;
    QString current;
    QChar quote;
    for (QChar c : picture) {
        if (!quote.isNull()) {
            if (c == quote)
                quote = QChar();
        } else if (c == u'"' || c == u'\'') {
            quote = c;
        } else if (c == u';') {
            sections << current;
            current.clear();
            continue;
        }
        // The quote marks stay in the section, because analyse and formatSection each parse them
        // again.
        current += c;
    }
    // The tail is added even when empty, so there is at least one section and "0;" gives two.
    sections << current;
    return sections;
}

struct Picture {
    int intPlaceholders = 0;
    // Counted from the left: "#,##0" has 4 placeholders and firstIntZero 3, so at least 4 - 3 = 1
    // whole digit is shown.
    int firstIntZero = -1;     // index of the first "0" before the point
    int fracPlaceholders = 0;
    int fracRequired = 0;      // fraction places up to the last "0"
    bool thousands = false;
    bool scientific = false;
    int expDigits = 0;
};

Picture analyse(const QString& s)
{
    Picture p;
    bool point = false;
    QChar quote;
    for (qsizetype i = 0; i < s.size(); ++i) {
        const QChar c = s[i];
        if (!quote.isNull()) {
            if (c == quote)
                quote = QChar();
            continue;
        }
        if (c == u'"' || c == u'\'') {
            quote = c;
        } else if (c == u'0' || c == u'#') {
            if (point) {
                ++p.fracPlaceholders;
                // In ".0#" this ends at 1 with 2 placeholders: one place is kept, the second is
                // dropped when it is zero.
                if (c == u'0')
                    p.fracRequired = p.fracPlaceholders;
            } else {
                if (c == u'0' && p.firstIntZero < 0)
                    p.firstIntZero = p.intPlaceholders;
                ++p.intPlaceholders;
            }
        } else if (c == u'.') {
            point = true;
        } else if (c == u',') {
            if (!point)
                p.thousands = true;
        } else if ((c == u'E' || c == u'e') && i + 1 < s.size() && (s[i + 1] == u'+' || s[i + 1] == u'-')) {
            p.scientific = true;
            qsizetype j = i + 2;
            while (j < s.size() && s[j] == u'0') {
                ++p.expDigits;
                ++j;
            }
            // Placeholders after the exponent are not counted, so they neither widen the number
            // nor change its rounding.
            break;
        }
    }
    return p;
}

// The 15 significant decimal digits of |value| and the decimal exponent of
// the first one: value = 0.d1d2... x 10^(exponent + 1).
void decimalDigits(double value, QString& digits, int& exponent)
{
    char buffer[40];
    // 123.45 prints as "1.23450000000000e+02": one digit, the point, 14 digits, then the exponent
    // 2. Rounding to 15 digits here also hides binary noise, so 2.675 is later seen as an exact
    // half and gives 2.68 at two places.
    std::snprintf(buffer, sizeof buffer, "%.14e", std::fabs(value));
    digits = QString::fromLatin1(buffer, 1) + QString::fromLatin1(buffer + 2, 14);
    exponent = std::atoi(std::strchr(buffer, 'e') + 1);
}

// Keeps `keep` leading digits, rounding half away from zero; a carry out of
// the first digit raises the exponent.
void roundDigits(QString& digits, int& exponent, int keep)
{
    // The value lies below a tenth of the last shown place, as 0.001 does with one fraction place
    // (keep = -1), so it cannot round up.
    if (keep < 0) {
        digits = QStringLiteral("0");
        return;
    }
    if (keep >= digits.size())
        return;
    const bool up = digits[keep] >= u'5';
    digits.truncate(keep);
    if (!up)
        return;
    // With keep 0 this starts at -1 and goes straight to the carry: 0.06 at one place leaves no
    // digits, then becomes "1" with exponent -1, which reads 0.1.
    int i = keep - 1;
    while (i >= 0 && digits[i] == u'9') {
        digits[i] = u'0';
        --i;
    }
    if (i >= 0) {
        digits[i] = QChar(digits[i].unicode() + 1);
    } else {
        // The result is one digit longer than keep: "99" rounded up is "100". The cut to
        // fracPlaceholders in formatSection drops the surplus zero.
        digits.prepend(u'1');
        ++exponent;
    }
}

QString formatSection(const QString& s, double value)
{
    const Picture p = analyse(s);
    const TFormatSettings& fs = FormatSettings();

    QString intDigits;
    QString fracDigits;
    int shownExponent = 0;
    // Zero leaves both digit strings empty and the padding below supplies what the picture
    // demands: "0.00" gives 0.00, "#.##" gives an empty text.
    if (value != 0) {
        QString digits;
        int exponent = 0;
        decimalDigits(value, digits, exponent);
        const int intCount = p.scientific ? std::max(1, p.intPlaceholders) : exponent + 1;
        if (p.scientific) {
            shownExponent = exponent - (intCount - 1);
            roundDigits(digits, exponent, intCount + p.fracPlaceholders);
            // Uses the exponent as rounding left it: 9.99 in "0.0E+0" becomes 1.0E+1. With two
            // whole places, 12345 in "00.0E+00" gives 4 - 1 = 3, shown as 12.3E+03.
            shownExponent = exponent - (intCount - 1);
        } else {
            roundDigits(digits, exponent, exponent + 1 + p.fracPlaceholders);
        }
        const int whole = p.scientific ? intCount : exponent + 1;
        if (whole > 0) {
            intDigits = digits.left(whole);
            // Large values have more whole places than digits: 1e20 needs 21 and has 15, so six
            // zeros follow.
            intDigits += QString(std::max(0, whole - int(intDigits.size())), u'0');
            fracDigits = digits.mid(whole);
        } else {
            // Puts back the zeros after the point: 0.05 has exponent -2, so whole is -1 and one
            // zero goes before the 5.
            fracDigits = QString(-whole, u'0') + digits;
        }
    }
    while (intDigits.startsWith(u'0'))
        intDigits.remove(0, 1);
    fracDigits = fracDigits.left(p.fracPlaceholders);
    fracDigits += QString(p.fracPlaceholders - fracDigits.size(), u'0');
    while (fracDigits.size() > p.fracRequired && fracDigits.endsWith(u'0'))
        fracDigits.chop(1);
    if (p.firstIntZero >= 0) {
        const int minimum = p.intPlaceholders - p.firstIntZero;
        intDigits = QString(std::max(0, minimum - int(intDigits.size())), u'0') + intDigits;
    }

    QString out;
    int digitsLeft = int(intDigits.size());
    qsizetype nextDigit = 0;
    auto emitDigit = [&] {
        out += intDigits[nextDigit++];
        --digitsLeft;
        // The separator follows a digit when a multiple of three remains: 1234567 gets one after
        // the 1 and one after the 4.
        if (p.thousands && digitsLeft > 0 && digitsLeft % 3 == 0)
            out += fs.ThousandSeparator;
    };
    int intSeen = 0;
    int fracSeen = 0;
    bool point = false;
    QChar quote;
    for (qsizetype i = 0; i < s.size(); ++i) {
        const QChar c = s[i];
        if (!quote.isNull()) {
            if (c == quote)
                quote = QChar();
            else
                out += c;
            continue;
        }
        if (c == u'"' || c == u'\'') {
            quote = c;
        } else if ((c == u'0' || c == u'#') && !point) {
            // Placeholder k takes its digit; the first one also takes the
            // digits that have no placeholder of their own.
            const int remaining = p.intPlaceholders - intSeen;
            // With 12345 in "00-00" the first placeholder emits 1 and 2, the second 3, and the
            // rest follow the dash: 123-45. With too few digits the leading placeholders emit
            // nothing.
            while (digitsLeft > 0 && digitsLeft >= remaining)
                emitDigit();
            ++intSeen;
        } else if (c == u'0' || c == u'#') {
            if (fracSeen < fracDigits.size())
                out += fracDigits[fracSeen];
            ++fracSeen;
        } else if (c == u'.') {
            if (!point) {
                // Digits are still waiting here only when no placeholder came before the point:
                // ".00" shows 12.5 as 12.50.
                while (digitsLeft > 0)
                    emitDigit();
                if (!fracDigits.isEmpty())
                    out += fs.DecimalSeparator;
                point = true;
            }
        } else if (c == u',') {
            // grouping, placed with the digits
        } else if ((c == u'E' || c == u'e') && p.scientific && i + 1 < s.size()
                   && (s[i + 1] == u'+' || s[i + 1] == u'-')) {
            while (digitsLeft > 0)
                emitDigit();
            out += c;
            if (shownExponent < 0)
                out += u'-';
            else if (s[i + 1] == u'+')
                out += u'+';
            QString e = QString::number(std::abs(shownExponent));
            out += QString(std::max(0, p.expDigits - int(e.size())), u'0') + e;
            // Skips the sign and the exponent zeros; the loop's own step passes the E.
            i += 1 + p.expDigits;
        } else {
            out += c;
        }
    }
    // A picture without whole placeholders or a point still shows its number: an empty picture
    // gives 13 for 12.7.
    while (digitsLeft > 0)
        emitDigit();
    return out;
}

} // namespace

QString FormatFloatPicture(const QString& picture, double value)
{
    // The digit extraction needs an exponent in the printed text, which infinities and NaN do not
    // have.
    if (!std::isfinite(value))
        return FloatToText(value);
    const QStringList sections = splitSections(picture);
    QString section = sections.value(0);
    bool minus = false;
    if (value < 0) {
        // A negative section supplies its own sign: -5 in "0;(0)" gives (5). An empty one falls
        // back to the first section with a minus.
        if (sections.size() > 1 && !sections[1].isEmpty())
            section = sections[1];
        else
            minus = true;
    } else if (value == 0 && sections.size() > 2 && !sections[2].isEmpty()) {
        // Chosen by the exact value, so 0.001 stays with the first section even when it rounds to
        // zero.
        section = sections[2];
    }
    QString text = formatSection(section, value);
    // The sign is decided after rounding, so that -0.001 in "0.00" reads 0.00 and not -0.00.
    if (minus) {
        bool nonZero = false;
        for (QChar c : text)
            nonZero |= c >= u'1' && c <= u'9';
        if (nonZero)
            text.prepend(u'-');
    }
    return text;
}
