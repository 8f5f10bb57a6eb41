// The classic look of a disabled owner-draw scroll bar: its buttons are
// drawn inactive, raised with a greyed arrow, also on a flat bar.
#include <gtest/gtest.h>

#include "shell/VXScrollbars.h"
#include "support/TestSupport.h"

#include <QImage>
#include <QScreen>
#include <QTest>

using namespace vxscroll;

namespace {

QImage buttonOf(TOwnerDrawScrollbar& bar, bool up)
{
    return bar.grab(up ? bar.UpButtonRect() : bar.DownButtonRect()).toImage().convertToFormat(QImage::Format_RGB32);
}

// A raised button's edge is light at the top left and dark at the bottom
// right; a flat one has one frame colour all round.
bool raised(const QImage& button)
{
    const int topLeft = QColor(button.pixel(0, 0)).lightness();
    const int bottomRight = QColor(button.pixel(button.width() - 1, button.height() - 1)).lightness();
    return topLeft > bottomRight + 30;
}

// The darkest pixel of the arrow (the button's middle).
int darkestArrowPixel(const QImage& button)
{
    int darkest = 255;
    for (int y = 4; y < button.height() - 4; ++y)
        for (int x = 4; x < button.width() - 4; ++x)
            darkest = std::min(darkest, QColor(button.pixel(x, y)).lightness());
    return darkest;
}

} // namespace

TEST(OwnerDrawScrollbarClassic, ADisabledBarDrawsItsButtonsInactive)
{
    for (bool flat : {false, true}) {
        SCOPED_TRACE(flat ? "flat" : "raised");
        TOwnerDrawScrollbar bar;
        bar.Options = bar.Options & ~soThemeAware;
        bar.SetFlat(flat);
        bar.resize(bar.width(), 200);
        bar.SetMax(100);
        bar.SetPageSize(10);
        const QImage enabledUp = buttonOf(bar, true);
        EXPECT_EQ(raised(enabledUp), !flat);
        bar.setEnabled(false);
        for (bool up : {true, false}) {
            const QImage button = buttonOf(bar, up);
            EXPECT_TRUE(raised(button)) << (up ? "up" : "down");
            EXPECT_GT(darkestArrowPixel(button), darkestArrowPixel(enabledUp) + 40) << (up ? "up" : "down");
        }
    }
}

// Classic bars, raised and flat, enabled and disabled, on a real screen:
// what reaches it is what they draw, the disabled ones' arrows paler.
TEST(OwnerDrawScrollbarClassic, DisabledLookOnTheScreen)
{
    if (!qmtest::inXSession())
        return;
    QWidget window;
    window.setGeometry(50, 50, 200, 220);
    int x = 10;
    for (bool flat : {false, true}) {
        for (bool enabled : {true, false}) {
            auto* bar = new TOwnerDrawScrollbar(&window);
            bar->Options = bar->Options & ~soThemeAware;
            bar->SetFlat(flat);
            bar->setGeometry(x, 10, bar->width(), 200);
            bar->SetMax(100);
            bar->SetPageSize(10);
            bar->setEnabled(enabled);
            x += bar->width() + 20;
        }
    }
    window.show();
    qmtest::expectOnScreenAsRendered(&window, "scrollbars-classic");
    // Each disabled bar's arrow is paler on the screen than its enabled twin's.
    const auto bars = window.findChildren<TOwnerDrawScrollbar*>();
    ASSERT_EQ(bars.size(), 4);
    for (int i = 0; i < 4; i += 2) {
        const auto arrow = [&](TOwnerDrawScrollbar* bar) {
            const QRect up = bar->UpButtonRect();
            const QPoint at = bar->mapToGlobal(up.topLeft());
            return darkestArrowPixel(window.screen()->grabWindow(0, at.x(), at.y(), up.width(), up.height()).toImage());
        };
        EXPECT_GT(arrow(bars[i + 1]), arrow(bars[i]) + 40) << "pair " << i / 2;
    }
}
