// The RIFF INFO, bext and cart reader on WAVE and RF64 files from ffmpeg and
// on hand-made chunks for the layouts and damage no tool writes.
#include <gtest/gtest.h>

#include "Mp4RiffWmaBytes.h"
#include "support/TestSupport.h"
#include "ItemTexts.h"
#include "tags/ByteSource.h"
#include "tags/WAVReader.h"

#include <cstring>

// This file's helpers keep to a namespace of their own: the suite is
// compiled in one unit with other files of its folder, whose helpers
// may share their names.
namespace riff_wav_reader_test {

using namespace qm::tags;

using namespace tagbytes;

namespace {

// A chunk with its pad byte when the size is odd.
QByteArray chunk(const QByteArray& id, const QByteArray& body)
{
    // The size leaves out the pad byte: a body of 3 bytes is announced as 3 and takes 4. A reader
    // that steps by the size alone lands one byte early.
    QByteArray c = id + le(body.size(), 4) + body;
    return body.size() % 2 ? c + '\0' : c;
}

QByteArray riff(const QByteArray& chunks, const QByteArray& form = "WAVE")
{
    // The RIFF size counts the four bytes of the form and the chunks, but not the id and the size
    // field themselves.
    return "RIFF" + le(4 + chunks.size(), 4) + form + chunks;
}

// 8-bit mono at 8000 Hz.
QByteArray fmt()
{
    // In order: PCM, one channel, 8000 samples and 8000 bytes a second, 1 byte a sample frame, 8
    // bits a sample.
    return chunk("fmt ", le(1, 2) + le(1, 2) + le(8000, 4) + le(8000, 4) + le(1, 2) + le(8, 2));
}

QByteArray info(const QByteArray& items)
{
    return chunk("LIST", "INFO" + items);
}

// Lays values over a block of `size` zeros, at byte offsets. Each value has to end inside the
// block, or the block would grow and the bytes behind it would no longer start where the variable
// part does.
QByteArray fixedPart(int size, const std::vector<std::pair<int, QByteArray>>& fields)
{
    QByteArray b(size, '\0');
    for (const auto& [offset, value] : fields)
        b.replace(offset, value.size(), value);
    return b;
}

Loaded<TWAVTag> loadBytes(const QByteArray& file)
{
    // The code is taken before the position is checked, so each test built on this helper also
    // covers the return to the start, for failed loads too.
    return loadFromMemory<TWAVTag>(file, [](TWAVTag& tag, ByteSource& src) {
        int result = tag.Load(src).Code;
        EXPECT_EQ(src.pos(), 0u);   // the position returns to the start
        return result;
    });
}

QString ffmpegWav(const qmtest::ScratchDir& dir, const QString& name, const QStringList& extra)
{
    // 0.01 s at 8000 Hz are 80 samples of one byte each, the numbers the tests expect.
    return ffmpegSilence(dir.file(name), "pcm_u8", "0.01", extra);
}

} // namespace

TEST(RiffWavReader, ReadsFfmpegInfoItemsAndBroadcastWaveChunk)
{
    qmtest::ScratchDir dir;
    // The time reference is 2^32 + 2, so a reader that keeps only 32 bits would show 2. The bext
    // chunk is written only because of the last option.
    QString path = ffmpegWav(dir, "a.wav", {
        "-metadata", "title=Title é", "-metadata", "artist=Artist", "-metadata", "track=3/12",
        "-metadata", "description=Desc", "-metadata", "originator=Orig",
        "-metadata", "origination_date=2020-01-02", "-metadata", "time_reference=4294967298",
        "-metadata", "umid=0x060A2B3401010101", "-metadata", "coding_history=A=PCM,F=8000",
        "-write_bext", "1"});
    TWAVTag tag;
    ASSERT_EQ(tag.LoadFromFile(path), TWAVTag::ResultRead);
    EXPECT_TRUE(tag.Loaded);
    EXPECT_EQ(tag.FileName, path);
    // ffmpeg ends each value with a zero byte; IPRT "3/12\0" is odd-sized
    // and padded, and the item after it is still found.
    QStringList got = ItemTexts(tag.Frames);
    ASSERT_EQ(got.size(), 4);
    EXPECT_EQ(got.mid(0, 3), QStringList({"IART=Artist", "INAM=Title é", "IPRT=3/12"}));
    // The rest of the value is the version of the installed ffmpeg, so only its beginning is
    // compared.
    EXPECT_TRUE(got[3].startsWith("ISFT=Lavf")) << got[3].toStdString();

    const TBEXT& bext = tag.BEXT;
    ASSERT_TRUE(bext.Present);
    EXPECT_EQ(bext.Text(TBEXT::Field::Description), QStringLiteral("Desc"));
    EXPECT_EQ(bext.Text(TBEXT::Field::Originator), QStringLiteral("Orig"));
    EXPECT_EQ(bext.Text(TBEXT::Field::OriginationDate), QStringLiteral("2020-01-02"));
    EXPECT_EQ(bext.Text(TBEXT::Field::TimeReference), QStringLiteral("4294967298"));
    EXPECT_EQ(bext.Version(), 1);
    EXPECT_TRUE(bext.UMID().startsWith(QStringLiteral("06 0A 2B 34 01 01 01 01 00 ")));
    // 64 bytes as two hex digits each with a blank between them; the bytes not given to ffmpeg
    // show as 00.
    EXPECT_EQ(bext.UMID().size(), 64 * 3 - 1);
    EXPECT_EQ(bext.Text(TBEXT::Field::CodingHistory), QStringLiteral("A=PCM,F=8000"));
    EXPECT_FALSE(tag.CART.Present);

    EXPECT_EQ(tag.SampleCount, 80);
    EXPECT_DOUBLE_EQ(tag.Duration, 0.01);
    // In kbit/s: 8000 samples * 8 bits / 1000.
    EXPECT_EQ(tag.Bitrate, 64);
}

TEST(RiffWavReader, ReadsFfmpegRf64)
{
    qmtest::ScratchDir dir;
    QString path = ffmpegWav(dir, "b.wav", {"-metadata", "title=Title", "-rf64", "always",
                                            "-write_bext", "1"});
    // Makes sure that ffmpeg wrote the 64-bit form for so small a file; otherwise the test would
    // pass on plain RIFF without touching ds64.
    ASSERT_TRUE(qmtest::readFile(path).startsWith("RF64"));
    TWAVTag tag;
    ASSERT_EQ(tag.LoadFromFile(path), TWAVTag::ResultRead);
    EXPECT_TRUE(ItemTexts(tag.Frames).contains("INAM=Title"));
    EXPECT_TRUE(tag.BEXT.Present);
    EXPECT_EQ(tag.SampleCount, 80);   // from ds64
}

TEST(RiffWavReader, FindsInfoBehindOddChunksAndOtherLists)
{
    // bytes() keeps the zero written in the literal, so "Title\0" has 6 bytes. ICMT has no zero
    // and an odd size, so its pad byte must not become part of the value, and the empty IART must
    // still give a frame.
    QByteArray items = chunk("INAM", bytes("Title\0")) + chunk("IART", {}) + chunk("ICMT", "Odd")
                       + chunk("ISBJ", bytes("\xE9t\xE9\0")) + chunk("IKEY", bytes("a\0b\0"));
    // Three samples need a pad byte, which has to be skipped to reach the LIST behind them.
    QByteArray oddData = chunk("data", "\x80\x80\x80");
    // A LIST of another type stands before INFO: the search must look at the type and go on, not
    // stop at the first LIST.
    QByteArray adtl = chunk("LIST", "adtl" + chunk("labl", le(1, 4) + bytes("Cue\0")));
    struct Case {
        const char* what;
        QByteArray file;
    } cases[] = {
        {"after an odd data chunk", riff(fmt() + oddData + info(items))},
        {"after an adtl list", riff(fmt() + adtl + info(items) + chunk("data", "\x80\x80"))},
    };
    for (const Case& c : cases) {
        auto l = loadBytes(c.file);
        ASSERT_EQ(l.result, TWAVTag::ResultRead) << c.what;
        // A value keeps its last byte unless it is a zero; zero bytes inside
        // stay; E9 74 E9 is no UTF-8 and reads as Windows-1252.
        EXPECT_EQ(ItemTexts(l.tag->Frames), QStringList({"INAM=Title", "IART=", "ICMT=Odd", "ISBJ=été",
                                               QString("IKEY=a") + QChar(0) + "b"})) << c.what;
    }
}

TEST(RiffWavReader, ResultCodes)
{
    QByteArray items = chunk("INAM", bytes("T\0"));
    QByteArray bext = chunk("bext", fixedPart(TBEXT::kFixedSize, {{0, "D"}}));
    // An ID3v2 header that announces 10 bytes, followed by those 10 bytes.
    QByteArray id3 = bytes("ID3\3\0\0\0\0\0\x0a") + QByteArray(10, '\0');
    // The data header is written by hand because chunk() would put in the real size. ds64 gives 5,
    // and with the pad byte the step is 6, which leads to the INFO list.
    QByteArray rf64DataInDs64 =
        "RF64" + le(0xFFFFFFFF, 4) + "WAVE"
        + chunk("ds64", le(100, 8) + le(5, 8) + le(5, 8) + le(0, 4)) + fmt()
        + "data" + le(0xFFFFFFFF, 4) + bytes("\x80\x80\x80\x80\x80\0") + info(items);
    QByteArray shortDs64 = "RF64" + le(0xFFFFFFFF, 4) + "WAVE" + chunk("ds64", le(1, 8)) + info(items);
    // INFO is read before bext and cart, so the frames stay when a later chunk is damaged. Data
    // cut short behind INFO does no harm, while an INFO item longer than the file fails the load
    // but keeps the items before it.
    struct Case {
        const char* what;
        QByteArray file;
        int result;
        QStringList frames;
    } cases[] = {
        {"not RIFF", "OggS" + QByteArray(40, '\0'), TWAVTag::ResultNotRiff, {}},
        {"RIFF of another form", riff(info(items), "AVI "), TWAVTag::ResultNoInfo, {}},
        {"bext without INFO", riff(fmt() + bext), TWAVTag::ResultNoInfo, {}},
        {"RF64 data sized by ds64", rf64DataInDs64, TWAVTag::ResultRead, {"INAM=T"}},
        {"ds64 shorter than its fields", shortDs64, TWAVTag::ResultFailed, {}},
        {"truncated data after INFO", riff(fmt() + info(items) + "data" + le(1000, 4) + "\x80"),
         TWAVTag::ResultRead, {"INAM=T"}},
        {"INFO item past the file", riff(info(items + "ICMT" + le(500, 4) + "abc")),
         TWAVTag::ResultFailed, {"INAM=T"}},
        {"short bext", riff(info(items) + chunk("bext", QByteArray(601, 'x'))),
         TWAVTag::ResultFailed, {"INAM=T"}},
        {"short cart", riff(info(items) + chunk("cart", QByteArray(2047, 'x'))),
         TWAVTag::ResultFailed, {"INAM=T"}},
        // INFO is found behind the ID3v2 tag, but bext and cart are looked
        // for at the very start, where no RIFF header stands.
        {"ID3v2 in front", id3 + riff(info(items)), TWAVTag::ResultNotRiff, {"INAM=T"}},
    };
    for (const Case& c : cases) {
        auto l = loadBytes(c.file);
        EXPECT_EQ(l.result, c.result) << c.what;
        EXPECT_EQ(l.tag->Loaded, c.result == TWAVTag::ResultRead) << c.what;
        EXPECT_EQ(ItemTexts(l.tag->Frames), c.frames) << c.what;
        // This holds for the intact bext as well: without INFO the load ends with ResultNoInfo and
        // bext stays unread.
        EXPECT_FALSE(l.tag->BEXT.Present) << c.what;
    }

    TWAVTag tag;
    qmtest::ScratchDir dir;
    EXPECT_EQ(tag.LoadFromFile(dir.file("missing.wav")), TWAVTag::ResultCannotOpen);
    EXPECT_TRUE(tag.FileName.isEmpty());
}

TEST(RiffWavReader, BroadcastWaveFields)
{
    // Fills the description to its last byte, so no zero marks its end and the text must stop at
    // the field's limit, not run into the originator at 256.
    QByteArray full(256, 'a');
    QByteArray umid = QByteArray::fromHex("060A") + QByteArray(62, '\x01');
    // The time reference at 338 has 1 in its upper and 2 in its lower half, so swapped or lost
    // halves would show. The version follows at 346 and the UMID at 348.
    QByteArray fixed = fixedPart(TBEXT::kFixedSize, {{0, full}, {256, bytes("Orig\0junk")},
                                                      {338, le(0x0000000100000002ull, 8)},
                                                      {346, le(2, 2)}, {348, umid}});
    // The coding history is what follows the fixed part, up to the chunk's end; it needs no zero
    // of its own.
    auto l = loadBytes(riff(info(chunk("INAM", "x")) + chunk("bext", fixed + "History")));
    ASSERT_EQ(l.result, TWAVTag::ResultRead);
    const TBEXT& bext = l.tag->BEXT;
    EXPECT_EQ(bext.Text(TBEXT::Field::Description), QString(256, 'a'));   // no zero: all of it
    EXPECT_EQ(bext.Text(TBEXT::Field::Originator), QStringLiteral("Orig"));
    EXPECT_EQ(bext.TimeReference(), 0x0000000100000002ull);
    EXPECT_EQ(bext.Text(TBEXT::Field::Version), QStringLiteral("2"));
    EXPECT_EQ(bext.UMID(), "06 0A" + QString(" 01").repeated(62));
    EXPECT_EQ(bext.Text(TBEXT::Field::CodingHistory), QStringLiteral("History"));

    // A zero at offset 10 ends the description although the letters go on behind it.
    fixed.replace(10, 1, bytes("\0"));
    fixed.replace(346, 2, le(0, 2));
    // Assigning to `l` destroys the reader that `bext` refers to, so from here on the fields are
    // reached through l.tag.
    l = loadBytes(riff(info(chunk("INAM", "x")) + chunk("bext", fixed)));
    EXPECT_EQ(l.tag->BEXT.Text(TBEXT::Field::Description), QString(10, 'a'));
    EXPECT_EQ(l.tag->BEXT.UMID(), QString());   // version 0 has no UMID
}

TEST(RiffWavReader, CartChunkFields)
{
    // Three records of 8 bytes, a four-letter usage and a 32-bit value: the first has a value with
    // the top bit set, the second is all zero and the third is a normal one.
    QByteArray timers = "SEC1" + le(0x80000000u, 4) + QByteArray(8, '\0') + "EOD " + le(7, 4);
    // The level reference at 680 has all bits set to show that it is read as unsigned. The timers
    // fill 684 to 747, just before the reserved bytes at 748.
    QByteArray fixed = fixedPart(TCART::kFixedSize, {{0, "0101"}, {4, "Cart title"}, {68, "Cart artist"},
                                                      {452, "2024/01/31"}, {680, le(0xFFFFFFFF, 4)},
                                                      {684, timers}, {748, "rsv"}, {1024, "http://x.example/"}});
    // No tool here writes a cart chunk: this one follows the published layout.
    auto l = loadBytes(riff(fmt() + chunk("cart", fixed + bytes("Tag text\0")) + info(chunk("INAM", "x"))));
    ASSERT_EQ(l.result, TWAVTag::ResultRead);
    const TCART& cart = l.tag->CART;
    ASSERT_TRUE(cart.Present);
    EXPECT_EQ(cart.Text(TCART::Field::Version), QStringLiteral("0101"));
    EXPECT_EQ(cart.Text(TCART::Field::Title), QStringLiteral("Cart title"));
    EXPECT_EQ(cart.Text(TCART::Field::Artist), QStringLiteral("Cart artist"));
    EXPECT_EQ(cart.Text(TCART::Field::StartDate), QStringLiteral("2024/01/31"));
    EXPECT_EQ(cart.Text(TCART::Field::LevelReference), QStringLiteral("4294967295"));
    EXPECT_EQ(cart.Text(TCART::Field::Reserved), QStringLiteral("rsv"));
    EXPECT_EQ(cart.Text(TCART::Field::URL), QStringLiteral("http://x.example/"));
    EXPECT_EQ(cart.Text(TCART::Field::TagText), QStringLiteral("Tag text"));
    // Eight records make 64 bytes: the 24 set above and 40 zeros.
    EXPECT_EQ(cart.PostTimers(), timers + QByteArray(40, '\0'));

    TCART_TIMER timer;
    ASSERT_TRUE(cart.GetPostTimer(0, timer));
    EXPECT_EQ(timer.Usage, QStringLiteral("SEC1"));
    EXPECT_EQ(timer.Value, 0x80000000u);         // unsigned
    ASSERT_TRUE(cart.GetPostTimer(1, timer));
    // The record still held "SEC1" from the call before, so an empty timer must overwrite it and
    // not leave it alone.
    EXPECT_EQ(timer.Usage, QString());
    EXPECT_EQ(timer.Value, 0u);
    ASSERT_TRUE(cart.GetPostTimer(2, timer));
    EXPECT_EQ(timer.Usage, QStringLiteral("EOD "));
    // Valid indexes are 0 to 7.
    EXPECT_FALSE(cart.GetPostTimer(8, timer));   // the record stays as it was
    EXPECT_EQ(timer.Usage, QStringLiteral("EOD "));
    EXPECT_EQ(timer.Value, 7u);
}

TEST(RiffWavReader, SettersClearAndEncodeFields)
{
    TBEXT bext;
    bext.SetText(TBEXT::Field::Description, u"été");
    // Compared as raw bytes, since reading back through Text() alone would not show whether
    // Windows-1252 or UTF-8 was stored.
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(bext.Fixed.data()), 4), bytes("\xE9t\xE9\0"));
    EXPECT_EQ(bext.Text(TBEXT::Field::Description), QStringLiteral("été"));
    // Not in the ANSI code page: UTF-8, cut to whole characters that fit.
    bext.SetText(TBEXT::Field::OriginationTime, u"\u2192\u2192\u2192");   // 9 bytes in UTF-8
    EXPECT_EQ(bext.Text(TBEXT::Field::OriginationTime), QStringLiteral("\u2192\u2192"));
    // Hex digits are taken in either case; the unreadable pair becomes 00 but keeps its place, so
    // 7F stays the fourth byte.
    bext.SetText(TBEXT::Field::UMID, u"06 0a zz 7f");
    // Needed before reading the UMID back, as version 0 shows none.
    bext.SetVersion(1);
    EXPECT_TRUE(bext.UMID().startsWith(QStringLiteral("06 0A 00 7F 00")));
    bext.SetTimeReference(99);
    bext.ClearField(TBEXT::Field::TimeReference);
    bext.ClearField(TBEXT::Field::Description);
    bext.ClearField(TBEXT::Field::UMID);
    EXPECT_EQ(bext.TimeReference(), 0u);
    EXPECT_EQ(bext.Text(TBEXT::Field::Description), QString());
    // The version is still 1, so a cleared UMID reads as 64 zero bytes and not as an empty text.
    EXPECT_EQ(bext.UMID(), QString(" 00").repeated(64).mid(1));

    TCART cart;
    cart.SetText(TCART::Field::TagText, u"long tag text");
    cart.SetLevelReference(5);
    // Writes the first timer, usage "SEC1" and value 1, straight into the fixed part so that
    // ClearPostTimer has something to remove.
    std::memcpy(cart.Fixed.data() + 684, "SEC1\1\0\0\0", 8);
    cart.ClearField(TCART::Field::TagText);
    cart.ClearField(TCART::Field::LevelReference);
    cart.ClearPostTimer(0);
    EXPECT_TRUE(cart.TagText.isEmpty());
    EXPECT_EQ(cart.LevelReference(), 0u);
    // The whole block is compared, so both the usage and the value of the timer must be gone.
    EXPECT_EQ(cart.PostTimers(), QByteArray(64, '\0'));
}

}  // namespace riff_wav_reader_test
