// The exports of a text tree: plain text, CSV, RTF and HTML, and the
// clipboard blocks built from them.
#include "tree/DataTreeExport.h"

#include "tree/DataTreeColumns.h"

#include <QImage>
#include <QLocale>
#include <QPainter>

#include <cmath>
#include <unordered_map>
#include <vector>

// ---- builders ------------------------------------------------------------------

void RaiseExportTooLong()
{
    throw EDataTreeError(
        QStringLiteral("Unable to export the tree, the export would be longer than %1 characters.").arg(kMaxExportLength),
        0);
}

namespace {

// Stops an export as soon as it passes the bound, before the text grows on
// (the indents of a chain thousands of levels deep grow with depth squared).
void checkRoom(qsizetype size, qsizetype more)
{
    // Comparing with what is left, rather than adding the two sizes, keeps the sum from
    // overflowing. The size passed in has been through this check on earlier additions, so the
    // subtraction does not go below zero. Text that fills the bound exactly still passes.
    if (more > kMaxExportLength - size)
        RaiseExportTooLong();
}

} // namespace

void TBufferedString::Add(const QString& s)
{
    // Empty text leaves before the check, so a null or empty string costs nothing and changes
    // nothing.
    if (s.isEmpty())
        return;
    checkRoom(FText.size(), s.size());
    // QString's own growth is geometric.
    FText.append(s);
}

void TBufferedString::Add(QStringView s)
{
    // The view overload lets callers append part of a longer string, such as a row's share of the
    // indents, without building a string of its own for it.
    checkRoom(FText.size(), s.size());
    FText.append(s);
}

void TBufferedString::AddNewLine()
{
    // Both characters of the line end count towards the bound.
    checkRoom(FText.size(), 2);
    FText.append(QLatin1String("\r\n"));
}

void TBufferedRawByteString::Add(const QByteArray& s)
{
    Add(QByteArrayView(s));
}

void TBufferedRawByteString::Add(QByteArrayView s)
{
    // The limit counts bytes here, where TBufferedString counts UTF-16 units.
    checkRoom(FText.size(), s.size());
    FText.append(s);
}

void TBufferedRawByteString::AddNewLine()
{
    checkRoom(FText.size(), 2);
    FText.append("\r\n");
}

// ---- small pieces ------------------------------------------------------------------

namespace {

// Windows-1252 bytes 0x80-0x9F; 0 where the code page has no character.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0, 0x017D, 0,
    0, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0, 0x017E, 0x0178,
};

QString htmlEscaped(const QString& text)
{
    // Escapes the markup characters and the double quote, so the result fits both between tags and
    // inside a double-quoted attribute. The exporter uses it for both.
    return text.toHtmlEscaped();
}

QString htmlColor(const QColor& color)
{
    // Two hex digits for each channel, padded with zero, because a shorter number would shift the
    // others: red 255, green 128, blue 0 gives #FF8000. Alpha is dropped.
    return QStringLiteral("#%1%2%3")
        .arg(color.red(), 2, 16, QLatin1Char('0'))
        .arg(color.green(), 2, 16, QLatin1Char('0'))
        .arg(color.blue(), 2, 16, QLatin1Char('0'))
        .toUpper();
}

// A font family as a quoted CSS string: anything but letters, digits, blanks
// and "-_." is written as a CSS escape, so a name can neither end the string,
// the rule, the style attribute nor the style element.
QString cssString(const QString& text)
{
    // Single quotes, since htmlFontStyle also puts this string inside a style attribute that is
    // itself in double quotes.
    QString out = QStringLiteral("'");
    for (QChar c : text) {
        if (c.isLetterOrNumber() || c == QLatin1Char(' ') || c == QLatin1Char('-') || c == QLatin1Char('_')
            || c == QLatin1Char('.'))
            out += c;
        else
            out += QStringLiteral("\\%1 ").arg(c.unicode(), 0, 16);
    }
    return out + QLatin1Char('\'');
}

QString htmlFontStyle(const QString& name, const QFont& font, const QColor& color)
{
    // An empty name gives an inline style attribute with its leading blank, ready to follow other
    // attributes of a tag; any other name gives a class rule for the style element. The last step
    // closes whichever was opened.
    QString s = name.isEmpty() ? QStringLiteral(" style=\"") : QLatin1Char('.') + name + QLatin1Char('{');
    s += QStringLiteral("font-family: %1; ").arg(cssString(font.family()));
    // Qt reports a point size of -1 for a font whose size was set in pixels, so the unit follows
    // from which of the two sizes is available.
    if (font.pointSize() <= 0)
        s += QStringLiteral("font-size: %1px; ").arg(font.pixelSize());
    else
        s += QStringLiteral("font-size: %1pt; ").arg(font.pointSize());
    s += QStringLiteral("font-style: %1; ").arg(font.italic() ? QStringLiteral("italic") : QStringLiteral("normal"));
    s += QStringLiteral("font-weight: %1; ").arg(font.bold() ? QStringLiteral("bold") : QStringLiteral("normal"));
    s += QStringLiteral("text-decoration: %1; ").arg(font.underline() ? QStringLiteral("underline") : QStringLiteral("none"));
    s += QStringLiteral("color: ") + htmlColor(color) + QLatin1Char(';');
    s += name.isEmpty() ? QLatin1Char('"') : QLatin1Char('}');
    return s;
}

TAlignment alignmentOf(Qt::Alignment alignment)
{
    // Alignment flags can be combined with vertical ones, so bits are tested, not equality.
    // Whatever has neither the right nor the centre bit, justified text included, counts as left.
    if (alignment & Qt::AlignRight)
        return taRightJustify;
    if (alignment & Qt::AlignHCenter)
        return taCenter;
    return taLeftJustify;
}

TAlignment mirrored(TAlignment alignment)
{
    // For right-to-left cells left and right change places; centred text stays as it is.
    if (alignment == taLeftJustify)
        return taRightJustify;
    if (alignment == taRightJustify)
        return taLeftJustify;
    return alignment;
}

