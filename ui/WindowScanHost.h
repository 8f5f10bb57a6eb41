// The window's side of a running scan: every call the scan thread makes is
// handed to the GUI thread, where the window applies it. Calls still queued
// when the window let go of the scan (a close during a scan) are dropped.
#pragma once

#include "core/scan/ScanHost.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <functional>

class TWindowScanHost : public QObject, public TScanHost {
    Q_OBJECT
public:
    // cacheName: the project's cache, which does not change while the scan runs.
    explicit TWindowScanHost(QString cacheName, QObject* parent = nullptr);

    QString CacheName() const override { return FCacheName; }
    void SetProgressMax(int max) override;
    void SetProgressStep(int step) override;
    void SetProgressPosition(int position) override;
    void SetStatusText(const QString& text) override;
    void ShowErrorBox(const QString& text) override;
    void ScanFinished() override;

    // After this nothing queued reaches the window.
    void Detach() { FDetached = true; }

    // What the window does with each call, on the GUI thread.
    std::function<void(int)> OnProgressMax;
    std::function<void(int)> OnProgressPosition;
    std::function<void(const QString&)> OnStatusText;
    std::function<void()> OnScanFinished;

private:
    void post(std::function<void()> call);
    const QString FCacheName;
    std::atomic<bool> FDetached{false};
};
