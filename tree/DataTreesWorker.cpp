// The shared cache-validation thread and the tree's side of it: queueing,
// the walk that runs on the thread, stopping it before the GUI thread
// changes nodes, and taking the result over on the GUI thread.
#include "tree/DataTreesWorker.h"

#include "tree/DataTrees.h"

#include <QMetaObject>
#include <QtGlobal>

#include <pthread.h>

#include <algorithm>
#include <climits>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

struct TWorkerState {
    // Guards every field below and the queued flags of the trees.
    std::mutex mutex;
    std::condition_variable wake;     // work arrived, the hold ended or the end was asked
    std::condition_variable finished; // the thread let go of its current tree
    std::deque<TBaseDataTree*> waiters;
    TBaseDataTree* current = nullptr;
    std::atomic<bool>* currentStop = nullptr; // the current tree's stop flag
    bool terminate = false;
    bool held = false;
    std::function<void(const std::atomic<bool>&)> walkProbe;
    std::thread thread;
};

namespace {

void DisposeWorkerThread();

// The thread's state. A tree still alive when the program ends (left to a
// deleteLater that never ran, or never freed) still holds the thread: it is
// ended and joined with the other static objects, as a joinable thread must
// never be destroyed.
struct TWorkerHolder {
    std::unique_ptr<TWorkerState> state;
    TWorkerState* operator->() const { return state.get(); }
    TWorkerState& operator*() const { return *state; }
    explicit operator bool() const { return state != nullptr; }
    ~TWorkerHolder() { DisposeWorkerThread(); }
};

// GUI thread only: the thread's state, the trees holding it and a count of starts.
TWorkerHolder g_worker;
int g_references = 0;
int g_startedThreads = 0;
bool g_held = false;
std::function<void(const std::atomic<bool>&)> g_walkProbe;

TWorkerState& EnsureWorkerThread()
{
    if (!g_worker) {
        g_worker.state = std::make_unique<TWorkerState>();
        g_worker->held = g_held;
        g_worker->walkProbe = g_walkProbe;
        g_worker->thread = std::thread([state = g_worker.state.get()] { TWorkerThread::Execute(state); });
        ++g_startedThreads;
    }
    return *g_worker;
}

void DisposeWorkerThread()
{
    if (!g_worker)
        return;
    {
        std::lock_guard lock(g_worker->mutex);
        g_worker->terminate = true;
        // Only at the program's end is a tree still being walked: it stops
        // at its next node (the walk waits for nothing on this thread).
        if (g_worker->currentStop)
            g_worker->currentStop->store(true, std::memory_order_release);
    }
    g_worker->wake.notify_all();
    g_worker->thread.join();
    g_worker.state.reset();
}

} // namespace

void TWorkerThread::Execute(TWorkerState* state)
{
    // The kernel keeps 15 bytes of a thread name.
    pthread_setname_np(pthread_self(), "DataTrees.TWork");
    std::unique_lock lock(state->mutex);
    for (;;) {
        state->wake.wait(lock, [state] { return state->terminate || (!state->held && !state->waiters.empty()); });
        if (state->terminate)
            return;
        // Taken off the queue and made current in one step, so RemoveTree
        // either finds it queued or waits for it.
        TBaseDataTree* tree = state->waiters.front();
        state->waiters.pop_front();
        state->current = tree;
        state->currentStop = &tree->FStopValidation;
        const auto probe = state->walkProbe;
        lock.unlock();
        tree->RunValidation(probe);
        lock.lock();
        if (std::find(state->waiters.begin(), state->waiters.end(), tree) == state->waiters.end())
            tree->FWorkerQueued.store(false, std::memory_order_release);
        state->current = nullptr;
        state->currentStop = nullptr;
        state->finished.notify_all();
    }
}

void TWorkerThread::AddThreadReference()
{
    EnsureWorkerThread();
    ++g_references;
}

void TWorkerThread::ReleaseThreadReference()
{
    if (g_references > 0 && --g_references == 0)
        DisposeWorkerThread();
}

void TWorkerThread::AddTree(TBaseDataTree* tree)
{
    TWorkerState& state = EnsureWorkerThread();
    tree->DoStateChange({}, {tsStopValidation});
    {
        std::lock_guard lock(state.mutex);
        tree->FStopValidation.store(false, std::memory_order_release);
        if (std::find(state.waiters.begin(), state.waiters.end(), tree) == state.waiters.end())
            state.waiters.push_back(tree);
        tree->FWorkerQueued.store(true, std::memory_order_release);
    }
    state.wake.notify_one();
}

