// The explorer tree's header and column classes: a column's kind with its
// title, width and alignment, the shell's columns that keep their own, the
// storing rule, and header events that reach the application's handlers
// without switching off the explorer's own sorting, width toggles and
// layout memory.
#include <gtest/gtest.h>

#include "ShellTestSupport.h"
#include "shell/ColumnForm.h"
#include "shell/ExplorerListview.h"
#include "shell/NodeStorage.h"
#include "shell/VXExplorerTree.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QCheckBox>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <cstring>
#include <utime.h>
#include <stdexcept>

using shelltest::ShellStarted;

namespace {

TXETColumn& addColumn(TCustomVXExplorerTree& tree)
{
    TDataTreeColumn& column = tree.Header().Columns().AddColumn();
    auto* xet = dynamic_cast<TXETColumn*>(&column);
    EXPECT_NE(xet, nullptr);
    return *xet;
}

std::vector<TColumnDetails> kinds(TCustomVXExplorerTree& tree)
{
    std::vector<TColumnDetails> out;
    for (TColumnIndex i = 0; i < tree.Header().ColumnCount(); ++i)
        out.push_back(tree.XETColumn(i)->ColumnDetails());
    return out;
}

} // namespace

TEST(XETHeader, ColumnsKnowTheirKindWithTitleWidthAndAlignment)
{
    ShellStarted started;
    TVXExplorerTree tree;
    ASSERT_NE(dynamic_cast<TXETHeader*>(&tree.Header()), nullptr);
    EXPECT_EQ(tree.Header().Height(), 17);
    // Only one header lives in the tree.
    EXPECT_EQ(tree.findChildren<TDTHeaderWidget*>().size(), 1);

    // A new column shows the name.
    TXETColumn& fresh = addColumn(tree);
    EXPECT_EQ(fresh.ColumnDetails(), cdFileName);
    EXPECT_EQ(fresh.Text(), "Name");
    EXPECT_EQ(fresh.Width(), 200);

    struct Case {
        TColumnDetails kind;
        bool rightAlignSize;
        const char* title;
        int width;
        TAlignment alignment;
    };
    const Case cases[] = {
        {cdSize, true, "Size", 96, taRightJustify},     {cdSize, false, "Size", 96, taLeftJustify},
        {cdType, true, "Type", 120, taLeftJustify},     {cdAccessed, true, "Accessed", 180, taLeftJustify},
        {cdAttributes, true, "Attributes", 60, taLeftJustify}, {cdDOSName, true, "DOS Name", 80, taLeftJustify},
        {cdCustom, true, "Custom", 80, taLeftJustify},
    };
    for (const Case& c : cases) {
        tree.SetXETShellOptions(c.rightAlignSize ? tree.XETShellOptions() | toRightAlignSizeColumn
                                                 : tree.XETShellOptions() & ~toRightAlignSizeColumn);
        TXETColumn& column = addColumn(tree);
        column.SetColumnDetails(c.kind);
        EXPECT_EQ(column.ColumnDetails(), c.kind) << c.title;
        EXPECT_EQ(column.Text(), c.title);
        EXPECT_EQ(column.Width(), c.width) << c.title;
        EXPECT_EQ(column.Alignment(), c.alignment) << c.title << " " << c.rightAlignSize;
    }

    // The same kind again changes nothing; while loading the width stays.
    TXETColumn& type = addColumn(tree);
    type.SetColumnDetails(cdType);
    type.SetWidth(33);
    type.SetColumnDetails(cdType);
    EXPECT_EQ(type.Width(), 33);
    tree.BeginLoading();
    type.SetColumnDetails(cdModified);
    tree.EndLoading();
    EXPECT_EQ(type.Text(), "Modified");
    EXPECT_EQ(type.Width(), 33);

    // The fixed set: five shown, four hidden, each kind with its own title
    // and width (the name 180, not a new column's 200).
    tree.SetColumnDetails(cdXETColumns);
    EXPECT_TRUE(tree.Header().CanWriteColumns());
    const std::vector<TColumnDetails> xet{cdFileName, cdSize, cdType, cdModified, cdAttributes,
                                          cdAccessed, cdCreated, cdDOSName, cdPath};
    ASSERT_EQ(kinds(tree), xet);
    EXPECT_EQ(tree.Header().Columns()[0].Width(), 180);
    EXPECT_EQ(tree.Header().Columns()[8].Text(), "Path");
    EXPECT_TRUE(tree.Header().Columns()[4].Visible());
    EXPECT_FALSE(tree.Header().Columns()[5].Visible());

    // A reload of the header record (as a cancelled Column settings dialog
    // does) keeps every column's kind.
    QByteArray saved;
    tree.Header().SaveToStream(saved);
    tree.Header().LoadFromStream(saved);
    EXPECT_EQ(kinds(tree), xet);

    // Another explorer tree that takes this one's header takes the kinds too.
    tree.XETColumn(1)->SetColumnDetails(cdPath);
    TVXExplorerTree copy;
    copy.SetColumnDetails(cdXETColumns);
    copy.Header().Assign(tree.Header());
    EXPECT_EQ(kinds(copy), kinds(tree));
    EXPECT_EQ(copy.XETColumn(1)->ColumnDetails(), cdPath);
    tree.XETColumn(1)->SetColumnDetails(cdSize);

    // The shell's columns are never stored, and keep their own title and
    // width when given a kind: they only turn cdCustom.
    tree.SetColumnDetails(cdShellColumns);
    EXPECT_FALSE(tree.Header().CanWriteColumns());
    ASSERT_GT(tree.Header().ColumnCount(), 1);
    TXETColumn* shell = tree.XETColumn(1);
    EXPECT_EQ(shell->ColumnDetails(), cdCustom);
    const QString title = shell->Text();
    shell->SetWidth(77);
    shell->SetColumnDetails(cdSize);
    EXPECT_EQ(shell->ColumnDetails(), cdCustom);
    EXPECT_EQ(shell->Text(), title);
    EXPECT_EQ(shell->Width(), 77);
    tree.SetColumnDetails(cdUser);
    EXPECT_TRUE(tree.Header().CanWriteColumns());
}

