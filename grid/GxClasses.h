// Small services the grid units share: measuring text, the hint window that
// shows a cell's or header's full text, a few integer routines and the
// decimal separator of the program's format settings.
#pragma once

#include "grid/GxSharedCommon.h"

#include <QLabel>
#include <QSize>
#include <QString>

class QFont;
class QPainter;
class QWidget;

QSize TextExtentW(QPainter& canvas, const QString& text);
int GetTextWidthW(QPainter& canvas, const QString& text);
int GetTextHeightW(QPainter& canvas, const QString& text);
// Width of a text laid out over several lines (line breaks start new lines).
int GetDrawTextWidth(QPainter& canvas, const QString& text);
// The same measures for a font, where no painter is at hand.
int GetTextWidthW(const QFont& font, const QString& text);
int GetTextHeightW(const QFont& font, const QString& text);
int GetDrawTextWidth(const QFont& font, const QString& text);

// The program's own tool-tip window: a frameless label in the palette's
// tool-tip colours, placed at a rectangle in screen coordinates.
class THintWindow : public QLabel {
    Q_OBJECT
public:
    explicit THintWindow(QWidget* parent = nullptr);
    // The size the text needs when lines wrap at MaxWidth, at (0, 0).
    TRect CalcHintRect(int maxWidth, const QString& text) const;
    // Shows the window at Rect (screen coordinates) with the text.
    void ActivateHint(const TRect& rect, const QString& text);
    // Hides the window; the object stays for the next hint.
    void ReleaseHandle();
};

void ActivateHintW(THintWindow* hintWindow, const TRect& rect, const QString& text);
TRect CalcHintRectW(THintWindow* hintWindow, int maxWidth, const QString& text);
void ReleaseHintWindow(THintWindow* hintWindow);

// The application's hint switch, on by default: hints show only while it is set.
bool ApplicationShowHint();
void SetApplicationShowHint(bool value);

void SwapIntegers(int& a, int& b);
// True when the control's top-level window is the active window.
bool IsParentFormActive(const QWidget* control);
// Value raised to Min, then lowered to Max (Max wins when Min > Max).
void ClampInteger(int& value, int min, int max);
// A (column, row) pair names no cell when either is -1.
bool IsNoCell(const QPoint& coord);

class TLocalSettings {
public:
    // The decimal separator of the program's format settings, read each time.
    static QChar GetDecimalSeparator();
};
