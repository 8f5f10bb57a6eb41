// The check-state storage over a scratch tree: entries keyed by item lists
// with their ancestors, deletion of whole subtrees, the Desktop's root
// entry, the checked-path list without nesting, and the saved stream.
#include <gtest/gtest.h>

#include "ShellTestSupport.h"
#include "shell/NodeStorage.h"

#include <QBuffer>
#include <QDir>
#include <QFile>

#include <cstdlib>
#include <memory>

using shelltest::ShellStarted;

namespace {

struct Pidl {
    explicit Pidl(const QString& path) : p(PathToPIDL(path)) {}
    ~Pidl() { std::free(p); }
    PItemIDList p;
};

TNodeStorage* check(TRootNodeStorage& s, const QString& path, TCheckState state = csCheckedNormal)
{
    Pidl pidl(path);
    EXPECT_NE(pidl.p, nullptr) << path.toStdString();
    TNodeStorage* e = s.Store(pidl.p, skCheckState);
    if (e) {
        e->Data.CheckState = state;
        e->Data.CheckType = ctTriStateCheckBox;
    }
    return e;
}

int countEntries(TNodeStorage* e)
{
    int n = 1;
    if (e->Children())
        for (TNodeStorage* c : *e->Children())
            n += countEntries(c);
    return n;
}

QByteArray save(TNodeStorage& s, int32_t version = 6)
{
    QBuffer b;
    b.open(QIODevice::WriteOnly);
    s.SaveToStream(&b, version, true);
    return b.data();
}

} // namespace

TEST(NodeStorage, StoreFindAndDeleteKeepTheTreeOfEntries)
{
    shelltest::ScratchSession session;
    ShellStarted started;
    const QString deep = session.mkdir("m/a/b/c");
    session.mkdir("m/a/d");
    TRootNodeStorage s;

    // An empty storage answers the Desktop with its root, unchecked and without a box.
    PItemIDList desktop = SpecialFolderPIDL(0);
    EXPECT_EQ(s.Find(desktop, skCheckState), &s);
    EXPECT_EQ(s.Data.CheckType, ctNone);
    TNodeStorage* out = &s;
    EXPECT_FALSE(s.TryFind(desktop, skCheckState, out));
    EXPECT_EQ(out, nullptr);

    // A deep store makes the missing ancestors; twice gives one entry with the kinds joined.
    TNodeStorage* c = check(s, deep);
    ASSERT_NE(c, nullptr);
    const int afterOne = countEntries(&s);
    Pidl cp(deep);
    EXPECT_EQ(s.Store(cp.p, skColumnLayout), c);
    EXPECT_EQ(c->Data.Kinds, skCheckState | skColumnLayout);
    EXPECT_EQ(countEntries(&s), afterOne);
    // The ancestors hold no kind (the root has no tri-state box), so Find skips them.
    Pidl ap(session.root() + "/m/a");
    EXPECT_EQ(s.Find(ap.p, skCheckState), nullptr);
    EXPECT_EQ(s.Find(desktop, skCheckState), nullptr);
    ASSERT_TRUE(s.TryFind(cp.p, skColumnLayout, out));
    EXPECT_EQ(out, c);

    // Siblings are found through the cache and the slow path alike.
    TNodeStorage* d = check(s, session.root() + "/m/a/d");
    Pidl dp(session.root() + "/m/a/d");
    EXPECT_EQ(s.Find(cp.p, skCheckState), c);
    EXPECT_EQ(s.Find(dp.p, skCheckState), d);

    // A kind left keeps the entry unless forced; without its mark it is no
    // checked path any more.
    s.Delete(cp.p, skCheckState, false, false);
    EXPECT_EQ(s.Find(cp.p, skColumnLayout), c);
    EXPECT_EQ(s.GetCheckedPaths(), QStringList{session.root() + "/m/a/d/"});
    s.Delete(cp.p, skColumnLayout, true, false);
    EXPECT_EQ(s.Find(cp.p, skColumnLayout), nullptr);

    // Deleting a folder's entry takes everything stored below it.
    check(s, deep);
    Pidl mp(session.root() + "/m");
    s.Delete(mp.p, skCheckState, false, false);
    EXPECT_EQ(s.Find(cp.p, skCheckState), nullptr);
    EXPECT_EQ(s.Find(dp.p, skCheckState), nullptr);
    EXPECT_EQ(s.LastParent(), nullptr);

    // A rename keys the entry and everything below it by the new name.
    check(s, deep);
    Pidl oldA(session.root() + "/m/a");
    ASSERT_TRUE(QDir().rename(session.root() + "/m/a", session.root() + "/m/a2"));
    Pidl newA(session.root() + "/m/a2");
    s.ChangePIDL(oldA.p, newA.p);
    Pidl movedC(session.root() + "/m/a2/b/c");
    EXPECT_NE(s.Find(movedC.p, skCheckState), nullptr);
    EXPECT_EQ(s.GetCheckedPaths(), QStringList{session.root() + "/m/a2/b/c/"});
    ASSERT_TRUE(QDir().rename(session.root() + "/m/a2", session.root() + "/m/a"));

    // The root is never removed: its mark and the stored flag are cleared.
    check(s, deep);
    s.Data.CheckState = csCheckedNormal;
    s.Delete(desktop, skCheckState, false, false);
    EXPECT_EQ(s.Data.CheckState, csUncheckedNormal);
    EXPECT_FALSE(s.HasStoredData());
    std::free(desktop);
}

