// What a shell item knows and lists, over a scratch fixture made at test
// time with coreutils and sox: children per FileObjects set in folder order,
// names, types, attributes, sizes, times, icons, links, the trash, cache
// resets and the relationship tests.
#include <gtest/gtest.h>

#include "ShellTestSupport.h"
#include "core/services/FileTimeHelper.h"
#include "platform/FormatSettings.h"
#include "platform/MountTable.h"
#include "platform/ShellFolder.h"
#include "platform/ShellItemIds.h"
#include "shell/DODevizOzevuzuzu.h"
#include "shell/IconRegistry.h"
#include "shell/ShDataObject.h"
#include "shell/ShCommonUtilities.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <sys/statvfs.h>

#include <climits>
#include <cstring>
#include <functional>
#include <stdexcept>

using namespace shellids;

using shelltest::ShellStarted;

namespace {

// The file is closed when f goes out of scope, so its size is on disk by the time the helper
// returns. A failed open ends this helper only, not the test that called it.
void writeBytes(const QString& path, int bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(bytes, 'x'));
}

// The fixture: every shape the enumeration and the attribute code must
// handle, made in a fresh scratch folder.
struct Fixture {
    // Must stay the first member: root and rawRoot are initialised from it, and it is destroyed
    // last, after the destructor below has opened the locked folder again.
    shelltest::ScratchSession session;
    QString root = session.mkdir("fx");
    // The path in bytes, for the system calls on names that are not valid text and so cannot go
    // through QString.
    QByteArray rawRoot = QFile::encodeName(root);

    Fixture()
    {
        // "A" with "a" and "9 nine" with "10 ten" are there for the sort order; "locked" gets a
        // child before its permissions are taken away.
        for (const char* d : {"Music", "A", "a", "10 ten", "9 nine", ".hidden", "locked/inside", "deep/er/est"})
            QDir().mkpath(root + "/" + d);
        writeBytes(root + "/.dotfile", 3);
        writeBytes(root + "/file.xyz", 10);
        writeBytes(root + "/noext", 0);
        writeBytes(root + "/hundred.txt", 100);
        writeBytes(root + "/kb1536.bin", 1536);
        writeBytes(root + "/kb2560.bin", 2560);
        writeBytes(root + "/big.dat", 1234567);
        writeBytes(root + "/song.MP3", 5);
        // The targets are relative to the link's own folder, so "." makes loop point back at the
        // fixture's root.
        QFile::link("Music", root + "/linkdir");
        QFile::link("missing", root + "/dangling");
        QFile::link(".", root + "/loop");
        qmtest::run("mkfifo", {root + "/fifo"});
        ::chmod(QFile::encodeName(root + "/locked").constData(), 0);
        // These two bytes are not valid UTF-8, so the name does not survive decoding and encoding;
        // the file is made with open() on the raw bytes.
        const QByteArray odd = rawRoot + "/odd\xff\xfe";
        ::close(::open(odd.constData(), O_CREAT | O_WRONLY, 0644));
        // The FLAC file exists only where sox is installed, so tests that count on it ask for the
        // file first.
        if (qmtest::haveProgram("sox"))
            qmtest::run("sox", {"-n", "-r", "8000", "-c", "1", root + "/tone.flac", "trim", "0", "0.05"});
    }
    // Runs before the members are destroyed: a folder with mode 0 cannot be emptied by an ordinary
    // user, so its permissions come back before the session goes.
    ~Fixture()
    {
        ::chmod(QFile::encodeName(root + "/locked").constData(), 0755);
        ::unlink((rawRoot + "/odd\xff\xfe").constData());  // no text name to remove it by
    }

    std::unique_ptr<TNamespace> item(const QString& relative) const
    {
        return TNamespace::CreateFromFileName(relative.isEmpty() ? root : root + "/" + relative);
    }
};

// The children's in-folder names, in the folder's order.
QStringList childNames(TNamespace& folder, TFileObjects objects)
{
    // The callback is handed each child's list to keep. They are collected first and sorted
    // afterwards, as the enumeration itself promises no order here.
    QList<PItemIDList> pidls;
    folder.EnumerateChildrenEx(0, objects, [&](uintptr_t, PItemIDList child, TNamespace*, void*, bool&) {
        pidls.append(child);
        return true;
    }, nullptr);
    const auto shellFolder = folder.GetShellFolder();
    // The bounds are inclusive, so the last index is size() - 1, and an empty folder passes 0 and
    // -1.
    SortPIDLList(pidls, *shellFolder, 0, int(pidls.size()) - 1, 0);
    QStringList names;
    for (PItemIDList p : pidls) {
        TNamespace child(p, &folder);
        names << child.GetNameInFolder();
    }
    return names;
}


} // namespace

