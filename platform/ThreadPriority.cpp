// Thread priority on Linux: the idle scheduling class and per-thread nice values.
#include "platform/ThreadPriority.h"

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

} // namespace qm::threads
