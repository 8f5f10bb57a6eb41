// A light interval timer whose event runs on the main thread; the main window
// polls a running scan's phase and progress with one (100 ms).
#pragma once

#include <QTimer>

#include <cstdint>
#include <functional>
#include <memory>

class TSimpleTimer {
public:
    using TNotifyEvent = std::function<void(TSimpleTimer* sender)>;

    // Made stopped. Create, start and stop timers on the main thread.
    TSimpleTimer(uint32_t interval, TNotifyEvent onTimer);
    ~TSimpleTimer();
    TSimpleTimer(const TSimpleTimer&) = delete;
    TSimpleTimer& operator=(const TSimpleTimer&) = delete;

    bool Enabled() const { return FEnabled; }
    // true starts (or restarts) the timer, false stops it.
    void SetEnabled(bool value);

    uint32_t Interval() const { return FInterval; }

    const TNotifyEvent& OnTimer() const { return FOnTimer; }
    // Clearing the event of an enabled timer stops its ticks but leaves it
    // enabled; a new event does not restart it (SetEnabled(true) does).
    void SetOnTimer(TNotifyEvent value);

    // False, without effect, for interval 0 or when the timer cannot run
    // (no event loop on this thread). An enabled timer starts its period anew.
    bool Start();
    void Stop(bool clearEnabled = true);

private:
    void tick();

    std::unique_ptr<QTimer> FTimer;
    bool FEnabled = false;
    uint32_t FInterval;
    TNotifyEvent FOnTimer;
};