TEST(XETHeader, ApplicationHandlersRunBesideTheExplorersOwnHandling)
{
    shelltest::ScratchSession session;
    ShellStarted started;
    const QString dir = session.mkdir("songs");
    const QString other = session.mkdir("other");
    QFile(other + "/a rather long file name in the other folder.txt").open(QIODevice::WriteOnly);
    const std::pair<const char*, int> files[] = {{"a.flac", 3000}, {"b.mp3", 100}, {"c a much longer name.ogg", 2000}};
    for (const auto& [name, size] : files) {
        QFile f(dir + "/" + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(size, 'x'));
    }
    TVXExplorerListview list;
    list.setFrameShape(QFrame::NoFrame);
    list.resize(700, 300);
    list.SetXETMiscOptions(list.XETMiscOptions() | toPersistentColumns);
    list.show();
    ASSERT_TRUE(list.BrowseToPath(dir));
    QApplication::processEvents();
    TDTHeader& header = list.Header();
    QWidget* widget = header.Widget();
    ASSERT_TRUE(widget && widget->isVisible());

    std::vector<TColumnIndex> clicked, resized;
    std::vector<Qt::MouseButton> mouseUps;
    int dragged = 0;
    list.OnHeaderClick = [&](TDTHeader*, const TDTHeaderHitInfo& hit) { clicked.push_back(hit.Column); };
    list.OnHeaderMouseUp = [&](TDTHeader*, Qt::MouseButton button, Qt::KeyboardModifiers, int, int) {
        mouseUps.push_back(button);
    };
    list.OnColumnResize = [&](TDTHeader*, TColumnIndex column) { resized.push_back(column); };
    list.OnHeaderDragged = [&](TDTHeader*, TColumnIndex, int) { ++dragged; };
    const auto centre = [&](TColumnIndex column) {
        const TDataTreeColumn& c = header.Columns()[column];
        return QPoint(c.LeftEdge() + c.Width() / 2, header.Height() / 2);
    };
    const auto names = [&] {
        QStringList out;
        for (PDataNode n = list.GetFirst(); n; n = list.GetNextSibling(n))
            out << list.GetText(n, 0);
        return out;
    };

    // A click sorts by the size, the next one the other way.
    QTest::mouseClick(widget, Qt::LeftButton, {}, centre(1));
    EXPECT_EQ(clicked, std::vector<TColumnIndex>{1});
    EXPECT_EQ(mouseUps, std::vector<Qt::MouseButton>{Qt::LeftButton});
    EXPECT_EQ(header.SortColumn(), 1);
    EXPECT_EQ(names(), (QStringList{"b.mp3", "c a much longer name.ogg", "a.flac"}));
    QTest::mouseClick(widget, Qt::LeftButton, {}, centre(1));
    EXPECT_EQ(header.SortDirection(), sdDescending);
    EXPECT_EQ(names(), (QStringList{"a.flac", "c a much longer name.ogg", "b.mp3"}));

    // Ctrl widens the name column to its content and back; each width
    // reaches the application and the folder's stored layout.
    TDataTreeColumn& name = header.Columns()[0];
    name.SetWidth(60);
    resized.clear();
    QTest::mouseClick(widget, Qt::LeftButton, Qt::ControlModifier, centre(0));
    EXPECT_EQ(name.Width(), list.GetMaxColumnWidth(0, false));
    EXPECT_GT(name.Width(), 60);
    EXPECT_EQ(header.SortColumn(), 1);  // a width toggle does not sort
    EXPECT_EQ(resized, std::vector<TColumnIndex>{0});
    PCItemIDList folder = list.RootNamespace()->AbsolutePIDL();
    TNodeStorage* entry = nullptr;
    ASSERT_TRUE(list.GetRootNodeStorage()->TryFind(folder, skColumnLayout, entry) && entry);
    EXPECT_EQ(int(entry->Data.Columns.Widths[0]), name.Width());
    QTest::mouseClick(widget, Qt::LeftButton, Qt::ControlModifier, centre(0));
    EXPECT_EQ(name.Width(), 60);
    EXPECT_EQ(int(entry->Data.Columns.Widths[0]), 60);

    // A column dragged behind another: the application hears of it, and the
    // new order is stored when the button comes up.
    const QPoint from = centre(0);
    const TDataTreeColumn& type = header.Columns()[2];
    const QPoint to(type.LeftEdge() + type.Width() - 5, from.y());
    QTest::mousePress(widget, Qt::LeftButton, {}, from);
    for (int i = 1; i <= 4; ++i)
        QTest::mouseMove(widget, from + (to - from) * i / 4);
    QTest::mouseRelease(widget, Qt::LeftButton, {}, to);
    EXPECT_EQ(dragged, 1);
    EXPECT_EQ(name.Position(), 2u);
    EXPECT_EQ(entry->Data.Columns.Positions[0], 2);
    EXPECT_EQ(mouseUps.back(), Qt::LeftButton);

    // Another folder starts without width memory: a Ctrl-click there fits
    // the column to that folder's content instead of giving back the width
    // remembered in the first folder.
    QTest::mouseClick(widget, Qt::LeftButton, Qt::ControlModifier, centre(0));
    ASSERT_TRUE(list.BrowseToPath(other));
    QTest::mouseClick(widget, Qt::LeftButton, Qt::ControlModifier, centre(0));
    EXPECT_EQ(header.Columns()[0].Width(), list.GetMaxColumnWidth(0, false));
    EXPECT_NE(header.Columns()[0].Width(), 60);
}