void TWorkerThread::RemoveTree(TBaseDataTree* tree)
{
    if (!g_worker)
        return;
    TWorkerState& state = *g_worker;
    std::unique_lock lock(state.mutex);
    tree->FStopValidation.store(true, std::memory_order_release);
    state.waiters.erase(std::remove(state.waiters.begin(), state.waiters.end(), tree), state.waiters.end());
    // The walk needs nothing from this thread, so this wait always ends.
    state.finished.wait(lock, [&state, tree] { return state.current != tree; });
    tree->FWorkerQueued.store(false, std::memory_order_release);
}

bool TWorkerThread::Running()
{
    return bool(g_worker);
}

int TWorkerThread::StartedThreads()
{
    return g_startedThreads;
}

void TWorkerThread::SetWalkProbe(std::function<void(const std::atomic<bool>& stop)> probe)
{
    g_walkProbe = std::move(probe);
    if (!g_worker)
        return;
    std::lock_guard lock(g_worker->mutex);
    g_worker->walkProbe = g_walkProbe;
}

void TWorkerThread::SetHeld(bool held)
{
    g_held = held;
    if (!g_worker)
        return;
    {
        std::lock_guard lock(g_worker->mutex);
        g_worker->held = held;
    }
    g_worker->wake.notify_all();
}

// ---- the tree's side ------------------------------------------------------

bool TBaseDataTree::DoValidateCache(std::vector<std::pair<PDataNode, int>>& cache, const std::atomic<bool>* stop) const
{
    cache.clear();
    if (stop && stop->load(std::memory_order_acquire))
        return false;
    cache.reserve(FVisibleCount / kCacheThreshold + 2);
    uint32_t count = 0;
    // Rows may add up to more than an int holds: the tops past that are kept
    // at its limit, beyond the scroll range, which stops there too.
    int64_t top = 0;
    PDataNode last = nullptr;
    int lastTop = 0;
    for (PDataNode run = GetFirstVisibleNoInit(nullptr, true); run; run = NextShownRowNoInit(run, true)) {
        if (stop && stop->load(std::memory_order_relaxed))
            return false;
        const int shownTop = int(std::min<int64_t>(top, INT_MAX));
        if (count % kCacheThreshold == 0)
            cache.push_back({run, shownTop});
        last = run;
        lastTop = shownTop;
        top += run->NodeHeight;
        ++count;
    }
    // The closing entry is always stored, so the tops stay sorted.
    if (last && cache.back().first != last)
        cache.push_back({last, lastTop});
    return count > 1;
}

void TBaseDataTree::RunValidation(const std::function<void(const std::atomic<bool>&)>& beforeWalk)
{
    const uint64_t generation = FValidationGeneration.load(std::memory_order_acquire);
    ChangeTreeStatesAsync({tsValidating}, {tsUseCache, tsValidationNeeded}, generation);
    if (beforeWalk)
        beforeWalk(FStopValidation);
    std::vector<std::pair<PDataNode, int>> cache;
    bool complete = false;
    try {
        complete = DoValidateCache(cache, &FStopValidation);
    } catch (const std::exception& e) {
        qWarning("tree: building the position cache failed: %s", e.what());
        cache.clear();
    }
    QMetaObject::invokeMethod(this, [this, generation, complete, cache = std::move(cache)]() mutable {
        EnterTreeFromQt([&] { FinishValidation(generation, complete, std::move(cache)); });
    }, Qt::QueuedConnection);
}

void TBaseDataTree::ChangeTreeStatesAsync(TDataTreeStates enter, TDataTreeStates leave, uint64_t generation)
{
    // Handed to the GUI thread bound to the tree: gone with it, never run on
    // a freed tree. The thread does not wait for it (the GUI thread may be
    // waiting for the thread to let go of the tree); a change made to the
    // rows since the walk began makes it stale, and a tree without a window
    // takes no states.
    QMetaObject::invokeMethod(this, [this, enter, leave, generation] {
        EnterTreeFromQt([&] {
            if (HasWindow() && generation == FValidationGeneration.load())
                DoStateChange(enter, leave);
        });
    }, Qt::QueuedConnection);
}

