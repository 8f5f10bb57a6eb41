// Following changes on disk for explorer controls: one process-wide hub that
// watches the folders the controls have listed (plus the desktop folder, the
// trash and the home folder), turns what the kernel reports into change
// events of the namespace, merges a burst into one batch after a quiet
// period, and hands the batch to every registered control on the GUI thread.
#pragma once

#include "shell/ShThreadManager.h"

#include <QObject>
#include <QSet>
#include <QTimer>

#include <atomic>
#include <map>
#include <set>
#include <memory>
#include <mutex>
#include <vector>

class FileWatch;
struct FileWatchEvent;
struct MountSnapshot;

enum TVXShellNotifyEvent : uint8_t {
    seRenameFolder = 0,
    seRenameItem,
    seAssocChanged,
    seAttributes,
    seCreate,
    seDelete,
    seDriveAdd,
    seDriveAddGUI,
    seDriveRemoved,
    seFreeSpace,
    seMediaInserted,
    seMediaRemoved,
    seMkDir,
    seNetShare,
    seNetUnshare,
    seRmDir,
    seServerDisconnect,
    seUpdateDir,
    seUpdateImage,
    seUpdateItem,
};

// The kind of a shell change code; false for a code that maps to none.
bool ShellChangeCodeToKind(uint32_t code, TVXShellNotifyEvent& kind);

class TVXShellEvent {
public:
    TVXShellEvent() = default;
    ~TVXShellEvent();
    TVXShellEvent(const TVXShellEvent&) = delete;
    TVXShellEvent& operator=(const TVXShellEvent&) = delete;

    int32_t Param1 = 0;
    int32_t Param2 = 0;
    bool OwnsPIDLs = false;
    bool FolderGone = false;
    PItemIDList PIDL1 = nullptr;
    PItemIDList PIDL2 = nullptr;
    PItemIDList ParentPIDL1 = nullptr;
    PItemIDList ParentPIDL2 = nullptr;
    TVXShellNotifyEvent Kind = seUpdateDir;
    bool Handled = false;

    // Own copies of both lists and of their parents.
    static TVXShellEvent* Make(TVXShellNotifyEvent kind, PCItemIDList pidl1, PCItemIDList pidl2,
                               int32_t param1 = 0, int32_t param2 = 0);
};

// A batch: reference counted, released once by every receiver.
class TVXShellEventList {
public:
    TVXShellEventList() { Items.reserve(50); }
    ~TVXShellEventList() { FreeItems(); }
    std::mutex Lock;  // guards Items
    std::vector<TVXShellEvent*> Items;
    std::atomic<int32_t> RefCount{0};
    int32_t ID = 0;
    void FreeItems();
    void Release();
};

int CompareEventKinds(const TVXShellEvent* a, const TVXShellEvent* b);

// A control that takes change batches.
class IVXShellNotify {
public:
    virtual ~IVXShellNotify() = default;
    virtual bool CanProcessShellNotify() = 0;
    // Handles the batch and releases it once.
    virtual void DeliverShellNotify(TVXShellEventList* list) = 0;
    virtual bool HasNotifyWindow() const { return true; }
    // The content of the control's watched folder changed (kernel-only controls).
    virtual void KernelChangeNotify() {}
};

// Kinds of content change a control may ask for.
enum TVXKernelNotifyFilter : uint8_t {
    knFileName = 1u << 0,
    knDirName = 1u << 1,
    knAttributes = 1u << 2,
    knSize = 1u << 3,
    knLastWrite = 1u << 4,
    knLastAccess = 1u << 5,
    knCreation = 1u << 6,
    knSecurity = 1u << 7,
};
uint32_t KernelFilterToMask(uint8_t filter);

// What a new mount table means for Computer: drives and media added or gone.
std::vector<std::pair<TVXShellNotifyEvent, QByteArray>> MountChangeEvents(const MountSnapshot* before,
                                                                        const MountSnapshot& after);

class TVXChangeNotifier;

// Where the dispatch thread hands its batches; cut off when the notifier
// goes, so a batch is then released instead of reaching a freed notifier.
class TBatchSink {
public:
    explicit TBatchSink(TVXChangeNotifier* notifier) : FNotifier(notifier) {}
    void Post(TVXShellEventList* list);
    void Detach();

private:
    std::mutex FLock;  // guards FNotifier
    TVXChangeNotifier* FNotifier;
};

