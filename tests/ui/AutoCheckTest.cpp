// The auto-check rules over one group: the kept copy per rule, ties, the
// files that protected files let go, the bit-rate conditions of rules 1-3, the
// millisecond tolerance of dates and the starting best values.
#include "core/scan/DImage.h"
#include "core/scan/Resampler.h"
#include "support/TestSupport.h"
#include "ui/AutoCheck.h"

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QString>

#include <memory>
#include <vector>

namespace {

// One file of a test group; 'x' protects it by the exclusion rules, 'f' by
// its folder's flag.
struct FileSpec {
    // The defaults are the same in each spec, so files built by a helper that sets one field tie
    // on everything else and only that field can decide the outcome.
    int bitrate = 128;
    int length = 100;
    std::int64_t size = 1000;
    std::int64_t ticks = 0;     // 100 ns steps after a fixed moment
    QString name = QStringLiteral("a.mp3");
    QString folder = QStringLiteral("/m/");
    // A blank matches neither 'x' nor 'f', so neither predicate built in Run claims the file.
    char protect = ' ';
};

// Builds real TDImage objects from the specs, runs one rule over them and returns the resulting
// FState values in spec order, 0 for a file left unmarked and 1 for a marked one.
struct Group {
    // Owns the images, while the group is only handed their addresses. Holding them by unique_ptr
    // keeps those addresses valid as the vector grows, and being declared before the group means
    // they are destroyed after it.
    std::vector<std::unique_ptr<TDImage>> files;
    TDGroup group;
    explicit Group(const std::vector<FileSpec>& specs)
    {
        // 2020-01-01 as a file time, plus the file's steps.
        const std::uint64_t base = (1577836800ull + 11644473600ull) * 10000000ull;
        for (const FileSpec& s : specs) {
            const FILETIME t = FILETIME::FromValue(base + static_cast<std::uint64_t>(s.ticks));
            files.push_back(std::make_unique<TDImage>(s.folder, s.name, s.size, t, t, t));
            TDImage& f = *files.back();
            f.FBitrate = s.bitrate;
            f.FLength = s.length;
            f.FState = 2;  // every file starts from a user check that the rule replaces
            group.Add(&f);
        }
        // The parameter hides the member of the same name, hence the explicit this.
        this->specs = specs;
    }
    // Stays parallel to files: entry i describes files[i], which is how Run finds a file's
    // protection.
    std::vector<FileSpec> specs;
    // The constructor sets each state to 2, so a file the rule failed to touch would come back as
    // 2 and match no expected list, which hold only 0 and 1.
    std::vector<int> Run(int rule)
    {
        // Makes a predicate for one kind of protection. It finds the image by address and reads
        // the spec at the same index; an image that is not in the group counts as unprotected.
        auto protectedBy = [this](char kind) {
            return [this, kind](const TDImage& f) {
                for (std::size_t i = 0; i < files.size(); ++i)
                    if (files[i].get() == &f)
                        return specs[i].protect == kind;
                return false;
            };
        };
        // The order of the predicates matters: the first one sets FExcluded, the second
        // FInExcludedFolder.
        AutoCheckGroup(group, rule, protectedBy('x'), protectedBy('f'));
        std::vector<int> states;
        for (const auto& f : files)
            states.push_back(f->FState);
        return states;
    }
};

FileSpec Size(std::int64_t size, char protect = ' ') { FileSpec s; s.size = size; s.protect = protect; return s; }
FileSpec Rate(int bitrate, int length = 100, char protect = ' ')
{
    FileSpec s;
    s.bitrate = bitrate;
    s.length = length;
    s.protect = protect;
    return s;
}
FileSpec Ticks(std::int64_t ticks) { FileSpec s; s.ticks = ticks; return s; }
// One millisecond is 10000 steps of 100 ns, so Date(10) is Ticks(100000).
FileSpec Date(std::int64_t ms) { return Ticks(ms * 10000); }
FileSpec Name(const QString& name) { FileSpec s; s.name = name; return s; }
FileSpec Folder(const QString& folder) { FileSpec s; s.folder = folder; return s; }

} // namespace

