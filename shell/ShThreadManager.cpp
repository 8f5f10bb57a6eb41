// Request threads, the worker and the thread manager.
#include "shell/ShThreadManager.h"

#include "platform/ShellOpen.h"

#include "platform/ShellFolder.h"
#include "platform/ThreadPriority.h"
#include "shell/DODevizOzevuzuzu.h"
#include "tree/DataTreeTypes.h"

#include <QCoreApplication>
#include <QFile>
#include <QMetaObject>
#include <QProcess>
#include <QUrl>

#include <algorithm>
#include <chrono>
#include <cstdlib>


namespace {

constexpr int kStopChecks = 12;
constexpr auto kStopCheckInterval = std::chrono::milliseconds(200);
constexpr int kSortEveryPasses = 10;

// Hands one answer to a control. A control that fails on it (one of its
// handlers throws) has the error logged: passed on, it would leave the
// delivery of every later answer waiting for a wake-up that never comes.
void deliverTo(TThreadRequestTarget* control, TCommonThreadRequest* request) noexcept
{
    try {
        control->ThreadRequestMessage(request->Message, request->Tag, request);
    } catch (...) {
        LogDroppedError("delivering a background answer");
    }
}

} // namespace

// ---------------------------------------------------------------------------

void TCommonThreadRequest::Assign(const TCommonThreadRequest& source)
{
    Window = source.Window;
    Tag = source.Tag;
    Item = source.Item;
    RemainingCount = source.RemainingCount;
    Message = source.Message;
    Priority = source.Priority;
}

void TCommonThreadRequest::Release()
{
    if (--RefCount <= 0)
        delete this;
}

TPIDLThreadRequest::~TPIDLThreadRequest()
{
    std::free(PIDL);
}

void TPIDLThreadRequest::Assign(const TCommonThreadRequest& source)
{
    TCommonThreadRequest::Assign(source);
    if (const auto* s = dynamic_cast<const TPIDLThreadRequest*>(&source)) {
        std::free(PIDL);
        PIDL = TCommonPIDLManager().CopyPIDL(s->PIDL);
    }
}

void TShellIconThreadRequest::Assign(const TCommonThreadRequest& source)
{
    TPIDLThreadRequest::Assign(source);
    if (const auto* s = dynamic_cast<const TShellIconThreadRequest*>(&source)) {
        LargeIcon = s->LargeIcon;
        OpenIcon = s->OpenIcon;
        IconIndex = s->IconIndex;
        OverlayIndex = s->OverlayIndex;
    }
}

TCommonThreadRequest* TShellIconThreadRequest::CreateCopy() const
{
    auto* copy = new TShellIconThreadRequest();
    copy->Assign(*this);
    return copy;
}

bool TShellIconThreadRequest::HandleRequest()
{
    // The request keeps owning its list; the item only borrows it.
    TNamespace ns(PIDL, nullptr);
    ns.SetFreePIDLOnDestroy(false);
    IconIndex = ns.GetIconIndex(OpenIcon, LargeIcon ? 1 : 0, true);
    OverlayIndex = ns.GetOverlayIndex();
    return true;
}

void TPIDLCallbackThreadRequest::Assign(const TCommonThreadRequest& source)
{
    TPIDLThreadRequest::Assign(source);
    if (const auto* s = dynamic_cast<const TPIDLCallbackThreadRequest*>(&source)) {
        Callback = s->Callback;
        Data = s->Data;
    }
}

TCommonThreadRequest* TPIDLCallbackThreadRequest::CreateCopy() const
{
    auto* copy = new TPIDLCallbackThreadRequest();
    copy->Assign(*this);
    return copy;
}

bool TPIDLCallbackThreadRequest::HandleRequest()
{
    if (Callback)
        Callback(this);
    return true;
}

// ---------------------------------------------------------------------------

TCommonThread::TCommonThread(bool createSuspended) : FSuspended(createSuspended)
{
    if (!createSuspended)
        StartThread();
}

TCommonThread::~TCommonThread()
{
    if (FThread.joinable())
        FThread.join();
    std::lock_guard lock(FRequestLock);
    for (auto& [id, request] : FById)
        delete request;
    FById.clear();
    FSorted.clear();
    FRecent.clear();
}

void TCommonThread::StartThread()
{
    FThread = std::thread([this] { body(); });
}

