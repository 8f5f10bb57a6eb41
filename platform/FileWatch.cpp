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

FileWatch::FileWatch(Handler handler)
    : m_handler(std::move(handler))
    , m_decoder([this](int wd, uint32_t mask, QByteArray& folder) { return folderOfWatch(wd, mask, folder); },
                [this](const QByteArray& path) {
                    // The folder moved from a watched one may not be watched
                    // itself, but folders below it may be; they went with it.
                    std::lock_guard lock(m_lock);
                    dropWatchesBelow(path, false);
                })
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
        // A rename half waiting for its pair sets how long the wait may be.
        int timeout = -1;
        InotifyDecoder::Clock::time_point until;
        if (m_decoder.deadline(until)) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - InotifyDecoder::Clock::now());
            timeout = int(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
        }
        const int n = ::epoll_wait(m_epoll, events, 4, timeout);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        for (int i = 0; i < n; ++i) {
            const int fd = events[i].data.fd;
            if (fd == m_stop)
                return;
            if (fd == m_inotify)
                readInotify();
            else if (fd == m_mounts) {
                // Read to the end so the next change marks the file again.
                char buf[4096];
                ::lseek(m_mounts, 0, SEEK_SET);
                while (::read(m_mounts, buf, sizeof buf) > 0) {
                }
                m_decoder.push({FileWatchEvent::MountsChanged, false, {}, {}});
            }
        }
        std::vector<FileWatchEvent> out;
        m_decoder.take(out, InotifyDecoder::Clock::now());
        if (!out.empty() && m_handler)
            m_handler(std::move(out));
    }
}

void FileWatch::readInotify()
{
    alignas(inotify_event) char buf[16384];
    while (true) {
        const ssize_t len = ::read(m_inotify, buf, sizeof buf);
        if (len <= 0)
            break;
        m_decoder.decode(buf, size_t(len), InotifyDecoder::Clock::now());
    }
}

bool FileWatch::folderOfWatch(int wd, uint32_t mask, QByteArray& folder)
{
    std::lock_guard lock(m_lock);
    const auto it = m_pathOfWatch.find(wd);
    if (it == m_pathOfWatch.end())
        return false;
    folder = it->second;
    if (mask & IN_IGNORED) {
        m_watchOfPath.erase(it->second);
        m_pathOfWatch.erase(it);
        return false;
    }
    if (mask & IN_MOVE_SELF) {
        // The watch would follow the folder to its new name while still
        // reporting the old path, and the old path could not be watched
        // again: the folder is gone from where it was watched, and so is
        // every watched folder below it.
        dropWatchesBelow(folder, true);
    }
    return true;
}

void FileWatch::dropWatchesBelow(const QByteArray& path, bool itself)
{
    auto drop = [this](std::map<QByteArray, int>::iterator it) {
        ::inotify_rm_watch(m_inotify, it->second);
        m_pathOfWatch.erase(it->second);
        return m_watchOfPath.erase(it);
    };
    if (itself) {
        const auto it = m_watchOfPath.find(path);
        if (it != m_watchOfPath.end())
            drop(it);
    }
    // Names such as "A-x" sort between "A" and "A/", so the folders below
    // start at the prefix itself.
    const QByteArray prefix = path.endsWith('/') ? path : path + '/';
    for (auto it = m_watchOfPath.lower_bound(prefix); it != m_watchOfPath.end() && it->first.startsWith(prefix);)
        it = drop(it);
}

// ---------------------------------------------------------------------------

void InotifyDecoder::decode(const char* buf, size_t len, Clock::time_point now)
{
    for (size_t off = 0; off + sizeof(inotify_event) <= len;) {
        inotify_event e;
        std::memcpy(&e, buf + off, sizeof e);
        const char* name = buf + off + sizeof(inotify_event);
        off += sizeof(inotify_event) + e.len;
        if (off > len)
            break;
        if (e.mask & IN_Q_OVERFLOW) {
            push({FileWatchEvent::Overflow, false, {}, {}});
            continue;
        }
        QByteArray folder;
        if (!m_folderOf(e.wd, e.mask, folder))
            continue;
        const bool isDir = e.mask & IN_ISDIR;
        // The name is padded with NULs to the record's length.
        const QByteArray path = e.len ? join(folder, QByteArray(name, qstrnlen(name, e.len)).constData()) : folder;
        if (e.mask & (IN_DELETE_SELF | IN_MOVE_SELF))
            push({FileWatchEvent::FolderGone, true, folder, {}});
        else if (e.mask & IN_CREATE)
            push({FileWatchEvent::Created, isDir, path, {}});
        else if (e.mask & IN_DELETE)
            push({FileWatchEvent::Deleted, isDir, path, {}});
        else if (e.mask & IN_MOVED_FROM) {
            if (isDir && m_folderMoved)
                m_folderMoved(path);
            // Stands as the entry that went until its pair comes.
            m_held.push_back({{FileWatchEvent::Deleted, isDir, path, {}}, e.cookie, true, now + PairWait});
        }
        else if (e.mask & IN_MOVED_TO) {
            // The record itself ends in a flexible name, which some
            // compilers refuse to capture: the cookie is taken alone.
            const uint32_t cookie = e.cookie;
            const auto from = std::find_if(m_held.begin(), m_held.end(),
                                           [cookie](const Held& h) { return h.waiting && h.cookie == cookie; });
            if (from != m_held.end()) {
                from->event.kind = FileWatchEvent::Renamed;
                from->event.newPath = path;
                from->waiting = false;
            } else {
                push({FileWatchEvent::Created, isDir, path, {}});  // moved in from elsewhere
            }
        } else if (e.mask & IN_ATTRIB)
            push({FileWatchEvent::Attributes, isDir, path, {}});
        else if (e.mask & IN_CLOSE_WRITE)
            push({FileWatchEvent::Written, isDir, path, {}});
    }
}

void InotifyDecoder::push(FileWatchEvent event)
{
    m_held.push_back({std::move(event), 0, false, {}});
}

void InotifyDecoder::take(std::vector<FileWatchEvent>& out, Clock::time_point now)
{
    while (!m_held.empty()) {
        Held& h = m_held.front();
        if (h.waiting && h.until > now)
            return;
        out.push_back(std::move(h.event));
        m_held.pop_front();
    }
}

bool InotifyDecoder::deadline(Clock::time_point& when) const
{
    for (const Held& h : m_held) {
        if (h.waiting) {
            when = h.until;
            return true;
        }
    }
    return false;
}
