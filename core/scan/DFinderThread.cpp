// The scan thread: collecting, loading, comparing and pruning, with the stop
// flag and the pause gate tested at every safe point.
#include "core/scan/DFinderThread.h"

#include "core/scan/DFinder.h"
#include "core/scan/ScanGlobals.h"
#include "core/scan/DImage.h"
#include "core/scan/EqualFiles.h"
#include "core/scan/FindFile.h"
#include "core/services/Log.h"
#include "core/services/MemPools.h"
#include "core/scan/Resampler.h"
#include "core/services/SettingsUnit.h"
#include "core/storage/Storage.h"
#include "core/services/ThreadPool.h"
#include "core/services/VXUtils.h"
#include "platform/FileSystem.h"
#include "tags/Tags.h"

#include <QFileInfo>

#include <algorithm>
#include <chrono>
#include <exception>
#include <set>
#include <system_error>
#include <new>

namespace {

// Content blocks of the identical-file method: one per processor, plus two.
constexpr std::size_t kBufferPoolBlockBytes = 1048576;
// Files handed to a worker at a time while loading: enough that handing
// over costs little next to opening them, few enough that Stop and Pause are
// answered at once.
constexpr std::int64_t kFilesPerRun = 16;
// How often a paused scan looks at the stop flag.
constexpr auto kPausePoll = std::chrono::milliseconds(50);

QString ExceptionText(const std::exception& e)
{
    return QString::fromUtf8(e.what());
}

// Why a scan failed, in words a user can act on where the library's own say
// nothing ("std::bad_alloc").
QString ScanFailureReason(const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const std::bad_alloc&) {
        return QStringLiteral("the program ran out of memory");
    } catch (const std::system_error& e) {
        return QStringLiteral("the system refused a resource (%1)").arg(QString::fromLocal8Bit(e.what()));
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("an unknown error");
    }
}

// What the window shows of a scan that ended before its time.
QString ScanFailureText(const std::exception_ptr& failure)
{
    return QStringLiteral("The scan stopped before its end: ") + ScanFailureReason(failure)
        + QStringLiteral(".\r\nThe results show only what was found until then.");
}

// Clears AppLog and frees the log however the scan ends.
struct TScanLog {
    std::unique_ptr<TLog> Log;
    ~TScanLog()
    {
        if (Log && AppLog.load() == Log.get())
            AppLog = nullptr;
    }
};

bool InSizeClassOfOne(const TDImage& f)
{
    const TDGroup* group = Finder->SizeGroup(f.FSize);
    return group && group->Count() < 2;
}

// The four tags of the tag method, through the tag front end. A tag counts
// as present when the file carries it, even with an empty text. False, with
// the reason, when the file could not be opened or what was read is not the
// file that was listed: the tags of a file put in its place since would be
// compared and shown under its name.
bool ReadFileTags(qm::tags::TTags& tags, TDImage& f, TUnreadReason& reason)
{
    // Stopped by the user: the scan ends without comparing anything.
    if (tags.LoadFromFile(f.FullName()) == qm::tags::TTags::kResultStopped)
        return true;
    if (tags.OpenError != 0) {
        reason = UnreadReasonOfError(tags.OpenError);
        return false;
    }
    if (tags.SourceStatus.Kind != qm::fs::FileKind::Regular || !f.IsListedFile(tags.SourceStatus)) {
        f.FChanged = true;
        reason = TUnreadReason::Changed;
        return false;
    }
    const auto read = [&tags](QStringView name, QString& text, bool& has) {
        text = tags.GetTag(name);
        has = tags.IndexOf(name) != -1;
    };
    read(u"TITLE", f.FTitle, f.FHasTitle);
    read(u"ARTIST", f.FArtist, f.FHasArtist);
    read(u"ALBUM", f.FAlbum, f.FHasAlbum);
    read(u"GENRE", f.FGenre, f.FHasGenre);
    return true;
}

} // namespace

