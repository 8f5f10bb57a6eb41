// The command-line batch mode: parsing, list files and the report.
#include "core/batch/Batch.h"

#include "core/scan/Comparer.h"
#include "core/scan/DFinder.h"
#include "core/scan/ScanGlobals.h"
#include "core/scan/DImage.h"
#include "core/scan/Filter.h"
#include "core/services/FileTimeHelper.h"
#include "core/services/Log.h"
#include "core/scan/Resampler.h"
#include "core/scan/UnreadFiles.h"
#include "core/storage/Storage.h"
#include "core/services/ThreadPool.h"
#include "core/services/VXUtils.h"
#include "platform/AudioLayer.h"
#include "platform/FileSystem.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringDecoder>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <limits>
#include <new>
#include <optional>
#include <set>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace {

// Trims blanks and control characters (everything up to the space) at both ends.
QString TrimControls(const QString& text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text[begin].unicode() <= u' ')
        ++begin;
    while (end > begin && text[end - 1].unicode() <= u' ')
        --end;
    return text.mid(begin, end - begin);
}

bool IsExistingFile(const QString& path)
{
    return !path.isEmpty() && QFileInfo(path).isFile();
}

// The threshold of "-s": an all-digit value that fits a 32-bit integer.
int ParseSimilarity(const QString& value)
{
    if (!IsAllDigits(value))
        return kDefaultBatchSimilarity;
    bool ok = false;
    const qlonglong n = value.toLongLong(&ok);
    if (!ok || n > std::numeric_limits<int32_t>::max())
        return kDefaultBatchSimilarity;
    return static_cast<int>(n);
}

} // namespace

TBatchCommandLine ParseBatchCommandLine(const QStringList& params)
{
    TBatchCommandLine result;
    QString value;

    GetSwitchValue(QStringLiteral("-src_list"), value, params);
    result.SrcListFile = value;
    if (!IsExistingFile(value))
        result.ExitCode = kBatchExitNoSourceList;

    if (GetSwitchValue(QStringLiteral("-target_list"), value, params))
        result.TargetListFile = value;

    GetSwitchValue(QStringLiteral("-log"), value, params);
    result.ReportFile = value;
    if (TrimControls(value).isEmpty())
        result.ExitCode = kBatchExitNoReport;

    if (GetSwitchValue(QStringLiteral("-s"), value, params))
        result.Similarity = ParseSimilarity(value);

    if (GetSwitchValue(QStringLiteral("-db"), value, params))
        result.CachePath = value;
    else
        result.ExitCode = kBatchExitNoCache;

    // "-p" is accepted and changes nothing.
    return result;
}

