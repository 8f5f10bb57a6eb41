// Shell items over a scratch tree: paths turn into the very lists that the
// enumerations give, and back; the Desktop, parents, clones and ComparePIDL;
// macros, special folders, trashing and unique folder names.
#include <gtest/gtest.h>

#include "ShellTestSupport.h"
#include "platform/MountTable.h"
#include "platform/ShellFolder.h"
#include "platform/ShellItemIds.h"
#include "shell/DODevizOzevuzuzu.h"
#include "shell/IconRegistry.h"
#include "shell/ShCommonUtilities.h"
#include "shell/VXExplorerTree.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QMimeData>

#include <cstring>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

using namespace shellids;

using shelltest::ShellStarted;

namespace {

// Finds a child by its in-folder parsing name (a raw name or a mount path).
QByteArray findChild(const ShellFolder& folder, const std::function<bool(const QByteArray&)>& match)
{
    // An empty result means that nothing matched. Returning false from the callback stops the
    // enumeration, so the first match wins. Hidden entries are asked for as well, or a name such
    // as ".dotted" would not be found.
    QByteArray found;
    folder.enumObjects(SHCONTF_FOLDERS | SHCONTF_NONFOLDERS | SHCONTF_INCLUDEHIDDEN, [&](const QByteArray& child) {
        if (match(child)) {
            found = child;
            return false;
        }
        return true;
    });
    return found;
}

// The list reached by walking the enumerations: Desktop, Computer, the
// listed mount with the longest prefix of path, then one entry per name.
QByteArray walkFromDesktop(const QByteArray& path)
{
    // Builds the expected list without calling PathToPIDL, so that the two can be checked against
    // each other. A step that fails is reported with ADD_FAILURE and gives an empty array, because
    // the ASSERT macros cannot be used in a function that returns a value.
    auto folder = ShellFolder::Desktop();
    QByteArray list = MakeList({});
    const QByteArray computer = findChild(*folder, [](const QByteArray& c) {
        return ViewItem(reinterpret_cast<const uint8_t*>(c.constData())).virtualId() == vfComputer;
    });
    if (computer.isEmpty()) {
        ADD_FAILURE() << "no computer";
        return {};
    }
    list = JoinLists(list, computer);
    folder = folder->bindToObject(computer);
    QByteArray bestAnchor;
    QByteArray mount;
    folder->enumObjects(SHCONTF_FOLDERS, [&](const QByteArray& child) {
        const QByteArray point = ViewItem(reinterpret_cast<const uint8_t*>(child.constData())).name().toByteArray();
        // The added "/" keeps a mount "/mnt/us" from claiming "/mnt/usb/x". The root needs a test
        // of its own, since "/" plus "/" would match no ordinary path.
        const bool below = point == "/" || path == point || path.startsWith(point + "/");
        // The longest mount wins whatever order they are listed in: for "/mnt/usb/x", "/" has
        // length 1 and "/mnt/usb" has length 8, so the second is kept.
        if (below && point.size() > mount.size()) {
            bestAnchor = child;
            mount = point;
        }
        return true;
    });
    if (bestAnchor.isEmpty()) {
        ADD_FAILURE() << "no anchor";
        return {};
    }
    list = JoinLists(list, bestAnchor);
    folder = folder->bindToObject(bestAnchor);
    // The root mount already ends in its slash, so one character is cut; for others the slash
    // after the mount goes too: "/mnt/usb/x" with a mount of 8 characters is cut at 9 and leaves
    // "x". A path that is the mount itself leaves an empty rest, whose single empty piece the loop
    // skips.
    const QByteArray rest = mount == "/" ? path.mid(1) : path.mid(mount.size() + 1);
    for (const QByteArray& name : rest.split('/')) {
        if (name.isEmpty())
            continue;
        const QByteArray child = findChild(*folder, [&](const QByteArray& c) {
            return ViewItem(reinterpret_cast<const uint8_t*>(c.constData())).name() == name;
        });
        if (child.isEmpty()) {
            ADD_FAILURE() << "no child " << name.toStdString();
            return {};
        }
        list = JoinLists(list, child);
        folder = folder->bindToObject(child);
        // With no folder to go on from, the walk ends here and the list built so far, this child
        // included, is the result. Going on would call findChild on a null folder.
        if (!folder)
            break;
    }
    return list;
}


} // namespace

