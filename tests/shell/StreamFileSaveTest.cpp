// Saving a streamable object or list to a file replaces the old file only
// when the new one was written whole: a full disk, a missing folder or a
// failing writer leave the old file as it was, no temporary beside it, and
// an error that says so.
#include <gtest/gtest.h>

#include "ShellTestSupport.h"
#include "shell/DODevizOzevuzuzu.h"

#include <QDir>
#include <QFile>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Writes its version word and then a payload of a chosen size; may fail half-way.
class Blob : public TStreamableClass {
public:
    QByteArray payload;
    bool failHalfWay = false;
    void SaveToStream(QIODevice* stream, int32_t version, bool writeVerToStream) override
    {
        TStreamableClass::SaveToStream(stream, version, writeVerToStream);
        stream->write(payload.left(payload.size() / 2));
        if (failHalfWay)
            throw EStreamError("writer gave up");
        stream->write(payload.mid(payload.size() / 2));
    }
};

class BlobList : public TStreamableList<int> {
public:
    QByteArray payload;
    void SaveToStream(QIODevice* stream, int32_t version, bool writeVerToStream) override
    {
        TStreamableList<int>::SaveToStream(stream, version, writeVerToStream);
        stream->write(payload);
    }
};

QStringList entries(const QString& dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

} // namespace

TEST(StreamFileSave, AFullDiskKeepsTheOldFile)
{
    QM_GO_ON_IN_PRIVATE_MOUNT_SPACE();
    shelltest::ScratchSession session;
    const QString small = session.mkdir("small");
    if (!shelltest::mountTmpfs(small, "96k"))
        GTEST_SKIP() << "mount refused here";
    const QString file = small + "/views.dat";
    const QByteArray old(40000, 'o');
    ASSERT_TRUE(qmtest::writeFile(file, old));

    Blob big;
    big.payload = QByteArray(200000, 'n');
    try {
        big.SaveToFile(file, 6, true);
        ADD_FAILURE() << "a save that does not fit reported success";
    } catch (const EStreamError& e) {
        EXPECT_TRUE(QString::fromUtf8(e.what()).contains(file)) << e.what();
    }
    EXPECT_EQ(qmtest::readFile(file), old);
    EXPECT_EQ(entries(small), QStringList{"views.dat"});

    BlobList list;
    list.payload = QByteArray(200000, 'l');
    EXPECT_THROW(list.SaveToFile(file, 0, false), EStreamError);
    EXPECT_EQ(qmtest::readFile(file), old);
    EXPECT_EQ(entries(small), QStringList{"views.dat"});

    // One that fits replaces the file whole.
    Blob fits;
    fits.payload = QByteArray(30000, 'f');
    fits.SaveToFile(file, 6, false);
    EXPECT_EQ(qmtest::readFile(file), fits.payload);
    EXPECT_EQ(entries(small), QStringList{"views.dat"});

    // A few bytes on a disk that is already full are refused too, and the
    // file is not emptied.
    {
        QFile filler(small + "/filler");
        ASSERT_TRUE(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        const QByteArray block(4096, 'x');
        while (filler.write(block) == block.size()) {
        }
    }
    Blob tiny;
    tiny.payload = QByteArray(10, 't');
    EXPECT_THROW(tiny.SaveToFile(file, 6, false), EStreamError);
    EXPECT_EQ(qmtest::readFile(file), fits.payload);
    EXPECT_EQ(entries(small), QStringList({"filler", "views.dat"}));
}

TEST(StreamFileSave, AFailedWriterOrAMissingFolderChangesNothing)
{
    shelltest::ScratchSession session;
    const QString dir = session.mkdir("saves");
    const QString file = dir + "/views.dat";
    ASSERT_TRUE(qmtest::writeFile(file, "old contents"));

    Blob broken;
    broken.payload = QByteArray(5000, 'b');
    broken.failHalfWay = true;
    EXPECT_THROW(broken.SaveToFile(file, 6, true), EStreamError);
    EXPECT_EQ(qmtest::readFile(file), "old contents");
    EXPECT_EQ(entries(dir), QStringList{"views.dat"});

    Blob blob;
    EXPECT_THROW(blob.SaveToFile(dir + "/missing/views.dat", 6, true), EStreamError);
    EXPECT_EQ(entries(dir), QStringList{"views.dat"});
    EXPECT_EQ(blob.StreamVersion, -1);
}

// A name that is not a regular file (a pipe, or a link to one) is not
// replaced by a file: the save is refused and the node stays what it was.
TEST(StreamFileSave, ANameThatIsNoRegularFileIsLeftAsItIs)
{
    shelltest::ScratchSession session;
    const QString dir = session.mkdir("saves");
    const QByteArray pipe = QFile::encodeName(dir + "/pipe");
    ASSERT_EQ(::mkfifo(pipe.constData(), 0600), 0);
    ASSERT_EQ(::symlink("pipe", QFile::encodeName(dir + "/link").constData()), 0);
    for (const char* name : {"pipe", "link"}) {
        SCOPED_TRACE(name);
        Blob blob;
        blob.payload = "new";
        EXPECT_THROW(blob.SaveToFile(dir + "/" + name, 6, true), EStreamError);
        struct stat st {};
        ASSERT_EQ(::stat(pipe.constData(), &st), 0);
        EXPECT_TRUE(S_ISFIFO(st.st_mode));
        EXPECT_EQ(entries(dir), (QStringList{"link", "pipe"}));
    }
}
