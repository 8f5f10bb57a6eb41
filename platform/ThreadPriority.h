// The scheduling priority of the calling thread: the worker pool's threads
// run at the priority the options give.
#pragma once

namespace qm::threads {

// Puts the calling thread in the idle scheduling class; false when refused.
bool setCurrentThreadIdle();
// Sets the calling thread's nice value (-20 highest to 19 lowest); false
// when refused, as raising it is without privileges.
bool setCurrentThreadNice(int nice);

} // namespace qm::threads
