// Exports of a text tree: the exact markup of HTML rows with level indents
// and spans, text with separators and quoting, RTF characters, the export
// filter, the clipboard envelope, and texts that must survive a round trip
// through independent parsers.
#include "TreeTestSupport.h"

#include "support/TestSupport.h"
#include "tree/DataStringTree.h"
#include "tree/DataTreeColumns.h"
#include "tree/DataTreeExport.h"

#include <QClipboard>
#include <QJsonArray>
#include <QMimeData>
#include <QJsonDocument>
#include <QPainter>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using treetest::BuildOutline;

namespace {

// A text tree with a pinned font and palette whose texts come from a table;
// the second column's text is the name's length.
struct ExportTree {
    // Keyed by node and looked up on each text request, so a test can overwrite an entry after
    // construction and the next export shows the new text. Declared before the tree so that it is
    // destroyed after it: the tree's text handler reads this hash.
    QHash<PDataNode, QString> names;
    TDataStringTree tree;
    // The nodes in outline order: n[i] belongs to the i-th non-empty line. Tests pick nodes by
    // that index.
    std::vector<PDataNode> n;
    // The text handler captures this, so the object has to stay where it was built; copying or
    // moving it would leave the handler pointing at the old one. Leading blanks in an outline line
    // give the node's level, one blank per level.
    explicit ExportTree(const QString& outline, bool columns = false)
    {
        tree.TreeOptions().SetAutoOptions({});
        tree.TreeOptions().SetSelectionOptions({toMultiSelect});
        // The exact RTF expectations rest on this size: 9 points is written as \fs18, since RTF
        // counts half-points. The black text colour below is likewise the single entry of the
        // expected colour table.
        tree.setFont(QFont("DejaVu Sans", 9));
        QPalette palette = tree.palette();
        palette.setColor(QPalette::Text, Qt::black);
        palette.setColor(QPalette::Base, Qt::white);
        tree.setPalette(palette);
        tree.setFrameShape(QFrame::NoFrame);
        if (columns) {
            TDataTreeColumn& name = tree.Header().Columns().AddColumn();
            name.SetText("Name & <kind>");
            name.SetWidth(100);
            TDataTreeColumn& size = tree.Header().Columns().AddColumn();
            size.SetText("Size");
            size.SetWidth(50);
            // The main column carries the level indents, so column 0 is the one that gets blank
            // cells, spans and padding separators, while column 1 stays a plain cell.
            tree.Header().SetMainColumn(0);
        }
        n = BuildOutline(tree, outline);
        const QStringList lines = outline.split('\n', Qt::SkipEmptyParts);
        // BuildOutline's nodes and these lines are paired by position, so empty lines are skipped
        // here to keep the two in step. Trimming removes the blanks that only stated the level.
        for (size_t i = 0; i < n.size(); ++i)
            names.insert(n[i], lines[int(i)].trimmed());
        // Static text is blanked so that it adds nothing to an export. Without columns the column
        // index is not 1, so the name itself is returned; with columns, column 1 gives its length,
        // for example 4 for "b, c".
        tree.OnGetText = [this](TBaseDataTree*, PDataNode node, TColumnIndex column, TDSTTextType type, QString& text) {
            if (type == ttStatic)
                text.clear();
            else
                text = column == 1 ? QString::number(names.value(node).size()) : names.value(node);
        };
        tree.FullExpand();
    }
};

// Cuts out the data rows for exact comparison, from the first row of class "default" up to the
// last closing table tag. The style sheet, the table tag and a header row lie before that and are
// left off.
QString rowsOf(const QString& html)
{
    const qsizetype start = html.indexOf(" <tr class=\"default\">");
    return html.mid(start, html.lastIndexOf("</table>") - start);
}

// Hands the exported bytes to a Python script and returns the cells it read, so the exporter is
// checked by a parser that shares no code with it. A failure comes back as a one-element list
// holding the message, which then shows up in the caller's failed comparison.
QStringList readBack(const QString& kind, const QByteArray& bytes, const QString& separator = QString())
{
    QTemporaryDir dir;
    QFile file(dir.filePath("export"));
    if (!file.open(QIODevice::WriteOnly))
        return {"cannot write"};
    file.write(bytes);
    // Closing flushes Qt's write buffer; the script opens the file by name and would otherwise see
    // it short or empty.
    file.close();
    QStringList args{qmtest::fixturePath("/tree_export_read.py"), kind, file.fileName()};
    if (!separator.isEmpty())
        args << separator;
    const auto result = qmtest::run("python3", args);
    if (result.exitCode != 0)
        return {QString::fromUtf8(result.err)};
    QStringList cells;
    // Splitting at line feeds cannot cut a cell, because JSON writes a line feed inside a string
    // as an escape. The brackets are added since QJsonDocument takes an array or object at the top
    // level, not a bare string.
    for (const QByteArray& line : result.out.split('\n'))
        if (!line.isEmpty())
            cells << QJsonDocument::fromJson("[" + line + "]").array().first().toString();
    return cells;
}

} // namespace

