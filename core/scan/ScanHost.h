// What the engine needs of whoever shows a scan: the main window on the
// window path, nothing at all in a batch run. The scan thread and the jobs call
// these from their own threads; a window's implementation hands each call to
// the GUI thread, which applies it.
#pragma once

#include <QString>

#include <utility>

class TScanHost {
public:
    virtual ~TScanHost() = default;

    // Name of the current project's fingerprint cache; empty when the project
    // uses none. It does not change while a scan runs.
    virtual QString CacheName() const = 0;

    // The progress bar: its maximum, its step and its position.
    virtual void SetProgressMax(int max) = 0;
    virtual void SetProgressStep(int step) = 0;
    virtual void SetProgressPosition(int position) = 0;

    // Text of the status bar's first panel ("Preparing results...").
    virtual void SetStatusText(const QString& text) = 0;

    // An error the user must see (a fingerprint cache that cannot be made).
    virtual void ShowErrorBox(const QString& text) = 0;

    // The scan thread has ended; the host fills its results from the finder.
    virtual void ScanFinished() = 0;
};

// The host of a batch run and of tests: shows nothing. Its cache name is the
// one it was given.
class TNullScanHost : public TScanHost {
public:
    explicit TNullScanHost(QString cacheName = {}) : m_cacheName(std::move(cacheName)) {}

    QString CacheName() const override { return m_cacheName; }
    void SetProgressMax(int) override {}
    void SetProgressStep(int) override {}
    void SetProgressPosition(int) override {}
    void SetStatusText(const QString&) override {}
    void ShowErrorBox(const QString&) override {}
    void ScanFinished() override {}

private:
    QString m_cacheName;
};
