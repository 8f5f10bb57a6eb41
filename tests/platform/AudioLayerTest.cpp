// The audio layer opens every supported format by its extension, reports
// channels, rate, length and resolution, feeds the 8000 Hz mono mixer in full
// reads, and fails damaged or foreign input with an error code.
#include "AudioFixtures.h"

#include "platform/AudioLayer.h"

#include <gtest/gtest.h>

#include <QFile>

#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <thread>

// This file's helpers keep to a namespace of their own: the suite is
// compiled in one unit with other files of its folder, whose helpers
// may share their names.
namespace audio_layer_test {

using namespace audio;
using audiotest::make;
using audiotest::mixerSamples;
using audiotest::sourceWav;

namespace {

// With no sample format flag, the stream gives 16-bit integers in the source's own channels, 4
// bytes per stereo frame.
constexpr uint32_t kPlainDecode = kUnicode | kStreamDecode;

struct FormatCase {
    const char* name;        // fixture file name; its extension picks the opener
    const char* program;     // encoder that makes it from the source
    QStringList args;        // "{in}" and "{out}" stand for the two paths
    // The rate the opened stream must report, which can differ from the source's 44100 Hz: the
    // Opus case expects 48000.
    uint32_t frequency;
    uint32_t resolution;     // 0 for lossy codecs
};

// GoogleTest prints a failing case's parameter through this operator, so the message shows the
// fixture name rather than raw bytes.
std::ostream& operator<<(std::ostream& os, const FormatCase& c) { return os << c.name; }

// One row per name or codec variant. The .mp2, .mp1 and .mpa rows hold the same MP2 encoding, so
// only the extension differs between them. Names must stay distinct even after punctuation becomes
// '_', because the test names are built from them.
const FormatCase kFormats[] = {
    {"a.mp3", "lame", {"--quiet", "{in}", "{out}"}, 44100, 0},
    {"a.mp2", "ffmpeg", {"-v", "error", "-i", "{in}", "-c:a", "mp2", "-f", "mp2", "{out}"}, 44100, 0},
    {"a.mp1", "ffmpeg", {"-v", "error", "-i", "{in}", "-c:a", "mp2", "-f", "mp2", "{out}"}, 44100, 0},
    {"a.mpa", "ffmpeg", {"-v", "error", "-i", "{in}", "-c:a", "mp2", "-f", "mp2", "{out}"}, 44100, 0},
    {"a.wav", "sox", {"{in}", "{out}"}, 44100, 16},
    {"u8.wav", "sox", {"{in}", "-b", "8", "-e", "unsigned-integer", "{out}"}, 44100, 8},
    {"f32.wav", "sox", {"{in}", "-b", "32", "-e", "floating-point", "{out}"}, 44100, 32},
    {"a.ogg", "oggenc", {"-Q", "-o", "{out}", "{in}"}, 44100, 0},
    {"opus.ogg", "opusenc", {"--quiet", "{in}", "{out}"}, 48000, 0},
    {"a.aiff", "sox", {"{in}", "{out}"}, 44100, 16},
    {"a.aif", "sox", {"{in}", "-t", "aiff", "{out}"}, 44100, 16},
    {"a.flac", "flac", {"-s", "-o", "{out}", "{in}"}, 44100, 16},
    {"s24.flac", "sox", {"{in}", "-b", "24", "{out}"}, 44100, 24},
    {"a.wma", "ffmpeg", {"-v", "error", "-i", "{in}", "-c:a", "wmav2", "{out}"}, 44100, 0},
    {"a.wv", "wavpack", {"-q", "{in}", "-o", "{out}"}, 44100, 16},
    {"a.mpc", "mpcenc", {"--silent", "{in}", "{out}"}, 44100, 0},
    {"a.aac", "ffmpeg", {"-v", "error", "-i", "{in}", "-c:a", "aac", "-f", "adts", "{out}"}, 44100, 0},
    {"a.mp4", "ffmpeg", {"-v", "error", "-i", "{in}", "-c:a", "aac", "{out}"}, 44100, 0},
    {"a.m4a", "ffmpeg", {"-v", "error", "-i", "{in}", "-c:a", "aac", "{out}"}, 44100, 0},
    {"alac.m4a", "ffmpeg", {"-v", "error", "-i", "{in}", "-c:a", "alac", "{out}"}, 44100, 16},
    {"a.m4p", "ffmpeg", {"-v", "error", "-i", "{in}", "-c:a", "aac", "-f", "mp4", "{out}"}, 44100, 0},
    {"a.m4r", "ffmpeg", {"-v", "error", "-i", "{in}", "-c:a", "aac", "-f", "mp4", "{out}"}, 44100, 0},
    {"a.ac3", "ffmpeg", {"-v", "error", "-i", "{in}", "-c:a", "ac3", "{out}"}, 44100, 0},
    {"a.tta", "ffmpeg", {"-v", "error", "-i", "{in}", "-c:a", "tta", "{out}"}, 44100, 16},
};

// Encodes the shared source as the case asks and returns the new file's path. EXPECT is used
// because ASSERT needs a function returning void; after a failed encoder the caller still goes on
// and stops at its own open check.
QString makeFixture(const qmtest::ScratchDir& dir, const FormatCase& c)
{
    const QString in = sourceWav(dir);
    const QString out = dir.file(c.name);
    QStringList args = c.args;
    // Only an argument that is exactly "{in}" or "{out}" is replaced; a placeholder inside a
    // longer argument would reach the encoder as it stands.
    for (QString& a : args)
        a = a == "{in}" ? in : a == "{out}" ? out : a;
    const QString err = make(c.program, args);
    EXPECT_TRUE(err.isEmpty()) << err.toStdString();
    return out;
}

// Carries nothing but the parameter; each test makes its own scratch directory, so cases share no
// files.
class AudioFormat : public ::testing::TestWithParam<FormatCase> {};

} // namespace

TEST_P(AudioFormat, ReportsAttributesAndFeedsMixerInFullReads)
{
    const FormatCase& c = GetParam();
    qmtest::ScratchDir dir;
    const QString path = makeFixture(dir, c);

    auto s = AudioStream::open(path, kPlainDecode);
    ASSERT_TRUE(s) << "error " << lastError();
    // A successful open must also leave the thread's error code at kAudioOk.
    EXPECT_EQ(lastError(), kAudioOk);
    const ChannelInfo info = s->info();
    EXPECT_EQ(info.channels, 2u);
    EXPECT_EQ(info.frequency, c.frequency);
    EXPECT_EQ(uint32_t(s->frequency()), c.frequency);
    EXPECT_EQ(info.originalResolution, c.resolution);
    // Plain decoding gives 16-bit output whatever the file stores, so even u8.wav and f32.wav must
    // show neither flag; their own depth appears only in originalResolution.
    EXPECT_EQ(info.flags & (kSampleFloat | kSample8Bits), 0u);
    EXPECT_EQ(info.fileName, path);
    // Encoders add priming and padding, but never a tenth of a second.
    const double seconds = s->bytesToSeconds(s->lengthBytes());
    // Checked on the stream's reported length alone; the decoded amount is checked separately
    // through the mixer below.
    EXPECT_NEAR(seconds, 3.0, 0.1);
    // The cast cuts off the fraction, so a length of 2.95 s gives 2 and one of 3.02 s gives 3;
    // both pass.
    EXPECT_EQ(int(seconds) >= 2, true);

    std::vector<long long> reads;
    const std::vector<float> feed = mixerSamples(path, &reads);
    // 3 s at 8000 Hz is 24000 samples; the 400 allowed either way are 50 ms of codec padding or
    // loss.
    EXPECT_NEAR(double(feed.size()), 24000.0, 400.0);
    ASSERT_GE(reads.size(), 3u);
    // The last two entries are left out: the final partial block and the closing 0. 24000 floats
    // are 96000 bytes, read as 32768, 32768, 30464 and 0, so the first two are checked here.
    for (size_t i = 0; i + 2 < reads.size(); ++i)
        EXPECT_EQ(reads[i], 32768) << "read " << i;
    EXPECT_EQ(reads.back(), 0);
    // The averaged mix of two sines at 0.5 has an RMS of 0.25.
    double squares = 0;
    // Uses the 2 s from sample 4000 to 20000, away from codec padding at both ends. Each averaged
    // tone has amplitude 0.25 and mean square 0.03125; two of them add up to 0.0625, whose root is
    // 0.25.
    for (size_t i = 4000; i < 20000 && i < feed.size(); ++i)
        squares += double(feed[i]) * feed[i];
    EXPECT_NEAR(std::sqrt(squares / 16000.0), 0.25, 0.02);
}

INSTANTIATE_TEST_SUITE_P(EveryExtension, AudioFormat, ::testing::ValuesIn(kFormats),
                         [](const auto& info) {
                             // GoogleTest accepts only letters, digits and underscores here, so
                             // "a.mp3" becomes "a_mp3".
                             std::string n = info.param.name;
                             for (char& ch : n)
                                 if (!std::isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return n;
                         });

// Averaging two equal floats is exact, (x + x) / 2 being x, so the outputs can be compared byte
// for byte without a tolerance. The stereo file is made from the mono one, since a second run of
// the noise generator could give other samples.
TEST(AudioMixer, DualMonoDownmixesToItsMonoOriginalSampleForSample)
{
    qmtest::ScratchDir dir;
    const QString mono = dir.file("mono.flac");
    const QString dual = dir.file("dual.flac");
    ASSERT_EQ(make("sox", {"-n", "-r", "44100", "-c", "1", "-b", "16", mono, "synth", "2", "pinknoise", "vol", "0.5"}), "");
    ASSERT_EQ(make("sox", {mono, "-c", "2", dual}), "");  // both channels a copy of the one

    const std::vector<float> a = mixerSamples(mono);
    const std::vector<float> b = mixerSamples(dual);
    ASSERT_EQ(a.size(), b.size());
    // Two empty decodes would also have equal sizes and compare as equal, so the test insists on
    // samples.
    ASSERT_FALSE(a.empty());
    EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(float)), 0);
}