TEST(AutoCheck, EachRuleKeepsTheBestAndMarksTheRest)
{
    struct Case {
        const char* what;
        int rule;
        std::vector<FileSpec> files;
        std::vector<int> states;
    };
    // Ties go to the last file, which makes a wrong comparison visible. Ticks 9000 and 0 are 0.9
    // ms apart, count as equal and give {1, 0}, although the first is newer; at 11000, or 1.1 ms,
    // the first wins with {0, 1}. The two sizes above 5000000000 differ by one byte and would also
    // give {1, 0} if they compared equal. In the rule 3 fallback the 320 file is kept despite
    // being the shortest; judging by duration would have given {1, 1, 0}.
    const Case cases[] = {
        {"rule 0 marks nothing", acNone, {Size(1), Size(2)}, {0, 0}},
        {"larger kept, last of the ties", acSmallerSizes, {Size(5), Size(9), Size(9)}, {1, 1, 0}},
        {"a protected file plays the kept copy", acSmallerSizes, {Size(5), Size(9), Size(9), Size(1, 'x')}, {1, 1, 1, 0}},
        {"folder-protected file plays the kept copy", acSmallerSizes, {Size(1, 'f'), Size(9)}, {0, 1}},
        {"smallest kept", acBiggerSizes, {Size(5), Size(9), Size(3)}, {1, 1, 0}},
        {"sizes beyond 32 bits", acSmallerSizes, {Size(5000000001), Size(5000000000)}, {0, 1}},
        {"every file protected", acSmallerSizes, {Size(5, 'x'), Size(9, 'f')}, {0, 0}},
        {"lower bit rate marked", acLowerBitrate, {Rate(128), Rate(320), Rate(192)}, {1, 0, 1}},
        {"rule 1 needs bit rates that differ", acLowerBitrate, {Rate(128, 10), Rate(128, 20)}, {0, 0}},
        {"rule 2 needs one bit rate", acShorterIfSameBitrate, {Rate(128, 10), Rate(192, 20)}, {0, 0}},
        {"rule 2 keeps the longest", acShorterIfSameBitrate, {Rate(128, 30), Rate(128, 20)}, {0, 1}},
        {"rule 3 by duration with one bit rate", acLowerBitrateOrShorter, {Rate(128, 30), Rate(128, 20)}, {0, 1}},
        {"rule 3 falls back to bit rate when only the first differs", acLowerBitrateOrShorter,
         {Rate(320, 10), Rate(128, 30), Rate(128, 40)}, {0, 1, 1}},
        {"sharing compares with a protected first file", acLowerBitrate, {Rate(320, 10, 'x'), Rate(128), Rate(128)},
         {0, 1, 1}},
        {"newest kept", acOlderDates, {Date(0), Date(5000), Date(10)}, {1, 0, 1}},
        {"oldest kept", acNewerDates, {Date(0), Date(5000)}, {0, 1}},
        {"dates under a millisecond apart are equal", acOlderDates, {Ticks(9000), Ticks(0)}, {1, 0}},
        {"dates over a millisecond apart differ", acOlderDates, {Ticks(11000), Ticks(0)}, {0, 1}},
        {"longest name kept", acShorterNames, {Name("ab.mp3"), Name("abcd.mp3")}, {1, 0}},
        {"shortest name kept", acLongerNames, {Name("ab.mp3"), Name("abcd.mp3")}, {0, 1}},
        {"longest folder kept", acShorterPaths, {Folder("/music/a/"), Folder("/m/")}, {0, 1}},
        {"shortest folder kept", acLongerPaths, {Folder("/music/a/"), Folder("/m/")}, {1, 0}},
        {"an unknown rule marks nothing", 12, {Size(1), Size(2)}, {0, 0}},
    };
    // A fresh group for each row, so no state or protection mark carries over from the rule
    // before.
    for (const Case& c : cases) {
        Group g(c.files);
        EXPECT_EQ(g.Run(c.rule), c.states) << c.what;
    }
}

TEST(AutoCheck, MarksRecordWhichFilesAreProtected)
{
    Group g({Size(1, 'x'), Size(2, 'f'), Size(3)});
    // The returned states are ignored here; the run is needed because it is what writes the two
    // protection flags onto the images.
    g.Run(acSmallerSizes);
    EXPECT_TRUE(g.files[0]->FExcluded);
    EXPECT_FALSE(g.files[0]->FInExcludedFolder);
    EXPECT_TRUE(g.files[1]->FInExcludedFolder);
    EXPECT_FALSE(g.files[2]->FExcluded || g.files[2]->FInExcludedFolder);
}

