// The bounded byte source and view: reads past the bytes left, the region
// limit or the file end fail with ReadError and leave the position alone.
#include <gtest/gtest.h>

#include "support/TestSupport.h"
#include "tags/ByteSource.h"
#include "tags/Tags.h"

#include <QDir>
#include <QFile>

#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace qm::tags;

namespace {

QByteArray counting(int n)
{
    QByteArray b;
    for (int k = 0; k < n; ++k)
        b.append(char(k & 0xFF));
    return b;
}

} // namespace

TEST(ByteSource, ReadsIntegersOfBothByteOrders)
{
    auto src = ByteSource::fromMemory(QByteArray::fromHex("0102030405060708090a0b0c0d0e0f1011"));
    EXPECT_EQ(src->u16le(), 0x0201);
    EXPECT_EQ(src->u16be(), 0x0304);
    EXPECT_EQ(src->u32le(), 0x08070605u);
    EXPECT_EQ(src->u32be(), 0x090a0b0cu);
    src->seek(0);
    EXPECT_EQ(src->u64le(), 0x0807060504030201ull);
    EXPECT_EQ(src->u64be(), 0x090a0b0c0d0e0f10ull);
    EXPECT_THROW(src->u24be(), ReadError);   // only one byte is left
}

TEST(ByteSource, FailedReadsLeaveThePositionAndAllocateNothing)
{
    auto src = ByteSource::fromMemory(counting(10));
    src->skip(8);
    EXPECT_THROW(src->u32be(), ReadError);
    EXPECT_EQ(src->pos(), 8u);
    EXPECT_THROW(src->readBytes(0xFFFFFFFFull), ReadError);   // a 4 GiB declared size
    EXPECT_THROW(src->skip(3), ReadError);
    EXPECT_THROW(src->seek(11), ReadError);
    char buf[8];
    EXPECT_EQ(src->readUpTo(buf, 8), 2u);
    EXPECT_EQ(src->remaining(), 0u);
}

TEST(ByteSource, LimitBoundsReadsToTheRegionAndRestoresOnExit)
{
    auto src = ByteSource::fromMemory(counting(100));
    src->seek(10);
    {
        ByteSource::Limit chunk(*src, 20);
        EXPECT_EQ(src->limit(), 30u);
        EXPECT_EQ(src->readBytes(20).size(), 20);
        EXPECT_THROW(src->u8(), ReadError);
        EXPECT_THROW(ByteSource::Limit(*src, 1), ReadError);   // a child larger than its parent
    }
    EXPECT_EQ(src->limit(), 100u);
    EXPECT_EQ(src->u8(), 30);
    EXPECT_THROW(ByteSource::Limit(*src, 70), ReadError);
}

TEST(ByteSource, FileReadsMatchTheBytesAcrossBufferBoundaries)
{
    qmtest::ScratchDir dir;
    QByteArray data = counting(200000);
    auto src = ByteSource::openFile(dir.write("f.bin", data));
    ASSERT_TRUE(src);
    EXPECT_EQ(src->size(), 200000u);
    src->seek(65530);
    EXPECT_EQ(src->readBytes(20), data.mid(65530, 20));   // straddles the buffer end
    src->seek(1000);
    EXPECT_EQ(src->readBytes(150000), data.mid(1000, 150000));   // larger than the buffer
    src->seek(199990);
    EXPECT_EQ(src->readBytes(10), data.right(10));
    EXPECT_THROW(src->u8(), ReadError);
}

TEST(ByteSource, OpensOnlyRegularFiles)
{
    qmtest::ScratchDir dir;
    EXPECT_FALSE(ByteSource::openFile(dir.file("missing.mp3")));
    EXPECT_FALSE(ByteSource::openFile(dir.path()));
    EXPECT_FALSE(isRegularFile(dir.path()));
    EXPECT_TRUE(ByteSource::openFile(dir.write("empty.mp3", {})));
}

namespace {

// Runs load on a thread of its own. When it has not returned after ten
// seconds it waits on the FIFO at path for a writer: one is opened, so that
// the blocked open returns and the test can end.
bool ReturnsWithoutWaiting(const std::function<void()>& load, const QString& path)
{
    std::promise<void> done;
    std::future<void> returned = done.get_future();
    std::thread thread([&] {
        load();
        done.set_value();
    });
    const bool inTime = returned.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    if (!inTime) {
        const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0)
            ::close(fd);
    }
    thread.join();
    return inTime;
}

} // namespace

TEST(ByteSource, WhatTakesTheFilesPlaceBeforeTheOpenIsRefusedWithoutWaiting)
{
    // The scan reads the tags of a file some time after it was listed; a
    // FIFO or a folder may stand at the path by then, also between a check
    // of the name and its open.
    const struct {
        const char* what;
        bool fifo;       // else a folder
        bool frontEnd;   // else a single reader
    } cases[] = {
        {"FIFO, front end", true, true},
        {"folder, front end", false, true},
        {"FIFO, one reader", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        qmtest::ScratchDir dir;
        const QString path = dir.write("song.mp3", QByteArray(256, 'x'));
        BeforeOpenForReadHook = [&](const QString& opened) {
            if (opened != path)
                return;
            ASSERT_TRUE(QFile::remove(path));
            if (c.fifo)
                ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0644), 0);
            else
                ASSERT_TRUE(QDir().mkdir(path));
        };
        TTags tags;
        TID3v1Tag reader;
        const bool inTime = ReturnsWithoutWaiting([&] {
            if (c.frontEnd)
                tags.LoadFromFile(path);
            else
                reader.LoadFromFile(path);
        }, path);
        BeforeOpenForReadHook = nullptr;
        EXPECT_TRUE(inTime) << "the open waits for a writer";
        if (c.frontEnd) {
            EXPECT_EQ(tags.OpenError, qm::fs::kNotRegularFile);
            EXPECT_FALSE(tags.Loaded);
            EXPECT_EQ(tags.SourceStatus.Kind, qm::fs::FileKind::Missing);
        } else {
            EXPECT_FALSE(reader.Loaded);
            EXPECT_EQ(reader.LastError, QStringLiteral("no such file"));
        }
    }
}

TEST(ByteView, ChecksEveryReadAndSubView)
{
    QByteArray data = QByteArray::fromHex("00112233445566");
    ByteView v(data);
    EXPECT_EQ(v.u8(), 0x00);
    ByteView sub = v.take(3);
    EXPECT_EQ(sub.u24be(), 0x112233u);
    EXPECT_THROW(sub.u8(), ReadError);
    EXPECT_EQ(v.remaining(), 3u);
    EXPECT_THROW(v.u32be(), ReadError);
    EXPECT_THROW(v.take(4), ReadError);
    EXPECT_EQ(v.readRest(), QByteArray::fromHex("445566"));
    EXPECT_TRUE(v.atEnd());
    EXPECT_THROW(v.peek(), ReadError);
}
