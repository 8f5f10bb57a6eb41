// Path forms, prefix tests, link resolution, deleting and trashing files,
// the user's folders and the file-name and file-size helpers.
#include <gtest/gtest.h>

#include "core/services/VXUtils.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <cerrno>

// Checks the path helpers by value. The pure string functions run through tables of input and
// expected result, while those that touch the disk mostly work on files and links made in a
// ScratchDir local to the test. The user-folder and trash tests instead take their expected places
// from the environment and QStandardPaths, so they depend on the XDG folders the process runs
// with.
TEST(Paths, LongPathForms)
{
    struct Case { const char* path; const char* longForm; };
    // A share trades its two leading backslashes for \\?\UNC\, a drive path keeps all its text
    // behind \\?\, and a path that already has the prefix must not get a second one.
    const Case cases[] = {
        {R"(C:\Music)", R"(\\?\C:\Music)"},
        {R"(\\nas\share\a)", R"(\\?\UNC\nas\share\a)"},
        {R"(\\?\C:\x)", R"(\\?\C:\x)"},
        {R"(\\?\UNC\nas\s)", R"(\\?\UNC\nas\s)"},
        {R"(\x\y)", R"(\\?\x\y)"},
        {"/home/u/Music/a.mp3", "/home/u/Music/a.mp3"},  // POSIX paths have no long form
        {"/", "/"},
    };
    for (const Case& c : cases) {
        const QString path = QString::fromUtf8(c.path);
        const QString longForm = AddLongPathPrefix(path);
        EXPECT_EQ(longForm, QString::fromUtf8(c.longForm)) << c.path;
        // Only reversible forms make the round trip. \\?\C:\x goes through AddLongPathPrefix
        // unchanged, so stripping yields C:\x and not the input. \x\y gains just three characters,
        // so its own leading backslash becomes part of the four-character prefix.
        if (!path.startsWith(QStringLiteral("\\\\?\\")) && !path.startsWith(QStringLiteral("\\x"))) {
            EXPECT_EQ(StripLongPathPrefix(longForm), path) << c.path;
        }
    }
    EXPECT_EQ(StripLongPathPrefix(QStringLiteral(R"(\\?\C:\x)")), QStringLiteral(R"(C:\x)"));
    EXPECT_EQ(StripLongPathPrefix(QStringLiteral(R"(\\?\unc\x)")), QStringLiteral(R"(unc\x)"));
}

TEST(Paths, StartsWithIsCaseSensitiveAndNeedsAPrefix)
{
    struct Case { const char* text; const char* prefix; bool expected; };
    // An empty prefix matches nothing, not even an empty text, whereas QString::startsWith would
    // say true.
    const Case cases[] = {
        {"/m/Music/Rock/", "/m/Music/", true},
        {"/m/Music/Rock/", "/m/music/", false},
        {"/m/Music/Rock/", "", false},
        {"", "", false},
        {"/m/Music", "/m/Music/", false},
        {"/m/Music2/a.mp3", "/m/Music", true},  // a raw prefix, as the callers' folders end with "/"
    };
    for (const Case& c : cases)
        EXPECT_EQ(PathStartsWith(QString::fromUtf8(c.text), QString::fromUtf8(c.prefix)), c.expected)
            << c.text << " / " << c.prefix;
}

TEST(Paths, ResolveFinalPathFollowsFolderLinksOnly)
{
    qmtest::ScratchDir dir;
    const QString real = dir.file("Real Folder");
    QDir().mkpath(real);
    ASSERT_TRUE(QFile::link(real, dir.file("link")));
    // The scratch folder's own path may lead through a link, so the expected target is made
    // canonical too.
    const QString canonicalReal = QDir(real).canonicalPath();

    // A path that is no link comes back as given, with or without its slash; a followed link
    // always gains one.
    EXPECT_EQ(ResolveFinalPath(real), real);
    EXPECT_EQ(ResolveFinalPath(real + u'/'), real + u'/');
    EXPECT_EQ(ResolveFinalPath(dir.file("link")), canonicalReal + u'/');
    EXPECT_EQ(ResolveFinalPath(dir.file("link/")), canonicalReal + u'/');
    EXPECT_EQ(ResolveFinalPath(dir.file("missing/")), QString());
    // A symbolic link can be made to a target that does not exist, which gives the dangling case.
    ASSERT_TRUE(QFile::link(dir.file("gone"), dir.file("dangling")));
    EXPECT_EQ(ResolveFinalPath(dir.file("dangling/")), QString());
    EXPECT_EQ(ResolveFinalPath(QStringLiteral("/")), QStringLiteral("/"));
}