TEST(TreeExport, HtmlRowsWithoutColumnsIndentAndSpanByLevel)
{
    // Levels 0 to 2 make three indent columns. A row at level L has L blank cells and its text
    // spans the remaining 3 - L: "a" spans 3, "b" has one blank and spans 2, "c" has two blanks
    // and needs no colspan.
    ExportTree t("a\n b\n  c\nd");
    const QString rows = rowsOf(ExportToHtml(&t.tree, txAll));
    const QString expected =
        " <tr class=\"default\">\r\n <td class=\"normalborder\"  height=\"18px\" align=left colspan=\"3\">a</td> </tr>\r\n"
        " <tr class=\"default\">\r\n <td height=\"18px\" class=\"normalborder\">&nbsp;</td>"
        " <td class=\"normalborder\"  height=\"18px\" align=left colspan=\"2\">b</td> </tr>\r\n"
        " <tr class=\"default\">\r\n <td height=\"18px\" class=\"normalborder\">&nbsp;</td> <td>&nbsp;</td>"
        " <td class=\"normalborder\"  height=\"18px\" align=left>c</td> </tr>\r\n"
        " <tr class=\"default\">\r\n <td class=\"normalborder\"  height=\"18px\" align=left colspan=\"3\">d</td> </tr>\r\n";
    EXPECT_EQ(rows, expected);
    // The tree's own alignment without columns.
    t.tree.SetAlignment(Qt::AlignRight);
    EXPECT_TRUE(ExportToHtml(&t.tree, txAll).contains("height=\"18px\" align=right colspan=\"3\">a</td>"));
}

TEST(TreeExport, HtmlWithColumnsHasAHeaderRowAndColumnColours)
{
    ExportTree t("a\n bb", true);
    // The low byte is red: 0x0080FF has red FF, green 80 and blue 00, which the HTML writes as
    // #FF8000. Column 0 keeps its parent's colour, so its cells below carry no bgcolor.
    t.tree.Header().Columns()[1].SetColor(0x0080FF);  // takes the column off its parent's colour
    const QString html = ExportToHtml(&t.tree, txAll, "Caption \"q\"");
    EXPECT_TRUE(html.contains("caption=\"Caption &quot;q&quot;\"")) << qPrintable(html);
    // The main column's caption spans both indent levels of the outline, hence colspan 2. The
    // height is read from the tree, not fixed here.
    EXPECT_TRUE(html.contains(QString("<th height=\"%1px\" align=left colspan=\"2\" bgcolor=").arg(t.tree.Header().Height())))
        << qPrintable(html);
    EXPECT_TRUE(html.contains("width=\"100px\">Name &amp; &lt;kind&gt;</th>"));
    const QString expectedRows =
        " <tr class=\"default\">\r\n <td class=\"normalborder\"  height=\"18px\" align=left colspan=\"2\">a</td>"
        " <td class=\"normalborder\"  height=\"18px\" align=left bgcolor=#FF8000>1</td> </tr>\r\n"
        " <tr class=\"default\">\r\n <td height=\"18px\" class=\"normalborder\">&nbsp;</td>"
        " <td class=\"normalborder\"  height=\"18px\" align=left>bb</td>"
        " <td class=\"normalborder\"  height=\"18px\" align=left bgcolor=#FF8000>2</td> </tr>\r\n";
    EXPECT_EQ(rowsOf(html), expectedRows);
}