TEST(Namespace, PathToPIDLMatchesTheEnumeratedWalkAndTurnsBack)
{
    MountTable::Reload();
    shelltest::ScratchSession session;
    const QString base = session.mkdir("tree");
    // The two spellings of "case" need a file system that tells letter case apart. Each name also
    // gets an "inner" folder, so it is tried both as the last name of a path and in the middle of
    // one.
    const QStringList names = {"with space", "back\\slash", QString::fromUtf8("Ünïcödé ♫"), "Case", "case",
                               ".dotted", "10 ten", "9 nine"};
    for (const QString& n : names)
        QDir().mkpath(base + "/" + n + "/inner");
    QFile(base + "/Case/inner/file.txt").open(QIODevice::WriteOnly);

    QStringList paths = {base, base + "/Case/inner/file.txt"};
    for (const QString& n : names)
        paths << base + "/" + n << base + "/" + n + "/inner";
    // Eighteen paths in all: the base, the file, and two for each of the eight names.
    for (const QString& path : paths) {
        PItemIDList pidl = PathToPIDL(path);
        ASSERT_NE(pidl, nullptr) << path.toStdString();
        const QByteArray parsed = PIDLToBytes(pidl);
        EXPECT_TRUE(ValidateIdList(parsed));
        // The lists must agree byte for byte, not just lead to the same place; as hex text a
        // difference can be read in the failure message.
        EXPECT_EQ(shelltest::hex(parsed), shelltest::hex(walkFromDesktop(QFile::encodeName(path))))
            << path.toStdString();
        EXPECT_EQ(IdListToPath(parsed), path);
        EXPECT_EQ(PIDLToParsingName(pidl), path);
        // PathToPIDL hands the list over to the caller, who releases it with std::free.
        std::free(pidl);
    }
    // Letter-case twins are two items; "//" and a trailing "/" give the same list.
    PItemIDList upper = PathToPIDL(base + "/Case");
    PItemIDList lower = PathToPIDL(base + "/case");
    // The first character of base is its leading "/", so this path starts with "//", has another
    // "//" before "Case" and ends in "/".
    PItemIDList sloppy = PathToPIDL(base.left(1) + "/" + base.mid(1) + "//Case/");
    EXPECT_FALSE(ILIsEqual(upper, lower));
    EXPECT_TRUE(ILIsEqual(upper, sloppy));
    for (PItemIDList p : {upper, lower, sloppy})
        std::free(p);
}

TEST(Namespace, UnparsablePathsGiveNoItem)
{
    shelltest::ScratchSession session;
    const QString base = session.mkdir("x");
    // The folder base is itself called "x", so base + "/../x" names a folder that exists. It is
    // refused for its "..", not because something is missing.
    const QString cases[] = {"", "relative/path", "~", "~/x", "file:///tmp", "C:\\Windows", "\\\\server\\share",
                             base + "/missing", base + "/../x", base + "/./y", base + "/missing/deeper"};
    for (const QString& c : cases) {
        // The same bad text is reported in two ways: PathToPIDL returns null, while
        // CreateFromFileName throws. Callers have to handle the one that belongs to the function
        // they use.
        EXPECT_EQ(PathToPIDL(c), nullptr) << c.toStdString();
        EXPECT_THROW(TNamespace::CreateFromFileName(c), EDSTInvalidFileName) << c.toStdString();
    }
    // A "shell:" token is not a path but is still accepted, and gives a list with the single
    // virtual item for Computer.
    PItemIDList token = PathToPIDL("shell:computer");
    EXPECT_EQ(PIDLToBytes(token), MakeList({VirtualItem(vfComputer)}));
    std::free(token);
}

