// The change notifier: watch set, event folding, quiet-period batching and
// delivery to the controls.
#include "shell/VXShellNotifier.h"

#include "platform/FileWatch.h"
#include "platform/MountTable.h"
#include "platform/ShellFolder.h"
#include "platform/ShellItemIds.h"
#include "platform/Trash.h"
#include "shell/DODevizOzevuzuzu.h"

#include <QFile>
#include <QFileInfo>
#include <QMetaObject>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>

using namespace shellids;

namespace {

// Turns file and mount changes into shell events and brings them to registered controls in
// batches. The watch thread maps each changed path to the item lists that show its folder and
// passes events to the dispatch thread, which folds them, waits for a quiet period and posts one
// counted list. The notifier takes that list on the GUI thread and hands a share to each
// registered control with a window. Lists a busy tree cannot take yet wait in a second manager,
// which offers them again on a timer. The watch set is recomputed whenever registrations or shown
// folders change.
TCommonPIDLManager g_pidls;

// Strips the last item from a private copy, so the caller's list stays as it was. The result
// belongs to the caller, who frees it with std::free; a null list gives null.
PItemIDList parentOf(PCItemIDList p)
{
    if (!p)
        return nullptr;
    PItemIDList copy = g_pidls.CopyPIDL(p);
    return g_pidls.StripLastID(copy);
}

// The temporary parent list is freed here, after its bytes are copied into the returned array.
QByteArray parentBytes(const QByteArray& list)
{
    PItemIDList p = parentOf(reinterpret_cast<PCItemIDList>(list.constData()));
    const QByteArray out = PIDLToBytes(p);
    std::free(p);
    return out;
}

QByteArray childList(const QByteArray& folder, const QByteArray& name, bool isFolder)
{
    return JoinLists(folder, MakeList({EntryItem(name, isFolder)}));
}

// With no slash, lastIndexOf gives -1 and the whole path comes back.
QByteArray baseName(const QByteArray& path)
{
    return path.mid(path.lastIndexOf('/') + 1);
}

// "/a/b" gives "/a". A slash at position 0, as in "/a", or no slash at all gives "/", so the
// result is not empty for an entry of the root.
QByteArray folderOf(const QByteArray& path)
{
    const qsizetype slash = path.lastIndexOf('/');
    return slash <= 0 ? QByteArray("/") : path.left(slash);
}

// QFileInfo follows symbolic links, so a link to a folder counts as a folder. A path that no
// longer exists gives false, which is why deleted items have to rely on the watcher's own
// directory hint.
bool isDirectoryPath(const QByteArray& path)
{
    return QFileInfo(QFile::decodeName(path)).isDir();
}

} // namespace

// ---------------------------------------------------------------------------

bool ShellChangeCodeToKind(uint32_t code, TVXShellNotifyEvent& kind)
{
    // Codes are compared whole, not as bit masks: 0x3 matches neither 0x1 nor 0x2. For a code not
    // in the table the function returns false and leaves kind untouched.
    static const struct { uint32_t code; TVXShellNotifyEvent kind; } kMap[] = {
        {0x20000, seRenameFolder}, {0x1, seRenameItem}, {0x8000000, seAssocChanged}, {0x800, seAttributes},
        {0x2, seCreate}, {0x4, seDelete}, {0x100, seDriveAdd}, {0x10000, seDriveAddGUI}, {0x80, seDriveRemoved},
        {0x40000, seFreeSpace}, {0x20, seMediaInserted}, {0x40, seMediaRemoved}, {0x8, seMkDir},
        {0x200, seNetShare}, {0x400, seNetUnshare}, {0x10, seRmDir}, {0x4000, seServerDisconnect},
        {0x1000, seUpdateDir}, {0x8000, seUpdateImage}, {0x2000, seUpdateItem},
    };
    for (const auto& m : kMap) {
        if (m.code == code) {
            kind = m.kind;
            return true;
        }
    }
    return false;
}

// Compares two mount snapshots by mount point alone, so a disk mounted in both gives no event even
// if its other details differ. Without an earlier snapshot each mount in the new one counts as
// added.
std::vector<std::pair<TVXShellNotifyEvent, QByteArray>> MountChangeEvents(const MountSnapshot* before,
                                                                        const MountSnapshot& after)
{
    std::vector<std::pair<TVXShellNotifyEvent, QByteArray>> out;
    auto item = [](const MountEntry& m) { return MakeList({VirtualItem(vfComputer), AnchorItem(m.mountPoint)}); };
    for (const MountEntry& m : after.mounts) {
        if (!before || !before->find(m.mountPoint))
            out.emplace_back(m.removable ? seMediaInserted : seDriveAdd, item(m));
    }
    // A mount that went away is described by its old entry, the only one left that tells whether
    // it was removable.
    if (before) {
        for (const MountEntry& m : before->mounts) {
            if (!after.find(m.mountPoint))
                out.emplace_back(m.removable ? seMediaRemoved : seDriveRemoved, item(m));
        }
    }
    return out;
}

// Copies the low seven bits to the same places, so 0x05 keeps bits 0 and 2, and adds 0x100 when
// knSecurity is set.
uint32_t KernelFilterToMask(uint8_t filter)
{
    uint32_t mask = 0;
    for (int bit = 0; bit < 7; ++bit) {
        if (filter & (1u << bit))
            mask |= 1u << bit;
    }
    if (filter & knSecurity)
        mask |= 0x100;
    return mask;
}

// Frees the four lists only when the event owns them; with the flag clear they are left alone.
// Null lists need no test, since std::free ignores null.
TVXShellEvent::~TVXShellEvent()
{
    if (OwnsPIDLs) {
        for (PItemIDList p : {PIDL1, PIDL2, ParentPIDL1, ParentPIDL2})
            std::free(p);
    }
}

// Copies both lists and derives their parents, so the caller may free or reuse its own lists as
// soon as this returns. Events queued on another thread depend on that.
TVXShellEvent* TVXShellEvent::Make(TVXShellNotifyEvent kind, PCItemIDList pidl1, PCItemIDList pidl2, int32_t param1,
                                   int32_t param2)
{
    auto* e = new TVXShellEvent();
    e->Kind = kind;
    e->Param1 = param1;
    e->Param2 = param2;
    e->PIDL1 = g_pidls.CopyPIDL(pidl1);
    e->PIDL2 = g_pidls.CopyPIDL(pidl2);
    e->ParentPIDL1 = parentOf(pidl1);
    e->ParentPIDL2 = parentOf(pidl2);
    e->OwnsPIDLs = true;
    return e;
}