TEST(NodeStorage, IntermediateEntriesAreMixedUnderATriStateRoot)
{
    shelltest::ScratchSession session;
    ShellStarted started;
    const QString deep = session.mkdir("t/x/y");
    TRootNodeStorage s;
    s.Data.CheckType = ctTriStateCheckBox;
    check(s, deep);
    Pidl xp(session.root() + "/t/x");
    TNodeStorage* x = s.Find(xp.p, skCheckState);
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(x->Data.CheckState, csMixedNormal);
    EXPECT_EQ(x->Data.CheckType, ctTriStateCheckBox);
}

TEST(NodeStorage, CheckedPathsHoldNoNestedFolderWhateverTheOrder)
{
    shelltest::ScratchSession session;
    ShellStarted started;
    const QString r = session.root();
    for (const char* d : {"x/a/b", "x/A", "x/Music", "x/Music2", "x/m", "x/gone", "x/virt"})
        session.mkdir(d);
    QFile(r + "/x/song.mp3").open(QIODevice::WriteOnly);
    TRootNodeStorage s;
    // "x/a/b" sorts after "x/A" regardless of case but lies inside "x/a".
    for (const char* d : {"x/a", "x/A", "x/a/b", "x/Music", "x/Music2", "x/song.mp3", "x/gone"})
        check(s, r + "/" + d);
    check(s, r + "/x/m", csMixedNormal);     // only exactly checked marks count
    check(s, r + "/x/virt", csCheckedPressed);
    // Computer is not a file-system item; a checked folder below it still counts.
    PItemIDList computer = SpecialFolderPIDL(17);
    s.Store(computer, skCheckState)->Data.CheckState = csCheckedNormal;
    std::free(computer);
    QDir(r + "/x/gone").removeRecursively();  // deleted before the list is asked

    const QStringList paths = s.GetCheckedPaths();
    EXPECT_EQ(paths, (QStringList{r + "/x/A/", r + "/x/a/", r + "/x/Music/", r + "/x/Music2/", r + "/x/song.mp3"}));
}

// The file system's own root checked (the "File System" folder under
// Computer) is a folder like any other: it is returned, and the checked
// folders below it go with it; it is never called gone.
TEST(NodeStorage, TheCheckedFileSystemRootIsReturned)
{
    shelltest::ScratchSession session;
    ShellStarted started;
    const QString r = session.root();
    session.mkdir("x/a");
    TRootNodeStorage s;
    check(s, r + "/x/a");
    check(s, "/");
    EXPECT_EQ(s.GetCheckedPaths(), QStringList{"/"});
    EXPECT_TRUE(s.MissingCheckedItems().empty());
}