TEST(Namespace, DesktopParentsClonesAndCompare)
{
    shelltest::ScratchSession session;
    const QString base = session.mkdir("p/q");
    TCommonPIDLManager m;

    // A null list with a null parent makes the Desktop item. Its absolute and relative lists are
    // one and the same pointer, so code that frees them must not free both.
    TNamespace desktop(nullptr, nullptr);
    EXPECT_TRUE(desktop.IsDesktop());
    EXPECT_EQ(desktop.AbsolutePIDL(), desktop.RelativePIDL());
    EXPECT_TRUE(desktop.Parent()->IsDesktop());
    // The Desktop's parent is a Desktop too, but another object. Code that climbs through Parent()
    // has to stop at IsDesktop(), as it will not meet a null pointer or the same address there.
    EXPECT_NE(desktop.Parent(), &desktop);
    // A null list compares as different, whereas a list without items stands for the Desktop and
    // compares as equal.
    EXPECT_EQ(desktop.ComparePIDL(nullptr, true), -1);
    PItemIDList empty = PIDLFromBytes(MakeList({}));
    EXPECT_EQ(desktop.ComparePIDL(empty, true), 0);
    std::free(empty);

    // Under the Desktop the given list is kept as both lists.
    PItemIDList homeItem = PIDLFromBytes(MakeList({AnchorItem(QFile::encodeName(session.home()))}));
    // homeItem is not freed in this test, because an item releases its list unless
    // SetFreePIDLOnDestroy(false) was called. The item also points to desktop, which is declared
    // earlier and so is destroyed later.
    TNamespace home(homeItem, &desktop);
    EXPECT_EQ(home.AbsolutePIDL(), homeItem);
    EXPECT_EQ(home.RelativePIDL(), homeItem);
    EXPECT_TRUE(home.Parent() == &desktop);

    // Under a deeper parent a new list is built.
    auto folder = TNamespace::CreateFromFileName(session.root() + "/p");
    PItemIDList q = PIDLFromBytes(MakeList({EntryItem("q", true)}));
    // q holds just the last step, "q". The absolute list is put together from the folder's list
    // and this one, while the relative list still has the bytes of q.
    TNamespace child(q, folder.get());
    EXPECT_EQ(IdListToPath(child.AbsoluteBytes()), base);
    EXPECT_EQ(child.RelativeBytes(), MakeList({EntryItem("q", true)}));

    auto own = TNamespace::CreateFromFileName(base);
    TNamespace* parent = own->Parent();
    EXPECT_EQ(IdListToPath(parent->AbsoluteBytes()), session.root() + "/p");
    // The second argument picks the list to compare with: true takes the item's absolute list,
    // false its relative one.
    EXPECT_EQ(own->ComparePIDL(own->AbsolutePIDL(), true), 0);
    EXPECT_EQ(own->ComparePIDL(parent->AbsolutePIDL(), true), -1);  // another depth
    EXPECT_EQ(own->ComparePIDL(own->RelativePIDL(), false), 0);
    // Same depth and name under another parent: -1.
    session.mkdir("r/q");
    PItemIDList elsewhere = PathToPIDL(session.root() + "/r/q");
    // Both lists have the same length and end in "q"; they differ at the entry before it, "p"
    // against "r". Comparing just the depth and the last entry would wrongly give 0.
    EXPECT_EQ(own->ComparePIDL(elsewhere, true), -1);
    m.FreePIDL(elsewhere);

    auto clone = own->Clone(true);
    EXPECT_TRUE(ILIsEqual(clone->AbsolutePIDL(), own->AbsolutePIDL()));
    // Equal content at another address: the clone has a list of its own, so either item can be
    // destroyed without taking the other's list away.
    EXPECT_NE(clone->AbsolutePIDL(), own->AbsolutePIDL());

    // A file's folder is its parent folder; the second interface is never there.
    QFile(base + "/f.txt").open(QIODevice::WriteOnly);
    auto file = TNamespace::CreateFromFileName(base + "/f.txt");
    ASSERT_NE(file->GetShellFolder(), nullptr);
    EXPECT_EQ(file->GetShellFolder()->location().path, QFile::encodeName(base));
    // For a folder the answer is the folder itself, not its parent, which is why the file inside
    // base and base itself give the same location.
    EXPECT_EQ(own->GetShellFolder()->location().path, QFile::encodeName(base));
    EXPECT_EQ(desktop.GetShellFolder()->location().kind, ShellLocation::Desktop);
    EXPECT_EQ(own->GetShellFolder2(), nullptr);

    // Without FreePIDLOnDestroy the list outlives the item.
    PItemIDList kept = PathToPIDL(base);
    {
        TNamespace borrowed(kept, nullptr);
        borrowed.SetFreePIDLOnDestroy(false);
    }
    // This reads the list after borrowed is destroyed. Had the item kept the list as its own, this
    // would read freed memory and the std::free below would free it twice.
    EXPECT_EQ(IdListToPath(PIDLToBytes(kept)), base);
    std::free(kept);
}

// The Desktop's Home item is a list every reader takes back, whatever form
// HOME is written in: "//", "." and ".." would otherwise make lists that no
// saved state can be read back with.
TEST(Namespace, TheHomeItemIsAValidListHoweverHomeIsWritten)
{
    shelltest::ScratchSession session;
    const QString home = session.home();
    // "sub" has to exist, or "sub/.." would not lead back to the home folder.
    QDir().mkpath(home + "/sub");
    const QString base = home.left(home.lastIndexOf(u'/'));
    for (const QString& written : {base + "//home", base + "/./home", home + "/sub/..", home + "/"}) {
        // HOME is set before ShellStarted is built, and ShellStarted lives for one turn of the
        // loop, so each spelling is met by a fresh start.
        qputenv("HOME", QFile::encodeName(written));
        ShellStarted started;
        QByteArray homeItem;
        ShellFolder::Desktop()->enumObjects(0x20, [&](const QByteArray& child) {
            homeItem = child;
            // Stopping at the first child relies on Home being the first item that the Desktop
            // lists with this filter.
            return false;
        });
        EXPECT_TRUE(ValidateIdList(homeItem)) << qPrintable(written);
        TNamespace ns(PIDLFromBytes(homeItem), nullptr);
        // Whatever the spelling, the parsing name comes out as the plain path: "/./home" and
        // "/sub/.." leave no trace in it.
        EXPECT_EQ(ns.GetNameForParsing(), home) << qPrintable(written);
        PItemIDList special = SpecialFolderPIDL(40);
        ASSERT_NE(special, nullptr);
        EXPECT_TRUE(ValidateIdList(PIDLToBytes(special))) << qPrintable(written);
        std::free(special);
    }
}

