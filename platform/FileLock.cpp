// The advisory file lock: flock on a lock file, polled until a deadline.
#include "platform/FileLock.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace qm::platform {

namespace {
// How often a waiting process tries again.
constexpr std::chrono::milliseconds kLockRetryInterval{50};
} // namespace

// Tries at least once, even with a wait of zero, since the deadline is looked at only after a
// failed attempt. Each failure path closes the descriptor; on success the returned object owns it.
std::unique_ptr<FileLock> FileLock::Acquire(const QString& path, std::chrono::milliseconds wait, QString* error,
                                            const std::function<bool()>& giveUp)
{
    // Without O_CLOEXEC a program started meanwhile would inherit the descriptor and keep the lock
    // held after this process closed its own.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
        if (error)
            *error = QStringLiteral("cannot open the lock file \"%1\": %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return nullptr;
    }
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
            return std::make_unique<FileLock>(Held(), fd);
        // Saved at once, because close() and giveUp() may overwrite errno.
        const int failure = errno;
        if (failure != EWOULDBLOCK && failure != EINTR) {
            ::close(fd);
            if (error)
                *error = QStringLiteral("cannot lock \"%1\": %2").arg(path, QString::fromLocal8Bit(std::strerror(failure)));
            return nullptr;
        }
        if (failure == EWOULDBLOCK && giveUp && giveUp()) {
            ::close(fd);
            if (error)
                *error = QStringLiteral("stopped while another run held \"%1\"").arg(path);
            return nullptr;
        }
        // Tries come about 50 ms apart, so a wait of 120 ms fails at the fourth, near 150 ms.
        if (failure == EWOULDBLOCK && std::chrono::steady_clock::now() >= deadline) {
            ::close(fd);
            if (error)
                *error = QStringLiteral("another run held \"%1\" for longer than %2 s")
                             .arg(path)
                             .arg(static_cast<double>(wait.count()) / 1000.0);
            return nullptr;
        }
        // An interrupted call (EINTR) says nothing about the holder, so it is repeated without a
        // pause.
        if (failure == EWOULDBLOCK)
            std::this_thread::sleep_for(kLockRetryInterval);
    }
}

// The file stays on disk: were it unlinked, a waiting process could lock the old inode while
// another locked a new file of the same name.
FileLock::~FileLock()
{
    ::close(m_fd);  // closing releases the lock
}

} // namespace qm::platform