namespace {

// Puts a thread at a level, relative to the nice value it started with (its creator's); a level the
// system refuses (raising one without the privilege) leaves it where it is.
void applyPriority(int tid, int startNice, int level)
{
    static const int kNiceOffset[] = {0, 10, 5, 0, -10, -5, -20};
    if (level == 0)
        qm::threads::setThreadIdle(tid);
    else if (level > 0 && level <= 6)
        qm::threads::setThreadNice(tid, std::clamp(startNice + kNiceOffset[level], -20, 19));
}

} // namespace

void TCommonThread::body()
{
    // A thread starts at its creator's priority; levels other than normal are applied before any work.
    {
        std::lock_guard lock(FPriorityLock);
        FTid = qm::threads::currentThreadId();
        FStartNice = qm::threads::threadNice(FTid, 0);
        if (FPriority != 3)
            applyPriority(FTid, FStartNice, FPriority);
    }
    Running = true;
    InitializeThread();
    try {
        Execute();
    } catch (...) {
        // A failing thread body ends the thread, never the program.
    }
    FinalizeThread();
    {
        // The id may name another thread once this one has ended.
        std::lock_guard lock(FPriorityLock);
        FTid = 0;
    }
    Running = false;
    bool freeSelf = false;
    {
        std::lock_guard lock(FEndLock);
        Finished = true;
        freeSelf = FFreeOnTerminate;
    }
    if (freeSelf)
        delete this;
}

void TCommonThread::Terminate()
{
    Terminated = true;
    if (FSuspended)
        Resume();
    TriggerEvent();
}

void TCommonThread::Resume()
{
    if (!FSuspended)
        return;
    FSuspended = false;
    if (!FThread.joinable() && !Finished)
        StartThread();
}

void TCommonThread::SetSuspended(bool value)
{
    if (value == FSuspended)
        return;
    if (!value)
        Resume();
    else
        FSuspended = true;  // a running thread cannot be stopped in its tracks
}

void TCommonThread::SetPriority(int level)
{
    if (level < 0 || level > 6)
        return;
    std::lock_guard lock(FPriorityLock);
    FPriority = level;
    if (FTid != 0)
        applyPriority(FTid, FStartNice, level);
}

void TCommonThread::TriggerEvent()
{
    {
        std::lock_guard lock(FEventLock);
        FSignaled = true;
    }
    FEventCond.notify_all();
}

void TCommonThread::ResetEvent()
{
    std::lock_guard lock(FEventLock);
    FSignaled = false;
}

void TCommonThread::WaitEvent()
{
    std::unique_lock lock(FEventLock);
    FEventCond.wait(lock, [this] { return FSignaled; });
}

void TCommonThread::AddRequest(TCommonThreadRequest* request, bool trigger)
{
    {
        std::lock_guard lock(FRequestLock);
        request->QueueId = ++FNextId;
        request->InSortedPart = false;
        FRecent.push_back(request);
        FById.emplace(request->QueueId, request);
    }
    if (trigger)
        TriggerEvent();
}

void TCommonThread::LockRequestList(bool lock)
{
    if (lock == FListLocked)
        return;
    if (lock) {
        FRequestLock.lock();
        FListLocked = true;
    } else {
        FListLocked = false;
        FRequestLock.unlock();
    }
}

int TCommonThread::QueueCount()
{
    std::lock_guard lock(FRequestLock);
    return int(FById.size());
}

std::vector<TCommonThreadRequest*> TCommonThread::QueuedRequests()
{
    std::lock_guard lock(FRequestLock);
    std::vector<TCommonThreadRequest*> all(FSorted.begin(), FSorted.end());
    all.insert(all.end(), FRecent.begin(), FRecent.end());
    return all;
}

bool TCommonThread::RemoveQueued(TCommonThreadRequest* request)
{
    std::lock_guard lock(FRequestLock);
    const auto it = FById.find(request->QueueId);
    if (it == FById.end() || it->second != request)
        return false;
    FById.erase(it);
    if (request->InSortedPart) {
        FSorted.erase(request);
    } else if (!FRecent.empty() && FRecent.back() == request) {
        FRecent.pop_back();
    } else {
        FRecent.erase(std::find(FRecent.begin(), FRecent.end(), request));
    }
    return true;
}

bool TCommonThread::IsQueued(uint64_t queueId)
{
    std::lock_guard lock(FRequestLock);
    return FById.count(queueId) != 0;
}

