// A real grid window on a real X screen shows what it paints, checked on the
// pixels the X server shows: the input line highlighted and then left for a
// cell, a password column's editor masking its text, and spin arrows that
// point their way in both looks, the held one pushed a pixel down and right.
// With QM_SCREENSHOTS set the pictures are kept for a person to look at
// (scripts/screenshots).
#include "grid/GxColumnClasses.h"
#include "grid/GxGrid.h"
#include "grid/GxSpinEdit.h"

#include "GridTestSupport.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFontMetrics>
#include <QScreen>
#include <QTest>

#include <functional>
#include <optional>

using namespace gridtest;

namespace {

// The pixels of a widget as the X server shows them.
QImage OnScreen(QWidget* widget)
{
    const QPoint at = widget->mapToGlobal(QPoint(0, 0));
    return widget->screen()
        ->grabWindow(0, at.x(), at.y(), widget->width(), widget->height())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

// The screen of `widget` once `shows` holds for it (the server draws a little
// after the widget paints), kept under `name` with QM_SCREENSHOTS.
QImage ScreenWhen(QWidget* widget, const char* name, const std::function<bool(const QImage&)>& shows)
{
    QImage shown;
    const bool ok = QTest::qWaitFor(
        [&] {
            shown = OnScreen(widget);
            return shows(shown);
        },
        10000);
    const QString keep = qEnvironmentVariable("QM_SCREENSHOTS");
    if (!keep.isEmpty()) {
        QDir().mkpath(keep);
        shown.save(keep + u'/' + QString::fromLatin1(name) + QStringLiteral(".png"));
    }
    EXPECT_TRUE(ok) << name << ": the screen never showed it";
    return shown;
}

// The rows and columns in `box` whose pixels have the colour `ink`, skipping
// the columns in `skip`.
struct Ink {
    int top = -1, bottom = -1, left = -1, right = -1;
    int count = 0;
    bool Empty() const { return count == 0; }
};

Ink InkIn(const QImage& img, const QRect& box, const std::function<bool(QRgb)>& isInk,
          const QRect& skip = QRect())
{
    Ink ink;
    for (int y = box.top(); y <= box.bottom(); ++y)
        for (int x = box.left(); x <= box.right(); ++x) {
            if (skip.isValid() && x >= skip.left() && x <= skip.right())
                continue;
            if (!isInk(img.pixel(x, y)))
                continue;
            if (ink.count++ == 0) {
                ink.top = ink.bottom = y;
                ink.left = ink.right = x;
            }
            ink.top = std::min(ink.top, y);
            ink.bottom = std::max(ink.bottom, y);
            ink.left = std::min(ink.left, x);
            ink.right = std::max(ink.right, x);
        }
    return ink;
}

// The width of the ink in row y of `box`.
int InkWidth(const QImage& img, const QRect& box, int y, QRgb ink)
{
    int first = -1, last = -1;
    for (int x = box.left(); x <= box.right(); ++x)
        if (img.pixel(x, y) == ink) {
            if (first < 0)
                first = x;
            last = x;
        }
    return first < 0 ? 0 : last - first + 1;
}

// Whether the arrow in `box` points up (its rows widen downward) or down.
std::optional<bool> ArrowPointsUp(const QImage& img, const QRect& box, QRgb ink)
{
    const Ink drawn = InkIn(img, box, [ink](QRgb p) { return p == ink; });
    if (drawn.Empty() || drawn.bottom - drawn.top < 2)
        return std::nullopt;
    const int top = InkWidth(img, box, drawn.top, ink);
    const int bottom = InkWidth(img, box, drawn.bottom, ink);
    if (top == bottom)
        return std::nullopt;
    return top < bottom;
}

QRgb Rgb(TColor c)
{
    return ToQColor(c).rgb() | 0xFF000000u;
}

} // namespace

TEST(GridOnScreen, InputLineLeftForACellAndAPasswordEditor)
{
    if (!qmtest::inXSession())
        return;
    ClassicLook look;
    QWidget window;
    window.setWindowTitle(QStringLiteral("Grid input line and password column"));
    window.setGeometry(60, 60, 420, 200);
    TGxGrid grid(&window);
    grid.setGeometry(0, 0, 420, 200);
    grid.SetOptions(goHeader | goGrid | goInput);
    auto* name = grid.Columns()->Add(std::make_unique<TGxTextColumn>());
    auto* secret = static_cast<TGxTextColumn*>(grid.Columns()->Add(std::make_unique<TGxTextColumn>()));
    name->Header().SetCaption("Name");
    secret->Header().SetCaption("Password");
    name->SetWidth(200);
    secret->SetWidth(200);
    QFont bold = name->Font();
    bold.setBold(true);
    name->SetFont(bold);
    secret->SetFont(bold);
    name->SetInputCaption("type a name");
    secret->SetInputValue("Typed");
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
    auto inWindow = [&](QPoint viewportPoint) { return grid.viewport()->mapTo(&window, viewportPoint); };
    // Right parts of the input cell of the column beside the selected one and
    // of a cell, clear of their texts.
    const TRect input = grid.GetInputCellRect(1);
    const QPoint inputPoint = inWindow(QPoint(input.Right - 8, (input.Top + input.Bottom) / 2));
    const TRect cell = grid.GetCellRect(0, 1);
    const QPoint cellPoint = inWindow(QPoint(cell.Right - 8, (cell.Top + cell.Bottom) / 2));

    // The active input line with the focus in the grid: the input cells but
    // the selected column's are filled with the highlight colour.
    QImage shown = ScreenWhen(&window, "grid-1-input-line-active",
                              [&](const QImage& img) { return PixelAt(img, inputPoint.x(), inputPoint.y()) == kHighlight; });
    EXPECT_EQ(PixelAt(shown, cellPoint.x(), cellPoint.y()), kBase);

    // A click on a cell leaves the input line: its cells go back to the
    // column's colour and the clicked cell shows the selection.
    QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, cell.ToQRect().center());
    ASSERT_FALSE(grid.InputSelected());
    shown = ScreenWhen(&window, "grid-2-cell-clicked", [&](const QImage& img) {
        return PixelAt(img, inputPoint.x(), inputPoint.y()) == kBase &&
               PixelAt(img, cellPoint.x(), cellPoint.y()) == kHighlight;
    });