// Plain text takes the node and column captions as they are, and quotes only
// a column's cell holding the separator (an empty separator holds nothing); CSV
// quotes every cell and caption a reader would otherwise split or misread (the
// separator, a double quote, CR or LF), with or without columns.
TEST(TreeExport, TextSeparatorsByLevelAndQuotingWithAndWithoutColumns)
{
    ExportTree plain("a\n b\n  c\nx\ny\nz");
    // These texts are set after construction because the outline parser would split at the line
    // feed and trim the blanks. Between them they hold a tab, a comma, double quotes, a lone CR
    // and a lone LF.
    plain.names[plain.n[3]] = "x\ty, z";
    plain.names[plain.n[4]] = "say \"hi\"";
    plain.names[plain.n[5]] = "cr\rlf\n";
    // Without columns nothing is quoted, even the text that holds the separator itself. The last
    // row's own line feed stays and is followed by the row's CR LF.
    EXPECT_EQ(ExportToText(&plain.tree, txAll, "\t"),
              QString("a\r\n\tb\r\n\t\tc\r\nx\ty, z\r\nsay \"hi\"\r\ncr\rlf\n\r\n"));
    // In CSV a quoted text has its inner double quotes doubled, so say "hi" ends in three of them:
    // two for the inner quote and one that closes the cell. Leading separators, one per level,
    // stand outside the quotes.
    EXPECT_EQ(ExportToText(&plain.tree, txAll, ",", TTextQuoting::Csv),
              QString("a\r\n,b\r\n,,c\r\n\"x\ty, z\"\r\n\"say \"\"hi\"\"\"\r\n\"cr\rlf\n\"\r\n"));

    ExportTree columns("a\n b\n  say \"hi\"", true);
    columns.tree.Header().Columns()[1].SetText("Size, bytes");
    columns.names[columns.n[1]] = "b, c";
    // Level 1 of 2: one separator before the main text and one after it.
    EXPECT_EQ(ExportToText(&columns.tree, txAll, ","),
              QString("Name & <kind>,,,Size, bytes\r\n"
                      "a,,,1\r\n"
                      ",\"b, c\",,4\r\n"
                      ",,say \"hi\",8\r\n"));
    // With an empty separator the indents and column breaks vanish, and "b, c" needs no quotes.
    EXPECT_EQ(ExportToText(&columns.tree, txAll, ""),
              QString("Name & <kind>Size, bytes\r\n"
                      "a1\r\n"
                      "b, c4\r\n"
                      "say \"hi\"8\r\n"));
    EXPECT_EQ(ExportToText(&columns.tree, txAll, ",", TTextQuoting::Csv),
              QString("Name & <kind>,,,\"Size, bytes\"\r\n"
                      "a,,,1\r\n"
                      ",\"b, c\",,4\r\n"
                      ",,\"say \"\"hi\"\"\",8\r\n"));
}

