// The settings store: typed values, the text file, atomic locked writes and
// survival of a damaged file.
#include "platform/Registry.h"
#include "support/ChildProcess.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdlib>
#include <functional>
#include <thread>

#include <unistd.h>

#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>

using namespace qm::registry;

namespace {

// Exercises the settings store through its public calls and through the bytes of its file. Most
// tests write with one Registry object and read with a second one on the same path, so that a
// value kept only in memory cannot pass for a saved one. Outside a batch each change is written at
// once; inside one the file waits for the outermost commit. A file that cannot be parsed reads as
// empty and is kept under another name when the next value is written. Tests that could hang, use
// up memory or need a mount run their risky part in a child process.
const QString kKey = QStringLiteral("Software\\Vellumox\\Quavermint\\Settings");

// Identifies the file behind a path, so that a replaced file can be told from an untouched one
// with the same bytes. Gives 0 when the path cannot be read.
ino_t inodeOf(const QString& path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}

QStringList damagedCopies(const QString& storePath)
{
    QFileInfo fi(storePath);
    return QDir(fi.absolutePath()).entryList({fi.fileName() + ".damaged-*"}, QDir::Files);
}

} // namespace

TEST(Registry, EveryTypeRoundTripsThroughTheFile)
{
    qmtest::ScratchDir dir;
    const QString path = dir.file("sub/registry.reg");
    struct Case { QString name; RegValue value; };
    // Covers the ends of the dword range, empty text and empty bytes, and the characters that need
    // escaping in the file: quotes and backslashes, in values as well as in names.
    const std::vector<Case> cases = {
        {"Zero", RegValue::dword(0)},
        {"AllOnes", RegValue::dword(0xffffffffu)},
        {"Big", RegValue::qword(0x0123456789abcdefull)},
        {"Empty", RegValue::string("")},
        {"Quotes", RegValue::string("a \"quoted\" C:\\path\\ \u00e9\u4e2d")},
        {"Lines", RegValue::string("line one\r\nline two\ttab")},
        {"Blob", RegValue::binary(QByteArray::fromHex("0000000000805140"))},
        {"NoBytes", RegValue::binary(QByteArray())},
        {"Name with \"quotes\" and \\", RegValue::dword(7)},
    };
    {
        // The inner scope ends the writer before the file is read again, and the commit is what
        // puts the batch on disk.
        Registry store(path);
        Registry::Batch batch(store);
        for (const auto& c : cases)
            store.setValue(kKey, c.name, c.value);
        batch.commit();
    }
    Registry reread(path);
    for (const auto& c : cases) {
        auto v = reread.value(kKey, c.name);
        ASSERT_TRUE(v) << c.name.toStdString();
        EXPECT_TRUE(*v == c.value) << c.name.toStdString();
    }
    // The count shows that no name was split, merged or added on the way.
    EXPECT_EQ(reread.valueNames(kKey).size(), int(cases.size()));
}

// Characters past U+FFFF (two UTF-16 units each) in every place text goes:
// key names, value names, plain string values and the hex form of strings
// holding control characters. Each is written as one UTF-8 character, and a
// file written by another program in that form reads back the same.
TEST(Registry, CharactersBeyondTheBasicPlaneRoundTripInEveryPlace)
{
    // The last character is U+1F600: four bytes in UTF-8, but the two units D83D DE00 in UTF-16.
    // Code that converts unit by unit would break it in half.
    const QString text = QString::fromUtf8("\xc3\xbc\xe2\x82\xac\xf0\x9f\x98\x80");   // "ü€😀"
    const QString key = kKey + "\\Folders " + text;
    qmtest::ScratchDir dir;
    const QString path = dir.file("r.reg");
    {
        Registry store(path);
        Registry::Batch batch(store);
        store.setValue(key, "Name " + text, RegValue::string("Music " + text));
        store.setValue(key, "Lines", RegValue::string(text + "\r\n" + text));
        batch.commit();
    }
    const QByteArray bytes = qmtest::readFile(path);
    // "Lines" holds the same character twice but adds nothing to the count, because text with
    // control characters is written as hex.
    EXPECT_EQ(bytes.count("\xf0\x9f\x98\x80"), 3) << bytes.constData();   // key, name and value
    // A lossy conversion leaves a question mark in place of what it cannot encode, and none of the
    // text written here has one.
    EXPECT_FALSE(bytes.contains('?')) << bytes.constData();

    // In hex(1) form a string is UTF-16 with the low byte first and a closing zero unit: ac,20 is
    // U+20AC, and 3d,d8,00,de is the pair D83D DE00.
    const QString written = dir.write("by-hand.reg", "Windows Registry Editor Version 5.00\n"
                                                     "[HKEY_CURRENT_USER\\" + key.toUtf8() + "]\n"
                                                     "\"Name " + text.toUtf8() + "\"=\"Music " + text.toUtf8() + "\"\n"
                                                     "\"Lines\"=hex(1):fc,00,ac,20,3d,d8,00,de,0d,00,0a,00,fc,00,ac,20,"
                                                     "3d,d8,00,de,00,00\n");
    for (const QString& file : {path, written}) {
        SCOPED_TRACE(file.toStdString());
        Registry reread(file);
        EXPECT_TRUE(reread.keyExists(key));
        EXPECT_EQ(reread.valueNames(key), (QStringList{"Name " + text, "Lines"}));
        EXPECT_EQ(reread.readString(key, "Name " + text), "Music " + text);
        EXPECT_EQ(reread.readString(key, "Lines"), text + "\r\n" + text);
    }
}

