// Path, file and text helpers shared by the engine and the windows.
#include "core/VXUtils.h"

#include <QStringList>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <filesystem>
#include <system_error>

namespace {

// Each literal backslash is doubled here: the prefix is four characters long, the count
// StripLongPathPrefix cuts off.
const QString kLongPrefix = QStringLiteral("\\\\?\\");
const QString kLongUncPrefix = QStringLiteral("\\\\?\\UNC\\");

QString withTrailingSlash(const QString& path)
{
    // Empty stays empty: a slash added to "" would turn "no folder" into the root folder.
    // GetSpecialFolder relies on this for unknown codes.
    if (path.isEmpty() || path.endsWith(u'/'))
        return path;
    return path + u'/';
}

QString withoutLeadingBackslashes(const QString& path)
{
    qsizetype i = 0;
    while (i < path.size() && path.at(i) == u'\\')
        ++i;
    return path.mid(i);
}

std::filesystem::path nativePath(const QString& path)
{
    return std::filesystem::path(QFile::encodeName(path).toStdString());
}

} // namespace

QString AddLongPathPrefix(const QString& path)
{
    // A path that already has the prefix comes back unchanged, so adding it twice does no harm.
    // This test must precede the one for two backslashes, which a prefixed path would also pass.
    if (path.startsWith(u'/') || path.startsWith(kLongPrefix))
        return path;
    // The network prefix ends in its own backslash, so the leading ones are dropped first:
    // \\server\share becomes \\?\UNC\server\share.
    if (path.startsWith(QStringLiteral("\\\\")))
        return kLongUncPrefix + withoutLeadingBackslashes(path);
    return kLongPrefix + withoutLeadingBackslashes(path);
}

QString StripLongPathPrefix(const QString& path)
{
    // Tested before the shorter prefix, which network paths also begin with. Cutting 7 characters
    // from \\?\UNC\server\share leaves \server\share, and the added backslash restores
    // \\server\share.
    if (path.startsWith(QStringLiteral("\\\\?\\UNC")))
        return u'\\' + path.mid(7);
    if (path.startsWith(kLongPrefix))
        return path.mid(4);
    return path;
}

bool PathStartsWith(const QString& text, const QString& prefix)
{
    // Compares characters, not path parts: "/music" is also a prefix of "/music2/a.mp3". Pass a
    // prefix that ends in "/" to match a folder.
    return !prefix.isEmpty() && text.startsWith(prefix, Qt::CaseSensitive);
}

QString ResolveFinalPath(const QString& path)
{
    QString bare = path;
    // With a trailing slash the system would follow the link and the symlink test below would
    // never see it. The size test keeps the root "/" whole.
    while (bare.size() > 1 && bare.endsWith(u'/'))
        bare.chop(1);
    std::error_code ec;
    const auto status = std::filesystem::symlink_status(nativePath(bare), ec);
    if (ec || !std::filesystem::exists(status))
        return QString();
    if (!std::filesystem::is_symlink(status))
        return path;
    // canonicalFilePath() is empty for a link whose target is missing, which becomes the "" of a
    // failure.
    const QString target = QFileInfo(bare).canonicalFilePath();
    return target.isEmpty() ? QString() : withTrailingSlash(target);
}

int DeleteOrRecycleFile(const QString& path, bool toRecycleBin)
{
    const QString plain = StripLongPathPrefix(path);
    std::error_code ec;
    // The status is that of the entry itself, so a link is removed and its target stays, and a
    // dangling link still counts as existing.
    const auto status = std::filesystem::symlink_status(nativePath(plain), ec);
    if (ec || !std::filesystem::exists(status))
        return ec ? ec.value() : ENOENT;
    if (toRecycleBin) {
        if (plain.size() >= kMaxRecyclePathLength)
            return kErrorFileNameTooLong;
        // moveToTrash() reports only true or false. Clearing errno keeps an older error from being
        // taken for this one, and EIO stands in when none was set, so a failure never returns 0.
        errno = 0;
        if (QFile::moveToTrash(plain))
            return 0;
        return errno != 0 ? errno : EIO;
    }
    // Unlinking needs no write permission on the file itself, so a
    // read-only file is deleted like any other.
    if (std::filesystem::is_directory(status))
        return EISDIR;
    // remove() returns false without an error when the entry is already gone, for instance deleted
    // since the status was read; that becomes ENOENT.
    if (!std::filesystem::remove(nativePath(plain), ec))
        return ec ? ec.value() : ENOENT;
    return 0;
}

QString GetSpecialFolder(int code)
{
    QString folder;
    switch (code) {
    case kFolderDocuments:
        folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        break;
    case kFolderLocalAppData:
        folder = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
        break;
    default:
        break;
    }
    return withTrailingSlash(folder);
}

QString GetLocalAppDataFolder()
{
    return GetSpecialFolder(kFolderLocalAppData);
}

QString GetDocumentsFolder()
{
    return GetSpecialFolder(kFolderDocuments);
}

bool IsValidFileName(const QString& text)
{
    if (text.isEmpty())
        return false;
    for (QChar c : text)
        if (QStringView(u"\"*/:<>?\\|").contains(c))
            return false;
    return true;
}

int64_t GetFileSizeByName(const QString& path)
{
    std::error_code ec;
    const auto p = nativePath(path);
    const auto status = std::filesystem::symlink_status(p, ec);
    if (ec || !std::filesystem::exists(status) || std::filesystem::is_directory(status))
        return 0;
    // file_size() follows links and would give the target's size, so links are turned away first.
    if (std::filesystem::is_symlink(status))
        return 0;
    const auto size = std::filesystem::file_size(p, ec);
    return ec ? 0 : int64_t(size);
}

QString GetAppVersion()
{
#ifdef QM_VERSION
    QStringList parts = QStringLiteral(QM_VERSION).split(u'.');
    while (parts.size() < 4)
        parts << QStringLiteral("0");
    return parts.mid(0, 4).join(u'.');
#else
    return QStringLiteral("1.0.0.0");
#endif
}
