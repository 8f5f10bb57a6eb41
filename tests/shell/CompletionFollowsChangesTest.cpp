// The path box's completion list while another program changes the folder
// typed into: the changes the watch hears are taken into the list from the
// event loop, with no key, and leave it as a fresh reading of the folder
// gives it; more than the list holds are read again; a folder deleted
// under the list empties it.
#include <gtest/gtest.h>

#include "ShellTestSupport.h"
#include "shell/ExplorerCombobox.h"
#include "shell/PopupDropDowns.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTest>
#include <QThread>

#include <functional>

#include <sys/stat.h>
#include <unistd.h>

// Kept apart from the helpers of the other files of the folder, which are
// compiled in one unit with this one.
namespace completion_follows_changes_test {

namespace {

// Waits long enough for a sanitizer build on a busy machine.
constexpr int kWaitMs = 30000;

void touch(const QString& path)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
}

// A box showing a scratch folder that holds "Live" with a few entries, its
// completion list, and how many items the list's engine made (each made
// item is shown to the add-item handler).
struct ListOnLive {
    shelltest::ScratchSession session;
    QString dir = session.mkdir("music");
    QString live = session.mkdir("music/Live");
    shelltest::ShellStarted started;
    QWidget window;
    TVXExplorerCombobox* box = new TVXExplorerCombobox(&window);
    TPopupAutoCompleteTree* tree = box->AutoCompleteDropDown()->Tree();
    int listed = 0;

    ListOnLive()
    {
        session.mkdir("music/Live/Encores");
        for (const char* name : {"a.mp3", "c.mp3", "e.mp3", "g.mp3"})
            touch(live + "/" + name);
        window.setGeometry(50, 50, 420, 300);
        window.show();
        box->SetActive(true);
        tree->FirstKeyWait = std::chrono::minutes(1);
        tree->AutoCompleteEngine()->OnAutoCompleteAddItem = [this](TCustomVXShellAutoComplete*, TNamespace*, bool&,
                                                                   bool&) { ++listed; };
        EXPECT_TRUE(box->SetSelectedPath(dir));
    }
    // The rows of Live's own entries, without the mounts offered after them.
    QStringList offered() const
    {
        QStringList out;
        for (PDataNode n = tree->GetFirstChild(tree->RootNode()); n; n = tree->GetNextSibling(n))
            out << tree->GetText(n);
        return out.filter(QRegularExpression("^" + QRegularExpression::escape(live + "/")));
    }
    QString chosen() const
    {
        PDataNode node = tree->GetFirstSelected();
        return node ? tree->GetText(node) : QString();
    }
    // What a fresh reading of Live offers.
    QStringList freshReading() const
    {
        TVXShellAutoComplete fresh;
        fresh.SetCurrentDir(live + "/");
        fresh.Refresh();
        return fresh.GetStrings();
    }
    // Waits, with no key, until the list has taken in all it heard.
    bool settled() const
    {
        return QTest::qWaitFor([this] { return !tree->ListedFolderChangeHeard() && !tree->RowsPending(); }, kWaitMs);
    }
};

} // namespace

// Each change comes into the rows shown with no key, where a reading would
// put it (folders first), costs only the entries it names, and leaves the
// row the user chose chosen.
TEST(CompletionFollowsChanges, ChangesComeInWithoutAKey)
{
    ListOnLive l;
    const QString live = l.live;
    l.tree->AutoComplete("Live/");
    ASSERT_EQ(l.offered(), (QStringList{live + "/Encores", live + "/a.mp3", live + "/c.mp3", live + "/e.mp3",
                                        live + "/g.mp3"}));
    struct Change {
        const char* what;
        std::function<void()> make;
        int itemsMade;  // what taking it in lists
    };
    const Change changes[] = {
        {"added", [&] { touch(live + "/b.mp3"); }, 1},
        {"folder added", [&] { ASSERT_TRUE(QDir().mkdir(live + "/Bonus")); }, 1},
        {"removed", [&] { ASSERT_TRUE(QFile::remove(live + "/c.mp3")); }, 0},
        {"renamed", [&] { ASSERT_TRUE(QFile::rename(live + "/a.mp3", live + "/f.mp3")); }, 1},
        {"moved away", [&] { ASSERT_TRUE(QFile::rename(live + "/g.mp3", l.dir + "/g.mp3")); }, 0},
        {"moved in", [&] { ASSERT_TRUE(QFile::rename(l.dir + "/g.mp3", live + "/h.mp3")); }, 1},
        {"hidden added", [&] { touch(live + "/.cover.jpg"); }, 0},
    };
    for (const Change& c : changes) {
        // e.mp3 is chosen, as by the mouse; the changes land before and after it.
        PDataNode row = l.tree->GetFirstChild(l.tree->RootNode());
        while (row && l.tree->GetText(row) != live + "/e.mp3")
            row = l.tree->GetNextSibling(row);
        ASSERT_TRUE(row) << c.what;
        l.tree->SetSelected(row, true);
        l.listed = 0;
        c.make();
        const QStringList fresh = l.freshReading();
        const QStringList expected = fresh.filter(QRegularExpression("^" + QRegularExpression::escape(live + "/")));
        EXPECT_TRUE(QTest::qWaitFor([&] { return l.offered() == expected; }, kWaitMs))
            << c.what << ": " << l.offered().join(" ").toStdString();
        ASSERT_TRUE(l.settled()) << c.what;
        EXPECT_EQ(l.tree->Strings(), fresh) << c.what;
        EXPECT_EQ(l.listed, c.itemsMade) << c.what << ": the folder was read again";
        EXPECT_EQ(l.chosen(), live + "/e.mp3") << c.what;
        // The matches of a prefix follow too.
        l.tree->AutoComplete("Live/e.");
        EXPECT_EQ(l.offered(), QStringList{live + "/e.mp3"}) << c.what;
        l.tree->AutoComplete("Live/");
    }
}

