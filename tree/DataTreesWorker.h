// The one background thread that rebuilds the position caches of large
// trees. Trees queue themselves after a structure change; the thread walks
// one tree at a time into an array of its own and hands the result back to
// the tree on the GUI thread, which drops it when the tree changed meanwhile.
#pragma once

#include <atomic>
#include <functional>

class TBaseDataTree;
struct TWorkerState;

class TWorkerThread {
public:
    // Every tree holds a reference; the last one to go ends the thread.
    static void AddThreadReference();
    static void ReleaseThreadReference();
    // Queues the tree once and wakes the thread.
    static void AddTree(TBaseDataTree* tree);
    // Takes the tree off the queue and returns only when the thread no longer
    // works on it; the tree's stop flag makes a running walk end at once.
    static void RemoveTree(TBaseDataTree* tree);

    // For tests and benchmarks: whether the thread runs, how many threads
    // were started so far, and a hold that keeps queued trees waiting.
    static bool Running();
    static int StartedThreads();
    static void SetHeld(bool held);
    // Called on the thread with the tree's stop flag once it has taken a
    // tree and told it that it is being validated, before it walks it, so a
    // test can stop a walk under way or act while the walk is due.
    static void SetWalkProbe(std::function<void(const std::atomic<bool>& stop)> probe);

    // The thread's body: validates queued trees until asked to end.
    static void Execute(TWorkerState* state);
};
