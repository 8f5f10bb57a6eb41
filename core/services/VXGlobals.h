// Quavermint's identity values (name, version, title, settings root, the
// project scrambler's marker and keys, the folder-list hints) and the flag that
// tells a batch run. Set before any window or worker exists, read-only after.
#pragma once

#include <QString>

#include <array>
#include <atomic>
#include <cstdint>

extern QString AppName;        // "Quavermint"
extern QString AppVersion;     // four numbers joined by "." (GetAppVersion)
extern QString AppTitle;       // AppName + " " + AppVersion, + " (64-bit)" on 64-bit builds
extern QString RegistryRoot;   // settings root, always ending with a backslash

// The project file's scrambler: the marker is written in clear before the
// text; odd UTF-16 units after it are XORed with key 1, even ones with key 2.
extern QString ScrambleMarker;
extern int32_t ScrambleKey1;
extern int32_t ScrambleKey2;

// Hints of the main window's folder list: the auto-check flag column, the
// self-scan flag column and the path column. Lines are separated by CR alone.
extern std::array<QString, 3> FolderListHints;

// True from the moment the batch path is chosen; never false again.
// Read by the cache and the decode jobs on worker threads.
extern std::atomic<bool> NoGUI;
