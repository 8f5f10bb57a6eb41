// A real grid window on a real X screen shows what it renders: the input
// line in a bold column font, left for a cell, and a password column being
// edited; spin edits in both looks, one with its lower button held, and a
// number cell's editor. With QM_SCREENSHOTS set the pictures are kept for a
// person to look at (scripts/screenshots).
#include "grid/GxColumnClasses.h"
#include "grid/GxGrid.h"
#include "grid/GxSpinEdit.h"

#include "GridTestSupport.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

using namespace gridtest;

namespace {

// A titled window in the pinned look, checked on the screen at each step.
struct ShotWindow {
    ClassicLook look;
    QWidget window;
    ShotWindow(const char* title, int height)
    {
        window.setWindowTitle(QString::fromLatin1(title));
        window.setGeometry(60, 60, 420, height);
    }
    void Shoot(const char* name)
    {
        QTest::qWait(300);
        qmtest::expectOnScreenAsRendered(&window, QString::fromLatin1(name));
    }
};

} // namespace

TEST(GridOnScreen, InputLineLeftForACellAndAPasswordEditor)
{
    if (!qmtest::inXSession())
        return;
    ShotWindow shots("Grid input line and password column", 200);
    QWidget& window = shots.window;
    TGxGrid grid(&window);
    grid.setGeometry(0, 0, 420, 200);
    grid.SetOptions(goHeader | goGrid | goInput);
    auto* name = grid.Columns()->Add(std::make_unique<TGxTextColumn>());
    auto* secret = grid.Columns()->Add(std::make_unique<TGxTextColumn>());
    name->Header().SetCaption("Name");
    secret->Header().SetCaption("Password");
    name->SetWidth(200);
    secret->SetWidth(200);
    QFont bold = name->Font();
    bold.setBold(true);
    name->SetFont(bold);
    secret->SetFont(bold);
    name->SetInputCaption("type a name");
    secret->SetInputValue("Typed value");
    secret->SetPasswordChar(u'*');
    secret->SetOptions(secret->Options() | coEditing);
    grid.AddRow(3);
    for (int r = 0; r < 3; ++r) {
        grid.SetCells(0, r, QStringLiteral("row %1").arg(r));
        grid.SetCells(1, r, QStringLiteral("pw%1").arg(r));
    }
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    grid.setFocus();
    grid.SetInputSelected(true);
    QTest::qWait(300);
    auto shoot = [&](const char* file) { shots.Shoot(file); };
    shoot("grid-1-input-line-active");
    // A click on a cell leaves the input line; then an edit of the password cell.
    const TRect cell = grid.GetCellRect(0, 1);
    QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, cell.ToQRect().center());
    shoot("grid-2-cell-clicked");
    grid.EditCell(1, 2, QString());
    shoot("grid-3-password-edited");
}

TEST(GridOnScreen, SpinEditArrows)
{
    if (!qmtest::inXSession())
        return;
    ShotWindow shots("Spin edits", 220);
    QWidget& window = shots.window;
    auto shoot = [&](const char* file) { shots.Shoot(file); };
    // Each shot is taken in one theme mode, Styled then Classic.
    TGxSpinEdit small(&window);
    TGxSpinEdit tall(&window);
    small.setGeometry(10, 10, 120, 22);
    tall.setGeometry(10, 50, 120, 40);
    TGxGrid grid(&window);
    grid.setGeometry(150, 10, 260, 120);
    auto* number = grid.Columns()->Add(std::make_unique<TGxNumberColumn>());
    number->Header().SetCaption("Number");
    number->SetWidth(120);
    number->SetOptions(number->Options() | coEditing);
    grid.AddRow(3);
    grid.SetCells(0, 1, QStringLiteral("42"));
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    grid.EditCell(0, 1, QString());
    for (ThemeMode mode : {ThemeMode::Styled, ThemeMode::Classic}) {
        SetThemeMode(mode);
        for (QWidget* w : window.findChildren<QWidget*>())
            w->update();
        shoot(mode == ThemeMode::Styled ? "spin-1-styled" : "spin-2-classic");
    }
    // The lower button held: the classic arrow moves one pixel down and right.
    tall.SpinButtonsControl()->SetPressed(sbDown);
    tall.SpinButtonsControl()->repaint();
    shoot("spin-3-classic-lower-held");
    tall.SpinButtonsControl()->SetPressed(0);
}