// The folders file is written and closed before ShellStarted is built, so that the special folders
// are set up from it and not from the default names. "Schreibtisch" shows this, as no default has
// that name.
TEST(Namespace, SpecialFoldersAndMacros)
{
    shelltest::ScratchSession session;
    const QString docs = session.mkdir("home/Documents");
    QDir().mkpath(docs + "/music");
    const QString desk = session.mkdir("home/Schreibtisch");
    QFile dirs(session.root() + "/config/user-dirs.dirs");
    ASSERT_TRUE(dirs.open(QIODevice::WriteOnly));
    dirs.write("XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\nXDG_DOCUMENTS_DIR=\"$HOME/Documents\"\n");
    dirs.close();
    ShellStarted started;

    ASSERT_NE(SpecialFolderDesktop, nullptr);
    ASSERT_NE(SpecialFolderDesktopDirectory, nullptr);
    // Two separate items: the root of the namespace and the real directory on disk. They give the
    // same parsing name, so the name alone does not tell them apart; IsDesktop() does.
    EXPECT_NE(SpecialFolderDesktop, SpecialFolderDesktopDirectory);
    EXPECT_TRUE(SpecialFolderDesktop->IsDesktop());
    EXPECT_EQ(PIDLToParsingName(SpecialFolderDesktopDirectory->AbsolutePIDL()), desk);
    EXPECT_EQ(PIDLToParsingName(SpecialFolderDesktop->AbsolutePIDL()), desk);
    EXPECT_EQ(PIDLToParsingName(SpecialFolderDocuments->AbsolutePIDL()), docs);
    EXPECT_EQ(PIDLToParsingName(SpecialFolderAppData->AbsolutePIDL()), session.root() + "/config");
    EXPECT_EQ(SpecialFolderTemplates, nullptr);  // no such folder in the scratch home
    // Special folders that do not exist here stay null pointers, so any use of these globals needs
    // a null check first.
    for (TNamespace* missing : {SpecialFolderPrinters, SpecialFolderHistory, SpecialFolderControlPanel,
                                SpecialFolderFavorites, SpecialFolderPrograms, SpecialFolderGames,
                                SpecialFolderLibraries, SpecialFolderControlPanelCategories})
        EXPECT_EQ(missing, nullptr);
    EXPECT_EQ(DefaultDetailColumnWidths[0], 180);
    EXPECT_EQ(DefaultDetailColumnWidths[20], 72);
    EXPECT_EQ(DefaultDetailColumnWidths[36], 180);

    // made is the expected return value. An empty expected beside a true made stands for the
    // Computer item, which has no path to compare; those rows are checked against its list
    // instead.
    struct Case { QString path; bool made; QString expected; };
    const Case cases[] = {
        {"%PERSONAL%/music", true, docs + "/music"},
        {"%personal%/music", true, docs + "/music"},
        {"%Personal%", true, docs},
        {docs, false, {}},                    // a plain folder without macros
        {"%SysDir%/drivers", false, {}},      // no system folder here
        {"%sysdir%/drivers", false, {}},
        {"%DesktopFolder%", true, desk},
        {"%mycomputer%", true, {}},
        {"%Drives%", true, {}},
        {"%printer%", false, {}},
        {"%HOME%/Documents", true, docs},     // the environment's variables
    };
    for (const Case& c : cases) {
        std::unique_ptr<TNamespace> ns;
        EXPECT_EQ(PathToNamespace(c.path, ns), c.made) << c.path.toStdString();
        // Rows without an item end here. The test for ns also keeps a failed row from
        // dereferencing a null pointer below.
        if (!c.made || !ns)
            continue;
        if (!c.expected.isEmpty()) {
            EXPECT_EQ(PIDLToParsingName(ns->AbsolutePIDL()), c.expected) << c.path.toStdString();
        } else {
            EXPECT_TRUE(ILIsEqual(ns->AbsolutePIDL(), SpecialFolderComputer->AbsolutePIDL()));
        }
    }
    // The inserted folder keeps its letter case.
    QString p = "%PERSONAL%/x";
    // The text is changed in place. The macro's name is matched whatever its letter case, but the
    // path put in must stay "Documents" and not become "documents", which would be another folder
    // here.
    EXPECT_TRUE(ExpandPathMacros(p));
    EXPECT_EQ(p, docs + "/x");
}

