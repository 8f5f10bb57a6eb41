// The folder browser's own delete to the trash: folders go whole with records
// that give their names back exactly, and a trash that cannot take them
// leaves them where they were and says why.
#include <gtest/gtest.h>

#include "ShellTestSupport.h"
#include "platform/ShellFolder.h"
#include "platform/ShellItemIds.h"
#include "shell/DODevizOzevuzuzu.h"
#include "support/ChildProcess.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMimeData>
#include <QRegularExpression>

#include <cstdlib>

#include <unistd.h>

using namespace shellids;

namespace {

QStringList Entries(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// The decoded Path of each record in a trash's info folder, keyed by the
// name of its entry in files/; an empty path for a record that is not
// well formed (a Path with anything but unreserved characters, "/" and
// escapes, or no DeletionDate).
QMap<QString, QByteArray> Records(const QString& trash)
{
    static const QRegularExpression plain(QStringLiteral("^([A-Za-z0-9._~/-]|%[0-9A-Fa-f]{2})*$"));
    QMap<QString, QByteArray> result;
    for (const QString& info : Entries(trash + "/info")) {
        const QList<QByteArray> lines = qmtest::readFile(trash + "/info/" + info).split('\n');
        QByteArray path;
        bool dated = false;
        bool good = !lines.isEmpty() && lines.first() == "[Trash Info]";
        for (const QByteArray& line : lines.mid(1)) {
            if (line.startsWith("Path=")) {
                good = good && plain.match(QString::fromLatin1(line.mid(5))).hasMatch();
                path = QByteArray::fromPercentEncoding(line.mid(5));
            } else if (line.startsWith("DeletionDate=")) {
                dated = true;
            } else if (!line.isEmpty()) {
                good = false;
            }
        }
        result.insert(info.chopped(10), good && dated ? path : QByteArray());
    }
    return result;
}

} // namespace

TEST(ShellTrash, FoldersGoWholeWithRecordsThatGiveTheirNamesBack)
{
    shelltest::ScratchSession session;
    const QString base = QFileInfo(session.mkdir("work")).canonicalFilePath();
    const QString album = base + "/album\n%20 one";
    QDir().mkpath(album + "/cd1");
    qmtest::writeFile(album + "/cd1/a.flac", "a");
    const QString file = base + "/pct%20x.mp3";
    qmtest::writeFile(file, "x");
    const QString other = base + "/other %41";
    QDir().mkpath(other);
    qmtest::writeFile(other + "/b.mp3", "b");

    shelltest::Reports reports;
    auto albumItem = shelltest::item(album);
    auto fileItem = shelltest::item(file);
    ASSERT_TRUE(albumItem && fileItem);
    EXPECT_TRUE(TNamespace::Delete({albumItem.get(), fileItem.get()}, true));

    // The drag-and-drop path deletes through the shell's id list.
    PItemIDList parentList = PathToPIDL(base);
    const QByteArray parent = PIDLToBytes(parentList);
    std::free(parentList);
    QMimeData data;
    data.setData(kShellIdListMimeType, WriteCida(parent, {MakeList({EntryItem("other %41", true)})}));
    EXPECT_TRUE(DeleteDataObjectFiles(&data, 0, true, false));
    EXPECT_EQ(reports.texts, QStringList{});

    EXPECT_EQ(Entries(base), QStringList{});
    const QString trash = session.dataHome() + "/Trash";
    const QMap<QString, QByteArray> records = Records(trash);
    ASSERT_EQ(records.size(), 3);
    QMap<QByteArray, QString> byPath;
    for (auto it = records.cbegin(); it != records.cend(); ++it)
        byPath.insert(it.value(), it.key());
    ASSERT_TRUE(byPath.contains(QFile::encodeName(album))) << records.keys().join(", ").toStdString();
    ASSERT_TRUE(byPath.contains(QFile::encodeName(file)));
    ASSERT_TRUE(byPath.contains(QFile::encodeName(other)));
    EXPECT_EQ(qmtest::readFile(trash + "/files/" + byPath[QFile::encodeName(album)] + "/cd1/a.flac"), "a");
    EXPECT_EQ(qmtest::readFile(trash + "/files/" + byPath[QFile::encodeName(file)]), "x");
    EXPECT_EQ(qmtest::readFile(trash + "/files/" + byPath[QFile::encodeName(other)] + "/b.mp3"), "b");
}

// Runs in a private mount namespace (see the test after it).
TEST(ShellTrash, FullFileSystemInChild)
{
    const QString root = qEnvironmentVariable("QM_SHELL_TRASH_MOUNT");
    if (root.isEmpty())
        GTEST_SKIP() << "runs only as the child of ShellTrash.AFullFileSystemKeepsTheFolderAndSaysWhy";
    shelltest::ScratchSession session;  // its home trash lies on another file system
    ASSERT_TRUE(shelltest::mountTmpfs(root, "256k"));
    const QString uid = QString::number(::geteuid());
    QDir().mkpath(root + "/.Trash-" + uid + "/files");
    QDir().mkpath(root + "/.Trash-" + uid + "/info");
    QDir().mkpath(root + "/album");
    qmtest::writeFile(root + "/album/a.flac", "audio");
    qmtest::writeFile(root + "/single.mp3", "single");
    {
        QFile filler(root + "/filler");
        ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
        const QByteArray block(4096, 'x');
        while (filler.write(block) == block.size() && filler.flush()) {
        }
    }
    shelltest::Reports reports;
    auto album = shelltest::item(root + "/album");
    auto single = shelltest::item(root + "/single.mp3");
    ASSERT_TRUE(album && single);
    EXPECT_FALSE(TNamespace::Delete({album.get(), single.get()}, true));
    EXPECT_EQ(qmtest::readFile(root + "/album/a.flac"), "audio");
    EXPECT_EQ(qmtest::readFile(root + "/single.mp3"), "single");
    EXPECT_EQ(Entries(root + "/.Trash-" + uid + "/info"), QStringList{});
    EXPECT_EQ(Entries(root + "/.Trash-" + uid + "/files"), QStringList{});
    // The group stops at its first refusal, and the report names the rest.
    ASSERT_EQ(reports.texts.size(), 1);
    const QString& text = reports.texts[0];
    EXPECT_TRUE(text.contains(QString::fromLocal8Bit(strerror(ENOSPC)))) << text.toStdString();
    EXPECT_TRUE(text.contains("These were left as they were:\n" + root + "/single.mp3")) << text.toStdString();
}

TEST(ShellTrash, AFullFileSystemKeepsTheFolderAndSaysWhy)
{
    qmtest::expectChildTestPassesOnAScratchMount("QM_SHELL_TRASH_MOUNT", "ShellTrash.FullFileSystemInChild");
}
