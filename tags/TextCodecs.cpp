// Text decoders of the tag readers and the ASCII-only case rules.
#include "tags/TextCodecs.h"

namespace qm::tags {

namespace {

// Windows-1252 for 0x80..0x9F; the unassigned codes keep their own value.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// Decodes one UTF-8 sequence at data[i]; returns its length, 0 when malformed.
size_t utf8Sequence(const uint8_t* data, size_t size, size_t i, char32_t& cp)
{
    // The caller must keep i below size, since the lead byte is read before any length check.
    uint8_t b0 = data[i];
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    }
    size_t len;
    // The smallest code point that needs a sequence of this length; a smaller result is an
    // overlong form. C0 80 decodes to 0, below 0x80, and is refused at the end.
    char32_t min;
    if ((b0 & 0xE0) == 0xC0) {
        len = 2; min = 0x80; cp = b0 & 0x1F;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3; min = 0x800; cp = b0 & 0x0F;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4; min = 0x10000; cp = b0 & 0x07;
    } else {
        return 0;
    }
    // Written as a subtraction because i is below size and cannot wrap, whereas i + len could.
    if (len > size - i)
        return 0;
    for (size_t k = 1; k < len; ++k) {
        uint8_t b = data[i + k];
        if ((b & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (b & 0x3F);
    }
    // Surrogates pass the bit checks above and are caught only here: ED A0 80 gives 0xD800.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return len;
}

// Units are built by shifting single bytes, so neither the alignment of data nor the byte order of
// the machine matters. Surrogates are not checked for pairing; a lone one reaches the result as it
// is.
QString decodeUtf16(const uint8_t* data, size_t size, bool bigEndian)
{
    size_t units = size / 2;
    QString out(static_cast<qsizetype>(units), Qt::Uninitialized);
    char16_t* dst = reinterpret_cast<char16_t*>(out.data());
    for (size_t k = 0; k < units; ++k) {
        uint8_t a = data[2 * k], b = data[2 * k + 1];
        dst[k] = bigEndian ? char16_t((a << 8) | b) : char16_t((b << 8) | a);
    }
    return out;
}

const uint8_t* bytesOf(const QByteArray& b)
{
    return reinterpret_cast<const uint8_t*>(b.constData());
}

} // namespace

size_t utf8SequenceLength(const uint8_t* data, size_t size, size_t i)
{
    char32_t cp;
    return utf8Sequence(data, size, i, cp);
}

bool isValidUtf8(const uint8_t* data, size_t size)
{
    char32_t cp;
    for (size_t i = 0; i < size;) {
        size_t len = utf8Sequence(data, size, i, cp);
        if (!len)
            return false;
        i += len;
    }
    return true;
}

// Empty input and malformed input both give an empty string, so a caller that must tell them apart
// needs isValidUtf8.
QString decodeUtf8Strict(const uint8_t* data, size_t size)
{
    QString out;
    // Enough for any input: a sequence never yields more UTF-16 units than it has bytes, four
    // bytes giving two units.
    out.reserve(static_cast<qsizetype>(size));
    char32_t cp;
    for (size_t i = 0; i < size;) {
        size_t len = utf8Sequence(data, size, i, cp);
        if (!len)
            return QString();
        if (cp >= 0x10000) {
            // Splits the code point into a surrogate pair. U+1F600 leaves v = 0xF600, whose top
            // bits 0x3D give D83D and whose low ten bits 0x200 give DE00.
            char32_t v = cp - 0x10000;
            out.append(QChar(char16_t(0xD800 + (v >> 10))));
            out.append(QChar(char16_t(0xDC00 + (v & 0x3FF))));
        } else {
            out.append(QChar(char16_t(cp)));
        }
        i += len;
    }
    return out;
}

QString decodeUtf8Strict(const QByteArray& bytes)
{
    return decodeUtf8Strict(bytesOf(bytes), static_cast<size_t>(bytes.size()));
}

QString decodeLatin1(const uint8_t* data, size_t size)
{
    QString out(static_cast<qsizetype>(size), Qt::Uninitialized);
    char16_t* dst = reinterpret_cast<char16_t*>(out.data());
    for (size_t k = 0; k < size; ++k)
        dst[k] = data[k];
    return out;
}

QString decodeLatin1(const QByteArray& bytes)
{
    return decodeLatin1(bytesOf(bytes), static_cast<size_t>(bytes.size()));
}

QString decodeAnsi(const uint8_t* data, size_t size)
{
    QString out(static_cast<qsizetype>(size), Qt::Uninitialized);
    char16_t* dst = reinterpret_cast<char16_t*>(out.data());
    for (size_t k = 0; k < size; ++k) {
        uint8_t b = data[k];
        // Only 80 to 9F go through the table, 0x80 taking entry 0; the other bytes equal their
        // code point, as in Latin-1.
        dst[k] = (b >= 0x80 && b < 0xA0) ? kCp1252High[b - 0x80] : char16_t(b);
    }
    return out;
}

QString decodeAnsi(const QByteArray& bytes)
{
    return decodeAnsi(bytesOf(bytes), static_cast<size_t>(bytes.size()));
}

// Works on UTF-16 units, so a character outside the basic plane becomes two question marks, one
// per surrogate.
QByteArray encodeAnsi(QStringView text)
{
    QByteArray out;
    out.reserve(text.size());
    for (QChar qc : text) {
        char16_t c = qc.unicode();
        // U+0080 to U+009F are left out here because those bytes mean other characters. The table
        // search still finds the unassigned ones: U+0081 is entry 1 and gives byte 0x81, while
        // U+0080 is in no entry and becomes a question mark.
        if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
            out.append(static_cast<char>(c));
            continue;
        }
        char mapped = '?';
        for (int k = 0; k < 32; ++k) {
            if (kCp1252High[k] == c) {
                mapped = static_cast<char>(0x80 + k);
                break;
            }
        }
        out.append(mapped);
    }
    return out;
}

QString decodeUtf16LE(const uint8_t* data, size_t size) { return decodeUtf16(data, size, false); }
QString decodeUtf16BE(const uint8_t* data, size_t size) { return decodeUtf16(data, size, true); }

QString decodeUtf16LE(const QByteArray& bytes)
{
    return decodeUtf16(bytesOf(bytes), static_cast<size_t>(bytes.size()), false);
}

QString decodeUtf16BE(const QByteArray& bytes)
{
    return decodeUtf16(bytesOf(bytes), static_cast<size_t>(bytes.size()), true);
}

char16_t asciiUpper(char16_t c)
{
    return (c >= u'a' && c <= u'z') ? char16_t(c - 32) : c;
}

char16_t asciiLower(char16_t c)
{
    return (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c;
}

QString asciiUpper(QStringView text)
{
    QString out = text.toString();
    for (QChar& c : out)
        c = QChar(asciiUpper(c.unicode()));
    return out;
}

QString asciiUpper(const QString& text)
{
    // The first a-z found hands the whole text to the copying overload. The explicit QStringView
    // selects it; passing text itself would call this function again without end.
    for (const QChar c : text)
        if (c.unicode() >= u'a' && c.unicode() <= u'z')
            return asciiUpper(QStringView(text));
    return text;
}

QString asciiLower(QStringView text)
{
    QString out = text.toString();
    for (QChar& c : out)
        c = QChar(asciiLower(c.unicode()));
    return out;
}

bool asciiEqualsNoCase(QStringView a, QStringView b)
{
    // Comparing lengths first is sound because ASCII case changes never alter the length, and it
    // keeps b[k] in range below.
    if (a.size() != b.size())
        return false;
    for (qsizetype k = 0; k < a.size(); ++k) {
        if (asciiUpper(a[k].unicode()) != asciiUpper(b[k].unicode()))
            return false;
    }
    return true;
}

qsizetype asciiIndexOfNoCase(QStringView haystack, QStringView needle, qsizetype from)
{
    if (from < 0)
        from = 0;
    // The bound keeps each slice inside the haystack, so a start past the end or a longer needle
    // gives -1. An empty needle matches at from when that is within the text.
    for (qsizetype i = from; i + needle.size() <= haystack.size(); ++i) {
        if (asciiEqualsNoCase(haystack.mid(i, needle.size()), needle))
            return i;
    }
    return -1;
}

} // namespace qm::tags
