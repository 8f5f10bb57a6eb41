// The grid viewer: shows the grid family's controls in a real window, for
// checks by eye and screenshots before the main window exists.
//   gridprobe --edits [--theme styled|classic] [--screenshot FILE]
//   gridprobe --panels [--collapse] [--edit] [--theme styled|classic] [--screenshot FILE]
//   gridprobe [--rows N] [--scroll ROWS] [--drag] [--layout] [--theme styled|classic] [--screenshot FILE]
// Without --edits or --panels it shows a grid set up like the results grid: eleven
// columns, generated files in duplicate groups coloured by group, a sorted
// column and a custom-drawn file-name column. --scroll moves the list down
// before the screenshot; --screenshot grabs the window once shown and exits.
// --layout loads the results grid's column layout from the settings store at
// start and saves it there at exit, as the main window does.
#include "grid/GxCollection.h"
#include "grid/GxColumnClasses.h"
#include "grid/GxColumnDragBox.h"
#include "grid/GxEdit.h"
#include "grid/GxGrid.h"
#include "grid/GxVirtualColumn.h"
#include "grid/GxSpinEdit.h"
#include "grid/GxThemesSupport.h"
#include "core/services/VXGlobals.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <cstdio>
#include <exception>
#include <memory>
#include <vector>

namespace {

// A 16 x 16 glyph with an alpha edge: a blue disc.
QImage MakeGlyph()
{
    // QImage leaves the pixels of a new image unset, so the fill has to come first. Without it the
    // corners outside the disc would hold leftover memory instead of full transparency.
    QImage img(16, 16, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(QColor(40, 90, 200));
    p.setPen(Qt::NoPen);
    // The disc keeps one pixel free on every side, which leaves room for the antialiased edge
    // inside the 16 x 16 image.
    p.drawEllipse(QRectF(1, 1, 14, 14));
    return img;
}

// Builds the --edits window: a glyph edit with a preview swatch, a spin edit for fractions and a
// spin edit with a button. The controls are created without a parent. Adding them to the form
// layout hands them to the window, so the returned pointer owns everything.
std::unique_ptr<QWidget> MakeEditsWindow()
{
    auto window = std::make_unique<QWidget>();
    window->setWindowTitle(QStringLiteral("Grid viewer: edits"));
    auto* form = new QFormLayout(window.get());
    auto* edit = new TGxEdit;
    edit->setObjectName(QStringLiteral("GlyphEdit"));
    edit->SetGlyph(MakeGlyph());
    edit->SetShowPreview(true);
    edit->EditMargins().SetLeft(2);
    edit->setText(QStringLiteral("/music/album/01 track.flac"));
    // The preview's content comes from this handler alone: it fills the rectangle it is given and
    // captures nothing, so it has no lifetime to look after.
    edit->OnCustomPreviewDraw = [](TGxCustomEdit*, QPainter& p, const TRect& r) {
        p.fillRect(r.ToQRect(), QColor(230, 120, 40));
    };
    edit->setMinimumWidth(260);
    form->addRow(QStringLiteral("Edit:"), edit);
    auto* spin = new TGxSpinEdit;
    spin->setObjectName(QStringLiteral("SimilaritySpinEdit"));
    spin->SetOptions(eoAllowFloat);
    spin->SetPrecision(1);
    spin->Max = 100;
    spin->SetValue(70);
    form->addRow(QStringLiteral("Similarity:"), spin);
    auto* exec = new TGxSpinEdit;
    exec->setObjectName(QStringLiteral("ExecuteSpinEdit"));
    exec->SetButtonCaption(QStringLiteral("..."));
    exec->SetShowButton(true);
    exec->SetValue(5);
    form->addRow(QStringLiteral("With button:"), exec);
    window->resize(360, 120);
    return window;
}

// One generated result row. The texts are already formatted for display, so a column only has to
// pick its member. The group counts from 0: the colouring uses its parity and the Group column
// shows it plus one.
struct FileRow {
    QString name, folder, size, length, bitrate, similarity, title, artist, album;
    int group;
};

// Every value is worked out from the row index, so two runs show the same list. Three rows in a
// row form a group, and a count that is not a multiple of three leaves the last group short. Row 5
// is group 1, member 2: "Amber Lane - Track 02 (copy 2).mp3", 3925 KB, length 3:19, bitrate 320,
// similarity 95.1. A count of zero or less gives an empty list.
std::vector<FileRow> MakeRows(int count)
{
    static const char* artists[] = {"Nightfall Choir", "Amber Lane", "The Quiet Tide", "Polar Static"};
    static const char* albums[] = {"Blue Hours", "Northern Lines", "Small Rooms", "Afterglow"};
    std::vector<FileRow> rows;
    for (int i = 0; i < count; ++i) {
        const int group = i / 3;
        const int member = i % 3;
        FileRow r;
        r.group = group;
        r.name = QStringLiteral("%1 - Track %2%3.%4")
                     .arg(QString::fromLatin1(artists[group % 4]))
                     .arg(group + 1, 2, 10, QLatin1Char('0'))
                     .arg(member == 0 ? QString() : QStringLiteral(" (copy %1)").arg(member))
                     .arg(member == 2 ? QStringLiteral("mp3") : QStringLiteral("flac"));
        // The member shifts the album here but not in the album field below, so the three files of
        // a group lie in three different folders while their tags agree. Group 1 has its files
        // under Northern Lines, Small Rooms and Afterglow.
        r.folder = QStringLiteral("/music/%1/%2/").arg(QString::fromLatin1(artists[group % 4]),
                                                      QString::fromLatin1(albums[(group + member) % 4]));
        // The remainder keeps sizes between 3000 and 11999 KB however many rows are asked for. Row
        // 5 gives 3000 + (731 + 194) = 3925.
        r.size = QStringLiteral("%1 KB").arg(3000 + (group * 731 + member * 97) % 9000);
        r.length = QStringLiteral("%1:%2").arg(2 + group % 4).arg((group * 17 + member) % 60, 2, 10, QLatin1Char('0'));
        r.bitrate = member == 2 ? QStringLiteral("320") : QStringLiteral("1011");
        // The first member stands for the file the others are compared with and gets 100.0. The
        // copies get 96 or 95, with the last digit of the group number as the decimal.
        r.similarity = member == 0 ? QStringLiteral("100.0") : QStringLiteral("%1.%2").arg(97 - member).arg(group % 10);
        r.title = QStringLiteral("Track %1").arg(group + 1);
        r.artist = QString::fromLatin1(artists[group % 4]);
        r.album = QString::fromLatin1(albums[group % 4]);
        rows.push_back(r);
    }
    return rows;
}

// Starts a drag of the Size column's header and holds it over the File Name
// column, so the drag box and both drop arrows show.
void HoldColumnDrag(TGxGrid* grid)
{
    // Needs a grid whose columns are all added and laid out, because the positions come from
    // GetDrawLeft. Index 3 is Size since the check box column counts as 0.
    QWidget* vp = grid->viewport();
    TGxCustomColumn* c = grid->Columns()->GetItem(3);
    const QPoint from(c->GetDrawLeft() + c->Width() / 2, grid->HeaderSize() / 2);
    // sendEvent delivers at once instead of queueing, so the grid has handled the press and the
    // move before the drag box is moved below. Each event carries the viewport position and the
    // matching screen position.
    auto send = [vp](QEvent::Type type, QPoint p, Qt::MouseButtons buttons) {
        QMouseEvent e(type, QPointF(p), QPointF(vp->mapToGlobal(p)), Qt::LeftButton, buttons, Qt::NoModifier);
        QApplication::sendEvent(vp, &e);
    };
    // No release follows the press and the move, which is what keeps the drag open for the eye or
    // the screenshot.
    send(QEvent::MouseButtonPress, from, Qt::LeftButton);
    send(QEvent::MouseMove, from + QPoint(12, 2), Qt::LeftButton);
    const TGxCustomColumn* target = grid->Columns()->GetItem(1);
    // The box is placed by screen position, hence the mapping. The point lies 40 pixels into the
    // File Name column and 8 pixels down, inside the header of height 20.
    grid->DragBox()->DragMoveTo(vp->mapToGlobal(QPoint(target->GetDrawLeft() + 40, 8)));
}

// Builds the results window, and MakePanelsWindow also borrows the grid from it. Column indexes
// used further down follow the order of adding: 0 check box, 1 File Name, 3 Size, 7 Title, 10
// Group. Inserting a column means going through those numbers again.
std::unique_ptr<QWidget> MakeGridWindow(int rowCount, int scroll, bool drag)
{
    auto window = std::make_unique<QWidget>();
    window->setWindowTitle(QStringLiteral("Grid viewer: results"));
    auto* grid = new TGxGrid(window.get());
    grid->setObjectName(QStringLiteral("DupGrid"));
    grid->SetOptions(goGrid | goHeader | goMultiSelect | goSelectFullRow);
    grid->SetAppearanceOptions(aoHighlightSlideCells);
    grid->AutoScroll = true;
    grid->SetHeaderSize(20);
    grid->SetRowSize(18);
    grid->SetInactiveSelectionColor(clGray);
    grid->SetSortedStyle(soDarker);
    // The handlers below run long after this function has returned, so each holds a share of the
    // rows. The data lives until the last handler is gone.
    auto rows = std::make_shared<std::vector<FileRow>>(MakeRows(rowCount));

    auto* check = grid->Columns()->Add(std::make_unique<TGxCheckBoxColumn>());
    check->SetWidth(24);
    struct Spec { const char* caption; int width; QString FileRow::*field; TAlignment align; };
    const Spec specs[] = {
        {"File Name", 260, &FileRow::name, taLeftJustify}, {"Folder", 200, &FileRow::folder, taLeftJustify},
        {"Size", 70, &FileRow::size, taRightJustify},      {"Length", 55, &FileRow::length, taRightJustify},
        {"Bitrate", 55, &FileRow::bitrate, taRightJustify}, {"Similarity", 70, &FileRow::similarity, taRightJustify},
        {"Title", 90, &FileRow::title, taLeftJustify},     {"Artist", 110, &FileRow::artist, taLeftJustify},
        {"Album", 110, &FileRow::album, taLeftJustify},
    };
    for (const Spec& s : specs) {
        auto* c = grid->Columns()->Add(std::make_unique<TGxVirtualColumn>());
        c->Header().SetCaption(QString::fromLatin1(s.caption));
        c->SetWidth(s.width);
        c->SetAlignment(s.align);
        c->Header().SetAlignment(s.align);
        // Copied out of the loop variable because the specs array is local and no longer exists
        // when the grid asks for text.
        auto field = s.field;
        // The handler ignores the column number it is given and reads the captured member, so each
        // column is tied to its field. A row outside the list leaves the value as it came in.
        c->OnGetText = [rows, field](TGxVirtualColumn*, int, int row, QString& value) {
            if (row >= 0 && row < int(rows->size()))
                value = (*rows)[size_t(row)].*field;
        };
    }
    auto* group = grid->Columns()->Add(std::make_unique<TGxVirtualColumn>());
    group->Header().SetCaption(QStringLiteral("Group"));
    group->SetWidth(50);
    group->OnGetText = [rows](TGxVirtualColumn*, int, int row, QString& value) {
        if (row >= 0 && row < int(rows->size()))
            value = QString::number((*rows)[size_t(row)].group + 1);
    };
    // The file-name column: default content, then our own mark.
    grid->Columns()->GetItem(1)->SetDrawingOptions(doCustom);
    // The mark is a 4 x 4 square that starts 8 pixels left of the cell's right edge and is centred
    // in height: in a cell 18 high it begins 7 pixels below the top.
    grid->OnCustomDrawCell = [grid](TGxCustomGridControl*, int col, int, const TRect& r, TCellState) {
        if (col != 1 || !grid->Canvas())
            return;
        QPainter& p = *grid->Canvas();
        p.fillRect(QRect(r.Right - 8, r.Top + r.Height() / 2 - 2, 4, 4), QColor(40, 150, 60));
    };
    // Selected cells are left alone so that this colouring does not replace their selection look.
    // Otherwise the group's parity decides, so the members of a group share one background and
    // neighbouring groups differ.
    grid->OnCellColoring = [rows](TGxCustomGridControl*, int, int row, TColor& cell, TColor&, TCellState state) {
        if (row < 0 || row >= int(rows->size()) || (state & csSelected))
            return;
        cell = (*rows)[size_t(row)].group % 2 ? 0xF5EBE1 : clWindow;
    };
    // The rows must be added before their cells can be reached. The loop then ticks every row but
    // the first of each group, so rows 1 and 2 are ticked and row 3 is not.
    grid->BeginUpdate();
    grid->AddRow(int(rows->size()));
    for (int r = 0; r < int(rows->size()); ++r)
        grid->GetCell(0, r)->SetAsBoolean(r % 3 != 0);
    grid->EndUpdate(true);
    grid->Columns()->GetItem(7)->SetSorted(true);
    grid->SetSelectedRow(4);
    auto* layout = new QVBoxLayout(window.get());
    // Room above the header for the drop arrow and the drag box.
    layout->setContentsMargins(4, 24, 4, 4);
    layout->addWidget(grid);
    window->resize(900, 420);
    // The window is shown only after this function returns, so scrolling and dragging wait for the
    // event loop. The delays set the order: scroll at 100 ms, drag at 300 ms, and the screenshot
    // in main at 500 ms. With the grid as context, a timer does nothing once the grid is gone.
    if (scroll > 0)
        QTimer::singleShot(100, grid, [grid, scroll] { grid->VertScrollBar()->MoveBy(scroll); });
    if (drag)
        QTimer::singleShot(300, grid, [grid] { HoldColumnDrag(grid); });
    grid->setFocus();
    return window;
}

// The main window in small: the folder list (FoldersGrid) and the scan
// settings in two flip panels (the second collapses the first when it
// opens), the auto-check panel's "Exclude" button with its drop-down menu,
// the results (DupGrid) and the tag list (TagsGrid), each grid set up as the
// main window sets it up. With edit, the tag list edits a value in place.
std::unique_ptr<QWidget> MakePanelsWindow(bool collapse, bool edit)
{
    // The outer layout already belongs to the window, so widgets put into the nested layouts
    // become the window's children and are deleted with it.
    auto window = std::make_unique<QWidget>();
    window->setWindowTitle(QStringLiteral("Grid viewer: panels"));
    auto* columns = new QHBoxLayout(window.get());
    auto* column = new QVBoxLayout;
    columns->addLayout(column);
    auto* folders = new TGxFlipPanel;
    folders->setObjectName(QStringLiteral("FoldersPanel"));
    folders->SetCaption(QStringLiteral("&Folders to scan"));
    folders->SetCaptionCollapsed(QStringLiteral("Folders to scan (2)"));
    folders->InnerMargins().SetLeft(4);
    folders->InnerMargins().SetTop(4);
    folders->InnerMargins().SetRight(4);
    folders->InnerMargins().SetBottom(4);
    folders->SetPanelHeight(150);
    auto* folderGrid = new TGxGrid;
    folderGrid->setObjectName(QStringLiteral("FoldersGrid"));
    folderGrid->SetOptions(goDisableColumnMoving | goGrid | goHeader | goMultiSelect | goSelectFullRow);
    folderGrid->SetAppearanceOptions(aoHighlightSlideCells);
    folderGrid->SetBorderStyle(bsNone);
    folderGrid->SetHeaderSize(20);
    folderGrid->SetRowSize(18);
    for (const char* caption : {"Exclude", "Self"}) {
        auto* flag = folderGrid->Columns()->Add(std::make_unique<TGxCheckBoxColumn>());
        flag->Header().SetCaption(QString::fromLatin1(caption));
        flag->SetWidth(50);
        flag->SetAlignment(taCenter);
    }
    auto* path = folderGrid->Columns()->Add(std::make_unique<TGxTextColumn>());
    path->Header().SetCaption(QStringLiteral("Folder"));
    path->SetWidth(170);
    folderGrid->AddRow(2);
    folderGrid->SetCells(2, 0, QStringLiteral("/music/albums/"));
    folderGrid->SetCells(2, 1, QStringLiteral("/music/singles/"));
    // Column 0 is Exclude, so this ticks it for the second folder, /music/singles/.
    folderGrid->GetCell(0, 1)->SetAsBoolean(true);
    (new QVBoxLayout(folders))->addWidget(folderGrid);
    column->addWidget(folders);

    auto* scan = new TGxFlipPanel;
    scan->setObjectName(QStringLiteral("ScanPanel"));
    scan->SetCaption(QStringLiteral("&Scan settings"));
    scan->AutoCollapse = true;
    scan->SetHeaderStyle(TGxFlipPanel::hsSchemeGlow);
    scan->SetBackgroundStyle(TGxFlipPanel::bsVertGradient);
    scan->SetBorderWidth(1);
    scan->SetGlyph(MakeGlyph());
    scan->SetPanelHeight(130);
    auto* scanLayout = new QVBoxLayout(scan);
    scanLayout->addWidget(new QLabel(QStringLiteral("Similarity:")));
    auto* spin = new TGxSpinEdit;
    spin->setObjectName(QStringLiteral("SimilaritySpinEdit"));
    spin->SetOptions(eoAllowFloat);
    spin->SetPrecision(1);
    spin->Max = 100;
    spin->SetValue(70);
    scanLayout->addWidget(spin);
    column->addWidget(scan);

    auto* exclude = new TGxButton;
    exclude->setObjectName(QStringLiteral("AutoAdvanced"));
    exclude->SetCaption(QStringLiteral("&Exclude"));
    exclude->SetGlyph(MakeGlyph());
    exclude->SetShowArrow(true);
    exclude->SetDown(true);
    exclude->setFixedSize(110, 26);
    // The button is the menu's parent and deletes it; PopupMenu is just given the pointer.
    auto* menu = new QMenu(exclude);
    menu->addAction(QStringLiteral("Exclusion rules..."));
    exclude->PopupMenu = menu;
    column->addWidget(exclude);
    column->addStretch();

    auto* right = new QVBoxLayout;
    // Only the right side has a stretch factor, so it takes the extra width. Within it, the
    // results and the tag list share the height two to one.
    columns->addLayout(right, 1);
    // Borrows the finished results grid instead of setting it up twice. Zero scroll and no drag
    // mean that no timers are started.
    std::unique_ptr<QWidget> results = MakeGridWindow(24, 0, false);
    auto* dupGrid = results->findChild<TGxGrid*>(QStringLiteral("DupGrid"));
    // The grid must leave its old window before this function ends, or it would be deleted along
    // with it. Adding it to the layout on the next line gives it its new owner.
    dupGrid->setParent(nullptr);
    right->addWidget(dupGrid, 2);

    auto* tags = new TGxGrid;
    tags->setObjectName(QStringLiteral("TagsGrid"));
    tags->SetOptions(goDisableColumnMoving | goGrid);
    tags->SetAppearanceOptions(aoHighlightSlideCells);
    for (const char* caption : {"Tag", "Value"}) {
        auto* c = tags->Columns()->Add(std::make_unique<TGxTextColumn>());
        c->Header().SetCaption(QString::fromLatin1(caption));
        // The first letter tells the two captions apart: Tag gets 120 and Value gets 300. Another
        // caption starting with T would get the narrow width too.
        c->SetWidth(caption[0] == 'T' ? 120 : 300);
        c->SetOptions(c->Options() | coEditing);
    }
    const char* rows[][2] = {{"TITLE", "Track 01"}, {"ARTIST", "Amber Lane"}, {"ALBUM", "Blue Hours"}, {"GENRE", "Ambient"}};
    // The 4 here and in the loop must match the number of entries in the table above.
    tags->AddRow(4);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 2; ++c)
            tags->SetCells(c, r, QString::fromLatin1(rows[r][c]));
    right->addWidget(tags, 1);
    window->resize(1000, 520);
    if (collapse)
        scan->SetExpanded(false);
    if (edit) {
        // Cell (1, 1) is the value of ARTIST, "Amber Lane".
        tags->SelectCell(1, 1, Qt::NoModifier, true, false);
        // Editing starts once the window is up, and early enough for the screenshot at 500 ms. The
        // editor pointer is checked because there may be none after EditCell, and nothing here
        // ends the edit, so it stays open on screen.
        QTimer::singleShot(200, tags, [tags] {
            tags->setFocus();
            tags->EditCell(1, 1, QString());
            if (tags->FEditor)
                tags->FEditor->insert(QStringLiteral(" (live)"));
        });
    }
    return window;
}

} // namespace

