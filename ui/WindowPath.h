// The program's window path: the application object, the shared start-up,
// the main window and the event loop.
#pragma once

// The program's desktop-file id: its desktop entry is installed as
// "quavermint.desktop", and the task-bar progress names that entry.
inline constexpr const char* kDesktopFileId = "quavermint";

// Runs the window path from the command line; returns the exit code.
int RunWindowPath(int& argc, char** argv);
// The part after the application object exists (the window tests call it):
// audio start-up, the main window, the event loop. 0 after a normal close;
// 5 when the audio layer cannot start (after an error box).
int RunMainWindow();

class QString;

// The application's title: the program's name as the window sets it (its
// caption, the scan's progress, AppTitle), and the caption of a message that
// has none of its own. No window title carries it: each window, the dialogs
// included, shows its own caption whole.
QString ApplicationTitle();
void SetApplicationTitleText(const QString& title);
