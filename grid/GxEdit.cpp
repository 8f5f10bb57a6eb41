// The single-line edits of the grid family and their small buttons.
#include "grid/GxEdit.h"

#include "grid/GxConvert.h"
#include "grid/GxCursors.h"
#include "grid/GxSharedDraw.h"
#include "grid/GxThemesSupport.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QApplication>
#include <QProxyStyle>
#include <QStyle>
#include <QStyleFactory>
#include <QStyleOptionFrame>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {
// Width of the preview box, and the gap the glyph keeps to the text.
constexpr int kPreviewWidth = 20;
// Added to the glyph's width wherever room is reserved for it: a 16-pixel glyph takes 20 pixels of
// the text margin and of the info control's width.
constexpr int kGlyphGap = 4;
// A press this close right of the info control still selects all.
constexpr int kSelectAllSlack = 2;
} // namespace

// ---------------------------------------------------------------- TGxEditMargins

void TGxEditMargins::SetLeft(int value)
{
    m_left = value;
    // The stored value is only the starting point: UpdateMargins passes it through the virtual
    // AdjustMargins before the line edit sees it.
    m_edit->UpdateMargins();
}

void TGxEditMargins::SetRight(int value)
{
    m_right = value;
    m_edit->UpdateMargins();
}

// ------------------------------------------------------------------ TGxEditInfo

TGxEditInfo::TGxEditInfo(TGxCustomEdit* edit)
    : QWidget(edit)
    , m_edit(edit)
{
    setCursor(GxCursor(crReversedArrow));
    setAttribute(Qt::WA_OpaquePaintEvent, false);
}

void TGxEditInfo::paintEvent(QPaintEvent*)
{
    const TPaintHold hold(this);
    QPainter p(this);
    // The background must be filled first, because the transparent parts of the drawn glyph let it
    // show through.
    p.fillRect(rect(), m_edit->palette().color(QPalette::Base));
    const QImage& glyph = m_edit->DrawnGlyph();
    int x0 = 0;
    if (!glyph.isNull()) {
        // Centred vertically, the half pixel rounded to even.
        const int y = int(std::nearbyint(height() / 2.0 - glyph.height() / 2.0));
        // A 13-pixel glyph in a 16-pixel high control gives 1.5 and is drawn at y 2; in an
        // 18-pixel one it gives 2.5 and is drawn at y 2 as well.
        DrawAlphaBitmap(p, 0, y, glyph);
        x0 = glyph.width() + 2;
    }
    if (m_edit->ShowPreview()) {
        TRect r(x0, 0, x0 + kPreviewWidth, height());
        if (m_edit->PreviewBorder()) {
            p.setPen(QColor(128, 128, 128));
            p.setBrush(Qt::NoBrush);
            // A one-pixel pen draws the right and bottom edges one pixel beyond the given size, so
            // both sizes are reduced by one to stay inside r. The preview then gets what is left
            // within the outline.
            p.drawRect(QRect(r.Left, r.Top, r.Width() - 1, r.Height() - 1));
            r = r.Inflate(-1, -1);
        }
        m_edit->DrawPreview(p, r);
    }
}

void TGxEditInfo::mousePressEvent(QMouseEvent* event)
{
    // The base handler marks the event ignored, so accept() has to come last; otherwise Qt would
    // offer the press to the edit. If a handler destroys the edit, EControlGone skips accept() and
    // the wrapper in event() answers the event as accepted instead.
    QWidget::mousePressEvent(event);
    m_edit->HandleInfoPress(event);
    event->accept();
}

void TGxEditInfo::mouseDoubleClickEvent(QMouseEvent* event)
{
    // The second press of a double click is a press too.
    mousePressEvent(event);
}

void TGxEditInfo::mouseMoveEvent(QMouseEvent* event)
{
    event->accept();
}

void TGxEditInfo::mouseReleaseEvent(QMouseEvent* event)
{
    event->accept();
}

// ---------------------------------------------------------------- TGxCustomEdit