TEST(NodeStorage, DropNestedPathsAndOrder)
{
    struct Case {
        QStringList in;
        QStringList kept;
    };
    const Case cases[] = {
        {{"/x/a/b/", "/x/A/", "/x/a/"}, {"/x/A/", "/x/a/"}},
        {{"/Music/", "/Music2/"}, {"/Music/", "/Music2/"}},
        {{"/x/", "/x/"}, {"/x/", "/x/"}},                  // equal paths both stay
        {{"/", "/home/"}, {"/"}},
        {{"/x/a", "/x/a/b/"}, {"/x/a", "/x/a/b/"}},        // a file is nobody's parent
    };
    for (const Case& c : cases) {
        QStringList kept = DropNestedPaths(c.in);
        std::sort(kept.begin(), kept.end(), PathLessForDisplay);
        EXPECT_EQ(kept, c.kept) << c.in.join(' ').toStdString();
    }
}

TEST(NodeStorage, StreamRoundTripsAndDropsVanishedItems)
{
    shelltest::ScratchSession session;
    ShellStarted started;
    const QString r = session.root();
    session.mkdir("s/keep/deep");
    session.mkdir("s/gone/below");
    TRootNodeStorage s;
    TNodeStorage* deep = check(s, r + "/s/keep/deep");
    deep->Data.Columns.Widths = {120, 80};
    deep->Data.Columns.Positions = {1, 0};
    deep->Data.Columns.Visible = {1, 0};
    deep->Data.Columns.Reserved[1] = -7;
    deep->Data.Tail = {9, 0x1234, -2, int64_t(0x0102030405060708), 77};
    check(s, r + "/s/gone/below");
    check(s, r + "/s/gone");

    const QByteArray bytes = save(s);
    TRootNodeStorage loaded;
    QBuffer in;
    in.setData(bytes);
    in.open(QIODevice::ReadOnly);
    loaded.LoadFromStream(&in, 0, true);
    EXPECT_TRUE(loaded.HasStoredData());
    EXPECT_EQ(save(loaded), bytes);  // byte for byte
    Pidl dp(r + "/s/keep/deep");
    TNodeStorage* again = loaded.Find(dp.p, skCheckState);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->Data.Columns.Widths, deep->Data.Columns.Widths);
    EXPECT_EQ(again->Data.Tail.Wide, deep->Data.Tail.Wide);

    // An item deleted in between is dropped on load with its subtree.
    QDir(r + "/s/gone").removeRecursively();
    TRootNodeStorage pruned;
    in.seek(0);
    pruned.LoadFromStream(&in, 0, true);
    EXPECT_EQ(pruned.GetCheckedPaths(), QStringList{r + "/s/keep/deep/"});

    // Assign copies the whole tree (all but the tail nothing reads).
    TRootNodeStorage copy;
    copy.Assign(loaded);
    TNodeStorage* copied = copy.Find(dp.p, skCheckState);
    ASSERT_NE(copied, nullptr);
    EXPECT_EQ(copied->Data.Columns.Positions, deep->Data.Columns.Positions);
    EXPECT_EQ(copy.GetCheckedPaths(), loaded.GetCheckedPaths());

    // Every cut of the stream fails its load and leaves the storage empty.
    for (qsizetype cut : {qsizetype(3), qsizetype(10), bytes.size() / 2, bytes.size() - 1}) {
        TRootNodeStorage bad;
        QBuffer b;
        b.setData(bytes.left(cut));
        b.open(QIODevice::ReadOnly);
        EXPECT_THROW(bad.LoadFromStream(&b, 0, true), EStreamError) << cut;
        EXPECT_FALSE(bad.HasStoredData());
        EXPECT_TRUE(bad.GetCheckedPaths().isEmpty());
    }
}

