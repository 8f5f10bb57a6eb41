// Quavermint's program body: starts the engine and chooses between the batch
// run (two or more parameters) and the window (none or one), then leaves with
// the exit code.
#include "core/Batch.h"
#include "core/VXUtils.h"

#include <QCoreApplication>

#include <cstdio>

namespace {

// The window path. The main window is not part of this build yet.
int RunWindow()
{
    std::fputs("Quavermint: the main window is not built yet. Run the batch mode:\n"
               "  quavermint -src_list <list> [-target_list <list>] -log <report> -db <cache> [-s <percent>]\n",
               stderr);
    return kBatchExitRunFailed;
}

} // namespace

int main(int argc, char** argv)
{
    // The path is chosen from the raw parameters, before any application
    // object exists: the batch run needs no display, so it gets a core
    // application, and only the window path may ask for a window system.
    // (Qt's own options such as -platform would count as batch parameters;
    // QT_QPA_PLATFORM is the way to choose a platform.)
    const bool batch = argc > 2;
    if (!batch)
        return RunWindow();

    QCoreApplication app(argc, argv);
    const TBatchCommandLine commandLine = ParseBatchCommandLine(CommandLineParams());
    return commandLine.ExitCode;
}