TGxCustomEdit::TGxCustomEdit(QWidget* parent)
    : QLineEdit(parent)
    , m_margins(this)
{
    resize(121, 20);
    setFocusPolicy(Qt::StrongFocus);
    m_info = new TGxEditInfo(this);
    // An explicit hide keeps the box from appearing together with the edit; PlaceEditInfo shows it
    // once there is a glyph or a preview.
    m_info->hide();
    // Qt goes on with the edit after the change is told, whether typing or
    // the program changed the text: that counts as a delivery of Qt's.
    connect(this, &QLineEdit::textChanged, this, [this] {
        EnterControlFromQt(this, [&] {
            // The watch must be declared before the delivery: locals are destroyed in reverse
            // order, and the delivery's destructor still asks the watch whether the edit is gone
            // before it touches the counter.
            const TGxEventWatch watch(EventWatchHead());
            const TDelivery delivery(m_qtDeliveries, watch);
            if (OnChange)
                OnChange(this);
            // Reached only when OnChange returns normally. An error it raises goes straight to
            // EnterControlFromQt, which shows it, and Changed is not emitted for that change.
            emit Changed();
        });
    });
    SetAlignment(taLeftJustify);
    UpdateMargins();
    // A fresh QLineEdit has a limit of 32767 characters; with MaxLength at 0 this lifts it to the
    // largest int.
    ApplyTextLimit(0);
}

// event() lets a DeferredDelete through without counting it, so a deletion asked for with
// deleteLater() does not trip this check by itself.
TGxCustomEdit::~TGxCustomEdit()
{
    // Qt goes on with the edit after the event it delivers returns, and no
    // step of Qt's survives the edit going meanwhile: a named stop instead of
    // a crash somewhere inside Qt. (A grid that goes leaves its editor to
    // the event loop.)
    if (m_qtDeliveries > 0)
        qFatal("An edit was destroyed by one of its own handlers while Qt was still delivering an event to it; "
               "the handler must use deleteLater() to remove it.");
}

void TGxCustomEdit::SetMaxLength(int value)
{
    m_maxLength = std::max(0, value);
    // Passing the present length keeps a lower limit from cutting the text: with 12 characters in
    // the edit and a new MaxLength of 5, the line edit's limit becomes 12.
    ApplyTextLimit(text().size());
}

// With MaxLength 5, a text of 8 characters gives a limit of 8 and one of 3 gives 5. The limit is
// worked out only when the program sets a text or MaxLength; it does not follow the user's typing.
void TGxCustomEdit::ApplyTextLimit(qsizetype textLength)
{
    const int limit = m_maxLength > 0 ? int(std::max<qsizetype>(m_maxLength, textLength))
                                      : std::numeric_limits<int>::max();
    if (maxLength() != limit)
        QLineEdit::setMaxLength(limit);
}

void TGxCustomEdit::setText(const QString& text)
{
    // The limit has to be raised before the text goes in, since the line edit cuts at the limit it
    // has at that moment. QLineEdit::setText is not virtual, so a call through a QLineEdit pointer
    // bypasses this step.
    ApplyTextLimit(text.size());
    QLineEdit::setText(text);
}

void TGxCustomEdit::SetAlignment(TAlignment value)
{
    m_alignment = value;
    Qt::Alignment a = Qt::AlignLeft;
    if (value == taRightJustify)
        a = Qt::AlignRight;
    else if (value == taCenter)
        a = Qt::AlignHCenter;
    // setAlignment replaces the horizontal and vertical parts together, so vertical centring must
    // be named each time.
    setAlignment(a | Qt::AlignVCenter);
}

void TGxCustomEdit::SetGlyph(const QImage& glyph)
{
    m_glyph = glyph;
    GlyphChanged();
}

void TGxCustomEdit::GlyphChanged()
{
    // Drawn transparent: the bottom-left pixel is the background, in a glyph
    // with its own alpha too. The whole pixel, alpha included, is compared,
    // so a clear corner never keys out opaque pixels of its colour.
    m_drawnGlyph = WithTransparentCorner(m_glyph);
    // Both the margins and the info control's geometry depend on the glyph's width, so each is
    // worked out again whenever the picture changes, also when it becomes null.
    UpdateMargins();
    PlaceEditInfo();
    update();
}

