// The wrapped, scrolling text of message boxes and their place on the screen.
#include "core/dialogs/MessageText.h"

#include <QApplication>
#include <QGuiApplication>
#include <QLayout>
#include <QPointer>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QTextDocument>
#include <QTextOption>

#include <QTimer>

#include <cmath>

namespace {

// Breaks inside a word only where the word alone is wider than the line.
constexpr QTextOption::WrapMode kWrap = QTextOption::WrapAtWordBoundaryOrAnywhere;

} // namespace

TMessageText::TMessageText(const QString& text, QWidget* parent) : QTextEdit(parent)
{
    setObjectName(QStringLiteral("MessageText"));
    // Looks like a label on the box: no frame, no margin, the box's colour.
    setFrameShape(QFrame::NoFrame);
    document()->setDocumentMargin(0);
    viewport()->setAutoFillBackground(false);
    setReadOnly(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setFocusPolicy(Qt::NoFocus);
    setLineWrapMode(QTextEdit::WidgetWidth);
    setWordWrapMode(kWrap);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setPlainText(text);
}

QSize TMessageText::Measure(const QString& text, const QFont& font, int maxWidth)
{
    QTextDocument doc;
    doc.setDefaultFont(font);
    doc.setDocumentMargin(0);
    QTextOption option = doc.defaultTextOption();
    option.setWrapMode(kWrap);
    doc.setDefaultTextOption(option);
    doc.setPlainText(text);
    doc.setTextWidth(maxWidth);
    // One pixel over the fractional extent, so laying it out again at the
    // width found breaks the lines at the same places.
    return {qMin(maxWidth, static_cast<int>(std::ceil(doc.idealWidth())) + 1),
            static_cast<int>(std::ceil(doc.size().height())) + 1};
}

QSize TMessageText::FitWithin(int maxWidth, int maxHeight)
{
    maxWidth = qMax(1, maxWidth);
    maxHeight = qMax(1, maxHeight);
    QSize size = Measure(text(), font(), maxWidth);
    if (size.height() <= maxHeight) {
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setFocusPolicy(Qt::NoFocus);
    } else {
        // The scroll bar takes its width from the text's, and the keys can
        // scroll it too.
        const int bar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
        size = Measure(text(), font(), qMax(1, maxWidth - bar));
        size = {size.width() + bar, maxHeight};
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        setFocusPolicy(Qt::StrongFocus);
    }
    setFixedSize(size);
    return size;
}

QRect BoxArea(const QWidget* owner)
{
    const QScreen* screen = owner ? owner->screen() : nullptr;
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect(0, 0, 800, 600);
}

QSize BoxFrameExtra(const QWidget* box, const QWidget* owner, bool guess)
{
    for (const QWidget* w : {box, owner}) {
        if (!w)
            continue;
        const QRect frame = w->frameGeometry();
        const QRect inner = w->geometry();
        if (frame != inner)
            return {frame.width() - inner.width(), frame.height() - inner.height()};
    }
    if (!guess)
        return {0, 0};
    const QStyle* style = box ? box->style() : QApplication::style();
    return {0, style->pixelMetric(QStyle::PM_TitleBarHeight)};
}

QPoint BoxPlace(const QWidget* box, const QWidget* owner, const QRect& over)
{
    const QRect area = BoxArea(owner ? owner : box);
    const QSize frame = box->size() + BoxFrameExtra(box, owner, false);
    const QSize room = box->size() + BoxFrameExtra(box, owner, true);
    int x = over.left() + (over.width() - frame.width()) / 2;
    int y = over.top() + (over.height() - frame.height()) / 2;
    x = qMax(area.left(), qMin(x, area.left() + area.width() - room.width()));
    y = qMax(area.top(), qMin(y, area.top() + area.height() - room.height()));
    return {x, y};
}

namespace {

// Watches a fitted box and, once the window manager has given it a frame
// that reaches past the work area, takes the difference from the text and
// moves the frame back onto the area.
class BoxKeeper : public QObject {
public:
    BoxKeeper(QWidget* box, TMessageText* text, const QWidget* owner)
        : QObject(box), m_box(box), m_text(text), m_owner(owner)
    {
        setObjectName(QStringLiteral("BoxKeeper"));
        box->installEventFilter(this);
    }

    void Watch(TMessageText* text, const QWidget* owner)
    {
        m_text = text;
        m_owner = owner;
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Only the pointer is compared: the box's own destruction sends
        // events here, when it is no longer a box to look at.
        if (watched != parent())
            return false;
        const QEvent::Type type = event->type();
        // Looked at when shown and whenever the frame the window manager
        // gives it arrives or changes (it may come in steps); a move that
        // changes no frame is the user's, who may put the box anywhere.
        if (type == QEvent::Show)
            m_frame = QSize(-1, -1);
        if ((type == QEvent::Move || type == QEvent::Resize || type == QEvent::Show) && !m_pending) {
            // Looked at once the event has reached the box and its frame.
            m_pending = true;
            QTimer::singleShot(0, this, [this] {
                m_pending = false;
                keep();
            });
        }
        return false;
    }

private:
    void keep()
    {
        if (!m_box || !m_box->isVisible())
            return;
        QRect frame = m_box->frameGeometry();
        const QSize extra = frame.size() - m_box->size();
        if (extra == m_frame)
            return;
        m_frame = extra;
        const QRect area = BoxArea(m_owner ? m_owner.data() : m_box.data());
        const int over = frame.height() - area.height();
        if (over > 0 && m_text) {
            const int before = m_text->height();
            m_text->FitWithin(m_text->width(), qMax(1, before - over));
            const int lost = before - m_text->height();
            if (!m_box->layout()) {
                // Placed by hand: what lies below the text moves up with it.
                const int bottom = m_text->geometry().top() + before;
                for (QWidget* child : m_box->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
                    if (child != m_text && child->geometry().top() >= bottom)
                        child->move(child->x(), child->y() - lost);
            }
            m_box->setFixedHeight(m_box->height() - lost);
            frame = m_box->frameGeometry();
        }
        if (area.contains(frame))
            return;
        const int x = qMax(area.left(), qMin(frame.left(), area.left() + area.width() - frame.width()));
        const int y = qMax(area.top(), qMin(frame.top(), area.top() + area.height() - frame.height()));
        if (QPoint(x, y) != frame.topLeft())
            m_box->move(x, y);
    }

    QPointer<QWidget> m_box;
    QPointer<TMessageText> m_text;
    QPointer<const QWidget> m_owner;
    bool m_pending = false;
    QSize m_frame{-1, -1};  // the frame last looked at
};

} // namespace

QSize FitBoxToScreen(QWidget* box, TMessageText* text, const QWidget* owner, int maxWidth, int rest)
{
    const QRect area = BoxArea(owner ? owner : box);
    const int room = area.height() - BoxFrameExtra(box, owner, true).height() - rest;
    const QSize size = text->FitWithin(maxWidth, qMax(room, 2 * text->fontMetrics().height()));
    if (auto* keeper = box->findChild<BoxKeeper*>(QStringLiteral("BoxKeeper"), Qt::FindDirectChildrenOnly))
        keeper->Watch(text, owner);
    else
        new BoxKeeper(box, text, owner);
    return size;
}
