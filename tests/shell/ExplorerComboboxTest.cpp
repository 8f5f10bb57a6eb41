// The path box over scratch folders: following a linked explorer tree and
// moving it, typed paths (a folder, a missing part, a file opened through a
// recording xdg-open), Ctrl+Backspace, the inactive box, and both
// drop-downs driven from inside their loops.
#include <gtest/gtest.h>

#include "ShellTestSupport.h"
#include "shell/ExplorerCombobox.h"
#include "shell/ExplorerListview.h"
#include "shell/PopupDropDowns.h"
#include "shell/ShCommonObjects.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QRegularExpression>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdlib>
#include <iterator>

#include <fcntl.h>
#include <unistd.h>
#include <sys/stat.h>
#include <ctime>

// This file's helpers keep to a namespace of their own: the suite is
// compiled in one unit with other files of its folder, whose helpers
// may share their names.
namespace explorer_combobox_test {

using shelltest::nodeOf;
using shelltest::ShellStarted;

namespace {

void touch(const QString& path)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("x");
}

// Runs f once inside the drop-down's loop, the next time it opens.
void whenOpen(TDropDownWnd* drop, std::function<void()> f)
{
    drop->OnRollDownInit = [drop, f](TDropDownWnd*) {
        // Copied out first: clearing the handler destroys this lambda.
        auto run = f;
        TDropDownWnd* d = drop;
        d->OnRollDownInit = {};
        QTimer::singleShot(0, qApp, run);
    };
}

QString shownPath(TCustomVXExplorerCombobox& box)
{
    return box.SelectedNamespace() ? box.SelectedNamespace()->GetNameParseAddress() : QString();
}

QString selectedPath(TCustomVXExplorerTree& tree)
{
    PDataNode node = tree.GetFirstSelected();
    TNamespace* ns = node ? tree.NodeNamespace(node) : nullptr;
    return ns ? ns->GetNameParseAddress() : QString();
}

QStringList listTexts(TPopupAutoCompleteTree* tree)
{
    QStringList out;
    for (PDataNode n = tree->GetFirstChild(tree->RootNode()); n; n = tree->GetNextSibling(n))
        out << tree->GetText(n);
    return out;
}

// Sends mouse events to the list's viewport at the middle of node's row:
// the mouse moves there without a button (hover) and, for a click, is
// pressed and released.
void atRow(TBaseDataTree* tree, PDataNode node, bool click)
{
    ASSERT_TRUE(node);
    const QPoint p = tree->GetDisplayRect(node, NoColumn, true).center();
    const QPointF global = tree->viewport()->mapToGlobal(QPointF(p));
    QWidget* viewport = tree->viewport();
    QMouseEvent move(QEvent::MouseMove, QPointF(p), global, Qt::NoButton, Qt::NoButton, {});
    QCoreApplication::sendEvent(viewport, &move);
    if (!click)
        return;
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(p), global, Qt::LeftButton, Qt::LeftButton, {});
    QCoreApplication::sendEvent(viewport, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(p), global, Qt::LeftButton, Qt::NoButton, {});
    QCoreApplication::sendEvent(viewport, &release);
}

PDataNode nthRow(TBaseDataTree* tree, int n)
{
    PDataNode node = tree->GetFirstChild(tree->RootNode());
    while (node && n-- > 0)
        node = tree->GetNextSibling(node);
    return node;
}

struct Scratch {
    shelltest::ScratchSession session;
    QString dir;
    Scratch()
    {
        dir = session.mkdir("music");
        session.mkdir("music/Live/Encores");
        session.mkdir("music/Albums");
        session.mkdir("music/albums old");
        touch(dir + "/notes.txt");
        touch(dir + "/Live/one.mp3");
    }
};

struct Box {
    QWidget window;
    TVXExplorerCombobox* box;
    Box()
    {
        window.setGeometry(50, 50, 420, 300);
        box = new TVXExplorerCombobox(&window);
        box->move(10, 10);
        window.show();
        box->SetActive(true);
        box->Edit()->setFocus();
        // A folder's first reading is taken in on the key that starts it,
        // however busy the machine: these cases are about what the list
        // offers once read (the reading away from the key has its own).
        box->AutoCompleteDropDown()->Tree()->FirstKeyWait = std::chrono::minutes(1);
    }
};

// A box showing the scratch folder's "Live".
struct BoxOnLive {
    Scratch s;
    ShellStarted started;
    Box b;
    BoxOnLive() { EXPECT_TRUE(b.box->SetSelectedPath(s.dir + "/Live")); }
};

// Each opening of the drop-down counts once and is closed again with Esc.
void countOpenings(TDropDownWnd* drop, QWidget* edit, int& count)
{
    drop->OnRollDownInit = [&count, edit](TDropDownWnd*) {
        ++count;
        QTimer::singleShot(0, qApp, [edit] { QTest::keyClick(edit, Qt::Key_Escape); });
    };
}

// A box showing the scratch folder, and its completion list.
struct ListOnScratch {
    Scratch s;
    ShellStarted started;
    Box b;
    TPopupAutoCompleteTree* tree = b.box->AutoCompleteDropDown()->Tree();
    ListOnScratch() { EXPECT_TRUE(b.box->SetSelectedPath(s.dir)); }
};

// The same, counting the items the list's engine makes (its add-item
// handler sees each) and whether the handler was ever called away from the
// list's thread.
struct CompletionOnScratch : ListOnScratch {
    int listed = 0;
    bool offThread = false;
    CompletionOnScratch()
    {
        tree->AutoCompleteEngine()->OnAutoCompleteAddItem = [this](TCustomVXShellAutoComplete*, TNamespace*, bool&,
                                                                   bool&) {
            ++listed;
            offThread = offThread || QThread::currentThread() != tree->thread();
        };
    }
    // The rows of folder's own entries, without the mounts offered after them.
    QStringList offeredIn(const QString& folder) const
    {
        return listTexts(tree).filter(QRegularExpression("^" + QRegularExpression::escape(folder + "/")));
    }
    // What a fresh reading of folder offers.
    static QStringList freshReading(const QString& folder)
    {
        TVXShellAutoComplete fresh;
        fresh.SetCurrentDir(folder + "/");
        fresh.Refresh();
        return fresh.GetStrings();
    }
};

} // namespace

TEST(ExplorerCombobox, FollowsAndMovesALinkedTree)
{
    Scratch s;
    ShellStarted started;
    TVXExplorerTree tree;
    tree.resize(300, 400);
    tree.SetActive(true);
    tree.show();
    ASSERT_TRUE(tree.BrowseTo(s.dir));
    Box b;
    b.box->SetLinkedTree(&tree);
    EXPECT_EQ(shownPath(*b.box), s.dir);
    EXPECT_EQ(b.box->Edit()->text(), "music");
    EXPECT_EQ(b.box->GetImageIndex(), b.box->SelectedNamespace()->GetIconIndex(false, 16, true));
    EXPECT_GE(b.box->GetImageIndex(), 0);

    // The tree moves: the box follows.
    ASSERT_TRUE(tree.BrowseTo(s.dir + "/Live"));
    EXPECT_EQ(shownPath(*b.box), s.dir + "/Live");

    // Enter on a typed folder moves the tree, and the text is selected.
    b.box->Edit()->setText(s.dir + "/Albums");
    QTest::keyClick(b.box->Edit(), Qt::Key_Return);
    EXPECT_EQ(shownPath(*b.box), s.dir + "/Albums");
    EXPECT_EQ(selectedPath(tree), s.dir + "/Albums");
    EXPECT_EQ(b.box->Edit()->selectedText(), "Albums");

    // A change link with the folder already shown changes nothing.
    int changes = 0;
    b.box->OnPathChange = [&](TCustomVXExplorerCombobox*, TNamespace*) { ++changes; };
    b.box->ChangeLinkChanging(&tree, b.box->SelectedNamespace()->AbsolutePIDL());
    EXPECT_EQ(changes, 0);

    // A destroyed tree leaves no link behind.
    b.box->SetLinkedTree(nullptr);
    EXPECT_EQ(b.box->LinkedTree(), nullptr);
}