// Entries must not be null, since the flag is written before the delete. Each slot is cleared as
// it goes, and the vector is emptied under the same lock.
void TVXShellEventList::FreeItems()
{
    std::lock_guard lock(Lock);
    for (TVXShellEvent*& e : Items) {
        e->OwnsPIDLs = true;  // the list frees every list of its events
        delete e;
        e = nullptr;
    }
    Items.clear();
}

// Gives back one share, and the last one deletes the list. A caller must not touch the list after
// its own release.
void TVXShellEventList::Release()
{
    if (--RefCount <= 0)
        delete this;
}

// Orders events by the numeric value of their kind. A null on either side compares as equal.
int CompareEventKinds(const TVXShellEvent* a, const TVXShellEvent* b)
{
    if (!a || !b)
        return 0;
    return int(a->Kind) - int(b->Kind);
}

// ---------------------------------------------------------------------------

std::atomic<int> TVXChangeDispatchThread::DispatchDelayMs{250};
// Upper limit for collecting one batch, tested after each sleep. With a delay of 250 and a cap of
// 2000, a folder written to without pause is reported after about eight sleeps.
std::atomic<int> TVXChangeDispatchThread::DispatchCapMs{2000};

// The trash folders are looked up before dispatch() resumes the thread, so the list has its first
// entry by the time AddEvent reads it.
TVXChangeDispatchThread::TVXChangeDispatchThread(TVXChangeNotifier*) : TCommonThread(true)
{
    FindRecycleBins();
}

// Returns a copy made under the lock, so the caller can walk it while FindRecycleBins puts a new
// list in place.
std::vector<QByteArray> TVXChangeDispatchThread::RecycleBinPIDLs() const
{
    std::lock_guard lock(FRecycleLock);
    return FRecycleBinPIDLs;
}

// Builds the list of trash folders from scratch and returns true only if it differs from the
// stored one, which tells the caller to rebuild the watch set. The lookups run without the lock,
// which is held just for the comparison and the exchange.
bool TVXChangeDispatchThread::FindRecycleBins()
{
    // The virtual Trash must stay the first entry: AddEvent takes front() as the virtual Trash,
    // and rebuildWatchSet skips the first entry because it adds that one itself.
    std::vector<QByteArray> found{MakeList({VirtualItem(vfTrash)})};
    auto add = [&found](const QByteArray& path) {
        const QByteArray list = CanonicalPathToIdList(QFile::decodeName(path));
        if (!list.isEmpty() && std::find(found.begin(), found.end(), list) == found.end())
            found.push_back(list);
    };
    add(ShellPlaces::TrashFiles());
    // Files trashed on another disk go to that disk's own trash folder; only
    // the disks that stay (not removable, not on the network) are followed.
    std::vector<QByteArray> tops{"/"};
    for (const MountEntry& m : MountTable::Current()->mounts) {
        if (!m.removable && !m.remote)
            tops.push_back(m.mountPoint);
    }
    for (const QByteArray& top : tops) {
        for (const QByteArray& files : qm::trash::TopTrashFilesFolders(top))
            add(files);
    }
    std::lock_guard lock(FRecycleLock);
    if (found == FRecycleBinPIDLs)
        return false;
    FRecycleBinPIDLs = std::move(found);
    return true;
}

// Events still in the queue have not gone into a batch list yet, so they have no other owner and
// are deleted here.
TVXChangeDispatchThread::~TVXChangeDispatchThread()
{
    std::lock_guard lock(FQueueLock);
    for (TVXShellEvent* e : FQueue)
        delete e;
    FQueue.clear();
    FQueuedKeys.clear();
}

// One key per kind and item (per kind and value for free-space events), so
// that a burst of a hundred thousand items is folded without a scan per event.
QByteArray TVXChangeDispatchThread::queueKey(TVXShellNotifyEvent kind, PCItemIDList pidl1, int32_t param1)
{
    QByteArray key(1, char(kind));
    // Free-space events come without items, so their first value stands in for the item; keyed by
    // item, they would all look alike.
    if (kind == seFreeSpace)
        key.append(reinterpret_cast<const char*>(&param1), sizeof param1);
    else
        key.append(PIDLToBytes(pidl1));
    return key;
}

// Adds the event unless one with the same key waits for the next batch, in which case the earlier
// one stays and the later one's second item and values are dropped. The early return needs no
// trigger, because the event that put the key there triggers the thread itself.
void TVXChangeDispatchThread::queueUnlessQueued(TVXShellNotifyEvent kind, PCItemIDList pidl1, PCItemIDList pidl2,
                                                int32_t param1, int32_t param2)
{
    {
        std::lock_guard lock(FQueueLock);
        const QByteArray key = queueKey(kind, pidl1, param1);
        if (FQueuedKeys.contains(key))
            return;
        FQueuedKeys.insert(key);
        FQueue.push_back(TVXShellEvent::Make(kind, pidl1, pidl2, param1, param2));
    }
    TriggerEvent();
}

// Adds the event without folding, yet still records its key, so that a later queueUnlessQueued for
// the same kind and item finds it.
void TVXChangeDispatchThread::queue(TVXShellNotifyEvent kind, PCItemIDList pidl1, PCItemIDList pidl2, int32_t param1,
                                    int32_t param2)
{
    {
        std::lock_guard lock(FQueueLock);
        FQueuedKeys.insert(queueKey(kind, pidl1, param1));
        FQueue.push_back(TVXShellEvent::Make(kind, pidl1, pidl2, param1, param2));
    }
    TriggerEvent();
}