// A cell is quoted where a reader would split it: at the separator (an empty
// one splits nothing) and, in CSV, also at a double quote, CR or LF.
QString quotedIfNeeded(const QString& text, const QString& separator, TTextQuoting quoting)
{
    // Outside CSV a quote or line break alone changes nothing: with a tab as separator, a"b stays
    // a"b in plain mode and becomes "a""b" in CSV.
    const bool csvBreaking = quoting == TTextQuoting::Csv
                             && (text.contains(QLatin1Char('"')) || text.contains(QLatin1Char('\r'))
                                 || text.contains(QLatin1Char('\n')));
    const bool splitAtSeparator = !separator.isEmpty() && text.contains(separator);
    if (!splitAtSeparator && !csvBreaking)
        return text;
    QString quoted = text;
    // Quotes inside the cell are doubled before the outer ones are added; in the other order the
    // enclosing quotes would be doubled too.
    quoted.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

// The levels of the nodes an export meets, found from the nodes above the
// last one met instead of by a climb to the root for every node: over a chain
// thousands of levels deep that climb made an export take depth x nodes.
class TNodeLevels {
public:
    explicit TNodeLevels(const TBaseDataTree* tree) : FRoot(tree->RootNode()) {}

    // Gives the number of ancestors below the root, so a top node has level 0. With A, B, C on the
    // path as a chain, asking for D, another child of A, finds A at position 0, keeps one entry,
    // drops C and B, and returns 1. The answer does not depend on the order of the nodes, but the
    // work is small when neighbours in the walk share ancestors. Nodes that the export skips need
    // not be passed in.
    int LevelOf(PDataNode node)
    {
        // Up from the node to the first of its ancestors on the path to the
        // node met before, or to the root.
        FClimbed.clear();
        // The number of path entries that stay valid. It remains 0 when the climb ends at the root
        // without meeting the path, and then the whole path is replaced.
        size_t kept = 0;
        for (PDataNode run = node->Parent; run && run != FRoot; run = run->Parent) {
            const auto found = FIndex.find(run);
            if (found != FIndex.end()) {
                kept = found->second + 1;
                break;
            }
            FClimbed.push_back(run);
        }
        // The old tail must leave both containers together; an index entry left behind would make
        // a later climb stop at a position that now holds another node.
        while (FPath.size() > kept) {
            FIndex.erase(FPath.back());
            FPath.pop_back();
        }
        // The climb collected ancestors from the bottom up, so they are pushed in reverse to keep
        // the path running from the top down.
        for (auto run = FClimbed.rbegin(); run != FClimbed.rend(); ++run)
            Push(*run);
        // Read before the node itself is pushed: at this point the path holds exactly its
        // ancestors.
        const int level = int(FPath.size());
        Push(node);
        return level;
    }

private:
    void Push(PDataNode node)
    {
        // The position is taken before the append, so FIndex[FPath[i]] equals i for each entry on
        // the path. LevelOf depends on that to know how much of the path to keep.
        FIndex[node] = FPath.size();
        FPath.push_back(node);
    }

    PDataNode FRoot;
    // The ancestors of the node met last, from the top, and that node itself.
    std::vector<PDataNode> FPath;
    // The position of each path node in FPath, which lets a climb recognise a known ancestor
    // without searching the path.
    std::unordered_map<PDataNode, size_t> FIndex;
    // Working space for LevelOf, kept as a member so that its memory is reused from one call to
    // the next.
    std::vector<PDataNode> FClimbed;
};

} // namespace

// Turns text into escaped Windows-1252 for use inside an RTF group. The euro sign is found in the
// table at index 0 and becomes \'80, an e with acute accent becomes \'e9, and a character outside
// the code page becomes a question mark. TRtfWriter uses it for font names; cell text goes out as
// Unicode codes instead.
QByteArray RtfAnsiText(const QString& text)
{
    QByteArray out;
    for (QChar qc : text) {
        const char16_t c = qc.unicode();
        int byte = -1;
        // ASCII and 0xA0 to 0xFF have the same numbers in Unicode and in the code page. What lies
        // between needs the table; its zero entries match nothing there, because the characters
        // looked up are 0x80 or higher.
        if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
            byte = c;
        } else {
            for (int i = 0; i < 32; ++i)
                if (kCp1252High[i] == c)
                    byte = 0x80 + i;
        }
        if (byte < 0) {
            // A backslash and braces are RTF syntax, so they get a backslash in front; bytes from
            // 0x80 up are written in hex to keep the output pure ASCII.
            out += '?';
        } else if (byte == '\\' || byte == '{' || byte == '}') {
            out += '\\';
            out += char(byte);
        } else if (byte >= 0x80) {
            out += "\\'" + QByteArray::number(byte, 16).rightJustified(2, '0');
        } else {
            out += char(byte);
        }
    }
    return out;
}

QString CsvSeparator()
{
    // Where the decimal point is a comma, a comma between fields would split numbers such as 1,5,
    // so the semicolon is used there.
    return QLocale().decimalPoint() == QLatin1String(",") ? QStringLiteral(";") : QStringLiteral(",");
}

// Builds the clipboard's HTML format: a text header with byte offsets, then a small document
// around the fragment. The fragment must already be UTF-8, since the offsets count bytes and the
// document declares that charset.
QByteArray WrapHtmlForClipboard(const QByteArray& fragment)
{
    const qsizetype n = fragment.size();
    auto line = [](const char* name, qsizetype value) {
        // Padding to eight digits gives the header a fixed length, which is what allows its
        // offsets to be written before the rest is known.
        return QByteArray(name) + QByteArray::number(value).rightJustified(8, '0') + "\r\n";
    };
    QByteArray out = "Version:1.0\r\n";
    // The offsets are the lengths of the literals here. The header takes 13 + 20 + 18 + 24 + 22 =
    // 97 bytes, the markup up to the end of the StartFragment comment 172 more, which gives 269,
    // and the closing markup 32, which gives n + 301. Changing any of these strings means changing
    // the numbers too.
    out += line("StartHTML:", 97);
    out += line("EndHTML:", n + 301);
    out += line("StartFragment:", 269);
    out += line("EndFragment:", n + 269);
    out += "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0 Transitional//EN\">";
    out += "<html><head><META http-equiv=Content-Type content=\"text/html; charset=utf-8\"></head><body><!--StartFragment-->";
    out += fragment;
    out += "<!--EndFragment--></body></html>";
    return out;
}