TEST(AutoCheck, StartingBestHoldsWhenNothingIsEligibleOrKeysAreExtreme)
{
    // Name lengths are 16-bit numbers: the longest possible name equals the
    // starting value of the keep-the-shortest rule and still counts as best.
    FileSpec longName = Name(QString(65535, u'a'));
    Group names({longName, longName});
    EXPECT_EQ(names.Run(acLongerNames), (std::vector<int>{1, 0}));
    Group zero({Size(0), Size(0)});
    // Two empty files tie at zero, and still exactly one is kept, the last, rather than both being
    // marked.
    EXPECT_EQ(zero.Run(acSmallerSizes), (std::vector<int>{1, 0}));
    // A date far in the future.
    Group far({Date(0), Ticks(std::int64_t(1) << 62)});
    // 2^62 steps are roughly 14,600 years. Added to the 2020 base the sum is about 4.74e18, still
    // below 2^63, so the far date stays the later one even as a signed 64-bit number.
    EXPECT_EQ(far.Run(acNewerDates), (std::vector<int>{0, 1}));
}

// The bit rates the rules compare are those of the audio data: a 128 kbit/s
// copy with a large cover is still the lower one, and the 320 kbit/s copy
// without a picture is the one kept.
TEST(AutoCheck, ACoverPictureDoesNotRaiseACopysBitRate)
{
    qmtest::ScratchDir dir;
    const QString wav = dir.file("a.wav");
    // 31 seconds of stereo sound, the common source of both copies, so they differ in encoding and
    // not in content or length.
    ASSERT_EQ(qmtest::run("sox", {"-q", "-n", "-r", "44100", "-c", "2", "-b", "16", wav, "synth", "31", "sine",
                                  "300-3000", "vol", "0.3"})
                  .exitCode,
              0);
    const QString high = dir.file("high.mp3");
    const QString covered = dir.file("covered.mp3");
    ASSERT_EQ(qmtest::run("lame", {"--quiet", "-b", "320", wav, high}).exitCode, 0);
    ASSERT_EQ(qmtest::run("lame", {"--quiet", "-b", "128", wav, covered}).exitCode, 0);
    // 3 << 20 is 3145728. Audio at 128 kbit/s takes about 496000 bytes for 31 seconds; with that
    // many extra bytes counted in, the rate would come out near 940 kbit/s, above the 320 copy,
    // and the wrong file would be kept.
    const auto cover =
        qmtest::run("/usr/bin/python3", {qmtest::fixturePath("/add_cover.py"), covered, QString::number(3 << 20)});
    ASSERT_EQ(cover.exitCode, 0) << cover.err.toStdString();

    // With two different bit rates both rules must decide by bit rate, so they share one expected
    // result.
    for (const int rule : {int(acLowerBitrate), int(acLowerBitrateOrShorter)}) {
        // Created anew for each rule, so the second run does not start from states left by the
        // first.
        std::vector<std::unique_ptr<TDImage>> files;
        TDGroup group;
        // The covered copy goes in first, so index 0 below is the 128 kbit/s file and index 1 the
        // 320 one.
        for (const QString& path : {covered, high}) {
            const QFileInfo info(path);
            files.push_back(std::make_unique<TDImage>(info.absolutePath() + u'/', info.fileName(), info.size(),
                                                      FILETIME{}, FILETIME{}, FILETIME{}));
            auto stream = OpenAudioStream(path, kPlainDecodeFlags);
            ASSERT_TRUE(stream);
            // The attributes have to be read before the rule runs, since it compares the bit rates
            // stored in the images.
            ASSERT_TRUE(ReadAudioAttributes(stream.get(), *files.back()));
            group.Add(files.back().get());
        }
        // Checked ahead of the rule, so a failure shows whether the measured rate or the choice
        // between the files is wrong.
        EXPECT_NEAR(files[0]->FBitrate, 128, 1);
        EXPECT_NEAR(files[1]->FBitrate, 320, 1);
        // Protects no file, so the bit rates alone decide which copy is marked.
        const auto nobody = [](const TDImage&) { return false; };
        AutoCheckGroup(group, rule, nobody, nobody);
        EXPECT_EQ(files[0]->FState, 1) << "rule " << rule;
        EXPECT_EQ(files[1]->FState, 0) << "rule " << rule;
    }
}
