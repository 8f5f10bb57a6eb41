// The length of an MP3 whose container only estimates it is counted by a walk
// over its frame headers when the file is plain, and by the demuxer frame by
// frame otherwise; both must give the same number of frames, and the stream's
// length must be that number, for every kind of MP3 a collection holds.
#include "AudioFixtures.h"

#include "platform/AudioLayer.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>

#include <map>
#include <string>

// This file's helpers keep to a namespace of their own: the suite is
// compiled in one unit with other files of its folder, whose helpers
// may share their names.
namespace audio_length_count_test {

using namespace audio;
using audiotest::make;
using audiotest::sourceWav;

namespace {

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool writeAll(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// An ID3v2 tag of the given version and flags holding one text frame.
QByteArray id3v2(char version, char flags, const QByteArray& title, const QByteArray& frameId = "TIT2")
{
    QByteArray frame = frameId;
    const QByteArray text = '\0' + title;
    frame += char(0) + QByteArray(1, char(0)) + char(0) + char(text.size());
    frame += QByteArray(2, '\0') + text;
    const int n = int(frame.size());
    QByteArray tag = QByteArray("ID3") + version + char(0) + flags;
    tag += char((n >> 21) & 127) + QByteArray(1, char((n >> 14) & 127)) + char((n >> 7) & 127) + char(n & 127);
    return tag + frame;
}

// An ID3v1 tag; `fill` is the byte its text fields are padded with.
QByteArray id3v1(char fill)
{
    QByteArray tag = "TAG" + QByteArray("Title");
    tag += QByteArray(30 - 5, fill) + QByteArray(30 + 30 + 4 + 30, fill);
    return tag + char(12);
}

// An APE tag (footer only) with one item.
QByteArray apeTag()
{
    const QByteArray item = QByteArray("\x05\0\0\0\0\0\0\0", 8) + "Title" + '\0' + "hello";
    const auto le32 = [](quint32 v) {
        return QByteArray(1, char(v & 255)) + char((v >> 8) & 255) + char((v >> 16) & 255) + char(v >> 24);
    };
    return item + "APETAGEX" + le32(2000) + le32(quint32(item.size() + 32)) + le32(1) + le32(0) + QByteArray(8, '\0');
}

struct LengthCase {
    const char* name;
    const char* base;    // the encoded file it starts from
    // What is done to its bytes.
    QByteArray (*shape)(const QByteArray& audio);
    bool walked;         // the header walk counts it (a plain MP3)
};

std::ostream& operator<<(std::ostream& os, const LengthCase& c) { return os << c.name; }

QByteArray asIs(const QByteArray& a) { return a; }

const LengthCase kCases[] = {
    {"CBR 44.1 kHz stereo", "cbr", asIs, true},
    {"VBR without a header frame", "vbr", asIs, true},
    {"MPEG-2 22.05 kHz mono", "lsf", asIs, true},
    {"MPEG-2.5 11.025 kHz", "mpeg25", asIs, true},
    {"ID3v2.3 in front", "cbr", [](const QByteArray& a) { return id3v2(3, 0, "Title") + a; }, true},
    {"two ID3v2 tags in front", "vbr",
     [](const QByteArray& a) { return id3v2(3, 0, "One") + id3v2(4, 0, "Two") + a; }, true},
    {"ID3v2 with a length frame", "vbr", [](const QByteArray& a) { return id3v2(3, 0, "1000", "TLEN") + a; }, true},
    {"ID3v2 before, ID3v1 after", "cbr", [](const QByteArray& a) { return id3v2(3, 0, "T") + a + id3v1(' '); }, true},
    {"ID3v1 padded with 0xff", "cbr", [](const QByteArray& a) { return a + id3v1(char(0xff)); }, false},
    {"ID3v2.4 with a footer", "cbr", [](const QByteArray& a) { return id3v2(4, 0x10, "T") + a; }, false},
    {"APE tag after", "vbr", [](const QByteArray& a) { return a + apeTag(); }, false},
    {"APE and ID3v1 after", "cbr", [](const QByteArray& a) { return a + apeTag() + id3v1(' '); }, false},
    {"junk inside the frames", "cbr",
     [](const QByteArray& a) { return a.left(a.size() / 2) + QByteArray(37, '\0') + a.mid(a.size() / 2); }, false},
    {"junk before the first frame", "vbr", [](const QByteArray& a) { return QByteArray(300, '\x11') + a; }, false},
    {"truncated last frame", "cbr", [](const QByteArray& a) { return a.left(a.size() - 50); }, false},
    {"truncated, then ID3v1", "cbr", [](const QByteArray& a) { return a.left(a.size() - 50) + id3v1(' '); }, false},
    {"garbage after the frames", "vbr", [](const QByteArray& a) { return a + QByteArray(500, '\0'); }, false},
    {"VBR header frame without counts", "xing",
     [](const QByteArray& a) {
         // The demuxer cannot take the length from a VBR header whose flags
         // name no fields, so it counts; the header frame is then audio to it.
         QByteArray b = a;
         const qsizetype at = b.indexOf("Xing") >= 0 ? b.indexOf("Xing") : b.indexOf("Info");
         if (at >= 0)
             b.replace(at + 4, 4, QByteArray(4, '\0'));
         return b;
     },
     false},
    {"free format", "free", asIs, false},
};

// The encoded file a case starts from, made once per name.
QString encoded(const qmtest::ScratchDir& dir, const char* base)
{
    static const std::map<std::string, QStringList> kOptions = {
        {"cbr", {"-b", "128", "-t"}},  // -t: no VBR header frame
        {"vbr", {"-V", "2", "-t"}},
        {"lsf", {"--resample", "22.05", "-m", "m", "-b", "32", "-t"}},
        {"mpeg25", {"--resample", "11.025", "-b", "24", "-t"}},
        {"xing", {"-V", "4"}},
        {"free", {"--freeformat", "-b", "96", "-t"}},
    };
    const QString out = dir.file(QString::fromLatin1(base) + ".mp3");
    if (!QFile::exists(out)) {
        const QString problem = make("lame", QStringList{"--quiet"} + kOptions.at(base) + QStringList{sourceWav(dir), out});
        EXPECT_EQ(problem, "") << base;
    }
    return out;
}

class MpegLength : public ::testing::TestWithParam<LengthCase> {};

TEST_P(MpegLength, HeaderWalkAndStreamGiveTheDemuxersCount)
{
    qmtest::ScratchDir dir;
    const LengthCase& c = GetParam();
    const QByteArray audio = readAll(encoded(dir, c.base));
    ASSERT_FALSE(audio.isEmpty());
    const QString path = dir.file(QStringLiteral("case.mp3"));
    ASSERT_TRUE(writeAll(path, c.shape(audio)));

    const int64_t demuxer = countedLength(path, LengthCount::Demuxer);
    const int64_t walk = countedLength(path, LengthCount::HeaderWalk);
    if (c.walked) {
        ASSERT_GT(demuxer, 0);
        EXPECT_EQ(walk, demuxer);
    } else if (walk >= 0) {
        EXPECT_EQ(walk, demuxer);
    }
    // The stream's length is the count, whichever way it was made.
    auto s = AudioStream::open(path, kUnicode | kStreamDecode);
    if (demuxer > 0) {
        ASSERT_TRUE(s);
        const ChannelInfo info = s->info();
        const uint64_t bytesPerFrame = uint64_t(info.channels) * 2;
        EXPECT_EQ(s->lengthBytes(), uint64_t(demuxer) * bytesPerFrame);
    }

    // A stream opened from the frame headers alone answers every attribute
    // as the demuxer-opened one does, and decodes and seeks the same samples
    // once they are asked for.
    for (const uint32_t flags : {kUnicode | kStreamDecode, kUnicode | kStreamDecode | kSampleFloat | kSampleMono}) {
        auto walked = openVia(path, flags, StreamOpen::HeaderWalk);
        auto demuxed = openVia(path, flags, StreamOpen::Demuxer);
        EXPECT_EQ(bool(walked), c.walked && demuxed) << "flags " << flags;
        if (!walked || !demuxed)
            continue;
        const ChannelInfo a = walked->info(), b = demuxed->info();
        EXPECT_EQ(a.frequency, b.frequency);
        EXPECT_EQ(a.channels, b.channels);
        EXPECT_EQ(a.flags, b.flags);
        EXPECT_EQ(a.originalResolution, b.originalResolution);
        EXPECT_EQ(a.fileName, b.fileName);
        EXPECT_EQ(walked->frequency(), demuxed->frequency());
        const uint64_t length = walked->lengthBytes();
        EXPECT_EQ(lastError(), kAudioOk);
        EXPECT_EQ(length, demuxed->lengthBytes());
        EXPECT_EQ(walked->bytesToSeconds(length), demuxed->bytesToSeconds(length));
        qm::fs::FileStatus sa, sb;
        ASSERT_TRUE(walked->fileStatus(sa));
        ASSERT_TRUE(demuxed->fileStatus(sb));
        EXPECT_EQ(sa.Size, sb.Size);

        const auto samples = [](AudioStream& s, uint64_t from) {
            QByteArray out(16384, '\0');
            if (from && !s.setPosition(from))
                return QByteArray("no position");
            const int64_t n = s.getData(out.data(), uint32_t(out.size()));
            return n < 0 ? QByteArray("failed") : out.left(n);
        };
        const QByteArray head = samples(*walked, 0);
        EXPECT_FALSE(head.isEmpty());
        EXPECT_EQ(head, samples(*demuxed, 0));
        // A seek as the first call opens the demuxer too. (Against a fresh
        // stream: where a seek lands depends on what was read before it.)
        auto seeking = openVia(path, flags, StreamOpen::HeaderWalk);
        auto seekingDemuxed = openVia(path, flags, StreamOpen::Demuxer);
        ASSERT_TRUE(seeking && seekingDemuxed);
        const uint64_t middle = length / 2 / uint64_t(a.channels * 4) * uint64_t(a.channels * 4);
        const QByteArray atMiddle = samples(*seeking, middle);
        EXPECT_EQ(atMiddle.size(), 16384);
        EXPECT_EQ(atMiddle, samples(*seekingDemuxed, middle));
    }

    // The fingerprint mixer, fed a stream still waiting for its demuxer.
    const auto mixed = [&path](StreamOpen way) {
        AudioMixer mixer(8000, 1, kStreamDecode | kMixerEnd | kSampleFloat);
        auto source = openVia(path, kUnicode | kStreamDecode | kSampleFloat | kSampleMono, way);
        QByteArray out(32768, '\0');
        if (!source || !mixer.addChannel(std::move(source), kMixerDownmix))
            return QByteArray();
        const int64_t n = mixer.getData(out.data(), uint32_t(out.size()));
        return n < 0 ? QByteArray("failed") : out.left(n);
    };
    if (c.walked) {
        const QByteArray viaWalk = mixed(StreamOpen::HeaderWalk);
        EXPECT_FALSE(viaWalk.isEmpty());
        EXPECT_EQ(viaWalk, mixed(StreamOpen::Demuxer));
    }
}

INSTANTIATE_TEST_SUITE_P(Mp3s, MpegLength, ::testing::ValuesIn(kCases));

} // namespace

}  // namespace audio_length_count_test
