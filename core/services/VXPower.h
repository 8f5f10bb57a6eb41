// The after-scan power actions as the options and the shutdown countdown ask
// for them: the right to log off or shut down, the exit request, and the
// stand-by and hibernation entry points. All go to logind; where it does not
// answer, nothing is allowed and nothing happens.
#pragma once

#include <cstdint>

// Flags of ExitWindowsWithPrivilege.
constexpr uint32_t kExitLogOff = 0;
constexpr uint32_t kExitPowerOff = 8;

// True when this user may shut the machine down now without being asked
// (logind answers "yes"). Disabling always succeeds.
bool EnableShutdownPrivilege(bool enable);

// Logs the user off (kExitLogOff) or powers the machine off (kExitPowerOff);
// true when logind accepted the request. Other flags do nothing.
bool ExitWindowsWithPrivilege(uint32_t flags);

bool IsPwrSuspendAllowed();
bool IsPwrHibernateAllowed();

// Stand-by (hibernate false) or hibernation; the other two arguments of the
// original entry point have no logind counterpart and are ignored.
bool SetSuspendState(bool hibernate, bool force, bool disableWakeEvents);
