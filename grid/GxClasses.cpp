// Small services the grid units share: text measuring, hint windows, integer
// routines and the decimal separator.
#include "grid/GxClasses.h"

#include "platform/FormatSettings.h"

#include <QApplication>
#include <QFontMetrics>
#include <QPainter>
#include <QPalette>
#include <QWidget>

#include <utility>

namespace {
// Only SetApplicationShowHint writes this flag. THintWindow never tests it, so a caller has to ask
// ApplicationShowHint before showing a hint.
bool g_showHint = true;

// Hint text sits 2 pixels in from the left and 1 from the top, as the
// platform's hint windows place it.
constexpr int kHintExtraWidth = 6;
constexpr int kHintExtraHeight = 2;
} // namespace

// An empty text has width 0 but still the height of one line, so a row measured from it does not
// collapse.
QSize TextExtentW(QPainter& canvas, const QString& text)
{
    const QFontMetrics fm = canvas.fontMetrics();
    return QSize(text.isEmpty() ? 0 : fm.horizontalAdvance(text), fm.height());
}

int GetTextWidthW(QPainter& canvas, const QString& text)
{
    return TextExtentW(canvas, text).width();
}

int GetTextHeightW(QPainter& canvas, const QString& text)
{
    return TextExtentW(canvas, text).height();
}

int GetDrawTextWidth(QPainter& canvas, const QString& text)
{
    return GetDrawTextWidth(canvas.font(), text);
}

int GetTextWidthW(const QFont& font, const QString& text)
{
    return text.isEmpty() ? 0 : QFontMetrics(font).horizontalAdvance(text);
}

int GetTextHeightW(const QFont& font, const QString&)
{
    return QFontMetrics(font).height();
}

// The result is the width of the widest line. Pairs of "\r\n" are converted before lone "\r"
// characters, so a pair counts as one break: "ab\r\ncd" becomes "ab\ncd", not three lines. The
// empty rectangle sets no limit, since no word wrap is asked for.
int GetDrawTextWidth(const QFont& font, const QString& text)
{
    if (text.isEmpty())
        return 0;
    QString t = text;
    t.replace(QLatin1String("\r\n"), QLatin1String("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return QFontMetrics(font).boundingRect(QRect(0, 0, 0, 0), Qt::AlignLeft | Qt::AlignTop, t).width();
}

// ------------------------------------------------------------------ THintWindow

THintWindow::THintWindow(QWidget* parent)
    : QLabel(parent, Qt::ToolTip | Qt::FramelessWindowHint)
{
    setObjectName(QStringLiteral("GxHintWindow"));
    // Showing a hint must not take activation from the window in use; the next attribute lets
    // mouse events through to the widget beneath.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setForegroundRole(QPalette::ToolTipText);
    setBackgroundRole(QPalette::ToolTipBase);
    setAutoFillBackground(true);
    setWordWrap(true);
    // Without this QLabel guesses the format, and a text that looks like markup could be rendered
    // instead of shown as it stands.
    setTextFormat(Qt::PlainText);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setContentsMargins(2, 1, 2, 1);
    setFrameStyle(QFrame::Box | QFrame::Plain);
    setLineWidth(1);
    setMargin(0);
    setIndent(0);
}

// A text that measures 80 by 30 pixels gives (0, 0, 86, 32); the caller still has to move the
// rectangle to its place on the screen.
TRect THintWindow::CalcHintRect(int maxWidth, const QString& text) const
{
    QString t = text;
    t.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    const QRect r = QFontMetrics(font()).boundingRect(QRect(0, 0, maxWidth, 0),
                                                      Qt::AlignLeft | Qt::TextWordWrap, t);
    return TRect(0, 0, r.width() + kHintExtraWidth, r.height() + kHintExtraHeight);
}

void THintWindow::ActivateHint(const TRect& rect, const QString& text)
{
    // Line breaks are converted as in CalcHintRect, so the label starts new lines where the
    // measuring did.
    QString t = text;
    t.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    setText(t);
    setGeometry(rect.ToQRect());
    show();
    raise();
}

void THintWindow::ReleaseHandle()
{
    hide();
}

void ActivateHintW(THintWindow* hintWindow, const TRect& rect, const QString& text)
{
    if (hintWindow)
        hintWindow->ActivateHint(rect, text);
}

// With no window there is no font to measure with, so the result is a default TRect.
TRect CalcHintRectW(THintWindow* hintWindow, int maxWidth, const QString& text)
{
    if (!hintWindow)
        return TRect();
    return hintWindow->CalcHintRect(maxWidth, text);
}

void ReleaseHintWindow(THintWindow* hintWindow)
{
    if (hintWindow)
        hintWindow->ReleaseHandle();
}

bool ApplicationShowHint()
{
    return g_showHint;
}

void SetApplicationShowHint(bool value)
{
    g_showHint = value;
}

// ----------------------------------------------------------------- small routines

void SwapIntegers(int& a, int& b)
{
    std::swap(a, b);
}

bool IsParentFormActive(const QWidget* control)
{
    if (!control)
        return false;
    const QWidget* form = control->window();
    return form && form->isActiveWindow();
}

// With min 10 and max 3, a value of 5 is first raised to 10 and then lowered to 3; std::clamp does
// not allow such bounds.
void ClampInteger(int& value, int min, int max)
{
    if (value < min)
        value = min;
    if (value > max)
        value = max;
}

bool IsNoCell(const QPoint& coord)
{
    return coord.x() == -1 || coord.y() == -1;
}

QChar TLocalSettings::GetDecimalSeparator()
{
    return FormatSettings().DecimalSeparator;
}
