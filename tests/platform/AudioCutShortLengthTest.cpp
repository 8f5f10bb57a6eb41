// A file cut short (a download or copy that stopped) keeps the header of the
// whole file: its length is what it holds, not what the header claims.
#include "AudioFixtures.h"

#include "platform/AudioLayer.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>

namespace audio_cut_short_length_test {

using namespace audio;
using audiotest::make;
using audiotest::sourceWav;

namespace {

// The length the layer reports, in seconds; -1 when the file does not open.
double reportedSeconds(const QString& path)
{
    auto s = AudioStream::open(path, kUnicode | kStreamDecode);
    return s ? s->bytesToSeconds(s->lengthBytes()) : -1;
}

} // namespace

// Each kind cut to half its bytes: the length is that of the audio the file
// still holds (as the mixer decodes it), and the whole file keeps its own.
TEST(CutShortLength, IsWhatTheFileHoldsNotWhatItsHeaderClaims)
{
    qmtest::ScratchDir dir;
    const QString wav = sourceWav(dir);
    const struct {
        const char* name;
        const char* program;
        QStringList args;  // "IN" and "OUT" stand for the source and the file made
    } kinds[] = {
        {"whole.aiff", "sox", {"IN", "OUT"}},
        {"cbr.mp3", "lame", {"--quiet", "-b", "128", "IN", "OUT"}},   // with an Info header
        {"vbr.mp3", "lame", {"--quiet", "-V", "2", "IN", "OUT"}},     // with a Xing header
        {"whole.flac", "flac", {"--silent", "-f", "-o", "OUT", "IN"}},
    };
    for (const auto& k : kinds) {
        SCOPED_TRACE(k.name);
        const QString whole = dir.file(k.name);
        QStringList args = k.args;
        args.replaceInStrings(QRegularExpression("^IN$"), wav);
        args.replaceInStrings(QRegularExpression("^OUT$"), whole);
        const QString err = make(k.program, args);
        ASSERT_TRUE(err.isEmpty()) << err.toStdString();
        const QByteArray bytes = qmtest::readFile(whole);
        const QString cut = dir.write(QStringLiteral("cut-") + k.name, bytes.left(bytes.size() / 2));

        EXPECT_NEAR(reportedSeconds(whole), 3.0, 0.1);
        const double held = double(audiotest::mixerSamples(cut).size()) / 8000;
        EXPECT_NEAR(held, 1.5, 0.2);
        EXPECT_NEAR(reportedSeconds(cut), held, 0.1);
    }
}

} // namespace audio_cut_short_length_test
