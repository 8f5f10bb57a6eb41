// The kernel marks /proc/self/mountinfo with POLLPRI after every mount and
// unmount; an exception notifier on it wakes the GUI thread's event loop.
#include "platform/DeviceChange.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSocketNotifier>

#include <fcntl.h>
#include <unistd.h>

DeviceChangeMonitor* DeviceChangeMonitor::instance()
{
    // Owned by the application object, so it goes before the event dispatcher.
    static QPointer<DeviceChangeMonitor> monitor;
    QCoreApplication* app = QCoreApplication::instance();
    if (!monitor && app) {
        auto* m = new DeviceChangeMonitor();
        if (m->FFile < 0)
            delete m;
        else
            (monitor = m)->setParent(app);
    }
    return monitor;
}

DeviceChangeMonitor::DeviceChangeMonitor()
{
    FFile = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
    if (FFile < 0)
        return;
    FNotifier = new QSocketNotifier(FFile, QSocketNotifier::Exception, this);
    connect(FNotifier, &QSocketNotifier::activated, this, &DeviceChangeMonitor::onMountTable);
}

DeviceChangeMonitor::~DeviceChangeMonitor()
{
    delete FNotifier;
    if (FFile >= 0)
        ::close(FFile);
}

void DeviceChangeMonitor::onMountTable()
{
    // The poll itself takes the mark back; reading the table is not needed.
    emit changed();
}
