// The number and spin edits of the grid family.
#include "grid/GxSpinEdit.h"

#include "grid/GxClasses.h"
#include "grid/GxConvert.h"
#include "grid/GxSharedDraw.h"
#include "grid/GxThemesSupport.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QStyle>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

namespace {
constexpr int kSpinDelayMs = 400;
constexpr int kSpinRepeatMs = 20;

bool IsSign(QChar c)
{
    return c == QLatin1Char('+') || c == QLatin1Char('-');
}

bool IsDigit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

bool IsExponentMark(QChar c)
{
    return c == QLatin1Char('E') || c == QLatin1Char('e');
}

// The number's own sign, not the one of an exponent ("1E-5").
bool HasSign(const QString& s)
{
    for (qsizetype i = 0; i < s.size(); ++i)
        if (IsSign(s[i]) && (i == 0 || !IsExponentMark(s[i - 1])))
            return true;
    return false;
}

// Where the exponent's digits start when an exponent mark at `at` is followed
// by an optional sign and a digit; -1 otherwise.
qsizetype ExponentDigitsAt(const QString& text, qsizetype at)
{
    qsizetype i = at + 1;
    if (i < text.size() && IsSign(text[i]))
        ++i;
    return i < text.size() && IsDigit(text[i]) ? i : -1;
}

// Whether the separator at `at` stands between digits that an exponent follows.
bool IsExponentFormSeparator(const QString& text, qsizetype at)
{
    if (at == 0 || !IsDigit(text[at - 1]))
        return false;
    qsizetype i = at + 1;
    while (i < text.size() && IsDigit(text[i]))
        ++i;
    return i > at + 1 && i < text.size() && IsExponentMark(text[i]) && ExponentDigitsAt(text, i) >= 0;
}

// The number a number text as the edit's filter leaves it holds ("-12.5",
// "1E20"). False when it holds none; `overflow` tells a number past the
// largest double ("1E400", a long run of digits), which the edit cannot hold
// either.
bool ReadNumber(const QString& t, double& value, bool* overflow = nullptr)
{
    if (overflow)
        *overflow = false;
    double v = 0;
    if (TryTextToFloat(t, v) && std::isfinite(v)) {
        value = v;
        return true;
    }
    QByteArray c = t.toLatin1();
    c.replace(char(TLocalSettings::GetDecimalSeparator().unicode()), '.');
    char* end = nullptr;
    v = std::strtod(c.constData(), &end);
    if (overflow)
        *overflow = !c.isEmpty() && end && *end == '\0' && std::isinf(v);
    return false;
}

// Fixed notation with at most 18 significant digits: decimals past the 18th
// digit are shown as zeros, and a number with more than 18 whole digits, which
// the fixed form cannot hold, is written in the general (scientific) form.
QString FixedText(double value, int decimals)
{
    constexpr int kSignificant = 18;
    decimals = std::clamp(decimals, 0, kSignificant);
    if (!std::isfinite(value))
        return FloatToText(value);
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*e", kSignificant - 1, value);
    const int exponent = value == 0 ? 0 : std::atoi(std::strchr(buffer, 'e') + 1);
    if (exponent >= kSignificant)
        return FloatToText(value);
    const int kept = std::min(decimals, std::max(0, kSignificant - 1 - exponent));
    QString text = QString::number(value, 'f', kept);
    if (kept < decimals) {
        if (kept == 0)
            text += QLatin1Char('.');
        text += QString(decimals - kept, QLatin1Char('0'));
    }
    return text.replace(QLatin1Char('.'), TLocalSettings::GetDecimalSeparator());
}
} // namespace

// ---------------------------------------------------------- TGxCustomNumberEdit

TGxCustomNumberEdit::TGxCustomNumberEdit(QWidget* parent)
    : TGxEdit(parent)
{
}

void TGxCustomNumberEdit::SetNullText(const QString& value)
{
    m_nullText = value;
    ShowValue(0);
}

void TGxCustomNumberEdit::SetPrecision(int value)
{
    m_precision = value;
    ShowValue(GetValue());
}