namespace {

// The line edit takes its masking character from its style: this one names
// the edit's own character and leaves everything else to the usual style.
class TPasswordCharStyle : public QProxyStyle {
public:
    // QProxyStyle takes ownership of the style it is given. A new instance is therefore created by
    // name; handing over the application's own style would let this proxy delete it.
    explicit TPasswordCharStyle(QChar ch)
        : QProxyStyle(QStyleFactory::create(QApplication::style()->name()))
        , m_char(ch)
    {
    }
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* data) const override
    {
        if (hint == SH_LineEdit_PasswordCharacter)
            return m_char.unicode();
        return QProxyStyle::styleHint(hint, option, widget, data);
    }

private:
    QChar m_char;
};

} // namespace

void TGxCustomEdit::SetPasswordChar(QChar value)
{
    if (value == m_passwordChar)
        return;
    m_passwordChar = value;
    // Remembered before setStyle replaces it, because afterwards the edit no longer leads to it.
    // It may also be the application's style, which must not be deleted; the cast below tells the
    // two apart.
    QStyle* old = style();
    if (value.isNull()) {
        setStyle(nullptr);
        setEchoMode(QLineEdit::Normal);
    } else {
        auto* masking = new TPasswordCharStyle(value);
        // setStyle does not take ownership, so the edit becomes the parent and the style goes with
        // it.
        masking->setParent(this);
        setStyle(masking);
        setEchoMode(QLineEdit::Password);
    }
    // Changing the character from one to another builds a second style, and the first is retired
    // only here, after the edit has stopped using it.
    if (auto* previous = dynamic_cast<TPasswordCharStyle*>(old); previous && previous != style())
        previous->deleteLater();
}

void TGxCustomEdit::SetShowPreview(bool value)
{
    m_showPreview = value;
    UpdateMargins();
    PlaceEditInfo();
    update();
}

void TGxCustomEdit::SetPreviewBorder(bool value)
{
    m_previewBorder = value;
    RefreshPreview();
}

void TGxCustomEdit::SetBorderStyle(TBorderStyle value)
{
    m_borderStyle = value;
    // Must precede PlaceEditInfo, which takes its position from ClientRect, and that depends on
    // whether the frame is on.
    setFrame(value == bsSingle);
    PlaceEditInfo();
    UpdateMargins();
}

void TGxCustomEdit::SetBorderWidth(int value)
{
    // Negative widths become 0. The width does not enter the text margins; it only affects
    // painting, so a repaint is enough.
    m_borderWidth = std::max(0, value);
    update();
}

bool TGxCustomEdit::GetAsBoolean() const
{
    // Empty text goes to the converter here too, unlike the date, float and integer getters, which
    // answer 0 for it themselves.
    return TextToBoolean(text());
}

double TGxCustomEdit::GetAsDateTime() const
{
    return text().isEmpty() ? 0.0 : TextToDateTime(text());
}

double TGxCustomEdit::GetAsFloat()
{
    return text().isEmpty() ? 0.0 : TextToFloat(text());
}

int TGxCustomEdit::GetAsInteger()
{
    return text().isEmpty() ? 0 : TextToInteger(text());
}

QString TGxCustomEdit::GetAsWideString() const
{
    return text();
}

void TGxCustomEdit::SetAsBoolean(bool value)
{
    // This and the other typed setters go through this class's setText, so a converted value
    // longer than MaxLength stays whole.
    setText(BooleanToText(value));
}

void TGxCustomEdit::SetAsDateTime(double value)
{
    setText(DateTimeToTextValue(value));
}

void TGxCustomEdit::SetAsFloat(double value)
{
    setText(FloatToText(value));
}

void TGxCustomEdit::SetAsInteger(int value)
{
    setText(QString::number(value));
}

void TGxCustomEdit::SetAsWideString(const QString& value)
{
    setText(value);
}

QRect TGxCustomEdit::ClientRect() const
{
    const int fw = hasFrame() ? style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, this) : 0;
    // With a 2-pixel frame, an edit of 121 by 20 has a client area of 117 by 16 starting at (2,
    // 2).
    return rect().adjusted(fw, fw, -fw, -fw);
}

TRect TGxCustomEdit::GetPreviewRect() const
{
    // Coordinates count from the client area's corner, not the edit's. With a 16-pixel glyph the
    // result runs from 20 to 40.
    TRect r = TRect::FromQRect(QRect(QPoint(0, 0), ClientRect().size()));
    if (!m_glyph.isNull())
        r.Left += m_glyph.width() + kGlyphGap;
    r.Right = r.Left + kPreviewWidth;
    return r;
}