TEST(XETHeader, MenuTitlesLayoutOrderAndAnExactCancel)
{
    shelltest::ScratchSession session;
    ShellStarted started;
    const QString dir = session.mkdir("album");
    const QString other = session.mkdir("other");
    QFile f(dir + "/track.flac");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("x");
    f.close();
    TVXExplorerListview list;
    list.resize(700, 300);
    list.SetXETMiscOptions(list.XETMiscOptions() | toPersistentColumns);
    list.show();
    ASSERT_TRUE(list.BrowseToPath(dir));
    TDTHeader& header = list.Header();
    ASSERT_EQ(header.ColumnCount(), 5);

    // Every order of the columns comes back as it was when the folder is
    // shown again, also one that placing the columns one by one in index
    // order would scramble.
    const std::vector<uint32_t> positions{2, 3, 1, 0, 4};
    for (uint32_t p = 0; p < positions.size(); ++p)
        for (TColumnIndex i = 0; i < header.ColumnCount(); ++i)
            if (positions[size_t(i)] == p)
                header.Columns()[i].SetPosition(p);
    list.StoreColumnLayout();
    ASSERT_TRUE(list.BrowseToPath(other));
    EXPECT_EQ(header.Columns()[0].Position(), 0u);
    ASSERT_TRUE(list.BrowseToPath(dir));
    for (TColumnIndex i = 0; i < header.ColumnCount(); ++i)
        EXPECT_EQ(header.Columns()[i].Position(), positions[size_t(i)]) << i;

    // A title that stands twice gives one item; the second goes behind "More ...".
    header.Columns()[3].SetText("Type");
    TColumnMenu* menu = list.ColumnMenu();
    menu->RebuildItems();
    QStringList items;
    for (QAction* a : menu->actions())
        items << (a->isSeparator() ? QStringLiteral("-") : a->text());
    EXPECT_EQ(items, (QStringList{"Name", "Size", "Type", "Attributes", "-", "More ..."}));

    // Cancel after live changes of visibility, order and width puts the
    // header back exactly as it was.
    QByteArray before;
    header.SaveToStream(before);
    const int result = list.ShowColumnSettings([](TFormColumnSettings* form) {
        QTimer::singleShot(0, form, [form] {
            form->CheckBoxLiveUpdate()->click();
            TDataStringTree* names = form->DSTColumnNames();
            PDataNode first = names->GetFirstChild(names->RootNode());
            names->SetFocusedNode(first);
            QTest::keyClick(names, Qt::Key_Space);
            form->EditPixelWidth()->setText("55");
            QTest::keyClick(form->EditPixelWidth(), Qt::Key_Return);
            form->DragDropNode(first, names->GetLastChild(names->RootNode()));
            form->ButtonCancel()->click();
        });
    });
    EXPECT_EQ(result, QDialog::Rejected);
    QByteArray after;
    header.SaveToStream(after);
    EXPECT_EQ(after, before);
}

// The window of the tree closes while its Column settings dialog is open:
// the dialog goes with the tree, through the menu's "More ..." and for a
// caller of its own, who hears that the tree went.
TEST(XETHeader, TheTreeMayGoWhileItsColumnDialogIsOpen)
{
    shelltest::ScratchSession session;
    ShellStarted started;
    const QString dir = session.mkdir("album");
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        auto* list = new TVXExplorerListview;
        const QPointer<TVXExplorerListview> alive(list);
        list->show();
        ASSERT_TRUE(list->BrowseToPath(dir));
        if (round == 0) {
            // The dialog opens once the menu is through with the click (the
            // menu goes with the tree, and Qt's menu code still uses it on
            // its way back from the click), and the window closes while the
            // dialog is up.
            bool openedInsideTheClick = false;
            bool clicking = false;
            QTimer poll;
            QObject::connect(&poll, &QTimer::timeout, [&] {
                if (!alive || !alive->findChild<TFormColumnSettings*>())
                    return;
                poll.stop();
                openedInsideTheClick = clicking;
                delete alive.data();
            });
            poll.start(5);
            TColumnMenu* menu = list->ColumnMenu();
            list->SetColumnMenuItemCount(1);
            menu->RebuildItems();
            ASSERT_EQ(menu->actions().last()->text(), "More ...");
            clicking = true;
            menu->actions().last()->trigger();
            clicking = false;
            shelltest::pumpUntil([&] { return alive.isNull(); }, 5000);
            EXPECT_FALSE(openedInsideTheClick);
        } else {
            QTimer::singleShot(0, list, [list] {
                // The dialog is up once the tree's own modal loop runs this.
                QTimer::singleShot(0, [list] { delete list; });
            });
            EXPECT_THROW(list->ShowColumnSettings(), ETreeGone);
        }
        EXPECT_TRUE(alive.isNull());
    }
}

