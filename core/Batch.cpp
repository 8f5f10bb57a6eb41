// The command-line batch mode: parsing, list files and the report.
#include "core/Batch.h"

#include "core/VXUtils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>

#include <limits>

namespace {

// Trims blanks and control characters (everything up to the space) at both ends.
QString TrimControls(const QString& text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    // In a text of nothing but blanks this loop runs begin up to end, so the second loop stops at
    // once and the result is empty. Only codes up to U+0020 go; a no-break space stays.
    while (begin < end && text[begin].unicode() <= u' ')
        ++begin;
    while (end > begin && text[end - 1].unicode() <= u' ')
        --end;
    return text.mid(begin, end - begin);
}

bool IsExistingFile(const QString& path)
{
    // isFile() follows symbolic links, so a link to a regular file passes, while a folder or a
    // dangling link does not.
    return !path.isEmpty() && QFileInfo(path).isFile();
}

// The threshold of "-s": an all-digit value that fits a 32-bit integer.
int ParseSimilarity(const QString& value)
{
    if (!IsAllDigits(value))
        return kDefaultBatchSimilarity;
    bool ok = false;
    // Parsed as 64 bits so that the range test below can see values past 32 bits: 2147483647 is
    // kept, 2147483648 gives the default. Digits too many even for 64 bits clear ok and give the
    // default too.
    const qlonglong n = value.toLongLong(&ok);
    if (!ok || n > std::numeric_limits<int32_t>::max())
        return kDefaultBatchSimilarity;
    return static_cast<int>(n);
}

} // namespace

// Reads every switch even after one has failed. Each failed check overwrites ExitCode, so the last
// one wins: with no source list and no "-db", the result is kBatchExitNoCache. Changing the order
// of the checks changes the code reported.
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
    // Trimming serves this test alone; ReportFile keeps the value as given.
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

bool ReadFileList(const QString& path, QStringList& lines, QString* error)
{
    // Cleared before the open, so a failed read leaves the caller an empty list and not the lines
    // of an earlier call.
    lines.clear();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = QStringLiteral("Cannot read the list file \"%1\": %2").arg(path, file.errorString());
        return false;
    }
    const QByteArray bytes = file.readAll();
    // readAll() returns whatever it got before an error, so only the file's error state tells a
    // cut-off list from a whole one.
    if (file.error() != QFileDevice::NoError) {
        if (error)
            *error = QStringLiteral("Cannot read the list file \"%1\": %2").arg(path, file.errorString());
        return false;
    }

    // Without a byte-order mark the list is taken as UTF-8.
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
    }
    QStringDecoder decode(encoding, QStringConverter::Flag::Stateless);
    const QString text = decode(QByteArrayView(bytes).sliced(skip));

    const QDir current = QDir::current();
    // Text that ends in a line feed yields a last empty piece, which the empty test drops. Only
    // one CR is cut from a line; blanks stay, since they may belong to a file name.
    for (QString line : text.split(u'\n')) {
        if (line.endsWith(u'\r'))
            line.chop(1);
        if (line.isEmpty())
            continue;
        // A bare name or a relative path would otherwise be looked up in the
        // folder the file system happens to resolve it against; the user meant
        // the folder the run was started from.
        if (!QDir::isAbsolutePath(line))
            line = QDir::cleanPath(current.absoluteFilePath(line));
        lines.append(line);
    }
    return true;
}

QByteArray BuildBatchReport(const std::vector<TReportBlock>& blocks)
{
    QString text;
    for (const TReportBlock& block : blocks) {
        text += QStringLiteral("* DUPLICATES OF * : ") + block.First + QStringLiteral("\r\n");
        // Numbering starts again at 1 in each block, and a block without members still gets its
        // heading line.
        int k = 0;
        // The path is joined on after the arg() calls, so a "%1" inside a file name is not taken
        // for a placeholder. A similarity of 0.857 is written as 0.86.
        for (const TReportBlock::Member& m : block.Members)
            text += QStringLiteral("*** DUPLICATE %1 (SIMILARITY %2) *** : ")
                        .arg(++k)
                        .arg(static_cast<double>(m.Similarity), 0, 'f', 2) +
                    m.Path + QStringLiteral("\r\n");
    }
    return text.toUtf8();
}

bool WriteBatchReport(const QString& path, const QByteArray& report, QString* error)
{
    QSaveFile file(path);
    // QSaveFile writes to a temporary file and commit() puts it in place, so an open or a write
    // that fails leaves an earlier report as it was.
    if (!file.open(QIODevice::WriteOnly) || file.write(report) != report.size() || !file.commit()) {
        if (error)
            *error = QStringLiteral("Cannot write the report \"%1\": %2").arg(path, file.errorString());
        return false;
    }
    return true;
}