void TGxCustomEdit::InfoMouseDown(Qt::MouseButton, const QPoint&) {}

void TGxCustomEdit::PaintContent(QPainter&) {}

void TGxCustomEdit::DrawPreview(QPainter& canvas, const TRect& rect)
{
    DoCustomPreviewDraw(canvas, rect);
}

// The preview step doubles the left margin, so the glyph is added after it and is not doubled: a
// margin of 3 becomes 31, and 51 with a 16-pixel glyph. The right margin is left as it came.
void TGxCustomEdit::AdjustMargins(int& left, int&)
{
    if (m_showPreview)
        left = 2 * left + 25;
    if (!m_glyph.isNull())
        left += m_glyph.width() + kGlyphGap;
}

bool TGxCustomEdit::CanExitOnKey(int) const
{
    return true;
}

// Starts from the stored margins each time, so repeated calls do not add up. Called from this
// class's constructor it reaches only this class's AdjustMargins; a subclass that overrides it
// needs another call once it is constructed.
void TGxCustomEdit::UpdateMargins()
{
    int l = m_margins.Left();
    int r = m_margins.Right();
    AdjustMargins(l, r);
    setTextMargins(l, 0, r, 0);
}

void TGxCustomEdit::PlaceEditInfo()
{
    if (!m_info)
        return;
    const int w = m_glyph.isNull() ? 0 : m_glyph.width() + kGlyphGap;
    const QRect client = ClientRect();
    // A 16-pixel glyph with the preview gives a width of 40, and without it 20. With neither, the
    // width is 0 and the control is hidden.
    m_info->setGeometry(client.left(), client.top(), m_showPreview ? w + kPreviewWidth : w, client.height());
    m_info->setVisible(m_showPreview || !m_glyph.isNull());
}

void TGxCustomEdit::RefreshPreview()
{
    if (m_info)
        m_info->update();
}

int TGxCustomEdit::GetInfoRight() const
{
    // isHidden() tells whether the box itself was hidden, so the answer is right even while the
    // edit is not yet on screen; isVisible() would be false then.
    if (!m_info || m_info->isHidden())
        return 0;
    return m_info->x() + m_info->width();
}

void TGxCustomEdit::DoCustomPreviewDraw(QPainter& canvas, const TRect& rect)
{
    if (OnCustomPreviewDraw)
        OnCustomPreviewDraw(this, canvas, rect);
}

void TGxCustomEdit::DoGlyphClick()
{
    if (OnGlyphClick)
        OnGlyphClick(this);
}

void TGxCustomEdit::HandleInfoPress(QMouseEvent* event)
{
    // The position is relative to the info control. The glyph answers over the control's full
    // height and to any mouse button.
    const QPoint pos = event->position().toPoint();
    if (!m_glyph.isNull() && TRect(0, 0, m_glyph.width(), m_info->height()).Contains(pos))
        DoGlyphClick();
    // Runs for presses beside the glyph too, and after a glyph click only if its handler returned
    // normally.
    InfoMouseDown(event->button(), pos);
}

void TGxCustomEdit::resizeEvent(QResizeEvent* event)
{
    QLineEdit::resizeEvent(event);
    PlaceEditInfo();
}

void TGxCustomEdit::focusInEvent(QFocusEvent* event)
{
    QLineEdit::focusInEvent(event);
    if (m_info && m_info->isVisible())
        m_info->update();
}

void TGxCustomEdit::focusOutEvent(QFocusEvent* event)
{
    QLineEdit::focusOutEvent(event);
    if (m_info && m_info->isVisible())
        m_info->update();
}

void TGxCustomEdit::changeEvent(QEvent* event)
{
    QLineEdit::changeEvent(event);
    if (event->type() == QEvent::EnabledChange) {
        // Children paint themselves from the edit's state, as TGxExecuteButton does with
        // isEnabled(), so they need a repaint when that changes.
        for (QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            child->update();
    } else if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
        // A new style may have another frame width, which moves the client area. SetPasswordChar
        // comes through here as well, since it sets a style.
        UpdateMargins();
        PlaceEditInfo();
    }
}

