// A private sound server with a null output, so that preview playback runs
// for real without sound hardware or the desktop's own server. Only its
// socket is used; the server is stopped by its own process when the object
// goes. Qt Multimedia connects to a sound server once per process, so a test
// that needs one (or needs none) claims the process's sound service first.
#pragma once

#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>

#include <functional>
#include <utility>

namespace qmtest {

class NullSoundServer {
public:
    explicit NullSoundServer(const ScratchDir& dir) : m_socket(dir.file("pulse.sock"))
    {
        m_server.setProcessChannelMode(QProcess::MergedChannels);
        m_server.start("pulseaudio", {"-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
                                      "--disable-shm=yes", "-L", "module-null-sink",
                                      "-L", "module-native-protocol-unix auth-anonymous=1 socket=" + m_socket});
        QElapsedTimer t;
        t.start();
        while (!QFileInfo::exists(m_socket) && t.elapsed() < 10000 && m_server.state() != QProcess::NotRunning)
            m_server.waitForFinished(50);
        qputenv("PULSE_SERVER", ("unix:" + m_socket).toLocal8Bit());
    }
    ~NullSoundServer()
    {
        m_server.terminate();
        if (!m_server.waitForFinished(5000))
            m_server.kill();
        m_server.waitForFinished(5000);
    }
    NullSoundServer(const NullSoundServer&) = delete;
    NullSoundServer& operator=(const NullSoundServer&) = delete;
    bool ready() const { return QFileInfo::exists(m_socket); }
    QString socket() const { return m_socket; }

private:
    QString m_socket;
    QProcess m_server;
};

// Points the process at a server address where none listens: no output device.
inline void UseNoSoundServer(const ScratchDir& dir)
{
    qputenv("PULSE_SERVER", ("unix:" + dir.file("no-server")).toLocal8Bit());
}

// True for the first caller in this process; later callers skip their test.
inline bool ClaimSoundService()
{
    static bool used = false;
    return !std::exchange(used, true);
}

// Runs the event loop (a playing sink pulls from it) until done() or the timeout.
inline bool RunEventsUntil(const std::function<bool()>& done, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

} // namespace qmtest
