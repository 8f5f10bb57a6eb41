// Background listing: a large scratch folder is listed off the GUI thread
// and handed over whole; a second listing supersedes the first; cancelling
// drops the result; shutdown waits a bounded time.
#include <gtest/gtest.h>

#include "ShellTestSupport.h"
#include "shell/VXBackGndEnumThread.h"

#include <QFile>

using shelltest::pumpUntil;

TEST(BackGndEnum, LargeFolderIsHandedOverWhole)
{
    shelltest::ScratchSession session;
    const QString dir = session.mkdir("many");
    qmtest::run("sh", {"-c", QString("cd '%1' && seq 1 20000 | xargs touch").arg(dir)});
    PItemIDList folder = PathToPIDL(dir);
    auto handOver = std::make_shared<TEnumHandOver>();
    TVXBackGndEnumThread::Start(handOver, folder, foFolders | foNonFolders | foHidden, 0);
    std::unique_ptr<TCommonPIDLList> result;
    pumpUntil([&] { return bool(result = TVXBackGndEnumThread::TakeResult(*handOver)); }, 30000);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->size(), 20000);
    {
        std::lock_guard lock(handOver->EnumLock);
        EXPECT_EQ(handOver->EnumThread, nullptr);
    }
    EXPECT_TRUE(TVXBkGndEnumThreadList::WaitForAll());

    // A second listing supersedes the first; a cancel drops everything.
    TVXBackGndEnumThread::Start(handOver, folder, foNonFolders, 0);
    TVXBackGndEnumThread::Start(handOver, folder, foFolders, 0);  // the folder has no subfolders
    pumpUntil([&] { return bool(result = TVXBackGndEnumThread::TakeResult(*handOver)); }, 30000);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->size(), 0);
    TVXBackGndEnumThread::Start(handOver, folder, foNonFolders, 0);
    TVXBackGndEnumThread::Cancel(*handOver);
    EXPECT_TRUE(TVXBkGndEnumThreadList::WaitForAll());
    EXPECT_FALSE(TVXBackGndEnumThread::TakeResult(*handOver));
    std::free(folder);
}
