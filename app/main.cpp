// Quavermint's program body: starts the engine and chooses between the batch
// run (two or more parameters) and the window (none or one), then leaves with
// the exit code. The window path lives in a module loaded only when chosen,
// so a batch run never loads the window libraries.
#include "core/batch/Batch.h"
#include "core/scan/DFinder.h"
#include "core/services/Log.h"
#include "core/fingerprint/QMMemPools.h"
#include "core/services/SettingsUnit.h"
#include "core/services/VXGlobals.h"
#include "core/services/VXUtils.h"
#include "platform/AudioLayer.h"

#include <QCoreApplication>

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <thread>

namespace {

constexpr const char* kAudioStartFailed =
    "The audio service is not running or there is no audio device configured on your system. "
    "Please fix the problem and restart the tool.";

// The words for a run that ran out of memory outside the reading of one file
// (which leaves just that file out): the library's own "std::bad_alloc" says
// nothing a user can act on.
constexpr const char* kOutOfMemory =
    "The run ran out of memory: this process may not use as much memory as it needs. "
    "Raise the limit (ulimit -v) or free memory, and run again.";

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
        if (const QString problem = log->OpenProblem(); !problem.isEmpty())
            ReportBatchError(problem);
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
        } catch (const std::bad_alloc&) {
            ReportBatchError(QString::fromLatin1(kOutOfMemory));
            exitCode = kBatchExitRunFailed;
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

// The window module's file name, and its folder relative to the program's
// folder once installed; in the build tree it sits beside the program.
constexpr const char* kWindowModuleName = QM_WINDOW_MODULE_NAME;
constexpr const char* kWindowModuleInstalledDir = QM_WINDOW_MODULE_INSTALLED_DIR;
constexpr const char* kWindowEntryName = "QuavermintWindowMain";
constexpr int kExitNoWindowModule = 1;

// The module's path: beside the program when it is there (the build tree),
// else where `cmake --install` puts it. The program's own path comes from
// the kernel, so neither the working folder nor argv[0] matters.
std::string WindowModulePath()
{
    std::string program(4096, '\0');
    const ssize_t length = ::readlink("/proc/self/exe", program.data(), program.size());
    if (length <= 0 || static_cast<size_t>(length) >= program.size())
        return kWindowModuleName;  // dlopen then reports what it could not find
    program.resize(static_cast<size_t>(length));
    const std::string folder = program.substr(0, program.rfind('/') + 1);
    const std::string beside = folder + kWindowModuleName;
    if (::access(beside.c_str(), F_OK) == 0)
        return beside;
    return folder + kWindowModuleInstalledDir + '/' + kWindowModuleName;
}

// Loads the window module and runs the window path in it. The module has its
// own copies of the engine's globals, made by its own start-up code when it
// is loaded; nothing this program set before is handed over. It stays loaded
// until the process ends, so the window's objects are freed as before.
int RunWindowModule(int argc, char** argv)
{
    const std::string path = WindowModulePath();
    void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        const char* reason = ::dlerror();
        std::fprintf(stderr, "Quavermint: cannot open the window: the window module %s could not be loaded: %s\n",
                     path.c_str(), reason ? reason : "unknown reason");
        return kExitNoWindowModule;
    }
    using Entry = int (*)(int, char**);
    const auto entry = reinterpret_cast<Entry>(::dlsym(module, kWindowEntryName));
    if (!entry) {
        const char* reason = ::dlerror();
        std::fprintf(stderr, "Quavermint: cannot open the window: the window module %s has no entry %s: %s\n",
                     path.c_str(), kWindowEntryName, reason ? reason : "unknown reason");
        return kExitNoWindowModule;
    }
    return entry(argc, argv);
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
        return RunWindowModule(argc, argv);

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

    int exitCode;
    try {
        exitCode = RunBatchPath();
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "Quavermint: %s\n", kOutOfMemory);
        exitCode = kBatchExitRunFailed;
    }
    NoGUI = true;
    audio::free();
    return exitCode;
}
