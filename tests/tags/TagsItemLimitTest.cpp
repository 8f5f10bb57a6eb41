// Tags of very many items: a reader keeps at most kMaxLoadedItems of one
// file and fails with its reason beyond that, so that a crafted tag of
// millions of tiny items neither takes gigabytes nor ends the program.
#include <gtest/gtest.h>

#include "ApeVorbisTestBytes.h"
#include "Id3Bytes.h"
#include "TagFixtures.h"
#include "tags/Tags.h"

#include <sys/resource.h>
#include <unistd.h>

#include <QFile>

#include <algorithm>
#include <atomic>
#include <cstdlib>

using namespace qm::tags;

namespace {

constexpr int kMax = int(TTagReader::kMaxLoadedItems);

// A 128-byte ID3v1 tag titled "kept", another format of the same file: two
// tags, its title and its genre (always there).
QByteArray id3v1Kept()
{
    return "TAG" + QByteArray("kept").leftJustified(124, '\0') + char(0xFF);
}
constexpr int kID3v1Tags = 2;

// A FLAC file whose one comment block holds `count` comments of distinct
// five-letter names ("AAAAA=v", "AAAAB=v", ...), then an ID3v1 tag.
QByteArray distinctNamesFlac(int count)
{
    QByteArray body = tagbytes::le32(6) + "vendor" + tagbytes::le32(uint32_t(count));
    body.reserve(body.size() + qsizetype(count) * 11);
    char item[7] = {'A', 'A', 'A', 'A', 'A', '=', 'v'};
    for (int k = 0; k < count; ++k) {
        for (int c = 4, n = k; c >= 0; --c, n /= 26)
            item[c] = char('A' + n % 26);
        body += tagbytes::le32(7);
        body.append(item, 7);
    }
    const QByteArray length = tagbytes::be32(uint32_t(body.size()));
    return "fLaC" + QByteArray("\0\0\0\x22", 4) + QByteArray(34, '\0') + char(0x84) + length.mid(1) + body
           + QByteArray(64, '\0') + id3v1Kept();
}

// An MP3 of `count` ID3v2 title frames (no count declared: each frame is
// counted as it is read), then the audio and an ID3v1 tag.
QByteArray titleFramesMp3(int count)
{
    const QByteArray title = id3bytes::frame23("TIT2", QByteArray("\0t", 2));
    return id3bytes::tag(3, 0, title.repeated(count)) + tagfix::plainMp3() + id3v1Kept();
}

QByteArray le16(uint32_t v) { return QByteArray(1, char(v & 0xFF)) + char((v >> 8) & 0xFF); }

QByteArray le64(uint64_t v) { return tagbytes::le32(uint32_t(v)) + tagbytes::le32(uint32_t(v >> 32)); }

// A WMA header of `count` "WM/AlbumTitle" attributes of distinct values
// ("0", "1", ...), in Extended Content Description objects of at most
// 65,535 descriptors each (their count is 16-bit), then an ID3v1 tag.
QByteArray albumAttributesWma(int count)
{
    static const QByteArray name = [] {
        QByteArray utf16;
        for (char c : QByteArray("WM/AlbumTitle"))
            utf16 += QByteArray(1, c) + '\0';
        return utf16 + QByteArray(2, '\0');
    }();
    QByteArray objects;
    uint32_t objectCount = 0;
    for (int first = 0; first < count; first += 65535, ++objectCount) {
        const int n = std::min(65535, count - first);
        QByteArray body = le16(uint32_t(n));
        for (int k = first; k < first + n; ++k) {
            QByteArray value;
            for (char c : QByteArray::number(k))
                value += QByteArray(1, c) + '\0';
            body += le16(uint32_t(name.size())) + name + le16(0) + le16(uint32_t(value.size())) + value;
        }
        objects += QByteArray::fromHex("40a4d0d207e3d21197f000a0c95ea850") + le64(uint64_t(body.size()) + 24) + body;
    }
    return QByteArray::fromHex("3026b2758e66cf11a6d900aa0062ce6c") + le64(uint64_t(objects.size()) + 30)
           + tagbytes::le32(objectCount) + QByteArray("\x01\x02", 2) + objects + QByteArray(512, '\0') + id3v1Kept();
}

// An MP3 of `id3v2` ID3v2 title frames and `ape` APEv2 items of distinct
// names ("N0", "N1", ...) behind the audio.
QByteArray id3v2AndApeMp3(int id3v2, int ape)
{
    const QByteArray title = id3bytes::frame23("TIT2", QByteArray("\0t", 2));
    QByteArray items;
    for (int k = 0; k < ape; ++k)
        items += tagbytes::le32(1) + tagbytes::le32(0) + "N" + QByteArray::number(k) + '\0' + "v";
    const QByteArray footer = "APETAGEX" + tagbytes::le32(2000) + tagbytes::le32(uint32_t(items.size() + 32))
                              + tagbytes::le32(uint32_t(ape)) + tagbytes::le32(0) + QByteArray(8, '\0');
    return id3bytes::tag(3, 0, title.repeated(id3v2)) + tagfix::plainMp3() + items + footer;
}

// The process's address space now, in bytes.
rlim_t addressSpaceInUse()
{
    QFile statm("/proc/self/statm");
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    return rlim_t(statm.readAll().split(' ').value(0).toULongLong()) * rlim_t(::sysconf(_SC_PAGESIZE));
}

} // namespace