void TGxCustomNumberEdit::SetTextBefore(const QString& value)
{
    m_textBefore = value;
    if (!HasOption(eoAllowAll))
        ShowValue(GetValue());
}

void TGxCustomNumberEdit::SetTextAfter(const QString& value)
{
    m_textAfter = value;
    if (!HasOption(eoAllowAll))
        ShowValue(GetValue());
}

void TGxCustomNumberEdit::ClampValue(double& value) const
{
    if (!HasRange())
        return;
    if (value > Max)
        value = Max;
    if (value < Min)
        value = Min;
}

QString TGxCustomNumberEdit::FilterNumberText(const QString& text, bool allowFloat, bool allowSigns, qsizetype room) const
{
    const QString t = CleanNumberText(text, allowFloat, allowSigns, room);
    double v = Min;
    if (!t.isEmpty()) {
        // A lone separator, or a sign with one, is no number: nothing comes
        // of it, nor of a number past the largest double.
        if (!ReadNumber(t, v))
            return QString();
        ClampValue(v);
    }
    return FloatToText(v);
}

QString TGxCustomNumberEdit::CleanNumberText(const QString& text, bool allowFloat, bool allowSigns, qsizetype room) const
{
    const QChar sep = TLocalSettings::GetDecimalSeparator();
    // One pass, each kept character appended: a pasted text of megabytes
    // costs no more than reading it. A character is dropped when it is not
    // allowed; a separator after the first one or without AllowFloat; a sign
    // anywhere but first or without AllowSigns. Once `room` characters are
    // kept the rest could never show in the edit and is not read.
    QString t;
    t.reserve(room >= 0 ? std::min(room, text.size()) : text.size());
    bool seenSep = false;
    // Past the exponent mark of the general form ("1E-5", "2.5E20", as this
    // edit and the grid's number cells write a value): only its digits follow.
    // A mark counts right after a digit and right before its own digits;
    // anywhere else a letter is dropped like any other.
    bool inExponent = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (room >= 0 && t.size() >= room)
            break;
        const QChar c = text[i];
        if (!inExponent && IsExponentMark(c) && i > 0 && IsDigit(text[i - 1]) && !t.isEmpty() && IsDigit(t.back())) {
            const qsizetype digits = ExponentDigitsAt(text, i);
            if (digits >= 0) {
                inExponent = true;
                t.append(QLatin1Char('E'));
                if (digits > i + 1)
                    t.append(text[i + 1]);
                i = digits - 1;
                continue;
            }
        }
        const bool allowed = c.unicode() <= 255 && (c == QChar(8) || IsSign(c) || IsDigit(c) || c == sep);
        if (!allowed)
            continue;
        if (inExponent) {
            if (IsDigit(c))
                t.append(c);
            continue;
        }
        if (c == sep) {
            // The mantissa of an exponent form keeps its separator: an edit
            // without decimals shows a large whole number as "1.5E20" too.
            if (seenSep || (!allowFloat && !IsExponentFormSeparator(text, i)))
                continue;
            seenSep = true;
        } else if (IsSign(c) && (!allowSigns || !t.isEmpty())) {
            continue;
        }
        t.append(c);
    }
    if (t == QLatin1String("-") || t == QLatin1String("+"))
        t = QStringLiteral("0");
    return t;
}

double TGxCustomNumberEdit::GetValue()
{
    if (text() == m_nullText) {
        SetValue(0);
        return 0;
    }
    if (text().isEmpty())
        return Min;
    // The value is what the text shows. The options decide what may be
    // typed or pasted; a sign or decimals the program put in the text (a
    // value set, a cell's text in the grid's editor) are read as they stand,
    // where dropping them would read "-3" as 3 and "2.5" as 25.
    // The cleaned text is read through the general format, as
    // FilterNumberText gives it.
    const QString t = CleanNumberText(NumberPart(), true, true);
    double v = Min;
    bool overflow = ReadSpecialText();
    if (!overflow && (t.isEmpty() || ReadNumber(t, v, &overflow))) {
        ClampValue(v);
        if (ReadNumber(FloatToText(v), v)) {
            ClampValue(v);
            LastValue = v;
            m_parsedOnce = true;
            return v;
        }
    }
    // Within the range as it is now: the last value may be older than the range.
    double last = m_parsedOnce ? LastValue : Min;
    ClampValue(last);
    // A number no double holds ("1E400", "INF", "NAN") is refused: the text
    // goes back to the last value, so that text and value agree.
    if (overflow)
        ShowValue(last);
    return last;
}

