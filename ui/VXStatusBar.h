// The main window's status bar: fixed-width text panels that can host child
// controls (the scan's progress bar sits in the second panel).
#pragma once

#include <QStatusBar>
#include <QString>
#include <QVector>

class TVXStatusBar : public QStatusBar {
    Q_OBJECT
public:
    struct TPanel {
        QString Text;
        int Width = 50;
    };

    explicit TVXStatusBar(QWidget* parent = nullptr);

    int PanelCount() const { return FPanels.size(); }
    void AddPanel(const QString& text, int width);
    const TPanel& Panel(int index) const { return FPanels.at(index); }
    void SetPanelText(int index, const QString& text);
    void SetPanelWidth(int index, int width);
    // Left edge of a panel in the bar's client area.
    int PanelLeft(int index) const;

signals:
    void Resized();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QVector<TPanel> FPanels;
};