TEST(ExplorerCombobox, TypedPathsMissingPartsFilesAndCtrlBackspace)
{
    Scratch s;
    ShellStarted started;
    shelltest::RecordingOpener opener(s.session);
    shelltest::Reports reports;
    Box b;
    TComboEdit* edit = b.box->Edit();

    // The third folder below the scratch folder is missing: the warning
    // names the path and the selection starts at that folder.
    const QString typed = s.dir + "/Live/Missing/deeper";
    edit->setText(typed);
    QTest::keyClick(edit, Qt::Key_Return);
    ASSERT_EQ(reports.texts.size(), 1);
    EXPECT_EQ(reports.texts[0], "\"" + typed + "\" can not be found. Please check the spelling and try again.");
    EXPECT_EQ(edit->selectionStart(), int((s.dir + "/Live/").size()));
    EXPECT_EQ(edit->selectedText(), "Missing/deeper");

    // An invalid-path handler takes the place of the warning.
    QStringList invalid;
    b.box->OnInvalidPath = [&](TCustomVXExplorerCombobox*, const QString& path) { invalid << path; };
    edit->setText("nowhere/at/all");
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_EQ(invalid, QStringList{"nowhere/at/all"});
    EXPECT_EQ(reports.texts.size(), 1);
    EXPECT_EQ(edit->selectedText(), "nowhere/at/all");

    // An existing file opens through xdg-open: nothing selected, the
    // documents icon, the text kept and selected.
    ASSERT_TRUE(b.box->SetSelectedPath(s.dir));
    const QString file = s.dir + "/notes.txt";
    edit->setText(file);
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_EQ(b.box->SelectedNamespace(), nullptr);
    EXPECT_EQ(b.box->GetImageIndex(), DefaultSystemImageIndex(4));
    EXPECT_EQ(edit->text(), file);
    EXPECT_EQ(edit->selectedText(), file);
    const QStringList opened = opener.waitForLines(1);
    ASSERT_EQ(opened.size(), 1);
    EXPECT_TRUE(opened[0].endsWith("/music/notes.txt")) << opened[0].toStdString();
    // A named pipe is no file to open: nothing reaches the opener.
    const QString pipe = s.dir + "/pipe";
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    edit->setText(pipe);
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_EQ(opener.waitForLines(2, 1500).size(), 1);

    // A name under the Desktop or the computer folder, in any case.
    edit->setText("file system");
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_EQ(shownPath(*b.box), "/");

    // Ctrl+Backspace drops the last folder and opens no list.
    struct Case {
        QString before, after;
    };
    const Case cases[] = {{"/usr/share/", "/usr/"}, {"/usr/share", "/usr/"}, {"/usr", "/"}, {"/", "/"}, {"name", ""}};
    for (const Case& c : cases) {
        edit->setText(c.before);
        QTest::keyClick(edit, Qt::Key_Backspace, Qt::ControlModifier);
        EXPECT_EQ(edit->text(), c.after) << c.before.toStdString();
        EXPECT_EQ(edit->cursorPosition(), int(c.after.size()));
        EXPECT_FALSE(edit->hasSelectedText());
    }
    QCoreApplication::processEvents();
    EXPECT_FALSE(b.box->AutoCompleteDropDown()->DropState() & dsDropped);
}

// "." and ".." in a typed path are taken out as the kernel resolves them (a
// ".." after a link leaves the link's target); only a folder becomes the
// folder shown, never a named pipe or a device.
TEST(ExplorerCombobox, TypedPathsAreCleanedAndOnlyFoldersAreShown)
{
    Scratch s;
    ShellStarted started;
    shelltest::Reports reports;
    const QString other = QFileInfo(s.session.mkdir("other/deep")).canonicalFilePath();
    ASSERT_TRUE(QFile::link(other, s.dir + "/Live/jump"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(s.dir + "/pipe").constData(), 0600), 0);
    Box b;
    TComboEdit* edit = b.box->Edit();

    struct Case {
        QString typed, shown;
    };
    const Case cases[] = {
        {s.dir + "/Live/../Albums", s.dir + "/Albums"},
        {s.dir + "/./Live//Encores/.", s.dir + "/Live/Encores"},
        {s.dir + "/Live/jump/..", QFileInfo(other).path()},
        {s.dir + "/Live/jump/../deep/../..", QFileInfo(QFileInfo(other).path()).path()},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(b.box->SetSelectedPath(s.dir));
        edit->setText(c.typed);
        QTest::keyClick(edit, Qt::Key_Return);
        EXPECT_EQ(shownPath(*b.box), c.shown) << c.typed.toStdString();
    }
    EXPECT_EQ(reports.texts, QStringList{});

    // A ".." after a file, a pipe or a device node: reported, and the box
    // keeps its folder.
    ASSERT_TRUE(b.box->SetSelectedPath(s.dir + "/Albums"));
    const QString refused[] = {s.dir + "/notes.txt/../Live", s.dir + "/pipe", "/dev/null", s.dir + "/Live/../pipe"};
    for (const QString& typed : refused) {
        edit->setText(typed);
        QTest::keyClick(edit, Qt::Key_Return);
        EXPECT_EQ(shownPath(*b.box), s.dir + "/Albums") << typed.toStdString();
        EXPECT_EQ(reports.texts.size() ? reports.texts.last() : QString(),
                  "\"" + typed + "\" can not be found. Please check the spelling and try again.");
    }
    EXPECT_EQ(reports.texts.size(), int(std::size(refused)));
}

