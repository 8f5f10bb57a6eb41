// Quavermint's audio layer over FFmpeg: a file is read through our own I/O
// callbacks on a descriptor we opened (so only regular files get in), demuxed
// and decoded one frame at a time, and converted by libswresample to the
// format the caller asked for (the stream's own rate, or the mixer's). The
// mixer's mono float feed is mixed down and resampled by our own code in one
// pass (MonoResampler), with the filter libswresample would use.
#include "platform/AudioLayer.h"

#include "platform/FileSystem.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <numeric>
#include <string_view>
#include <vector>

namespace audio {

namespace {

thread_local int t_lastError = kAudioOk;
thread_local int t_lastSystemError = 0;

int setError(int code)
{
    t_lastError = code;
    return code;
}

void setSystemError(int error)
{
    t_lastSystemError = error;
}

constexpr int kIoBufferBytes = 64 * 1024;
// The mixer's resampling filter (see AudioMixer::addChannel).
constexpr int kMixerFilterSize = 8;
constexpr double kMixerCutoff = 0.9;
// A decoder that rejects this many packets in a row before giving a single
// frame is not decoding this file; later damage is skipped packet by packet.
constexpr int kMaxBadPacketsBeforeFirstFrame = 64;
// Demuxer errors in a row (other than end of file) after which the rest of the
// file is given up as unreadable.
constexpr int kMaxReadErrorsInRow = 256;

void setupOnce()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // Damaged files are normal in a music collection; they are reported
        // through our error codes, not on the terminal.
        av_log_set_level(AV_LOG_FATAL);
    });
}

// The opener an extension selects, with the demuxers it accepts. The first one
// is tried when probing the content finds nothing.
struct Opener {
    std::array<std::string_view, 8> extensions;
    std::array<std::string_view, 4> demuxers;
};

constexpr Opener kOpeners[] = {
    {{".mp3", ".mp2", ".mp1", ".mpa"}, {"mp3", "wav", "ogg", "aiff"}},
    {{".wav"}, {"wav", "w64", "mp3", "ogg"}},
    {{".ogg"}, {"ogg"}},
    {{".aiff", ".aif"}, {"aiff"}},
    {{".flac"}, {"flac", "ogg"}},
    {{".wma"}, {"asf"}},
    {{".wv"}, {"wv"}},
    {{".mpc"}, {"mpc", "mpc8"}},
    {{".aac"}, {"aac", "mov"}},
    {{".mp4", ".m4a", ".m4p", ".m4r"}, {"mov", "aac"}},
    {{".ac3"}, {"ac3", "eac3"}},
    {{".ape"}, {"ape"}},
    {{".tta"}, {"tta"}},
};

const Opener* openerFor(const QString& path)
{
    const QString name = QFileInfo(path).fileName();
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot < 0)
        return nullptr;
    const QByteArray ext = name.mid(dot).toLower().toUtf8();
    const std::string_view e(ext.constData(), size_t(ext.size()));
    for (const Opener& o : kOpeners)
        for (std::string_view x : o.extensions)
            if (!x.empty() && x == e)
                return &o;
    return nullptr;
}

// FFmpeg names a demuxer by a comma-separated list ("mov,mp4,m4a,...").
bool demuxerAccepted(const Opener& o, const char* names)
{
    std::string_view list(names);
    while (!list.empty()) {
        const size_t comma = list.find(',');
        const std::string_view one = list.substr(0, comma);
        for (std::string_view d : o.demuxers)
            if (!d.empty() && d == one)
                return true;
        if (comma == std::string_view::npos)
            break;
        list.remove_prefix(comma + 1);
    }
    return false;
}

// ---- file access -----------------------------------------------------------

// FFmpeg's Vorbis-comment parser appends every repeat of a name onto one
// dictionary value, which is quadratic in the repeats: a 2 MB comment block of
// 100,000 items took half a minute per open. Nothing here reads FFmpeg's
// metadata (tags have a reader of their own), so a comment block above
// kCommentBlockBound is shown to FFmpeg with a comment count of 0: it parses
// the vendor string and no comments, and every sample stays the same.
// How far into a file the headers before a comment block are looked for.
constexpr int64_t kHeaderScanBytes = 4 << 20;

// Bytes shown in place of the file's own at one position.
struct Patch {
    int64_t at = 0;
    std::vector<uint8_t> bytes;
};

// Reads exactly n bytes at a position; false on a short read or an error.
bool readExactly(int fd, int64_t at, void* out, size_t n)
{
    return qm::fs::readFullyAt(fd, at, out, int64_t(n)) == int64_t(n);
}

uint32_t le32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Native FLAC (after an ID3v2 tag FFmpeg skips): walks the metadata block
// headers to a VORBIS_COMMENT block (type 4) and zeroes its comment count.
// Metadata blocks carry no checksum.
std::vector<Patch> flacCommentPatch(int fd, int64_t bound)
{
    int64_t at = 0;
    uint8_t head[10];
    if (!readExactly(fd, 0, head, sizeof head))
        return {};
    if (std::memcmp(head, "ID3", 3) == 0) {
        if ((head[6] | head[7] | head[8] | head[9]) & 0x80)
            return {};
        const int64_t size = int64_t(head[6]) << 21 | int64_t(head[7]) << 14 | int64_t(head[8]) << 7 | head[9];
        at = 10 + size + ((head[5] & 0x10) ? 10 : 0);
        if (!readExactly(fd, at, head, 4))
            return {};
    }
    if (std::memcmp(head, "fLaC", 4) != 0)
        return {};
    at += 4;
    for (int block = 0; block < 128 && at < kHeaderScanBytes; ++block) {
        uint8_t h[4];
        if (!readExactly(fd, at, h, 4))
            return {};
        const int type = h[0] & 0x7f;
        const int64_t length = int64_t(h[1]) << 16 | int64_t(h[2]) << 8 | h[3];
        const int64_t body = at + 4;
        if (type == 4) {
            if (length <= bound)
                return {};
            uint8_t v[4];
            if (!readExactly(fd, body, v, 4))
                return {};
            const int64_t countAt = body + 4 + int64_t(le32(v));
            uint8_t count[4];
            if (countAt + 4 > body + length || !readExactly(fd, countAt, count, 4) || le32(count) == 0)
                return {};
            return {Patch{countAt, {0, 0, 0, 0}}};
        }
        if (h[0] & 0x80)
            return {};
        at = body + length;
    }
    return {};
}

// The Ogg page checksum: CRC-32 with polynomial 0x04C11DB7, initial value 0,
// no reflection, over the page with its checksum field zeroed.
uint32_t oggCrc(const uint8_t* p, size_t n)
{
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i << 24;
            for (int k = 0; k < 8; ++k)
                c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : c << 1;
            t[i] = c;
        }
        return t;
    }();
    uint32_t crc = 0;
    for (size_t i = 0; i < n; ++i)
        crc = (crc << 8) ^ table[((crc >> 24) ^ p[i]) & 0xff];
    return crc;
}

// Ogg Vorbis, Opus or FLAC: the second packet of the first logical stream is
// its comment packet. It may span many pages, and FFmpeg drops a page whose
// checksum does not match, so every page holding a byte of the count is shown
// patched with its checksum computed anew.
std::vector<Patch> oggCommentPatch(int fd, int64_t bound)
{
    // Where the packet's bytes lie in the file: one piece per page.
    struct Piece {
        int64_t packetOffset, fileOffset, length, pageStart, pageLength;
    };
    std::vector<Piece> pieces;
    std::vector<uint8_t> prefix;  // the comment packet's first bytes, up to kPrefixBytes
    constexpr size_t kPrefixBytes = 64 * 1024;
    uint8_t id[8] = {};           // the first bytes of the identification packet
    // Where the count lies in the comment packet: -1 while the prefix is too
    // short to tell, -2 when the stream is not one whose comments FFmpeg reads.
    const auto countOffset = [&]() -> int64_t {
        // The comment packet's signature, and the bytes before its vendor length.
        const char* sig = nullptr;
        size_t sigLength = 0;
        int64_t vendorAt = 0;
        if (std::memcmp(id, "\x01vorbis", 7) == 0)
            sig = "\x03vorbis", sigLength = 7, vendorAt = 7;
        else if (std::memcmp(id, "OpusHead", 8) == 0)
            sig = "OpusTags", sigLength = 8, vendorAt = 8;
        else if (std::memcmp(id, "\x7f" "FLAC", 5) == 0)
            vendorAt = 4;  // after a metadata block header of type 4
        else
            return -2;
        if (prefix.size() < std::max<size_t>(sigLength, 1))
            return -1;
        if (sig ? std::memcmp(prefix.data(), sig, sigLength) != 0 : (prefix[0] & 0x7f) != 4)
            return -2;
        if (int64_t(prefix.size()) < vendorAt + 4)
            return prefix.size() < kPrefixBytes ? -1 : -2;
        const int64_t at = vendorAt + 4 + int64_t(le32(prefix.data() + vendorAt));
        if (int64_t(prefix.size()) < at + 4)
            return prefix.size() < kPrefixBytes ? -1 : -2;
        return at;
    };
    int64_t packetBytes = 0;
    int packet = 0;
    bool complete = false;
    uint32_t serial = 0;
    bool haveSerial = false;
    int64_t at = 0;
    while (!complete && at < kHeaderScanBytes && (packetBytes <= bound || countOffset() == -1)) {
        uint8_t h[27 + 255];
        if (!readExactly(fd, at, h, 27) || std::memcmp(h, "OggS", 4) != 0 || h[4] != 0)
            return {};
        const int segments = h[26];
        if (!readExactly(fd, at + 27, h + 27, size_t(segments)))
            return {};
        const uint32_t pageSerial = le32(h + 14);
        int64_t bodyLength = 0;
        for (int s = 0; s < segments; ++s)
            bodyLength += h[27 + s];
        const int64_t pageLength = 27 + segments + bodyLength;
        if (!haveSerial) {
            serial = pageSerial;
            haveSerial = true;
            if (bodyLength >= 8 && !readExactly(fd, at + 27 + segments, id, sizeof id))
                return {};
        }
        if (pageSerial == serial) {
            int64_t data = at + 27 + segments;
            for (int s = 0; s < segments && !complete; ++s) {
                const int lace = h[27 + s];
                if (packet == 1 && lace > 0) {
                    if (!pieces.empty() && pieces.back().pageStart == at)
                        pieces.back().length += lace;
                    else
                        pieces.push_back({packetBytes, data, lace, at, pageLength});
                    if (prefix.size() < kPrefixBytes) {
                        const size_t take = std::min(kPrefixBytes - prefix.size(), size_t(lace));
                        const size_t old = prefix.size();
                        prefix.resize(old + take);
                        if (!readExactly(fd, data, prefix.data() + old, take))
                            return {};
                    }
                    packetBytes += lace;
                }
                data += lace;
                if (lace < 255) {
                    if (packet == 1)
                        complete = true;
                    ++packet;
                }
            }
        }
        at += pageLength;
    }
    const int64_t countAt = countOffset();
    if (packetBytes <= bound || countAt < 0 || le32(prefix.data() + countAt) == 0)
        return {};

    std::vector<Patch> patches;
    for (const Piece& piece : pieces) {
        const int64_t from = std::max(countAt, piece.packetOffset);
        const int64_t to = std::min(countAt + 4, piece.packetOffset + piece.length);
        if (from >= to)
            continue;
        Patch page{piece.pageStart, std::vector<uint8_t>(size_t(piece.pageLength))};
        if (!readExactly(fd, piece.pageStart, page.bytes.data(), page.bytes.size()))
            return {};
        const int64_t inPage = piece.fileOffset - piece.pageStart - piece.packetOffset;
        for (int64_t b = from; b < to; ++b)
            page.bytes[size_t(inPage + b)] = 0;
        std::memset(page.bytes.data() + 22, 0, 4);
        const uint32_t crc = oggCrc(page.bytes.data(), page.bytes.size());
        for (int k = 0; k < 4; ++k)
            page.bytes[size_t(22 + k)] = uint8_t(crc >> (8 * k));
        patches.push_back(std::move(page));
    }
    return patches;
}

