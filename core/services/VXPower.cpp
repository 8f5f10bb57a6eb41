// After-scan power actions on top of the logind layer.
#include "core/services/VXPower.h"

#include "core/services/DialogHost.h"
#include "core/services/SettingsUnit.h"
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

// The options' check of the after-scan action lives with the power actions
// it asks about, so that a program using the options without it (the batch
// run) links no D-Bus.
bool TSettings::CheckAfterScanAction(bool silent) const
{
    bool ok = true;
    QString message;
    switch (AfterScan) {
    case asSaveAndLogOff:
        // Ending one's own session needs no right to power the machine off,
        // which the system refuses while others are logged in or from a
        // remote session: it only needs a session to end.
        ok = qm::power::isAllowed(PowerAction::LogOff);
        message = kNoShutdownRightsMessage;
        break;
    case asSaveAndShutdown:
        ok = EnableShutdownPrivilege(true);
        message = kNoShutdownRightsMessage;
        break;
    case asSaveAndStandBy:
        ok = IsPwrSuspendAllowed();
        message = kNoStandByMessage;
        break;
    case asSaveAndHibernate:
        ok = IsPwrHibernateAllowed();
        message = kNoHibernateMessage;
        break;
    default:
        break;
    }
    if (!ok && !silent)
        ShowErrorBox(message);
    return ok;
}