TEST(NodeStorage, HostileCountsAndListsFailTheLoad)
{
    shelltest::ScratchSession session;
    ShellStarted started;
    auto entryHead = [](QByteArray pidl) {
        QByteArray b;
        const int32_t v = 6, n = int32_t(pidl.size());
        b.append(reinterpret_cast<const char*>(&v), 4);
        b.append(reinterpret_cast<const char*>(&n), 4);
        b.append(pidl);
        return b;
    };
    const QByteArray desktop(2, '\0');
    struct Case {
        const char* what;
        QByteArray bytes;
    };
    QByteArray hugeCount = entryHead(desktop);
    hugeCount.append('\1');
    hugeCount.append(QByteArray::fromHex("06000000ffffff7f"));  // child list: version, 2^31-1 entries
    QByteArray notDesktop = entryHead(QByteArray::fromHex("03000100"));  // a bad item
    QByteArray badVersion = QByteArray::fromHex("07000000");
    QByteArray hugeWidths = entryHead(desktop);
    hugeWidths.append(QByteArray::fromHex("00" "01" "0200" "ffffff7f"));
    const Case cases[] = {
        {"child count beyond the stream", hugeCount},
        {"invalid item list", notDesktop},
        {"unknown version", badVersion},
        {"column count beyond the stream", hugeWidths},
    };
    for (const Case& c : cases) {
        TRootNodeStorage s;
        QBuffer b;
        b.setData(c.bytes);
        b.open(QIODevice::ReadOnly);
        EXPECT_THROW(s.LoadFromStream(&b, 0, true), EStreamError) << c.what;
    }
}

TEST(NodeStorage, ARenameOntoAStaleNameKeepsTheRenamedMarks)
{
    // Marks left from a folder deleted outside must not outlive a rename onto
    // its name: the item there now is the renamed one, with its own marks.
    shelltest::ScratchSession session;
    ShellStarted started;
    const QString r = session.root();
    session.mkdir("n/a/x");
    session.mkdir("n/b/y");
    TRootNodeStorage s;
    check(s, r + "/n/a/x");
    check(s, r + "/n/b/y");
    ASSERT_TRUE(QDir(r + "/n/b").removeRecursively());
    Pidl oldA(r + "/n/a");
    ASSERT_TRUE(QDir().rename(r + "/n/a", r + "/n/b"));
    Pidl newA(r + "/n/b");
    s.ChangePIDL(oldA.p, newA.p);
    EXPECT_EQ(s.GetCheckedPaths(), QStringList{r + "/n/b/x/"});
}

TEST(NodeStorage, DroppingAFoldersColumnLayoutKeepsTheMarksBelowIt)
{
    // A folder's stored columns and the check marks inside it are separate
    // things: forgetting the columns must not uncheck anything.
    shelltest::ScratchSession session;
    ShellStarted started;
    const QString r = session.root();
    session.mkdir("f/x");
    TRootNodeStorage s;
    Pidl folder(r + "/f");
    ASSERT_NE(s.Store(folder.p, skColumnLayout), nullptr);
    check(s, r + "/f/x");
    s.Delete(folder.p, skColumnLayout, false, false);
    EXPECT_EQ(s.GetCheckedPaths(), QStringList{r + "/f/x/"});
    EXPECT_EQ(s.Find(folder.p, skColumnLayout), nullptr);

    // Unchecking a folder still takes the marks stored below it.
    check(s, r + "/f");
    s.Delete(folder.p, skCheckState, false, false);
    EXPECT_TRUE(s.GetCheckedPaths().isEmpty());
}

