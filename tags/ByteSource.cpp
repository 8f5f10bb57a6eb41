// Bounded reading for the tag readers: buffered file and memory sources and
// in-memory views whose every read is checked against the bytes left.
#include "tags/ByteSource.h"

#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace qm::tags {

namespace {

// Tag readers mostly read small headers near the start and the end of a file;
// one buffer of this size holds a typical tag header and its neighbourhood.
constexpr size_t kBufferBytes = 64 * 1024;

// Builds the message of every failed bounds check here, such as "read: 10 bytes wanted, 4 left";
// it always throws, so callers need no return after it.
[[noreturn]] void fail(const std::string& what, uint64_t wanted, uint64_t left)
{
    throw ReadError(what + ": " + std::to_string(wanted) + " bytes wanted, "
                    + std::to_string(left) + " left");
}

} // namespace

// Called by openFile with the path before each open; while it is empty the call is left out.
std::function<void(const QString&)> BeforeOpenForReadHook;

bool isRegularFile(const QString& path)
{
    QFileInfo info(path);
    return info.exists() && info.isFile();
}

// Sorts the codes openFile reports: a missing path, a parent that is not a directory, a directory,
// or anything else that is not a regular file.
bool isNoFileError(int error)
{
    return error == ENOENT || error == ENOTDIR || error == EISDIR || error == qm::fs::kNotRegularFile;
}

std::unique_ptr<ByteSource> ByteSource::openFile(const QString& path, int* error)
{
    if (error)
        *error = 0;
    if (BeforeOpenForReadHook)
        BeforeOpenForReadHook(path);
    // Checking the name first and opening it afterwards would leave a gap in
    // which something else can take the file's place: the open itself
    // refuses what is not a regular file, without waiting.
    auto file = std::make_unique<qm::fs::ReadOnlyFile>();
    if (const int code = file->open(path)) {
        if (error)
            *error = code;
        return nullptr;
    }
    std::unique_ptr<ByteSource> src(new ByteSource());
    // The size is taken once, at open, with a negative one counted as 0. Bytes appended later stay
    // out of reach, and a file that shrinks shows up as a short read.
    src->m_size = static_cast<uint64_t>(std::max<std::int64_t>(file->status().Size, 0));
    src->m_limit = src->m_size;
    src->m_file = std::move(file);
    src->m_buffer.resize(kBufferBytes);
    return src;
}

// Leaves m_file null, which is how readUpTo knows to copy from m_memory.
std::unique_ptr<ByteSource> ByteSource::fromMemory(QByteArray bytes)
{
    std::unique_ptr<ByteSource> src(new ByteSource());
    src->m_memory = std::move(bytes);
    src->m_size = static_cast<uint64_t>(src->m_memory.size());
    src->m_limit = src->m_size;
    return src;
}

ByteSource::~ByteSource() = default;

bool ByteSource::fileStatus(qm::fs::FileStatus& status) const
{
    return m_file && m_file->currentStatus(status);
}

void ByteSource::seek(uint64_t pos)
{
    // The bound is the innermost Limit, not the file size; standing exactly at the end is allowed.
    // The buffer is kept, since readUpTo checks whether it covers the new position.
    if (pos > m_limit)
        throw ReadError("seek to " + std::to_string(pos) + " beyond the end at "
                        + std::to_string(m_limit));
    m_pos = pos;
}

void ByteSource::skip(uint64_t n)
{
    if (n > remaining())
        fail("skip", n, remaining());
    m_pos += n;
}

void ByteSource::fill(uint64_t pos)
{
    m_bufStart = pos;
    // Emptied before the read, so a failure that throws cannot leave old bytes filed under the new
    // start.
    m_bufLen = 0;
    const std::int64_t got = m_file->readAt(static_cast<std::int64_t>(pos), m_buffer.data(),
                                            static_cast<std::int64_t>(m_buffer.size()));
    if (got < 0)
        throw ReadError("cannot read the file");
    m_bufLen = static_cast<size_t>(got);
    m_bytesRead += m_bufLen;
}