bool TGxCustomEdit::event(QEvent* event)
{
    // The edit's deferred deletion: nothing goes on with it afterwards.
    if (event->type() == QEvent::DeferredDelete)
        return QLineEdit::event(event);
    return EnterControlEventFromQt(this, event, [&] {
        const TGxEventWatch watch(EventWatchHead());
        const TDelivery delivery(m_qtDeliveries, watch);
        return EditEvent(event);
    });
}

bool TGxCustomEdit::EditEvent(QEvent* event)
{
    // Tab is typed into the edit only when it wants tabs; otherwise it moves the focus.
    if (event->type() == QEvent::KeyPress && WantTabs) {
        // Has to be caught before the base class sees it, because QWidget::event turns Tab into a
        // focus change. In a read-only edit the key is still consumed: nothing is inserted and the
        // focus stays. Tab with Ctrl or Alt goes on to the base class.
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Tab && !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
            if (!isReadOnly())
                insert(QStringLiteral("\t"));
            return true;
        }
    }
    return QLineEdit::event(event);
}

// ---------------------------------------------------------------------- TGxEdit

TGxEdit::TGxEdit(QWidget* parent)
    : TGxCustomEdit(parent)
{
    // Connected after the base class's own slot, so OnChange and Changed come first. Each slot has
    // its own entry wrapper: an error shown from OnChange does not keep DoTextChanged from
    // running.
    connect(this, &QLineEdit::textChanged, this, [this] { EnterControlFromQt(this, [&] { DoTextChanged(); }); });
}

void TGxEdit::PrepareForEdit()
{
    // Puts the caret behind the last character, which also drops any selection.
    setCursorPosition(int(text().size()));
}

void TGxEdit::mouseMoveEvent(QMouseEvent* event)
{
    TGxCustomEdit::mouseMoveEvent(event);
    // The same bound as in mousePressEvent, so the arrow shows exactly where a press selects
    // everything. With the info control ending at 42 that is up to x 44; with it hidden, up to x
    // 2.
    if (event->position().x() <= GetInfoRight() + kSelectAllSlack)
        setCursor(GxCursor(crReversedArrow));
    else
        setCursor(Qt::IBeamCursor);
}

void TGxEdit::mousePressEvent(QMouseEvent* event)
{
    // The base class places the caret and clears the selection on a press, so selectAll() must
    // follow it.
    TGxCustomEdit::mousePressEvent(event);
    if (event->position().x() <= GetInfoRight() + kSelectAllSlack)
        selectAll();
}

void TGxEdit::paintEvent(QPaintEvent* event)
{
    const TPaintHold hold(this);
    TGxCustomEdit::paintEvent(event);
    if (BorderWidth() > 0) {
        QPainter p(this);
        TRect r = TRect::FromQRect(rect());
        // The loop shrinks the rectangle before it draws. With bsSingle the first ring therefore
        // lies 2 pixels in, and with bsNone it falls on the edit's outer edge.
        r = BorderStyle() == bsSingle ? r.Inflate(-1, -1) : r.Inflate(1, 1);
        p.setPen(palette().color(QPalette::Base));
        p.setBrush(Qt::NoBrush);
        for (int i = 0; i < BorderWidth(); ++i) {
            r = r.Inflate(-1, -1);
            // A border width larger than the edit has room for ends here, before a rectangle
            // without area is drawn.
            if (r.IsEmpty())
                break;
            p.drawRect(QRect(r.Left, r.Top, r.Width() - 1, r.Height() - 1));
        }
    }
    if (!IsDefaultPaint()) {
        // Paints over what the line edit has drawn. The border's painter has ended with its block,
        // as only one painter may be active on a widget at a time.
        QPainter p(this);
        PaintContent(p);
    }
}

// --------------------------------------------------------------- TGxSmallButton

TGxSmallButton::TGxSmallButton(TGxCustomEdit* edit, QWidget* parent)
    : QWidget(parent)
    , m_edit(edit)
    , m_editWidget(edit)
    , m_watched(edit)
{
    // The button never takes the focus by a click; mousePressEvent gives it to the edit instead.
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::ArrowCursor);
    setAttribute(Qt::WA_Hover);
}

void TGxSmallButton::SetCaption(const QString& value)
{
    m_caption = value;
    update();
}

