// Project files: the XML text of a scan result, its scrambling, the atomic
// write and the reader that restores what the writer saved.
#include "core/storage/Project.h"

#include "core/scan/DFinder.h"
#include "core/scan/DImage.h"
#include "core/services/FileTimeHelper.h"
#include "core/services/LongLoopHook.h"
#include "core/services/VXGlobals.h"
#include "core/services/VXUtils.h"
#include "platform/FileSystem.h"

#include <QFile>
#include <QXmlStreamReader>

#include <algorithm>
#include <cstring>
#include <limits>

// The project as read, before it replaces the finder's content.
struct TLoadedProject {
    QString CacheName;
    std::vector<TFolderItem> Folders;
    std::vector<std::unique_ptr<TDImage>> Files;
    std::vector<std::unique_ptr<TDGroup>> Groups;
};

namespace {

// The little-endian byte count in front of the scrambled text.
constexpr int kProjectLengthBytes = 4;

// Characters XML cannot carry (controls other than tab, LF and CR,
// noncharacters U+FFFE/U+FFFF, unpaired surrogates) are written as this
// private-use character followed by the unit in four hex digits; the
// character itself is escaped the same way, so the form is reversible.
constexpr char16_t kEscapeUnit = 0xE000;

bool XmlCanCarry(const QString& text, qsizetype i)
{
    const char16_t u = text[i].unicode();
    if (u < 0x20)
        return u == 0x09 || u == 0x0A || u == 0x0D;
    if (u == 0xFFFE || u == 0xFFFF || u == kEscapeUnit)
        return false;
    if (QChar::isHighSurrogate(u))
        return i + 1 < text.size() && text[i + 1].isLowSurrogate();
    if (QChar::isLowSurrogate(u))
        return i > 0 && text[i - 1].isHighSurrogate();
    return true;
}

void AppendEscaped(QString& out, const QString& text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        switch (c.unicode()) {
        case u'&': out += QLatin1String("&amp;"); continue;
        case u'<': out += QLatin1String("&lt;"); continue;
        case u'>': out += QLatin1String("&gt;"); continue;
        case u'"': out += QLatin1String("&quot;"); continue;
        // A parser would turn these into blanks (attributes) or drop the CR.
        case u'\t': out += QLatin1String("&#9;"); continue;
        case u'\n': out += QLatin1String("&#10;"); continue;
        case u'\r': out += QLatin1String("&#13;"); continue;
        default: break;
        }
        if (XmlCanCarry(text, i)) {
            out += c;
        } else {
            out += QChar(kEscapeUnit);
            out += QStringLiteral("%1").arg(c.unicode(), 4, 16, QChar(u'0')).toUpper();
        }
    }
}

