// Background folder listing threads and their global list.
#include "shell/VXBackGndEnumThread.h"

#include "platform/ShellFolder.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

namespace {
// The pointers are not owned. A thread's destructor removes it under this lock, so an entry stays
// valid for as long as the lock is held.
std::mutex g_threadsLock;  // guards g_threads
std::vector<TVXBackGndEnumThread*> g_threads;
}

namespace TVXBkGndEnumThreadList {

namespace {
// At exit a listing still running (its control is gone and has told it to
// stop) is given the bounded wait before the list it removes itself from goes.
struct WaitAtExit {
    // Declared after the list and its lock in the same file, this object is destroyed before them,
    // so threads ending during the wait can still call Remove.
    ~WaitAtExit() { WaitForAll(); }
} g_waitAtExit;
}

void Add(TVXBackGndEnumThread* thread)
{
    std::lock_guard lock(g_threadsLock);
    g_threads.push_back(thread);
}

void Remove(TVXBackGndEnumThread* thread)
{
    std::lock_guard lock(g_threadsLock);
    g_threads.erase(std::remove(g_threads.begin(), g_threads.end(), thread), g_threads.end());
}

int Count()
{
    std::lock_guard lock(g_threadsLock);
    return int(g_threads.size());
}

bool WaitForAll(int maxSteps)
{
    for (int step = 0; step < maxSteps; ++step) {
        {
            std::lock_guard lock(g_threadsLock);
            if (g_threads.empty())
                return true;
            // Repeated at each step, so a thread added during the wait is told to stop too.
            for (TVXBackGndEnumThread* t : g_threads)
                t->Terminated = true;
        }
        // Sleeps with the lock released; a thread that is ending needs it to remove itself.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return Count() == 0;
}

} // namespace TVXBkGndEnumThreadList

// The base is always made suspended, whatever createSuspended says, so Execute cannot run before
// the members are set. The folder's list is copied, and the destructor frees the copy.
TVXBackGndEnumThread::TVXBackGndEnumThread(bool createSuspended, bool /*forceHideRecycleBin*/,
                                           PCItemIDList folderPIDL, TFileObjects fileObjects, uintptr_t ownerWindow,
                                           std::shared_ptr<TEnumHandOver> handOver)
    : TCommonThread(true),
      Items(std::make_unique<TCommonPIDLList>()),
      FolderPIDL(TCommonPIDLManager().CopyPIDL(folderPIDL)),
      FileObjects(fileObjects),
      OwnerWindow(ownerWindow),
      FHandOver(std::move(handOver))
{
    SetPriority(2);
    TVXBkGndEnumThreadList::Add(this);
    if (!createSuspended)
        Resume();
}

TVXBackGndEnumThread::~TVXBackGndEnumThread()
{
    TVXBkGndEnumThreadList::Remove(this);
    std::free(FolderPIDL);
}

void TVXBackGndEnumThread::Execute()
{
    const uint32_t flags = FileObjectsToSHCONTF(FileObjects);
    const auto folder = ShellFolder::BindList(PIDLView(FolderPIDL));
    if (folder) {
        folder->enumObjects(flags, [this](const QByteArray& child) {
            Items->append(PIDLFromBytes(child));
            // Turns false once the listing is cancelled, asking the enumeration to stop early.
            return !Terminated;
        });
    }
    if (!FHandOver)
        return;
    // The control forgets a listing that ends, handed over or not, so it
    // never points at a thread that has freed itself.
    std::lock_guard lock(FHandOver->EnumLock);
    // After a Cancel or a newer Start this thread is no longer the recorded one, and its items are
    // dropped with it. A folder that could not be bound hands over an empty list, which still ends
    // the control's wait.
    if (FHandOver->EnumThread == this) {
        FHandOver->EnumThread = nullptr;
        if (!Terminated)
            FHandOver->PendingEnumList = std::move(Items);
        Terminated = true;
    }
}

void TVXBackGndEnumThread::Cancel(TEnumHandOver& handOver)
{
    std::lock_guard lock(handOver.EnumLock);
    handOver.PendingEnumList.reset();
    if (TVXBackGndEnumThread* t = handOver.EnumThread) {
        handOver.EnumThread = nullptr;
        // The pointer is still good here: a recorded thread must take this same lock in Execute to
        // clear itself before it can end.
        t->Terminate();
    }
}

void TVXBackGndEnumThread::Start(const std::shared_ptr<TEnumHandOver>& handOver, PCItemIDList folderPIDL,
                                 TFileObjects fileObjects, uintptr_t ownerWindow)
{
    Cancel(*handOver);
    auto* thread = new TVXBackGndEnumThread(true, false, folderPIDL, fileObjects, ownerWindow, handOver);
    {
        std::lock_guard lock(handOver->EnumLock);
        // Recorded before Resume; a quick listing would otherwise find itself unrecorded and drop
        // its result.
        handOver->EnumThread = thread;
    }
    thread->SetPriority(3);
    thread->Resume();
    // The last use of the pointer, since the thread may be freed from here on.
    FreeWhenEnded(thread);  // it frees itself when done
}

std::unique_ptr<TCommonPIDLList> TVXBackGndEnumThread::TakeResult(TEnumHandOver& handOver)
{
    std::lock_guard lock(handOver.EnumLock);
    // The move leaves the slot null, so each listing is taken once. An empty folder gives an empty
    // list, not nullptr.
    return std::move(handOver.PendingEnumList);
}
