// Shared fixtures of the tag reader tests.
#include "TagFixtures.h"

#include <QFile>

namespace tagfix {

// Encodes one short MP3 with ffmpeg, keeps its bytes in memory and writes copies of them for the
// tests. The static holds the first result, so one failed ffmpeg run leaves the bytes empty for
// the rest of the process.
const QByteArray& plainMp3()
{
    static const QByteArray bytes = [] {
        qmtest::ScratchDir dir;
        QString path = dir.file("plain.mp3");
        auto r = qmtest::run("ffmpeg", {"-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                                        "sine=frequency=440:duration=0.2", "-ac", "1", "-ar", "44100",
                                        "-c:a", "libmp3lame", "-b:a", "64k", "-id3v2_version", "0",
                                        "-write_xing", "0", "-y", path});
        return r.exitCode == 0 ? qmtest::readFile(path) : QByteArray();
    }();
    return bytes;
}

QString writeMp3(const qmtest::ScratchDir& dir, const QString& name)
{
    return dir.write(name, plainMp3());
}

QString writeWithHole(const qmtest::ScratchDir& dir, const QString& name, const QByteArray& before,
                      qint64 holeBytes, const QByteArray& after)
{
    const QString path = dir.file(name);
    QFile f(path);
    // The resize lengthens the file without writing the hole, and the seek puts `after` behind it:
    // 10 bytes and a hole of 100 place it at offset 110. A failed step or short write gives an
    // empty path.
    if (!f.open(QIODevice::WriteOnly) || f.write(before) != before.size() || !f.resize(before.size() + holeBytes)
        || !f.seek(before.size() + holeBytes) || f.write(after) != after.size())
        return QString();
    return path;
}

} // namespace tagfix