QString Unescape(const QString& text)
{
    if (!text.contains(QChar(kEscapeUnit)))
        return text;
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i].unicode() == kEscapeUnit && i + 4 < text.size()) {
            bool ok = false;
            const uint unit = text.mid(i + 1, 4).toUInt(&ok, 16);
            if (ok) {
                out += QChar(static_cast<char16_t>(unit));
                i += 4;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

// Only a full path names one file: a relative one would name whatever lies
// there in the folder the program runs in, and one holding a NUL character
// (which no name on disk holds) would name the file its first part names;
// a deletion or move of the row would act on that.
bool IsFullPath(const QString& path)
{
    return path.startsWith(u'/') && !path.contains(QChar(u'\0'));
}

QString FloatText(float value)
{
    return FloatToStrSep(static_cast<double>(value), u'.');
}

void AppendAttribute(QString& out, QLatin1String name, const QString& value)
{
    out += name;
    out += QLatin1String("=\"");
    out += value;
    out += QLatin1String("\" ");
}

bool ParseFileTime(const QString& text, FILETIME& value)
{
    const qsizetype comma = text.indexOf(u',');
    if (comma < 0)
        return false;
    bool okLow = false, okHigh = false;
    const int low = text.left(comma).toInt(&okLow);
    const int high = text.mid(comma + 1).toInt(&okHigh);
    value = {static_cast<std::uint32_t>(low), static_cast<std::uint32_t>(high)};
    return okLow && okHigh;
}


// The project's text is read from the file a piece at a time, its scrambling
// undone piece by piece, and parsed as it comes: a project never sits in
// memory whole, let alone in several copies (bytes, scrambled text, text).
constexpr qint64 kReadPieceBytes = qint64(1) << 20;
// No element, attribute or text of a project comes near this (a path is at
// most a few thousand characters): a longer run of text without a "<" is
// refused before the parser gathers it into one huge piece.
constexpr qint64 kMaxMarkupUnits = qint64(1) << 20;
constexpr int kGroupsPerProgressStep = 256;

// The length of the longest start of `bytes` that ends on a whole UTF-8
// sequence; what follows is carried over to the next piece.
qsizetype WholeUtf8Prefix(const QByteArray& bytes)
{
    const qsizetype size = bytes.size();
    for (qsizetype back = 1; back <= 3 && back <= size; ++back) {
        const auto c = static_cast<std::uint8_t>(bytes[size - back]);
        if ((c & 0xC0) == 0x80)
            continue;  // a continuation byte: look further back for its lead
        const int need = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        return need > back ? size - back : size;
    }
    return size;
}

// The unscrambled text of a project file as a sequential device of UTF-8
// bytes, read from the file on demand: the parser pulls it piece by piece.
class TProjectTextDevice : public QIODevice {
public:
    TProjectTextDevice(const qm::fs::ReadOnlyFile& file, qint64 offset, qint64 length, const std::atomic<bool>* stop)
        : FFile(file), FOffset(offset), FEnd(offset + length), FLength(length), FStop(stop)
    {
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }

    bool isSequential() const override { return true; }
    bool atEnd() const override { return FOffset >= FEnd && FPendingAt == FPending.size(); }
    qint64 bytesAvailable() const override { return FPending.size() - FPendingAt + QIODevice::bytesAvailable(); }
    // Why the text ended early: a read failure, or text no project holds.
    QString Problem() const { return FProblem; }
    bool Stopped() const { return FStopped; }
    // Of 1000: how much of the file has been read.
    int Permille() const { return FLength > 0 ? int(1000 * (FLength - (FEnd - FOffset)) / FLength) : 1000; }

protected:
    qint64 readData(char* data, qint64 maxSize) override
    {
        while (FPendingAt == FPending.size() && FOffset < FEnd)
            if (!Fill())
                return -1;
        const qint64 n = std::min<qint64>(maxSize, FPending.size() - FPendingAt);
        std::memcpy(data, FPending.constData() + FPendingAt, size_t(n));
        FPendingAt += n;
        if (FPendingAt == FPending.size()) {
            FPending.clear();
            FPendingAt = 0;
        }
        return n;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    bool Fill()
    {
        if (FStop && FStop->load()) {
            FStopped = true;
            return false;
        }
        const qint64 want = std::min(kReadPieceBytes, FEnd - FOffset);
        const qsizetype carried = FCarry.size();
        FCarry.resize(carried + qsizetype(want));
        int error = 0;
        const std::int64_t n = FFile.readAt(FOffset, FCarry.data() + carried, want, &error);
        if (n < 0)
            return Fail(qm::fs::errorText(error));
        if (n < want)
            return Fail(QStringLiteral("The file is truncated."));
        FOffset += n;
        // The last piece is decoded whole, an incomplete sequence and all,
        // as any damaged bytes are: they become replacement characters.
        const qsizetype whole = FOffset < FEnd ? WholeUtf8Prefix(FCarry) : FCarry.size();
        QString text = QString::fromUtf8(FCarry.constData(), whole);
        FCarry.remove(0, whole);
        qsizetype from = 0;
        if (!FMarkerSeen) {
            // The header was checked to begin with the marker.
            if (!text.startsWith(ScrambleMarker))
                return Fail(QStringLiteral("The file is not a project file."));
            from = ScrambleMarker.size();
            FMarkerSeen = true;
        }
        char16_t* units = reinterpret_cast<char16_t*>(text.data());
        for (qsizetype i = from; i < text.size(); ++i, ++FUnit) {
            units[i] ^= static_cast<char16_t>(FUnit % 2 == 0 ? ScrambleKey1 : ScrambleKey2);
            if (units[i] == u'<')
                FSinceMarkup = 0;
            else if (++FSinceMarkup > kMaxMarkupUnits)
                return Fail(QStringLiteral("The project is damaged: it holds a text longer than %1 characters.")
                                .arg(kMaxMarkupUnits));
        }
        FPending += QStringView(text).mid(from).toUtf8();
        return true;
    }

    bool Fail(const QString& why)
    {
        FProblem = why;
        FOffset = FEnd;
        return false;
    }

    const qm::fs::ReadOnlyFile& FFile;
    qint64 FOffset;
    const qint64 FEnd;
    const qint64 FLength;
    const std::atomic<bool>* FStop;
    QByteArray FCarry;    // bytes of a UTF-8 sequence cut by the piece's end
    QByteArray FPending;  // unscrambled text in UTF-8 not yet handed out
    qint64 FPendingAt = 0;
    qint64 FUnit = 0;     // units of text after the marker so far
    qint64 FSinceMarkup = 0;
    bool FMarkerSeen = false;
    bool FStopped = false;
    QString FProblem;
};

class TProjectReader {
public:
    TProjectReader(TProjectTextDevice& text, std::atomic<int>* progress, const std::atomic<bool>* stop)
        : FXml(&text), FText(text), FProgress(progress), FStop(stop)
    {
    }

    // Empty on success, else what is wrong.
    QString Read(TLoadedProject& project)
    {
        if (!FXml.readNextStartElement() || FXml.name() != QLatin1String("Project"))
            return Problem(QStringLiteral("no project element"));
        while (FXml.readNextStartElement()) {
            const auto name = FXml.name();
            if (name == QLatin1String("CacheName")) {
                project.CacheName = Unescape(FXml.readElementText());
            } else if (name == QLatin1String("G")) {
                if (!ReadGroup(project))
                    return FError.isEmpty() ? Problem(FXml.errorString()) : FError;
                if (++FGroupsRead % kGroupsPerProgressStep == 0) {
                    if (FStop && FStop->load())
                        return Problem(QStringLiteral("stopped"));
                    if (FProgress)
                        FProgress->store(FText.Permille());
                }
            } else if (name == QLatin1String("Folders")) {
                while (FXml.readNextStartElement()) {
                    if (FXml.name() != QLatin1String("Folder"))
                        return Problem(QStringLiteral("unexpected element in the folder list"));
                    bool ok = false;
                    const int flags = FXml.attributes().value(QLatin1String("V")).toInt(&ok);
                    if (!ok)
                        return Problem(QStringLiteral("a folder without its flags"));
                    QString path = Unescape(FXml.readElementText());
                    if (!IsFullPath(path))
                        return Problem(QStringLiteral("a folder that is not a full path"));
                    if (!path.endsWith(u'/'))
                        path += u'/';
                    project.Folders.push_back({path, flags});
                }
            } else {
                FXml.skipCurrentElement();
            }
            if (FXml.hasError())
                break;
        }
        // The whole text must parse, up to its end: a project cut or damaged
        // after the groups is no less damaged.
        while (!FXml.hasError() && !FXml.atEnd())
            FXml.readNext();
        if (FXml.hasError())
            return Problem(FXml.errorString());
        return QString();
    }

private:
    QString Problem(const QString& what)
    {
        FError = what;
        if (FXml.lineNumber() > 0 || FXml.columnNumber() > 0)
            FError += QStringLiteral(" (at character %1)").arg(FXml.characterOffset());
        return FError;
    }

    template <typename T>
    bool Number(const QXmlStreamAttributes& attrs, QLatin1String name, T& value)
    {
        bool ok = false;
        const auto text = attrs.value(name);
        if constexpr (std::is_floating_point_v<T>) {
            value = static_cast<T>(text.toDouble(&ok));
        } else if constexpr (std::is_signed_v<T>) {
            const qlonglong v = text.toLongLong(&ok);
            ok = ok && v >= std::numeric_limits<T>::min() && v <= std::numeric_limits<T>::max();
            value = static_cast<T>(v);
        } else {
            const qulonglong v = text.toULongLong(&ok);
            ok = ok && v <= std::numeric_limits<T>::max();
            value = static_cast<T>(v);
        }
        if (!ok)
            Problem(QStringLiteral("a file without a valid %1").arg(name));
        return ok;
    }

    bool Time(const QXmlStreamAttributes& attrs, QLatin1String name, FILETIME& value)
    {
        if (ParseFileTime(attrs.value(name).toString(), value))
            return true;
        Problem(QStringLiteral("a file without a valid %1").arg(name));
        return false;
    }

    bool ReadGroup(TLoadedProject& project)
    {
        auto group = std::make_unique<TDGroup>();
        std::vector<std::unique_ptr<TDImage>> files;
        if (!Number(FXml.attributes(), QLatin1String("ID"), group->FGroupNumber))
            return false;
        while (FXml.readNextStartElement()) {
            if (FXml.name() != QLatin1String("A")) {
                Problem(QStringLiteral("unexpected element in a group"));
                return false;
            }
            const QXmlStreamAttributes a = FXml.attributes();
            const QString path = Unescape(a.value(QLatin1String("FN")).toString());
            const qsizetype slash = path.lastIndexOf(u'/');
            if (!IsFullPath(path) || slash == path.size() - 1) {
                Problem(QStringLiteral("a file without a valid path"));
                return false;
            }
            std::int64_t size = 0;
            FILETIME modified, created, accessed;
            if (!Number(a, QLatin1String("FS"), size) || !Time(a, QLatin1String("FD64"), modified)
                || !Time(a, QLatin1String("CFD64"), created) || !Time(a, QLatin1String("AFD64"), accessed))
                return false;
            // The files of one folder share one copy of its name.
            if (QStringView(path).left(slash + 1) != FFolder)
                FFolder = path.left(slash + 1);
            auto file = std::make_unique<TDImage>(FFolder, path.mid(slash + 1), size, modified, created, accessed);
            std::uint32_t length = 0, bitrate = 0, sampleRate = 0, bits = 0;
            int channels = 0;
            if (!Number(a, QLatin1String("C"), file->FState) || !Number(a, QLatin1String("S"), file->FSimilarity)
                || !Number(a, QLatin1String("BR"), bitrate) || !Number(a, QLatin1String("SR"), sampleRate)
                || !Number(a, QLatin1String("BPS"), bits) || !Number(a, QLatin1String("CN"), channels)
                || !Number(a, QLatin1String("L"), length) || !Number(a, QLatin1String("CRC"), file->FCRC)
                || !Number(a, QLatin1String("AS"), file->FArtistSimilarity)
                || !Number(a, QLatin1String("ALS"), file->FAlbumSimilarity)
                || !Number(a, QLatin1String("TS"), file->FTitleSimilarity)
                || !Number(a, QLatin1String("GS"), file->FGenreSimilarity))
                return false;
            file->FBitrate = static_cast<std::int32_t>(bitrate);
            file->FSampleRate = static_cast<std::int32_t>(sampleRate);
            file->FBitsPerSample = static_cast<std::int32_t>(bits);
            file->FChannels = static_cast<std::uint8_t>(channels);
            file->FLength = static_cast<std::int32_t>(length);
            group->Add(file.get());
            files.push_back(std::move(file));
            FXml.skipCurrentElement();
        }
        if (FXml.hasError()) {
            Problem(FXml.errorString());
            return false;
        }
        // Only a whole group joins the project, and only then do its files
        // refer to it: a file never points at a group that was dropped.
        for (auto& file : files) {
            file->FGroup = group.get();
            group->FTagMatch = group->FTagMatch || file->CarriesTagSimilarity();
            project.Files.push_back(std::move(file));
        }
        project.Groups.push_back(std::move(group));
        return true;
    }

    QXmlStreamReader FXml;
    TProjectTextDevice& FText;
    QString FError;
    QString FFolder;  // the folder of the file before, shared by the next ones there
    std::atomic<int>* FProgress;
    const std::atomic<bool>* FStop;
    int FGroupsRead = 0;
};

} // namespace

QString ScrambleProjectText(const QString& text)
{
    QString result = ScrambleMarker + text;
    char16_t* units = reinterpret_cast<char16_t*>(result.data()) + ScrambleMarker.size();
    for (qsizetype i = 0; i < text.size(); ++i)
        units[i] ^= static_cast<char16_t>(i % 2 == 0 ? ScrambleKey1 : ScrambleKey2);
    return result;
}

QString UnscrambleProjectText(const QString& scrambled)
{
    if (!scrambled.startsWith(ScrambleMarker))
        return QString();
    QString text = scrambled.mid(ScrambleMarker.size());
    char16_t* units = reinterpret_cast<char16_t*>(text.data());
    for (qsizetype i = 0; i < text.size(); ++i)
        units[i] ^= static_cast<char16_t>(i % 2 == 0 ? ScrambleKey1 : ScrambleKey2);
    if (text.isNull())
        text = QStringLiteral("");
    return text;
}

QString BuildProjectText(const TDFinder& finder, const QString& cacheName)
{
    QString out;
    out += QLatin1String("<?xml version=\"1.0\" encoding=\"UTF-8\"?><Project><CacheName>");
    AppendEscaped(out, cacheName);
    out += QLatin1String("</CacheName>");
    int members = 0;
    for (const auto& group : finder.FGroups) {
        out += QLatin1String("<G ID=\"") + QString::number(group->FGroupNumber) + QLatin1String("\">");
        for (const TDImage* f : group->FItems) {
            if (++members % kLongLoopMembersPerStep == 0)
                LongLoopStep();
            out += QLatin1String("<A ");
            AppendAttribute(out, QLatin1String("FS"), QString::number(f->FSize));
            QString name;
            AppendEscaped(name, f->FullName());
            AppendAttribute(out, QLatin1String("FN"), name);
            AppendAttribute(out, QLatin1String("C"), QString::number(f->FState));
            // The similarity the results show: the one the file joined its
            // group with (for a tag match, the lowest of the kinds compared
            // then). The Method box and the tag kinds chosen since the scan
            // must not change it: an acoustic match would read 0 under the
            // tag method and come back as 100 %.
            AppendAttribute(out, QLatin1String("S"), FloatText(f->FSimilarity));
            AppendAttribute(out, QLatin1String("FD64"), FileTimeToText(f->FModified));
            AppendAttribute(out, QLatin1String("CFD64"), FileTimeToText(f->FCreated));
            AppendAttribute(out, QLatin1String("AFD64"), FileTimeToText(f->FAccessed));
            AppendAttribute(out, QLatin1String("BR"), QString::number(static_cast<std::uint32_t>(f->FBitrate)));
            AppendAttribute(out, QLatin1String("SR"), QString::number(static_cast<std::uint32_t>(f->FSampleRate)));
            AppendAttribute(out, QLatin1String("BPS"), QString::number(static_cast<std::uint32_t>(f->FBitsPerSample)));
            AppendAttribute(out, QLatin1String("CN"), QString::number(f->FChannels));
            AppendAttribute(out, QLatin1String("L"), QString::number(static_cast<std::uint32_t>(f->FLength)));
            AppendAttribute(out, QLatin1String("CRC"), QString::number(f->FCRC));
            AppendAttribute(out, QLatin1String("AS"), FloatText(f->FArtistSimilarity));
            AppendAttribute(out, QLatin1String("ALS"), FloatText(f->FAlbumSimilarity));
            AppendAttribute(out, QLatin1String("TS"), FloatText(f->FTitleSimilarity));
            AppendAttribute(out, QLatin1String("GS"), FloatText(f->FGenreSimilarity));
            out += QLatin1String("/>");
        }
        out += QLatin1String("</G>");
    }
    out += QLatin1String("<Folders>");
    for (const TFolderItem& folder : finder.FFolders) {
        out += QLatin1String("<Folder V=\"") + QString::number(folder.Flags) + QLatin1String("\">");
        AppendEscaped(out, folder.Path);
        out += QLatin1String("</Folder>");
    }
    out += QLatin1String("</Folders></Project>");
    return out;
}

QByteArray BuildProjectFile(const TDFinder& finder, const QString& cacheName)
{
    // The text begins with "<?xml" and ends with "</Project>": there are no
    // blanks or control characters at its ends to trim.
    const QByteArray body = ScrambleProjectText(BuildProjectText(finder, cacheName)).toUtf8();
    const auto n = static_cast<std::uint32_t>(body.size());
    QByteArray file;
    file.reserve(body.size() + kProjectLengthBytes);
    for (int shift = 0; shift < 8 * kProjectLengthBytes; shift += 8)
        file.append(static_cast<char>((n >> shift) & 0xFF));
    file.append(body);
    return file;
}

TProject::TProject()
    : FFileName(kUntitledProjectName)
{
}

bool TProject::Save(QString& error, const TDFinder* finder)
{
    error.clear();
    if (!finder)
        finder = Finder.get();
    const QByteArray content = finder ? BuildProjectFile(*finder, FCacheName) : BuildProjectFile(TDFinder(), FCacheName);
    QString why;
    if (!qm::fs::replaceFile(FFileName, content, &why)) {
        error = QStringLiteral("Error while saving ") + FFileName + QStringLiteral("\r\n") + why;
        return false;
    }
    return true;
}

bool TProject::SaveAs(const QString& path, QString& error, const TDFinder* finder)
{
    FFileName = path;
    return Save(error, finder);
}

TProjectFile::TProjectFile() = default;
TProjectFile::~TProjectFile() = default;

QString TProjectFile::CacheName() const
{
    return FProject ? FProject->CacheName : QString();
}

std::int64_t TProjectFile::FileCount() const
{
    return FProject ? static_cast<std::int64_t>(FProject->Files.size()) : 0;
}

void TProjectFile::Clear()
{
    FProject.reset();
}

bool TProjectFile::Read(const QString& path, QString& error, std::atomic<int>* progress,
                        const std::atomic<bool>* stop)
{
    error.clear();
    FProject.reset();
    const auto fail = [&](const QString& why) {
        error = QStringLiteral("Error while reading ") + path + QStringLiteral("\r\n") + why;
        return false;
    };
    const auto stopped = [&] {
        error.clear();
        return false;
    };
    const auto tell = [progress](int permille) {
        if (progress)
            progress->store(permille);
    };
    tell(0);
    // The open never blocks and takes only a regular file: a pipe or a
    // device named as the project would otherwise hold the window for good.
    qm::fs::ReadOnlyFile file;
    if (const int opened = file.open(path)) {
        if (opened == qm::fs::kNotRegularFile)
            return fail(QStringLiteral("The file is not a regular file."));
        return fail(qm::fs::errorText(opened));
    }
    // The header decides before anything more is read: any file can be
    // chosen here, and one that is not a project may be very large. Every
    // project text begins with the marker and the scrambled "<?xml" of its
    // declaration.
    const QString notAProject = QStringLiteral("The file is not a project file.");
    const QByteArray start = ScrambleProjectText(QStringLiteral("<?xml")).toUtf8();
    QByteArray header(kProjectLengthBytes + start.size(), '\0');
    int readError = 0;
    const std::int64_t got = file.readAt(0, header.data(), header.size(), &readError);
    if (got < 0)
        return fail(qm::fs::errorText(readError));
    if (got < header.size() || header.mid(kProjectLengthBytes) != start)
        return fail(notAProject);
    std::uint32_t n = 0;
    for (int i = kProjectLengthBytes - 1; i >= 0; --i)
        n = (n << 8) | static_cast<std::uint8_t>(header[i]);
    if (n < static_cast<std::uint32_t>(start.size()))
        return fail(notAProject);
    // The length is the file's word about itself: it is held against the
    // bytes really there before any of them is read.
    if (static_cast<qint64>(n) > file.status().Size - kProjectLengthBytes)
        return fail(QStringLiteral("The file is truncated."));

    // However large the project, what it needs beyond its records is a
    // piece of the file and the parser's state; records that do not fit in
    // the memory left refuse the project instead of ending the program.
    try {
        TProjectTextDevice text(file, kProjectLengthBytes, n, stop);
        auto project = std::make_unique<TLoadedProject>();
        const QString problem = TProjectReader(text, progress, stop).Read(*project);
        if (text.Stopped() || (stop && stop->load()))
            return stopped();
        if (!text.Problem().isEmpty())
            return fail(text.Problem());
        if (!problem.isEmpty())
            return fail(QStringLiteral("The project is damaged: ") + problem);
        FProject = std::move(project);
    } catch (const std::bad_alloc&) {
        return fail(QStringLiteral("There is not enough memory to open this project."));
    }
    tell(1000);
    return true;
}

int TProjectFile::MoveInto(TDFinder& finder)
{
    if (!FProject)
        return 0;
    finder.Reset();
    finder.FFolders = std::move(FProject->Folders);
    finder.FGroups = std::move(FProject->Groups);
    finder.FFiles = std::move(FProject->Files);
    finder.ResolveFolderLinks();
    for (const auto& f : finder.FFiles)
        f->FFolderIndex = finder.FolderIndex(f->DisplayName());
    finder.FFileCount = static_cast<std::int32_t>(finder.FFiles.size());
    FProject.reset();
    // A hand-made or damaged project may list one file twice; shown twice,
    // one row could be checked and the file deleted while the other "keeps" it.
    return finder.MergeRepeatedPaths();
}

bool TProject::Load(const QString& path, QString& error, TDFinder* finder)
{
    error.clear();
    if (!finder)
        finder = Finder.get();
    if (!finder) {
        error = QStringLiteral("Error while reading ") + path + QStringLiteral("\r\nNo finder to read the project into.");
        return false;
    }
    TProjectFile file;
    if (!file.Read(path, error))
        return false;
    FCacheName = file.CacheName();
    file.MoveInto(*finder);
    FFileName = path;
    return true;
}