QString TGxCustomNumberEdit::NumberPart() const
{
    // The prefix and the suffix are words of the edit's own around the
    // number: a digit, sign or separator in them ("x10", "-1.5 dB ") is no
    // part of the value, which would otherwise change each time it is shown.
    QString t = text();
    if (t.size() >= m_textBefore.size() + m_textAfter.size() && t.startsWith(m_textBefore) &&
        t.endsWith(m_textAfter)) {
        t.chop(m_textAfter.size());
        t.remove(0, m_textBefore.size());
    }
    return t;
}

bool TGxCustomNumberEdit::ReadSpecialText() const
{
    // "INF", "-INF" or "NAN" between the prefix and the suffix, as the
    // general format writes a value that is no finite number.
    double v = 0;
    return TryTextToFloat(NumberPart(), v) && !std::isfinite(v);
}

void TGxCustomNumberEdit::SetValue(double value)
{
    // The text holds finite numbers only: not a number and an infinity are
    // refused, and the edit keeps its value. A value shown is the last value
    // the text holds.
    if (!std::isfinite(value))
        return;
    ShowValue(value);
    if (!EditorPreparing()) {
        LastValue = value;
        m_parsedOnce = true;
    }
}

QString TGxCustomNumberEdit::FormatValue(double value) const
{
    if (value == 0 && !m_nullText.isEmpty())
        return m_nullText;
    QString number;
    if (HasOption(eoAllowFloat) && m_precision <= 0)
        number = FloatToText(value);
    else
        number = FixedText(value, HasOption(eoAllowFloat) ? m_precision : 0);
    return m_textBefore + number + m_textAfter;
}

void TGxCustomNumberEdit::ShowValue(double value)
{
    if (!EditorPreparing())
        setText(FormatValue(value));
}

void TGxCustomNumberEdit::RefreshText()
{
    if (!HasOption(eoAllowAll))
        ShowValue(GetValue());
}

double TGxCustomNumberEdit::GetAsFloat()
{
    return GetValue();
}

int TGxCustomNumberEdit::GetAsInteger()
{
    return FloatToInteger(GetValue(), true);
}

void TGxCustomNumberEdit::SetAsFloat(double value)
{
    TGxEdit::SetAsFloat(value);
    SetValue(value);
}

void TGxCustomNumberEdit::SetAsInteger(int value)
{
    TGxEdit::SetAsInteger(value);
    SetValue(value);
}

void TGxCustomNumberEdit::Assign(const TGxCustomNumberEdit& source)
{
    Max = source.Max;
    Min = source.Min;
    SetNullText(source.m_nullText);
    SetOptions(source.m_options);
    SetPrecision(source.m_precision);
    SetValue(const_cast<TGxCustomNumberEdit&>(source).GetValue());
}

