// Shared helpers of the grid tests: a pinned palette and font with the
// classic drawing path, so pixel checks do not depend on the machine.
#pragma once

#include "grid/GxSharedCommon.h"
#include "grid/GxThemesSupport.h"

#include <QApplication>
#include <QFont>
#include <QImage>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPalette>
#include <QRegion>
#include <QWidget>

#include <functional>
#include <vector>

namespace gridtest {

// Colours of the pinned palette as 0xBBGGRR values.
constexpr TColor kButton = 0xD4D0C8;     // clBtnFace
constexpr TColor kBase = 0xFFFFFF;       // clWindow
constexpr TColor kHighlight = 0x6A240A;  // clHighlight
constexpr TColor kHighlightText = 0xFFFFFF;
constexpr TColor kDark = 0x808080;       // clBtnShadow
constexpr TColor kLight = 0xFFFFFF;      // clBtnHighlight
constexpr TColor kText = 0x000000;       // clWindowText
constexpr TColor kShadow = 0x404040;     // clWindowFrame
constexpr TColor kGrayText = 0x808080;   // clGrayText
constexpr TColor kInfoBk = 0xE1FFFF;     // clInfoBk

inline QPalette PinnedPalette()
{
    QPalette p;
    auto set = [&p](QPalette::ColorRole role, TColor c) { p.setColor(role, ToQColor(c)); };
    set(QPalette::Button, kButton);
    set(QPalette::Window, kButton);
    set(QPalette::Base, kBase);
    set(QPalette::Highlight, kHighlight);
    set(QPalette::HighlightedText, kHighlightText);
    set(QPalette::Dark, kDark);
    set(QPalette::Light, kLight);
    set(QPalette::Midlight, 0xE0E0E0);
    set(QPalette::Mid, 0xA0A0A0);
    set(QPalette::Text, kText);
    set(QPalette::WindowText, kText);
    set(QPalette::ButtonText, kText);
    set(QPalette::Shadow, kShadow);
    set(QPalette::ToolTipBase, kInfoBk);
    set(QPalette::ToolTipText, kText);
    p.setColor(QPalette::Disabled, QPalette::Text, ToQColor(kGrayText));
    return p;
}

// Pins palette and font and selects the classic path for the life of the object.
class ClassicLook {
public:
    ClassicLook()
        : m_palette(QApplication::palette()), m_font(QApplication::font()), m_mode(GetThemeMode())
    {
        QApplication::setPalette(PinnedPalette());
        QFont f(QStringLiteral("DejaVu Sans"));
        f.setPixelSize(11);
        QApplication::setFont(f);
        SetThemeMode(ThemeMode::Classic);
    }
    ~ClassicLook()
    {
        QApplication::setPalette(m_palette);
        QApplication::setFont(m_font);
        SetThemeMode(m_mode);
    }
    ClassicLook(const ClassicLook&) = delete;
    ClassicLook& operator=(const ClassicLook&) = delete;

private:
    QPalette m_palette;
    QFont m_font;
    ThemeMode m_mode;
};

// Sends one mouse event at `pos` in the widget's coordinates.
inline void Send(QWidget* w, QEvent::Type type, Qt::MouseButton button, Qt::MouseButtons buttons, QPoint pos,
                 Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    QMouseEvent e(type, QPointF(pos), QPointF(w->mapToGlobal(pos)), button, buttons, mods);
    QApplication::sendEvent(w, &e);
}

inline TColor PixelAt(const QImage& img, int x, int y)
{
    return FromQColor(QColor(img.pixel(x, y)));
}

// An RGB32 image filled with one colour.
inline QImage Filled(int w, int h, TColor c)
{
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(ToQColor(c));
    return img;
}

// The region a call leaves to repaint, as the widget's next paints receive it.
inline QRegion DirtyAfter(QWidget* widget, const std::function<void()>& call)
{
    struct Catcher : QObject {
        QRegion region;
        bool eventFilter(QObject*, QEvent* e) override
        {
            if (e->type() == QEvent::Paint)
                region += static_cast<QPaintEvent*>(e)->region();
            return false;
        }
    } catcher;
    QApplication::processEvents();
    widget->installEventFilter(&catcher);
    call();
    QApplication::processEvents();
    widget->removeEventFilter(&catcher);
    return catcher.region;
}

// The rows a grid shows selected, in order.
template <class Grid>
std::vector<int> SelectedRowsOf(Grid& grid)
{
    std::vector<int> rows;
    for (int r = 0; r < grid.GetRowCount(); ++r)
        if (grid.GetSelected(r))
            rows.push_back(r);
    return rows;
}

} // namespace gridtest