TCommonThreadRequest* TCommonThread::PeekNext(bool sortingPass)
{
    std::lock_guard lock(FRequestLock);
    if (sortingPass) {
        // The entries join the sorted part in queue order, so the last of
        // equal priority is the newest.
        for (TCommonThreadRequest* r : FRecent) {
            r->SortSeq = ++FNextSortSeq;
            r->InSortedPart = true;
            FSorted.insert(r);
        }
        FRecent.clear();
    }
    if (!FRecent.empty())
        return FRecent.back();
    if (!FSorted.empty())
        return *FSorted.rbegin();
    return nullptr;
}

void TCommonThread::FreeThread(TCommonThread*& thread)
{
    TCommonThread* t = thread;
    thread = nullptr;
    if (!t)
        return;
    t->Terminate();
    for (int i = 0; i < kStopChecks && !t->Finished; ++i)
        std::this_thread::sleep_for(kStopCheckInterval);
    // Still stuck (a hung mount, say): it frees itself when it ends.
    FreeWhenEnded(t);
}

void TCommonThread::FreeWhenEnded(TCommonThread* t)
{
    {
        std::lock_guard lock(t->FEndLock);
        if (!t->Finished && t->FThread.joinable()) {
            t->FFreeOnTerminate = true;
            t->FThread.detach();
            return;
        }
    }
    delete t;
}

// ---------------------------------------------------------------------------

void TAnswerSink::Post(TCommonThreadRequest* answer)
{
    std::lock_guard lock(FLock);
    if (FManager)
        FManager->QueueAnswer(answer);
    else
        delete answer;
}

void TAnswerSink::Detach()
{
    std::lock_guard lock(FLock);
    FManager = nullptr;
}

TCommonEventThread::TCommonEventThread(bool createSuspended) : TCommonThread(createSuspended) {}

void TCommonEventThread::Execute()
{
    unsigned pass = 0;
    while (!Terminated && TargetWindow) {
        WaitEvent();
        if (Terminated)
            break;
        std::this_thread::yield();
        try {
            TCommonThreadRequest* copy = nullptr;
            uint64_t originalId = 0;
            TCommonThreadRequest* original = nullptr;
            {
                std::lock_guard lock(RequestLock());
                original = PeekNext(pass % kSortEveryPasses == 0);
                if (!original) {
                    ResetEvent();
                } else {
                    originalId = original->QueueId;
                    copy = original->CreateCopy();
                }
            }
            if (copy) {
                copy->Thread = this;
                bool answered = false;
                try {
                    answered = copy->HandleRequest();
                } catch (...) {
                    // Asked again it would fail again, and the worker would
                    // spin on it while every other request waits: it goes.
                    delete copy;
                    std::lock_guard lock(RequestLock());
                    if (IsQueued(originalId) && RemoveQueued(original))
                        original->Release();
                    continue;
                }
                if (!answered || Terminated) {
                    delete copy;
                } else {
                    std::lock_guard lock(RequestLock());
                    // Flushed while answered: the answer no longer fits.
                    if (IsQueued(originalId) && RemoveQueued(original)) {
                        copy->RemainingCount = QueueCount();
                        TargetWindow->Post(copy);
                        delete original;
                    } else {
                        delete copy;
                    }
                }
            }
        } catch (...) {
            continue;  // a failing request never stops the worker
        }
        ++pass;
    }
}

// ---------------------------------------------------------------------------

TCommonThreadManager::TCommonThreadManager(QObject* owner) : QObject(owner), FSink(std::make_shared<TAnswerSink>())
{
    FSink->FManager = this;
}

TCommonThreadManager::~TCommonThreadManager()
{
    UnRegisterAll();
    FlushRequests(nullptr, 0, nullptr);
    FSink->Detach();
    {
        std::lock_guard lock(FAnswersLock);
        for (TCommonThreadRequest* a : FAnswers)
            delete a;
        FAnswers.clear();
    }
    TCommonThread* worker = FWorker;
    FWorker = nullptr;
    TCommonThread::FreeThread(worker);
}

void TCommonThreadManager::SetEnabled(bool value)
{
    if (value == FEnabled)
        return;
    if (!value && FWorker) {
        TCommonThread* worker = FWorker;
        FWorker = nullptr;
        TCommonThread::FreeThread(worker);
    }
    FEnabled = value;
}

bool TCommonThreadManager::RegisterControl(TThreadRequestTarget* control)
{
    if (!control)
        return false;
    std::lock_guard lock(FControlsLock);
    if (std::find(FControls.begin(), FControls.end(), control) == FControls.end())
        FControls.push_back(control);
    return true;
}