TEST(ShellItem, EachFileObjectsSetListsItsChildrenInFolderOrder)
{
    Fixture fx;
    auto folder = fx.item("");
    // Links count as what they lead to: linkdir and loop are folders, while dangling leads nowhere
    // and is listed with the files.
    const QStringList folders = {"10 ten", "9 nine", "A", "a", "deep", "linkdir", "locked", "loop", "Music"};
    const QStringList hiddenFolders = {".hidden"};
    QStringList files = {"big.dat", "dangling", "fifo", "file.xyz", "hundred.txt", "kb1536.bin", "kb2560.bin",
                         "noext", "song.MP3", QFile::decodeName("odd\xff\xfe")};
    if (QFile::exists(fx.root + "/tone.flac"))
        files << "tone.flac";

    struct Case { TFileObjects objects; QStringList expected; };
    const Case cases[] = {
        {foFolders, folders},
        {TFileObjects(foFolders | foHidden), folders + hiddenFolders},
        {foNonFolders, files},
        {TFileObjects(foNonFolders | foHidden), files + QStringList{".dotfile"}},
        {TFileObjects(foFolders | foNonFolders | foHidden), folders + hiddenFolders + files + QStringList{".dotfile"}},
    };
    for (const Case& c : cases) {
        const QStringList got = childNames(*folder, c.objects);
        // The sorted copies compare the contents only; got keeps the folder's order for the checks
        // that follow.
        QStringList sortedGot = got, sortedWanted = c.expected;
        sortedGot.sort();
        sortedWanted.sort();
        EXPECT_EQ(sortedGot, sortedWanted) << c.objects;
        // Folders first; numbers by value; letter-case twins side by side, upper first.
        int lastFolder = -1, firstFile = int(got.size());
        // lastFolder starts at -1 and firstFile at the size, so a set with only folders or only
        // files passes the comparison below without a special case.
        for (int i = 0; i < got.size(); ++i) {
            const bool isFolder = folders.contains(got[i]) || hiddenFolders.contains(got[i]);
            if (isFolder)
                lastFolder = i;
            else
                firstFile = std::min(firstFile, i);
        }
        EXPECT_LT(lastFolder, firstFile) << got.join('|').toStdString();
        // Without folders in the set indexOf would give -1 for every name and the comparisons
        // would mean nothing.
        if (c.objects & foFolders) {
            EXPECT_LT(got.indexOf("9 nine"), got.indexOf("10 ten"));
            EXPECT_EQ(got.indexOf("A") + 1, got.indexOf("a"));
        }
    }
}

TEST(ShellItem, FifoLoopAndUnreadableFolderEndQuietly)
{
    Fixture fx;
    // The FIFO is stat'ed only; opening it would block this test for good.
    auto fifo = fx.item("fifo");
    EXPECT_FALSE(fifo->GetFolder());
    EXPECT_EQ(fifo->GetSizeOfFileInt64(), 0);
    EXPECT_FALSE(fifo->GetFileType().isEmpty());
    EXPECT_GE(fifo->GetIconIndex(false, 0), 0);

    // A link back to its own folder is a folder without children.
    auto loop = fx.item("loop");
    EXPECT_TRUE(loop->GetFolder());
    EXPECT_TRUE(loop->GetLink());
    // The link resolves to the fixture's root, which is full of entries, yet none are listed:
    // otherwise each level would show loop again without end.
    EXPECT_EQ(loop->EnumerateChildrenEx(0, foFolders | foNonFolders | foHidden, {}, nullptr), 0);
    EXPECT_FALSE(loop->GetSubItems());

    // Walking every folder below the fixture ends.
    int visited = 0;
    // The counter bounds the recursion: if a link cycle were followed, the assertion would make
    // every call past the limit return at once, and the test would fail instead of running on.
    std::function<void(TNamespace&)> walk = [&](TNamespace& ns) {
        ASSERT_LT(++visited, 200);
        ns.EnumerateChildrenEx(0, foFolders | foHidden, [&](uintptr_t, PItemIDList child, TNamespace* parent, void*, bool&) {
            TNamespace sub(child, parent);
            walk(sub);
            return true;
        }, nullptr);
    };
    walk(*fx.item(""));
    EXPECT_GT(visited, 8);

    // The start callback comes once, before the first child, and also for an
    // empty folder once its listing has opened.
    QStringList order;
    auto note = [&](TNamespace*) { order << "start"; };
    // Traced: the start note makes one entry, the first child two, and the second child three,
    // which sets stop. The child that stops the listing has therefore still been delivered.
    fx.item("")->EnumerateChildrenEx(0, foFolders | foNonFolders, [&](uintptr_t, PItemIDList child, TNamespace*, void*, bool& stop) {
        std::free(child);
        order << "child";
        stop = order.size() == 3;
        return true;
    }, nullptr, note);
    EXPECT_EQ(order, QStringList({"start", "child", "child"}));
    fx.session.mkdir("fx/empty");
    order.clear();
    EXPECT_EQ(fx.item("empty")->EnumerateChildrenEx(0, foFolders | foNonFolders, {}, nullptr, note), 0);
    EXPECT_EQ(order, QStringList({"start"}));

    // A folder that vanished lists nothing and shows no message.
    fx.session.mkdir("fx/gone");
    // The item is made while the folder exists and listed after its removal, so the listing meets
    // a folder that is already known but cannot be opened.
    auto gone = fx.item("gone");
    QDir(fx.root + "/gone").removeRecursively();
    EXPECT_EQ(gone->EnumerateChildrenEx(0, foFolders | foNonFolders, {}, nullptr), 0);

    // Root passes permission bits by, so the locked folder proves something only while this object
    // makes them count. The skip comes last so that everything above has already been checked.
    shelltest::PermissionBitsHold hold;
    if (!hold.active())
        GTEST_SKIP() << "permission bits cannot be made to hold for this root process";
    auto locked = fx.item("locked");
    order.clear();
    // Opening fails here, so unlike the empty folder above, the start callback must not come at
    // all.
    EXPECT_EQ(locked->EnumerateChildrenEx(0, foFolders | foNonFolders | foHidden, {}, nullptr, note), 0);
    EXPECT_TRUE(order.isEmpty()) << "a listing that never opened was announced";
    EXPECT_FALSE(locked->HasChildrenOfKind(0xE0));
    EXPECT_EQ(locked->GetOverlayIconIndex(), IconRegistry::kUnreadableEmblem);
}