// A tag reader for one worker at a time: the readers keep their buffers from
// file to file.
TDFinderThread::TTagsLease::TTagsLease(TDFinderThread& thread)
    : FThread(thread)
{
    std::lock_guard lock(thread.FTagsLock);
    if (!thread.FFreeTags.empty()) {
        FTags = std::move(thread.FFreeTags.back());
        thread.FFreeTags.pop_back();
        return;
    }
    FTags = std::make_unique<qm::tags::TTags>();
    // A file of very many tags answers Stop while it loads.
    FTags->StopFlag = &AbortScan;
}

TDFinderThread::TTagsLease::~TTagsLease()
{
    std::lock_guard lock(FThread.FTagsLock);
    FThread.FFreeTags.push_back(std::move(FTags));
}

TScanOptions ScanOptionsFromSettings(const TSettings& settings)
{
    TScanOptions o;
    o.FindMode = settings.FindMode;
    o.EnableLog = settings.EnableLog;
    o.Priority = settings.Priority;
    o.Recurse = settings.Recurse;
    settings.GetFileMasks(o.FileMasks);
    o.Filter = &settings.Filter();
    o.CacheFolder = settings.CacheFolder;
    o.Similarity = settings.Similarity;
    o.Tags.TagTypes = settings.TagTypes;
    o.Tags.TitleSimilarity = settings.TitleSimilarity;
    o.Tags.ArtistSimilarity = settings.ArtistSimilarity;
    o.Tags.AlbumSimilarity = settings.AlbumSimilarity;
    o.Tags.GenreSimilarity = settings.GenreSimilarity;
    o.NotDuplicateEnabled = settings.NotDuplicateEnabled;
    o.NotDuplicateDiff = settings.NotDuplicateDiff;
    return o;
}

int ScanProgressStep(std::int32_t fileCount)
{
    if (fileCount >= 1 && 2 * static_cast<std::int64_t>(fileCount) < 100)
        return static_cast<int>((100.0 / fileCount) * 2.0);
    return 1;
}

TDFinderThread::TDFinderThread(TScanHost& host, TScanOptions options)
    : FHost(host)
    , FOptions(std::move(options))
{
    const unsigned n = std::thread::hardware_concurrency();
    FWorkers = FOptions.Workers > 0 ? FOptions.Workers : (n == 0 ? 1 : static_cast<int>(n));
}

TDFinderThread::~TDFinderThread()
{
    if (FThread.joinable()) {
        Terminate();
        Resume();
        FThread.join();
    }
}

void TDFinderThread::Start()
{
    // Cleared here, before the thread exists: a Stop clicked the moment the
    // scan starts must not be undone by the new thread clearing it later.
    AbortScan = false;
    try {
        FThread = std::thread([this] { Run(); });
    } catch (...) {
        // No thread for the scan (the system refused one): it ends before it
        // began, as a scan ends, and says why; the failure must not go back
        // into the window's start action.
        FFinished = true;
        try {
            FHost.ShowErrorBox(QStringLiteral("The scan could not start: ")
                               + ScanFailureReason(std::current_exception()) + u'.');
        } catch (...) {
        }
        FHost.ScanFinished();
    }
}

void TDFinderThread::WaitFor()
{
    if (FThread.joinable())
        FThread.join();
}

void TDFinderThread::Run()
{
    try {
        Scan();
    } catch (...) {
        // A failure outside the scan's own handling (at its start or its
        // end): the thread must not take the program down with it. What the
        // scan holds is let go, and the window is told.
        try {
            {
                std::lock_guard lock(FingerprintCacheLock);
                if (!FCacheName.isEmpty())
                    FingerprintCache.reset();
            }
            FBufferPool.reset();
            LogIfEnabled(QStringLiteral("*** Error: ") + ScanFailureReason(std::current_exception()));
            FHost.ShowErrorBox(ScanFailureText(std::current_exception()));
        } catch (...) {
        }
    }
    FFinished = true;
    if (!FDetached)
        FHost.ScanFinished();
}