// ---- the exporter ------------------------------------------------------------------

class TDTExporter {
public:
    explicit TDTExporter(TCustomDataStringTree* tree) : FTree(tree), FCanvasImage(1, 1, QImage::Format_ARGB32)
    {
        // The painter exists to carry a font and a pen to the paint-text handler and back. It
        // needs a device to be active, and one pixel is enough because the image is not read.
        FCanvas.begin(&FCanvasImage);
        const TDTHeader& header = tree->Header();
        // What the export reads of its columns is taken once: a handler may
        // take columns away while the export runs, and the export goes on
        // with the columns it began with. With every column hidden the rows
        // have no cells.
        FHasColumns = header.HasColumns();
        if (FHasColumns) {
            // Sized for all columns, hidden ones included, because it is addressed by column
            // index. Hidden columns keep default values; FColumns lists the indexes that are
            // exported.
            FColumnData.resize(size_t(header.Columns().Count()));
            for (TDataTreeColumn* column : header.Columns().VisibleColumns()) {
                FColumns.push_back(column->Index());
                FColumnData[size_t(column->Index())] = {column->Width(), column->Text(), column->Options(),
                                                        column->Color(), column->Alignment(),
                                                        column->GetCaptionAlignment(), column->BiDiMode()};
            }
        } else {
            // One stand-alone entry makes the loops over the columns run once for each node. The
            // main column is set to the same value, so IsMain holds for it and the indents are
            // written as usual.
            FColumns.push_back(NoColumn);
        }
        FMainColumn = FHasColumns ? header.MainColumn() : NoColumn;
    }

    // Starts the walk that Next continues. Both must get the same source, or the walk would begin
    // in one set of nodes and go on in another.
    PDataNode First(TTextSource source)
    {
        switch (source) {
        case txAll: return FTree->GetFirst();
        case txInitialized: return FTree->GetFirstInitialized();
        case txSelected: return FTree->GetFirstSelected(false);
        case txCutCopySet: return FTree->GetFirstCutCopy();
        case txVisible: return FTree->GetFirstVisible(nullptr, true);
        case txChecked: return FTree->GetFirstChecked(csCheckedNormal);
        }
        return nullptr;
    }

    PDataNode Next(TTextSource source, PDataNode node)
    {
        switch (source) {
        case txAll: return FTree->GetNext(node);
        case txInitialized: return FTree->GetNextInitialized(node);
        case txSelected: return FTree->GetNextSelected(node, false);
        case txCutCopySet: return FTree->GetNextCutCopy(node);
        case txVisible: return FTree->GetNextVisible(node, true);
        case txChecked: return FTree->GetNextChecked(node, csCheckedNormal);
        }
        return nullptr;
    }

    // The tree's own export filter, applied on top of the source. HTML and RTF ask it for each
    // row; the text export does not, so its rows are those of the source alone.
    bool CanExportNode(PDataNode node) const
    {
        switch (FTree->TreeOptions().ExportMode) {
        case emAll: return true;
        case emChecked: return node->CheckState == csCheckedNormal;
        case emUnchecked: return node->CheckState == csUncheckedNormal;
        // Looks at the direct parent alone, not at the ancestors above it.
        case emVisibleDueToExpansion: return !node->Parent || node->Parent->States.contains(vsExpanded);
        case emSelected: return node->States.contains(vsSelected);
        }
        return true;
    }

    bool Canceled() const { return FTree->OperationCanceled(); }

    // The highest level among the source's nodes (those that pass the filter
    // when asked); with rows and levelSum, how many there are and the sum of
    // their levels, which their indents take as many times as a format needs.
    int MaxLevel(TTextSource source, bool filtered, qint64* rows = nullptr, qint64* levelSum = nullptr)
    {
        TNodeLevels levels(FTree);
        int level = 0;
        qint64 count = 0;
        qint64 sum = 0;
        for (PDataNode node = First(source); node && !Canceled(); node = Next(source, node))
            if (!filtered || CanExportNode(node)) {
                const int nodeLevel = levels.LevelOf(node);
                level = std::max(level, nodeLevel);
                ++count;
                sum += nodeLevel;
            }
        if (rows)
            *rows = count;
        if (levelSum)
            *levelSum = sum;
        return level;
    }

    // Refuses, before anything is built, an export whose indents alone would
    // pass the bound: `units` indents of `unitLength` each.
    static void CheckIndents(qint64 units, qint64 unitLength)
    {
        // Dividing the bound instead of multiplying the two counts avoids an overflow. The test
        // for a positive length also keeps an empty separator from dividing by zero; such indents
        // take no room at all.
        if (unitLength > 0 && units > kMaxExportLength / unitLength)
            RaiseExportTooLong();
    }

    // Both texts of a cell, asked with the export type set.
    void CellTexts(PDataNode node, TColumnIndex column, TDTExportType type, QString& text, QString& staticText)
    {
        TDSTGetCellTextEventArgs e{node, column, FTree->DefaultText(), QString(), type};
        const bool asked = FTree->GetCellTexts(e);
        // When the tree does not supply texts, both results are cleared, so the default text put
        // into the event is not exported.
        text = asked ? e.CellText : QString();
        staticText = asked ? e.StaticText : QString();
    }

    bool ShowStaticText() const { return FTree->StringOptions().contains(toShowStaticText); }

