// Audio properties the ID3v2 reader records beside the tag: WAV/RF64, AIFF,
// DSF and MPEG headers on hand-made bytes, zero divisors included.
#include <gtest/gtest.h>

#include "Id3Bytes.h"

using namespace qm::tags;
using namespace id3bytes;

namespace {

// The result code is dropped because the container inputs here hold no ID3v2 tag, for which Load
// returns a non-zero code; the properties are recorded all the same, and they are what the tests
// check.
std::unique_ptr<TID3v2Tag> load(const QByteArray& bytes)
{
    auto src = ByteSource::fromMemory(bytes);
    auto tag = std::make_unique<TID3v2Tag>();
    tag->Load(*src).Code;
    return tag;
}

QByteArray fmt(uint16_t formatTag, uint16_t channels, uint32_t rate, uint16_t align, uint16_t bits,
               const QByteArray& extra = {})
{
    // Without `extra` the body is 16 bytes. The byte rate is derived as rate times align, so 44100
    // and 4 give 176400; the product is taken in 64 bits and written as 4 bytes.
    QByteArray body = le(formatTag, 2) + le(channels, 2) + le(rate, 4) + le(uint64_t(rate) * align, 4)
                      + le(align, 2) + le(bits, 2) + extra;
    return "fmt " + le(uint32_t(body.size()), 4) + body;
}

// A WAVE file whose data chunk declares `dataBytes` (none of them present).
QByteArray wave(const QByteArray& fmtChunk, uint32_t dataBytes)
{
    QByteArray chunks = fmtChunk + "data" + le(dataBytes, 4);
    // The RIFF size covers "WAVE" and the chunk headers present, not the declared sound data: with
    // a 16-byte format body it is 4 + 24 + 8 = 36.
    return "RIFF" + le(uint32_t(chunks.size() + 4), 4) + "WAVE" + chunks;
}

QByteArray aiff(const char* form, const QByteArray& chunks)
{
    return "FORM" + be(uint32_t(chunks.size() + 4), 4) + form + chunks;
}

// `rate80Hex` is the sample rate as an 80-bit extended float in 20 hex digits. In 400eac44... the
// exponent 0x400e less the bias 16383 is 15, and the mantissa starts with 0xac44, so the value is
// 44100.
QByteArray comm(uint16_t channels, uint32_t frames, uint16_t bits, const char* rate80Hex,
                const QByteArray& aifcExtra = {})
{
    QByteArray body = be(channels, 2) + be(frames, 4) + be(bits, 2) + QByteArray::fromHex(rate80Hex) + aifcExtra;
    // IFF chunks start at even offsets: an odd body gets a zero byte after it that the chunk size
    // does not count.
    return "COMM" + be(uint32_t(body.size()), 4) + body + (body.size() % 2 ? QByteArray(1, '\0') : QByteArray());
}

// The DSD chunk is 28 bytes and the format chunk 52, and both sizes include the chunk's own
// 12-byte head. The metadata offset is 0, which means no tag, so the properties come from the
// format chunk alone.
QByteArray dsf(uint32_t channels, uint32_t rate, uint64_t samples)
{
    QByteArray fmtChunk = QByteArray("fmt ") + le(52, 8) + le(1, 4) + le(0, 4) + le(2, 4) + le(channels, 4)
                          + le(rate, 4) + le(1, 4) + le(samples, 8) + le(4096, 4) + le(0, 4);
    return QByteArray("DSD ") + le(28, 8) + le(0, 8) + le(0, 8) + fmtChunk;
}

const QByteArray kTag = tag(3, 0, frame23("TIT2", QByteArray("\0T", 2)));

} // namespace

