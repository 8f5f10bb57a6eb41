// The folder browser's watch thread over inotify, the mount table and an eventfd.
#include "platform/FileWatch.h"

#include <QtGlobal>

#include <errno.h>
#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace {

constexpr uint32_t kFolderMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB | IN_CLOSE_WRITE
                               | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

QByteArray join(const QByteArray& folder, const char* name)
{
    return folder == "/" ? "/" + QByteArray(name) : folder + "/" + QByteArray(name);
}

} // namespace

FileWatch::FileWatch(Handler handler) : m_handler(std::move(handler))
{
    m_inotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    m_epoll = ::epoll_create1(EPOLL_CLOEXEC);
    m_stop = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (m_inotify < 0 || m_epoll < 0 || m_stop < 0) {
        qWarning("FileWatch: no inotify (%s); changes on disk are not followed", std::strerror(errno));
        for (int fd : {m_inotify, m_epoll, m_stop}) {
            if (fd >= 0)
                ::close(fd);
        }
        m_inotify = m_epoll = m_stop = -1;
        return;
    }
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = m_inotify;
    ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_inotify, &ev);
    ev.data.fd = m_stop;
    ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_stop, &ev);
    // The kernel marks the mount table with a priority event on every change.
    m_mounts = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
    if (m_mounts >= 0) {
        ev.events = EPOLLPRI | EPOLLERR;
        ev.data.fd = m_mounts;
        ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_mounts, &ev);
    }
    m_thread = std::thread([this] { loop(); });
}

FileWatch::~FileWatch()
{
    if (m_stop >= 0) {
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(m_stop, &one, sizeof one);
    }
    // The loop does nothing that can block but the wait the eventfd ends.
    if (m_thread.joinable())
        m_thread.join();
    for (int fd : {m_inotify, m_epoll, m_stop, m_mounts}) {
        if (fd >= 0)
            ::close(fd);
    }
}

bool FileWatch::addFolder(const QByteArray& path)
{
    if (m_inotify < 0)
        return false;
    std::lock_guard lock(m_lock);
    if (m_watchOfPath.count(path))
        return true;
    const int wd = ::inotify_add_watch(m_inotify, path.constData(), kFolderMask);
    if (wd < 0) {
        if (errno == ENOSPC)
            qWarning("FileWatch: the inotify watch table is full; %s is not followed", path.constData());
        return false;
    }
    // Two paths of one folder (a link) share a watch; the first path names it.
    if (m_pathOfWatch.count(wd))
        return true;
    m_pathOfWatch[wd] = path;
    m_watchOfPath[path] = wd;
    return true;
}

void FileWatch::removeFolder(const QByteArray& path)
{
    std::lock_guard lock(m_lock);
    const auto it = m_watchOfPath.find(path);
    if (it == m_watchOfPath.end())
        return;
    ::inotify_rm_watch(m_inotify, it->second);
    m_pathOfWatch.erase(it->second);
    m_watchOfPath.erase(it);
}

bool FileWatch::isWatched(const QByteArray& path)
{
    std::lock_guard lock(m_lock);
    return m_watchOfPath.count(path) != 0;
}

std::vector<QByteArray> FileWatch::folders()
{
    std::lock_guard lock(m_lock);
    std::vector<QByteArray> out;
    for (const auto& [path, wd] : m_watchOfPath)
        out.push_back(path);
    return out;
}

void FileWatch::loop()
{
    epoll_event events[4];
    while (true) {
        const int n = ::epoll_wait(m_epoll, events, 4, -1);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        std::vector<FileWatchEvent> out;
        for (int i = 0; i < n; ++i) {
            const int fd = events[i].data.fd;
            if (fd == m_stop)
                return;
            if (fd == m_inotify)
                readInotify(out);
            else if (fd == m_mounts) {
                // Read to the end so the next change marks the file again.
                char buf[4096];
                ::lseek(m_mounts, 0, SEEK_SET);
                while (::read(m_mounts, buf, sizeof buf) > 0) {
                }
                out.push_back({FileWatchEvent::MountsChanged, false, {}, {}});
            }
        }
        if (!out.empty() && m_handler)
            m_handler(std::move(out));
    }
}

void FileWatch::readInotify(std::vector<FileWatchEvent>& out)
{
    alignas(inotify_event) char buf[16384];
    struct PendingMove {
        uint32_t cookie;
        QByteArray path;
        bool isDir;
    };
    std::vector<PendingMove> moves;
    while (true) {
        const ssize_t len = ::read(m_inotify, buf, sizeof buf);
        if (len <= 0)
            break;
        for (ssize_t off = 0; off < len;) {
            const auto* e = reinterpret_cast<const inotify_event*>(buf + off);
            off += ssize_t(sizeof(inotify_event) + e->len);
            if (e->mask & IN_Q_OVERFLOW) {
                out.push_back({FileWatchEvent::Overflow, false, {}, {}});
                continue;
            }
            QByteArray folder;
            {
                std::lock_guard lock(m_lock);
                const auto it = m_pathOfWatch.find(e->wd);
                if (it == m_pathOfWatch.end())
                    continue;
                folder = it->second;
                if (e->mask & IN_IGNORED) {
                    m_watchOfPath.erase(it->second);
                    m_pathOfWatch.erase(it);
                    continue;
                }
            }
            const bool isDir = e->mask & IN_ISDIR;
            const QByteArray path = e->len ? join(folder, e->name) : folder;
            if (e->mask & (IN_DELETE_SELF | IN_MOVE_SELF))
                out.push_back({FileWatchEvent::FolderGone, true, folder, {}});
            else if (e->mask & IN_CREATE)
                out.push_back({FileWatchEvent::Created, isDir, path, {}});
            else if (e->mask & IN_DELETE)
                out.push_back({FileWatchEvent::Deleted, isDir, path, {}});
            else if (e->mask & IN_MOVED_FROM)
                moves.push_back({e->cookie, path, isDir});
            else if (e->mask & IN_MOVED_TO) {
                auto m = std::find_if(moves.begin(), moves.end(), [&](const PendingMove& p) { return p.cookie == e->cookie; });
                if (m != moves.end()) {
                    out.push_back({FileWatchEvent::Renamed, isDir, m->path, path});
                    moves.erase(m);
                } else {
                    out.push_back({FileWatchEvent::Created, isDir, path, {}});  // moved in from elsewhere
                }
            } else if (e->mask & IN_ATTRIB)
                out.push_back({FileWatchEvent::Attributes, isDir, path, {}});
            else if (e->mask & IN_CLOSE_WRITE)
                out.push_back({FileWatchEvent::Written, isDir, path, {}});
        }
    }
    // A half without its pair moved out of every watched folder.
    for (const PendingMove& m : moves)
        out.push_back({FileWatchEvent::Deleted, m.isDir, m.path, {}});
}