// With Filtered off, events are queued as they come. With it on, creations, deletions and moves
// between folders become seUpdateDir of the parent, through a second call of this method that
// reaches the folding at the end. A thousand files made in one folder before the batch leaves thus
// give one seUpdateDir.
void TVXChangeDispatchThread::AddEvent(TVXShellNotifyEvent kind, PCItemIDList pidl1, PCItemIDList pidl2,
                                       int32_t param1, int32_t param2, bool /*folderGone*/)
{
    // Tells Execute that the burst goes on. It is also set for events that were folded away, since
    // they too show that the folder is not quiet yet.
    auto markNew = [this] {
        std::lock_guard lock(FNewEventLock);
        FNewEvent = true;
    };
    if (!Filtered) {
        queue(kind, pidl1, pidl2, param1, param2);
        markNew();
        return;
    }
    switch (kind) {
    case seRenameFolder:
    case seRenameItem: {
        PItemIDList p1 = parentOf(pidl1), p2 = parentOf(pidl2);
        const bool sameFolder = ILIsEqual(p1, p2);
        // A move between folders changes both, so both are re-read. A rename inside one folder
        // stays a rename and keeps the link between the old and the new name.
        if (!sameFolder) {
            AddEvent(seUpdateDir, p1, p1);
            AddEvent(seUpdateDir, p2, p2);
        }
        std::free(p1);
        std::free(p2);
        if (!sameFolder) {
            markNew();
            return;
        }
        // Queued as it is: folding it with an earlier rename of the same old name (a->b, c->a, a->d) would
        // lose where the item went.
        queue(kind, pidl1, pidl2, param1, param2);
        markNew();
        return;
    }
    case seCreate:
    case seDelete:
    case seMkDir:
    case seRmDir: {
        PItemIDList p = parentOf(pidl1);
        AddEvent(seUpdateDir, p, p);
        std::free(p);
        markNew();
        return;
    }
    default:
        break;
    }
    // Trash folders are stored as bytes, so the item is turned into bytes once and compared with
    // the whole set.
    const QByteArray b1 = PIDLToBytes(pidl1);
    QByteArray virtualTrash;
    bool inTrash;
    {
        std::lock_guard lock(FRecycleLock);
        virtualTrash = FRecycleBinPIDLs.front();
        inTrash = std::find(FRecycleBinPIDLs.begin(), FRecycleBinPIDLs.end(), b1) != FRecycleBinPIDLs.end()
               && !b1.isEmpty();
    }
    // A change in one disk's trash folder also changes what the virtual Trash shows, so both are
    // updated. If the folder is the virtual Trash itself, the second pass has the same key and
    // folds into the first.
    if (kind == seUpdateDir && inTrash) {
        for (const QByteArray& folder : {b1, virtualTrash}) {
            const auto* f = reinterpret_cast<PCItemIDList>(folder.constData());
            queueUnlessQueued(seUpdateDir, f, f, 0, 0);
        }
    } else if (kind == seUpdateItem && inTrash) {
        // dropped: the trash folder's own update covers it
    } else {
        // Only the same change of the same item folds: an attribute change or
        // a write reaches the tree also while its folder's re-read is queued,
        // since that re-read keeps the nodes it already has as they were.
        queueUnlessQueued(kind, pidl1, pidl2, param1, param2);
    }
    markNew();
}

// Sleeps until an event arrives, collects until the burst ends, then takes the whole queue as one
// list and passes it to the sink. Terminated is tested after the wait and between sleeps, so a
// stop request waits for at most the current sleep before the collecting ends.
void TVXChangeDispatchThread::Execute()
{
    using clock = std::chrono::steady_clock;
    while (!Terminated) {
        WaitEvent();
        if (Terminated)
            break;
        try {
            // Wait for a quiet period, but never longer than the cap after
            // the burst began: a folder written to without pause still shows.
            const auto burstStart = clock::now();
            while (!Terminated) {
                std::this_thread::sleep_for(std::chrono::milliseconds(DispatchDelayMs.load()));
                bool fresh;
                {
                    std::lock_guard lock(FNewEventLock);
                    fresh = FNewEvent;
                    FNewEvent = false;
                }
                // With a delay of 250, events at 0 and 300 ms keep the flag set at the checks at
                // 250 and 500 ms; the check at 750 ms finds nothing new and the batch leaves.
                if (!fresh || clock::now() - burstStart >= std::chrono::milliseconds(DispatchCapMs.load()))
                    break;
            }
            auto* list = new TVXShellEventList();
            {
                // The event is reset under the same lock that takes the queue. Anything queued
                // later triggers it again after the lock is released; a reset outside the lock
                // could wipe out that trigger and leave the new event waiting for the next one.
                std::lock_guard lock(FQueueLock);
                ResetEvent();
                list->Items = std::move(FQueue);
                FQueue.clear();
                FQueuedKeys.clear();
            }
            // An event is pushed first and triggers afterwards, so a late trigger can wake the
            // thread for an event the previous batch already took. The round then finds nothing
            // and is dropped.
            if (list->Items.empty()) {
                delete list;
                continue;
            }
            // This first reference travels with the list through the sink and the pending queue,
            // and fanOut gives it back at the end.
            list->RefCount = 1;
            if (Post)
                Post->Post(list);
            else
                list->Release();
        } catch (...) {
            // An exception ends this round only; the thread goes back to waiting for the next
            // event.
            continue;
        }
    }
}

// ---------------------------------------------------------------------------

void TBatchSink::Post(TVXShellEventList* list)
{
    // The lock is held during the whole hand-over, so Detach cannot return while a batch is still
    // being passed to the notifier.
    std::lock_guard lock(FLock);
    if (FNotifier)
        FNotifier->queueBatch(list);
    else
        list->Release();
}

// Once this returns, later batches are released by the sink instead of reaching the notifier.
void TBatchSink::Detach()
{
    std::lock_guard lock(FLock);
    FNotifier = nullptr;
}

// The sink is shared with the dispatch thread, so whichever side goes first leaves the other with
// a valid sink.
TVXChangeNotifier::TVXChangeNotifier() : FPost(std::make_shared<TBatchSink>(this)) {}

// The order matters. Detaching the sink stops new batches, then the watcher goes, because its
// callback uses the dispatch thread, and then that thread is freed. After that nothing adds to the
// pending batches, and those left are released. Calls still queued for this object are discarded
// by Qt when it is destroyed.
TVXChangeNotifier::~TVXChangeNotifier()
{
    FPost->Detach();
    FWatch.reset();
    TCommonThread* d = FDispatch;
    FDispatch = nullptr;
    TCommonThread::FreeThread(d);
    std::lock_guard lock(FPendingLock);
    for (TVXShellEventList* list : FPending)
        list->Release();
    FPending.clear();
}

// Runs on the dispatch thread. If three batches arrive before the GUI thread gets round to them,
// the first one posts a call and that call drains all three.
void TVXChangeNotifier::queueBatch(TVXShellEventList* list)
{
    bool first;
    {
        std::lock_guard lock(FPendingLock);
        first = FPending.empty();
        FPending.push_back(list);
    }
    // One hop to the GUI thread per run of batches; the batches wait here,
    // where the destructor finds them.
    if (first)
        QMetaObject::invokeMethod(this, [this] { drainBatches(); }, Qt::QueuedConnection);
}

// Counts the batches waiting for the GUI thread; one already being fanned out has left the queue
// and is not included.
int TVXChangeNotifier::BatchesOnTheWay()
{
    std::lock_guard lock(FPendingLock);
    return int(FPending.size());
}