void TDFinderThread::Pause()
{
    std::lock_guard lock(FPauseLock);
    FPauseRequested = true;
}

void TDFinderThread::Resume()
{
    {
        std::lock_guard lock(FPauseLock);
        FPauseRequested = false;
    }
    FPauseChanged.notify_all();
}

void TDFinderThread::PausePoint()
{
    if (!FPauseRequested.load(std::memory_order_relaxed))
        return;
    std::unique_lock lock(FPauseLock);
    FPaused = true;
    while (FPauseRequested && !AbortScan.load())
        FPauseChanged.wait_for(lock, kPausePoll);
    FPaused = false;
}

void TDFinderThread::AddFoundFile(const QString& folder, const TSearchRec& rec)
{
    auto f = std::make_unique<TDImage>(folder, rec.Name, rec.Size, rec.LastWriteTime, rec.CreationTime,
                                       rec.LastAccessTime);
    f->SetIdentity(rec.Device, rec.Inode, rec.ChangeTime);
    if (FOptions.FindMode == fmIdenticalFiles || FOptions.FindMode == fmFileSize)
        Finder->AddToSizeGroup(f.get());
    Finder->FFiles.push_back(std::move(f));
    Finder->FFileCount = static_cast<std::int32_t>(Finder->FFiles.size());
}

void TDFinderThread::Execute()
{
    AbortScan = false;
    Scan();
}

void TDFinderThread::Scan()
{
    TDFinder& finder = *Finder;
    finder.Clear();
    finder.FUnreadFiles.Clear();
    FDropped.clear();
    if (finder.FFolders.empty())
        return;
    // Files below a folder listed through a link carry the target's path;
    // the folder's flags must still reach them.
    finder.ResolveFolderLinks();
    finder.FPhase = spCollecting;

    TScanLog log;
    if (FOptions.EnableLog) {
        log.Log = std::make_unique<TLog>();
        log.Log->SetMessageMode(lmmSimple);
        log.Log->SetFileName(RunLogFileName());
        // A log that cannot be opened costs the scan nothing but the log;
        // the user is told why it is missing.
        if (const QString problem = log.Log->OpenProblem(); !problem.isEmpty())
            FHost.ShowErrorBox(problem);
        AppLog = log.Log.get();
        LogIfEnabled(GetSystemInfoText());
    }

    const bool acoustic = FOptions.FindMode == fmAudioCompare;
    FCacheName = FHost.CacheName();
    const QString& cacheName = FCacheName;
    FStoreIntoCache = DecodeJobsStoreIntoCache(FHost);
    if (acoustic && !cacheName.isEmpty()) {
        std::lock_guard lock(FingerprintCacheLock);
        FingerprintCache.reset();
        try {
            FingerprintCache = std::make_unique<TStorage>(
                CacheFileNamesInFolder(FOptions.CacheFolder, cacheName), kCacheLockWait,
                [&finder](bool waiting) { finder.FWaitingForCache = waiting; });
        } catch (const std::exception& e) {
            FingerprintCache.reset();
            FHost.ShowErrorBox(ExceptionText(e));
            return;  // the phase stays at collecting
        }
    }

    try {
        Collect();
        Load();
        if (!FTerminated && !AbortScan) {
            Compare(*FBufferPool);
            Prepare();
        }
    } catch (...) {
        // A failure outside the per-file handling ends the scan with what
        // it has; the window still gets its results, and is told that they
        // are not the whole answer.
        LogIfEnabled(QStringLiteral("*** Error: ") + ScanFailureReason(std::current_exception()));
        FHost.ShowErrorBox(ScanFailureText(std::current_exception()));
    }
    EraseDropped();
    {
        std::lock_guard lock(FingerprintCacheLock);
        if (!cacheName.isEmpty())
            FingerprintCache.reset();
    }
    FBufferPool.reset();
    finder.FPhase = spDone;
    if (AbortScan)
        LogIfEnabled(QStringLiteral("Aborted by user"));
}