TEST(AudioMixer, PassesAn8000HzMonoSourceThroughUnchanged)
{
    qmtest::ScratchDir dir;
    const QString wav = dir.file("feed.wav");
    ASSERT_EQ(make("sox", {"-n", "-r", "8000", "-c", "1", "-b", "16", wav, "synth", "2.5", "whitenoise", "vol", "0.3"}), "");
    const QByteArray bytes = qmtest::readFile(wav);
    // There must be data after the 44 header bytes, or the sample count below would mean nothing.
    ASSERT_GT(bytes.size(), 44);
    // The samples are taken straight from the file, past its 44-byte header, to give a reference
    // that does not go through the audio layer.
    const auto* pcm = reinterpret_cast<const int16_t*>(bytes.constData() + 44);
    const size_t count = size_t(bytes.size() - 44) / 2;

    std::vector<long long> reads;
    const std::vector<float> feed = mixerSamples(wav, &reads);
    ASSERT_EQ(feed.size(), count);
    ASSERT_EQ(count, 20000u);
    // 20000 floats are 80000 bytes: two full blocks, a last one of 14464 bytes, then the 0 that
    // ends the stream.
    EXPECT_EQ(reads, (std::vector<long long>{32768, 32768, 80000 - 65536, 0}));
    // Exact equality holds because a float represents every 16-bit integer, and dividing by a
    // power of two loses nothing. A resampling or dithering step on this path would break it.
    for (size_t i = 0; i < count; ++i)
        ASSERT_EQ(feed[i], float(pcm[i]) / 32768.0f) << "sample " << i;
}

