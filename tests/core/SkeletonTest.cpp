// The program's start: a batch start needs no display and ends with the code
// of its command line. (The window path is tested with the window.)
#include <gtest/gtest.h>

#include "support/TestSupport.h"

#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>

namespace {

const QString kProgram = QStringLiteral(QM_BINARY_DIR "/app/quavermint");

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

// The engine sits below the windows: nothing under core/ includes a header
// of the window subsystems, so the batch run links and starts without them.
TEST(Program, EngineIncludesNothingOfTheWindowSubsystems)
{
    const QRegularExpression include(QStringLiteral(R"(^\s*#\s*include\s*[<"](ui|grid|tree|shell|app)/)"),
                                     QRegularExpression::MultilineOption);
    QStringList offenders;
    QDirIterator it(QStringLiteral(QM_SOURCE_DIR "/core"), {"*.cpp", "*.h"}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << file.fileName().toStdString();
        if (include.match(QString::fromUtf8(file.readAll())).hasMatch())
            offenders << file.fileName();
    }
    EXPECT_TRUE(offenders.isEmpty()) << offenders.join(' ').toStdString();
}
