// Message boxes and shell dialogs of the window path: error and confirmation
// boxes centred on the active window, the folder picker, a file's properties
// sheet and the task-bar alert. Only the window path links this library; the
// engine reaches the boxes through its dialog host (core/DialogHost.h).
#pragma once

#include <QMessageBox>
#include <QString>

class QWidget;

// The message box every other box of the program is built on: modal, with
// the icon, caption, text and buttons given, centred on its owner (the
// given window, else the active window, else the main window) and fitted to
// the screen: long paths wrap, a text taller than the work area scrolls, and
// the box with its buttons stays on the work area. Returns the button
// pressed, or QMessageBox::NoButton when the owner went while it was open.
// With `ticked`, the box offers "Don't show this message again" and tells
// whether it was ticked. GUI thread only.
int ShowMessageBox(QMessageBox::Icon icon, const QString& caption, const QString& text,
                   QMessageBox::StandardButtons buttons, QWidget* owner, bool* ticked = nullptr);

// Modal box "Error" with the error icon and OK. Owner: the given window, else
// the active window, else the main window ("MainForm"). Called off the GUI
// thread, the box is handed to the GUI thread and the caller goes on.
void ShowErrorBox(const QString& text, QWidget* owner);

// Modal box "Confirm" with the warning icon, Yes and No; true on Yes. Called
// off the GUI thread, the caller waits for the answer. With `hide`, the box
// offers "Don't show this message again" and tells whether it was ticked.
bool ConfirmBox(const QString& text, QWidget* owner, bool* hide = nullptr);

// The folder picker; the chosen folder with a trailing "/", or "" when
// cancelled. rootFolder 0 is the whole file system ("/"), another code a
// folder of GetSpecialFolder; it opens at initialFolder when that exists.
QString BrowseForFolder(const QString& title, int rootFolder, const QString& initialFolder);

// Asks the desktop's file manager to show the properties of a file; does
// nothing when no file manager answers.
void ShowFileProperties(const QString& path);

// Paints the control and every widget inside it through a back buffer. Qt
// widgets already paint that way unless a widget asks to paint straight on
// the screen, so this only takes such a request back.
void SetDoubleBufferedDeep(QWidget* control);

// Gives a modal dialog a title bar without minimise and maximise buttons:
// minimising a modal dialog takes its main window with it, and without a
// task bar nothing brings either back. A dialog that chose its own title-bar
// buttons keeps them.
void FixedDialogFrame(QWidget& dialog);

// Draws the user's attention to a window until it is activated.
void FlashAppWindow(QWidget* window);

// Makes the engine's ShowErrorBox and ConfirmBox show these boxes (the window
// path calls it once the application object exists).
void InstallGuiDialogHost();