    // The canvas font and colour for a cell; true when the tree's paint-text
    // handler changed the font or the text colour (the pen here).
    bool PrepareFont(PDataNode node, TColumnIndex column, TDSTTextType textType = ttNormal)
    {
        const QColor normal = FTree->palette().color(QPalette::Text);
        // The canvas is shared by all cells, so font and pen are set back first; otherwise a
        // handler's change for one cell would carry over to the next. CanvasFont and CanvasColor
        // describe the cell last prepared here.
        FCanvas.setFont(FTree->font());
        FCanvas.setPen(normal);
        const bool fontChanged = FTree->DoPaintText(node, &FCanvas, column, textType);
        // A handler may recolour the pen without the font being reported as changed, so the colour
        // is compared as well.
        return fontChanged || FCanvas.pen().color() != normal;
    }
    QFont CanvasFont() const { return FCanvas.font(); }
    QColor CanvasColor() const { return FCanvas.pen().color(); }

    bool IsMain(TColumnIndex column) const { return column == FMainColumn; }
    // The values of one column as they were when the export began. They are copies, so the export
    // does not touch a column object that a handler has since removed.
    struct TColumnData {
        int Width = 0;
        QString Text;
        TDTColumnOptions Options;
        uint32_t Color = 0;
        TAlignment Alignment = taLeftJustify;
        TAlignment CaptionAlignment = taLeftJustify;
        TColumnBiDiMode BiDi = cbdLeftToRight;
    };
    bool HasColumns() const { return FHasColumns; }
    const std::vector<TColumnIndex>& Columns() const { return FColumns; }
    // The index is not checked: it must be one taken from Columns(), and not NoColumn, for which
    // there is no entry.
    const TColumnData& Column(TColumnIndex index) const { return FColumnData[size_t(index)]; }

    // The alignment of a cell and whether it reads right to left.
    TAlignment CellAlignment(TColumnIndex column, bool& rtl) const
    {
        // Without columns the direction and alignment come from the tree itself, and Column must
        // not be asked.
        if (column == NoColumn) {
            rtl = FTree->layoutDirection() == Qt::RightToLeft;
            const TAlignment a = alignmentOf(FTree->Alignment());
            return rtl ? mirrored(a) : a;
        }
        const TColumnData& c = Column(column);
        rtl = c.BiDi != cbdLeftToRight;
        return rtl ? mirrored(c.Alignment) : c.Alignment;
    }

    TAlignment CaptionAlignment(TColumnIndex column, bool& rtl) const
    {
        const TColumnData& c = Column(column);
        rtl = c.BiDi != cbdLeftToRight;
        return rtl ? mirrored(c.CaptionAlignment) : c.CaptionAlignment;
    }

    // Needs a real column. The HTML export calls it where the column does not take its parent's
    // colour, a case that cannot arise without columns.
    QColor ColumnColor(TColumnIndex column) const { return ColorToQColor(Column(column).Color, FTree->palette()); }

    // Runs the body as the tree's export operation.
    template <typename Body> void Run(Body body)
    {
        // The text and paint handlers may delete rows the export still walks.
        const TCustomDataStringTree::TDeferredFreeScope scope(FTree);
        FTree->StartOperation(okExport);
        RunThenFinish("ending an export", body, [this] { FTree->EndOperation(okExport); });
    }

    void FireHeader(bool before, TDTExportType type)
    {
        const auto& e = before ? FTree->OnBeforeHeaderExport : FTree->OnAfterHeaderExport;
        if (e)
            e(FTree, type);
    }
    void FireColumn(bool before, TDTExportType type, TColumnIndex column)
    {
        const auto& e = before ? FTree->OnBeforeColumnExport : FTree->OnAfterColumnExport;
        if (e)
            e(FTree, type, column);
    }
    void FireNode(bool before, TDTExportType type, PDataNode node)
    {
        const auto& e = before ? FTree->OnBeforeNodeExport : FTree->OnAfterNodeExport;
        if (e)
            e(FTree, type, node);
    }

    TCustomDataStringTree* Tree() const { return FTree; }

private:
    TCustomDataStringTree* FTree;
    // Must stay declared before the painter. Members are destroyed in reverse order, and a painter
    // has to end before the device it paints on goes away.
    QImage FCanvasImage;
    QPainter FCanvas;
    std::vector<TColumnIndex> FColumns;
    std::vector<TColumnData> FColumnData;
    bool FHasColumns = false;
    TColumnIndex FMainColumn = NoColumn;
};

// ---- HTML -----------------------------------------------------------------------------

