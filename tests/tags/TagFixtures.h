// Fixtures shared by the tag reader tests: a small tag-free MP3 made by
// ffmpeg once per test process, copied into each test's scratch folder.
#pragma once

#include "support/TestSupport.h"

#include <QByteArray>
#include <QString>

namespace tagfix {

// The bytes of a 0.2 s mono MPEG-1 Layer III file (64 kbit/s, 44100 Hz)
// with no tag and no Xing header; empty when ffmpeg is missing.
const QByteArray& plainMp3();

// Writes plainMp3() under `name` in the folder and returns its path.
QString writeMp3(const qmtest::ScratchDir& dir, const QString& name);

// Writes `before`, `holeBytes` zero bytes the file system need not store,
// then `after`, and returns the path: a file whose one value is far larger
// than a test would hold in memory.
QString writeWithHole(const qmtest::ScratchDir& dir, const QString& name, const QByteArray& before,
                      qint64 holeBytes, const QByteArray& after);

} // namespace tagfix