bool ReadFileList(const QString& path, QStringList& lines, QString* error, QStringList* notText)
{
    lines.clear();
    if (notText)
        notText->clear();
    // A FIFO put in the list's place must not hold the run for ever.
    qm::fs::ReadOnlyFile file;
    int code = file.open(path);
    QByteArray bytes;
    while (code == 0) {
        constexpr qsizetype kChunk = 1 << 16;
        const qsizetype old = bytes.size();
        bytes.resize(old + kChunk);
        const std::int64_t got = file.readAt(old, bytes.data() + old, kChunk, &code);
        bytes.resize(old + std::max<std::int64_t>(got, 0));
        if (got < kChunk)
            break;
    }
    if (code != 0) {
        if (error)
            *error = QStringLiteral("Cannot read the list file \"%1\": %2").arg(path, qm::fs::errorText(code));
        return false;
    }

    QStringConverter::Encoding encoding = QStringConverter::Utf8;
    qsizetype skip = 0;
    if (bytes.startsWith("\xEF\xBB\xBF")) {
        skip = 3;
    } else if (bytes.startsWith("\xFF\xFE")) {
        encoding = QStringConverter::Utf16LE;
        skip = 2;
    } else if (bytes.startsWith("\xFE\xFF")) {
        encoding = QStringConverter::Utf16BE;
        skip = 2;
    } else if (bytes.contains('\0')) {
        // No path holds a zero byte, but UTF-16 text does, in the high half
        // of every ASCII character (the slashes, dots and line ends of every
        // path at least): a list saved as UTF-16 without a mark. A few stray
        // zero bytes in UTF-8 text are not that, and must not turn every
        // line of the list into another text.
        qsizetype evenZeros = 0, oddZeros = 0;
        for (qsizetype i = 0; i < bytes.size(); ++i)
            if (bytes[i] == '\0')
                ++(i % 2 == 0 ? evenZeros : oddZeros);
        const qsizetype units = bytes.size() / 2;
        const qsizetype more = std::max(evenZeros, oddZeros), fewer = std::min(evenZeros, oddZeros);
        if (4 * more >= units && 4 * fewer < more)
            encoding = oddZeros >= evenZeros ? QStringConverter::Utf16LE : QStringConverter::Utf16BE;
    }
    QStringDecoder decode(encoding, QStringConverter::Flag::Stateless);
    const QByteArrayView content = QByteArrayView(bytes).sliced(skip);
    const qsizetype unit = encoding == QStringConverter::Utf8 ? 1 : 2;
    // The code unit at byte i: lines are cut on the units of CR and LF, so
    // that each line is decoded on its own and one that is not valid text
    // can be told from the rest.
    const auto unitAt = [&](qsizetype i) -> char16_t {
        const auto b = [&](qsizetype k) { return static_cast<char16_t>(static_cast<std::uint8_t>(content[k])); };
        if (unit == 1)
            return b(i);
        return encoding == QStringConverter::Utf16LE ? char16_t(b(i) | b(i + 1) << 8) : char16_t(b(i) << 8 | b(i + 1));
    };
    const qsizetype end = content.size() - content.size() % unit;

    qsizetype lineStart = 0;
    // Lines end with LF, CR LF or a CR alone (lists from old Mac tools).
    for (qsizetype i = 0; i <= end; i += unit) {
        const char16_t u = i < end ? unitAt(i) : u'\n';
        if (u != u'\r' && u != u'\n')
            continue;
        QByteArrayView raw = content.sliced(lineStart, i - lineStart);
        if (u == u'\r' && i + unit < end && unitAt(i + unit) == u'\n')
            i += unit;
        lineStart = i + unit;
        // Lists joined together keep the byte-order mark of each one.
        if (unit == 1 && raw.startsWith("\xEF\xBB\xBF"))
            raw = raw.sliced(3);
        QString line = decode(raw);
        if (line.startsWith(QChar(0xFEFF)))
            line.remove(0, 1);
        if (line.isEmpty())
            continue;
        // A line that is not valid text names no file that could be found
        // from it: it is passed over, and the caller is told which.
        // (UTF-16 that holds a lone surrogate has no UTF-8 form: it is shown
        // with the replacement character in its place.)
        bool text = true;
        QString shown;
        if (unit == 1) {
            text = IsTextName(raw);
            if (!text)
                shown = NameWithEscapedBytes(raw);
        } else {
            shown = QFile::decodeName(QFile::encodeName(line));
            text = shown == line;
        }
        // Nor does a name hold a NUL: the system would take the part before
        // it, another file.
        if (line.contains(QChar(0))) {
            if (text)
                shown = unit == 1 ? NameWithEscapedBytes(raw) : line;
            text = false;
            shown.replace(QChar(0), QStringLiteral("\\x00"));
        }
        if (!text) {
            if (notText)
                notText->append(shown);
            continue;
        }
        // A bare name or a relative path would otherwise be looked up in the
        // folder the file system happens to resolve it against; the user meant
        // the folder the run was started from, and the file the system finds
        // from there.
        if (!QDir::isAbsolutePath(line))
            line = SystemAbsolutePath(line);
        lines.append(line);
    }
    return true;
}

namespace {

// Two decimals, rounded; a near match that would round up to 1.00 shows
// 0.99, so that 1.00 always means the two are alike through and through.
QString SimilarityText(float similarity)
{
    QString text = QString::number(static_cast<double>(similarity), 'f', 2);
    if (similarity < 1.0f && text == QLatin1String("1.00"))
        text = QStringLiteral("0.99");
    return text;
}

} // namespace

QByteArray BuildBatchReport(const std::vector<TReportBlock>& blocks)
{
    QString text;
    for (const TReportBlock& block : blocks) {
        text += QStringLiteral("* DUPLICATES OF * : ") + block.First + QStringLiteral("\r\n");
        int k = 0;
        for (const TReportBlock::Member& m : block.Members)
            text += QStringLiteral("*** DUPLICATE %1 (SIMILARITY %2) *** : ").arg(++k).arg(SimilarityText(m.Similarity))
                + m.Path + QStringLiteral("\r\n");
    }
    return text.toUtf8();
}

