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

QByteArray childPath(const QByteArray& folder, const char* name)
{
    return folder == "/" ? "/" + QByteArray(name) : folder + "/" + QByteArray(name);
}

} // namespace

qsizetype CommonPrefixLength(const QByteArray& a, const QByteArray& b)
{
    qsizetype n = 0;
    while (n < a.size() && n < b.size() && a[n] == b[n])
        ++n;
    return n;
}

FileWatch::FileWatch(Handler handler)
    : m_handler(std::move(handler))
    , m_decoder([this](int wd, uint32_t mask, std::vector<QByteArray>& folders) { return foldersOfWatch(wd, mask, folders); },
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
    // Asked again for a path already followed: the path may lead to another
    // folder by now (a link pointed elsewhere, a folder moved over it while
    // the old one lives on), and the old watch would go on hearing that one.
    const auto known = m_watchOfPath.find(path);
    const int wd = ::inotify_add_watch(m_inotify, path.constData(), kFolderMask);
    if (wd < 0) {
        if (known != m_watchOfPath.end())
            return true;
        if (errno == ENOSPC)
            qWarning("FileWatch: the inotify watch table is full; %s is not followed", path.constData());
        return false;
    }
    if (known != m_watchOfPath.end()) {
        if (known->second == wd)
            return true;
        forgetPath(path);
    }
    // Paths of one folder (a link, a bind mount) share the kernel's watch;
    // each of them hears what happens there.
    m_pathsOfWatch[wd].push_back(path);
    m_watchOfPath[path] = wd;
    return true;
}

void FileWatch::removeFolder(const QByteArray& path)
{
    std::lock_guard lock(m_lock);
    forgetPath(path);
}

void FileWatch::forgetPath(const QByteArray& path)
{
    const auto it = m_watchOfPath.find(path);
    if (it == m_watchOfPath.end())
        return;
    const int wd = it->second;
    m_watchOfPath.erase(it);
    const auto paths = m_pathsOfWatch.find(wd);
    if (paths == m_pathsOfWatch.end())
        return;
    paths->second.erase(std::remove(paths->second.begin(), paths->second.end(), path), paths->second.end());
    if (paths->second.empty()) {
        ::inotify_rm_watch(m_inotify, wd);
        m_pathsOfWatch.erase(paths);
    }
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
        // A rename's second half may already wait in the queue when this
        // thread was kept off the processor past the pairing time: read it
        // before a half is given up as an entry that went.
        InotifyDecoder::Clock::time_point due;
        if (m_decoder.deadline(due) && due <= InotifyDecoder::Clock::now())
            readInotify();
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

bool FileWatch::foldersOfWatch(int wd, uint32_t mask, std::vector<QByteArray>& folders)
{
    std::lock_guard lock(m_lock);
    const auto it = m_pathsOfWatch.find(wd);
    if (it == m_pathsOfWatch.end())
        return false;
    folders = it->second;
    if (mask & IN_IGNORED) {
        for (const QByteArray& path : folders)
            m_watchOfPath.erase(path);
        m_pathsOfWatch.erase(it);
        return false;
    }
    if (mask & IN_MOVE_SELF) {
        // The watch would follow the folder to its new name while still
        // reporting the old paths, and the old paths could not be watched
        // again: the folder is gone from where it was watched, and so is
        // every watched folder below it.
        for (const QByteArray& path : folders)
            dropWatchesBelow(path, true);
    }
    return true;
}

void FileWatch::dropWatchesBelow(const QByteArray& path, bool itself)
{
    if (itself)
        forgetPath(path);
    // Names such as "A-x" sort between "A" and "A/", so the folders below
    // start at the prefix itself.
    const QByteArray prefix = path.endsWith('/') ? path : path + '/';
    std::vector<QByteArray> below;
    for (auto it = m_watchOfPath.lower_bound(prefix); it != m_watchOfPath.end() && it->first.startsWith(prefix); ++it)
        below.push_back(it->first);
    for (const QByteArray& p : below)
        forgetPath(p);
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
        std::vector<QByteArray> folders;
        if (!m_folderOf(e.wd, e.mask, folders))
            continue;
        const bool isDir = e.mask & IN_ISDIR;
        // The name is padded with NULs to the record's length.
        const QByteArray entry = e.len ? QByteArray(name, qstrnlen(name, e.len)) : QByteArray();
        const auto pathIn = [&entry](const QByteArray& folder) {
            return entry.isEmpty() ? folder : childPath(folder, entry.constData());
        };
        if (e.mask & IN_MOVED_TO) {
            // The record itself ends in a flexible name, which some
            // compilers refuse to capture: the cookie is taken alone.
            const uint32_t cookie = e.cookie;
            for (const QByteArray& folder : folders) {
                // With several paths on either side, each new path pairs with
                // the old one it shares most of its path with (the same link
                // or mount), so a rename stays a rename under every path.
                const QByteArray to = pathIn(folder);
                auto from = m_held.end();
                qsizetype shared = -1;
                for (auto it = m_held.begin(); it != m_held.end(); ++it) {
                    if (!it->waiting || it->cookie != cookie)
                        continue;
                    const qsizetype n = CommonPrefixLength(it->event.path, to);
                    if (n > shared) {
                        shared = n;
                        from = it;
                    }
                }
                if (from != m_held.end()) {
                    from->event.kind = FileWatchEvent::Renamed;
                    from->event.newPath = to;
                    from->waiting = false;
                } else {
                    push({FileWatchEvent::Created, isDir, to, {}});  // moved in from elsewhere
                }
            }
            // The source folder had more paths than this one: the rest of
            // its halves are entries that went, with no pair left to wait for.
            for (Held& h : m_held) {
                if (h.waiting && h.cookie == cookie)
                    h.waiting = false;
            }
            continue;
        }
        for (const QByteArray& folder : folders) {
            const QByteArray path = pathIn(folder);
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
            } else if (e.mask & IN_ATTRIB)
                push({FileWatchEvent::Attributes, isDir, path, {}});
            else if (e.mask & IN_CLOSE_WRITE)
                push({FileWatchEvent::Written, isDir, path, {}});
        }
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