// A typed path that is there but out of reach (inside a folder without
// search permission) is not called missing: the message says it can't be
// opened and why, as a path or as a name below the folder shown. One that is
// missing is still called so, and the selection starts at the first part the
// box cannot take in either case.
TEST(ExplorerCombobox, APathOutOfReachIsNotCalledMissing)
{
    Scratch s;
    ShellStarted started;
    shelltest::Reports reports;
    s.session.mkdir("music/locked/inside");
    touch(s.dir + "/locked/song.mp3");
    const QString locked = s.dir + "/locked";
    const QFileDevice::Permissions before = QFile::permissions(locked);
    ASSERT_TRUE(QFile::setPermissions(locked, before & ~(QFileDevice::ExeOwner | QFileDevice::ExeUser)));
    struct Restore {
        QString path;
        QFileDevice::Permissions mode;
        ~Restore() { QFile::setPermissions(path, mode); }
    } restore{locked, before};
    shelltest::PermissionBitsHold bits;  // root obeys the bits on this thread
    if (!bits.active())
        GTEST_SKIP() << "permission bits cannot be made to hold for this process";
    Box b;
    TComboEdit* edit = b.box->Edit();
    ASSERT_TRUE(b.box->SetSelectedPath(s.dir + "/Albums"));

    const QString unreachable = "\"%1\" can't be opened: Permission denied.";
    const QString missing = "\"%1\" can not be found. Please check the spelling and try again.";
    struct Case {
        QString typed, message, selected;
    };
    const Case cases[] = {
        {locked + "/inside", unreachable, "inside"},
        {locked + "/inside/deeper", unreachable, "inside/deeper"},
        {locked + "/song.mp3", unreachable, "song.mp3"},
        {"../locked/inside", unreachable, "inside"},
        {s.dir + "/Live/Missing", missing, "Missing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        reports.texts.clear();
        edit->setText(c.typed);
        QTest::keyClick(edit, Qt::Key_Return);
        EXPECT_EQ(reports.texts.join(u'\n').toStdString(), c.message.arg(c.typed).toStdString());
        EXPECT_EQ(edit->selectedText(), c.selected);
        EXPECT_EQ(shownPath(*b.box), s.dir + "/Albums");
    }
}

// A typed name without a leading "/" is a folder below the one shown, never
// one below the program's working folder; one that is not there is reported.
TEST(ExplorerCombobox, TypedNamesAreTakenInTheFolderShown)
{
    Scratch s;
    ShellStarted started;
    shelltest::Reports reports;
    const QString elsewhere = s.session.mkdir("elsewhere");
    s.session.mkdir("elsewhere/Albums");
    s.session.mkdir("elsewhere/Stray");
    shelltest::WorkingFolder cwd(elsewhere);
    Box b;
    TComboEdit* edit = b.box->Edit();
    ASSERT_TRUE(b.box->SetSelectedPath(s.dir));

    struct Case {
        QString typed, shown;
    };
    const Case cases[] = {{"Albums", s.dir + "/Albums"}, {"../Live/Encores", s.dir + "/Live/Encores"}};
    for (const Case& c : cases) {
        edit->setText(c.typed);
        QTest::keyClick(edit, Qt::Key_Return);
        EXPECT_EQ(shownPath(*b.box), c.shown) << c.typed.toStdString();
    }
    EXPECT_TRUE(reports.texts.isEmpty());

    // Only the working folder has it: reported, and the box stays where it was.
    edit->setText("Stray");
    QTest::keyClick(edit, Qt::Key_Return);
    ASSERT_EQ(reports.texts.size(), 1);
    EXPECT_EQ(reports.texts[0], "\"Stray\" can not be found. Please check the spelling and try again.");
    EXPECT_EQ(shownPath(*b.box), s.dir + "/Live/Encores");
    EXPECT_EQ(edit->selectedText(), "Stray");

    // Completion takes a typed name in the folder shown too, never in the
    // working folder, which has a "Live" of its own.
    s.session.mkdir("elsewhere/Live/Bootlegs");
    ASSERT_TRUE(b.box->SetSelectedPath(s.dir));
    TPopupAutoCompleteTree* tree = b.box->AutoCompleteDropDown()->Tree();
    tree->AutoComplete("Live/");
    const QStringList all = listTexts(tree);
    EXPECT_TRUE(all.contains(s.dir + "/Live/Encores") && all.contains(s.dir + "/Live/one.mp3"));
    EXPECT_FALSE(all.contains(elsewhere + "/Live/Bootlegs"));
    // The typed name matches in any letter case; the folder is the one of
    // that exact name.
    tree->AutoComplete("Live/ENC");
    EXPECT_EQ(listTexts(tree), QStringList{s.dir + "/Live/Encores"});
    // A folder that is not there lists nothing, not the folder listed last
    // (a name differing in letter case is another folder).
    for (const QString& missing : {QString("live/"), QString("live/enc"), QString("Missing/"), s.dir + "/Missing/"}) {
        tree->AutoComplete("Live/");
        ASSERT_FALSE(listTexts(tree).isEmpty());
        tree->AutoComplete(missing);
        EXPECT_EQ(listTexts(tree), QStringList()) << missing.toStdString();
    }
}

// The listing kept while the user types on in a folder follows the changes
// another program makes to it, even where a change leaves the folder's time
// as it was (a file system that keeps whole seconds, or two), and each
// change costs its own entry, never another reading of the whole folder:
// entries come in where a reading would put them (folders first), and a
// hidden one stays out.
TEST(ExplorerCombobox, CompletionListFollowsTheFolderChanges)
{
    CompletionOnScratch c;
    TPopupAutoCompleteTree* tree = c.tree;
    int& listed = c.listed;
    const QString live = c.s.dir + "/Live";
    const QByteArray liveRaw = QFile::encodeName(live);
    // The folder's time pinned to the start of this second, as a coarse
    // file system would leave it after each change below.
    const timespec pinned[2] = {{::time(nullptr), 0}, {::time(nullptr), 0}};
    const auto pin = [&] { ASSERT_EQ(::utimensat(AT_FDCWD, liveRaw.constData(), pinned, 0), 0); };
        const auto inLive = [&] { return c.offeredIn(live); };
    pin();
    tree->AutoComplete("Live/");
    ASSERT_EQ(inLive(), (QStringList{live + "/Encores", live + "/one.mp3"}));

    struct Change {
        const char* what;
        std::function<void()> make;
        QStringList offered;
        int itemsMade;  // what taking the change in lists
    };
    const Change changes[] = {
        {"added", [&] { touch(live + "/two.mp3"); }, {live + "/Encores", live + "/one.mp3", live + "/two.mp3"}, 1},
        {"folder added", [&] { QDir().mkdir(live + "/Bonus"); },
         {live + "/Bonus", live + "/Encores", live + "/one.mp3", live + "/two.mp3"}, 1},
        {"hidden added", [&] { touch(live + "/.cover.jpg"); },
         {live + "/Bonus", live + "/Encores", live + "/one.mp3", live + "/two.mp3"}, 0},
        {"renamed", [&] { ASSERT_TRUE(QFile::rename(live + "/one.mp3", live + "/uno.mp3")); },
         {live + "/Bonus", live + "/Encores", live + "/two.mp3", live + "/uno.mp3"}, 1},
        {"removed", [&] { ASSERT_TRUE(QDir(live + "/Encores").removeRecursively()); },
         {live + "/Bonus", live + "/two.mp3", live + "/uno.mp3"}, 0},
    };
    for (const Change& c : changes) {
        listed = 0;
        c.make();
        pin();
        // Keys until the watch's news is in: it runs on its own thread.
        EXPECT_TRUE(QTest::qWaitFor([&] {
            tree->AutoComplete("Live/");
            return inLive() == c.offered;
        })) << c.what << ": " << inLive().join(" ").toStdString();
        EXPECT_EQ(listed, c.itemsMade) << c.what << ": the folder was read again";
        tree->AutoComplete("Live/u");
        EXPECT_EQ(inLive().contains(live + "/uno.mp3"), c.offered.contains(live + "/uno.mp3")) << c.what;
    }
    // What the list took in is what a reading of the folder gives.
    EXPECT_EQ(tree->Strings(), c.freshReading(live));
}

// A burst of changes heard between two keys (an archive unpacked, a folder
// emptied, an entry replaced by one of another kind) is taken in without a
// reading of the whole folder, and the list ends as a fresh reading gives it.
TEST(ExplorerCombobox, CompletionListTakesInABurstOfChanges)
{
    CompletionOnScratch c;
    TPopupAutoCompleteTree* tree = c.tree;
    int& listed = c.listed;
    const QString live = c.s.dir + "/Live";
    for (int i = 0; i < 40; ++i)
        touch(live + QString("/old-%1.mp3").arg(i, 2, 10, QChar('0')));
    tree->AutoComplete("Live/");
    ASSERT_GT(listed, 40);
    listed = 0;
    for (int i = 0; i < 30; ++i)
        ASSERT_TRUE(QFile::remove(live + QString("/old-%1.mp3").arg(i, 2, 10, QChar('0'))));
    for (int i = 0; i < 30; ++i)
        touch(live + QString("/new-%1.mp3").arg(i, 2, 10, QChar('0')));
    ASSERT_TRUE(QFile::rename(live + "/old-30.mp3", live + "/Renamed.mp3"));
    ASSERT_TRUE(QFile::remove(live + "/old-31.mp3"));
    ASSERT_TRUE(QDir().mkdir(live + "/old-31.mp3"));  // a file made a folder
    touch(live + "/.hidden");
    const QStringList expected = c.freshReading(live);
    EXPECT_TRUE(QTest::qWaitFor([&] {
        tree->AutoComplete("Live/");
        return tree->Strings() == expected;
    })) << tree->Strings().join(" ").toStdString();
    // The entries made and the folder made again, not the whole folder,
    // each shown to the handler on the list's own thread.
    EXPECT_LE(listed, 32);
    EXPECT_FALSE(c.offThread);
    tree->AutoComplete("Live/ol");
    QStringList old = expected.filter(QRegularExpression("/Live/old"));
    EXPECT_EQ(listTexts(tree), old);
    EXPECT_EQ(old.first(), live + "/old-31.mp3") << "folders first";
}

// After a burst of renames, and after a single one, each prefix offers
// exactly the entries whose names start with it in any case, in the
// folder's order: a name renamed away is gone, the new one is there, and
// names that are prefixes of one another or differ only in case all count.
TEST(ExplorerCombobox, CompletionListOffersEveryMatchOfAPrefixAfterRenames)
{
    CompletionOnScratch c;
    TPopupAutoCompleteTree* tree = c.tree;
    const QString live = c.s.dir + "/Live";
    for (const char* name : {"Alpha.mp3", "alpha2.mp3", "ALP", "b.mp3", "beta", "\u00c9t\u00e9.mp3", "\u00e9t\u00e92", "z"})
        touch(live + "/" + QString::fromUtf8(name));
    for (int i = 0; i < 40; ++i)
        touch(live + QString("/track-%1.mp3").arg(i, 2, 10, QChar('0')));
    tree->AutoComplete("Live/");
    ASSERT_EQ(tree->Strings(), c.freshReading(live));
    const QStringList typed{"Live/",          "Live/a",    "Live/AL",      "Live/alpha", "Live/alpha2", "Live/alpha.",
                            "Live/alp",       "Live/b",    "Live/r",       "Live/Re",    "Live/renamed-1", "Live/t",
                            "Live/track-3",   "Live/\u00e9", "Live/\u00c9T", "Live/x",  "Live/z",      "Live/zz"};
    const auto offersEveryMatch = [&](const char* after) {
        const QStringList fresh = c.freshReading(live);
        ASSERT_TRUE(QTest::qWaitFor([&] {
            tree->AutoComplete("Live/");
            return !tree->ListedFolderChangeHeard() && tree->Strings() == fresh;
        })) << after;
        for (const QString& t : typed) {
            const QString full = live + "/" + t.mid(5);
            tree->AutoComplete(t);
            QStringList expected;
            for (const QString& s : fresh)
                if (s.toLower().startsWith(full.toLower()))
                    expected << s;
            EXPECT_EQ(c.offeredIn(live), expected) << after << ", typed " << t.toStdString();
        }
    };
    offersEveryMatch("as read");
    // More than are taken in one by one.
    for (int i = 0; i < 30; ++i)
        ASSERT_TRUE(QFile::rename(live + QString("/track-%1.mp3").arg(i, 2, 10, QChar('0')),
                                  live + QString(i % 2 ? "/Renamed-%1.mp3" : "/alPHA-%1").arg(i)));
    offersEveryMatch("a burst of renames");
    ASSERT_TRUE(QFile::rename(live + "/b.mp3", live + "/alpha.mp3"));
    offersEveryMatch("one rename");
    ASSERT_TRUE(QFile::rename(live + "/Renamed-11.mp3", live + "/zz"));
    ASSERT_TRUE(QFile::remove(live + "/Alpha.mp3"));
    offersEveryMatch("a rename and a removal");
}

// A folder read again (another folder took its name; more changes came than
// the list holds) is read away from the key: the key is answered at once
// from the last complete list, and the list, its rows and the row chosen
// follow when the new reading is in, with nothing of the folder that went.
// A box closed while a reading is under way waits for nothing it frees.
TEST(ExplorerCombobox, CompletionListReadsAFolderAgainAwayFromTheKey)
{
    CompletionOnScratch c;
    const QString live = c.s.dir + "/Live";
    c.tree->AutoComplete("Live/");
    const QStringList before{live + "/Encores", live + "/one.mp3"};
    ASSERT_EQ(c.offeredIn(live), before);
    const auto replaceLive = [&](const QString& keptAs, const QStringList& files) {
        ASSERT_TRUE(QFile::rename(live, keptAs));
        ASSERT_TRUE(QDir().mkdir(live));
        for (const QString& f : files)
            touch(live + "/" + f);
    };
    replaceLive(c.s.dir + "/Live.1", {"one.mp3", "two.mp3"});
    ASSERT_TRUE(QDir().mkdir(live + "/Fresh"));
    c.listed = 0;
    c.tree->AutoComplete("Live/");
    EXPECT_EQ(c.offeredIn(live), before);
    EXPECT_TRUE(c.tree->ListedFolderChangeHeard());
    EXPECT_EQ(c.listed, 0);
    c.tree->SetSelected(nthRow(c.tree, 1), true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !c.tree->ListedFolderChangeHeard(); }));
    EXPECT_EQ(c.offeredIn(live), (QStringList{live + "/Fresh", live + "/one.mp3", live + "/two.mp3"}));
    ASSERT_TRUE(c.tree->GetFirstSelected());
    EXPECT_EQ(c.tree->GetText(c.tree->GetFirstSelected()), live + "/one.mp3");
    EXPECT_EQ(c.tree->Strings(), c.freshReading(live));
    EXPECT_EQ(c.listed, 3);
    EXPECT_FALSE(c.offThread);

    replaceLive(c.s.dir + "/Live.2", {"three.mp3"});
    c.tree->AutoComplete("Live/");
    EXPECT_TRUE(c.tree->ListedFolderChangeHeard());
}

