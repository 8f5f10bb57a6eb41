// The process-wide icon registry.
#include "shell/IconRegistry.h"

#include <QApplication>
#include <QIcon>
#include <QStyle>

namespace {

// Each row's index must stay below kFirstDynamic, since the constructor writes straight to that
// position of the key list.
struct FixedSlot {
    int index;
    const char* key;
    QStyle::StandardPixmap fallback;
};

// Keys with a fixed index, and what draws them where no theme is installed.
const FixedSlot kFixed[] = {
    {0, "unknown", QStyle::SP_FileIcon},
    {1, "folder", QStyle::SP_DirIcon},
    {2, "folder-open", QStyle::SP_DirOpenIcon},
    {3, "computer", QStyle::SP_ComputerIcon},
    {4, "network-workgroup", QStyle::SP_DriveNetIcon},
    {5, "user-trash", QStyle::SP_TrashIcon},
    {6, "user-trash-full", QStyle::SP_TrashIcon},
    {7, "user-home", QStyle::SP_DirHomeIcon},
    {8, "user-desktop", QStyle::SP_DesktopIcon},
    {9, "drive-harddisk", QStyle::SP_DriveHDIcon},
    {10, "drive-removable-media", QStyle::SP_DriveFDIcon},
    {11, "folder-remote", QStyle::SP_DriveNetIcon},
    {29, "emblem-symbolic-link", QStyle::SP_FileLinkIcon},
    {30, "emblem-unreadable", QStyle::SP_MessageBoxWarning},
};

// The table is searched by index before the key's prefix is tried: "folder-open" (2) and
// "folder-remote" (11) also start with "folder" and would otherwise draw as plain folders.
QStyle::StandardPixmap fallbackFor(int index, const QString& key)
{
    for (const FixedSlot& f : kFixed) {
        if (f.index == index)
            return f.fallback;
    }
    if (key.startsWith(QLatin1String("inode/directory")) || key.startsWith(QLatin1String("folder")))
        return QStyle::SP_DirIcon;
    return QStyle::SP_FileIcon;
}

} // namespace

IconRegistry& IconRegistry::Instance()
{
    static IconRegistry registry;
    return registry;
}

IconRegistry::IconRegistry()
{
    // Reserves positions 0 to 31 with empty keys, so the first key added later gets index 32.
    // Positions the table leaves out, such as 12, stay empty and draw as a null pixmap.
    for (int i = 0; i < kFirstDynamic; ++i)
        m_keys.append(QString());
    for (const FixedSlot& f : kFixed) {
        m_keys[f.index] = QString::fromLatin1(f.key);
        m_indexes.insert(m_keys[f.index], f.index);
    }
}

int IconRegistry::IndexOf(const QString& key)
{
    if (key.isEmpty())
        return kUnknownFile;
    // One lock spans the lookup and the append, so two threads asking for the same new key get the
    // same index.
    std::lock_guard lock(m_lock);
    const auto it = m_indexes.constFind(key);
    if (it != m_indexes.cend())
        return it.value();
    const int index = int(m_keys.size());
    m_keys.append(key);
    m_indexes.insert(key, index);
    return index;
}

QString IconRegistry::KeyOf(int index) const
{
    std::lock_guard lock(m_lock);
    return index >= 0 && index < m_keys.size() ? m_keys[index] : QString();
}

int IconRegistry::Count() const
{
    std::lock_guard lock(m_lock);
    return int(m_keys.size());
}

QPixmap IconRegistry::Pixmap(int index, int size)
{
    const QString key = KeyOf(index);
    if (key.isEmpty())
        return {};
    // Index in the high 32 bits, size in the low: index 1 at size 16 gives 4294967312. The cast of
    // size to 32 bits keeps a negative one from spilling into the index half.
    const quint64 cacheKey = (quint64(quint32(index)) << 32) | quint32(size);
    const auto it = m_pixmaps.constFind(cacheKey);
    if (it != m_pixmaps.cend())
        return it.value();
    QIcon icon = QIcon::fromTheme(key);
    // Style icons need a QApplication; without one the icon stays null and the gray square below
    // is used.
    if (icon.isNull() && qobject_cast<QApplication*>(QCoreApplication::instance()))
        icon = QApplication::style()->standardIcon(fallbackFor(index, key));
    QPixmap pixmap = icon.isNull() ? QPixmap() : icon.pixmap(size, size);
    // Icons that stop at a smaller size are scaled, so every list draws its own size.
    if (!pixmap.isNull() && pixmap.width() != size)
        pixmap = pixmap.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    if (pixmap.isNull()) {
        // Nothing to draw with at all (no theme, no style): a plain square
        // keeps every index drawable.
        pixmap = QPixmap(size, size);
        pixmap.fill(Qt::gray);
    }
    // Fallbacks are cached too, so a changed icon theme shows only after FlushPixmaps.
    m_pixmaps.insert(cacheKey, pixmap);
    return pixmap;
}

// Keys and indexes stay, so indexes already handed out remain valid and their pixmaps are loaded
// again on the next draw.
void IconRegistry::FlushPixmaps()
{
    m_pixmaps.clear();
}
