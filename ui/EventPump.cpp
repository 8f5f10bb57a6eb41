// Processing events without user input. The X11 platform keeps keys and
// clicks that arrive meanwhile in a queue of their own, which it looks at
// again only when it is next woken: without a wake-up a key pressed during a
// save waited for the next mouse movement.
#include "ui/EventPump.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>

namespace {
int pumpDepth = 0;  // GUI thread only
} // namespace

int EventPumpDepth()
{
    return pumpDepth;
}

void ProcessEventsExceptInput(int maxTimeMs)
{
    struct Depth {
        Depth() { ++pumpDepth; }
        ~Depth() { --pumpDepth; }
    } depth;
    if (maxTimeMs < 0)
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    else
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, maxTimeMs);
    // The wake-up of the last call outlives it: the event loop the command
    // returns to takes the held input then.
    if (QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance())
        dispatcher->wakeUp();
}