// In a real X session: a real right click on the header opens the column
// menu at the pointer, and a real drag in the Column settings list moves a
// column; both show on the screen as they render.
TEST(XETHeader, ColumnMenuAndDialogDragOnTheScreen)
{
    if (!qmtest::haveProgram("xdotool"))
        GTEST_SKIP() << "needs xdotool";
    if (!qmtest::inXSession())
        return;
    shelltest::ScratchSession session;
    ShellStarted started;
    const QString dir = session.mkdir("Music");
    session.mkdir("Music/Albums");
    for (const char* name : {"intro.flac", "live set.mp3", "notes.txt"}) {
        QFile f(dir + "/" + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(int(std::strlen(name)) * 700, 'x'));
    }
    TVXExplorerListview list;
    list.setGeometry(60, 60, 640, 260);
    list.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
    ASSERT_TRUE(list.BrowseToPath(dir));
    // Clicked only once the window manager has placed it and it shows.
    qmtest::expectOnScreenAsRendered(&list, "xetcol-listview-before-click");

    // A real right click on the "Type" caption.
    const TDataTreeColumn& type = list.Header().Columns()[2];
    const QPoint click = list.Header().Widget()->mapToGlobal(QPoint(type.LeftEdge() + 20, list.Header().Height() / 2));
    qmtest::run("xdotool", {"mousemove", QString::number(click.x()), QString::number(click.y()), "sleep", "0.2",
                            "click", "3"});
    TColumnMenu* menu = list.ColumnMenu();
    shelltest::pumpUntil([&] { return menu->isVisible(); }, 3000);
    ASSERT_TRUE(menu->isVisible());
    qmtest::expectOnScreenAsRendered(menu, "xetcol-column-menu");
    EXPECT_LE((menu->geometry().topLeft() - click).manhattanLength(), 4);
    EXPECT_EQ(menu->actions().size(), 5);
    menu->close();

    // A real drag of "Name" onto "Type" in the dialog, then OK.
    QStringList order;
    const int result = list.ShowColumnSettings([&](TFormColumnSettings* form) {
        QTimer::singleShot(600, form, [form] {
            TDataStringTree* names = form->DSTColumnNames();
            PDataNode first = names->GetFirstChild(names->RootNode());
            PDataNode third = names->GetNextSibling(names->GetNextSibling(first));
            const auto at = [names](PDataNode node) {
                return names->viewport()->mapToGlobal(names->GetDisplayRect(node, NoColumn, true).center());
            };
            const QPoint from = at(first), to = at(third);
            QStringList args{"mousemove", QString::number(from.x()), QString::number(from.y()), "sleep", "0.3",
                             "mousedown", "1", "sleep", "0.2"};
            for (int i = 1; i <= 5; ++i) {
                const QPoint p = from + (to - from) * i / 5;
                args << "mousemove" << QString::number(p.x()) << QString::number(p.y()) << "sleep" << "0.15";
            }
            args << "mouseup" << "1";
            QProcess::startDetached("xdotool", args);
        });
        QTimer::singleShot(4000, form, [&, form] {
            qmtest::expectOnScreenAsRendered(form, "xetcol-column-settings-after-drag");
            for (const TColumnData& c : form->Columns())
                order << c.Title;
            form->ButtonOk()->click();
        });
    });
    EXPECT_EQ(result, QDialog::Accepted);
    EXPECT_EQ(order, (QStringList{"Size", "Type", "Name", "Modified", "Attributes"}));
    EXPECT_EQ(list.Header().Columns()[0].Position(), 2u);
    qmtest::expectOnScreenAsRendered(&list, "xetcol-listview-after-drag");

    // With room for three items the menu ends in "More ...", whose real
    // click opens the dialog with every column.
    list.SetColumnMenuItemCount(3);
    qmtest::run("xdotool", {"mousemove", QString::number(click.x()), QString::number(click.y()), "sleep", "0.2",
                            "click", "3"});
    shelltest::pumpUntil([&] { return menu->isVisible(); }, 3000);
    ASSERT_TRUE(menu->isVisible());
    QAction* more = menu->actions().last();
    ASSERT_EQ(more->text(), "More ...");
    const QPoint item = menu->mapToGlobal(menu->actionGeometry(more).center());
    QStringList listed;
    bool dialogSeen = false;
    QTimer::singleShot(2500, qApp, [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* form = dynamic_cast<TFormColumnSettings*>(w);
            if (!form || !form->isVisible())
                continue;
            dialogSeen = true;
            qmtest::expectOnScreenAsRendered(form, "xetcol-column-settings-from-more");
            for (const TColumnData& c : form->Columns())
                listed << c.Title;
            form->ButtonCancel()->click();
        }
    });
    qmtest::run("xdotool", {"mousemove", QString::number(item.x()), QString::number(item.y()), "sleep", "0.3",
                            "click", "1"});
    shelltest::pumpUntil([&] { return dialogSeen; }, 5000);
    EXPECT_TRUE(dialogSeen);
    EXPECT_EQ(listed, (QStringList{"Size", "Type", "Name", "Modified", "Attributes"}));
}