bool TGxCustomNumberEdit::AcceptTypedChar(QChar c) const
{
    const QChar sep = TLocalSettings::GetDecimalSeparator();
    const bool allowed = c == QChar(1) || c == QChar(8) || c == QChar(13) || IsSign(c) ||
                         (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == sep;
    if (!allowed)
        return false;
    const QString selected = selectedText();
    if (c == sep) {
        if (!HasOption(eoAllowFloat))
            return false;
        if (text().contains(sep) && !selected.contains(sep))
            return false;
    }
    if (IsSign(c)) {
        if (!HasOption(eoAllowSigns))
            return false;
        const int caret = hasSelectedText() ? selectionStart() : cursorPosition();
        if ((caret != 0 || HasSign(text())) && !HasSign(selected))
            return false;
    }
    return true;
}

void TGxCustomNumberEdit::keyPressEvent(QKeyEvent* event)
{
    const int key = event->key();
    if (HasOption(eoDisableTyping) && (key == Qt::Key_Backspace || key == Qt::Key_Clear || key == Qt::Key_Delete)) {
        event->accept();
        return;
    }
    if (event->matches(QKeySequence::Paste)) {
        Paste();
        event->accept();
        return;
    }
    const QString typed = event->text();
    if (typed.isEmpty() || key == Qt::Key_Delete || event->matches(QKeySequence::Copy) ||
        event->matches(QKeySequence::Cut) || event->matches(QKeySequence::Undo) ||
        event->matches(QKeySequence::Redo)) {
        TGxEdit::keyPressEvent(event);
        return;
    }
    const QChar c = typed.at(0);
    if (HasOption(eoDisableTyping)) {
        event->accept();
        return;
    }
    if (HasOption(eoAllowAll) || c == QChar(3) || c == QChar(9) || c == QChar(22) || c == QChar(24) ||
        AcceptTypedChar(c)) {
        TGxEdit::keyPressEvent(event);
        return;
    }
    event->accept();
}

bool TGxCustomNumberEdit::InsertNumber(QString text, const QString& inserted, int at)
{
    const bool allowFloat = HasOption(eoAllowFloat) && !text.contains(TLocalSettings::GetDecimalSeparator());
    const bool allowSigns = HasOption(eoAllowSigns) && at == 0;
    // Only what still fits beside the text can ever show: the rest is cut
    // before it is cleaned and converted.
    const qsizetype room = std::max<qsizetype>(0, maxLength() - text.size());
    const QString number = FilterNumberText(inserted, allowFloat, allowSigns, room);
    if (number.isEmpty())
        return false; // no number: nothing is inserted
    text.insert(at, number);
    setText(text);
    return true;
}

void TGxCustomNumberEdit::Paste()
{
    if (HasOption(eoDisablePaste))
        return;
    const int caret = cursorPosition();
    const int selStart = hasSelectedText() ? selectionStart() : cursorPosition();
    QString t = text();
    if (hasSelectedText())
        t.remove(selStart, selectedText().size());
    if (InsertNumber(t, QApplication::clipboard()->text(), selStart))
        setCursorPosition(caret);
}

// A drop is a paste at the drop point: the dropped text is cleaned as it goes
// in, never left for the focus loss to sort out.
void TGxCustomNumberEdit::dragEnterEvent(QDragEnterEvent* event)
{
    if (HasOption(eoDisablePaste) || isReadOnly()) {
        event->ignore();
        return;
    }
    TGxEdit::dragEnterEvent(event);
}

void TGxCustomNumberEdit::dropEvent(QDropEvent* event)
{
    if (HasOption(eoDisablePaste) || isReadOnly() || !event->mimeData()->hasText()) {
        event->ignore();
        return;
    }
    QString t = text();
    int at = cursorPositionAt(event->position().toPoint());
    // Text moved within the edit leaves its old place first; the drag's source
    // removes it only when it lands elsewhere.
    if (event->source() == this && event->dropAction() == Qt::MoveAction && hasSelectedText()) {
        const int start = selectionStart();
        const int length = int(selectedText().size());
        if (at >= start && at <= start + length) {
            event->ignore();
            return;
        }
        t.remove(start, length);
        if (at > start)
            at -= length;
    }
    const int before = int(t.size());
    if (!InsertNumber(t, event->mimeData()->text(), at)) {
        event->ignore();
        return;
    }
    setCursorPosition(at + int(text().size()) - before);
    event->acceptProposedAction();
    setFocus(Qt::OtherFocusReason);
}

// Text an input method commits is typed text: each character passes the same
// filter as a key.
void TGxCustomNumberEdit::inputMethodEvent(QInputMethodEvent* event)
{
    const QString commit = event->commitString();
    if (commit.isEmpty() || HasOption(eoAllowAll)) {
        TGxEdit::inputMethodEvent(event);
        return;
    }
    QInputMethodEvent composing(event->preeditString(), event->attributes());
    TGxEdit::inputMethodEvent(&composing);
    if (HasOption(eoDisableTyping) || isReadOnly()) {
        event->accept();
        return;
    }
    for (const QChar c : commit) {
        if (c.unicode() >= 32 && AcceptTypedChar(c))
            insert(QString(c));
    }
    event->accept();
}

void TGxCustomNumberEdit::focusOutEvent(QFocusEvent* event)
{
    TGxEdit::focusOutEvent(event);
    if (!HasOption(eoAllowAll))
        ShowValue(GetValue());
}

void TGxCustomNumberEdit::showEvent(QShowEvent* event)
{
    TGxEdit::showEvent(event);
    // Once, as the window is first made: the text shows the value normalised.
    if (!m_shownOnce) {
        m_shownOnce = true;
        ShowValue(GetValue());
    }
}

void TGxCustomNumberEdit::contextMenuEvent(QContextMenuEvent* event)
{
    std::unique_ptr<QMenu> menu(createStandardContextMenu());
    for (QAction* action : menu->actions()) {
        if (action->objectName() == QLatin1String("edit-paste")) {
            action->disconnect();
            action->setEnabled(!HasOption(eoDisablePaste) && !isReadOnly());
            connect(action, &QAction::triggered, this, [this] { Paste(); });
        }
    }
    menu->exec(event->globalPos());
}

void TGxCustomNumberEdit::mousePressEvent(QMouseEvent* event)
{
    // The middle button's selection paste would bypass the number filter.
    if (event->button() == Qt::MiddleButton) {
        event->accept();
        return;
    }
    TGxEdit::mousePressEvent(event);
}

// --------------------------------------------------------------- TGxSpinButtons

TGxSpinButtons::TGxSpinButtons(TGxCustomEdit* edit)
    : QWidget(edit)
    , m_edit(edit)
    , m_editWidget(edit)
    , m_watched(edit)
{
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::ArrowCursor);
    setMouseTracking(true);
    DelayTimer.setInterval(kSpinDelayMs);
    RepeatTimer.setInterval(kSpinRepeatMs);
    connect(&DelayTimer, &QTimer::timeout, this, [this] {
        if (!RepeatTimer.isActive())
            RepeatTimer.start();
    });
    connect(&RepeatTimer, &QTimer::timeout, this, [this] {
        EnterPartFromQt(ControlOfPart(this, m_editWidget, m_watched), this, [&] {
            if (SpinHandler && m_pressed != 0)
                SpinHandler(this, m_pressed);
        });
    });
}