// The patches that hide a large comment block's comments from FFmpeg; none
// for other files, small comment blocks, or anything malformed.
std::vector<Patch> commentPatches(int fd, int64_t bound)
{
    try {
        uint8_t magic[4];
        if (!readExactly(fd, 0, magic, 4))
            return {};
        if (std::memcmp(magic, "OggS", 4) == 0)
            return oggCommentPatch(fd, bound);
        return flacCommentPatch(fd, bound);
    } catch (const std::bad_alloc&) {
        return {};  // FFmpeg then gets the true bytes, as ever
    }
}

// A descriptor read at a position of the reader's own, so that two demuxers
// can read one opened file (the length count beside the decoding) without
// opening its name a second time, which could reach another file by then.
// Reads that overlap a patch get its bytes, wherever they start and end.
// The size is taken once at open: FFmpeg asks for it again and again (the
// WAV reader once per chunk header), and a status call each time doubled the
// open of a file with a long zero tail. A file that changes while it is read
// is caught by the callers' status checks, not by this size.
struct FileReader {
    int fd = -1;
    int64_t pos = 0;
    int64_t size = -1;
    int64_t boundFrom = -1;  // reads from here on count against the budget; -1: no bound
    int64_t budget = 0;      // bytes still to be read there before a pretended end
    std::vector<Patch> patches;
    const std::atomic<bool>* stop = nullptr;  // the caller's Stop, when it has one

    bool stopped() const { return stop && stop->load(std::memory_order_relaxed); }
};

// FFmpeg's interrupt hook: a Stop ends an open or a read at its next check.
int interruptRequested(void* opaque)
{
    return static_cast<const FileReader*>(opaque)->stopped() ? 1 : 0;
}

int readPacket(void* opaque, uint8_t* buf, int size)
{
    auto* r = static_cast<FileReader*>(opaque);
    if (r->stopped())
        return AVERROR_EXIT;
    const bool bounded = r->boundFrom >= 0 && r->pos >= r->boundFrom;
    if (bounded && r->budget <= 0)
        return AVERROR_EOF;
    if (bounded && r->budget < size)
        size = int(r->budget);
    for (;;) {
        const ssize_t n = ::pread(r->fd, buf, size_t(size), off_t(r->pos));
        if (n > 0) {
            if (bounded)
                r->budget -= n;
            for (const Patch& p : r->patches) {
                const int64_t from = std::max(r->pos, p.at);
                const int64_t to = std::min(r->pos + int64_t(n), p.at + int64_t(p.bytes.size()));
                if (from < to)
                    std::memcpy(buf + (from - r->pos), p.bytes.data() + (from - p.at), size_t(to - from));
            }
            r->pos += n;
            return int(n);
        }
        if (n == 0)
            return AVERROR_EOF;
        if (errno != EINTR)
            return AVERROR(errno);
    }
}

int64_t seekFile(void* opaque, int64_t offset, int whence)
{
    auto* r = static_cast<FileReader*>(opaque);
    if (r->stopped())
        return AVERROR_EXIT;
    if (r->size < 0) {
        struct stat st {};
        if (::fstat(r->fd, &st) != 0)
            return AVERROR(errno);
        r->size = int64_t(st.st_size);
    }
    if (whence & AVSEEK_SIZE)
        return r->size;
    int64_t base = 0;
    switch (whence & ~AVSEEK_FORCE) {
    case SEEK_SET: base = 0; break;
    case SEEK_CUR: base = r->pos; break;
    case SEEK_END: base = r->size; break;
    default: return AVERROR(EINVAL);
    }
    if (base + offset < 0)
        return AVERROR(EINVAL);
    r->pos = base + offset;
    return r->pos;
}

// The layer's code for a failed open of the file itself.
int fileOpenError(int error)
{
    if (error == EMFILE || error == ENFILE)
        return kAudioErrorNoHandles;
    if (error == ENOMEM)
        return kAudioErrorMemory;
    return kAudioErrorFileOpen;
}

// FFmpeg's answer to a call that failed: out of memory, or the given code.
int ffmpegError(int r, int otherwise)
{
    return r == AVERROR(ENOMEM) ? kAudioErrorMemory : otherwise;
}

// Under an address-space limit (ulimit -v) an allocation fails instead of
// the kernel reclaiming memory, and FFmpeg does not survive every failed
// allocation: a parser whose buffer could not grow still copies into it.
// So while such a limit is set, the layer keeps a margin of free address
// space and answers "out of memory" before calling FFmpeg without it. The
// limit is read when a file is opened and kept for its packet reads: a
// getrlimit call per packet was some 5 % of a batch scan's CPU, and with no
// limit (the usual case) a read then costs nothing.
constexpr size_t kOpenMargin = 48u << 20;  // probe, stream info, decoder
constexpr size_t kReadMargin = 24u << 20;  // one packet and its frame

rlim_t addressSpaceLimit()
{
    rlimit limit{};
    return ::getrlimit(RLIMIT_AS, &limit) == 0 ? limit.rlim_cur : RLIM_INFINITY;
}

bool addressSpaceShort(size_t margin, rlim_t limit)
{
    if (limit == RLIM_INFINITY)
        return false;
    const int fd = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char text[64];
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n <= 0)
        return false;
    text[n] = 0;
    const auto used = static_cast<uint64_t>(std::strtoull(text, nullptr, 10)) * uint64_t(::sysconf(_SC_PAGESIZE));
    return used + margin > limit;
}

// What a walk over the chunks after a WAV file's audio data may read before
// it is shown an end.
constexpr int64_t kHeaderReadBound = 4 << 20;

