// Tag saving on shapes of tags that real files rarely carry but damaged or
// hand-made ones do: APEv2 items that other programs drop or read
// differently, and an MP3 whose ID3v2 and APEv2 tags are both large. A save
// either keeps every item the file had or refuses and leaves the file as it
// was.
#include "support/TestSupport.h"
#include "tags/Tags.h"
#include "tags/writer/TagWriter.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

using qm::tags::SaveTagsToFile;
using qm::tags::TTagEdit;
using qm::tags::TTagRow;

namespace {

// Writes an MP3 of lame's own frames (no tag) followed by the tag bytes the
// Python expression `tail` gives, with `head` in front.
const char* const kMake = R"PY(
import struct, sys
def item(key, val, kind=0):
    return struct.pack('<II', len(val), kind << 1) + key + b'\0' + val
def ape(items, count=None):
    body = b''.join(items)
    return body + b'APETAGEX' + struct.pack('<IIII', 2000, len(body) + 32,
        len(items) if count is None else count, 0) + b'\0' * 8
def id3(frames):
    body = b''.join(f + struct.pack('>I', len(d)) + b'\0\0' + d for f, d in frames)
    n = len(body)
    return b'ID3\x03\x00\x00' + bytes([(n >> 21) & 127, (n >> 14) & 127, (n >> 7) & 127, n & 127]) + body
audio = open(sys.argv[1], 'rb').read()
shape = sys.argv[3]
head, tail = b'', b''
if shape == 'ape-plain':
    tail = ape([item(b'Title', b'Old'), item(b'Album', b'B'), item(b'Artist', b'A')])
elif shape == 'ape-plain-id3v1':
    tail = ape([item(b'Title', b'Old'), item(b'Album', b'B'), item(b'Artist', b'A')]) + b'TAG' + b'\0' * 125
elif shape == 'ape-short-binary-key':
    tail = ape([item(b'Title', b'Old'), item(b'X', b'\0\1\2\3', 1), item(b'Artist', b'A')])
elif shape == 'ape-oversized-item':
    tail = ape([item(b'Title', b'Old'), struct.pack('<II', 10**6, 0) + b'Album\0' + b'B', item(b'Artist', b'A')])
elif shape == 'ape-reserved-kind':
    tail = ape([item(b'Title', b'Old'), item(b'Odd', b'odd value', 3), item(b'Artist', b'A')])
elif shape == 'ape-invalid-text-key':
    tail = ape([item(b'Title', b'Old'), item(b'TAG', b'kept'), item(b'Artist', b'A')])
elif shape == 'id3-and-ape-large':
    head = id3([(b'TIT2', b'\x00Old')] + [(b'TXXX', b'\x00d%d\x00v%d' % (i, i)) for i in range(3000)])
    tail = ape([item(b'K%d' % i, b'value %d' % i) for i in range(3000)])
open(sys.argv[2], 'wb').write(head + audio + tail)
)PY";

// Every APEv2 item as mutagen reads it (key, kind, value), and the ID3v2
// frame count.
const char* const kView = R"PY(
import json, struct, sys
from mutagen.id3 import ID3
data = open(sys.argv[1], 'rb').read()
out = {}
end = len(data) - 128 if data[-128:-125] == b'TAG' else len(data)
if data[end - 32:end - 24] == b'APETAGEX':
    version, size, count, flags = struct.unpack('<IIII', data[end - 24:end - 8])
    pos = end - size
    for i in range(count):
        if pos + 8 > end - 32:
            break
        n, f = struct.unpack('<II', data[pos:pos + 8])
        z = data.index(b'\0', pos + 8)
        key = data[pos + 8:z].decode('latin-1')
        out['ape:' + key] = [(f >> 1) & 3, data[z + 1:z + 1 + n].hex()]
        pos = z + 1 + n
try:
    out['id3-frames'] = len(ID3(sys.argv[1]).getall('TXXX'))
except Exception:
    pass
print(json.dumps(out, sort_keys=True))
)PY";

QJsonObject View(const QString& path)
{
    return QJsonDocument::fromJson(qmtest::run("/usr/bin/python3", {"-c", kView, path}).out).object();
}

} // namespace

// The title is edited where the panel shows it. Afterwards every other
// APEv2 item (and every ID3v2 frame) is still there with its bytes, or the
// save was refused and the file is byte for byte as it was.
TEST(TagSaveShapes, AnEditKeepsEveryOtherItemOrLeavesTheFileAlone)
{
    qmtest::ScratchDir dir;
    const QString raw = dir.file("raw.mp3");
    const qmtest::CommandResult made =
        qmtest::run("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "sine=duration=1", "-map_metadata", "-1",
                               "-c:a", "libmp3lame", "-id3v2_version", "0", raw});
    ASSERT_EQ(made.exitCode, 0) << made.err.toStdString();
    QString error;
    for (const char* shape : {"ape-plain", "ape-plain-id3v1", "ape-reserved-kind", "ape-invalid-text-key",
                              "id3-and-ape-large"}) {
        SCOPED_TRACE(shape);
        const QString path = dir.file(QString::fromLatin1(shape) + ".mp3");
        const qmtest::CommandResult shaped = qmtest::run("/usr/bin/python3", {"-c", kMake, raw, path, shape});
        ASSERT_EQ(shaped.exitCode, 0) << shaped.err.toStdString();
        const QByteArray bytes = qmtest::readFile(path);
        const QJsonObject before = View(path);
        // The panel's rows as it loads the file, its first title typed over.
        qm::tags::TTags shown;
        shown.LoadFromFile(path);
        std::vector<TTagEdit> loaded;
        std::vector<TTagRow> rows;
        bool edited = false;
        for (const auto& tag : shown.Tags) {
            const bool title = !edited && tag->Name.compare("TITLE", Qt::CaseInsensitive) == 0;
            edited = edited || title;
            rows.push_back({tag->Name, title ? QStringLiteral("New") : tag->Value, int(loaded.size())});
            loaded.push_back({tag->Name, tag->Value});
        }
        ASSERT_TRUE(edited);
        bool written = false;
        error.clear();
        const bool saved = SaveTagsToFile(path, loaded, rows, &error, &written);
        if (!saved || !written) {
            EXPECT_EQ(qmtest::readFile(path), bytes) << error.toStdString();
            continue;
        }
        QJsonObject after = View(path);
        QJsonObject expected = before;
        for (const QString& key : {QStringLiteral("ape:Title")})
            if (expected.contains(key))
                expected[key] = after.value(key);
        EXPECT_EQ(QJsonDocument(after).toJson().toStdString(), QJsonDocument(expected).toJson().toStdString());
    }
}