    // The password cell's editor masks its text: on the screen its ink stays
    // in the upper half of the text line, as asterisks do, where "pw2" would
    // reach the baseline and below it.
    grid.EditCell(1, 2, QString());
    TGxCustomEdit* editor = grid.FEditor;
    ASSERT_TRUE(editor);
    ASSERT_TRUE(QTest::qWaitFor([&] { return editor->isVisible(); }));
    const QRect box(editor->mapTo(&window, QPoint(0, 0)), editor->size());
    const QRect caret = editor->inputMethodQuery(Qt::ImCursorRectangle).toRect();
    const QRect skip(box.left() + caret.left() - 1, 0, caret.width() + 3, 1);
    // Dark pixels only: the edges text smoothing leaves do not count.
    auto dark = [](QRgb p) { return qGray(p) < 128; };
    const int upperPart = QFontMetrics(editor->font()).ascent() * 3 / 5;
    auto masked = [&](const QImage& img) {
        const Ink ink = InkIn(img, box, dark, skip);
        return !ink.Empty() && ink.bottom - ink.top + 1 <= upperPart;
    };
    shown = ScreenWhen(&window, "grid-3-password-edited", masked);
    const Ink ink = InkIn(shown, box, dark, skip);
    EXPECT_LE(ink.bottom - ink.top + 1, upperPart) << "ink from row " << ink.top << " to " << ink.bottom;
}

TEST(GridOnScreen, SpinEditArrows)
{
    if (!qmtest::inXSession())
        return;
    ClassicLook look;
    QWidget window;
    window.setWindowTitle(QStringLiteral("Spin edits"));
    window.setGeometry(60, 60, 420, 220);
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
    auto* cellEditor = dynamic_cast<TGxSpinEdit*>(grid.FEditor);
    ASSERT_TRUE(cellEditor);
    ASSERT_TRUE(QTest::qWaitFor([&] { return cellEditor->SpinButtonsControl()->isVisible(); }));

    // Each half's arrow box, a pixel bigger all round for the pushed look, in
    // window coordinates.
    auto arrowBox = [&](TGxSpinEdit& edit, bool upper) {
        TGxSpinButtons* b = edit.SpinButtonsControl();
        const int half = b->height() / 2;
        const TRect r = upper ? TRect(0, 0, b->width(), half) : TRect(0, half, b->width(), b->height());
        const QRect box = b->ArrowRect(r).ToQRect().adjusted(-1, -1, 2, 2);
        return QRect(b->mapTo(&window, box.topLeft()), box.size());
    };
    const QRgb arrow = Rgb(kText);
    auto arrowsPointTheirWay = [&](const QImage& img) {
        for (TGxSpinEdit* edit : {&small, &tall, cellEditor})
            if (ArrowPointsUp(img, arrowBox(*edit, true), arrow) != true ||
                ArrowPointsUp(img, arrowBox(*edit, false), arrow) != false)
                return false;
        return true;
    };
    for (ThemeMode mode : {ThemeMode::Styled, ThemeMode::Classic}) {
        SCOPED_TRACE(mode == ThemeMode::Styled ? "styled" : "classic");
        SetThemeMode(mode);
        for (QWidget* w : window.findChildren<QWidget*>())
            w->update();
        ScreenWhen(&window, mode == ThemeMode::Styled ? "spin-1-styled" : "spin-2-classic", arrowsPointTheirWay);
    }

    // The lower button held: the classic arrow moves one pixel down and right.
    const QRect lower = arrowBox(tall, false);
    const Ink up = InkIn(OnScreen(&window), lower, [arrow](QRgb p) { return p == arrow; });
    ASSERT_FALSE(up.Empty());
    tall.SpinButtonsControl()->SetPressed(sbDown);
    const QImage held = ScreenWhen(&window, "spin-3-classic-lower-held", [&](const QImage& img) {
        const Ink down = InkIn(img, lower, [arrow](QRgb p) { return p == arrow; });
        return down.top == up.top + 1 && down.left == up.left + 1;
    });
    const Ink down = InkIn(held, lower, [arrow](QRgb p) { return p == arrow; });
    EXPECT_EQ(QPoint(down.left, down.top) - QPoint(up.left, up.top), QPoint(1, 1));
    EXPECT_EQ(QSize(down.right - down.left, down.bottom - down.top), QSize(up.right - up.left, up.bottom - up.top));
    tall.SpinButtonsControl()->SetPressed(0);
}
