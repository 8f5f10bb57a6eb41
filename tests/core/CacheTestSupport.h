// Helpers of the fingerprint cache tests: finding a record in the index, and
// turning a cache this build saved into one that an older build wrote, byte
// for byte as it would have.
#pragma once

#include "core/services/CRC32.h"
#include "core/storage/Storage.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QtEndian>

#include <cstdint>

// The offset of the record the index gives for key, or -1.
inline std::int64_t RecordOffset(const QByteArray& idx, const QString& key)
{
    qsizetype pos = 8;
    while (pos + 4 <= idx.size()) {
        const auto k = qFromLittleEndian<std::int32_t>(idx.constData() + pos);
        if (k < 0 || pos + 4 + k + 8 > idx.size())
            break;
        const QString name = QString::fromUtf16(reinterpret_cast<const char16_t*>(idx.constData() + pos + 4), k / 2);
        if (name == key)
            return qFromLittleEndian<std::int64_t>(idx.constData() + pos + 4 + k);
        pos += 4 + k + 8;
    }
    return -1;
}

enum class OlderSideFile {
    None,     // builds before the record checksums wrote only the pair
    Format1,  // builds before the refusal of samples without a finite spectrum
    Format2,  // builds that figured the bit rate from the whole file
};

// Writes the side file of the cache in the given format with a checksum for
// every record the index lists, as a save would. A record's checksum is the
// CRC-32C of its index entry after the key length (the key in UTF-16LE, then
// its offset) chained with the record's bytes; from format 3 on, flags follow
// it (bit 0: the bit rate is of the audio data).
inline void WriteRecordSums(const TCacheFileNames& names, std::int32_t format)
{
    const QByteArray idx = qmtest::readFile(names.Idx);
    const QByteArray dat = qmtest::readFile(names.Dat);
    QByteArray items;
    std::int32_t count = 0;
    const auto put = [](QByteArray& out, auto value) {
        char bytes[sizeof(value)];
        qToLittleEndian(value, bytes);
        out.append(bytes, sizeof(value));
    };
    for (qsizetype at = 8; at + 4 <= idx.size();) {
        const auto keyBytes = qFromLittleEndian<std::int32_t>(idx.constData() + at);
        const QByteArray head = idx.mid(at + 4, keyBytes + 8);
        const auto offset = qFromLittleEndian<std::int64_t>(idx.constData() + at + 4 + keyBytes);
        const std::uint32_t sum = CRC32CProc(CRC32CProc(0, head.constData(), std::int32_t(head.size())),
                                             dat.constData() + offset, std::int32_t(kCacheRecordBytes));
        put(items, offset);
        put(items, sum);
        if (format >= 3)
            put(items, std::uint32_t(1));
        ++count;
        at += 4 + keyBytes + 8;
    }
    QByteArray sums("QMCS");
    put(sums, format);
    put(sums, count);
    EXPECT_TRUE(qmtest::writeFile(CacheSumFileName(names), sums + items));
}

// The side-file format this build writes.
inline constexpr std::int32_t kCurrentSumFormat = 3;

// Leaves the index and data files as they are and replaces the side file
// with what an older build wrote beside them: nothing, or the checksums of
// every record in format 1 or 2.
inline void MakeCacheOfAnOlderBuild(const TCacheFileNames& names, OlderSideFile kind)
{
    QFile::remove(CacheSumFileName(names));
    if (kind == OlderSideFile::Format1)
        WriteRecordSums(names, 1);
    else if (kind == OlderSideFile::Format2)
        WriteRecordSums(names, 2);
}