// More changes than the list holds for taking in are not followed one by
// one: the folder is read again, with no key, and the list ends whole.
TEST(CompletionFollowsChanges, MoreChangesThanHeldAreReadAgain)
{
    ListOnLive l;
    l.tree->SetMostHeldChanges(8);
    l.tree->AutoComplete("Live/");
    ASSERT_TRUE(l.settled());
    l.listed = 0;
    // Made while the event loop does not run: all of them wait in the watch.
    for (int i = 0; i < 40; ++i)
        touch(l.live + QString("/n-%1.mp3").arg(i, 2, 10, QChar('0')));
    ASSERT_TRUE(QTest::qWaitFor([&] { return l.tree->ListedFolderChangeHeard(); }, kWaitMs));
    const QStringList fresh = l.freshReading();
    EXPECT_TRUE(QTest::qWaitFor([&] { return l.settled() && l.tree->Strings() == fresh; }, kWaitMs))
        << l.tree->Strings().join(" ").toStdString();
    // Read whole: the old entries are made again with the new ones.
    EXPECT_GE(l.listed, 45);
    EXPECT_EQ(l.offered().size(), 45);
}

// The folder typed into is deleted while its list is shown: its entries go
// from the list with no key, a key into it offers nothing, and a folder
// made again under its name is read anew.
TEST(CompletionFollowsChanges, AFolderDeletedWhileCompletingEmptiesTheList)
{
    ListOnLive l;
    l.tree->AutoComplete("Live/");
    ASSERT_EQ(l.offered().size(), 5);
    l.tree->SetSelected(l.tree->GetFirstChild(l.tree->RootNode()), true);
    ASSERT_TRUE(QDir(l.live).removeRecursively());
    EXPECT_TRUE(QTest::qWaitFor([&] { return l.offered().isEmpty(); }, kWaitMs));
    ASSERT_TRUE(l.settled());
    for (const char* typed : {"Live/", "Live/a", "Live/Encores/"}) {
        l.tree->AutoComplete(typed);
        EXPECT_EQ(l.offered(), QStringList()) << typed;
    }
    ASSERT_TRUE(QDir().mkdir(l.live));
    touch(l.live + "/new.mp3");
    l.tree->AutoComplete("Live/");
    ASSERT_TRUE(l.settled());
    EXPECT_EQ(l.offered(), QStringList{l.live + "/new.mp3"});
}

// The folder typed into is replaced by another of its name while news of
// the old one is still on its way (the watch holds it back while it waits
// for the other half of a move out of the folder): the late news that the
// old folder's a.mp3 went does not take the new folder's a.mp3 out of the
// list.
TEST(CompletionFollowsChanges, LateNewsOfAReplacedFolderHidesNothingOfTheNewOne)
{
    ListOnLive l;
    l.tree->AutoComplete("Live/");
    ASSERT_TRUE(l.settled());
    const QByteArray live = QFile::encodeName(l.live);
    const QByteArray music = QFile::encodeName(l.dir);
    ASSERT_EQ(::rename((live + "/g.mp3").constData(), (music + "/g.mp3").constData()), 0);
    ASSERT_EQ(::unlink((live + "/a.mp3").constData()), 0);
    ASSERT_EQ(::rename(live.constData(), (music + "/Live.old").constData()), 0);
    ASSERT_EQ(::mkdir(live.constData(), 0755), 0);
    touch(l.live + "/a.mp3");
    // Only lets time pass on purpose: the watch's thread mostly reads the
    // news meanwhile (holding it back while it waits for the move's other
    // half), so it arrives after the key below. What follows must hold
    // whichever comes first, so no condition is waited for here.
    QThread::msleep(5);
    // A key finds another folder under the name and reads it anew.
    l.tree->AutoComplete("Live/");
    ASSERT_TRUE(l.settled());
    // A file made in the new folder now is heard after all the old folder's
    // news.
    touch(l.live + "/z.mp3");
    EXPECT_TRUE(QTest::qWaitFor([&] { return l.settled() && l.tree->Strings().contains(l.live + "/z.mp3"); }, kWaitMs));
    EXPECT_EQ(l.tree->Strings(), l.freshReading());
    EXPECT_EQ(l.offered(), (QStringList{l.live + "/a.mp3", l.live + "/z.mp3"}));
}

} // namespace completion_follows_changes_test
