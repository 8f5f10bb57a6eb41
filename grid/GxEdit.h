// The single-line edits of the grid family: a line edit with a glyph and a
// preview box at its left edge, text margins, alignment and typed access to
// its text. Text columns edit in place with it; the number and spin edits
// build on it. Also the small painted buttons that sit inside edits.
#pragma once

#include "grid/GxEvents.h"
#include "grid/GxSharedCommon.h"

#include <QImage>
#include <QLineEdit>
#include <QWidget>

#include <functional>

class TGxCustomEdit;

enum TBorderStyle : int { bsNone = 0, bsSingle = 1 };

class TGxEditMargins {
public:
    explicit TGxEditMargins(TGxCustomEdit* edit) : m_edit(edit) {}
    int Left() const { return m_left; }
    int Right() const { return m_right; }
    void SetLeft(int value);
    void SetRight(int value);

private:
    TGxCustomEdit* m_edit;
    int m_left = 0;
    int m_right = 0;
};

// The child at the edit's top-left corner that paints the glyph and the
// preview box and reports clicks on the glyph.
class TGxEditInfo : public QWidget {
    Q_OBJECT
public:
    explicit TGxEditInfo(TGxCustomEdit* edit);

protected:
    // A handler its events reach may destroy the edit, and this box with it.
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    // Its mouse events stay here: passed on to the edit, a press would place
    // the caret or select the text as a press on the text does.
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    TGxCustomEdit* m_edit;
};

class TGxCustomEdit : public QLineEdit, public TGxWatched {
    Q_OBJECT
public:
    explicit TGxCustomEdit(QWidget* parent = nullptr);
    ~TGxCustomEdit() override;

    TAlignment GetAlignment() const { return m_alignment; }
    void SetAlignment(TAlignment value);
    TGxEditMargins& EditMargins() { return m_margins; }
    TGxEditInfo* EditInfo() const { return m_info; }
    const QImage& Glyph() const { return m_glyph; }
    // The glyph as drawn: pictures without alpha get their bottom-left colour transparent.
    const QImage& DrawnGlyph() const { return m_drawnGlyph; }
    void SetGlyph(const QImage& glyph);
    bool ShowPreview() const { return m_showPreview; }
    void SetShowPreview(bool value);
    bool PreviewBorder() const { return m_previewBorder; }
    void SetPreviewBorder(bool value);
    TBorderStyle BorderStyle() const { return m_borderStyle; }
    void SetBorderStyle(TBorderStyle value);
    int BorderWidth() const { return m_borderWidth; }
    void SetBorderWidth(int value);
    bool WantTabs = false;
    bool EditorPreparing() const { return m_editorPreparing; }
    void SetEditorPreparing(bool value) { m_editorPreparing = value; }
    bool KeySpinDisabled() const { return m_keySpinDisabled; }
    void SetKeySpinDisabled(bool value) { m_keySpinDisabled = value; }
    // The character shown for each one of the text; a null character shows
    // the text itself.
    QChar PasswordChar() const { return m_passwordChar; }
    void SetPasswordChar(QChar value);
    // The most characters typing and pasting may leave in the edit; 0 means
    // no limit. It bounds what the user enters, never what the program sets:
    // a longer text set through setText stays whole, and typing cannot make
    // it longer still.
    int MaxLength() const { return m_maxLength; }
    void SetMaxLength(int value);
    // Sets the text whole, whatever MaxLength says. (The line edit's own
    // setter cuts a text at its limit: an in-place editor would then write a
    // shortened cell back when it merely closes.)
    void setText(const QString& text);

    TGxEvent<void(TGxCustomEdit* sender, QPainter& canvas, const TRect& previewRect)> OnCustomPreviewDraw;
    TGxEvent<void(TGxCustomEdit* sender)> OnGlyphClick;
    // Fired on every text change, also when the program sets the text.
    TGxEvent<void(TGxCustomEdit* sender)> OnChange;