TEST(AudioMixer, AveragesRatherThanBoostingALoneChannel)
{
    qmtest::ScratchDir dir;
    const QString full = dir.file("full.wav");
    const QString left = dir.file("left.wav");
    // The same tone in both channels, then in the left one only: the mono
    // mix of the second carries half of the first.
    ASSERT_EQ(make("sox", {"-n", "-r", "8000", "-c", "2", "-b", "16", full, "synth", "1", "sine", "500", "sine", "500",
                           "vol", "0.5"}), "");
    // The first channel is kept and the second made silent, so the average of each frame is (x +
    // 0) / 2.
    ASSERT_EQ(make("sox", {full, left, "remix", "1", "0"}), "");
    const std::vector<float> half = mixerSamples(left);
    const std::vector<float> whole = mixerSamples(full);
    ASSERT_EQ(half.size(), whole.size());
    // The tone repeats every 16 samples and 97 is 6 * 16 + 1, so each step moves one sample along
    // the period and all its phases get checked. The tolerance is one 16-bit step.
    for (size_t i = 0; i < whole.size(); i += 97)
        EXPECT_NEAR(half[i], whole[i] / 2, 1.0 / 32768);
}

TEST(AudioMixer, ResamplesEveryRateToItsLengthAndLevelWithoutAliases)
{
    // 3 s of a 1 kHz tone plus a 5.5 kHz one, both at 0.25 (sox halves each
    // when it mixes the two): the mix keeps the first (RMS 0.177) and removes
    // the second, which the 8000 Hz rate would otherwise fold onto 2.5 kHz
    // (RMS 0.25 together). 44056 Hz needs more
    // phases than the mixer's own filter bank holds and goes the library's way.
    qmtest::ScratchDir dir;
    // 44100 to 8000 reduces to 441:80, but 44056 to 8000 only to 5507:1000, hence the many phases.
    // The lowest rate, 11025, still holds the 5.5 kHz tone, its limit being 5512.5 Hz.
    for (const int rate : {11025, 16000, 22050, 32000, 44100, 44056, 48000, 96000}) {
        SCOPED_TRACE(rate);
        const QString wav = dir.file(QStringLiteral("tone%1.wav").arg(rate));
        // Remix puts both tones into both channels, so the downmix to mono leaves the levels as
        // they are. -R keeps sox's random numbers the same from run to run.
        ASSERT_EQ(make("sox", {"-R", "-n", "-r", QString::number(rate), "-c", "2", "-b", "16", wav, "synth", "3",
                               "sine", "1000", "sine", "5500", "remix", "1,2", "1,2", "vol", "0.5"}),
                  "");
        const std::vector<float> feed = mixerSamples(wav);
        // Much tighter than for the encoded formats: a WAV has no codec padding, so only rounding
        // in the resampler may shift the count.
        EXPECT_NEAR(double(feed.size()), 24000.0, 2.0);
        double squares = 0;
        // Leaves out 2000 samples at each end, where the resampling filter runs in and out, and
        // measures the 20000 between.
        for (size_t i = 2000; i < 22000 && i < feed.size(); ++i)
            squares += double(feed[i]) * feed[i];
        EXPECT_NEAR(std::sqrt(squares / 20000.0), 0.25 / std::sqrt(2.0), 0.01);
    }
}