// A folder typed into for the first time is read away from the key: the key
// answers at once with what has been read so far, never with an entry that
// is not there, and the rows gain the rest when it comes, without a key.
TEST(ExplorerCombobox, CompletionListReadsANewFolderAwayFromTheKey)
{
    ListOnScratch l;
    TPopupAutoCompleteTree* tree = l.tree;
    tree->FirstKeyWait = std::chrono::milliseconds(0);
    const QString big = l.s.session.mkdir("music/big");
    for (int i = 0; i < 3000; ++i)
        touch(big + QString("/t-%1.mp3").arg(i, 4, 10, QChar('0')));
    const QStringList whole = CompletionOnScratch::freshReading(big);
    const QStringList expected = whole.filter(QRegularExpression("^" + QRegularExpression::escape(big) + "/t-1"));
    ASSERT_EQ(expected.size(), 1000);

    tree->AutoComplete("big/t-1");
    EXPECT_TRUE(tree->Reading());
    for (const QString& shown : listTexts(tree))
        EXPECT_TRUE(expected.contains(shown)) << shown.toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !tree->Reading(); }));
    EXPECT_EQ(listTexts(tree), expected);
    EXPECT_EQ(tree->Strings(), whole);
}

// A long list is made a slice of rows at a time from the event loop: the
// key answers with the first rows, and the rest follow without a key, in
// order, also after a shorter list in between.
TEST(ExplorerCombobox, CompletionListMakesTheRowsOfALongListAwayFromTheKey)
{
    ListOnScratch l;
    TPopupAutoCompleteTree* tree = l.tree;
    tree->FirstKeyWait = std::chrono::seconds(30);
    const QString big = l.s.session.mkdir("music/big");
    ASSERT_EQ(qmtest::run("sh", {"-c", QString("cd '%1' && seq -w 1 12000 | sed 's/.*/t-&.mp3/' | xargs touch").arg(big)})
                  .exitCode,
              0);
    const QStringList whole = CompletionOnScratch::freshReading(big);
    // The folder's entries and the engine's own few beyond them.
    ASSERT_EQ(whole.filter("/t-").size(), 12000);
    tree->AutoComplete("big/");
    EXPECT_EQ(tree->RowCount(), uint32_t(whole.size()));
    EXPECT_LT(tree->GetChildCount(tree->RootNode()), 12000u);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !tree->RowsPending(); }));
    EXPECT_EQ(listTexts(tree), whole);
    tree->AutoComplete("big/t-0001");
    EXPECT_EQ(tree->GetChildCount(tree->RootNode()), 10u);
    tree->AutoComplete("big/");
    EXPECT_TRUE(tree->RowsPending());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !tree->RowsPending(); }));
    EXPECT_EQ(listTexts(tree), whole);
}

// A recursive listing is read away from the key as well, and ends as the
// engine lists it, the add-item handler's Allow and Terminate (which ends
// the listing of the folder being walked, not of the folders around it)
// included, each asked on the list's own thread.
TEST(ExplorerCombobox, CompletionListReadsARecursiveListingAwayFromTheKey)
{
    CompletionOnScratch c;
    const QString live = c.s.dir + "/Live";
    for (const char* name : {"e1.mp3", "e2.mp3", "e3.mp3"})
        touch(live + "/Encores/" + name);
    const TVXAutoCompleteAddItem handler = [](TCustomVXShellAutoComplete*, TNamespace* item, bool& allow,
                                              bool& terminate) {
        const QString path = item->GetNameParseAddress();
        allow = !path.endsWith("/notes.txt");
        terminate = path.endsWith("/Encores/e1.mp3");
    };
    TVXShellAutoComplete fresh;
    // Not the computer folder: recursive, that would be the whole disk.
    fresh.Contents = accCurrentDir | accFileSysDirs | accFileSysFiles | accRecursive;
    fresh.OnAutoCompleteAddItem = handler;
    fresh.SetCurrentDir(c.s.dir + "/");
    fresh.Refresh();
    const QStringList expected = fresh.GetStrings();
    ASSERT_TRUE(expected.contains(live + "/Encores/e1.mp3") && !expected.contains(live + "/Encores/e2.mp3") &&
                expected.contains(live + "/Encores") && expected.contains(live + "/one.mp3") &&
                !expected.contains(c.s.dir + "/notes.txt"))
        << expected.join(" ").toStdString();

    TVXShellAutoComplete* engine = c.tree->AutoCompleteEngine();
    engine->Contents = fresh.Contents;
    const TVXAutoCompleteAddItem counting = engine->OnAutoCompleteAddItem;
    engine->OnAutoCompleteAddItem = [&](TCustomVXShellAutoComplete* sender, TNamespace* item, bool& allow,
                                        bool& terminate) {
        counting(sender, item, allow, terminate);
        handler(sender, item, allow, terminate);
    };
    c.tree->FirstKeyWait = std::chrono::milliseconds(0);
    c.tree->AutoComplete(c.s.dir + "/");
    EXPECT_EQ(c.listed, 0) << "read on the key";
    ASSERT_TRUE(QTest::qWaitFor([&] { return !c.tree->Reading(); }));
    EXPECT_EQ(c.tree->Strings(), expected);
    EXPECT_EQ(listTexts(c.tree), expected);
    EXPECT_FALSE(c.offThread);
}

// A list that could not open for want of a match while the folder was still
// being read is not told the folder has none: it opens when the rest brings
// one, unless the text typed has changed meanwhile.
TEST(ExplorerCombobox, CompletionListOpensWhenTheRestOfAFolderBringsAMatch)
{
    Scratch s;
    ShellStarted started;
    Box b;
    QApplication::setActiveWindow(&b.window);
    if (!QTest::qWaitForWindowActive(&b.window))
        GTEST_SKIP() << "the window cannot be made active here";
    TComboEdit* edit = b.box->Edit();
    TPopupAutoCompleteDropDown* list = b.box->AutoCompleteDropDown();
    list->Tree()->FirstKeyWait = std::chrono::milliseconds(0);
    edit->setFocus();
    for (const char* folder : {"music/big", "music/big2"}) {
        const QString dir = s.session.mkdir(folder);
        for (int i = 0; i < 3000; ++i)
            touch(dir + QString("/t-%1.mp3").arg(i, 4, 10, QChar('0')));
        touch(dir + "/zz.mp3");
    }
    int openings = 0;
    QStringList shown;
    list->OnRollDownInit = [&](TDropDownWnd*) {
        ++openings;
        shown = listTexts(list->Tree());
        QTimer::singleShot(0, qApp, [edit] { QTest::keyClick(edit, Qt::Key_Escape); });
    };
    edit->setText(s.dir + "/big/z");
    edit->end(false);
    QTest::keyClick(edit, 'z');
    shelltest::pumpUntil([&] { return openings == 1 && !(list->DropState() & dsDropped); });
    EXPECT_EQ(openings, 1);
    EXPECT_EQ(shown, QStringList{s.dir + "/big/zz.mp3"});

    // The text changed before the rest came: nothing opens.
    edit->setText(s.dir + "/big2/z");
    edit->end(false);
    QTest::keyClick(edit, 'z');
    QCoreApplication::processEvents();
    edit->setText(s.dir + "/elsewhere");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !list->Tree()->Reading(); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(openings, 1);
}

// A folder is listed once while the user types on in it, whatever its time
// says: one dated in the future (clock skew on a share, an unpacked archive)
// or changed a moment ago is not read again on every key, yet an entry
// added later is offered.
TEST(ExplorerCombobox, CompletionListIsReadOnceWhateverTheFolderTime)
{
    CompletionOnScratch c;
    TPopupAutoCompleteTree* tree = c.tree;
    int& listed = c.listed;
    const QString live = c.s.dir + "/Live";
    const auto inLive = [&] { return c.offeredIn(live); };
    struct Case {
        const char* what;
        time_t folderTime;
        const char* added;
    };
    const Case cases[] = {
        {"dated tomorrow", ::time(nullptr) + 24 * 3600, "two.mp3"},
        {"changed just now", ::time(nullptr), "zwei.mp3"},
    };
    QStringList offered{live + "/Encores", live + "/one.mp3"};
    bool watched = false;  // the folder is watched from its first listing on
    for (const Case& c : cases) {
        const timespec times[2] = {{c.folderTime, 0}, {c.folderTime, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(live).constData(), times, 0), 0) << c.what;
        listed = 0;
        tree->AutoComplete("Live/");
        EXPECT_EQ(inLive().join(" ").toStdString(), offered.join(" ").toStdString()) << c.what;
        if (!watched)
            EXPECT_GT(listed, 0) << c.what;
        watched = true;
        // A folder whose time cannot tell is not read on every key.
        listed = 0;
        for (const char* typed : {"Live/o", "Live/on", "Live/"})
            tree->AutoComplete(typed);
        EXPECT_EQ(listed, 0) << c.what << ": read again on a key";
        EXPECT_EQ(inLive().join(" ").toStdString(), offered.join(" ").toStdString()) << c.what;
        touch(live + "/" + c.added);
        offered << live + "/" + c.added;
        // Offered once the watch (on its own thread) heard of it.
        EXPECT_TRUE(QTest::qWaitFor([&] {
            tree->AutoComplete("Live/");
            return inLive() == offered;
        })) << c.what << ": " << inLive().join(" ").toStdString();
    }
}

