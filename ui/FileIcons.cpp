// File-type icons for the results list.
#include "ui/FileIcons.h"

#include "core/scan/DImage.h"

#include <QFileIconProvider>
#include <QMimeDatabase>
#include <QPainter>

namespace {

// The theme's icon for a type told by the name alone, so that a file on a
// slow or vanished volume costs nothing; the plain file icon when the theme
// knows no better one.
QIcon iconForName(const QString& fileName)
{
    static const QMimeDatabase mimes;
    const QMimeType type = mimes.mimeTypeForFile(fileName, QMimeDatabase::MatchExtension);
    QIcon icon = QIcon::fromTheme(type.iconName());
    if (icon.isNull())
        icon = QIcon::fromTheme(type.genericIconName());
    if (icon.isNull())
        icon = QFileIconProvider().icon(QFileIconProvider::File);
    return icon;
}

} // namespace

TFileIcons::TFileIcons()
{
    // Outside a desktop session Qt knows only the bare "hicolor" theme,
    // which has no file-type icons; the common full theme stands in. It is
    // set before anything of the window asks for an icon: icons looked up
    // earlier (the folder browser's) would keep the theme's first answer.
    if (QIcon::fallbackThemeName() == QLatin1String("hicolor"))
        QIcon::setFallbackThemeName(QStringLiteral("Adwaita"));
}

int TFileIcons::IndexOf(const QString& fileName)
{
    const QString ext = LowerExtension(fileName);
    const auto found = FIndexByExt.constFind(ext);
    if (found != FIndexByExt.constEnd())
        return *found;
    ++FLookups;
    const QIcon icon = iconForName(QStringLiteral("x") + ext);
    const QSize size(kIconSize, kIconSize);
    int index = -1;
    if (!icon.isNull() && icon.actualSize(size) == size) {
        index = static_cast<int>(FIcons.size());
        FIcons.push_back(icon);
    }
    FIndexByExt.insert(ext, index);
    return index;
}

void TFileIcons::Draw(QPainter& painter, int index, int x, int y, bool selected) const
{
    if (index < 0 || index >= FIcons.size())
        return;
    painter.drawPixmap(x, y, FIcons[index].pixmap(QSize(kIconSize, kIconSize), selected ? QIcon::Selected : QIcon::Normal));
}
