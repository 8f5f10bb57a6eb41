// Helpers of the APEv2, FLAC and Ogg reader tests: the fixture script that
// writes tagged files with the real tools, and little- and big-endian
// numbers for hand-made tags.
#pragma once

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>
#include <QtEndian>

#include <cstdint>

namespace tagbytes {

// Writes fixture `name` (see tests/fixtures/ape-vorbis-tag-files.sh) into
// the folder, with the pictures it used beside it, and returns its path.
inline QString makeTagFile(const qmtest::ScratchDir& dir, const QString& name)
{
    auto r = qmtest::run("bash", {qmtest::fixturePath("/ape-vorbis-tag-files.sh"), dir.path(), name});
    EXPECT_EQ(r.exitCode, 0) << r.err.constData();
    return dir.file(name);
}

inline QByteArray le32(uint32_t v)
{
    QByteArray b(4, '\0');
    qToLittleEndian(v, b.data());
    return b;
}

inline QByteArray be32(uint32_t v)
{
    QByteArray b(4, '\0');
    qToBigEndian(v, b.data());
    return b;
}

// A FLAC PICTURE block body (front cover, 1 x 2 pixels, 24 bits); the data
// length can be declared longer than the data.
inline QByteArray pictureBlock(const QByteArray& mime, const QByteArray& description, const QByteArray& data,
                               int64_t declaredData = -1)
{
    return be32(3) + be32(uint32_t(mime.size())) + mime + be32(uint32_t(description.size())) + description
           + be32(1) + be32(2) + be32(24) + be32(0)
           + be32(uint32_t(declaredData >= 0 ? declaredData : data.size())) + data;
}

} // namespace tagbytes