// Where the first data chunk of a RIFF WAVE file ends; -1 when the chunks up
// to it cannot be walked (then nothing is bounded).
int64_t wavDataEnd(int fd)
{
    uint8_t head[12];
    if (!readExactly(fd, 0, head, 12) || std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVE", 4) != 0)
        return -1;
    int64_t at = 12;
    for (int chunks = 0; chunks < 4096; ++chunks) {
        uint8_t h[8];
        if (!readExactly(fd, at, h, 8))
            return -1;
        const int64_t size = int64_t(h[4]) | int64_t(h[5]) << 8 | int64_t(h[6]) << 16 | int64_t(h[7]) << 24;
        at += 8 + size + (size & 1);
        if (std::memcmp(h, "data", 4) == 0)
            // A streamed file leaves the size 0 or all ones: its data runs to the end.
            return size == 0 || size == 0xFFFFFFFF ? -1 : at;
    }
    return -1;
}

// Demuxers that would open further files (playlists, references) get nothing.
int refuseNestedOpen(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**)
{
    return AVERROR(EPERM);
}

// An open file descriptor with an FFmpeg I/O context and demuxer on top.
struct Demuxer {
    int fd = -1;
    bool ownsFd = false;
    FileReader reader;
    AVIOContext* io = nullptr;
    AVFormatContext* fmt = nullptr;
    rlim_t memoryLimit = RLIM_INFINITY;  // the address-space limit at open
    int64_t headerEnd = -1;  // where the demuxer stood after the header: the audio's start

    Demuxer() = default;
    Demuxer(const Demuxer&) = delete;
    Demuxer& operator=(const Demuxer&) = delete;
    ~Demuxer()
    {
        if (fmt)
            avformat_close_input(&fmt);
        if (io) {
            av_freep(&io->buffer);
            avio_context_free(&io);
        }
        if (fd >= 0 && ownsFd)
            ::close(fd);
    }

    // Opens the file and its demuxer; returns an AudioError code.
    int open(const QString& path, const Opener& opener)
    {
        if (int e = openFile(path))
            return e;
        return openDemuxer(QFile::encodeName(path), opener);
    }

    // Opens the file alone, without a demuxer yet.
    int openFile(const QString& path)
    {
        const QByteArray name = QFile::encodeName(path);
        // O_NONBLOCK keeps a FIFO from blocking the open; it is refused below.
        fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (fd < 0)
            return setSystemError(errno), fileOpenError(errno);
        ownsFd = true;
        struct stat st {};
        if (::fstat(fd, &st) != 0)
            return setSystemError(errno), fileOpenError(errno);
        if (!S_ISREG(st.st_mode))
            return setSystemError(qm::fs::kNotRegularFile), kAudioErrorFileOpen;
        const int fl = ::fcntl(fd, F_GETFL);
        if (fl >= 0)
            ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
        return kAudioOk;
    }

    // A second demuxer over a descriptor another one holds open: the same
    // file, read from its start at a position of its own.
    int openShared(int sharedFd, const QString& path, const Opener& opener)
    {
        fd = sharedFd;
        ownsFd = false;
        return openDemuxer(QFile::encodeName(path), opener);
    }

    int openDemuxer(const QByteArray& name, const Opener& opener)
    {
        reader.fd = fd;
        reader.pos = 0;
        reader.size = -1;
        reader.boundFrom = -1;
        reader.patches = commentPatches(fd, kCommentBlockBound);
        memoryLimit = addressSpaceLimit();
        if (addressSpaceShort(kOpenMargin, memoryLimit))
            return kAudioErrorMemory;
        auto* buffer = static_cast<uint8_t*>(av_malloc(kIoBufferBytes));
        if (!buffer)
            return kAudioErrorMemory;
        io = avio_alloc_context(buffer, kIoBufferBytes, 0, &reader, readPacket, nullptr, seekFile);
        if (!io) {
            av_free(buffer);
            return kAudioErrorMemory;
        }
        fmt = avformat_alloc_context();
        if (!fmt)
            return kAudioErrorMemory;
        fmt->pb = io;
        fmt->flags |= AVFMT_FLAG_CUSTOM_IO;
        fmt->io_open = refuseNestedOpen;
        fmt->interrupt_callback = AVIOInterruptCB{interruptRequested, &reader};

        const AVInputFormat* input = nullptr;
        const int probed = av_probe_input_buffer2(io, &input, name.constData(), nullptr, 0, 0);
        if (probed == AVERROR(ENOMEM))
            return kAudioErrorMemory;
        if (reader.stopped())
            return kAudioErrorStopped;
        if (probed < 0 || !input) {
            // Content the probe does not recognise gets the opener's own demuxer.
            input = av_find_input_format(std::string(opener.demuxers[0]).c_str());
            if (avio_seek(io, 0, SEEK_SET) < 0)
                return kAudioErrorFileOpen;
        }
        if (!input || !demuxerAccepted(opener, input->name))
            return kAudioErrorFormat;
        // The WAV reader walks every chunk header after the audio data, eight
        // bytes at a time, at the open (for tags) and again at the end of the
        // data (for a further data chunk): a file padded with zeros after its
        // audio kept an open and a decode busy for seconds per 10 MiB, and a
        // Stop could not end it. Each walk is shown an end after a bounded
        // read; the chunks it does not reach are tags, which the tag reader
        // reads on its own.
        if (std::string_view(input->name) == "wav") {
            reader.boundFrom = wavDataEnd(fd);
            reader.budget = kHeaderReadBound;
        }
        const int opened = avformat_open_input(&fmt, name.constData(), input, nullptr);
        reader.budget = kHeaderReadBound;
        if (const int r = opened; r < 0) {
            fmt = nullptr;  // freed by avformat_open_input on failure
            return reader.stopped() ? kAudioErrorStopped : ffmpegError(r, kAudioErrorFormat);
        }
        headerEnd = avio_tell(fmt->pb);
        return reader.stopped() ? kAudioErrorStopped : kAudioOk;
    }
};

// Adds up the packet durations of one stream: the exact length of files whose
// container only lets FFmpeg estimate it from the bit rate (ADTS AAC, MP3
// without a VBR header), on which the 30-second rules depend.
// -1 when it cannot be counted; error then holds the reason.
int64_t scanDurationFrames(int fd, const QString& path, const Opener& opener, int sampleRate, int& error,
                           const std::atomic<bool>* stop)
{
    Demuxer dm;
    dm.reader.stop = stop;
    error = dm.openShared(fd, path, opener);
    if (error != kAudioOk)
        return -1;
    // Packet durations of raw streams come from the parser, which needs the
    // stream's parameters first.
    if (avformat_find_stream_info(dm.fmt, nullptr) == AVERROR(ENOMEM))
        return error = kAudioErrorMemory, -1;
    const int idx = av_find_best_stream(dm.fmt, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (idx < 0)
        return error = kAudioErrorFormat, -1;
    const AVRational tb = dm.fmt->streams[idx]->time_base;
    AVPacket* pkt = av_packet_alloc();
    if (!pkt)
        return error = kAudioErrorMemory, -1;
    int64_t total = 0;
    int errorsInRow = 0;
    for (;;) {
        const int r = addressSpaceShort(kReadMargin, dm.memoryLimit) ? AVERROR(ENOMEM) : av_read_frame(dm.fmt, pkt);
        // A count cut short by a lack of memory is no length of the file.
        if (r == AVERROR(ENOMEM)) {
            av_packet_free(&pkt);
            return error = kAudioErrorMemory, -1;
        }
        // A count cut short by a Stop is no length either.
        if (dm.reader.stopped()) {
            av_packet_free(&pkt);
            return error = kAudioErrorStopped, -1;
        }
        if (r == AVERROR_EOF || (r < 0 && ++errorsInRow > kMaxReadErrorsInRow))
            break;
        if (r < 0)
            continue;
        errorsInRow = 0;
        if (pkt->stream_index == idx && pkt->duration > 0)
            total += pkt->duration;
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    return av_rescale_q(total, tb, AVRational{1, sampleRate});
}

// The count above costs a demuxer and a parser pass over every frame, some
// 1.5 ms of processor time for a half-minute MP3 — most of the time a File
// Size or tag scan spends on such a file. For the common MP3 (ID3v2 tags in
// front, MPEG layer III frames back to back with one version, rate and
// channel mode, nothing after them but an ID3v1 tag) the count is the number
// of frames times the samples per frame, which a walk from header to header
// over the mapped file gives without reading the audio. Anything else the
// walk cannot vouch for (junk between frames, a truncated or free-format
// frame, a VBR header frame, APE or other trailing tags, layers I and II) is
// left to the demuxer, so the lengths stay exactly the demuxer's.
// What the walk reads from the frame headers of a plain MP3.
struct Mp3Walk {
    int rate = 0;          // sample rate, Hz
    int channels = 0;      // 1 for a mono channel mode, else 2
    int samples = 0;       // samples per frame
    int64_t frames = -1;   // -1: the file is left to the demuxer
};

Mp3Walk mp3Walk(int fd)
{
    Mp3Walk none;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 8)
        return none;
    const auto size = uint64_t(st.st_size);
    // The file is read in large windows, each the bytes from a header on: a
    // few reads for a file of thousands of frames. (Mapping it cost more in
    // page-table work than the copy does.)
    constexpr uint64_t kWindow = 256 * 1024;
    thread_local std::vector<uint8_t> window;
    uint64_t windowAt = 0, windowBytes = 0;
    bool readFailed = false;
    // The n bytes at `at` (n at most 128); null when the file ends before them.
    const auto bytesAt = [&](uint64_t at, uint64_t n) -> const uint8_t* {
        if (at + n > size)
            return nullptr;
        if (at < windowAt || at + n > windowAt + windowBytes) {
            window.resize(size_t(kWindow));
            const uint64_t want = std::min(kWindow, size - at);
            if (!readExactly(fd, int64_t(at), window.data(), size_t(want))) {
                readFailed = true;
                return nullptr;
            }
            windowAt = at;
            windowBytes = want;
        }
        return window.data() + (at - windowAt);
    };
    const auto be32 = [&](uint64_t at) {
        const uint8_t* b = bytesAt(at, 4);
        return b ? uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | uint32_t(b[3]) : 0u;
    };

    // ID3v2 tags one after another, as the demuxer skips them; a footer or an
    // unknown version is left to it.
    uint64_t pos = 0;
    for (const uint8_t* b; (b = bytesAt(pos, 10)) != nullptr && b[0] == 'I' && b[1] == 'D' && b[2] == '3'
                           && b[3] != 0xff && b[4] != 0xff && !((b[6] | b[7] | b[8] | b[9]) & 0x80);) {
        if (b[3] < 2 || b[3] > 4 || (b[5] & 0x10))
            return none;
        pos += 10 + (uint64_t(b[6]) << 21 | uint64_t(b[7]) << 14 | uint64_t(b[8]) << 7 | b[9]);
        if (pos > size)
            return none;
    }
    if (readFailed)
        return none;

    // A layer III header's frame length in bytes; 0 for anything else
    // (free format, reserved values, other layers).
    const auto frameBytes = [](uint32_t h, int& rate, int& samples) -> uint64_t {
        static constexpr int kBitRates[2][15] = {
            {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},  // MPEG-1
            {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},      // MPEG-2 and 2.5
        };
        static constexpr int kRates[3] = {44100, 48000, 32000};
        if ((h & 0xffe00000u) != 0xffe00000u || ((h >> 17) & 3) != 1)
            return 0;
        const uint32_t version = (h >> 19) & 3;  // 3: MPEG-1, 2: MPEG-2, 0: MPEG-2.5
        const uint32_t bitRate = (h >> 12) & 15;
        const uint32_t rateIndex = (h >> 10) & 3;
        if (version == 1 || bitRate == 0 || bitRate == 15 || rateIndex == 3)
            return 0;
        const int lsf = version == 3 ? 0 : 1;
        rate = kRates[rateIndex] >> (version == 3 ? 0 : version == 2 ? 1 : 2);
        samples = lsf ? 576 : 1152;
        return uint64_t(kBitRates[lsf][bitRate]) * 144000u / (uint64_t(rate) << lsf) + ((h >> 9) & 1);
    };

    if (size - pos < 4)
        return none;
    const uint32_t first = be32(pos);
    int rate = 0, samples = 0;
    const uint64_t firstBytes = frameBytes(first, rate, samples);
    if (firstBytes == 0 || pos + firstBytes + 4 > size)
        return none;
    // The demuxer starts at the first frame only when the next one agrees
    // with it; a VBR header frame it reads as a table, not as audio.
    constexpr uint32_t kStartMask = 0xfffe0ccf;
    if ((be32(pos + firstBytes) & kStartMask) != (first & kStartMask))
        return none;
    const uint8_t* head = bytesAt(pos, std::min<uint64_t>(firstBytes, 48));
    if (!head)
        return none;
    for (uint64_t at = 4; at + 4 <= std::min<uint64_t>(firstBytes, 48); ++at) {
        const uint32_t word = uint32_t(head[at]) << 24 | uint32_t(head[at + 1]) << 16 | uint32_t(head[at + 2]) << 8
                              | uint32_t(head[at + 3]);
        if (word == 0x58696e67u /* Xing */ || word == 0x496e666fu /* Info */ || word == 0x56425249u /* VBRI */)
            return none;
    }
    // Every frame of the walk keeps the version, layer, rate and channel mode.
    constexpr uint32_t kSameMask = 0xffe00000u | (3u << 19) | (3u << 17) | (3u << 10) | (3u << 6);
    int64_t frames = 0;
    while (size - pos >= 4) {
        const uint32_t h = be32(pos);
        int r = 0, s = 0;
        const uint64_t n = (h & kSameMask) == (first & kSameMask) ? frameBytes(h, r, s) : 0;
        if (n == 0 || n > size - pos)
            break;
        ++frames;
        pos += n;
    }
    // What follows the last frame: nothing, or an ID3v1 tag in which the
    // parser finds no frame header (no 0xff where a header could start).
    const uint64_t rest = size - pos;
    if (rest != 0) {
        const uint8_t* b = rest == 128 ? bytesAt(pos, 128) : nullptr;
        if (!b || std::memcmp(b, "TAG", 3) != 0 || std::memchr(b, 0xff, 125) != nullptr)
            return none;
    }
    if (readFailed)
        return none;
    Mp3Walk w;
    w.rate = rate;
    w.channels = ((first >> 6) & 3) == 3 ? 1 : 2;
    w.samples = samples;
    w.frames = frames;
    return w;
}

// The walk's count in frames at `sampleRate`, through the demuxer's time base
// as the demuxer's own count is; -1 when the file is left to the demuxer.
int64_t mp3FramesByHeaders(int fd, int sampleRate, AVRational timeBase)
{
    const Mp3Walk w = mp3Walk(fd);
    if (w.frames < 0)
        return -1;
    const int64_t perFrame = av_rescale_q_rnd(w.samples, AVRational{1, w.rate}, timeBase, AV_ROUND_DOWN);
    return av_rescale_q(w.frames * perFrame, timeBase, AVRational{1, sampleRate});
}


// Musepack SV8 keeps its length in units of 1152 << 2k samples, too coarse
// for a file of a few seconds; its stream header ("SH") holds the exact sample
// count and the leading silence as variable-length numbers.
int64_t musepack8Samples(int fd)
{
    uint8_t b[64];
    const ssize_t n = ::pread(fd, b, sizeof b, 0);
    if (n < 16 || std::memcmp(b, "MPCK", 4) != 0)
        return -1;
    size_t pos = 4;
    auto varint = [&](uint64_t& v) {
        v = 0;
        for (int i = 0; i < 9 && pos < size_t(n); ++i) {
            const uint8_t c = b[pos++];
            v = (v << 7) | (c & 0x7f);
            if (!(c & 0x80))
                return true;
        }
        return false;
    };
    // The stream header is the first packet: key, size, CRC, version, counts.
    if (b[pos] != 'S' || b[pos + 1] != 'H')
        return -1;
    pos += 2;
    uint64_t size = 0, samples = 0, silence = 0;
    if (!varint(size) || pos + 5 > size_t(n))
        return -1;
    pos += 5;
    if (!varint(samples) || !varint(silence) || silence > samples)
        return -1;
    return int64_t(samples - silence);
}

// The CRC-8 of a FLAC frame header (polynomial x^8 + x^2 + x + 1).
uint8_t flacHeaderCrc(const uint8_t* p, size_t n)
{
    uint8_t crc = 0;
    for (size_t i = 0; i < n; ++i) {
        crc ^= p[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x80) ? uint8_t((crc << 1) ^ 0x07) : uint8_t(crc << 1);
    }
    return crc;
}

// Where the last frame of a native FLAC file ends, in samples: the frame
// header nearest the file's end (in its last 64 KiB, with a good CRC) gives
// its number, or for a stream of variable blocks its first sample, and its
// block size. `fixedBlock` is the stream's block size (STREAMINFO's largest);
// -1 when no header is found there.
int64_t flacLastFrameEnd(int fd, int fixedBlock)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_size < 16)
        return -1;
    constexpr int64_t kTail = 64 * 1024;
    const int64_t from = std::max<int64_t>(0, int64_t(st.st_size) - kTail);
    std::vector<uint8_t> b(size_t(int64_t(st.st_size) - from));
    if (!readExactly(fd, from, b.data(), b.size()))
        return -1;
    for (size_t i = b.size() - 6; i + 1 > 0; --i) {
        const uint8_t* h = b.data() + i;
        const size_t n = b.size() - i;
        if (h[0] != 0xFF || (h[1] & 0xFE) != 0xF8)
            continue;
        const int blockCode = h[2] >> 4;
        const int rateCode = h[2] & 15;
        const int channelCode = h[3] >> 4;
        const int depthCode = (h[3] >> 1) & 7;
        if (blockCode == 0 || rateCode == 15 || channelCode > 10 || depthCode == 3 || (h[3] & 1))
            continue;
        // The frame or sample number, coded as UTF-8 codes up to 36 bits.
        const uint8_t lead = h[4];
        int more = 0;
        uint64_t number = lead;
        if (lead >= 0x80) {
            while (more < 7 && (lead << (more + 1)) & 0x80)
                ++more;
            if (more == 0 || more > 6)
                continue;
            number = lead & (0x3F >> more);
        }
        size_t at = 5;
        if (at + size_t(more) > n)
            continue;
        bool coded = true;
        for (int k = 0; k < more; ++k, ++at) {
            coded = coded && (h[at] & 0xC0) == 0x80;
            number = (number << 6) | (h[at] & 0x3F);
        }
        if (!coded)
            continue;
        int64_t block = 0;
        if (blockCode == 1)
            block = 192;
        else if (blockCode <= 5)
            block = int64_t(576) << (blockCode - 2);
        else if (blockCode == 6 && at + 1 <= n)
            block = int64_t(h[at++]) + 1;
        else if (blockCode == 7 && at + 2 <= n)
            block = (int64_t(h[at]) << 8 | h[at + 1]) + 1, at += 2;
        else if (blockCode >= 8)
            block = int64_t(256) << (blockCode - 8);
        else
            continue;
        at += rateCode == 12 ? 1 : (rateCode == 13 || rateCode == 14) ? 2 : 0;
        if (at >= n || flacHeaderCrc(h, at) != h[at])
            continue;
        if (h[1] & 1)
            return int64_t(number) + block;
        return fixedBlock > 0 ? int64_t(number) * fixedBlock + block : -1;
    }
    return -1;
}

