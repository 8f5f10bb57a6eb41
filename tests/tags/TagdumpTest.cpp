// tagdump prints each reader's result code, Loaded and its fields.
#include <gtest/gtest.h>

#include "TagFixtures.h"
#include "support/TestSupport.h"

TEST(Tagdump, PrintsResultLoadedAndFieldsPerReader)
{
    qmtest::ScratchDir dir;
    QString mp3 = tagfix::writeMp3(dir, "a.mp3");
    ASSERT_EQ(qmtest::run("id3v2", {"-1", "-t", "Line \"one\"", "-g", "40", mp3}).exitCode, 0);
    auto r = qmtest::run(qmtest::toolPath("tagdump"), {"--reader", "id3v1", mp3});
    ASSERT_EQ(r.exitCode, 0) << r.err.constData();
    QString out = QString::fromUtf8(r.out);
    EXPECT_TRUE(out.startsWith("[id3v1]\n  result: 0\n  Loaded: true\n")) << qPrintable(out);
    EXPECT_TRUE(out.contains("  Title: \"Line \\\"one\\\"\"\n")) << qPrintable(out);
    EXPECT_TRUE(out.contains("  Genre: \"AlternRock\"\n")) << qPrintable(out);

    EXPECT_EQ(qmtest::run(qmtest::toolPath("tagdump"), {"--reader", "nosuch", mp3}).exitCode, 1);
    auto missing = qmtest::run(qmtest::toolPath("tagdump"), {dir.file("missing.mp3")});
    EXPECT_TRUE(QString::fromUtf8(missing.out).contains("[id3v1]\n  result: 3\n  Loaded: false\n"));
}
