// Binding to the MediaInfo library, loaded at run time: Quavermint reads the
// audio attributes of ".m4p" and ".m4r" files through it. When the library is
// not installed the binding stays off and nothing calls into it.
#pragma once

#include "platform/FileSystem.h"

#include <QString>

#include <cstddef>

namespace mediainfo {

// Stream kinds and info kinds of the library's Get call.
inline constexpr int kStreamGeneral = 0;
inline constexpr int kStreamAudio = 2;
inline constexpr int kInfoName = 0;
inline constexpr int kInfoText = 1;

inline constexpr const char* kLibraryName = "libmediainfo.so.0";

// The loaded library and its entry points. Read-only once constructed, so one
// instance may serve several threads.
class MediaInfoLibrary {
public:
    explicit MediaInfoLibrary(const char* fileName = kLibraryName);
    ~MediaInfoLibrary();
    MediaInfoLibrary(const MediaInfoLibrary&) = delete;
    MediaInfoLibrary& operator=(const MediaInfoLibrary&) = delete;

    // True when the library and every entry point we need were found.
    bool isLoaded() const { return m_loaded; }

    // The process's instance, loaded on first use.
    static const MediaInfoLibrary& shared();

private:
    friend class MediaInfoFile;
    using NewFn = void* (*)();
    using DeleteFn = void (*)(void*);
    using OpenFn = size_t (*)(void*, const wchar_t*);
    using CloseFn = void (*)(void*);
    using GetFn = const wchar_t* (*)(void*, int, size_t, const wchar_t*, int, int);

    void* m_handle = nullptr;
    bool m_loaded = false;
    NewFn m_new = nullptr;
    DeleteFn m_delete = nullptr;
    OpenFn m_open = nullptr;
    CloseFn m_close = nullptr;
    GetFn m_get = nullptr;
};

// One file examined by the library. Only regular files are handed to it.
class MediaInfoFile {
public:
    explicit MediaInfoFile(const MediaInfoLibrary& library = MediaInfoLibrary::shared());
    ~MediaInfoFile();
    MediaInfoFile(const MediaInfoFile&) = delete;
    MediaInfoFile& operator=(const MediaInfoFile&) = delete;

    // False when the library is off, the file is not a readable regular file,
    // or the library recognises nothing in it.
    bool open(const QString& path);
    // The value of a parameter ("Channel(s)", "Duration", ...); empty when the
    // file has none or nothing is open.
    QString get(int streamKind, size_t streamNumber, const QString& parameter,
                int infoKind = kInfoText, int searchKind = kInfoName) const;
    // The status of the opened file now, whatever its name names meanwhile;
    // false when nothing is open.
    bool fileStatus(qm::fs::FileStatus& status) const;
    void close();

private:
    const MediaInfoLibrary& m_lib;
    void* m_info = nullptr;
    int m_fd = -1;
};

} // namespace mediainfo