TEST(Namespace, DeleteDataObjectFilesTrashesOnlyFileSystemItems)
{
    shelltest::ScratchSession session;
    const QString base = session.mkdir("work");
    QFile(base + "/a.txt").open(QIODevice::WriteOnly);
    QDir().mkpath(base + "/sub");
    PItemIDList folder = PathToPIDL(base);
    // The bytes are a copy, so the raw list can be freed before the data object is built.
    const QByteArray parent = PIDLToBytes(folder);
    std::free(folder);
    QMimeData data;
    // The data holds one parent list and, for each item, a list relative to that parent. The flag
    // of EntryItem tells a folder from a file and has to fit what is on disk.
    data.setData(kShellIdListMimeType,
                 WriteCida(parent, {MakeList({EntryItem("a.txt", false)}), MakeList({EntryItem("sub", true)})}));
    EXPECT_TRUE(DeleteDataObjectFiles(&data, 0, true, true));
    EXPECT_FALSE(QFile::exists(base + "/a.txt"));
    EXPECT_FALSE(QFile::exists(base + "/sub"));
    // Being gone from the folder is not enough: the items must turn up in the trash, which shows
    // that they were moved and not erased.
    EXPECT_TRUE(QFile::exists(session.trashFiles() + "/a.txt"));
    EXPECT_TRUE(QFile::exists(session.trashFiles() + "/sub"));

    // Virtual items (Computer, Trash) are passed over; nothing is touched.
    QMimeData virtuals;
    virtuals.setData(kShellIdListMimeType,
                     WriteCida(MakeList({}), {MakeList({VirtualItem(vfComputer)}), MakeList({VirtualItem(vfTrash)})}));
    // Having nothing to delete still counts as success. The file trashed above must survive, so
    // naming the Trash item does not empty the trash.
    EXPECT_TRUE(DeleteDataObjectFiles(&virtuals, 0, true, true));
    EXPECT_TRUE(QFile::exists(session.trashFiles() + "/a.txt"));

    QMimeData broken;
    // Four bytes hold just the leading count, with no offsets or lists behind it. Data that cannot
    // be read gives false, unlike readable data that has nothing to delete.
    broken.setData(kShellIdListMimeType, QByteArray("\x05\x00\x00\x00", 4));
    EXPECT_FALSE(DeleteDataObjectFiles(&broken, 0, true, true));
    EXPECT_TRUE(PasteFormatAvailable(&data));
    QMimeData text;
    text.setText("x");
    EXPECT_FALSE(PasteFormatAvailable(&text));
}

TEST(ShellUtilities, UniqueFolderNamesAndPathTexts)
{
    shelltest::ScratchSession session;
    const QString base = session.mkdir("t");
    QDir().mkpath(base + "/New Folder");
    // An empty name stands for "New Folder". The slash at the end of base is not doubled in the
    // result. UniqueFolderName just works out a free name, so the test makes "(1)" itself, while
    // CreateUniqueFolder below also makes the folder it names.
    EXPECT_EQ(UniqueFolderName(base + "/", ""), base + "/New Folder (1)");
    QDir().mkpath(base + "/New Folder (1)");
    EXPECT_EQ(CreateUniqueFolder(base, ""), base + "/New Folder (2)");
    EXPECT_TRUE(QFileInfo(base + "/New Folder (2)").isDir());
    QDir().mkpath(base + "/Disc %1");
    // The "%1" belongs to the folder's name. If the name went through QString::arg as part of the
    // pattern, the number would replace it and give "Disc 1".
    EXPECT_EQ(UniqueFolderName(base, "Disc %1"), base + "/Disc %1 (1)");

    struct Case { QString in; bool drive; };
    // A drive path is a single letter and a colon, with at most one backslash after it. A digit,
    // two letters or anything further makes it no drive.
    for (const Case& c : {Case{"c:\\", true}, Case{"C:", true}, Case{"c:\\x", false}, Case{"1:", false},
                          Case{"cc:", false}, Case{"/", false}})
        EXPECT_EQ(IsDrivePath(c.in), c.drive) << c.in.toStdString();
    // At most one delimiter goes, so "/a/b//" keeps its first slash, and "/" is left whole. A
    // backslash at the end of a Unix path is part of the name and stays. The flag matters for a
    // drive root: "c:\" is kept with false and cut to "c:" with true.
    EXPECT_EQ(StripTrailingDelimiter("/", true), "/");
    EXPECT_EQ(StripTrailingDelimiter("/a/b/", false), "/a/b");
    EXPECT_EQ(StripTrailingDelimiter("/a/b//", false), "/a/b/");
    EXPECT_EQ(StripTrailingDelimiter("/a/back\\", false), "/a/back\\");
    EXPECT_EQ(StripTrailingDelimiter("c:\\", false), "c:\\");
    EXPECT_EQ(StripTrailingDelimiter("c:\\", true), "c:");
    // The flag drops the dot from the result. The last dot counts, even at the start of a name, so
    // ".bashrc" is all extension; a dot in a folder's name, as in "/x.d/README", does not count.
    EXPECT_EQ(ExtensionOf("a.tar.gz", true), "gz");
    EXPECT_EQ(ExtensionOf("/x/.bashrc", false), ".bashrc");
    EXPECT_EQ(ExtensionOf("/x.d/README", false), "");
    // An unknown variable stays in the text as written: 21 characters with its percent signs, one
    // slash and 300 times "x" make 322. The long tail shows that nothing is cut off at a fixed
    // length.
    EXPECT_EQ(ExpandForUser("%QM_NO_SUCH_VARIABLE%/" + QString(300, 'x')).size(), 322);
}

