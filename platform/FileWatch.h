// Watching folders for the folder browser: one thread with one epoll loop
// over one inotify descriptor, the mount table (a mount or unmount wakes it)
// and an eventfd that stops it. Raw inotify records become plain events;
// the two halves of a rename are paired by their cookie.
#pragma once

#include <QByteArray>

#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <map>
#include <unordered_map>
#include <vector>

struct FileWatchEvent {
    enum Kind {
        Created,        // path: the new entry
        Deleted,        // path: the entry that went
        Renamed,        // path: old entry, newPath: new entry
        Attributes,     // path: the entry
        Written,        // path: a file closed after writing
        FolderGone,     // path: a watched folder deleted or moved away
        Overflow,       // events were lost: re-read every watched folder
        MountsChanged,  // the mount table changed
    };
    Kind kind = Created;
    bool isDirectory = false;
    QByteArray path;
    QByteArray newPath;
};

class FileWatch {
public:
    using Handler = std::function<void(std::vector<FileWatchEvent>&& events)>;
    // The handler runs on the watch thread.
    explicit FileWatch(Handler handler);
    ~FileWatch();
    FileWatch(const FileWatch&) = delete;
    FileWatch& operator=(const FileWatch&) = delete;

    bool isRunning() const { return m_inotify >= 0; }
    // Watches one folder (its entries, not its subfolders). False when it
    // cannot: a full watch table (ENOSPC) is logged once per folder.
    bool addFolder(const QByteArray& path);
    void removeFolder(const QByteArray& path);
    bool isWatched(const QByteArray& path);
    std::vector<QByteArray> folders();

private:
    void loop();
    void readInotify(std::vector<FileWatchEvent>& out);

    Handler m_handler;
    int m_inotify = -1;
    int m_epoll = -1;
    int m_stop = -1;
    int m_mounts = -1;
    std::thread m_thread;
    std::mutex m_lock;  // guards the two maps
    std::unordered_map<int, QByteArray> m_pathOfWatch;
    std::map<QByteArray, int> m_watchOfPath;
};
