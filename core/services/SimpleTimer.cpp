// Interval timers on the main thread's event loop.
#include "core/services/SimpleTimer.h"

TSimpleTimer::TSimpleTimer(uint32_t interval, TNotifyEvent onTimer)
    : FTimer(std::make_unique<QTimer>()), FInterval(interval)
{
    QObject::connect(FTimer.get(), &QTimer::timeout, FTimer.get(), [this] { tick(); });
    SetOnTimer(std::move(onTimer));
}

TSimpleTimer::~TSimpleTimer()
{
    if (FEnabled)
        Stop();
}

void TSimpleTimer::SetEnabled(bool value)
{
    if (value)
        Start();
    else
        Stop(true);
}

void TSimpleTimer::SetOnTimer(TNotifyEvent value)
{
    FOnTimer = std::move(value);
    if (!FOnTimer && FEnabled)
        Stop(false);
}

bool TSimpleTimer::Start()
{
    if (FInterval == 0)
        return false;
    if (FEnabled)
        Stop(true);
    FTimer->start(int(std::min<uint32_t>(FInterval, INT32_MAX)));
    FEnabled = FTimer->isActive();
    return FEnabled;
}

void TSimpleTimer::Stop(bool clearEnabled)
{
    if (clearEnabled)
        FEnabled = false;
    FTimer->stop();
}

void TSimpleTimer::tick()
{
    if (!FOnTimer)
        return;
    // The handler runs from a copy: it may clear or replace its own event,
    // or free the timer, and what it captured must outlive it. Nothing of
    // the timer is touched after it returns.
    const TNotifyEvent handler = FOnTimer;
    handler(this);
}