TEST(Registry, TypedReadsRefuseOtherTypes)
{
    // Four values that all look like 12 differ only in type. No read converts: text is not parsed
    // as a number, a dword is not widened to a qword and a qword is not narrowed.
    qmtest::ScratchDir dir;
    Registry store(dir.file("r.reg"));
    store.setValue(kKey, "Text", RegValue::string("12"));
    store.setValue(kKey, "Int", RegValue::dword(12));
    store.setValue(kKey, "Wide", RegValue::qword(12));
    store.setValue(kKey, "Bin", RegValue::binary("12"));

    EXPECT_FALSE(store.readDWord(kKey, "Text"));
    EXPECT_FALSE(store.readDWord(kKey, "Wide"));
    EXPECT_FALSE(store.readQWord(kKey, "Int"));
    EXPECT_FALSE(store.readString(kKey, "Bin"));
    EXPECT_FALSE(store.readBinary(kKey, "Text"));
    EXPECT_EQ(store.readDWord(kKey, "Int"), 12u);
    EXPECT_EQ(store.readQWord(kKey, "Wide"), 12u);
    EXPECT_EQ(store.readString(kKey, "Text"), QString("12"));
    EXPECT_EQ(store.readBinary(kKey, "Bin"), QByteArray("12"));
    // A missing value and a missing key give the same empty result as a wrong type, so a caller
    // cannot tell these cases apart.
    EXPECT_FALSE(store.readDWord(kKey, "Missing"));
    EXPECT_FALSE(store.readDWord("Software\\Nowhere", "Int"));
}

TEST(Registry, KeyAndValueNamesIgnoreCaseAndStraySeparators)
{
    qmtest::ScratchDir dir;
    Registry store(dir.file("r.reg"));
    // Leading, doubled and trailing backslashes are dropped, so this names the same key as kKey.
    store.setValue("\\Software\\Vellumox\\Quavermint\\\\Settings\\", "PerformAction", RegValue::dword(3));
    EXPECT_EQ(store.readDWord("software\\VELLUMOX\\quavermint\\settings", "performaction"), 3u);
    // Writing under another letter case changes the existing value and keeps the spelling it was
    // first given, instead of adding a second name.
    store.setValue(kKey, "PERFORMACTION", RegValue::dword(4));
    EXPECT_EQ(store.valueNames(kKey), QStringList{"PerformAction"});
    EXPECT_EQ(store.readDWord(kKey, "PerformAction"), 4u);
    EXPECT_TRUE(store.keyExists("Software\\Vellumox"));   // parents exist with their children
}

TEST(Registry, NamesThatWouldBreakTheFileAreRefused)
{
    qmtest::ScratchDir dir;
    const QString path = dir.file("r.reg");
    Registry store(path);
    store.setValue(kKey, "Good", RegValue::dword(1));
    // The file holds one entry per line, so a line break in a name would make it unreadable. The
    // name is refused before anything is stored, and the reread below finds only "Good".
    EXPECT_THROW(store.setValue(kKey, "two\nlines", RegValue::dword(1)), RegistryError);
    EXPECT_THROW(store.setValue(kKey + "\\new\nkey", "x", RegValue::dword(1)), RegistryError);
    Registry reread(path);
    EXPECT_EQ(reread.valueNames(kKey), QStringList{"Good"});
    EXPECT_TRUE(store.lastDamagedCopy().isEmpty());
}