QStringList TDFinderThread::NormalisedRoots(std::array<QStringList, kPassedOverCount>& passedOver) const
{
    QStringList list;
    for (const TFolderItem& folder : Finder->FFolders)
        list << folder.Path;
    const auto passOver = [&passedOver](TPassedOver why, const QString& name) {
        QStringList& names = passedOver[static_cast<std::size_t>(why)];
        if (!names.contains(name))
            names << name;
    };
    // A listed link to a folder counts as its target; a target listed
    // already makes the link's entry go.
    for (qsizetype i = list.size() - 1; i >= 0; --i) {
        const QString r = ResolveFinalPath(list[i]);
        if (r == list[i])
            continue;
        if (r.isEmpty()) {
            // Gone, or a link that leads nowhere: nothing to walk.
            QString bare = list[i];
            while (bare.size() > 1 && bare.endsWith(u'/'))
                bare.chop(1);
            qm::fs::FileStatus status;
            int error = 0;
            if (qm::fs::fileStatus(bare, status, qm::fs::Links::DoNotFollow, &error) && status.IsLink)
                passOver(TPassedOver::BrokenLink, bare);
            else
                passOver(TPassedOver::FolderNotListed, list[i] + QStringLiteral(" (")
                                                           + UnreadReasonText(UnreadReasonOfError(error)) + u')');
        }
        if (!r.isEmpty() && list.contains(r))
            list.removeAt(i);
        else
            list[i] = r;
    }
    // A folder inside another listed one (or listed twice) is walked with it.
    for (qsizetype i = list.size() - 1; i >= 0; --i) {
        for (qsizetype k = 0; k < list.size(); ++k) {
            if (k != i && PathStartsWith(list[i], list[k])) {
                list.removeAt(i);
                break;
            }
        }
    }
    QStringList roots;
    for (const QString& entry : list) {
        if (entry.isEmpty())
            continue;
        if (QFileInfo(entry).isDir())
            roots << AddLongPathPrefix(entry);
        else
            passOver(TPassedOver::FolderNotListed, entry + QStringLiteral(" (not a folder)"));
    }
    return roots;
}

bool TDFinderThread::Collect()
{
    LogIfEnabled(QStringLiteral("Retreiving file list..."));
    std::unique_ptr<TFindFile> ownWalker;
    if (!FileFinder)
        ownWalker = std::make_unique<TFindFile>();
    TFindFile& walker = FileFinder ? *FileFinder : *ownWalker;
    walker.FAbort = false;
    walker.Recurse = FOptions.Recurse;
    walker.OnNewPath = [this](TFindFile&, const QString&, int, bool& abort) {
        PausePoint();
        if (AbortScan)
            abort = true;
    };
    walker.FFilter = FOptions.Filter;
    walker.SkipEmptyFiles = true;
    walker.OnNewFileEvent = [this](const QString& folder, const TSearchRec& rec) { AddFoundFile(folder, rec); };
    walker.Attributes &= ~ffSystem;
    walker.SetFilters(FOptions.FileMasks);
    std::array<QStringList, kPassedOverCount> rootsPassedOver;
    walker.Folders = NormalisedRoots(rootsPassedOver);
    const auto cleanUp = [&walker] {
        walker.OnNewPath = nullptr;
        walker.OnNewFileEvent = nullptr;
        walker.FAbort = false;
        walker.Folders.clear();
        walker.Files.clear();
    };
    try {
        if (!walker.Folders.isEmpty())
            walker.Execute();
    } catch (...) {
        cleanUp();
        throw;
    }
    // What the walk passed over is told with the results, whether or not
    // the log is on.
    for (std::size_t why = 0; why < kPassedOverCount; ++why)
        for (const QStringList* names : {&rootsPassedOver[why], &walker.PassedOver[why]})
            for (const QString& name : *names)
                Finder->FUnreadFiles.AddPassedOver(static_cast<TPassedOver>(why), name);
    cleanUp();
    LogIfEnabled(QStringLiteral("File list retreived."));
    return true;
}

