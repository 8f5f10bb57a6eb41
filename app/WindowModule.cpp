// The window path as a module the program loads on demand: a batch run then
// starts without mapping and resolving the window libraries (Qt Gui, Widgets,
// Multimedia, D-Bus and what they pull in). Everything in the module is
// private to it except this one entry.
#include "ui/WindowPath.h"

extern "C" __attribute__((visibility("default"))) int QuavermintWindowMain(int argc, char** argv)
{
    // The application object keeps a reference to argc: this parameter lives
    // for the whole window path.
    return RunWindowPath(argc, argv);
}
