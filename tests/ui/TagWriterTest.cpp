// Saving tags into files made at test time by ffmpeg and tagged by mutagen:
// the new values read back by our reader and by mutagen, unlisted tags and
// pictures kept, the decoded audio, times and permission bits unchanged; and
// every refusal or failure (missing file, hard links, a format that cannot
// be written, a read-only folder, a full file system) leaves the file as it was.
#include "support/TestSupport.h"
#include "tags/Tags.h"
#include "tags/writer/TagWriter.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using qm::tags::SaveTagsToFile;
using qm::tags::TTagEdit;

namespace {

const QString kScript = QStringLiteral(QM_FIXTURE_DIR "/tag_save_files.py");

QString RunTool(const QString& program, const QStringList& args, QString* error = nullptr)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        if (error)
            *error = program + " " + args.join(' ') + ": " + QString::fromLocal8Bit(p.readAllStandardError());
        return {};
    }
    return QString::fromUtf8(p.readAllStandardOutput());
}

// A tagged file of `seconds` seconds with title, artist, composer and a picture.
QString MakeTagged(const qmtest::ScratchDir& dir, const QString& name, double seconds = 3)
{
    static const QMap<QString, QString> codecs{{"mp3", "libmp3lame"}, {"flac", "flac"},   {"ogg", "libvorbis"},
                                               {"opus", "libopus"},   {"m4a", "aac"},     {"wma", "wmav2"},
                                               {"wav", "pcm_s16le"}};
    const QString ext = QFileInfo(name).suffix();
    const QString raw = dir.file("raw-" + name);
    QString error;
    RunTool("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i",
                   QStringLiteral("sine=frequency=440:sample_rate=48000:duration=%1").arg(seconds), "-ac", "1",
                   "-map_metadata", "-1", "-c:a", codecs.value(ext), raw},
        &error);
    EXPECT_TRUE(error.isEmpty()) << error.toStdString();
    const QString path = dir.file(name);
    RunTool("/usr/bin/python3", {kScript, "make", raw, path}, &error);
    EXPECT_TRUE(error.isEmpty()) << error.toStdString();
    QFile::remove(raw);
    return path;
}

QJsonObject MutagenView(const QString& path)
{
    return QJsonDocument::fromJson(RunTool("/usr/bin/python3", {kScript, "dump", path}).toUtf8()).object();
}

// The decoded audio's checksum.
QString AudioMd5(const QString& path)
{
    return RunTool("ffmpeg", {"-v", "error", "-i", path, "-map", "0:a", "-f", "md5", "-"}).trimmed();
}

struct stat StatOf(const QString& path)
{
    struct stat st {};
    ::stat(QFile::encodeName(path).constData(), &st);
    return st;
}

QStringList FolderEntries(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

const std::vector<TTagEdit> kEdits{{"Title", QString::fromUtf8("New title \xC3\xBC")}, {"Artist", ""}, {"ALBUM", "Fresh album"}};

} // namespace

TEST(TagWriter, SavesIntoEveryWritableFormatKeepingTheRest)
{
    for (const char* ext : {"mp3", "flac", "ogg", "opus", "m4a", "wma", "wav"}) {
        SCOPED_TRACE(ext);
        qmtest::ScratchDir dir;
        const QString path = MakeTagged(dir, QStringLiteral("song.") + ext);
        const QJsonObject before = MutagenView(path);
        const QString md5 = AudioMd5(path);
        ASSERT_FALSE(md5.isEmpty());
        ::chmod(QFile::encodeName(path).constData(), 0640);
        const struct timespec times[2] = {{1000000000, 123456789}, {1100000000, 987654321}};
        ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0);

        QString error;
        ASSERT_TRUE(SaveTagsToFile(path, kEdits, &error)) << error.toStdString();
        // Read before anything else reads the file and moves its access time.
        const struct stat st = StatOf(path);
        EXPECT_EQ(st.st_mode & 07777, 0640u);
        EXPECT_EQ(st.st_mtim.tv_sec, 1100000000);
        EXPECT_EQ(st.st_mtim.tv_nsec, 987654321);
        EXPECT_EQ(st.st_atim.tv_sec, 1000000000);

        qm::tags::TTags reader;
        reader.LoadFromFile(path);
        EXPECT_EQ(reader.GetTag(u"TITLE"), QString::fromUtf8("New title \xC3\xBC"));
        EXPECT_EQ(reader.GetTag(u"ALBUM"), "Fresh album");
        EXPECT_EQ(reader.GetTag(u"ARTIST"), "");
        const QJsonObject after = MutagenView(path);
        EXPECT_EQ(after["title"].toString(), QString::fromUtf8("New title \xC3\xBC"));
        EXPECT_EQ(after["album"].toString(), "Fresh album");
        // An empty value removes the tag (WMA keeps its fixed author field, empty).
        EXPECT_TRUE(after["artist"].toString().isEmpty());
        EXPECT_EQ(after["composer"].toString(), "Kept composer");
        EXPECT_EQ(after["pictures"].toInt(), 1);
        EXPECT_EQ(after["id3"], before["id3"]) << "an ID3v2 tag keeps its version";
        EXPECT_EQ(AudioMd5(path), md5);

        EXPECT_EQ(FolderEntries(dir.path()), QStringList{QStringLiteral("song.") + ext}) << "no copy is left behind";
    }
}