void TBaseDataTree::FinishValidation(uint64_t generation, bool complete, std::vector<std::pair<PDataNode, int>> cache)
{
    if (!HasWindow())
        return;
    // A change since the walk began makes its result stale.
    if (complete && generation == FValidationGeneration.load()) {
        FPositionCache = std::move(cache);
        FCacheRowsAddedInPlace = 0;
        DoStateChange({tsUseCache}, {tsValidating, tsStopValidation, tsValidationNeeded});
        if (FOptions->MiscOptions().contains(toVariableNodeHeight))
            UpdateScrollBars(true);
    } else {
        DoStateChange({}, {tsValidating, tsStopValidation});
    }
    UpdateEditBounds();
}

void TBaseDataTree::BuildPositionCache()
{
    // Whatever the thread still hands over is no newer than this.
    AdvanceValidationGeneration();
    std::vector<std::pair<PDataNode, int>> cache;
    if (FVisibleCount > kCacheThreshold && DoValidateCache(cache, nullptr)) {
        FPositionCache = std::move(cache);
        FCacheRowsAddedInPlace = 0;
        DoStateChange({tsUseCache}, {tsValidationNeeded});
    } else {
        FPositionCache.clear();
        DoStateChange({}, {tsValidationNeeded, tsUseCache});
    }
}

bool TBaseDataTree::TakeOverPositionCache()
{
    if (FStates.contains(tsUseCache))
        return true;
    if (FVisibleCount <= kCacheThreshold)
        return false;
    if (CacheValidationQueued())
        InterruptValidation();
    BuildPositionCache();
    return FStates.contains(tsUseCache);
}

void TBaseDataTree::ShiftCachedRowsAfter(PDataNode node, int delta)
{
    const bool cached = FStates.contains(tsUseCache) && !FPositionCache.empty();
    if (!cached || std::any_of(FPositionCache.begin(), FPositionCache.end(),
                               [node](const auto& entry) { return entry.first == node; })) {
        InvalidateCache();
        return;
    }
    AdvanceValidationGeneration();
    for (auto& entry : FPositionCache)
        if (CompareNodePositions(entry.first, node, true) > 0)
            entry.second = int(std::clamp<int64_t>(int64_t(entry.second) + delta, 0, INT_MAX));
}

std::optional<uint64_t> TBaseDataTree::CacheAdjustableFrom() const
{
    // With children above their parents a branch's rows come before its own:
    // left to the rebuild.
    if (FUpdateCount > 0 || !FStates.contains(tsUseCache) || FPositionCache.empty() || CacheValidationQueued()
        || FOptions->PaintOptions().contains(toChildrenAbove))
        return std::nullopt;
    return FValidationGeneration.load();
}

bool TBaseDataTree::PlanCacheRowsRemoval(PDataNode node, TRowsOfNode rows, TCacheRowsRemoval& plan)
{
    plan = TCacheRowsRemoval();
    const std::optional<uint64_t> from = CacheAdjustableFrom();
    if (!from || !node || node == FRoot)
        return false;
    plan.Generation = *from;
    // Rows not shown move nothing.
    if (!GetFullyVisible(node)) {
        plan.Valid = true;
        return true;
    }
    const bool withNode = rows != TRowsOfNode::Below;
    const bool withBelow = rows != TRowsOfNode::Own;
    const uint32_t count = (withBelow ? CountVisibleChildren(node) : 0) + (withNode && GetEffectivelyVisible(node) ? 1 : 0);
    // A large branch leaves a gap in the cache wider than the cache spacing
    // once its rows come back: rebuilt instead.
    if (count > kCacheThreshold)
        return false;
    const int64_t ownHeight = GetEffectivelyFiltered(node) ? 0 : node->NodeHeight;
    plan.Height = int(rows == TRowsOfNode::Own      ? ownHeight
                      : rows == TRowsOfNode::Below ? int64_t(node->TotalHeight) - ownHeight
                                                   : int64_t(node->TotalHeight));
    const auto going = [&](PDataNode row) { return row == node ? withNode : withBelow && HasAsParent(row, node); };
    plan.First = size_t(std::partition_point(FPositionCache.begin(), FPositionCache.end(),
                                             [&](const std::pair<PDataNode, int>& entry) {
                                                 const int order = CompareNodePositions(entry.first, node, true);
                                                 return withNode ? order < 0 : order <= 0;
                                             })
                        - FPositionCache.begin());
    plan.End = plan.First;
    while (plan.End < FPositionCache.size() && going(FPositionCache[plan.End].first))
        ++plan.End;
    if (plan.First < plan.End) {
        PDataNode run = FPositionCache[plan.First].first;
        int top = FPositionCache[plan.First].second;
        while (run && going(run)) {
            top += run->NodeHeight;
            run = NextShownRowNoInit(run, true);
        }
        plan.Next = run;
        plan.NextTop = top - plan.Height;
    }
    plan.Valid = true;
    return true;
}