TEST(Registry, DeletingFromMissingKeysCreatesNothing)
{
    qmtest::ScratchDir dir;
    const QString path = dir.file("r.reg");
    Registry store(path);
    // Neither call may create the file or the key just to find that there is nothing to delete.
    store.clearKey(kKey);
    store.deleteValue(kKey, "X");
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_FALSE(store.keyExists(kKey));

    store.setValue(kKey, "A", RegValue::dword(1));
    store.setValue(kKey, "B", RegValue::dword(2));
    store.deleteValue(kKey, "A");
    store.deleteValue(kKey, "NotThere");
    EXPECT_EQ(store.valueNames(kKey), QStringList{"B"});
    // Clearing removes the values but keeps the key, both in memory and in the file that the
    // temporary store below reads afresh.
    store.clearKey(kKey);
    EXPECT_TRUE(store.keyExists(kKey));
    EXPECT_TRUE(store.valueNames(kKey).isEmpty());
    EXPECT_TRUE(Registry(path).keyExists(kKey));

    // Deleting what is already gone does not rewrite the file (a rewrite
    // replaces it, so its inode would change).
    const ino_t before = inodeOf(path);
    // "A" was deleted above and the key is already empty, so both calls find nothing to change.
    store.deleteValue(kKey, "A");
    store.clearKey(kKey);
    EXPECT_EQ(inodeOf(path), before);
}

TEST(Registry, ReadsAHandWrittenExport)
{
    qmtest::ScratchDir dir;
    // Uses forms that other writers produce: CRLF line ends, a comment line, a dword with capital
    // hex digits, and a hex value continued on the next line after a backslash.
    const QString path = dir.write("r.reg",
        "Windows Registry Editor Version 5.00\r\n"
        "\r\n"
        "; written by hand\r\n"
        "[HKEY_CURRENT_USER\\Software\\Vellumox\\Quavermint\\Settings]\r\n"
        "\"Volume\"=dword:0000002A\r\n"
        "\"Similarity\"=hex:00,00,00,00,\\\r\n"
        "  00,80,51,40\r\n"
        "\"Big\"=hex(b):01,00,00,00,01,00,00,00\r\n"
        "\"CacheName\"=\"My \\\"cache\\\"\"\r\n"
        "\"Multi\"=hex(1):61,00,0a,00,62,00,00,00\r\n");
    Registry store(path);
    // Dword digits are hexadecimal: 2A is 2 * 16 + 10 = 42.
    EXPECT_EQ(store.readDWord(kKey, "Volume"), 42u);
    EXPECT_EQ(store.readBinary(kKey, "Similarity"), QByteArray::fromHex("0000000000805140"));
    // The eight bytes of a qword come lowest first, so 01,00,00,00 gives the low half 1 and the
    // second 01,00,00,00 the high half 1: 0x100000001.
    EXPECT_EQ(store.readQWord(kKey, "Big"), 0x100000001ull);
    EXPECT_EQ(store.readString(kKey, "CacheName"), QString("My \"cache\""));
    // The closing zero unit of the hex form is not part of the string that is read.
    EXPECT_EQ(store.readString(kKey, "Multi"), QString("a\nb"));
    EXPECT_TRUE(damagedCopies(path).isEmpty());
}