// The source has 132300 frames, 3 s at 44100 Hz, and each case gives the bytes one takes: float
// stereo needs 2 * 4 = 8, and 8-bit stereo 2. Lengths, seconds and positions must all count in
// these output bytes, not in the file's.
TEST(AudioStream, OutputFormatFollowsTheFlags)
{
    qmtest::ScratchDir dir;
    const QString src = sourceWav(dir);
    struct Case {
        uint32_t flags;
        uint32_t channels;
        uint64_t bytesPerFrame;
    } cases[] = {
        {kPlainDecode, 2, 4},
        {kPlainDecode | kSampleFloat, 2, 8},
        {kPlainDecode | kSampleFloat | kSampleMono, 1, 4},
        {kPlainDecode | kSample8Bits, 2, 2},
        {kUnicode | kSampleFloat, 2, 8},
    };
    for (const Case& c : cases) {
        auto s = AudioStream::open(src, c.flags);
        ASSERT_TRUE(s);
        EXPECT_EQ(s->info().channels, c.channels);
        EXPECT_EQ(s->info().flags & (kSampleFloat | kSample8Bits | kSampleMono), c.flags & 0x103);
        EXPECT_EQ(s->lengthBytes(), 132300 * c.bytesPerFrame);
        EXPECT_DOUBLE_EQ(s->bytesToSeconds(s->lengthBytes()), 3.0);
        EXPECT_EQ(s->secondsToBytes(1.0), 44100 * c.bytesPerFrame);
        std::vector<uint8_t> all(s->lengthBytes() + 4096);
        uint64_t total = 0;
        // 5000 is a whole number of frames in every case, while no case's length is a multiple of
        // it, so the end falls inside a request. An error also stops the loop and then shows as a
        // short total.
        for (int64_t n; (n = s->getData(all.data() + total, 5000)) > 0;)
            total += uint64_t(n);
        EXPECT_EQ(total, s->lengthBytes());
        EXPECT_EQ(s->position(), total);
    }
}