void TGxSmallButton::SetDown(bool value)
{
    m_down = value;
    update();
}

void TGxSmallButton::mousePressEvent(QMouseEvent* event)
{
    QWidget::mousePressEvent(event);
    if (event->button() != Qt::LeftButton)
        return;
    if (m_edit && m_edit->isVisible())
        m_edit->setFocus(Qt::MouseFocusReason);
    SetDown(true);
}

void TGxSmallButton::mouseReleaseEvent(QMouseEvent* event)
{
    QWidget::mouseReleaseEvent(event);
    // Only a left press sets the button down, so a release without one does not click.
    if (!m_down)
        return;
    // The state is reset before the handler is called, because the handler may destroy the edit
    // and this button with it; nothing of the button is used after the call.
    SetDown(false);
    if (ClickHandler)
        ClickHandler(this);
}

void TGxSmallButton::enterEvent(QEnterEvent* event)
{
    QWidget::enterEvent(event);
    m_hot = true;
    update();
}

void TGxSmallButton::leaveEvent(QEvent* event)
{
    QWidget::leaveEvent(event);
    m_hot = false;
    update();
}

// ------------------------------------------------------------- TGxExecuteButton

TGxExecuteButton::TGxExecuteButton(TGxCustomEdit* edit, QWidget* parent)
    : TGxSmallButton(edit, parent)
{
    resize(21, height());
}

void DrawClassicButtonFrame(QPainter& canvas, const TRect& rect, bool pressed)
{
    if (rect.IsEmpty())
        return;
    canvas.fillRect(rect.ToQRect(), ToQColor(clBtnFace));
    // The bottom and right lines are drawn last, so the top-right and bottom-left corner pixels
    // take the br colour.
    auto frame = [&canvas](const TRect& r, TColor tl, TColor br) {
        if (r.IsEmpty())
            return;
        canvas.fillRect(QRect(r.Left, r.Top, r.Width(), 1), ToQColor(tl));
        canvas.fillRect(QRect(r.Left, r.Top, 1, r.Height()), ToQColor(tl));
        canvas.fillRect(QRect(r.Left, r.Bottom - 1, r.Width(), 1), ToQColor(br));
        canvas.fillRect(QRect(r.Right - 1, r.Top, 1, r.Height()), ToQColor(br));
    };
    if (pressed) {
        frame(rect, clBtnShadow, clBtnShadow);
        return;
    }
    frame(rect, clBtnHighlight, cl3DDkShadow);
    frame(rect.Inflate(-1, -1), cl3DLight, clBtnShadow);
}

void TGxExecuteButton::paintEvent(QPaintEvent*)
{
    const TPaintHold hold(this);
    QPainter p(this);
    const TRect r = TRect::FromQRect(rect());
    const bool disabled = Edit() && !Edit()->isEnabled();
    if (StyleServicesEnabled()) {
        p.fillRect(rect(), palette().color(QPalette::Button));
        // The first condition that holds wins: a disabled edit gives 4 even while the button is
        // down or hot, and down goes before hot.
        const int state = disabled ? 4 : Down() ? 3 : Hot() ? 2 : 1;
        ThemedDraw(this, p, r, QStringLiteral("button"), 1, state);
    } else if (Down()) {
        p.fillRect(rect(), ToQColor(clBtnFace));
        p.setPen(ToQColor(clBtnShadow));
        p.drawRect(QRect(0, 0, width() - 1, height() - 1));
    } else {
        DrawClassicButtonFrame(p, r, false);
    }
    p.setPen(ToQColor(disabled ? clGrayText : clBtnText));
    p.setFont(font());
    TGraphicsProvider::DrawTextRect(p, r, 2, Caption(), false);
}

bool TGxEditInfo::event(QEvent* event)
{
    // QWidget::event dispatches to the paint and mouse handlers above, so what they raise is
    // caught here and does not pass into Qt.
    return EnterControlEventFromQt(this, event, [&] { return QWidget::event(event); });
}

bool TGxSmallButton::event(QEvent* event)
{
    // The edit is looked up through the button's parents at each event. Without it among them the
    // control is null, and the delivery is registered with no control.
    return EnterPartEventFromQt(ControlOfPart(this, m_editWidget, m_watched), this, event,
                                [&] { return QWidget::event(event); });
}