TEST(Registry, DamagedFileReadsEmptyAndIsKeptAside)
{
    // Each entry breaks one rule, for example nine digits in a dword, or two bytes where a qword
    // needs eight. The last one passes its length explicitly, because a plain literal would end at
    // its first zero byte.
    const std::vector<QByteArray> damaged = {
        "garbage that is no store file\n",
        "Windows Registry Editor Version 5.00\n\"Orphan\"=dword:1\n",            // value outside a key
        "Windows Registry Editor Version 5.00\n[HKEY_CURRENT_USER\\A]\n\"X\"=dword:123456789\n",
        "Windows Registry Editor Version 5.00\n[HKEY_CURRENT_USER\\A]\n\"X\"=hex:zz\n",
        "Windows Registry Editor Version 5.00\n[HKEY_CURRENT_USER\\A]\n\"X\"=hex(b):01,02\n",
        "Windows Registry Editor Version 5.00\n[HKEY_CURRENT_USER\\A]\n\"X\"=\"unterminated\n",
        "Windows Registry Editor Version 5.00\n[HKEY_CURRENT_USER\\A\n",
        "Windows Registry Editor Version 5.00\n[HKEY_CURRENT_USER\\A]\n\"X\"=\"\xff\xfe\"\n",  // not UTF-8
        QByteArray("\0\0\0\x01\x02", 5),
    };
    for (const QByteArray& bytes : damaged) {
        SCOPED_TRACE(bytes.toStdString());
        qmtest::ScratchDir dir;
        const QString path = dir.write("r.reg", bytes);
        Registry store(path);
        // Several of these files have a sound line for key A before the bad one. Nothing of it
        // shows: one bad line rejects the whole file, not just itself.
        EXPECT_FALSE(store.keyExists("A"));
        EXPECT_FALSE(store.readDWord("A", "X"));

        // Reading alone leaves the damaged file in place; this first write moves it aside and
        // starts a new file.
        store.setValue(kKey, "Volume", RegValue::dword(5));
        const QStringList copies = damagedCopies(path);
        // An ASSERT, since copies[0] is used below.
        ASSERT_EQ(copies.size(), 1);
        EXPECT_EQ(qmtest::readFile(dir.file(copies[0])), bytes);
        EXPECT_EQ(store.lastDamagedCopy(), dir.file(copies[0]));
        Registry reread(path);
        EXPECT_EQ(reread.readDWord(kKey, "Volume"), 5u);
        EXPECT_EQ(reread.valueNames(kKey).size(), 1);
    }
}

TEST(Registry, ADamagedFileIsSetAsideOnAskingAndASoundOneIsNot)
{
    qmtest::ScratchDir dir;
    Registry missing(dir.file("none.reg"));
    // An empty result means that nothing was set aside, here because there is no file and below
    // because the file is sound.
    EXPECT_EQ(missing.setDamagedFileAside(), QString());
    EXPECT_FALSE(QFileInfo::exists(dir.file("none.reg")));

    Registry sound(dir.file("sound.reg"));
    sound.setValue(kKey, "Volume", RegValue::dword(5));
    const QByteArray soundBytes = qmtest::readFile(dir.file("sound.reg"));
    EXPECT_EQ(sound.setDamagedFileAside(), QString());
    EXPECT_EQ(qmtest::readFile(dir.file("sound.reg")), soundBytes);
    EXPECT_TRUE(damagedCopies(dir.file("sound.reg")).isEmpty());

    // Set aside before any write: the store then reads empty, and the copy
    // keeps every byte.
    const QByteArray bytes = "Windows Registry Editor Version 5.00\n[HKEY_CURRENT_USER\\A\n";
    const QString path = dir.write("bad.reg", bytes);
    Registry store(path);
    const QString copy = store.setDamagedFileAside();
    ASSERT_FALSE(copy.isEmpty());
    EXPECT_EQ(qmtest::readFile(copy), bytes);
    EXPECT_EQ(store.lastDamagedCopy(), copy);
    EXPECT_FALSE(QFileInfo::exists(path));
    EXPECT_FALSE(store.keyExists("A"));
    // The damaged file has already been moved away, so a second request finds nothing to do.
    EXPECT_EQ(store.setDamagedFileAside(), QString());
    store.setValue(kKey, "Volume", RegValue::dword(7));
    EXPECT_EQ(damagedCopies(path).size(), 1);
    EXPECT_EQ(qmtest::readFile(copy), bytes);
}

// A pipe named as the settings file: reads give the defaults at once, and
// asking to set it aside or writing a value is refused with the file named;
// the pipe stays where it was. In a child with an alarm, so that an open
// that waits for a writer fails the test instead of hanging it.
TEST(Registry, APipeNamedAsTheFileIsRefusedWithoutWaiting)
{
    qmtest::ScratchDir dir;
    const QString path = dir.file("pipe.reg");
    ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    // The child reports a single bool, so its checks are gathered in "sound" instead of being
    // separate EXPECTs.
    qmtest::expectSoundInChild(20, [&path] {
        Registry store(path);
        bool sound = !store.readDWord(kKey, "Volume").has_value();
        for (const auto& step : {std::function<void()>([&] { store.setDamagedFileAside(); }),
                                 std::function<void()>([&] { store.setValue(kKey, "Volume", RegValue::dword(1)); })}) {
            try {
                step();
                // Reached only when the step did not throw, which is itself a failure: both steps
                // must raise RegistryError.
                sound = false;
            } catch (const RegistryError& e) {
                sound = sound && QString::fromUtf8(e.what()).contains(path + " is not a regular file");
            }
        }
        struct stat st {};
        sound = sound && ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISFIFO(st.st_mode)
                && damagedCopies(path).isEmpty();
        return sound;
    });
}

