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
    const auto loadUnderLimit = [&] {
        ::alarm(60);
        const rlimit limit{rlim_t(500000) << 10, rlim_t(500000) << 10};
        setrlimit(RLIMIT_AS, &limit);
        TTags tags;
        tags.LoadFromFile(crafted);
        bool sound = !tags.FlacTag.Loaded && tags.FlacTag.LastError.contains("more than the")
                     && tags.GetTag(u"TITLE") == "kept";
        tags.LoadFromFile(plain);
        sound = sound && tags.FlacTag.Loaded && tags.Count() == 3 + kID3v1Tags && tags.GetTag(u"AAAAC") == "v";
        std::_Exit(sound ? 0 : 1);
    };
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(loadUnderLimit(), ::testing::ExitedWithCode(0), "");
}
