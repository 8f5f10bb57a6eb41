// Request threads of the shell layer: slow questions (an item's icon,
// whether a folder has subfolders) are answered on a worker thread, and the
// answers reach the asking control on the GUI thread. Threads are never
// killed: one that does not stop in time is left to end on its own, with its
// state kept alive.
#pragma once

#include "shell/ShCommonObjects.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>
#include <vector>

class TCommonThread;
class TCommonThreadRequest;

// Message numbers the answers travel with.
constexpr uint32_t kThreadResultMessage = 0x8163;
constexpr uint32_t kThreadRequestMessage = 0x8164;

// A control that receives answers. It reads the answer and releases the
// request exactly once.
class TThreadRequestTarget {
public:
    virtual ~TThreadRequestTarget() = default;
    // Whether the control can take answers now (its window exists).
    virtual bool HasWindowHandle() const { return true; }
    virtual void ThreadRequestMessage(uint32_t message, intptr_t tag, TCommonThreadRequest* request) = 0;
};

class TCommonThreadRequest {
public:
    TCommonThreadRequest() = default;
    virtual ~TCommonThreadRequest() = default;
    TCommonThreadRequest(const TCommonThreadRequest&) = delete;
    TCommonThreadRequest& operator=(const TCommonThreadRequest&) = delete;

    intptr_t Tag = 0;
    uint8_t Priority = 50;
    std::atomic<int32_t> RefCount{0};
    TCommonThread* Thread = nullptr;
    TThreadRequestTarget* Window = nullptr;
    void* Item = nullptr;
    int32_t RemainingCount = 0;
    uint32_t Message = kThreadRequestMessage;

    virtual void Assign(const TCommonThreadRequest& source);
    // A new request of the same class with this one's question.
    virtual TCommonThreadRequest* CreateCopy() const = 0;
    // Runs on the worker; true asks for delivery.
    virtual bool HandleRequest() = 0;
    // Sees the worker's queue (locked) before delivery; asked only of a
    // request that wants it, since copying the queue for every answer makes
    // a burst of N answers cost N * N.
    virtual bool WantsQueueOnDispatch() const { return false; }
    virtual void PrepareDispatch(std::vector<TCommonThreadRequest*>& /*lockedQueue*/) {}
    // Frees the request at the last release.
    void Release();

    // Queue bookkeeping of the worker (under its queue lock).
    uint64_t QueueId = 0;
    uint64_t SortSeq = 0;
    bool InSortedPart = false;
};

class TPIDLThreadRequest : public TCommonThreadRequest {
public:
    ~TPIDLThreadRequest() override;
    PItemIDList PIDL = nullptr;  // absolute, owned
    void Assign(const TCommonThreadRequest& source) override;
};

class TShellIconThreadRequest : public TPIDLThreadRequest {
public:
    int IconIndex = -1;
    bool LargeIcon = false;
    bool OpenIcon = false;
    int OverlayIndex = -1;
    void Assign(const TCommonThreadRequest& source) override;
    TCommonThreadRequest* CreateCopy() const override;
    bool HandleRequest() override;
};

class TPIDLCallbackThreadRequest : public TPIDLThreadRequest {
public:
    std::function<void(TPIDLCallbackThreadRequest*)> Callback;
    void* Data = nullptr;
    void Assign(const TCommonThreadRequest& source) override;
    TCommonThreadRequest* CreateCopy() const override;
    bool HandleRequest() override;
};

class TCommonThread {
public:
    explicit TCommonThread(bool createSuspended);
    virtual ~TCommonThread();
    TCommonThread(const TCommonThread&) = delete;
    TCommonThread& operator=(const TCommonThread&) = delete;

    virtual void Execute() = 0;
    virtual void InitializeThread() {}
    virtual void FinalizeThread() {}
    virtual void Terminate();

    // Starts a thread made suspended; a running thread is not suspended
    // again (the flag alone is kept).
    void Resume();
    void SetSuspended(bool value);
    bool Suspended() const { return FSuspended; }
    // Levels 0-6 (idle, lowest, below normal, normal, highest, above normal, time-critical) take effect
    // when the thread starts, or at once while it runs (from any thread); other levels do nothing.
    void SetPriority(int level);
    int Priority() const { return FPriority; }

    void TriggerEvent();
    void ResetEvent();
    void WaitEvent();

    // Queues a request; the thread owns it from here on.
    void AddRequest(TCommonThreadRequest* request, bool trigger);
    void LockRequestList(bool lock);
    // The queue lock; a thread that holds it may take it again.
    std::recursive_mutex& RequestLock() { return FRequestLock; }
    int QueueCount();
    // Every queued request, oldest-sorted first (under the queue lock).
    std::vector<TCommonThreadRequest*> QueuedRequests();
    // Takes a queued request out (under the queue lock); false when gone.
    bool RemoveQueued(TCommonThreadRequest* request);
    bool IsQueued(uint64_t queueId);

    int IncRefCount() { return ++FRefCount; }
    int DecRefCount() { return --FRefCount; }

    std::atomic<bool> Terminated{false};
    std::atomic<bool> Running{false};
    std::atomic<bool> Finished{false};