// Takes one batch at a time and lets go of the lock before fanOut, so the dispatch thread can add
// more while handlers run. A batch added after the queue ran empty posts another call as well,
// which may find nothing left and returns.
void TVXChangeNotifier::drainBatches()
{
    while (true) {
        TVXShellEventList* list;
        {
            std::lock_guard lock(FPendingLock);
            if (FPending.empty())
                return;
            list = FPending.front();
            FPending.erase(FPending.begin());
        }
        fanOut(list);
    }
}

// Creates the dispatch thread on first use. The sink has to be set before Resume, since Execute
// releases a batch undelivered when it has no sink.
TVXChangeDispatchThread* TVXChangeNotifier::dispatch()
{
    if (!FDispatch) {
        FDispatch = new TVXChangeDispatchThread(this);
        FDispatch->Post = FPost;
        FDispatch->Resume();
    }
    return FDispatch;
}

void TVXChangeNotifier::NotifyChange(TVXShellNotifyEvent kind, PCItemIDList pidl1, PCItemIDList pidl2)
{
    dispatch()->AddEvent(kind, pidl1, pidl2);
}

bool TVXChangeNotifier::GetFiltered()
{
    return dispatch()->Filtered;
}

// The flag lives in the dispatch thread object, so setting it creates the thread if needed, and
// the value goes away when freeIdleThreads frees that thread.
void TVXChangeNotifier::SetFiltered(bool value)
{
    dispatch()->Filtered = value;
}

// Takes a numeric change code and queues the matching event. Without a running watcher, or for an
// unknown code, the call is dropped and does not start the dispatch thread.
void TVXChangeNotifier::PostShellNotify(uint32_t code, PCItemIDList pidl1, PCItemIDList pidl2)
{
    TVXShellNotifyEvent kind;
    if (!FWatch || !ShellChangeCodeToKind(code, kind))
        return;
    if (kind != seFreeSpace && kind != seUpdateImage) {
        dispatch()->AddEvent(kind, pidl1, pidl2);
        return;
    }
    // These carry two values in their first item (after its 2-byte count)
    // instead of items; an item too short for them gives zeros.
    int32_t values[2] = {0, 0};
    if (pidl1) {
        // The count is stored low byte first and includes its own two bytes. Two 32-bit values
        // therefore need a count of at least 10; with 9 both stay zero.
        const uint16_t cb = uint16_t(pidl1[0] | (pidl1[1] << 8));
        if (cb >= 2 + sizeof values)
            std::memcpy(values, pidl1 + 2, sizeof values);
    }
    dispatch()->AddEvent(kind, nullptr, nullptr, values[0], values[1]);
}

// The caller must hold FControlsLock. The pointer leads into the vector, so it is good only until
// an entry is added or erased; an unknown control gives null.
TVXChangeNotifier::ControlEntry* TVXChangeNotifier::find(IVXShellNotify* control)
{
    for (ControlEntry& e : FControls) {
        if (e.Control == control)
            return &e;
    }
    return nullptr;
}

// Hands out the live vector, not a copy. The caller keeps the lock until it calls UnlockControls,
// from the same thread, and must not use the reference after that.
std::vector<TVXChangeNotifier::ControlEntry>& TVXChangeNotifier::LockControls()
{
    FControlsLock.lock();
    return FControls;
}

void TVXChangeNotifier::UnlockControls()
{
    FControlsLock.unlock();
}

// The dispatch thread comes first, because onWatchEvents throws events away without one. The mount
// snapshot is taken before watching starts, so the first mount change has something to be compared
// with.
void TVXChangeNotifier::ensureWatcher()
{
    dispatch();
    if (!FWatch) {
        FMounts = MountTable::Current();
        FWatch = std::make_unique<FileWatch>([this](std::vector<FileWatchEvent>&& events) {
            // The count is read before the vector is moved away, and the counter is raised only
            // after the events were handled, so its value stands for finished work.
            const size_t count = events.size();
            onWatchEvents(std::move(events));
            FWatchEventsRead += count;
        });
    }
}

bool TVXChangeNotifier::RegisterShellChangeNotify(IVXShellNotify* control)
{
    // False tells the caller the control was known already (for content messages only).
    bool added = true;
    {
        std::lock_guard lock(FControlsLock);
        ControlEntry* e = find(control);
        // A second registration must not raise FShellClients again: one unregistration lowers it
        // once, and the watcher would then not stop.
        if (e && e->ShellRegistered)
            return true;
        if (e) {
            e->ShellRegistered = true;
            added = false;
        } else {
            ControlEntry entry;
            entry.Control = control;
            entry.ShellRegistered = true;
            FControls.push_back(entry);
        }
        ++FShellClients;
    }
    // Called after the lock is released, since rebuildWatchSet takes FControlsLock itself.
    ensureWatcher();
    rebuildWatchSet();
    return added;
}

bool TVXChangeNotifier::RegisterKernelChangeNotify(IVXShellNotify* control, uint8_t filter)
{
    {
        std::lock_guard lock(FControlsLock);
        ControlEntry* e = find(control);
        if (e) {
            // The same filter again changes nothing, so the watch set is not rebuilt. A different
            // filter replaces the old one without counting the control twice.
            if (e->KernelRegistered && e->KernelFilter == filter)
                return true;
            if (!e->KernelRegistered)
                ++FKernelClients;
            e->KernelRegistered = true;
            e->KernelFilter = filter;
        } else {
            ControlEntry entry;
            entry.Control = control;
            entry.KernelRegistered = true;
            entry.KernelFilter = filter;
            FControls.push_back(entry);
            ++FKernelClients;
        }
    }
    ensureWatcher();
    rebuildWatchSet();
    return true;
}

// Returns false only for an unknown control. The path is kept just for controls registered for
// content changes; for others it is stored as empty. The watch set is rebuilt only if the stored
// path really changed.
bool TVXChangeNotifier::ChangeWatchedPath(IVXShellNotify* control, const QString& path)
{
    bool changed = false;
    {
        std::lock_guard lock(FControlsLock);
        ControlEntry* e = find(control);
        if (!e)
            return false;
        const QString kept = e->KernelRegistered ? path : QString();
        changed = kept != e->WatchedPath;
        e->WatchedPath = kept;
    }
    if (changed) {
        ensureWatcher();
        rebuildWatchSet();
    }
    return true;
}

