// The task-bar button's progress on Linux desktops: the launcher-entry
// signal (com.canonical.Unity.LauncherEntry.Update) on the session bus,
// carrying the program's desktop-file id with "progress" and
// "progress-visible". Without a session bus nothing is sent.
#pragma once

#include <QString>

namespace qm::launcher {

// Sends one update; false when there is no session bus to send it on.
bool sendProgress(const QString& desktopFileId, double progress, bool visible);

} // namespace qm::launcher