TEST(TreeExport, SelectedModeFiltersHtmlAndRtfButNotText)
{
    ExportTree t("keep\ndrop\nkeep too");
    t.tree.AddToSelection(t.n[0]);
    t.tree.AddToSelection(t.n[2]);
    // The export mode filters nodes even though the source asked for is txAll. The text export
    // does not apply it, so "drop" is still in the last expectation.
    t.tree.TreeOptions().ExportMode = emSelected;
    const QString html = ExportToHtml(&t.tree, txAll);
    EXPECT_TRUE(html.contains(">keep</td>"));
    EXPECT_FALSE(html.contains(">drop</td>"));
    const QByteArray rtf = ExportToRtf(&t.tree, txAll);
    // Counts row ends only: in \trowd the backslash is followed by "t", so the row's opening
    // control word does not match. There are no columns and so no header row to add.
    EXPECT_EQ(rtf.count("\\row"), 2);
    EXPECT_EQ(ExportToText(&t.tree, txAll, "\t"), QString("keep\r\ndrop\r\nkeep too\r\n"));
}

TEST(TreeExport, RtfWritesSigned16BitCharactersAndLineBreaks)
{
    ExportTree t(QString("a\n") + QChar(0x20AC) + QChar(0x9C40));
    t.names[t.n[1]] += "\r\nz";
    const QByteArray rtf = ExportToRtf(&t.tree, txAll);
    // The single cell's right edge is the viewport's width in twips, 1440 to the inch: 200 pixels
    // at 96 dpi would give 3000. It is computed because the width and the resolution depend on
    // where the test runs.
    const int cellx = qRound(t.tree.viewport()->width() * 1440.0 / t.tree.logicalDpiY());
    const QByteArray body = "\\uc1\\trowd\\trgaph70\\cellx" + QByteArray::number(cellx)
                            + "\\pard\\intbl\\f0\\cf1\\fs18 \\u97\\'3f\\cell\\row\r\n"
                            + "\\pard\\intbl \\u8364\\'3f\\u-25536\\'3f{\\par}\\u122\\'3f\\cell\\row\r\n"
                            + "\\pard\\par}";
    EXPECT_TRUE(rtf.endsWith(body)) << rtf.constData();
    EXPECT_TRUE(rtf.startsWith("{\\rtf1\\ansi\\ansicpg1252\\deff0\\deflang1043{\\fonttbl{\\f0 DejaVu Sans;}}"
                               "{\\colortbl;\\red0\\green0\\blue0;}\\paper"))
        << rtf.constData();
    // Font names in the 8-bit code page with RTF's escapes.
    EXPECT_EQ(RtfAnsiText(QString("Caf") + QChar(0xE9) + " {x}\\" + QChar(0x20AC) + QChar(0x4E00)),
              QByteArray("Caf\\'e9 \\{x\\}\\\\\\'80?"));
}

TEST(TreeExport, ClipboardEnvelopePointsAtTheDocumentAndFragment)
{
    // A known length makes the offsets checkable by hand. The header takes 97 bytes, the fragment
    // starts at 269 and ends at 269 + 1000 = 1269, and the closing 32 bytes bring the total to
    // 1301.
    const QByteArray fragment(1000, 'x');
    const QByteArray wrapped = WrapHtmlForClipboard(fragment);
    // Offsets are padded to eight digits, so the header keeps its length whatever the numbers are,
    // and StartHTML can stay at 97.
    EXPECT_TRUE(wrapped.contains("EndHTML:00001301\r\n"));
    EXPECT_TRUE(wrapped.contains("EndFragment:00001269\r\n"));
    EXPECT_TRUE(wrapped.contains("StartHTML:00000097\r\nEndHTML"));
    EXPECT_EQ(wrapped.size(), 1301);
    EXPECT_TRUE(wrapped.mid(97).startsWith("<!DOCTYPE"));
    EXPECT_EQ(wrapped.mid(269, 1000), fragment);
    EXPECT_TRUE(wrapped.mid(1269).startsWith("<!--EndFragment-->"));

    ExportTree t("a");
    t.tree.AddToSelection(t.n[0]);
    // A format name that is registered but has no renderer yields an empty optional, which is
    // distinct from an empty rendering.
    EXPECT_FALSE(RenderTextFormat(&t.tree, RegisterClipboardFormatName("Not rendered"), txAll).has_value());
    const auto text = RenderTextFormat(&t.tree, CF_UNICODETEXT, txAll);
    ASSERT_TRUE(text.has_value());
    // UTF-16 with the low byte first: "a", CR, LF and a terminating null, two bytes each. The
    // length is given because the literal contains null bytes and would otherwise stop after "a".
    EXPECT_EQ(*text, QByteArray("a\0\r\0\n\0\0\0", 8));
    const auto html = RenderTextFormat(&t.tree, TreeGlobals().HtmlFormat, txAll);
    ASSERT_TRUE(html.has_value());
    EXPECT_TRUE(html->startsWith("Version:1.0\r\n"));
    // Seven characters and the null that ends the clipboard's HTML; the explicit 8 keeps that null
    // in the comparison.
    EXPECT_TRUE(html->endsWith(QByteArray("</html>\0", 8)));
}