// White noise does not repeat, so landing even one frame off would show in the comparison; a
// steady tone could hide it.
TEST(AudioStream, SeeksToTheSampleAsked)
{
    qmtest::ScratchDir dir;
    const QString flac = dir.file("noise.flac");
    ASSERT_EQ(make("sox", {"-n", "-r", "44100", "-c", "2", "-b", "16", flac, "synth", "3", "whitenoise"}), "");
    auto whole = AudioStream::open(flac, kPlainDecode);
    ASSERT_TRUE(whole);
    std::vector<int16_t> all(132300 * 2);
    // One request for the whole file, 529200 bytes, must be filled in a single call.
    ASSERT_EQ(whole->getData(all.data(), uint32_t(all.size() * 2)), int64_t(all.size() * 2));

    auto s = AudioStream::open(flac, kPlainDecode);
    ASSERT_TRUE(s);
    // 1.25 s is 55125 frames or 220500 bytes. The comparison below divides this by 2 because the
    // reference is indexed in 16-bit values, giving 110250.
    const uint64_t at = s->secondsToBytes(1.25);
    ASSERT_TRUE(s->setPosition(at));
    EXPECT_EQ(s->position(), at);
    std::vector<int16_t> part(4000);
    ASSERT_EQ(s->getData(part.data(), 8000), 8000);
    EXPECT_EQ(std::memcmp(part.data(), all.data() + at / 2, 8000), 0);

    // A position past the end is refused with its own error code rather than moved back to the
    // end.
    EXPECT_FALSE(s->setPosition(s->lengthBytes() * 2));
    EXPECT_EQ(lastError(), kAudioErrorPosition);
}

