/*
 * Computes a SHA-256 over the audio bytes of an open file, so that two digests can show whether
 * the audio stayed the same while tags changed. AudioPayloadDigest looks at the first bytes, picks
 * the walker for that container and hands it a Reader, which does the bounded reads and holds the
 * one running hash. The walker skips headers and tag data and feeds ranges, pages or packets into
 * the hash in file order. A walker that fails leaves a reason in `error`, and no digest is handed
 * out.
 */
#include "tags/writer/AudioPayload.h"

#include "platform/FileSystem.h"

#include <QCryptographicHash>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace qm::tags {

namespace {

constexpr int64_t kChunkBytes = 1 << 20;

// The casts come before the shifts because a promoted int cannot hold a top byte of 0x80 shifted
// by 24. 00 00 01 02 gives 258.
uint32_t be32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

uint32_t le32(const uint8_t* p)
{
    return uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
}

uint64_t le64(const uint8_t* p)
{
    return uint64_t(le32(p + 4)) << 32 | le32(p);
}

uint64_t be64(const uint8_t* p)
{
    return uint64_t(be32(p)) << 32 | be32(p + 4);
}

// Seven bits count in each byte, the top bit is dropped: 00 00 02 01 gives 2 * 128 + 1 = 257.
uint32_t synchsafe(const uint8_t* p)
{
    return uint32_t(p[0] & 0x7F) << 21 | uint32_t(p[1] & 0x7F) << 14 | uint32_t(p[2] & 0x7F) << 7 | (p[3] & 0x7F);
}

// Bounded reads from a borrowed descriptor, which it does not close, together with the hash the
// walkers fill. init has to succeed first: until then the size is 0 and every read of a byte or
// more is refused.
class Reader {
public:
    explicit Reader(int fd) : m_fd(fd), m_hash(QCryptographicHash::Sha256) {}

    bool init(QString& error)
    {
        struct stat st {};
        if (::fstat(m_fd, &st) != 0)
            return fail(error, QString::fromLocal8Bit(std::strerror(errno)));
        m_size = st.st_size;
        return true;
    }
    int64_t size() const { return m_size; }

    // Reads exactly `count` bytes at `at`; false at end of file or on an error.
    bool read(int64_t at, void* into, int64_t count)
    {
        if (at < 0 || count < 0 || at + count > m_size)
            return false;
        return qm::fs::readFullyAt(m_fd, at, into, count) == count;
    }
    bool matches(int64_t at, const char* text)
    {
        const size_t n = std::strlen(text);
        char buffer[16] = {};
        return n <= sizeof buffer && read(at, buffer, int64_t(n)) && std::memcmp(buffer, text, n) == 0;
    }

    // Hashes the length of the range, then its bytes.
    bool hashRange(int64_t from, int64_t to)
    {
        if (from < 0 || to < from || to > m_size)
            return false;
        // The length in front keeps neighbouring ranges apart: "ab" then "c" must not hash like
        // "a" then "bc".
        addNumber(uint64_t(to - from));
        QByteArray buffer;
        for (int64_t at = from; at < to;) {
            const int64_t n = std::min(kChunkBytes, to - at);
            buffer.resize(qsizetype(n));
            if (!read(at, buffer.data(), n))
                return false;
            m_hash.addData(buffer);
            at += n;
        }
        return true;
    }
    void addBytes(const QByteArray& bytes)
    {
        addNumber(uint64_t(bytes.size()));
        m_hash.addData(bytes);
    }
    // Feeds eight bytes, lowest first, on any host, so digests agree between machines: 258 goes in
    // as 02 01 and six zero bytes.
    void addNumber(uint64_t n)
    {
        std::array<char, 8> bytes{};
        for (int i = 0; i < 8; ++i)
            bytes[size_t(i)] = char(n >> (8 * i));
        m_hash.addData(QByteArrayView(bytes.data(), 8));
    }
    QByteArray result() const { return m_hash.result(); }

