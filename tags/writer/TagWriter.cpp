// Tag saving: copy the file beside itself, write the copy with TagLib, read
// the copy back with our own reader and audio layer, flush it, give it the
// original's times and permission bits and rename it over the original.
#include "tags/writer/TagWriter.h"

#include "platform/AudioLayer.h"
#include "tags/Tags.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <taglib/apetag.h>
#include <taglib/asffile.h>
#include <taglib/audioproperties.h>
#include <taglib/fileref.h>
#include <taglib/id3v2header.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4file.h>
#include <taglib/mpegfile.h>
#include <taglib/tpropertymap.h>
#include <taglib/wavfile.h>

#include <cerrno>
#include <exception>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qm::tags {

namespace {

constexpr qint64 kCopyChunkBytes = 1 << 20;

TagLib::String toTagLib(const QString& text)
{
    return TagLib::String(text.toStdString(), TagLib::String::UTF8);
}

QString systemError(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

// Names our reader may give the tag that a writer key stores. The reader
// names tags after the frame or field they came from, TagLib after its own
// table, so a date or a track number has several names.
QStringList readerNames(const QString& key, const QString& panelName)
{
    QStringList names{panelName, key};
    if (key == u"DATE")
        names << QStringLiteral("YEAR") << QStringLiteral("RECORDINGDATE") << QStringLiteral("RELEASEDATE");
    else if (key == u"TRACKNUMBER")
        names << QStringLiteral("TRACK");
    else if (key == u"DISCNUMBER")
        names << QStringLiteral("DISC");
    return names;
}

// Our reader splits "3/12" into a number and a total: the number is what it
// shows under the name.
bool readerShows(const TTags& reader, const QStringList& names, const QString& value)
{
    for (const QString& name : names) {
        const QString seen = reader.GetTag(name).trimmed();
        if (seen.isEmpty())
            continue;
        if (seen == value.trimmed())
            return true;
        const qsizetype slash = value.indexOf(u'/');
        if (slash > 0 && seen == value.left(slash).trimmed())
            return true;
    }
    return false;
}

// How long the audio is: in decoded bytes where our audio layer opens the
// file, else (an Opus file, say) in milliseconds as TagLib reads them.
struct AudioLength {
    int64_t bytes = -1;
    int ms = -1;
    bool known() const { return bytes >= 0 || ms > 0; }
    bool operator==(const AudioLength&) const = default;
};

AudioLength audioLength(const QString& path)
{
    AudioLength length;
    if (auto stream = audio::AudioStream::open(path, audio::kUnicode | audio::kStreamDecode)) {
        length.bytes = int64_t(stream->lengthBytes());
        return length;
    }
    TagLib::FileRef ref(QFile::encodeName(path).constData(), true, TagLib::AudioProperties::Average);
    if (!ref.isNull() && ref.audioProperties())
        length.ms = ref.audioProperties()->lengthInMilliseconds();
    return length;
}

// The key a format stores a reader's name under, where the two tables
// differ: our reader names an ID3v2 or WMA recording date, and an MP4 date,
// after the frame; TagLib calls each of them DATE.
QString formatKey(TagLib::File* file, const QString& key)
{
    const bool id3OrAsf = dynamic_cast<TagLib::MPEG::File*>(file) || dynamic_cast<TagLib::RIFF::WAV::File*>(file)
                          || dynamic_cast<TagLib::ASF::File*>(file);
    if (id3OrAsf && key == u"RECORDINGDATE")
        return QStringLiteral("DATE");
    if (dynamic_cast<TagLib::MP4::File*>(file) && key == u"RELEASEDATE")
        return QStringLiteral("DATE");
    return key;
}

// TagLib names a WAVE file's ID3v2 chunk "ID3 "; "id3 " is the name our
// reader (and most programs) look for, so the written chunk is renamed.
bool renameWaveId3Chunk(const QString& path, QString& error)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadWrite)) {
        error = QStringLiteral("Cannot open the copy of the file: ") + f.errorString();
        return false;
    }
    const qint64 size = f.size();
    qint64 at = 12;  // after "RIFF", the size and "WAVE"
    while (at + 8 <= size) {
        f.seek(at);
        const QByteArray header = f.read(8);
        if (header.size() != 8)
            break;
        const quint32 length = quint32(uchar(header[4])) | quint32(uchar(header[5])) << 8
                               | quint32(uchar(header[6])) << 16 | quint32(uchar(header[7])) << 24;
        if (header.startsWith("ID3 ")) {
            f.seek(at);
            if (f.write("id3 ", 4) != 4 || !f.flush()) {
                error = QStringLiteral("Cannot write the copy of the file: ") + f.errorString();
                return false;
            }
        }
        at += 8 + qint64(length) + (length & 1);
    }
    return true;
}

struct SaveResult {
    bool ok = false;
    QString error;
};

