// Saving into MP3 files that carry an APEv2 tag written by hand: a damaged
// tag or an item the writer cannot keep is refused with the file left byte
// for byte as it was; a well-formed tag is saved with every other item kept,
// also where the stream has no length header and the decoder guesses its
// length from the file's size.
#include "support/TestSupport.h"
#include "tags/APEv2Reader.h"
#include "tags/writer/AudioPayload.h"
#include "tags/writer/TagWriter.h"
#include "tags/Tags.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <unistd.h>

using qm::tags::SaveTagsToFile;
using qm::tags::TTagEdit;
using qm::tags::TTagRow;

namespace {

QByteArray le32(uint32_t v)
{
    QByteArray out;
    for (int i = 0; i < 4; ++i)
        out.append(char(v >> (8 * i)));
    return out;
}

struct Item {
    QByteArray key;
    QByteArray value;
    uint32_t flags = 0;      // bits 1-2: the kind (0 text, 1 binary, 3 reserved)
    int64_t valueSize = -1;  // as declared; -1: the value's own
};

QByteArray apeTag(const QList<Item>& items)
{
    QByteArray body;
    for (const Item& i : items)
        body += le32(uint32_t(i.valueSize >= 0 ? i.valueSize : i.value.size())) + le32(i.flags) + i.key + '\0' + i.value;
    return body + "APETAGEX" + le32(2000) + le32(uint32_t(body.size() + 32)) + le32(uint32_t(items.size())) + le32(0)
           + QByteArray(8, '\0');
}

// A version 2.3 ID3v2 tag with one title frame.
QByteArray id3Title(const QByteArray& title)
{
    const QByteArray frame = "TIT2" + QByteArray(1, '\0') + QByteArray(2, '\0') + char(title.size() + 1)
                             + QByteArray(2, '\0') + '\0' + title;
    const int n = int(frame.size());
    return QByteArray("ID3\x03\0\0", 6) + char((n >> 21) & 127) + char((n >> 14) & 127) + char((n >> 7) & 127)
           + char(n & 127) + frame;
}

// CBR MP3 frames without any tag. Without a Xing/Info header a decoder can
// only estimate their length from the file's size.
QByteArray bareMp3(const qmtest::ScratchDir& dir, bool xing)
{
    const QString raw = dir.file("raw.mp3");
    const auto made = qmtest::run("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:duration=2",
                                             "-ac", "1", "-map_metadata", "-1", "-c:a", "libmp3lame", "-b:a", "128k",
                                             "-write_xing", xing ? "1" : "0", "-id3v2_version", "0", raw});
    EXPECT_EQ(made.exitCode, 0) << made.err.toStdString();
    QByteArray audio = qmtest::readFile(raw);
    QFile::remove(raw);
    return audio;
}

// The panel as it loads the file (`loaded`), and its rows with the first
// row named `name` set to `value`.
struct Panel {
    std::vector<TTagEdit> loaded;
    std::vector<TTagRow> rows;
};

Panel EditedPanel(const QString& path, const QString& name, const QString& value)
{
    qm::tags::TTags reader;
    reader.LoadFromFile(path);
    Panel panel;
    bool done = false;
    for (const auto& tag : reader.Tags) {
        const bool hit = !done && tag->Name.compare(name, Qt::CaseInsensitive) == 0;
        done = done || hit;
        panel.rows.push_back({tag->Name, hit ? value : tag->Value, int(panel.loaded.size())});
        panel.loaded.push_back({tag->Name, tag->Value});
    }
    EXPECT_TRUE(done) << name.toStdString();
    return panel;
}

// Every text and binary APEv2 item (key, kind, value bytes), in file order.
QStringList ApeItems(const QString& path)
{
    qm::tags::TAPEv2Tag tag;
    tag.LoadFromFile(path);
    EXPECT_TRUE(tag.LastError.isEmpty()) << tag.LastError.toStdString();
    QStringList items;
    for (const auto& f : tag.Frames)
        items << f->Name + u' ' + QString::number(f->Format) + u' ' + QString::fromLatin1(f->Value.toHex());
    return items;
}

QByteArray DigestOf(const QString& path, bool* bareStream)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    QByteArray digest;
    QString error;
    EXPECT_TRUE(qm::tags::AudioPayloadDigest(fd, digest, error, bareStream)) << error.toStdString();
    ::close(fd);
    return digest;
}

const Item kTitle{"Title", "Old"};
const Item kArtist{"Artist", "A"};
const Item kBlob{"Blob", QByteArray("\0\1\2\3", 4), 1 << 1};
const Item kReserved{"Odd", "odd value", 3 << 1};

} // namespace