void TGxSpinButtons::SetPressed(int button)
{
    m_pressed = button;
    if (button != 0) {
        DelayTimer.start();
        if (SpinHandler)
            SpinHandler(this, button);
    } else {
        DelayTimer.stop();
        RepeatTimer.stop();
    }
    update();
}

void TGxSpinButtons::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        SetPressed(HalfAt(event->position().toPoint().y()));
}

void TGxSpinButtons::mouseMoveEvent(QMouseEvent* event)
{
    Hot = HalfAt(event->position().toPoint().y());
    update();
}

void TGxSpinButtons::mouseReleaseEvent(QMouseEvent*)
{
    SetPressed(0);
}

void TGxSpinButtons::leaveEvent(QEvent*)
{
    Hot = 0;
    update();
}

int TGxSpinButtons::ArrowSize() const
{
    return 3 * logicalDpiY() / 96;
}

TRect TGxSpinButtons::ArrowRect(const TRect& half) const
{
    // The arrow's box starts s left of the half's centre and s div 2 + 1 above
    // it; the triangle is 2s + 1 wide at its base and s + 1 high.
    const int s = ArrowSize();
    const int cx = (half.Left + half.Right) / 2;
    const int cy = (half.Top + half.Bottom) / 2;
    const int left = cx - s;
    const int top = cy - s / 2 - 1;
    return TRect(left, top, left + 2 * s + 1, top + s + 1);
}

