// The one RIFF/RF64 chunk walk behind the WAVE reader, the ID3v2 search in
// WAVE files and the WAVE audio properties.
#include <gtest/gtest.h>

#include "Mp4RiffWmaBytes.h"
#include "tags/ByteSource.h"
#include "tags/RiffChunks.h"

#include <string>

using namespace qm::tags;
using namespace tagbytes;

namespace {

// `size` goes into the header as given, so a test can announce more than the body holds; the pad
// byte follows the real length of the body.
QByteArray chunk(const QByteArray& id, const QByteArray& body, uint32_t size)
{
    QByteArray c = id + le(size, 4) + body;
    return body.size() % 2 ? c + '\0' : c;
}

QByteArray chunk(const QByteArray& id, const QByteArray& body)
{
    return chunk(id, body, uint32_t(body.size()));
}

// The chunks the walk reports, as "ID:size" (a LIST with its type).
std::string walk(const QByteArray& file, bool enterLists)
{
    // Each call walks a fresh source, so no position carries over from one case to the next.
    auto src = ByteSource::fromMemory(file);
    TRiffChunkWalker walker(*src, 0, enterLists);
    std::string out;
    TRiffChunk c;
    while (walker.Next(c)) {
        // The length 4 is given because an id is four bytes, with no need of a zero behind them.
        out += std::string(c.ID.data(), 4);
        if (c.Is("LIST"))
            out += "/" + std::string(c.ListType.data(), 4);
        out += ":" + std::to_string(c.Size) + " ";
    }
    return out;
}

} // namespace

TEST(RiffChunks, WalksPaddedChunksListsAndRf64Sizes)
{
    // The LIST counts its type and the padded chunk inside: 4 + 8 + 3 + 1 = 16.
    const QByteArray list = chunk("LIST", "adtl" + chunk("labl", "abc"));
    // The second 8-byte field, 6, is the size of the data chunk; the body has 3 * 8 + 4 = 28
    // bytes.
    const QByteArray ds64 = chunk("ds64", le(0, 8) + le(6, 8) + le(3, 8) + le(0, 4));
    // The RIFF size is 0 in most cases, so the walk cannot depend on it. A data size of 0xFFFFFFFF
    // in RF64 is replaced by the 6 from ds64, which leads to the "id3 " chunk behind. The chunk
    // announcing 100 bytes is still reported, but nothing after it.
    struct Case {
        const char* what;
        QByteArray file;
        bool enterLists;
        std::string chunks;
    } cases[] = {
        {"odd chunk followed by its pad byte", "RIFF" + le(0, 4) + "WAVE" + chunk("odd ", "x") + chunk("data", "ab"),
         false, "odd :1 data:2 "},
        {"a LIST stepped over whole", "RIFF" + le(0, 4) + "WAVE" + list + chunk("id3 ", "t"), false,
         "LIST/adtl:16 id3 :1 "},
        {"a LIST walked into", "RIFF" + le(0, 4) + "WAVE" + list + chunk("id3 ", "t"), true,
         "LIST/adtl:16 labl:3 id3 :1 "},
        {"RF64 data sized by ds64", "RF64" + le(0xFFFFFFFF, 4) + "WAVE" + ds64
                                        + chunk("data", "123456", 0xFFFFFFFF) + chunk("id3 ", "t"),
         false, "ds64:28 data:6 id3 :1 "},
        {"a chunk past the end ends the walk", "RIFF" + le(0, 4) + "WAVE" + chunk("data", "ab", 100)
                                                   + chunk("id3 ", "t"),
         false, "data:100 "},
        {"not WAVE", "RIFF" + le(0, 4) + "AVI " + chunk("data", "ab"), false, ""},
        {"header only", "RIFF" + le(0, 4) + "WAVE" + QByteArray(7, 'x'), false, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(walk(c.file, c.enterLists), c.chunks) << c.what;

    // A ds64 shorter than its fixed fields is damage, not a size of 0.
    auto src = ByteSource::fromMemory("RF64" + le(0, 4) + "WAVE" + chunk("ds64", le(1, 8)));
    TRiffChunkWalker walker(*src, 0, false);
    TRiffChunk c;
    // The error comes from the first step, before any chunk is handed out.
    EXPECT_THROW(walker.Next(c), ReadError);
}
