// Removing a cache from the window: its index, data and checksum files go,
// while a lock another run may hold stays.
#include "support/TestSupport.h"
#include "ui/MainUnit.h"

#include <gtest/gtest.h>

#include <QFile>

TEST(CacheFiles, RemovalTakesTheChecksumFileAndLeavesTheLock)
{
    qmtest::ScratchDir dir;
    for (const char* name : {"jazz.idx", "jazz.dat", "jazz.sum", "jazz.lock", "jazzy.sum"})
        dir.write(name, "x");
    RemoveCacheFiles(dir.path() + "/", "jazz");
    for (const char* gone : {"jazz.idx", "jazz.dat", "jazz.sum"})
        EXPECT_FALSE(QFile::exists(dir.file(gone))) << gone;
    EXPECT_TRUE(QFile::exists(dir.file("jazz.lock")));
    EXPECT_TRUE(QFile::exists(dir.file("jazzy.sum")));
}
