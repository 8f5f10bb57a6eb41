// The fingerprint cache files: loading them whole, answering lookups, storing
// records and writing both files back atomically.
#include "core/storage/Storage.h"

#include "core/scan/DFinder.h"
#include "core/scan/DImage.h"
#include "core/scan/ScanHost.h"
#include "core/services/SettingsUnit.h"
#include "core/services/VXGlobals.h"
#include "core/fingerprint/FingerPrint.h"
#include "core/scan/Resampler.h"
#include "core/services/CRC32.h"
#include "platform/FileLock.h"
#include "platform/FileSystem.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QtEndian>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <new>
#include <span>

#include <sys/mman.h>
#include <unistd.h>

namespace {

// A read-only view of bytes that knows how many are left; every read checks
// first, so a damaged file ends the loading instead of reading past its end.
class ByteReader {
public:
    explicit ByteReader(const QByteArray& bytes) : m_bytes(bytes) {}

    qsizetype Remaining() const { return m_bytes.size() - m_pos; }

    template <typename T>
    bool Read(T& out)
    {
        if (Remaining() < qsizetype(sizeof(T)))
            return false;
        out = qFromLittleEndian<T>(m_bytes.constData() + m_pos);
        m_pos += sizeof(T);
        return true;
    }

    bool ReadUtf16(qsizetype bytes, QString& out)
    {
        if (bytes < 0 || bytes % 2 != 0 || Remaining() < bytes)
            return false;
        out.resize(bytes / 2);
        const char* p = m_bytes.constData() + m_pos;
        for (qsizetype i = 0; i < bytes / 2; ++i)
            out[i] = QChar(qFromLittleEndian<char16_t>(p + 2 * i));
        m_pos += bytes;
        return true;
    }

private:
    const QByteArray& m_bytes;
    qsizetype m_pos = 0;
};

template <typename T>
void PutLE(char* at, T value)
{
    qToLittleEndian<T>(value, at);
}

template <typename T>
void AppendLE(QByteArray& out, T value)
{
    char bytes[sizeof(T)];
    qToLittleEndian<T>(value, bytes);
    out.append(bytes, sizeof(T));
}

enum class ReadResult { Missing, Read, Unreadable };

// The data file is large (some 6 KB a file) and read whole into fresh memory:
// with small pages, setting up that memory page by page costs more than
// reading the file. Large pages where the system grants them; a refusal only
// costs the time.
void AskForLargePages(QByteArray& bytes)
{
    constexpr std::uintptr_t kLargePage = std::uintptr_t(2) << 20;
    if (bytes.size() < qsizetype(4 * kLargePage))
        return;
    const auto begin = reinterpret_cast<std::uintptr_t>(bytes.data());
    const std::uintptr_t first = (begin + kLargePage - 1) & ~(kLargePage - 1);
    const std::uintptr_t last = (begin + std::uintptr_t(bytes.size())) & ~(kLargePage - 1);
    if (last > first)
        madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

// Reads a cache file whole. Anything that stands at the path but cannot be
// read as a regular file (a folder, a pipe, a link to nowhere, a read error)
// is unreadable: the cache is then not written over. What is read is what
// the open found: a pipe swapped in after any check by name neither blocks
// the open nor is read.
ReadResult ReadWhole(const QString& path, QByteArray& out, QString& why)
{
    out.clear();
    if (BeforeCacheFileOpenHook)
        BeforeCacheFileOpenHook(path);
    qm::fs::ReadOnlyFile file;
    const int opened = file.open(path);
    if (opened == ENOENT) {
        qm::fs::FileStatus link;
        if (!qm::fs::fileStatus(path, link, qm::fs::Links::DoNotFollow))
            return ReadResult::Missing;
    }
    if (opened == qm::fs::kNotRegularFile) {
        why = QStringLiteral("\"%1\" is not a regular file").arg(path);
        return ReadResult::Unreadable;
    }
    if (opened != 0) {
        why = QStringLiteral("\"%1\" cannot be read: %2").arg(path, qm::fs::errorText(opened));
        return ReadResult::Unreadable;
    }
    const std::int64_t size = file.status().Size;
    if (size < 0 || size > std::int64_t(std::numeric_limits<qsizetype>::max() / 2)) {
        why = QStringLiteral("\"%1\" is too large to be a cache file").arg(path);
        return ReadResult::Unreadable;
    }
    // A file larger than the memory the run may use (grown by damage, or
    // another file in its place) is passed over like one that cannot be
    // read: the run goes on without the cache and leaves its files alone.
    try {
        out.resize(qsizetype(size));
    } catch (const std::bad_alloc&) {
        out = QByteArray();
        why = QStringLiteral("\"%1\" (%2 bytes) does not fit in the memory this run may use").arg(path).arg(size);
        return ReadResult::Unreadable;
    }
    AskForLargePages(out);
    int error = 0;
    const std::int64_t n = file.readAt(0, out.data(), size, &error);
    if (n < 0) {
        why = QStringLiteral("\"%1\" cannot be read: %2").arg(path, qm::fs::errorText(error));
        out.clear();
        return ReadResult::Unreadable;
    }
    // A file cut short while it was read loads as what was there; the
    // checksums then tell which records can be trusted.
    out.truncate(qsizetype(n));
    return ReadResult::Read;
}

// The side file: "QMCS", int32 format, int32 n, then n times the record's
// offset (int64), its checksum (uint32) and, from format 3 on, its flags
// (uint32), all little-endian.
// Format 2 vouches only for fingerprints computed by builds that refuse
// samples without a finite spectrum. Builds before that (format 1, or no
// side file at all) stored one fingerprint for every damaged float file
// (NaN or infinite samples), all codes 3 and lines 0, so such files matched
// each other at 100 %; nothing in a record tells it from a real sound. Their
// records are kept in their places but not trusted: each file is decoded
// again once and its record rewritten.
// Format 3 adds the flags. Builds of format 2 figured the bit rate from the
// whole file, tags and pictures included; their records are still trusted,
// and a hit on one figures the bit rate anew from the file's audio data and
// rewrites it, so that a hit shows what decoding the file would. A new mark
// in the side file, rather than a new version of the pair, keeps every
// stored fingerprint usable.
constexpr char kSumMagic[4] = {'Q', 'M', 'C', 'S'};
constexpr std::int32_t kSumFormat = 3;
constexpr std::int32_t kSumFormatWithoutFlags = 2;
constexpr qsizetype kSumHeaderBytes = 12;
constexpr qsizetype kSumItemBytes = 16;
constexpr qsizetype kSumItemBytesWithoutFlags = 12;
// The record's bit rate is of the audio data alone.
constexpr std::uint32_t kSumAudioBitrate = 0x1;

// The base of the cache's file names: the index name without ".idx".
QString CacheBaseName(const TCacheFileNames& names)
{
    return names.Idx.endsWith(QLatin1String(".idx")) ? names.Idx.chopped(4) : names.Idx;
}

void WriteAtomically(const QString& path, const QByteArray& bytes)
{
    QString why;
    if (!qm::fs::replaceFile(path, bytes, &why))
        throw TStorageError(QStringLiteral("Cannot write the fingerprint cache \"%1\": %2").arg(path, why).toStdString());
}

// The temporary files an atomic write of `path` makes beside it: the file's
// name, a dot and six letters. A write killed before its rename leaves one.
bool IsTemporaryOf(const QString& entry, const QString& fileName)
{
    constexpr qsizetype kRandomLetters = 6;
    if (entry.size() != fileName.size() + 1 + kRandomLetters || !entry.startsWith(fileName)
        || entry.at(fileName.size()) != u'.')
        return false;
    for (qsizetype i = fileName.size() + 1; i < entry.size(); ++i) {
        const char16_t c = entry.at(i).unicode();
        if (!((c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z')))
            return false;
    }
    return true;
}

// Removes what earlier writes of these files left when they were killed
// between the temporary file and its rename. Only called while this cache's
// lock is held, so no other run is writing them now; only regular files of
// exactly that name pattern go, never a link or a folder.
void RemoveStaleTemporaries(const QStringList& paths)
{
    for (const QString& path : paths) {
        const QFileInfo target(path);
        const QString fileName = target.fileName();
        // No name filter: a cache name may hold characters a filter reads
        // as a pattern.
        const QStringList entries =
            QDir(target.absolutePath()).entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks);
        for (const QString& entry : entries) {
            if (!IsTemporaryOf(entry, fileName))
                continue;
            const QString stale = target.absolutePath() + u'/' + entry;
            qm::fs::FileStatus status;
            if (qm::fs::fileStatus(stale, status, qm::fs::Links::DoNotFollow) && status.Kind == qm::fs::FileKind::Regular
                && !status.IsLink)
                qm::fs::removeFile(stale);
        }
    }
}

} // namespace

std::function<void(const QString&)> BeforeCacheFileOpenHook;

TCacheFileNames CacheFileNamesInFolder(const QString& cacheFolder, const QString& name)
{
    const QString base = WithTrailingSlash(cacheFolder) + name;
    return {base + QStringLiteral(".idx"), base + QStringLiteral(".dat")};
}

QString CacheSumFileName(const TCacheFileNames& names)
{
    return CacheBaseName(names) + QStringLiteral(".sum");
}

QString CacheLockFileName(const TCacheFileNames& names)
{
    return CacheBaseName(names) + QStringLiteral(".lock");
}

QStringList CacheFilePaths(const TCacheFileNames& names)
{
    return {names.Idx, names.Dat, CacheSumFileName(names), CacheLockFileName(names)};
}

TCacheFileNames CacheFileNamesForPath(const QString& path, bool makeFolder)
{
    const qsizetype slash = path.lastIndexOf(u'/');
    const QString folder = path.left(slash + 1);
    if (folder.isEmpty() || (makeFolder && !QDir().mkpath(folder)))
        throw TStorageError(QStringLiteral("Cannot create the cache folder of \"%1\"").arg(path).toStdString());
    const QString base = folder + QFileInfo(path.mid(slash + 1)).completeBaseName();
    return {base + QStringLiteral(".idx"), base + QStringLiteral(".dat")};
}

TStorage::TStorage(const QString& name)
    : TStorage(NoGUI ? CacheFileNamesForPath(name) : CacheFileNamesInFolder(AppSettings->CacheFolder, name))
{
}

TStorage::TStorage(const TCacheFileNames& names, std::chrono::milliseconds lockWait,
                   const std::function<void(bool waiting)>& waiting)
    : FIdxFileName(names.Idx)
    , FDatFileName(names.Dat)
    , FSumFileName(CacheSumFileName(names))
{
    QDir().mkpath(QFileInfo(FIdxFileName).absolutePath());
    QString why;
    bool told = false;
    // A scan stopped by the user stops waiting too. The lock is asked again
    // only while another run holds it: the first refusal starts the wait.
    FLock = qm::platform::FileLock::Acquire(CacheLockFileName(names), lockWait, &why, [&] {
        if (!told && waiting) {
            told = true;
            waiting(true);
        }
        return AbortScan.load();
    });
    if (told)
        waiting(false);
    if (!FLock)
        RefuseSaving(why);
    try {
        Load();
    } catch (const std::bad_alloc&) {
        // An index of more entries than the run has memory for: the run goes
        // on without the cache, which stays as it is on disk.
        FEntries.clear();
        FEntries.shrink_to_fit();
        FIndex.reset();
        FDatStream = QByteArray();
        FSumsOnDisk = QByteArray();
        RefuseSaving(QStringLiteral("\"%1\" holds more entries than fit in the memory this run may use")
                         .arg(FIdxFileName));
        StartEmpty();
    }
}

TStorage::~TStorage() = default;

namespace {
// The index is made for this many entries and grows as needed.
constexpr std::uint32_t kIndexInitialItems = 1000;
} // namespace

void TStorage::RefuseSaving(const QString& why)
{
    if (FNotSavedReason.isEmpty())
        FNotSavedReason = why;
}

void TStorage::StartEmpty()
{
    FEntries.clear();
    FIndex = std::make_unique<TStringObjectHash<TEntry>>(kIndexInitialItems, false, true);
    FDatStream.clear();
    AppendLE<std::int32_t>(FDatStream, FDatVersion);
    FDatChanged = true;
    FIdxOnDisk.clear();
    QDir().mkpath(QFileInfo(FDatFileName).absolutePath());
}

void TStorage::LoadSums(QHash<std::int64_t, TSum>& sums)
{
    QByteArray bytes;
    QString why;
    const ReadResult read = ReadWhole(FSumFileName, bytes, why);
    if (read == ReadResult::Unreadable)
        RefuseSaving(why);
    // A missing side file (a cache of an older kind), a damaged one and one
    // of an older format vouch for no record.
    if (read == ReadResult::Read)
        FSumsOnDisk = bytes;
    if (read != ReadResult::Read || bytes.size() < kSumHeaderBytes || !bytes.startsWith(QByteArrayView(kSumMagic, 4)))
        return;
    ByteReader reader(bytes);
    std::int32_t magic = 0, format = 0, count = 0;
    reader.Read(magic);
    if (!reader.Read(format) || (format != kSumFormat && format != kSumFormatWithoutFlags) || !reader.Read(count)
        || count < 0)
        return;
    const bool flagged = format == kSumFormat;
    if (reader.Remaining() != qsizetype(count) * (flagged ? kSumItemBytes : kSumItemBytesWithoutFlags))
        return;
    sums.reserve(count);
    for (std::int32_t i = 0; i < count; ++i) {
        std::int64_t offset = 0;
        TSum sum;
        reader.Read(offset);
        reader.Read(sum.Sum);
        if (flagged)
            reader.Read(sum.Flags);
        sums.insert(offset, sum);
    }
}

void TStorage::Load()
{
    // Every file is read before anything is decided: one that stands there
    // but cannot be read whole means the pair on disk is not what this
    // process sees, and saving would destroy it.
    QByteArray idx;
    QString why;
    const ReadResult idxRead = ReadWhole(FIdxFileName, idx, why);
    const ReadResult datRead = ReadWhole(FDatFileName, FDatStream, why);
    QHash<std::int64_t, TSum> sums;
    LoadSums(sums);
    if (idxRead == ReadResult::Unreadable || datRead == ReadResult::Unreadable) {
        RefuseSaving(why);
        StartEmpty();
        return;
    }
    if (idxRead == ReadResult::Missing || datRead == ReadResult::Missing) {
        StartEmpty();
        return;
    }
    FIdxOnDisk = idx;

    // The index: version, count, then the entries. Reading stops where the
    // data ends or stops making sense; what was read so far stays.
    ByteReader reader(idx);
    std::int32_t version = 0;
    std::int32_t count = 0;
    if (!reader.Read(version) || version != FIdxVersion || !reader.Read(count)) {
        StartEmpty();
        return;
    }
    std::vector<std::unique_ptr<TEntry>> entries;
    for (std::int32_t i = 0; i < count; ++i) {
        std::int32_t keyBytes = 0;
        auto entry = std::make_unique<TEntry>();
        if (!reader.Read(keyBytes) || !reader.ReadUtf16(keyBytes, entry->Key) || !reader.Read(entry->Image.FOffset))
            break;
        if (keyBytes > 0)  // an entry without a key is read but never used
            entries.push_back(std::move(entry));
    }
    if (entries.empty()) {
        StartEmpty();
        return;
    }

    std::int32_t datVersion = 0;
    if (!ByteReader(FDatStream).Read(datVersion) || datVersion != FDatVersion) {
        StartEmpty();
        return;
    }

    // Keep only entries whose record lies wholly inside the data, and drop
    // every entry whose record overlaps another's: storing into one of them
    // would rewrite the other file's record.
    const std::int64_t datSize = FDatStream.size();
    std::vector<TEntry*> byOffset;
    for (auto& entry : entries) {
        const std::int64_t offset = entry->Image.FOffset;
        if (offset >= kCacheHeaderBytes && offset <= datSize - kCacheRecordBytes)
            byOffset.push_back(entry.get());
    }
    std::sort(byOffset.begin(), byOffset.end(),
              [](const TEntry* a, const TEntry* b) { return a->Image.FOffset < b->Image.FOffset; });
    std::vector<TEntry*> usable;
    for (std::size_t i = 0; i < byOffset.size(); ++i) {
        const bool overlapsPrevious = i > 0 && byOffset[i - 1]->Image.FOffset + kCacheRecordBytes > byOffset[i]->Image.FOffset;
        const bool overlapsNext = i + 1 < byOffset.size() && byOffset[i]->Image.FOffset + kCacheRecordBytes > byOffset[i + 1]->Image.FOffset;
        if (!overlapsPrevious && !overlapsNext)
            usable.push_back(byOffset[i]);
    }

    for (TEntry* entry : usable) {
        THashImage& image = entry->Image;
        const char* p = FDatStream.constData() + image.FOffset;
        image.FSize = qFromLittleEndian<std::int64_t>(p);
        image.FModified = FILETIME::FromValue(qFromLittleEndian<std::uint64_t>(p + 8));
        image.FChannels = static_cast<std::uint8_t>(p[16]);
        image.FBitrate = qFromLittleEndian<std::int32_t>(p + 17);
        image.FSampleRate = qFromLittleEndian<std::int32_t>(p + 21);
        image.FLength = qFromLittleEndian<std::int32_t>(p + 25);
        image.FBitsPerSample = qFromLittleEndian<std::int32_t>(p + 29);
        image.FFingerPrintOffset = image.FOffset + kCacheAttributeBytes;
        const auto sum = sums.constFind(image.FOffset);
        entry->HasSum = sum != sums.constEnd();
        entry->Sum = entry->HasSum ? sum->Sum : 0;
        entry->FileSizeBitrate = entry->HasSum && !(sum->Flags & kSumAudioBitrate);
    }

    // Entries in the order they were first stored; a key listed twice is
    // found under its later entry, and only that one is kept.
    std::sort(usable.begin(), usable.end());  // pointer order, for the search below
    QHash<QString, TEntry*> latest;
    for (auto& entry : entries)
        if (std::binary_search(usable.begin(), usable.end(), entry.get()))
            latest.insert(entry->Key, entry.get());
    FIndex = std::make_unique<TStringObjectHash<TEntry>>(
        std::max<std::uint32_t>(kIndexInitialItems, static_cast<std::uint32_t>(latest.size())), false, true);
    for (auto& entry : entries) {
        if (latest.value(entry->Key) != entry.get())
            continue;
        FIndex->Add(entry->Key, entry.get());
        FEntries.push_back(std::move(entry));
    }
    if (FEntries.empty())
        StartEmpty();
}

TStorage::TEntry* TStorage::Lookup(const QString& key)
{
    TEntry* entry = nullptr;
    return FIndex->Find(key, entry) ? entry : nullptr;
}

std::uint32_t TStorage::RecordSum(const TEntry& entry) const
{
    // The key and the offset are part of the sum, so that a record read
    // through another file's entry, or at another place, does not pass.
    QByteArray head;
    head.reserve(2 * entry.Key.size() + 8);
    for (QChar c : entry.Key)
        AppendLE<char16_t>(head, c.unicode());
    AppendLE<std::int64_t>(head, entry.Image.FOffset);
    const std::uint32_t crc = CRC32CProc(0, head.constData(), static_cast<std::int32_t>(head.size()));
    return CRC32CProc(crc, FDatStream.constData() + entry.Image.FOffset, static_cast<std::int32_t>(kCacheRecordBytes));
}

bool TStorage::CheckRecord(TEntry& entry)
{
    if (entry.RecordState == TEntry::State::Unchecked) {
        const THashImage& image = entry.Image;
        // Every stored record is of a file that was decoded: it has channels
        // and is long enough to be fingerprinted. A record without them would
        // drop its file from every later run without decoding it again.
        bool valid = image.FChannels != 0 && image.FLength >= kMinimumFingerprintSeconds && image.FSize >= 0;
        if (valid && !entry.Stored)
            valid = entry.HasSum && RecordSum(entry) == entry.Sum;
        if (valid) {
            TFingerPrint fingerprint;
            const auto* bytes = reinterpret_cast<const std::uint8_t*>(FDatStream.constData()) + image.FFingerPrintOffset;
            valid = fingerprint.FromStreamBytes(std::span<const std::uint8_t>(bytes, kFingerprintStreamSize))
                && !fingerprint.IsMissing();
        }
        entry.RecordState = valid ? TEntry::State::Valid : TEntry::State::Invalid;
    }
    return entry.RecordState == TEntry::State::Valid;
}

const THashImage* TStorage::Find(const QString& key)
{
    TEntry* entry = Lookup(key);
    if (!entry || !CheckRecord(*entry))
        return nullptr;
    return &entry->Image;
}

void TStorage::WriteRecord(std::int64_t offset, const TDImage& file)
{
    char* p = FDatStream.data() + offset;
    PutLE<std::int64_t>(p, file.FSize);
    PutLE<std::uint64_t>(p + 8, file.FModified.Value());
    p[16] = static_cast<char>(file.FChannels);
    PutLE<std::int32_t>(p + 17, file.FBitrate);
    PutLE<std::int32_t>(p + 21, file.FSampleRate);
    PutLE<std::int32_t>(p + 25, file.FLength);
    PutLE<std::int32_t>(p + 29, file.FBitsPerSample);
    file.FingerPrint().ToStreamBytes(std::span<std::uint8_t, kFingerprintStreamSize>(
        reinterpret_cast<std::uint8_t*>(p + kCacheAttributeBytes), kFingerprintStreamSize));
}

bool TStorage::Store(const TDImage& file)
{
    try {
        const QString key = file.DisplayName();
        if (key.isEmpty())
            return false;
        TEntry* entry = Lookup(key);
        if (!entry) {
            // Every step that can fail comes before the index refers to the
            // new entry, so a failure leaves the cache as it was.
            auto created = std::make_unique<TEntry>();
            created->Key = key;
            if (FEntries.size() == FEntries.capacity())
                FEntries.reserve(2 * FEntries.size() + 16);
            const std::int64_t offset = FDatStream.size();
            FDatStream.resize(offset + kCacheRecordBytes);
            try {
                FIndex->Add(key, created.get());
            } catch (...) {
                FDatStream.resize(offset);
                throw;
            }
            created->Image.FOffset = offset;
            entry = created.get();
            FEntries.push_back(std::move(created));
        }
        // A record's place never moves: a second store rewrites it.
        THashImage& image = entry->Image;
        image.FFingerPrintOffset = image.FOffset + kCacheAttributeBytes;
        image.FSize = file.FSize;
        image.FModified = file.FModified;
        image.FChannels = file.FChannels;
        image.FBitrate = file.FBitrate;
        image.FSampleRate = file.FSampleRate;
        image.FLength = file.FLength;
        image.FBitsPerSample = file.FBitsPerSample;
        WriteRecord(image.FOffset, file);
        entry->RecordState = TEntry::State::Unchecked;
        entry->Stored = true;
        entry->FileSizeBitrate = false;
        FDatChanged = true;
        return true;
    } catch (const std::exception&) {
        // Out of memory, or the index at its largest size: this file is
        // decoded again next time.
        return false;
    }
}

bool TStorage::LoadFingerPrint(TDImage& file)
{
    TEntry* entry = Lookup(file.DisplayName());
    if (!entry || !CheckRecord(*entry))
        return false;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(FDatStream.constData()) + entry->Image.FFingerPrintOffset;
    return file.FingerPrint().FromStreamBytes(std::span<const std::uint8_t>(bytes, kFingerprintStreamSize));
}

bool TStorage::LoadIfCurrent(TDImage& file)
{
    TEntry* entry = Lookup(file.DisplayName());
    if (!entry || !CheckRecord(*entry))
        return false;
    const THashImage& image = entry->Image;
    if (image.FSize != file.FSize || CompareFileTimes(image.FModified, file.FModified) != 0)
        return false;
    if (!LoadFingerPrint(file))
        return false;
    if (entry->FileSizeBitrate) {
        bool measured = false;
        const std::int32_t bitrate = AudioBitRate(file, image.FLength, &measured);
        // A file that could not be read now keeps the figure and the mark,
        // and is measured at its next hit.
        if (measured) {
            entry->Image.FBitrate = bitrate;
            PutLE<std::int32_t>(FDatStream.data() + image.FOffset + 17, bitrate);
            entry->FileSizeBitrate = false;
            entry->Stored = true;
            FDatChanged = true;
        }
    }
    file.FChannels = image.FChannels;
    file.FBitrate = image.FBitrate;
    file.FSampleRate = image.FSampleRate;
    file.FLength = image.FLength;
    file.FBitsPerSample = image.FBitsPerSample;
    return true;
}

void TStorage::Save()
{
    if (!FNotSavedReason.isEmpty())
        throw TStorageError(QStringLiteral("The fingerprint cache \"%1\" was not saved, so that it stays as it was: %2")
                                .arg(FIdxFileName, FNotSavedReason)
                                .toStdString());
    QDir().mkpath(QFileInfo(FDatFileName).absolutePath());
    RemoveStaleTemporaries({FDatFileName, FIdxFileName, FSumFileName});
    if (FDatChanged) {
        PutLE<std::int32_t>(FDatStream.data(), FDatVersion);
        WriteAtomically(FDatFileName, FDatStream);
        FDatChanged = false;
    }

    QByteArray idx;
    qsizetype bytes = 8;
    for (const auto& entry : FEntries)
        bytes += 4 + 2 * entry->Key.size() + 8;
    idx.reserve(bytes);
    AppendLE<std::int32_t>(idx, FIdxVersion);
    AppendLE<std::int32_t>(idx, static_cast<std::int32_t>(FEntries.size()));
    for (const auto& entry : FEntries) {
        AppendLE<std::int32_t>(idx, static_cast<std::int32_t>(2 * entry->Key.size()));
        for (QChar c : entry->Key)
            AppendLE<char16_t>(idx, c.unicode());
        AppendLE<std::int64_t>(idx, entry->Image.FOffset);
    }
    if (idx != FIdxOnDisk) {
        WriteAtomically(FIdxFileName, idx);
        FIdxOnDisk = idx;
    }

    // The checksums last: a save cut short leaves sums that no longer fit
    // the records rewritten since, which are then decoded again.
    QByteArray sums;
    sums.reserve(kSumHeaderBytes + kSumItemBytes * qsizetype(FEntries.size()));
    sums.append(kSumMagic, 4);
    AppendLE<std::int32_t>(sums, kSumFormat);
    AppendLE<std::int32_t>(sums, 0);  // the count, filled in below
    std::int32_t count = 0;
    for (const auto& entry : FEntries) {
        // A record written here gets its sum; one loaded with a sum keeps
        // it (a damaged record then stays a miss); one that no sum vouched
        // for (damaged, or of an older cache) gets none and stays a miss
        // until its file is decoded again.
        if (!entry->Stored && !entry->HasSum)
            continue;
        const std::uint32_t sum = entry->Stored ? RecordSum(*entry) : entry->Sum;
        AppendLE<std::int64_t>(sums, entry->Image.FOffset);
        AppendLE<std::uint32_t>(sums, sum);
        AppendLE<std::uint32_t>(sums, entry->FileSizeBitrate ? 0 : kSumAudioBitrate);
        entry->HasSum = true;
        entry->Sum = sum;
        ++count;
    }
    PutLE<std::int32_t>(sums.data() + 8, count);
    if (sums != FSumsOnDisk) {
        WriteAtomically(FSumFileName, sums);
        FSumsOnDisk = sums;
    }
}

bool CheckCacheFile(const QString& idxPath, QString* errorText)
{
    // The cache folder is made first: on a new machine the default folder
    // does not exist yet, and the cache would otherwise never start.
    QDir().mkpath(QFileInfo(idxPath).absolutePath());
    // The scan writes both files anew beside the old ones before replacing
    // them: a file system without room for that (and a little more) is
    // refused now, before the results are cleared, rather than found full
    // at the end of the scan.
    const QString datPath = idxPath.left(idxPath.size() - 4) + QStringLiteral(".dat");
    constexpr std::int64_t kMarginBytes = 64 * 1024;
    const std::int64_t needed = QFileInfo(idxPath).size() + QFileInfo(datPath).size() + kMarginBytes;
    int error = qm::fs::openOrCreate(idxPath, needed);
    // The data file is read whole at the start: it must be a file too.
    if (error == 0) {
        qm::fs::FileStatus dat;
        if (qm::fs::fileStatus(datPath, dat) && dat.Kind != qm::fs::FileKind::Regular)
            error = qm::fs::kNotRegularFile;
    }
    if (error == 0)
        return true;
    const QString shownPath = error == qm::fs::kNotRegularFile && QFileInfo(idxPath).isFile() ? datPath : idxPath;
    if (errorText) {
        *errorText = QStringLiteral("Cannot create cache: \r\n") + shownPath + QStringLiteral("\r\n")
            + QStringLiteral("Please go to Options and set a valid path and make sure that the user account used to start Quavermint has sufficient privileges to write in it.")
            + QStringLiteral("\r\n")
            + QStringLiteral("Note that the root account may not necessarily have sufficient privileges to access a network location or a path on external drive created on another machine or by other user.")
            + QStringLiteral("\r\n")
            + QStringLiteral("This means that running Quavermint as root does not imply that it will have access to all locations.")
            + QStringLiteral("\r\n") + QStringLiteral("\r\n") + QStringLiteral("Error : 0x")
            + QStringLiteral("%1").arg(error < 0 ? EINVAL : error, 2, 16, QLatin1Char('0')).toUpper()
            + QStringLiteral(" - ")
            + qm::fs::errorText(error);
    }
    return false;
}

bool CheckCacheFile(TScanHost& host)
{
    const QString path = WithTrailingSlash(AppSettings->CacheFolder) + host.CacheName() + QStringLiteral(".idx");
    QString error;
    if (CheckCacheFile(path, &error))
        return true;
    host.ShowErrorBox(error);
    return false;
}
