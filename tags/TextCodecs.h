// Text as tag formats store it: decoders for strict UTF-8, Latin-1, UTF-16 of
// either byte order and the single-byte "ANSI" code page (fixed to
// Windows-1252 here), and the ASCII-only case rules that tag names follow.
// Results are UTF-16 QStrings; nothing here depends on the user's locale.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <cstddef>
#include <cstdint>

namespace qm::tags {

// Strict UTF-8: any malformed sequence, overlong form, surrogate or value
// above U+10FFFF makes the whole text empty. Zero bytes and a byte-order
// mark are kept as U+0000 and U+FEFF.
QString decodeUtf8Strict(const uint8_t* data, size_t size);
QString decodeUtf8Strict(const QByteArray& bytes);
// True when the bytes are well-formed UTF-8 by the rules above.
bool isValidUtf8(const uint8_t* data, size_t size);
// The length of the well-formed UTF-8 sequence at data[i] by the same rules,
// or 0 when none starts there.
size_t utf8SequenceLength(const uint8_t* data, size_t size, size_t i);

// Each byte becomes the character with that code (ISO-8859-1).
QString decodeLatin1(const uint8_t* data, size_t size);
QString decodeLatin1(const QByteArray& bytes);

// The single-byte "ANSI" code page, Windows-1252: 80..9F are the typographic
// characters of that table (80 is the euro sign); its five unassigned codes
// map to the control characters of the same value, as the Windows
// conversion does.
QString decodeAnsi(const uint8_t* data, size_t size);
QString decodeAnsi(const QByteArray& bytes);
// The inverse for characters the table holds; others become '?'.
QByteArray encodeAnsi(QStringView text);

// UTF-16 units of the given byte order; a final odd byte is dropped.
QString decodeUtf16LE(const uint8_t* data, size_t size);
QString decodeUtf16BE(const uint8_t* data, size_t size);
QString decodeUtf16LE(const QByteArray& bytes);
QString decodeUtf16BE(const QByteArray& bytes);

// ASCII-only case rules: only a-z and A-Z change or compare without case
// ("título" in upper case is "TíTULO"). Never locale or Unicode folding.
char16_t asciiUpper(char16_t c);
char16_t asciiLower(char16_t c);
QString asciiUpper(QStringView text);
// The same; a text without a-z comes back shared, not copied.
QString asciiUpper(const QString& text);
QString asciiLower(QStringView text);
bool asciiEqualsNoCase(QStringView a, QStringView b);
// Position of `needle` in `haystack` compared without ASCII case, or -1.
qsizetype asciiIndexOfNoCase(QStringView haystack, QStringView needle, qsizetype from = 0);

} // namespace qm::tags
