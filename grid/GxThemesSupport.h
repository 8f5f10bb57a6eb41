// Themed drawing and colour schemes of the grid family: whether parts are
// drawn through the widget style or with classic lines, one routine that
// draws a themed part, the seven 24-colour schemes and the list of flip panels.
#pragma once

#include "grid/GxSharedCommon.h"

#include <QList>
#include <QString>

class QObject;
class QPainter;
class QWidget;

// Styled draws themed parts with the widget style; Classic draws the classic
// lines and fills. One mode for the whole process, Styled at start. Tests
// that read pixels switch to Classic.
enum class ThemeMode { Styled, Classic };
ThemeMode GetThemeMode();
void SetThemeMode(ThemeMode mode);

bool ThemesActive();
bool StyleServicesEnabled();

// Draws part `part` in state `state` of the theme class over Rect, clipped
// to it. Classes: "header" (1: 1 normal, 2 hot, 3 pressed), "button" (1 push
// button: 1 normal, 2 hot, 3 pressed, 4 disabled, 5 default; 3 check box:
// 1-4 unchecked, 5-8 checked, 9-12 mixed, each normal/hot/pressed/disabled),
// "treeview" (2 glyph: 1 closed, 2 open), "edit" (any part: the frame),
// "spin" (1 up, 2 down, 3 up sideways, 4 down sideways: 1 normal, 2 hot,
// 3 pressed, 4 disabled), "listview" (the frame), "explorerbar" (the panel
// header's gradient). An unknown class draws nothing.
void ThemedDraw(QWidget* window, QPainter& dc, const TRect& rect, const QString& className, int part, int state);

enum TColorScheme : int {
    csDefault = 0,
    csBlack = 1,
    csBlue = 2,
    csSilver = 3,
    csBlueLight = 4,
    csSilverLight = 5,
    csBlackLight = 6,
};

constexpr int kSchemeColorCount = 24;

// The scheme used where a control says csDefault. Starts as csBlue.
TColorScheme& GlobalColorScheme();
// Entry `index` (0..23) of `scheme`; csDefault reads the global scheme. An
// index outside the table gives 0.
TColor GetSchemeColor(int index, TColorScheme scheme);

// The flip panels alive in the process; each adds itself when made and
// removes itself when destroyed.
void AddFlipPanel(QObject* panel);
void RemoveFlipPanel(QObject* panel);
const QList<QObject*>& FlipPanels();