// Stores the folder number, not its path. It is resolved at each rebuild, and it stays stored when
// the watcher stops, so a later watcher follows the folder again.
void TVXChangeNotifier::RegisterKernelSpecialFolderWatch(int csidl)
{
    {
        std::lock_guard lock(FWatchLock);
        FSpecialFolders.push_back(csidl);
    }
    ensureWatcher();
    rebuildWatchSet();
}

// Returns true if the control was known, even if only for content messages. The entry is erased
// once neither registration is left.
bool TVXChangeNotifier::UnRegisterShellChangeNotify(IVXShellNotify* control)
{
    bool result = false;
    {
        std::lock_guard lock(FControlsLock);
        ControlEntry* e = find(control);
        if (e) {
            result = true;
            if (e->ShellRegistered) {
                e->ShellRegistered = false;
                --FShellClients;
                if (!e->KernelRegistered)
                    FControls.erase(FControls.begin() + (e - FControls.data()));
            }
        }
    }
    freeIdleThreads();
    return result;
}

// Clears the watched path along with the registration and, while a watcher runs, rebuilds the set
// so that a path nobody else needs is no longer followed.
bool TVXChangeNotifier::UnRegisterKernelChangeNotify(IVXShellNotify* control)
{
    bool result = false;
    {
        std::lock_guard lock(FControlsLock);
        ControlEntry* e = find(control);
        if (e) {
            result = true;
            if (e->KernelRegistered) {
                e->KernelRegistered = false;
                e->WatchedPath.clear();
                --FKernelClients;
                if (!e->ShellRegistered)
                    FControls.erase(FControls.begin() + (e - FControls.data()));
            }
        }
    }
    if (FWatch)
        rebuildWatchSet();
    freeIdleThreads();
    return result;
}

void TVXChangeNotifier::UnRegisterAll(IVXShellNotify* control)
{
    UnRegisterKernelChangeNotify(control);
    UnRegisterShellChangeNotify(control);
}

// Works from a copy of the pointers, because each UnRegisterAll takes the lock again and may erase
// entries from the vector.
void TVXChangeNotifier::UnRegisterAllControls()
{
    std::vector<IVXShellNotify*> controls;
    {
        std::lock_guard lock(FControlsLock);
        for (const ControlEntry& e : FControls)
            controls.push_back(e.Control);
    }
    for (IVXShellNotify* c : controls)
        UnRegisterAll(c);
}

// Once both client counts are zero, the watcher stops first, since its callback uses the dispatch
// thread. That thread goes when no watcher is left, along with events it has not batched yet. The
// folder counts are kept for the next watcher.
void TVXChangeNotifier::freeIdleThreads()
{
    if (FShellClients == 0 && FKernelClients == 0 && FWatch) {
        FWatch.reset();
        std::lock_guard lock(FWatchLock);
        FListsOfPath.clear();
        FKernelPaths.clear();
    }
    if (!FWatch && FDispatch) {
        TCommonThread* d = FDispatch;
        FDispatch = nullptr;
        TCommonThread::FreeThread(d);
    }
}

// Counts how many times a folder was asked for: shown twice and closed once, it is still followed.
// Without a watcher only the count is kept, and the rebuild after a later registration picks it
// up.
void TVXChangeNotifier::WatchFolder(PCItemIDList folder)
{
    if (!folder)
        return;
    const QByteArray list = PIDLToBytes(folder);
    {
        std::lock_guard lock(FWatchLock);
        ++FFolderCounts[list];
    }
    // A tree listing the Trash looks at the trash folders of every disk as
    // they are now: a disk's first trash may have been made since.
    if (FDispatch && LocateIdList(list).kind == ShellLocation::Trash)
        FDispatch->FindRecycleBins();
    if (FWatch)
        rebuildWatchSet();
}

// An unbalanced call for a folder without a count is ignored; the entry goes when its count
// reaches zero.
void TVXChangeNotifier::UnwatchFolder(PCItemIDList folder)
{
    if (!folder)
        return;
    {
        std::lock_guard lock(FWatchLock);
        const auto it = FFolderCounts.find(PIDLToBytes(folder));
        if (it == FFolderCounts.end())
            return;
        if (--it->second <= 0)
            FFolderCounts.erase(it);
    }
    if (FWatch)
        rebuildWatchSet();
}

std::vector<QByteArray> TVXChangeNotifier::WatchedPaths()
{
    return FWatch ? FWatch->folders() : std::vector<QByteArray>();
}

// Called on the watch thread to move work to the GUI thread. If fuRebuild and then fuFindTrash are
// asked for before the call runs, the second finds a bit already set, posts nothing, and one call
// does both.
void TVXChangeNotifier::queueFollowUp(int what)
{
    // One call waits on the GUI thread at a time and does all that was asked
    // until it runs: a folder removed and made again in a loop wakes the
    // watcher over and over, and a rebuild per wake would pile up ahead of
    // everything else the GUI thread has to do.
    if (FFollowUps.fetch_or(what) == 0)
        QMetaObject::invokeMethod(this, [this] { runFollowUps(); }, Qt::QueuedConnection);
}

void TVXChangeNotifier::runFollowUps()
{
    // Taken before the work, so that what the watcher asks meanwhile queues
    // another call instead of being lost.
    const int what = FFollowUps.exchange(0);
    bool rebuild = what & fuRebuild;
    // A disk mounted since may have a trash folder the Trash follows.
    if ((what & fuFindTrash) && FDispatch && FDispatch->FindRecycleBins())
        rebuild = true;
    if (rebuild)
        rebuildWatchSet();
}