namespace {
void DrawSpinArrow(QPainter& p, const TRect& box, bool up, const QColor& color)
{
    const int s = box.Bottom - box.Top - 1;
    const int cx = box.Left + s;
    for (int row = 0; row <= s; ++row) {
        const int spread = up ? row : s - row;
        p.fillRect(QRect(cx - spread, box.Top + row, 2 * spread + 1, 1), color);
    }
}
} // namespace

void TGxSpinButtons::paintEvent(QPaintEvent*)
{
    const TPaintHold hold(this);
    QPainter p(this);
    const int half = height() / 2;
    const TRect upper(0, 0, width(), half);
    const TRect lower(0, half, width(), height());
    const bool disabled = m_edit && !m_edit->isEnabled();
    if (StyleServicesEnabled()) {
        // The edit's background shows round the buttons' corners; each half is
        // a push button, only one half marked pressed or hot.
        p.fillRect(rect(), m_edit ? m_edit->palette().color(QPalette::Base) : palette().color(QPalette::Base));
        auto state = [&](int which) {
            if (disabled)
                return 4;
            if (m_pressed == which)
                return 3;
            if (m_pressed == 0 && Hot == which)
                return 2;
            return 1;
        };
        ThemedDraw(this, p, upper, QStringLiteral("button"), 1, state(1));
        ThemedDraw(this, p, lower, QStringLiteral("button"), 1, state(2));
        const QColor arrow = palette().color(disabled ? QPalette::Disabled : QPalette::Active, QPalette::ButtonText);
        DrawSpinArrow(p, ArrowRect(upper), true, arrow);
        DrawSpinArrow(p, ArrowRect(lower), false, arrow);
        return;
    }
    const QColor arrow = ToQColor(disabled ? clGrayText : clBtnText);
    auto drawHalf = [&](const TRect& r, bool up, bool pressed) {
        DrawClassicButtonFrame(p, r, pressed);
        TRect box = ArrowRect(r);
        if (pressed)
            box = box.Offset(1, 1); // a pushed classic button shifts its glyph
        DrawSpinArrow(p, box, up, arrow);
    };
    drawHalf(upper, true, m_pressed == 1);
    drawHalf(lower, false, m_pressed == 2);
}

// ------------------------------------------------------------------ TGxSpinEdit

TGxSpinEdit::TGxSpinEdit(QWidget* parent)
    : TGxCustomNumberEdit(parent)
{
    m_spinButtons = new TGxSpinButtons(this);
    m_spinButtons->SpinHandler = [this](QWidget*, int button) { DoSpin(button); };
    m_executeButton = new TGxExecuteButton(this, this);
    m_executeButton->ClickHandler = [this](QWidget*) { DoButtonClick(); };
    m_executeButton->hide();
    m_precision = 0;
    SetValue(0);
    UpdateMargins();
    PlaceSpinButtons();
    PlaceExecuteButton();
}

void TGxSpinEdit::SetSpinButtons(bool value)
{
    m_spinButtonsOn = value;
    m_spinButtons->setVisible(value);
    UpdateMargins();
}

void TGxSpinEdit::SetShowButton(bool value)
{
    m_showButton = value;
    m_executeButton->setVisible(value);
    UpdateMargins();
    PlaceExecuteButton();
}

void TGxSpinEdit::SetButtonWidth(int value)
{
    m_buttonWidth = value;
    m_executeButton->resize(value, m_executeButton->height());
    UpdateMargins();
    PlaceExecuteButton();
}

void TGxSpinEdit::SetButtonCaption(const QString& value)
{
    m_buttonCaption = value;
    m_executeButton->SetCaption(value);
}

void TGxSpinEdit::DoButtonClick()
{
    if (OnButtonClick)
        OnButtonClick(this);
}