TEST(ShellUtilities, CalcFolderSizeSkipsLinks)
{
    shelltest::ScratchSession session;
    const QString base = session.mkdir("size");
    QDir().mkpath(base + "/deep");
    auto write = [](const QString& path, int bytes) {
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(QByteArray(bytes, 'x'));
    };
    write(base + "/a", 100);
    write(base + "/deep/b", 50);
    QFile::link(base + "/a", base + "/link-to-a");
    QFile::link(base + "/deep", base + "/link-to-deep");
    // Just "a" with its 100 bytes counts: the subfolder is left out, and the link to "a" adds
    // neither its target's size nor its own.
    EXPECT_EQ(CalcFolderSize(base, false), 100);
    // 100 for "a" and 50 for "deep/b". Following the two links would count both files a second
    // time and give 300.
    EXPECT_EQ(CalcFolderSize(base, true), 150);
    // A subfolder whose name is not valid text counts as well.
    const QByteArray odd = session.mkdirRaw(QFile::encodeName(base + "/deep"), QByteArray("cd\xff\xfe"));
    // The folder's name holds bytes that are not valid UTF-8 and would not survive a trip through
    // QString, so the file is made with plain system calls on the raw bytes.
    const int fd = ::open((odd + "/c").constData(), O_CREAT | O_WRONLY | O_EXCL, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "12345", 5), 5);
    ::close(fd);
    // The 150 from before and the five bytes just written; a walk that turned names into text
    // would lose this folder and stay at 150.
    EXPECT_EQ(CalcFolderSize(base, true), 155);
    EXPECT_EQ(CalcFolderSize(base + "/missing", true), 0);
}

TEST(ShellUtilities, MenuIdsAndVerbs)
{
    QMenu menu;
    QMenu sub;
    AddContextMenuItem(&sub, "Deep", -1, 1000, nullptr, true, false, false);
    // 0xFFFF as a result says that no new id was given out. Asking with 0xFFFF, as for "Sub2", is
    // the way to request one.
    EXPECT_EQ(AddContextMenuItem(&menu, "Sub", -1, 5, &sub, true, false, false), 0xFFFF);
    QMenu sub2;
    const int newSubId = AddContextMenuItem(&menu, "Sub2", -1, 0xFFFF, &sub2, true, false, false);
    EXPECT_GE(newSubId, 1000);  // asked for a new id: it gets one
    EXPECT_LE(newSubId, 32000);
    EXPECT_EQ(AddContextMenuItem(&menu, "-", -1, 7, nullptr, true, false, false), 0xFFFF);
    // Id 1000 was given to the item inside the first submenu, so the search has to go down into
    // submenus. GetUniqueMenuID must see it there too, or it could hand out 1000 twice.
    EXPECT_TRUE(IsMenuIDUsed(&menu, 1000));
    const int id = GetUniqueMenuID(&menu);
    EXPECT_NE(id, 1000);
    EXPECT_GE(id, 1000);
    const int open = AddContextMenuItem(&menu, "Open", 0, 3, nullptr, true, false, true);
    // Position 0 puts "Open" before the submenus, so it is the first action and the one to be
    // marked with the verb.
    menu.actions().first()->setProperty("verb", "open");
    int offset = 0;
    QString verb;
    ResolveMenuVerb(&menu, "OPEN", offset, verb);
    // The offset is the item's id less one, and the verb is found whatever its letter case.
    EXPECT_EQ(offset, open - 1);
    ResolveMenuVerb(&menu, "SHELL_DEFAULT", offset, verb);
    EXPECT_EQ(offset, open - 1);
    ResolveMenuVerb(&menu, "frobnicate", offset, verb);
    // An unknown verb gives -1 as the offset and leaves its text in verb, so a caller can still
    // tell which verb was asked for.
    EXPECT_EQ(offset, -1);
    EXPECT_EQ(verb, "frobnicate");
    EXPECT_EQ(CMFToContextMenuFlags(0x10 | 0x4 | 0x1), uint32_t(cmfCanRename | cmfExplore));
    EXPECT_EQ(DefaultSystemImageIndex(3), 29);
    EXPECT_EQ(DefaultSystemImageIndex(7), -1);
    EXPECT_EQ(ExplorerAltColor(0), 0x008040u);
    EXPECT_EQ(ExplorerAltColor(1), 0x0000FFu);
}

