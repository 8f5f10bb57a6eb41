// Window bounds kept in the settings store between runs, and bringing a
// window that lies on no screen back onto the primary screen.
#pragma once

#include <QString>

class QWidget;

// The 16-byte value named after the form (its object name) in the store key
// `key` (a full key path, e.g. RegistryRoot): four little-endian int32 left,
// top, right, bottom of the client area (the window without the frame a
// window manager draws); a top of -999 means maximized.
void LoadFormPlacement(QWidget* form, const QString& key);
void SaveFormPlacement(QWidget* form, const QString& key);

// Sizes the form to the primary screen's work area and centres it there; a
// form never ends up larger than the work area or with its title bar off-screen.
void CenterFormOnWorkArea(QWidget* form);

// Value written by SaveFormPlacement's maximized form in place of top.
constexpr int kMaximizedTop = -999;