TEST(TagsItemLimit, AsManyItemsAsOneLoadKeepsLoadAndOneMoreFailsOnlyThatReader)
{
    qmtest::ScratchDir dir;
    struct Case {
        const char* what;
        QByteArray (*file)(int);
        TTagFormat format;
        int titles;   // the TITLE tags of a full load
    };
    const Case cases[] = {
        {"FLAC comments", distinctNamesFlac, tfFlac, 0},
        {"ID3v2 frames", titleFramesMp3, tfID3v2, kMax},
        {"WMA attributes", albumAttributesWma, tfWMA, 0},
    };
    for (const Case& c : cases) {
        for (const int count : {kMax, kMax + 1}) {
            SCOPED_TRACE(std::string(c.what) + " " + std::to_string(count));
            const QString path = dir.write("f", c.file(count));
            TTags tags;
            ASSERT_EQ(tags.LoadFromFile(path), TTags::kResultDone);
            const TTagReader* reader = tags.Reader(c.format);
            if (count == kMax) {
                EXPECT_TRUE(reader->Loaded);
                EXPECT_TRUE(reader->LastError.isEmpty()) << reader->LastError.toStdString();
                // The ID3v1 title is replaced where the reader has titles.
                EXPECT_EQ(tags.Count(), (c.titles ? c.titles : kMax + 1) + kID3v1Tags - 1);
            } else {
                EXPECT_FALSE(reader->Loaded);
                EXPECT_EQ(reader->LastError, QString("the tag holds more than the %1 items that are read").arg(kMax));
                // What the other format of the file holds is still read.
                EXPECT_EQ(tags.Count(), kID3v1Tags);
            }
            EXPECT_EQ(tags.GetTag(u"TITLE"), c.titles && count == kMax ? "t" : "kept");
        }
    }
}

// A stop asked for ends the load with nothing kept, whichever reader or the
// merge sees it; without it the same file loads whole.
TEST(TagsItemLimit, AStopEndsTheLoadWithNothingKept)
{
    qmtest::ScratchDir dir;
    const QString path = dir.write("many.mp3", titleFramesMp3(1000));
    std::atomic<bool> stop{true};
    TTags tags;
    tags.StopFlag = &stop;
    EXPECT_EQ(tags.LoadFromFile(path), TTags::kResultStopped);
    EXPECT_EQ(tags.Count(), 0);
    EXPECT_FALSE(tags.Loaded);
    EXPECT_EQ(tags.ID3v2Tag.LastError, "the load was stopped");
    stop = false;
    EXPECT_EQ(tags.LoadFromFile(path), TTags::kResultDone);
    EXPECT_EQ(tags.Count(), 1000 + kID3v1Tags - 1);
}