void TDFinderThread::DropFile(TDImage* f, std::int64_t sizeKey)
{
    if (TDGroup* sizeGroup = Finder->SizeGroup(sizeKey))
        sizeGroup->Remove(f);
    if (f->FGroup)
        f->FGroup->Remove(f);
    FDropped.push_back(f);
    --Finder->FFileCount;
}

void TDFinderThread::EraseDropped()
{
    // One pass over the list instead of one erase per file: a scan of many
    // unique sizes drops most of its files.
    if (FDropped.empty())
        return;
    std::set<const TDImage*> dropped(FDropped.begin(), FDropped.end());
    auto& files = Finder->FFiles;
    files.erase(std::remove_if(files.begin(), files.end(),
                               [&](const std::unique_ptr<TDImage>& f) { return dropped.count(f.get()) != 0; }),
                files.end());
    FDropped.clear();
}

void TDFinderThread::Load()
{
    TDFinder& finder = *Finder;
    const std::int32_t count = static_cast<std::int32_t>(finder.FFiles.size());
    finder.FFileCount = count;
    finder.FProgress = 0;
    finder.FPhase = spLoading;
    if (!AbortScan) {
        FHost.SetProgressPosition(0);
        FHost.SetProgressMax(2 * count);
        LogIfEnabled(QStringLiteral("Starting scan..."));
    }
    FHost.SetProgressStep(ScanProgressStep(count));
    FBufferPool = std::make_unique<TByteArrayPool>(FWorkers + 1, kBufferPoolBlockBytes);

    if (FOptions.FindMode == fmAudioCompare) {
        TThreadPool pool(FWorkers, FOptions.Priority);
        for (const auto& item : finder.FFiles) {
            PausePoint();
            if (AbortScan)
                break;
            TDImage& f = *item;
            try {
                LoadAcoustic(f, pool, FStoreIntoCache);
            } catch (const std::bad_alloc&) {
                // Short of memory, or of threads to decode with: the file may
                // be fine, and the results must say that it was left out.
                NoteUnreadFile(f, TUnreadReason::NoMemory);
            } catch (const std::system_error& e) {
                NoteUnreadFile(f, TUnreadReason::NoMemory);
                LogIfEnabled(QStringLiteral("*** Error: ") + ExceptionText(e));
            } catch (const std::exception& e) {
                // The file stays with what was loaded so far.
                LogIfEnabled(QStringLiteral("*** ERROR Loading *** \"") + f.DisplayName() + QStringLiteral("\" :")
                             + ExceptionText(e));
            }
        }
        if (AbortScan)
            LogIfEnabled(QStringLiteral("Aborted by user"));
    } else {  // the pool waits for the decode jobs as it ends
        LoadOthers();
    }

    EraseDropped();
    QString saveError;
    {
        std::lock_guard lock(FingerprintCacheLock);
        if (FingerprintCache) {
            try {
                FingerprintCache->Save();
            } catch (const std::exception& e) {
                saveError = ExceptionText(e);
            }
        }
        if (!FCacheName.isEmpty())
            FingerprintCache.reset();
    }
    if (!saveError.isEmpty()) {
        // The fingerprints are in memory: compare with them all the same.
        const QString text = QStringLiteral("The fingerprint cache could not be saved.\r\n") + saveError;
        LogIfEnabled(QStringLiteral("*** Error: ") + text);
        FHost.ShowErrorBox(text);
    }
}

