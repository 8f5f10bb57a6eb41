// A shell item over time: the folder it stands for is renamed, deleted or
// refreshed under it, and what the item then lists, validates and forgets.
#include <gtest/gtest.h>

#include "ShellTestSupport.h"
#include "shell/DODevizOzevuzuzu.h"
#include "shell/IconRegistry.h"

#include <QDir>
#include <QFile>

using shelltest::ShellStarted;

// An item whose folder is gone from disk is not listed, and a folder whose
// listing fails midway still counts what the callback took.
TEST(ShellItemLife, AGoneFolderIsNotListedAndItsNameIsFoundAgainAfterARefresh)
{
    shelltest::ScratchSession session;
    ShellStarted started;
    const QString dir = session.mkdir("life");
    QDir().mkpath(dir + "/keep/one");
    QDir().mkpath(dir + "/gone/two");
    auto keep = TNamespace::CreateFromFileName(dir + "/keep");
    auto gone = TNamespace::CreateFromFileName(dir + "/gone");
    ASSERT_TRUE(keep && gone);
    EXPECT_TRUE(gone->Valid());
    EXPECT_EQ(gone->EnumerateChildrenEx(0, foFolders | foNonFolders, {}, nullptr), 1);

    ASSERT_TRUE(QDir(dir + "/gone").removeRecursively());
    EXPECT_FALSE(gone->Valid());
    int seen = 0;
    EXPECT_EQ(gone->EnumerateChildrenEx(0, foFolders | foNonFolders,
                                        [&](uintptr_t, PItemIDList child, TNamespace*, void*, bool&) {
                                            ++seen;
                                            std::free(child);
                                            return true;
                                        },
                                        nullptr),
              0);
    EXPECT_EQ(seen, 0);
    EXPECT_FALSE(gone->HasChildrenOfKind(0xE0));

    // Re-finding an item that is still there keeps the same identity and
    // forgets what it knew.
    const QByteArray before = keep->AbsoluteBytes();
    EXPECT_EQ(keep->GetNameNormal(), "keep");
    keep->InvalidateRelativePIDL(foFolders | foNonFolders);
    EXPECT_EQ(keep->AbsoluteBytes(), before);
    EXPECT_EQ(keep->GetNameNormal(), "keep");
    EXPECT_EQ(keep->EnumerateChildrenEx(0, foFolders, {}, nullptr), 1);
}

// The Desktop shows the desktop directory's entries: refreshing one of the
// Desktop's own children refreshes that directory's item as well.
TEST(ShellItemLife, RefreshingADesktopChildRefreshesTheDesktopDirectory)
{
    shelltest::ScratchSession session;
    QDir().mkpath(session.home() + "/Desktop");
    ShellStarted started;
    ASSERT_NE(SpecialFolderDesktopDirectory, nullptr);
    ASSERT_NE(SpecialFolderDesktop, SpecialFolderDesktopDirectory);

    SpecialFolderDesktopDirectory->SetIconIndexByThread(IconRegistry::kFolder, 0, true);
    ASSERT_TRUE(SpecialFolderDesktopDirectory->GetThreadIconLoaded());

    // A folder deep below the desktop directory is no Desktop child.
    const QString deep = session.mkdir("home/Desktop/inner");
    auto inner = TNamespace::CreateFromFileName(deep);
    ASSERT_TRUE(inner);
    inner->InvalidateNamespace(false);
    EXPECT_TRUE(SpecialFolderDesktopDirectory->GetThreadIconLoaded());

    // Home is one.
    TCommonPIDLManager m;
    PItemIDList home = SpecialFolderPIDL(40);
    ASSERT_TRUE(home);
    TNamespace homeItem(home, nullptr);
    ASSERT_EQ(m.IDCount(homeItem.AbsolutePIDL()), 1);
    homeItem.InvalidateNamespace(false);
    EXPECT_FALSE(SpecialFolderDesktopDirectory->GetThreadIconLoaded());
}
