// The scan thread: one whole scan on a thread of its own — collect the files
// of the listed folders through the walker and the scan filter, load what the
// compare method needs of each, compare them, build and prune the duplicate
// groups. The window polls the global Finder's phase and counters; display
// values and the end of the scan reach it through its TScanHost.
#pragma once

#include "core/scan/Comparer.h"
#include "core/scan/ScanHost.h"
#include "core/scan/UnreadFiles.h"

#include <QString>
#include <QStringList>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class TByteArrayPool;
class TDImage;
class TFindFile;
class TFindFileFilter;
namespace qm::tags {
class TTags;
}
class TSettings;
struct TSearchRec;

// What a scan takes from the options, fixed when the scan starts.
struct TScanOptions {
    int FindMode = 0;               // TFindMode
    bool EnableLog = false;         // write the scan log to the documents folder
    int Priority = 2;               // worker priority index (0 idle .. 5 highest)
    bool Recurse = true;            // walk sub-folders
    QStringList FileMasks;          // "*.ext" of the enabled audio types
    const TFindFileFilter* Filter = nullptr;  // the scan filter, or none
    QString CacheFolder;            // where the project's fingerprint cache lives
    double Similarity = 70;         // acoustic threshold in percent
    TTagCompareOptions Tags;        // kinds and thresholds of the tag method
    bool NotDuplicateEnabled = false;
    std::int32_t NotDuplicateDiff = 15;  // seconds
    int Workers = 0;                // pool size; 0: the processor count
    // Reads title, artist, album and genre (with their has-flags) of a file
    // after its attributes were read (every method but Audio Compare). Unset:
    // the tag front end (TTags) reads them.
    std::function<void(TDImage&)> ReadTags;
    // Called on the scan thread in the comparing phase each time the rows
    // before `end` have been handed to a worker (Audio Compare, a band of
    // rows at a time) or compared (the tag method, one row at a time), or,
    // for the size and content methods, each time `end` files are settled
    // (grouped or known to be in no group); before the stop flag is tested
    // again.
    std::function<void(std::int32_t end)> RowsHandedOver;
};

// The options of a scan as the program's settings give them when it starts;
// the filter is the settings' own and must outlive the scan.
TScanOptions ScanOptionsFromSettings(const TSettings& settings);

class TDFinderThread {
public:
    // A scan of the global Finder's folders; nothing runs before Start.
    TDFinderThread(TScanHost& host, TScanOptions options);
    // Tells a running scan to end (it still finishes its phase as stopped),
    // lets a paused scan go on, and waits for the thread.
    ~TDFinderThread();

    TDFinderThread(const TDFinderThread&) = delete;
    TDFinderThread& operator=(const TDFinderThread&) = delete;

    void Start();
    // Waits until the scan has ended (the host's ScanFinished has run).
    void WaitFor();
    bool Finished() const { return FFinished.load(); }

    // The scan skips comparing, as when the thread is told to terminate.
    void Terminate() { FTerminated = true; }
    bool Terminated() const { return FTerminated.load(); }
    // The host's ScanFinished is not called when the scan ends.
    void DetachFinishedHandler() { FDetached = true; }

    // Pause is honoured at safe points: before each file, row and pair and
    // in each folder of the walk, never while a lock is held. Paused() turns
    // true once the thread actually waits. A stop (AbortScan) ends the wait.
    void Pause();
    void Resume();
    bool Paused() const { return FPaused.load(); }

    // The whole scan, on the calling thread, after clearing an old stop
    // (Start clears it before the thread runs the scan).
    void Execute();

    // The walker's per-file callback: one record per accepted file.
    void AddFoundFile(const QString& folder, const TSearchRec& rec);

private:
    void Run();
    void Scan();
    void PausePoint();
    bool Collect();
    void Load();
    void LoadAcoustic(TDImage& f, class TThreadPool& pool, bool storeIntoCache);
    // Loading for the methods other than Audio Compare: the files are read
    // on the pool's workers and their outcome applied in list order.
    struct TFileRead;
    void LoadOthers();
    // On a worker: the first content block (when firstBlock), attributes and
    // tags of one file.
    void ReadOther(TDImage& f, bool firstBlock, TFileRead& r);
    void Compare(TByteArrayPool& blocks);
    void Prepare();
    void DropFile(TDImage* f, std::int64_t sizeKey);
    // Counts a file whose content block could not be read, with its reason.
    void NoteUnreadBlock(TDImage& f);
    void EraseDropped();
    // The walker's roots; the listed folders that cannot be walked (gone, a
    // link that leads nowhere, no folder) go to `passedOver`, named.
    QStringList NormalisedRoots(std::array<QStringList, kPassedOverCount>& passedOver) const;

    TScanHost& FHost;
    const TScanOptions FOptions;
    int FWorkers = 1;
    bool FStoreIntoCache = false;
    QString FCacheName;  // the project's cache, read once when the scan starts
    std::unique_ptr<TByteArrayPool> FBufferPool;
    // The four tags' readers, one per worker at a time.
    class TTagsLease {
    public:
        explicit TTagsLease(TDFinderThread& thread);
        ~TTagsLease();
        qm::tags::TTags& operator*() const { return *FTags; }
        qm::tags::TTags* operator->() const { return FTags.get(); }

    private:
        TDFinderThread& FThread;
        std::unique_ptr<qm::tags::TTags> FTags;
    };
    std::mutex FTagsLock;  // guards FFreeTags
    std::vector<std::unique_ptr<qm::tags::TTags>> FFreeTags;
    std::vector<TDImage*> FDropped;  // left the scan, still in Finder->FFiles

    std::thread FThread;
    std::atomic<bool> FTerminated{false};
    std::atomic<bool> FDetached{false};
    std::atomic<bool> FFinished{false};

    // FPauseLock orders the pause wait with Resume; FPaused tells that the
    // thread waits.
    std::mutex FPauseLock;
    std::condition_variable FPauseChanged;
    std::atomic<bool> FPauseRequested{false};
    std::atomic<bool> FPaused{false};
};

// The progress-bar step for a file count: 200 / count (truncated) while the
// bar's maximum 2 × count is below 100, else 1.
int ScanProgressStep(std::int32_t fileCount);
