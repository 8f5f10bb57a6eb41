// audioprobe prints what the audio layer reports for a file, and says why a
// file does not open.
#include "AudioFixtures.h"

#include <gtest/gtest.h>

TEST(AudioProbe, PrintsInfoDurationAndTheFirstMixerReads)
{
    qmtest::ScratchDir dir;
    const QString src = audiotest::sourceWav(dir);
    const auto r = qmtest::run(qmtest::toolPath("audioprobe"), {"--reads", "2", src});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QString out = QString::fromUtf8(r.out);
    // The length counts 16-bit stereo frames of 4 bytes: 3 s * 44100 frames * 4 = 529200.
    for (const char* line : {"channels: 2\n", "frequency: 44100\n", "resolution: 16\n", "length_bytes: 529200\n",
                             "duration: 3.000000\n", "mixer_end: 0\n", "mixer_samples: 24000\n"})
        EXPECT_TRUE(out.contains(line)) << line << "\n" << out.toStdString();
    // An exact count, so a third read fails the test just as a missing one does.
    EXPECT_EQ(out.count("mixer_read: 32768 bytes"), 2);

    // The name is valid and the file exists, so only its content can be refused; the reason is
    // expected on stdout, with exit code 1.
    const auto bad = qmtest::run(qmtest::toolPath("audioprobe"), {dir.write("noise.xyz", "not audio")});
    EXPECT_EQ(bad.exitCode, 1);
    EXPECT_TRUE(bad.out.startsWith("open: error 3 ")) << bad.out.toStdString();
}
