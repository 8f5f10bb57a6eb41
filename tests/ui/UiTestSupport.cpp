// Store, child-process and fake-opener helpers of the window tests.
#include "UiTestSupport.h"

#include "core/scan/DFinder.h"
#include "core/scan/DImage.h"
#include "platform/Registry.h"
#include "ui/GridSeam.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QThread>

#include <cstdlib>

namespace uitest {

void ClearStore()
{
    auto& store = qm::registry::Registry::instance();
    QFile::remove(store.filePath());
}

// A store file that is missing or can't be opened gives the same empty result as an empty one.
QByteArray StoreText()
{
    QFile file(qm::registry::Registry::instance().filePath());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Starts this same test binary again, narrowed to the filter. Entries in extra override inherited
// variables of the same name. A crash, a failed start or a run beyond 60 seconds gives -1; in the
// last two cases output is left untouched.
int RunChildTest(const QString& filter, const QProcessEnvironment& extra, QString* output)
{
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(extra);
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=") + filter});
    if (!child.waitForFinished(60000)) {
        child.kill();
        // Lets the killed process finish before the QProcess is destroyed.
        child.waitForFinished();
        return -1;
    }
    if (output)
        *output = QString::fromLocal8Bit(child.readAll());
    return child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -1;
}

// A variable that is set but empty still counts.
bool InChild(const char* variable)
{
    return std::getenv(variable) != nullptr;
}

bool OnRealX()
{
    return QGuiApplication::platformName() == QLatin1String("xcb");
}

void RunCurrentTestUnderX(const QStringList& sessionOptions)
{
    qmtest::runCurrentTestInXSession(sessionOptions);
}

// Puts a shell script ahead of the real xdg-open in PATH; each call appends its first argument to
// the log as one line. PATH stays changed for the rest of this process and for children that
// inherit it.
QString InstallFakeOpener(const QString& folder)
{
    const QString log = folder + QStringLiteral("/opened.log");
    const QString script = folder + QStringLiteral("/xdg-open");
    QFile file(script);
    file.open(QIODevice::WriteOnly);
    file.write("#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + log.toLocal8Bit() + "'\n");
    // Closing flushes the script and drops the write handle; Linux refuses to execute a file still
    // open for writing.
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QByteArray path = folder.toLocal8Bit() + ':' + qgetenv("PATH");
    qputenv("PATH", path);
    return log;
}

// Gives up after about 10 seconds and returns the lines read so far, so the caller must check the
// size itself.
QStringList WaitForOpened(const QString& log, int count)
{
    QElapsedTimer clock;
    clock.start();
    QStringList lines;
    while (clock.elapsed() < 10000) {
        QFile file(log);
        if (file.open(QIODevice::ReadOnly)) {
            lines = QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
            if (lines.size() >= count)
                break;
        }
        QCoreApplication::processEvents();
        QThread::msleep(20);
    }
    return lines;
}

// The condition must be true at every poll and once more at the end; with ms 0 it is checked just
// once.
bool HoldsFor(const std::function<bool()>& holds, int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) {
        if (!holds())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(5);
    }
    return holds();
}

void AddResultGroups(const std::vector<std::vector<Member>>& groups)
{
    // Numbering carries on from the groups present: with two there, the next gets 3.
    int number = int(Finder->FGroups.size());
    for (const auto& members : groups) {
        auto g = std::make_unique<TDGroup>();
        g->FGroupNumber = ++number;
        for (const Member& m : members) {
            Finder->FFiles.push_back(
                std::make_unique<TDImage>(m.folder, m.name, m.size, FILETIME{}, FILETIME{}, FILETIME{}));
            TDImage* f = Finder->FFiles.back().get();
            f->FState = m.state;
            f->FGroup = g.get();
            g->Add(f);
        }
        // Moving the pointer leaves the group at its address, so the FGroup links set above stay
        // valid.
        Finder->FGroups.push_back(std::move(g));
    }
}

void RecordFilesAsScanned()
{
    for (const auto& f : Finder->FFiles) {
        qm::fs::FileStatus st;
        // Missing files and links keep the values they had.
        if (!qm::fs::fileStatus(f->FullName(), st, qm::fs::Links::DoNotFollow) || st.IsLink)
            continue;
        f->FSize = st.Size;
        f->FModified = st.LastWriteTime;
        f->SetIdentity(st.Device, st.Inode, st.ChangeTime);
    }
}

QStringList ColumnTexts(TGridSeam* grid, int col)
{
    QStringList texts;
    for (int row = 0; row < grid->RowCount(); ++row)
        texts << grid->Cell(col, row).toString();
    return texts;
}

} // namespace uitest
