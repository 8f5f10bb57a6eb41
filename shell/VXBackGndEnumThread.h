// Listing a folder away from the GUI thread for an explorer control: one
// thread per listing collects the item lists and hands them over, under the
// control's enumeration lock, for the control to pick up on its 50 ms timer.
// A global list knows every running listing so shutdown can wait for them.
#pragma once

#include "shell/DODevizOzevuzuzu.h"
#include "shell/ShThreadManager.h"

#include <memory>
#include <mutex>

class TVXBackGndEnumThread;

// What a control shares with its listing thread. Shared, so a thread that
// outlives its control never reaches freed memory.
struct TEnumHandOver {
    // Re-entered on the same thread: the pick-up holds it and cancels.
    std::recursive_mutex EnumLock;
    std::unique_ptr<TCommonPIDLList> PendingEnumList;  // a finished listing
    TVXBackGndEnumThread* EnumThread = nullptr;         // the listing the control waits for
};

class TVXBackGndEnumThread : public TCommonThread {
public:
    TVXBackGndEnumThread(bool createSuspended, bool forceHideRecycleBin, PCItemIDList folderPIDL,
                         TFileObjects fileObjects, uintptr_t ownerWindow, std::shared_ptr<TEnumHandOver> handOver);
    ~TVXBackGndEnumThread() override;
    void Execute() override;

    std::unique_ptr<TCommonPIDLList> Items;
    PItemIDList FolderPIDL = nullptr;
    TFileObjects FileObjects = 0;
    uintptr_t OwnerWindow = 0;

    // Starts a listing for a control: cancels the one before, starts the
    // thread and records it as the one the control waits for.
    static void Start(const std::shared_ptr<TEnumHandOver>& handOver, PCItemIDList folderPIDL,
                      TFileObjects fileObjects, uintptr_t ownerWindow);
    // Drops a pending result and stops the running listing; the thread
    // frees itself when it ends.
    static void Cancel(TEnumHandOver& handOver);
    // Takes a finished listing, or nullptr while none is there.
    static std::unique_ptr<TCommonPIDLList> TakeResult(TEnumHandOver& handOver);

private:
    std::shared_ptr<TEnumHandOver> FHandOver;
};

// Every running listing thread.
namespace TVXBkGndEnumThreadList {
void Add(TVXBackGndEnumThread* thread);
void Remove(TVXBackGndEnumThread* thread);
int Count();
// Waits in 50 ms steps, 2400 at most; threads still running then are left
// to end on their own (they free themselves). True when none was left.
bool WaitForAll(int maxSteps = 2400);
}