AVSampleFormat sampleFormatFor(uint32_t flags)
{
    if (flags & kSampleFloat)
        return AV_SAMPLE_FMT_FLT;
    if (flags & kSample8Bits)
        return AV_SAMPLE_FMT_U8;
    return AV_SAMPLE_FMT_S16;
}

// Bits per sample of the source as a plain count: the real depth for lossless
// codecs and PCM, 0 for lossy ones (whose decoders work in float whatever the
// original was).
uint32_t originalResolution(const AVCodecContext* dec, const AVCodecParameters* par)
{
    const AVCodecDescriptor* desc = avcodec_descriptor_get(par->codec_id);
    if (!desc || !(desc->props & AV_CODEC_PROP_LOSSLESS))
        return 0;
    if (dec->bits_per_raw_sample > 0)
        return uint32_t(dec->bits_per_raw_sample);
    if (par->bits_per_raw_sample > 0)
        return uint32_t(par->bits_per_raw_sample);
    if (par->bits_per_coded_sample > 0)
        return uint32_t(par->bits_per_coded_sample);
    const int bytes = av_get_bytes_per_sample(dec->sample_fmt);
    return bytes > 0 ? uint32_t(bytes * 8) : 0;
}

} // namespace

// ---- decoding source -------------------------------------------------------

// Demuxer plus decoder of the file's audio stream, handing out one decoded
// frame at a time.
struct Source {
    Demuxer dm;
    AVCodecContext* dec = nullptr;
    AVPacket* pkt = nullptr;
    AVFrame* frame = nullptr;
    int streamIndex = -1;
    QString path;

    int sampleRate = 0;
    int channels = 0;
    uint32_t origRes = 0;
    int64_t durationFrames = 0;
    const Opener* countOpener = nullptr;  // set while the length is still to be counted
    const Opener* deferredOpener = nullptr;  // set while demuxer and decoder are not opened yet
    bool walkRefused = false;             // the header walk has not vouched for the file

    bool demuxEnded = false;
    bool flushSent = false;
    bool failed = false;
    int failCode = kAudioErrorDecode;  // why the stream failed
    int durationError = kAudioOk;      // why the length could not be counted
    int64_t framesDecoded = 0;   // decoded audio frames (AVFrames), for the error policy
    int badPackets = 0;
    int badInRow = 0;
    int readErrorsInRow = 0;

    ~Source()
    {
        av_frame_free(&frame);
        av_packet_free(&pkt);
        avcodec_free_context(&dec);
    }

    int open(const QString& filePath, const Opener& opener)
    {
        path = filePath;
        if (int e = dm.open(filePath, opener))
            return e;
        return openStream(opener);
    }

    // Opens the file and, for a plain MP3, takes its rate, channels and
    // length from the frame headers and leaves the demuxer and decoder until
    // samples are asked for: a scan that only wants those attributes never
    // pays for the probe and the stream-info pass, which cost more than the
    // rest of such a file's reading. The walk vouches only for files the
    // demuxer reads as MPEG layer III frames back to back with one rate and
    // channel mode, so the values are the ones it would give; anything else
    // is opened through it at once.
    int openDeferred(const QString& filePath, const Opener& opener)
    {
        path = filePath;
        if (int e = dm.openFile(filePath))
            return e;
        const bool mpeg = &opener == &kOpeners[0];
        const Mp3Walk w = mpeg ? mp3Walk(dm.fd) : Mp3Walk{};
        if (w.frames < 0) {
            walkRefused = mpeg;  // the length count need not try it again
            if (int e = dm.openDemuxer(QFile::encodeName(filePath), opener))
                return e;
            return openStream(opener);
        }
        sampleRate = w.rate;
        channels = w.channels;
        origRes = 0;  // a lossy codec
        // The demuxer's time base (1/14112000) holds every MPEG rate's frame
        // exactly, so its count comes back as frames times samples per frame.
        durationFrames = w.frames * w.samples;
        deferredOpener = &opener;
        return kAudioOk;
    }

    // Opens the demuxer and decoder a deferred open left out; false (and the
    // stream failed) when they cannot be opened after all.
    bool ready()
    {
        if (!deferredOpener)
            return true;
        const Opener& opener = *deferredOpener;
        deferredOpener = nullptr;
        const int64_t walked = durationFrames;
        int e = dm.openDemuxer(QFile::encodeName(path), opener);
        if (e == kAudioOk)
            e = openStream(opener);
        countOpener = nullptr;
        durationFrames = walked;
        if (e != kAudioOk) {
            failCode = e;
            failed = true;
            return false;
        }
        return true;
    }

