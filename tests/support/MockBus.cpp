// Private bus and dbusmock services for the D-Bus tests.
#include "support/MockBus.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QFile>
#include <QThread>

namespace qmtest {

namespace {

QString python()
{
    // The Debian interpreter carries python3-dbusmock; a user-installed one may not.
    return QFile::exists("/usr/bin/python3") ? QStringLiteral("/usr/bin/python3") : QStringLiteral("python3");
}

// Asks politely first and forces the process only if it is still there after 3 s, so one call can
// block for about 6 s. A process that was never started is left alone.
void stop(QProcess& p)
{
    if (p.state() == QProcess::NotRunning)
        return;
    p.terminate();
    if (!p.waitForFinished(3000)) {
        p.kill();
        p.waitForFinished(3000);
    }
}

} // namespace

bool MockBus::available()
{
    // The result is cached for the whole test process, so the import of dbusmock is tried once;
    // without dbus-daemon, Python is not run at all.
    static const bool ok = haveProgram("dbus-daemon") && run(python(), {"-c", "import dbusmock"}).exitCode == 0;
    return ok;
}

MockBus::MockBus()
{
    // The policy is wide open because a bus daemon refuses name ownership unless a rule allows it,
    // and the mock must claim its service name here.
    const QString config = m_dir.write("bus.conf",
        "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN\"\n"
        " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
        "<busconfig>\n"
        "  <type>system</type>\n"
        "  <listen>unix:path=" + m_dir.file("bus").toUtf8() + "</listen>\n"
        "  <auth>EXTERNAL</auth>\n"
        "  <policy context=\"default\">\n"
        "    <allow user=\"*\"/>\n"
        "    <allow own=\"*\"/>\n"
        "    <allow send_destination=\"*\"/>\n"
        "    <allow receive_sender=\"*\"/>\n"
        "  </policy>\n"
        "</busconfig>\n");
    // With --nofork the daemon stays the direct child that stop() can end, and --print-address=1
    // writes the address to stdout, where it is read below.
    m_daemon.start("dbus-daemon", {"--config-file=" + config, "--nofork", "--print-address=1"});
    // An early return leaves m_address empty: ready() is then false, the environment is untouched
    // and the destructor restores nothing.
    if (!m_daemon.waitForStarted(5000) || !m_daemon.waitForReadyRead(5000))
        return;
    m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
    m_savedSystem = qgetenv("DBUS_SYSTEM_BUS_ADDRESS");
    // qgetenv gives an empty array both for an unset and for an empty variable, so this flag tells
    // the destructor whether to put the value back or unset it.
    m_hadSession = qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS");
    m_savedSession = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", m_address.toUtf8());
    qputenv("DBUS_SESSION_BUS_ADDRESS", m_address.toUtf8());
}

MockBus::~MockBus()
{
    // The mock is a client of the daemon, so it goes first, while its bus still exists.
    stop(m_mock);
    stop(m_daemon);
    if (!m_address.isEmpty()) {
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", m_savedSystem);
        if (m_hadSession)
            qputenv("DBUS_SESSION_BUS_ADDRESS", m_savedSession);
        else
            qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
}

bool MockBus::startMock(const QStringList& args, const QString& serviceName)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DBUS_SYSTEM_BUS_ADDRESS", m_address);
    env.insert("DBUS_SESSION_BUS_ADDRESS", m_address);
    m_mock.setProcessEnvironment(env);
    m_mock.start(python(), QStringList{"-m", "dbusmock"} + args + QStringList{"-l", m_dir.file("calls.log")});
    if (!m_mock.waitForStarted(5000))
        return false;
    const QString probe = QStringLiteral("qmtest-mockbus-probe");
    bool up = false;
    {
        // A named connection of its own, kept in an inner block: the handle must be gone before
        // disconnectFromBus, or the connection stays open.
        QDBusConnection conn = QDBusConnection::connectToBus(m_address, probe);
        // A started process does not own its name yet, so the bus is asked every 50 ms, for up to
        // about 20 s.
        for (QDeadlineTimer t(20000); !t.hasExpired() && m_mock.state() == QProcess::Running;) {
            if (conn.isConnected() && conn.interface()->isServiceRegistered(serviceName)) {
                up = true;
                break;
            }
            QThread::msleep(50);
        }
    }
    QDBusConnection::disconnectFromBus(probe);
    return up;
}

bool MockBus::addMethod(const QString& service, const QString& path, const QString& interface,
                        const QString& name, const QString& inSig, const QString& outSig, const QString& code)
{
    const QString conName = QStringLiteral("qmtest-mockbus-add");
    bool ok = false;
    {
        QDBusConnection conn = QDBusConnection::connectToBus(m_address, conName);
        QDBusMessage msg = QDBusMessage::createMethodCall(service, path, "org.freedesktop.DBus.Mock", "AddMethod");
        msg.setArguments({interface, name, inSig, outSig, code});
        // An error reply, or none within 5 s, comes back as an error message and so gives false.
        ok = conn.call(msg, QDBus::Block, 5000).type() == QDBusMessage::ReplyMessage;
    }
    QDBusConnection::disconnectFromBus(conName);
    return ok;
}

QByteArray MockBus::callLog() const
{
    return readFile(m_dir.file("calls.log"));
}

} // namespace qmtest
