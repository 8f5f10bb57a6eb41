// The fingerprint cache files: loading them whole, answering lookups, storing
// records and writing both files back atomically.
#include "core/storage/Storage.h"

#include "core/scan/DImage.h"
#include "core/scan/ScanHost.h"
#include "core/services/SettingsUnit.h"
#include "core/services/VXGlobals.h"
#include "core/fingerprint/FingerPrint.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSaveFile>
#include <QtEndian>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <span>

#include <fcntl.h>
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

bool ReadWhole(const QString& path, QByteArray& out)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    out = file.readAll();
    return file.error() == QFileDevice::NoError;
}

void WriteAtomically(const QString& path, const QByteArray& bytes)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        throw TStorageError(QStringLiteral("Cannot write the fingerprint cache \"%1\": %2")
                                .arg(path, file.errorString())
                                .toStdString());
}

} // namespace

TCacheFileNames CacheFileNamesInFolder(const QString& cacheFolder, const QString& name)
{
    const QString base = WithTrailingSlash(cacheFolder) + name;
    return {base + QStringLiteral(".idx"), base + QStringLiteral(".dat")};
}

TCacheFileNames CacheFileNamesForPath(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(u'/');
    const QString folder = path.left(slash + 1);
    if (folder.isEmpty() || !QDir().mkpath(folder))
        throw TStorageError(QStringLiteral("Cannot create the cache folder of \"%1\"").arg(path).toStdString());
    const QString base = folder + QFileInfo(path.mid(slash + 1)).completeBaseName();
    return {base + QStringLiteral(".idx"), base + QStringLiteral(".dat")};
}

TStorage::TStorage(const QString& name)
    : TStorage(NoGUI ? CacheFileNamesForPath(name) : CacheFileNamesInFolder(AppSettings->CacheFolder, name))
{
}

TStorage::TStorage(const TCacheFileNames& names)
    : FIdxFileName(names.Idx)
    , FDatFileName(names.Dat)
{
    Load();
}

TStorage::~TStorage() = default;

namespace {
// The index is made for this many entries and grows as needed.
constexpr std::uint32_t kIndexInitialItems = 1000;
} // namespace

void TStorage::StartEmpty()
{
    FEntries.clear();
    FIndex = std::make_unique<TStringObjectHash<TEntry>>(kIndexInitialItems, false, true);
    FDatStream.clear();
    AppendLE<std::int32_t>(FDatStream, FDatVersion);
    QDir().mkpath(QFileInfo(FDatFileName).absolutePath());
}

void TStorage::Load()
{
    QByteArray idx;
    if (!QFileInfo::exists(FIdxFileName) || !QFileInfo::exists(FDatFileName) || !ReadWhole(FIdxFileName, idx)) {
        StartEmpty();
        return;
    }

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
    if (!ReadWhole(FDatFileName, FDatStream) || !ByteReader(FDatStream).Read(datVersion) || datVersion != FDatVersion) {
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

bool TStorage::CheckFingerprint(TEntry& entry)
{
    if (entry.FingerprintState == TEntry::State::Unchecked) {
        TFingerPrint fingerprint;
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(FDatStream.constData()) + entry.Image.FFingerPrintOffset;
        const bool valid = fingerprint.FromStreamBytes(std::span<const std::uint8_t>(bytes, kFingerprintStreamSize))
            && !fingerprint.IsMissing();
        entry.FingerprintState = valid ? TEntry::State::Valid : TEntry::State::Invalid;
    }
    return entry.FingerprintState == TEntry::State::Valid;
}

const THashImage* TStorage::Find(const QString& key)
{
    TEntry* entry = Lookup(key);
    if (!entry || !CheckFingerprint(*entry))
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
        entry->FingerprintState = TEntry::State::Unchecked;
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
    if (!entry || !CheckFingerprint(*entry))
        return false;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(FDatStream.constData()) + entry->Image.FFingerPrintOffset;
    return file.FingerPrint().FromStreamBytes(std::span<const std::uint8_t>(bytes, kFingerprintStreamSize));
}

bool TStorage::LoadIfCurrent(TDImage& file)
{
    TEntry* entry = Lookup(file.DisplayName());
    if (!entry || !CheckFingerprint(*entry))
        return false;
    const THashImage& image = entry->Image;
    if (image.FSize != file.FSize || CompareFileTimes(image.FModified, file.FModified) != 0)
        return false;
    if (!LoadFingerPrint(file))
        return false;
    file.FChannels = image.FChannels;
    file.FBitrate = image.FBitrate;
    file.FSampleRate = image.FSampleRate;
    file.FLength = image.FLength;
    file.FBitsPerSample = image.FBitsPerSample;
    return true;
}

void TStorage::Save()
{
    QDir().mkpath(QFileInfo(FDatFileName).absolutePath());
    PutLE<std::int32_t>(FDatStream.data(), FDatVersion);
    WriteAtomically(FDatFileName, FDatStream);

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
    WriteAtomically(FIdxFileName, idx);
}

bool CheckCacheFile(const QString& idxPath, QString* errorText)
{
    // The cache folder is made first: on a new machine the default folder
    // does not exist yet, and the cache would otherwise never start.
    QDir().mkpath(QFileInfo(idxPath).absolutePath());
    const int fd = ::open(QFile::encodeName(idxPath).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd >= 0) {
        ::close(fd);
        return true;
    }
    const int error = errno;
    if (errorText) {
        *errorText = QStringLiteral("Cannot create cache: \r\n") + idxPath + QStringLiteral("\r\n")
            + QStringLiteral("Please go to Options and set a valid path and make sure that the user account used to start Quavermint has sufficient privileges to write in it.")
            + QStringLiteral("\r\n")
            + QStringLiteral("Note that a local Administrator account may not necessarily have sufficient privileges to access a network location or a path on external drive created on another machine or by other user.")
            + QStringLiteral("\r\n")
            + QStringLiteral("This means that running Quavermint as Administrator does not imply that it will have access to all locations.")
            + QStringLiteral("\r\n") + QStringLiteral("\r\n") + QStringLiteral("Error : 0x")
            + QStringLiteral("%1").arg(error, 2, 16, QLatin1Char('0')).toUpper() + QStringLiteral(" - ")
            + QString::fromLocal8Bit(std::strerror(error));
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