// The list closes when nothing matches what was typed, rather than stand
// empty under the box, and does not open on a key that matches nothing; it
// opens again once something matches.
TEST(ExplorerCombobox, CompletionListClosesWhileNothingMatches)
{
    Scratch s;
    ShellStarted started;
    Box b;
    TComboEdit* edit = b.box->Edit();
    TPopupAutoCompleteDropDown* list = b.box->AutoCompleteDropDown();
    // The edit keeps the keyboard while the list is open, as on a desktop;
    // one that gained it on the closing would select its whole text.
    QApplication::setActiveWindow(&b.window);
    if (!QTest::qWaitForWindowActive(&b.window))
        GTEST_SKIP() << "the window cannot be made active here";
    edit->setFocus();
    shelltest::pumpUntil([&] { return edit->hasFocus(); });
    ASSERT_TRUE(edit->hasFocus());
    edit->setText(s.dir);
    edit->end(false);
    int openings = 0;
    bool closedByTyping = false;
    whenOpen(list, [&] {
        ++openings;
        QTest::keyClick(edit, 'q');
        closedByTyping = !(list->DropState() & dsDropped);
        if (!closedByTyping)
            QTest::keyClick(edit, Qt::Key_Escape);
    });
    QTest::keyClick(edit, '/');
    shelltest::pumpUntil([&] { return openings == 1 && !(list->DropState() & dsDropped); });
    EXPECT_TRUE(closedByTyping);
    EXPECT_EQ(edit->text(), s.dir + "/q");

    // The opening a further key asks for runs from the event loop; with
    // nothing to offer it shows nothing.
    list->OnRollDownInit = [&](TDropDownWnd*) {
        ++openings;
        QTimer::singleShot(0, qApp, [edit] { QTest::keyClick(edit, Qt::Key_Escape); });
    };
    QTest::keyClick(edit, 'q');
    QCoreApplication::processEvents();
    EXPECT_EQ(openings, 1);
    EXPECT_FALSE(list->DropState() & dsDropped);
    EXPECT_EQ(edit->text(), s.dir + "/qq");

    QTest::keyClick(edit, Qt::Key_Backspace);
    QTest::keyClick(edit, Qt::Key_Backspace);
    shelltest::pumpUntil([&] { return openings == 2 && !(list->DropState() & dsDropped); });
    EXPECT_EQ(openings, 2);
}

// A start folder that has gone by the time the box is shown gives the
// Desktop; clearing a box that shows nothing is no change at all.
TEST(ExplorerCombobox, AGoneStartFolderShowsTheDesktopAndNothingTwiceIsNoChange)
{
    Scratch s;
    ShellStarted started;
    const QString gone = s.session.mkdir("gone");
    QWidget window;
    auto* box = new TVXExplorerCombobox(&window);
    ASSERT_TRUE(box->SetSelectedPath(gone));
    ASSERT_TRUE(QDir(gone).removeRecursively());
    box->SetActive(true);
    window.show();
    QCoreApplication::processEvents();
    ASSERT_NE(box->SelectedNamespace(), nullptr);
    EXPECT_TRUE(box->SelectedNamespace()->IsDesktop());

    int changing = 0, changes = 0;
    box->OnPathChanging = [&](TCustomVXExplorerCombobox*, TNamespace*, bool&) { ++changing; };
    box->OnPathChange = [&](TCustomVXExplorerCombobox*, TNamespace*) { ++changes; };
    box->SetSelectedNamespace(nullptr);
    EXPECT_EQ(changing, 1);
    EXPECT_EQ(changes, 1);
    box->SetSelectedNamespace(nullptr);
    EXPECT_EQ(changing, 1);
    EXPECT_EQ(changes, 1);
}

TEST(ExplorerCombobox, InactiveBoxStoresAndShowsOnActivation)
{
    Scratch s;
    ShellStarted started;
    QWidget follower;
    QList<QByteArray> told;
    QWidget window;
    auto* box = new TVXExplorerCombobox(&window);
    XETChangeDispatch().RegisterChangeLink(box, &follower,
                                           [&](QWidget*, PCItemIDList p) { told << PIDLToBytes(p); }, {});
    int changes = 0;
    box->OnPathChange = [&](TCustomVXExplorerCombobox*, TNamespace*) { ++changes; };
    ASSERT_TRUE(box->SetSelectedPath(s.dir));
    EXPECT_EQ(changes, 1);
    EXPECT_TRUE(box->Edit()->text().isEmpty());
    EXPECT_FALSE(box->Edit()->isEnabled());
    EXPECT_TRUE(told.isEmpty());

    box->SetActive(true);
    EXPECT_EQ(box->Edit()->text(), "music");
    EXPECT_EQ(box->Edit()->selectedText(), "music");
    ASSERT_EQ(told.size(), 1);
    EXPECT_EQ(told[0], PIDLToBytes(box->SelectedNamespace()->AbsolutePIDL()));

    // The object already shown: no events.
    box->SetSelectedNamespace(box->SelectedNamespace());
    EXPECT_EQ(changes, 1);
    // A refusing handler keeps the folder.
    box->OnPathChanging = [](TCustomVXExplorerCombobox*, TNamespace*, bool& allow) { allow = false; };
    ASSERT_TRUE(box->SetSelectedPath(s.dir + "/Live"));
    EXPECT_EQ(shownPath(*box), s.dir);
    EXPECT_EQ(changes, 1);
    XETChangeDispatch().UnRegisterChangeLink(box, &follower, TXETChangeDispatch::ukPair);
}

TEST(ExplorerCombobox, ExplorerDropDownOpensOnTheFolderOrTheDesktop)
{
    BoxOnLive f;
    const Scratch& s = f.s;
    Box& b = f.b;
    TPopupExplorerDropDown* drop = b.box->ExplorerDropDown();
    TPopupExplorerTree* tree = drop->Tree();

    // The button: Computer expanded, the folder selected; Esc keeps the old folder.
    QString selectedInLoop;
    bool computerExpanded = false;
    whenOpen(drop, [&] {
        selectedInLoop = selectedPath(*tree);
        PDataNode top = tree->GetFirstChild(tree->RootNode());
        PDataNode computer = tree->FindChild(top, SpecialFolderComputer->AbsolutePIDL());
        computerExpanded = computer && tree->GetExpanded(computer);
        QTest::keyClick(b.box->Edit(), Qt::Key_Escape);
    });
    QTest::mouseClick(b.box, Qt::LeftButton, {}, b.box->ButtonRect().center());
    // The button opens the drop-down from the event loop, once the press is done.
    shelltest::pumpUntil([&] { return !selectedInLoop.isEmpty() && !drop->isVisible(); });
    EXPECT_EQ(selectedInLoop, s.dir + "/Live");
    EXPECT_TRUE(computerExpanded);
    EXPECT_EQ(shownPath(*b.box), s.dir + "/Live");
    EXPECT_FALSE(drop->isVisible());
    EXPECT_FALSE(tree->Active());

    // The button is where the style draws it: a press at its inner edge opens the drop-down too.
    QStyleOptionComboBox opt;
    opt.initFrom(b.box);
    opt.editable = true;
    opt.frame = true;
    const QRect arrow = b.box->style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxArrow, b.box);
    EXPECT_EQ(b.box->CalcRect(TCustomVXExplorerCombobox::cpButton), arrow);
    EXPECT_LE(b.box->Edit()->geometry().right(), arrow.left());
    int openedByEdge = 0;
    countOpenings(drop, b.box->Edit(), openedByEdge);
    QTest::mouseClick(b.box, Qt::LeftButton, {}, QPoint(arrow.left() + 1, arrow.center().y()));
    shelltest::pumpUntil([&] { return openedByEdge == 1 && !drop->isVisible(); });
    EXPECT_EQ(openedByEdge, 1);

    // Enter chooses the highlighted folder: here the parent.
    whenOpen(drop, [&] {
        PItemIDList parent = PathToPIDL(s.dir);
        PDataNode node = tree->FindNode(parent);
        std::free(parent);
        EXPECT_TRUE(node);
        if (node) {
            tree->ClearSelection();
            tree->SetSelected(node, true);
        }
        QTest::keyClick(b.box->Edit(), Qt::Key_Return);
    });
    b.box->DropDown();
    EXPECT_EQ(shownPath(*b.box), s.dir);

    // F4 opens without a target: the Desktop is selected.
    whenOpen(drop, [&] {
        selectedInLoop = tree->GetFirstSelected() ? tree->NodeNamespace(tree->GetFirstSelected())->GetNameNormal() : "";
        QTest::keyClick(b.box->Edit(), Qt::Key_Escape);
    });
    QTest::keyClick(b.box->Edit(), Qt::Key_F4);
    EXPECT_EQ(selectedInLoop, "Desktop");
    EXPECT_EQ(shownPath(*b.box), s.dir);
    // Alt+Down likewise.
    selectedInLoop.clear();
    whenOpen(drop, [&] {
        selectedInLoop = tree->GetFirstSelected() ? tree->NodeNamespace(tree->GetFirstSelected())->GetNameNormal() : "";
        QTest::keyClick(b.box->Edit(), Qt::Key_Escape);
    });
    QTest::keyClick(b.box->Edit(), Qt::Key_Down, Qt::AltModifier);
    EXPECT_EQ(selectedInLoop, "Desktop");
    EXPECT_EQ(shownPath(*b.box), s.dir);

    // A double-click on the icon opens it; on the edit it does not.
    int opened = 0;
    countOpenings(drop, b.box->Edit(), opened);
    QTest::mouseDClick(b.box, Qt::LeftButton, {}, b.box->CalcRect(TCustomVXExplorerCombobox::cpIcon).center());
    shelltest::pumpUntil([&] { return opened == 1 && !drop->isVisible(); });
    EXPECT_EQ(opened, 1);
    QTest::mouseDClick(b.box->Edit(), Qt::LeftButton, {}, QPoint(5, 5));
    QCoreApplication::processEvents();
    EXPECT_EQ(opened, 1);
}