    // The audio stream and its decoder, over the opened demuxer.
    int openStream(const Opener& opener)
    {
        AVFormatContext* fmt = dm.fmt;
        // Stream info is best effort: what matters is the audio stream's
        // parameters. Only a lack of memory says nothing about the file.
        if (avformat_find_stream_info(fmt, nullptr) == AVERROR(ENOMEM))
            return kAudioErrorMemory;
        if (dm.reader.stopped())
            return kAudioErrorStopped;
        const AVCodec* codec = nullptr;
        streamIndex = av_find_best_stream(fmt, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
        if (streamIndex < 0)
            return streamIndex == AVERROR_DECODER_NOT_FOUND ? kAudioErrorCodec : kAudioErrorFormat;
        for (unsigned i = 0; i < fmt->nb_streams; ++i)
            if (int(i) != streamIndex)
                fmt->streams[i]->discard = AVDISCARD_ALL;
        AVStream* st = fmt->streams[streamIndex];
        // Encrypted store purchases decode to noise, not music.
        if (!codec || st->codecpar->codec_tag == MKTAG('d', 'r', 'm', 's'))
            return kAudioErrorCodec;
        dec = avcodec_alloc_context3(codec);
        pkt = av_packet_alloc();
        frame = av_frame_alloc();
        if (!dec || !pkt || !frame)
            return kAudioErrorMemory;
        if (const int r = avcodec_parameters_to_context(dec, st->codecpar); r < 0)
            return ffmpegError(r, kAudioErrorCodec);
        dec->thread_count = 1;  // a worker thread per file already
        dec->pkt_timebase = st->time_base;
        if (const int r = avcodec_open2(dec, codec, nullptr); r < 0)
            return ffmpegError(r, kAudioErrorCodec);

        sampleRate = dec->sample_rate > 0 ? dec->sample_rate : st->codecpar->sample_rate;
        channels = dec->ch_layout.nb_channels > 0 ? dec->ch_layout.nb_channels
                                                  : st->codecpar->ch_layout.nb_channels;
        if (sampleRate <= 0 || channels <= 0)
            return kAudioErrorFormat;
        origRes = originalResolution(dec, st->codecpar);

        const bool estimated = fmt->duration_estimation_method == AVFMT_DURATION_FROM_BITRATE;
        const int64_t musepack = std::strcmp(fmt->iformat->name, "mpc8") == 0 ? musepack8Samples(dm.fd) : -1;
        if (musepack >= 0)
            durationFrames = musepack;
        else if (!estimated && st->duration != AV_NOPTS_VALUE && st->duration > 0)
            durationFrames = av_rescale_q(st->duration, st->time_base, AVRational{1, sampleRate});
        else if (!estimated && fmt->duration != AV_NOPTS_VALUE && fmt->duration > 0)
            durationFrames = av_rescale_q(fmt->duration, AV_TIME_BASE_Q, AVRational{1, sampleRate});
        else
            countOpener = &opener;  // counted when first asked for: a mixer feed never is
        // A file cut short keeps the header of the whole: its length is
        // counted from what it holds.
        if (!countOpener && musepack < 0
            && (headerLengthPastTheEnd(st->codecpar) || flacEndsBeforeItsLength(st->codecpar)))
            countOpener = &opener;
        return kAudioOk;
    }

    // Whether a native FLAC file's last frame ends before the sample count of
    // its STREAMINFO: a lossless frame may be a few bytes, so no rate tells.
    bool flacEndsBeforeItsLength(const AVCodecParameters* par) const
    {
        if (par->codec_id != AV_CODEC_ID_FLAC || std::strcmp(dm.fmt->iformat->name, "flac") != 0
            || durationFrames <= 0)
            return false;
        // STREAMINFO, after a "fLaC" marker and block header where they are kept.
        const uint8_t* info = par->extradata;
        int size = par->extradata_size;
        if (info && size >= 42 && std::memcmp(info, "fLaC", 4) == 0)
            info += 8, size -= 8;
        const int fixedBlock = info && size >= 34 ? (info[2] << 8 | info[3]) : 0;
        const int64_t end = flacLastFrameEnd(dm.fd, fixedBlock);
        return end >= 0 && end < durationFrames;
    }

    // Whether the length the header gives takes more bytes than the file
    // holds after the header, at the stream's bit rate. Only where that rate
    // is what the audio takes: PCM, and MP3 (the rate of its frames, or for
    // VBR the one its Xing header makes of the stream's bytes). The slack
    // takes in a VBR header frame and a trailing tag.
    bool headerLengthPastTheEnd(const AVCodecParameters* par) const
    {
        constexpr int64_t kSlackBytes = 4096;
        const bool exactRate = par->codec_id == AV_CODEC_ID_MP3 || av_get_bits_per_sample(par->codec_id) > 0;
        struct stat st {};
        if (!exactRate || par->bit_rate <= 0 || dm.headerEnd < 0 || durationFrames <= 0 || sampleRate <= 0
            || ::fstat(dm.fd, &st) != 0)
            return false;
        const int64_t held = int64_t(st.st_size) - dm.headerEnd;
        const long double needed = static_cast<long double>(durationFrames) / sampleRate * par->bit_rate / 8;
        return needed > static_cast<long double>(held + kSlackBytes);
    }

    int64_t duration()
    {
        if (countOpener) {
            int64_t counted = countByHeaders();
            if (counted < 0)
                counted = scanDurationFrames(dm.fd, path, *countOpener, sampleRate, durationError, dm.reader.stop);
            durationFrames = std::max<int64_t>(0, counted);
            countOpener = nullptr;
        }
        return durationFrames;
    }

    // The header walk's count of an MP3 the demuxer would count frame by
    // frame; -1 for every other file.
    int64_t countByHeaders() const
    {
        if (walkRefused)
            return -1;
        const AVStream* st = dm.fmt->streams[streamIndex];
        if (std::strcmp(dm.fmt->iformat->name, "mp3") != 0 || st->codecpar->codec_id != AV_CODEC_ID_MP3
            || !dm.reader.patches.empty())
            return -1;
        return mp3FramesByHeaders(dm.fd, sampleRate, st->time_base);
    }

    // 1: a frame is in `frame`; 0: the audio has ended; -1: the stream is unusable.
    int nextFrame()
    {
        if (failed || !ready())
            return -1;
        for (;;) {
            int r = avcodec_receive_frame(dec, frame);
            if (r == 0) {
                ++framesDecoded;
                badInRow = 0;
                return 1;
            }
            if (r == AVERROR_EOF)
                return finish();
            if (r == AVERROR(ENOMEM))
                return fail(kAudioErrorMemory);
            if (r != AVERROR(EAGAIN))
                noteBadPacket();
            if (failed)
                return -1;
            if (demuxEnded) {
                if (flushSent)
                    return finish();
                flushSent = true;
                avcodec_send_packet(dec, nullptr);
                continue;
            }
            r = addressSpaceShort(kReadMargin, dm.memoryLimit) ? AVERROR(ENOMEM) : av_read_frame(dm.fmt, pkt);
            if (r == AVERROR(EAGAIN))
                continue;
            if (r == AVERROR(ENOMEM))
                return fail(kAudioErrorMemory);
            if (r < 0) {
                // A read error also sets the end flag: look at the error first.
                if (dm.reader.stopped())
                    return fail(kAudioErrorStopped);
                if (dm.io->error < 0 && dm.io->error != AVERROR_EOF)
                    return fail();  // the disk, not the content, failed
                if (r == AVERROR_EOF || avio_feof(dm.io))
                    demuxEnded = true;
                else if (++readErrorsInRow > kMaxReadErrorsInRow)
                    demuxEnded = true;
                continue;
            }
            readErrorsInRow = 0;
            if (pkt->stream_index == streamIndex) {
                r = avcodec_send_packet(dec, pkt);
                if (r == AVERROR(ENOMEM)) {
                    av_packet_unref(pkt);
                    return fail(kAudioErrorMemory);
                }
                if (r < 0 && r != AVERROR(EAGAIN) && r != AVERROR_EOF)
                    noteBadPacket();
            }
            av_packet_unref(pkt);
        }
    }

    void noteBadPacket()
    {
        ++badPackets;
        if (++badInRow > kMaxBadPacketsBeforeFirstFrame && framesDecoded == 0)
            fail();
    }

    int fail(int code = kAudioErrorDecode)
    {
        failed = true;
        failCode = code;
        setError(code);
        return -1;
    }

    int finish()
    {
        // Nothing but damaged packets: the stream is unusable, not empty.
        if (framesDecoded == 0 && badPackets > 0)
            return fail();
        return 0;
    }

    // Positions the demuxer at or before `targetFrame` and empties the decoder.
    bool seek(int64_t targetFrame)
    {
        if (!ready())
            return false;
        AVStream* st = dm.fmt->streams[streamIndex];
        int64_t ts = av_rescale_q(targetFrame, AVRational{1, sampleRate}, st->time_base);
        if (st->start_time != AV_NOPTS_VALUE)
            ts += st->start_time;
        if (avformat_seek_file(dm.fmt, streamIndex, INT64_MIN, ts, ts, 0) < 0
            && avformat_seek_file(dm.fmt, streamIndex, INT64_MIN, ts, INT64_MAX, 0) < 0)
            return false;
        avcodec_flush_buffers(dec);
        demuxEnded = flushSent = false;
        readErrorsInRow = badInRow = 0;
        return true;
    }

    // Frame number of the start of the current decoded frame, -1 when unknown.
    int64_t framePosition() const
    {
        const int64_t pts = frame->best_effort_timestamp;
        if (pts == AV_NOPTS_VALUE)
            return -1;
        const AVStream* st = dm.fmt->streams[streamIndex];
        int64_t rel = pts - (st->start_time != AV_NOPTS_VALUE ? st->start_time : 0);
        return av_rescale_q(rel, st->time_base, AVRational{1, sampleRate});
    }
};

namespace {

// ---- the fingerprint feed's own conversion ------------------------------------

// The sample formats mixDown knows.
bool mixesDown(AVSampleFormat f)
{
    switch (f) {
    case AV_SAMPLE_FMT_FLT: case AV_SAMPLE_FMT_FLTP: case AV_SAMPLE_FMT_S16: case AV_SAMPLE_FMT_S16P:
    case AV_SAMPLE_FMT_S32: case AV_SAMPLE_FMT_S32P: case AV_SAMPLE_FMT_DBL: case AV_SAMPLE_FMT_DBLP:
        return true;
    default:
        return false;
    }
}

// Decoded frames mixed down to one float channel in out, the channels
// averaged (1/n each, as the mixer promises). False for a sample format
// it does not know.
bool mixDown(const AVFrame* f, float* out)
{
    const int n = f->ch_layout.nb_channels;
    const int frames = f->nb_samples;
    if (n <= 0 || frames < 0)
        return false;
    const auto format = AVSampleFormat(f->format);
    const bool planar = av_sample_fmt_is_planar(format) != 0;
    // Each sample as float, the channels summed in order, then scaled by
    // 1/n; mono and stereo, nearly every file, get loops of their own.
    const float scale = 1.0f / float(n);
#if defined(__SSE2__)
    // The two usual stereo shapes, four frames at a time with the same
    // float steps as the loops below.
    if (n == 2 && format == AV_SAMPLE_FMT_FLTP) {
        const auto* a = reinterpret_cast<const float*>(f->extended_data[0]);
        const auto* b = reinterpret_cast<const float*>(f->extended_data[1]);
        const __m128 half = _mm_set1_ps(scale);
        int i = 0;
        for (; i + 4 <= frames; i += 4)
            _mm_storeu_ps(out + i, _mm_mul_ps(_mm_add_ps(_mm_loadu_ps(a + i), _mm_loadu_ps(b + i)), half));
        for (; i < frames; ++i)
            out[i] = (a[i] + b[i]) * scale;
        return true;
    }
    if (n == 2 && format == AV_SAMPLE_FMT_S16) {
        const auto* a = reinterpret_cast<const int16_t*>(f->extended_data[0]);
        const __m128 unit = _mm_set1_ps(1.0f / 32768.0f), half = _mm_set1_ps(scale);
        int i = 0;
        for (; i + 4 <= frames; i += 4) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + 2 * i));
            const __m128 left = _mm_cvtepi32_ps(_mm_srai_epi32(_mm_slli_epi32(v, 16), 16));
            const __m128 right = _mm_cvtepi32_ps(_mm_srai_epi32(v, 16));
            _mm_storeu_ps(out + i, _mm_mul_ps(_mm_add_ps(_mm_mul_ps(left, unit), _mm_mul_ps(right, unit)), half));
        }
        for (; i < frames; ++i)
            out[i] = (float(a[2 * i]) * (1.0f / 32768.0f) + float(a[2 * i + 1]) * (1.0f / 32768.0f)) * scale;
        return true;
    }
