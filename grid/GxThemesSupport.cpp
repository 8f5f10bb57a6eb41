// Themed drawing and colour schemes of the grid family.
#include "grid/GxThemesSupport.h"

#include <QApplication>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>
#include <QStyleOptionButton>
#include <QStyleOptionFrame>
#include <QStyleOptionHeader>
#include <QStyleOptionSpinBox>
#include <QWidget>

#include <array>

namespace {

ThemeMode g_themeMode = ThemeMode::Styled;

// Rows: csDefault (never filled), csBlack, csBlue, csSilver, csBlueLight,
// csSilverLight, csBlackLight. Values are 0xBBGGRR.
constexpr std::array<std::array<TColor, kSchemeColorCount>, 7> kSchemes = {{
    {},
    {0x000000, 0x0a0a0a, 0x5c534c, 0xf2f1f0, 0xe1d6d2, 0x3c8cfb, 0xffffff, 0xc9c2bd, 0xebebeb, 0x000000, 0xa49991,
     0xc9c2bd, 0xf2f1f0, 0xb6ada7, 0xc9b0a7, 0, 0, 0, 0xa0a09e, 0xa2e7ff, 0x69bdff, 0x3c8cfb, 0xf2f1f0, 0xcec8c4},
    {0x000000, 0xce9266, 0xcf9365, 0xffefe3, 0xf0d9c2, 0x000000, 0xffffff, 0xffd2af, 0xeee7dd, 0x8b4215, 0xffc69a,
     0xffd2af, 0xffefe3, 0xcf9365, 0xc9b0a7, 0, 0, 0, 0xe9cfb8, 0xa2e7ff, 0x69bdff, 0x3c8cfb, 0xffefe3, 0xffd6b6},
    {0x000000, 0xa69f9b, 0x74706f, 0xf2f1f0, 0xe1d6d2, 0x000000, 0xffffff, 0xe7dfda, 0xebebeb, 0x8b4215, 0x8f6d6e,
     0xe7dfda, 0xf8f7f6, 0x74706f, 0xc9b0a7, 0, 0, 0, 0xc2b7b2, 0xc2eeff, 0x6fc0ff, 0x3e80fe, 0xbfa7a8, 0x977778},
    {0x000000, 0xce9266, 0xbd9d84, 0xe5d0bf, 0xf0d9c2, 0x000000, 0xfbf5ef, 0xfaece1, 0xf5f2f0, 0x8b4215, 0xbd9d84,
     0xe7dfda, 0xf8f7f6, 0xbd9d84, 0xf0cda7, 0, 0, 0, 0xc2b7b2, 0xc2eeff, 0x6fc0ff, 0x3e80fe, 0xbfa7a8, 0x977778},
    {0x000000, 0xa69f9b, 0xb5aca5, 0xe0dbd6, 0xe1d6d2, 0x000000, 0xf9f7f5, 0xf6f2ef, 0xebebeb, 0x8b4215, 0xb5aca5,
     0xe7dfda, 0xf8f7f6, 0xb5aca5, 0xf0cda7, 0, 0, 0, 0xc2b7b2, 0xc2eeff, 0x6fc0ff, 0x3e80fe, 0xbfa7a8, 0x977778},
    {0x000000, 0xa69f9b, 0x3b3b3b, 0x858585, 0xe1d6d2, 0x000000, 0xf9f7f5, 0xf6f2ef, 0xf5f2f0, 0x8b4215, 0xb5aca5,
     0xe7dfda, 0xf8f7f6, 0x3b3b3b, 0xf0cda7, 0, 0, 0, 0xc2b7b2, 0xc2eeff, 0x6fc0ff, 0x3e80fe, 0xbfa7a8, 0x977778},
}};

QList<QObject*>& PanelList()
{
    static QList<QObject*> list;
    return list;
}

QStyle* StyleOf(QWidget* w)
{
    return w ? w->style() : QApplication::style();
}

void InitOption(QStyleOption& opt, QWidget* window, const TRect& rect)
{
    if (window)
        opt.initFrom(window);
    else
        opt.palette = QApplication::palette();
    opt.rect = rect.ToQRect();
}

void DrawHeader(QWidget* window, QPainter& dc, const TRect& rect, int state)
{
    QStyleOptionHeader opt;
    InitOption(opt, window, rect);
    opt.state |= QStyle::State_Enabled | QStyle::State_Horizontal | QStyle::State_Raised;
    opt.state &= ~QStyle::State_MouseOver;
    if (state == 2)
        opt.state |= QStyle::State_MouseOver;
    else if (state == 3)
        opt.state |= QStyle::State_Sunken;
    opt.position = QStyleOptionHeader::Middle;
    StyleOf(window)->drawControl(QStyle::CE_HeaderSection, &opt, &dc, window);
}

void DrawButton(QWidget* window, QPainter& dc, const TRect& rect, int part, int state)
{
    QStyleOptionButton opt;
    InitOption(opt, window, rect);
    opt.state &= ~(QStyle::State_MouseOver | QStyle::State_Sunken | QStyle::State_HasFocus);
    opt.state |= QStyle::State_Enabled;
    if (part == 3) {
        // Check box: four states (normal, hot, pressed, disabled) per value.
        const int value = (state - 1) / 4;
        const int sub = (state - 1) % 4;
        opt.state |= value == 1 ? QStyle::State_On : value == 2 ? QStyle::State_NoChange : QStyle::State_Off;
        if (sub == 1) opt.state |= QStyle::State_MouseOver;
        if (sub == 2) opt.state |= QStyle::State_Sunken;
        if (sub == 3) opt.state &= ~QStyle::State_Enabled;
        StyleOf(window)->drawPrimitive(QStyle::PE_IndicatorCheckBox, &opt, &dc, window);
        return;
    }
    if (state == 2) opt.state |= QStyle::State_MouseOver;
    if (state == 3) opt.state |= QStyle::State_Sunken;
    else opt.state |= QStyle::State_Raised;
    if (state == 4) opt.state &= ~QStyle::State_Enabled;
    if (state == 5) opt.features |= QStyleOptionButton::DefaultButton;
    StyleOf(window)->drawPrimitive(QStyle::PE_PanelButtonCommand, &opt, &dc, window);
}

void DrawSpin(QWidget* window, QPainter& dc, const TRect& rect, int part, int state)
{
    // One arrow button of a spin box: the button bevel, then the arrow.
    QStyleOption opt;
    InitOption(opt, window, rect);
    opt.state &= ~(QStyle::State_MouseOver | QStyle::State_Sunken);
    opt.state |= QStyle::State_Enabled;
    if (state == 2) opt.state |= QStyle::State_MouseOver;
    if (state == 3) opt.state |= QStyle::State_Sunken;
    else opt.state |= QStyle::State_Raised;
    if (state == 4) opt.state &= ~QStyle::State_Enabled;
    QStyle* style = StyleOf(window);
    style->drawPrimitive(QStyle::PE_PanelButtonBevel, &opt, &dc, window);
    QStyle::PrimitiveElement arrow = QStyle::PE_IndicatorArrowUp;
    switch (part) {
    case 2: arrow = QStyle::PE_IndicatorArrowDown; break;
    case 3: arrow = QStyle::PE_IndicatorArrowRight; break;
    case 4: arrow = QStyle::PE_IndicatorArrowLeft; break;
    default: break;
    }
    if (state == 3)
        opt.rect.translate(1, 1);
    style->drawPrimitive(arrow, &opt, &dc, window);
}

void DrawFrame(QWidget* window, QPainter& dc, const TRect& rect, QStyle::PrimitiveElement element)
{
    QStyleOptionFrame opt;
    InitOption(opt, window, rect);
    opt.lineWidth = 1;
    opt.midLineWidth = 0;
    opt.state |= QStyle::State_Sunken;
    StyleOf(window)->drawPrimitive(element, &opt, &dc, window);
}

} // namespace