// Works out the full set of folders anew from registrations, shown folders and special folders,
// then adjusts the watcher to it. Starting from scratch means no caller has to say what it added
// or removed.
void TVXChangeNotifier::rebuildWatchSet()
{
    if (!FWatch)
        return;
    ++FWatchSetRebuilds;
    // One path may be shown under several item lists, so this is a multimap: a change in the
    // folder is then reported once for each list.
    std::multimap<QByteArray, QByteArray> lists;
    std::map<QByteArray, std::vector<std::pair<IVXShellNotify*, uint8_t>>> kernel;
    // Adds the folder behind an item list. Kinds of location other than a path, the Trash and the
    // Desktop are passed over, and so is a Desktop without a directory.
    auto add = [&](const QByteArray& list) {
        const ShellLocation loc = LocateIdList(list);
        if (loc.kind == ShellLocation::Path || loc.kind == ShellLocation::Trash)
            lists.emplace(loc.path, list);
        else if (loc.kind == ShellLocation::Desktop) {
            const QByteArray desk = ShellPlaces::DesktopDirectory();
            if (!desk.isEmpty())
                lists.emplace(desk, list);
        }
    };
    {
        std::lock_guard lock(FControlsLock);
        if (FShellClients > 0) {
            // Always followed while a tree is registered.
            add(MakeList({}));
            add(MakeList({AnchorItem(ShellPlaces::Home())}));
            add(MakeList({VirtualItem(vfTrash)}));
            // The trash folders of other disks: a change there updates the Trash too.
            if (FDispatch) {
                const auto recycle = FDispatch->RecycleBinPIDLs();
                std::for_each(recycle.begin() + 1, recycle.end(), add);
            }
        }
        // A control registered for both sorts of change gets its path among the item lists and
        // hears of it through shell events. A control registered for content only goes into the
        // kernel map with its filter, so no control is told twice.
        for (const ControlEntry& e : FControls) {
            if (!e.KernelRegistered || e.WatchedPath.isEmpty())
                continue;
            const QByteArray path = QFile::encodeName(e.WatchedPath);
            if (e.ShellRegistered) {
                const QByteArray list = CanonicalPathToIdList(e.WatchedPath);
                if (!list.isEmpty())
                    lists.emplace(path, list);
            } else {
                kernel[path].emplace_back(e.Control, e.KernelFilter);
            }
        }
    }
    {
        std::lock_guard lock(FWatchLock);
        for (const auto& [list, count] : FFolderCounts)
            add(list);
        for (int csidl : FSpecialFolders) {
            PItemIDList p = SpecialFolderPIDL(csidl);
            if (p)
                add(PIDLToBytes(p));
            std::free(p);
        }
        // The new maps are in place before the watches change, so an event from a newly added
        // folder finds its lists.
        FListsOfPath = lists;
        FKernelPaths = kernel;
    }
    // A set, so a folder shown under several lists is passed to the watcher once.
    std::set<QByteArray> wanted;
    for (const auto& [path, list] : lists)
        wanted.insert(path);
    for (const auto& [path, controls] : kernel)
        wanted.insert(path);
    for (const QByteArray& old : FWatch->folders()) {
        if (!wanted.count(old))
            FWatch->removeFolder(old);
    }
    // Folders already followed are added again on purpose: this call is what renews the watch of a
    // folder that was removed and made again.
    for (const QByteArray& path : wanted)
        FWatch->addFolder(path);
}

