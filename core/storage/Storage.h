// The fingerprint cache: per file (keyed by its display path) the audio
// attributes and the fingerprint, kept between scans and batch runs in an
// index file ".idx" and a data file ".dat". Both are held in memory while a
// scan uses them and written back whole, atomically, at the end. A damaged or
// foreign cache never makes unrelated files match: what cannot be trusted is a
// miss, and the file is decoded again. Beside the pair lie a side file ".sum"
// with a checksum per record that binds it to its key and place, and a lock
// file ".lock" that one run holds from loading to saving. Only a record the
// side file vouches for is a hit: the records of a cache that older builds
// wrote keep their places but are decoded again once.
#pragma once

#include "core/services/FileTimeHelper.h"
#include "core/services/StringHash.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

class TDImage;
class TScanHost;

inline constexpr std::int32_t kCacheVersion = 3;
// A record: int64 size, uint64 FILETIME, uint8 channels, int32 bit rate,
// sample rate, duration and bits per sample, then the fingerprint's stream form.
inline constexpr std::int64_t kCacheAttributeBytes = 33;
inline constexpr std::int64_t kCacheRecordBytes = 5957;
inline constexpr std::int64_t kCacheHeaderBytes = 4;
// How long a run waits for another run that holds the cache.
inline constexpr std::chrono::milliseconds kCacheLockWait{30000};

// Raised when the cache files cannot be made or written.
class TStorageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One index entry: where the file's record lies and the attributes it holds.
struct THashImage {
    std::int64_t FOffset = 0;
    std::int64_t FFingerPrintOffset = 0;
    std::int64_t FSize = 0;
    FILETIME FModified;  // last write
    std::uint8_t FChannels = 0;
    std::int32_t FBitrate = 0;
    std::int32_t FSampleRate = 0;
    std::int32_t FLength = 0;
    std::int32_t FBitsPerSample = 0;
};

struct TCacheFileNames {
    QString Idx;
    QString Dat;
};

// The window's cache: cacheFolder (ending with "/") + name + ".idx" / ".dat".
TCacheFileNames CacheFileNamesInFolder(const QString& cacheFolder, const QString& name);
// The batch run's cache given by a path: its folder (made with every missing
// parent unless makeFolder is false) + the file name without its extension +
// ".idx" / ".dat". Throws TStorageError when the path has no folder part or
// the folder cannot be made.
TCacheFileNames CacheFileNamesForPath(const QString& path, bool makeFolder = true);
// The files beside the pair: the record checksums and the lock.
QString CacheSumFileName(const TCacheFileNames& names);
QString CacheLockFileName(const TCacheFileNames& names);
// Every file of the cache: index, data, checksums, lock.
QStringList CacheFilePaths(const TCacheFileNames& names);

// Tests only: called with the path just before a cache file is opened for
// loading, where a test swaps the file for something else.
extern std::function<void(const QString&)> BeforeCacheFileOpenHook;

namespace qm::platform {
class FileLock;
}

class TStorage {
public:
    // The cache of that name: on the window path in the option CacheFolder,
    // in a batch run (NoGUI) at the path the name gives.
    explicit TStorage(const QString& name);
    // The cache in the two files given. Takes the cache's lock, waiting up to
    // lockWait for another run that holds it; loads the files, or starts
    // empty when they are missing or not of version 3. A cache that cannot be
    // locked or read whole is used all the same, but never saved. waiting
    // (when given) hears true when another run holds the lock, and false
    // once the wait has ended either way.
    explicit TStorage(const TCacheFileNames& names, std::chrono::milliseconds lockWait = kCacheLockWait,
                      const std::function<void(bool waiting)>& waiting = {});
    ~TStorage();

    TStorage(const TStorage&) = delete;
    TStorage& operator=(const TStorage&) = delete;

    // The entry of the key, or none. An entry whose record or fingerprint is
    // damaged is none. Whether it is current is the caller's test (same size,
    // same last-write time).
    const THashImage* Find(const QString& key);
    // Writes or rewrites the file's record and entry. False when it could not.
    bool Store(const TDImage& file);
    // Reads the file's cached fingerprint into it; false (and the file's
    // fingerprint untouched) when the key has no usable entry.
    bool LoadFingerPrint(TDImage& file);
    // The cache hit of a scan or batch run: when the cache holds the file
    // unchanged (same size, same last-write time) with a usable fingerprint,
    // copies the attributes and the fingerprint into it and returns true;
    // otherwise leaves the file as it was and returns false.
    bool LoadIfCurrent(TDImage& file);
    // Writes both files, the data first, then the checksums; throws
    // TStorageError on failure, and when the cache must not be written
    // (NotSavedReason).
    void Save();
    // Empty when Save may write the files; otherwise why it will not (another
    // run holds the cache, or a file of it could not be read whole).
    const QString& NotSavedReason() const { return FNotSavedReason; }

    int Count() const { return static_cast<int>(FEntries.size()); }
    const QString& IdxFileName() const { return FIdxFileName; }
    const QString& DatFileName() const { return FDatFileName; }

private:
    struct TEntry {
        QString Key;
        THashImage Image;
        // The record is checked once, when the entry is first asked for.
        enum class State : std::uint8_t { Unchecked, Valid, Invalid } RecordState = State::Unchecked;
        // The record was written by this process since loading.
        bool Stored = false;
        // The checksum the side file holds for the record, when it holds one.
        bool HasSum = false;
        std::uint32_t Sum = 0;
        // The record's bit rate was figured from the whole file by an older
        // build: a hit measures the file's audio data and rewrites it.
        bool FileSizeBitrate = false;
    };
    // One record's item of the side file.
    struct TSum {
        std::uint32_t Sum = 0;
        std::uint32_t Flags = 0;
    };

    void Load();
    void LoadSums(QHash<std::int64_t, TSum>& sums);
    void StartEmpty();
    void RefuseSaving(const QString& why);
    TEntry* Lookup(const QString& key);
    bool CheckRecord(TEntry& entry);
    std::uint32_t RecordSum(const TEntry& entry) const;
    void WriteRecord(std::int64_t offset, const TDImage& file);

    QByteArray FDatStream;  // the whole ".dat"
    std::int32_t FDatVersion = kCacheVersion;
    std::int32_t FIdxVersion = kCacheVersion;
    QString FIdxFileName;
    QString FDatFileName;
    QString FSumFileName;
    // Held from loading to the end of the object's life.
    std::unique_ptr<qm::platform::FileLock> FLock;
    QString FNotSavedReason;
    // The ".dat" in memory differs from the file on disk; the ".idx" and
    // checksum files as they were read or last written. A save writes only
    // the files whose bytes would change, so that a run over an unchanged
    // collection rewrites nothing.
    bool FDatChanged = false;
    QByteArray FIdxOnDisk;
    QByteArray FSumsOnDisk;
    // Entries in the order they were first stored; the ".idx" is written
    // from this list, which owns them.
    std::vector<std::unique_ptr<TEntry>> FEntries;
    // Key -> entry of FEntries; one item per key.
    std::unique_ptr<TStringObjectHash<TEntry>> FIndex;
};

// Makes sure that the window's cache index (CacheFolder + the host's cache
// name + ".idx") can be opened or created; when not, shows why through the
// host and returns false.
bool CheckCacheFile(TScanHost& host);
// The same check for an explicit path (its folder is made when missing);
// errorText gets the message to show.
bool CheckCacheFile(const QString& idxPath, QString* errorText);