QString ExportToHtml(TCustomDataStringTree* tree, TTextSource source, const QString& caption)
{
    TDTExporter x(tree);
    // Lives outside the body passed to Run, so the text is still there once the export operation
    // has ended.
    TBufferedString buffer;
    x.Run([&] {
        const QString cellPadding = QStringLiteral("padding-left: %1px; padding-right: %1px;").arg(tree->Margin());
        const QString indentWidth = QString::number(tree->Indent());
        QString tableAttributes = QStringLiteral(" ");
        if (!caption.isEmpty())
            tableAttributes += QStringLiteral("caption=\"") + htmlEscaped(caption) + QLatin1Char('"');
        if (tree->BorderStyle() == TBaseDataTree::bsSingleBorder)
            tableAttributes += QStringLiteral(" border=\"%1\" frame=box").arg(tree->BorderWidth() + 1);
        // The grid options decide the borders in the style rules below; the cells then name a
        // class instead of repeating the borders.
        const TDTPaintOptions paint = tree->TreeOptions().PaintOptions();
        const bool horz = paint.contains(toShowHorzGridLines);
        const bool vert = paint.contains(toShowVertGridLines);

        buffer.Add(QStringLiteral("<META http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">"));
        buffer.Add(QStringLiteral("<style type=\"text/css\">"));
        buffer.AddNewLine();
        buffer.Add(htmlFontStyle(QStringLiteral("default"), tree->font(), tree->palette().color(QPalette::Text)));
        buffer.AddNewLine();
        buffer.Add(htmlFontStyle(QStringLiteral("header"), tree->Header().Font(), tree->palette().color(QPalette::ButtonText)));
        buffer.AddNewLine();
        const QString lineStyle = tree->LineStyle() == lsSolid ? QStringLiteral("solid;") : QStringLiteral("dotted;");
        if (horz)
            buffer.Add(QStringLiteral(".noborder{ border-bottom:1px; border-left: 0px; border-right: 0px; border-top: 1px;")
                       + QStringLiteral("border-style:") + lineStyle);
        else
            buffer.Add(QStringLiteral(".noborder{border-style: none;"));
        // Closes the rule opened in either branch above, both of which leave the brace open.
        buffer.Add(cellPadding + QLatin1Char('}'));
        buffer.AddNewLine();
        buffer.Add(QStringLiteral(".normalborder {vertical-align: top; ")
                   + (vert ? QStringLiteral("border-right: 1px; border-left: 1px; ")
                           : QStringLiteral("border-right: none; border-left:none; "))
                   + (horz ? QStringLiteral("border-top: 1px; border-bottom: 1px; ")
                           : QStringLiteral("border-top:none; border-bottom: none;"))
                   + QStringLiteral("border-width: thin; border-style: ") + lineStyle + cellPadding + QLatin1Char('}'));
        buffer.AddNewLine();
        buffer.Add(QStringLiteral("</style>"));
        buffer.AddNewLine();
        buffer.Add(QStringLiteral("<table class=\"default\" style=\"border-collapse: collapse;\" bgcolor=")
                   + htmlColor(tree->palette().color(QPalette::Base)) + tableAttributes
                   + QStringLiteral(" cellspacing=\"0\">"));
        buffer.AddNewLine();

        qint64 levelSum = 0;
        const int maxLevel = x.MaxLevel(source, true, nullptr, &levelSum);
        // Every level of a row is an indent cell at least this long.
        TDTExporter::CheckIndents(levelSum, qsizetype(sizeof(" <td>&nbsp;</td>")) - 1);
        auto alignText = [](TAlignment a) {
            return a == taRightJustify ? QStringLiteral(" align=right")
                                       : (a == taCenter ? QStringLiteral(" align=center") : QStringLiteral(" align=left"));
        };

        if (x.HasColumns()) {
            x.FireHeader(true, etHTML);
            buffer.Add(QStringLiteral("<tr class=\"header\" style=\"") + cellPadding + QStringLiteral("\">"));
            buffer.AddNewLine();
            for (TColumnIndex column : x.Columns()) {
                x.FireColumn(true, etHTML, column);
                QString th = QStringLiteral("<th height=\"%1px\"").arg(tree->Header().Height());
                bool rtl = false;
                const TAlignment a = x.CaptionAlignment(column, rtl);
                if (rtl)
                    th += QStringLiteral(" dir=\"rtl\"");
                th += alignText(a);
                // Each level takes one table column of its own in front of the text, so the main
                // caption spans them all: with a deepest level of 2 it covers three columns.
                if (maxLevel > 0 && x.IsMain(column))
                    th += QStringLiteral(" colspan=\"%1\"").arg(maxLevel + 1);
                th += QStringLiteral(" bgcolor=") + htmlColor(ColorToQColor(clBtnFace, tree->palette()))
                      + QStringLiteral(" width=\"%1px\">").arg(x.Column(column).Width);
                th += htmlEscaped(x.Column(column).Text) + QStringLiteral("</th>");
                buffer.Add(th);
                x.FireColumn(false, etHTML, column);
            }
            buffer.Add(QStringLiteral("</tr>"));
            buffer.AddNewLine();
            x.FireHeader(false, etHTML);
        }

        TNodeLevels levels(tree);
        // The indent cells after the first are all alike: appended as one
        // piece of this run of them, as long as a row needs.
        const QString plainIndentCell = QStringLiteral(" <td>&nbsp;</td>");
        const QString plainIndentCells = plainIndentCell.repeated(std::max(maxLevel - 1, 0));
        for (PDataNode node = x.First(source); node && !x.Canceled(); node = x.Next(source, node)) {
            if (!x.CanExportNode(node))
                continue;
            // Fired after the filter, so handlers hear about exported nodes alone.
            x.FireNode(true, etHTML, node);
            const int level = levels.LevelOf(node);
            const QString height = QString::number(node->NodeHeight);
            buffer.Add(QStringLiteral(" <tr class=\"default\">"));
            buffer.AddNewLine();
            for (TColumnIndex column : x.Columns()) {
                QString text, staticText;
                x.CellTexts(node, column, etHTML, text, staticText);
                const bool fontChanged = x.PrepareFont(node, column);
                // Tested for the absence of columns first, because there is no column entry to
                // look up in that case.
                const bool parentColor = !x.HasColumns() || x.Column(column).Options.contains(coParentColor);
                if (x.IsMain(column) && level > 0) {
                    if (parentColor) {
                        buffer.Add(QStringLiteral(" <td height=\"") + height
                                   + QStringLiteral("px\" class=\"normalborder\">&nbsp;</td>"));
                        const qsizetype plain = qsizetype(level - 1) * plainIndentCell.size();
                        // A row deeper than the level measured beforehand would need more than the
                        // ready piece holds; its cells are then added one by one.
                        if (plain <= plainIndentCells.size())
                            buffer.Add(QStringView(plainIndentCells).left(plain));
                        else
                            for (int i = 1; i < level; ++i)
                                buffer.Add(plainIndentCell);
                    } else {
                        // A column with its own colour has to repeat that colour in the indent
                        // cells, or the base colour of the table would show through beside the
                        // text.
                        const QString cell = QStringLiteral("<td class=\"noborder\" width=\"") + indentWidth
                                             + QStringLiteral("\" height=\"") + height + QStringLiteral("px\"")
                                             + QStringLiteral(" bgcolor=") + htmlColor(x.ColumnColor(column))
                                             + QStringLiteral(">&nbsp;</td>");
                        // This starts at 0 where the plain case starts at 1, because these cells
                        // are all alike and the first one gets no separate treatment.
                        for (int i = 0; i < level; ++i)
                            buffer.Add(cell);
                    }
                }
                // Only a cell whose font or colour was changed gets an inline style; the others
                // inherit from the default class. Both forms stop inside the height value, which
                // the next statement closes.
                QString td = fontChanged ? QStringLiteral(" <td class=\"normalborder\" ")
                                               + htmlFontStyle(QString(), x.CanvasFont(), x.CanvasColor())
                                               + QStringLiteral(" height=\"") + height
                                         : QStringLiteral(" <td class=\"normalborder\"  height=\"") + height;
                td += QStringLiteral("px\"");
                bool rtl = false;
                const TAlignment a = x.CellAlignment(column, rtl);
                if (rtl)
                    td += QStringLiteral(" dir=\"rtl\"");
                td += alignText(a);
                // The text cell takes up the levels the row does not use, so that all rows have
                // the same number of table columns. With a deepest level of 2, a node at level 1
                // has one indent cell and a span of 2, three in total, and a node at level 2 has
                // two indent cells and no span.
                if (maxLevel > 0 && x.IsMain(column) && level < maxLevel)
                    td += QStringLiteral(" colspan=\"%1\"").arg(maxLevel - level + 1);
                if (!parentColor)
                    td += QStringLiteral(" bgcolor=") + htmlColor(x.ColumnColor(column));
                td += QLatin1Char('>') + htmlEscaped(text);
                if (!staticText.isEmpty() && x.ShowStaticText())
                    td += QLatin1Char(' ') + htmlEscaped(staticText);
                td += QStringLiteral("</td>");
                buffer.Add(td);
            }
            x.FireNode(false, etHTML, node);
            buffer.Add(QStringLiteral(" </tr>"));
            buffer.AddNewLine();
        }
        // Written after a canceled walk as well, so a partial export is still a closed table.
        buffer.Add(QStringLiteral("</table>"));
    });
    return buffer.AsString();
}

// ---- RTF ------------------------------------------------------------------------------

namespace {

// Writes formatted runs into the body and collects the fonts and colours it meets. The body refers
// to them by number, so Head must be called after the last WriteText, when the tables are
// complete, and its result goes in front of the body. The current font, colour and size are
// remembered between runs so that unchanged ones are not written again.
class TRtfWriter {
public:
    explicit TRtfWriter(TBufferedRawByteString& out) : FOut(out) {}

    void SelectFont(const QString& name)
    {
        qsizetype index = FFonts.indexOf(name);
        const bool added = index < 0;
        if (added) {
            FFonts << name;
            index = FFonts.size() - 1;
        }
        // A paragraph reset in RTF leaves character formatting alone, so a font chosen in one cell
        // still holds in the next and needs no code there.
        if (added || index != FCurrentFont) {
            FOut.Add("\\f" + QByteArray::number(index));
            FCurrentFont = int(index);
        }
    }

    void SelectColor(const QColor& color)
    {
        // Alpha is masked off, so colours that differ in transparency alone share one table entry.
        const QRgb rgb = color.rgb() & 0xFFFFFF;
        qsizetype index = FColors.indexOf(rgb);
        const bool added = index < 0;
        if (added) {
            FColors << rgb;
            index = FColors.size() - 1;
        }
        if (added || index != FCurrentColor) {
            // Numbers are one higher than the list index because the colour table starts with an
            // empty entry, number 0, for the reader's default colour.
            FOut.Add("\\cf" + QByteArray::number(index + 1));
            FCurrentColor = int(index);
        }
    }

    void WriteText(const QString& text, const QFont& font, const QColor& color, int pixelsPerInch)
    {
        // Empty text returns before anything is selected, so it adds no font or colour to the
        // tables.
        if (text.isEmpty())
            return;
        if (font.underline())
            FOut.Add("\\ul");
        if (font.italic())
            FOut.Add("\\i");
        if (font.bold())
            FOut.Add("\\b");
        SelectFont(font.family());
        SelectColor(color);
        // A font sized in pixels is converted at 72 points to the inch: 16 pixels at 96 per inch
        // give 12 points.
        const int size = font.pointSize() > 0 ? font.pointSize()
                                              : int(std::nearbyint(font.pixelSize() * 72.0 / pixelsPerInch));
        if (size != FCurrentSize) {
            // RTF counts font sizes in half points, so 12 points are written as 24.
            FOut.Add("\\fs" + QByteArray::number(size * 2));
            FCurrentSize = size;
        }
        // The blank ends the control word before it and is swallowed by the reader; without it the
        // text could be read as part of that word.
        QByteArray chars = " ";
        for (QChar c : text) {
            // A line feed becomes a paragraph break and a carriage return is dropped, so a CR LF
            // pair gives one break.
            if (c.unicode() == 10)
                chars += "{\\par}";
            else if (c.unicode() != 13)
                chars += "\\u" + QByteArray::number(int16_t(c.unicode())) + "\\'3f";
        }
        FOut.Add(chars);
        if (font.underline())
            FOut.Add("\\ul0");
        if (font.italic())
            FOut.Add("\\i0");
        if (font.bold())
            FOut.Add("\\b0");
    }

    // Builds the opening group, the font and colour tables and the page setup, and leaves the
    // outer brace open; ExportToRtf adds it after the body. The code for a semicolon is put into a
    // name after RtfAnsiText, which would otherwise double its backslash.
    QByteArray Head() const
    {
        QByteArray head = "{\\rtf1\\ansi\\ansicpg1252\\deff0\\deflang1043{\\fonttbl";
        // A semicolon ends a font table entry: one in a name is written as its code.
        for (qsizetype i = 0; i < FFonts.size(); ++i)
            head += "{\\f" + QByteArray::number(i) + ' ' + RtfAnsiText(FFonts[i]).replace(';', "\\'3b") + ";}";
        // This first semicolon is the empty entry 0 that SelectColor's numbers allow for.
        head += "}{\\colortbl;";
        for (QRgb rgb : FColors)
            head += "\\red" + QByteArray::number(qRed(rgb)) + "\\green" + QByteArray::number(qGreen(rgb)) + "\\blue"
                    + QByteArray::number(qBlue(rgb)) + ';';
        head += '}';
        // Page sizes in twips, 1440 to the inch, wider than high: A4 on its side for metric
        // systems, otherwise 11 by 8.5 inches. The margins are half an inch.
        head += QLocale::system().measurementSystem() == QLocale::MetricSystem ? "\\paperw16840\\paperh11907"
                                                                              : "\\paperw15840\\paperh12240";
        head += "\\margl720\\margr720\\margt720\\margb720";
        return head;
    }

private:
    TBufferedRawByteString& FOut;
    QStringList FFonts;
    QList<QRgb> FColors;
    int FCurrentFont = -1;
    int FCurrentColor = -1;
    int FCurrentSize = -1;
};

} // namespace

QByteArray ExportToRtf(TCustomDataStringTree* tree, TTextSource source)
{
    TDTExporter x(tree);
    TBufferedRawByteString buffer;
    TRtfWriter rtf(buffer);
    // Held to at least 1 because both the twips and the font sizes divide by it.
    const int ppi = std::max(1, tree->logicalDpiY());
    // Converts pixels to twips: 96 pixels at 96 per inch are 1440.
    auto twips = [ppi](int pixels) { return QByteArray::number(qint64(std::nearbyint(pixels * 1440.0 / ppi))); };
    x.Run([&] {
        // Tells readers that one fallback character follows each Unicode code, which is how
        // WriteText writes them. The row definition that begins here is given once and stays in
        // force for the rows after it.
        buffer.Add("\\uc1\\trowd\\trgaph70");
        if (x.HasColumns()) {
            int right = 0;
            for (TColumnIndex column : x.Columns()) {
                // A cell is defined by its right edge, not its width, so the widths are added up:
                // columns of 100 and 50 pixels at 96 per inch end at 1500 and 2250 twips. Rounding
                // the running total keeps rounding errors from adding up.
                right += x.Column(column).Width;
                buffer.Add("\\cellx" + twips(right));
            }
        } else {
            buffer.Add("\\cellx" + twips(tree->viewport()->width()));
        }
        // The captions share one paragraph reset, so a left-aligned one must say so or it would
        // keep the alignment of the caption before it. Each data cell has a reset of its own,
        // which already means left, so no code is needed there.
        auto alignCode = [](TAlignment a, bool leftCode) -> QByteArray {
            if (a == taRightJustify)
                return "\\qr";
            if (a == taCenter)
                return "\\qc";
            return leftCode ? "\\ql" : "";
        };
        if (x.HasColumns()) {
            x.FireHeader(true, etRTF);
            buffer.Add("\\pard\\intbl");
            for (TColumnIndex column : x.Columns()) {
                x.FireColumn(true, etRTF, column);
                bool rtl = false;
                buffer.Add(alignCode(x.CaptionAlignment(column, rtl), true));
                rtf.WriteText(x.Column(column).Text, tree->Header().Font(), tree->palette().color(QPalette::ButtonText), ppi);
                buffer.Add("\\cell");
                x.FireColumn(false, etRTF, column);
            }
            buffer.Add("\\row");
            x.FireHeader(false, etRTF);
        }
        qint64 levelSum = 0;
        x.MaxLevel(source, true, nullptr, &levelSum);
        TDTExporter::CheckIndents(levelSum, qsizetype(sizeof("\\tab")) - 1);
        TNodeLevels levels(tree);
        // The tabs of the deepest row so far, of which a row takes as many as its level.
        QByteArray tabs;
        for (PDataNode node = x.First(source); node && !x.Canceled(); node = x.Next(source, node)) {
            if (!x.CanExportNode(node))
                continue;
            x.FireNode(true, etRTF, node);
            const int level = levels.LevelOf(node);
            for (TColumnIndex column : x.Columns()) {
                QString text, staticText;
                x.CellTexts(node, column, etRTF, text, staticText);
                buffer.Add("\\pard\\intbl");
                bool rtl = false;
                buffer.Add(alignCode(x.CellAlignment(column, rtl), false));
                x.PrepareFont(node, column);
                if (x.IsMain(column) && level >= 1) {
                    // The length of one tab code, so the byte counts below cut between codes:
                    // level 2 takes the first 8 bytes.
                    constexpr qsizetype kTab = 4;
                    while (tabs.size() < level * kTab)
                        tabs += "\\tab";
                    buffer.Add(QByteArrayView(tabs).first(level * kTab));
                    buffer.Add(" ");
                }
                rtf.WriteText(text, x.CanvasFont(), x.CanvasColor(), ppi);
                if (!staticText.isEmpty() && x.ShowStaticText()) {
                    // The static text may have a font of its own, so the canvas is prepared again
                    // and the text becomes a second run in the same cell. The result of
                    // PrepareFont is not needed, since the writer itself compares with the font
                    // and colour in force.
                    x.PrepareFont(node, column, ttStatic);
                    rtf.WriteText(QLatin1Char(' ') + staticText, x.CanvasFont(), x.CanvasColor(), ppi);
                }
                buffer.Add("\\cell");
            }
            buffer.Add("\\row");
            buffer.AddNewLine();
            x.FireNode(false, etRTF, node);
        }
        buffer.Add("\\pard\\par");
    });
    // Taken after the body has run, because the tables are filled by writing it.
    const QByteArray head = rtf.Head();
    // The head is joined outside the buffer, so its length and the closing brace are checked
    // against the bound here.
    checkRoom(buffer.AsString().size(), head.size() + 1);
    return head + buffer.AsString() + '}';
}

// ---- text and CSV ------------------------------------------------------------------

QString ExportToText(TCustomDataStringTree* tree, TTextSource source, const QString& separator, TTextQuoting quoting)
{
    TDTExporter x(tree);
    TBufferedString buffer;
    x.Run([&] {
        qint64 rows = 0;
        qint64 levelSum = 0;
        // Measured without the filter, in step with the row loop below, which does not apply it
        // either.
        const int maxLevel = x.MaxLevel(source, false, &rows, &levelSum);
        // With columns every row is padded to the deepest level.
        TDTExporter::CheckIndents(x.HasColumns() ? rows * maxLevel : levelSum, separator.size());
        // Holds the separators of the deepest level; the rows take their shares of it through
        // views, so it has to outlive the loop.
        const QString indent = separator.repeated(maxLevel);
        const auto& columns = x.Columns();
        if (x.HasColumns()) {
            for (size_t i = 0; i < columns.size(); ++i) {
                // The plain text gives the captions as they are; CSV keeps its fields whole.
                const QString& caption = x.Column(columns[i]).Text;
                buffer.Add(quoting == TTextQuoting::Csv ? quotedIfNeeded(caption, separator, quoting) : caption);
                if (i + 1 < columns.size()) {
                    // The caption of the main column is followed by as many separators as there
                    // are levels, so the captions after it stand above their own cells.
                    if (x.IsMain(columns[i]))
                        buffer.Add(indent);
                    buffer.Add(separator);
                }
            }
            buffer.AddNewLine();
        }
        TNodeLevels levels(tree);
        // A row's separators are a piece of the deepest row's, never a copy of their own.
        const auto separators = [&](int count) { return QStringView(indent).left(qsizetype(count) * separator.size()); };
        for (PDataNode node = x.First(source); node && !x.Canceled(); node = x.Next(source, node)) {
            const int level = levels.LevelOf(node);
            if (!x.HasColumns()) {
                QString text, staticText;
                x.CellTexts(node, NoColumn, etText, text, staticText);
                buffer.Add(separators(level));
                // The plain text of a tree without columns is its captions as they are.
                buffer.Add(quoting == TTextQuoting::Csv ? quotedIfNeeded(text, separator, quoting) : text);
                buffer.AddNewLine();
                continue;
            }
            for (size_t i = 0; i < columns.size(); ++i) {
                QString text, staticText;
                x.CellTexts(node, columns[i], etText, text, staticText);
                // Joined before quoting, so that both texts end up in one field.
                if (!staticText.isEmpty() && x.ShowStaticText())
                    text += QLatin1Char(' ') + staticText;
                // The separators before and after the main cell add up to the deepest level, which
                // keeps the later columns in line. With a deepest level of 2, a node at level 1
                // gets one in front and one behind, a node at level 0 none and two.
                const bool main = x.IsMain(columns[i]);
                if (main)
                    buffer.Add(separators(level));
                buffer.Add(quotedIfNeeded(text, separator, quoting));
                if (main)
                    buffer.Add(separators(maxLevel - level));
                if (i + 1 < columns.size())
                    buffer.Add(separator);
            }
            buffer.AddNewLine();
        }
    });
    return buffer.AsString();
}

// ---- clipboard blocks ----------------------------------------------------------------

std::optional<QByteArray> RenderTextFormat(TCustomDataStringTree* tree, uint16_t format, TTextSource source)
{
    const TTreeGlobals& g = TreeGlobals();
    QByteArray data;
    if (format == CF_TEXT) {
        data = ExportToText(tree, source, QStringLiteral("\t")).toUtf8();
        data.append('\0');
    } else if (format == CF_UNICODETEXT) {
        const QString text = ExportToText(tree, source, QStringLiteral("\t"));
        // The length is given in bytes, two for each UTF-16 unit. The byte array makes its own
        // copy, so the string may go out of scope. The terminator below is a whole unit, hence two
        // zero bytes.
        data = QByteArray(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
        data.append(2, '\0');
    } else if (format != 0 && format == g.CsvFormat) {
        data = ExportToText(tree, source, CsvSeparator(), TTextQuoting::Csv).toUtf8();
        data.append('\0');
    } else if (format != 0 && (format == g.RtfFormat || format == g.RtfNoObjectsFormat)) {
        data = ExportToRtf(tree, source);
        data.append('\0');
    } else if (format != 0 && format == g.HtmlFormat) {
        // Converted to UTF-8 before wrapping, because the clipboard header counts bytes.
        data = WrapHtmlForClipboard(ExportToHtml(tree, source).toUtf8());
        data.append('\0');
    } else {
        return std::nullopt;
    }
    return data;
}

int32_t TCustomDataStringTree::RenderOLEData(const TFormatEtc& format, TStgMedium& medium, bool forClipboard)
{
    // The base class goes first, and a result of zero or more means it has filled the medium. Text
    // is rendered only for what it refuses.
    const int32_t result = TBaseDataTree::RenderOLEData(format, medium, forClipboard);
    if (result >= 0)
        return result;
    try {
        // The clipboard gets the nodes marked for cut or copy, other transfers the selected ones.
        const auto block = RenderTextFormat(this, format.cfFormat, forClipboard ? txCutCopySet : txSelected);
        if (!block)
            return result;
        medium = TStgMedium{};
        medium.tymed = dtole::TYMED_HGLOBAL;
        medium.hGlobal = *block;
        return dtole::S_OK;
    } catch (const ETreeGone&) {
        // Passed on to the caller instead of being turned into a failure code: the handler below
        // resets the medium and returns as if the call could go on.
        throw;
    } catch (const std::exception& error) {
        qWarning("Rendering the tree's text failed: %s", error.what());
        // Cleared so that the caller does not receive a half-filled medium along with the failure
        // code.
        medium = TStgMedium{};
        return dtole::E_FAIL;
    }
}