void TVXChangeNotifier::onWatchEvents(std::vector<FileWatchEvent>&& events)
{
    // Runs on the watch thread.
    TVXChangeDispatchThread* d = FDispatch;
    if (!d)
        return;
    // Works on copies taken under the lock, so a rebuild on the GUI thread is not held up while a
    // long run of events is handled.
    std::multimap<QByteArray, QByteArray> lists;
    std::map<QByteArray, std::vector<std::pair<IVXShellNotify*, uint8_t>>> kernel;
    {
        std::lock_guard lock(FWatchLock);
        lists = FListsOfPath;
        kernel = FKernelPaths;
    }
    auto listsOf = [&](const QByteArray& folder) {
        std::vector<QByteArray> out;
        const auto range = lists.equal_range(folder);
        for (auto it = range.first; it != range.second; ++it)
            out.push_back(it->second);
        return out;
    };
    // An empty second list becomes a null item. Temporary arrays may be passed, because the queued
    // event keeps its own copies.
    auto add = [&](TVXShellNotifyEvent kind, const QByteArray& a, const QByteArray& b) {
        d->AddEvent(kind, reinterpret_cast<PCItemIDList>(a.constData()),
                    b.isEmpty() ? nullptr : reinterpret_cast<PCItemIDList>(b.constData()));
    };
    bool kernelTouched = false;
    std::set<IVXShellNotify*> kernelControls;
    // A kernel-only control hears only the kinds of change its filter asks for.
    auto touchKernel = [&](const QByteArray& folder, uint8_t kinds) {
        const auto it = kernel.find(folder);
        if (it == kernel.end())
            return;
        for (const auto& [c, filter] : it->second) {
            if (filter & kinds) {
                kernelControls.insert(c);
                kernelTouched = true;
            }
        }
    };
    // A folder the controls list that appears where it was (made again, moved
    // back, replaced by another) lost its watch when the old one went.
    std::set<QByteArray> cameBack;
    auto arrived = [&](const QByteArray& path) {
        if (lists.count(path) || kernel.count(path))
            cameBack.insert(path);
    };
    for (const FileWatchEvent& ev : events) {
        const QByteArray folder = folderOf(ev.path);
        if (ev.kind == FileWatchEvent::Created)
            arrived(ev.path);
        else if (ev.kind == FileWatchEvent::Renamed)
            arrived(ev.newPath);
        switch (ev.kind) {
        case FileWatchEvent::Created:
        case FileWatchEvent::Deleted:
            touchKernel(folder, ev.isDirectory || (ev.kind == FileWatchEvent::Created && isDirectoryPath(ev.path))
                                    ? knDirName
                                    : knFileName);
            break;
        case FileWatchEvent::Renamed: {
            // The new path is looked at, since the old one no longer leads to the item.
            const uint8_t kinds = ev.isDirectory || isDirectoryPath(ev.newPath) ? knDirName : knFileName;
            touchKernel(folder, kinds);
            // A move touches both folders; the test keeps a rename inside one folder from being
            // looked up twice.
            if (folderOf(ev.newPath) != folder)
                touchKernel(folderOf(ev.newPath), kinds);
            break;
        }
        case FileWatchEvent::Attributes:
            // The watcher reports one kind for both sorts of change, so a control that asked for
            // either of them is told. Writes are treated the same way for time and size.
            touchKernel(folder, knAttributes | knSecurity);
            break;
        case FileWatchEvent::Written:
            touchKernel(folder, knLastWrite | knSize);
            break;
        case FileWatchEvent::Overflow:
            // What was lost is unknown: every kernel-only control looks again.
            for (const auto& [path, controls] : kernel)
                touchKernel(path, 0xFF);
            break;
        default:
            break;
        }
        switch (ev.kind) {
        case FileWatchEvent::Created:
        case FileWatchEvent::Deleted:
        case FileWatchEvent::Attributes:
        case FileWatchEvent::Written: {
            // A link to a folder carries the folder hint too.
            const bool isFolder = ev.isDirectory || (ev.kind != FileWatchEvent::Deleted && isDirectoryPath(ev.path));
            // Stays as it is for a write; the other three kinds replace it below.
            TVXShellNotifyEvent kind = seUpdateItem;
            if (ev.kind == FileWatchEvent::Created)
                kind = isFolder ? seMkDir : seCreate;
            else if (ev.kind == FileWatchEvent::Deleted)
                kind = isFolder ? seRmDir : seDelete;
            else if (ev.kind == FileWatchEvent::Attributes)
                kind = seAttributes;
            // The item is rebuilt under each list that shows the folder, so a tree finds it in
            // whichever branch it has open.
            for (const QByteArray& f : listsOf(folder)) {
                const QByteArray item = childList(f, baseName(ev.path), isFolder);
                add(kind, item, item);
            }
            break;
        }
        case FileWatchEvent::Renamed: {
            const bool isFolder = ev.isDirectory || isDirectoryPath(ev.newPath);
            const auto from = listsOf(folder);
            const auto to = listsOf(folderOf(ev.newPath));
            const TVXShellNotifyEvent kind = isFolder ? seRenameFolder : seRenameItem;
            if (!from.empty() && !to.empty()) {
                // Every list of the folder shows the rename (a folder under
                // Home and under Computer, the Desktop and Home/Desktop). Each
                // old list pairs with the new list of its own branch; a new
                // list that no old one reaches sees the item made.
                std::vector<bool> reached(to.size(), false);
                // Picks the new list with the longest common beginning. If a file moves from a
                // folder listed under Home to one listed under Home and under Computer, the Home
                // pair gets the rename and the Computer list gets a creation. Starting at -1 lets
                // a list with nothing in common still be chosen, and on a tie the first one wins.
                for (const QByteArray& f : from) {
                    size_t best = 0;
                    qsizetype shared = -1;
                    for (size_t i = 0; i < to.size(); ++i) {
                        const qsizetype n = CommonPrefixLength(f, to[i]);
                        if (n > shared) {
                            shared = n;
                            best = i;
                        }
                    }
                    reached[best] = true;
                    add(kind, childList(f, baseName(ev.path), isFolder), childList(to[best], baseName(ev.newPath), isFolder));
                }
                for (size_t i = 0; i < to.size(); ++i) {
                    if (!reached[i]) {
                        const QByteArray item = childList(to[i], baseName(ev.newPath), isFolder);
                        add(isFolder ? seMkDir : seCreate, item, item);
                    }
                }
            } else {
                // Only one side of the move is followed, or neither, so there is no pair to
                // rename: moving out shows as a deletion and moving in as a creation.
                for (const QByteArray& f : from) {
                    const QByteArray item = childList(f, baseName(ev.path), isFolder);
                    add(isFolder ? seRmDir : seDelete, item, item);
                }
                for (const QByteArray& f : to) {
                    const QByteArray item = childList(f, baseName(ev.newPath), isFolder);
                    add(isFolder ? seMkDir : seCreate, item, item);
                }
            }
            break;
        }
        case FileWatchEvent::FolderGone:
            // Here the event's path is the followed folder itself, not an item in it, so the lists
            // are looked up by the full path. The parent is updated as well, since it has lost an
            // entry.
            for (const QByteArray& f : listsOf(ev.path)) {
                add(seRmDir, f, f);
                const QByteArray parent = parentBytes(f);
                add(seUpdateDir, parent, parent);
            }
            break;
        case FileWatchEvent::Overflow:
            // Lost events cannot be rebuilt, so each followed list is read again.
            for (const auto& [path, list] : lists)
                add(seUpdateDir, list, list);
            break;
        case FileWatchEvent::MountsChanged: {
            // The old snapshot is held across the reload and then replaced, so the next mount
            // change is compared with this state and the same disk is not reported again.
            const auto old = FMounts;
            MountTable::Reload();
            FMounts = MountTable::Current();
            for (const auto& [kind, item] : MountChangeEvents(old.get(), *FMounts))
                add(kind, item, item);
            queueFollowUp(fuFindTrash);
            break;
        }
        }
    }
    if (!cameBack.empty()) {
        // What was made in it before its new watch holds shows by a re-read,
        // which arrives after the watch is back (it waits for the quiet period).
        for (const QByteArray& path : cameBack) {
            for (const QByteArray& f : listsOf(path))
                add(seUpdateDir, f, f);
            touchKernel(path, 0xFF);
        }
        queueFollowUp(fuRebuild);
    }
    if (kernelTouched) {
        // Content messages go to kernel-only controls on the GUI thread, one
        // call per control for all that changed since it was last told: one
        // queued call per wake of the watcher would pile up in a storm.
        bool first;
        {
            std::lock_guard lock(FContentLock);
            first = FContentPending.empty();
            // A set, so a control touched by many events before the call runs is told once. It
            // gains at least one control here, so finding it empty beforehand means that no call
            // is waiting to collect it.
            FContentPending.insert(kernelControls.begin(), kernelControls.end());
        }
        if (first)
            QMetaObject::invokeMethod(this, [this] { deliverContentMessages(); }, Qt::QueuedConnection);
    }
}

// Takes the pending set in one swap, so controls added from now on post a new call. The handlers
// run without the locks, because they may register or unregister controls.
void TVXChangeNotifier::deliverContentMessages()
{
    std::set<IVXShellNotify*> pending;
    {
        std::lock_guard lock(FContentLock);
        pending.swap(FContentPending);
    }
    std::vector<IVXShellNotify*> live;
    {
        std::lock_guard lock(FControlsLock);
        for (IVXShellNotify* c : pending) {
            const ControlEntry* e = find(c);
            // The order of the tests matters: find compares only addresses, and the control is
            // called only after it proved to be still registered, since a pending pointer may
            // belong to one that is gone.
            if (e && e->KernelRegistered && !e->ShellRegistered && c->HasNotifyWindow())
                live.push_back(c);
        }
    }
    for (IVXShellNotify* c : live)
        c->KernelChangeNotify();
}

// Gives each control one share of the list on top of the one it came with. With three controls,
// one of them without a window, the count goes 1, 4, 3; two shares go out with the deliveries and
// the last is given back at the end.
void TVXChangeNotifier::fanOut(TVXShellEventList* list)
{
    std::vector<IVXShellNotify*> targets;
    {
        std::lock_guard lock(FControlsLock);
        // The number lets QueueForRedelivery see that several trees are handing back the same
        // list.
        list->ID = FNextListID++;
        list->RefCount += int32_t(FControls.size());
        for (const ControlEntry& e : FControls) {
            if (!e.ShellRegistered || !e.Control->HasNotifyWindow())
                list->Release();
            else
                targets.push_back(e.Control);
        }
    }
    for (IVXShellNotify* c : targets) {
        // A handler of an earlier control's batch may have unregistered this
        // one (a tree it closed, freed by now): its share is given back.
        bool registered;
        {
            std::lock_guard lock(FControlsLock);
            const ControlEntry* e = find(c);
            registered = e && e->ShellRegistered;
        }
        if (registered)
            c->DeliverShellNotify(list);
        else
            list->Release();
    }
    // Held until now so the list stays alive through the loop, even if each control releases its
    // share at once.
    list->Release();
}