void TGxSpinEdit::DoSpin(int button)
{
    if (isReadOnly())
        return;
    if (!hasFocus() && isVisible())
        setFocus(Qt::OtherFocusReason);
    const double v = GetValue();
    if (button == sbUp) {
        if (HasRange() && v + Increment > Max)
            return;
        SetValue(v + Increment);
    } else {
        if (v == 0 && !HasOption(eoAllowSigns))
            return;
        if (HasRange() && Min > v - Increment)
            return;
        SetValue(v - Increment);
    }
    setCursorPosition(int(text().size()));
    if (OnSpin)
        OnSpin(this, button);
    setModified(true);
}

int TGxSpinEdit::GetAsInteger()
{
    return FloatToInteger(GetValue());
}

void TGxSpinEdit::SetAsFloat(double value)
{
    SetValue(value);
}

void TGxSpinEdit::SetAsInteger(int value)
{
    SetValue(value);
}

void TGxSpinEdit::AdjustMargins(int& left, int& right)
{
    TGxCustomNumberEdit::AdjustMargins(left, right);
    if (m_spinButtons && m_spinButtonsOn)
        right += m_spinButtons->width();
    if (m_executeButton && m_showButton)
        left += m_buttonWidth;
}

void TGxSpinEdit::PlaceSpinButtons()
{
    if (!m_spinButtons)
        return;
    const int w = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
    const QRect client = ClientRect();
    const bool single = BorderStyle() == bsSingle;
    const int y = client.top() + (single ? 1 : 0);
    const int h = single ? client.height() - 1 : client.height() + 1;
    m_spinButtons->setGeometry(client.left() + client.width() - w, y, w, h);
    m_spinButtons->setVisible(m_spinButtonsOn);
}

void TGxSpinEdit::PlaceExecuteButton()
{
    update();
    if (!m_executeButton)
        return;
    const QRect client = ClientRect();
    m_executeButton->setGeometry(client.left(), client.top(), m_buttonWidth, client.height());
    m_executeButton->setVisible(m_showButton);
    m_executeButton->update();
}

void TGxSpinEdit::PrepareForEdit()
{
    TGxCustomNumberEdit::PrepareForEdit();
    m_spinButtons->update();
    m_executeButton->update();
}

void TGxSpinEdit::resizeEvent(QResizeEvent* event)
{
    TGxCustomNumberEdit::resizeEvent(event);
    PlaceSpinButtons();
    PlaceExecuteButton();
    UpdateMargins();
}

void TGxSpinEdit::keyPressEvent(QKeyEvent* event)
{
    TGxCustomNumberEdit::keyPressEvent(event);
    if (KeySpinDisabled() || !m_spinButtonsOn)
        return;
    if (event->key() == Qt::Key_Up) {
        m_spinButtons->SetPressed(sbUp);
        event->accept();
    } else if (event->key() == Qt::Key_Down) {
        m_spinButtons->SetPressed(sbDown);
        event->accept();
    }
}

void TGxSpinEdit::keyReleaseEvent(QKeyEvent* event)
{
    TGxCustomNumberEdit::keyReleaseEvent(event);
    if (!KeySpinDisabled())
        m_spinButtons->SetPressed(0);
}

void TGxSpinEdit::wheelEvent(QWheelEvent* event)
{
    if (KeySpinDisabled() || !m_spinButtonsOn) {
        TGxCustomNumberEdit::wheelEvent(event);
        return;
    }
    const int delta = event->angleDelta().y();
    if (delta != 0) {
        m_spinButtons->SetPressed(delta < 0 ? sbDown : sbUp);
        m_spinButtons->SetPressed(0);
    }
    event->accept();
}

bool TGxSpinButtons::event(QEvent* event)
{
    // Taken out of its edit as the edit went: what is left of the spin
    // belongs to nobody.
    TGxWatched* const control = ControlOfPart(this, m_editWidget, m_watched);
    if (event->type() == QEvent::ParentChange && m_edit && !control) {
        m_edit = nullptr;
        m_watched = nullptr;
        SpinHandler = nullptr;
        m_pressed = 0;
        DelayTimer.stop();
        RepeatTimer.stop();
    }
    return EnterPartEventFromQt(control, this, event, [&] { return QWidget::event(event); });
}
