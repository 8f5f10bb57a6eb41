// Saving tags into files made at test time by ffmpeg and tagged by mutagen:
// the new values read back by our reader and by mutagen, unlisted tags and
// pictures kept, the decoded audio, times, permission bits and extended
// attributes unchanged; and every refusal or failure (missing file, hard
// links, a format that cannot be written, a read-only file or folder, a file
// of another user, a FIFO put in the file's place, a file system that fills
// up while the tags grow) leaves the file as it was.
#include "support/TestSupport.h"
#include "tags/Tags.h"
#include "tags/writer/TagWriter.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <algorithm>
#include <climits>
#include <cstring>
#include <functional>
#include <random>
#include <tuple>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

using qm::tags::SaveTagsToFile;
using qm::tags::TTagEdit;
using qm::tags::TTagRow;

namespace {

const QString kScript = qmtest::fixturePath("/tag_save_files.py");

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

// Another program edits a FLAC's comments: `statements` act on `f`.
void EditFlacElsewhere(const QString& path, const QString& statements)
{
    QString error;
    RunTool("/usr/bin/python3",
            {"-c", "import sys; from mutagen.flac import FLAC; f = FLAC(sys.argv[1]); " + statements + "; f.save()", path},
            &error);
    ASSERT_TRUE(error.isEmpty()) << error.toStdString();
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

const QMap<QString, QString> kCodecs{{"mp3", "libmp3lame"}, {"flac", "flac"}, {"ogg", "libvorbis"}, {"opus", "libopus"},
                                     {"m4a", "aac"},        {"wma", "wmav2"}, {"wav", "pcm_s16le"}, {"aiff", "pcm_s16be"}};

// A file tagged the way real files are: two artists, track and disc
// totals, user texts, private, identifier, rating and object frames, an
// iTunNORM comment, two pictures (or what each format has of these).
QString MakeRich(const qmtest::ScratchDir& dir, const QString& name)
{
    const QString raw = dir.file("raw-" + name);
    QString error;
    RunTool("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=2", "-ac", "1",
                       "-map_metadata", "-1", "-c:a", kCodecs.value(QFileInfo(name).suffix()), raw},
            &error);
    EXPECT_TRUE(error.isEmpty()) << error.toStdString();
    const QString path = dir.file(name);
    RunTool("/usr/bin/python3", {kScript, "rich", raw, path}, &error);
    EXPECT_TRUE(error.isEmpty()) << error.toStdString();
    QFile::remove(raw);
    return path;
}

// Every frame, atom, field or block as mutagen reads it: key -> values.
QJsonObject Fields(const QString& path)
{
    return QJsonDocument::fromJson(RunTool("/usr/bin/python3", {kScript, "fields", path}).toUtf8()).object();
}

// The keys whose values differ.
QStringList ChangedKeys(const QJsonObject& before, const QJsonObject& after)
{
    QStringList keys;
    QStringList all = before.keys() + after.keys();
    all.removeDuplicates();
    for (const QString& key : all)
        if (before.value(key) != after.value(key))
            keys << key;
    return keys;
}

// The panel as it loads a file: every merged row, each still at its value.
// Two values of one ID3v2 text frame as mutagen shows them.
QString Joined(const char* a, const char* b)
{
    return QString::fromUtf8(a) + QChar(0) + QString::fromUtf8(b);
}

std::vector<TTagEdit> Loaded(const QString& path)
{
    qm::tags::TTags reader;
    reader.LoadFromFile(path);
    std::vector<TTagEdit> rows;
    for (const auto& tag : reader.Tags)
        rows.push_back({tag->Name, tag->Value});
    return rows;
}

std::vector<TTagRow> Unchanged(const std::vector<TTagEdit>& loaded)
{
    std::vector<TTagRow> rows;
    for (size_t i = 0; i < loaded.size(); ++i)
        rows.push_back({loaded[i].Name, loaded[i].Value, int(i)});
    return rows;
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
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

QByteArray Attribute(const QString& path, const char* name)
{
    char buffer[256];
    const ssize_t n = ::getxattr(QFile::encodeName(path).constData(), name, buffer, sizeof buffer);
    return n < 0 ? QByteArray() : QByteArray(buffer, n);
}

// An access ACL that also lets user 65534 read and write: version 2, then
// (tag, permissions, id) entries for owner, that user, group, mask, others.
QByteArray AccessAcl()
{
    QByteArray acl;
    auto le = [&acl](quint32 v, int bytes) {
        for (int i = 0; i < bytes; ++i)
            acl.append(char(v >> (8 * i)));
    };
    le(2, 4);
    for (auto [tag, perm, id] : {std::tuple{0x01u, 6u, 0xFFFFFFFFu}, {0x02u, 6u, 65534u}, {0x04u, 4u, 0xFFFFFFFFu},
                                 {0x10u, 6u, 0xFFFFFFFFu}, {0x20u, 4u, 0xFFFFFFFFu}}) {
        le(tag, 2);
        le(perm, 2);
        le(id, 4);
    }
    return acl;
}

// Pastes the rows into the file: exactly the listed mutagen keys change,
// to the values given (the text after "|" for ID3v2).
void ExpectPasted(const QString& path, const std::vector<TTagEdit>& pasted, const QMap<QString, QStringList>& wanted)
{
    const QJsonObject before = Fields(path);
    std::vector<TTagRow> rows;
    for (const TTagEdit& e : pasted)
        rows.push_back({e.Name, e.Value, -1});
    QString error;
    ASSERT_TRUE(SaveTagsToFile(path, Loaded(path), rows, &error)) << error.toStdString();
    const QJsonObject after = Fields(path);
    QStringList changed = ChangedKeys(before, after);
    QStringList keys = wanted.keys();
    changed.sort();
    keys.sort();
    EXPECT_EQ(changed, keys);
    for (auto it = wanted.begin(); it != wanted.end(); ++it) {
        QStringList values;
        for (const QJsonValue& v : after.value(it.key()).toArray())
            values << v.toString().section('|', -1);
        EXPECT_EQ(values, it.value()) << it.key().toStdString();
    }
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
        const QByteArray made = AccessAcl();
        ASSERT_EQ(::setxattr(QFile::encodeName(path).constData(), "user.origin", "ripped", 6, 0), 0);
        ASSERT_EQ(::setxattr(QFile::encodeName(path).constData(), "system.posix_acl_access", made.constData(), size_t(made.size()), 0), 0);
        ::chmod(QFile::encodeName(path).constData(), 0640);  // also sets the ACL's mask
        const QByteArray acl = Attribute(path, "system.posix_acl_access");
        ASSERT_FALSE(acl.isEmpty());
        const struct timespec times[2] = {{1000000000, 123456789}, {1100000000, 987654321}};
        ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0);

        QString error;
        ASSERT_TRUE(SaveTagsToFile(path, kEdits, &error)) << error.toStdString();
        // Read before anything else reads the file and moves its access time.
        const struct stat st = StatOf(path);
        EXPECT_EQ(st.st_mode & 07777, 0640u);
        EXPECT_EQ(Attribute(path, "user.origin"), "ripped");
        EXPECT_EQ(Attribute(path, "system.posix_acl_access"), acl);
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
    // No write bit: read-only for root as well.
    const QString readOnly = MakeTagged(dir, "read-only.flac");
    ::chmod(QFile::encodeName(readOnly).constData(), 0444);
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
        {tagged, "2 names (hard links)"},
        {ac3, "cannot be written"},
        {fake, "audio of the file cannot be read"},
        {readOnly, "read-only"},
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

// TagLib discards some frames of an ID3v2.3 tag that our reader has no
// names for, and cannot write a version 2.2 tag; a save that would lose
// them is refused, and the file stays byte for byte as it was. A v2.3 tag
// of frames TagLib keeps still saves.
TEST(TagWriter, RefusesToDropFramesOrChangeTheID3v2Version)
{
    qmtest::ScratchDir dir;
    const QString raw = dir.file("raw.mp3");
    QString error;
    // No tag of ffmpeg's own: the hand-made tag below is the file's only one.
    RunTool("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=2", "-ac",
                       "1", "-map_metadata", "-1", "-c:a", "libmp3lame", "-id3v2_version", "0", raw},
            &error);
    ASSERT_TRUE(error.isEmpty()) << error.toStdString();
    struct Case {
        const char* file;
        const char* tagging;  // Python given the file as sys.argv[1]
        const char* refusal;  // a part of the error; empty: saves
    };
    const Case cases[] = {
        {"dropped.mp3",
         "t = ID3(); t.add(TIT2(encoding=1, text='Old title')); t.add(RVAD(adjustments=[1000, 1000, 0, 0])); "
         "t.add(TSIZ(encoding=0, text='12345')); t.add(TRDA(encoding=0, text='4th July')); "
         "t.save(sys.argv[1], v2_version=3)",
         "Saving would drop the file's RVAD, TRDA, TSIZ frames; the file is left as it was."},
        {"plain.mp3",
         "t = ID3(); t.add(TIT2(encoding=1, text='Old title')); t.add(TPE1(encoding=1, text='Kept')); "
         "t.add(TCOM(encoding=1, text='Kept too')); t.save(sys.argv[1], v2_version=3)",
         ""},
        // Written by hand: a version 2.2 tag with a title and a genre frame
        // (which version 2.4 reads differently) and padding.
        {"old.mp3",
         "body = b'TT2' + (10).to_bytes(3, 'big') + b'\\x00Old title' + b'TCO' + (5).to_bytes(3, 'big') + b'\\x00(17)'"
         " + bytes(32); "
         "audio = open(sys.argv[1], 'rb').read(); "
         "size = bytes((len(body) >> s) & 0x7f for s in (21, 14, 7, 0)); "
         "open(sys.argv[1], 'wb').write(b'ID3\\x02\\x00\\x00' + size + body + audio)",
         "ID3v2.2 tags cannot be written, so saving would rewrite the file's ID3v2.2 tag as ID3v2.4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const QString path = dir.file(c.file);
        ASSERT_TRUE(QFile::copy(raw, path));
        error.clear();
        RunTool("/usr/bin/python3",
                {"-c", QStringLiteral("import sys; from mutagen.id3 import ID3, TIT2, TPE1, TCOM, RVAD, TSIZ, TRDA; ") + c.tagging,
                 path},
                &error);
        ASSERT_TRUE(error.isEmpty()) << error.toStdString();
        const QByteArray bytes = qmtest::readFile(path);
        const QStringList entries = FolderEntries(dir.path());
        const bool saved = SaveTagsToFile(path, {{"TITLE", "New title"}}, &error);
        if (*c.refusal) {
            EXPECT_FALSE(saved);
            EXPECT_TRUE(error.contains(QString::fromUtf8(c.refusal))) << error.toStdString();
            EXPECT_EQ(qmtest::readFile(path), bytes);
        } else {
            EXPECT_TRUE(saved) << error.toStdString();
            const QJsonObject after = Fields(path);
            EXPECT_EQ(after.value("id3:TIT2").toArray().first().toString().section('|', 1), "New title");
            EXPECT_EQ(after.value("id3:TPE1").toArray().first().toString().section('|', 1), "Kept");
            EXPECT_EQ(after.value("id3:TCOM").toArray().first().toString().section('|', 1), "Kept too");
            EXPECT_EQ(after.value("id3:version").toArray().first().toArray().at(1).toInt(), 3);
        }
        EXPECT_EQ(FolderEntries(dir.path()), entries);
    }
}

// Runs inside a private mount namespace (see below): saves into the file
// named by the environment, which must fail and leave it as it was.
TEST(TagWriter, InsideMountInChild)
{
    const QString path = qEnvironmentVariable("QM_TAGSAVE_FILE");
    if (path.isEmpty())
        GTEST_SKIP() << "runs only as the child of FailsInAReadOnlyFolderAndOnAFullFileSystem";
    const QString folder = QFileInfo(path).path();
    const QByteArray bytes = qmtest::readFile(path);
    ASSERT_FALSE(bytes.isEmpty());
    const QStringList entries = FolderEntries(folder);
    // A value far larger than any padding, so that the tag grows by more
    // than the room left: the new tag itself fits over the old bytes, the
    // end of the audio does not.
    const std::vector<TTagEdit> edits =
        qEnvironmentVariableIsSet("QM_TAGSAVE_GROW") ? std::vector<TTagEdit>{{"TITLE", QString(100000, u'g')}} : kEdits;
    QString error;
    EXPECT_FALSE(SaveTagsToFile(path, edits, &error));
    std::printf("error: %s\n", qPrintable(error));
    EXPECT_EQ(qmtest::readFile(path), bytes);
    EXPECT_EQ(FolderEntries(folder), entries);
}

TEST(TagWriter, FailsInAReadOnlyFolderAndOnAFullFileSystem)
{
    if (!qEnvironmentVariableIsEmpty("QM_TAGSAVE_FILE"))
        GTEST_SKIP();
    qmtest::ScratchDir dir;
    const QString flac = MakeTagged(dir, "source.flac", 10);
    const QString mp3 = MakeTagged(dir, "source.mp3", 10);
    const QString wav = MakeTagged(dir, "source.wav", 10);
    // Root ignores permission bits, so the places are real mounts in a
    // namespace of the child's own: a read-only bind mount, a file system
    // with room for the file but not for its copy, and one with room for
    // the copy but not for the tags growing in it.
    const QString mnt = dir.file("mnt");
    QDir().mkpath(mnt);
    const QString program = QCoreApplication::applicationFilePath();
    const QString run = "exec '" + program + "' --gtest_filter=TagWriter.InsideMountInChild";
    auto pages = [](const QString& file, double copies, qint64 spare) {
        const qint64 size = (QFileInfo(file).size() + 4095) / 4096 * 4096;
        return (qint64(double(size) * copies) + spare + 4095) / 4096 * 4096;
    };
    auto tmpfs = [&](const QString& source, qint64 size) {
        return QStringLiteral("mount -t tmpfs -o size=%1 tmpfs '%2' && cp '%3' '%2/song.%4' && ")
                   .arg(size)
                   .arg(mnt, source, QFileInfo(source).suffix())
               + run;
    };
    struct Case {
        const char* name;
        QString file;
        QString script;
        bool grow;
        QString reason;
    };
    const Case cases[] = {
        {"read-only folder", mnt + "/song.flac",
         "cp '" + flac + "' '" + mnt + "/song.flac' && mount --bind '" + mnt + "' '" + mnt + "' && mount -o remount,ro,bind '"
             + mnt + "' && " + run,
         false, "You may not write to the file: the disk it is on is mounted read-only (Read-only file system)."},
        {"no room for the copy", mnt + "/song.flac", tmpfs(flac, pages(flac, 1.5, 0)), false,
         "Cannot write the copy of the file: the disk is full (No space left on device)."},
        {"no room for the grown FLAC", mnt + "/song.flac", tmpfs(flac, pages(flac, 2, 65536)), true,
         "the disk is full (No space left on device)."},
        {"no room for the grown MP3", mnt + "/song.mp3", tmpfs(mp3, pages(mp3, 2, 65536)), true,
         "the disk is full (No space left on device)."},
        // The audio survives here and the cut-short tag is what the check
        // finds: the disk is still named as the cause.
        {"no room for the grown WAV", mnt + "/song.wav", tmpfs(wav, pages(wav, 2, 65536)), true,
         "Writing failed: the disk is full (No space left on device)."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QM_TAGSAVE_FILE", c.file);
        if (c.grow)
            env.insert("QM_TAGSAVE_GROW", "1");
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

// A folder's default ACL gives a new copy an access ACL the file never had:
// the copy must end up with the file's attributes, no more.
TEST(TagWriter, TheCopyKeepsNothingTheFolderGaveIt)
{
    qmtest::ScratchDir dir;
    const QString path = MakeTagged(dir, "song.flac");
    const QByteArray acl = AccessAcl();
    ASSERT_EQ(::setxattr(QFile::encodeName(dir.path()).constData(), "system.posix_acl_default", acl.constData(),
                         size_t(acl.size()), 0),
              0);
    const struct stat before = StatOf(path);
    ASSERT_TRUE(Attribute(path, "system.posix_acl_access").isEmpty());
    QString error;
    ASSERT_TRUE(SaveTagsToFile(path, {{"TITLE", "Plain"}}, &error)) << error.toStdString();
    EXPECT_TRUE(Attribute(path, "system.posix_acl_access").isEmpty());
    EXPECT_EQ(StatOf(path).st_mode, before.st_mode);
    EXPECT_EQ(MutagenView(path)["title"].toString(), "Plain");
}

TEST(TagWriter, SavesUnderTheLongestName)
{
    qmtest::ScratchDir dir;
    // 255 bytes, the most a name may have: the copy's name must be shorter.
    const QString name = QString(250, u'n') + ".flac";
    const QString path = dir.file(name);
    ASSERT_TRUE(QFile::rename(MakeTagged(dir, "short.flac"), path));
    QString error;
    ASSERT_TRUE(SaveTagsToFile(path, {{"TITLE", "Long"}}, &error)) << error.toStdString();
    EXPECT_EQ(MutagenView(path)["title"].toString(), "Long");
    EXPECT_EQ(FolderEntries(dir.path()), QStringList{name});
}

// The file is swapped for a FIFO after the checks by name: the save must
// see it on the descriptor it opened, refuse at once and not hang.
TEST(TagWriter, RefusesAFifoPutInTheFilesPlace)
{
    qmtest::ScratchDir dir;
    const QString path = MakeTagged(dir, "song.mp3");
    const QString aside = dir.file("aside.mp3");
    qm::tags::BeforeOpenForSaveHook = [&](const QString& target) {
        QFile::rename(target, aside);
        ::mkfifo(QFile::encodeName(target).constData(), 0644);
    };
    QString error;
    const bool saved = SaveTagsToFile(path, kEdits, &error);
    qm::tags::BeforeOpenForSaveHook = nullptr;
    EXPECT_FALSE(saved);
    EXPECT_EQ(error, "This is a named pipe (FIFO), not an audio file.");
    EXPECT_EQ(MutagenView(aside)["title"].toString(), "Old title");
    EXPECT_EQ(FolderEntries(dir.path()), (QStringList{"aside.mp3", "song.mp3"}));
}

// Runs as user nobody (see below) in the folder named by the environment.
TEST(TagWriter, AsUnprivilegedUserInChild)
{
    const QString box = qEnvironmentVariable("QM_TAGSAVE_BOX");
    if (box.isEmpty())
        GTEST_SKIP() << "runs only as the child of SavesOnlyWhatTheUserMayWrite";
    ASSERT_NE(::geteuid(), 0u);
    struct Case {
        const char* name;
        QString reason;  // empty: saved
    };
    const Case cases[] = {
        {"read-only.flac", "read-only"},
        {"theirs.flac", "may not write"},
        {"shared.flac", "owner"},
        {"mine.flac", ""},
        {"locked/mine.flac", "Cannot create a copy in the file's folder: you do not have permission for this (Permission denied)."},
        {"capable.flac", "Cannot carry the file's extended attribute \"security.capability\" to the copy: you do not have "
                         "permission for this (Operation not permitted)."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = box + "/" + c.name;
        const QByteArray bytes = qmtest::readFile(path);
        const struct stat before = StatOf(path);
        const QByteArray note = Attribute(path, "user.note");
        const QStringList entries = FolderEntries(box);
        QString error;
        const bool saved = SaveTagsToFile(path, {{"TITLE", "Nobody's title"}}, &error);
        const struct stat after = StatOf(path);
        EXPECT_EQ(saved, c.reason.isEmpty()) << error.toStdString();
        EXPECT_TRUE(error.contains(c.reason)) << error.toStdString();
        EXPECT_EQ(after.st_uid, before.st_uid);
        EXPECT_EQ(after.st_gid, before.st_gid);
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(Attribute(path, "user.note"), note);
        EXPECT_EQ(FolderEntries(box), entries);
        if (c.reason.isEmpty())
            EXPECT_EQ(MutagenView(path)["title"].toString(), "Nobody's title");
        else
            EXPECT_EQ(qmtest::readFile(path), bytes);
    }
}

TEST(TagWriter, SavesOnlyWhatTheUserMayWrite)
{
    if (!qEnvironmentVariableIsEmpty("QM_TAGSAVE_BOX"))
        GTEST_SKIP();
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to make files of another user";
    qmtest::ScratchDir dir;
    const QString made = MakeTagged(dir, "made.flac");
    // A folder user nobody may reach and write in, outside the test's own
    // scratch folders (which only their owner may enter).
    QByteArray base = "/tmp/qm-tagsave-XXXXXX";
    ASSERT_NE(::mkdtemp(base.data()), nullptr);
    const QString top = QString::fromLocal8Bit(base);
    ::chmod(base.constData(), 0755);
    const QString box = top + "/box";
    QDir().mkpath(box + "/tmp");
    for (const QString& folder : {box, box + "/tmp"})
        ::chown(QFile::encodeName(folder).constData(), 65534, 65534);
    struct File {
        const char* name;
        uid_t owner;
        mode_t mode;
    };
    QDir().mkpath(box + "/locked");  // root's folder: no copy can be made in it
    for (const File& f : {File{"read-only.flac", 65534, 0444}, File{"theirs.flac", 0, 0644}, File{"shared.flac", 0, 0666},
                          File{"mine.flac", 65534, 0644}, File{"locked/mine.flac", 65534, 0644},
                          File{"capable.flac", 65534, 0644}}) {
        const QByteArray path = QFile::encodeName(box + "/" + f.name);
        ASSERT_TRUE(QFile::copy(made, QString::fromLocal8Bit(path)));
        ASSERT_EQ(::setxattr(path.constData(), "user.note", "kept", 4, 0), 0);
        ::chown(path.constData(), f.owner, f.owner);
        ::chmod(path.constData(), f.mode);
    }
    // A file capability (version 2: one permitted capability), which only
    // root may set: the user sees it but cannot carry it to a copy.
    const char capability[20] = {0, 0, 0, 2, 0, 4, 0, 0};
    ASSERT_EQ(::setxattr(QFile::encodeName(box + "/capable.flac").constData(), "security.capability", capability,
                         sizeof capability, 0),
              0);
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QM_TAGSAVE_BOX", box);
    env.insert("TMPDIR", box + "/tmp");
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.setWorkingDirectory(box);
    child.start("setpriv", {"--reuid=nobody", "--regid=nogroup", "--clear-groups", QCoreApplication::applicationFilePath(),
                            "--gtest_filter=TagWriter.AsUnprivilegedUserInChild"});
    ASSERT_TRUE(child.waitForFinished(120000));
    const QString out = QString::fromLocal8Bit(child.readAll());
    QDir(top).removeRecursively();
    EXPECT_EQ(child.exitCode(), 0) << out.toStdString();
    EXPECT_TRUE(out.contains("[  PASSED  ] 1 test")) << out.toStdString();
}

// Editing one row of the panel changes that one value in its own frame,
// field or atom; every other one, pictures and frames our reader does not
// show included, reads back the same.
TEST(TagWriter, WritesOnlyTheEditedValueIntoItsOwnPlace)
{
    struct Case {
        const char* file;
        const char* name;   // the row edited ...
        const char* was;    // ... found by its value
        const char* value;  // what it becomes
        const char* key;    // the one mutagen key that changes
        QStringList after;  // its values afterwards (text after "|" for ID3v2)
    };
    const Case cases[] = {
        {"song.mp3", "TITLE", "Old title", "New title", "id3:TIT2", {"New title"}},
        {"song.mp3", "ARTIST", "Artist Two", "Artist Deux", "id3:TPE1", {Joined("Artist One", "Artist Deux")}},
        {"song.mp3", "TOTALTRACKS", "12", "13", "id3:TRCK", {"3/13"}},
        {"song.mp3", "DISCNUMBER", "1", "2", "id3:TPOS", {"2/2"}},
        {"song.mp3", "MOOD", "warm", "hot", "id3:TXXX:MOOD", {Joined("calm", "hot")}},
        {"song.mp3", "COMMENT", "A comment", "Edited", "id3:COMM::eng", {"Edited"}},
        {"song.mp3", "SOFTWARESETTINGS", "LAME 3.100", "", "id3:TSSE", {}},
        {"song.wav", "TITLE", "Old title", "New title", "id3:TIT2", {"New title"}},
        {"song.wav", "TOTALTRACKS", "12", "13", "id3:TRCK", {"3/13"}},
        {"song.aiff", "ARTIST", "Artist One", "Solo", "id3:TPE1", {Joined("Solo", "Artist Two")}},
        {"song.flac", "TOTALTRACKS", "12", "15", "vc:TRACKNUMBER", {"3/15"}},
        {"song.flac", "ARTIST", "Artist Two", "Second", "vc:ARTIST", {"Artist One", "Second"}},
        {"song.ogg", "ARTIST", "Artist One", "", "vc:ARTIST", {"Artist Two"}},
        {"song.opus", "TITLE", "Old title", "New title", "vc:TITLE", {"New title"}},
        {"song.m4a", "ARTIST", "Artist One", "Solo", "mp4:\u00a9ART", {"'Solo'", "'Artist Two'"}},
        {"song.m4a", "TOTALTRACKS", "12", "14", "mp4:trkn", {"(3, 14)"}},
        {"song.wma", "TITLE", "Old title", "New title", "asf:Title", {"ASFUnicodeAttribute:New title"}},
        {"song.wma", "DISC", "1/2", "2/2", "asf:WM/PartOfSet", {"ASFUnicodeAttribute:2/2"}},
        // Two values of one attribute in two header objects: each stays in its own.
        {"song.wma", "ALBUMARTIST", "Artist Two", "Other", "asf:WM/AlbumArtist",
         {"ASFUnicodeAttribute:Artist One", "ASFUnicodeAttribute:Other"}},
        {"song.wma", "ALBUMARTIST", "Artist One", "Other", "asf:WM/AlbumArtist",
         {"ASFUnicodeAttribute:Other", "ASFUnicodeAttribute:Artist Two"}},
        {"song.wma", "ALBUMARTIST", "Artist One", "", "asf:WM/AlbumArtist", {"ASFUnicodeAttribute:Artist Two"}},
        {"song.m4a", "GENRE", "Rock", "Jazz", "mp4:\u00a9gen", {"'Jazz'"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + c.name);
        qmtest::ScratchDir dir;
        const QString path = MakeRich(dir, c.file);
        const QJsonObject before = Fields(path);
        const QString md5 = AudioMd5(path);
        const std::vector<TTagEdit> loaded = Loaded(path);
        std::vector<TTagRow> rows = Unchanged(loaded);
        auto row = std::find_if(rows.begin(), rows.end(), [&](const TTagRow& r) { return r.Name == c.name && r.Value == c.was; });
        ASSERT_NE(row, rows.end()) << "no such row";
        row->Value = c.value;

        QString error;
        ASSERT_TRUE(SaveTagsToFile(path, loaded, rows, &error)) << error.toStdString();
        const QJsonObject after = Fields(path);
        EXPECT_EQ(ChangedKeys(before, after), QStringList{c.key});
        QStringList values;
        for (const QJsonValue& v : after.value(c.key).toArray())
            values << v.toString().section('|', -1);
        EXPECT_EQ(values, c.after);
        EXPECT_EQ(AudioMd5(path), md5);
        // Our reader sees the edit and nothing else changed.
        std::vector<TTagEdit> expected = loaded;
        expected[size_t(row - rows.begin())].Value = c.value;
        if (QString(c.value).isEmpty())
            expected.erase(expected.begin() + (row - rows.begin()));
        std::vector<TTagEdit> now = Loaded(path);
        auto key = [](const std::vector<TTagEdit>& list) {
            QStringList out;
            for (const TTagEdit& e : list)
                out << e.Name + "=" + e.Value;
            out.sort();
            return out;
        };
        EXPECT_EQ(key(now), key(expected));
    }
}

// Pasted rows set the fields their names map to; what the copy does not
// name stays.
TEST(TagWriter, PastedRowsSetTheirFieldsAndKeepTheRest)
{
    struct Case {
        const char* file;
        std::vector<TTagEdit> pasted;
        QMap<QString, QStringList> after;  // every key that changes, with its values
    };
    const Case cases[] = {
        // A disc number with its total, as copied from a tag that keeps them together.
        {"song.mp3",
         {{"TITLE", "Pasted"}, {"TOTALTRACKS", "20"}, {"MOOD", "bright"}, {"ARTIST", "One artist"}, {"DISCNUMBER", "2/3"}},
         {{"id3:TIT2", {"Pasted"}},
          {"id3:TRCK", {"3/20"}},
          {"id3:TXXX:MOOD", {"bright"}},
          {"id3:TPE1", {"One artist"}},
          {"id3:TPOS", {"2/3"}}}},
        {"song.m4a",
         {{"TITLE", "Pasted"}, {"TOTALTRACKS", "20"}, {"ARTIST", "One artist"}, {"PARTOFCOMPILATION", "0"}, {"DISCNUMBER", "2/3"}},
         {{"mp4:\u00a9nam", {"'Pasted'"}},
          {"mp4:trkn", {"(3, 20)"}},
          {"mp4:\u00a9ART", {"'One artist'"}},
          {"mp4:cpil", {"False"}},
          {"mp4:disk", {"(2, 3)"}}}},
        // Setting one attribute rewrites them all: the two pictures and the
        // two album artists stay as they were.
        {"song.wma", {{"TITLE", "Pasted"}}, {{"asf:Title", {"ASFUnicodeAttribute:Pasted"}}}},
        {"song.flac",
         {{"TITLE", "Pasted"}, {"TOTALTRACKS", "20"}, {"MOOD", ""}},
         {{"vc:TITLE", {"Pasted"}}, {"vc:TRACKNUMBER", {"3/20"}}, {"vc:MOOD", {}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        qmtest::ScratchDir dir;
        const QString path = MakeRich(dir, c.file);
        ExpectPasted(path, c.pasted, c.after);
    }
}

// A date pasted from another format goes into the date field of the tag it
// lands in, the one players read, whatever name the copy gave it (a FLAC's
// DATE, an ID3v2.4 recording time, an ID3v2.3 year); when the copy holds
// several, DATE is the date, and a date field the file keeps under the
// pasted name too is set as well. Nothing else changes.
TEST(TagWriter, APastedDateGoesIntoTheDateFieldPlayersRead)
{
    struct Case {
        const char* file;
        bool rich;  // tagged with a date already; else with none
        std::vector<TTagEdit> pasted;
        QMap<QString, QStringList> after;  // every key that changes, with its values
    };
    const Case cases[] = {
        {"song.mp3", true, {{"DATE", "2020"}}, {{"id3:TDRC", {"2020"}}}},
        // An ID3v2.3 tag keeps a full date as a year and a day.
        {"song.mp3", false, {{"DATE", "2020-05-01"}, {"YEAR", "2019"}}, {{"id3:TYER", {"2020"}}, {"id3:TDAT", {"0105"}}}},
        {"song.wav", true, {{"RECORDINGDATE", "2020"}}, {{"id3:TYER", {"2020"}}}},
        {"song.flac", true, {{"RECORDINGDATE", "2020"}}, {{"vc:DATE", {"2020"}}}},
        {"song.flac", false, {{"YEAR", "2020"}}, {{"vc:DATE", {"2020"}}}},
        {"song.ogg", true, {{"DATE", "2020-05-01"}, {"RECORDINGDATE", "2020"}}, {{"vc:DATE", {"2020-05-01"}}}},
        {"song.m4a", true, {{"YEAR", "2020"}}, {{"mp4:\u00a9day", {"'2020'"}}}},
        {"song.m4a", false, {{"DATE", "2020"}}, {{"mp4:\u00a9day", {"'2020'"}}}},
        {"song.wma", true, {{"DATE", "2020"}}, {{"asf:WM/Year", {"ASFUnicodeAttribute:2020"}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + (c.rich ? " with a date" : " without a date"));
        qmtest::ScratchDir dir;
        const QString path = c.rich ? MakeRich(dir, c.file) : MakeTagged(dir, c.file);
        ExpectPasted(path, c.pasted, c.after);
    }
    // A FLAC that keeps a YEAR beside its DATE gets both.
    qmtest::ScratchDir dir;
    const QString both = MakeRich(dir, "both.flac");
    EditFlacElsewhere(both, "f['YEAR'] = '2001'");
    QString error;
    ASSERT_TRUE(SaveTagsToFile(both, Loaded(both), {{"DATE", "2020-05-01", -1}, {"YEAR", "2020", -1}}, &error))
        << error.toStdString();
    const QJsonObject after = Fields(both);
    EXPECT_EQ(after.value("vc:DATE").toArray().first().toString(), "2020-05-01");
    EXPECT_EQ(after.value("vc:YEAR").toArray().first().toString(), "2020");
}

// A file whose tags our reader cannot read in full (a FLAC comment count
// beyond its block, an ID3v2 frame larger than its tag or with an id that
// is none, an MP4 item past the end of the file) is never written: TagLib
// would start afresh or drop what follows the damage, and a read-back can
// only compare what was shown. Nor one whose tags TagLib would not keep as
// our reader shows them (a second FLAC comment block, a compressed or
// encrypted ID3v2 frame): the refusal says so before anything is written. Nor is an MP3 with two ID3v2 tags in a row,
// of which TagLib keeps the first. An edited row and a pasted one alike.
TEST(TagWriter, RefusesAFileWhoseTagsCannotBeReadWhole)
{
    const QString incomplete = qm::tags::TagsReadIncompletelyText();
    EXPECT_EQ(incomplete, "The tags of this file cannot be read completely, so they are not saved.");
    struct Case {
        const char* file;
        const char* damage;  // how the rich file is damaged; empty: two tags in a row
        QString refusal;
    };
    const Case cases[] = {
        {"count.flac", "flac-count", incomplete},
        {"size.mp3", "id3-size", incomplete},
        {"id.mp3", "id3-id", incomplete},
        {"item.m4a", "ilst-size", incomplete},
        {"two.flac", "flac-two-comments", incomplete},
        {"compressed.mp3", "id3-compressed", incomplete},
        {"encrypted.mp3", "id3-encrypted", incomplete},
        {"stacked.mp3", "", "The file starts with 2 ID3v2 tags one after another; saving would keep only the first, "
                            "so it is not saved."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        qmtest::ScratchDir dir;
        QString path, error;
        if (*c.damage) {
            path = MakeRich(dir, c.file);
            RunTool("/usr/bin/python3", {kScript, "damage", c.damage, path}, &error);
        } else {
            const QString raw = dir.file("raw.mp3");
            RunTool("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "sine=duration=2", "-c:a", "libmp3lame", raw}, &error);
            path = dir.file(c.file);
            RunTool("/usr/bin/python3", {kScript, "stack", raw, path}, &error);
            QFile::remove(raw);
        }
        ASSERT_TRUE(error.isEmpty()) << error.toStdString();
        const QByteArray bytes = qmtest::readFile(path);
        const QStringList entries = FolderEntries(dir.path());
        const std::vector<TTagEdit> loaded = Loaded(path);
        // Typed into a row the panel shows, and pasted.
        std::vector<TTagRow> edited = Unchanged(loaded);
        if (!edited.empty())
            edited.front().Value = "Typed";
        for (const std::vector<TTagRow>& rows : {edited, std::vector<TTagRow>{{"TITLE", "Pasted", -1}}}) {
            EXPECT_FALSE(SaveTagsToFile(path, loaded, rows, &error));
            EXPECT_EQ(error, c.refusal);
            EXPECT_EQ(qmtest::readFile(path), bytes);
            EXPECT_EQ(FolderEntries(dir.path()), entries);
        }
    }
}

TEST(TagWriter, RefusesWhenTheFileChangedSinceItsTagsWereShown)
{
    qmtest::ScratchDir dir;
    const QString path = MakeRich(dir, "song.flac");
    const std::vector<TTagEdit> loaded = Loaded(path);
    // Someone else renames the title meanwhile.
    EditFlacElsewhere(path, "f['TITLE'] = 'Theirs'");
    QString error;
    const QByteArray bytes = qmtest::readFile(path);
    std::vector<TTagRow> rows = Unchanged(loaded);
    for (TTagRow& r : rows)
        if (r.Name == "ALBUM")
            r.Value = "Mine";
    EXPECT_FALSE(SaveTagsToFile(path, loaded, rows, &error));
    EXPECT_TRUE(error.contains("changed after they were shown")) << error.toStdString();
    EXPECT_EQ(qmtest::readFile(path), bytes);
}

// A panel that showed no tags: what the user types there must not replace
// the artist another program wrote meanwhile.
TEST(TagWriter, RefusesWhenAFileShownWithoutTagsWasTaggedSince)
{
    qmtest::ScratchDir dir;
    const QString path = MakeRich(dir, "song.flac");
    EditFlacElsewhere(path, "f.delete(); f.clear_pictures()");
    const std::vector<TTagEdit> loaded = Loaded(path);
    ASSERT_TRUE(loaded.empty());
    EditFlacElsewhere(path, "f['ARTIST'] = 'Theirs'");
    QString error;
    const QByteArray bytes = qmtest::readFile(path);
    EXPECT_FALSE(SaveTagsToFile(path, loaded, {{"ARTIST", "Mine", -1}}, &error));
    EXPECT_EQ(error, "The file's tags changed after they were shown; select the file again.");
    EXPECT_EQ(qmtest::readFile(path), bytes);
}

// Random edits of random rows, round after round on the same file of each
// writable format: a save changes exactly the edited values, or, rarely and
// only where a value cannot be written back the way it was read (a WMA
// number, say), refuses and leaves the file as it was; any other refusal
// is a fault. Every mutagen key that changed lost
// only values holding an edited old value and gained only values holding
// an edited new one; the decoded audio and every other row stay.
TEST(TagWriter, RandomEditsChangeNothingElse)
{
    std::mt19937 random(20261213);
    const QStringList numeric{"TRACKNUMBER", "TOTALTRACKS", "DISCNUMBER", "TOTALDISCS", "BPM"};
    const QStringList years{"YEAR", "DATE", "RECORDINGDATE", "RELEASEDATE"};
    for (const char* ext : {"mp3", "wav", "aiff", "flac", "ogg", "opus", "m4a", "wma"}) {
        SCOPED_TRACE(ext);
        qmtest::ScratchDir dir;
        const QString path = MakeRich(dir, QStringLiteral("song.") + ext);
        const QString md5 = AudioMd5(path);
        int saved = 0;
        QStringList refusals;
        for (int round = 0; round < 5; ++round) {
            SCOPED_TRACE(round);
            const QJsonObject before = Fields(path);
            const QByteArray bytes = qmtest::readFile(path);
            const std::vector<TTagEdit> loaded = Loaded(path);
            ASSERT_FALSE(loaded.empty());
            std::vector<TTagRow> rows = Unchanged(loaded);
            QStringList olds, news;
            bool emptied = false;
            const int count = 1 + int(random() % 3);
            for (int k = 0; k < count; ++k) {
                TTagRow& row = rows[random() % rows.size()];
                if (row.Value != loaded[size_t(row.Loaded)].Value)
                    continue;  // already edited this round
                const QString name = row.Name.toUpper();
                const bool number = numeric.contains(name) || years.contains(name) || name == "PARTOFCOMPILATION";
                QString value = numeric.contains(name) ? QString::number(10 + random() % 80)
                                : years.contains(name) ? QString::number(1950 + random() % 70)
                                : name == "PARTOFCOMPILATION" ? QString::number(random() % 2)
                                                              : QStringLiteral("r%1k%2v%3").arg(round).arg(k).arg(random() % 100000);
                if (!number && random() % 6 == 0)
                    value.clear();
                if (name == "PARTOFCOMPILATION") {
                    // mutagen shows the flag as a truth value
                    olds << (row.Value == "1" ? "True" : "False");
                    news << (value == "1" ? "True" : "False");
                }
                if (!row.Value.isEmpty())
                    olds << row.Value;
                if (value.isEmpty())
                    emptied = true;
                else
                    news << value;
                row.Value = value;
            }
            QString error;
            if (!SaveTagsToFile(path, loaded, rows, &error)) {
                refusals << error;
                EXPECT_TRUE(error.contains("cannot be changed in this file's tag")) << "refused: " << error.toStdString();
                EXPECT_EQ(qmtest::readFile(path), bytes) << "a refused save changed the file";
                continue;
            }
            ++saved;
            const QJsonObject after = Fields(path);
            auto holdsOneOf = [](const QString& text, const QStringList& tokens) {
                return std::any_of(tokens.begin(), tokens.end(), [&](const QString& t) { return text.contains(t); });
            };
            for (const QString& key : ChangedKeys(before, after)) {
                QStringList was, now;
                for (const QJsonValue& v : before.value(key).toArray())
                    was << v.toString().section('|', -1);
                for (const QJsonValue& v : after.value(key).toArray())
                    now << v.toString().section('|', -1);
                for (const QString& v : was) {
                    if (!now.contains(v)) {
                        EXPECT_TRUE(holdsOneOf(v, olds)) << key.toStdString() << " lost " << v.toStdString();
                    }
                }
                for (const QString& v : now) {
                    if (!was.contains(v) && !emptied) {
                        EXPECT_TRUE(holdsOneOf(v, news)) << key.toStdString() << " gained " << v.toStdString();
                    }
                }
            }
            EXPECT_EQ(AudioMd5(path), md5);
            // Our reader: the loaded rows with the edits, nothing else.
            QStringList expected, seen;
            for (const TTagRow& r : rows)
                if (!r.Value.isEmpty())
                    expected << r.Name.toUpper() + "=" + r.Value;
            for (const TTagEdit& e : Loaded(path))
                if (!e.Value.isEmpty())
                    seen << e.Name.toUpper() + "=" + e.Value;
            expected.sort();
            seen.sort();
            EXPECT_EQ(seen, expected);
        }
        EXPECT_LE(refusals.size(), 1) << refusals.join('\n').toStdString();
        std::printf("%s: %d saved, refused: %s\n", ext, saved, qPrintable(refusals.join(" | ")));
    }
}

// A file deeper than the longest path the system takes: refused for that
// reason, not as a file that does not exist.
TEST(TagWriter, AFileBeyondTheLongestPathIsRefusedForThatReason)
{
    qmtest::ScratchDir dir;
    const QByteArray bytes = qmtest::readFile(MakeTagged(dir, "song.flac"));
    const QByteArray level(250, 'd');
    QString path = dir.path();
    std::vector<int> fds{::open(QFile::encodeName(dir.path()).constData(), O_RDONLY | O_DIRECTORY)};
    while (QFile::encodeName(path).size() <= PATH_MAX) {
        ASSERT_EQ(::mkdirat(fds.back(), level.constData(), 0700), 0);
        fds.push_back(::openat(fds.back(), level.constData(), O_RDONLY | O_DIRECTORY));
        ASSERT_GE(fds.back(), 0);
        path += "/" + QString::fromLatin1(level);
    }
    const int file = ::openat(fds.back(), "song.flac", O_WRONLY | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(file, 0);
    ASSERT_EQ(::write(file, bytes.constData(), size_t(bytes.size())), ssize_t(bytes.size()));
    ::close(file);
    QString error;
    EXPECT_FALSE(SaveTagsToFile(path + "/song.flac", kEdits, &error));
    EXPECT_EQ(error, "The file cannot be found: the file's name or path is too long (File name too long).");
    struct stat st {};
    ASSERT_EQ(::fstatat(fds.back(), "song.flac", &st, 0), 0);
    EXPECT_EQ(qint64(st.st_size), bytes.size());
    // The scratch folder's removal goes by path: take the levels down here.
    ::unlinkat(fds.back(), "song.flac", 0);
    for (size_t i = fds.size() - 1; i > 0; --i) {
        ::close(fds[i]);
        ::unlinkat(fds[i - 1], level.constData(), AT_REMOVEDIR);
    }
    ::close(fds[0]);
}

// The copy's extended attributes are read back, names and values, against
// the file's just before the copy takes its place: a value the copy does
// not hold as the file does, or one set on the file meanwhile (by a desktop
// indexer, say), stops the save and the file keeps its own. Root carries the
// trusted namespace too.
TEST(TagWriter, AttributesAreReadBackBeforeTheCopyReplacesTheFile)
{
    struct Case {
        const char* name;
        std::function<void(const QString& copy, const QString& file)> meanwhile;
        QString reason;  // empty: saved
        QByteArray origin;  // user.origin of the file afterwards
    };
    auto set = [](const QString& path, const char* value) {
        ::setxattr(QFile::encodeName(path).constData(), "user.origin", value, std::strlen(value), 0);
    };
    const Case cases[] = {
        {"as carried", nullptr, "", "ripped"},
        {"the copy holds another value", [&](const QString& copy, const QString&) { set(copy, "other"); },
         "The copy of the file does not hold the file's extended attribute \"user.origin\" as the file has it", "ripped"},
        {"the file got a new value", [&](const QString&, const QString& file) { set(file, "indexed"); },
         "The copy of the file does not hold the file's extended attribute \"user.origin\" as the file has it", "indexed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qmtest::ScratchDir dir;
        const QString path = MakeTagged(dir, "song.mp3");
        set(path, "ripped");
        const bool root = ::geteuid() == 0;
        if (root) {
            ASSERT_EQ(::setxattr(QFile::encodeName(path).constData(), "trusted.mark", "t", 1, 0), 0);
        }
        const QByteArray bytes = qmtest::readFile(path);
        qm::tags::BeforeReplaceForSaveHook = c.meanwhile;
        QString error;
        const bool saved = SaveTagsToFile(path, kEdits, &error);
        qm::tags::BeforeReplaceForSaveHook = nullptr;
        EXPECT_EQ(saved, c.reason.isEmpty()) << error.toStdString();
        EXPECT_TRUE(c.reason.isEmpty() || error.startsWith(c.reason)) << error.toStdString();
        EXPECT_EQ(Attribute(path, "user.origin"), c.origin);
        if (root) {
            EXPECT_EQ(Attribute(path, "trusted.mark"), "t");
        }
        if (!saved) {
            EXPECT_EQ(qmtest::readFile(path), bytes);
        }
        EXPECT_EQ(FolderEntries(dir.path()), QStringList{"song.mp3"});
    }
}
