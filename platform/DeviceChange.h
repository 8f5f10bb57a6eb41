// Tells the window path when a drive or medium comes or goes: the mount
// table of this process changed. Explorer trees check then that their root
// folder still resolves.
#pragma once

#include <QObject>

class QSocketNotifier;

class DeviceChangeMonitor : public QObject {
    Q_OBJECT
public:
    // The process's monitor, made on first use on the thread that asks (the
    // GUI thread); nullptr without an application object or when the mount
    // table cannot be watched.
    static DeviceChangeMonitor* instance();
    ~DeviceChangeMonitor() override;

signals:
    void changed();

private:
    DeviceChangeMonitor();
    void onMountTable();
    int FFile = -1;
    QSocketNotifier* FNotifier = nullptr;
};