TEST(Paths, DeleteDirectlyRemovesReadOnlyFiles)
{
    qmtest::ScratchDir dir;
    const QString path = dir.write("ro.mp3", "abc");
    // On POSIX, removing a file needs write permission on its folder, not on the file.
    ASSERT_TRUE(QFile::setPermissions(path, QFileDevice::ReadOwner));
    EXPECT_EQ(DeleteOrRecycleFile(path, false), 0);
    EXPECT_FALSE(QFile::exists(path));
    // The result is an error code with 0 for success, so a second delete reports ENOENT in both
    // modes.
    EXPECT_EQ(DeleteOrRecycleFile(path, false), ENOENT);
    EXPECT_EQ(DeleteOrRecycleFile(path, true), ENOENT);
}

TEST(Paths, RecycleMovesTheFileToTheTrash)
{
    qmtest::ScratchDir dir;
    const QString path = dir.write("song one.mp3", "abc");
    EXPECT_EQ(DeleteOrRecycleFile(path, true), 0);
    EXPECT_FALSE(QFile::exists(path));
    // The test's own XDG data folder holds the home trash.
    const QString trash = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + "/Trash";
    EXPECT_EQ(qmtest::readFile(trash + "/files/song one.mp3"), QByteArray("abc"));
    EXPECT_TRUE(QFile::exists(trash + "/info/song one.mp3.trashinfo"));
}

TEST(Paths, RecycleRefusesLongPathsAndKeepsTheFile)
{
    qmtest::ScratchDir dir;
    // The name alone has 100 + 1 + 100 + 1 + 104 = 306 characters, so the path passes 300 wherever
    // the scratch folder lies, yet each part stays below the usual 255-byte limit for one name.
    QString name = QString(100, u'a') + u'/' + QString(100, u'b') + u'/' + QString(100, u'c') + ".mp3";
    const QString path = dir.write(name, "abc");
    ASSERT_GE(path.size(), 300);
    EXPECT_EQ(DeleteOrRecycleFile(path, true), 206);
    EXPECT_TRUE(QFile::exists(path));
    EXPECT_EQ(DeleteOrRecycleFile(path, false), 0);  // a direct delete has no such limit
}

TEST(Paths, UserFoldersComeFromXdgWithTrailingSlash)
{
    EXPECT_EQ(GetLocalAppDataFolder(), qEnvironmentVariable("XDG_DATA_HOME") + u'/');
    EXPECT_EQ(GetDocumentsFolder(),
              QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) + u'/');
    EXPECT_TRUE(GetDocumentsFolder().startsWith(qEnvironmentVariable("HOME")));
    // An unknown number gives an empty string, not a lone slash, which would name the root folder.
    EXPECT_EQ(GetSpecialFolder(12345), QString());

    // A pipe in place of the user folders file (which Qt would open and wait
    // on for ever) is left unread: the default folder, at once.
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    ASSERT_TRUE(QDir().mkpath(config));
    QString documents;
    EXPECT_TRUE(qmtest::returnsBesideAPipeNoOneWrites(config + "/user-dirs.dirs",
                                                       [&documents] { documents = GetDocumentsFolder(); }));
    EXPECT_EQ(documents, QDir::homePath() + "/Documents/");
}

TEST(Paths, ValidFileNames)
{
    struct Case { const char* text; bool expected; };
    // Nine characters are refused, though POSIX itself forbids only the slash among them; a tab
    // passes.
    const Case cases[] = {
        {"", false}, {"what?.mp3", false}, {"a*b", false}, {"a/b", false}, {"a\\b", false},
        {"a:b", false}, {"a<b", false}, {"a>b", false}, {"a|b", false}, {"say \"hi\"", false},
        {"Rock & Roll - 01.mp3", true}, {"tab\there", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsValidFileName(QString::fromUtf8(c.text)), c.expected) << c.text;
}

TEST(Paths, FileSizeByName)
{
    qmtest::ScratchDir dir;
    const QString path = dir.write("what?*.mp3", QByteArray(1234, 'x'));  // wildcards are plain characters
    EXPECT_EQ(GetFileSizeByName(path), 1234);
    // A missing file and a folder both give 0, so the result alone does not tell them from an
    // empty file.
    EXPECT_EQ(GetFileSizeByName(dir.file("missing.mp3")), 0);
    EXPECT_EQ(GetFileSizeByName(dir.path()), 0);
    // With this file beside the first, 0 for "what?.mp3" shows that the question mark matched
    // neither nothing (1 byte) nor the two characters "?*" (1234 bytes).
    dir.write("what.mp3", "x");
    EXPECT_EQ(GetFileSizeByName(dir.file("what?.mp3")), 0);
}
