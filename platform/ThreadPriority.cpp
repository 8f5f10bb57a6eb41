// Thread priority on Linux: the idle scheduling class and per-thread nice values.
#include "platform/ThreadPriority.h"

#include <errno.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

namespace qm::threads {

bool setCurrentThreadIdle()
{
    sched_param param{};
    param.sched_priority = 0;
    return pthread_setschedparam(pthread_self(), SCHED_IDLE, &param) == 0;
}

bool setCurrentThreadNice(int nice)
{
    // The nice value of one thread is set through its thread id.
    return setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), nice) == 0;
}

int currentThreadId()
{
    return int(gettid());
}

int threadNice(int tid, int fallback)
{
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
    return errno == 0 ? nice : fallback;
}

bool setThreadIdle(int tid)
{
    sched_param param{};
    return sched_setscheduler(tid, SCHED_IDLE, &param) == 0;
}

bool setThreadNice(int tid, int nice)
{
    if (sched_getscheduler(tid) == SCHED_IDLE) {
        sched_param param{};
        if (sched_setscheduler(tid, SCHED_OTHER, &param) != 0)
            return false;
    }
    return setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice) == 0;
}

} // namespace qm::threads