// Writes the tags into `path` with TagLib; `original` is what our reader saw
// in the original file (a name the format cannot hold is fine when the value
// stays as it was).
SaveResult writeWithTagLib(const QString& path, const std::vector<TTagEdit>& edits, const TTags& original)
{
    const QByteArray name = QFile::encodeName(path);
    TagLib::FileRef ref(name.constData(), false);
    if (ref.isNull() || !ref.file()->isValid())
        return {false, QStringLiteral("Tags cannot be written into this kind of file.")};
    if (ref.file()->readOnly())
        return {false, QStringLiteral("The copy of the file cannot be opened for writing.")};

    TagLib::PropertyMap props = ref.file()->properties();
    std::vector<QString> keys;
    for (const TTagEdit& e : edits)
        keys.push_back(formatKey(ref.file(), WriterKey(e.Name)));
    for (size_t i = 0; i < edits.size(); ++i) {
        const TTagEdit& e = edits[i];
        const QString& key = keys[i];
        if (key.isEmpty())
            continue;
        if (e.Value.isEmpty())
            props.erase(toTagLib(key));
        else
            props.replace(toTagLib(key), TagLib::StringList(toTagLib(e.Value)));
    }

    TagLib::PropertyMap refused;
    bool saved = false;
    if (auto* mpeg = dynamic_cast<TagLib::MPEG::File*>(ref.file())) {
        // Keep the tag types the file has (an ID3v2 tag is always written),
        // and the ID3v2 version, and copy nothing from one tag into another.
        int types = TagLib::MPEG::File::ID3v2;
        if (mpeg->hasID3v1Tag())
            types |= TagLib::MPEG::File::ID3v1;
        if (mpeg->hasAPETag())
            types |= TagLib::MPEG::File::APE;
        const auto version = mpeg->hasID3v2Tag() && mpeg->ID3v2Tag()->header()->majorVersion() == 3
                                 ? TagLib::ID3v2::v3
                                 : TagLib::ID3v2::v4;
        refused = mpeg->setProperties(props);
        if (mpeg->hasAPETag())
            mpeg->APETag()->setProperties(props);
        saved = mpeg->save(types, TagLib::File::StripNone, version, TagLib::File::DoNotDuplicate);
    } else if (auto* wav = dynamic_cast<TagLib::RIFF::WAV::File*>(ref.file())) {
        int types = TagLib::RIFF::WAV::File::ID3v2;
        if (wav->hasInfoTag())
            types |= TagLib::RIFF::WAV::File::Info;
        const auto version = wav->hasID3v2Tag() && wav->ID3v2Tag()->header()->majorVersion() == 3
                                 ? TagLib::ID3v2::v3
                                 : TagLib::ID3v2::v4;
        refused = wav->setProperties(props);
        saved = wav->save(TagLib::RIFF::WAV::File::TagTypes(types), TagLib::File::StripNone, version);
        ref = TagLib::FileRef();  // closed before the chunk is renamed
        QString error;
        if (saved && !renameWaveId3Chunk(path, error))
            return {false, error};
    } else {
        refused = ref.file()->setProperties(props);
        saved = ref.file()->save();
    }
    // A name the tag cannot hold is an error only when its value was meant
    // to change.
    for (size_t i = 0; i < edits.size(); ++i) {
        const TTagEdit& e = edits[i];
        const QString& key = keys[i];
        if (e.Value.isEmpty() || !refused.contains(toTagLib(key)))
            continue;
        if (!readerShows(original, readerNames(key, e.Name), e.Value))
            return {false, QStringLiteral("The file's tag cannot hold \"%1\".").arg(e.Name)};
    }
    if (!saved)
        return {false, QStringLiteral("The tags could not be written into the copy of the file.")};
    return {true, {}};
}

// Written straight to the descriptor, so that a full disk is reported as such.
bool copyContents(QFile& from, int to, QString& error)
{
    QByteArray buffer(kCopyChunkBytes, Qt::Uninitialized);
    for (;;) {
        const qint64 n = from.read(buffer.data(), buffer.size());
        if (n < 0) {
            error = QStringLiteral("Cannot read the file: ") + from.errorString();
            return false;
        }
        if (n == 0)
            return true;
        for (qint64 done = 0; done < n;) {
            const ssize_t w = ::write(to, buffer.constData() + done, size_t(n - done));
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0) {
                error = QStringLiteral("Cannot write the copy of the file: ") + systemError(w < 0 ? errno : ENOSPC);
                return false;
            }
            done += w;
        }
    }
}

// fsync of a path opened read-only; false with errno kept.
bool syncPath(const QByteArray& path, int flags)
{
    const int fd = ::open(path.constData(), flags | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return ok;
}

bool sameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size
           && a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

} // namespace