TEST(XETHeader, FixedSetShowsAndSortsEachColumnByItsKind)
{
    shelltest::ScratchSession session;
    ShellStarted started;
    const QString dir = session.mkdir("lib");
    session.mkdir("lib/c live");
    const std::pair<const char*, int> files[] = {{"b.flac", 3000}, {"a.txt", 100}};
    for (const auto& [name, size] : files) {
        QFile f(dir + "/" + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(size, 'x'));
    }
    TVXExplorerTree tree;
    tree.resize(600, 300);
    int rebuilt = 0;
    tree.OnHeaderRebuild = [&](TCustomVXExplorerTree*, TDTHeader* header) {
        EXPECT_EQ(header, &tree.Header());
        ++rebuilt;
    };
    tree.SetColumnDetails(cdXETColumns);
    EXPECT_EQ(rebuilt, 1);
    tree.SetFileObjects(foFolders | foNonFolders);
    tree.SetXETFolderOptions(tree.XETFolderOptions() | toHideRootFolder);
    tree.SetRootFolderCustomPath(dir);
    tree.SetActive(true);
    const auto column = [&](TColumnIndex c) {
        QStringList out;
        for (PDataNode n = tree.GetFirst(); n; n = tree.GetNextSibling(n))
            out << tree.GetText(n, c);
        return out;
    };
    ASSERT_EQ(column(0).size(), 3);
    const auto row = [&](const QString& name) { return int(column(0).indexOf(name)); };

    // Each column's text follows its kind: the size as the size format
    // says, the path as the full path.
    EXPECT_EQ(column(1)[row("b.flac")], "3 KB");
    tree.SetFileSizeFormat(fsfActual);
    EXPECT_NE(column(1)[row("b.flac")], "3 KB");
    EXPECT_TRUE(column(1)[row("b.flac")].contains("3"));
    EXPECT_EQ(column(8)[row("a.txt")], dir + "/a.txt");
    tree.OnGetXETText = [](TCustomVXExplorerTree*, TColumnIndex c, PDataNode, TNamespace*, QString& text) {
        if (c == 2)
            text = "[" + text + "]";
    };
    EXPECT_TRUE(column(2)[row("a.txt")].startsWith("["));
    tree.OnGetXETText = nullptr;

    // A click on a column sorts by its kind: by size, smallest first.
    TDTHeaderHitInfo hit;
    hit.Button = Qt::LeftButton;
    hit.Column = 1;
    tree.DoHeaderClick(hit);
    EXPECT_EQ(column(0), (QStringList{"c live", "a.txt", "b.flac"}));

    // A custom column is ordered by the application.
    tree.XETColumn(8)->SetColumnDetails(cdCustom);
    EXPECT_EQ(tree.Header().Columns()[8].Text(), "Custom");
    tree.OnCustomColumnCompare = [&](TCustomVXExplorerTree*, TColumnIndex c, PDataNode a, PDataNode b, int& result) {
        EXPECT_EQ(c, 8);
        result = -QString::compare(tree.GetText(a, 0), tree.GetText(b, 0));
    };
    hit.Column = 8;
    tree.DoHeaderClick(hit);
    EXPECT_EQ(column(0), (QStringList{"c live", "b.flac", "a.txt"}));
}

namespace {
struct EditProbe : TVXExplorerTree {
    using TCustomVXExplorerTree::DoEditing;
    using TCustomVXExplorerTree::DoNewText;
};
} // namespace