#endif
    const auto run = [&](auto typed, float toUnit) {
        using T = decltype(typed);
        const auto* const* planes = reinterpret_cast<const T* const*>(f->extended_data);
        float* __restrict o = out;
        if (n == 1) {
            const T* __restrict a = planes[0];
            for (int i = 0; i < frames; ++i)
                o[i] = float(a[i]) * toUnit;
        } else if (n == 2 && planar) {
            const T* __restrict a = planes[0];
            const T* __restrict b = planes[1];
            for (int i = 0; i < frames; ++i)
                o[i] = (float(a[i]) * toUnit + float(b[i]) * toUnit) * scale;
        } else if (n == 2) {
            const T* __restrict a = planes[0];
            for (int i = 0; i < frames; ++i)
                o[i] = (float(a[2 * i]) * toUnit + float(a[2 * i + 1]) * toUnit) * scale;
        } else {
            for (int i = 0; i < frames; ++i) {
                float sum = float(planar ? planes[0][i] : planes[0][i * n]) * toUnit;
                for (int c = 1; c < n; ++c)
                    sum += float(planar ? planes[c][i] : planes[0][i * n + c]) * toUnit;
                out[i] = sum * scale;
            }
        }
    };
    switch (format) {
    case AV_SAMPLE_FMT_FLT:
    case AV_SAMPLE_FMT_FLTP: run(float{}, 1.0f); return true;
    case AV_SAMPLE_FMT_S16:
    case AV_SAMPLE_FMT_S16P: run(int16_t{}, 1.0f / 32768.0f); return true;
    case AV_SAMPLE_FMT_S32:
    case AV_SAMPLE_FMT_S32P: run(int32_t{}, 1.0f / 2147483648.0f); return true;
    case AV_SAMPLE_FMT_DBL:
    case AV_SAMPLE_FMT_DBLP: run(double{}, 1.0f); return true;
    default: return false;
    }
}

// Modified Bessel function of the first kind, order 0 (the Kaiser window).
double besselI0(double x)
{
    double sum = 1.0, term = 1.0;
    const double q = x * x / 4.0;
    for (int k = 1; k < 200 && term > sum * 1e-17; ++k) {
        term *= q / (double(k) * double(k));
        sum += term;
    }
    return sum;
}

// The sum of x[i]·h[i] over `count` taps, a multiple of 8, in eight running
// sums (tap i goes to sum i mod 8) added up in a fixed order: the same
// result with or without SSE.
inline float dotProduct(const float* x, const float* h, int count)
{
#if defined(__SSE2__)
    __m128 a = _mm_setzero_ps(), b = _mm_setzero_ps();
    for (int i = 0; i < count; i += 8) {
        a = _mm_add_ps(a, _mm_mul_ps(_mm_loadu_ps(x + i), _mm_load_ps(h + i)));
        b = _mm_add_ps(b, _mm_mul_ps(_mm_loadu_ps(x + i + 4), _mm_load_ps(h + i + 4)));
    }
    __m128 s = _mm_add_ps(a, b);                // s[l] = sum l + sum l+4
    s = _mm_add_ps(s, _mm_movehl_ps(s, s));     // s[0] + s[2], s[1] + s[3]
    s = _mm_add_ss(s, _mm_shuffle_ps(s, s, 1));
    return _mm_cvtss_f32(s);
#else
    float acc[8] = {};
    for (int i = 0; i < count; i += 8)
        for (int l = 0; l < 8; ++l)
            acc[l] = acc[l] + x[i + l] * h[i + l];
    float s[4];
    for (int l = 0; l < 4; ++l)
        s[l] = acc[l] + acc[l + 4];
    return (s[0] + s[2]) + (s[1] + s[3]);
#endif
}

#if defined(__SSE2__) && defined(__x86_64__)
// The same with the eight sums in one AVX register: lanes 0-3 are the SSE
// version's first register and lanes 4-7 its second, so the results are
// bit for bit those of the SSE version, at half the instructions.
__attribute__((target("avx"))) void dotProduct2Avx(const float* x1, const float* h1, const float* x2, const float* h2,
                                                   int count, float* out)
{
    __m256 a1 = _mm256_setzero_ps(), a2 = _mm256_setzero_ps();
    for (int i = 0; i < count; i += 8) {
        a1 = _mm256_add_ps(a1, _mm256_mul_ps(_mm256_loadu_ps(x1 + i), _mm256_load_ps(h1 + i)));
        a2 = _mm256_add_ps(a2, _mm256_mul_ps(_mm256_loadu_ps(x2 + i), _mm256_load_ps(h2 + i)));
    }
    const auto total = [](__m256 a) __attribute__((target("avx"))) {
        __m128 s = _mm_add_ps(_mm256_castps256_ps128(a), _mm256_extractf128_ps(a, 1));
        s = _mm_add_ps(s, _mm_movehl_ps(s, s));
        s = _mm_add_ss(s, _mm_shuffle_ps(s, s, 1));
        return _mm_cvtss_f32(s);
    };
    out[0] = total(a1);
    out[1] = total(a2);
}

bool hasAvx()
{
    static const bool avx = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx") != 0;
    }();
    return avx;
}
#endif

// dotProduct of two outputs at once, each summed exactly as alone.
inline void dotProduct2(const float* x1, const float* h1, const float* x2, const float* h2, int count, float* out)
{
#if defined(__SSE2__) && defined(__x86_64__)
    if (hasAvx())
        return dotProduct2Avx(x1, h1, x2, h2, count, out);
#endif
#if defined(__SSE2__)
    __m128 a1 = _mm_setzero_ps(), b1 = _mm_setzero_ps(), a2 = _mm_setzero_ps(), b2 = _mm_setzero_ps();
    for (int i = 0; i < count; i += 8) {
        a1 = _mm_add_ps(a1, _mm_mul_ps(_mm_loadu_ps(x1 + i), _mm_load_ps(h1 + i)));
        a2 = _mm_add_ps(a2, _mm_mul_ps(_mm_loadu_ps(x2 + i), _mm_load_ps(h2 + i)));
        b1 = _mm_add_ps(b1, _mm_mul_ps(_mm_loadu_ps(x1 + i + 4), _mm_load_ps(h1 + i + 4)));
        b2 = _mm_add_ps(b2, _mm_mul_ps(_mm_loadu_ps(x2 + i + 4), _mm_load_ps(h2 + i + 4)));
    }
    const auto total = [](__m128 a, __m128 b) {
        __m128 s = _mm_add_ps(a, b);
        s = _mm_add_ps(s, _mm_movehl_ps(s, s));
        s = _mm_add_ss(s, _mm_shuffle_ps(s, s, 1));
        return _mm_cvtss_f32(s);
    };
    out[0] = total(a1, b1);
    out[1] = total(a2, b2);
#else
    out[0] = dotProduct(x1, h1, count);
    out[1] = dotProduct(x2, h2, count);
#endif
}

// The filter bank of one conversion: for each of the phases, the taps that
// make an output sample lying phase/phases of an input sample after the
// input it is centred on.
struct FilterBank {
    int inRate = 0, outRate = 0, filterSize = 0;
    double cutoff = 0;
    int phases = 0;     // output rate / gcd of the rates
    int inStep = 0;     // input rate / gcd of the rates
    int taps = 0;       // taps that carry weight
    int stride = 0;     // taps per phase in the table, a multiple of 8 (zeros at the end)
    int center = 0;     // tap that lies on the input sample the output is centred on
    std::unique_ptr<float[]> storage;
    float* rows = nullptr;  // phases × stride taps, each row 32-byte aligned
};

// More phases than this (rates with a small common divisor) are left to
// libswresample, which approximates them.
constexpr int kMaxPhases = 1024;

// A windowed-sinc low-pass (Kaiser window, beta 9) with `filterSize` zero
// crossings at the output rate and its cutoff at `cutoff` of the output's
// Nyquist frequency; every phase is scaled by the sum of phase 0, so a
// constant keeps its level.
std::shared_ptr<const FilterBank> makeFilterBank(int inRate, int outRate, int filterSize, double cutoff)
{
    constexpr double kKaiserBeta = 9.0;
    const int g = std::gcd(inRate, outRate);
    auto bank = std::make_shared<FilterBank>();
    bank->inRate = inRate;
    bank->outRate = outRate;
    bank->filterSize = filterSize;
    bank->cutoff = cutoff;
    bank->phases = outRate / g;
    bank->inStep = inRate / g;
    const double factor = std::min(1.0, double(outRate) * cutoff / double(inRate));
    bank->taps = std::max(1, int(std::ceil(double(filterSize) / factor)));
    bank->stride = (bank->taps + 7) / 8 * 8;
    bank->center = (bank->taps - 1) / 2;
    const size_t floats = size_t(bank->phases) * size_t(bank->stride);
    bank->storage = std::make_unique<float[]>(floats + 8);  // zeros, with room to align
    auto* aligned = reinterpret_cast<float*>((reinterpret_cast<uintptr_t>(bank->storage.get()) + 31) & ~uintptr_t(31));
    bank->rows = aligned;

    std::vector<double> row(size_t(bank->taps));
    double norm = 0;
    for (int p = 0; p < bank->phases; ++p) {
        for (int i = 0; i < bank->taps; ++i) {
            const double x = M_PI * (double(i - bank->center) - double(p) / bank->phases) * factor;
            double y = x == 0 ? 1.0 : std::sin(x) / x;
            const double w = 2.0 * x / (factor * bank->taps * M_PI);
            y *= besselI0(kKaiserBeta * std::sqrt(std::max(1.0 - w * w, 0.0)));
            row[size_t(i)] = y;
            if (p == 0)
                norm += y;
        }
        float* out = bank->rows + size_t(p) * size_t(bank->stride);
        for (int i = 0; i < bank->taps; ++i)
            out[i] = float(row[size_t(i)] / norm);
    }
    return bank;
}

// Mono float samples to a lower rate. Output k lies at input k·in/out,
// counted exactly in whole phases; the input is taken as silence before its
// start and after its end, and the outputs end with the last one that lies
// within the input.
class MonoResampler {
public:
    // False when the conversion does not suit it: a higher output rate, or
    // rates that would need more than kMaxPhases phases.
    bool setup(int inRate, int outRate, int filterSize, double cutoff)
    {
        if (inRate <= 0 || outRate <= 0 || inRate < outRate || filterSize <= 0)
            return false;
        reset();
        passThrough = inRate == outRate;
        if (passThrough)
            return true;
        if (outRate / std::gcd(inRate, outRate) > kMaxPhases)
            return false;
        // Every file of a collection mostly has one of a few rates: the
        // bank made last on this thread is usually the one wanted.
        thread_local std::shared_ptr<const FilterBank> last;
        if (!last || last->inRate != inRate || last->outRate != outRate || last->filterSize != filterSize
            || last->cutoff != cutoff)
            last = makeFilterBank(inRate, outRate, filterSize, cutoff);
        bank = last;
        history.assign(size_t(bank->center), 0.0f);  // the silence before the start
        historyStart = -bank->center;
        return true;
    }

    void reset()
    {
        bank.reset();
        history.clear();
        historyStart = 0;
        inputCount = 0;
        nextIndex = 0;
        nextPhase = 0;
        ended = false;
    }

