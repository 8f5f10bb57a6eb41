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

// The candidates below dir, made relative; the others (the computer's) as they are.
QStringList sorted(QStringList list)
{
    list.sort();
    return list;
}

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

    // Defaults: the folder's entries as the folder lists them (unsorted),
    // then the computer's mounts, "/" first; no hidden ones.
    ac.Refresh();
    const QStringList all = ac.GetStrings();
    EXPECT_EQ(sorted(below(all, f.dir)), (QStringList{"A.flac", "Live", "b.mp3"}));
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
        {accCurrentDir | accFileSysDirs | accFileSysFiles | accHidden, {".cache", ".hidden.mp3", "A.flac", "Live", "b.mp3"}},
        {accCurrentDir | accFileSysDirs | accFileSysFiles | accRecursive,
         {"A.flac", "Live", "Live/deep", "Live/one.mp3", "b.mp3"}},
        {accCurrentDir | accFileSysDirs | accFileSysFiles | accSortList, {"A.flac", "b.mp3", "Live"}},
    };
    for (const Case& c : cases) {
        ac.Contents = c.contents;
        ac.Refresh();
        const QStringList got = below(ac.GetStrings(), f.dir);
        EXPECT_EQ(c.contents & accSortList ? got : sorted(got), c.expected) << c.contents;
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
    QStringList inner;
    for (const QString& p : seen)
        if (p.startsWith("Live/"))
            inner << p;
    ASSERT_EQ(inner.size(), 1);
    EXPECT_EQ(seen.indexOf("Live"), seen.indexOf(inner[0]) + 1);
    QStringList outer = seen;
    outer.removeAll(inner[0]);
    EXPECT_EQ(sorted(outer), (QStringList{"A.flac", "Live", "b.mp3"}));
    EXPECT_EQ(sorted(below(ac.GetStrings(), f.dir)), sorted({inner[0], "A.flac", "Live"}));
}