// Every cell's text passes the application's handler, also that of a node
// without a shell item; the name and a column the application fills may be
// edited, the shell's other details may not, and an edit in the
// application's column is its own (no rename).
TEST(XETHeader, ApplicationTextsAndEditableColumns)
{
    shelltest::ScratchSession session;
    ShellStarted started;
    const QString dir = session.mkdir("edit");
    QFile(dir + "/a.txt").open(QIODevice::WriteOnly);
    EditProbe tree;
    tree.SetColumnDetails(cdXETColumns);
    tree.SetFileObjects(foFolders | foNonFolders);
    tree.SetXETFolderOptions(tree.XETFolderOptions() | toHideRootFolder);
    tree.SetRootFolderCustomPath(dir);
    tree.SetActive(true);
    PDataNode file = tree.GetFirst();
    ASSERT_EQ(tree.GetText(file, 0), "a.txt");

    tree.OnGetXETText = [](TCustomVXExplorerTree*, TColumnIndex c, PDataNode, TNamespace* ns, QString& text) {
        text = QString("%1:%2:%3").arg(c).arg(ns ? "item" : "none", text);
    };
    EXPECT_EQ(tree.GetText(file, 0), "0:item:a.txt");
    PDataNode plain = tree.AddChild(nullptr);
    ASSERT_NE(plain, nullptr);
    ASSERT_EQ(tree.NodeNamespace(plain), nullptr);
    EXPECT_EQ(tree.GetText(plain, 2), "2:none:");
    tree.OnGetXETText = nullptr;

    EXPECT_TRUE(tree.DoEditing(file, 0));
    EXPECT_FALSE(tree.DoEditing(file, 1));
    EXPECT_FALSE(tree.DoEditing(file, 8));
    tree.XETColumn(8)->SetColumnDetails(cdCustom);
    EXPECT_TRUE(tree.DoEditing(file, 8));
    // The application's column shows what the application's text handler
    // gives; the shell's columns keep their own texts.
    tree.OnGetText = [](TBaseDataTree*, PDataNode, TColumnIndex c, TDSTTextType, QString& text) {
        text = QString("app%1").arg(c);
    };
    EXPECT_EQ(tree.GetText(file, 8), "app8");
    EXPECT_EQ(tree.GetText(file, 0), "a.txt");
    tree.SetColumnDetails(cdShellColumns);
    const TColumnIndex afterShell = TColumnIndex(tree.Header().Columns().Count());
    tree.Header().Columns().AddColumn();
    EXPECT_EQ(tree.GetText(file, afterShell), QString("app%1").arg(afterShell));
    EXPECT_EQ(tree.GetText(file, 0), "a.txt");
    tree.OnGetText = nullptr;
    tree.SetColumnDetails(cdXETColumns);
    tree.XETColumn(8)->SetColumnDetails(cdCustom);
    QStringList told;
    tree.OnNewText = [&](TBaseDataTree*, PDataNode, TColumnIndex c, const QString& text) {
        told << QString("%1:%2").arg(c).arg(text);
    };
    tree.DoNewText(file, 8, "note");
    EXPECT_EQ(told, QStringList{"8:note"});
    EXPECT_TRUE(QFile::exists(dir + "/a.txt"));
    EXPECT_FALSE(QFile::exists(dir + "/note"));

    // The first column answers by its kind like any other: a size there is
    // shown and not edited, and text typed into a first column the
    // application fills is the application's, never a new file name.
    const QString size = tree.GetText(file, 1);
    tree.XETColumn(0)->SetColumnDetails(cdSize);
    EXPECT_EQ(tree.GetText(file, 0), size);
    EXPECT_FALSE(tree.DoEditing(file, 0));
    tree.XETColumn(0)->SetColumnDetails(cdCustom);
    EXPECT_EQ(tree.GetText(file, 0), "");
    EXPECT_TRUE(tree.DoEditing(file, 0));
    tree.DoNewText(file, 0, "note");
    EXPECT_EQ(told, (QStringList{"8:note", "0:note"}));
    EXPECT_TRUE(QFile::exists(dir + "/a.txt"));
    EXPECT_FALSE(QFile::exists(dir + "/note"));
    tree.XETColumn(0)->SetColumnDetails(cdFileName);
    tree.SetXETMiscOptions(tree.XETMiscOptions() | toXETReadOnly);
    EXPECT_FALSE(tree.DoEditing(file, 0));
}

// The Type column sorts by the type's name or, with fsFileExtension, by the
// extension; switching while the list is sorted by it sorts again, and a
// copy of the tree takes the setting along.
TEST(XETHeader, TypeColumnSortsByTypeNameOrByExtension)
{
    shelltest::ScratchSession session;
    ShellStarted started;
    const QString dir = session.mkdir("mixed");
    // "plain text document" comes before "PNG image", ".png" before ".txt".
    for (const char* name : {"a.txt", "b.png"}) {
        QFile f(dir + "/" + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("x");
    }
    TVXExplorerTree tree;
    tree.SetColumnDetails(cdXETColumns);
    tree.SetFileObjects(foFolders | foNonFolders);
    tree.SetXETFolderOptions(tree.XETFolderOptions() | toHideRootFolder);
    tree.SetRootFolderCustomPath(dir);
    tree.SetActive(true);
    const auto names = [](TCustomVXExplorerTree& t) {
        QStringList out;
        for (PDataNode n = t.GetFirst(); n; n = t.GetNextSibling(n))
            out << t.GetText(n, 0);
        return out;
    };
    ASSERT_TRUE(tree.GetText(tree.GetFirst(), 2).startsWith("plain text", Qt::CaseInsensitive))
        << tree.GetText(tree.GetFirst(), 2).toStdString();
    tree.Header().SetSortColumn(2);
    tree.SortTree(2, sdAscending);
    EXPECT_EQ(names(tree), (QStringList{"a.txt", "b.png"}));
    tree.SetFileSort(fsFileExtension);
    EXPECT_EQ(names(tree), (QStringList{"b.png", "a.txt"}));

    TVXExplorerTree copy;
    copy.Assign(tree);
    EXPECT_EQ(copy.FileSort(), fsFileExtension);
    tree.SetFileSort(fsFileType);
    EXPECT_EQ(names(tree), (QStringList{"a.txt", "b.png"}));
}

// The default widths of the shell's columns are pixels at 96 dpi: a screen
// of twice the density doubles them. The test runs again as a child on an
// offscreen screen of 192 dpi, with Qt's own scaling off so that the
// density reaches the widgets as it is.
TEST(XETHeader, DefaultWidthsFollowTheScreenDensity)
{
    if (!qEnvironmentVariableIsSet("QM_DENSITY_CHILD")) {
        qmtest::ScratchDir scratch;
        const QString config = scratch.write(
            "screen.json", R"({"screens":[{"name":"dense","x":0,"y":0,"width":1600,"height":1000,)"
                           R"("logicalDpi":192,"logicalBaseDpi":96,"dpr":1}]})");
        const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
        qputenv("QM_DENSITY_CHILD", "1");
        qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
        qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + QFile::encodeName(config));
        const auto r = qmtest::run(QCoreApplication::applicationFilePath(),
                                   {"--gtest_filter=XETHeader.DefaultWidthsFollowTheScreenDensity"});
        qputenv("QT_QPA_PLATFORM", platform);
        qunsetenv("QT_ENABLE_HIGHDPI_SCALING");
        qunsetenv("QM_DENSITY_CHILD");
        EXPECT_EQ(r.exitCode, 0) << r.out.constData() << r.err.constData();
        EXPECT_TRUE(r.out.contains("[  PASSED  ] 1 test")) << r.out.constData();
        return;
    }
    ASSERT_EQ(int(QGuiApplication::primaryScreen()->logicalDotsPerInchX()), 192);
    shelltest::ScratchSession session;
    ShellStarted started;
    const QString dir = session.mkdir("dense");
    QFile(dir + "/a.txt").open(QIODevice::WriteOnly);
    TVXExplorerListview list;
    list.SetColumnDetails(cdShellColumns);
    list.SetRootFolderCustomPath(dir);
    list.SetActive(true);
    ASSERT_GE(list.Header().Columns().Count(), 3);
    // 180, 96 and 120 pixels at 96 dpi.
    EXPECT_EQ(list.Header().Columns()[0].Width(), 360);
    EXPECT_EQ(list.Header().Columns()[1].Width(), 192);
    EXPECT_EQ(list.Header().Columns()[2].Width(), 240);
}