bool WriteBatchReport(const QString& path, const QByteArray& report, QString* error)
{
    // A device or a pipe ("-log /dev/stdout") is written into: the atomic way
    // would put a regular file in its place, and as root that replaces a
    // device node.
    if (!qm::fs::notRegularFileKind(path).isEmpty()) {
        QFile device(path);
        if (!device.open(QIODevice::WriteOnly | QIODevice::Unbuffered) || device.write(report) != report.size()) {
            if (error)
                *error = QStringLiteral("Cannot write the report \"%1\": %2").arg(path, device.errorString());
            return false;
        }
        return true;
    }
    QString why;
    if (!qm::fs::replaceFile(path, report, &why)) {
        if (error)
            *error = QStringLiteral("Cannot write the report \"%1\": %2").arg(path, why);
        return false;
    }
    return true;
}

namespace {

int WorkerCount(const TBatchOptions& options)
{
    if (options.Workers > 0)
        return options.Workers;
    const unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : static_cast<int>(n);
}

// What tells one file from another, whatever the name it is reached by.
using TFileId = std::pair<std::uint64_t, std::uint64_t>;  // device, inode

TFileId FileIdOf(const qm::fs::FileStatus& status)
{
    return {status.Device, status.Inode};
}

// The file a path names now (links followed), or none.
std::optional<TFileId> FileIdOfPath(const QString& path)
{
    qm::fs::FileStatus st;
    if (path.isEmpty() || !qm::fs::fileStatus(path, st))
        return std::nullopt;
    return FileIdOf(st);
}

// Both records are one file, as listed (a file that changed in between was
// not read, so a record's identity is that of the file it was read from).
bool SameFile(const TDImage& a, const TDImage& b)
{
    return a.HasIdentity() && a.FDevice == b.FDevice && a.FInode == b.FInode;
}

// The path a write to path lands on: symbolic links followed, the last one
// even when its target does not exist yet, and the folder in its canonical
// form.
QString WriteTarget(const QString& path)
{
    QString target = SystemAbsolutePath(path);
    for (int hops = 0; hops < 40; ++hops) {
        const QFileInfo info(target);
        if (!info.isSymLink() || info.symLinkTarget().isEmpty())
            break;
        target = info.symLinkTarget();
    }
    const QFileInfo info(target);
    QString folder = QFileInfo(info.absolutePath()).canonicalFilePath();
    if (folder.isEmpty())
        folder = info.absolutePath();
    return WithTrailingSlash(folder) + info.fileName();
}

// The record of a listed file, or none when the line names no regular file.
std::unique_ptr<TDImage> MakeImage(const QString& path, TFileId& id)
{
    qm::fs::FileStatus st;
    if (!qm::fs::fileStatus(path, st) || st.Kind != qm::fs::FileKind::Regular)
        return nullptr;
    id = FileIdOf(st);
    const qsizetype slash = path.lastIndexOf(u'/');
    auto image = std::make_unique<TDImage>(path.left(slash + 1), path.mid(slash + 1), st.Size, st.LastWriteTime,
                                           st.CreationTime, st.LastAccessTime);
    image->SetIdentity(st.Device, st.Inode, st.ChangeTime);
    return image;
}

} // namespace

QString WriteWouldOverwrite(const QString& written, const QStringList& readFiles, const QStringList& otherWritten)
{
    const std::optional<TFileId> writtenId = FileIdOfPath(written);
    if (writtenId) {
        for (const QStringList* files : {&readFiles, &otherWritten})
            for (const QString& file : *files)
                if (FileIdOfPath(file) == writtenId)
                    return file;
        return QString();
    }
    // A file that does not exist yet can only be one that the run writes and
    // that does not exist yet either.
    const QString target = WriteTarget(written);
    for (const QString& file : otherWritten)
        if (WriteTarget(file) == target)
            return file;
    return QString();
}

void ReportBatchError(const QString& text)
{
    LogIfEnabled(QStringLiteral("*** Error: ") + text);
    std::fprintf(stderr, "Quavermint: %s\n", text.toLocal8Bit().constData());
}

