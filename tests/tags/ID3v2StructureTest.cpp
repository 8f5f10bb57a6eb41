// ID3v2 tag structure on hand-made bytes: versions, extended headers,
// unsynchronisation, damaged frames and tags inside containers.
#include <gtest/gtest.h>

#include "Id3Bytes.h"
#include "support/TestSupport.h"

// This file's helpers keep to a namespace of their own: the suite is
// compiled in one unit with other files of its folder, whose helpers
// may share their names.
namespace id3v2_structure_test {

using namespace qm::tags;
using namespace id3bytes;

namespace {

std::unique_ptr<TID3v2Tag> load(const QByteArray& bytes, int expectedResult = 0)
{
    auto src = ByteSource::fromMemory(bytes);
    auto tag = std::make_unique<TID3v2Tag>();
    EXPECT_EQ(tag->Load(*src).Code, expectedResult);
    return tag;
}

QStringList frames(const QByteArray& bytes, int expectedResult = 0)
{
    return describe(*load(bytes, expectedResult));
}

// Unsynchronises bytes the simplest valid way: a 00 after every FF.
QByteArray unsync(const QByteArray& in)
{
    QByteArray out;
    for (char c : in) {
        out.append(c);
        if (uchar(c) == 0xFF)
            out.append('\0');
    }
    return out;
}

QByteArray chunkLE(const char* id, const QByteArray& data)
{
    return QByteArray(id, 4) + le(uint32_t(data.size()), 4) + data + (data.size() % 2 ? QByteArray(1, '\0') : QByteArray());
}

QByteArray chunkBE(const char* id, const QByteArray& data)
{
    return QByteArray(id, 4) + be(uint32_t(data.size()), 4) + data + (data.size() % 2 ? QByteArray(1, '\0') : QByteArray());
}

QByteArray riff(const QByteArray& chunks)
{
    return "RIFF" + le(uint32_t(chunks.size() + 4), 4) + "WAVE" + chunks;
}

QByteArray form(const QByteArray& chunks)
{
    return "FORM" + be(uint32_t(chunks.size() + 4), 4) + "AIFF" + chunks;
}

const QByteArray kTitle23 = frame23("TIT2", QByteArray("\0Title", 6));
const QByteArray kArtist23 = frame23("TPE1", QByteArray("\0Artist", 7));
const QByteArray kTag = tag(3, 0, kTitle23 + kArtist23);
const QByteArray kFmt = chunkLE("fmt ", QByteArray::fromHex("0100020044ac000010b1020004001000"));

} // namespace

TEST(ID3v2Structure, FrameLoopEndsAtPaddingAndSkipsStrayBytes)
{
    EXPECT_EQ(frames(tag(3, 0, kTitle23 + kArtist23, 1000)), QStringList({"TIT2=Title", "TPE1=Artist"}));
    // Four stray bytes between two frames are passed over.
    EXPECT_EQ(frames(tag(3, 0, kTitle23 + QByteArray("\x01\x02\x03\x04", 4) + kArtist23)),
              QStringList({"TIT2=Title", "TPE1=Artist"}));
    // Eight are not: reading ends there and the tag still loads.
    EXPECT_EQ(frames(tag(3, 0, kTitle23 + QByteArray(8, '\x01') + kArtist23)), QStringList({"TIT2=Title"}));
}

TEST(ID3v2Structure, HeaderResults)
{
    qmtest::ScratchDir dir;
    TID3v2Tag tag;
    QString v5 = dir.write("v5.mp3", QByteArray("ID3\x05\x00\x00\x00\x00\x00\x10", 10) + kTitle23);
    EXPECT_EQ(tag.LoadFromFile(v5), 8);
    EXPECT_FALSE(tag.Loaded);
    EXPECT_EQ(tag.FileName, v5);
    EXPECT_EQ(tag.FrameCount(), 0);
    EXPECT_EQ(tag.LoadFromFile(dir.write("cut.mp3", QByteArray("ID3\x03\x00\x00\x00", 7))), 65535);
    EXPECT_EQ(tag.LoadFromFile(dir.write("none.mp3", QByteArray(500, '\x55'))), 1);
    EXPECT_TRUE(tag.FileName.isEmpty());
    EXPECT_EQ(tag.LoadFromFile(dir.write("empty.mp3", {})), 1);
    EXPECT_EQ(tag.LoadFromFile(dir.file("missing.mp3")), 4);
    EXPECT_EQ(tag.LoadFromFile(dir.path()), 4);

    // A size of 256 MiB in a small file: the frames that are there are read.
    auto t = load(QByteArray("ID3\x03\x00\x00\x7f\x7f\x7f\x7f", 10) + kTitle23 + kArtist23);
    EXPECT_EQ(t->Size, 0x0FFFFFFFu + 10);
    EXPECT_TRUE(t->Loaded);
    EXPECT_EQ(describe(*t), QStringList({"TIT2=Title", "TPE1=Artist"}));
}

TEST(ID3v2Structure, ExtendedHeaders)
{
    // The flag is set but a frame follows the header: no extended header.
    auto t = load(tag(3, 0x40, kTitle23 + kArtist23));
    EXPECT_FALSE(t->ExtendedHeaderPresent);
    EXPECT_EQ(describe(*t), QStringList({"TIT2=Title", "TPE1=Artist"}));

    // Version 2.3 with a CRC: size 10, flags, padding size, CRC.
    t = load(tag(3, 0x40, be(10, 4) + be(0x8000, 2) + be(0, 4) + be(0x12345678, 4) + kTitle23));
    EXPECT_TRUE(t->ExtendedHeaderPresent);
    EXPECT_EQ(t->ExtendedHeader3.Size, 10u);
    EXPECT_TRUE(t->ExtendedHeader3.CRCPresent);
    EXPECT_EQ(t->ExtendedHeader3.Data, QByteArray::fromHex("0000000012345678"));
    EXPECT_EQ(describe(*t), QStringList({"TIT2=Title"}));

    // Version 2.4: the size counts the whole header; "tag is an update" has empty data.
    t = load(tag(4, 0x40, synchsafe(7) + char(1) + char(0x40) + char(0) + frame24("TIT2", "\3Title")));
    EXPECT_EQ(t->ExtendedHeader4.Size, 7u);
    EXPECT_TRUE(t->ExtendedHeader4.TagIsUpdate);
    EXPECT_EQ(t->ExtendedHeader4.FlagData, QByteArray(1, '\0'));
    EXPECT_EQ(describe(*t), QStringList({"TIT2=Title"}));

    // A damaged extended header size loads the tag without a crash.
    t = load(tag(3, 0x40, be(0x7FFFFFFF, 4) + be(0, 2) + kTitle23));
    EXPECT_TRUE(t->Loaded);
}

TEST(ID3v2Structure, Version22FramesAreConverted)
{
    const QByteArray jpeg = QByteArray::fromHex("ffd8ffe000104a464946");
    QByteArray body = frame22("TT2", QByteArray("\0Title", 6))
                      + frame22("TCO", QByteArray("\0(17)", 5))
                      + frame22("XYZ", "abc")
                      + frame22("COM", QByteArray("\0engd\0hello", 11))
                      + frame22("PIC", QByteArray("\0jpg\x03" "desc\0", 10) + jpeg)
                      + frame22("PIC", QByteArray("\1tif\x00\xFF\xFEx\0\0\0", 11) + QByteArray("II*\0", 4));
    auto t = load(tag(2, 0, body));
    EXPECT_EQ(t->MajorVersion, 2);
    EXPECT_EQ(describe(*t), QStringList({"TIT2=Title", "TCON=(17)", "XYZ\\0:616263", "COMM[eng/d]=hello",
                                         "APIC[image/jpeg/3/desc]=ffd8ffe0:10", "APIC[TIF/0/x]=49492a00:4"}));
    // The picture frame is rebuilt in the four-character layout; Size keeps the stored value.
    const TID3v2Frame& pic = t->Frames[4];
    EXPECT_EQ(pic.Data, QByteArray("\x01image/jpeg\0\x03\xFF\xFE" "d\0e\0s\0c\0\0\0", 25) + jpeg);
    EXPECT_EQ(pic.Size, 20u);
}

TEST(ID3v2Structure, Version22And23UnsynchronisationCoversTheWholeTag)
{
    const QByteArray picture = QByteArray::fromHex("ffd8ffe0ff00ffff00");
    QByteArray body23 = frame23("TPE1", QByteArray("\x01\xFF\xFE" "A\0r\0t\0", 9))
                        + frame23("APIC", QByteArray("\0image/jpeg\0\x03\0", 14) + picture)
                        + kTitle23;
    QByteArray body22 = frame22("TP1", QByteArray("\x01\xFF\xFE" "A\0r\0t\0", 9))
                        + frame22("TT2", QByteArray("\0Title", 6));
    struct Case { int version; QByteArray body; QStringList expected; };
    const Case cases[] = {
        {3, body23, {"TPE1=Art", "APIC[image/jpeg/3/]=ffd8ffe0:9", "TIT2=Title"}},
        {2, body22, {"TPE1=Art", "TIT2=Title"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        auto t = load(tag(c.version, 0x80, unsync(c.body)));
        EXPECT_TRUE(t->Unsynchronised);
        EXPECT_EQ(describe(*t), c.expected);
    }
    // The picture comes back byte for byte, its own FF 00 included.
    auto t = load(tag(3, 0x80, unsync(body23)));
    QByteArray pic;
    QString mime, desc;
    uint32_t type;
    ASSERT_TRUE(t->ReadPicture(1, pic, mime, desc, type));
    EXPECT_EQ(pic, picture);
}

TEST(ID3v2Structure, Version24UnsynchronisationPerFrame)
{
    const QByteArray raw = QByteArray("\0", 1) + QByteArray::fromHex("ff00e0");
    // The tag flag alone marks every frame.
    auto t = load(tag(4, 0x80, frame24("TXXX", QByteArray("\0d\0", 3) + "v") + frame24("PRIV", raw)));
    EXPECT_EQ(t->Frames[1].Data, raw);
    EXPECT_TRUE(t->Frames[1].Unsynchronised);
    t->RemoveUnsynchronisation();
    EXPECT_EQ(t->Frames[1].Data, QByteArray::fromHex("00ffe0"));
    EXPECT_FALSE(t->Unsynchronised);

    // Without the tag flag only the flagged frame is cleaned.
    t = load(tag(4, 0, frame24("PRIV", raw, 0x0002) + frame24("GEOB", raw)));
    t->RemoveUnsynchronisation();
    EXPECT_EQ(t->Frames[0].Data, QByteArray::fromHex("00ffe0"));
    EXPECT_EQ(t->Frames[1].Data, raw);
}

TEST(ID3v2Structure, FrameFlagsAndExtraHeaderBytes)
{
    // 2.4: grouping byte then data length indicator; the extras leave Size.
    auto t = load(tag(4, 0, frame24("TIT2", char(7) + synchsafe(6) + QByteArray("\3Title"), 0x0041)));
    const TID3v2Frame& f = t->Frames[0];
    EXPECT_TRUE(f.GroupingIdentity);
    EXPECT_EQ(f.GroupID, 7);
    EXPECT_TRUE(f.DataLengthIndicator);
    EXPECT_EQ(f.DataLength, 6u);
    EXPECT_EQ(f.Size, 6u);
    EXPECT_EQ(describe(*t), QStringList({"TIT2=Title"}));

    // 2.3: compressed (decompressed size), encrypted (method), grouping (group).
    t = load(tag(3, 0, frame23("GEOB", be(300, 4) + char(2) + char(9) + QByteArray("data"), 0x00E0) + kTitle23));
    const TID3v2Frame& g = t->Frames[0];
    EXPECT_TRUE(g.Compressed && g.Encrypted && g.GroupingIdentity);
    EXPECT_EQ(g.DataLength, 300u);
    EXPECT_EQ(g.EncryptionMethod, 2);
    EXPECT_EQ(g.GroupID, 9);
    EXPECT_EQ(g.Data, QByteArray("data"));
    EXPECT_EQ(describe(*t).last(), "TIT2=Title");
}

TEST(ID3v2Structure, DamagedFrameSizes)
{
    // Size 0 and a size beyond the tag keep the frame without data; reading goes on.
    QByteArray zero = frame23("TALB", {});
    QByteArray huge = QByteArray("TCOM") + be(0x7FFFFFF0, 4) + be(0, 2);
    auto t = load(tag(3, 0, zero + huge + kArtist23));
    EXPECT_EQ(describe(*t), QStringList({"TALB=", "TCOM=", "TPE1=Artist"}));
    EXPECT_TRUE(t->Frames[1].Data.isEmpty());

    // A frame cut off by the end of the file keeps what is there.
    QByteArray cut = kTitle23 + QByteArray("TPE1") + be(50, 4) + be(0, 2) + QByteArray("\0Art", 4);
    t = load(QByteArray("ID3\x03\x00\x00", 6) + synchsafe(100) + cut);
    EXPECT_TRUE(t->Loaded);
    EXPECT_EQ(describe(*t), QStringList({"TIT2=Title", "TPE1=Art"}));

    // A header cut off: the frame is listed, the tag loads.
    t = load(QByteArray("ID3\x03\x00\x00", 6) + synchsafe(100) + kTitle23 + "TPE1\0");
    EXPECT_EQ(t->FrameCount(), 2);
}

// Some writers store version 2.4 frame sizes as plain integers, as in
// version 2.3. Read as synchsafe, a size of 128 or more points into the
// frame's own data and every frame after it is lost; the plain size is taken
// when only it ends where a frame, padding or the tag's end follows.
TEST(ID3v2Structure, Version24FrameSizesStoredAsPlainIntegers)
{
    auto plain24 = [](const char* id, const QByteArray& data) {
        return QByteArray(id, 4) + be(uint32_t(data.size()), 4) + be(0, 2) + data;
    };
    const QByteArray longTitle = "\3" + QByteArray(199, 'T');
    // A picture read within the body's first read, and one past it (where a
    // synchsafe size read as a plain integer claims more than the tag holds).
    for (int pictureBytes : {300, 100 * 1024}) {
        const QByteArray picture =
            QByteArray("\0image/jpeg\0\x03\0", 14) + QByteArray::fromHex("ffd8") + QByteArray(pictureBytes, 'j');
        const QStringList all = {"TIT2=" + QString(199, 'T'), "TPE1=Artist",
                                 QStringLiteral("APIC[image/jpeg/3/]=ffd86a6a:%1").arg(pictureBytes + 2), "TALB=Album"};
        for (bool plain : {true, false}) {
            SCOPED_TRACE(plain ? "plain sizes" : "synchsafe sizes");
            auto f = [&](const char* id, const QByteArray& data) { return plain ? plain24(id, data) : frame24(id, data); };
            const QByteArray body = f("TIT2", longTitle) + f("TPE1", "\3Artist") + f("APIC", picture) + f("TALB", "\3Album");
            for (int padding : {0, 100}) {
                auto src = ByteSource::fromMemory(tag(4, 0, body, padding));
                TID3v2Tag t;
                ASSERT_EQ(t.Load(*src).Code, 0);
                EXPECT_EQ(describe(t), all) << pictureBytes << " " << padding;
                EXPECT_TRUE(t.LastError.isEmpty()) << t.LastError.toStdString();
            }
        }
    }
}

// What the reader could not read is noted in LastError while the rest
// loads: the front end must not take the frames shown for the whole tag.
TEST(ID3v2Structure, NotesWhatItCouldNotRead)
{
    const QByteArray huge = QByteArray("TCOM") + be(0x7FFFFFF0, 4) + be(0, 2);
    struct Case {
        const char* shape;
        QByteArray bytes;
        bool noted;
    };
    const Case cases[] = {
        {"zero padding", tag(3, 0, kTitle23 + kArtist23, 1000), false},
        {"four stray bytes", tag(3, 0, kTitle23 + QByteArray("\x01\x02\x03\x04", 4) + kArtist23), false},
        {"an empty frame", tag(3, 0, frame23("TALB", {}) + kArtist23), false},
        {"a frame of size 0 in version 2.4", tag(4, 0, frame24("TALB", {}) + frame24("TIT2", QByteArray("\0T", 2))), false},
        {"bytes that are no frame", tag(3, 0, kTitle23 + QByteArray(8, '\x01') + kArtist23), true},
        {"a frame larger than the tag", tag(3, 0, huge + kArtist23), true},
        {"a frame cut off by the end of the file", QByteArray("ID3\x03\x00\x00", 6) + synchsafe(100) + kTitle23 + "TPE1" + be(50, 4) + be(0, 2) + "\0Art", true},
        {"a frame header cut off", QByteArray("ID3\x03\x00\x00", 6) + synchsafe(100) + kTitle23 + "TPE1" + QByteArray(1, '\0'), true},
        {"version 5", QByteArray("ID3\x05\x00\x00\x00\x00\x00\x10", 10) + kTitle23, true},
        // Data kept as stored is not the value: a writer would store another.
        {"a grouped frame", tag(3, 0, frame23("TALB", char(9) + QByteArray("\0A", 2), 0x0020) + kArtist23), false},
        {"a compressed frame in version 2.3", tag(3, 0, frame23("TALB", be(2, 4) + QByteArray("xx"), 0x0080) + kArtist23), true},
        {"an encrypted frame in version 2.4", tag(4, 0, frame24("TALB", char(1) + QByteArray("xx"), 0x0004)), true},
        {"a compressed version 2.2 tag", tag(2, 0x40, frame22("TT2", QByteArray("\0T", 2))), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shape);
        auto src = ByteSource::fromMemory(c.bytes);
        TID3v2Tag t;
        t.Load(*src);
        EXPECT_EQ(!t.LastError.isEmpty(), c.noted) << t.LastError.toStdString();
        if (QByteArray(c.shape) != "version 5") {
            EXPECT_TRUE(t.Loaded);
        }
    }
}

TEST(ID3v2Structure, FrameListOperations)
{
    auto t = load(tag(3, 0, kTitle23 + kArtist23 + kTitle23));
    EXPECT_EQ(t->FrameCountByName("TIT2"), 2);
    EXPECT_EQ(t->FrameIndex(FrameIDFromString("TPE1")), 1);
    EXPECT_FALSE(t->DeleteFrameByName("TIT"));   // short names match nothing
    EXPECT_FALSE(t->DeleteFrame(-1));
    EXPECT_FALSE(t->DeleteFrame(3));
    EXPECT_TRUE(t->DeleteFrameByName("TIT2"));
    EXPECT_EQ(describe(*t), QStringList({"TPE1=Artist", "TIT2=Title"}));
    EXPECT_EQ(t->AddFrame(FrameIDFromString("TALB")), 2);
    EXPECT_EQ(t->FrameCount(), 3);
}

TEST(ID3v2Structure, TagsInContainers)
{
    struct Case {
        const char* what;
        QByteArray file;
        int result;
        TID3v2FileType type;
    };
    const QByteArray dsfFmt = QByteArray("fmt ") + le(52, 8) + le(1, 4) + le(0, 4) + le(2, 4) + le(2, 4)
                              + le(2822400, 4) + le(1, 4) + le(28224000, 8) + le(4096, 4) + le(0, 4);
    auto dsf = [&](uint64_t offset, const QByteArray& tail) {
        return QByteArray("DSD ") + le(28, 8) + le(0, 8) + le(offset, 8) + dsfFmt + tail;
    };
    const uint64_t dsfTagAt = 28 + dsfFmt.size();
    // An RF64 data chunk whose real size is in ds64.
    QByteArray ds64 = QByteArray("ds64") + le(28, 4) + le(0, 8) + le(6, 8) + le(3, 8) + le(0, 4);
    QByteArray rf64 = QByteArray("RF64") + le(0xFFFFFFFF, 4) + "WAVE" + ds64 + kFmt + "data"
                      + le(0xFFFFFFFF, 4) + QByteArray(6, '\x11') + chunkLE("id3 ", kTag);
    const Case cases[] = {
        {"id3 after an odd chunk and its pad byte",
         riff(kFmt + chunkLE("junk", "abc") + chunkLE("id3 ", kTag)), 0, ftWAV},
        {"ID3 in RIFF is not ours", riff(kFmt + chunkLE("ID3 ", kTag)), 1, ftWAV},
        {"id3 chunk of size 0", riff(kFmt + chunkLE("id3 ", {})), 1, ftWAV},
        {"RIFF of another form", "RIFF" + le(100, 4) + "AVI " + chunkLE("id3 ", kTag), 1, ftWAV},
        {"RF64 past a ds64-sized data chunk", rf64, 0, ftRF64},
        {"ID3 in AIFF", form(chunkBE("ID3 ", kTag)), 0, ftAIFF},
        {"id3 in AIFF is not ours", form(chunkBE("id3 ", kTag)), 1, ftAIFF},
        {"DSF with a tag", dsf(dsfTagAt, kTag), 0, ftDSF},
        {"DSF with metadata offset 0", dsf(0, kTag), 1, ftDSF},
        {"DSF with metadata beyond the end", dsf(1 << 20, kTag), 1, ftDSF},
        {"chunk size beyond the file", riff(kFmt + "junk" + le(0x7FFFFFFF, 4)), 1, ftWAV},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto t = load(c.file, c.result);
        EXPECT_EQ(t->FileType, c.type);
        if (c.result == 0) {
            EXPECT_EQ(describe(*t), QStringList({"TIT2=Title", "TPE1=Artist"}));
        }
    }

    // The tag is not read past the end of its chunk.
    QByteArray shortChunk = "id3 " + le(uint32_t(10 + kTitle23.size()), 4) + kTag;
    auto t = load(riff(kFmt + shortChunk));
    EXPECT_EQ(describe(*t), QStringList({"TIT2=Title"}));
}

// A compressed frame holds its value deflated (after its decompressed size
// in version 2.3, behind the data length indicator in version 2.4, and in
// 2.4 unsynchronised after it was compressed): read as it is stored it is
// no text at all.
TEST(ID3v2Structure, CompressedFramesAreInflated)
{
    const QByteArray text = QByteArray(1, '\0') + "A title that is long enough to be worth compressing, compressing";
    const QByteArray deflated = qCompress(text).mid(4);   // the zlib stream without Qt's size prefix
    struct Case {
        const char* shape;
        QByteArray tag;
    };
    const Case cases[] = {
        {"version 2.3", tag(3, 0, frame23("TIT2", be(uint32_t(text.size()), 4) + deflated, 0x0080) + kArtist23)},
        {"version 2.4", tag(4, 0, frame24("TIT2", synchsafe(uint32_t(text.size())) + deflated, 0x0009)
                                   + frame24("TPE1", QByteArray("\0Artist", 7)))},
        {"version 2.4 unsynchronised",
         tag(4, 0, frame24("TIT2", synchsafe(uint32_t(text.size())) + unsync(deflated), 0x000B)
                       + frame24("TPE1", QByteArray("\0Artist", 7)))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shape);
        auto t = load(c.tag);
        EXPECT_EQ(describe(*t), QStringList({"TIT2=" + QString::fromLatin1(text.mid(1)), "TPE1=Artist"}));
        EXPECT_TRUE(t->LastError.isEmpty()) << t->LastError.toStdString();
    }
}

// Deflated data is about a thousand times smaller than what it inflates
// to: the frames of one tag inflate to 64 MiB together at most, and the
// frames beyond that are noted and left compressed.
TEST(ID3v2Structure, CompressedFramesInflateToABoundedTotal)
{
    const QByteArray plain(4 << 20, '\0');
    const QByteArray deflated = qCompress(plain).mid(4);
    QByteArray body;
    for (int k = 0; k < 17; ++k)
        body += frame23("GEOB", be(uint32_t(plain.size()), 4) + deflated, 0x0080);
    auto t = load(tag(3, 0, body));
    ASSERT_EQ(t->FrameCount(), 17);
    qsizetype total = 0;
    for (const TID3v2Frame& f : t->Frames)
        total += f.HoldsValue() ? f.Data.size() : 0;
    EXPECT_LE(total, qsizetype(64) << 20);
    EXPECT_TRUE(t->Frames.front().HoldsValue());
    EXPECT_FALSE(t->Frames.back().HoldsValue());
    EXPECT_FALSE(t->LastError.isEmpty());
}

// Version 2.2 never settled how a tag marked compressed is compressed, so
// what follows its header is no frames: none are read from it.
TEST(ID3v2Structure, AVersion22TagMarkedCompressedGivesNoFrames)
{
    auto t = load(tag(2, 0x40, frame22("TT2", QByteArray("\0T", 2))));
    EXPECT_TRUE(t->Loaded);
    EXPECT_EQ(t->FrameCount(), 0);
    EXPECT_FALSE(t->LastError.isEmpty());
}

// A damaged size field can claim the audio behind the tag (256 MiB at
// most): the frames are read, not all that the size claims.
TEST(ID3v2Structure, ASizeThatClaimsTheAudioReadsOnlyTheFrames)
{
    // An unsynchronised tag of version 2.2 or 2.3 is resynchronised as a
    // whole, yet it too is read only as far as its frames reach: a size that
    // claims the audio costs neither its bytes from the disk nor twice their
    // memory.
    struct Case { const char* name; int version; uint8_t flags; QByteArray body; };
    const Case cases[] = {
        {"2.3", 3, 0, kTitle23 + kArtist23},
        {"2.3 unsynchronised", 3, 0x80, unsync(kTitle23 + kArtist23)},
        {"2.2 unsynchronised", 2, 0x80,
         unsync(frame22("TT2", QByteArray("\0Title", 6)) + frame22("TP1", QByteArray("\0Artist", 7)))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qmtest::ScratchDir dir;
        QByteArray file = QByteArray("ID3") + char(c.version) + char(0) + char(c.flags)
                          + QByteArray("\x7F\x7F\x7F\x7F", 4) + c.body;
        file += QByteArray(8 << 20, '\xFF');   // audio that is no frame
        const QString path = dir.write("damaged.mp3", file);
        auto src = ByteSource::openFile(path);
        ASSERT_TRUE(src);
        TID3v2Tag t;
        ASSERT_EQ(t.Load(*src).Code, 0);
        EXPECT_EQ(describe(t), QStringList({"TIT2=Title", "TPE1=Artist"}));
        EXPECT_FALSE(t.LastError.isEmpty());   // the bytes after the frames are noted
        EXPECT_LT(src->bytesRead(), uint64_t(1) << 20);
    }
}

TEST(ID3v2Structure, AnUnsynchronisedTagReadInStepsKeepsEveryByte)
{
    // A frame far longer than one read, all FF bytes: unsynchronised, each
    // is followed by a 00, and the reads of the tag split such pairs.
    const QByteArray data = QByteArray(1, 'x') + QByteArray(300000, '\xFF') + QByteArray(1, 'x');
    qmtest::ScratchDir dir;
    const QString path = dir.write("long.mp3", tag(3, 0x80, unsync(frame23("PRIV", data) + kTitle23)));
    auto src = ByteSource::openFile(path);
    ASSERT_TRUE(src);
    TID3v2Tag t;
    ASSERT_EQ(t.Load(*src).Code, 0);
    ASSERT_EQ(t.FrameCount(), 2);
    EXPECT_EQ(t.Frames[0].Data, data);
    EXPECT_EQ(t.ReadText(1), QStringLiteral("Title"));
    EXPECT_TRUE(t.LastError.isEmpty()) << qPrintable(t.LastError);
}

}  // namespace id3v2_structure_test