    // Outputs that the input so far allows, at most.
    size_t pending(int moreInput) const
    {
        if (passThrough)
            return size_t(std::max(moreInput, 0));
        // Output k lies on input floor(k·in/out), which must have been taken.
        const int64_t have = inputCount + moreInput;
        return size_t(std::max<int64_t>(0, (have - nextIndex) * bank->phases / bank->inStep + 2));
    }

    bool passesThrough() const { return passThrough; }

    // Room for n input samples, to be filled before take(n); resampling only.
    float* inputSpace(int n)
    {
        const size_t old = history.size();
        history.resize(old + size_t(n));
        return history.data() + old;
    }

    // Takes the n input samples written to inputSpace(n); writes the outputs
    // they complete to out (room for pending(n) of them), returns their count.
    size_t take(int n, float* out)
    {
        inputCount += n;
        return produce(out, false);
    }

    // The outputs that the end of the input completes; room for pending(0) + stride.
    size_t finish(float* out)
    {
        if (passThrough || ended)
            return 0;
        ended = true;
        history.insert(history.end(), size_t(bank->stride), 0.0f);  // the silence after the end
        return produce(out, true);
    }

    size_t finishRoom() const { return passThrough ? 0 : pending(0) + size_t(bank->stride); }

private:
    size_t produce(float* out, bool atEnd)
    {
        const FilterBank& b = *bank;
        const int64_t available = historyStart + int64_t(history.size());
        // The last input an output may lie on.
        const int64_t lastIndex = atEnd ? inputCount - 1 : available - b.stride + b.center;
        const int wholeStep = b.inStep / b.phases, phaseStep = b.inStep % b.phases;
        const auto advance = [&](int64_t& index, int& phase) {
            index += wholeStep;
            phase += phaseStep;
            if (phase >= b.phases) {
                phase -= b.phases;
                ++index;
            }
        };
        const auto input = [&](int64_t index) { return history.data() + (index - b.center - historyStart); };
        const auto taps = [&](int phase) { return b.rows + size_t(phase) * size_t(b.stride); };
        size_t made = 0;
        // Two outputs at a time: their sums do not wait on each other.
        while (nextIndex <= lastIndex) {
            int64_t index2 = nextIndex;
            int phase2 = nextPhase;
            advance(index2, phase2);
            if (index2 > lastIndex) {
                out[made++] = dotProduct(input(nextIndex), taps(nextPhase), b.stride);
                nextIndex = index2;
                nextPhase = phase2;
                break;
            }
            dotProduct2(input(nextIndex), taps(nextPhase), input(index2), taps(phase2), b.stride, out + made);
            made += 2;
            advance(index2, phase2);
            nextIndex = index2;
            nextPhase = phase2;
        }
        // Drop the input no later output reaches once it is most of what is
        // kept: little is left to move, and the history stays small enough
        // to sit in the cache.
        const int64_t firstNeeded = nextIndex - b.center;
        const int64_t unused = firstNeeded - historyStart;
        if (unused > 4096 && unused * 2 > int64_t(history.size())) {
            history.erase(history.begin(), history.begin() + ptrdiff_t(unused));
            historyStart = firstNeeded;
        }
        return made;
    }

    std::shared_ptr<const FilterBank> bank;
    bool passThrough = false;
    std::vector<float> history;  // input samples from historyStart on
    int64_t historyStart = 0;    // input index of history[0]; negative for the lead-in
    int64_t inputCount = 0;      // input samples taken
    int64_t nextIndex = 0;       // the input the next output lies on
    int nextPhase = 0;           // and how far after it, in phases
    bool ended = false;
};

} // namespace

// ---- conversion ------------------------------------------------------------

// Turns decoded frames into the output format, keeping what the caller has not
// taken yet. The swresample context follows the source's format; a change of
// rate or layout in mid-stream sets it up anew.
struct Converter {
    SwrContext* swr = nullptr;
    AVSampleFormat outFormat = AV_SAMPLE_FMT_S16;
    int outRate = 0;
    int outChannels = 0;
    int bytesPerFrame = 0;

    AVSampleFormat inFormat = AV_SAMPLE_FMT_NONE;
    int inRate = 0;
    AVChannelLayout inLayout{};

    std::vector<uint8_t> pending;  // converted bytes not handed out yet
    size_t pendingPos = 0;
    bool flushed = false;
    int failCode = kAudioErrorDecode;  // why the last step failed
    int64_t dropFrames = 0;        // output frames still to drop after a seek
    // The resampling filter's length (swresample's filter_size) and cutoff
    // as a fraction of the output's Nyquist frequency; 0: the library's own.
    int filterSize = 0;
    double cutoff = 0;
    // Mono float output made here rather than by libswresample: the frames
    // are mixed down and resampled in one pass of our own (MonoResampler),
    // for every input format and rate it knows.
    bool ownMono = false;
    bool viaOwn = false;  // the current input goes that way
    MonoResampler mono;

    Converter() = default;
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;
    ~Converter()
    {
        swr_free(&swr);
        av_channel_layout_uninit(&inLayout);
    }

    void setOutput(int rate, int channels, uint32_t flags)
    {
        outFormat = sampleFormatFor(flags);
        outRate = rate;
        outChannels = channels;
        bytesPerFrame = channels * av_get_bytes_per_sample(outFormat);
    }

    void reset()
    {
        swr_free(&swr);
        viaOwn = false;
        mono.reset();
        pending.clear();
        pendingPos = 0;
        flushed = false;
        dropFrames = 0;
    }

    size_t available() const { return pending.size() - pendingPos; }

    bool configure(const AVFrame* f)
    {
        AVChannelLayout layout{};
        if (f->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || f->ch_layout.nb_channels <= 0)
            av_channel_layout_default(&layout, f->ch_layout.nb_channels);
        else if (const int c = av_channel_layout_copy(&layout, &f->ch_layout); c < 0)
            return failed(c);
        if ((swr || viaOwn) && f->format == inFormat && f->sample_rate == inRate
            && av_channel_layout_compare(&layout, &inLayout) == 0) {
            av_channel_layout_uninit(&layout);
            return true;
        }
        // A new input format: drain what the old conversion still holds first.
        if (swr || viaOwn)
            drain();
        swr_free(&swr);
        viaOwn = false;
        av_channel_layout_uninit(&inLayout);
        inLayout = layout;
        inFormat = AVSampleFormat(f->format);
        inRate = f->sample_rate;
        if (ownMono && outChannels == 1 && outFormat == AV_SAMPLE_FMT_FLT && mixesDown(inFormat)
            && inLayout.nb_channels > 0
            && mono.setup(inRate, outRate, filterSize, cutoff)) {
            viaOwn = true;
            return true;
        }

        AVChannelLayout outLayout{};
        if (outChannels == inLayout.nb_channels)
            av_channel_layout_copy(&outLayout, &inLayout);
        else
            av_channel_layout_default(&outLayout, outChannels);
        const int r = swr_alloc_set_opts2(&swr, &outLayout, outFormat, outRate,
                                          &inLayout, inFormat, inRate, 0, nullptr);
        av_channel_layout_uninit(&outLayout);
        if (r < 0 || !swr)
            return failed(r < 0 ? r : AVERROR(ENOMEM));
        if (outChannels == 1 && inLayout.nb_channels > 1) {
            // Average the channels; the default mono mix (0.707 each for
            // stereo) would make a dual-mono copy louder than its original,
            // and the fingerprint's thresholds are absolute levels.
            const int n = inLayout.nb_channels;
            std::vector<double> matrix(size_t(n), 1.0 / n);
            if (const int m = swr_set_matrix(swr, matrix.data(), n); m < 0)
                return failed(m);
        }
        if (filterSize > 0 && inRate != outRate)
            if (const int o = av_opt_set_int(swr, "filter_size", filterSize, 0); o < 0)
                return failed(o);
        if (cutoff > 0 && inRate != outRate)
            if (const int o = av_opt_set_double(swr, "cutoff", cutoff, 0); o < 0)
                return failed(o);
        const int init = swr_init(swr);
        return init >= 0 || failed(init);
    }

    // A failed FFmpeg call: a lack of memory is told apart from the content.
    bool failed(int r)
    {
        failCode = ffmpegError(r, kAudioErrorDecode);
        return false;
    }

    // Appends the output of `inFrames` input frames; nullptr input flushes
    // what the resampler still holds. Returns the frames appended, -1 on error.
    int convert(const uint8_t** in, int inFrames, int maxOut)
    {
        size_t old = 0;
        uint8_t* out = makeRoom(size_t(maxOut), old);
        const int n = swr_convert(swr, &out, maxOut, in, inFrames);
        if (n < 0) {
            pending.resize(old);
            failed(n);
            return -1;
        }
        keep(old, size_t(n));
        return n;
    }

    // Room for `frames` more output frames at the end of pending; returns
    // where they go. Handed-out bytes are dropped first.
    uint8_t* makeRoom(size_t frames, size_t& old)
    {
        if (pendingPos > 0 && pendingPos == pending.size()) {
            pending.clear();
            pendingPos = 0;
        } else if (pendingPos > (1u << 16) && pendingPos * 2 > pending.size()) {
            pending.erase(pending.begin(), pending.begin() + ptrdiff_t(pendingPos));
            pendingPos = 0;
        }
        old = pending.size();
        pending.resize(old + frames * size_t(bytesPerFrame));
        return pending.data() + old;
    }

    // Keeps the first n of the frames made room for at old.
    void keep(size_t old, size_t n)
    {
        pending.resize(old + n * size_t(bytesPerFrame));
        if (dropFrames > 0) {
            const size_t drop = size_t(std::min<int64_t>(dropFrames, int64_t(n)));
            pending.erase(pending.begin() + ptrdiff_t(old),
                          pending.begin() + ptrdiff_t(old + drop * size_t(bytesPerFrame)));
            dropFrames -= int64_t(drop);
        }
    }

    bool drain()
    {
        constexpr int kFlushChunkFrames = 4096;
        if (viaOwn) {
            size_t old = 0;
            auto* out = reinterpret_cast<float*>(makeRoom(mono.finishRoom(), old));
            keep(old, mono.finish(out));
            return true;
        }
        if (!swr)
            return true;
        for (;;) {
            const int n = convert(nullptr, 0, kFlushChunkFrames);
            if (n < 0)
                return false;
            if (n < kFlushChunkFrames)
                return true;
        }
    }

    bool push(const AVFrame* f)
    {
        if (!configure(f))
            return false;
        if (viaOwn) {
            // Mixed straight into the resampler's input, or into the output
            // when the rate stays.
            size_t old = 0;
            auto* out = reinterpret_cast<float*>(makeRoom(mono.pending(f->nb_samples), old));
            if (mono.passesThrough()) {
                keep(old, mixDown(f, out) ? size_t(f->nb_samples) : 0);
                return true;
            }
            mixDown(f, mono.inputSpace(f->nb_samples));
            keep(old, mono.take(f->nb_samples, out));
            return true;
        }
        const int maxOut = swr_get_out_samples(swr, f->nb_samples) + 1;
        return maxOut > 0 && convert(const_cast<const uint8_t**>(f->extended_data), f->nb_samples, maxOut) >= 0;
    }
};