TEST(ID3v2AudioProperties, WaveFormats)
{
    // 16-bit stereo at 44100 Hz, 1764000 data bytes: 441000 sample frames, 10 s.
    auto t = load(wave(fmt(1, 2, 44100, 4, 16), 1764000));
    EXPECT_EQ(t->FileType, ftWAV);
    EXPECT_EQ(t->SampleCount, 441000u);
    EXPECT_DOUBLE_EQ(t->Duration, 10.0);
    // 44100 frames of 4 bytes are 1411200 bits a second, and 1411.2 becomes 1411.
    EXPECT_EQ(t->Bitrate, 1411);
    EXPECT_EQ(t->WAVInfo.ExtensionSize, 0);

    // An 18-byte format chunk: the data chunk after it is still found.
    t = load(wave(fmt(1, 1, 8000, 2, 16, le(0, 2)), 16000));
    EXPECT_EQ(t->SampleCount, 8000u);

    // Extensible format: the extension fields are kept.
    QByteArray ext = le(22, 2) + le(24, 2) + le(3, 4) + QByteArray::fromHex("0100000000001000800000aa00389b71");
    // The extension is 24 bytes: its own size field, then the 22 bytes that field counts. 288000
    // data bytes at 6 bytes a frame give 48000 frames.
    t = load(wave(fmt(0xFFFE, 2, 48000, 6, 24, ext), 288000));
    EXPECT_EQ(t->WAVInfo.ValidBitsPerSample, 24);
    EXPECT_EQ(t->WAVInfo.ChannelMask, 3u);
    EXPECT_EQ(t->WAVInfo.SubFormat[0], 1);
    EXPECT_EQ(t->SampleCount, 48000u);

    // Zero block align and zero rate give zeros, not a fault.
    t = load(wave(fmt(1, 0, 0, 0, 16), 1000));
    // Block align divides the data size and the rate divides the sample count, so this one chunk
    // reaches both divisors with zero.
    EXPECT_EQ(t->SampleCount, 0u);
    EXPECT_EQ(t->Duration, 0.0);
    EXPECT_EQ(t->Bitrate, 0);

    // RF64 takes the sample count from ds64.
    QByteArray ds64 = QByteArray("ds64") + le(28, 4) + le(0, 8) + le(0, 8) + le(96000, 8) + le(0, 4);
    // The data size is 0 in ds64 and 0xFFFFFFFF in the data chunk, so neither can yield 96000 by
    // division; only the sample count field of ds64 can.
    QByteArray chunks = ds64 + fmt(1, 1, 48000, 2, 16) + "data" + le(0xFFFFFFFF, 4);
    t = load("RF64" + le(0xFFFFFFFF, 4) + "WAVE" + chunks);
    EXPECT_EQ(t->FileType, ftRF64);
    EXPECT_EQ(t->SampleCount, 96000u);
    EXPECT_DOUBLE_EQ(t->Duration, 2.0);
}

TEST(ID3v2AudioProperties, AiffFormats)
{
    // 441000 sample frames at 44100 Hz, 1764008 bytes of sound data.
    QByteArray ssnd = "SSND" + be(1764008, 4) + QByteArray(16, '\0');
    // SSND declares far more than the 16 bytes that follow it. Its size includes 8 bytes of offset
    // and block size, which do not show in the result: with or without them, 10 seconds come to
    // 1411 kbit/s.
    auto t = load(aiff("AIFF", comm(2, 441000, 16, "400eac44000000000000") + ssnd));
    EXPECT_EQ(t->FileType, ftAIFF);
    EXPECT_EQ(t->AIFFInfo.Channels, 2);
    EXPECT_EQ(t->AIFFInfo.SampleRate, 44100.0);
    EXPECT_DOUBLE_EQ(t->Duration, 10.0);
    EXPECT_EQ(t->Bitrate, 1411);

    // The AIFC extra is a four-character compression type and a name with a length byte in front
    // (3, "raw"). There is no SSND chunk, so the duration rests on COMM alone: 48000 frames at
    // 48000 Hz.
    t = load(aiff("AIFC", comm(1, 48000, 16, "400ebb80000000000000", QByteArray("sowt\x03raw", 8))));
    EXPECT_EQ(t->AIFFInfo.CompressionType, "sowt");
    EXPECT_EQ(t->AIFFInfo.CompressionName, "raw");
    EXPECT_DOUBLE_EQ(t->Duration, 1.0);

    // No COMM chunk, and a rate too large for a double: zeros.
    t = load(aiff("AIFF", ssnd));
    EXPECT_EQ(t->Duration, 0.0);
    EXPECT_EQ(t->Bitrate, 0);
    // Exponent 0x7ffe stands for 2 to the power 16383, while a double ends just below 2 to the
    // power 1024.
    t = load(aiff("AIFF", comm(2, 10, 16, "7ffe8000000000000000") + ssnd));
    EXPECT_EQ(t->Duration, 0.0);
    EXPECT_EQ(t->Bitrate, 0);
}

TEST(ID3v2AudioProperties, DsfFormat)
{
    auto t = load(dsf(2, 2822400, 28224000));
    EXPECT_EQ(t->FileType, ftDSF);
    // This is the channel type field, which dsf() always writes as 2; it does not follow the
    // `channels` argument.
    EXPECT_EQ(t->DSFInfo.ChannelType, 2);
    EXPECT_DOUBLE_EQ(t->Duration, 10.0);
    EXPECT_EQ(t->SampleCount, 28224000u);
    // Two channels of one bit at 2822400 Hz; the value is rounded to the nearest kbit/s, not cut.
    EXPECT_EQ(t->Bitrate, 5645);   // 5644.8
    t = load(dsf(2, 0, 28224000));
    EXPECT_EQ(t->Duration, 0.0);
    EXPECT_EQ(t->Bitrate, 0);
}