QString WriterKey(const QString& name)
{
    const QString key = name.trimmed().toUpper();
    if (key == u"YEAR")
        return QStringLiteral("DATE");
    if (key == u"TRACK")
        return QStringLiteral("TRACKNUMBER");
    return key;
}

bool SaveTagsToFile(const QString& fileName, const std::vector<TTagEdit>& tags, QString* error)
{
    auto fail = [error](const QString& reason) {
        if (error)
            *error = reason;
        return false;
    };
    const QFileInfo given(fileName);
    if (!given.exists())
        return fail(QStringLiteral("The file does not exist."));
    // A symbolic link is followed: the file it points to is replaced, the link stays.
    const QString target = given.canonicalFilePath();
    const QByteArray targetName = QFile::encodeName(target);
    struct stat before {};
    if (target.isEmpty() || ::stat(targetName.constData(), &before) != 0)
        return fail(QStringLiteral("The file cannot be read: ") + systemError(errno));
    if (!S_ISREG(before.st_mode))
        return fail(QStringLiteral("This is not a regular file."));
    if (before.st_nlink > 1)
        return fail(QStringLiteral("The file has %1 hard links; saving would separate them.").arg(before.st_nlink));

    // The check after writing compares the audio's length, so audio we
    // cannot read is not written to.
    const AudioLength lengthBefore = audioLength(target);
    if (!lengthBefore.known())
        return fail(QStringLiteral("The audio of the file cannot be read, so a save could not be checked."));
    TTags original;
    try {
        original.LoadFromFile(target);
    } catch (const std::exception& e) {
        return fail(QStringLiteral("The file's tags cannot be read: ") + QString::fromUtf8(e.what()));
    }

    const QFileInfo info(target);
    QString pattern = info.path() + QStringLiteral("/.") + info.completeBaseName() + QStringLiteral(".XXXXXX");
    if (!info.suffix().isEmpty())
        pattern += QStringLiteral(".") + info.suffix();
    QTemporaryFile copy(pattern);
    if (!copy.open())
        return fail(QStringLiteral("Cannot create a copy in the file's folder: ") + copy.errorString());
    const QString copyPath = copy.fileName();
    {
        QFile source(target);
        if (!source.open(QIODevice::ReadOnly))
            return fail(QStringLiteral("Cannot read the file: ") + source.errorString());
        QString copyError;
        if (!copyContents(source, copy.handle(), copyError))
            return fail(copyError);
    }
    copy.close();

    const SaveResult written = writeWithTagLib(copyPath, tags, original);
    if (!written.ok)
        return fail(written.error);

    // Read the copy back: our reader sees the new values, the audio is as long as before.
    TTags check;
    try {
        check.LoadFromFile(copyPath);
    } catch (const std::exception& e) {
        return fail(QStringLiteral("After writing, the file's tags cannot be read: ") + QString::fromUtf8(e.what()));
    }
    for (const TTagEdit& e : tags) {
        const QString key = WriterKey(e.Name);
        if (!e.Value.isEmpty() && !readerShows(check, readerNames(key, e.Name), e.Value))
            return fail(QStringLiteral("After writing, the file does not show \"%1\" as \"%2\".").arg(e.Name, e.Value));
    }
    if (!(audioLength(copyPath) == lengthBefore))
        return fail(QStringLiteral("After writing, the audio of the file is no longer the same length."));

    // The original's permission bits, owner (where we may) and times.
    const QByteArray copyName = QFile::encodeName(copyPath);
    if (::chmod(copyName.constData(), before.st_mode & 07777) != 0)
        return fail(QStringLiteral("Cannot set the permissions of the copy: ") + systemError(errno));
    if (::chown(copyName.constData(), before.st_uid, before.st_gid) != 0 && errno != EPERM)
        return fail(QStringLiteral("Cannot set the owner of the copy: ") + systemError(errno));
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    if (::utimensat(AT_FDCWD, copyName.constData(), times, 0) != 0)
        return fail(QStringLiteral("Cannot set the times of the copy: ") + systemError(errno));
    if (!syncPath(copyName, O_RDONLY))
        return fail(QStringLiteral("Cannot flush the copy of the file: ") + systemError(errno));

    // Someone else changed the file meanwhile: their change is not ours to replace.
    struct stat now {};
    if (::stat(targetName.constData(), &now) != 0 || !sameFile(before, now))
        return fail(QStringLiteral("The file changed while its tags were being saved."));
    if (::rename(copyName.constData(), targetName.constData()) != 0)
        return fail(QStringLiteral("Cannot replace the file: ") + systemError(errno));
    copy.setAutoRemove(false);
    // The rename itself is made durable too; a folder that cannot be synced
    // does not undo a replacement that has happened.
    syncPath(QFile::encodeName(info.path()), O_RDONLY | O_DIRECTORY);
    return true;
}

} // namespace qm::tags