std::optional<uint64_t> TBaseDataTree::ApplyCacheRowsRemoval(const TCacheRowsRemoval& plan)
{
    // Any other change, and any cache built meanwhile, advanced the generation.
    if (!plan.Valid || FUpdateCount > 0 || FValidationGeneration.load() != plan.Generation || FPositionCache.empty()) {
        InvalidateCache();
        return std::nullopt;
    }
    auto& cache = FPositionCache;
    cache.erase(cache.begin() + ptrdiff_t(plan.First), cache.begin() + ptrdiff_t(plan.End));
    size_t after = plan.First;
    if (plan.Next && (plan.First == cache.size() || cache[plan.First].first != plan.Next)) {
        cache.insert(cache.begin() + ptrdiff_t(plan.First), {plan.Next, plan.NextTop});
        ++after;
    }
    for (size_t i = after; i < cache.size(); ++i)
        cache[i].second -= plan.Height;
    if (cache.empty() || FVisibleCount <= kCacheThreshold) {
        InvalidateCache();
        return std::nullopt;
    }
    AdvanceValidationGeneration();
    // Set aside while handlers ran in the middle of the removal.
    if (!FStates.contains(tsUseCache))
        DoStateChange({tsUseCache}, {tsValidationNeeded});
    return FValidationGeneration.load();
}

std::optional<uint64_t> TBaseDataTree::CacheRowsAdded(PDataNode row, std::optional<uint64_t> from, uint32_t rows,
                                                      int64_t height)
{
    if (!from || FUpdateCount > 0 || !FStates.contains(tsUseCache) || FValidationGeneration.load() != *from
        || rows > kCacheThreshold - std::min(FCacheRowsAddedInPlace, kCacheThreshold)) {
        InvalidateCache();
        return std::nullopt;
    }
    if (rows > 0 || height != 0) {
        FCacheRowsAddedInPlace += rows;
        const auto after = std::partition_point(FPositionCache.begin(), FPositionCache.end(),
                                                [&](const std::pair<PDataNode, int>& entry) {
                                                    return CompareNodePositions(entry.first, row, true) <= 0;
                                                });
        for (auto it = after; it != FPositionCache.end(); ++it)
            it->second = int(std::clamp<int64_t>(int64_t(it->second) + height, 0, INT_MAX));
    }
    AdvanceValidationGeneration();
    return FValidationGeneration.load();
}

void TBaseDataTree::InvalidateCache()
{
    AdvanceValidationGeneration();
    DoStateChange({tsValidationNeeded}, {tsUseCache});
}

void TBaseDataTree::ValidateCache()
{
    InterruptValidation();
    // A tree without a window would never take the result over: its first
    // lookup builds the cache in place instead.
    if (FStates.contains(tsValidationNeeded) && FVisibleCount > kCacheThreshold && HasWindow())
        TWorkerThread::AddTree(this);
}

void TBaseDataTree::InterruptValidation()
{
    DoStateChange({tsStopValidation}, {tsUseCache});
    if (FWorkerQueued.load(std::memory_order_acquire))
        TWorkerThread::RemoveTree(this);
    // Counted after the thread let go, so whatever it handed over is stale.
    AdvanceValidationGeneration();
    // The thread has let go of the tree: a partly built cache is rebuilt later.
    if (FStates.contains(tsValidating)) {
        InvalidateCache();
        DoStateChange({}, {tsValidating});
    }
    DoStateChange({}, {tsStopValidation});
}

bool TBaseDataTree::CacheValidationQueued() const
{
    return FWorkerQueued.load(std::memory_order_acquire);
}
