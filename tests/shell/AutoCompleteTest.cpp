// The path completion engine over a scratch folder: what each content
// switch offers, the refusal of a missing folder, and the add-item handler's
// Allow and Terminate.
#include <gtest/gtest.h>

#include "ShellTestSupport.h"
#include "shell/VXShellAutoComplete.h"

#include <QFile>

using shelltest::ShellStarted;

namespace {

void touch(const QString& path)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("x");
}

struct Folder {
    shelltest::ScratchSession session;
    QString dir;
    Folder()
    {
        dir = session.mkdir("music");
        session.mkdir("music/Live");
        session.mkdir("music/Live/deep");
        session.mkdir("music/.cache");
        touch(dir + "/b.mp3");
        touch(dir + "/A.flac");
        touch(dir + "/.hidden.mp3");
        touch(dir + "/Live/one.mp3");
    }
};

// The candidates below dir, made relative to it.
QStringList below(const QStringList& all, const QString& dir)
{
    QStringList out;
    for (const QString& s : all)
        if (s.startsWith(dir + "/"))
            out << s.mid(dir.size() + 1);
    return out;
}

} // namespace

TEST(ShellAutoComplete, ContentsChooseWhatIsOffered)
{
    Folder f;
    ShellStarted started;
    TVXShellAutoComplete ac;
    EXPECT_EQ(ac.Contents, accCurrentDir | accMyComputer | accFileSysDirs | accFileSysFiles);

    // Nothing before a valid folder; a missing one is refused.
    ac.Refresh();
    EXPECT_TRUE(ac.GetStrings().isEmpty());
    ac.SetCurrentDir(f.dir + "/missing");
    EXPECT_FALSE(ac.CurrentDirValid());
    ac.SetCurrentDir(f.dir);
    ac.SetCurrentDir(f.dir + "/missing");
    EXPECT_EQ(ac.CurrentDir(), f.dir);

    // Defaults: the folder's entries in the folder's own order (folders
    // first, then by name, whatever order the disk lists them in), then the
    // computer's mounts, "/" first; no hidden ones; no sorting across them.
    ac.Refresh();
    const QStringList all = ac.GetStrings();
    EXPECT_EQ(below(all, f.dir), (QStringList{"Live", "A.flac", "b.mp3"}));
    const int firstMount = all.indexOf("/");
    EXPECT_EQ(firstMount, 3);
    EXPECT_EQ(all.size() - firstMount, int(SpecialFolderComputer->EnumerateChildren(0, true, true, false,
                                            DefaultEnumChildCallback, nullptr)));

    struct Case {
        TAutoCompleteContents contents;
        QStringList expected;
    };
    const Case cases[] = {
        {accCurrentDir | accFileSysDirs, {"Live"}},
        {accCurrentDir | accFileSysFiles, {"A.flac", "b.mp3"}},
        {accCurrentDir | accFileSysDirs | accFileSysFiles | accHidden, {".cache", "Live", ".hidden.mp3", "A.flac", "b.mp3"}},
        // A folder's own entries come just before the folder.
        {accCurrentDir | accFileSysDirs | accFileSysFiles | accRecursive,
         {"Live/deep", "Live/one.mp3", "Live", "A.flac", "b.mp3"}},
        {accCurrentDir | accFileSysDirs | accFileSysFiles | accSortList, {"A.flac", "b.mp3", "Live"}},
    };
    for (const Case& c : cases) {
        ac.Contents = c.contents;
        ac.Refresh();
        EXPECT_EQ(below(ac.GetStrings(), f.dir), c.expected) << c.contents;
        EXPECT_EQ(ac.GetStrings().size(), c.expected.size()) << c.contents;
    }

    // The Desktop's children are virtual folders too: file-system only drops them.
    ac.Contents = accDesktop | accFileSysDirs;
    ac.Refresh();
    EXPECT_TRUE(ac.GetStrings().contains("Computer"));
    ac.Contents = accDesktop | accFileSysDirs | accFileSysOnly;
    ac.Refresh();
    EXPECT_FALSE(ac.GetStrings().contains("Computer"));
    EXPECT_TRUE(ac.GetStrings().contains(f.session.home()));
}