// The theme is chosen before any control exists, the saved layout is loaded before the window
// shows, and it is saved again once the event loop has ended. The exit code is the loop's, or 1
// when the screenshot or the layout cannot be saved.
int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOption({QStringLiteral("edits"), QStringLiteral("Show the edit and spin edits.")});
    parser.addOption({QStringLiteral("panels"), QStringLiteral("Show two flip panels and the button.")});
    parser.addOption({QStringLiteral("collapse"), QStringLiteral("With --panels: collapse the scan panel.")});
    parser.addOption({QStringLiteral("edit"), QStringLiteral("With --panels: edit a tag value in place.")});
    parser.addOption({QStringLiteral("theme"), QStringLiteral("styled or classic."), QStringLiteral("mode"),
                      QStringLiteral("styled")});
    parser.addOption({QStringLiteral("rows"), QStringLiteral("Rows of the results grid."), QStringLiteral("n"),
                      QStringLiteral("60")});
    parser.addOption({QStringLiteral("drag"), QStringLiteral("Hold a column drag over the header.")});
    parser.addOption({QStringLiteral("layout"), QStringLiteral("Load the column layout at start, save it at exit.")});
    parser.addOption({QStringLiteral("scroll"), QStringLiteral("Rows to scroll down."), QStringLiteral("n"),
                      QStringLiteral("0")});
    parser.addOption({QStringLiteral("screenshot"), QStringLiteral("Save a screenshot and exit."),
                      QStringLiteral("file")});
    // Ends the program by itself on --help or an unknown option, so the code below sees only
    // options declared above.
    parser.process(app);
    // Any value other than "classic" selects the styled look, a misspelt one included.
    SetThemeMode(parser.value(QStringLiteral("theme")) == QLatin1String("classic") ? ThemeMode::Classic
                                                                                  : ThemeMode::Styled);
    std::unique_ptr<QWidget> window;
    // --panels wins when --edits is given too. Rows, scroll and drag reach only the plain results
    // window, where text that is not a number counts as 0.
    if (parser.isSet(QStringLiteral("panels")))
        window = MakePanelsWindow(parser.isSet(QStringLiteral("collapse")), parser.isSet(QStringLiteral("edit")));
    else if (parser.isSet(QStringLiteral("edits")))
        window = MakeEditsWindow();
    else
        window = MakeGridWindow(parser.value(QStringLiteral("rows")).toInt(), parser.value(QStringLiteral("scroll")).toInt(),
                                parser.isSet(QStringLiteral("drag")));
    // The layout goes where the main window keeps the results grid's.
    TGxGrid* layoutGrid = nullptr;
    const QString layoutKey = RegistryRoot + QStringLiteral("Grid");
    // The pointer doubles as the flag for saving at exit: it stays null without --layout, and also
    // with --edits, whose window has no grid. findChild prefers direct children, so with --panels
    // the folder grid nested in its flip panel is not the one taken.
    if (parser.isSet(QStringLiteral("layout")) && (layoutGrid = window->findChild<TGxGrid*>()))
        layoutGrid->LoadColumnLayout(layoutKey, QString());
    window->show();
    if (parser.isSet(QStringLiteral("screenshot"))) {
        const QString file = parser.value(QStringLiteral("screenshot"));
        // The file name is copied: the timer fires after this block has ended.
        QTimer::singleShot(500, [&window, &app, file] {
            // The save fails when the path cannot be written or its suffix names no known image
            // format. The exit code set here becomes the result of exec below, so a layout asked
            // for is still saved after a screenshot.
            const bool ok = window->grab().save(file);
            std::fprintf(ok ? stdout : stderr, "%s %s\n", ok ? "saved" : "cannot save", qPrintable(file));
            app.exit(ok ? 0 : 1);
        });
    }
    const int result = app.exec();
    // Closing the window merely hides it, so the grid is still alive here. The window is destroyed
    // when main returns, ahead of the application object declared before it.
    if (layoutGrid) {
        try {
            layoutGrid->SaveColumnLayout(layoutKey, QString());
        } catch (const std::exception& e) {
            // A failed save replaces the loop's result, so the exit code is 1 even when the
            // screenshot was written.
            std::fprintf(stderr, "cannot save the column layout: %s\n", e.what());
            return 1;
        }
    }
    return result;
}
