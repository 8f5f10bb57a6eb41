// Log-off, stand-by, hibernation and power-off through logind on the system
// D-Bus. Nothing here assumes logind exists: where it does not answer (a
// container, a machine without systemd) every action is simply not allowed.
#pragma once

#include <QString>

namespace qm::power {

enum class PowerAction { LogOff, Suspend, Hibernate, PowerOff };

// True only when logind answers that the action may run now without asking
// anybody: "yes". "challenge" (a password prompt nobody may be there to answer
// after an unattended scan), "no", "na", an error or no logind at all give false.
// For LogOff, logind must know this process's session.
bool isAllowed(PowerAction action);

// Sends the request to logind (never interactive); true when logind accepted it.
bool request(PowerAction action);

// The system bus address used: $DBUS_SYSTEM_BUS_ADDRESS, read on every call so
// that tests can point it at a private bus, else the standard socket.
QString systemBusAddress();

} // namespace qm::power