TEST(AudioStream, RefusesWhatItCannotOpenWithAnErrorCode)
{
    qmtest::ScratchDir dir;
    const QString src = sourceWav(dir);
    const QString mp3 = dir.file("real.mp3");
    ASSERT_EQ(make("lame", {"--quiet", src, mp3}), "");
    // The checks inside use EXPECT because this lambda returns a value, which ASSERT does not
    // allow.
    const QByteArray flacBytes = [&] {
        const QString f = dir.file("real.flac");
        EXPECT_EQ(make("flac", {"-s", "-o", f, src}), "");
        return qmtest::readFile(f);
    }();
    QByteArray noise(64 * 1024, 0);
    // A fixed seed gives the same bytes in every run, so a failure can be repeated. The top byte
    // is taken because the low bits of such a generator repeat after short periods.
    uint32_t x = 12345;
    for (char& ch : noise) {
        x = x * 1664525u + 1013904223u;
        ch = char(x >> 24);
    }
    const QString m4a = dir.file("real.m4a");
    ASSERT_EQ(make("ffmpeg", {"-v", "error", "-i", src, "-c:a", "aac", m4a}), "");
    QByteArray drm = qmtest::readFile(m4a);
    const qsizetype entry = drm.indexOf("mp4a");
    ASSERT_GT(entry, 0);
    // The new name has the same four bytes in length, so the sizes and offsets stored in the
    // container still hold and only the codec differs.
    drm.replace(entry, 4, "drms");  // the sample entry of an encrypted purchase
    dir.write("protected.m4p", drm);
    QFile::copy(mp3, dir.file("mp3named.flac"));
    QFile::copy(src, dir.file("wave.xyz"));
    ::mkdir(QFile::encodeName(dir.file("folder.mp3")).constData(), 0700);
    ::mkfifo(QFile::encodeName(dir.file("pipe.mp3")).constData(), 0600);

    // The error tells which stage refused the file. "noextension" is never created, yet expects a
    // format error, because the extension is judged before the file is opened; "missing.mp3"
    // passes that step and fails on opening.
    struct Case {
        QString path;
        int error;
    } cases[] = {
        {dir.file("wave.xyz"), kAudioErrorFormat},          // no opener for the extension
        {dir.file("noextension"), kAudioErrorFormat},
        {dir.file("missing.mp3"), kAudioErrorFileOpen},
        {dir.file("folder.mp3"), kAudioErrorFileOpen},
        {dir.file("pipe.mp3"), kAudioErrorFileOpen},        // must not block on the FIFO
        {dir.file("mp3named.flac"), kAudioErrorFormat},     // content of another kind
        {dir.file("protected.m4p"), kAudioErrorCodec},
        {dir.write("empty.flac", {}), kAudioErrorFormat},
        {dir.write("head.flac", flacBytes.left(60)), kAudioErrorFormat},  // cut inside the header
    };
    for (const Case& c : cases) {
        auto s = AudioStream::open(c.path, kPlainDecode);
        EXPECT_FALSE(s) << c.path.toStdString();
        EXPECT_EQ(lastError(), c.error) << c.path.toStdString();
    }
    // The answer depends on the name alone: wave.xyz exists but has no opener, while the .M4P path
    // is never created here and is accepted, in upper case too.
    EXPECT_FALSE(hasOpener(dir.file("wave.xyz")));
    EXPECT_TRUE(hasOpener("/m/Song.M4P"));

    // Random bytes under each extension: refused at open or on the first read.
    for (const char* ext : {".mp3", ".wav", ".ogg", ".flac", ".wma", ".wv", ".mpc", ".aac", ".m4a", ".ac3", ".ape", ".tta"}) {
        const QString path = dir.write(QString("noise") + ext, noise);
        auto s = AudioStream::open(path, kPlainDecode | kSampleFloat | kSampleMono);
        // A format without a strict header may get past open, in which case the mixer must report
        // the damage; both outcomes are accepted, but each must leave an error code.
        if (!s) {
            EXPECT_NE(lastError(), kAudioOk) << ext;
            continue;
        }
        AudioMixer m(8000, 1, kStreamDecode | kSampleFloat);
        ASSERT_TRUE(m.addChannel(std::move(s), kMixerDownmix));
        std::vector<float> block(8192);
        int64_t n = 0;
        // Blocks that do decode are dropped. What counts is how the reading ends: with -1 for an
        // error, not with 0 as for a normal end.
        while ((n = m.getData(block.data(), 32768)) > 0) {
        }
        EXPECT_EQ(n, -1) << ext;
        EXPECT_EQ(lastError(), kAudioErrorDecode) << ext;
    }
}

TEST(AudioStream, TruncatedFileDecodesWhatIsThereAndEnds)
{
    qmtest::ScratchDir dir;
    // Noise, so that the cut lands well past the headers of every format.
    const QString src = dir.file("noise.wav");
    ASSERT_EQ(make("sox", {"-n", "-r", "44100", "-c", "2", "-b", "16", src, "synth", "4", "pinknoise", "vol", "0.3"}), "");
    for (const char* name : {"cut.flac", "cut.mp3", "cut.ogg"}) {
        const QString whole = dir.file(QString("whole-") + name);
        // Takes what follows the first dot, "flac" for "cut.flac", to choose the encoder.
        const QString ext = QString(name).section('.', 1);
        const QString err = ext == "flac" ? make("flac", {"-s", "-o", whole, src})
                            : ext == "mp3" ? make("lame", {"--quiet", src, whole})
                                           : make("oggenc", {"-Q", "-o", whole, src});
        ASSERT_EQ(err, "");
        const QByteArray bytes = qmtest::readFile(whole);
        const QString cut = dir.write(name, bytes.left(bytes.size() / 2));
        // The helper itself fails the test on a negative read, so a cut file must end with a plain
        // 0 and not with an error.
        const std::vector<float> feed = mixerSamples(cut);
        // The whole 4 s would give 32000 samples and half of them 16000. The bounds are wide
        // because half the bytes of a compressed file is not exactly half the time.
        EXPECT_GT(feed.size(), 10000u) << name;
        EXPECT_LT(feed.size(), 24000u) << name;
    }
}

