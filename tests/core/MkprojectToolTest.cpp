// The tool that writes a project listing folders, as the demo uses it.
#include "core/scan/DFinder.h"
#include "core/storage/Project.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <unistd.h>

// A ".." after a symbolic link to a folder steps out of the link's target, as
// the system resolves the path, not out of the link's own folder; parts after
// the last ".." keep their names, a linked folder among them too.
TEST(MkprojectTool, ListsTheFolderThePathLeadsTo)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString root = QDir(dir.path()).canonicalPath();
    for (const char* folder : {"real/inner", "real/rep", "rep"})
        ASSERT_TRUE(QDir().mkpath(root + "/" + folder));
    ASSERT_EQ(::symlink("real/inner", QFile::encodeName(root + "/sym").constData()), 0);
    ASSERT_EQ(::symlink("real/rep", QFile::encodeName(root + "/replink").constData()), 0);
    const struct {
        QString given;
        QString listed;
    } cases[] = {
        {root + "/sym/../rep", root + "/real/rep/"},
        {root + "/sym/./../rep/", root + "/real/rep/"},
        {root + "/./rep", root + "/rep/"},
        {root + "/sym/../../replink", root + "/replink/"},
    };
    for (const auto& c : cases) {
        const QString project = root + "/p.qmpf";
        QFile::remove(project);
        const auto made = qmtest::run(qmtest::toolPath("mkproject"), {project, c.given});
        ASSERT_EQ(made.exitCode, 0) << made.err.toStdString();
        TDFinder finder;
        TProject loaded;
        QString error;
        ASSERT_TRUE(loaded.Load(project, error, &finder)) << error.toStdString();
        ASSERT_EQ(finder.FFolders.size(), 1u) << c.given.toStdString();
        EXPECT_EQ(finder.FFolders.front().Path, c.listed) << c.given.toStdString();
    }
}
