// The "Column settings" dialog offscreen: its texts, Live Update, reordering,
// the width box's keys and conversion, and Enter and Esc.
#include <gtest/gtest.h>

#include "ShellTestSupport.h"
#include "shell/ColumnForm.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QMenu>
#include <QDropEvent>
#include <QMimeData>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

namespace {

struct Form {
    TFormColumnSettings form;
    std::vector<PDataNode> nodes;
    int updates = 0;
    Form()
    {
        int i = 0;
        for (const char* title : {"Name", "Size", "Type"})
            nodes.push_back(form.AddColumn({title, i != 1, 100 + 10 * i, i++}));
        form.OnLiveUpdate = [this](TFormColumnSettings*) { ++updates; };
    }
    QStringList order() const
    {
        QStringList out;
        for (const TColumnData& c : form.Columns())
            out << c.Title;
        return out;
    }
};

struct ErrorBoxes : TDialogHost {
    QStringList texts;
    ErrorBoxes() { SetDialogHost(this); }
    ~ErrorBoxes() override { SetDialogHost(nullptr); }
    void ShowErrorBox(const QString& text) override { texts << text; }
    bool ConfirmBox(const QString&) override { return false; }
};

} // namespace

TEST(ColumnForm, TextsAndSize)
{
    Form f;
    f.form.show();
    EXPECT_EQ(f.form.windowTitle(), "Column settings");
    EXPECT_EQ(f.form.Label1()->text(),
              "Check the columns you would like to make visible in this Folder.  Drag and Drop to reorder the columns. ");
    EXPECT_EQ(f.form.Label2()->text(), "The selected column should be ");
    EXPECT_EQ(f.form.Label3()->text(), "pixels wide");
    EXPECT_EQ(f.form.CheckBoxLiveUpdate()->text(), "LiveUpdate");
    EXPECT_EQ(f.form.ButtonOk()->text(), "OK");
    EXPECT_EQ(f.form.ButtonCancel()->text(), "Cancel");
    // 299 x 370 (at least 295 x 370), wider only when the font needs it to
    // show the whole width row and the instruction unclipped.
    EXPECT_EQ(f.form.height(), 370);
    EXPECT_EQ(f.form.minimumHeight(), 370);
    EXPECT_GE(f.form.minimumWidth(), 295);
    EXPECT_GE(f.form.width(), 299);
    EXPECT_GE(f.form.Label2()->x(), 0);
    EXPECT_LE(f.form.Label3()->geometry().right(), f.form.width());
    EXPECT_GE(f.form.Label1()->height(), f.form.Label1()->heightForWidth(f.form.Label1()->width()));
    // The width row is centred: the edit sits between the two labels.
    EXPECT_EQ(f.form.EditPixelWidth()->x(), f.form.Label2()->geometry().right() + 5);
    EXPECT_EQ(f.form.Label3()->x(), f.form.EditPixelWidth()->geometry().right() + 5);
    EXPECT_EQ(f.form.CheckBoxLiveUpdate()->x(), f.form.Label2()->x());
    // Visible columns come checked.
    EXPECT_EQ(f.form.DSTColumnNames()->GetCheckState(f.nodes[0]), csCheckedNormal);
    EXPECT_EQ(f.form.DSTColumnNames()->GetCheckState(f.nodes[1]), csUncheckedNormal);
    EXPECT_EQ(f.form.DSTColumnNames()->GetText(f.nodes[2]), "Type");
}

TEST(ColumnForm, LiveUpdateAndReordering)
{
    Form f;
    TDataStringTree* list = f.form.DSTColumnNames();
    const auto toggle = [list](PDataNode node) {
        list->SetFocusedNode(node);
        QTest::keyClick(list, Qt::Key_Space);
    };
    // Without Live Update a change waits for OK.
    toggle(f.nodes[0]);
    EXPECT_FALSE(f.form.Columns()[0].Visible);
    EXPECT_EQ(f.updates, 0);
    // Checking the box applies at once, and so does every change after it.
    f.form.CheckBoxLiveUpdate()->click();
    EXPECT_EQ(f.updates, 1);
    toggle(f.nodes[1]);
    EXPECT_TRUE(f.form.Columns()[1].Visible);
    EXPECT_EQ(f.updates, 2);

    // The first dragged onto the third goes after it; the third onto the first before it.
    f.form.DragDropNode(f.nodes[0], f.nodes[2]);
    EXPECT_EQ(f.order(), (QStringList{"Size", "Type", "Name"}));
    f.form.DragDropNode(f.nodes[2], f.nodes[1]);
    EXPECT_EQ(f.order(), (QStringList{"Type", "Size", "Name"}));
    EXPECT_EQ(f.updates, 4);
}