TEST(AudioMixer, RejectsASecondSourceAndReadsWithoutOne)
{
    qmtest::ScratchDir dir;
    const QString src = sourceWav(dir);
    AudioMixer m(8000, 1, kSampleFloat);
    float block[16];
    // Reading before a source is attached must fail at once with a handle error, not return 0,
    // which callers take for the end of the audio.
    EXPECT_EQ(m.getData(block, sizeof block), -1);
    EXPECT_EQ(lastError(), kAudioErrorHandle);
    EXPECT_TRUE(m.addChannel(AudioStream::open(src, kPlainDecode), kMixerDownmix));
    // A mixer takes one source in its lifetime here; the second is turned down although it is the
    // same valid file.
    EXPECT_FALSE(m.addChannel(AudioStream::open(src, kPlainDecode), kMixerDownmix));
    EXPECT_EQ(lastError(), kAudioErrorHandle);
    // The mixer describes its own output, not the 44100 Hz stereo source attached to it.
    EXPECT_EQ(m.info().frequency, 8000u);
    EXPECT_EQ(m.info().channels, 1u);
}

TEST(AudioLayer, ErrorCodesBelongToTheCallingThread)
{
    EXPECT_FALSE(AudioStream::open("/nonexistent/x.mp3", kPlainDecode));
    EXPECT_EQ(lastError(), kAudioErrorFileOpen);
    int other = -1;
    // The new thread must start at kAudioOk although this one has just failed, and reading the
    // code there must not clear it here.
    std::thread([&] { other = lastError(); }).join();
    EXPECT_EQ(other, kAudioOk);
    EXPECT_EQ(lastError(), kAudioErrorFileOpen);
    EXPECT_TRUE(init());  // needs no output device
}

TEST(AudioMixer, DecodesOnSeveralThreadsAtOnce)
{
    qmtest::ScratchDir dir;
    const QString src = sourceWav(dir);
    const QString ogg = dir.file("t.ogg");
    const QString flac = dir.file("t.flac");
    ASSERT_EQ(make("oggenc", {"-Q", "-o", ogg, src}), "");
    ASSERT_EQ(make("flac", {"-s", "-o", flac, src}), "");
    // The references are decoded before any thread starts, so they show the result without
    // concurrency.
    const std::vector<float> refOgg = mixerSamples(ogg);
    const std::vector<float> refFlac = mixerSamples(flac);

    constexpr int kThreads = 8;
    // Sized up front so that each thread writes only its own element; growing the vector while
    // they run would move the elements under them.
    std::vector<std::vector<float>> got(kThreads);
    std::vector<std::thread> threads;
    // t is captured by value because the loop goes on changing it while the threads run. Odd
    // threads decode the Ogg file and even ones the FLAC, four each, so two decoders work side by
    // side.
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 3; ++round)
                got[size_t(t)] = mixerSamples(t % 2 ? ogg : flac);
        });
    // All threads must have finished before their results are read below.
    for (auto& th : threads)
        th.join();
    for (int t = 0; t < kThreads; ++t)
        EXPECT_TRUE(got[size_t(t)] == (t % 2 ? refOgg : refFlac)) << "thread " << t;
}

TEST(AudioStream, LengthOfAVbrMp3WithoutHeaderFrameIsCountedNotGuessed)
{
    qmtest::ScratchDir dir;
    const QString wav = dir.file("vbr.wav");
    const QString mp3 = dir.file("vbr.mp3");
    // Loud noise then a quiet tone: the bit rate varies widely, so a length
    // guessed from the first frames' rate would be far off.
    ASSERT_EQ(make("sox", {"-n", "-r", "44100", "-c", "2", "-b", "16", wav, "synth", "1.5", "whitenoise", "vol", "0.5",
                           ":", "synth", "1.5", "sine", "440", "vol", "0.1"}), "");
    // Without that header frame the file states neither its frame count nor its duration, so the
    // length has to come from the frames themselves.
    ASSERT_EQ(make("lame", {"--quiet", "-V", "2", "-t", wav, mp3}), "");  // -t: no VBR header frame
    auto s = AudioStream::open(mp3, kPlainDecode);
    ASSERT_TRUE(s);
    // An MP3 frame here is 1152 samples, about 26 ms, so the tolerance leaves room for not quite
    // two frames of encoder padding.
    EXPECT_NEAR(s->bytesToSeconds(s->lengthBytes()), 3.0, 0.05);
}

}  // namespace audio_layer_test
