// Shared by the MP4, RIFF and WMA reader tests: byte builders, loading a
// reader from bytes in memory, and small media files written by ffmpeg.
#pragma once

#include "Id3Bytes.h"
#include "support/TestSupport.h"
#include "tags/ByteSource.h"

#include <gtest/gtest.h>

#include <memory>

namespace tagbytes {

using id3bytes::be;
using id3bytes::le;

// A string literal with its zero bytes.
template <size_t N>
QByteArray bytes(const char (&literal)[N])
{
    return QByteArray(literal, N - 1);
}

// A reader loaded from memory, with the result code of its load.
template <typename Reader>
struct Loaded {
    int result = 0;
    std::unique_ptr<Reader> tag = std::make_unique<Reader>();
};

// `load(reader, source)` runs the reader's load over a memory source.
template <typename Reader, typename Load>
Loaded<Reader> loadFromMemory(const QByteArray& file, Load load)
{
    Loaded<Reader> l;
    auto src = qm::tags::ByteSource::fromMemory(file);
    l.result = load(*l.tag, *src);
    return l;
}

// Writes `seconds` of 8 kHz mono silence in `codec` with ffmpeg; `extra`
// holds options such as "-metadata", "title=T".
inline QString ffmpegSilence(const QString& path, const char* codec, const char* seconds,
                             const QStringList& extra)
{
    QStringList args = {"-v", "error", "-y", "-f", "lavfi", "-i", "anullsrc=r=8000:cl=mono",
                        "-t", seconds, "-c:a", codec};
    args << extra << path;
    qmtest::CommandResult r = qmtest::run("ffmpeg", args);
    EXPECT_EQ(r.exitCode, 0) << r.err.constData();
    return path;
}

// "-metadata" before each of the given key=value pairs.
inline QStringList metadataArgs(const QStringList& pairs)
{
    QStringList args;
    for (const QString& p : pairs)
        args << "-metadata" << p;
    return args;
}

// A tiny one-colour picture (JPEG or PNG by the file's extension).
inline void ffmpegPicture(const QString& path)
{
    qmtest::CommandResult r = qmtest::run("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i",
                                                     "color=c=red:s=8x8", "-frames:v", "1", path});
    EXPECT_EQ(r.exitCode, 0) << r.err.constData();
}

// A fixture script of tests/fixtures.
inline QString fixtureScript(const char* name)
{
    return qmtest::fixturePath("/") + QLatin1String(name);
}

} // namespace tagbytes