TEST(ColumnForm, ADropInTheListMovesTheDraggedColumn)
{
    Form f;
    f.form.show();
    TDataStringTree* list = f.form.DSTColumnNames();
    ASSERT_TRUE(list->viewport()->acceptDrops());
    f.form.CheckBoxLiveUpdate()->click();
    // The tree asks before it starts a drag: that names the dragged node.
    ASSERT_TRUE(list->DoDragAllowed(f.nodes[0], NoColumn));
    QMimeData data;
    const QPoint at = list->GetDisplayRect(f.nodes[2], NoColumn, false).center();
    QDragEnterEvent enter(at, Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(list->viewport(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(at, Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(list->viewport(), &drop);
    EXPECT_EQ(f.order(), (QStringList{"Size", "Type", "Name"}));
    EXPECT_EQ(f.updates, 2);
    // Nothing for the tree to delete after the drag.
    EXPECT_NE(drop.dropAction(), Qt::MoveAction);
}

TEST(ColumnForm, WidthBoxKeysAndConversion)
{
    Form f;
    ErrorBoxes boxes;
    f.form.show();
    TDataStringTree* list = f.form.DSTColumnNames();
    QLineEdit* edit = f.form.EditPixelWidth();
    list->SetFocusedNode(f.nodes[0]);
    EXPECT_EQ(edit->text(), "100");
    // A letter is swallowed; digits go in; Enter takes the width and keeps the dialog open.
    edit->setFocus();
    edit->selectAll();
    QTest::keyClicks(edit, "1a5");
    EXPECT_EQ(edit->text(), "15");
    f.form.CheckBoxLiveUpdate()->setChecked(true);
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_EQ(f.form.Columns()[0].Width, 15);
    EXPECT_EQ(f.updates, 1);
    EXPECT_TRUE(f.form.isVisible());
    EXPECT_EQ(f.form.result(), 0);

    // Moving the focus takes the width into the old node and shows the new one's.
    edit->setText("42");
    list->SetFocusedNode(f.nodes[2]);
    EXPECT_EQ(f.form.Columns()[0].Width, 42);
    EXPECT_EQ(edit->text(), "120");

    // An empty or non-numeric width is reported and the old width stays.
    edit->setText("");
    EXPECT_FALSE(f.form.TakeWidth(f.nodes[2]));
    edit->setText("12x");
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_EQ(f.form.Columns()[2].Width, 120);
    EXPECT_EQ(boxes.texts.size(), 2);
    EXPECT_TRUE(f.form.isVisible());

    // A width box emptied and left for another row by a click: one report,
    // and the box shows the width that stayed.
    boxes.texts.clear();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f.form));
    edit->setFocus();
    edit->setText("");
    const QRect row = list->GetDisplayRect(f.nodes[0], -1, true);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, row.center());
    EXPECT_EQ(list->FocusedNode(), f.nodes[0]);
    EXPECT_EQ(boxes.texts, QStringList{"'' is not a valid integer value"});
    EXPECT_EQ(f.form.Columns()[2].Width, 120);
    EXPECT_EQ(edit->text(), "42");  // the width of the row clicked
}

namespace {

// Text put into the width box from the edit's own menu ("Paste"), or
// dropped at its end, as the window system delivers them.
void pasteFromMenu(QLineEdit* edit, const QString& text)
{
    QGuiApplication::clipboard()->setText(text);
    const QPoint at = edit->rect().center();
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, edit->mapToGlobal(at));
    QApplication::sendEvent(edit, &event);
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_NE(menu, nullptr);
    QAction* paste = nullptr;
    for (QAction* a : menu->actions()) {
        if (a->text().remove('&').startsWith("Paste"))
            paste = a;
    }
    ASSERT_NE(paste, nullptr);
    ASSERT_TRUE(paste->isEnabled());
    paste->trigger();
    menu->close();
}

void dropOn(QLineEdit* edit, const QString& text)
{
    QMimeData data;
    data.setText(text);
    const QPoint at(edit->width() - 2, edit->height() / 2);
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, {});
    QApplication::sendEvent(edit, &enter);
    QDragMoveEvent move(at, Qt::CopyAction, &data, Qt::LeftButton, {});
    QApplication::sendEvent(edit, &move);
    QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, {});
    QApplication::sendEvent(edit, &drop);
}

} // namespace