// A callback that fails part-way leaves no listing open: each open listing
// holds a descriptor, and a process runs out of them.
TEST(ShellItem, ACallbackThatFailsLeavesNoListingOpen)
{
    Fixture fx;
    // Reading /proc/self/fd takes a descriptor of its own, but it does so in both counts, and the
    // comparison cancels it out.
    auto openDescriptors = [] { return QDir("/proc/self/fd").entryList(QDir::AllEntries | QDir::System).size(); };
    auto folder = fx.item("");
    const qsizetype before = openDescriptors();
    // Twenty failed rounds let even one descriptor left per round show clearly in the count.
    for (int i = 0; i < 20; ++i) {
        // The exception must pass through the enumeration to the caller with its type intact, and
        // the directory must be closed on the way.
        EXPECT_THROW(folder->EnumerateChildrenEx(0, foFolders | foNonFolders | foHidden,
                                                 [](uintptr_t, PItemIDList child, TNamespace*, void*, bool&) -> bool {
                                                     // The child belongs to the callback from the moment
                                                     // it is called, so it is freed before the throw;
                                                     // nothing later would do it.
                                                     std::free(child);
                                                     throw std::runtime_error("handler failed");
                                                 }, nullptr),
                     std::runtime_error);
    }
    EXPECT_EQ(openDescriptors(), before);
}

// An item made while its folder existed keeps saying it is a folder. Once
// the folder is gone, or a file took its name, it has no children: its
// parent's content must never show up as its own.
TEST(ShellItem, AFolderThatIsGoneListsNothingOfItsParent)
{
    Fixture fx;
    ShellStarted started;
    const struct {
        const char* what;
        std::function<void(const QString&)> replace;
    } cases[] = {
        {"removed", [](const QString& path) { ASSERT_TRUE(QDir().rmdir(path)); }},
        {"a file took its name", [](const QString& path) {
             ASSERT_TRUE(QDir().rmdir(path));
             writeBytes(path, 1);
         }},
    };
    for (const auto& c : cases) {
        // The distance from the start of the array numbers the cases, so each has its own folder:
        // was-0 and was-1.
        const QString path = fx.root + "/was-" + QString::number(&c - cases);
        ASSERT_TRUE(QDir().mkdir(path));
        auto ns = TNamespace::CreateFromFileName(path);
        ASSERT_TRUE(ns->GetFolder()) << c.what;
        writeBytes(path + "/song.mp3", 1);
        // The list is made while the song exists. The file then has to go, because rmdir below
        // takes only an empty folder.
        PItemIDList song = PathToPIDL(path + "/song.mp3");
        ASSERT_TRUE(song);
        ASSERT_TRUE(QFile::remove(path + "/song.mp3"));
        c.replace(path);
        EXPECT_EQ(ns->EnumerateChildrenEx(0, foFolders | foNonFolders | foHidden, {}, nullptr), 0) << c.what;
        EXPECT_FALSE(ns->GetSubItems()) << c.what;
        EXPECT_FALSE(ns->GetSubFolders()) << c.what;
        // A child of the gone folder has no names, never those of a file
        // beside the folder (fx.root + "/song.mp3").
        writeBytes(fx.root + "/song.mp3", 1);
        // The file just written has the child's name, but one folder higher. A lookup that fell
        // back to the parent of the missing folder would find it, and the empty names below would
        // fail.
        TNamespace child(song, nullptr);
        EXPECT_EQ(child.GetNameForParsing(), "") << c.what;
        EXPECT_EQ(child.GetNameInFolder(), "") << c.what;
        EXPECT_FALSE(child.GetFileSystem()) << c.what;
        EXPECT_FALSE(child.Valid()) << c.what;
        // With no name there is no extension either, so the type text is the bare " File" that
        // noext also gets.
        EXPECT_EQ(child.GetFileType(), " File") << c.what;
        QFile::remove(fx.root + "/song.mp3");
    }
}