ThemeMode GetThemeMode()
{
    return g_themeMode;
}

void SetThemeMode(ThemeMode mode)
{
    g_themeMode = mode;
}

bool ThemesActive()
{
    return g_themeMode == ThemeMode::Styled;
}

bool StyleServicesEnabled()
{
    return ThemesActive();
}

void ThemedDraw(QWidget* window, QPainter& dc, const TRect& rect, const QString& className, int part, int state)
{
    if (rect.IsEmpty())
        return;
    dc.save();
    dc.setClipRect(rect.ToQRect(), Qt::IntersectClip);
    const QString cls = className.toLower();
    if (cls == QLatin1String("header")) {
        DrawHeader(window, dc, rect, state);
    } else if (cls == QLatin1String("button")) {
        DrawButton(window, dc, rect, part, state);
    } else if (cls == QLatin1String("treeview")) {
        QStyleOption opt;
        InitOption(opt, window, rect);
        opt.state |= QStyle::State_Children;
        if (state == 2)
            opt.state |= QStyle::State_Open;
        StyleOf(window)->drawPrimitive(QStyle::PE_IndicatorBranch, &opt, &dc, window);
    } else if (cls == QLatin1String("edit")) {
        DrawFrame(window, dc, rect, QStyle::PE_FrameLineEdit);
    } else if (cls == QLatin1String("spin")) {
        DrawSpin(window, dc, rect, part, state);
    } else if (cls == QLatin1String("listview")) {
        DrawFrame(window, dc, rect, QStyle::PE_Frame);
    } else if (cls == QLatin1String("explorerbar")) {
        const QPalette pal = window ? window->palette() : QApplication::palette();
        TGraphicsProvider::DrawVerticalGradient(dc, rect, FromQColor(pal.color(QPalette::Light)),
                                                FromQColor(pal.color(QPalette::Button)));
    }
    dc.restore();
}

TColorScheme& GlobalColorScheme()
{
    static TColorScheme scheme = csBlue;
    return scheme;
}

TColor GetSchemeColor(int index, TColorScheme scheme)
{
    if (scheme == csDefault)
        scheme = GlobalColorScheme();
    if (index < 0 || index >= kSchemeColorCount || scheme < 0 || scheme >= int(kSchemes.size()))
        return 0;
    return kSchemes[size_t(scheme)][size_t(index)];
}

void AddFlipPanel(QObject* panel)
{
    PanelList().append(panel);
}

void RemoveFlipPanel(QObject* panel)
{
    const qsizetype i = PanelList().indexOf(panel);
    if (i >= 0)
        PanelList().removeAt(i);
}

const QList<QObject*>& FlipPanels()
{
    return PanelList();
}