TEST(ShellAutoComplete, HandlerAllowsAndTerminates)
{
    Folder f;
    ShellStarted started;
    TVXShellAutoComplete ac;
    ac.Contents = accCurrentDir | accFileSysDirs | accFileSysFiles | accRecursive;
    ac.SetCurrentDir(f.dir);
    QStringList seen;
    ac.OnAutoCompleteAddItem = [&](TCustomVXShellAutoComplete*, TNamespace* item, bool& allow, bool& terminate) {
        const QString path = item->GetNameParseAddress().mid(f.dir.size() + 1);
        seen << path;
        allow = path != "b.mp3";
        // Stops the inner folder after its first item; the outer walk goes on.
        if (path.startsWith("Live/"))
            terminate = true;
    };
    ac.Refresh();
    // One item of the inner folder, offered just before the folder itself;
    // the outer folder is walked to its end.
    EXPECT_EQ(seen, (QStringList{"Live/deep", "Live", "A.flac", "b.mp3"}));
    EXPECT_EQ(below(ac.GetStrings(), f.dir), (QStringList{"Live/deep", "Live", "A.flac"}));
}

// A folder read on another thread in parts: each time what has been read
// is offered, it is in the order the whole listing gives (folders first,
// then by name), holds only entries of the folder, and only grows; at the
// end it is the whole listing.
TEST(ShellAutoComplete, AFolderReadInPartsKeepsItsOrder)
{
    Folder f;
    ShellStarted started;
    const QString big = f.session.mkdir("music/big");
    for (int i = 0; i < 2500; ++i)
        touch(big + QString("/t-%1.mp3").arg(i));
    for (int i = 0; i < 300; ++i)
        f.session.mkdir(QString("music/big/d-%1").arg(i));
    TVXShellAutoComplete engine;
    engine.Contents = accCurrentDir | accFileSysDirs | accFileSysFiles;
    std::unique_ptr<TAutoCompleteListing> listing = engine.StartListing(big + "/");
    ASSERT_TRUE(listing);
    TVXShellAutoComplete fresh;
    fresh.Contents = engine.Contents;
    fresh.SetCurrentDir(big + "/");
    fresh.Refresh();
    const QStringList whole = fresh.GetStrings();
    ASSERT_EQ(whole.size(), 2800);

    std::vector<QStringList> parts;
    const std::atomic<bool> cancelled{false};
    ASSERT_TRUE(listing->ReadAgain(cancelled, [&] { parts.push_back(listing->ItemStrings); }));
    ASSERT_GE(parts.size(), 2u);
    qsizetype before = 0;
    for (const QStringList& part : parts) {
        EXPECT_GE(part.size(), before);
        before = part.size();
        // A subsequence of the whole listing, in its order.
        qsizetype at = 0;
        for (const QString& s : part) {
            while (at < whole.size() && whole.at(at) != s)
                ++at;
            ASSERT_LT(at, whole.size()) << s.toStdString() << " out of order or not in the folder";
        }
    }
    EXPECT_EQ(parts.back(), whole);
    listing->MakeStrings();
    EXPECT_EQ(listing->Strings, whole);
    bool asMade = false;
    ASSERT_TRUE(engine.GiveBackListing(std::move(listing), asMade));
    EXPECT_EQ(engine.Strings(), whole);
}

// A folder named with doubled or trailing slashes is the folder itself:
// the changes heard in it, under either form of its name, reach its list.
TEST(ShellAutoComplete, AFolderNamedWithExtraSlashesFollowsItsChanges)
{
    Folder f;
    ShellStarted started;
    TVXShellAutoComplete ac;
    ac.Contents = accCurrentDir | accFileSysDirs | accFileSysFiles;
    const QString live = f.dir + "/Live";
    const QString parent = f.dir.left(f.dir.lastIndexOf('/'));
    struct Case {
        QString given;  // the folder as set
        QString heard;  // the folder as the changes name it
    };
    const Case cases[] = {
        {parent + "//music/Live", parent + "//music/Live"},
        {parent + "//music/Live/", live},
        {live + "//", live},
        {live + "/", parent + "//music//Live"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given.toStdString());
        ac.SetCurrentDir(c.given);
        EXPECT_EQ(ac.CurrentDir(), c.given.endsWith('/') ? live + "/" : live);
        ac.Refresh();
        EXPECT_EQ(ac.GetStrings(), (QStringList{live + "/deep", live + "/one.mp3"}));
        ASSERT_TRUE(QFile::remove(live + "/one.mp3"));
        EXPECT_EQ(ac.EntryRemoved(c.heard + "/one.mp3"), 1);
        touch(live + "/two.mp3");
        EXPECT_EQ(ac.EntryAdded(c.heard + "/two.mp3"), 1);
        EXPECT_EQ(ac.Strings(), (QStringList{live + "/deep", live + "/two.mp3"}));
        ASSERT_TRUE(QFile::rename(live + "/two.mp3", live + "/one.mp3"));
    }
}