// A folder tree may go deeper than the system takes a whole path: the items
// down there are listed by their parent, and must then be seen as what they
// are, not as gone.
TEST(ShellItem, ItemsDeeperThanAWholePathAreSeenAsTheyAre)
{
    Fixture fx;
    const QByteArray name(200, 'd');
    constexpr int kDepth = 24;  // 4800 bytes and more below the fixture
    // Each level adds the name and a slash, 201 bytes, so 24 levels make 4,824 bytes, more than
    // the 4,096 Linux takes in one path.
    static_assert(kDepth * 201 > PATH_MAX);
    // The chain is built from descriptor to descriptor with one short name at a time, since mkdir
    // with the whole path would fail with ENAMETOOLONG further down.
    int fd = ::open(fx.rawRoot.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int level = 0; level < kDepth && fd >= 0; ++level) {
        ASSERT_EQ(::mkdirat(fd, name.constData(), 0755), 0) << level;
        // The next level is opened before the current descriptor is closed, as it is found
        // relative to it. The last one stays open for the two entries at the bottom.
        const int next = ::openat(fd, name.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        fd = next;
    }
    ASSERT_GE(fd, 0);
    ::mkdirat(fd, "sub", 0755);
    const int file = ::openat(fd, "leaf.txt", O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    ASSERT_EQ(::write(file, "12345", 5), 5);
    ::close(file);
    ::close(fd);
    // Declared after fx and so destroyed before it: the deep chain is gone by the time the fixture
    // goes, also when an assertion ends the test early.
    struct Remove {
        QString root;
        ~Remove() { qmtest::run("rm", {"-rf", root + "/" + QString(200, u'd')}); }
    } remove{fx.root};

    // Down the chain, each folder found in the listing of the one above.
    std::vector<std::unique_ptr<TNamespace>> chain;
    chain.push_back(fx.item(""));
    // Finds one child by the end of its raw path. The slash in front of the name makes it a match
    // of the whole last part, so a longer name with the same ending is not taken.
    auto childOf = [](TNamespace& folder, const QByteArray& wanted, TFileObjects objects) {
        std::unique_ptr<TNamespace> found;
        folder.EnumerateChildrenEx(0, objects, [&](uintptr_t, PItemIDList child, TNamespace* parent, void*, bool& stop) {
            // Built inside the callback with the parent it was listed under, because the child's
            // place is known through that parent and not through a path that can be looked up
            // whole.
            auto ns = std::make_unique<TNamespace>(child, parent);
            if (RawPathOf(ns.get()).endsWith("/" + wanted)) {
                found = std::move(ns);
                stop = true;
            }
            return true;
        }, nullptr);
        return found;
    };
    // Goes one level down per round and keeps every folder in chain, so the parents stay alive
    // while their children are used. The limit is crossed at about the twentieth level, and the
    // same answers are expected on both sides of it.
    for (int level = 0; level < kDepth; ++level) {
        auto next = childOf(*chain.back(), name, foFolders);
        ASSERT_TRUE(next) << "level " << level << ", path of " << RawPathOf(chain.back().get()).size() << " bytes";
        const bool pastWhole = RawPathOf(next.get()).size() >= PATH_MAX;
        EXPECT_TRUE(next->GetFolder()) << level << (pastWhole ? " (past a whole path)" : "");
        EXPECT_TRUE(next->GetFileSystem()) << level;
        EXPECT_TRUE(next->Valid()) << level;
        // The type must match that of an ordinary folder near the top, which a folder taken for
        // missing would not give.
        EXPECT_EQ(next->GetFileType(), fx.item("Music")->GetFileType()) << level;
        chain.push_back(std::move(next));
    }
    TNamespace& bottom = *chain.back();
    EXPECT_TRUE(bottom.GetSubFolders());
    // The two entries are sub and leaf.txt, made through the last descriptor.
    EXPECT_EQ(bottom.EnumerateChildrenEx(0, foFolders | foNonFolders, {}, nullptr), 2);
    auto leaf = childOf(bottom, "leaf.txt", foNonFolders);
    ASSERT_TRUE(leaf);
    EXPECT_FALSE(leaf->GetFolder());
    EXPECT_EQ(leaf->GetSizeOfFileInt64(), 5);
    EXPECT_NE(leaf->GetLastWriteTimeRaw(), 0u);
    // The file actions go by whole paths: down there they are not offered.
    EXPECT_FALSE(leaf->GetCanDelete());
    EXPECT_FALSE(leaf->GetCanRename());
    EXPECT_FALSE(leaf->GetCanCopy());
    EXPECT_FALSE(bottom.GetDropTarget());
    std::vector<QString> reports;
    const auto savedReport = ShellActionReport;
    // The report hook is global, so it is swapped for a recorder and put back directly after the
    // call, before the results are looked at.
    ShellActionReport = [&](const QString&, const QString& text) { reports.push_back(text); };
    EXPECT_FALSE(TNamespace::Delete({leaf.get()}, false));
    ShellActionReport = savedReport;
    EXPECT_TRUE(reports.empty());  // refused before anything was tried
    // The count is taken again to show that the refused deletion left both entries in place.
    EXPECT_EQ(bottom.EnumerateChildrenEx(0, foFolders | foNonFolders, {}, nullptr), 2);
}

TEST(ShellItem, NamesTypesAndAttributeLetters)
{
    Fixture fx;
    ShellStarted started;
    auto song = fx.item("song.MP3");
    EXPECT_EQ(song->GetNameNormal(), "song.MP3");
    EXPECT_EQ(song->GetNameInFolder(), "song.MP3");
    EXPECT_EQ(song->GetNameForParsing(), fx.root + "/song.MP3");
    EXPECT_EQ(song->GetNameForParsingInFolder(), "song.MP3");
    EXPECT_EQ(song->GetNameParseAddress(), fx.root + "/song.MP3");
    EXPECT_EQ(song->GetExtension(), ".MP3");
    EXPECT_EQ(song->GetFileName(), "song.MP3");
    EXPECT_EQ(song->GetShortFileName(), "song.MP3");
    EXPECT_EQ(fx.item("noext")->GetExtension(), "");
    // The extension runs from the last dot, and here that is the first character, so the whole
    // name counts as one.
    EXPECT_EQ(fx.item(".dotfile")->GetExtension(), ".dotfile");

    const QMimeDatabase db;
    struct TypeCase { const char* name; QString expected; };
    // An extension no MIME type claims gives the upper-case extension and " File"; without an
    // extension only " File" is left. Known types use the MIME database's comment, so the expected
    // text follows the system's own wording.
    const TypeCase types[] = {
        {"file.xyz", ".XYZ File"},
        {"noext", " File"},
        {"song.MP3", db.mimeTypeForFile(fx.root + "/song.MP3", QMimeDatabase::MatchExtension).comment()},
        {"Music", db.mimeTypeForName("inode/directory").comment()},
    };
    for (const TypeCase& t : types)
        EXPECT_EQ(fx.item(t.name)->GetFileType(), t.expected) << t.name;
    if (QFile::exists(fx.root + "/tone.flac")) {
        EXPECT_EQ(fx.item("tone.flac")->GetFileType(), db.mimeTypeForName("audio/flac").comment());
    }

    // A name that does not survive decoding is listed but has no path. It
    // is still a file, typed by its name, never a system folder.
    const QByteArray oddSong = QFile::encodeName(fx.root) + "/odd\xff.mp3";
    ::close(::open(oddSong.constData(), O_CREAT | O_WRONLY, 0644));
    auto folder = fx.item("");
    int sawOdd = 0;
    folder->EnumerateChildrenEx(0, foNonFolders, [&](uintptr_t, PItemIDList child, TNamespace* parent, void*, bool&) {
        TNamespace ns(child, parent);
        // Both names begin with plain letters, so the prefix finds them whatever the undecodable
        // bytes turn into.
        if (ns.GetNameNormal().startsWith("odd")) {
            ++sawOdd;
            EXPECT_FALSE(ns.GetFileSystem());
            EXPECT_EQ(ns.GetNameForParsing(), "");
            EXPECT_EQ(ns.GetAttributesString(), "");
            EXPECT_EQ(ns.GetFileType(), ns.GetNameNormal().endsWith(".mp3")
                                            ? db.mimeTypeForName("audio/mpeg").comment()
                                            : QStringLiteral(" File"));
        }
        return true;
    }, nullptr);
    ::unlink(oddSong.constData());
    // One is the fixture's file without an extension, the other the .mp3 made above.
    EXPECT_EQ(sawOdd, 2);

    // The Desktop parses as the desktop folder; without one, as the home folder.
    TNamespace desktop;
    EXPECT_EQ(desktop.GetNameNormal(), "Desktop");
    // The scratch home has no Desktop directory, so this is the fallback to home.
    EXPECT_EQ(desktop.GetNameForParsing(), fx.session.home());
    EXPECT_EQ(SpecialFolderComputer->GetNameNormal(), "Computer");
    EXPECT_EQ(SpecialFolderComputer->GetNameForParsing(), "shell:computer");
    EXPECT_EQ(SpecialFolderComputer->GetNameAddressbar(), "Computer");
    EXPECT_EQ(SpecialFolderComputer->GetAttributesString(), "");
    EXPECT_EQ(SpecialFolderComputer->GetFileType(), "System Folder");

    // Hidden and read-only: "HR".
    writeBytes(fx.root + "/.ro", 1);
    ::chmod(QFile::encodeName(fx.root + "/.ro").constData(), 0444);
    // Root may write a file of mode 0444, so the "R" can be expected only while the permission
    // bits are made to hold.
    shelltest::PermissionBitsHold hold;
    if (hold.active()) {
        auto ro = fx.item(".ro");
        EXPECT_EQ(ro->GetAttributesString(), "HR");
        EXPECT_TRUE(ro->GetReadOnly());
        EXPECT_TRUE(ro->GetGhosted());
    }
    EXPECT_EQ(fx.item("Music")->GetAttributesString(), "");
}

TEST(ShellItem, SizesAndTimesAgreeWithStat)
{
    Fixture fx;
    // The settings are shared by the whole process. They are saved here and put back at the end,
    // and the separator is fixed so that the expected texts do not depend on the locale.
    const TFormatSettings saved = FormatSettings();
    FormatSettings().ThousandSeparator = u'.';
    struct Case { const char* name; QString size; QString kb; };
    // Kilobytes are rounded to the nearest with a floor of 1, so even an empty file shows "1 KB".
    // 1536 / 1024 = 1.5 gives 2, and 1234567 / 1024 = 1205.6 gives 1.206 with the separator.
    const Case cases[] = {
        {"noext", "0", "1 KB"},
        {"hundred.txt", "100", "1 KB"},
        {"kb1536.bin", "1.536", "2 KB"},
        {"kb2560.bin", "2.560", "3 KB"},  // 2.5 rounds away from zero
        {"big.dat", "1.234.567", "1.206 KB"},
    };
    for (const Case& c : cases) {
        auto ns = fx.item(c.name);
        EXPECT_EQ(ns->GetSizeOfFile(), c.size) << c.name;
        EXPECT_EQ(ns->GetSizeOfFileKB(), c.kb) << c.name;
    }
    struct statvfs vfs {};
    ASSERT_EQ(::statvfs(fx.rawRoot.constData(), &vfs), 0);
    const uint64_t cluster = vfs.f_frsize;
    auto hundred = fx.item("hundred.txt");
    QString usage = hundred->GetSizeOfFileDiskUsage();
    // Disk usage is the size rounded up to whole blocks: with blocks of 4096 bytes, (100 + 4095) /
    // 4096 = 1 block, so 4096. The separators are removed first, because toULongLong would not
    // read them.
    EXPECT_EQ(usage.remove(u'.').toULongLong(), ((100 + cluster - 1) / cluster) * cluster);

    auto music = fx.item("Music");
    // A folder has the number 0 for its size but an empty text, so a list shows nothing rather
    // than "0".
    EXPECT_EQ(music->GetSizeOfFileInt64(), 0);
    EXPECT_EQ(music->GetSizeOfFile(), "");
    EXPECT_EQ(music->GetSizeOfFileKB(), "");

    struct stat st {};
    // The item is made after stat, and its times are compared with the nanoseconds included, so a
    // conversion that dropped the fraction would show.
    ASSERT_EQ(::stat(QFile::encodeName(fx.root + "/big.dat").constData(), &st), 0);
    auto big = fx.item("big.dat");
    EXPECT_EQ(big->GetLastWriteTimeRaw(), FileTimeFromUnix(st.st_mtim.tv_sec, st.st_mtim.tv_nsec).Value());
    EXPECT_EQ(big->GetLastAccessTimeRaw(), FileTimeFromUnix(st.st_atim.tv_sec, st.st_atim.tv_nsec).Value());
    EXPECT_NE(big->GetCreationTimeRaw(), 0u);
    EXPECT_EQ(big->GetLastWriteTime(), FileTimeToLocalText(FileTimeFromUnix(st.st_mtim.tv_sec, st.st_mtim.tv_nsec)));

    // A dangling link answers from the link itself.
    auto dangling = fx.item("dangling");
    // There is no target to ask, so the item is a link but no folder, and its time is that of the
    // link.
    EXPECT_TRUE(dangling->GetLink());
    EXPECT_FALSE(dangling->GetFolder());
    EXPECT_NE(dangling->GetLastWriteTimeRaw(), 0u);
    EXPECT_TRUE(fx.item("linkdir")->GetFolder());
    EXPECT_TRUE(fx.item("linkdir")->GetReparsePoint());
    FormatSettings() = saved;
}

TEST(ShellItem, TrashListsTrashedFilesAndAlwaysHasChildren)
{
    Fixture fx;
    ShellStarted started;
    ASSERT_NE(SpecialFolderRecycleBin, nullptr);
    TNamespace trash(TCommonPIDLManager().CopyPIDL(SpecialFolderRecycleBin->AbsolutePIDL()));
    EXPECT_TRUE(trash.IsRecycleBin());
    // True although the listing below finds nothing: for the Trash the answer does not depend on
    // its contents.
    EXPECT_TRUE(trash.GetSubFolders());
    EXPECT_EQ(trash.EnumerateChildrenEx(0, foFolders | foNonFolders | foHidden, {}, nullptr), 0);
    ASSERT_TRUE(QFile::moveToTrash(fx.root + "/hundred.txt"));
    QStringList names = childNames(trash, foFolders | foNonFolders | foHidden);
    EXPECT_EQ(names, QStringList{"hundred.txt"});
    // The trash was empty a moment ago; the icon must follow the contents now that it holds a
    // file.
    EXPECT_EQ(trash.GetIconIndex(false, 0), IconRegistry::Instance().IndexOf("user-trash-full"));
}

TEST(ShellItem, WhatLiesInTheTrashIsNeitherRenamedNorDeletedByPath)
{
    Fixture fx;
    ShellStarted started;
    std::vector<QString> reports;
    const auto savedReport = ShellActionReport;
    // Refusals may be reported to the user, so the hook is replaced for the whole test and
    // restored in its last line.
    ShellActionReport = [&](const QString&, const QString& text) { reports.push_back(text); };
    ASSERT_TRUE(QFile::moveToTrash(fx.root + "/hundred.txt"));
    TNamespace trash(TCommonPIDLManager().CopyPIDL(SpecialFolderRecycleBin->AbsolutePIDL()));
    std::unique_ptr<TNamespace> trashed;
    trash.EnumerateChildrenEx(0, foFolders | foNonFolders | foHidden, [&](uintptr_t, PItemIDList child, TNamespace* p, void*, bool&) {
        trashed = std::make_unique<TNamespace>(child, p);
        return true;
    }, nullptr);
    ASSERT_TRUE(trashed);
    EXPECT_FALSE(trashed->GetCanRename());
    EXPECT_FALSE(trashed->GetCanDelete());
    EXPECT_FALSE(trashed->GetCanMove());
    // A rename would part the file from the record that restores it.
    EXPECT_FALSE(trashed->SetNameOf("renamed"));
    const QString trashFiles = fx.session.trashFiles();
    EXPECT_TRUE(QFile::exists(trashFiles + "/hundred.txt"));
    EXPECT_FALSE(QFile::exists(trashFiles + "/renamed"));
    // A group holding it is refused whole: the file beside it stays too.
    auto file = fx.item("file.xyz");
    // file.xyz alone could be deleted. One item that may not be decides for the group before
    // anything is touched, so no half-done deletion is left behind.
    EXPECT_FALSE(TNamespace::Delete({file.get(), trashed.get()}, true));
    EXPECT_TRUE(QFile::exists(fx.root + "/file.xyz"));
    EXPECT_TRUE(QFile::exists(trashFiles + "/hundred.txt"));

    // Reached through the folders that hold the trash rather than through
    // the Trash, it is the trash's all the same: so are the trash folder's
    // own parts, and a trash folder at the top of another mount.
    const QString mountTop = fx.session.mkdir("disk");
    // Puts the real mount table back when the test ends, also when an assertion ends it early.
    struct Restore { ~Restore() { MountTable::Reload(); } } restore;
    MountProbe probe;
    probe.isDirectory = [](const QByteArray&) { return true; };
    probe.isRemovable = [](unsigned, unsigned) { return false; };
    // The table now says that the scratch folder "disk" is the top of a mount of its own. No real
    // mount is needed, since the rule goes by this table.
    MountTable::Install(BuildMountSnapshot(
        ParseMountInfo("1 0 0:1 / / rw - ext4 /dev/sda1 rw\n2 1 0:50 / " + QFile::encodeName(mountTop)
                       + " rw - ext4 /dev/sdc1 rw\n"),
        probe));
    const QString uid = QString::number(::geteuid());
    // Both layouts of a trash on another mount are covered: .Trash-<uid> directly at the top, and
    // a shared .Trash with one folder per user inside.
    for (const QString& folder : {mountTop + "/.Trash-" + uid + "/files", mountTop + "/.Trash/" + uid + "/files"}) {
        QDir().mkpath(folder);
        writeBytes(folder + "/other.txt", 1);
    }
    QDir().mkpath(trashFiles + "/folder");
    for (const QString& path : {trashFiles + "/hundred.txt", trashFiles + "/folder", trashFiles,
                                mountTop + "/.Trash-" + uid + "/files/other.txt",
                                mountTop + "/.Trash/" + uid + "/files/other.txt"}) {
        SCOPED_TRACE(path.toStdString());
        // Built from a plain path, so nothing in the list itself mentions the Trash; it has to be
        // recognised from where the path lies.
        TNamespace byPath(PathToPIDL(path));
        ASSERT_TRUE(byPath.Valid());
        EXPECT_FALSE(byPath.GetFileSystem());
        EXPECT_FALSE(byPath.GetCanRename());
        EXPECT_FALSE(byPath.GetCanDelete());
        EXPECT_FALSE(byPath.GetCanMove());
        EXPECT_FALSE(byPath.SetNameOf("renamed"));
        EXPECT_FALSE(TNamespace::Delete({&byPath}, false));
        TCommonDataObject* data = nullptr;
        // Deleting through a data object is a separate way to the same files, so it is tried as
        // well and must leave them where they are.
        CreateShellDataObject({&byPath}, false, data);
        const std::unique_ptr<TCommonDataObject> owned(data);
        DeleteDataObjectFiles(data, 0, false, false);
        EXPECT_TRUE(QFileInfo::exists(path));
    }
    // Beside the trash, and in a folder named like one away from a mount's
    // top, items are the user's as ever.
    QDir().mkpath(fx.root + "/.Trash-" + uid + "/files");
    // The first path holds the trash folder but is not part of it. The second has the right name,
    // but fx.root is no mount's top, so the name alone must not lock it.
    for (const QString& path : {fx.session.dataHome(), fx.root + "/.Trash-" + uid + "/files"}) {
        SCOPED_TRACE(path.toStdString());
        TNamespace byPath(PathToPIDL(path));
        EXPECT_TRUE(byPath.GetFileSystem());
        EXPECT_TRUE(byPath.GetCanRename());
    }
    ShellActionReport = savedReport;
}

TEST(ShellItem, CacheResetsKeepOrDropWhatTheyShould)
{
    Fixture fx;
    auto ns = fx.item("file.xyz");
    // The icon the item finds for itself, kept to compare with after the last reset.
    const int icon = ns->GetIconIndex(false, 0);
    EXPECT_EQ(ns->GetNameNormal(), "file.xyz");
    ns->LoadFindData();
    ASSERT_TRUE(ns->HasFindData());

    ns->SetIconIndexByThread(IconRegistry::kFolder, 0, true);
    EXPECT_TRUE(ns->GetThreadIconLoaded());
    EXPECT_TRUE(ns->GetIconUpdated());
    // The mildest reset: the find data survives, and the cached icon falls back to the index the
    // thread delivered.
    ns->InvalidateCache();
    EXPECT_TRUE(ns->HasFindData());
    EXPECT_EQ(ns->IconIndexCached(), IconRegistry::kFolder);  // falls back to the thread's index

    ns->SetIconIndexByThread(IconRegistry::kFolder, 0, true);
    // With false the find data goes, but the thread's icon and its loaded mark stay, so the item
    // does not flash back to a plain icon.
    ns->InvalidateNamespace(false);
    EXPECT_FALSE(ns->HasFindData());
    EXPECT_EQ(ns->GetIconIndex(false, 0), IconRegistry::kFolder);  // kept
    EXPECT_TRUE(ns->GetThreadIconLoaded());

    ns->SetIconThreadLoading(true);
    // With true the thread's result is dropped as well, along with the mark that a load is under
    // way, so the icon is worked out afresh and equals the first one.
    ns->InvalidateNamespace(true);
    EXPECT_FALSE(ns->GetThreadIconLoaded());
    EXPECT_FALSE(ns->GetThreadIconLoading());
    EXPECT_EQ(ns->GetIconIndex(false, 0), icon);  // asked again

    // A rename on disk: the cached name stays until the cache is reset.
    EXPECT_EQ(ns->GetNameNormal(), "file.xyz");
    ns->SetThreadedDetailLoaded(2, true);
    EXPECT_TRUE(ns->GetThreadedDetailLoaded(2));
    // Only the folder's own columns (five here) carry the marks.
    for (int column : {5, 9, 99}) {
        // Columns run from 0 to 4, so 5 is the first index outside. Setting a mark there must be
        // ignored, not stored or written past the end.
        ns->SetThreadedDetailLoaded(column, true);
        EXPECT_FALSE(ns->GetThreadedDetailLoaded(column)) << column;
    }
    ns->InvalidateNamespace(true);
    EXPECT_FALSE(ns->GetThreadedDetailLoaded(2));
    // Clearing the column cache clears the marks with the texts.
    ns->SetThreadedDetailLoading(1, true);
    ns->SetThreadedDetailLoaded(3, true);
    ns->ClearDetailsCache(false);
    EXPECT_FALSE(ns->GetThreadedDetailLoading(1));
    EXPECT_FALSE(ns->GetThreadedDetailLoaded(3));

    // An entry away for a moment when first asked (another program moving
    // it) is asked again once it is back, not kept as what it was not.
    auto away = fx.item("file.xyz");
    ASSERT_TRUE(QFile::rename(fx.root + "/file.xyz", fx.root + "/elsewhere"));
    // These calls ask while the file is missing. The same item is asked again after the file
    // returns, so a remembered "no" would fail the checks below.
    EXPECT_FALSE(away->GetFileSystem());
    EXPECT_FALSE(away->GetCanLink());
    ASSERT_TRUE(QFile::rename(fx.root + "/elsewhere", fx.root + "/file.xyz"));
    EXPECT_TRUE(away->GetFileSystem());
    EXPECT_TRUE(away->GetCanLink());
}

TEST(ShellItem, RelationshipsOfComputerNetworkAndNetworkMounts)
{
    shelltest::ScratchSession session;
    struct Restore { ~Restore() { MountTable::Reload(); } } restore;
    MountProbe probe;
    probe.isDirectory = [](const QByteArray&) { return true; };
    // Only devices with major number 8 count as removable, which in the table below is the stick
    // at 8:17.
    probe.isRemovable = [](unsigned major, unsigned) { return major == 8; };
    MountTable::Install(BuildMountSnapshot(ParseMountInfo("1 0 0:1 / / rw - ext4 /dev/sda1 rw\n"
                                                          "2 1 0:40 / /mnt/nfs rw - nfs4 srv:/x rw\n"
                                                          "3 1 8:17 / /media/stick rw - vfat /dev/sdb1 rw\n"),
                                           probe));
    // Started after the table is installed, so the shell comes up with these three mounts in
    // place.
    ShellStarted started;
    TCommonPIDLManager m;
    TNamespace computer(m.CopyPIDL(SpecialFolderComputer->AbsolutePIDL()));
    TNamespace network(m.CopyPIDL(SpecialFolderNetwork->AbsolutePIDL()));
    auto makeList = [](std::initializer_list<QByteArray> items) { return PIDLFromBytes(MakeList(items)); };
    // The lists are put together by hand, since /mnt/nfs exists only in the table above.
    TNamespace nfs(makeList({VirtualItem(vfNetwork), AnchorItem("/mnt/nfs")}));
    TNamespace nfsChild(makeList({VirtualItem(vfNetwork), AnchorItem("/mnt/nfs"), EntryItem("x", true)}));

    EXPECT_TRUE(computer.IsMyComputer());
    EXPECT_FALSE(computer.IsNetwork());
    EXPECT_TRUE(network.IsNetwork());
    // Under means strictly below: Network is not under itself, while the mount and the entry
    // inside it are.
    EXPECT_FALSE(network.IsUnderNetwork());
    EXPECT_TRUE(nfs.IsUnderNetwork());
    EXPECT_TRUE(nfsChild.IsUnderNetwork());
    EXPECT_FALSE(nfsChild.IsNetwork());
    // With true only a direct parent counts: the mount lies directly in Network, its entry x one
    // step further down. With false, as used two lines below, any depth is enough.
    EXPECT_TRUE(network.IsParentByNamespace(&nfs, true));
    EXPECT_FALSE(network.IsParentByNamespace(&nfsChild, true));
    EXPECT_TRUE(nfsChild.IsChildByNamespace(&network, false));
    EXPECT_TRUE(nfs.GetIsSlow());
    EXPECT_TRUE(nfs.Valid());  // a network mount is not stat'ed
    EXPECT_FALSE(computer.IsOnRemovableMedia());
    EXPECT_FALSE(computer.IsControlPanel());
    EXPECT_EQ(nfs.GetIconIndex(false, 0), IconRegistry::Instance().IndexOf("folder-remote"));
}

TEST(ShellItem, DragEffectAndGroupTests)
{
    Fixture fx;
    auto file = fx.item("file.xyz");  // copy, move and link allowed
    struct Case { uint32_t keys; uint32_t effect; };
    // Moving is the default and Shift keeps it; Control alone copies, and both keys together make
    // a link.
    for (const Case& c : {Case{0, DROPEFFECT_MOVE}, Case{MK_CONTROL, DROPEFFECT_COPY},
                          Case{MK_CONTROL | MK_SHIFT, DROPEFFECT_LINK}, Case{MK_SHIFT, DROPEFFECT_MOVE}})
        EXPECT_EQ(file->DragEffect(c.keys), c.effect) << c.keys;
    TNamespace computer(PIDLFromBytes(MakeList({VirtualItem(vfComputer)})));
    // The keys only choose among the effects an item allows. Computer allows no copy, so Control
    // gets nothing here.
    EXPECT_EQ(computer.DragEffect(MK_CONTROL), DROPEFFECT_NONE);
    // An empty group is refused. A loop that only looks for an item that objects would find none
    // and say yes.
    EXPECT_FALSE(TNamespace::CanPasteToAll({}));
    EXPECT_FALSE(TNamespace::CanCopyAll({}));
    EXPECT_TRUE(TNamespace::CanCopyAll({file.get()}));
    // One item that cannot be copied is enough to refuse the whole group.
    EXPECT_FALSE(TNamespace::CanCopyAll({file.get(), &computer}));
    TNamespace desktop;
    EXPECT_TRUE(desktop.GetDropTarget());
    // Folders are 0x20 and hidden entries 0x80, together 0xA0. foShareable adds no bit, so the
    // next line gives 0x20 alone.
    EXPECT_EQ(FileObjectsToSHCONTF(foFolders | foHidden), 0xA0u);
    EXPECT_EQ(FileObjectsToSHCONTF(foFolders | foShareable), 0x20u);
}
