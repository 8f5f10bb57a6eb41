// Tag saving: check that the user may change the file, copy it beside
// itself through one descriptor, write only the changed values into the
// copy with TagLib, check the copy (its audio bytes, every value read back
// by our own reader, the audio's length), give it the original's owner,
// permissions, extended attributes and times, flush it and rename it over
// the original. Any failure removes the copy and leaves the file alone.
#include "tags/writer/TagWriter.h"

#include "platform/AudioLayer.h"
#include "tags/writer/AsfTidy.h"
#include "tags/writer/AudioPayload.h"
#include "tags/writer/TagFields.h"
#include "tags/writer/XiphOrder.h"
#include "tags/ID3v2Reader.h"
#include "tags/MessageText.h"
#include "tags/TagNames.h"
#include "tags/Tags.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QSet>

#include <taglib/asffile.h>
#include <taglib/asftag.h>
#include <taglib/audioproperties.h>
#include <taglib/fileref.h>
#include <taglib/wavfile.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <exception>
#include <map>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace qm::tags {

namespace {

constexpr qint64 kCopyChunkBytes = 1 << 20;

QString systemError(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

// Why a step failed, in words a user acts on, with the system's own words
// after them for whoever looks it up: the end of a sentence.
QString because(int code)
{
    QString cause;
    switch (code) {
    case EACCES:
    case EPERM: cause = QStringLiteral("you do not have permission for this"); break;
    case EROFS: cause = QStringLiteral("the disk it is on is mounted read-only"); break;
    case ENOSPC: cause = QStringLiteral("the disk is full"); break;
    case EDQUOT: cause = QStringLiteral("your disk quota is used up"); break;
    case ENAMETOOLONG: cause = QStringLiteral("the file's name or path is too long"); break;
    case EIO: cause = QStringLiteral("the disk reported a read or write error; it may be failing"); break;
    case EFBIG: cause = QStringLiteral("the file would grow larger than its file system allows"); break;
    case ENOENT: cause = QStringLiteral("the file or its folder no longer exists"); break;
    case ENOTDIR: cause = QStringLiteral("a part of its path is not a folder"); break;
    case ELOOP: cause = QStringLiteral("its path runs through too many symbolic links"); break;
    default: return systemError(code) + u'.';
    }
    return cause + QStringLiteral(" (") + systemError(code) + QStringLiteral(").");
}

// What a path that is not a regular file is, for the refusal.
QString notARegularFile(mode_t mode)
{
    if (S_ISDIR(mode))
        return QStringLiteral("This is a folder, not an audio file.");
    if (S_ISFIFO(mode))
        return QStringLiteral("This is a named pipe (FIFO), not an audio file.");
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return QStringLiteral("This is a device, not an audio file.");
    if (S_ISSOCK(mode))
        return QStringLiteral("This is a socket, not an audio file.");
    return QStringLiteral("This is not a regular file.");
}

// Upper case of a-z only, as our reader compares names.
QString upperName(const QString& name)
{
    QString out = name.trimmed();
    for (QChar& c : out)
        if (c >= u'a' && c <= u'z')
            c = QChar(c.unicode() - 32);
    return out;
}

// The names one value may be shown under, depending on the tag it lands in:
// a date, a track or a disc number has several.
QStringList aliasesOf(const QString& upper)
{
    static const QList<QStringList> groups{
        {"YEAR", "DATE", "RECORDINGDATE", "RELEASEDATE"},
        {"TRACK", "TRACKNUMBER"},
        {"DISC", "DISCNUMBER"},
    };
    for (const QStringList& group : groups)
        if (group.contains(upper))
            return group;
    return {upper};
}

// The names our reader gives the date players show as a file's date, in
// the order a paste takes its date from when it holds several: a pasted
// row of one of them sets the date field of the tag it goes into, whatever
// that tag calls it.
const QStringList kDateNames{QStringLiteral("DATE"), QStringLiteral("RECORDINGDATE"), QStringLiteral("YEAR")};

// What our reader calls the date field of a format's tag (a name SetField
// maps to that field).
QString dateFieldName(TTagFormat format)
{
    switch (format) {
    case tfID3v2: return QStringLiteral("RECORDINGDATE");  // TDRC; TagLib writes TYER into a version 2.3 tag
    case tfFlac:
    case tfOgg: return QStringLiteral("DATE");
    case tfAPEv2: return QStringLiteral("Year");
    case tfMP4: return QStringLiteral("RELEASEDATE");  // \u00A9day
    case tfWMA: return QStringLiteral("YEAR");  // WM/Year
    case tfWAV: return QStringLiteral("RECORDINGDATE");  // ICRD
    case tfID3v1: return QStringLiteral("YEAR");
    default: return QString();
    }
}

// Whether the reader shows `value` under one of the names (the number
// part of "3/12" counts as the number; the year of a full date counts as
// the date, which is all a version 2.3 tag's year holds).
bool readerShows(const TTags& reader, const QStringList& names, const QString& value)
{
    const bool date = std::any_of(names.begin(), names.end(), [](const QString& n) { return kDateNames.contains(n); });
    for (const QString& name : names) {
        const QString seen = reader.GetTag(name).trimmed();
        if (seen.isEmpty())
            continue;
        if (seen == value.trimmed())
            return true;
        const qsizetype slash = value.indexOf(u'/');
        if (slash > 0 && seen == value.left(slash).trimmed())
            return true;
        if (date && seen.size() == 4 && value.trimmed().startsWith(seen + u'-'))
            return true;
    }
    return false;
}

std::vector<TTagEdit> rowsOf(const TTags& tags)
{
    std::vector<TTagEdit> rows;
    for (const auto& tag : tags.Tags)
        rows.push_back({tag->Name, tag->Value});
    return rows;
}

// Each name's values, empty ones left out: an empty value is no value.
QMap<QString, QStringList> valuesByName(const std::vector<TTagEdit>& rows)
{
    QMap<QString, QStringList> out;
    for (const TTagEdit& row : rows)
        if (!row.Value.isEmpty())
            out[upperName(row.Name)] << row.Value;
    return out;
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

// Why a save that would write the ID3v2 tag in another version is refused.
QString Id3v2VersionChangeText(int from, int to)
{
    QString why = from == 2 ? QStringLiteral("ID3v2.2 tags cannot be written, so saving")
                            : QStringLiteral("Saving");
    return why
           + QStringLiteral(" would rewrite the file's ID3v2.%1 tag as ID3v2.%2, in which other programs may read some "
                            "of its values differently; the file is left as it was.")
                 .arg(from)
                 .arg(to);
}

// The first text of the file that TagLib would read as more values than a
// load keeps items, quoted for a message; empty when there is none. TagLib
// makes an object of each zero-separated value of an ID3v2 text frame and
// of an APEv2 text item when it opens the file, at a hundred bytes and more
// each: a megabyte of zero bytes would take seconds and gigabytes before
// anything is written.
QString textOfTooManyValues(const TTags& tags)
{
    const size_t limit = TTagReader::kMaxLoadedItems;
    for (const auto& item : tags.APEv2Tag.Frames)
        if (item->Format == TAPEv2Frame::kFormatText && size_t(item->Value.count('\0')) >= limit)
            return QStringLiteral("APEv2 item \"%1\"").arg(QuotedForMessage(item->Name));
    for (const TID3v2Frame& frame : tags.ID3v2Tag.Frames) {
        if (frame.ID[0] != 'T' || frame.Data.size() < 2)
            continue;
        const auto* data = reinterpret_cast<const uint8_t*>(frame.Data.constData());
        const size_t size = size_t(frame.Data.size());
        size_t zeros = 0;
        if (data[0] == 1 || data[0] == 2) {
            for (size_t i = 1; i + 1 < size; i += 2)
                zeros += data[i] == 0 && data[i + 1] == 0;
        } else {
            zeros = size_t(std::count(data + 1, data + size, uint8_t(0)));
        }
        if (zeros >= limit)
            return QStringLiteral("ID3v2 frame %1").arg(QuotedForMessage(FrameIDToString(frame.ID)));
    }
    return QString();
}

// What our reader shows of one format alone: the same import, with every
// other format left out of the priority list.
std::map<TTagFormat, std::vector<TTagEdit>> rowsPerFormat(const QString& path, const TTags& merged)
{
    std::map<TTagFormat, std::vector<TTagEdit>> out;
    for (TTagFormat format : merged.TagPriority) {
        if (format == tfNone || out.count(format))
            continue;
        TTags one;
        one.TagPriority.fill(tfNone);
        one.TagPriority[0] = format;
        try {
            one.LoadFromFile(path);
        } catch (const std::exception&) {
            one.Clear();
        }
        out[format] = rowsOf(one);
    }
    return out;
}

QStringList valuesNamed(const std::vector<TTagEdit>& rows, const QString& upper)
{
    QStringList values;
    for (const TTagEdit& row : rows)
        if (upperName(row.Name) == upper)
            values << row.Value;
    return values;
}

struct Written {
    bool ok = false;
    bool changed = false;
    bool writeFailed = false;  // TagLib's save failed, for a reason it does not give
    QString error;
    QSet<QString> pasted;                     // upper names set whole
    QMap<QString, QStringList> expected;      // what the others must read back as
    QSet<QString> touched;                    // upper names of every value written
    QSet<QString> unwritten;                  // upper names of pasted dates another one stood for
};

// Writes the changed rows into the copy at `path`. A row the panel loaded
// goes back into the very value it came from: the format whose values our
// reader shows under that name (the highest in its priority list that has
// the name), and there the same place among that name's values; a pasted
// row sets the field its name maps to.
Written writeRows(const QString& path, const TTags& merged, const std::vector<TTagEdit>& loaded,
                  const std::vector<TTagRow>& rows)
{
    Written result;
    auto fail = [&result](const QString& why) {
        result.error = why;
        return result;
    };
    // Read before TagLib has the file open.
    const auto perFormat = rowsPerFormat(path, merged);
    QList<QByteArray> comments;
    const bool xiph = ReadXiphComments(path, comments);
    QByteArray asfHeader;
    const bool asf = ReadAsfHeader(path, asfHeader);
    TagLib::FileRef ref(QFile::encodeName(path).constData(), false);
    if (ref.isNull() || !ref.file()->isValid())
        return fail(QStringLiteral("Tags cannot be written into this kind of file."));
    if (ref.file()->readOnly())
        return fail(QStringLiteral("The copy of the file cannot be opened for writing."));
    const bool wave = dynamic_cast<TagLib::RIFF::WAV::File*>(ref.file()) != nullptr;
    const std::vector<TTagEdit> shown = rowsOf(merged);
    TFileTags fields(ref.file());
    const std::vector<TTagFormat> present = fields.Formats();
    auto formatShowing = [&](const QString& upper) {
        for (TTagFormat format : merged.TagPriority) {
            auto it = perFormat.find(format);
            if (format != tfNone && it != perFormat.end() && !valuesNamed(it->second, upper).isEmpty())
                return format;
        }
        return tfNone;
    };
    result.expected = valuesByName(shown);
    QMap<QString, QStringList> edited;  // every shown value of an edited name, empty ones included

    // Sets a whole field of the tag of `format`; false (with the error
    // given) when that tag cannot hold the value.
    auto setWhole = [&](TTagFormat format, const QString& name, const QString& value) {
        QString error;
        if (format == tfNone || !fields.SetField(format, name, value, error)) {
            // An emptied row that the tag cannot hold has nothing to remove.
            if (value.isEmpty() && format != tfNone)
                return true;
            fail(format == tfNone || error.isEmpty() ? QStringLiteral("Tags cannot be written into this kind of file.")
                                                     : error + QStringLiteral(" Empty that row to save the others."));
            return false;
        }
        const QString upper = upperName(name);
        result.touched.insert(upper);
        for (const QString& alias : aliasesOf(upper)) {
            result.pasted.insert(alias);
            result.touched.insert(alias);
        }
        return true;
    };
    std::vector<const TTagRow*> dates;  // pasted rows holding the date

    // Which occurrence of its name each loaded row is.
    std::vector<int> occurrence(loaded.size());
    {
        QMap<QString, int> seen;
        for (size_t i = 0; i < loaded.size(); ++i)
            occurrence[i] = seen[upperName(loaded[i].Name)]++;
    }
    for (const TTagRow& row : rows) {
        const QString upper = upperName(row.Name);
        if (row.Loaded >= 0 && size_t(row.Loaded) < loaded.size()) {
            const TTagEdit& was = loaded[size_t(row.Loaded)];
            if (row.Value == was.Value)
                continue;
            const int j = occurrence[size_t(row.Loaded)];
            const QString wasUpper = upperName(was.Name);
            const TTagFormat format = formatShowing(wasUpper);
            const TFieldSlot* slot = nullptr;
            if (format != tfNone) {
                const QStringList values = valuesNamed(perFormat.at(format), wasUpper);
                const std::vector<TFieldSlot>& formatSlots = fields.Slots(format);
                std::vector<const TFieldSlot*> named;
                for (const TFieldSlot& s : formatSlots)
                    if (upperName(s.Name) == wasUpper)
                        named.push_back(&s);
                QStringList slotValues;
                for (const TFieldSlot* s : named)
                    slotValues << s->Value;
                // TagLib must see the name's values exactly as our reader does.
                if (slotValues == values && size_t(j) < named.size() && values[j] == was.Value)
                    slot = named[size_t(j)];
            }
            if (!slot)
                return fail(QStringLiteral("Cannot tell which of the file's tags holds \"%1\", so it cannot be changed.")
                                .arg(QuotedForMessage(was.Name)));
            if (!slot->Set)
                return fail(QStringLiteral("\"%1\" cannot be changed in this file's tag.").arg(QuotedForMessage(was.Name)));
            slot->Set(row.Value);
            result.touched.insert(wasUpper);
            if (!edited.contains(wasUpper))
                edited[wasUpper] = valuesNamed(shown, wasUpper);
            edited[wasUpper][j] = row.Value;
            continue;
        }
        if (kDateNames.contains(upper)) {
            dates.push_back(&row);
            continue;
        }
        TTagFormat format = formatShowing(upper);
        if (format == tfNone || std::find(present.begin(), present.end(), format) == present.end())
            format = fields.Primary();
        if (!setWhole(format, row.Name, row.Value))
            return result;
        if (upper == u"TOTALTRACKS" || upper == u"TOTALDISCS")
            result.pasted.insert(upper);
        // A number pasted with its total ("1/2") sets the total too.
        if (row.Value.contains(u'/') && aliasesOf(upper).contains(u"TRACKNUMBER"))
            result.pasted.insert(QStringLiteral("TOTALTRACKS"));
        if (row.Value.contains(u'/') && aliasesOf(upper).contains(u"DISCNUMBER"))
            result.pasted.insert(QStringLiteral("TOTALDISCS"));
    }
    if (!dates.empty()) {
        // A pasted date goes into the date field of the tag that shows the
        // file's date (else the file's main tag), which players read: a
        // FLAC's DATE, an ID3v2 recording time, an MP4's \u00A9day.
        TTagFormat format = tfNone;
        for (TTagFormat f : merged.TagPriority) {
            const auto it = perFormat.find(f);
            if (f == tfNone || f == tfID3v1 || it == perFormat.end()
                || std::find(present.begin(), present.end(), f) == present.end())
                continue;
            const QStringList names = kDateNames + QStringList{upperName(dateFieldName(f))};
            if (std::any_of(names.begin(), names.end(), [&](const QString& n) { return !valuesNamed(it->second, n).isEmpty(); })) {
                format = f;
                break;
            }
        }
        if (format == tfNone)
            format = fields.Primary();
        const TTagRow* date = nullptr;  // the first set date, in the order of kDateNames
        for (const QString& name : kDateNames)
            for (const TTagRow* row : dates)
                if (!date && upperName(row->Name) == name && !row->Value.isEmpty())
                    date = row;
        const QString field = dateFieldName(format);
        if (!setWhole(format, field, date ? date->Value : QString()))
            return result;
        for (const TTagRow* row : dates) {
            const QString upper = upperName(row->Name);
            const auto shown = perFormat.find(format);
            // A date the tag also keeps under the row's own name (a FLAC's
            // YEAR beside its DATE) is set there too.
            if (upper != upperName(field) && shown != perFormat.end() && !valuesNamed(shown->second, upper).isEmpty()) {
                if (!setWhole(format, row->Name, row->Value))
                    return result;
            } else if (row != date) {
                result.unwritten.insert(upper);
            }
        }
    }
    for (auto it = edited.begin(); it != edited.end(); ++it) {
        QStringList kept;
        for (const QString& v : it.value())
            if (!v.isEmpty())
                kept << v;
        if (kept.isEmpty())
            result.expected.remove(it.key());
        else
            result.expected[it.key()] = kept;
    }
    if (!fields.Changed()) {
        result.ok = true;
        return result;
    }
    // TagLib writes no version 2.2 tag: it would write the tag as version
    // 2.4, in which some values read differently (a genre "(17)" becomes
    // "17"), so the read-back would refuse it with a puzzling difference.
    if (fields.Rewrites(tfID3v2) && merged.ID3v2Tag.Loaded && merged.ID3v2Tag.MajorVersion == 2)
        return fail(Id3v2VersionChangeText(2, 4));
    // TagLib rewrites an APEv2 tag from the items it parsed and skips any
    // item that is not well formed: the file would lose it unseen (a binary
    // one is not even read back).
    if (fields.Rewrites(tfAPEv2) && !merged.APEv2Tag.UnwritableItem.isEmpty())
        return fail(QStringLiteral("Saving would drop the file's APEv2 item %1; the file is left as it was.")
                        .arg(merged.APEv2Tag.UnwritableItem));
    QString error;
    if (!fields.Save(error)) {
        result.writeFailed = true;
        return fail(error);
    }
    ref = TagLib::FileRef();  // closed before the chunk is renamed
    if (wave && !renameWaveId3Chunk(path, error))
        return fail(error);
    // The comments the user did not touch keep their names and places.
    if (xiph && !RestoreXiphOrder(path, comments, error))
        return fail(error + QStringLiteral("; the file is left as it was."));
    // Nor does a WMA file gain empty texts and objects, or its attributes a
    // new order.
    if (asf && !TidyAsfHeader(path, asfHeader, error))
        return fail(error + QStringLiteral("; the file is left as it was."));
    result.ok = true;
    result.changed = true;
    return result;
}

// The name under which the value of frame `index` was written, for telling
// the frames an edit rewrote from those it must leave alone.
QString frameName(const TID3v2Tag& tag, int index)
{
    const TFrameID& id = tag.Frames[size_t(index)].ID;
    QString description;
    if (FrameIDIs(id, "TXXX")) {
        tag.ReadUserText(index, description);
        return description.toUpper();
    }
    if (FrameIDIs(id, "WXXX")) {
        tag.ReadUserURL(index, description);
        return description.toUpper();
    }
    return ID3v2FrameIDToTagName(id).toUpper();
}

// A frame stored compressed or encrypted is one our reader shows inflated
// (or not at all), and TagLib writes it back in another form or drops it:
// a read-back of the values cannot see that, so such a file is not saved.
bool storesPackedFrames(const TID3v2Tag& tag)
{
    const uint16_t compressedFlag = tag.MajorVersion == 3 ? 0x80 : tag.MajorVersion == 4 ? 0x08 : 0;
    for (const TID3v2Frame& frame : tag.Frames)
        if (!frame.HoldsValue() || (frame.FormatFlags & compressedFlag))
            return true;
    return false;
}

// TagLib drops or rewrites ID3v2 frames it has no use for (volume
// adjustment, size and recording dates of version 2.3 tags, say) and writes
// a version 2.2 tag as another version; our reader does not show those
// frames, so the read-back of values cannot see the loss. Every frame of
// the original that holds none of the written values must still be in the
// copy as often as before.
bool keepsFrames(const TID3v2Tag& original, int originalCode, const QString& copyPath, const QSet<QString>& touched,
                 QString& error)
{
    if (originalCode == TID3v2Tag::kNoTag)
        return true;
    // A tag whose frames could not be read cannot be compared: no frame of
    // it may be trusted to survive.
    if (originalCode != TID3v2Tag::kRead || !original.LastError.isEmpty()) {
        error = TagsReadIncompletelyText();
        return false;
    }
    if (original.Frames.empty())
        return true;
    TID3v2Tag copy;
    const bool copyRead = copy.LoadFromFile(copyPath) == TID3v2Tag::kRead;
    if (copyRead && copy.MajorVersion != original.MajorVersion) {
        error = Id3v2VersionChangeText(original.MajorVersion, copy.MajorVersion);
        return false;
    }
    const bool date = touched.contains(QStringLiteral("YEAR")) || touched.contains(QStringLiteral("DATE"));
    std::map<QString, int> before;
    for (int i = 0; i < original.FrameCount(); ++i) {
        const TFrameID& id = original.Frames[size_t(i)].ID;
        if (touched.contains(frameName(original, i)))
            continue;
        if (date && (FrameIDIs(id, "TYER") || FrameIDIs(id, "TDAT") || FrameIDIs(id, "TIME") || FrameIDIs(id, "TDRC")))
            continue;
        ++before[FrameIDToString(id)];
    }
    QStringList lost;
    for (const auto& [id, count] : before) {
        const int after = copyRead ? copy.FrameCountOf(FrameIDFromString(id)) : 0;
        if (after < count)
            lost << id;
    }
    if (lost.isEmpty())
        return true;
    error = QStringLiteral("Saving would drop the file's %1 %2; the file is left as it was.")
                .arg(lost.join(QStringLiteral(", ")), lost.size() == 1 ? QStringLiteral("frame") : QStringLiteral("frames"));
    return false;
}

// Checked writes straight to the descriptor, so that a full disk is an error.
bool writeAll(int fd, const char* data, size_t size, QString& error)
{
    while (size > 0) {
        const ssize_t w = ::write(fd, data, size);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0) {
            error = QStringLiteral("Cannot write the copy of the file: ") + because(w < 0 ? errno : ENOSPC);
            return false;
        }
        data += w;
        size -= size_t(w);
    }
    return true;
}

bool copyContents(int from, int to, QString& error)
{
    QByteArray buffer(kCopyChunkBytes, Qt::Uninitialized);
    for (off_t at = 0;;) {
        const ssize_t n = ::pread(from, buffer.data(), size_t(buffer.size()), at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            error = QStringLiteral("Cannot read the file: ") + because(errno);
            return false;
        }
        if (n == 0)
            return true;
        if (!writeAll(to, buffer.constData(), size_t(n), error))
            return false;
        at += n;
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

// Whether the user may change the file: its permission bits first (a file
// with no write bit is read-only, for root too), then the kernel's own
// check, which knows the user's groups, ACLs and read-only mounts.
bool userMayWrite(const struct stat& st, const QByteArray& path, QString& error)
{
    if ((st.st_mode & 0222) == 0) {
        error = QStringLiteral("The file is read-only.");
        return false;
    }
    if (::faccessat(AT_FDCWD, path.constData(), W_OK, AT_EACCESS) != 0) {
        error = QStringLiteral("You may not write to the file: ") + because(errno);
        return false;
    }
    return true;
}

// The names of the file's extended attributes (ACLs included), sorted.
bool listAttributes(int fd, QList<QByteArray>& names, QString& error)
{
    names.clear();
    for (;;) {
        const ssize_t size = ::flistxattr(fd, nullptr, 0);
        if (size < 0 && (errno == ENOTSUP || errno == EOPNOTSUPP))
            return true;
        if (size < 0)
            break;
        QByteArray list(size, Qt::Uninitialized);
        const ssize_t got = ::flistxattr(fd, list.data(), size_t(list.size()));
        if (got < 0 && errno == ERANGE)
            continue;  // grew meanwhile
        if (got < 0)
            break;
        list.truncate(got);
        for (const QByteArray& name : list.split('\0'))
            if (!name.isEmpty())
                names << name;
        std::sort(names.begin(), names.end());
        return true;
    }
    error = QStringLiteral("Cannot read the file's extended attributes: ") + because(errno);
    return false;
}

bool readAttribute(int fd, const QByteArray& name, QByteArray& value)
{
    for (;;) {
        const ssize_t size = ::fgetxattr(fd, name.constData(), nullptr, 0);
        if (size < 0)
            return false;
        value.resize(size);
        const ssize_t got = ::fgetxattr(fd, name.constData(), value.data(), size_t(value.size()));
        if (got < 0 && errno == ERANGE)
            continue;
        if (got < 0)
            return false;
        value.truncate(got);
        return true;
    }
}

// One extended attribute of the file, or false with the reason.
bool readFileAttribute(int fd, const QByteArray& name, QByteArray& value, QString& error)
{
    if (readAttribute(fd, name, value))
        return true;
    error = QStringLiteral("Cannot read the file's extended attribute \"%1\": %2").arg(QString::fromUtf8(name), because(errno));
    return false;
}

// Gives the copy the original's owner, group, extended attributes (user
// attributes and ACLs alike) and permission bits, then checks its owner,
// group and permissions: a copy that would come out with less is not put in
// the file's place.
bool carryMetadata(int original, const struct stat& st, int copy, QString& error)
{
    struct stat now {};
    if (::fstat(copy, &now) != 0) {
        error = QStringLiteral("Cannot read the copy of the file: ") + because(errno);
        return false;
    }
    if ((now.st_uid != st.st_uid || now.st_gid != st.st_gid) && ::fchown(copy, st.st_uid, st.st_gid) != 0) {
        error = QStringLiteral("Cannot give the copy the file's owner and group: ") + because(errno);
        return false;
    }
    QList<QByteArray> names;
    if (!listAttributes(original, names, error))
        return false;
    for (const QByteArray& name : names) {
        QByteArray value, has;
        if (!readFileAttribute(original, name, value, error))
            return false;
        // One the copy got as it is (a security label, an inherited ACL)
        // needs no privilege to set.
        if (readAttribute(copy, name, has) && has == value)
            continue;
        if (::fsetxattr(copy, name.constData(), value.constData(), size_t(value.size()), 0) != 0) {
            error = QStringLiteral("Cannot carry the file's extended attribute \"%1\" to the copy: %2")
                        .arg(QString::fromUtf8(name), because(errno));
            return false;
        }
    }
    // What the copy got that the file does not have (the folder's default
    // ACL, say) goes.
    QList<QByteArray> extra;
    if (!listAttributes(copy, extra, error))
        return false;
    for (const QByteArray& name : extra) {
        if (!names.contains(name) && ::fremovexattr(copy, name.constData()) != 0) {
            error = QStringLiteral("Cannot remove the extended attribute \"%1\" from the copy: %2")
                        .arg(QString::fromUtf8(name), because(errno));
            return false;
        }
    }
    if (::fchmod(copy, st.st_mode & 07777) != 0) {
        error = QStringLiteral("Cannot set the permissions of the copy: ") + because(errno);
        return false;
    }
    // The attributes are read back once the copy is complete (sameAttributes).
    if (::fstat(copy, &now) != 0) {
        error = QStringLiteral("Cannot read the copy of the file: ") + because(errno);
        return false;
    }
    if (now.st_uid != st.st_uid || now.st_gid != st.st_gid || (now.st_mode & 07777) != (st.st_mode & 07777)) {
        error = QStringLiteral("The copy of the file cannot be given the file's owner, group and permissions.");
        return false;
    }
    return true;
}

// Reads the extended attributes back from the copy, names and values, and
// compares them with the file's as they are now: what was carried is what
// the file has, and a value set on the file meanwhile is not lost.
bool sameAttributes(int original, int copy, QString& error)
{
    QList<QByteArray> names, copied;
    if (!listAttributes(original, names, error) || !listAttributes(copy, copied, error))
        return false;
    for (const QByteArray& name : names) {
        QByteArray want, got;
        if (!readFileAttribute(original, name, want, error))
            return false;
        if (!copied.contains(name) || !readAttribute(copy, name, got) || got != want) {
            error = QStringLiteral("The copy of the file does not hold the file's extended attribute \"%1\" as the file "
                                   "has it, so the file was left as it was.")
                        .arg(QString::fromUtf8(name));
            return false;
        }
    }
    if (copied != names) {
        error = QStringLiteral("The copy of the file holds extended attributes the file does not have, so the file was "
                               "left as it was.");
        return false;
    }
    return true;
}

// Why TagLib's write into the copy may have gone wrong: it does not report
// the error of a failed write, so the copy is asked again. A flush returns
// an error the disk gave late (I/O, no space, quota); failing that, room
// for `growth` more bytes is reserved at the copy's end, which fails for a
// full disk or a used-up quota as the write did. Empty when neither tells.
QString writeFailureCause(int fd, qint64 growth)
{
    if (::fsync(fd) != 0)
        return because(errno);
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return QString();
    const int code = ::posix_fallocate(fd, st.st_size, std::max<qint64>(growth, kCopyChunkBytes));
    if (code == ENOSPC || code == EDQUOT || code == EFBIG || code == EIO)
        return because(code);
    return QString();
}

// A name for the copy beside the original, hidden and within the file
// system's length limit: ".NAME.XXXXXX.EXT" with NAME shortened as needed
// (the extension tells TagLib the file's kind).
QByteArray copyTemplate(const QFileInfo& info, int& suffixLength)
{
    const QByteArray folder = QFile::encodeName(info.path());
    QByteArray ext = info.suffix().isEmpty() ? QByteArray() : "." + QFile::encodeName(info.suffix());
    if (ext.size() > 32)
        ext.clear();
    const qsizetype room = qsizetype(NAME_MAX) - 1 - 7 - ext.size();
    QString base = info.completeBaseName();
    while (!base.isEmpty() && QFile::encodeName(base).size() > room)
        base.chop(1);
    suffixLength = int(ext.size());
    return folder + "/." + QFile::encodeName(base) + ".XXXXXX" + ext;
}

// Removes the copy unless it was put in the file's place.
struct CopyGuard {
    QByteArray path;
    int fd = -1;
    bool keep = false;
    ~CopyGuard()
    {
        if (fd >= 0)
            ::close(fd);
        if (!path.isEmpty() && !keep)
            ::unlink(path.constData());
    }
};

struct FdGuard {
    int fd = -1;
    ~FdGuard()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

} // namespace

QString TagsReadIncompletelyText()
{
    return QStringLiteral("The tags of this file cannot be read completely, so they are not saved.");
}

std::function<void(const QString&)> BeforeOpenForSaveHook;
std::function<void(const QString&, const QString&)> BeforeReplaceForSaveHook;

namespace {

// shown: the tags as the rows were made from them; null for a plain list of
// edits, which is then written whatever the file holds now.
bool SaveRows(const QString& fileName, const std::vector<TTagEdit>* shown, const std::vector<TTagRow>& rows,
              QString* error, bool* written)
{
    static const std::vector<TTagEdit> kNone;
    const std::vector<TTagEdit>& loaded = shown ? *shown : kNone;
    if (written)
        *written = false;
    auto fail = [error](const QString& reason) {
        if (error)
            *error = reason;
        return false;
    };
    // A symbolic link is followed: the file it points to is replaced, the link stays.
    char resolved[PATH_MAX];
    if (!::realpath(QFile::encodeName(fileName).constData(), resolved)) {
        if (errno == ENOENT)
            return fail(QStringLiteral("The file does not exist."));
        return fail(QStringLiteral("The file cannot be found: ") + because(errno));
    }
    const QByteArray targetName(resolved);
    const QString target = QFile::decodeName(targetName);
    struct stat before {};
    if (::stat(targetName.constData(), &before) != 0)
        return fail(QStringLiteral("The file cannot be read: ") + because(errno));
    if (!S_ISREG(before.st_mode))
        return fail(notARegularFile(before.st_mode));
    // Replacing the file gives this name a new file and leaves the other
    // names with the old tags: the names would no longer show one file.
    if (before.st_nlink > 1)
        return fail(QStringLiteral("The file has %1 names (hard links); saving would give only this one the new tags, "
                                   "so it was left as it was.")
                        .arg(before.st_nlink));
    QString reason;
    if (!userMayWrite(before, targetName, reason))
        return fail(reason);

    // From here on the file is read through one descriptor, opened without
    // blocking (a FIFO put in its place would hang an open) and checked.
    if (BeforeOpenForSaveHook)
        BeforeOpenForSaveHook(target);
    FdGuard original{::open(targetName.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
    if (original.fd < 0)
        return fail(QStringLiteral("The file cannot be read: ") + because(errno));
    struct stat opened {};
    if (::fstat(original.fd, &opened) != 0)
        return fail(QStringLiteral("The file cannot be read: ") + because(errno));
    if (!S_ISREG(opened.st_mode))
        return fail(notARegularFile(opened.st_mode));
    if (!sameFile(before, opened))
        return fail(QStringLiteral("The file changed while its tags were being saved."));
    ::fcntl(original.fd, F_SETFL, ::fcntl(original.fd, F_GETFL) & ~O_NONBLOCK);

    // The checks after writing compare the audio's bytes and length, so audio
    // we cannot read is not written to.
    QByteArray payloadBefore;
    bool bareStream = false;
    if (!AudioPayloadDigest(original.fd, payloadBefore, reason, &bareStream))
        return fail(reason);
    // TagLib writes the first of several ID3v2 tags in a row over all of
    // them, and our reader shows only the first.
    if (const int tags = LeadingID3v2TagCount(original.fd); tags > 1)
        return fail(QStringLiteral("The file starts with %1 ID3v2 tags one after another; saving would keep only the "
                                   "first, so it is not saved.")
                        .arg(tags));
    const QFileInfo info(target);
    int suffixLength = 0;
    CopyGuard copy;
    copy.path = copyTemplate(info, suffixLength);
    copy.fd = ::mkostemps(copy.path.data(), suffixLength, O_CLOEXEC);
    if (copy.fd < 0) {
        const int code = errno;
        copy.path.clear();
        return fail(QStringLiteral("Cannot create a copy in the file's folder: ") + because(code));
    }
    const QString copyPath = QFile::decodeName(copy.path);
    if (!copyContents(original.fd, copy.fd, reason))
        return fail(reason);
    if (::fsync(copy.fd) != 0)
        return fail(QStringLiteral("Cannot write the copy of the file: ") + because(errno));
    // Read through the copy, which is byte for byte what the descriptor
    // gave and has the file's extension, which the audio layer goes by.
    const AudioLength lengthBefore = audioLength(copyPath);
    if (!lengthBefore.known())
        return fail(QStringLiteral("The audio of the file cannot be read, so a save could not be checked."));
    TTags originalTags;
    try {
        originalTags.LoadFromFile(copyPath);
    } catch (const std::exception& e) {
        return fail(QStringLiteral("The file's tags cannot be read: ") + QString::fromUtf8(e.what()));
    }
    // Values our reader did not show cannot be kept safe: TagLib would
    // drop, rewrite or start afresh what it finds of a damaged tag, and the
    // checks below compare only what the reader shows.
    if (!originalTags.IncompleteReason().isEmpty() || storesPackedFrames(originalTags.ID3v2Tag))
        return fail(TagsReadIncompletelyText());
    if (const QString text = textOfTooManyValues(originalTags); !text.isEmpty())
        return fail(QStringLiteral("The file's %1 holds more than %2 values, more than a save can handle; the file is "
                                   "left as it was.")
                        .arg(text)
                        .arg(TTagReader::kMaxLoadedItems));
    // The panel's rows name values of the file as it was shown; a file
    // changed since would get them in the wrong places, and values typed
    // into a panel that showed no tags would replace ones another program
    // wrote meanwhile. Only the plain list of edits, which no panel showed,
    // goes unchecked.
    if (shown) {
        const std::vector<TTagEdit> now = rowsOf(originalTags);
        const bool same = now.size() == loaded.size()
                          && std::equal(now.begin(), now.end(), loaded.begin(), [](const TTagEdit& a, const TTagEdit& b) {
                                 return a.Name == b.Name && a.Value == b.Value;
                             });
        if (!same)
            return fail(QStringLiteral("The file's tags changed after they were shown; select the file again."));
    }
    const bool anyChange = std::any_of(rows.begin(), rows.end(), [&loaded](const TTagRow& r) {
        return r.Loaded < 0 || size_t(r.Loaded) >= loaded.size() || loaded[size_t(r.Loaded)].Value != r.Value;
    });
    if (!anyChange)
        return true;

    // The frames as stored, read before TagLib rewrites the copy.
    TID3v2Tag originalFrames;
    const int framesCode = originalFrames.LoadFromFile(copyPath);
    // What the tags may grow by, for telling why a write failed.
    qint64 growth = 0;
    for (const TTagRow& row : rows)
        growth += 2 * (row.Name.size() + row.Value.size()) + 64;
    const Written changes = writeRows(copyPath, originalTags, loaded, rows);
    if (!changes.ok && changes.writeFailed) {
        const QString cause = writeFailureCause(copy.fd, growth);
        return fail(changes.error + (cause.isEmpty() ? QStringLiteral(".") : QStringLiteral(": ") + cause));
    }
    // A check of the written copy that fails may have a cause TagLib did
    // not report: the copy is asked for it.
    auto failWritten = [&](const QString& why) {
        const QString cause = writeFailureCause(copy.fd, growth);
        return fail(cause.isEmpty() ? why : why + QStringLiteral(" Writing failed: ") + cause);
    };
    if (!changes.ok)
        return fail(changes.error);
    if (!changes.changed)
        return true;  // nothing to write after all; the copy goes
    // Flushed before it is read back, so that a write the disk refuses late
    // is seen now.
    if (::fsync(copy.fd) != 0)
        return fail(QStringLiteral("Cannot write the copy of the file: ") + because(errno));

    // The copy's audio bytes are the original's: a write cut short by a
    // full disk, say, does not get past this.
    QByteArray payloadAfter;
    if (!AudioPayloadDigest(copy.fd, payloadAfter, reason) || payloadAfter != payloadBefore) {
        const QString cause = writeFailureCause(copy.fd, growth);
        return fail(QStringLiteral("After writing, the audio data of the copy is not the same as the file's; the file "
                                   "was left as it was")
                    + (cause.isEmpty() ? QStringLiteral(".") : QStringLiteral(": ") + cause));
    }

    // Read the copy back: every value the user changed reads as they set
    // it, every other one as it was, and the audio is as long as before.
    TTags check;
    try {
        check.LoadFromFile(copyPath);
    } catch (const std::exception& e) {
        return failWritten(QStringLiteral("After writing, the file's tags cannot be read: ") + QString::fromUtf8(e.what()));
    }
    if (!check.IncompleteReason().isEmpty())
        return failWritten(QStringLiteral("After writing, the file's tags cannot be read completely (%1); it was left as "
                                          "it was.")
                               .arg(check.IncompleteReason()));
    const QMap<QString, QStringList> after = valuesByName(rowsOf(check));
    QSet<QString> names;
    for (const QString& n : changes.expected.keys())
        names.insert(n);
    for (const QString& n : after.keys())
        names.insert(n);
    for (const QString& name : names) {
        if (changes.pasted.contains(name) || changes.expected.value(name) == after.value(name))
            continue;
        return failWritten(QStringLiteral("After writing, the file would show \"%1\" as \"%2\" instead of \"%3\"; it was left as "
                                   "it was.")
                        .arg(QuotedForMessage(name), QuotedForMessage(after.value(name).join(QStringLiteral("; "))),
                             QuotedForMessage(changes.expected.value(name).join(QStringLiteral("; ")))));
    }
    for (const TTagRow& row : rows)
        if (row.Loaded < 0 && !row.Value.isEmpty() && !changes.unwritten.contains(upperName(row.Name))
            && !readerShows(check, aliasesOf(upperName(row.Name)), row.Value))
            return failWritten(QStringLiteral("After writing, the file does not show \"%1\" as \"%2\".").arg(QuotedForMessage(row.Name), QuotedForMessage(row.Value)));
    // A bare stream's length is all in the bytes compared above; what a
    // decoder tells of it is a guess from the file's size where the stream
    // has no length header (a CBR MP3), and tags grow.
    if (!bareStream && !(audioLength(copyPath) == lengthBefore))
        return failWritten(QStringLiteral("After writing, the audio of the file is no longer the same length."));
    if (!keepsFrames(originalFrames, framesCode, copyPath, changes.touched, reason))
        return failWritten(reason);

    if (!carryMetadata(original.fd, before, copy.fd, reason))
        return fail(reason);
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    if (::futimens(copy.fd, times) != 0)
        return fail(QStringLiteral("Cannot set the times of the copy: ") + because(errno));
    if (::fsync(copy.fd) != 0)
        return fail(QStringLiteral("Cannot flush the copy of the file: ") + because(errno));

    if (BeforeReplaceForSaveHook)
        BeforeReplaceForSaveHook(copyPath, target);
    if (!sameAttributes(original.fd, copy.fd, reason))
        return fail(reason);
    // Someone else changed the file meanwhile (its bytes, or its owner,
    // permissions or attributes, which move its change time): their change
    // is not ours to replace.
    struct stat now {}, byName {};
    if (::fstat(original.fd, &now) != 0 || !sameFile(before, now) || now.st_ctim.tv_sec != before.st_ctim.tv_sec
        || now.st_ctim.tv_nsec != before.st_ctim.tv_nsec || ::stat(targetName.constData(), &byName) != 0
        || !sameFile(before, byName))
        return fail(QStringLiteral("The file changed on disk while its tags were being saved, so it was left as it was; "
                                   "select it again to see it as it is now."));
    if (::rename(copy.path.constData(), targetName.constData()) != 0)
        return fail(QStringLiteral("Cannot replace the file: ") + because(errno));
    copy.keep = true;
    if (written)
        *written = true;
    // The rename itself is made durable too; a folder that cannot be synced
    // does not undo a replacement that has happened.
    syncPath(QFile::encodeName(info.path()), O_RDONLY | O_DIRECTORY);
    return true;
}

} // namespace

bool SaveTagsToFile(const QString& fileName, const std::vector<TTagEdit>& tags, QString* error)
{
    std::vector<TTagRow> rows;
    for (const TTagEdit& tag : tags)
        rows.push_back({tag.Name, tag.Value, -1});
    return SaveRows(fileName, nullptr, rows, error, nullptr);
}

bool SaveTagsToFile(const QString& fileName, const std::vector<TTagEdit>& loaded, const std::vector<TTagRow>& rows,
                    QString* error, bool* written)
{
    return SaveRows(fileName, &loaded, rows, error, written);
}

} // namespace qm::tags
