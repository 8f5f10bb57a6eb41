// The audio data bytes of hand-made layouts: what the tags around the sound
// take, and the layouts whose audio bytes cannot be told (the caller then
// keeps the whole file's figure).
#include "tags/AudioDataSize.h"

#include <gtest/gtest.h>

#include <QByteArray>

#include <optional>

using namespace qm::tags;

namespace {

QByteArray BE32(uint32_t v)
{
    QByteArray b(4, 0);
    for (int i = 0; i < 4; ++i)
        b[i] = char(v >> (24 - 8 * i));
    return b;
}

QByteArray LE32(uint32_t v)
{
    QByteArray b(4, 0);
    for (int i = 0; i < 4; ++i)
        b[i] = char(v >> (8 * i));
    return b;
}

// An ID3v2.4 tag of `body` bytes, with a footer when asked.
QByteArray Id3v2(int body, bool footer)
{
    QByteArray h("ID3\x04\x00", 5);
    h += char(footer ? 0x10 : 0);
    for (int shift : {21, 14, 7, 0})
        h += char((body >> shift) & 0x7F);
    QByteArray tag = h + QByteArray(body, '\0');
    if (footer) {
        QByteArray f = h;
        f[0] = '3', f[1] = 'D', f[2] = 'I';
        tag += f;
    }
    return tag;
}

QByteArray Id3v1() { return "TAG" + QByteArray(125, 'x'); }

QByteArray Atom(const char* type, const QByteArray& body) { return BE32(uint32_t(8 + body.size())) + type + body; }

QByteArray Chunk(const char* id, const QByteArray& body)
{
    return id + LE32(uint32_t(body.size())) + body + (body.size() % 2 ? QByteArray(1, '\0') : QByteArray());
}

} // namespace

TEST(AudioDataSize, LeavesOutTagsAndChunksAroundTheSound)
{
    const QByteArray sound(5000, '\xAB');
    const QByteArray ftyp = Atom("ftyp", "M4A \0\0\0\0" + QByteArray(4, 0));
    const QByteArray riff = "WAVE" + Chunk("fmt ", QByteArray(16, 1)) + Chunk("LIST", QByteArray(7000, 2))
                            + Chunk("data", sound) + Chunk("id3 ", QByteArray(9000, 3));
    struct Case {
        const char* what;
        QByteArray file;
        std::optional<uint64_t> bytes;
    };
    const Case cases[] = {
        {"bare sound", sound, 5000},
        {"ID3v2 with footer and ID3v1", Id3v2(20000, true) + sound + Id3v1(), 5000},
        {"MP4 media data between other atoms", ftyp + Atom("mdat", sound) + Atom("moov", QByteArray(30000, 0)), 5000},
        {"RIFF sound data among other chunks", "RIFF" + LE32(uint32_t(riff.size())) + riff, 5000},
        // A download cut short: the media data runs past the end.
        {"MP4 media data past the end", ftyp + BE32(90000) + "mdat" + sound, std::nullopt},
        {"RIFF without sound data", "RIFF" + LE32(24) + "WAVE" + Chunk("fmt ", QByteArray(16, 1)), std::nullopt},
        {"nothing but tags", Id3v2(100, false) + Id3v1(), std::nullopt},
    };
    for (const Case& c : cases) {
        auto source = ByteSource::fromMemory(c.file);
        EXPECT_EQ(AudioDataBytes(*source), c.bytes) << c.what;
    }
}