// The crafted tag of 1.3 million distinct names (14 MB) under an address
// space of 500 MB, in a child with an alarm: the load ends soon with the
// reader's reason, the program goes on, and the next file loads whole.
TEST(TagsItemLimit, MillionsOfDistinctNamesLoadInBoundedMemory)
{
    qmtest::ScratchDir dir;
    const QString crafted = dir.write("crafted.flac", distinctNamesFlac(1300000));
    const QString plain = dir.write("plain.flac", distinctNamesFlac(3));
    qmtest::expectSoundInChild(60, [&] {
        const rlimit limit{rlim_t(500000) << 10, rlim_t(500000) << 10};
        setrlimit(RLIMIT_AS, &limit);
        TTags tags;
        tags.LoadFromFile(crafted);
        bool sound = !tags.FlacTag.Loaded && tags.FlacTag.LastError.contains("more than the")
                     && tags.GetTag(u"TITLE") == "kept";
        tags.LoadFromFile(plain);
        sound = sound && tags.FlacTag.Loaded && tags.Count() == 3 + kID3v1Tags && tags.GetTag(u"AAAAC") == "v";
        return sound;
    });
}

// A WMA header of a million attributes (28 MB) loads in a few times the
// memory of the attributes one load keeps: they are counted as the header is
// read, not once they are all built (a quarter of a gigabyte). The child has
// 64 MB of address space beyond what it uses; the load ends with the limit's
// reason, not for want of memory.
TEST(TagsItemLimit, AMillionWmaAttributesAreNeverHeldWhole)
{
    qmtest::ScratchDir dir;
    const QString crafted = dir.write("crafted.wma", albumAttributesWma(1000000));
    qmtest::expectSoundInChild(60, [&] {
        TTags tags;
        const rlim_t limit = addressSpaceInUse() + (rlim_t(64) << 20);
        const rlimit space{limit, limit};
        setrlimit(RLIMIT_AS, &space);
        tags.LoadFromFile(crafted);
        const bool sound = !tags.WMATag.Loaded && tags.WMATag.LastError.contains("more than the")
                           && tags.GetTag(u"TITLE") == "kept";
        return sound;
    });
}

// The limit holds for the file, all its tags together: an MP3 with both an
// ID3v2 and an APEv2 tag keeps no more items than one tag could. The APEv2
// tag is read first; the ID3v2 tag that would take the file past the limit
// fails with the reason a single tag gives.
TEST(TagsItemLimit, TheLimitHoldsForAllTagsOfOneFile)
{
    qmtest::ScratchDir dir;
    const int half = kMax / 2;
    for (const int id3v2 : {kMax - half, kMax - half + 1, kMax}) {
        SCOPED_TRACE(id3v2);
        const QString path = dir.write("both.mp3", id3v2AndApeMp3(id3v2, half));
        TTags tags;
        ASSERT_EQ(tags.LoadFromFile(path), TTags::kResultDone);
        EXPECT_TRUE(tags.APEv2Tag.Loaded);
        if (half + id3v2 <= kMax) {
            EXPECT_TRUE(tags.ID3v2Tag.Loaded);
            EXPECT_EQ(tags.Count(), kMax);
        } else {
            EXPECT_FALSE(tags.ID3v2Tag.Loaded);
            EXPECT_EQ(tags.ID3v2Tag.LastError, QString("the tag holds more than the %1 items that are read").arg(kMax));
            EXPECT_EQ(tags.Count(), half);
            EXPECT_EQ(tags.GetTag(u"TITLE"), "");
        }
    }
}