// Pulls whole output frames into buffer until it is full or the audio ends.
int64_t pull(Source& src, Converter& conv, void* buffer, uint32_t bytes, int64_t& framesOut)
{
    if (!buffer && bytes > 0)
        return setError(kAudioErrorParameter), -1;
    const size_t want = (bytes / uint32_t(conv.bytesPerFrame)) * size_t(conv.bytesPerFrame);
    auto* out = static_cast<uint8_t*>(buffer);
    size_t done = 0;
    while (done < want) {
        const size_t take = std::min(want - done, conv.available());
        if (take > 0) {
            std::memcpy(out + done, conv.pending.data() + conv.pendingPos, take);
            conv.pendingPos += take;
            done += take;
            continue;
        }
        if (conv.flushed)
            break;
        const int r = src.nextFrame();
        if (r < 0) {
            if (done > 0)
                break;  // hand out what came before; the next read reports the failure
            return setError(src.failCode), -1;
        }
        if (r == 0) {
            conv.flushed = true;
            if (!conv.drain())
                return setError(conv.failCode), -1;
            continue;
        }
        const bool ok = conv.push(src.frame);
        av_frame_unref(src.frame);
        if (!ok)
            return setError(conv.failCode), -1;
    }
    framesOut += int64_t(done / size_t(conv.bytesPerFrame));
    setError(kAudioOk);
    return int64_t(done);
}

// ---- public API ------------------------------------------------------------

struct AudioStream::Impl {
    Source src;
    Converter conv;
    uint32_t flags = 0;
    int64_t framesOut = 0;  // position in output frames
};

int lastError()
{
    return t_lastError;
}

int lastSystemError()
{
    return t_lastSystemError;
}

void setLastError(int code)
{
    t_lastError = code;
}

const char* errorText(int code)
{
    switch (code) {
    case kAudioOk: return "no error";
    case kAudioErrorMemory: return "out of memory";
    case kAudioErrorFileOpen: return "the file cannot be opened or is not a regular file";
    case kAudioErrorFormat: return "not an audio file of a supported format";
    case kAudioErrorCodec: return "no decoder for this audio codec";
    case kAudioErrorDecode: return "the audio cannot be decoded";
    case kAudioErrorPosition: return "invalid position";
    case kAudioErrorNoOutput: return "no audio output device";
    case kAudioErrorHandle: return "invalid stream for this call";
    case kAudioErrorParameter: return "invalid parameter";
    case kAudioErrorNoHandles: return "too many open files";
    case kAudioErrorStopped: return "stopped before the file was read";
    default: return "unknown error";
    }
}

bool init()
{
    setupOnce();
    setError(kAudioOk);
    return true;
}

void free()
{
    setError(kAudioOk);
}

bool hasOpener(const QString& path)
{
    return openerFor(path) != nullptr;
}

QByteArray readAsDemuxer(const QString& path, int64_t commentBound, const std::vector<std::pair<int64_t, int>>& reads)
{
    QByteArray out;
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return out;
    FileReader reader;
    reader.fd = fd;
    reader.patches = commentPatches(fd, commentBound);
    for (const auto& [offset, size] : reads) {
        if (seekFile(&reader, offset, SEEK_SET) < 0)
            break;
        QByteArray block(size, '\0');
        const int n = readPacket(&reader, reinterpret_cast<uint8_t*>(block.data()), size);
        if (n <= 0)
            break;
        out += block.left(n);
    }
    ::close(fd);
    return out;
}

AudioStream::AudioStream(std::unique_ptr<Impl> impl) : d(std::move(impl)) {}
AudioStream::~AudioStream() = default;

int64_t countedLength(const QString& path, LengthCount way)
{
    setupOnce();
    const Opener* opener = openerFor(path);
    Source src;
    if (!opener || src.open(path, *opener) != kAudioOk || !src.countOpener)
        return -1;
    if (way == LengthCount::HeaderWalk)
        return src.countByHeaders();
    int error = kAudioOk;
    return scanDurationFrames(src.dm.fd, path, *opener, src.sampleRate, error, nullptr);
}

std::unique_ptr<AudioStream> AudioStream::open(const QString& path, uint32_t flags, const std::atomic<bool>* stop)
{
    return openVia(path, flags, StreamOpen::Any, stop);
}

std::unique_ptr<AudioStream> openVia(const QString& path, uint32_t flags, StreamOpen way, const std::atomic<bool>* stop)
{
    setupOnce();
    const Opener* opener = openerFor(path);
    if (!opener)
        return setError(kAudioErrorFormat), nullptr;
    auto impl = std::make_unique<AudioStream::Impl>();
    impl->src.dm.reader.stop = stop;
    const int e = way == StreamOpen::Demuxer ? impl->src.open(path, *opener) : impl->src.openDeferred(path, *opener);
    if (e != kAudioOk)
        return setError(e), nullptr;
    if (way == StreamOpen::HeaderWalk && !impl->src.deferredOpener)
        return setError(kAudioErrorFormat), nullptr;
    impl->flags = flags & (kSample8Bits | kSampleMono | kSampleFloat | kStreamDecode);
    impl->conv.setOutput(impl->src.sampleRate, (flags & kSampleMono) ? 1 : impl->src.channels, flags);
    setError(kAudioOk);
    return std::unique_ptr<AudioStream>(new AudioStream(std::move(impl)));
}

ChannelInfo AudioStream::info() const
{
    ChannelInfo i;
    i.frequency = uint32_t(d->conv.outRate);
    i.channels = uint32_t(d->conv.outChannels);
    i.flags = d->flags;
    i.originalResolution = d->src.origRes;
    i.fileName = d->src.path;
    setError(kAudioOk);
    return i;
}

float AudioStream::frequency() const
{
    setError(kAudioOk);
    return float(d->conv.outRate);
}

uint64_t AudioStream::lengthBytes() const
{
    const uint64_t bytes = uint64_t(d->src.duration()) * uint64_t(d->conv.bytesPerFrame);
    // A length that could not be counted for lack of memory is not a short file.
    setError(d->src.durationError == kAudioErrorMemory ? kAudioErrorMemory : kAudioOk);
    return bytes;
}

bool AudioStream::fileStatus(qm::fs::FileStatus& status) const
{
    return qm::fs::descriptorStatus(d->src.dm.fd, status);
}

double AudioStream::bytesToSeconds(uint64_t bytes) const
{
    setError(kAudioOk);
    return double(bytes / uint64_t(d->conv.bytesPerFrame)) / double(d->conv.outRate);
}

uint64_t AudioStream::secondsToBytes(double seconds) const
{
    if (!(seconds >= 0))
        return setError(kAudioErrorParameter), 0;
    setError(kAudioOk);
    return uint64_t(std::floor(seconds * d->conv.outRate)) * uint64_t(d->conv.bytesPerFrame);
}

uint64_t AudioStream::position() const
{
    setError(kAudioOk);
    return uint64_t(d->framesOut) * uint64_t(d->conv.bytesPerFrame);
}

bool AudioStream::setPosition(uint64_t bytes)
{
    const int64_t target = int64_t(bytes / uint64_t(d->conv.bytesPerFrame));
    if (target > d->src.duration() && d->src.duration() > 0)
        return setError(kAudioErrorPosition), false;
    if (d->src.failed || !d->src.seek(target))
        return setError(kAudioErrorPosition), false;
    d->conv.reset();
    d->framesOut = target;
    // Decode up to the target: drop the part of the first frame that lies before it.
    const int r = d->src.nextFrame();
    if (r < 0)
        return setError(kAudioErrorPosition), false;
    if (r > 0) {
        const int64_t start = d->src.framePosition();
        if (start >= 0 && start < target)
            d->conv.dropFrames = target - start;
        const bool ok = d->conv.push(d->src.frame);
        av_frame_unref(d->src.frame);
        if (!ok)
            return setError(kAudioErrorDecode), false;
    } else {
        d->conv.flushed = true;
    }
    setError(kAudioOk);
    return true;
}

int64_t AudioStream::getData(void* buffer, uint32_t bytes)
{
    return pull(d->src, d->conv, buffer, bytes, d->framesOut);
}

struct AudioMixer::Impl {
    std::unique_ptr<AudioStream> source;
    Converter conv;
    uint32_t frequency = 0;
    uint32_t channels = 0;
    uint32_t flags = 0;
    int64_t framesOut = 0;
};

AudioMixer::AudioMixer(uint32_t frequency, uint32_t channels, uint32_t flags)
    : d(std::make_unique<Impl>())
{
    d->frequency = frequency;
    d->channels = channels;
    d->flags = flags & (kSample8Bits | kSampleFloat | kStreamDecode | kMixerEnd);
}

AudioMixer::~AudioMixer() = default;

bool AudioMixer::addChannel(std::unique_ptr<AudioStream> source, uint32_t /*flags*/)
{
    if (!source || d->source)
        return setError(kAudioErrorHandle), false;
    if (d->frequency == 0 || d->frequency > 384000 || d->channels == 0 || d->channels > 8)
        return setError(kAudioErrorParameter), false;
    // The mixer reads the source's decoder directly: one conversion from the
    // decoded format to the mixer's, with no intermediate format in between.
    d->conv.setOutput(int(d->frequency), int(d->channels), d->flags);
    // The mixer feeds the fingerprint, not a listener. The library's default
    // filter (32 taps at the output rate: about 180 input samples per output
    // sample from 44.1 kHz to 8 kHz) took a fifth of a cold scan; a quarter
    // of its length, with the cutoff a little lower against the aliasing of
    // the shorter filter, costs a quarter as much and moves the similarity
    // of two copies of a recording by under 0.02.
    d->conv.filterSize = kMixerFilterSize;
    d->conv.cutoff = kMixerCutoff;
    // Mixing down and resampling with that filter on our own skips the
    // library's sample format conversion, its separate mixing pass and its
    // buffers, and sums eight taps at a time for two outputs at once; the
    // samples, and so the prints, come out the same.
    d->conv.ownMono = true;
    d->source = std::move(source);
    setError(kAudioOk);
    return true;
}

ChannelInfo AudioMixer::info() const
{
    ChannelInfo i;
    i.frequency = d->frequency;
    i.channels = d->channels;
    i.flags = d->flags;
    if (d->source) {
        i.originalResolution = d->source->d->src.origRes;
        i.fileName = d->source->d->src.path;
    }
    setError(kAudioOk);
    return i;
}

bool AudioMixer::sourceFileStatus(qm::fs::FileStatus& status) const
{
    return d->source && d->source->fileStatus(status);
}

int64_t AudioMixer::getData(void* buffer, uint32_t bytes)
{
    if (!d->source)
        return setError(kAudioErrorHandle), -1;
    return pull(d->source->d->src, d->conv, buffer, bytes, d->framesOut);
}

} // namespace audio
