// The program's start: a batch start needs no display and ends with the code
// of its command line, and loads none of the window's libraries; the window
// path says why when its module cannot be loaded. (The window itself is
// tested with the window.)
#include <gtest/gtest.h>

#include "BatchAudio.h"
#include "support/TestSupport.h"

#include <QDirIterator>
#include <QFile>
#include <QLibraryInfo>
#include <QRegularExpression>

namespace {

const QString kProgram = qmtest::binaryPath("/app/quavermint");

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
    QDirIterator it(qmtest::sourcePath("/core"), {"*.cpp", "*.h"}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << file.fileName().toStdString();
        if (include.match(QString::fromUtf8(file.readAll())).hasMatch())
            offenders << file.fileName();
    }
    EXPECT_TRUE(offenders.isEmpty()) << offenders.join(' ').toStdString();
}

// A batch run (start-up, one recording decoded, report and cache written)
// loads no library of the window: the dynamic loader's own account of every
// object it starts, including those opened later on.
TEST(Program, BatchRunLoadsNoWindowLibrary)
{
    qmtest::ScratchDir dir;
    const QString list = dir.write("src.txt", (batchtest::kRecordingA.first() + "\n").toUtf8());
    const auto r = qmtest::run(QStringLiteral("env"), {"LD_DEBUG=libs", kProgram, "-src_list", list, "-log",
                                                       dir.file("report.txt"), "-db", dir.file("c/f.idx")});
    ASSERT_EQ(r.exitCode, 0) << r.err.constData();
    ASSERT_TRUE(QFile::exists(dir.file("c/f.idx")));
    QStringList loaded;
    const QRegularExpression init(QStringLiteral(R"(calling init: (\S+))"));
    for (auto it = init.globalMatch(QString::fromLocal8Bit(r.err)); it.hasNext();)
        loaded << it.next().captured(1);
    ASSERT_FALSE(loaded.filter(QStringLiteral("libQt6Core.so")).isEmpty()) << r.err.left(2000).constData();
    const QRegularExpression window(
        QStringLiteral(R"((libQt6(Gui|Widgets|Multimedia|DBus)|quavermint-window)[^/]*$)"));
    EXPECT_TRUE(loaded.filter(window).isEmpty()) << loaded.filter(window).join(' ').toStdString();
}

// The window path without a usable module: the program names the module and
// the loader's reason on standard error and ends with 1, it does not crash.
TEST(Program, WindowPathWithoutItsModuleSaysWhy)
{
    const struct {
        const char* name;
        QByteArray module;  // the file put beside the program; none when empty
        const char* reason;
    } cases[] = {
        {"missing", {}, "No such file or directory"},
        {"not a shared object", "not a shared object\n", "file too short"},
        {"no entry", "library", "undefined symbol: QuavermintWindowMain"},
    };
    for (const auto& c : cases) {
        qmtest::ScratchDir dir;
        const QString program = dir.file("quavermint");
        ASSERT_TRUE(QFile::copy(kProgram, program));
        const QString module = dir.file("quavermint-window.so");
        if (c.module == "library") {  // a shared object without the entry
            ASSERT_TRUE(QFile::link(QLibraryInfo::path(QLibraryInfo::LibrariesPath) + "/libQt6Core.so.6", module));
        } else if (!c.module.isEmpty()) {
            ASSERT_TRUE(qmtest::writeFile(module, c.module));
        }
        for (const QStringList& args : {QStringList{}, QStringList{"one.mp3"}}) {
            const auto r = qmtest::run(program, args);
            EXPECT_EQ(r.exitCode, 1) << c.name << r.err.constData();
            const QString err = QString::fromLocal8Bit(r.err);
            EXPECT_TRUE(err.startsWith("Quavermint: cannot open the window: the window module ")) << c.name << r.err.constData();
            EXPECT_TRUE(err.contains(QStringLiteral("quavermint-window.so"))) << c.name;
            EXPECT_TRUE(err.contains(QLatin1String(c.reason))) << c.name << r.err.constData();
        }
    }
}