void TCommonThreadManager::UnRegisterControl(TThreadRequestTarget* control)
{
    if (FEnabled) {
        std::unique_lock<std::recursive_mutex> queueLock;
        if (FWorker)
            queueLock = std::unique_lock(FWorker->RequestLock());
        if (IndexOfControl(control) >= 0)
            FlushItemRequests(control, nullptr);
    }
    std::lock_guard lock(FControlsLock);
    FControls.erase(std::remove(FControls.begin(), FControls.end(), control), FControls.end());
}

void TCommonThreadManager::UnRegisterAll()
{
    std::vector<TThreadRequestTarget*> controls;
    {
        std::lock_guard lock(FControlsLock);
        controls = FControls;
    }
    for (auto it = controls.rbegin(); it != controls.rend(); ++it)
        UnRegisterControl(*it);
}

int TCommonThreadManager::IndexOfControl(TThreadRequestTarget* control)
{
    std::lock_guard lock(FControlsLock);
    const auto it = std::find(FControls.begin(), FControls.end(), control);
    return it == FControls.end() ? -1 : int(it - FControls.begin());
}

bool TCommonThreadManager::CanReceive(TThreadRequestTarget* control)
{
    // A control is known only by its address: once it is not registered
    // (never was, or left while the manager was off) it may be gone.
    return IndexOfControl(control) >= 0 && control->HasWindowHandle();
}

int TCommonThreadManager::ControlCount()
{
    std::lock_guard lock(FControlsLock);
    return int(FControls.size());
}

TCommonEventThread* TCommonThreadManager::CreateThreadObject()
{
    auto* worker = new TCommonEventThread(true);
    worker->TargetWindow = FSink;
    worker->Resume();
    return worker;
}

TCommonEventThread* TCommonThreadManager::Worker()
{
    if (!FWorker)
        FWorker = CreateThreadObject();
    return FWorker;
}

void TCommonThreadManager::AddRequest(TCommonThreadRequest* request, bool trigger)
{
    if (!request)
        return;
    if (!FEnabled) {
        delete request;
        return;
    }
    bool accepted = request->Window != nullptr;
    if (const auto* cb = dynamic_cast<const TPIDLCallbackThreadRequest*>(request))
        accepted = accepted || (cb->Callback && cb->Data);
    if (!accepted) {
        delete request;
        return;
    }
    Worker()->AddRequest(request, trigger);
}

void TCommonThreadManager::QueueAnswer(TCommonThreadRequest* answer)
{
    bool post = false;
    {
        std::lock_guard lock(FAnswersLock);
        FAnswers.push_back(answer);
        if (!FWakePosted) {
            FWakePosted = true;
            post = true;
        }
    }
    // One wake-up per burst; the answers themselves wait in our own queue,
    // where a flush can find them.
    if (post)
        QMetaObject::invokeMethod(this, [this] { deliverAnswers(); }, Qt::QueuedConnection);
}

void TCommonThreadManager::deliverAnswers()
{
    while (true) {
        TCommonThreadRequest* answer = nullptr;
        {
            std::lock_guard lock(FAnswersLock);
            if (FAnswers.empty()) {
                FWakePosted = false;
                return;
            }
            answer = FAnswers.front();
            FAnswers.pop_front();
        }
        DispatchRequest(answer);
    }
}

void TCommonThreadManager::DispatchRequest(TCommonThreadRequest* request)
{
    std::unique_lock<std::recursive_mutex> queueLock;
    if (FWorker)
        queueLock = std::unique_lock(FWorker->RequestLock());
    if (request->WantsQueueOnDispatch()) {
        std::vector<TCommonThreadRequest*> queued;
        if (FWorker)
            queued = FWorker->QueuedRequests();
        request->PrepareDispatch(queued);
    }
    // Each control reached releases the answer once, and the dispatcher once
    // more: a count of controls not reached would keep the answer for ever.
    if (!request->Window) {
        std::vector<TThreadRequestTarget*> targets;
        {
            std::lock_guard lock(FControlsLock);
            for (TThreadRequestTarget* c : FControls) {
                if (c->HasWindowHandle())
                    targets.push_back(c);
            }
            request->RefCount = int32_t(targets.size()) + 1;
        }
        for (TThreadRequestTarget* c : targets)
            deliverTo(c, request);
    } else if (CanReceive(request->Window)) {
        request->RefCount = 2;
        deliverTo(request->Window, request);
    } else {
        request->RefCount = 1;
    }
    if (queueLock.owns_lock())
        queueLock.unlock();
    request->Release();
}

