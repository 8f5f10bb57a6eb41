// Path, file and text helpers shared by the engine, the main window and the
// folder browser: long-path forms, path prefix tests, link resolution,
// deleting or trashing a file, the user's folders, and small text, version
// and system helpers.
#pragma once

#include <QString>

#include <cstdint>

// ---- Paths, files and folders ----

// The long-path form that file operations take. POSIX paths (starting with
// "/") have no such form and are returned unchanged; other paths get
// "\\?\" (drive paths) or "\\?\UNC\" (network paths) in front.
QString AddLongPathPrefix(const QString& path);
// The display form: the long-path prefix removed.
QString StripLongPathPrefix(const QString& path);

// Whether text begins with prefix, case-sensitively (file systems here are
// case-sensitive); false for an empty prefix.
bool PathStartsWith(const QString& text, const QString& prefix);

// A folder that is a symbolic link resolves to its target with a trailing
// "/"; any other existing folder is returned as given; "" on failure.
QString ResolveFinalPath(const QString& path);

// Paths this long or longer are not moved to the trash (error 206).
constexpr int kMaxRecyclePathLength = 260;
constexpr int kErrorFileNameTooLong = 206;

// Deletes a file, or moves it to the freedesktop trash. 0 when done, else an
// error code: 206 for a path too long for the trash, otherwise the errno of
// the failure.
int DeleteOrRecycleFile(const QString& path, bool toRecycleBin);

// Folder codes of GetSpecialFolder.
constexpr int kFolderDocuments = 5;
constexpr int kFolderLocalAppData = 28;

// The user's folder for a code, with a trailing "/", not created; "" for an
// unknown code. Documents and local app data come from the XDG settings.
QString GetSpecialFolder(int code);
QString GetLocalAppDataFolder();
QString GetDocumentsFolder();

// False for "" and for any text that holds one of  " * / : < > ? \ |
bool IsValidFileName(const QString& text);

// Size of the file (the entry itself, links not followed); 0 when there is
// none or it is a folder.
int64_t GetFileSizeByName(const QString& path);

// ---- Version and build ----

// The program version as four numbers joined by "."; "1.0.0.0" when the
// build carries none.
QString GetAppVersion();

constexpr bool Is32BitBuild()
{
    return sizeof(void*) == 4;
}