// In a right-to-left window the box is the mirror of its left-to-right self:
// the button on the left, the icon on the right, the edit between them with
// room for the path; a double-click on the icon still opens the drop-down.
TEST(ExplorerCombobox, ARightToLeftBoxIsTheMirrorOfItsLeftToRightSelf)
{
    Scratch s;
    ShellStarted started;
    for (const bool themed : {true, false}) {
        SCOPED_TRACE(themed ? "themed" : "classic");
        QWidget window;
        auto* box = new TVXExplorerCombobox(&window);
        box->SetOptions(themed ? box->Options() | ecoThemeAware : box->Options() & ~ecoThemeAware);
        box->setGeometry(10, 10, 300, 23);
        box->SetActive(true);
        ASSERT_TRUE(box->SetSelectedPath(s.dir));
        window.show();
        using P = TCustomVXExplorerCombobox::TComboPart;
        const P parts[] = {P::cpFrame, P::cpButton, P::cpIcon, P::cpEdit};
        std::vector<QRect> ltr;
        for (const P part : parts)
            ltr.push_back(box->CalcRect(part));
        window.setLayoutDirection(Qt::RightToLeft);
        for (size_t i = 0; i < std::size(parts); ++i)
            EXPECT_EQ(box->CalcRect(parts[i]), QStyle::visualRect(Qt::RightToLeft, box->rect(), ltr[i])) << i;
        const QRect edit = box->Edit()->geometry();
        EXPECT_EQ(edit, box->CalcRect(P::cpEdit));
        EXPECT_GT(edit.width(), 200);
        EXPECT_LT(box->ButtonRect().right(), edit.left());
        EXPECT_GT(box->CalcRect(P::cpIcon).left(), edit.right());
        int opened = 0;
        countOpenings(box->ExplorerDropDown(), box->Edit(), opened);
        QTest::mouseDClick(box, Qt::LeftButton, {}, box->CalcRect(P::cpIcon).center());
        shelltest::pumpUntil([&] { return opened == 1 && !box->ExplorerDropDown()->isVisible(); });
        EXPECT_EQ(opened, 1);
    }
}

// Each completion is a path, which reads left to right also in a
// right-to-left list: laid out right to left, "/a/Albums" shows as
// "a/Albums/".
TEST(ExplorerCombobox, CompletionsReadLeftToRightInARightToLeftList)
{
    ListOnScratch l;
    l.b.box->AutoCompleteDropDown()->setLayoutDirection(Qt::RightToLeft);
    l.tree->resize(300, 200);
    l.tree->AutoComplete(l.s.dir + "/");
    ASSERT_GT(l.tree->RootNodeCount(), 0u);
    QStringList drawn;
    bool allLeftToRight = true;
    l.tree->OnDrawText = [&](TBaseDataTree*, QPainter* canvas, PDataNode, TColumnIndex, const QString& text,
                             const QRect&, bool&) {
        drawn << text;
        allLeftToRight = allLeftToRight && canvas->layoutDirection() == Qt::LeftToRight;
    };
    ASSERT_TRUE(l.tree->isRightToLeft());
    l.tree->viewport()->grab();
    EXPECT_FALSE(drawn.isEmpty());
    EXPECT_TRUE(allLeftToRight) << drawn.join(" ").toStdString();
}

// A handler failing while the drop-down's tree browses to the box's folder
// reaches the caller, and the tree is out of its update: it repaints, and the
// next browse works.
TEST(ExplorerCombobox, ExplorerDropDownTreeEndsItsUpdateWhenAHandlerFails)
{
    shelltest::ScratchSession session;
    ShellStarted started;
    const QString dir = session.mkdir("music/live/x");
    QWidget window;
    auto* box = new TVXExplorerCombobox(&window);
    box->SetActive(true);
    TPopupExplorerTree* tree = box->ExplorerDropDown()->Tree();
    int calls = 0;
    tree->UserEnumFolder = [&](TCustomVXExplorerTree*, TNamespace*, bool&) {
        if (++calls == 3)
            throw std::runtime_error("handler refused");
    };
    PItemIDList pidl = PathToPIDL(dir);
    box->ExplorerDropDown()->SetTargetPIDL(pidl);
    EXPECT_THROW(tree->BrowseToTarget(pidl, true, true), std::runtime_error);
    EXPECT_EQ(tree->UpdateCount(), 0);
    tree->UserEnumFolder = {};
    EXPECT_TRUE(tree->BrowseToTarget(pidl, true, true));
    EXPECT_EQ(tree->UpdateCount(), 0);
    EXPECT_EQ(tree->GetSelectedPath(), dir);
    std::free(pidl);
}

TEST(ExplorerCombobox, ExplorerDropDownFollowsArrowsHoverAndClicks)
{
    BoxOnLive f;
    const Scratch& s = f.s;
    Box& b = f.b;
    TPopupExplorerDropDown* drop = b.box->ExplorerDropDown();
    TPopupExplorerTree* tree = drop->Tree();
    QStringList seen;
    bool stillOpen = true;
    whenOpen(drop, [&] {
        // Only the way to the folder is listed below the computer's
        // grandchildren: Up goes to the parent, Down back.
        QTest::keyClick(b.box->Edit(), Qt::Key_Up);
        seen << selectedPath(*tree);
        QTest::keyClick(b.box->Edit(), Qt::Key_Down);
        seen << selectedPath(*tree);
        // The row under the mouse becomes the selected row without a click.
        atRow(tree, nodeOf(tree, s.dir), false);
        seen << selectedPath(*tree);
        atRow(tree, nodeOf(tree, s.dir + "/Live"), false);
        seen << selectedPath(*tree);
        stillOpen = drop->DropState() & dsDropped;
        // A click on a row chooses it.
        atRow(tree, nodeOf(tree, s.dir), true);
    });
    b.box->DropDown();
    EXPECT_EQ(seen, (QStringList{s.dir, s.dir + "/Live", s.dir, s.dir + "/Live"}));
    EXPECT_TRUE(stillOpen);
    EXPECT_FALSE(drop->DropState() & dsDropped);
    EXPECT_EQ(shownPath(*b.box), s.dir);
    EXPECT_EQ(b.box->Edit()->text(), "music");
}

TEST(ExplorerCombobox, CompletionListFollowsTypingKeysHoverAndClicks)
{
    Scratch s;
    ShellStarted started;
    shelltest::Reports reports;  // a wrong choice shows its warning here, not in a box
    Box b;
    TComboEdit* edit = b.box->Edit();
    TPopupAutoCompleteDropDown* list = b.box->AutoCompleteDropDown();
    TPopupAutoCompleteTree* tree = list->Tree();
    const QString d = s.dir + "/";
    const QStringList folder{d + "Albums", d + "albums old", d + "Live", d + "notes.txt"};

    // Typing "/" after the folder opens the list with the whole folder,
    // folders first, each part in name order.
    edit->setText(s.dir);
    edit->end(false);
    QStringList whole, typedA, typedMore, backAgain, texts;
    bool keptOpen = false;
    bool done = false;
    whenOpen(list, [&] {
        whole = listTexts(tree).mid(0, 4);
        // Each letter reaches the edit and filters in any case; the list stays open.
        QTest::keyClick(edit, 'A');
        typedA = listTexts(tree);
        QTest::keyClicks(edit, "LBUMS ");
        typedMore = listTexts(tree);
        texts << edit->text();
        for (int i = 0; i < 7; ++i)
            QTest::keyClick(edit, Qt::Key_Backspace);
        backAgain = listTexts(tree).mid(0, 4);
        keptOpen = list->DropState() & dsDropped;
        // Arrows walk the list and put the row's text into the edit.
        QTest::keyClick(edit, Qt::Key_Down);
        texts << edit->text();
        QTest::keyClick(edit, Qt::Key_Down);
        texts << edit->text();
        QTest::keyClick(edit, Qt::Key_Up);
        texts << edit->text();
        // Hovering selects a row but leaves the edit alone; Enter takes the row.
        atRow(tree, nthRow(tree, 2), false);
        texts << edit->text();
        QTest::keyClick(edit, Qt::Key_Return);
        done = true;
    });
    QTest::keyClick(edit, '/');
    shelltest::pumpUntil([&] { return done; });
    EXPECT_EQ(whole, folder);
    EXPECT_EQ(typedA, (QStringList{d + "Albums", d + "albums old"}));
    EXPECT_EQ(typedMore, QStringList{d + "albums old"});
    EXPECT_EQ(backAgain, folder);
    EXPECT_TRUE(keptOpen);
    EXPECT_EQ(texts, (QStringList{d + "ALBUMS ", d + "Albums", d + "albums old", d + "Albums", d + "Albums"}));
    EXPECT_FALSE(list->DropState() & dsDropped);
    EXPECT_EQ(shownPath(*b.box), d + "Live");
    EXPECT_EQ(tree->RootNodeCount(), 0u);  // cleared on closing

    // A click on a row enters it; the list opens on Backspace too.
    edit->setText(d + "albx");
    edit->end(false);
    done = false;
    whenOpen(list, [&] {
        texts = listTexts(tree);
        atRow(tree, nthRow(tree, 1), true);
        done = true;
    });
    QTest::keyClick(edit, Qt::Key_Backspace);
    shelltest::pumpUntil([&] { return done; });
    EXPECT_EQ(texts, (QStringList{d + "Albums", d + "albums old"}));
    EXPECT_EQ(shownPath(*b.box), d + "albums old");
    EXPECT_TRUE(reports.texts.isEmpty());
}

