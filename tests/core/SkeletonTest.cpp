// The program's start: the window path is not built yet, so a start without
// batch parameters says so and fails; a batch start needs no display.
#include <gtest/gtest.h>

#include "support/TestSupport.h"

#include <QFile>

namespace {

const QString kProgram = QStringLiteral(QM_BINARY_DIR "/core/quavermint");

} // namespace

TEST(Program, WindowPathSaysItIsNotBuiltAndFails)
{
    // No parameter and a single parameter (a file path) both ask for the window.
    for (const QStringList& args : {QStringList(), QStringList{QStringLiteral("/tmp/some.mp3")}}) {
        const auto r = qmtest::run(kProgram, args);
        EXPECT_EQ(r.exitCode, 5) << args.join(' ').toStdString();
        EXPECT_TRUE(r.err.contains("window is not built yet")) << r.err.toStdString();
    }
}

TEST(Program, IncompleteBatchCommandLineEndsWithItsCode)
{
    qmtest::ScratchDir dir;
    const QString report = dir.file("report.txt");
    const struct {
        QStringList args;
        int exitCode;
    } cases[] = {
        {{"-log", report, "-db", dir.file("c.idx")}, 1},
        {{"-src_list", dir.write("src.txt", ""), "-db", dir.file("c.idx")}, 3},
        {{"-log", report, "-p"}, 4},
    };
    for (const auto& c : cases) {
        const auto r = qmtest::run(kProgram, c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.args.join(' ').toStdString();
    }
    EXPECT_FALSE(QFile::exists(report));
}
