// After-scan power actions on top of the logind layer.
#include "core/services/VXPower.h"

#include "platform/Power.h"

using qm::power::PowerAction;

bool EnableShutdownPrivilege(bool enable)
{
    return !enable || qm::power::isAllowed(PowerAction::PowerOff);
}

bool ExitWindowsWithPrivilege(uint32_t flags)
{
    if (flags == kExitLogOff)
        return qm::power::request(PowerAction::LogOff);
    if (flags & kExitPowerOff)
        return qm::power::request(PowerAction::PowerOff);
    return false;
}

bool IsPwrSuspendAllowed()
{
    return qm::power::isAllowed(PowerAction::Suspend);
}

bool IsPwrHibernateAllowed()
{
    return qm::power::isAllowed(PowerAction::Hibernate);
}

bool SetSuspendState(bool hibernate, bool /*force*/, bool /*disableWakeEvents*/)
{
    return qm::power::request(hibernate ? PowerAction::Hibernate : PowerAction::Suspend);
}