// Another program renames, moves or removes checked items while no one
// tells the storage, also after the marks were loaded from a saved stream:
// each is found again by what it is on disk, under its new name or in the
// folder it was moved to near its old one (under its own name), with the
// marks below it; one moved further away, or renamed on the way, or gone is
// named as missing rather than dropped without a word.
TEST(NodeStorage, CheckedItemsRenamedFromOutsideAreFoundAgain)
{
    shelltest::ScratchSession session;
    ShellStarted started;
    const QString r = session.root();
    const auto mv = [&](const char* from, const char* to) {
        ASSERT_TRUE(QDir().rename(r + "/" + from, r + "/" + to)) << from;
    };
    struct Case {
        const char* name;
        QStringList checks;
        std::function<void()> fromOutside;
        QStringList paths, missing;  // below the scratch root
        bool loaded = false;         // the marks come from a saved stream
    };
    const Case cases[] = {
        {"renamed in its folder", {"m/a", "m/b"}, [&] { mv("m/a", "m/a2"); }, {"m/a2/", "m/b/"}, {}},
        {"a folder above renamed", {"m/a/in"}, [&] { mv("m/a", "m/z"); }, {"m/z/in/"}, {}},
        {"two names swapped",
         {"m/a/in", "m/b"},
         [&] { mv("m/a", "m/t"), mv("m/b", "m/a"), mv("m/t", "m/b"); },
         {"m/a/", "m/b/in/"},
         {}},
        {"renamed after loading", {"m/a", "m/b"}, [&] { mv("m/a", "m/a2"); }, {"m/a2/", "m/b/"}, {}, true},
        {"moved after loading", {"m/a/in"}, [&] { mv("m/a", "a"); }, {"a/in/"}, {}, true},
        {"renamed to a hidden name", {"m/a"}, [&] { mv("m/a", "m/.a"); }, {"m/.a/"}, {}},
        {"moved into a folder above it", {"m/a", "m/b"}, [&] { mv("m/a", "a"); }, {"a/", "m/b/"}, {}},
        {"moved and renamed", {"m/a", "m/b"}, [&] { mv("m/a", "elsewhere"); }, {"m/b/"}, {"m/a/"}},
        {"moved into a folder beside it", {"m/a/in"}, [&] { mv("m/a", "m/b/a"); }, {"m/b/a/in/"}, {}},
        {"moved beyond the folders looked in",
         {"m/a", "m/b"},
         [&] { session.mkdir("far/away"), mv("m/a", "far/away/a"); },
         {"m/b/"},
         {"m/a/"}},
        {"removed", {"m/a/in"}, [&] { QDir(r + "/m/a").removeRecursively(); }, {}, {"m/a/in/"}},
        {"removed inside a checked folder", {"m/a", "m/a/in"}, [&] { QDir(r + "/m/a/in").removeRecursively(); },
         {"m/a/"}, {}},
        {"replaced by a new folder of that name",
         {"m/a"},
         [&] { QDir(r + "/m/a").removeRecursively(), session.mkdir("m/a"); },
         {"m/a/"},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(r + "/m").removeRecursively();
        QDir(r + "/elsewhere").removeRecursively();
        QDir(r + "/far").removeRecursively();
        QDir(r + "/a").removeRecursively();
        session.mkdir("m/a/in");
        session.mkdir("m/b");
        TRootNodeStorage s;
        {
            TRootNodeStorage checked;
            for (const QString& path : c.checks)
                check(c.loaded ? checked : s, r + "/" + path);
            if (c.loaded) {
                QBuffer in;
                in.setData(save(checked));
                in.open(QIODevice::ReadOnly);
                s.LoadFromStream(&in, 0, true);
            }
        }
        c.fromOutside();
        QStringList expected, missing;
        for (const QString& p : c.paths)
            expected << r + "/" + p;
        EXPECT_EQ(s.GetCheckedPaths(), expected);
        for (const auto& m : s.MissingCheckedItems())
            missing << m.Path.mid(r.size() + 1);
        EXPECT_EQ(missing, c.missing);
        // The marks are found under the new names too, not only listed.
        for (const QString& p : c.paths) {
            Pidl now(r + "/" + p);
            TNodeStorage* e = s.Find(now.p, skCheckState);
            EXPECT_TRUE(e && e->Data.CheckState == csCheckedNormal) << p.toStdString();
        }
    }
}
