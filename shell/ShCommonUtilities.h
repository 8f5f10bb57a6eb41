// Small services the shell units share: path and drive routines, a
// folder-size walker, unique new-folder names, menu command ids, version
// tests and a reference-counted library loader.
#pragma once

#include "shell/ShCommonObjects.h"

#include <QSize>
#include <QString>

#include <cstdint>

class QFont;
class QMenu;
class QWidget;

// Shows the hour-glass while a blocking shell call runs and restores the
// cursor however the block is left. Nothing without a GUI or off its thread.
class TWaitCursor {
public:
    TWaitCursor();
    ~TWaitCursor();
    TWaitCursor(const TWaitCursor&) = delete;
    TWaitCursor& operator=(const TWaitCursor&) = delete;

private:
    bool FShown = false;
};

// %NAME% replaced by the environment's value; unknown names stay.
QString ExpandEnvironment(const QString& text);
// The same for the current user; no length limit.
QString ExpandForUser(const QString& text);

QString DriveOf(const QString& path, bool letterOnly);
// "a.tar.gz" gives ".gz" ("gz" without the dot); ".bashrc" gives ".bashrc".
QString ExtensionOf(const QString& path, bool withoutDot);
// A drive letter path ("c:\", "C:"): a pure text test, never true for a
// POSIX path.
bool IsDrivePath(const QString& path);
// One trailing '/' removed; "/" stays "/" and a drive path keeps its
// delimiter unless alsoFromRoot.
QString StripTrailingDelimiter(const QString& path, bool alsoFromRoot);

// A path typed by the user as a clean absolute path (ResolveDotComponents):
// taken as it is when it starts with '/', else below shownFolder (the folder
// the control shows), never below the program's working folder; "" when
// there is no folder to take it in or a ".." cannot be resolved.
QString ResolveTypedPath(const QString& text, const QString& shownFolder);
// The system's error code when the status of path cannot be read for another
// reason than its absence (a folder above it without search permission, a
// loop of links), else 0. Such a path may well be there: a message calls it
// out of reach, never missing.
int PathOutOfReachError(const QString& path);

// The first of "name", "name (1)", "name (2)" ... up to 65535 that is not an
// existing folder below folder; "" when all are taken. An empty name is
// "New Folder".
QString UniqueFolderName(const QString& folder, const QString& name);
// Makes the folder UniqueFolderName offers, taking the next number when
// another program made that name first; the path made, or "" on failure,
// with the errno of the failure in error when given.
QString CreateUniqueFolder(const QString& folder, const QString& name, int* error = nullptr);

// Bytes of the files in a folder (below it too when recursive); links are
// neither counted nor followed; an unreadable folder counts 0.
int64_t CalcFolderSize(const QString& path, bool recursive);

QString TempPath();
// There is no system directory here.
QString SystemPath();
// Drive letters have no meaning here: false for every letter.
bool DiskInDrive(QChar drive);
// Whether a mounted folder answers a statvfs.
bool DiskInDrive(const QString& mountPath);

// The newest platform the shell layer knows.
inline bool IsWinNT4() { return false; }
inline bool IsWinVista() { return true; }
inline bool IsWin7() { return true; }

int CompareTextNoCase(const QString& a, const QString& b);
int CompareTextCase(const QString& a, const QString& b);
void ShowWarningBox(QWidget* owner, const QString& caption, const QString& text);
QSize TextExtent(const QString& text, const QFont& font);

// The parsing name (the path) of an absolute list; "" for nil and failures.
QString PIDLToParsingName(PCItemIDList pidl);

// A reference-counted dlopen by file name.
void* LoadLibraryRef(const QString& fileName);
bool UnloadLibraryRef(const QString& fileName);
void UnloadAllLibraries();
int LibraryLoadCount(const QString& fileName);

// Command ids of menu actions (held in QAction::data()).
bool IsMenuIDUsed(const QMenu* menu, int id);
int GetUniqueMenuID(const QMenu* menu);
// Inserts an action ("-" a separator with id 0xFFFF) and returns its id.
int AddContextMenuItem(QMenu* menu, const QString& caption, int position, int id, QMenu* submenu,
                       bool enabled, bool checked, bool isDefault);
