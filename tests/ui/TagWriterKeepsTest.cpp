// Tag saving leaves alone what the user did not edit: the other comments of
// a FLAC, Ogg or Opus file keep their names and order; and a refusal says
// why in a few words, whatever the value, without touching the file.
#include "support/TestSupport.h"
#include "tags/Tags.h"
#include "tags/writer/TagWriter.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>

#include <unistd.h>

using qm::tags::SaveTagsToFile;
using qm::tags::TTagEdit;
using qm::tags::TTagRow;

namespace {

QString MakeAudio(const qmtest::ScratchDir& dir, const QString& name, const char* codec)
{
    const QString path = dir.file(name);
    const qmtest::CommandResult made =
        qmtest::run("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "sine=duration=1", "-map_metadata", "-1",
                               "-c:a", codec, path});
    EXPECT_EQ(made.exitCode, 0) << made.err.toStdString();
    return path;
}

// The comments as mutagen lists them: [name, value] in file order.
const char* const kComments = R"PY(
import json, sys
from mutagen import File
f = File(sys.argv[1])
if len(sys.argv) > 2:
    f.tags.clear()
    f.tags.extend([tuple(kv) for kv in json.loads(sys.argv[2])])
    f.save()
print(json.dumps([list(kv) for kv in f.tags]))
)PY";

QJsonArray Comments(const QString& path, const QByteArray& set = {})
{
    QStringList args{"-c", kComments, path};
    if (!set.isEmpty())
        args << QString::fromUtf8(set);
    const qmtest::CommandResult r = qmtest::run("/usr/bin/python3", args);
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    return QJsonDocument::fromJson(r.out).array();
}

// Saves as the tag panel does, with the value of the first tag named
// `name` replaced.
bool SaveEdited(const QString& path, const QString& name, const QString& value, QString& error)
{
    qm::tags::TTags shown;
    shown.LoadFromFile(path);
    std::vector<TTagEdit> loaded;
    std::vector<TTagRow> rows;
    bool edited = false;
    for (const auto& tag : shown.Tags) {
        const bool edit = !edited && tag->Name.compare(name, Qt::CaseInsensitive) == 0;
        edited = edited || edit;
        rows.push_back({tag->Name, edit ? value : tag->Value, int(loaded.size())});
        loaded.push_back({tag->Name, tag->Value});
    }
    EXPECT_TRUE(edited) << name.toStdString();
    return SaveTagsToFile(path, loaded, rows, &error);
}

} // namespace

// One title is edited; every other comment keeps its name as the file spelled
// it and its place, the edited one its place too.
TEST(TagWriter, AnEditKeepsTheOtherCommentsNamesAndOrder)
{
    qmtest::ScratchDir dir;
    const QByteArray before =
        R"([["X-Custom Field", "kept"], ["title", "Old"], ["Artist", "B"], ["album", "C"], ["ARTIST", "D"]])";
    const QByteArray after =
        R"([["X-Custom Field", "kept"], ["title", "New"], ["Artist", "B"], ["album", "C"], ["ARTIST", "D"]])";
    for (const auto& [name, codec] : {std::pair{"a.flac", "flac"}, {"a.ogg", "libvorbis"}, {"a.opus", "libopus"}}) {
        SCOPED_TRACE(name);
        const QString path = MakeAudio(dir, name, codec);
        Comments(path, before);
        QString error;
        ASSERT_TRUE(SaveEdited(path, "TITLE", "New", error)) << error.toStdString();
        EXPECT_EQ(Comments(path), QJsonDocument::fromJson(after).array());
    }
}

// A refused save quotes the start of the value it could not write, not
// all of it, and leaves the file as it was.
TEST(TagWriter, ARefusalQuotesOnlyTheStartOfAValue)
{
    qmtest::ScratchDir dir;
    const QString path = MakeAudio(dir, "long.flac", "flac");
    const QByteArray bytes = qmtest::readFile(path);
    // FLAC shows a tab as a space, so the written value does not read back.
    const QString value = QString(1 << 20, u'v') + u'\t' + u'v';
    QString error;
    EXPECT_FALSE(SaveTagsToFile(path, {{"COMMENT", value}}, &error));
    EXPECT_TRUE(error.contains("\"vvvv")) << error.left(300).toStdString();
    EXPECT_LT(error.size(), 400) << error.left(300).toStdString();
    EXPECT_EQ(qmtest::readFile(path), bytes);
}

