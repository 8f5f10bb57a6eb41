// FileManager1 request on a private connection to the session bus in force,
// so a test's mock bus is honoured even when Qt's shared connection exists.
#include "platform/FileManager.h"

#include <QAtomicInt>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QUrl>

namespace qm::filemanager {

namespace {
const QString kService = QStringLiteral("org.freedesktop.FileManager1");
const QString kPath = QStringLiteral("/org/freedesktop/FileManager1");
QAtomicInt s_serial;
constexpr int kCallTimeoutMs = 2000;
} // namespace

QString sessionBusAddress()
{
    return qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
}

namespace {

// One FileManager1 call taking a list of file addresses and a start-up id.
bool callWithPaths(const QString& method, const QStringList& paths)
{
    const QString address = sessionBusAddress();
    if (address.isEmpty() || paths.isEmpty())
        return false;
    const QString name = QStringLiteral("qm-filemanager-%1").arg(s_serial.fetchAndAddRelaxed(1));
    bool sent = false;
    {
        QDBusConnection conn = QDBusConnection::connectToBus(address, name);
        // No file manager running: nothing to ask, and no service should be
        // started on our behalf just for this.
        if (conn.isConnected() && conn.interface()->isServiceRegistered(kService)) {
            QDBusMessage msg = QDBusMessage::createMethodCall(kService, kPath, kService,
                                                              method);
            QStringList uris;
            for (const QString& path : paths)
                uris << QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded);
            msg.setArguments({uris, QString()});
            // File managers answer at once and open the sheet afterwards.
            sent = conn.call(msg, QDBus::Block, kCallTimeoutMs).type() == QDBusMessage::ReplyMessage;
        }
    }
    QDBusConnection::disconnectFromBus(name);
    return sent;
}

} // namespace

bool showItemProperties(const QString& path)
{
    return !path.isEmpty() && showItemsProperties({path});
}

bool showItemsProperties(const QStringList& paths)
{
    return callWithPaths(QStringLiteral("ShowItemProperties"), paths);
}

bool showItems(const QString& path)
{
    return !path.isEmpty() && callWithPaths(QStringLiteral("ShowItems"), {path});
}

bool fileManagerAvailable()
{
    const QString address = sessionBusAddress();
    if (address.isEmpty())
        return false;
    const QString name = QStringLiteral("qm-filemanager-%1").arg(s_serial.fetchAndAddRelaxed(1));
    bool found = false;
    {
        QDBusConnection conn = QDBusConnection::connectToBus(address, name);
        found = conn.isConnected() && conn.interface()->isServiceRegistered(kService);
    }
    QDBusConnection::disconnectFromBus(name);
    return found;
}

} // namespace qm::filemanager
