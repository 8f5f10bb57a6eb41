// The tray on a real X server with openbox and a tray host (the test runs
// itself again inside scripts/xsession --tray): scans that end while the
// window waits in the tray bring it back, in front of its summary, every
// time.
#include "MainWindowFixture.h"

#include "core/services/SettingsUnit.h"
#include "core/storage/Storage.h"
#include "platform/FileLock.h"
#include "support/TestSupport.h"
#include "ui/MainUnit.h"
#include "ui/SmallDialogs.h"
#include "ui/VXStatusBar.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <functional>
#include <memory>

namespace {

// Waits for the condition while events run; false when it never held.
bool WaitFor(const std::function<bool()>& condition, int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > ms)
            return false;
        QTest::qWait(10);
    }
    return true;
}

struct TrayX : uitest::MainWindowTest {
    // What went wrong while a summary was up, one line per round.
    QStringList Faults;
    int Round = 0;

    void Prepare() override
    {
        form->ExecDialog = [this](QDialog& dialog) { return WatchSummary(dialog); };
    }

    // The window as the user sees it: mapped, shown in front, not iconic.
    bool WindowShown() const
    {
        return form->isVisible() && !form->isMinimized() && form->windowHandle()->isExposed();
    }

    // The summary is shown for real. It must come up over the shown window,
    // and both must stay so for a while (a late state change from the window
    // manager must not send the window back to the tray); then it is closed
    // with OK, or after a time-out whatever happened.
    int WatchSummary(QDialog& dialog)
    {
        if (!qobject_cast<TResultForm*>(&dialog))
            return int(QDialog::Rejected);
        QTimer watch;
        QElapsedTimer clock;
        qint64 shownSince = -1;
        QObject::connect(&watch, &QTimer::timeout, [&] {
            const bool both = WindowShown() && dialog.isVisible() && dialog.windowHandle()
                && dialog.windowHandle()->isExposed();
            if (both && shownSince < 0)
                shownSince = clock.elapsed();
            if (shownSince >= 0 && !both)
                Faults << QStringLiteral("round %1: shown, then the window visible %2 minimised %3 exposed %4, "
                                         "the summary exposed %5")
                              .arg(Round)
                              .arg(form->isVisible())
                              .arg(form->isMinimized())
                              .arg(form->windowHandle()->isExposed())
                              .arg(dialog.windowHandle() && dialog.windowHandle()->isExposed());
            if (shownSince >= 0 && !both)
                shownSince = -2;
            if (shownSince >= 0 && clock.elapsed() - shownSince >= 700) {
                Shot(QStringLiteral("tray-scan-end-%1.png").arg(Round));
                dialog.accept();
            } else if (clock.elapsed() > 8000 || shownSince == -2) {
                if (shownSince != -2)
                    Faults << QStringLiteral("round %1: the window and the summary never showed together (window "
                                             "visible %2 minimised %3 exposed %4, tray icon %5)")
                                  .arg(Round)
                                  .arg(form->isVisible())
                                  .arg(form->isMinimized())
                                  .arg(form->windowHandle()->isExposed())
                                  .arg(form->TrayIcon()->isVisible());
                Shot(QStringLiteral("tray-fault-%1.png").arg(Round));
                dialog.reject();
            }
        });
        clock.start();
        watch.start(20);
        return dialog.exec();
    }

    static void Shot(const QString& name)
    {
        if (qEnvironmentVariableIsSet("QM_UI_SHOT_DIR"))
            QGuiApplication::primaryScreen()->grabWindow(0).save(qEnvironmentVariable("QM_UI_SHOT_DIR") + u'/' + name);
    }

    // Two identical recordings in a listed folder, scanned acoustically with
    // a cache: while the returned lock holds the cache the scan waits.
    std::unique_ptr<qm::platform::FileLock> StartScanHeldAtTheCache()
    {
        const QString cache = dir.path() + "/caches/";
        auto held = qm::platform::FileLock::Acquire(CacheLockFileName(CacheFileNamesInFolder(cache, "Default")),
                                                    std::chrono::milliseconds(0));
        if (held)
            form->ActionStartScanExecute();
        return held;
    }
};

} // namespace

TEST_F(TrayX, ScansEndingInTheTrayBringTheWindowBackEveryTime)
{
    if (!uitest::OnRealX()) {
        if (!qmtest::haveProgram("trayer") || !qmtest::haveProgram("sox"))
            GTEST_SKIP() << "needs trayer and sox (scripts/setup installs both)";
        uitest::RunCurrentTestUnderX({"--tray"});
        return;
    }
    ASSERT_TRUE(WaitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 5000)) << "no tray host";
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    AppSettings->MinimizeToTray = true;
    const QString music = dir.path() + "/music";
    QDir().mkpath(music);
    ASSERT_EQ(qmtest::run("sox", {"-n", "-r", "8000", music + "/a1.wav", "synth", "2", "sine", "440"}).exitCode, 0);
    QFile::copy(music + "/a1.wav", music + "/a2.wav");
    form->AddFolders({music});
    QDir().mkpath(dir.path() + "/caches/");
    AppSettings->CacheFolder = dir.path() + "/caches/";
    AppSettings->CacheName = "Default";
    form->RefreshCacheList();
    form->findChild<QComboBox*>("CompareMethod")->setCurrentIndex(0);
    auto* caches = form->findChild<QComboBox*>("DBComboBox");
    caches->setCurrentIndex(caches->findText("Default"));

    // The fault showed about once in twelve ends: many rounds, each ending
    // the scan a little later after the window reached the tray.
    constexpr int kRounds = 24;
    for (Round = 1; Round <= kRounds && Faults.isEmpty(); ++Round) {
        auto held = StartScanHeldAtTheCache();
        ASSERT_TRUE(held);
        ASSERT_TRUE(form->Scanning());
        form->showMinimized();
        ASSERT_TRUE(WaitFor([&] { return !form->isVisible() && form->TrayIcon()->isVisible(); }, 5000))
            << "round " << Round << ": the window did not go to the tray";
        // Not a wait for a state: the moment the scan ends is spread over
        // the rounds (0 to 199 ms after the window reached the tray), which
        // is what lets the race show; nothing is checked before the end.
        QTest::qWait((Round * 37) % 200);
        held.reset();
        ASSERT_TRUE(WaitFor([&] { return !form->Scanning(); }, 20000)) << "round " << Round;
        // Back for good: a late state change does not send it to the tray
        // again. The window is back first (it was shown with the summary, so
        // this holds at once unless it already went). Such a change comes
        // from the window manager, which gives no sign that it has none left
        // to send: the window is watched for a bounded while, and a slow
        // machine can only make this miss a late change, never report one
        // that did not happen.
        const auto back = [&] { return WindowShown() && !form->TrayIcon()->isVisible(); };
        if (!WaitFor(back, 5000) || !uitest::HoldsFor(back, 300))
            Faults << QStringLiteral("round %1: after the summary the window visible %2 minimised %3, tray icon %4")
                          .arg(Round)
                          .arg(form->isVisible())
                          .arg(form->isMinimized())
                          .arg(form->TrayIcon()->isVisible());
        EXPECT_EQ(form->StatusBar()->Panel(0).Text, "Scan finished.");
    }
    EXPECT_TRUE(Faults.isEmpty()) << Faults.join(u'\n').toStdString();
}
