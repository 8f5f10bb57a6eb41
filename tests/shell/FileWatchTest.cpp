// The watch thread under the change notifier: a watched folder moved away
// stops being watched under its old path (and so do the folders watched
// below it), events keep the order they
// happened in, and the two halves of a rename pair up also when the kernel
// hands them out in two reads.
#include <gtest/gtest.h>

#include "platform/FileWatch.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>

// This file's helpers keep to a namespace of their own: the suite is
// compiled in one unit with other files of its folder, whose helpers
// may share their names.
namespace file_watch_test {

namespace {

using namespace std::chrono_literals;

std::string describe(const FileWatchEvent& e)
{
    static const char* const kNames[] = {"Created", "Deleted", "Renamed", "Attributes",
                                         "Written", "FolderGone", "Overflow", "MountsChanged"};
    std::string s = kNames[e.kind] + std::string(" ") + e.path.toStdString();
    if (!e.newPath.isEmpty())
        s += " -> " + e.newPath.toStdString();
    return s;
}

std::vector<std::string> describe(const std::vector<FileWatchEvent>& events)
{
    std::vector<std::string> out;
    for (const FileWatchEvent& e : events)
        out.push_back(describe(e));
    return out;
}

// One raw record as the kernel writes it: the header, then the name padded
// with NULs to a multiple of the header's alignment.
QByteArray record(int wd, uint32_t mask, uint32_t cookie, const char* name = "")
{
    const size_t nameLen = std::strlen(name);
    const uint32_t len = nameLen ? uint32_t((nameLen + 1 + 15) / 16 * 16) : 0;
    inotify_event e{};
    e.wd = wd;
    e.mask = mask;
    e.cookie = cookie;
    e.len = len;
    QByteArray out(reinterpret_cast<const char*>(&e), sizeof e);
    QByteArray padded(int(len), '\0');
    std::memcpy(padded.data(), name, nameLen);
    return out + padded;
}

// Collects what a FileWatch hands out; the first hand-out may be held until
// released, so that what happens meanwhile waits in the kernel's queue.
struct Collector {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<FileWatchEvent> events;
    bool holdFirst = false;
    bool entered = false;
    bool released = false;