// A pipe in place of the user folders file would hold whoever opens it as a
// file for ever: it is left unread, and the default folders are used.
TEST(Namespace, APipeForTheUserFoldersFileIsLeftUnread)
{
    shelltest::ScratchSession session;
    // The start value "unset" tells an empty answer for the desktop from a callback that did not
    // run to its end.
    QByteArray documents, desktop = "unset";
    EXPECT_TRUE(qmtest::returnsBesideAPipeNoOneWrites(session.root() + "/config/user-dirs.dirs", [&] {
        documents = ShellPlaces::DocumentsDirectory();
        desktop = ShellPlaces::DesktopDirectory();
    }));
    // The two fall back differently: the documents folder gets its default path, the desktop an
    // empty text when the default folder is missing.
    EXPECT_EQ(documents, QFile::encodeName(session.home()) + "/Documents");
    EXPECT_EQ(desktop, "");  // ~/Desktop is not there in the scratch home
}

TEST(Namespace, TheDocumentsFolderHasItsOwnIcon)
{
    shelltest::ScratchSession session;
    const QString papers = session.mkdir("home/Papers");
    const QString plain = session.mkdir("home/Documents");  // only a name here, not the documents folder
    QFile dirs(session.root() + "/config/user-dirs.dirs");
    ASSERT_TRUE(dirs.open(QIODevice::WriteOnly));
    dirs.write("XDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n");
    dirs.close();
    ShellStarted started;
    IconRegistry& icons = IconRegistry::Instance();

    // Kept to compare with the items below, since the icon's index comes from the registry while
    // the program runs; its key is what can be checked by name.
    const int documents = DefaultSystemImageIndex(4);
    EXPECT_EQ(icons.KeyOf(documents), "folder-documents");
    EXPECT_NE(documents, DefaultSystemImageIndex(0));
    // The same folder reached under Home (another item for the same path)
    // draws the same icon, open or closed; a plain folder keeps the folder icons.
    auto viaHome = std::make_unique<TNamespace>(
        PIDLFromBytes(MakeList({AnchorItem(QFile::encodeName(session.home())), EntryItem("Papers", true)})), nullptr);
    EXPECT_NE(PIDLToParsingName(viaHome->AbsolutePIDL()), QString());
    EXPECT_EQ(viaHome->GetIconIndex(false, 0, true), documents);
    EXPECT_EQ(viaHome->GetIconIndex(true, 0, true), documents);
    auto other = shelltest::item(plain);
    ASSERT_TRUE(other);
    EXPECT_EQ(other->GetIconIndex(false, 0, true), IconRegistry::kFolder);
    EXPECT_EQ(other->GetIconIndex(true, 0, true), IconRegistry::kOpenFolder);

    // Moving the documents folder in the folders file moves the icon with it.
    QFile again(session.root() + "/config/user-dirs.dirs");
    ASSERT_TRUE(again.open(QIODevice::WriteOnly));
    again.write("XDG_DOCUMENTS_DIR=\"$HOME/Documents\"\n");
    again.close();
    ASSERT_TRUE(again.open(QIODevice::Append));
    // A rewrite this soon after the first could carry the same time stamp and look unchanged, so
    // the time is moved five seconds ahead. The file is closed first, because a later flush would
    // set the time anew, and reopened with Append, which keeps the content.
    again.setFileTime(QDateTime::currentDateTime().addSecs(5), QFileDevice::FileModificationTime);
    again.close();
    // The two items swap their icons without being made again and without a new start, so an item
    // must not hold on to the answer it gave earlier.
    EXPECT_EQ(other->GetIconIndex(false, 0, true), documents);
    EXPECT_EQ(viaHome->GetIconIndex(false, 0, true), IconRegistry::kFolder);
}

