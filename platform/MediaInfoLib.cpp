// MediaInfo binding: the library is opened with dlopen and its five C entry
// points are bound by name. Its API speaks wchar_t, which is UTF-32 here.
#include "platform/MediaInfoLib.h"

#include <QFile>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace mediainfo {

MediaInfoLibrary::MediaInfoLibrary(const char* fileName)
{
    m_handle = ::dlopen(fileName, RTLD_NOW | RTLD_LOCAL);
    if (!m_handle)
        return;
    m_new = reinterpret_cast<NewFn>(::dlsym(m_handle, "MediaInfo_New"));
    m_delete = reinterpret_cast<DeleteFn>(::dlsym(m_handle, "MediaInfo_Delete"));
    m_open = reinterpret_cast<OpenFn>(::dlsym(m_handle, "MediaInfo_Open"));
    m_close = reinterpret_cast<CloseFn>(::dlsym(m_handle, "MediaInfo_Close"));
    m_get = reinterpret_cast<GetFn>(::dlsym(m_handle, "MediaInfo_Get"));
    m_loaded = m_new && m_delete && m_open && m_close && m_get;
}

MediaInfoLibrary::~MediaInfoLibrary()
{
    if (m_handle)
        ::dlclose(m_handle);
}

const MediaInfoLibrary& MediaInfoLibrary::shared()
{
    static const MediaInfoLibrary library;
    return library;
}

MediaInfoFile::MediaInfoFile(const MediaInfoLibrary& library) : m_lib(library) {}

MediaInfoFile::~MediaInfoFile()
{
    close();
}

bool MediaInfoFile::open(const QString& path)
{
    close();
    if (!m_lib.isLoaded())
        return false;
    // The library gets the file through our own descriptor: a FIFO cannot
    // block it, and a name that is not valid in the locale's encoding still opens.
    m_fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    struct stat st {};
    if (m_fd < 0 || ::fstat(m_fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close();
        return false;
    }
    m_info = m_lib.m_new();
    if (!m_info) {
        close();
        return false;
    }
    const std::wstring name = QStringLiteral("/proc/self/fd/%1").arg(m_fd).toStdWString();
    if (m_lib.m_open(m_info, name.c_str()) == 0) {
        close();
        return false;
    }
    return true;
}

QString MediaInfoFile::get(int streamKind, size_t streamNumber, const QString& parameter,
                           int infoKind, int searchKind) const
{
    if (!m_info)
        return {};
    const std::wstring p = parameter.toStdWString();
    const wchar_t* text = m_lib.m_get(m_info, streamKind, streamNumber, p.c_str(), infoKind, searchKind);
    return text ? QString::fromWCharArray(text) : QString();
}

bool MediaInfoFile::fileStatus(qm::fs::FileStatus& status) const
{
    return m_fd >= 0 && qm::fs::descriptorStatus(m_fd, status);
}

void MediaInfoFile::close()
{
    if (m_info) {
        m_lib.m_close(m_info);
        m_lib.m_delete(m_info);
        m_info = nullptr;
    }
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

} // namespace mediainfo
