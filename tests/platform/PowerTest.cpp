// Power actions against a mock logind on a private bus started by the test.
// DBUS_SYSTEM_BUS_ADDRESS points at that bus for the length of each test, so
// nothing here can reach the machine's own system bus.
#include "platform/Power.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QThread>

#include <memory>

using qm::power::PowerAction;

namespace {

QString python()
{
    // The Debian interpreter carries python3-dbusmock; a user-installed one may not.
    return QFile::exists("/usr/bin/python3") ? QStringLiteral("/usr/bin/python3") : QStringLiteral("python3");
}

bool haveMockTools()
{
    return qmtest::haveProgram("dbus-daemon")
        && qmtest::run(python(), {"-c", "import dbusmock"}).exitCode == 0;
}

// A private bus daemon, optionally with the logind template on it.
class PrivateBus {
public:
    PrivateBus()
    {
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
        m_daemon.start("dbus-daemon", {"--config-file=" + config, "--nofork", "--print-address=1"});
        if (!m_daemon.waitForStarted(5000) || !m_daemon.waitForReadyRead(5000))
            return;
        m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
        m_savedAddress = qgetenv("DBUS_SYSTEM_BUS_ADDRESS");
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", m_address.toUtf8());
    }

    ~PrivateBus()
    {
        stop(m_mock);
        stop(m_daemon);
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", m_savedAddress);
    }

    bool ready() const { return !m_address.isEmpty(); }

    // Starts the logind template with these answers and waits until it owns its name.
    bool startLogind(const QString& jsonParameters)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DBUS_SYSTEM_BUS_ADDRESS", m_address);
        m_mock.setProcessEnvironment(env);
        m_mock.start(python(), {"-m", "dbusmock", "--system", "--template", "logind",
                                "-p", jsonParameters, "-l", callLogPath()});
        if (!m_mock.waitForStarted(5000))
            return false;
        QDBusConnection conn = QDBusConnection::connectToBus(m_address, "qm-power-test-probe");
        bool up = false;
        for (QDeadlineTimer t(20000); !t.hasExpired() && m_mock.state() == QProcess::Running;) {
            if (conn.isConnected() && conn.interface()->isServiceRegistered("org.freedesktop.login1")) {
                up = true;
                break;
            }
            QThread::msleep(50);
        }
        QDBusConnection::disconnectFromBus("qm-power-test-probe");
        return up;
    }

    QString callLogPath() const { return m_dir.file("calls.log"); }
    QByteArray callLog() const { return qmtest::readFile(callLogPath()); }

private:
    static void stop(QProcess& p)
    {
        if (p.state() == QProcess::NotRunning)
            return;
        p.terminate();
        if (!p.waitForFinished(3000)) {
            p.kill();
            p.waitForFinished(3000);
        }
    }

    qmtest::ScratchDir m_dir;
    QProcess m_daemon;
    QProcess m_mock;
    QString m_address;
    QByteArray m_savedAddress;
};

class Power : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!haveMockTools())
            GTEST_SKIP() << "dbus-daemon or python3-dbusmock missing (scripts/setup installs them)";
        m_bus = std::make_unique<PrivateBus>();
        ASSERT_TRUE(m_bus->ready());
    }
    std::unique_ptr<PrivateBus> m_bus;
};

} // namespace

TEST_F(Power, AllowedOnlyWhenLogindAnswersYes)
{
    struct Case { const char* answer; bool allowed; };
    const Case cases[] = {{"yes", true}, {"no", false}, {"challenge", false}, {"na", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        PrivateBus bus;   // a fresh mock per answer
        ASSERT_TRUE(bus.ready());
        const QString a = QString::fromLatin1(c.answer);
        ASSERT_TRUE(bus.startLogind(QString(R"({"CanPowerOff": "%1", "CanSuspend": "%1", "CanHibernate": "%1"})").arg(a)));
        EXPECT_EQ(qm::power::isAllowed(PowerAction::PowerOff), c.allowed);
        EXPECT_EQ(qm::power::isAllowed(PowerAction::Suspend), c.allowed);
        EXPECT_EQ(qm::power::isAllowed(PowerAction::Hibernate), c.allowed);
        // Asking sends no action.
        const QByteArray log = bus.callLog();
        EXPECT_FALSE(log.contains(" PowerOff ")) << log.constData();
        EXPECT_FALSE(log.contains(" Suspend ")) << log.constData();
    }
}

TEST_F(Power, AnswersAreReadPerAction)
{
    ASSERT_TRUE(m_bus->startLogind(R"({"CanPowerOff": "yes", "CanSuspend": "no", "CanHibernate": "challenge"})"));
    EXPECT_TRUE(qm::power::isAllowed(PowerAction::PowerOff));
    EXPECT_FALSE(qm::power::isAllowed(PowerAction::Suspend));
    EXPECT_FALSE(qm::power::isAllowed(PowerAction::Hibernate));
    EXPECT_TRUE(qm::power::isAllowed(PowerAction::LogOff));
}

TEST_F(Power, NothingIsAllowedWithoutLogind)
{
    // A bus with no logind on it, then no bus at all.
    for (PowerAction a : {PowerAction::LogOff, PowerAction::Suspend, PowerAction::Hibernate, PowerAction::PowerOff}) {
        EXPECT_FALSE(qm::power::isAllowed(a));
        EXPECT_FALSE(qm::power::request(a));
    }
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/qm-no-bus");
    EXPECT_FALSE(qm::power::isAllowed(PowerAction::PowerOff));
    EXPECT_FALSE(qm::power::request(PowerAction::PowerOff));
}

TEST_F(Power, RequestsReachLogindNonInteractively)
{
    ASSERT_TRUE(m_bus->startLogind("{}"));
    qputenv("XDG_SESSION_ID", "c42");
    struct Case { PowerAction action; const char* logged; };
    const Case cases[] = {
        {PowerAction::PowerOff, "PowerOff False"},
        {PowerAction::Suspend, "Suspend False"},
        {PowerAction::Hibernate, "Hibernate False"},
        {PowerAction::LogOff, "TerminateSession \"c42\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.logged);
        EXPECT_TRUE(qm::power::request(c.action));
        const QByteArray log = m_bus->callLog();
        EXPECT_TRUE(log.contains(c.logged)) << log.constData();
    }
    qunsetenv("XDG_SESSION_ID");
}