// A handler that throws while the columns are set from a list or built for
// a folder: the error reaches the caller and the tree's update ends.
TEST(XETHeader, AFailingHandlerEndsTheUpdateOfTheColumns)
{
    shelltest::ScratchSession session;
    ShellStarted started;
    const QString dir = session.mkdir("cols");
    TVXExplorerListview list;
    list.resize(500, 200);
    list.show();
    ASSERT_TRUE(list.BrowseToPath(dir));
    ASSERT_EQ(list.UpdateCount(), 0);
    std::vector<TColumnData> columns;
    for (int i = 0; i < list.Header().ColumnCount(); ++i)
        columns.push_back(TColumnData{list.Header().Columns()[i].Text(), true, 77, i});
    list.OnColumnResize = [](TDTHeader*, TColumnIndex) { throw std::runtime_error("resize handler failed"); };
    EXPECT_THROW(ApplyColumnList(&list, columns), std::runtime_error);
    EXPECT_EQ(list.UpdateCount(), 0);
    list.OnColumnResize = nullptr;

    list.OnHeaderRebuild = [](TCustomVXExplorerTree*, TDTHeader*) { throw std::runtime_error("rebuild handler failed"); };
    EXPECT_THROW(list.RebuildShellHeader(list.RootNamespace()), std::runtime_error);
    EXPECT_EQ(list.UpdateCount(), 0);
}

// A folder opened after the header was sorted, or read again (F3), comes in
// the header's order, not the folder's; with toUserSort the application's
// compare decides; a column after the shell's is the application's to
// compare.
TEST(XETHeader, FoldersOpenedLaterFollowTheHeadersSort)
{
    shelltest::ScratchSession session;
    ShellStarted started;
    const QString dir = session.mkdir("top");
    const QString sub = session.mkdir("top/sub");
    for (const auto& [name, size] : {std::pair{"a", 1}, std::pair{"b", 300}, std::pair{"c", 20}}) {
        QFile f(sub + "/" + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(size, 'x'));
    }
    TVXExplorerTree tree;
    tree.resize(600, 300);
    tree.SetColumnDetails(cdShellColumns);
    tree.SetFileObjects(foFolders | foNonFolders);
    tree.SetRootFolderCustomPath(dir);
    tree.SetActive(true);
    tree.show();
    PDataNode top = tree.GetFirst();
    ASSERT_TRUE(top);
    PDataNode subNode = tree.GetFirstChild(top);
    ASSERT_TRUE(subNode);
    ASSERT_EQ(tree.GetText(subNode, 0), "sub");
    const auto children = [&] {
        QStringList out;
        for (PDataNode n = tree.GetFirstChild(subNode); n; n = tree.GetNextSibling(n))
            out << tree.GetText(n, 0);
        return out;
    };
    const auto reread = [&] {
        tree.ClearSelection();
        tree.SetFocusedNode(subNode);
        tree.SetSelected(subNode, true);
        QTest::keyClick(&tree, Qt::Key_F3);
        tree.SetExpanded(subNode, true);
    };
    // Size, largest first, before the folder was ever opened.
    tree.Header().ApplySortColumn(1, sdDescending);
    tree.Header().SetSortDirection(sdDescending);
    tree.SortTree(1, sdDescending);
    tree.SetExpanded(subNode, true);
    EXPECT_EQ(children(), (QStringList{"b", "c", "a"})) << "opened later";
    reread();
    EXPECT_EQ(children(), (QStringList{"b", "c", "a"})) << "read again";

    // The application's order: by name, here descending as the header says.
    int asked = 0;
    tree.OnCompareNodes = [&](TBaseDataTree*, PDataNode x, PDataNode y, TColumnIndex, int& result) {
        ++asked;
        result = QString::compare(tree.GetText(x, 0), tree.GetText(y, 0));
    };
    tree.SetXETMiscOptions(tree.XETMiscOptions() | toUserSort);
    reread();
    EXPECT_GT(asked, 0);
    EXPECT_EQ(children(), (QStringList{"c", "b", "a"})) << "toUserSort";
    tree.SetXETMiscOptions(tree.XETMiscOptions() & ~toUserSort);

    // A column of the application's after the shell's: its compare decides.
    const TColumnIndex extra = tree.Header().ColumnCount();
    tree.Header().Columns().AddColumn();
    const QStringList rank{"c", "a", "b"};
    tree.OnCustomColumnCompare = [&](TCustomVXExplorerTree*, TColumnIndex c, PDataNode x, PDataNode y, int& result) {
        EXPECT_EQ(c, extra);
        result = int(rank.indexOf(tree.GetText(x, 0))) - int(rank.indexOf(tree.GetText(y, 0)));
    };
    tree.Header().ApplySortColumn(extra, sdAscending);
    tree.Header().SetSortDirection(sdAscending);
    tree.SortTree(extra, sdAscending);
    EXPECT_EQ(children(), (QStringList{"c", "a", "b"})) << "a column after the shell's";
}