class TVXChangeDispatchThread : public TCommonThread {
public:
    explicit TVXChangeDispatchThread(TVXChangeNotifier* notifier);
    ~TVXChangeDispatchThread() override;
    void Execute() override;
    void AddEvent(TVXShellNotifyEvent kind, PCItemIDList pidl1, PCItemIDList pidl2, int32_t param1 = 0,
                  int32_t param2 = 0, bool folderGone = false);
    std::atomic<bool> Filtered{true};
    // The quiet period and its cap after the first event of a burst.
    static std::atomic<int> DispatchDelayMs;
    static std::atomic<int> DispatchCapMs;
    std::shared_ptr<class TBatchSink> Post;  // to the GUI thread
    // The virtual Trash, then the home trash's folder and the trash folders
    // of the disks that stay.
    std::vector<QByteArray> RecycleBinPIDLs() const;
    // Looks for the trash folders again (a disk mounted since, a disk's
    // first trash); true when the list changed.
    bool FindRecycleBins();

private:
    void queue(TVXShellNotifyEvent kind, PCItemIDList pidl1, PCItemIDList pidl2, int32_t param1, int32_t param2);
    // Queues the event unless one of the same kind and item waits already.
    void queueUnlessQueued(TVXShellNotifyEvent kind, PCItemIDList pidl1, PCItemIDList pidl2, int32_t param1,
                           int32_t param2);
    static QByteArray queueKey(TVXShellNotifyEvent kind, PCItemIDList pidl1, int32_t param1);
    std::mutex FQueueLock;  // guards FQueue and FQueuedKeys
    std::vector<TVXShellEvent*> FQueue;
    QSet<QByteArray> FQueuedKeys;  // queueKey of every queued event
    std::mutex FNewEventLock;  // guards FNewEvent
    bool FNewEvent = false;
    mutable std::mutex FRecycleLock;  // guards FRecycleBinPIDLs
    std::vector<QByteArray> FRecycleBinPIDLs;  // the virtual trash first
};

class TVXChangeNotifier : public QObject {
public:
    TVXChangeNotifier();
    ~TVXChangeNotifier() override;

    void NotifyChange(TVXShellNotifyEvent kind, PCItemIDList pidl1, PCItemIDList pidl2);
    bool GetFiltered();
    void SetFiltered(bool value);
    bool GetMapPersonalFolder() const { return FMapPersonalFolder; }
    void SetMapPersonalFolder(bool value) { FMapPersonalFolder = value; }
    bool ChangeWatchedPath(IVXShellNotify* control, const QString& path);
    // A change reported by code, as the platform's notifications would.
    void PostShellNotify(uint32_t code, PCItemIDList pidl1, PCItemIDList pidl2);
    bool RegisterKernelChangeNotify(IVXShellNotify* control, uint8_t filter);
    void RegisterKernelSpecialFolderWatch(int csidl);
    bool RegisterShellChangeNotify(IVXShellNotify* control);
    void StripDuplicates(std::vector<TVXShellEvent*>& events);
    bool UnRegisterKernelChangeNotify(IVXShellNotify* control);
    bool UnRegisterShellChangeNotify(IVXShellNotify* control);
    void UnRegisterAll(IVXShellNotify* control);
    void UnRegisterAllControls();

    // The folders whose children a control shows: watched while registered
    // at least once (a count per list).
    void WatchFolder(PCItemIDList folder);
    void UnwatchFolder(PCItemIDList folder);

    // Hands the batches already on their way to the GUI thread to the
    // controls now.
    void DeliverQueuedBatches() { drainBatches(); }
    // How many batches wait for the GUI thread to hand them on: a caller
    // that keeps that thread busy can wait until one is there.
    int BatchesOnTheWay();

    bool HasDispatchThread() const { return FDispatch != nullptr; }
    bool HasWatcher() const { return bool(FWatch); }
    std::vector<QByteArray> WatchedPaths();
    // How many events the watcher has read and handed on since the notifier
    // began (each counted once its calls to the GUI thread are queued), and
    // how often the watch set was rebuilt: a caller that keeps the GUI thread
    // busy can wait for the one and then see what the other made of it.
    uint64_t WatchEventsRead() const { return FWatchEventsRead; }
    uint64_t WatchSetRebuilds() const { return FWatchSetRebuilds; }