TEST(ExplorerCombobox, CompletionFromTheRootAndFromAHandler)
{
    Scratch s;
    ShellStarted started;
    Box b;
    TPopupAutoCompleteTree* tree = b.box->AutoCompleteDropDown()->Tree();

    // A leading "/" is the root: "/TM" offers the root's "tmp".
    tree->AutoComplete("/TM");
    EXPECT_TRUE(listTexts(tree).contains("/tmp"));
    for (const QString& t : listTexts(tree))
        EXPECT_TRUE(t.startsWith("/tm", Qt::CaseInsensitive)) << t.toStdString();
    tree->AutoComplete("");
    EXPECT_TRUE(listTexts(tree).isEmpty());

    // A handler that takes over keeps its own strings, unfiltered and in its order.
    QString asked;
    b.box->AutoCompleteOptions()->SetOnAutoCompleteUpdateList(
        [&](TCustomVXExplorerCombobox* sender, const QString& text, QStringList& strings, bool& handled) {
            EXPECT_EQ(sender, b.box);
            asked = text;
            strings = {"zeta", "Alpha"};
            handled = true;
        });
    tree->AutoComplete(s.dir + "/Li");
    EXPECT_EQ(asked, s.dir + "/Li");
    EXPECT_EQ(listTexts(tree), (QStringList{"zeta", "Alpha"}));
}

TEST(ExplorerCombobox, DropDownScrollBarsMatchTheirListsWhenOpened)
{
    BoxOnLive f;
    Box& b = f.b;
    struct Bar {
        bool hidden;
        int position, highest, page;
    };
    // What the bar shows, and what it should show for the list as laid out now.
    const auto read = [](TPopupTreeDropDown* drop, Bar& shown, Bar& expected) {
        const TOwnerDrawScrollbar* bar = drop->ScrollBar();
        TBaseDataTree* list = drop->ListTree();
        const int client = list->viewport()->height();
        shown = {bar->isHidden(), bar->Position(), bar->Max(), bar->PageSize()};
        expected = {list->RangeY() <= client, -list->OffsetY(), list->RangeY() - client, client};
    };
    const auto same = [](const Bar& a, const Bar& e) {
        return a.hidden == e.hidden && (a.hidden || (a.position == e.position && a.highest == e.highest && a.page == e.page));
    };

    // The explorer scrolled to the folder, the bar beside it.
    Bar shown{}, expected{};
    TPopupExplorerDropDown* explorer = b.box->ExplorerDropDown();
    whenOpen(explorer, [&] {
        read(explorer, shown, expected);
        QTest::keyClick(b.box->Edit(), Qt::Key_Escape);
    });
    b.box->DropDown();
    EXPECT_GT(expected.page, 17);  // laid out at its own height, not a default one
    EXPECT_TRUE(same(shown, expected)) << shown.hidden << ' ' << shown.position << ' ' << shown.highest << ' '
                                       << shown.page << " vs " << expected.position << ' ' << expected.highest << ' '
                                       << expected.page;

    // Two completions fit: no bar.
    TPopupAutoCompleteDropDown* list = b.box->AutoCompleteDropDown();
    b.box->Edit()->setText(f.s.dir + "/Al");
    bool done = false;
    whenOpen(list, [&] {
        read(list, shown, expected);
        QTest::keyClick(b.box->Edit(), Qt::Key_Escape);
        done = true;
    });
    b.box->Edit()->ShowDropDown(true);
    shelltest::pumpUntil([&] { return done; });
    EXPECT_TRUE(expected.hidden);
    EXPECT_TRUE(shown.hidden);
}

// A list short enough to need no scroll bar draws the grip itself: the grip's
// triangle shows the list's colour and the grip, never the row under it.
TEST(ExplorerCombobox, CompletionListWithoutABarKeepsItsRowsOutOfTheGrip)
{
    BoxOnLive f;
    Box& b = f.b;
    TPopupAutoCompleteDropDown* list = b.box->AutoCompleteDropDown();
    TPopupAutoCompleteTree* tree = list->Tree();
    list->SetOptions(list->Options() | poSizeable);
    b.box->Edit()->setText(f.s.dir + "/Al");
    bool gripOnList = false, done = false;
    QImage image;
    QPolygon triangle;
    QRect lastRow;
    whenOpen(list, [&] {
        gripOnList = list->Grabber()->GripOnList;
        // The last row stretched down to the list's bottom, so that it lies
        // under the grip while everything still fits.
        PDataNode last = tree->GetLastChild(tree->RootNode());
        const int above = tree->viewport()->height() - int(tree->GetNodeHeight(last)) * int(tree->RootNodeCount());
        tree->SetNodeHeight(last, tree->GetNodeHeight(last) + std::max(0, above));
        list->UpdateScrollBar();
        atRow(tree, last, false);  // hover selects it
        gripOnList = list->Grabber()->GripOnList;
        lastRow = tree->GetDisplayRect(last, NoColumn, true);
        triangle = list->GrabberRegion(tree->viewport());
        image = tree->viewport()->grab().toImage();
        QTest::keyClick(b.box->Edit(), Qt::Key_Escape);
        done = true;
    });
    b.box->Edit()->ShowDropDown(true);
    shelltest::pumpUntil([&] { return done; });
    ASSERT_TRUE(gripOnList);
    ASSERT_FALSE(image.isNull());
    const QColor background = tree->Colors().BackgroundColor();
    // The selected row's colour, read left of the grip.
    const QRgb highlight = image.pixel(lastRow.left() + 2, lastRow.center().y());
    ASSERT_NE(highlight, background.rgb());
    int highlightInside = 0, backgroundInside = 0, rowPixelsInside = 0;
    const QRegion inside(triangle, Qt::WindingFill);
    const QRect bounds = triangle.boundingRect().intersected(image.rect());
    for (int y = bounds.top(); y <= bounds.bottom(); ++y)
        for (int x = bounds.left(); x <= bounds.right(); ++x) {
            // Whole pixels inside, away from the slanted edge.
            if (!QRegion(x - 1, y - 1, 3, 3).subtracted(inside).isEmpty() || !lastRow.contains(x, y))
                continue;
            ++rowPixelsInside;
            highlightInside += image.pixel(x, y) == highlight;
            backgroundInside += image.pixel(x, y) == background.rgb();
        }
    ASSERT_GT(rowPixelsInside, 4) << "the last row does not reach the grip";
    EXPECT_EQ(highlightInside, 0) << "of " << rowPixelsInside;
    EXPECT_GT(backgroundInside, 0);
}

// The drop-down tree: what it lists and draws with (the Trash, the tree's own
// colours), that it never puts the program's hour-glass up, and that a folder
// removed while it was open is not chosen.
TEST(ExplorerCombobox, DropDownTreeListsTheTrashDrawsInTheTreeColoursAndKeepsTheCursor)
{
    shelltest::ScratchSession session;
    ShellStarted started;
    ASSERT_TRUE(SpecialFolderRecycleBin);
    Box b;
    TPopupExplorerDropDown* drop = b.box->ExplorerDropDown();
    TPopupExplorerTree* tree = drop->Tree();

    // The box's options reach the drop-down's setter, which turns the tree's colours on.
    EXPECT_FALSE(tree->XETFolderOptions() & toNoUseXETColorsProp);
    EXPECT_TRUE(tree->XETFolderOptions() & toFoldersExpandable);

    // A busy drop-down tree leaves the program's cursor alone.
    tree->BeginBusy(true);
    const bool overridden = QGuiApplication::overrideCursor() != nullptr;
    tree->BeginBusy(false);
    while (QGuiApplication::overrideCursor())
        QGuiApplication::restoreOverrideCursor();
    EXPECT_FALSE(overridden);

    // F4 (no target): the Desktop's folders, the Trash among them.
    bool trashListed = false;
    QStringList names;
    whenOpen(drop, [&] {
        PDataNode top = tree->GetFirstChild(tree->RootNode());
        for (PDataNode n = top ? tree->GetFirstChild(top) : nullptr; n; n = tree->GetNextSibling(n)) {
            TNamespace* ns = tree->NodeNamespace(n);
            names << ns->GetNameNormal();
            trashListed = trashListed || ns->IsRecycleBin();
        }
        QTest::keyClick(b.box->Edit(), Qt::Key_Escape);
    });
    QTest::keyClick(b.box->Edit(), Qt::Key_F4);
    EXPECT_TRUE(trashListed) << names.join(", ").toStdString();
    EXPECT_FALSE(drop->isVisible());
}