TEST(ID3v2AudioProperties, MpegHeadersAfterATag)
{
    struct Case {
        const char* what;
        QByteArray after;   // the bytes after the tag
        TID3v2FileType type;
        int bitrate;
        uint32_t rate;
        // Not the raw two bits of the header: joint stereo (bits 01, as in 64) is expected as 3
        // and mono (bits 11, as in c4) as 1.
        uint8_t mode;
    };
    // In fffb9064, bitrate index 9 means 128 for MPEG-1 Layer III and rate index 0 means 44100;
    // the same indexes give 80 and 22050 or 11025 in the lower versions. Free format has index 0
    // and is reported as 65535, a reserved layer as 0. A sync at the very end still sets the file
    // type, but the fields after it stay 0. The 200 zero bytes hold no VBR header.
    const Case cases[] = {
        {"MPEG-1 Layer III, joint stereo", QByteArray::fromHex("fffb9064") + QByteArray(200, '\0'), ftMPEG, 128, 44100, 3},
        {"after junk bytes", QByteArray::fromHex("0011fffb90c4") + QByteArray(200, '\0'), ftMPEG, 128, 44100, 1},
        {"MPEG-2 Layer III", QByteArray::fromHex("fff39064") + QByteArray(200, '\0'), ftMPEG, 80, 22050, 3},
        {"MPEG-2.5 Layer III", QByteArray::fromHex("ffe39064") + QByteArray(200, '\0'), ftMPEG, 80, 11025, 3},
        {"free format", QByteArray::fromHex("fffb0064") + QByteArray(200, '\0'), ftMPEG, 65535, 44100, 3},
        {"reserved layer", QByteArray::fromHex("fff99064") + QByteArray(200, '\0'), ftMPEG, 0, 44100, 3},
        {"FF FF FB is passed over", QByteArray::fromHex("fffffb9064") + QByteArray(200, '\0'), ftNone, 0, 0, 0},
        {"header at the end of the file", QByteArray::fromHex("00fffb"), ftMPEG, 0, 0, 0},
        {"nothing after the tag", {}, ftNone, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto t = load(kTag + c.after);
        EXPECT_TRUE(t->Loaded);
        EXPECT_EQ(t->FileType, c.type);
        EXPECT_EQ(t->Bitrate, c.bitrate);
        EXPECT_EQ(t->MPEGInfo.SampleRate, c.rate);
        EXPECT_EQ(t->MPEGInfo.ChannelMode, c.mode);
    }
    // Without a tag there are no MPEG properties.
    auto t = load(QByteArray::fromHex("fffb9064") + QByteArray(200, '\0'));
    // The bytes are those of the first case, so only the absent tag makes the difference.
    EXPECT_EQ(t->FileType, ftNone);
}

TEST(ID3v2AudioProperties, VbrHeaders)
{
    // In an MPEG-1 stereo frame the Xing header follows 4 header bytes and 32 bytes of side
    // information. Flags 3 announce both the frame count and the byte count, in that order.
    QByteArray stereo = QByteArray::fromHex("fffb9064") + QByteArray(32, '\0') + "Xing" + be(3, 4) + be(100, 4)
                        + be(5000, 4) + QByteArray(100, '\0');
    auto t = load(kTag + stereo);
    EXPECT_TRUE(t->MPEGInfo.VBR);
    EXPECT_EQ(t->MPEGInfo.Frames, 100u);
    EXPECT_EQ(t->MPEGInfo.Bytes, 5000u);

    // Mono has only 17 bytes of side information, so the header sits at offset 21 instead of 36.
    // Flags 1 announce the frame count alone.
    QByteArray mono = QByteArray::fromHex("fffb90c4") + QByteArray(17, '\0') + "Info" + be(1, 4) + be(7, 4)
                      + QByteArray(100, '\0');
    t = load(kTag + mono);
    // Encoders commonly write "Info" in constant bitrate files, yet VBR is set here too: it tells
    // that such a header was found, not that the bitrate varies.
    EXPECT_TRUE(t->MPEGInfo.VBR);
    EXPECT_EQ(t->MPEGInfo.Frames, 7u);

    // VBRI has no flags, and its byte count comes before the frame count, the reverse of Xing. The
    // four zero bytes and the 75 are passed over.
    QByteArray vbri = QByteArray::fromHex("fffb9064") + QByteArray(32, '\0') + "VBRI" + be(0, 4) + be(75, 2)
                      + be(9000, 4) + be(42, 4) + QByteArray(100, '\0');
    t = load(kTag + vbri);
    EXPECT_TRUE(t->MPEGInfo.VBR);
    EXPECT_EQ(t->MPEGInfo.Bytes, 9000u);
    EXPECT_EQ(t->MPEGInfo.Frames, 42u);
}