void TDFinderThread::LoadAcoustic(TDImage& f, TThreadPool& pool, bool storeIntoCache)
{
    TDFinder& finder = *Finder;
    bool hit = false;
    {
        std::lock_guard lock(FingerprintCacheLock);
        // A damaged fingerprint is a miss: the file is decoded again.
        hit = FingerprintCache && !AbortScan && FingerprintCache->LoadIfCurrent(f);
    }
    if (AbortScan)
        return;
    if (hit) {
        ++finder.FProgress;
        f.FState = finder.IsInFlaggedFolder(f.FolderName(), kFolderNoSelfScanBit) ? 1 : 0;
        f.FFolderIndex = finder.FolderIndex(f.DisplayName());
        return;
    }
    pool.Queue(TResampler::Job(f, 0, storeIntoCache));
}

// What reading one file gave a worker, applied on the scan thread in list
// order.
struct TDFinderThread::TFileRead {
    bool Done = false;       // the worker got to the file
    bool BlockRead = false;  // its first content block was hashed
    bool Readable = false;   // attributes and tags read from the listed file
    bool Unread = false;     // it leaves for Reason, noted
    TUnreadReason Reason = TUnreadReason::ReadError;
    QString Failure;         // a failure's text: the file stays as it is
};

void TDFinderThread::ReadOther(TDImage& f, bool firstBlock, TFileRead& r)
{
    TDFinder& finder = *Finder;
    if (firstBlock && !f.HashBlock(*FBufferPool, 0))
        return;
    r.BlockRead = firstBlock;
    f.FState = finder.IsInFlaggedFolder(f.FolderName(), kFolderNoSelfScanBit) ? 1 : 0;
    f.FFolderIndex = finder.FolderIndex(f.DisplayName());
    const auto unread = [&r](TUnreadReason reason) {
        r.Unread = true;
        r.Reason = reason;
    };
    bool readable;
    try {
        const std::unique_ptr<audio::AudioStream> stream = OpenAudioStream(f.FullName(), kPlainDecodeFlags);
        const int openError = stream ? audio::kAudioOk : audio::lastError();
        readable = ReadAudioAttributes(stream.get(), f);
        // Counted only when the file leaves: MediaInfo may still read a
        // protected file that the stream could not open.
        TUnreadReason reason;
        if (!readable && f.FChanged)
            unread(TUnreadReason::Changed);
        else if (!readable && !stream && UnreadReasonOfOpen(openError, reason))
            unread(reason);
    } catch (const std::bad_alloc&) {
        unread(TUnreadReason::NoMemory);
        readable = false;
    }
    // Every method that reads attributes also reads the four tags: the tag
    // method compares them, and the results show them for the other methods.
    if (readable && FOptions.ReadTags) {
        FOptions.ReadTags(f);
    } else if (readable) {
        TTagsLease tags(*this);
        TUnreadReason reason;
        try {
            readable = ReadFileTags(*tags, f, reason);
        } catch (const std::bad_alloc&) {
            // Out of memory in this file's tags: it is left out and counted,
            // the scan goes on with what the load held freed.
            tags->Clear();
            reason = TUnreadReason::NoMemory;
            readable = false;
        }
        if (!readable)
            unread(reason);
    }
    r.Readable = readable;
}