TEST(Registry, BatchWritesTheFileOnceAtTheEnd)
{
    qmtest::ScratchDir dir;
    const QString path = dir.file("r.reg");
    Registry store(path);
    {
        Registry::Batch outer(store);
        {
            Registry::Batch inner(store);
            store.setValue(kKey, "A", RegValue::dword(1));
            // The inner commit must not write, as the outer batch is still open; the check below
            // finds no file yet.
            inner.commit();
        }
        store.setValue(kKey, "B", RegValue::string("b"));
        EXPECT_EQ(store.readDWord(kKey, "A"), 1u);   // visible to this process already
        EXPECT_FALSE(QFile::exists(path));            // but not written yet
        outer.commit();
    }
    Registry reread(path);
    EXPECT_EQ(reread.readDWord(kKey, "A"), 1u);
    EXPECT_EQ(reread.readString(kKey, "B"), QString("b"));
}

TEST(Registry, WritersOnOneFileKeepEachOthersValues)
{
    qmtest::ScratchDir dir;
    const QString path = dir.file("r.reg");
    constexpr int kWriters = 4;
    constexpr int kValuesEach = 25;
    std::vector<std::thread> threads;
    for (int w = 0; w < kWriters; ++w) {
        // w is captured by value because the loop changes it while the threads already started are
        // still running.
        threads.emplace_back([&, w] {
            Registry store(path);   // a store object per writer, as separate processes have
            for (int i = 0; i < kValuesEach; ++i)
                store.setValue(kKey, QString("w%1v%2").arg(w).arg(i), RegValue::dword(i));
        });
    }
    for (auto& t : threads)
        t.join();
    Registry reread(path);
    // All 4 * 25 = 100 values must be there. A writer that saved only what it had in memory would
    // drop those the others had added since, so each write has to start from the file's present
    // content.
    EXPECT_EQ(reread.valueNames(kKey).size(), kWriters * kValuesEach);
    EXPECT_FALSE(QFile::exists(path + ".tmp"));
}

TEST(Registry, SeesChangesMadeByAnotherWriter)
{
    qmtest::ScratchDir dir;
    const QString path = dir.file("r.reg");
    // Both stores are made before the file exists, so each has to notice the other's later writes
    // by itself.
    Registry a(path), b(path);
    a.setValue(kKey, "X", RegValue::dword(1));
    EXPECT_EQ(b.readDWord(kKey, "X"), 1u);
    b.setValue(kKey, "X", RegValue::dword(2));
    EXPECT_EQ(a.readDWord(kKey, "X"), 2u);
    QFile::remove(path);
    // With the file gone, the value read before must not linger in memory.
    EXPECT_FALSE(a.readDWord(kKey, "X"));
}

TEST(Registry, FailedWriteRaisesAndKeepsTheValueInMemory)
{
    qmtest::ScratchDir dir;
    // A plain file in the folder's place makes the write fail for any user, even root, whom
    // permission bits would not stop.
    dir.write("blocker", "a file where the store's folder should be");
    Registry store(dir.file("blocker/r.reg"));
    EXPECT_THROW(store.setValue(kKey, "X", RegValue::dword(1)), RegistryError);
    // The exception tells the caller that nothing was saved, yet this process goes on reading the
    // new value.
    EXPECT_EQ(store.readDWord(kKey, "X"), 1u);
}

