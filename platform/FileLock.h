// An advisory lock that several Quavermint processes agree on: an exclusive
// flock on a small lock file that is never replaced, held for as long as the
// object lives. The fingerprint cache holds one from loading to saving, so
// that two runs sharing a cache never write over each other's files.
#pragma once

#include <QString>

#include <chrono>
#include <functional>
#include <memory>

namespace qm::platform {

class FileLock {
public:
    // Takes the lock on path (the file is made when missing), trying until
    // wait has passed or giveUp (when given) says to stop. None when it is
    // not held by then; error then says why.
    static std::unique_ptr<FileLock> Acquire(const QString& path, std::chrono::milliseconds wait,
                                             QString* error = nullptr, const std::function<bool()>& giveUp = {});
    ~FileLock();

    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    // Only Acquire makes a lock: it holds the descriptor that carries it.
    class Held {
        friend class FileLock;
        Held() = default;
    };
    FileLock(Held, int fd) : m_fd(fd) {}

private:
    int m_fd;
};

} // namespace qm::platform