void TDFinderThread::LoadOthers()
{
    TDFinder& finder = *Finder;
    auto& files = finder.FFiles;
    const bool bySize = FOptions.FindMode == fmIdenticalFiles || FOptions.FindMode == fmFileSize;
    // The workers read attributes, tags and first blocks side by side; what
    // that does to the scan (which files leave, what is noted and logged)
    // is decided afterwards on this thread, file by file in list order, as
    // when one thread read them. A file of a size that occurs once is not
    // read: it leaves before any content is read.
    std::vector<TFileRead> reads(files.size());
    {
        TThreadPool pool(FWorkers, FOptions.Priority);
        const auto read = [&](std::int64_t i) {
            TDImage& f = *files[static_cast<std::size_t>(i)];
            TFileRead& r = reads[static_cast<std::size_t>(i)];
            if (AbortScan)
                return;
            const TDGroup* sizeGroup = bySize ? finder.SizeGroup(f.FSize) : nullptr;
            try {
                if (!sizeGroup || sizeGroup->Count() >= 2)
                    ReadOther(f, sizeGroup != nullptr, r);
            } catch (const std::exception& e) {
                r.Failure = ExceptionText(e);
            }
            r.Done = true;
            ++finder.FProgress;
        };
        RunInRuns(pool, static_cast<std::int64_t>(files.size()), kFilesPerRun,
                  [this] {
                      PausePoint();
                      return !AbortScan;
                  },
                  read);
    }

    for (std::size_t i = 0; i < files.size(); ++i) {
        TDImage& f = *files[i];
        const TFileRead& r = reads[i];
        if (!r.Done)
            break;  // stopped before the file was read: it stays as listed
        const std::int64_t sizeKey = f.FSize;
        if (bySize && finder.SizeGroup(sizeKey)) {
            // A size that occurs once (from the start, or once the other
            // files of the size have left) cannot have a duplicate.
            if (InSizeClassOfOne(f)) {
                DropFile(&f, sizeKey);
                continue;
            }
            LogIfEnabled(QStringLiteral("Processing file: ") + f.FullName());
            if (r.Failure.isEmpty() && !r.BlockRead) {
                NoteUnreadBlock(f);
                DropFile(&f, sizeKey);
                continue;
            }
        }
        if (!r.Failure.isEmpty()) {
            // The file stays with what was loaded so far.
            LogIfEnabled(QStringLiteral("*** ERROR Loading *** \"") + f.DisplayName() + QStringLiteral("\" :")
                         + r.Failure);
            continue;
        }
        if (r.Unread)
            NoteUnreadFile(f, r.Reason);
        if (!r.Readable)
            DropFile(&f, sizeKey);
    }
    if (AbortScan)
        LogIfEnabled(QStringLiteral("Aborted by user"));
}

void TDFinderThread::NoteUnreadBlock(TDImage& f)
{
    if (f.FChanged)
        NoteUnreadFile(f, TUnreadReason::Changed);
    else if (f.LastReadError() != 0)
        NoteUnreadFile(f, UnreadReasonOfError(f.LastReadError()));
}