void TCommonThreadManager::FlushRequests(TThreadRequestTarget* control, intptr_t tag, void* item)
{
    if (!FEnabled)
        return;
    std::unique_lock<std::recursive_mutex> queueLock;
    if (FWorker)
        queueLock = std::unique_lock(FWorker->RequestLock());

    // Answers waiting for delivery.
    std::deque<TCommonThreadRequest*> waiting;
    {
        std::lock_guard lock(FAnswersLock);
        waiting.swap(FAnswers);
    }
    std::deque<TCommonThreadRequest*> keep;
    std::vector<TCommonThreadRequest*> deliverNow;
    for (TCommonThreadRequest* a : waiting) {
        const bool tagMatches = tag == 0 || a->Tag == tag;
        if (a->Window == control && tagMatches) {
            if (!item || a->Item == item)
                a->Release();
            else
                keep.push_back(a);  // another node's answer: still delivered
        } else {
            deliverNow.push_back(a);
        }
    }
    {
        std::lock_guard lock(FAnswersLock);
        for (auto it = keep.rbegin(); it != keep.rend(); ++it)
            FAnswers.push_front(*it);
    }
    for (TCommonThreadRequest* a : deliverNow) {
        if (a->Window && CanReceive(a->Window))
            deliverTo(a->Window, a);
        else
            a->Release();
    }

    // Requests not yet answered.
    if (FWorker) {
        const std::vector<TCommonThreadRequest*> queued = FWorker->QueuedRequests();
        for (auto it = queued.rbegin(); it != queued.rend(); ++it) {
            TCommonThreadRequest* r = *it;
            if ((!control || r->Window == control) && (tag == 0 || r->Tag == tag) && (!item || r->Item == item)) {
                FWorker->RemoveQueued(r);
                r->Release();
            }
        }
    }
}

namespace {
std::unique_ptr<TCommonThreadManager> g_globalManager;  // GUI thread only
}

TCommonThreadManager* GlobalThreadManager()
{
    if (!g_globalManager) {
        g_globalManager = std::make_unique<TCommonThreadManager>();
        g_globalManager->SetEnabled(true);
        // Its worker must stop while the libraries it calls are still there:
        // left to the end of the process, a request still running used type
        // and icon data already torn down, and the program crashed on exit.
        qAddPostRoutine(FreeGlobalThreadManager);
    }
    return g_globalManager.get();
}

void FreeGlobalThreadManager()
{
    g_globalManager.reset();
}

// ---------------------------------------------------------------------------

TCommonShellExecuteThread::TCommonShellExecuteThread() : TCommonThread(true) {}

TCommonShellExecuteThread::~TCommonShellExecuteThread()
{
    std::free(ExecPIDL);
}

bool TCommonShellExecuteThread::Prepare()
{
    FPrepared = true;
    FCommand.clear();
    QString target = ExecFile;
    if (target.isEmpty() && ExecPIDL)
        target = IdListToPath(PIDLView(ExecPIDL));
    if (target.isEmpty())
        return false;
    const bool isUrl = target.contains(QLatin1String("://"));
    if (ExecParameters.trimmed().isEmpty()) {
        // Percent-encoded, so any name reaches the opener as one exact argument.
        FCommand = {QStringLiteral("xdg-open"),
                    isUrl ? target : QString::fromLatin1(QUrl::fromLocalFile(target).toEncoded())};
        return true;
    }
    // xdg-open takes the target alone: parameters go to the default
    // application's own command line, as its desktop entry gives it. With
    // no such application they cannot reach anything, and opening the item
    // without them would be another action than the one asked for.
    if (!isUrl)
        FCommand = qm::shellopen::openCommand(target, ExecParameters);
    return !FCommand.isEmpty();
}

void TCommonShellExecuteThread::Execute()
{
    if (!FPrepared)
        Prepare();
    if (FCommand.isEmpty())
        return;
    QStringList arguments = FCommand;
    const QString program = arguments.takeFirst();
    Started = QProcess::startDetached(program, arguments, ExecDirectory);
}

void TCommonShellExecuteThread::Launch()
{
    Resume();
    FreeWhenEnded(this);
}