// An APEv2 value is edited where the panel shows it.
TEST(TagSaveApe, RefusesADamagedTagOrAnItemTheWriterWouldDrop)
{
    qmtest::ScratchDir dir;
    const QByteArray audio = bareMp3(dir, true);
    ASSERT_FALSE(audio.isEmpty());
    struct Case {
        const char* file;
        QList<Item> items;
        QString refusal;
    };
    const Case cases[] = {
        // The panel shows Title only; Album and Artist lie behind the damage.
        {"oversized.mp3", {kTitle, {"Album", "B", 0, 1000000}, kArtist}, qm::tags::TagsReadIncompletelyText()},
        {"short-key.mp3", {kTitle, {"X", QByteArray("\0\1\2\3", 4), 1 << 1}, kArtist},
         R"(Saving would drop the file's APEv2 item "X" (its key is shorter than 2 characters); the file is left as it was.)"},
        {"reserved-key.mp3", {kTitle, {"MP+", "kept", 1 << 1}},
         R"(Saving would drop the file's APEv2 item "MP+" (its key is one the format reserves); the file is left as it was.)"},
        {"same-key.mp3", {kTitle, kBlob, {"BLOB", "other", 1 << 1}},
         R"(Saving would drop the file's APEv2 item "BLOB" (an earlier item has the same key); the file is left as it was.)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const QString path = dir.write(c.file, audio + apeTag(c.items));
        const QByteArray bytes = qmtest::readFile(path);
        const Panel panel = EditedPanel(path, "Title", "New");
        QString error;
        bool written = true;
        EXPECT_FALSE(SaveTagsToFile(path, panel.loaded, panel.rows, &error, &written));
        EXPECT_EQ(error.toStdString(), c.refusal.toStdString());
        EXPECT_FALSE(written);
        EXPECT_EQ(qmtest::readFile(path), bytes);
    }
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), qsizetype(std::size(cases)));
}

TEST(TagSaveApe, SavesAWellFormedTagKeepingEveryOtherItem)
{
    qmtest::ScratchDir dir;
    const QByteArray audio = bareMp3(dir, false);
    ASSERT_FALSE(audio.isEmpty());
    const QList<Item> items{kTitle, kBlob, kReserved, kArtist};
    const QString id3v1 = QStringLiteral("TAG") + QString(125, QChar(0));
    struct Case {
        const char* file;
        QByteArray bytes;
        const char* row;  // edited to "New"
        QStringList ape;  // the APEv2 items afterwards
    };
    const QStringList retitled{"Artist 1 41", "Blob 2 00010203", "Title 1 4e6577"};  // TagLib sorts them by key
    const Case cases[] = {
        {"ape.mp3", audio + apeTag(items), "Title", retitled},
        {"ape-id3v1.mp3", audio + apeTag(items) + id3v1.toLatin1(), "Title", retitled},
        // The title shown is the ID3v2 one: the APEv2 tag, unwritable item
        // and all, is not written and stays byte for byte.
        {"id3-ape.mp3", id3Title("Old") + audio + apeTag({kTitle, {"X", "kept", 1 << 1}}), "Title",
         {"Title 1 4f6c64", "X 2 6b657074"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const QString path = dir.write(c.file, c.bytes);
        bool bareBefore = false;
        const QByteArray digest = DigestOf(path, &bareBefore);
        EXPECT_TRUE(bareBefore);
        const Panel panel = EditedPanel(path, c.row, "New");
        QString error;
        bool written = false;
        ASSERT_TRUE(SaveTagsToFile(path, panel.loaded, panel.rows, &error, &written)) << error.toStdString();
        EXPECT_TRUE(written);
        EXPECT_EQ(ApeItems(path), c.ape);
        qm::tags::TTags after;
        after.LoadFromFile(path);
        EXPECT_EQ(after.GetTag(u"TITLE"), "New");
        // The audio bytes are the ones the file had.
        EXPECT_EQ(DigestOf(path, &bareBefore), digest);
    }
    // The reserved-kind item, which our reader does not list, is kept too.
    EXPECT_TRUE(qmtest::readFile(dir.file("ape.mp3")).contains("odd value"));

    // One changed audio byte is a changed digest, whatever the tags.
    QByteArray changed = audio;
    changed[changed.size() / 2] = char(changed[changed.size() / 2] ^ 0x01);
    bool bare = false;
    EXPECT_NE(DigestOf(dir.write("changed.mp3", changed + apeTag(items)), &bare),
              DigestOf(dir.write("same.mp3", audio + apeTag({kTitle})), &bare));
    EXPECT_EQ(DigestOf(dir.file("same.mp3"), &bare), DigestOf(dir.write("other-tag.mp3", audio + apeTag(items)), &bare));
}
