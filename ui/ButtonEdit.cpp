// Placing the edit's button and handing on its clicks.
#include "ui/ButtonEdit.h"

#include <QEvent>
#include <QToolButton>

TButtonEdit::TButtonEdit(QWidget* parent) : QLineEdit(parent), FButton(new QToolButton(this))
{
    FButton->setText(QStringLiteral("..."));
    // Reached with Tab right after the edit, so the keyboard can press it
    // (Space); a click leaves the focus where it goes after the click.
    FButton->setFocusPolicy(Qt::TabFocus);
    FButton->setCursor(Qt::ArrowCursor);
    connect(FButton, &QToolButton::clicked, this, [this] {
        if (OnButtonClick)
            OnButtonClick(this);
        setFocus();
    });
    layoutButton();
}

void TButtonEdit::SetFlat(bool flat)
{
    FFlat = flat;
    layoutButton();
}

int TButtonEdit::ButtonInset() const
{
    return hasFrame() && FFlat ? 1 : 0;
}

void TButtonEdit::layoutButton()
{
    const int inset = ButtonInset();
    const int h = height() - 2 * inset;
    FButton->setGeometry(width() - h - inset, inset, h, h);
    // The text never runs under the button.
    setTextMargins(0, 0, h + 2, 0);
}

void TButtonEdit::resizeEvent(QResizeEvent* event)
{
    QLineEdit::resizeEvent(event);
    layoutButton();
}

void TButtonEdit::changeEvent(QEvent* event)
{
    QLineEdit::changeEvent(event);
    if (event->type() == QEvent::EnabledChange)
        FButton->setEnabled(isEnabled());
}