TEST(TreeExport, NamesSurviveIndependentHtmlAndCsvReaders)
{
    const QStringList names = {"a & b", "<tag>", "say \"hi\"", QString("Gr") + QChar(0xFC) + QChar(0xDF) + "e",
                               "two  blanks", "line\nfeed", "comma, here; semi"};
    // Builds seven placeholder rows, each "x", by splitting a run of x into single characters. The
    // real names go in afterwards, as "line\nfeed" in an outline would become two rows.
    ExportTree t(QString(names.size(), 'x').split("", Qt::SkipEmptyParts).join('\n'));
    for (int i = 0; i < names.size(); ++i)
        t.names[t.n[size_t(i)]] = names[i];
    EXPECT_EQ(readBack("html", ExportToHtml(&t.tree, txAll).toUtf8()), names);
    // The last name contains both a comma and a semicolon, so it has to be quoted under either
    // separator to come back as one cell.
    for (const QString& separator : {QString(","), QString(";")})
        EXPECT_EQ(readBack("csv", ExportToText(&t.tree, txAll, separator, TTextQuoting::Csv).toUtf8(), separator), names)
            << qPrintable(separator);
}

TEST(TreeExport, AnHtmlTableBorderFollowsTheTreesBorder)
{
    struct Case {
        TBaseDataTree::TDTBorderStyle style;
        int width;
        const char* expected; // nullptr: no border attribute at all
    };
    // A single border is written one wider than the set width: 0 gives 1 and 3 gives 4. Without a
    // border style the width of 3 has no effect.
    const Case cases[] = {
        {TBaseDataTree::bsSingleBorder, 0, " border=\"1\" frame=box"},
        {TBaseDataTree::bsSingleBorder, 3, " border=\"4\" frame=box"},
        {TBaseDataTree::bsNoBorder, 3, nullptr},
    };
    for (const Case& c : cases) {
        TDataStringTree tree;
        tree.SetBorderStyle(c.style);
        tree.SetBorderWidth(c.width);
        tree.SetRootNodeCount(1);
        const QString html = ExportToHtml(&tree, txAll);
        if (c.expected)
            EXPECT_TRUE(html.contains(QLatin1String(c.expected))) << c.width << qPrintable(html.left(600));
        else
            EXPECT_FALSE(html.contains(QLatin1String("border=\""))) << qPrintable(html.left(600));
    }
}

TEST(TreeExport, AColourThePaintTextHandlerSetsReachesTheHtmlCell)
{
    TDataStringTree tree;
    tree.SetRootNodeCount(2);
    PDataNode red = tree.GetFirst();
    // The handler only changes the painter's pen, so the exporter has to call it for each cell and
    // read the pen back. Node and colour are tied to the first row; the second keeps the default.
    tree.OnPaintText = [red](TBaseDataTree*, QPainter* canvas, PDataNode node, TColumnIndex, TDSTTextType) {
        if (node == red)
            canvas->setPen(QColor(255, 0, 0));
    };
    const QString html = ExportToHtml(&tree, txAll);
    // Only the recoloured row's cell carries a style of its own.
    EXPECT_EQ(html.count(QLatin1String("color: #FF0000;")), 1) << qPrintable(html);
    // A recoloured cell has its style between the class and the height, so this exact text matches
    // just the other row's cell.
    EXPECT_EQ(html.count(QLatin1String("<td class=\"normalborder\"  height=")), 1) << qPrintable(html);
}

