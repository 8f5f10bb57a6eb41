// An edit with an embedded "..." button at its right edge (the destination
// folder of the checked-files action, the options' cache folder).
#pragma once

#include <QLineEdit>

#include <functional>

class QToolButton;

class TButtonEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit TButtonEdit(QWidget* parent = nullptr);

    QToolButton* Button() const { return FButton; }
    // Fired with the edit when the button is clicked; the edit then takes the focus.
    std::function<void(TButtonEdit*)> OnButtonClick;
    // A flat single border (no sunken look) keeps one pixel around the button.
    void SetFlat(bool flat);
    bool Flat() const { return FFlat; }
    // Inset of the button: 1 for a flat single border, else 0.
    int ButtonInset() const;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void layoutButton();
    QToolButton* FButton;
    bool FFlat = false;
};
