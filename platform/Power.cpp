// logind calls for the after-scan actions. Each call opens its own private
// connection to the system bus address in force at that moment, so a test's
// mock bus is honoured even when Qt's shared system connection exists.
#include "platform/Power.h"

#include <QAtomicInt>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>

namespace qm::power {

namespace {

const QString kService = QStringLiteral("org.freedesktop.login1");
const QString kPath = QStringLiteral("/org/freedesktop/login1");
const QString kManager = QStringLiteral("org.freedesktop.login1.Manager");
constexpr int kCallTimeoutMs = 5000;

// A private connection closed again when the object goes.
class LogindBus {
public:
    LogindBus()
        : m_name(QStringLiteral("qm-logind-%1").arg(s_serial.fetchAndAddRelaxed(1))),
          m_conn(QDBusConnection::connectToBus(systemBusAddress(), m_name))
    {
    }
    ~LogindBus() { QDBusConnection::disconnectFromBus(m_name); }

    // The reply, or an error message when the bus or logind did not answer.
    QDBusMessage call(const QString& method, const QVariantList& args = {})
    {
        if (!m_conn.isConnected())
            return QDBusMessage::createError(QStringLiteral("org.freedesktop.DBus.Error.NoServer"),
                                             QStringLiteral("no system bus"));
        QDBusMessage msg = QDBusMessage::createMethodCall(kService, kPath, kManager, method);
        msg.setArguments(args);
        return m_conn.call(msg, QDBus::Block, kCallTimeoutMs);
    }

private:
    static inline QAtomicInt s_serial;
    QString m_name;
    QDBusConnection m_conn;
};

QString querySessionId()
{
    // logind resolves "auto" to the caller's session when the variable is not set.
    const QString id = qEnvironmentVariable("XDG_SESSION_ID");
    return id.isEmpty() ? QStringLiteral("auto") : id;
}

QString canMethod(PowerAction action)
{
    switch (action) {
    case PowerAction::Suspend: return QStringLiteral("CanSuspend");
    case PowerAction::Hibernate: return QStringLiteral("CanHibernate");
    case PowerAction::PowerOff: return QStringLiteral("CanPowerOff");
    case PowerAction::LogOff: break;
    }
    return {};
}

QString doMethod(PowerAction action)
{
    switch (action) {
    case PowerAction::Suspend: return QStringLiteral("Suspend");
    case PowerAction::Hibernate: return QStringLiteral("Hibernate");
    case PowerAction::PowerOff: return QStringLiteral("PowerOff");
    case PowerAction::LogOff: break;
    }
    return {};
}

} // namespace

QString systemBusAddress()
{
    const QString env = qEnvironmentVariable("DBUS_SYSTEM_BUS_ADDRESS");
    return env.isEmpty() ? QStringLiteral("unix:path=/var/run/dbus/system_bus_socket") : env;
}

bool isAllowed(PowerAction action)
{
    LogindBus bus;
    if (action == PowerAction::LogOff) {
        const QDBusMessage reply = bus.call(QStringLiteral("GetSession"), {querySessionId()});
        return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()
            && !reply.arguments().first().value<QDBusObjectPath>().path().isEmpty();
    }
    const QDBusMessage reply = bus.call(canMethod(action));
    return reply.type() == QDBusMessage::ReplyMessage && reply.arguments().size() == 1
        && reply.arguments().first().toString() == QLatin1String("yes");
}

bool request(PowerAction action)
{
    LogindBus bus;
    const QDBusMessage reply = action == PowerAction::LogOff
        ? bus.call(QStringLiteral("TerminateSession"), {querySessionId()})
        : bus.call(doMethod(action), {false});   // false: never ask interactively
    return reply.type() == QDBusMessage::ReplyMessage;
}

} // namespace qm::power