// Runs in a private mount namespace (see the test after it): on a disk
// that is full, a change is refused with an error and the file keeps the
// values written before, instead of being replaced by an empty one.
TEST(Registry, FullDiskWriteInChild)
{
    const QString root = qEnvironmentVariable("QM_REGISTRY_FULL");
    if (root.isEmpty())
        GTEST_SKIP() << "runs only as the child of Registry.AFullDiskKeepsTheValuesWrittenBefore";
    ASSERT_EQ(::mount("tmpfs", QFile::encodeName(root).constData(), "tmpfs", 0, "size=64k"), 0);
    const QString path = root + "/r.reg";
    Registry store(path);
    // Written while there is still room, so there is an earlier state that the failed write could
    // damage.
    store.setValue(kKey, "Kept", RegValue::dword(7));
    const QByteArray before = qmtest::readFile(path);
    ASSERT_FALSE(before.isEmpty());
    {
        QFile filler(root + "/filler");
        // Unbuffered, so that each write reaches the file system and a full disk shows as a short
        // or failed write, which ends the loop.
        ASSERT_TRUE(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        const QByteArray block(4096, 'x');
        while (filler.write(block) == block.size()) {
        }
    }
    EXPECT_THROW(store.setValue(kKey, "New", RegValue::dword(1)), RegistryError);
    EXPECT_EQ(qmtest::readFile(path), before);
    // No half-written temporary file may stay behind; the lock file is expected to.
    EXPECT_EQ(QDir(root).entryList(QDir::Files | QDir::Hidden), QStringList({"filler", "r.reg", "r.reg.lock"}));
    EXPECT_EQ(Registry(path).readDWord(kKey, "Kept"), 7u);
}

TEST(Registry, AFullDiskKeepsTheValuesWrittenBefore)
{
    qmtest::expectChildTestPassesOnAScratchMount("QM_REGISTRY_FULL", "Registry.FullDiskWriteInChild");
}

TEST(Registry, DefaultFileFollowsTheEnvironment)
{
    // The variable names the file outright when it is set. Without it, the path is built below
    // XDG_CONFIG_HOME.
    EXPECT_EQ(Registry::defaultFilePath(), qEnvironmentVariable("QUAVERMINT_REGISTRY_FILE"));
    const QByteArray saved = qgetenv("QUAVERMINT_REGISTRY_FILE");
    qunsetenv("QUAVERMINT_REGISTRY_FILE");
    EXPECT_EQ(Registry::defaultFilePath(),
              qEnvironmentVariable("XDG_CONFIG_HOME") + "/Vellumox/Quavermint/registry.reg");
    qputenv("QUAVERMINT_REGISTRY_FILE", saved);
}

// A settings file far larger than any real one (2 GB, made sparse) reads as
// the defaults at once, within a small memory limit, and is set aside as a
// damaged file is when the next value is written. Before, it was read and
// parsed whole: minutes and gigabytes before the window showed.
TEST(Registry, AHugeFileIsSetAsideUnread)
{
    QM_SKIP_WITHOUT_ADDRESS_LIMIT();
    qmtest::ScratchDir dir;
    const QByteArray head = "Windows Registry Editor Version 5.00\n[HKEY_CURRENT_USER\\A]\n\"X\"=dword:00000001\n";
    // The first size is the smallest one refused. The second is 2 * 2^30 = 2147483648 bytes, one
    // more than a 32-bit int holds, hence the qint64.
    for (const qint64 size : {kMaxStoreFileBytes + 1, qint64(2) << 30}) {
        SCOPED_TRACE(size);
        const QString path = dir.write(QStringLiteral("huge%1.reg").arg(size), head);
        // Extending the file this way leaves a hole that takes no disk space. The text at its
        // start is a valid store, so key A would be found if the file were read.
        ASSERT_EQ(::truncate(QFile::encodeName(path).constData(), size), 0);
        qmtest::expectSoundInChild(20, [&path] {
            // 256 * 2^20 bytes of address space, set in the child only: loading the larger file
            // whole could not succeed under it.
            const rlimit limit{256u << 20, 256u << 20};
            if (::setrlimit(RLIMIT_AS, &limit) != 0)
                return false;
            Registry store(path);
            bool sound = !store.keyExists("A") && !store.readDWord("A", "X").has_value();
            store.setValue(kKey, "Volume", RegValue::dword(5));
            const QStringList copies = damagedCopies(path);
            // The small size shows that the new file holds the new value and nothing carried over
            // from the huge one.
            sound = sound && copies.size() == 1 && store.lastDamagedCopy().endsWith(copies[0])
                    && QFileInfo(path).size() < 1000;
            Registry reread(path);
            return sound && reread.readDWord(kKey, "Volume") == 5u;
        });
        // Empties the scratch folder and makes it again, so that the next size starts without the
        // earlier copy.
        QDir(dir.path()).removeRecursively();
        QDir().mkpath(dir.path());
    }
    // One just within the limit is still read.
    QByteArray big = head;
    // Pads the file to exactly kMaxStoreFileBytes: the head, then the remaining bytes less one as
    // semicolons, then the line break. The padding is one long comment line, so the file stays
    // valid.
    big += QByteArray(kMaxStoreFileBytes - big.size() - 1, ';') + "\n";
    const QString path = dir.write("big.reg", big);
    Registry store(path);
    EXPECT_EQ(store.readDWord("A", "X"), 1u);
    EXPECT_TRUE(damagedCopies(path).isEmpty());
}
