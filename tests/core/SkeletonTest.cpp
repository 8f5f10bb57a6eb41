// The program's start: a batch start needs no display and ends with the code
// of its command line. (The window path is tested with the window.)
#include <gtest/gtest.h>

#include "support/TestSupport.h"

#include <QFile>

namespace {

const QString kProgram = QStringLiteral(QM_BINARY_DIR "/core/quavermint");

} // namespace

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