// A header sort puts folders before files whatever the column, then orders by
// the column's value, then by name; a node the application added without a
// shell item is left where it is, and the application's compare is asked only
// with toUserSort.
TEST(XETHeader, HeaderSortsPutFoldersFirstAndLeaveNodesWithoutItemsInPlace)
{
    shelltest::ScratchSession session;
    ShellStarted started;
    const QString dir = session.mkdir("order");
    const auto touch = [](const QString& path, time_t when) {
        const utimbuf times{when, when};
        ASSERT_EQ(::utime(QFile::encodeName(path).constData(), &times), 0) << path.toStdString();
    };
    // "FLAC audio" sorts before a folder's type name, "plain text" after it.
    for (const char* name : {"old.flac", "new.txt"}) {
        QFile f(dir + "/" + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("x");
    }
    session.mkdir("order/middle");
    touch(dir + "/old.flac", 1000000000);
    touch(dir + "/middle", 1100000000);
    touch(dir + "/new.txt", 1200000000);

    TVXExplorerTree tree;
    tree.resize(600, 300);
    tree.SetColumnDetails(cdShellColumns);
    tree.SetFileObjects(foFolders | foNonFolders);
    tree.SetXETFolderOptions(tree.XETFolderOptions() | toHideRootFolder);
    tree.SetRootFolderCustomPath(dir);
    tree.SetActive(true);
    const auto names = [&] {
        QStringList out;
        for (PDataNode n = tree.GetFirst(); n; n = tree.GetNextSibling(n))
            out << tree.GetText(n, 0);
        return out;
    };
    ASSERT_EQ(names().size(), 3);
    const auto type = [&](const QString& name) {
        for (PDataNode n = tree.GetFirst(); n; n = tree.GetNextSibling(n)) {
            if (tree.GetText(n, 0) == name)
                return tree.GetText(n, 2).toLower();
        }
        return QString();
    };
    // By the type's name alone the folder would sit between the two files.
    ASSERT_LT(type("old.flac"), type("middle"));
    ASSERT_LT(type("middle"), type("new.txt"));

    struct Case {
        TColumnIndex column;
        TSortDirection direction;
        QStringList order;
    };
    const Case cases[] = {
        {3, sdAscending, {"middle", "old.flac", "new.txt"}},   // Modified
        {3, sdDescending, {"new.txt", "old.flac", "middle"}},
        {2, sdAscending, {"middle", "old.flac", "new.txt"}},   // Type
    };
    for (const Case& c : cases) {
        tree.Header().ApplySortColumn(c.column, c.direction);
        tree.Header().SetSortDirection(c.direction);
        tree.SortTree(c.column, c.direction);
        EXPECT_EQ(names(), c.order) << "column " << c.column << (c.direction == sdAscending ? " up" : " down");
    }

    // Nodes without an item: the application's compare is not asked, and
    // they stay where they were put.
    int asked = 0;
    tree.OnCompareNodes = [&](TBaseDataTree*, PDataNode, PDataNode, TColumnIndex, int& result) {
        ++asked;
        result = -1;
    };
    PDataNode first = tree.AddChild(nullptr);
    PDataNode second = tree.AddChild(nullptr);
    ASSERT_EQ(tree.NodeNamespace(first), nullptr);
    ASSERT_EQ(tree.NodeNamespace(second), nullptr);
    tree.OnGetXETText = [&](TCustomVXExplorerTree*, TColumnIndex, PDataNode n, TNamespace* ns, QString& text) {
        if (!ns)
            text = n == first ? "first" : "second";
    };
    tree.Header().ApplySortColumn(0, sdAscending);
    tree.Header().SetSortDirection(sdAscending);
    tree.SortTree(0, sdAscending);
    EXPECT_EQ(asked, 0);
    const QStringList sorted = names();
    EXPECT_LT(sorted.indexOf("first"), sorted.indexOf("second"));
}