    struct ControlEntry {
        IVXShellNotify* Control = nullptr;
        bool ShellRegistered = false;
        bool KernelRegistered = false;
        QString WatchedPath;
        uint8_t KernelFilter = 0;
    };
    // The registered controls, held for a caller that walks them: every
    // registration waits until UnlockControls, so register nothing meanwhile.
    std::vector<ControlEntry>& LockControls();
    void UnlockControls();

private:

    TVXChangeDispatchThread* dispatch();
    void ensureWatcher();
    void freeIdleThreads();
    void rebuildWatchSet();
    void onWatchEvents(std::vector<FileWatchEvent>&& events);
    // What the watch thread asks of the GUI thread: rebuild the watch set,
    // look for the trash folders again.
    enum FollowUp : int { fuRebuild = 1, fuFindTrash = 2 };
    void queueFollowUp(int what);
    void runFollowUps();
    void fanOut(TVXShellEventList* list);
    void deliverContentMessages();
    ControlEntry* find(IVXShellNotify* control);

    std::mutex FControlsLock;  // guards FControls
    std::vector<ControlEntry> FControls;
    int FShellClients = 0;
    int FKernelClients = 0;
    bool FMapPersonalFolder = true;
    TVXChangeDispatchThread* FDispatch = nullptr;
    std::unique_ptr<FileWatch> FWatch;
    std::shared_ptr<TBatchSink> FPost;
    std::mutex FPendingLock;  // guards FPending
    std::vector<TVXShellEventList*> FPending;  // batches on their way to the GUI thread
    friend class TBatchSink;
    void queueBatch(TVXShellEventList* list);
    void drainBatches();
    std::atomic<int32_t> FNextListID{0};
    std::atomic<int> FFollowUps{0};  // FollowUp bits asked for since the queued call last ran
    std::atomic<uint64_t> FWatchEventsRead{0};
    std::atomic<uint64_t> FWatchSetRebuilds{0};
    std::mutex FContentLock;  // guards FContentPending
    std::set<IVXShellNotify*> FContentPending;  // kernel-only controls to tell, once each

    std::mutex FWatchLock;  // guards the maps below (read by the watch thread)
    std::map<QByteArray, int> FFolderCounts;               // list bytes -> registrations
    std::multimap<QByteArray, QByteArray> FListsOfPath;    // raw path -> lists shown for it
    std::map<QByteArray, std::vector<std::pair<IVXShellNotify*, uint8_t>>> FKernelPaths;  // raw path -> kernel-only controls and their filters
    std::vector<int> FSpecialFolders;
    std::shared_ptr<const MountSnapshot> FMounts;
};

TVXChangeNotifier* ChangeNotifier();
// What the program's own file actions changed, told to the notifier when
// one runs (so they show even outside the watched folders).
void NotifyShellChange(TVXShellNotifyEvent kind, PCItemIDList pidl1, PCItemIDList pidl2);
void FreeChangeNotifier();

// Redelivers batches that a busy control handed back, every 103 ms until
// every registered tree is ready.
class TShellNotifyManager : public QObject {
public:
    TShellNotifyManager();
    ~TShellNotifyManager() override;
    void AddTree(IVXShellNotify* tree);
    void RemoveTree(IVXShellNotify* tree);
    bool AllTreesReady();
    // True when no registered explorer control is busy (also when none is registered).
    bool AllTreesIdle();
    void QueueForRedelivery(TVXShellEventList* list);
    // Delivers the waiting batches now, when every tree can take them.
    void RedeliverNow() { redeliver(); }
    void ReleaseQueuedLists();
    int QueuedCount();

private:
    void redeliver();
    bool idleLocked();
    std::mutex FLock;  // guards FQueued and FTrees
    std::vector<TVXShellEventList*> FQueued;
    std::vector<IVXShellNotify*> FTrees;
    QTimer FTimer;
};

TShellNotifyManager* ShellNotifyManager();
void FreeShellNotifyManager();