void TDFinderThread::Compare(TByteArrayPool& blocks)
{
    TDFinder& finder = *Finder;
    const bool acoustic = FOptions.FindMode == fmAudioCompare;
    std::int32_t count = static_cast<std::int32_t>(finder.FFiles.size());
    finder.FFileCount = count;
    FHost.SetProgressMax(2 * count);
    FHost.SetProgressPosition(count);
    finder.FProgress = count;
    finder.FPhase = spComparing;

    auto& files = finder.FFiles;
    if (acoustic) {
        // Files without a fingerprint (too short, silent, undecodable) leave.
        for (const auto& f : files)
            if (f->FChannels == 0)
                DropFile(f.get(), f->FSize);
        EraseDropped();
        count = static_cast<std::int32_t>(files.size());
    }

    const auto stopped = [this] {
        PausePoint();
        if (!AbortScan)
            return false;
        FTerminated = true;
        return true;
    };

    if (acoustic) {
        // Rows run in parallel; what their matches decide is kept as they
        // arrive (a few bytes per file, however many pairs match) and becomes
        // groups in row order afterwards, so a scan gives the same groups
        // every time.
        TSelfRunGroups groups(files.size());
        std::int32_t rows = 0;
        {
            // Bands of rows, each comparing its rows with the files after them.
            TCompareRows compare(files, FOptions.Similarity, groups);
            TThreadPool pool(FWorkers, FOptions.Priority);
            for (int band = 0; band < compare.BandCount(); ++band) {
                if (stopped())
                    break;
                const std::int32_t end = std::min(compare.BandEnd(band), count - 1);
                for (std::int32_t i = compare.BandFirst(band); i < end; ++i)
                    ++finder.FProgress;
                pool.Queue(compare.BandJob(band));
                rows = end;
                if (FOptions.RowsHandedOver)
                    FOptions.RowsHandedOver(end);
            }
        }  // waits for the compare jobs
        groups.Build(finder, files, rows);
        return;
    }

    // A file found changed while its content was compared (it is no longer
    // the file whose first block was read) leaves the compare, once, with a
    // line in the log and the scan summary; the next scan lists it anew.
    if (FOptions.FindMode == fmIdenticalFiles || FOptions.FindMode == fmFileSize) {
        TThreadPool pool(FWorkers, FOptions.Priority);
        TEqualFilesHooks hooks;
        hooks.Stopped = stopped;
        hooks.Unread = [this](TDImage& f) { NoteUnreadBlock(f); };
        hooks.Settled = [&finder, count, this](std::int64_t settled) {
            const auto done = static_cast<std::int32_t>(std::min<std::int64_t>(settled, std::max(0, count - 1)));
            finder.FProgress = count + done;
            if (FOptions.RowsHandedOver)
                FOptions.RowsHandedOver(done);
        };
        GroupEqualFiles(finder, files, FOptions.FindMode, blocks, pool, hooks);
        return;
    }

    // The tag method: every file with every later one that can match it.
    const TTagPairCandidates candidates(files, FOptions.Tags);
    for (std::int32_t i = 0; i + 1 < count; ++i) {
        if (stopped())
            return;
        ++finder.FProgress;
        TDImage& a = *files[static_cast<std::size_t>(i)];
        const bool finished = candidates.ForEach(i, [&](std::int32_t j) {
            if (stopped())
                return false;
            TDImage& b = *files[static_cast<std::size_t>(j)];
            if (MayCompare(a, b))
                ComparePair(finder, a, b, FOptions.FindMode, FOptions.Tags, blocks);
            return true;
        });
        if (!finished)
            return;
        if (FOptions.RowsHandedOver)
            FOptions.RowsHandedOver(i + 1);
    }
}

void TDFinderThread::Prepare()
{
    TDFinder& finder = *Finder;
    if (!AbortScan)
        FHost.SetStatusText(QStringLiteral("Preparing results..."));

    // Files in no group leave the list; the file count keeps its value.
    const std::int32_t fileCount = finder.FFileCount;
    for (const auto& f : finder.FFiles)
        if (!f->FGroup)
            DropFile(f.get(), f->FSize);
    EraseDropped();
    // A walk lists each path once; the results go through the same check
    // as a project's all the same, so that no way in can show a file twice.
    finder.MergeRepeatedPaths();
    finder.FFileCount = fileCount;

    if (!FOptions.NotDuplicateEnabled)
        return;
    for (std::size_t gi = finder.FGroups.size(); gi-- > 0;) {
        TDGroup& g = *finder.FGroups[gi];
        if (g.Count() == 0)
            continue;
        std::uint32_t shortest = static_cast<std::uint32_t>(g[0]->FLength);
        for (const TDImage* f : g.FItems)
            shortest = std::min(shortest, static_cast<std::uint32_t>(f->FLength));
        for (int m = g.Count() - 1; m >= 0; --m) {
            TDImage* f = g[m];
            if (static_cast<std::uint32_t>(f->FLength) - shortest > static_cast<std::uint32_t>(FOptions.NotDuplicateDiff)) {
                g.Remove(f);
                f->FGroup = nullptr;  // stays in the file list
            }
        }
        if (g.Count() <= 1) {
            for (TDImage* f : g.FItems)
                f->FGroup = nullptr;
            finder.FGroups.erase(finder.FGroups.begin() + static_cast<std::ptrdiff_t>(gi));
        }
    }
}
