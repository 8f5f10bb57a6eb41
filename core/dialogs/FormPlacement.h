// Window bounds kept in the settings store between runs, and bringing a
// window that lies on no screen back onto the primary screen.
#pragma once

#include <QMargins>
#include <QRect>
#include <QString>

#include <optional>

class QWidget;

// Value written by SaveFormPlacement's maximized form in place of top.
constexpr int kMaximizedTop = -999;

// Window bounds as stored: left, top, right, bottom (right and bottom just
// past the window).
struct TFormBounds {
    int Left = 0;
    int Top = 0;
    int Right = 0;
    int Bottom = 0;
    bool Maximized() const { return Top == kMaximizedTop; }
    QRect Rect() const { return QRect(QPoint(Left, Top), QPoint(Right - 1, Bottom - 1)); }
};

// The farthest any stored bound may lie from the origin: no widget is
// larger and no screen lies farther. A damaged value (-1, 0, INT_MAX, 500)
// would otherwise overflow the sums made of it and restore a window
// 16,777,215 pixels wide or at x = -2147483648.
constexpr int kFarthestBound = 16777215;

// The bounds stored for the window `name` under `key`, each bounded to
// +-kFarthestBound as it is read, so that any sum or difference of two stays
// within int; nullopt when there is no 16-byte binary value.
std::optional<TFormBounds> StoredFormBounds(const QString& key, const QString& name);

// The 16-byte value named after the form (its object name) in the store key
// `key` (a full key path, e.g. RegistryRoot): four little-endian int32 left,
// top, right, bottom of the client area (the window without the frame a
// window manager draws); a top of -999 means maximized.
// A restored window is never larger than the desktop, and one that would
// lie on no screen is moved to the middle of the primary screen's work area
// (and shrunk to it where it is larger).
void LoadFormPlacement(QWidget* form, const QString& key);
void SaveFormPlacement(QWidget* form, const QString& key);

// Centres the form on the primary screen's work area, keeping its size where
// the area holds it; a form never ends up larger than the work area or with
// its title bar off-screen.
void CenterFormOnWorkArea(QWidget* form);

// The work area a window whose frame lies at `frame` may use: the rectangle
// around the work areas of the screens it touches (so a window stretched
// over two screens keeps its size), the primary screen's when it touches none.
QRect WorkAreaAround(const QRect& frame);

// The least size of a window whose designed least size is `designed`, on a
// screen whose work area is `area`, with a window manager's frame of `frame`
// around it: the designed size where the area holds it, else (in each
// direction apart) what the area holds, so that a window on a small screen
// can always be made to fit it.
QSize MinimumSizeWithin(const QSize& designed, const QRect& area, const QSize& frame);

// Shrinks a window larger than the work area around it (WorkAreaAround) to
// that area, in the direction that is too large, and moves it just far
// enough to lie on it; a window that fits is left where it is, unless its
// title bar lies above the work area: then it moves down to its top.
void FitFormToWorkArea(QWidget* form);

// The client area `client` of a window with the frame `frame` around it,
// fitted to the work area `area` as FitFormToWorkArea fits a window.
QRect ClientWithinWorkArea(const QRect& client, const QMargins& frame, const QRect& area);

// The frame a window manager draws around the form: its own once it has
// been framed; before that (a window not shown yet has no frame) the last
// one seen around any window of the program, none at first. A window placed
// by LoadFormPlacement or CenterFormOnWorkArea before its frame is known is
// fitted again once it is.
QMargins FrameMargins(const QWidget* form);