// Returns fewer than n bytes at the current limit or when the file gives no more. With 65536 bytes
// buffered from 0, a read of 10 at 65530 takes 6 from the buffer, refills at 65536 and takes the
// other 4.
size_t ByteSource::readUpTo(void* dst, size_t n)
{
    size_t want = static_cast<size_t>(std::min<uint64_t>(n, remaining()));
    auto* out = static_cast<uint8_t*>(dst);
    if (!m_file) {
        if (want)
            std::memcpy(out, m_memory.constData() + m_pos, want);
        m_pos += want;
        return want;
    }
    size_t done = 0;
    while (done < want) {
        uint64_t at = m_pos + done;
        if (at < m_bufStart || at >= m_bufStart + m_bufLen) {
            if (want - done >= m_buffer.size()) {
                // Large reads (pictures) bypass the buffer.
                const std::int64_t got = m_file->readAt(static_cast<std::int64_t>(at), out + done,
                                                        static_cast<std::int64_t>(want - done));
                if (got <= 0)
                    break;
                done += static_cast<size_t>(got);
                m_bytesRead += static_cast<uint64_t>(got);
                continue;
            }
            fill(at);
            if (m_bufLen == 0)
                break;   // the file shrank under us
        }
        size_t offset = static_cast<size_t>(at - m_bufStart);
        size_t take = std::min(want - done, m_bufLen - offset);
        std::memcpy(out + done, m_buffer.data() + offset, take);
        done += take;
    }
    // Moved only after the loop, so a throw from fill leaves the position where it was.
    m_pos += done;
    return done;
}

void ByteSource::readExact(void* dst, size_t n)
{
    if (n > remaining())
        fail("read", n, remaining());
    uint64_t start = m_pos;
    if (readUpTo(dst, n) != n) {
        // Undoes the partial advance of readUpTo, so a failed read consumes nothing.
        m_pos = start;
        throw ReadError("the file ended early (changed while reading?)");
    }
}

QByteArray ByteSource::readBytes(uint64_t n)
{
    // Checked before the allocation: a damaged length field then throws instead of asking for a
    // huge array.
    if (n > remaining())
        fail("read", n, remaining());
    QByteArray out(static_cast<qsizetype>(n), Qt::Uninitialized);
    readExact(out.data(), static_cast<size_t>(n));
    return out;
}

bool ByteSource::readTag4(const char* fourcc)
{
    char b[4];
    readExact(b, 4);
    return std::memcmp(b, fourcc, 4) == 0;
}

// Narrows reading to the next `length` bytes: at position 100 with the limit at 200, a length of
// 30 sets it to 130. A longer length than is left throws before m_limit changes, so limits can
// only shrink as they nest.
ByteSource::Limit::Limit(ByteSource& src, uint64_t length, const char* what)
    : m_src(src), m_saved(src.m_limit)
{
    if (length > src.remaining())
        fail(what, length, src.remaining());
    src.m_limit = src.m_pos + length;
}

ByteSource::Limit::~Limit()
{
    // Restores the limit but not the position; a caller wanting the end of the block must skip
    // there first. Nested limits have to end in reverse order, as scopes do.
    m_src.m_limit = m_saved;
}

// ---- ByteView ----

void ByteView::need(size_t n) const
{
    if (n > remaining())
        fail("read", n, remaining());
}

void ByteView::seek(size_t pos)
{
    if (pos > m_size)
        throw ReadError("seek to " + std::to_string(pos) + " beyond the end at "
                        + std::to_string(m_size));
    m_pos = pos;
}

void ByteView::skip(size_t n)
{
    if (n > remaining())
        fail("skip", n, remaining());
    m_pos += n;
}

void ByteView::readExact(void* dst, size_t n)
{
    need(n);
    // An empty view may have a null pointer, which memcpy must not be given even for zero bytes.
    if (n)
        std::memcpy(dst, m_data + m_pos, n);
    m_pos += n;
}

QByteArray ByteView::readBytes(size_t n)
{
    need(n);
    QByteArray out(reinterpret_cast<const char*>(m_data + m_pos), static_cast<qsizetype>(n));
    m_pos += n;
    return out;
}

QByteArray ByteView::readRest()
{
    return readBytes(remaining());
}

// The sub-view shares the same bytes without copying, so they must outlive it. This view moves
// past all n at once, however much of the sub-view is read.
ByteView ByteView::take(size_t n)
{
    need(n);
    ByteView sub(m_data + m_pos, n);
    m_pos += n;
    return sub;
}

uint8_t ByteView::peek() const
{
    need(1);
    return m_data[m_pos];
}

} // namespace qm::tags