TEST(TagWriter, FollowsASymbolicLinkAndKeepsIt)
{
    qmtest::ScratchDir dir;
    const QString target = MakeTagged(dir, "target.flac");
    const QString link = dir.file("link.flac");
    ASSERT_TRUE(QFile::link(target, link));
    QString error;
    ASSERT_TRUE(SaveTagsToFile(link, {{"TITLE", "Through the link"}}, &error)) << error.toStdString();
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(MutagenView(target)["title"].toString(), "Through the link");
}

TEST(TagWriter, RefusalsLeaveTheFileAsItWas)
{
    qmtest::ScratchDir dir;
    const QString tagged = MakeTagged(dir, "linked.mp3");
    ASSERT_EQ(::link(QFile::encodeName(tagged).constData(), QFile::encodeName(dir.file("second.mp3")).constData()), 0);
    const QString fake = dir.write("fake.mp3", QByteArray(4096, 'x'));
    const QString ac3 = dir.file("plain.ac3");  // audio we read, in a format TagLib does not write
    QString made;
    RunTool("ffmpeg", {"-v", "error", "-f", "lavfi", "-i", "sine=duration=1", "-c:a", "ac3", ac3}, &made);
    ASSERT_TRUE(made.isEmpty()) << made.toStdString();

    struct Case {
        QString path;
        QString reason;  // a part of the error
    };
    const Case cases[] = {
        {dir.file("vanished.mp3"), "does not exist"},
        {tagged, "2 hard links"},
        {ac3, "cannot be written"},
        {fake, "audio of the file cannot be read"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        const QByteArray bytes = QFileInfo::exists(c.path) ? qmtest::readFile(c.path) : QByteArray();
        const QStringList entries = FolderEntries(dir.path());
        QString error;
        EXPECT_FALSE(SaveTagsToFile(c.path, kEdits, &error));
        EXPECT_TRUE(error.contains(c.reason)) << error.toStdString();
        if (!bytes.isEmpty()) {
            EXPECT_EQ(qmtest::readFile(c.path), bytes);
        }
        EXPECT_EQ(FolderEntries(dir.path()), entries);
    }
}

// Runs inside a private mount namespace (see below): saves into the folder
// named by the environment and checks that nothing changed.
TEST(TagWriter, InsideMount)
{
    const QString folder = qEnvironmentVariable("QM_TAGSAVE_FOLDER");
    if (folder.isEmpty())
        GTEST_SKIP() << "runs only as the child of FailsInAReadOnlyFolderAndOnAFullFileSystem";
    const QString path = folder + "/song.flac";
    const QByteArray bytes = qmtest::readFile(path);
    ASSERT_FALSE(bytes.isEmpty());
    const QStringList entries = FolderEntries(folder);
    QString error;
    EXPECT_FALSE(SaveTagsToFile(path, kEdits, &error));
    std::printf("error: %s\n", qPrintable(error));
    EXPECT_EQ(qmtest::readFile(path), bytes);
    EXPECT_EQ(FolderEntries(folder), entries);
}

TEST(TagWriter, FailsInAReadOnlyFolderAndOnAFullFileSystem)
{
    if (!qEnvironmentVariableIsEmpty("QM_TAGSAVE_FOLDER"))
        GTEST_SKIP();
    qmtest::ScratchDir dir;
    const QString source = MakeTagged(dir, "source.flac", 10);
    const qint64 size = QFileInfo(source).size();
    // Root ignores permission bits, so the places are real mounts in a
    // namespace of the child's own: a read-only bind mount, and a file
    // system with room for the file but not for its copy.
    const QString mnt = dir.file("mnt");
    QDir().mkpath(mnt);
    const QString program = QCoreApplication::applicationFilePath();
    const QString run = "exec '" + program + "' --gtest_filter=TagWriter.InsideMount";
    struct Case {
        const char* name;
        QString script;
        QString reason;
    };
    const Case cases[] = {
        {"read-only folder",
         "cp '" + source + "' '" + mnt + "/song.flac' && mount --bind '" + mnt + "' '" + mnt + "' && mount -o remount,ro,bind '"
             + mnt + "' && " + run,
         "Read-only file system"},
        {"full file system",
         QStringLiteral("mount -t tmpfs -o size=%1 tmpfs '%2' && cp '%3' '%2/song.flac' && ").arg((size * 3 / 2 / 4096 + 2) * 4096).arg(mnt, source)
             + run,
         "No space left on device"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QM_TAGSAVE_FOLDER", mnt);
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start("unshare", {"-m", "--propagation", "private", "sh", "-c", c.script});
        ASSERT_TRUE(child.waitForFinished(120000));
        const QString out = QString::fromLocal8Bit(child.readAll());
        if (out.contains("Operation not permitted") || out.contains("unshare failed"))
            GTEST_SKIP() << "no private mount namespace here: " << out.toStdString();
        EXPECT_EQ(child.exitCode(), 0) << out.toStdString();
        EXPECT_TRUE(out.contains("[  PASSED  ] 1 test")) << out.toStdString();
        EXPECT_TRUE(out.contains(c.reason)) << out.toStdString();
    }
}
