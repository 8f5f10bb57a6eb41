// The text of a message box and where a box may lie. The text wraps at
// spaces and, where one word (a long path) is wider than the box, inside
// that word, so no part of it is cut off; where it is taller than the room
// the screen leaves, it scrolls and the buttons stay on the screen.
#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>
#include <QTextEdit>

class QFont;

class TMessageText : public QTextEdit {
    Q_OBJECT
public:
    TMessageText(const QString& text, QWidget* parent);

    QString text() const { return toPlainText(); }
    void setText(const QString& text) { setPlainText(text); }

    // The room the text takes laid out no wider than maxWidth: its widest
    // line and its height.
    static QSize Measure(const QString& text, const QFont& font, int maxWidth);

    // Fixes the widget's size to what its text needs at most maxWidth wide,
    // but no taller than maxHeight: a taller text scrolls, with the scroll
    // bar inside maxWidth. Returns the size given.
    QSize FitWithin(int maxWidth, int maxHeight);
};

// The work area of the screen a box for this owner shows on: the owner's
// screen, else the primary one.
QRect BoxArea(const QWidget* owner);

// The frame a window manager puts around the box (title bar and borders),
// as the extra width and height: the box's own once it is framed, else its
// owner's. With `guess`, a frame that is not known yet (before the box is
// first shown, or with an owner that has none) counts as a title bar, so a
// box sized to fit keeps its bottom on the screen; without, as nothing.
QSize BoxFrameExtra(const QWidget* box, const QWidget* owner, bool guess);

// Every message box of the program is fitted here. Fits the box's text to
// the work area: at most maxWidth wide, and no taller than leaves room there
// for the rest of the box (`rest` pixels high) and its frame; a taller text
// scrolls. The frame is guessed until the box is first shown; once the window
// manager has framed it, a box that still reaches past the work area loses
// the difference from its text's height and moves back onto the area, so
// its buttons stay on the screen. Returns the text's size.
QSize FitBoxToScreen(QWidget* box, TMessageText* text, const QWidget* owner, int maxWidth, int rest);

// The top-left corner that centres the box's frame on `over` and keeps it
// inside the work area; a frame larger than the area keeps its top-left
// corner (title bar and the start of the text) inside.
QPoint BoxPlace(const QWidget* box, const QWidget* owner, const QRect& over);
