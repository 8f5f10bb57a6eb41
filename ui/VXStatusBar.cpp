// Painting the status bar's panels.
#include "ui/VXStatusBar.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOption>

// Draws a row of text panels side by side, each starting where the widths before it end. Changes
// to the panel list only schedule a repaint. PanelLeft and paintEvent add up the same widths, so a
// child control placed by PanelLeft lines up with its painted panel.
TVXStatusBar::TVXStatusBar(QWidget* parent) : QStatusBar(parent)
{
    setSizeGripEnabled(false);
    setMinimumHeight(22);
}

void TVXStatusBar::AddPanel(const QString& text, int width)
{
    FPanels.push_back({text, width});
    update();
}

void TVXStatusBar::SetPanelText(int index, const QString& text)
{
    // Unchanged text causes no repaint.
    if (index < 0 || index >= FPanels.size() || FPanels[index].Text == text)
        return;
    FPanels[index].Text = text;
    update();
}

void TVXStatusBar::SetPanelWidth(int index, int width)
{
    if (index < 0 || index >= FPanels.size())
        return;
    FPanels[index].Width = width;
    update();
}

int TVXStatusBar::PanelLeft(int index) const
{
    int left = 0;
    // Widths 200, 100 and 50 put panel 2 at 300; an index past the end gives the total width.
    for (int i = 0; i < index && i < FPanels.size(); ++i)
        left += FPanels[i].Width;
    return left;
}

void TVXStatusBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    QStyleOption option;
    option.initFrom(this);
    style()->drawPrimitive(QStyle::PE_PanelStatusBar, &option, &painter, this);
    int left = 0;
    for (const TPanel& panel : FPanels) {
        // A panel 100 wide at 0 covers x 0 to 97, leaving 98 for the separator.
        const QRect r(left, 1, panel.Width - 2, height() - 2);
        painter.setPen(palette().color(QPalette::Mid));
        painter.drawLine(r.right() + 1, r.top() + 2, r.right() + 1, r.bottom() - 2);
        painter.setPen(palette().color(QPalette::WindowText));
        painter.drawText(r.adjusted(4, 0, -2, 0), Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
                         fontMetrics().elidedText(panel.Text, Qt::ElideRight, r.width() - 6));
        left += panel.Width;
    }
}

void TVXStatusBar::resizeEvent(QResizeEvent* event)
{
    QStatusBar::resizeEvent(event);
    emit Resized();
}
