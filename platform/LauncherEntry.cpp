// Sending the launcher-entry signal.
#include "platform/LauncherEntry.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QVariantMap>

namespace qm::launcher {

bool sendProgress(const QString& desktopFileId, double progress, bool visible)
{
    // Tested before sessionBus(), so no connection is tried without an address; an empty variable
    // counts as unset.
    if (qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS").isEmpty())
        return false;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return false;
    QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/com/quavermint/launcher"),
                                                     QStringLiteral("com.canonical.Unity.LauncherEntry"),
                                                     QStringLiteral("Update"));
    QVariantMap properties;
    properties.insert(QStringLiteral("progress"), progress);
    properties.insert(QStringLiteral("progress-visible"), visible);
    signal << QStringLiteral("application://") + desktopFileId + QStringLiteral(".desktop") << properties;
    // True means the message was queued, not that a desktop received it; a signal has no reply.
    return bus.send(signal);
}

} // namespace qm::launcher