TEST(ExplorerCombobox, DropDownTreeAFolderRemovedWhileOpenIsNotChosen)
{
    shelltest::ScratchSession session;
    const QString dir = session.mkdir("music");
    session.mkdir("music/Albums/Sub");
    session.mkdir("music/Live");
    ShellStarted started;
    Box b;
    ASSERT_TRUE(b.box->SetSelectedPath(dir + "/Albums/Sub"));
    int changes = 0;
    b.box->OnPathChange = [&](auto&&...) { ++changes; };
    TPopupExplorerDropDown* drop = b.box->ExplorerDropDown();
    TPopupExplorerTree* tree = drop->Tree();

    // Enter on a highlighted folder that has gone meanwhile: nothing is chosen.
    auto highlightAndEnter = [&](const QString& path, bool removeFirst) {
        bool found = false;
        whenOpen(drop, [&, path, removeFirst] {
            PItemIDList p = PathToPIDL(path);
            PDataNode node = p ? tree->FindNodeByPIDL(p) : nullptr;
            std::free(p);
            found = node;
            if (node) {
                tree->ClearSelection();
                tree->SetSelected(node, true);
            }
            if (removeFirst) {
                QDir().rmdir(path + "/Sub");
                QDir().rmdir(path);
            }
            QTest::keyClick(b.box->Edit(), Qt::Key_Return);
        });
        b.box->DropDown();
        return found;
    };
    ASSERT_TRUE(highlightAndEnter(dir + "/Albums", true));
    EXPECT_FALSE(QDir(dir + "/Albums").exists());
    EXPECT_EQ(shownPath(*b.box).toStdString(), (dir + "/Albums/Sub").toStdString());
    EXPECT_EQ(changes, 0);
    EXPECT_FALSE(drop->isVisible());

    // A folder that is still there is chosen as before.
    ASSERT_TRUE(highlightAndEnter(dir, false));
    EXPECT_EQ(shownPath(*b.box).toStdString(), dir.toStdString());
    EXPECT_EQ(changes, 1);
}

// On a real screen the open drop-down shows what it renders, below the box.
TEST(ExplorerCombobox, DropDownTreeOnTheScreen)
{
    if (!qmtest::inXSession())
        return;
    shelltest::ScratchSession session;
    session.mkdir("home/Music/Albums");
    ShellStarted started;
    Box b;
    TPopupExplorerDropDown* drop = b.box->ExplorerDropDown();
    bool shown = false;
    QRect dropAt;
    whenOpen(drop, [&] {
        EXPECT_TRUE(QTest::qWaitFor([&] { return shelltest::workerAnswersIn(*drop->Tree()); }));
        qmtest::expectOnScreenAsRendered(drop, "path-box-drop-down");
        dropAt = drop->geometry();
        shown = true;
        QTest::keyClick(b.box->Edit(), Qt::Key_Escape);
    });
    QTest::keyClick(b.box->Edit(), Qt::Key_F4);
    EXPECT_TRUE(shown);
    const QPoint boxBottom = b.box->mapToGlobal(QPoint(0, b.box->height()));
    EXPECT_LE(std::abs(dropAt.top() - boxBottom.y()), 2) << dropAt.top() << " vs " << boxBottom.y();
    EXPECT_LE(std::abs(dropAt.left() - boxBottom.x()), 2) << dropAt.left() << " vs " << boxBottom.x();
}

// Plus and minus of the number pad fold and unfold the highlighted folder
// and keep the drop-down open; the same characters typed on the main keys
// are text: they close the drop-down without a choice and go on to the edit.
TEST(ExplorerCombobox, ExplorerDropDownFoldsOnThePadAndTypedSignsReachTheEdit)
{
    BoxOnLive f;
    Box& b = f.b;
    TComboEdit* edit = b.box->Edit();
    TPopupExplorerDropDown* drop = b.box->ExplorerDropDown();
    TPopupExplorerTree* tree = drop->Tree();
    struct Step {
        Qt::KeyboardModifiers modifiers;
        bool expanded, open;
    };
    std::vector<Step> seen;
    whenOpen(drop, [&] {
        // Up highlights the folder above "Live", which lists it.
        QTest::keyClick(edit, Qt::Key_Up);
        PDataNode music = nodeOf(tree, f.s.dir);
        const auto record = [&](Qt::KeyboardModifiers m) {
            // A closed drop-down has let go of its nodes.
            const bool open = drop->DropState() & dsDropped;
            seen.push_back({m, open && music && tree->GetExpanded(music), open});
        };
        QTest::keyClick(edit, Qt::Key_Minus, Qt::KeypadModifier);
        record(Qt::KeypadModifier);
        QTest::keyClick(edit, Qt::Key_Plus, Qt::KeypadModifier);
        record(Qt::KeypadModifier);
        QTest::keyClick(edit, Qt::Key_Minus);
        record(Qt::NoModifier);
        if (drop->DropState() & dsDropped)
            QTest::keyClick(edit, Qt::Key_Escape);
    });
    edit->setText("x");
    edit->end(false);
    b.box->DropDown();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_FALSE(seen[0].expanded);
    EXPECT_TRUE(seen[0].open);
    EXPECT_TRUE(seen[1].expanded);
    EXPECT_TRUE(seen[1].open);
    EXPECT_FALSE(seen[2].open);
    EXPECT_EQ(edit->text(), "x-");
    EXPECT_EQ(shownPath(*b.box), f.s.dir + "/Live");
}

// A picture set through either drop-down's options shows behind its list,
// tiled from the offsets given there.
TEST(ExplorerCombobox, DropDownOptionsPutAPictureBehindTheList)
{
    Scratch s;
    ShellStarted started;
    Box b;
    QImage tile(2, 2, QImage::Format_RGB32);
    tile.fill(qRgb(0, 0, 255));
    tile.setPixel(0, 0, qRgb(255, 0, 0));
    TPopupExplorerOptions explorer(b.box->ExplorerDropDown());
    TPopupAutoCompleteOptions completion(b.box->AutoCompleteDropDown());
    for (TPopupOptionsBase* options :
         {static_cast<TPopupOptionsBase*>(&explorer), static_cast<TPopupOptionsBase*>(&completion)}) {
        options->SetBackground(QPixmap::fromImage(tile));
        options->SetBackgroundOffsetX(1);
        options->SetBackgroundOffsetY(1);
        EXPECT_EQ(options->BackgroundOffsetX(), 1);
        EXPECT_EQ(options->BackgroundOffsetY(), 1);
    }
    TBaseDataTree* list = b.box->AutoCompleteDropDown()->ListTree();
    list->resize(60, 40);
    const QImage shot = list->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    // The picture's red corner lands at the offsets, and every second pixel from there.
    EXPECT_EQ(shot.pixel(1, 1), qRgb(255, 0, 0));
    EXPECT_EQ(shot.pixel(3, 31), qRgb(255, 0, 0));
    EXPECT_EQ(shot.pixel(2, 31), qRgb(0, 0, 255));
}

// An entry whose name is not valid UTF-8 has no path the box could take: it
// is not offered as a blank row, neither when the folder is listed nor when
// it comes among changes taken in one by one or in a burst.
TEST(ExplorerCombobox, CompletionListOffersNoBlankRowForAnUndecodableName)
{
    Scratch s;
    ShellStarted started;
    Box b;
    ASSERT_TRUE(b.box->SetSelectedPath(s.dir));
    TPopupAutoCompleteTree* tree = b.box->AutoCompleteDropDown()->Tree();
    const QByteArray live = QFile::encodeName(s.dir + "/Live");
    const auto make = [&](const QByteArray& name) {
        const int fd = ::open((live + "/" + name).constData(), O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(fd, 0);
        ::close(fd);
    };
    make("listed\xff");
    tree->AutoComplete("Live/");
    EXPECT_FALSE(tree->Strings().contains(QString())) << "listed";
    struct Case {
        const char* what;
        int others;  // plain entries made with it
    };
    for (const Case c : {Case{"one change", 0}, Case{"a burst", 20}}) {
        make(QByteArray("came\xfe") + c.what);
        for (int i = 0; i < c.others; ++i)
            touch(s.dir + QString("/Live/plain-%1").arg(i));
        const QString last = c.others ? s.dir + QString("/Live/plain-%1").arg(c.others - 1) : QString();
        EXPECT_TRUE(QTest::qWaitFor([&] {
            tree->AutoComplete("Live/");
            return !tree->ListedFolderChangeHeard() && (last.isEmpty() || tree->Strings().contains(last));
        })) << c.what;
        EXPECT_FALSE(tree->Strings().contains(QString())) << c.what;
    }
}

}  // namespace explorer_combobox_test
