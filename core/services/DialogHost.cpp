// The engine's message entry points and the batch fallback.
#include "core/services/DialogHost.h"

#include "core/services/Log.h"
#include "core/services/VXGlobals.h"

#include <atomic>
#include <cstdio>

namespace {
std::atomic<TDialogHost*> g_host{nullptr};

// No box in a batch run, even when a host was installed before it began.
TDialogHost* activeHost()
{
    return NoGUI ? nullptr : g_host.load();
}

void toStderrAndLog(const char* prefix, const QString& text)
{
    std::fprintf(stderr, "%s%s\n", prefix, qPrintable(text));
    LogIfEnabled(QString::fromUtf8(prefix) + text);
}
} // namespace

void SetDialogHost(TDialogHost* host)
{
    g_host.store(host);
}

TDialogHost* DialogHost()
{
    return g_host.load();
}

void ShowErrorBox(const QString& text)
{
    if (TDialogHost* host = activeHost()) {
        host->ShowErrorBox(text);
        return;
    }
    toStderrAndLog("Error: ", text);
}

bool ConfirmBox(const QString& text)
{
    if (TDialogHost* host = activeHost())
        return host->ConfirmBox(text);
    toStderrAndLog("", text);
    return false;
}

bool ConfirmBoxOfferingHide(const QString& text, bool& hide)
{
    hide = false;
    if (TDialogHost* host = activeHost())
        return host->ConfirmBoxOfferingHide(text, hide);
    toStderrAndLog("", text);
    return false;
}