void LoadFileList(TDFinder& finder, const QStringList& lines, std::vector<std::unique_ptr<TDImage>>& files,
                  const TBatchOptions& options)
{
    // The finder's file list stands for files while they load.
    const bool swapped = &files != &finder.FFiles;
    if (swapped)
        std::swap(files, finder.FFiles);
    auto& list = finder.FFiles;
    {
        TThreadPool pool(WorkerCount(options), options.Priority);
        // A file listed twice (the same line again, a link to it, another
        // spelling of its path) is loaded once: it would otherwise be reported
        // as a duplicate of itself, and deleting that "copy" deletes the file.
        std::set<TFileId> listed;
        for (const QString& line : lines) {
            TDImage* f = nullptr;
            try {
                TFileId id;
                std::unique_ptr<TDImage> image = MakeImage(line, id);
                if (!image || !listed.insert(id).second)
                    continue;
                f = image.get();
                list.push_back(std::move(image));
                finder.FFileCount = static_cast<int32_t>(list.size());
                bool cached;
                {
                    std::lock_guard lock(FingerprintCacheLock);
                    cached = FingerprintCache && FingerprintCache->LoadIfCurrent(*f);
                }
                if (!cached)
                    pool.QueueJob(TResampler::Job(*f, 0, true));
            } catch (const std::bad_alloc&) {
                // Short of memory (or of threads to decode with): the file
                // itself may be fine, and the run must say it left it out.
                if (f) {
                    NoteUnreadFile(*f, TUnreadReason::NoMemory);
                    finder.RemoveFile(f);
                }
            } catch (const std::system_error& e) {
                if (f) {
                    NoteUnreadFile(*f, TUnreadReason::NoMemory);
                    finder.RemoveFile(f);
                }
                LogIfEnabled(QStringLiteral("*** Error: ") + QString::fromUtf8(e.what()));
            } catch (const std::exception& e) {
                if (f)
                    finder.RemoveFile(f);
                LogIfEnabled(QStringLiteral("*** Error: ") + QString::fromUtf8(e.what()));
            }
        }
    } // waits for every decode job
    for (std::size_t i = list.size(); i-- > 0;)
        if (list[i]->FChannels == 0)
            finder.RemoveFile(list[i].get());
    if (swapped)
        std::swap(files, finder.FFiles);
}

namespace {

// Lines of a list that the run passes over (not valid text, a link that
// leads nowhere) are counted and named on standard error and in the log: the
// report lacks their files, and nothing else would say so.
void ReportLinesPassedOver(TDFinder& finder, const QString& listFile, TPassedOver why, const QStringList& lines)
{
    if (lines.isEmpty())
        return;
    for (const QString& line : lines)
        finder.FUnreadFiles.AddPassedOver(why, line);
    // The text for one line and for more, by why.
    static const std::array<std::pair<const char*, const char*>, kPassedOverCount> texts{{
        {"1 line of the list \"%1\" is not valid UTF-8 and was passed over:",
         "%2 lines of the list \"%1\" are not valid UTF-8 and were passed over:"},
        {"1 line of the list \"%1\" names a file that cannot be reached and was passed over:",
         "%2 lines of the list \"%1\" name files that cannot be reached and were passed over:"},
        {"1 line of the list \"%1\" names a link that leads nowhere and was passed over:",
         "%2 lines of the list \"%1\" name links that lead nowhere and were passed over:"},
    }};
    const auto& [one, more] = texts[static_cast<std::size_t>(why)];
    QString text = lines.size() == 1 ? QString::fromUtf8(one).arg(listFile)
                                     : QString::fromUtf8(more).arg(listFile).arg(lines.size());
    for (const QString& line : lines)
        text += QStringLiteral("\n    ") + line;
    ReportBatchError(text);
}

// Reports the lines that name a link leading nowhere. They stay in the list
// and load nothing, as a line that names no file.
void ReportBrokenLinks(TDFinder& finder, const QString& listFile, const QStringList& lines)
{
    QStringList broken;
    for (const QString& line : lines) {
        qm::fs::FileStatus st;
        if (qm::fs::fileStatus(line, st, qm::fs::Links::DoNotFollow) && st.IsLink && !qm::fs::fileStatus(line, st))
            broken << line;
    }
    ReportLinesPassedOver(finder, listFile, TPassedOver::BrokenLink, broken);
}

// Reports the lines whose file cannot be reached (a folder on the way that
// cannot be searched, a loop of links), with the reason: the file may well
// be there, and the report lacks it. A line that names nothing is passed
// over without a word.
void ReportUnreachableLines(TDFinder& finder, const QString& listFile, const QStringList& lines)
{
    QStringList unreachable;
    for (const QString& line : lines) {
        qm::fs::FileStatus st;
        int error = 0;
        if (!qm::fs::fileStatus(line, st, qm::fs::Links::DoNotFollow, &error) && error != ENOENT && error != ENOTDIR)
            unreachable << line + QStringLiteral(" (") + UnreadReasonText(UnreadReasonOfError(error)) + u')';
    }
    ReportLinesPassedOver(finder, listFile, TPassedOver::FolderNotListed, unreachable);
}

// Everything a list's lines give to say before they load.
void ReportListLines(TDFinder& finder, const QString& listFile, const QStringList& lines, const QStringList& notText)
{
    ReportLinesPassedOver(finder, listFile, TPassedOver::NotText, notText);
    ReportUnreachableLines(finder, listFile, lines);
    ReportBrokenLinks(finder, listFile, lines);
}

} // namespace

