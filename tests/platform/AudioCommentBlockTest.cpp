// A huge comment block (100,000 items, most under one repeated name) is hidden
// from FFmpeg's quadratic comment parser by the layer's file reader: the file
// opens and decodes to exactly the samples it has without the block, a small
// block passes untouched, and every read of the patched bytes, at any position
// and size, gives the same bytes.
#include "AudioFixtures.h"

#include "platform/AudioLayer.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>

#include <vector>

// This file's helpers keep to a namespace of their own: the suite is
// compiled in one unit with other files of its folder, whose helpers
// may share their names.
namespace audio_comment_block_test {

using namespace audio;
using audiotest::make;
using audiotest::sourceWav;

namespace {

constexpr uint32_t kPlainDecode = kUnicode | kStreamDecode;

// Replaces a file's comments by `items` comments: half totals
// ("TOTALTRACKS=k"), then as many "TRACK=1/2", the shape FFmpeg's parser
// appends onto one value item by item.
const char* const kCommentScript = R"(
import sys
from mutagen.flac import FLAC
from mutagen.oggvorbis import OggVorbis
from mutagen.oggopus import OggOpus
from mutagen.oggflac import OggFLAC
kind, path, items = sys.argv[1], sys.argv[2], int(sys.argv[3])
f = {"flac": FLAC, "vorbis": OggVorbis, "opus": OggOpus, "oggflac": OggFLAC}[kind](path)
if f.tags is None:
    f.add_tags()
f.tags.clear()
f.tags.extend([("TOTALTRACKS", str(k)) for k in range(items // 2)])
f.tags.extend([("TRACK", "1/2")] * (items - items // 2))
f.save()
)";

struct CommentCase {
    const char* kind;  // the script's name of the container
    const char* name;  // the file name; its extension picks the opener
    const char* program;
    QStringList args;  // "{in}" and "{out}" stand for the two paths
};

std::ostream& operator<<(std::ostream& os, const CommentCase& c) { return os << c.kind; }

const CommentCase kCases[] = {
    {"flac", "a.flac", "flac", {"-s", "-o", "{out}", "{in}"}},
    {"vorbis", "a.ogg", "oggenc", {"-Q", "-o", "{out}", "{in}"}},
    {"opus", "opus.ogg", "opusenc", {"--quiet", "{in}", "{out}"}},
    {"oggflac", "flac.ogg", "ffmpeg", {"-v", "error", "-i", "{in}", "-c:a", "flac", "-f", "ogg", "{out}"}},
};

QString encode(const qmtest::ScratchDir& dir, const CommentCase& c)
{
    const QString out = dir.file(c.name);
    QStringList args = c.args;
    for (QString& a : args)
        a = a == "{in}" ? sourceWav(dir) : a == "{out}" ? out : a;
    const QString err = make(c.program, args);
    EXPECT_TRUE(err.isEmpty()) << err.toStdString();
    return out;
}

// A copy of `path` under `name` with `items` comments.
QString withComments(const qmtest::ScratchDir& dir, const CommentCase& c, const QString& path, const QString& name,
                     int items)
{
    const QString out = dir.file(name);
    EXPECT_TRUE(QFile::copy(path, out));
    const QString err = make("/usr/bin/python3", {"-c", kCommentScript, c.kind, out, QString::number(items)});
    EXPECT_TRUE(err.isEmpty()) << err.toStdString();
    return out;
}

struct Decoded {
    uint32_t channels = 0;
    uint32_t frequency = 0;
    uint64_t lengthBytes = 0;
    std::vector<uint8_t> pcm;
};

Decoded decode(const QString& path)
{
    Decoded d;
    auto s = AudioStream::open(path, kPlainDecode);
    EXPECT_TRUE(s) << path.toStdString() << ": error " << lastError();
    if (!s)
        return d;
    d.channels = s->info().channels;
    d.frequency = s->info().frequency;
    d.lengthBytes = s->lengthBytes();
    std::vector<uint8_t> block(65536);
    for (int64_t n; (n = s->getData(block.data(), uint32_t(block.size()))) > 0;)
        d.pcm.insert(d.pcm.end(), block.begin(), block.begin() + n);
    return d;
}

void expectSameAudio(const Decoded& a, const Decoded& b)
{
    EXPECT_EQ(a.channels, b.channels);
    EXPECT_EQ(a.frequency, b.frequency);
    EXPECT_EQ(a.lengthBytes, b.lengthBytes);
    EXPECT_GT(a.pcm.size(), 100000u);
    EXPECT_TRUE(a.pcm == b.pcm) << a.pcm.size() << " vs " << b.pcm.size() << " bytes";
}

QByteArray wholeView(const QString& path, int64_t bound)
{
    return readAsDemuxer(path, bound, {{0, int(QFileInfo(path).size())}});
}

// The tags FFmpeg's own prober finds; it drops an Ogg page whose checksum is wrong.
QString ffprobeTags(const QString& path)
{
    const auto r = qmtest::run("ffprobe", {"-v", "error", "-show_entries", "format_tags:stream_tags", "-of",
                                           "compact", path});
    EXPECT_EQ(r.exitCode, 0) << path.toStdString() << ": " << r.err.toStdString();
    return QString::fromUtf8(r.out);
}

class CommentBlock : public ::testing::TestWithParam<CommentCase> {};

// With a bound of 64 bytes the comments of `path` are hidden: FFmpeg's own
// prober reads the shown bytes as a valid file without them, the layer decodes
// them to the same samples, and reads of odd sizes, forward and after seeks
// back, across the patched bytes and the pages around them, give the shown
// bytes exactly.
void expectHiddenAndReadable(const qmtest::ScratchDir& dir, const QString& path, const QString& name)
{
    const QByteArray bytes = qmtest::readFile(path);
    const QByteArray shown = wholeView(path, 64);
    ASSERT_EQ(shown.size(), bytes.size());
    ASSERT_NE(shown, bytes);
    const QString shownPath = dir.write(QStringLiteral("shown-") + name, shown);
    EXPECT_TRUE(ffprobeTags(path).contains("TRACK=1/2")) << ffprobeTags(path).toStdString();
    EXPECT_FALSE(ffprobeTags(shownPath).contains("TRACK")) << ffprobeTags(shownPath).toStdString();
    expectSameAudio(decode(shownPath), decode(path));

    const int64_t size = bytes.size();
    qsizetype first = 0;
    while (first < size && shown[first] == bytes[first])
        ++first;
    for (int step : {1, 3, 7, 13, 61, 4093}) {
        std::vector<std::pair<int64_t, int>> reads;
        QByteArray expected;
        for (int64_t at = std::max<int64_t>(0, first - 300); at < std::min<int64_t>(size, first + 9000); at += step) {
            reads.push_back({at, step});
            expected += shown.mid(at, step);
            if (at > 0) {
                reads.push_back({at - 1, 2});
                expected += shown.mid(at - 1, 2);
            }
        }
        EXPECT_EQ(readAsDemuxer(path, 64, reads), expected) << "reads of " << step << " bytes";
    }
}

// Pages the header packets of an Ogg Vorbis file in pages of 255 bytes, with
// a vendor string that puts the comment count's low byte on one page and the
// rest on the next; 300 comments make both parts nonzero.
const char* const kSplitCountScript = R"(
import sys, io
from mutagen.ogg import OggPage
from mutagen.oggvorbis import OggVorbis
path = sys.argv[1]
f = OggVorbis(path)
f.tags.clear()
f.tags.extend([("TRACK", "1/2")] * 300)
f.tags.vendor = "v" * 243  # the count at bytes 254-257 of the packet
f.save()
src = io.BytesIO(open(path, "rb").read())
pages = []
while True:
    try:
        pages.append(OggPage(src))
    except EOFError:
        break
n = 2
while not (pages[n - 1].complete and len(OggPage.to_packets(pages[1:n])) == 2):
    n += 1
small = OggPage.from_packets(OggPage.to_packets(pages[1:n]), pages[1].sequence, 255, 0)
for p in small:
    p.serial = pages[0].serial
    p.position = 0
seq = pages[0].sequence + 1
for p in small + pages[n:]:
    p.sequence = seq
    seq += 1
open(path, "wb").write(b"".join(p.write() for p in [pages[0]] + small + pages[n:]))
)";

} // namespace

TEST_P(CommentBlock, HugeBlockDecodesToTheSamplesOfTheFileWithoutIt)
{
    const CommentCase& c = GetParam();
    qmtest::ScratchDir dir;
    const QString plain = encode(dir, c);
    const QString crafted = withComments(dir, c, plain, QStringLiteral("crafted-") + c.name, 100000);
    ASSERT_GT(QFileInfo(crafted).size(), 1000000);

    // The layer hides this block from FFmpeg, and no other bytes.
    const QByteArray bytes = qmtest::readFile(crafted);
    const QByteArray shown = wholeView(crafted, kCommentBlockBound);
    ASSERT_EQ(shown.size(), bytes.size());
    int changed = 0;
    for (qsizetype i = 0; i < bytes.size(); ++i)
        changed += shown[i] != bytes[i];
    EXPECT_GE(changed, 1);
    EXPECT_LE(changed, 8);  // the count, and an Ogg page's checksum

    expectSameAudio(decode(crafted), decode(plain));
}

TEST_P(CommentBlock, SmallBlockPassesUntouchedAndAHiddenOneStillParses)
{
    const CommentCase& c = GetParam();
    qmtest::ScratchDir dir;
    const QString tagged = withComments(dir, c, encode(dir, c), QStringLiteral("tagged-") + c.name, 40);
    EXPECT_EQ(wholeView(tagged, kCommentBlockBound), qmtest::readFile(tagged));
    expectHiddenAndReadable(dir, tagged, c.name);
}

TEST(CommentBlockPages, CountAcrossTwoOggPagesIsPatchedOnBoth)
{
    qmtest::ScratchDir dir;
    const QString split = encode(dir, kCases[1]);
    ASSERT_EQ(make("/usr/bin/python3", {"-c", kSplitCountScript, split}), "");
    const QByteArray bytes = qmtest::readFile(split);
    const QByteArray shown = wholeView(split, 64);
    ASSERT_EQ(shown.size(), bytes.size());
    // Count bytes and a checksum on each of the two pages.
    int changedPages = 0;
    for (qsizetype page = bytes.indexOf("OggS"); page >= 0; page = bytes.indexOf("OggS", page + 1))
        changedPages += shown.mid(page + 22, 4) != bytes.mid(page + 22, 4);
    EXPECT_EQ(changedPages, 2);
    expectHiddenAndReadable(dir, split, "split.ogg");
}

INSTANTIATE_TEST_SUITE_P(Containers, CommentBlock, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.kind); });

// A block whose vendor length runs past it, or a file cut short inside the
// headers, gets no patch where the count cannot be found, and opens with an
// error code or decodes: never a crash.
TEST(CommentBlockPages, DamagedOrCutBlockIsLeftAloneAndOpensSafely)
{
    qmtest::ScratchDir dir;
    struct Case {
        const CommentCase& format;
        const char* marker;  // found in the comment packet
        int vendorLengthAt;  // from the marker
    } cases[] = {{kCases[0], "reference libFLAC", -4}, {kCases[1], "\x03vorbis", 7}, {kCases[2], "OpusTags", 8}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format.kind);
        const QString big = withComments(dir, c.format, encode(dir, c.format), QStringLiteral("big-") + c.format.name,
                                         20000);
        const QByteArray bytes = qmtest::readFile(big);
        const qsizetype vendor = bytes.indexOf(c.marker) + c.vendorLengthAt;
        ASSERT_GT(vendor, 0);

        QByteArray damaged = bytes;
        damaged.replace(vendor, 4, QByteArray(4, '\xff'));
        const QString damagedPath = dir.write(QStringLiteral("damaged-") + c.format.name, damaged);
        EXPECT_EQ(wholeView(damagedPath, kCommentBlockBound), damaged);

        for (qsizetype cut : {vendor + 2, vendor + 40, vendor + 300, vendor + 100000}) {
            const QString cutPath = dir.write(QStringLiteral("cut-") + c.format.name, bytes.left(cut));
            EXPECT_EQ(wholeView(cutPath, kCommentBlockBound).size(), cut);
            auto s = AudioStream::open(cutPath, kPlainDecode);
            EXPECT_TRUE(s || lastError() != kAudioOk);
        }
    }
}

}  // namespace audio_comment_block_test
