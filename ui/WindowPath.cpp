// Starting the window path.
#include "ui/WindowPath.h"

#include "core/dialogs/ModalWindows.h"
#include "core/dialogs/VXDialogs.h"
#include "core/fingerprint/QMMemPools.h"
#include "core/services/DialogHost.h"
#include "core/services/VXGlobals.h"
#include "platform/AudioLayer.h"
#include "shell/DODevizOzevuzuzu.h"
#include "ui/MainUnit.h"

#include <QApplication>

#include <QGuiApplication>
#include <QString>

#include <memory>
#include <thread>

namespace {
constexpr int kExitAudioStartFailed = 5;
constexpr const char* kAudioStartFailed =
    "The audio service is not running or there is no audio device configured on your system. "
    "Please fix the problem and restart the tool.";
}

int RunMainWindow()
{
    InstallGuiDialogHost();
    // Every box, the start-up ones too: one minimised while it waits would
    // leave the program with no window that takes input.
    TMinimisedModalRestorer modalRestorer;
    QApplication::instance()->installEventFilter(&modalRestorer);
    // The folder browser's namespace; its special folders come from this session.
    ShellLibraryStartup();
    struct ShellShutdown {
        ~ShellShutdown() { ShellLibraryShutdown(); }
    } shellShutdown;
    if (!audio::init()) {
        ShowErrorBox(QString::fromLatin1(kAudioStartFailed));
        return kExitAudioStartFailed;
    }
    const unsigned processors = std::thread::hardware_concurrency();
    TGlobalPools pools(processors == 0 ? 1 : static_cast<int>(processors));
    int code = 0;
    {
        // The window frees the audio layer when it closes.
        auto window = std::make_unique<TMainForm>();
        window->show();
        code = QApplication::exec();
        window->FormClose();
    }
    return code;
}

int RunWindowPath(int& argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(AppName);
    QApplication::setApplicationVersion(AppVersion);
    QApplication::setDesktopFileName(QString::fromLatin1(kDesktopFileId));
    return RunMainWindow();
}

namespace {
// Read and written on the GUI thread only.
QString& applicationTitle()
{
    static QString title;
    return title;
}
} // namespace

QString ApplicationTitle()
{
    // Before the window names it, the program's name.
    return applicationTitle().isEmpty() ? QCoreApplication::applicationName() : applicationTitle();
}

void SetApplicationTitleText(const QString& title)
{
    applicationTitle() = title;
    // The platform appends the application's display name to every window
    // title that does not end with it; an empty one ends every title, so
    // nothing is appended and a dialog's caption fits its title bar.
    QGuiApplication::setApplicationDisplayName(QString());
}