int RunBatch(TDFinder& finder, const QString& cachePath, const TBatchOptions& options)
{
    finder.FFiles.clear();
    finder.FGroups.clear();
    finder.FUnreadFiles.Clear();

    if (!QFileInfo(finder.FSrcListFile).isFile()) {
        ReportBatchError(QStringLiteral("Could not find \"-src_list\" file: ") + finder.FSrcListFile);
        return kBatchExitRunFailed;
    }
    QStringList sourceLines;
    QString error;
    QStringList notText;
    if (!ReadFileList(finder.FSrcListFile, sourceLines, &error, &notText)) {
        ReportBatchError(error);
        return kBatchExitRunFailed;
    }
    ReportListLines(finder, finder.FSrcListFile, sourceLines, notText);

    QStringList targetLines;
    if (!finder.FTargetListFile.isEmpty()) {
        // Without its target list the run compares the sources with each
        // other: a report of another kind than asked for, so say so.
        const QString selfRun = QStringLiteral("; the source files are compared with each other");
        if (!QFileInfo(finder.FTargetListFile).isFile()) {
            ReportBatchError(QStringLiteral("Could not find \"-target_list\" file: ") + finder.FTargetListFile + selfRun);
        } else if (!ReadFileList(finder.FTargetListFile, targetLines, &error, &notText)) {
            ReportBatchError(error + selfRun);  // a target list that cannot be read is an empty one
        } else {
            ReportListLines(finder, finder.FTargetListFile, targetLines, notText);
            if (targetLines.isEmpty())
                ReportBatchError(QStringLiteral("The \"-target_list\" file has no usable line: ")
                                 + finder.FTargetListFile + selfRun);
        }
    }

    TCacheFileNames cacheNames;
    try {
        cacheNames = CacheFileNamesForPath(cachePath, false);
    } catch (const std::exception& e) {
        ReportBatchError(QString::fromUtf8(e.what()));
        return kBatchExitRunFailed;
    }
    // The report never replaces a file the run reads or keeps: an audio file
    // given as the report would be lost.
    {
        QStringList readFiles = sourceLines + targetLines;
        readFiles << finder.FSrcListFile << finder.FTargetListFile;
        const QStringList cacheFiles = CacheFilePaths(cacheNames);
        const QString clash = WriteWouldOverwrite(finder.FReportFile, readFiles, cacheFiles);
        if (!clash.isEmpty()) {
            ReportBatchError(QStringLiteral("The report \"%1\" would overwrite \"%2\", which the run reads or keeps; "
                                            "nothing was written")
                                 .arg(finder.FReportFile, clash));
            return kBatchExitRunFailed;
        }
        // Nor does the cache replace a list or a listed file.
        for (const QString& cacheFile : cacheFiles) {
            const QString read = WriteWouldOverwrite(cacheFile, readFiles, {});
            if (!read.isEmpty()) {
                ReportBatchError(QStringLiteral("The fingerprint cache file \"%1\" would overwrite \"%2\", which the "
                                                "run reads; nothing was written")
                                     .arg(cacheFile, read));
                return kBatchExitRunFailed;
            }
        }
    }

    {
        std::lock_guard lock(FingerprintCacheLock);
        FingerprintCache.reset();
        try {
            FingerprintCache = std::make_unique<TStorage>(CacheFileNamesForPath(cachePath), options.CacheLockWait);
        } catch (const std::exception& e) {
            FingerprintCache.reset();
            ReportBatchError(QString::fromUtf8(e.what()));
            return kBatchExitRunFailed;
        }
    }

    std::vector<std::unique_ptr<TDImage>> sources;

    if (!sourceLines.isEmpty())
        LoadFileList(finder, sourceLines, sources, options);
    if (!targetLines.isEmpty())
        LoadFileList(finder, targetLines, finder.FFiles, options);
    // Files that could not be read leave the comparison: a report that lacks
    // them must not pass for a complete one, and says which they are.
    const QStringList unread = finder.FUnreadFiles.SummaryLines();
    if (!unread.isEmpty())
        ReportBatchError(unread.join(u'\n'));
    const bool missedForLackOfResources = finder.FUnreadFiles.AnyForLackOfResources();

    {
        std::lock_guard lock(FingerprintCacheLock);
        try {
            FingerprintCache->Save();
        } catch (const std::exception& e) {
            // The fingerprints are in memory: the comparison goes on, and the
            // next run decodes again what could not be kept.
            ReportBatchError(QString::fromUtf8(e.what()));
        }
        FingerprintCache.reset();
    }
    audio::free();  // nothing is decoded after this point

    // Rows are compared in parallel; the groups are then built from their
    // matches in row order, so a run gives the same groups every time.
    const bool targetRun = !targetLines.isEmpty();
    // A self run keeps a few bytes per file of its matches, however many
    // pairs match; a target run keeps each row's matches.
    std::vector<TRowMatches> rowMatches(targetRun ? sources.size() : 0);
    TSelfRunGroups selfGroups(targetRun ? 0 : sources.size());
    if (!targetRun || !finder.FFiles.empty()) {
        std::unique_ptr<TCompareRows> compare =
            targetRun ? std::make_unique<TCompareRows>(sources, finder.FFiles, false, options.Similarity, rowMatches)
                      : std::make_unique<TCompareRows>(sources, options.Similarity, selfGroups);
        TThreadPool pool(WorkerCount(options), options.Priority);
        for (int band = 0; band < compare->BandCount(); ++band)
            pool.QueueJob(compare->BandJob(band));
    } // waits for every compare job
    TMembershipSimilarities targetSimilarities;
    if (!targetRun)
        selfGroups.Build(finder, sources, static_cast<int32_t>(sources.size()));
    for (std::size_t i = 0; i < rowMatches.size(); ++i)
        for (const auto& [x, other] : rowMatches[i])
            // A file in both lists is no duplicate of itself.
            if (!SameFile(*sources[i], *other))
                AddPair(finder, x, sources[i].get(), other, true, &targetSimilarities);

    std::set<const TDImage*> grouped;
    for (const auto& g : finder.FGroups)
        grouped.insert(g->FItems.begin(), g->FItems.end());
    for (std::size_t i = finder.FFiles.size(); i-- > 0;)
        if (!grouped.count(finder.FFiles[i].get()))
            finder.RemoveFile(finder.FFiles[i].get());

    std::vector<TReportBlock> blocks;
    blocks.reserve(finder.FGroups.size());
    for (const auto& g : finder.FGroups) {
        if (g->Count() == 0)
            continue;
        TReportBlock block;
        block.First = (*g)[0]->DisplayName();
        for (int k = 1; k < g->Count(); ++k) {
            const TDImage* member = (*g)[k];
            const auto it = targetSimilarities.find({g.get(), member});
            block.Members.push_back(
                {it != targetSimilarities.end() ? it->second : member->FSimilarity, member->DisplayName()});
        }
        blocks.push_back(std::move(block));
    }
    // The groups hold source records: drop them before the sources go.
    finder.FGroups.clear();
    if (!WriteBatchReport(finder.FReportFile, BuildBatchReport(blocks), &error)) {
        ReportBatchError(error);
        return kBatchExitRunFailed;
    }
    if (missedForLackOfResources) {
        ReportBatchError(QStringLiteral("The report lacks files that could not be read for lack of file handles or "
                                        "memory; run again with more of them"));
        return kBatchExitRunFailed;
    }
    return kBatchExitOk;
}