    // Stops the thread and frees it: tells it to stop, checks 12 times
    // 200 ms apart, and leaves a thread that has not ended to free itself
    // when it does. The pointer is cleared in every case.
    static void FreeThread(TCommonThread*& thread);

protected:
    // Frees a finished thread now, or lets a running one free itself when
    // it ends.
    static void FreeWhenEnded(TCommonThread* thread);
    // The next request to serve: after a sorting pass the highest priority,
    // between passes the newest. Null when the queue is empty.
    TCommonThreadRequest* PeekNext(bool sortingPass);
    void StartThread();

private:
    void body();

    bool FSuspended = false;
    bool FFreeOnTerminate = false;  // set when the thread is left to end alone
    std::atomic<int> FPriority{3};
    std::mutex FPriorityLock;  // guards FTid and FStartNice, and a level's change against the start
    int FTid = 0;              // the kernel's id of the running thread; 0 before and after
    int FStartNice = 0;
    std::atomic<int> FRefCount{0};
    std::thread FThread;
    std::mutex FEndLock;  // guards FFreeOnTerminate and the end of body()

    std::mutex FEventLock;  // guards FSignaled
    std::condition_variable FEventCond;
    bool FSignaled = false;

    // The queue: a sorted part ordered by (priority, join order) and the
    // entries added since the last sorting pass, newest last.
    struct BySortKey {
        bool operator()(const TCommonThreadRequest* a, const TCommonThreadRequest* b) const
        {
            return a->Priority != b->Priority ? a->Priority < b->Priority : a->SortSeq < b->SortSeq;
        }
    };
    std::recursive_mutex FRequestLock;  // guards the three containers below
    std::set<TCommonThreadRequest*, BySortKey> FSorted;
    std::vector<TCommonThreadRequest*> FRecent;
    std::unordered_map<uint64_t, TCommonThreadRequest*> FById;
    uint64_t FNextId = 0;
    uint64_t FNextSortSeq = 0;
    bool FListLocked = false;
};

class TCommonThreadManager;

// Where a worker hands its answers; the manager cuts it off when it goes,
// so a worker left running can never reach a freed manager.
class TAnswerSink {
public:
    void Post(TCommonThreadRequest* answer);
    void Detach();

private:
    friend class TCommonThreadManager;
    std::mutex FLock;  // guards FManager
    TCommonThreadManager* FManager = nullptr;
};

class TCommonEventThread : public TCommonThread {
public:
    explicit TCommonEventThread(bool createSuspended);
    std::shared_ptr<TAnswerSink> TargetWindow;
    uint32_t ResultMessage = kThreadResultMessage;
    void Execute() override;
};

class TCommonThreadManager : public QObject {
public:
    explicit TCommonThreadManager(QObject* owner = nullptr);
    ~TCommonThreadManager() override;

    bool Enabled() const { return FEnabled; }
    // Disabling stops the worker within the bounded wait.
    void SetEnabled(bool value);

    bool RegisterControl(TThreadRequestTarget* control);
    void UnRegisterControl(TThreadRequestTarget* control);
    void UnRegisterAll();
    int IndexOfControl(TThreadRequestTarget* control);
    // True when the control is registered and can take an answer now.
    bool CanReceive(TThreadRequestTarget* control);
    int ControlCount();

    void AddRequest(TCommonThreadRequest* request, bool trigger);
    // Drops pending requests and waiting answers of a control (nullptr: the
    // answers without a control, and every queued request), a tag (0: any)
    // and an item (nullptr: any).
    void FlushRequests(TThreadRequestTarget* control, intptr_t tag, void* item);
    void FlushItemRequests(TThreadRequestTarget* control, void* item) { FlushRequests(control, 0, item); }

    TCommonEventThread* Worker();
    bool HasWorker() const { return FWorker != nullptr; }
    virtual TCommonEventThread* CreateThreadObject();
    virtual void DispatchRequest(TCommonThreadRequest* request);

    // Called by the sink on the worker thread.
    void QueueAnswer(TCommonThreadRequest* answer);

private:
    void deliverAnswers();

    bool FEnabled = false;
    std::mutex FControlsLock;  // guards FControls
    std::vector<TThreadRequestTarget*> FControls;
    TCommonEventThread* FWorker = nullptr;
    std::shared_ptr<TAnswerSink> FSink;
    std::mutex FAnswersLock;  // guards FAnswers and FWakePosted
    std::deque<TCommonThreadRequest*> FAnswers;
    bool FWakePosted = false;
};

// The process's manager for icon requests, enabled, made on first use on
// the GUI thread; freed by FreeGlobalThreadManager at shutdown.
TCommonThreadManager* GlobalThreadManager();
void FreeGlobalThreadManager();

// Opens one item with the desktop's default application, away from the GUI
// thread: "xdg-open" with the item's file URL, started detached; with
// ExecParameters, the default application's own command line with them
// appended (xdg-open would refuse them). Nothing is ever run directly.
class TCommonShellExecuteThread : public TCommonThread {
public:
    TCommonShellExecuteThread();
    ~TCommonShellExecuteThread() override;
    QString ExecClass, ExecDirectory, ExecFile, ExecParameters, ExecVerb;
    PItemIDList ExecPIDL = nullptr;  // owned
    std::atomic<bool> Started{false};
    // Works out the command line from the fields; false when the item cannot
    // be opened as asked: no item, or parameters that no application known
    // for the item's type would take (they are never dropped silently).
    // Execute prepares itself when this was not called first.
    bool Prepare();
    void Execute() override;
    // Starts it; the thread frees itself when done.
    void Launch();

private:
    QStringList FCommand;  // program first; empty until prepared or when it cannot open
    bool FPrepared = false;
};