// Each line of an ID3v2 text frame becomes a tag of its own, so the lines
// count against the limit as frames do, whatever separates them: zero bytes
// (an empty value each), line feeds, or the zero units of a UTF-16 text.
TEST(TagsItemLimit, TheLinesOfOneTextFrameCountAsItems)
{
    qmtest::ScratchDir dir;
    struct Case {
        const char* what;
        QByteArray frame;
        int tags;   // beside the ID3v1 genre, when it loads
    };
    auto text = [](char encoding, const QByteArray& line, const QByteArray& separator, int lines) {
        return QByteArray(1, encoding) + line + (separator + line).repeated(lines - 1);
    };
    auto userText = [](const QByteArray& value, int lines) {
        return QByteArray("\0Desc\0", 6) + value + (QByteArray(1, '\0') + value).repeated(lines - 1);
    };
    for (const int lines : {kMax, kMax + 1}) {
        const Case cases[] = {
            // n zero bytes end n empty values; the last adds no line.
            {"zero bytes", id3bytes::frame23("TIT2", QByteArray(1, '\0') + QByteArray(lines, '\0')), lines - 1},
            {"line feeds", id3bytes::frame23("TIT2", text('\0', "t", "\n", lines)), lines},
            {"UTF-16 zero units", id3bytes::frame23("TIT2", text('\1', QByteArray("\xFF\xFEt\0", 4), QByteArray(2, '\0'), lines)), lines},
            {"user text values", id3bytes::frame23("TXXX", userText("v", lines)), lines + 1},   // and the ID3v1 title
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + " " + std::to_string(lines));
            const QString path = dir.write("lines.mp3", id3bytes::tag(3, 0, c.frame) + tagfix::plainMp3() + id3v1Kept());
            TTags tags;
            ASSERT_EQ(tags.LoadFromFile(path), TTags::kResultDone);
            if (lines <= kMax) {
                EXPECT_TRUE(tags.ID3v2Tag.Loaded) << tags.ID3v2Tag.LastError.toStdString();
                EXPECT_EQ(tags.Count(), c.tags + 1);
            } else {
                EXPECT_FALSE(tags.ID3v2Tag.Loaded);
                EXPECT_EQ(tags.ID3v2Tag.LastError, QString("the tag holds more than the %1 items that are read").arg(kMax));
                EXPECT_EQ(tags.GetTag(u"TITLE"), "kept");
                EXPECT_EQ(tags.Count(), kID3v1Tags);
            }
        }
    }
}

// Text frames of millions of zero bytes (4 MB of a title, 16.9 MB of a
// user text) under 128 MB of address space beyond what the child uses, with
// an alarm: the ID3v2 reader gives up with the limit's reason, the file's
// other tag is read, and the next file loads whole.
TEST(TagsItemLimit, TextFramesOfMillionsOfZeroBytesLoadInBoundedMemory)
{
    qmtest::ScratchDir dir;
    const QString title = dir.write("title.mp3", id3bytes::tag(3, 0, id3bytes::frame23("TIT2", QByteArray(4 << 20, '\0')))
                                                     + tagfix::plainMp3() + id3v1Kept());
    const QString user = dir.write("user.mp3", id3bytes::tag(3, 0, id3bytes::frame23("TXXX", QByteArray("\0Desc\0", 6) + QByteArray(16900000, '\0')))
                                                   + tagfix::plainMp3() + id3v1Kept());
    const QString plain = dir.write("plain.mp3", titleFramesMp3(3));
    qmtest::expectSoundInChild(60, [&] {
        TTags tags;
        const rlim_t limit = addressSpaceInUse() + (rlim_t(128) << 20);
        const rlimit space{limit, limit};
        setrlimit(RLIMIT_AS, &space);
        bool sound = true;
        for (const QString& path : {title, user}) {
            tags.LoadFromFile(path);
            sound = sound && !tags.ID3v2Tag.Loaded && tags.ID3v2Tag.LastError.contains("more than the")
                    && tags.GetTag(u"TITLE") == "kept";
        }
        tags.LoadFromFile(plain);
        return sound && tags.ID3v2Tag.Loaded && tags.Count() == 3 + kID3v1Tags - 1;
    });
}
