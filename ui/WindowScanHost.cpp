// Handing the scan thread's calls to the GUI thread.
#include "ui/WindowScanHost.h"

#include "core/services/DialogHost.h"

#include <QMetaObject>

TWindowScanHost::TWindowScanHost(QString cacheName, QObject* parent)
    : QObject(parent), FCacheName(std::move(cacheName))
{
}

void TWindowScanHost::post(std::function<void()> call)
{
    QMetaObject::invokeMethod(this, [this, call = std::move(call)] {
        if (!FDetached)
            call();
    }, Qt::QueuedConnection);
}

void TWindowScanHost::SetProgressMax(int max)
{
    post([this, max] { if (OnProgressMax) OnProgressMax(max); });
}

void TWindowScanHost::SetProgressStep(int)
{
    // The bar shows positions only; the step has nothing to draw.
}

void TWindowScanHost::SetProgressPosition(int position)
{
    post([this, position] { if (OnProgressPosition) OnProgressPosition(position); });
}

void TWindowScanHost::SetStatusText(const QString& text)
{
    post([this, text] { if (OnStatusText) OnStatusText(text); });
}

void TWindowScanHost::ShowErrorBox(const QString& text)
{
    // The scan goes on; the box comes up on the GUI thread.
    post([text] { ::ShowErrorBox(text); });
}

void TWindowScanHost::ScanFinished()
{
    post([this] { if (OnScanFinished) OnScanFinished(); });
}
