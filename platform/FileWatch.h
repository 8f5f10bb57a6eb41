// Watching folders for the folder browser: one thread with one epoll loop
// over one inotify descriptor, the mount table (a mount or unmount wakes it)
// and an eventfd that stops it. Raw inotify records become plain events;
// the two halves of a rename are paired by their cookie.
#pragma once

#include <QByteArray>

#include <chrono>
#include <cstdint>
#include <deque>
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

// How many leading bytes two paths (or item lists) share: where one folder
// has several names, the pairs that share most belong together.
qsizetype CommonPrefixLength(const QByteArray& a, const QByteArray& b);

// Raw inotify records to events, in the order they happened. The two halves
// of a rename are paired by their cookie. The kernel queues them one after
// the other, so a read may end between them: a half without its pair waits,
// holding back what came after it so the order is kept, until the pair comes
// or PairWait has passed; then it is an entry that moved out of every watched
// folder.
class InotifyDecoder {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds PairWait{50};
    // The folders a watch stands for: one folder reached by several paths
    // (a link, a bind mount) has one watch and every path hears its events.
    // False drops the record (a watch no longer kept). Sees every record's
    // mask first, so the owner can forget a watch that ended or whose folder
    // moved away.
    using FolderOf = std::function<bool(int wd, uint32_t mask, std::vector<QByteArray>& folders)>;

    // Told of a folder moved out of a watched folder (its path there), before
    // any later record is decoded.
    using FolderMoved = std::function<void(const QByteArray& path)>;

    explicit InotifyDecoder(FolderOf folderOf, FolderMoved folderMoved = {})
        : m_folderOf(std::move(folderOf)), m_folderMoved(std::move(folderMoved))
    {
    }
    // One buffer as read() filled it: whole records.
    void decode(const char* buf, size_t len, Clock::time_point now);
    // An event from elsewhere (the mount table), in its place after the rest.
    void push(FileWatchEvent event);
    // Moves out every event that may leave at `now`: all before the first
    // half still in its wait.
    void take(std::vector<FileWatchEvent>& out, Clock::time_point now);
    // When the first waiting half's wait ends; false when none waits.
    bool deadline(Clock::time_point& when) const;

private:
    struct Held {
        FileWatchEvent event;
        uint32_t cookie = 0;
        bool waiting = false;
        Clock::time_point until;
    };
    FolderOf m_folderOf;
    FolderMoved m_folderMoved;
    std::deque<Held> m_held;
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
    void readInotify();
    bool foldersOfWatch(int wd, uint32_t mask, std::vector<QByteArray>& folders);
    // Forgets the watches of every folder below `path` (and of `path` itself
    // when asked); m_lock held.
    void dropWatchesBelow(const QByteArray& path, bool itself);
    // Forgets one path of a watch, and the watch with its last path; m_lock held.
    void forgetPath(const QByteArray& path);

    Handler m_handler;
    InotifyDecoder m_decoder;  // the watch thread's alone
    int m_inotify = -1;
    int m_epoll = -1;
    int m_stop = -1;
    int m_mounts = -1;
    std::thread m_thread;
    std::mutex m_lock;  // guards the two maps
    std::unordered_map<int, std::vector<QByteArray>> m_pathsOfWatch;  // in the order they were added
    std::map<QByteArray, int> m_watchOfPath;
};
