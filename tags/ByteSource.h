// Bounded reading for the tag readers: one buffered source per file (or per
// memory block) and a view over bytes already in memory. Every read checks
// the bytes left first and throws ReadError with a reason, so a declared size
// from a damaged file can never drive an allocation, a skip or a read past
// its parent or the end of the file.
#pragma once

#include "platform/FileSystem.h"

#include <QByteArray>
#include <QString>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <functional>
#include <vector>

namespace qm::tags {

// A read that would go past the bytes left (or an I/O failure). A reader
// catches it and fails with its own result code; it never leaves the reader.
class ReadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// True when the path names an existing regular file (links followed).
// Directories, devices and pipes are not files a tag reader opens.
bool isRegularFile(const QString& path);

// Whether an error code of ByteSource::openFile means that no file of that
// name is there to read (missing, or a folder, pipe or device in its place).
bool isNoFileError(int error);

// Tests only: called with the path just before a file is opened for reading,
// where a test swaps the file for something else.
extern std::function<void(const QString&)> BeforeOpenForReadHook;

// Integer reads of both byte orders on top of a reader's checked
// readExact; a read that fails moves nothing.
template <class Reader>
class IntegerReads {
public:
    uint8_t u8() { return bytes<1>()[0]; }
    uint16_t u16le() { auto b = bytes<2>(); return static_cast<uint16_t>(b[0] | (b[1] << 8)); }
    uint16_t u16be() { auto b = bytes<2>(); return static_cast<uint16_t>((b[0] << 8) | b[1]); }
    uint32_t u24be() { return static_cast<uint32_t>(be(bytes<3>())); }
    uint32_t u32le() { return static_cast<uint32_t>(le(bytes<4>())); }
    uint32_t u32be() { return static_cast<uint32_t>(be(bytes<4>())); }
    uint64_t u64le() { return le(bytes<8>()); }
    uint64_t u64be() { return be(bytes<8>()); }

private:
    template <size_t N>
    std::array<uint8_t, N> bytes()
    {
        std::array<uint8_t, N> b;
        static_cast<Reader*>(this)->readExact(b.data(), N);
        return b;
    }
    template <size_t N>
    static uint64_t be(const std::array<uint8_t, N>& b)
    {
        uint64_t v = 0;
        for (uint8_t x : b)
            v = (v << 8) | x;
        return v;
    }
    template <size_t N>
    static uint64_t le(const std::array<uint8_t, N>& b)
    {
        uint64_t v = 0;
        for (size_t k = N; k-- > 0;)
            v = (v << 8) | b[k];
        return v;
    }
};

// A readable, seekable source of bytes: a file read through a 64 KiB buffer,
// or a block of memory. Besides the file size it has a limit, the end of the
// region the caller is walking (a chunk, a tag); reads and skips past the
// limit fail. `Limit` narrows it for a scope.
class ByteSource : public IntegerReads<ByteSource> {
public:
    // Opens a regular file read-only. Returns null when it does not exist,
    // is no regular file or cannot be opened, with 0, qm::fs::kNotRegularFile
    // or the system's error code in error. The open never waits: a FIFO put
    // where the file was would otherwise hold the reading thread for ever.
    // Linux has no share mode that keeps other writers out while we read; a
    // file changed under us reads as damaged, not as a crash, and
    // fileStatus() tells the caller what was read.
    static std::unique_ptr<ByteSource> openFile(const QString& path, int* error = nullptr);
    static std::unique_ptr<ByteSource> fromMemory(QByteArray bytes);
    ~ByteSource();

    ByteSource(const ByteSource&) = delete;
    ByteSource& operator=(const ByteSource&) = delete;

    uint64_t size() const { return m_size; }
    // The status of the open file now (whatever its name names meanwhile);
    // false for a memory source.
    bool fileStatus(qm::fs::FileStatus& status) const;
    uint64_t pos() const { return m_pos; }
    // The end of the current region (the file size unless a Limit is active).
    uint64_t limit() const { return m_limit; }
    // Bytes read from the file so far (buffer fills included); 0 for a
    // memory source. What a load costs on a slow disk or a network mount.
    uint64_t bytesRead() const { return m_bytesRead; }
    // Bytes left before the limit.
    uint64_t remaining() const { return m_pos < m_limit ? m_limit - m_pos : 0; }

    // Moves to an absolute position; past the limit fails.
    void seek(uint64_t pos);
    // Moves forward by n bytes; past the limit fails.
    void skip(uint64_t n);

    // Reads exactly n bytes or throws (the position is then unchanged).
    void readExact(void* dst, size_t n);
    // Reads n bytes into a new array; n is checked before anything is allocated.
    QByteArray readBytes(uint64_t n);
    // Reads at most n bytes (fewer at the limit) and returns the count read.
    size_t readUpTo(void* dst, size_t n);

    // Reads 4 bytes and compares them with a four-character code.
    bool readTag4(const char* fourcc);

    // Narrows the limit to `length` bytes from the current position for the
    // guard's life. A length that overruns the current region throws, with
    // `what` naming the declared size in the message.
    class Limit {
    public:
        Limit(ByteSource& src, uint64_t length, const char* what = "declared size");
        ~Limit();
        Limit(const Limit&) = delete;
        Limit& operator=(const Limit&) = delete;

    private:
        ByteSource& m_src;
        uint64_t m_saved;
    };

private:
    ByteSource() = default;
    void fill(uint64_t pos);

    std::unique_ptr<qm::fs::ReadOnlyFile> m_file;   // null for a memory source
    QByteArray m_memory;
    std::vector<uint8_t> m_buffer;   // file window [m_bufStart, m_bufStart + m_bufLen)
    uint64_t m_bufStart = 0;
    size_t m_bufLen = 0;
    uint64_t m_size = 0;
    uint64_t m_pos = 0;
    uint64_t m_limit = 0;
    uint64_t m_bytesRead = 0;
};

// A view over bytes in memory (a frame's data, a block) with a read position.
// The same checked reads as ByteSource; the bytes must outlive the view.
class ByteView : public IntegerReads<ByteView> {
public:
    ByteView() = default;
    ByteView(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    explicit ByteView(const QByteArray& bytes)
        : m_data(reinterpret_cast<const uint8_t*>(bytes.constData())),
          m_size(static_cast<size_t>(bytes.size())) {}

    size_t size() const { return m_size; }
    size_t pos() const { return m_pos; }
    size_t remaining() const { return m_size - m_pos; }
    bool atEnd() const { return m_pos >= m_size; }
    const uint8_t* data() const { return m_data; }
    // The bytes from the position to the end.
    const uint8_t* current() const { return m_data + m_pos; }

    void seek(size_t pos);
    void skip(size_t n);
    void readExact(void* dst, size_t n);
    QByteArray readBytes(size_t n);
    // The rest of the view, consumed.
    QByteArray readRest();
    // A sub-view of the next n bytes, consumed from this one.
    ByteView take(size_t n);
    uint8_t peek() const;

private:
    void need(size_t n) const;

    const uint8_t* m_data = nullptr;
    size_t m_size = 0;
    size_t m_pos = 0;
};

} // namespace qm::tags
