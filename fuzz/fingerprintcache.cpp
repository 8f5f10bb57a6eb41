// Fuzz target: the fingerprint cache read from damaged, cut or crafted files.
// Input: one flag byte, the index's length (16 bits, little-endian), the
// index, and the rest as the data file. Flag 1 writes a checksum side file
// that vouches for every record the index names, so that the records get
// past their checksum to the fingerprint reader; flag 2 repeats the data
// until it holds two whole records. Every key the index names is looked up
// and loaded; then a new file is stored, the cache saved and read again:
// every record that was usable before the save is usable after it, with
// the same attributes, and so is the new one.
#include "core/fingerprint/FingerPrint.h"
#include "core/scan/DImage.h"
#include "core/services/CRC32.h"
#include "core/storage/Storage.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>

#include <cstdlib>
#include <memory>
#include <vector>

namespace {

struct Key {
    QString Text;
    std::int64_t Offset = 0;
};

// The index as the cache lays it out: int32 version, int32 count, then per
// entry an int32 byte length, the key in UTF-16LE and an int64 offset.
std::vector<Key> KeysOf(const QByteArray& idx)
{
    std::vector<Key> keys;
    qsizetype pos = 8;
    if (idx.size() < pos)
        return keys;
    const auto count = qFromLittleEndian<std::int32_t>(idx.constData() + 4);
    for (std::int32_t i = 0; i < count && i < 64; ++i) {
        if (idx.size() - pos < 4)
            break;
        const auto bytes = qFromLittleEndian<std::int32_t>(idx.constData() + pos);
        pos += 4;
        if (bytes < 0 || bytes % 2 != 0 || idx.size() - pos < qsizetype(bytes) + 8)
            break;
        Key key;
        for (std::int32_t b = 0; b < bytes; b += 2)
            key.Text += QChar(qFromLittleEndian<char16_t>(idx.constData() + pos + b));
        pos += bytes;
        key.Offset = qFromLittleEndian<std::int64_t>(idx.constData() + pos);
        pos += 8;
        keys.push_back(key);
    }
    return keys;
}

template <typename T>
void Append(QByteArray& out, T value)
{
    char bytes[sizeof(T)];
    qToLittleEndian(value, bytes);
    out.append(bytes, sizeof(T));
}

// The side file vouching for each record the keys name that lies in the data.
QByteArray SumsFor(const std::vector<Key>& keys, const QByteArray& dat)
{
    QByteArray items;
    std::int32_t n = 0;
    for (const Key& key : keys) {
        if (key.Offset < kCacheHeaderBytes || key.Offset > dat.size() - kCacheRecordBytes)
            continue;
        QByteArray head;
        for (QChar c : key.Text)
            Append<char16_t>(head, c.unicode());
        Append<std::int64_t>(head, key.Offset);
        std::uint32_t crc = CRC32CProc(0, head.constData(), static_cast<std::int32_t>(head.size()));
        crc = CRC32CProc(crc, dat.constData() + key.Offset, static_cast<std::int32_t>(kCacheRecordBytes));
        Append<std::int64_t>(items, key.Offset);
        Append<std::uint32_t>(items, crc);
        ++n;
    }
    QByteArray sums("QMCS");
    Append<std::int32_t>(sums, 2);
    Append<std::int32_t>(sums, n);
    return sums + items;
}

void Write(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        std::abort();
}

std::unique_ptr<TDImage> FileFor(const QString& key, std::int64_t size)
{
    const qsizetype slash = key.lastIndexOf(u'/');
    return std::make_unique<TDImage>(key.left(slash + 1), key.mid(slash + 1), size, FILETIME::FromValue(0),
                                     FILETIME{}, FILETIME{});
}

struct Usable {
    QString Key;
    THashImage Image;
};

// Every key's entry when the cache holds a usable one, and its fingerprint.
std::vector<Usable> Look(TStorage& cache, const std::vector<Key>& keys)
{
    std::vector<Usable> usable;
    for (const Key& key : keys) {
        const THashImage* image = cache.Find(key.Text);
        if (!image)
            continue;
        if (image->FChannels == 0 || image->FSize < 0)
            std::abort();  // such a record is never usable
        usable.push_back({key.Text, *image});
        auto file = FileFor(key.Text, image->FSize);
        file->FModified = image->FModified;
        if (file->DisplayName() == key.Text && !cache.LoadIfCurrent(*file))
            std::abort();  // found and current, yet not loaded
    }
    return usable;
}

bool Same(const THashImage& a, const THashImage& b)
{
    return a.FSize == b.FSize && CompareFileTimes(a.FModified, b.FModified) == 0 && a.FChannels == b.FChannels
        && a.FBitrate == b.FBitrate && a.FSampleRate == b.FSampleRate && a.FLength == b.FLength
        && a.FBitsPerSample == b.FBitsPerSample;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3)
        return 0;
    const std::uint8_t flags = data[0];
    const qsizetype idxSize = std::min<qsizetype>(qsizetype(size) - 3, data[1] | (data[2] << 8));
    const QByteArray idx(reinterpret_cast<const char*>(data) + 3, idxSize);
    QByteArray dat(reinterpret_cast<const char*>(data) + 3 + idxSize, qsizetype(size) - 3 - idxSize);
    if ((flags & 2) && !dat.isEmpty())
        while (dat.size() < kCacheHeaderBytes + 2 * kCacheRecordBytes)
            dat += dat;

    static QTemporaryDir dir;
    if (!dir.isValid())
        std::abort();
    const TCacheFileNames names{dir.filePath(QStringLiteral("f.idx")), dir.filePath(QStringLiteral("f.dat"))};
    for (const QString& path : CacheFilePaths(names))
        QFile::remove(path);
    Write(names.Idx, idx);
    Write(names.Dat, dat);
    const std::vector<Key> keys = KeysOf(idx);
    if (flags & 1)
        Write(CacheSumFileName(names), SumsFor(keys, dat));

    auto added = FileFor(QStringLiteral("/fuzz/added.wav"), 12345);
    added->FChannels = 2;
    added->FLength = 40;
    TFingerPrint& fp = added->FingerPrint();
    fp.SetLength(40 * 30);
    fp.SetDominantLineAverage(100);
    fp.SetBandCodeAverage(200);
    for (int f = 0; f < kFingerprintComputedFrames; ++f) {
        for (int b = 0; b < kFingerprintCodedBands; ++b)
            fp.SetBandCode(f, b, (f * 7 + b * 3) & 3);
        fp.SetDominantLine(f, (f * 5) % 64);
    }
    std::vector<Usable> before;
    {
        TStorage cache(names, std::chrono::milliseconds(0));
        before = Look(cache, keys);
        if (!cache.Store(*added))
            std::abort();
        if (!cache.NotSavedReason().isEmpty())
            std::abort();  // every file was there to be read
        cache.Save();
    }
    TStorage reread(names, std::chrono::milliseconds(0));
    // What was usable before the save still is, unchanged; an entry only
    // leaves when a later one of the same key was found instead.
    for (const Usable& u : before) {
        const THashImage* image = reread.Find(u.Key);
        if (u.Key != added->DisplayName() && (!image || !Same(*image, u.Image)))
            std::abort();
    }
    const THashImage* stored = reread.Find(added->DisplayName());
    if (!stored || stored->FSize != 12345)
        std::abort();
    return 0;
}
