// The number edits of the grid family: an edit that filters typing and paste
// to a number, clamps it to a range and shows it with prefix, suffix and a
// fixed number of decimals; and the spin edit, which steps it with buttons,
// arrow keys and the wheel. The main window's similarity box is one.
#pragma once

#include "grid/GxEdit.h"

#include <QTimer>

#include <functional>

enum TGxNumberEditOption : int {
    eoAllowAll = 1 << 0,
    eoAllowFloat = 1 << 1,
    eoAllowSigns = 1 << 2,
    eoDisablePaste = 1 << 3,
    eoDisableTyping = 1 << 4,
};
using TGxNumberEditOptions = int;

enum TSpinButton : int { sbUp = 1, sbDown = 2 };

class TGxCustomNumberEdit : public TGxEdit {
    Q_OBJECT
public:
    explicit TGxCustomNumberEdit(QWidget* parent = nullptr);

    double Max = 0;
    double Min = 0;
    double LastValue = 0;

    QString NullText() const { return m_nullText; }
    void SetNullText(const QString& value);
    TGxNumberEditOptions Options() const { return m_options; }
    void SetOptions(TGxNumberEditOptions value) { m_options = value; }
    bool HasOption(TGxNumberEditOption o) const { return (m_options & o) != 0; }
    int Precision() const { return m_precision; }
    void SetPrecision(int value);
    QString TextBefore() const { return m_textBefore; }
    void SetTextBefore(const QString& value);
    QString TextAfter() const { return m_textAfter; }
    void SetTextAfter(const QString& value);

    double GetValue();
    void SetValue(double value);
    void ShowValue(double value);
    QString FormatValue(double value) const;
    bool HasRange() const { return Max != 0 || Min != 0; }
    void ClampValue(double& value) const;
    // The number a text holds once cleaned, in the general float format; empty
    // when the cleaned text is no number (a lone separator or sign with one)
    // or a number past the largest double.
    // The exponent of the general form ("1E-5") is read, so the edit's own
    // text, and a number cell's, reads back as the value it shows.
    // With `room` set, cleaning stops once that many characters are kept.
    QString FilterNumberText(const QString& text, bool allowFloat, bool allowSigns, qsizetype room = -1) const;
    // Inserts the clipboard's number at the selection, as the paste command does.
    void Paste();

    double GetAsFloat() override;
    int GetAsInteger() override;
    void SetAsFloat(double value) override;
    void SetAsInteger(int value) override;
    void RefreshText() override;
    virtual void Assign(const TGxCustomNumberEdit& source);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;

    int m_precision = 2;

private:
    // False when the character is dropped.
    bool AcceptTypedChar(QChar c) const;
    // Puts the number a text holds into `text` at `at`, as a paste does; false
    // (and nothing changed) when the text holds no number.
    bool InsertNumber(QString text, const QString& inserted, int at);
    // The text without the prefix and the suffix around the number.
    QString NumberPart() const;
    // True when the text between the prefix and the suffix is a value that
    // is no finite number ("INF", "NAN").
    bool ReadSpecialText() const;
    // The text with what a number may not hold dropped (FilterNumberText's
    // cleaning, without the conversion); a lone sign is "0".
    QString CleanNumberText(const QString& text, bool allowFloat, bool allowSigns, qsizetype room = -1) const;

    QString m_nullText;
    TGxNumberEditOptions m_options = eoAllowFloat | eoAllowSigns;
    QString m_textBefore;
    QString m_textAfter;
    bool m_parsedOnce = false;
    bool m_shownOnce = false;
};

class TGxSpinButtons : public QWidget {
    Q_OBJECT
public:
    explicit TGxSpinButtons(TGxCustomEdit* edit);
    int Hot = 0;      // 0 none, 1 upper half, 2 lower half
    int Pressed() const { return m_pressed; }
    void SetPressed(int button);
    QTimer DelayTimer;
    QTimer RepeatTimer;
    std::function<void(QWidget* sender, int button)> SpinHandler;
    // The arrows grow with the screen's resolution: s = 3 at 96 pixels per inch.
    int ArrowSize() const;
    // Where the arrow of one half is drawn.
    TRect ArrowRect(const TRect& half) const;

protected:
    // A handler a spin reaches may destroy the spin edit, and these buttons with it.
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    int HalfAt(int y) const { return y < height() / 2 ? 1 : 2; }
    TGxCustomEdit* m_edit;
    // The edit as a widget and as the control whose handlers a spin reaches.
    QWidget* m_editWidget;
    TGxWatched* m_watched;
    int m_pressed = 0;
};

class TGxSpinEdit : public TGxCustomNumberEdit {
    Q_OBJECT
public:
    explicit TGxSpinEdit(QWidget* parent = nullptr);

    double Increment = 1;
    TGxEvent<void(TGxSpinEdit* sender, int buttons)> OnSpin;
    TGxEvent<void(TGxSpinEdit* sender)> OnButtonClick;

    TGxExecuteButton* ExecuteButton() const { return m_executeButton; }
    TGxSpinButtons* SpinButtonsControl() const { return m_spinButtons; }
    void SetIncrement(double value) { Increment = value; }
    bool SpinButtons() const { return m_spinButtonsOn; }
    void SetSpinButtons(bool value);
    bool ShowButton() const { return m_showButton; }
    void SetShowButton(bool value);
    int ButtonWidth() const { return m_buttonWidth; }
    void SetButtonWidth(int value);
    QString ButtonCaption() const { return m_buttonCaption; }
    void SetButtonCaption(const QString& value);

    void DoSpin(int button);
    void DoButtonClick();
    void PlaceSpinButtons();
    void PlaceExecuteButton();

    int GetAsInteger() override;
    void SetAsFloat(double value) override;
    void SetAsInteger(int value) override;
    void AdjustMargins(int& left, int& right) override;
    void PrepareForEdit() override;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    TGxExecuteButton* m_executeButton = nullptr;
    TGxSpinButtons* m_spinButtons = nullptr;
    bool m_spinButtonsOn = true;
    bool m_showButton = false;
    int m_buttonWidth = 21;
    QString m_buttonCaption;
};
