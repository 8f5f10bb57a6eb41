// The scheduling priority of the calling thread: the worker pool's threads
// run at the priority the options give.
#pragma once

namespace qm::threads {

// Puts the calling thread in the idle scheduling class; false when refused.
bool setCurrentThreadIdle();
// Sets the calling thread's nice value (-20 highest to 19 lowest); false
// when refused, as raising it is without privileges.
bool setCurrentThreadNice(int nice);

// The same for any thread of this process, named by its kernel thread id,
// so a thread's priority can be changed while it runs. The nice value also
// takes a thread out of the idle class.
int currentThreadId();
// A thread's nice value; `fallback` when it cannot be read.
int threadNice(int tid, int fallback);
bool setThreadIdle(int tid);
bool setThreadNice(int tid, int nice);

} // namespace qm::threads