// Text pasted or dropped into the width box is held to what may be typed
// there: anything but digits is refused whole and the width stays. The
// paste key is a key like any other: it beeps and is swallowed.
TEST(ColumnForm, PastedOrDroppedWidthsAreHeldToDigits)
{
    Form f;
    ErrorBoxes boxes;
    f.form.show();
    f.form.DSTColumnNames()->SetFocusedNode(f.nodes[0]);
    QLineEdit* edit = f.form.EditPixelWidth();
    edit->setFocus();
    struct Route {
        const char* name;
        void (*put)(QLineEdit*, const QString&);
        const char* acceptedAs;  // what "42" makes of "100"
    };
    const Route routes[] = {{"menu", pasteFromMenu, "42"}, {"drop", dropOn, "10042"}};
    for (const Route& route : routes) {
        for (const char* text : {"-5", "12x", " 7", "+8", "42"}) {
            SCOPED_TRACE(std::string(route.name) + " " + text);
            edit->setText("100");
            edit->selectAll();
            route.put(edit, QString::fromLatin1(text));
            const QString shown = QByteArray(text) == "42" ? route.acceptedAs : "100";
            EXPECT_EQ(edit->text(), shown);
            QTest::keyClick(edit, Qt::Key_Return);
            EXPECT_EQ(f.form.Columns()[0].Width, shown.toInt());
        }
    }
    QGuiApplication::clipboard()->setText("42");
    edit->setText("100");
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(edit->text(), "100");
    EXPECT_EQ(boxes.texts, QStringList{});
}

TEST(ColumnForm, EnterElsewhereIsOkAndEscIsCancel)
{
    {
        Form f;
        f.form.show();
        QTest::keyClick(f.form.DSTColumnNames(), Qt::Key_Return);
        EXPECT_EQ(f.form.result(), QDialog::Accepted);
    }
    {
        Form f;
        f.form.show();
        QTest::keyClick(f.form.DSTColumnNames(), Qt::Key_Escape);
        EXPECT_EQ(f.form.result(), QDialog::Rejected);
        EXPECT_FALSE(f.form.isVisible());
    }
    // Esc in the width box, or a click on Cancel, cancels with the box
    // emptied or not: nothing is taken from it and no error is shown.
    for (const bool emptied : {true, false})
    for (const bool click : {false, true}) {
        SCOPED_TRACE(std::string(emptied ? "emptied" : "a new width") + (click ? ", Cancel clicked" : ", Esc"));
        Form f;
        ErrorBoxes boxes;
        f.form.show();
        f.form.activateWindow();
        f.form.DSTColumnNames()->SetFocusedNode(f.nodes[0]);
        QLineEdit* edit = f.form.EditPixelWidth();
        edit->setFocus();
        ASSERT_TRUE(QTest::qWaitFor([edit] { return edit->hasFocus(); }));
        edit->end(false);
        for (int i = 0; i < 3; ++i)
            QTest::keyClick(edit, Qt::Key_Backspace);
        if (!emptied)
            QTest::keyClicks(edit, "55");
        if (click)
            QTest::mouseClick(f.form.ButtonCancel(), Qt::LeftButton);
        else
            QTest::keyClick(edit, Qt::Key_Escape);
        EXPECT_EQ(f.form.result(), QDialog::Rejected);
        EXPECT_FALSE(f.form.isVisible());
        EXPECT_EQ(boxes.texts, QStringList{});
        EXPECT_EQ(f.form.Columns()[0].Width, 100);
    }
}

TEST(ColumnForm, OnTheScreen)
{
    if (!qmtest::inXSession())
        return;
    TFormColumnSettings form;
    int i = 0;
    for (const char* title : {"Name", "Size", "Type", "Modified", "Attributes", "Accessed", "Created"})
        form.AddColumn({title, i < 5, 120, i++});
    form.show();
    form.DSTColumnNames()->SetFocusedNode(form.DSTColumnNames()->GetFirstChild(form.DSTColumnNames()->RootNode()));
    // Nothing arrives later here: the comparison waits for the screen itself.
    qmtest::expectOnScreenAsRendered(&form, "column-settings");
}
