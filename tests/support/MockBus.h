// A private D-Bus daemon started by a test, with python3-dbusmock services on
// it. While it lives, DBUS_SYSTEM_BUS_ADDRESS and DBUS_SESSION_BUS_ADDRESS
// point at it, so nothing a test does can reach the machine's own buses.
#pragma once

#include "support/TestSupport.h"

#include <QProcess>
#include <QString>

namespace qmtest {

class MockBus {
public:
    // True when dbus-daemon and python3-dbusmock are installed.
    static bool available();

    MockBus();
    ~MockBus();
    MockBus(const MockBus&) = delete;
    MockBus& operator=(const MockBus&) = delete;

    bool ready() const { return !m_address.isEmpty(); }
    QString address() const { return m_address; }

    // Runs "python3 -m dbusmock <args> -l <call log>" on this bus and waits
    // until it owns serviceName.
    bool startMock(const QStringList& args, const QString& serviceName);
    // Adds a method to a mock, or replaces one of its template; `code` is the
    // Python the mock runs for a call (none: it answers nothing).
    bool addMethod(const QString& service, const QString& path, const QString& interface,
                   const QString& name, const QString& inSig, const QString& outSig,
                   const QString& code = QString());

    QByteArray callLog() const;

private:
    ScratchDir m_dir;
    QProcess m_daemon;
    QProcess m_mock;
    QString m_address;
    QByteArray m_savedSystem;
    QByteArray m_savedSession;
    bool m_hadSession = false;
};

} // namespace qmtest