// An APEv2 text of 16 MiB of zero bytes is a million values to TagLib; the
// save is refused before TagLib reads the file, in a child with 512 MB of
// address space beyond what it uses and an alarm, and the file stays.
TEST(TagWriter, RefusesATextOfMillionsOfValuesInBoundedMemory)
{
    QM_SKIP_WITHOUT_ADDRESS_LIMIT();
    qmtest::ScratchDir dir;
    const QString path = MakeAudio(dir, "zeros.mp3", "libmp3lame");
    auto le32 = [](uint32_t v) {
        QByteArray out(4, '\0');
        for (int k = 0; k < 4; ++k)
            out[k] = char((v >> (8 * k)) & 0xFF);
        return out;
    };
    const QByteArray item = le32(16u << 20) + le32(0) + "Title" + '\0' + QByteArray(16 << 20, '\0');
    const QByteArray tag = item + "APETAGEX" + le32(2000) + le32(uint32_t(item.size() + 32)) + le32(1) + le32(0)
                           + QByteArray(8, '\0');
    ASSERT_TRUE(qmtest::writeFile(path, qmtest::readFile(path) + tag));
    const QByteArray bytes = qmtest::readFile(path);
    qmtest::expectSoundInChild(120, [&] {
        qmtest::limitAddressSpace(512ull << 20);
        QString error;
        const bool saved = SaveTagsToFile(path, {{"ARTIST", "New"}}, &error);
        return !saved && error.contains("holds more than 100000 values") && error.size() < 400;
    });
    EXPECT_EQ(qmtest::readFile(path), bytes);
}

// A WMA whose header has no copyright, description or rating text, and no
// Metadata objects, gains none by a save of its title.
TEST(TagWriter, AWmaSaveAddsNoEmptyTexts)
{
    qmtest::ScratchDir dir;
    const QString path = dir.file("a.wma");
    const qmtest::CommandResult made =
        qmtest::run("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "sine=duration=1", "-c:a", "wmav2", "-metadata",
                               "title=Old", "-metadata", "artist=A", path});
    ASSERT_EQ(made.exitCode, 0) << made.err.toStdString();
    const char* const view = R"PY(
import json, sys
from mutagen.asf import ASF
print(json.dumps(sorted(ASF(sys.argv[1]).tags.keys())))
)PY";
    const QByteArray before = qmtest::run("/usr/bin/python3", {"-c", view, path}).out;
    QString error;
    ASSERT_TRUE(SaveEdited(path, "TITLE", "New", error)) << error.toStdString();
    EXPECT_EQ(qmtest::run("/usr/bin/python3", {"-c", view, path}).out, before);
    qm::tags::TTags after;
    after.LoadFromFile(path);
    EXPECT_EQ(after.GetTag(u"TITLE"), "New");
    EXPECT_EQ(after.GetTag(u"ARTIST"), "A");
}

// TagLib keeps a WMA's attributes in a map by name; a save of one of them
// leaves the others in the file's own order, not sorted by name, in the
// Extended Content Description as in the Metadata (attributes of a stream)
// and Metadata Library (attributes of a language) objects.
TEST(TagWriter, AWmaSaveKeepsTheAttributesOrder)
{
    qmtest::ScratchDir dir;
    const QString path = dir.file("a.wma");
    const qmtest::CommandResult made = qmtest::run(
        "ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "sine=duration=1", "-c:a", "wmav2", "-fflags", "+bitexact",
                   "-metadata", "genre=G", "-metadata", "album=Old", "-metadata", "zz=Z", "-metadata", "ab=B",
                   "-metadata", "WM/Composer=C", path});
    ASSERT_EQ(made.exitCode, 0) << made.err.toStdString();
    const char* const extend = R"PY(
import sys
from mutagen.asf import ASF, ASFUnicodeAttribute
f = ASF(sys.argv[1])
for name in ["zz", "ab", "mm"]:
    f.tags.append((name, ASFUnicodeAttribute(name.upper(), stream=1)))
for name in ["yy", "ac", "ab"]:
    f.tags.append((name, ASFUnicodeAttribute(name.upper(), language=1)))
f.save()
)PY";
    const qmtest::CommandResult extended = qmtest::run("/usr/bin/python3", {"-c", extend, path});
    ASSERT_EQ(extended.exitCode, 0) << extended.err.toStdString();
    const char* const view = R"PY(
import json, sys
from mutagen.asf import ASF
print(json.dumps([[k, str(v), v.stream, v.language] for k, v in ASF(sys.argv[1]).tags]))
)PY";
    const QJsonArray before = QJsonDocument::fromJson(qmtest::run("/usr/bin/python3", {"-c", view, path}).out).array();
    QJsonArray expected;
    for (const QJsonValue& pair : before)
        expected << (pair.toArray()[0] == "WM/AlbumTitle" ? QJsonArray{"WM/AlbumTitle", "New", {}, {}} : pair);
    QString error;
    ASSERT_TRUE(SaveEdited(path, "ALBUM", "New", error)) << error.toStdString();
    const QJsonArray after = QJsonDocument::fromJson(qmtest::run("/usr/bin/python3", {"-c", view, path}).out).array();
    EXPECT_EQ(QJsonDocument(after).toJson(QJsonDocument::Compact).toStdString(),
              QJsonDocument(expected).toJson(QJsonDocument::Compact).toStdString());
}