    virtual bool GetAsBoolean() const;
    virtual double GetAsDateTime() const;
    virtual double GetAsFloat();
    virtual int GetAsInteger();
    virtual QString GetAsWideString() const;
    virtual void SetAsBoolean(bool value);
    virtual void SetAsDateTime(double value);
    virtual void SetAsFloat(double value);
    virtual void SetAsInteger(int value);
    virtual void SetAsWideString(const QString& value);
    virtual bool IsDefaultPaint() const { return true; }
    virtual TRect GetPreviewRect() const;
    virtual void InfoMouseDown(Qt::MouseButton button, const QPoint& pos);
    virtual void PaintContent(QPainter& canvas);
    virtual void DrawPreview(QPainter& canvas, const TRect& rect);
    virtual void AdjustMargins(int& left, int& right);
    virtual void RefreshText() {}
    virtual void PrepareForEdit() {}
    virtual bool CanExitOnKey(int key) const;
    virtual void EditHook() {}

    void GlyphChanged();
    void UpdateMargins();
    void PlaceEditInfo();
    void RefreshPreview();
    // Right edge of the info control when it is shown, else 0.
    int GetInfoRight() const;
    // The part of the edit inside its frame (the classic client area).
    QRect ClientRect() const;

    void DoCustomPreviewDraw(QPainter& canvas, const TRect& rect);
    void DoGlyphClick();

signals:
    void Changed();

protected:
    // A press on the info control: the glyph click and the hook. The info
    // control is a window of its own: the edit's select-all does not reach it.
    friend class TGxEditInfo;
    void HandleInfoPress(QMouseEvent* event);
    void resizeEvent(QResizeEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool event(QEvent* event) override;
    bool EditEvent(QEvent* event);

public:
    // Whether Qt is delivering an event to the edit now: Qt goes on with the
    // edit after its handlers (its change event included) return.
    bool IsInQtDelivery() const { return m_qtDeliveries > 0; }

private:
    // Counts a delivery for as long as it runs, unless the edit went.
    class TDelivery {
    public:
        TDelivery(int& count, const TGxEventWatch& watch) : FCount(count), FWatch(watch) { ++FCount; }
        ~TDelivery()
        {
            if (!FWatch.Gone())
                --FCount;
        }
        TDelivery(const TDelivery&) = delete;
        TDelivery& operator=(const TDelivery&) = delete;

    private:
        int& FCount;
        const TGxEventWatch& FWatch;
    };
    int m_qtDeliveries = 0;
    TAlignment m_alignment = taLeftJustify;
    TGxEditMargins m_margins;
    TGxEditInfo* m_info = nullptr;
    QImage m_glyph;
    QImage m_drawnGlyph;
    bool m_showPreview = false;
    bool m_previewBorder = true;
    TBorderStyle m_borderStyle = bsSingle;
    int m_borderWidth = 0;
    bool m_editorPreparing = false;
    bool m_keySpinDisabled = false;
    QChar m_passwordChar;
    int m_maxLength = 0;
    // The line edit's limit: MaxLength, raised to the length of a longer text
    // the program set, or none.
    void ApplyTextLimit(qsizetype textLength);
};

class TGxEdit : public TGxCustomEdit {
    Q_OBJECT
public:
    explicit TGxEdit(QWidget* parent = nullptr);
    void PrepareForEdit() override;
    // Hook after every text change.
    virtual void DoTextChanged() {}

protected:
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
};

// A small painted button inside an edit.
class TGxSmallButton : public QWidget {
    Q_OBJECT
public:
    explicit TGxSmallButton(TGxCustomEdit* edit, QWidget* parent);
    QString Caption() const { return m_caption; }
    void SetCaption(const QString& value);
    bool Down() const { return m_down; }
    void SetDown(bool value);
    bool Hot() const { return m_hot; }
    TGxCustomEdit* Edit() const { return m_edit; }
    std::function<void(QWidget* sender)> ClickHandler;

protected:
    // A handler its click reaches may destroy the edit, and this button with it.
    bool event(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QString m_caption;
    TGxCustomEdit* m_edit;
    // The edit as a widget and as the control whose handlers its click reaches.
    QWidget* m_editWidget;
    TGxWatched* m_watched;
    bool m_down = false;
    bool m_hot = false;
};

class TGxExecuteButton : public TGxSmallButton {
    Q_OBJECT
public:
    TGxExecuteButton(TGxCustomEdit* edit, QWidget* parent);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A raised classic push-button frame (two pixels), or a flat pressed one.
void DrawClassicButtonFrame(QPainter& canvas, const TRect& rect, bool pressed);