    FileWatch::Handler handler()
    {
        return [this](std::vector<FileWatchEvent>&& batch) {
            std::unique_lock l(lock);
            const bool first = !entered;
            entered = true;
            events.insert(events.end(), batch.begin(), batch.end());
            changed.notify_all();
            if (first && holdFirst)
                changed.wait(l, [this] { return released; });
        };
    }
    // Waits until an event is described as `what`; false after two seconds.
    bool waitFor(const std::string& what)
    {
        std::unique_lock l(lock);
        return changed.wait_for(l, 2s, [&] {
            for (const FileWatchEvent& e : events) {
                if (describe(e) == what)
                    return true;
            }
            return false;
        });
    }
    void release()
    {
        {
            std::lock_guard l(lock);
            released = true;
        }
        changed.notify_all();
    }
    std::vector<std::string> seen()
    {
        std::lock_guard l(lock);
        return describe(events);
    }
};

void touch(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << path.toStdString();
    ::close(fd);
}

} // namespace

TEST(FileWatch, RenameHalvesPairAcrossReadsAndAHalfAloneGoesAfterItsWait)
{
    // Watch 1 is "/w/one", watch 2 "/w/two"; watch 3 is no longer kept;
    // watch 4 is one folder with two paths, "/w/real" and "/w/link".
    InotifyDecoder decoder([](int wd, uint32_t, std::vector<QByteArray>& folders) {
        if (wd == 3)
            return false;
        folders = wd == 4 ? std::vector<QByteArray>{"/w/real", "/w/link"}
                          : std::vector<QByteArray>{wd == 1 ? "/w/one" : "/w/two"};
        return true;
    });
    auto feed = [&](const QByteArray& bytes, InotifyDecoder::Clock::time_point at) {
        decoder.decode(bytes.constData(), size_t(bytes.size()), at);
    };
    auto take = [&](InotifyDecoder::Clock::time_point at) {
        std::vector<FileWatchEvent> out;
        decoder.take(out, at);
        return describe(out);
    };
    using V = std::vector<std::string>;
    const auto t0 = InotifyDecoder::Clock::now();
    InotifyDecoder::Clock::time_point when;

    // The halves in two reads, the second within the wait: one rename.
    feed(record(1, IN_MOVED_FROM, 7, "a.flac") + record(1, IN_CREATE, 0, "later"), t0);
    EXPECT_EQ(take(t0), V{});  // held: the pair may still come, and what follows waits behind it
    ASSERT_TRUE(decoder.deadline(when));
    EXPECT_EQ(when, t0 + InotifyDecoder::PairWait);
    feed(record(2, IN_MOVED_TO, 7, "b.flac"), t0 + 10ms);
    EXPECT_EQ(take(t0 + 10ms), (V{"Renamed /w/one/a.flac -> /w/two/b.flac", "Created /w/one/later"}));
    EXPECT_FALSE(decoder.deadline(when));

    // A half whose pair never comes: after the wait it is the entry that
    // went, before what happened after it (here a new entry of that name).
    const auto t1 = t0 + 1s;
    feed(record(1, IN_MOVED_FROM, 8, "a.flac") + record(1, IN_CREATE, 0, "a.flac"), t1);
    EXPECT_EQ(take(t1 + InotifyDecoder::PairWait - 1ms), V{});
    EXPECT_EQ(take(t1 + InotifyDecoder::PairWait), (V{"Deleted /w/one/a.flac", "Created /w/one/a.flac"}));

    // A second half alone came from elsewhere; records of a dropped watch
    // vanish; an overflow and the watched folder's own end come through.
    feed(record(2, IN_MOVED_TO, 9, "in.flac") + record(3, IN_CREATE, 0, "x") + record(-1, IN_Q_OVERFLOW, 0)
             + record(1, IN_MOVE_SELF, 0) + record(2, IN_CREATE | IN_ISDIR, 0, "sub"),
         t1 + 2s);
    EXPECT_EQ(take(t1 + 2s),
              (V{"Created /w/two/in.flac", "Overflow ", "FolderGone /w/one", "Created /w/two/sub"}));
    // A folder with two paths: each path hears the change, a rename in it
    // pairs path with path, and a move out of it pairs one path; the other's
    // half is an entry that went at once, with no pair left to wait for.
    const auto t2 = t1 + 4s;
    feed(record(4, IN_CREATE, 0, "new") + record(4, IN_MOVED_FROM, 10, "a") + record(4, IN_MOVED_TO, 10, "b")
             + record(4, IN_MOVED_FROM, 11, "c") + record(2, IN_MOVED_TO, 11, "c"),
         t2);
    EXPECT_EQ(take(t2), (V{"Created /w/real/new", "Created /w/link/new", "Renamed /w/real/a -> /w/real/b",
                           "Renamed /w/link/a -> /w/link/b", "Renamed /w/real/c -> /w/two/c", "Deleted /w/link/c"}));
    EXPECT_FALSE(decoder.deadline(when));

    // A truncated record at the end of a buffer is not read past.
    const QByteArray cut = record(1, IN_CREATE, 0, "long name of a file");
    feed(cut.left(cut.size() - 4), t2 + 1s);
    EXPECT_EQ(take(t2 + 1s), V{});
}

TEST(FileWatch, AWatchedFolderMovedAwayIsNoLongerWatchedUnderItsOldName)
{
    qmtest::ScratchDir scratch;
    const QString root = scratch.path();
    ASSERT_TRUE(QDir().mkpath(root + "/albums"));
    Collector c;
    FileWatch watch(c.handler());
    ASSERT_TRUE(watch.isRunning());
    const QByteArray albums = QFile::encodeName(root + "/albums");
    ASSERT_TRUE(watch.addFolder(albums));

    ASSERT_TRUE(QDir().rename(root + "/albums", root + "/moved"));
    ASSERT_TRUE(c.waitFor("FolderGone " + albums.toStdString()));
    EXPECT_FALSE(watch.isWatched(albums));
    // What happens in the moved folder is not reported under the old name.
    touch(root + "/moved/inside.flac");
    // A new folder of the old name can be watched, and is.
    ASSERT_TRUE(QDir().mkpath(root + "/albums"));
    ASSERT_TRUE(watch.addFolder(albums));
    touch(root + "/albums/new.flac");
    EXPECT_TRUE(c.waitFor("Created " + albums.toStdString() + "/new.flac")) << testing::PrintToString(c.seen());
    for (const std::string& e : c.seen())
        EXPECT_EQ(e.find("inside.flac"), std::string::npos) << e;
}

// Folders watched below a folder that moves away went with it: whether the
// moved folder was watched itself (its own move) or only its parent (the
// parent's record of the entry moving out), what happens in them is not
// reported under the old path, and a new folder made there is watched afresh.
TEST(FileWatch, FoldersWatchedBelowAMovedFolderAreNoLongerWatched)
{
    for (const bool watchMovedFolder : {true, false}) {
        SCOPED_TRACE(watchMovedFolder ? "the moved folder watched" : "its parent watched");
        qmtest::ScratchDir scratch;
        const QString root = scratch.path();
        // A neighbour whose name sorts between "A" and "A/" stays watched.
        ASSERT_TRUE(QDir().mkpath(root + "/music/A/sub/deeper"));
        ASSERT_TRUE(QDir().mkpath(root + "/music/A-side"));
        Collector c;
        FileWatch watch(c.handler());
        const QByteArray music = QFile::encodeName(root + "/music");
        const QByteArray a = music + "/A", sub = a + "/sub", deeper = sub + "/deeper", side = music + "/A-side";
        ASSERT_TRUE(watch.addFolder(watchMovedFolder ? a : music));
        for (const QByteArray& f : {sub, deeper, side})
            ASSERT_TRUE(watch.addFolder(f));

        ASSERT_TRUE(QDir().rename(root + "/music/A", root + "/music/B"));
        ASSERT_TRUE(c.waitFor(watchMovedFolder ? "FolderGone " + a.toStdString()
                                               : "Renamed " + a.toStdString() + " -> " + music.toStdString() + "/B"))
            << testing::PrintToString(c.seen());
        EXPECT_FALSE(watch.isWatched(sub));
        EXPECT_FALSE(watch.isWatched(deeper));
        EXPECT_TRUE(watch.isWatched(side));
        touch(root + "/music/B/sub/inside.flac");
        touch(root + "/music/B/sub/deeper/inside.flac");

        ASSERT_TRUE(QDir().mkpath(root + "/music/A/sub"));
        ASSERT_TRUE(watch.addFolder(sub));
        EXPECT_TRUE(watch.isWatched(sub));
        touch(root + "/music/A/sub/new.flac");
        EXPECT_TRUE(c.waitFor("Created " + sub.toStdString() + "/new.flac")) << testing::PrintToString(c.seen());
        for (const std::string& e : c.seen())
            EXPECT_EQ(e.find("inside.flac"), std::string::npos) << e;
    }
}

// A folder watched under two paths (a link to it) reports under both, and
// letting one path go keeps the other watched.
TEST(FileWatch, AFolderWatchedUnderTwoPathsReportsUnderEach)
{
    qmtest::ScratchDir scratch;
    const QString root = scratch.path();
    ASSERT_TRUE(QDir().mkpath(root + "/real"));
    ASSERT_TRUE(QFile::link(root + "/real", root + "/link"));
    Collector c;
    FileWatch watch(c.handler());
    const QByteArray real = QFile::encodeName(root + "/real"), link = QFile::encodeName(root + "/link");
    ASSERT_TRUE(watch.addFolder(real));
    ASSERT_TRUE(watch.addFolder(link));
    touch(root + "/real/one.flac");
    EXPECT_TRUE(c.waitFor("Created " + real.toStdString() + "/one.flac")) << testing::PrintToString(c.seen());
    EXPECT_TRUE(c.waitFor("Created " + link.toStdString() + "/one.flac")) << testing::PrintToString(c.seen());

    watch.removeFolder(link);
    EXPECT_TRUE(watch.isWatched(real));
    EXPECT_FALSE(watch.isWatched(link));
    touch(root + "/real/two.flac");
    EXPECT_TRUE(c.waitFor("Created " + real.toStdString() + "/two.flac")) << testing::PrintToString(c.seen());
    for (const std::string& e : c.seen())
        EXPECT_NE(e, "Created " + link.toStdString() + "/two.flac");
}

TEST(FileWatch, AnEntryMovedOutAndMadeAgainEndsPresent)
{
    qmtest::ScratchDir scratch;
    const QString root = scratch.path();
    ASSERT_TRUE(QDir().mkpath(root + "/watched"));
    ASSERT_TRUE(QDir().mkpath(root + "/elsewhere"));
    touch(root + "/watched/song.flac");
    Collector c;
    c.holdFirst = true;
    FileWatch watch(c.handler());
    const QByteArray watched = QFile::encodeName(root + "/watched");
    ASSERT_TRUE(watch.addFolder(watched));
    struct ReleaseAtEnd {
        Collector& c;
        ~ReleaseAtEnd() { c.release(); }  // before the watch's end waits for its thread
    } releaseAtEnd{c};
    // The first hand-out is held, so the next two steps are read together.
    touch(root + "/watched/trigger");
    {
        std::unique_lock l(c.lock);
        ASSERT_TRUE(c.changed.wait_for(l, 2s, [&] { return c.entered; }));
    }
    ASSERT_TRUE(QDir().rename(root + "/watched/song.flac", root + "/elsewhere/song.flac"));
    touch(root + "/watched/song.flac");
    c.release();
    const std::string song = watched.toStdString() + "/song.flac";
    ASSERT_TRUE(c.waitFor("Deleted " + song)) << testing::PrintToString(c.seen());
    ASSERT_TRUE(c.waitFor("Created " + song)) << testing::PrintToString(c.seen());
    const auto seen = c.seen();
    const auto deleted = std::find(seen.begin(), seen.end(), "Deleted " + song);
    const auto created = std::find(seen.begin(), seen.end(), "Created " + song);
    EXPECT_LT(deleted - seen.begin(), created - seen.begin()) << testing::PrintToString(seen);
}

}  // namespace file_watch_test
