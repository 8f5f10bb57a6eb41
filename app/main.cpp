// Quavermint's program body: starts the engine and chooses between the batch
// run (two or more parameters) and the window (none or one), then leaves with
// the exit code.
#include "core/batch/Batch.h"
#include "core/scan/DFinder.h"
#include "core/services/Log.h"
#include "core/fingerprint/QMMemPools.h"
#include "core/services/SettingsUnit.h"
#include "core/services/VXGlobals.h"
#include "core/services/VXUtils.h"
#include "platform/AudioLayer.h"
#include "ui/WindowPath.h"

#include <QCoreApplication>

#include <cstdio>
#include <exception>
#include <memory>
#include <thread>

namespace {

constexpr const char* kAudioStartFailed =
    "The audio service is not running or there is no audio device configured on your system. "
    "Please fix the problem and restart the tool.";

// The batch path: the options, the finder and the log live for the run only
// and are freed whatever happens in it. The options are never saved, so "-s"
// holds for this run only.
int RunBatchPath()
{
    auto settings = std::make_unique<TSettings>();
    AppSettings = settings.get();
    if (!AppSettings->DamagedStoreMessage().isEmpty())
        ReportBatchError(AppSettings->DamagedStoreMessage());
    Finder = std::make_unique<TDFinder>();
    std::unique_ptr<TLog> log;
    if (AppSettings->EnableLog) {
        log = std::make_unique<TLog>();
        log->SetMessageMode(lmmSimple);
        // The same file as the window's scan writes.
        log->SetFileName(RunLogFileName());
        AppLog = log.get();
    }

    LogIfEnabled(QStringLiteral("Command line: ") + QCoreApplication::arguments().join(u' '));
    const TBatchCommandLine commandLine = ParseBatchCommandLine(CommandLineParams());
    int exitCode = commandLine.ExitCode;
    if (exitCode == kBatchExitOk) {
        NoGUI = true;
        AppSettings->Similarity = static_cast<float>(commandLine.Similarity);
        TBatchOptions options;
        options.Similarity = commandLine.Similarity;
        options.Priority = AppSettings->Priority;
        Finder->FSrcListFile = commandLine.SrcListFile;
        Finder->FTargetListFile = commandLine.TargetListFile;
        Finder->FReportFile = commandLine.ReportFile;
        try {
            exitCode = RunBatch(*Finder, commandLine.CachePath, options);
        } catch (const std::exception& e) {
            ReportBatchError(QString::fromUtf8(e.what()));
            exitCode = kBatchExitRunFailed;
        }
    }

    Finder.reset();
    AppSettings = nullptr;
    settings.reset();
    AppLog = nullptr;
    log.reset();
    return exitCode;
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
        return RunWindowPath(argc, argv);

    QCoreApplication app(argc, argv);
    app.setApplicationName(AppName);
    app.setApplicationVersion(AppVersion);

    // Decoding needs no output device; when even that cannot start, there is
    // nothing a batch run could do.
    if (!audio::init()) {
        std::fprintf(stderr, "Quavermint: %s\n", kAudioStartFailed);
        return kBatchExitRunFailed;
    }
    const unsigned processors = std::thread::hardware_concurrency();
    std::unique_ptr<TGlobalPools> pools;
    try {
        pools = std::make_unique<TGlobalPools>(processors == 0 ? 1 : static_cast<int>(processors));
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "Quavermint: not enough memory for the decoding work areas\n");
        return kBatchExitRunFailed;
    }

    const int exitCode = RunBatchPath();
    NoGUI = true;
    audio::free();
    return exitCode;
}