TEST(TreeExport, ColumnsHiddenOrTakenAwayDuringTheExportLeaveEveryFormatWhole)
{
    // Every column hidden: rows without cells. Columns a handler takes away
    // while the export runs: the export goes on with the columns it began with.
    struct Case {
        const char* name;
        std::function<void(ExportTree&)> arrange;
    };
    // Clears the columns on the first call and does nothing later. The handlers run again for
    // further rows and cells, and the flag keeps the removal to one moment early in the export.
    const auto clearOnce = [](ExportTree& t, bool& done) {
        if (!done) {
            done = true;
            t.tree.Header().Columns().Clear();
        }
    };
    const Case cases[] = {
        {"every column hidden",
         [](ExportTree& t) {
             // Takes away visibility alone and leaves the other options, so the columns still
             // exist but contribute no cells.
             for (int i = 0; i < 2; ++i)
                 t.tree.Header().Columns()[i].SetOptions(t.tree.Header().Columns()[i].Options() - TDTColumnOptions{coVisible});
         }},
        {"the header handler takes the last column",
         [](ExportTree& t) {
             t.tree.OnBeforeHeaderExport = [&t](TCustomDataStringTree*, TDTExportType) {
                 // The count is checked so that a second header callback would not delete column 1
                 // when it is already gone.
                 if (t.tree.Header().Columns().Count() == 2)
                     t.tree.Header().Columns().DeleteColumn(1);
             };
         }},
        {"the column handler clears the columns",
         [clearOnce](ExportTree& t) {
             // Shared, not a local bool: the handler runs after this function has returned, and
             // its copies must see the same flag.
             auto done = std::make_shared<bool>(false);
             t.tree.OnBeforeColumnExport = [&t, done, clearOnce](TCustomDataStringTree*, TDTExportType, TColumnIndex) {
                 clearOnce(t, *done);
             };
         }},
        {"the node handler clears the columns",
         [clearOnce](ExportTree& t) {
             auto done = std::make_shared<bool>(false);
             t.tree.OnBeforeNodeExport = [&t, done, clearOnce](TCustomDataStringTree*, TDTExportType, PDataNode) {
                 clearOnce(t, *done);
             };
         }},
        {"the text handler clears the columns",
         [clearOnce](ExportTree& t) {
             auto done = std::make_shared<bool>(false);
             // The original handler is kept and called first, so the cell being exported has its
             // text before the columns disappear under it.
             auto text = t.tree.OnGetText;
             t.tree.OnGetText = [&t, done, clearOnce, text](TBaseDataTree* tree, PDataNode node, TColumnIndex column,
                                                            TDSTTextType type, QString& s) {
                 text(tree, node, column, type, s);
                 clearOnce(t, *done);
             };
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (int format = 0; format < 3; ++format) {
            // A fresh tree for each format, because most arrangements destroy the columns and work
            // just once per tree.
            ExportTree t("a\n bb\nccc", true);
            c.arrange(t);
            if (format == 0) {
                const QString html = ExportToHtml(&t.tree, txAll);
                EXPECT_EQ(html.count("<tr class=\"default\">"), 3);
                // One table, ending the export, whose rows and cells all close.
                EXPECT_EQ(html.count("<table "), 1);
                EXPECT_TRUE(html.endsWith("</table>")) << qPrintable(html.right(200));
                EXPECT_EQ(html.count("<tr "), html.count("</tr>"));
                EXPECT_EQ(html.count("<td "), html.count("</td>"));
                EXPECT_EQ(html.count("<th "), html.count("</th>"));
            } else if (format == 1) {
                const QByteArray rtf = ExportToRtf(&t.tree, txAll);
                // One header row and three data rows; the same sum gives the four line ends of the
                // text export below.
                EXPECT_EQ(rtf.count("\\row"), 4);
            } else {
                const QString text = ExportToText(&t.tree, txAll, ",");
                EXPECT_EQ(text.count("\r\n"), 4);
            }
        }
    }
    // The clipboard's text of a copy with every column hidden.
    ExportTree t("a\nb", true);
    cases[0].arrange(t);
    t.tree.AddToSelection(t.n[0]);
    ASSERT_TRUE(t.tree.CopyToClipboard());
    // No header cells and no row cells: an empty header line and an empty row.
    EXPECT_EQ(QApplication::clipboard()->mimeData()->text(), QString("\r\n\r\n"));
}

TEST(TreeExport, AFontNameCannotEndItsRuleOrFontTableEntry)
{
    ExportTree t("a", true);
    // Holds what would end a CSS string, a declaration, a rule and the style element, and a
    // semicolon, which ends an entry in RTF's font table.
    QFont font("Kid's Hand'; } </style><script>x</script> \" y;z", 9);
    t.tree.setFont(font);
    // Makes sure Qt kept the odd family name; with a substituted or shortened one the checks below
    // would pass without testing anything.
    ASSERT_TRUE(t.tree.font().family().contains("</style>"));
    const QString html = ExportToHtml(&t.tree, txAll);
    EXPECT_EQ(html.count("</style>"), 1) << qPrintable(html);
    EXPECT_FALSE(html.contains("<script>"));
    // CSS hex escapes end with a blank, so "; }" becomes "\3b " followed by the name's own blank
    // and "\7d ". That is why two blanks stand in a row.
    EXPECT_TRUE(html.contains("font-family: 'Kid\\27 s Hand\\27 \\3b  \\7d  \\3c \\2f style\\3e ")) << qPrintable(html);
    const QByteArray rtf = ExportToRtf(&t.tree, txAll);
    const QByteArray table = rtf.mid(rtf.indexOf("{\\fonttbl"), rtf.indexOf("{\\colortbl") - rtf.indexOf("{\\fonttbl"));
    // The semicolon inside the name is written as \'3b, leaving the bare one before the brace as
    // the entry's only end.
    EXPECT_TRUE(table.contains("\" y\\'3bz;}")) << table.constData();
}

TEST(TreeExport, EveryRowIsIndentedByItsLevelWhereverTheSourceJumps)
{
    // The selected rows skip their parents and move between branches.
    ExportTree t("a\n b\n  c\n   d\n  e\n f\ng\n h\n  i\n   j", true);
    t.tree.Header().Columns()[0].SetColor(0x00FF00);  // indent cells of their own colour
    // Selected out of order on purpose. The levels in tree order are b 1, d 3, e 2, g 0, i 2 and j
    // 3, so the export meets a jump down past c, a return to the top and a jump past h.
    for (int i : {8, 3, 1, 9, 4, 6})
        t.tree.AddToSelection(t.n[size_t(i)]);
    // The expected order comes from the tree's own walk over the selection, the one a
    // selected-rows export should match, not from the order of the picks above.
    std::vector<PDataNode> rows;
    for (PDataNode node = t.tree.GetFirstSelected(); node; node = t.tree.GetNextSelected(node))
        rows.push_back(node);
    ASSERT_EQ(rows.size(), 6u);
    const QStringList html = rowsOf(ExportToHtml(&t.tree, txSelected)).split(" </tr>\r\n", Qt::SkipEmptyParts);
    // One line per row; the header row shares the first.
    const QList<QByteArray> rtf = ExportToRtf(&t.tree, txSelected).split('\n');
    const QStringList text = ExportToText(&t.tree, txSelected, ";").split("\r\n");
    ASSERT_EQ(html.size(), 6);
    for (size_t r = 0; r < rows.size(); ++r) {
        const int level = int(t.tree.GetNodeLevel(rows[r]));
        SCOPED_TRACE(t.names[rows[r]].toStdString());
        // With a colour of its own on the main column, the blank indent cells get the class
        // "noborder", one per level, which makes them countable.
        EXPECT_EQ(html[int(r)].count("class=\"noborder\""), level);
        EXPECT_EQ(rtf[int(r)].count("\\tab"), level);
        // Deepest selected row: level 3; the header comes first.
        EXPECT_TRUE(text[int(r) + 1].startsWith(QString(level, ';') + t.names[rows[r]] + QString(3 - level, ';')))
            << qPrintable(text[int(r) + 1]);
    }
}

// A chain 70,000 levels deep: the indents alone would be 2.45 x 10^9
// separators, more than a string holds. Every export refuses it with the
// tree's error before building it, and a copy to the clipboard still
// carries the nodes, with the text renderings left empty.
TEST(TreeExport, AnExportLongerThanAStringHoldsIsRefusedBeforeItIsBuilt)
{
    QM_SKIP_WITHOUT_ADDRESS_LIMIT();
    qmtest::expectSoundInChild(300, [] {
        constexpr uint32_t kDepth = 70000;
        TDataStringTree tree;
        tree.TreeOptions().SetAutoOptions({});
        tree.TreeOptions().SetSelectionOptions({toMultiSelect});
        // Each level made at the top, then moved under the one before it from
        // the deepest up, so no step climbs the chain.
        std::vector<PDataNode> levels;
        tree.BeginUpdate();
        for (uint32_t i = 0; i < kDepth; ++i)
            levels.push_back(tree.AddChild(nullptr));
        // The index stops at 1, so levels[0] stays at the top and i - 1 cannot wrap. Going from
        // the deepest up, each node is moved under a parent that is itself still a top-level node.
        for (size_t i = levels.size(); i-- > 1;)
            tree.MoveTo(levels[i], levels[i - 1], amAddChildLast, false);
        for (size_t i = levels.size(); i-- > 1;)
            tree.SetExpanded(levels[i - 1], true);
        tree.EndUpdate();
        tree.SelectAll(false);
        // Set only once the tree is built. Under 1 GiB an export that began building gigabytes of
        // indents would run out of memory instead of raising the tree's error.
        qmtest::limitAddressSpace(qint64(1) << 30);
        // True only for the tree's own error with the length message. An export that returns
        // normally gives false, and so does an EDataTreeError about something else.
        const auto refused = [](const auto& exportIt) {
            try {
                exportIt();
            } catch (const EDataTreeError& e) {
                return e.message().contains("longer than 2147483647 characters");
            }
            return false;
        };
        const bool text = refused([&] { ExportToText(&tree, txAll, QStringLiteral("\t")); });
        const bool csv = refused([&] { RenderTextFormat(&tree, TreeGlobals().CsvFormat, txAll); });
        const bool html = refused([&] { ExportToHtml(&tree, txAll); });
        const bool rtf = refused([&] { ExportToRtf(&tree, txAll); });
        const bool copied = tree.CopyToClipboard();
        const QMimeData* data = QGuiApplication::clipboard()->mimeData();
        // The copy must still offer the tree's own node format while the text and HTML entries are
        // empty, so a refused rendering does not cost the user the nodes.
        const bool carried = data && data->hasFormat(kMimeDTTreeData) && data->data(kMimeDTText).isEmpty()
                             && data->data(kMimeDTHtml).isEmpty();
        qmtest::limitAddressSpace(0);
        EXPECT_TRUE(text && csv && html && rtf) << text << csv << html << rtf;
        EXPECT_TRUE(copied && carried);
        return text && csv && html && rtf && copied && carried;
    });
}