// Keeps only the topmost items: an event goes if its first item equals another's or lies below it,
// whatever the two kinds are. Events for A, A/B, A/B and C leave A and C. The vector must own its
// events, since the dropped ones are deleted.
void TVXChangeNotifier::StripDuplicates(std::vector<TVXShellEvent*>& events)
{
    const size_t n = events.size();
    for (size_t i = 0; i < n; ++i) {
        for (size_t jj = n; jj-- > 0;) {
            if (jj == i || !events[i] || !events[jj])
                continue;
            TVXShellEvent* a = events[i];
            TVXShellEvent* b = events[jj];
            if (ILIsEqual(a->PIDL1, b->PIDL1) || ILIsParent(a->PIDL1, b->PIDL1, false)) {
                delete b;
                events[jj] = nullptr;
            } else if (ILIsParent(b->PIDL1, a->PIDL1, false)) {
                // The outer event is gone now, so the inner loop has to stop; an event further up
                // already covers it.
                delete a;
                events[i] = nullptr;
                break;
            }
        }
    }
    // Dropped events only leave null slots during the loops, which keeps the indexes steady. The
    // slots are removed here and the remaining events keep their order.
    events.erase(std::remove(events.begin(), events.end(), nullptr), events.end());
}

namespace {
std::unique_ptr<TVXChangeNotifier> g_notifier;      // GUI thread only
std::unique_ptr<TShellNotifyManager> g_notifyManager;
}

TVXChangeNotifier* ChangeNotifier()
{
    if (!g_notifier)
        g_notifier = std::make_unique<TVXChangeNotifier>();
    return g_notifier.get();
}

// Creates neither the notifier nor its thread: without a running dispatch thread nobody is
// listening, and the change is dropped.
void NotifyShellChange(TVXShellNotifyEvent kind, PCItemIDList pidl1, PCItemIDList pidl2)
{
    if (g_notifier && g_notifier->HasDispatchThread())
        g_notifier->NotifyChange(kind, pidl1, pidl2);
}

void FreeChangeNotifier()
{
    g_notifier.reset();
}

// ---------------------------------------------------------------------------

TShellNotifyManager::TShellNotifyManager()
{
    // Sets the interval only; the timer starts when QueueForRedelivery receives a list.
    FTimer.setInterval(103);
    QObject::connect(&FTimer, &QTimer::timeout, this, [this] { redeliver(); });
}

TShellNotifyManager::~TShellNotifyManager()
{
    ReleaseQueuedLists();
}

// A tree added twice is stored once, otherwise redeliver would hand it each list twice.
void TShellNotifyManager::AddTree(IVXShellNotify* tree)
{
    std::lock_guard lock(FLock);
    if (std::find(FTrees.begin(), FTrees.end(), tree) == FTrees.end())
        FTrees.push_back(tree);
}

void TShellNotifyManager::RemoveTree(IVXShellNotify* tree)
{
    std::lock_guard lock(FLock);
    FTrees.erase(std::remove(FTrees.begin(), FTrees.end(), tree), FTrees.end());
}

// Differs from AllTreesIdle when there are no trees: this returns false, while the other returns
// true because no tree is busy.
bool TShellNotifyManager::AllTreesReady()
{
    std::lock_guard lock(FLock);
    return !FTrees.empty() && idleLocked();
}

bool TShellNotifyManager::AllTreesIdle()
{
    std::lock_guard lock(FLock);
    return idleLocked();
}

// The caller must hold FLock. With no trees the result is true.
bool TShellNotifyManager::idleLocked()
{
    return std::all_of(FTrees.begin(), FTrees.end(), [](IVXShellNotify* t) { return t->CanProcessShellNotify(); });
}

// Takes over the caller's share of the list. If two busy trees hand back the same list, the first
// share is kept in the queue and the second is released, so the list waits once.
void TShellNotifyManager::QueueForRedelivery(TVXShellEventList* list)
{
    if (!FTimer.isActive())
        FTimer.start();
    std::lock_guard lock(FLock);
    for (TVXShellEventList* q : FQueued) {
        if (q->ID == list->ID) {
            list->Release();  // already waiting
            return;
        }
    }
    FQueued.push_back(list);
}

// Swaps the queue out first, so the lists are released without holding the lock.
void TShellNotifyManager::ReleaseQueuedLists()
{
    std::vector<TVXShellEventList*> lists;
    {
        std::lock_guard lock(FLock);
        lists.swap(FQueued);
    }
    for (auto it = lists.rbegin(); it != lists.rend(); ++it)
        (*it)->Release();
}

int TShellNotifyManager::QueuedCount()
{
    std::lock_guard lock(FLock);
    return int(FQueued.size());
}

void TShellNotifyManager::redeliver()
{
    // While one tree is busy the timer keeps running and the next tick asks again. With no trees
    // the lists also stay queued, since there would be nobody to take over their reference.
    if (!AllTreesReady())
        return;
    // Stopped before the deliveries, so that a tree that hands a list back during the loop starts
    // it again.
    FTimer.stop();
    std::vector<TVXShellEventList*> lists;
    std::vector<IVXShellNotify*> trees;
    {
        std::lock_guard lock(FLock);
        lists.swap(FQueued);
        trees = FTrees;
    }
    for (auto it = lists.rbegin(); it != lists.rend(); ++it) {
        TVXShellEventList* list = *it;
        // The queue's reference passes to the trees: one each.
        list->RefCount = int32_t(trees.size());
        for (IVXShellNotify* t : trees) {
            // A tree that an earlier tree's handler closed meanwhile gets
            // nothing; its share is given back.
            bool registered;
            {
                std::lock_guard lock(FLock);
                registered = std::find(FTrees.begin(), FTrees.end(), t) != FTrees.end();
            }
            if (registered)
                t->DeliverShellNotify(list);
            else
                list->Release();
        }
    }
}

TShellNotifyManager* ShellNotifyManager()
{
    if (!g_notifyManager)
        g_notifyManager = std::make_unique<TShellNotifyManager>();
    return g_notifyManager.get();
}

void FreeShellNotifyManager()
{
    g_notifyManager.reset();
}