    static bool fail(QString& error, const QString& why)
    {
        error = why;
        return false;
    }

private:
    int m_fd;
    int64_t m_size = 0;
    QCryptographicHash m_hash;
};

// Where the data after every leading ID3v2 tag starts; `count` gets how
// many there are.
int64_t afterLeadingId3v2(Reader& r, int* count = nullptr)
{
    int64_t at = 0;
    int tags = 0;
    uint8_t h[10];
    while (r.read(at, h, 10) && std::memcmp(h, "ID3", 3) == 0 && h[3] < 0xFF) {
        // The stored size leaves out the ten header bytes and the ten of a footer, which flag 0x10
        // announces. Size bytes 00 00 02 01 move `at` by 267, or by 277 with a footer.
        at += 10 + int64_t(synchsafe(h + 6)) + ((h[5] & 0x10) ? 10 : 0);
        ++tags;
    }
    if (count)
        *count = tags;
    // A size that points past the end is cut to the file size, so callers get a start inside the
    // file or at its end.
    return std::min(at, r.size());
}

// Where the data before every trailing tag (ID3v1, APE, Lyrics3 v2, an
// ID3v2 with a footer) ends.
int64_t beforeTrailingTags(Reader& r, int64_t start)
{
    int64_t end = r.size();
    // Tags can be stacked in any order, so the tests run again until a whole pass strips nothing.
    // With an APE tag after an ID3v1 tag, the first pass removes the APE tag and the second the
    // ID3v1 tag. Each hit shortens the range and none moves `end` below `start`, so the loop ends.
    for (bool found = true; found;) {
        found = false;
        uint8_t b[32];
        if (end - 128 >= start && r.matches(end - 128, "TAG")) {
            end -= 128;
            found = true;
        }
        if (end - 32 >= start && r.read(end - 32, b, 32) && std::memcmp(b, "APETAGEX", 8) == 0) {
            // The APE size counts the items and the 32-byte footer but not the header, which bit
            // 31 of the flags announces: 100 becomes 132. A size below 32 is refused, since 0
            // would find the same footer for ever.
            const int64_t size = int64_t(le32(b + 12)) + ((le32(b + 20) & 0x80000000u) ? 32 : 0);
            if (size >= 32 && end - size >= start) {
                end -= size;
                found = true;
            }
        }
        // Lyrics3 v2 ends in six digits and "LYRICS200". The digits count from "LYRICSBEGIN" up to
        // themselves, so "000250" strips 250 + 15 = 265 bytes, and only if the opening mark is
        // really at that place.
        if (end - 15 >= start && r.read(end - 15, b, 15) && std::memcmp(b + 6, "LYRICS200", 9) == 0) {
            bool digits = true;
            int64_t size = 0;
            for (int i = 0; i < 6; ++i) {
                digits = digits && b[i] >= '0' && b[i] <= '9';
                size = size * 10 + (b[i] - '0');
            }
            if (digits && end - 15 - size >= start && r.matches(end - 15 - size, "LYRICSBEGIN")) {
                end -= 15 + size;
                found = true;
            }
        }
        if (end - 10 >= start && r.read(end - 10, b, 10) && std::memcmp(b, "3DI", 3) == 0) {
            const int64_t size = int64_t(synchsafe(b + 6)) + 20;
            if (end - size >= start) {
                end -= size;
                found = true;
            }
        }
    }
    return end;
}

const QString kCutShort = QStringLiteral("The file's audio data is cut short or damaged.");

bool flacPayload(Reader& r, int64_t start, QString& error)
{
    int64_t at = start + 4;
    for (;;) {
        uint8_t h[4];
        if (!r.read(at, h, 4))
            return Reader::fail(error, kCutShort);
        // A block's length is the 24 bits after its first byte: 00 00 22 is 34, so `at` moves by
        // 38. It moves before the test of the last-block bit so that the last block is skipped
        // too.
        at += 4 + ((int64_t(h[1]) << 16) | (int64_t(h[2]) << 8) | h[3]);
        if (h[0] & 0x80)
            break;
    }
    // The test of `at` must come first, as beforeTrailingTags expects a start within the file.
    if (at > r.size() || !r.hashRange(at, beforeTrailingTags(r, at)))
        return Reader::fail(error, kCutShort);
    return true;
}

// How many header packets the codec of a first Ogg packet has; 0 unknown.
int oggHeaderPackets(const QByteArray& first)
{
    if (first.startsWith("\x01vorbis"))
        return 3;
    if (first.startsWith("OpusHead"))
        return 2;
    // The literal is in two pieces because the F of FLAC would otherwise be read as part of the
    // hex escape. Bytes 7 and 8 hold how many header packets follow, so 3 gives 4 in all; 0 leaves
    // the number unknown.
    if (first.startsWith("\x7F" "FLAC") && first.size() >= 9) {
        const int more = (uchar(first[7]) << 8) | uchar(first[8]);
        return more > 0 ? 1 + more : 0;
    }
    if (first.startsWith("Speex   ") && first.size() >= 80)
        return 2 + int(le32(reinterpret_cast<const uint8_t*>(first.constData()) + 76));
    return 0;
}

// Every page after the header packets counts with its granule position,
// flags, serial number, lacing and body (not its sequence number or CRC,
// which change when a longer comment takes another page); the header
// packets other than the comment count by their bytes.
bool oggPayload(Reader& r, int64_t start, QString& error)
{
    int64_t at = start;
    int headerPackets = -1;
    int packetsDone = 0;
    uint32_t firstSerial = 0;
    bool first = true;
    QByteArray packet;
    while (at < r.size()) {
        uint8_t h[27];
        if (!r.read(at, h, 27) || std::memcmp(h, "OggS", 4) != 0)
            return Reader::fail(error, kCutShort);
        const int segments = h[26];
        QByteArray lacing(segments, Qt::Uninitialized);
        if (!r.read(at + 27, lacing.data(), segments))
            return Reader::fail(error, kCutShort);
        int64_t bodySize = 0;
        for (char l : lacing)
            bodySize += uchar(l);
        QByteArray body(qsizetype(bodySize), Qt::Uninitialized);
        if (!r.read(at + 27 + segments, body.data(), bodySize))
            return Reader::fail(error, kCutShort);
        const uint32_t serial = le32(h + 14);
        if (first) {
            firstSerial = serial;
            first = false;
        }
        const bool headersDone = headerPackets > 0 && packetsDone >= headerPackets;
        // Pages of another serial number are hashed whole from the start; only the first stream's
        // headers are taken apart.
        if (headersDone || serial != firstSerial) {
            r.addBytes(QByteArray(reinterpret_cast<const char*>(h + 5), 13));  // flags, granule, serial
            r.addBytes(lacing);
            r.addBytes(body);
        } else {
            int64_t offset = 0;
            for (int s = 0; s < segments; ++s) {
                const int length = uchar(lacing[s]);
                if (headerPackets > 0 && packetsDone >= headerPackets) {
                    // Audio that shares the last header page.
                    r.addNumber(uint64_t(length));
                    r.addBytes(body.mid(qsizetype(offset), length));
                } else {
                    packet.append(body.constData() + offset, length);
                    // A lacing value below 255 ends a packet: 510 bytes are laced as 255, 255, 0.
                    // A header packet can run over several pages, which is why `packet` outlives
                    // the page.
                    if (length < 255) {
                        if (packetsDone == 0)
                            headerPackets = oggHeaderPackets(packet);
                        if (headerPackets <= 0)
                            return Reader::fail(error, QStringLiteral("The file holds an Ogg stream whose audio "
                                                                      "cannot be checked."));
                        // Packet 1 is the comment, the one header that saving tags may change.
                        if (packetsDone != 1)
                            r.addBytes(packet);
                        packet.clear();
                        ++packetsDone;
                    }
                }
                offset += length;
            }
        }
        at += 27 + segments + bodySize;
    }
    if (headerPackets <= 0 || packetsDone < headerPackets)
        return Reader::fail(error, kCutShort);
    return true;
}

bool mp4Payload(Reader& r, QString& error)
{
    int64_t at = 0;
    bool found = false;
    while (at + 8 <= r.size()) {
        uint8_t h[16];
        if (!r.read(at, h, 8))
            return Reader::fail(error, kCutShort);
        // Size 1 means a 64-bit size after the name, size 0 a box that runs to the end of the
        // file.
        int64_t size = be32(h);
        int64_t header = 8;
        if (size == 1) {
            if (!r.read(at + 8, h + 8, 8))
                return Reader::fail(error, kCutShort);
            size = int64_t(be64(h + 8));
            header = 16;
        } else if (size == 0) {
            size = r.size() - at;
        }
        if (size < header || at + size > r.size())
            return Reader::fail(error, kCutShort);
        // Every `mdat` counts, in file order. Its position is not hashed, so a `moov` that grows
        // in front of it leaves the digest alone.
        if (std::memcmp(h + 4, "mdat", 4) == 0) {
            if (!r.hashRange(at + header, at + size))
                return Reader::fail(error, kCutShort);
            found = true;
        }
        at += size;
    }
    if (!found)
        return Reader::fail(error, QStringLiteral("The file holds no audio data."));
    return true;
}

// RIFF (little-endian sizes) and AIFF (big-endian): the first chunk of that name.
bool chunkPayload(Reader& r, bool bigEndian, const char* name, QString& error)
{
    int64_t at = 12;
    int64_t rf64DataSize = -1;
    while (at + 8 <= r.size()) {
        uint8_t h[8];
        if (!r.read(at, h, 8))
            return Reader::fail(error, kCutShort);
        int64_t size = bigEndian ? be32(h + 4) : le32(h + 4);
        if (!bigEndian && std::memcmp(h, "ds64", 4) == 0) {
            uint8_t d[16];
            if (!r.read(at + 8, d, 16))
                return Reader::fail(error, kCutShort);
            rf64DataSize = int64_t(le64(d + 8));
        }
        if (std::memcmp(h, name, 4) == 0) {
            // An RF64 file writes 0xFFFFFFFF here and the real size in `ds64`, which must have
            // come earlier in the walk.
            if (size == 0xFFFFFFFF && rf64DataSize >= 0)
                size = rf64DataSize;
            if (!r.hashRange(at + 8, std::min(at + 8 + size, r.size())))
                return Reader::fail(error, kCutShort);
            return true;
        }
        // Chunks are padded to an even length: size 5 moves `at` by 8 + 5 + 1 = 14.
        at += 8 + size + (size & 1);
    }
    return Reader::fail(error, QStringLiteral("The file holds no audio data."));
}

bool asfPayload(Reader& r, QString& error)
{
    static const uint8_t dataObject[16] = {0x36, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                           0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
    int64_t at = 0;
    while (at + 24 <= r.size()) {
        uint8_t h[24];
        if (!r.read(at, h, 24))
            return Reader::fail(error, kCutShort);
        const int64_t size = int64_t(le64(h + 16));
        // The size includes the 24-byte header, so a smaller one is refused; 0 would keep the loop
        // in place.
        if (size < 24 || at + size > r.size())
            return Reader::fail(error, kCutShort);
        if (std::memcmp(h, dataObject, 16) == 0)
            return r.hashRange(at, at + size) || Reader::fail(error, kCutShort);
        at += size;
    }
    return Reader::fail(error, QStringLiteral("The file holds no audio data."));
}

} // namespace

bool AudioPayloadDigest(int fd, QByteArray& digest, QString& error, bool* bareStream)
{
    if (bareStream)
        *bareStream = false;
    Reader r(fd);
    if (!r.init(error))
        return false;
    static const uint8_t asfHeader[16] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                          0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
    uint8_t head[16] = {};
    r.read(0, head, 16);
    bool ok = false;
    if (r.matches(0, "OggS")) {
        ok = oggPayload(r, 0, error);
    } else if ((r.matches(0, "RIFF") || r.matches(0, "RF64")) && r.matches(8, "WAVE")) {
        ok = chunkPayload(r, false, "data", error);
    } else if (r.matches(0, "FORM") && (r.matches(8, "AIFF") || r.matches(8, "AIFC"))) {
        ok = chunkPayload(r, true, "SSND", error);
    } else if (r.matches(4, "ftyp")) {
        ok = mp4Payload(r, error);
    } else if (std::memcmp(head, asfHeader, 16) == 0) {
        ok = asfPayload(r, error);
    } else {
        // Whatever no signature above names ends up here, a FLAC with an ID3v2 tag in front
        // included.
        const int64_t start = afterLeadingId3v2(r);
        uint8_t s[4] = {};
        r.read(start, s, 4);
        if (std::memcmp(s, "fLaC", 4) == 0) {
            ok = flacPayload(r, start, error);
        } else {
            // MPEG audio, APE, WavPack, Musepack, TTA and the like: the
            // stream is everything between the tags.
            ok = r.hashRange(start, beforeTrailingTags(r, start)) || Reader::fail(error, kCutShort);
            if (bareStream)
                *bareStream = ok;
        }
    }
    if (!ok)
        return false;
    digest = r.result();
    return true;
}

// Gives 0 both for a file without such a tag and for one whose size cannot be read; the reason is
// dropped.
int LeadingID3v2TagCount(int fd)
{
    Reader r(fd);
    QString error;
    if (!r.init(error))
        return 0;
    int count = 0;
    afterLeadingId3v2(r, &count);
    return count;
}

} // namespace qm::tags
