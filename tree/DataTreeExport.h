// A text tree's content as other programs take it: plain text, CSV, RTF and
// HTML, for the clipboard, drags and saving. Cell texts come from the tree's
// own text path with the export type set, so a handler may answer an export
// differently from the screen.
#pragma once

#include "tree/DataStringTree.h"

#include <QByteArray>
#include <QString>

#include <optional>

// Append-only text builders; they grow geometrically, so an export of many
// nodes copies its text a constant number of times.
// The longest export in characters (bytes for RTF): what an int counts and
// what the clipboard, a reader of the text or the RTF takes. A longer one
// raises the tree's error instead of being built.
constexpr qsizetype kMaxExportLength = 0x7FFFFFFF;
// Raises the tree's error for an export longer than kMaxExportLength.
[[noreturn]] void RaiseExportTooLong();

class TBufferedString {
public:
    void Add(const QString& s);
    void Add(QStringView s);
    void AddNewLine();
    QString AsString() const { return FText; }
    qsizetype Length() const { return FText.size(); }

private:
    QString FText;
};

class TBufferedRawByteString {
public:
    void Add(const QByteArray& s);
    void Add(QByteArrayView s);
    void Add(const char* s) { Add(QByteArrayView(s)); }
    void AddNewLine();
    QByteArray AsString() const { return FText; }

private:
    QByteArray FText;
};

enum TTextSource : uint8_t { txAll, txInitialized, txSelected, txCutCopySet, txVisible, txChecked };

QString ExportToHtml(TCustomDataStringTree* tree, TTextSource source, const QString& caption = QString());
QByteArray ExportToRtf(TCustomDataStringTree* tree, TTextSource source);
// How the text export quotes a cell: the plain text quotes a column's cell
// that holds the separator, and a tree without columns never; CSV quotes
// every cell that holds the separator, a double quote, CR or LF, as a CSV
// reader would otherwise split it or misread it.
enum class TTextQuoting : uint8_t { Text, Csv };
QString ExportToText(TCustomDataStringTree* tree, TTextSource source, const QString& separator,
                     TTextQuoting quoting = TTextQuoting::Text);
// The locale's list separator: ";" where the decimal point is ",", else ",".
QString CsvSeparator();
// One clipboard format as a block ending in a zero character; nothing for a
// format not rendered here.
std::optional<QByteArray> RenderTextFormat(TCustomDataStringTree* tree, uint16_t format, TTextSource source);
// The fragment inside the desktop's HTML clipboard envelope (UTF-8).
QByteArray WrapHtmlForClipboard(const QByteArray& fragment);
// Text in the 8-bit code page of RTF font names (Windows-1252), with RTF's
// escapes for backslash, braces and bytes above 127; other characters become "?".
QByteArray RtfAnsiText(const QString& text);