TEST(Namespace, AChildLookedUpAloneIsWhatTheListingGives)
{
    // The changed-item path asks for one child instead of listing the
    // folder: for every kind of entry and every listing filter it must give
    // exactly what the listing gives, and nothing for what it leaves out.
    MountTable::Reload();
    shelltest::ScratchSession session;
    const QString base = session.mkdir("one");
    QDir().mkpath(base + "/folder");
    QDir().mkpath(base + "/.hidden folder");
    QFile(base + "/file.flac").open(QIODevice::WriteOnly);
    QFile(base + "/.hidden.mp3").open(QIODevice::WriteOnly);
    QFile::link(base + "/folder", base + "/link to folder");
    QFile::link(base + "/file.flac", base + "/link to file");
    QFile::link(base + "/gone", base + "/dangling");
    // A pipe is neither a regular file nor a folder, and must be listed and looked up without
    // being opened, which would block.
    ASSERT_EQ(::mkfifo(QFile::encodeName(base + "/fifo").constData(), 0600), 0);

    PItemIDList pidl = PathToPIDL(base);
    ASSERT_NE(pidl, nullptr);
    const auto folder = ShellFolder::BindList(PIDLToBytes(pidl));
    std::free(pidl);
    ASSERT_TRUE(folder);
    const uint32_t all = SHCONTF_FOLDERS | SHCONTF_NONFOLDERS | SHCONTF_INCLUDEHIDDEN;
    QList<QByteArray> children;
    folder->enumObjects(all, [&](const QByteArray& c) {
        children << c;
        return true;
    });
    // Eight entries were made above. The bound is seven, so the test does not insist that the
    // listing shows every kind of entry.
    ASSERT_GE(children.size(), 7);
    for (uint32_t filter : {all, uint32_t(SHCONTF_FOLDERS), uint32_t(SHCONTF_NONFOLDERS),
                            uint32_t(SHCONTF_FOLDERS | SHCONTF_NONFOLDERS), uint32_t(SHCONTF_NONFOLDERS | SHCONTF_INCLUDEHIDDEN)}) {
        QList<QByteArray> listed;
        folder->enumObjects(filter, [&](const QByteArray& c) {
            listed << c;
            return true;
        });
        // The children come from the widest listing, so a narrower filter also meets some that it
        // leaves out. For those the lookup must give an empty identifier; for the others, the very
        // same bytes.
        for (const QByteArray& c : children)
            EXPECT_EQ(shelltest::hex(folder->currentChild(c, filter)), shelltest::hex(listed.contains(c) ? c : QByteArray()))
                << shelltest::hex(c) << " filter " << filter;
    }
    // Gone, or a file where a folder was: the old identifier finds nothing.
    const QByteArray file = folder->currentChild(children.first(), all);
    QByteArray folderChild;
    for (const QByteArray& c : children)
        if (ViewItem(reinterpret_cast<const uint8_t*>(c.constData())).name() == "folder")
            folderChild = c;
    ASSERT_FALSE(folderChild.isEmpty());
    ASSERT_TRUE(QDir(base + "/folder").removeRecursively());
    EXPECT_TRUE(folder->currentChild(folderChild, all).isEmpty());
    QFile(base + "/folder").open(QIODevice::WriteOnly);
    // The name exists again, but as a file. The identifier still says folder, so a match by name
    // alone would be wrong.
    EXPECT_TRUE(folder->currentChild(folderChild, all).isEmpty());
    EXPECT_EQ(shelltest::hex(file), shelltest::hex(children.first()));
}

TEST(Namespace, AnItemAwayForAMomentIsReadAgainOnceBack)
{
    // Another program renames a folder away while its item is asked about,
    // and back: what could not be read then is read again, not kept empty.
    shelltest::ScratchTree t;
    QDir().mkpath(t.dir + "/x/y/z");
    const QString path = t.dir + "/x/y/z";
    ASSERT_TRUE(t.tree.BrowseTo(path, false, true, false, false));
    PDataNode node = t.tree.GetFirstSelected();
    ASSERT_NE(node, nullptr);
    TNamespace* ns = t.tree.NodeNamespace(node);
    ASSERT_NE(ns, nullptr);
    // Drops what the item has already read, so that the questions below have to go to the disk.
    // Otherwise answers kept from browsing could hide that the folder is away.
    ns->InvalidateCache();
    // The folder renamed is two levels above the selected one, so the item's own name is unchanged
    // and just its path stops leading anywhere.
    ASSERT_TRUE(QDir().rename(t.dir + "/x", t.dir + "/x2"));
    EXPECT_FALSE(ns->Valid());
    EXPECT_FALSE(ns->GetFolder());
    EXPECT_FALSE(ns->GetFileSystem());
    ASSERT_TRUE(QDir().rename(t.dir + "/x2", t.dir + "/x"));
    // InvalidateCache is deliberately not called again: the failed reads above must not have been
    // stored as answers, or these would still be false.
    EXPECT_TRUE(ns->GetFolder());
    EXPECT_TRUE(ns->GetFileSystem());
    EXPECT_EQ(t.tree.GetSelectedPath(), path);
}
